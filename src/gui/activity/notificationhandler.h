#pragma once

#include "activity/activitydata.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonDocument>
#include <QObject>
#include <QPointer>

namespace Vyn {

class AccountState;
class JsonApiJob;

/**
 * Fetches one account's server notifications once, turns each into an Activity with its
 * actions, picks out the recent incoming calls, reports both lists and deletes itself.
 *
 * The request carries the ETag of the account's last notification reply; the server answers
 * 304 when nothing changed.
 */
class ServerNotificationHandler : public QObject
{
    Q_OBJECT
public:
    /// Calls at most this many seconds old ring.
    static constexpr qint64 incomingCallMaxAgeSecs = 119;

    explicit ServerNotificationHandler(AccountState *accountState, QObject *parent = nullptr);

    /// Sends the request; false (and the handler goes) when the account is not connected, its
    /// credentials are not ready or the server has notifications switched off.
    [[nodiscard]] bool startFetchNotifications();

    struct Notifications
    {
        ActivityList all; ///< in the server's order
        ActivityList incomingCalls; ///< the calls among them recent enough at `now` to ring
    };
    /// The notifications of a reply, each with its actions; links without a host go to @p account's.
    [[nodiscard]] static Notifications readNotifications(const QJsonDocument &answer, const AccountPtr &account, const QDateTime &now);

Q_SIGNALS:
    /// Every notification of the reply, in the server's order.
    void newNotificationList(const Vyn::ActivityList &list);
    /// The incoming calls among them that are recent enough to ring.
    void newIncomingCallsList(const Vyn::ActivityList &list);
    /// The fetch is over; follows the two lists, or comes alone.
    void jobFinished();

private Q_SLOTS:
    void slotNotificationsReceived(const QJsonDocument &json, int statusCode);
    void slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode);

private:
    /// The account state the finished job was sent for, while it still exists; else null.
    [[nodiscard]] AccountState *jobAccountState() const;

    QPointer<JsonApiJob> _notificationJob;
    /// Guarded: the account (and its state) may go while a fetch is under way.
    QPointer<AccountState> _accountState;
    /// The ETag sent with the request: a 200 reply carrying the same one brings nothing new.
    QByteArray _sentEtag;
    QByteArray _replyEtag;
};

} // namespace Vyn
