#pragma once

#include "libsync/accountfwd.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

namespace Vyn {

class AccountState;

/**
 * The remote-wipe client of one account.
 *
 * Whenever the account reports its app password, asks the server whether a wipe of this device
 * was ordered ("/index.php/core/wipe/check"). When it was, the folder manager removes the
 * account's folders with their local files (it hears authorized() and answers through
 * slotWipeDone()), the account is deleted, and the server is told
 * ("/index.php/core/wipe/success"), but only when the local data really went away. When no wipe
 * was ordered, the user is asked for credentials again.
 *
 * The account is found by identity, never by its display name: two accounts may show the same
 * name. Both requests go through the client's own network access manager and authenticate with
 * the app password as form field "token".
 */
class RemoteWipe : public QObject
{
    Q_OBJECT
public:
    explicit RemoteWipe(const AccountPtr &account, QObject *parent = nullptr);
    ~RemoteWipe() override;

    /// Called by the account state when it goes: deletes the client now, or once a wipe
    /// confirmation that is still on its way has been answered.
    void releaseWhenIdle();

    /// The request body of both requests: the form field token with the app password.
    [[nodiscard]] static QByteArray tokenBody(const QString &appPassword);

public Q_SLOTS:
    void startCheckJobWithAppPassword(const QString &appPassword);
    /// The folder manager's answer to authorized(): whether the account's local data went away.
    void slotWipeDone(Vyn::AccountState *accountState, bool dataWiped);

Q_SIGNALS:
    /// The server ordered the wipe of this account.
    void authorized(Vyn::AccountState *accountState);

private Q_SLOTS:
    void slotCheckJob();
    void notifyServerSuccess();
    void slotNotifyServerSuccessFinished();

private:
    void slotAccountRemoved(AccountState *accountState);
    QNetworkReply *post(const QString &endpoint);
    AccountState *findAccountState() const;

    AccountPtr _account;
    QString _appPassword;
    QNetworkAccessManager *_networkManager = nullptr;
    QPointer<QNetworkReply> _networkReplyCheck;
    QPointer<QNetworkReply> _networkReplySuccess;
    /// The folder manager removed every folder of this account with its files.
    bool _dataWiped = false;
    bool _releaseWhenIdle = false;
};

} // namespace Vyn
