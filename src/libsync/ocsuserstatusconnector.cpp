/*
 * Reads and changes the user's status on the server and keeps the last known one in _userStatus.
 * Fetching replaces that copy with the parsed answer. Setting takes two requests in sequence: the
 * online status first, then, once that succeeded, the message, and the copy is updated only after
 * both. The account is held weakly, so each operation has to obtain it anew, and a request that
 * cannot be made is reported through error().
 */
#include "ocsuserstatusconnector.h"

#include "account.h"
#include "capabilities.h"
#include "jsonapijob.h"

#include "csync/utility.h"

#include <QDateTime>
#include <QTimeZone>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QTimer>

namespace Vyn {

namespace {
    Q_LOGGING_CATEGORY(lcOcsUserStatusConnector, "holvane.sync.ocsuserstatusconnector", QtInfoMsg)

    const QString baseUrl = QStringLiteral("ocs/v2.php/apps/user_status/api/v1");

    // Takes the OCS success code 100 as well as the HTTP range 200 to 299.
    bool isOcsOrHttpSuccess(int statusCode)
    {
        return statusCode == 100 || (statusCode >= 200 && statusCode < 300);
    }

    // Missing levels give an undefined value, which callers turn into an empty object or array.
    QJsonValue ocsData(const QJsonDocument &json)
    {
        return json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data"));
    }
}

OcsUserStatusConnector::OcsUserStatusConnector(const AccountPtr &account, QObject *parent)
    : UserStatusConnector(parent)
    , _account(account.toWeakRef())
{
}

// Returns null when the account is gone. The job is a child of the connector, and the caller still
// has to connect and start it.
JsonApiJob *OcsUserStatusConnector::makeJob(const QString &path)
{
    const auto account = _account.toStrongRef();
    if (!account)
        return nullptr;
    return new JsonApiJob(account, baseUrl + path, this);
}

bool OcsUserStatusConnector::supportsBusyStatus() const
{
    const auto account = _account.toStrongRef();
    return account && account->capabilities().userStatusSupportsBusy();
}

// Reads two forms: a plain number is an absolute time, while an object such as
// {"type":"period","time":1800} is relative. Anything else, null and unknown types included, means
// that the status has no clear time.
Optional<ClearAt> OcsUserStatusConnector::clearAtFromJson(const QJsonValue &json)
{
    if (json.isDouble()) {
        // The status reply gives the absolute time; one out of range is none.
        const auto timestamp = Utility::serverInteger(json.toVariant(), 0, Utility::maxServerTime);
        if (!timestamp)
            return {};
        ClearAt clearAt;
        clearAt._type = ClearAtType::Timestamp;
        clearAt._timestamp = static_cast<quint64>(*timestamp);
        return clearAt;
    }
    if (!json.isObject())
        return {};
    const auto object = json.toObject();
    const QString type = object.value(QStringLiteral("type")).toString();
    const QJsonValue time = object.value(QStringLiteral("time"));
    ClearAt clearAt;
    if (type == QLatin1String("period")) {
        clearAt._type = ClearAtType::Period;
        clearAt._period = time.toInt();
    } else if (type == QLatin1String("end-of")) {
        clearAt._type = ClearAtType::EndOf;
        clearAt._endof = time.toString();
    } else {
        return {};
    }
    return clearAt;
}

UserStatus OcsUserStatusConnector::userStatusFromJson(const QJsonObject &json)
{
    UserStatus status;
    const QString id = json.value(QStringLiteral("messageId")).toString();
    // A current status names its message in "messageId"; entries without one, or with an empty
    // one, fall back to "id".
    status.setId(id.isEmpty() ? json.value(QStringLiteral("id")).toString() : id);
    status.setMessage(json.value(QStringLiteral("message")).toString());
    status.setIcon(json.value(QStringLiteral("icon")).toString());
    status.setState(UserStatus::stringToState(json.value(QStringLiteral("status")).toString()));
    status.setMessagePredefined(json.value(QStringLiteral("messageIsPredefined")).toBool());
    status.setClearAt(clearAtFromJson(json.value(QStringLiteral("clearAt"))));
    return status;
}

// Converts any form to seconds since the epoch, with 0 for no clear time. A period counts from
// now: 1800 at 1000000 gives 1001800. The current time is a parameter, so the result depends on
// the arguments alone.
quint64 OcsUserStatusConnector::clearAtToTimestamp(const Optional<ClearAt> &clearAt, const QDateTime &now)
{
    if (!clearAt)
        return 0;
    switch (clearAt->_type) {
    case ClearAtType::Period:
        return static_cast<quint64>(now.toSecsSinceEpoch() + clearAt->_period);
    case ClearAtType::EndOf: {
        QDate endDate = now.date();
        // Weekdays run from 1 for Monday to 7 for Sunday, so a week ends on Sunday: Wednesday (3)
        // adds 4 days, Sunday adds none.
        if (clearAt->_endof == QLatin1String("week"))
            endDate = endDate.addDays(7 - endDate.dayOfWeek());
        else if (clearAt->_endof != QLatin1String("day"))
            return 0;
        // The last second of the day is taken in the time zone of now, so the day ends by that
        // clock and not by UTC.
        return static_cast<quint64>(QDateTime(endDate, QTime(23, 59, 59), now.timeZone()).toSecsSinceEpoch());
    }
    case ClearAtType::Timestamp:
        return clearAt->_timestamp;
    }
    return 0;
}

void OcsUserStatusConnector::fetchUserStatus()
{
    const auto account = _account.toStrongRef();
    if (!account || !account->capabilities().userStatus()) {
        // The zero timer delays the error until control is back in the event loop, so it never
        // arrives inside the caller's own call.
        QTimer::singleShot(0, this, [this] { Q_EMIT error(Error::UserStatusNotSupported); });
        return;
    }
    auto *job = makeJob(QStringLiteral("/user_status"));
    connect(job, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        // Has to come before the general check, which would report 404 as an error.
        if (statusCode == 404) {
            // No status stored yet: the user is online without a message.
            _userStatus = UserStatus();
            Q_EMIT userStatusFetched(_userStatus);
            return;
        }
        if (!isOcsOrHttpSuccess(statusCode)) {
            qCInfo(lcOcsUserStatusConnector) << "Fetching the user status failed with status" << statusCode;
            Q_EMIT error(Error::CouldNotFetchUserStatus);
            return;
        }
        _userStatus = userStatusFromJson(ocsData(json).toObject());
        Q_EMIT userStatusFetched(_userStatus);
    });
    job->start();
}

void OcsUserStatusConnector::fetchPredefinedUserStatuses()
{
    const auto account = _account.toStrongRef();
    if (!account || !account->capabilities().userStatus()) {
        QTimer::singleShot(0, this, [this] { Q_EMIT error(Error::UserStatusNotSupported); });
        return;
    }
    auto *job = makeJob(QStringLiteral("/predefined_statuses"));
    connect(job, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        if (!isOcsOrHttpSuccess(statusCode)) {
            Q_EMIT error(Error::CouldNotFetchPredefinedUserStatuses);
            return;
        }
        QList<UserStatus> statuses;
        const auto array = ocsData(json).toArray();
        for (const auto &value : array) {
            auto status = userStatusFromJson(value.toObject());
            // Set after parsing because the parser reads the flag from "messageIsPredefined" and
            // yields false without it. The flag makes sendMessage() send the id instead of the
            // text when such a status is set later.
            status.setMessagePredefined(true);
            statuses.append(status);
        }
        Q_EMIT predefinedStatusesFetched(statuses);
    });
    job->start();
}

// Returns true when the first request was started, which says nothing about its outcome:
// userStatusSet or error() tells that later. With false, an error follows from the event loop.
bool OcsUserStatusConnector::setUserStatus(const UserStatus &userStatus)
{
    const auto account = _account.toStrongRef();
    if (!account || !account->capabilities().userStatus()) {
        QTimer::singleShot(0, this, [this] { Q_EMIT error(Error::UserStatusNotSupported); });
        return false;
    }
    // Refused before anything is sent, so the online status does not change either when the server
    // cannot take the icon.
    if (!userStatus.icon().isEmpty() && !account->capabilities().userStatusSupportsEmoji()) {
        QTimer::singleShot(0, this, [this] { Q_EMIT error(Error::EmojisNotSupported); });
        return false;
    }

    auto *job = makeJob(QStringLiteral("/user_status/status"));
    job->setVerb(SimpleApiJob::Verb::Put);
    QUrlQuery params;
    params.addQueryItem(QStringLiteral("statusType"), UserStatus::stateToString(userStatus.state()));
    job->addQueryParams(params);
    // The status is captured by value, as the caller's object may be gone by the time the second
    // request needs it.
    connect(job, &JsonApiJob::jsonReceived, this, [this, userStatus](const QJsonDocument &, int statusCode) {
        if (!isOcsOrHttpSuccess(statusCode)) {
            qCInfo(lcOcsUserStatusConnector) << "Setting the online status failed with status" << statusCode;
            setFailed();
            return;
        }
        sendMessage(userStatus);
    });
    job->start();
    return true;
}

// Second step of setUserStatus(). A predefined message goes by id, a custom one by icon and text,
// and a status with neither removes the message on the server.
void OcsUserStatusConnector::sendMessage(const UserStatus &userStatus)
{
    JsonApiJob *job = nullptr;
    QUrlQuery params;
    // Worked out here and not when the call began, so a period counts from the moment the message
    // is sent.
    const quint64 clearAt = clearAtToTimestamp(userStatus.clearAt(), QDateTime::currentDateTime());
    if (userStatus.messagePredefined()) {
        job = makeJob(QStringLiteral("/user_status/message/predefined"));
        params.addQueryItem(QStringLiteral("messageId"), userStatus.id());
    } else if (userStatus.message().isEmpty() && userStatus.icon().isEmpty()) {
        job = makeJob(QStringLiteral("/user_status/message"));
        job->setVerb(SimpleApiJob::Verb::Delete);
    } else {
        job = makeJob(QStringLiteral("/user_status/message/custom"));
        params.addQueryItem(QStringLiteral("statusIcon"), userStatus.icon());
        params.addQueryItem(QStringLiteral("message"), userStatus.message());
    }
    if (!job) {
        setFailed();
        return;
    }
    // The removal keeps its verb and takes no parameters; the other two become PUT, with clearAt
    // only when there is a time to send.
    if (job->verb() != SimpleApiJob::Verb::Delete) {
        job->setVerb(SimpleApiJob::Verb::Put);
        if (clearAt > 0)
            params.addQueryItem(QStringLiteral("clearAt"), QString::number(clearAt));
        job->addQueryParams(params);
    }
    connect(job, &JsonApiJob::jsonReceived, this, [this, userStatus](const QJsonDocument &, int statusCode) {
        if (!isOcsOrHttpSuccess(statusCode)) {
            qCInfo(lcOcsUserStatusConnector) << "Setting the status message failed with status" << statusCode;
            setFailed();
            return;
        }
        // The copy takes over the status as the caller gave it, so a period stays a period here
        // although the server got a timestamp.
        _userStatus = userStatus;
        Q_EMIT userStatusSet();
    });
    job->start();
}

// Shared by both steps of setting a status, so receivers see the same error whichever one failed.
void OcsUserStatusConnector::setFailed()
{
    Q_EMIT error(Error::CouldNotSetUserStatus);
}

void OcsUserStatusConnector::clearMessage()
{
    auto *job = makeJob(QStringLiteral("/user_status/message"));
    if (!job) {
        QTimer::singleShot(0, this, [this] { Q_EMIT error(Error::CouldNotClearMessage); });
        return;
    }
    job->setVerb(SimpleApiJob::Verb::Delete);
    connect(job, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &, int statusCode) {
        if (!isOcsOrHttpSuccess(statusCode)) {
            Q_EMIT error(Error::CouldNotClearMessage);
            return;
        }
        // Only the message parts are reset; the online state in the copy stays as it is. On
        // failure the copy is left untouched.
        _userStatus.setMessage(QString());
        _userStatus.setIcon(QString());
        _userStatus.setClearAt({});
        _userStatus.setMessagePredefined(false);
        Q_EMIT messageCleared();
    });
    job->start();
}

} // namespace Vyn
