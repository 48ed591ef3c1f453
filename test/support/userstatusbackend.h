#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace Vyn::Test {

struct HttpRequest;
struct HttpResponse;

/**
 * The test server's user status, as the OCS v2 JSON endpoints under
 * "/ocs/v2.php/apps/user_status/api/v1/":
 *  - GET    "user_status": the stored status (404 while none is stored);
 *  - GET    "predefined_statuses": the presets (see setPredefinedStatuses());
 *  - PUT    "user_status/status" with "statusType": sets the online status;
 *  - PUT    "user_status/message/predefined" with "messageId" and optional "clearAt" (seconds
 *           since the epoch): takes a preset's message and icon (400 for an unknown id);
 *  - PUT    "user_status/message/custom" with "statusIcon", "message" and optional "clearAt";
 *  - DELETE "user_status/message": clears message, icon and clear-at.
 * Parameters come in the query or a form body. Announce the feature with the capability
 * "user_status.enabled" (and "user_status.supports_emoji", "user_status.supports_busy").
 *
 *     server.userStatusBackend()->setStatus({{"status", "away"}, {"message", "Lunch"}, {"icon", "🍕"}});
 */
class UserStatusBackend
{
public:
    UserStatusBackend();

    /// The stored status object ("status", "message", "messageId", "messageIsPredefined", "icon",
    /// "clearAt"); empty while none is stored.
    QJsonObject status() const { return m_status; }
    /// Stores a status; missing fields get their defaults (online, no message).
    void setStatus(const QJsonObject &status);
    void clearStatus() { m_status = {}; }

    /// Each preset: "id", "icon", "message" and "clearAt" (null, or {"type": "period"|"end-of",
    /// "time": seconds|"day"|"week"}). Three presets by default.
    QJsonArray predefinedStatuses() const { return m_predefined; }
    void setPredefinedStatuses(const QJsonArray &statuses) { m_predefined = statuses; }

    /// Whether the path belongs to one of the endpoints above.
    static bool handles(const QString &path);
    HttpResponse handle(const HttpRequest &request);

private:
    QJsonObject m_status;
    QJsonArray m_predefined;
};

} // namespace Vyn::Test
