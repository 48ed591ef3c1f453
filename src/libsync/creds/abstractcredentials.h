#pragma once

#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

namespace Vyn {

class AbstractNetworkJob;
class Account;

/**
 * The credentials of one account. The account owns them once they are handed to
 * Account::setCredentials, which calls setAccount.
 */
class AbstractCredentials : public QObject
{
    Q_OBJECT
public:
    explicit AbstractCredentials(QObject *parent = nullptr);

    /// Called by the account when it takes the credentials; the base stores the account.
    virtual void setAccount(Account *account);
    /// Stored as the account's auth type and as the prefix of its credential settings.
    virtual QString authType() const = 0;
    virtual QString user() const = 0;
    virtual QString password() const = 0;
    /// A new network access manager that authenticates the account's requests; the caller owns it.
    virtual QNetworkAccessManager *createQNAM() const = 0;
    /// Usable credentials are held.
    virtual bool ready() const = 0;
    /// Reads the secrets; always ends with fetched().
    virtual void fetchFromKeychain(const QString &appName = QString()) = 0;
    /// Asks the user; ends with asked(), exactly once per call.
    virtual void askFromUser() = 0;
    /// False when the reply proves the credentials wrong.
    virtual bool stillValid(QNetworkReply *reply) = 0;
    /// Writes the secrets; ends with credentialsPersisted().
    virtual void persist() = 0;
    /// Forgets the credentials in the network layer.
    virtual void invalidateToken() = 0;
    /// Drops the secrets and deletes their keychain entries.
    virtual void forgetSensitiveData() = 0;
    /// Whether a job should be sent again; the base never asks for that.
    virtual bool retryIfNeeded(AbstractNetworkJob *job);

    Account *account() const { return _account; }
    bool wasFetched() const { return _wasFetched; }

    /// The keychain entry name for these arguments; empty without user or URL. The same
    /// arguments always give the same name; an empty account id gives the old form.
    static QString keychainKey(const QString &url, const QString &user, const QString &accountId, const QString &appName = QString());
    /// The keychain service under which the client keeps its entries.
    static QString keychainServiceName();

Q_SIGNALS:
    void fetched();
    void asked();
    void credentialsPersisted();

protected:
    Account *_account = nullptr;
    bool _wasFetched = false;
};

} // namespace Vyn
