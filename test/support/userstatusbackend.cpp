/*
 * Answers user status requests from one status object and one preset list, both held in memory by
 * the backend. A caller asks handles() first, then handle() cuts the common prefix off the path
 * and picks a branch by the exact rest and the method. Requests that change something go through
 * setStatus(), which merges fields into the stored object, so the next GET shows what earlier PUT
 * and DELETE requests left. An empty object stands for no status at all.
 */
#include "userstatusbackend.h"

#include "httprequest.h"
#include "httpresponse.h"
#include "testserver.h"

#include <QUrlQuery>

namespace Vyn::Test {

namespace {

const QString userStatusApi = QStringLiteral("/ocs/v2.php/apps/user_status/api/v1/");

// Passes the same number as first and last argument of ocsResponse(), so the two cannot differ.
// Replies without data carry an empty array.
HttpResponse userStatusOcs(int status, const QString &message, const QJsonValue &data = QJsonArray())
{
    return TestServer::ocsResponse(status, message, data, status);
}

// The base that setStatus() fills in, so that a stored status has all eight keys even when only
// one was set.
QJsonObject userStatusDefaults()
{
    return QJsonObject{{QStringLiteral("userId"), QStringLiteral("admin")}, {QStringLiteral("status"), QStringLiteral("online")},
        {QStringLiteral("message"), QJsonValue::Null}, {QStringLiteral("messageId"), QJsonValue::Null},
        {QStringLiteral("messageIsPredefined"), false}, {QStringLiteral("icon"), QJsonValue::Null},
        {QStringLiteral("clearAt"), QJsonValue::Null}, {QStringLiteral("statusIsUserDefined"), false}};
}

QJsonObject userStatusPreset(const QString &id, const QString &icon, const QString &message, const QJsonValue &clearAt)
{
    return QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("icon"), icon}, {QStringLiteral("message"), message},
        {QStringLiteral("clearAt"), clearAt}};
}

// A parameter from the form body, else from the query.
QString userStatusParameter(const HttpRequest &request, const QString &name)
{
    const QUrlQuery form = request.formData();
    // A field that is present in the body wins even when its value is empty. If neither place has
    // it, the result is an empty string, not an error.
    if (form.hasQueryItem(name))
        return form.queryItemValue(name, QUrl::FullyDecoded);
    return request.query.queryItemValue(name, QUrl::FullyDecoded);
}

QJsonValue userStatusClearAt(const HttpRequest &request)
{
    const QString text = userStatusParameter(request, QStringLiteral("clearAt"));
    bool ok = false;
    const qint64 time = text.toLongLong(&ok);
    // Missing, non-numeric, overflowing, zero and negative values all become null: "1700000000" is
    // stored as that number, "0" or "soon" as null.
    return ok && time > 0 ? QJsonValue(time) : QJsonValue(QJsonValue::Null);
}

} // namespace

// The presets show the three forms of clearAt: a period in seconds (3600 is one hour), the end of
// a day, and null for no end. No status is stored yet.
UserStatusBackend::UserStatusBackend()
    : m_predefined{
        userStatusPreset(QStringLiteral("meeting"), QStringLiteral("📅"), QStringLiteral("In a meeting"),
            QJsonObject{{QStringLiteral("type"), QStringLiteral("period")}, {QStringLiteral("time"), 3600}}),
        userStatusPreset(QStringLiteral("commuting"), QStringLiteral("🚌"), QStringLiteral("Commuting"),
            QJsonObject{{QStringLiteral("type"), QStringLiteral("period")}, {QStringLiteral("time"), 1800}}),
        userStatusPreset(QStringLiteral("remote-work"), QStringLiteral("🏡"), QStringLiteral("Working remotely"),
            QJsonObject{{QStringLiteral("type"), QStringLiteral("end-of")}, {QStringLiteral("time"), QStringLiteral("day")}}),
        userStatusPreset(QStringLiteral("sick-leave"), QStringLiteral("🤒"), QStringLiteral("Out sick"),
            QJsonObject{{QStringLiteral("type"), QStringLiteral("end-of")}, {QStringLiteral("time"), QStringLiteral("day")}}),
        userStatusPreset(QStringLiteral("vacationing"), QStringLiteral("🌴"), QStringLiteral("Vacationing"), QJsonValue::Null),
    }
{
}

// Merges rather than replaces: with "away" and "Lunch" stored, passing only status "dnd" keeps
// "Lunch". Defaults are used only while nothing is stored, so even an empty argument then creates
// an online status.
void UserStatusBackend::setStatus(const QJsonObject &status)
{
    QJsonObject stored = m_status.isEmpty() ? userStatusDefaults() : m_status;
    // A null value overwrites the old one but keeps the key, which is how the callers below clear
    // a field.
    for (auto it = status.begin(); it != status.end(); ++it)
        stored.insert(it.key(), it.value());
    m_status = stored;
}

bool UserStatusBackend::handles(const QString &path)
{
    return path.startsWith(userStatusApi);
}

HttpResponse UserStatusBackend::handle(const HttpRequest &request)
{
    // Relies on handles() having accepted the path, since the prefix is cut by length without a
    // check. What remains is, for example, "user_status/message/custom".
    const QString rest = request.path.mid(userStatusApi.size());
    const QByteArray &method = request.method;

    if (rest == QLatin1String("predefined_statuses") && method == "GET")
        return userStatusOcs(200, QStringLiteral("OK"), m_predefined);
    if (rest == QLatin1String("user_status") && method == "GET") {
        if (m_status.isEmpty())
            return userStatusOcs(404, QStringLiteral("No status for the current user"));
        return userStatusOcs(200, QStringLiteral("OK"), m_status);
    }
    if (rest == QLatin1String("user_status/status") && method == "PUT") {
        const QString type = userStatusParameter(request, QStringLiteral("statusType"));
        static const QStringList known{QStringLiteral("online"), QStringLiteral("away"), QStringLiteral("dnd"), QStringLiteral("busy"),
            QStringLiteral("invisible"), QStringLiteral("offline")};
        // Checked before setStatus(), so a rejected type leaves the stored status as it was.
        if (!known.contains(type))
            return userStatusOcs(400, QStringLiteral("Invalid status type"));
        // Touches only these two fields; a message set earlier stays.
        setStatus({{QStringLiteral("status"), type}, {QStringLiteral("statusIsUserDefined"), true}});
        return userStatusOcs(200, QStringLiteral("OK"), m_status);
    }
    if (rest == QLatin1String("user_status/message/predefined") && method == "PUT") {
        const QString id = userStatusParameter(request, QStringLiteral("messageId"));
        for (const QJsonValue &value : std::as_const(m_predefined)) {
            const QJsonObject preset = value.toObject();
            if (preset.value(QStringLiteral("id")).toString() != id)
                continue;
            // The clear time comes from the request alone. Choosing "meeting" without clearAt
            // stores null, not a time derived from its 3600 seconds.
            setStatus({{QStringLiteral("messageId"), id}, {QStringLiteral("messageIsPredefined"), true},
                {QStringLiteral("message"), preset.value(QStringLiteral("message"))}, {QStringLiteral("icon"), preset.value(QStringLiteral("icon"))},
                {QStringLiteral("clearAt"), userStatusClearAt(request)}});
            return userStatusOcs(200, QStringLiteral("OK"), m_status);
        }
        return userStatusOcs(400, QStringLiteral("Unknown predefined status"));
    }
    if (rest == QLatin1String("user_status/message/custom") && method == "PUT") {
        const QString icon = userStatusParameter(request, QStringLiteral("statusIcon"));
        const QString message = userStatusParameter(request, QStringLiteral("message"));
        // Empty or omitted texts are stored as null, so a request with only a message also removes
        // the previous icon.
        setStatus({{QStringLiteral("messageId"), QJsonValue::Null}, {QStringLiteral("messageIsPredefined"), false},
            {QStringLiteral("message"), message.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(message)},
            {QStringLiteral("icon"), icon.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(icon)},
            {QStringLiteral("clearAt"), userStatusClearAt(request)}});
        return userStatusOcs(200, QStringLiteral("OK"), m_status);
    }
    if (rest == QLatin1String("user_status/message") && method == "DELETE") {
        // Without this check, setStatus() would create a default status from nothing, and a later
        // GET would answer 200 instead of 404.
        if (!m_status.isEmpty()) {
            setStatus({{QStringLiteral("messageId"), QJsonValue::Null}, {QStringLiteral("messageIsPredefined"), false},
                {QStringLiteral("message"), QJsonValue::Null}, {QStringLiteral("icon"), QJsonValue::Null},
                {QStringLiteral("clearAt"), QJsonValue::Null}});
        }
        return userStatusOcs(200, QStringLiteral("OK"));
    }
    // Reached by unknown paths below the prefix as well as by known ones with another method, such
    // as POST on "user_status".
    return userStatusOcs(405, QStringLiteral("Method not allowed"));
}

} // namespace Vyn::Test
