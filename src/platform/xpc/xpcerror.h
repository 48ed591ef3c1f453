#pragma once

#include <QCborValue>
#include <QString>

namespace Vyn::Platform {

/**
 * A failure as it crosses a link: a domain, a code and a description for the user. A null error
 * (no domain) stands for success.
 */
struct XpcError
{
    QString domain;
    qint64 code = 0;
    QString description;

    /// The domain of the link's own failures (a refused message, a lost connection).
    static QString linkDomain() { return QStringLiteral("XpcLinkErrorDomain"); }
    enum LinkCode : qint64 { ConnectionInvalid = 4097, ConnectionInterrupted = 4099, MessageRefused = 4864 };

    [[nodiscard]] bool isNull() const { return domain.isEmpty(); }
    /// Null for the null error.
    [[nodiscard]] QCborValue toCbor() const;
    [[nodiscard]] static XpcError fromCbor(const QCborValue &value);
    [[nodiscard]] static bool isError(const QCborValue &value);
};

} // namespace Vyn::Platform
