#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace Vyn::Test {

struct HttpRequest;
struct HttpResponse;

/**
 * The test server's activity stream, notifications and chat, as OCS v2 JSON endpoints:
 *  - GET  "/ocs/v2.php/apps/activity/api/v2/activity" with "since" (an activity id; 0 or none:
 *    from the newest) and "limit" (default 50): the activities older than "since", newest
 *    first, at most "limit" of them; an empty page once none is left;
 *  - GET  ".../activity/filter" with "object_type" and "object_id" (both required, else 400):
 *    the activities of that object, as above, with "sort" "asc" oldest first (then "since" is
 *    the last id seen and the page holds newer ones) or by default "desc" newest first;
 *  - GET  "/ocs/v2.php/apps/notifications/api/v2/notifications": every notification, newest
 *    first, with an "ETag" header that changes with the list; "If-None-Match" with the current
 *    ETag gets 304 without body;
 *  - DELETE ".../notifications/<id>": removes one (404 for an unknown id); DELETE
 *    ".../notifications": removes all;
 *  - POST "/ocs/v2.php/apps/kolvet/api/v1/chat/<token>" with "message" and "replyTo" (form body
 *    or query): stores the message and answers it back under "ocs"/"data"/"message";
 *  - GET  "/ocs/v2.php/apps/kolvet/api/v4/call/<token>" (and the older ".../api/v1/call/<token>"):
 *    the participants of the conversation's call as set with setCallParticipants() (an empty
 *    array: nobody is in the call); 404 for a conversation without call.
 *
 *     server.activityBackend()->addActivity({{"subject", "Ann shared a.txt"}, {"type", "shared"}});
 *     server.activityBackend()->addNotification({{"subject", "Ann mentioned you"}});
 *
 * Ids are given in ascending order unless the object carries its own ("activity_id",
 * "notification_id").
 */
class ActivityBackend
{
public:
    struct ChatMessage
    {
        QString token;
        QString message;
        QString replyTo;
    };

    qint64 addActivity(QJsonObject activity);
    QList<QJsonObject> activities() const { return m_activities; }
    void clearActivities() { m_activities.clear(); }

    qint64 addNotification(QJsonObject notification);
    QList<QJsonObject> notifications() const { return m_notifications; }
    void clearNotifications() { m_notifications.clear(); }
    /// The ETag the notification list is served with now (quoted).
    QByteArray notificationsEtag() const;
    /// Whether the notification list is served with an ETag header (default true).
    void setSendNotificationsEtag(bool send) { m_sendEtag = send; }

    QList<ChatMessage> chatMessages() const { return m_chat; }

    /// The participants of the call in conversation `token`, each an object with "actorId"
    /// (servers from version 22 on) or "userId" (older ones).
    void setCallParticipants(const QString &token, const QJsonArray &participants);
    void removeCall(const QString &token) { m_calls.remove(token); }

    /// Whether the path belongs to one of the endpoints above.
    static bool handles(const QString &path);
    HttpResponse handle(const HttpRequest &request);

private:
    HttpResponse activityPage(const HttpRequest &request) const;
    HttpResponse filteredActivityPage(const HttpRequest &request) const;
    static HttpResponse page(const QList<QJsonObject> &activities, const HttpRequest &request, bool ascending);
    HttpResponse notificationList(const HttpRequest &request) const;
    HttpResponse deleteNotification(const QString &rest);
    HttpResponse chat(const HttpRequest &request, const QString &token);
    HttpResponse callParticipants(const QString &token) const;

    QList<QJsonObject> m_activities;
    QList<QJsonObject> m_notifications;
    QList<ChatMessage> m_chat;
    QHash<QString, QJsonArray> m_calls;
    qint64 m_nextActivityId = 1;
    qint64 m_nextNotificationId = 1;
    bool m_sendEtag = true;
};

} // namespace Vyn::Test
