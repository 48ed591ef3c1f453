#include "retryafter.h"

#include <QLocale>
#include <QNetworkReply>
#include <QTimeZone>

#include <algorithm>

namespace Vyn {

std::optional<std::chrono::seconds> RetryAfter::of(const QNetworkReply *reply)
{
    if (!reply || !reply->hasRawHeader("Retry-After"))
        return std::nullopt;
    return parse(reply->rawHeader("Retry-After"), QDateTime::currentDateTimeUtc());
}

std::optional<std::chrono::seconds> RetryAfter::parse(const QByteArray &value, const QDateTime &now)
{
    const QByteArray text = value.trimmed();
    if (text.isEmpty() || text.size() > 64)
        return std::nullopt;
    if (std::all_of(text.cbegin(), text.cend(), [](char c) { return c >= '0' && c <= '9'; })) {
        // More digits than any sensible wait has are the longest wait, not an overflow.
        if (text.size() > 9)
            return longest;
        return std::min(std::chrono::seconds(text.toLongLong()), longest);
    }
    // An HTTP date, "Sun, 06 Nov 1994 08:49:37 GMT" (the form servers send).
    const QString date = QString::fromLatin1(text);
    QDateTime until = QLocale::c().toDateTime(date, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
    if (until.isValid())
        until.setTimeZone(QTimeZone::utc()); // the same wall time, in GMT
    else
        until = QDateTime::fromString(date, Qt::RFC2822Date);
    if (!until.isValid())
        return std::nullopt;
    const qint64 seconds = now.secsTo(until);
    return std::clamp(std::chrono::seconds(seconds), std::chrono::seconds(0), longest);
}

} // namespace Vyn
