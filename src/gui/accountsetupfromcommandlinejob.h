#pragma once

#include <QSharedPointer>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

namespace Vyn {

class Account;
using AccountPtr = QSharedPointer<Account>;

class AccountState;

/**
 * Sets up one account, and optionally its first sync folder, from values given on the command
 * line, without any window: checks the credentials against the server when an app password is
 * given, stores the account, prints one result line and ends the application (0 on success,
 * 1 on failure).
 *
 * Created without a parent; deletes itself when it ends. A failure after the credentials were
 * handed to the account takes back everything it stored: the account, its settings and the
 * keychain entries it wrote.
 */
class AccountSetupFromCommandLineJob : public QObject
{
    Q_OBJECT
public:
    AccountSetupFromCommandLineJob(QString appPassword, QString userId, QUrl serverUrl, QString localDirPath, bool isVfsEnabled,
        QString remoteDirPath, QObject *parent = nullptr);
    ~AccountSetupFromCommandLineJob() override;

    /// How long the success step waits for the credentials to reach the keychain. 30 s unless changed.
    static void setKeychainWaitTimeout(int milliseconds);

    /// The local folder chosen when none was given; empty when none can be chosen.
    [[nodiscard]] QString defaultLocalDirPath() const;
    [[nodiscard]] bool localSyncFolderRequired() const;

public Q_SLOTS:
    /// The synchronous first step: false when it already failed (the end is then scheduled).
    bool handleAccountSetupFromCommandLine();

Q_SIGNALS:
    /// Emitted once, right before the application is asked to end.
    void finished(bool success, const QString &message);

private Q_SLOTS:
    void fetchUserName();
    void checkLastModifiedWithPropfind();
    void accountSetupFromCommandLinePropfindHandleSuccess();
    void accountSetupFromCommandLinePropfindHandleFailure();
    void setupLocalSyncFolder(Vyn::AccountState *accountState);
    void printAccountSetupFromCommandLineStatusAndExit(const QString &message, bool isError);

private:
    void finishAccountSetup(Vyn::AccountState *accountState);
    /// The server URL with the user id as its user name: how sync folders name their server.
    [[nodiscard]] QUrl serverUrlWithUser() const;
    /// Takes back the account and its keychain entries; calls @p done when the keychain is done.
    void rollBack(std::function<void()> done);

    QString _appPassword;
    QString _userId;
    QUrl _serverUrl;
    QString _localDirPath;
    bool _isVfsEnabled = false;
    QString _remoteDirPath;
    AccountPtr _account;
    QPointer<AccountState> _accountState;
    QString _initialAppPasswordKey;
    bool _ended = false;
};

} // namespace Vyn
