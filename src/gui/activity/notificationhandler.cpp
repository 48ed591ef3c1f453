/*
 * Fetches an account's server notifications once, turns the JSON answer into Activity records and
 * emits them, with recent calls also in a list of their own. startFetchNotifications starts one
 * job with the ETag stored on the account state; the ETag slot records the ETag of a 200 answer,
 * and the JSON slot compares it with the one sent before it parses. That comparison needs the ETag
 * signal to arrive before the JSON one. The object schedules its own deletion whether the start is
 * refused or the answer handled, so it serves one fetch.
 */
#include "notificationhandler.h"

#include "accountstate.h"
#include "libsync/account.h"
#include "libsync/capabilities.h"
#include "libsync/creds/abstractcredentials.h"
#include "libsync/jsonapijob.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

namespace Vyn {

static Q_LOGGING_CATEGORY(lcServerNotification, "holvane.gui.servernotification", QtInfoMsg)

namespace {

const QString notificationHandlerPath = QStringLiteral("ocs/v2.php/apps/notifications/api/v2/notifications");
const char accountStateProperty[] = "qu_account_state";

} // namespace

ServerNotificationHandler::ServerNotificationHandler(AccountState *accountState, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
{
}

// Returns false when nothing was started; the object is then already scheduled for deletion and no
// jobFinished follows.
bool ServerNotificationHandler::startFetchNotifications()
{
    if (!_accountState || !_accountState->isConnected()) {
        deleteLater();
        return false;
    }
    const AccountPtr account = _accountState->account();
    if (!account || !account->credentials() || !account->credentials()->ready()) {
        deleteLater();
        return false;
    }
    // Capabilities that are not valid don't stop the fetch; only valid ones that lack
    // notifications do.
    if (account->capabilities().isValid() && !account->capabilities().notificationsAvailable()) {
        qCInfo(lcServerNotification) << "Account" << account->displayName() << "does not have notifications enabled.";
        deleteLater();
        return false;
    }

    _notificationJob = new JsonApiJob(account, notificationHandlerPath, this);
    connect(_notificationJob, &JsonApiJob::jsonReceived, this, &ServerNotificationHandler::slotNotificationsReceived);
    connect(_notificationJob, &JsonApiJob::etagResponseHeaderReceived, this, &ServerNotificationHandler::slotEtagResponseHeaderReceived);
    _notificationJob->setProperty(accountStateProperty, QVariant::fromValue<AccountState *>(_accountState));
    // Without a stored ETag there is nothing to compare against: no empty header is sent.
    _sentEtag = _accountState->notificationsEtagResponseHeader();
    if (!_sentEtag.isEmpty())
        _notificationJob->addRawHeader("If-None-Match", _sentEtag);
    _notificationJob->start();
    return true;
}

// Works only inside a slot called by the job, since sender() is null otherwise. The pointer stored
// on the job may outlive its target, so it is only compared with the guarded _accountState, which
// turns null when the account state is destroyed.
AccountState *ServerNotificationHandler::jobAccountState() const
{
    auto *named = sender() ? sender()->property(accountStateProperty).value<AccountState *>() : nullptr;
    return named && named == _accountState.data() ? named : nullptr;
}

void ServerNotificationHandler::slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode)
{
    // With a 304 or an error the stored ETag stays, so the next fetch can send the same one again.
    if (statusCode != 200)
        return;
    _replyEtag = value;
    qCInfo(lcServerNotification) << "New Notification ETag Response Header received " << value;
    // The job names its account state; it counts only while that state still exists.
    if (AccountState *accountState = jobAccountState())
        accountState->setNotificationsEtagResponseHeader(value);
}

void ServerNotificationHandler::slotNotificationsReceived(const QJsonDocument &json, int statusCode)
{
    // When nothing is new or the request failed, only jobFinished is emitted: receivers get no
    // list, which differs from the empty list of a successful answer without notifications.
    if (statusCode == 304) {
        qCInfo(lcServerNotification) << "Status code " << statusCode << " Not Modified - No new notifications.";
        deleteLater();
        Q_EMIT jobFinished();
        return;
    }
    if (statusCode != 200) {
        qCWarning(lcServerNotification) << "Notifications failed with status code " << statusCode;
        deleteLater();
        Q_EMIT jobFinished();
        return;
    }
    // A server that ignores "If-None-Match" may answer 200 with the ETag we sent: nothing new.
    if (!_sentEtag.isEmpty() && _replyEtag == _sentEtag) {
        qCInfo(lcServerNotification) << "Notifications ETag header is the same as before, no new notifications.";
        deleteLater();
        Q_EMIT jobFinished();
        return;
    }

    AccountState *accountState = jobAccountState();
    const Notifications notifications = readNotifications(json, accountState ? accountState->account() : AccountPtr(),
        QDateTime::currentDateTimeUtc());
    Q_EMIT newNotificationList(notifications.all);
    Q_EMIT newIncomingCallsList(notifications.incomingCalls);
    Q_EMIT jobFinished();
    deleteLater();
}

ServerNotificationHandler::Notifications ServerNotificationHandler::readNotifications(const QJsonDocument &answer,
    const AccountPtr &account, const QDateTime &now)
{
    const QUrl accountUrl = account ? account->url() : QUrl();
    const QJsonArray notifications = answer.object()
                                         .value(QStringLiteral("ocs"))
                                         .toObject()
                                         .value(QStringLiteral("data"))
                                         .toArray();
    Notifications result;
    for (const QJsonValue &element : notifications) {
        const QJsonObject json = element.toObject();
        Activity a = Activity::fromActivityJson(json, account);
        a.type = Activity::NotificationType;
        a.id = json.value(QStringLiteral("notification_id")).toInteger();

        if (json.contains(QStringLiteral("subjectRichParameters"))) {
            const QJsonObject parameters = json.value(QStringLiteral("subjectRichParameters")).toObject();
            // QJsonObject keeps its keys sorted.
            for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it) {
                const QJsonObject object = it.value().toObject();
                RichSubjectParameter parameter;
                parameter.type = object.value(QStringLiteral("type")).toString();
                parameter.id = object.value(QStringLiteral("id")).toString();
                parameter.name = object.value(QStringLiteral("name")).toString();
                a.subjectRichParameters.insert(it.key(), QVariant::fromValue(parameter));
            }
        }

        // A shouldNotify that is present but not a boolean counts as true; an absent one leaves
        // the value from fromActivityJson.
        if (json.contains(QStringLiteral("shouldNotify")))
            a.shouldNotify = json.value(QStringLiteral("shouldNotify")).toBool(true);

        if (a.objectType == QLatin1String("chat") || a.objectType == QLatin1String("call") || a.objectType == QLatin1String("room")) {
            const QJsonValue objectIdValue = json.value(QStringLiteral("object_id"));
            // toString() gives an empty string for a JSON number, so a numeric id is converted
            // first: 42 becomes "42".
            const QString objectId = objectIdValue.isDouble() ? QString::number(objectIdValue.toInteger()) : objectIdValue.toString();
            const QStringList parts = objectId.split(QLatin1Char('/'));

            ActivityLink reply;
            reply.label = tr("Reply");
            reply.verb = QByteArrayLiteral("REPLY");
            reply.primary = true;

            // For a chat, "abc/17" gives the token "abc" and the message id "17". split() returns
            // at least one part even for an empty id, so first() has an element to return.
            a.murmelNotificationData.conversationToken = parts.first();
            if (a.objectType == QLatin1String("chat") && parts.size() > 1) {
                a.murmelNotificationData.messageId = parts.last();
            } else {
                qCInfo(lcServerNotification) << "Replying directly to Murmel conversation" << a.murmelNotificationData.conversationToken
                                             << "will not be possible because the notification doesn't contain the message ID.";
            }

            const auto user = a.subjectRichParameters.constFind(QStringLiteral("user"));
            if (user != a.subjectRichParameters.cend()) {
                // A call that names its user gets Reply as a secondary link, which places it after
                // the server's links further down; otherwise Reply comes first.
                if (a.objectType == QLatin1String("call"))
                    reply.primary = false;
                a.murmelNotificationData.userAvatar = accountUrl.toString() + QStringLiteral("/index.php/avatar/")
                    + user->value<RichSubjectParameter>().id + QStringLiteral("/128");
            }

            // secsTo() gives the call's age: one dated 10 seconds before now yields 10, and a date
            // in the future yields a negative number, which also passes. The copy is taken before
            // the Reply link is added, so it lacks that link.
            if (a.objectType == QLatin1String("call") && a.dateTime.secsTo(now) <= incomingCallMaxAgeSecs)
                result.incomingCalls.append(a);

            if (reply.primary)
                a.links.prepend(reply);
            else
                a.links.append(reply);
        }

        // Chat, call and room rows have a Reply by now, so Dismiss goes only to other rows without
        // links; remote_share rows stay without it.
        if (a.objectType != QLatin1String("remote_share") && a.links.isEmpty()) {
            ActivityLink dismiss;
            dismiss.label = tr("Dismiss");
            dismiss.verb = QByteArrayLiteral("DELETE");
            dismiss.primary = true;
            a.links.append(dismiss);
        }

        QUrl link(json.value(QStringLiteral("link")).toString(), QUrl::TolerantMode);
        if (!link.isEmpty()) {
            // A link that is only a path, such as /f/12, gets the account's scheme and host, and
            // then the account's port if it has one.
            if (link.host().isEmpty()) {
                link.setScheme(accountUrl.scheme());
                link.setHost(accountUrl.host());
            }
            if (link.port() == -1)
                link.setPort(accountUrl.port());
        }
        a.link = link;

        result.all.append(a);
    }
    return result;
}

} // namespace Vyn
