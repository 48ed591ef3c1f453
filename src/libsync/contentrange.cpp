/*
 * Cuts a Content-Range value at its first dash and first slash, turns the pieces into numbers and
 * checks them against each other. A malformed or contradictory value gives no range instead of a
 * partly filled one.
 */
#include "contentrange.h"

#include <algorithm>

namespace Vyn {

namespace {
    /// A decimal number of digits only (no sign, no spaces), or none when it does not fit.
    std::optional<qint64> contentRangeNumber(QByteArrayView text)
    {
        // The digit check comes first because toLongLong alone would also accept a sign or
        // surrounding spaces.
        if (text.isEmpty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        bool ok = false;
        const qint64 number = text.toLongLong(&ok);
        return ok ? std::optional<qint64>(number) : std::nullopt;
    }
}

std::optional<ContentRange> ContentRange::parse(const QByteArray &value)
{
    const QByteArray text = value.trimmed();
    static constexpr QByteArrayView unit("bytes ");
    if (!text.startsWith(unit))
        return std::nullopt;
    const QByteArrayView rest = QByteArrayView(text).sliced(unit.size());
    const qsizetype dash = rest.indexOf('-');
    const qsizetype slash = rest.indexOf('/');
    if (dash < 0 || slash < dash)
        return std::nullopt;
    const auto first = contentRangeNumber(rest.first(dash));
    const auto last = contentRangeNumber(rest.sliced(dash + 1, slash - dash - 1));
    const QByteArrayView totalText = rest.sliced(slash + 1);
    const auto total = totalText == "*" ? std::optional<qint64>(-1) : contentRangeNumber(totalText);
    // last is inclusive, so 100-199/200 passes and 100-200/200 does not. A total of -1 skips that
    // comparison.
    if (!first || !last || !total || *last < *first || (*total >= 0 && *last >= *total))
        return std::nullopt;
    return ContentRange{*first, *last, *total};
}

} // namespace Vyn
