#pragma once

#include <QByteArray>
#include <QDateTime>

#include <chrono>
#include <optional>

class QNetworkReply;

namespace Vyn {

/**
 * A server that cannot serve for now says so: "503 Service Unavailable", or "429 Too Many
 * Requests", often with "Retry-After": the seconds to wait, or the HTTP date until when. A
 * client that goes on sending only gets the same answer again.
 */
class RetryAfter
{
public:
    /// The longest wait taken from the header; a longer one is read as this.
    static constexpr std::chrono::seconds longest{24 * 60 * 60};

    /// Whether an answer with @p httpCode asks the client to stop sending for a while (429, 503).
    [[nodiscard]] static bool asksToWait(int httpCode) { return httpCode == 429 || httpCode == 503; }
    /// The wait @p reply asks for with its "Retry-After"; none without one, or when it cannot be read.
    [[nodiscard]] static std::optional<std::chrono::seconds> of(const QNetworkReply *reply);
    /// The wait a "Retry-After" value asks for at @p now: seconds, or a date (a past one is no
    /// wait); at most longest.
    [[nodiscard]] static std::optional<std::chrono::seconds> parse(const QByteArray &value, const QDateTime &now);
};

} // namespace Vyn
