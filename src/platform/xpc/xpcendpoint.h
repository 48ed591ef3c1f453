#pragma once

#include <QByteArray>
#include <QCborValue>
#include <QString>

namespace Vyn::Platform {

/**
 * Where an anonymous listener can be reached: its socket and the random token a client must show
 * before its first message. It travels inside messages, so that one process can hand another the
 * way to a third.
 */
struct XpcEndpoint
{
    QString socketPath;
    QByteArray token;

    [[nodiscard]] bool isValid() const { return !socketPath.isEmpty(); }
    [[nodiscard]] QCborValue toCbor() const;
    /// The endpoint a message carries; an invalid one for anything else.
    [[nodiscard]] static XpcEndpoint fromCbor(const QCborValue &value);
    /// Whether @p value has the shape of an endpoint.
    [[nodiscard]] static bool isEndpoint(const QCborValue &value);
};

} // namespace Vyn::Platform
