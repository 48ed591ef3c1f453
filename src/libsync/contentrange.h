#pragma once

#include <QByteArray>

#include <optional>

namespace Vyn {

/**
 * The part of a file that a "206 Partial Content" answer carries, from its "Content-Range"
 * header: "bytes FIRST-LAST/TOTAL", TOTAL "*" when the server does not know it. A download that
 * goes on from the bytes kept before takes the answer only when it starts where they end.
 */
struct ContentRange
{
    qint64 first = 0;
    qint64 last = 0; ///< inclusive
    qint64 total = -1; ///< -1: not known

    /// The range of a header value; none when it is not a satisfiable byte range.
    [[nodiscard]] static std::optional<ContentRange> parse(const QByteArray &value);
};

} // namespace Vyn
