/*
 * Answers activity, notification, chat and call requests from lists held in memory, which tests
 * fill and inspect directly. handles() decides by path alone whether a request belongs here;
 * handle() then picks the endpoint by path and method. Activities and notifications are sorted
 * newest first as they are added, and the paging, filtering and listing code relies on that order
 * instead of sorting again. Requests can change the state too: DELETE removes notifications and
 * POST records chat messages.
 */
#include "activitybackend.h"

#include "httprequest.h"
#include "httpresponse.h"
#include "testserver.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace Vyn::Test {

namespace {

const QString activityPath = QStringLiteral("/ocs/v2.php/apps/activity/api/v2/activity");
const QString activityFilterPath = QStringLiteral("/ocs/v2.php/apps/activity/api/v2/activity/filter");
const QString notificationsPath = QStringLiteral("/ocs/v2.php/apps/notifications/api/v2/notifications");
const QString chatPrefix = QStringLiteral("/ocs/v2.php/apps/kolvet/api/v1/chat/");
// Both end in a slash, so whatever follows the prefix is the token.
const QStringList activityCallPrefixes{QStringLiteral("/ocs/v2.php/apps/kolvet/api/v4/call/"), QStringLiteral("/ocs/v2.php/apps/kolvet/api/v1/call/")};

// The conversation token of a call-state path, empty for other paths.
QString activityCallTokenOf(const QString &path)
{
    // ".../v4/call/abc" gives "abc". A path that stops right after the prefix gives an empty token
    // and so counts as no call path at all.
    for (const QString &prefix : activityCallPrefixes) {
        if (path.startsWith(prefix))
            return path.mid(prefix.size());
    }
    return {};
}

// A missing value, or one that is not a whole number, reads as 0.
qint64 idOf(const QJsonObject &object, const QString &key)
{
    return object.value(key).toInteger();
}

// Newest (highest id) first.
void sortByIdDescending(QList<QJsonObject> &list, const QString &key)
{
    // Being stable, the sort leaves objects with equal ids in the order they were added.
    std::stable_sort(list.begin(), list.end(), [&key](const QJsonObject &a, const QJsonObject &b) { return idOf(a, key) > idOf(b, key); });
}

HttpResponse ocs(int status, const QString &message, const QJsonValue &data = QJsonArray())
{
    return TestServer::ocsResponse(status, message, data, status);
}

} // namespace

qint64 ActivityBackend::addActivity(QJsonObject activity)
{
    const QString key = QStringLiteral("activity_id");
    if (!activity.contains(key))
        activity.insert(key, m_nextActivityId);
    const qint64 id = idOf(activity, key);
    // An id brought along moves the counter past itself: after 40 the next one given is 41, while
    // a later 3 leaves the counter at 41. Clearing the list does not reset it, so ids are not
    // handed out again.
    m_nextActivityId = std::max(m_nextActivityId, id + 1);
    m_activities.append(activity);
    sortByIdDescending(m_activities, key);
    return id;
}

// Works like addActivity() but with its own counter, so an activity and a notification may have
// the same id.
qint64 ActivityBackend::addNotification(QJsonObject notification)
{
    const QString key = QStringLiteral("notification_id");
    if (!notification.contains(key))
        notification.insert(key, m_nextNotificationId);
    const qint64 id = idOf(notification, key);
    m_nextNotificationId = std::max(m_nextNotificationId, id + 1);
    m_notifications.append(notification);
    sortByIdDescending(m_notifications, key);
    return id;
}

// Hashes the whole list as compact JSON, so adding, removing or altering a notification changes
// the result, and restoring the same list brings the old value back. The quotes are part of the
// value, as the ETag header needs them.
QByteArray ActivityBackend::notificationsEtag() const
{
    QJsonArray list;
    for (const QJsonObject &notification : m_notifications)
        list.append(notification);
    const QByteArray hash = QCryptographicHash::hash(QJsonDocument(list).toJson(QJsonDocument::Compact), QCryptographicHash::Sha1).toHex();
    return '"' + hash + '"';
}

// The method is not looked at, so a known path with an unsuitable method still gets to handle()
// and is answered with 405.
bool ActivityBackend::handles(const QString &path)
{
    return path == activityPath || path == activityFilterPath || path == notificationsPath || path.startsWith(notificationsPath + QLatin1Char('/'))
        || path.startsWith(chatPrefix) || !activityCallTokenOf(path).isEmpty();
}

HttpResponse ActivityBackend::handle(const HttpRequest &request)
{
    const QString &path = request.path;
    if (path == activityPath && request.method == "GET")
        return activityPage(request);
    if (path == activityFilterPath && request.method == "GET")
        return filteredActivityPage(request);
    if (path == notificationsPath && request.method == "GET")
        return notificationList(request);
    if (path == notificationsPath && request.method == "DELETE") {
        m_notifications.clear();
        return ocs(200, QStringLiteral("OK"));
    }
    // The 1 skips the slash: ".../notifications/12" leaves "12" for deleteNotification().
    if (path.startsWith(notificationsPath + QLatin1Char('/')) && request.method == "DELETE")
        return deleteNotification(path.mid(notificationsPath.size() + 1));
    if (path.startsWith(chatPrefix) && request.method == "POST")
        return chat(request, path.mid(chatPrefix.size()));
    if (const QString token = activityCallTokenOf(path); !token.isEmpty() && request.method == "GET")
        return callParticipants(token);
    return ocs(405, QStringLiteral("Method not allowed"));
}

HttpResponse ActivityBackend::activityPage(const HttpRequest &request) const
{
    return page(m_activities, request, false);
}

HttpResponse ActivityBackend::filteredActivityPage(const HttpRequest &request) const
{
    const QString type = request.query.queryItemValue(QStringLiteral("object_type"));
    const QString id = request.query.queryItemValue(QStringLiteral("object_id"));
    if (type.isEmpty() || id.isEmpty())
        return ocs(400, QStringLiteral("Missing object"));
    QList<QJsonObject> ofObject;
    for (const QJsonObject &activity : m_activities) {
        // The id may be stored as a number or as text; going through QVariant makes 42 and "42"
        // both match the query's text.
        if (activity.value(QStringLiteral("object_type")).toString() == type
            && activity.value(QStringLiteral("object_id")).toVariant().toString() == id)
            ofObject.append(activity);
    }
    const bool ascending = request.query.queryItemValue(QStringLiteral("sort")) == QLatin1String("asc");
    // Reversing is enough, since the filtered list has kept the descending order of m_activities.
    if (ascending)
        std::reverse(ofObject.begin(), ofObject.end());
    return page(ofObject, request, ascending);
}

// `ascending` must describe the order `activities` is already in; it only selects the comparison
// with "since" and sorts nothing.
HttpResponse ActivityBackend::page(const QList<QJsonObject> &activities, const HttpRequest &request, bool ascending)
{
    // Text that is no number becomes 0, which means no starting point.
    const qint64 since = request.query.queryItemValue(QStringLiteral("since")).toLongLong();
    bool hasLimit = false;
    int limit = request.query.queryItemValue(QStringLiteral("limit")).toInt(&hasLimit);
    if (!hasLimit || limit <= 0)
        limit = 50;
    QJsonArray result;
    for (const QJsonObject &activity : activities) {
        const qint64 id = idOf(activity, QStringLiteral("activity_id"));
        // "since" itself is left out in both directions. With ids 5 to 1, since=4 and limit=2, the
        // descending page is 3, 2; ascending with since=2 it is 3, 4.
        if (since > 0 && (ascending ? id <= since : id >= since))
            continue;
        // Tested after the skip above, so entries passed over do not use up the limit.
        if (result.size() >= limit)
            break;
        result.append(activity);
    }
    return ocs(200, QStringLiteral("OK"), result);
}

HttpResponse ActivityBackend::notificationList(const HttpRequest &request) const
{
    const QByteArray etag = notificationsEtag();
    // With ETags switched off the request's header is ignored and the full list is sent.
    if (m_sendEtag && request.header("If-None-Match") == etag) {
        HttpResponse notModified = HttpResponse::text(304, QByteArray());
        notModified.setHeader("ETag", etag);
        return notModified;
    }
    QJsonArray list;
    for (const QJsonObject &notification : m_notifications)
        list.append(notification);
    HttpResponse response = ocs(200, QStringLiteral("OK"), list);
    if (m_sendEtag)
        response.setHeader("ETag", etag);
    return response;
}

HttpResponse ActivityBackend::deleteNotification(const QString &rest)
{
    bool ok = false;
    const qint64 id = rest.toLongLong(&ok);
    const auto found = std::find_if(m_notifications.begin(), m_notifications.end(),
        [id](const QJsonObject &n) { return idOf(n, QStringLiteral("notification_id")) == id; });
    // `ok` matters even when something was found: unreadable text turns into 0, which would match
    // a notification whose id reads as 0.
    if (!ok || found == m_notifications.end())
        return ocs(404, QStringLiteral("Notification not found"));
    m_notifications.erase(found);
    return ocs(200, QStringLiteral("OK"));
}

HttpResponse ActivityBackend::chat(const HttpRequest &request, const QString &token)
{
    // The body is used if it has a "message", otherwise the query. The choice covers all items, so
    // "replyTo" is not picked up from the other place.
    QUrlQuery items = request.formData();
    if (!items.hasQueryItem(QStringLiteral("message")))
        items = request.query;
    const QString message = items.queryItemValue(QStringLiteral("message"), QUrl::FullyDecoded);
    if (token.isEmpty() || message.isEmpty())
        return ocs(400, QStringLiteral("Bad request"));
    m_chat.append({token, message, items.queryItemValue(QStringLiteral("replyTo"), QUrl::FullyDecoded)});
    // The size is taken after appending, so the first message gets the id 1.
    return ocs(200, QStringLiteral("OK"),
        QJsonObject{{QStringLiteral("id"), int(m_chat.size())}, {QStringLiteral("token"), token}, {QStringLiteral("message"), message}});
}

void ActivityBackend::setCallParticipants(const QString &token, const QJsonArray &participants)
{
    m_calls.insert(token, participants);
}

HttpResponse ActivityBackend::callParticipants(const QString &token) const
{
    // A lookup by iterator, not by value(), as a call with an empty participant list must be told
    // apart from no call.
    const auto call = m_calls.constFind(token);
    if (call == m_calls.constEnd())
        return ocs(404, QStringLiteral("Conversation not found"));
    return ocs(200, QStringLiteral("OK"), call.value());
}

} // namespace Vyn::Test
