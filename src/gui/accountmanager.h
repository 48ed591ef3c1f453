#pragma once

#include "accountstate.h"

#include "libsync/accountfwd.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>

class QSettings;

// The meta-object code registers Vyn::AccountPtr, for which it needs the whole class.
Q_MOC_INCLUDE("libsync/account.h")

namespace Vyn {

/**
 * The process-wide registry of accounts and their storage in the settings file.
 *
 * Holds every account as an AccountStatePtr in registration order, gives new accounts the
 * smallest free decimal id, reads and writes the "Accounts" group of the settings file (secrets
 * go to the keychain), and announces every change through its signals.
 */
class AccountManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool forceLegacyImport READ forceLegacyImport WRITE setForceLegacyImport NOTIFY forceLegacyImportChanged)
public:
    enum AccountsRestoreResult {
        AccountsRestoreFailure = 0,
        AccountsNotFound,
        AccountsRestoreSuccess,
        AccountsRestoreSuccessFromLegacyVersion,
        AccountsRestoreSuccessWithSkipped,
    };
    Q_ENUM(AccountsRestoreResult)

    enum AccountRemovalMode {
        KeepCredentials = 0, ///< out of the registry and the settings file only
        ForgetCredentials = 1, ///< also revoke the app token and forget every secret
    };
    Q_ENUM(AccountRemovalMode)

    /// The format version written for the accounts group and each account group.
    static constexpr int maxAccountsVersion = 13;

    static AccountManager *instance();
    ~AccountManager() override;

    /// Reads every stored account and registers it. A legacy import is tried only when allowed
    /// and the accounts group is empty.
    [[nodiscard]] AccountsRestoreResult restore(bool alsoRestoreLegacySettings = true);

    /// The settings groups written by a newer version: the whole "Accounts" group (deleteKeys)
    /// or single account groups (ignoreKeys). Appends to both lists.
    static void backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys);

    /// A new empty account wired to the certificate dialog and proxy authentication.
    [[nodiscard]] static AccountPtr createAccount();
    /// Gives the account a free id, wraps it in a new AccountState and registers it.
    AccountState *addAccount(const AccountPtr &newAccount);
    /// Registers an existing account state.
    void addAccountState(AccountState *accountState);

    [[nodiscard]] QList<AccountStatePtr> accounts() const { return _accounts; }
    /// The first account whose display name equals `name`.
    [[nodiscard]] AccountStatePtr account(const QString &name);
    /// The account with this id (Account::id); null for an empty id or when none has it.
    [[nodiscard]] AccountStatePtr accountById(const QString &id) const;
    /// The account of a "user@host[:port]" id (the host may be in its ASCII-compatible form).
    [[nodiscard]] AccountStatePtr accountFromUserId(const QString &id) const;

    [[nodiscard]] bool isAccountIdAvailable(const QString &id) const;
    [[nodiscard]] QString generateFreeAccountId() const;

    void removeAccountState(AccountState *accountState, AccountRemovalMode removalMode);

    void updateServerHasValidSubscriptionConfig();
    void updateServerDesktopEnterpriseUpdateChannel();

    [[nodiscard]] bool forceLegacyImport() const { return _forceLegacyImport; }

    /// Builds one account from the group at which `settings` stands; null without "url".
    AccountPtr loadAccountHelper(QSettings &settings);
    /// Writes one account into the group at which `settings` stands.
    void saveAccountHelper(const AccountPtr &account, QSettings &settings, bool saveCredentials = true);
    /// Applies the group's proxy and bandwidth keys, taking global values where the account follows them.
    static void migrateNetworkSettings(const AccountPtr &account, const QSettings &settings);

    /// The keychain key of an account's proxy password.
    static QString proxyPasswordKeychainKey(const Account &account);

public Q_SLOTS:
    void saveAccount(const Vyn::AccountPtr &newAccountData);
    void saveAccountState(Vyn::AccountState *accountState);
    void save(bool saveCredentials = true);
    void deleteAccount(Vyn::AccountState *accountState);
    void removeAccountState(Vyn::AccountState *accountState);
    void shutdown();
    void setForceLegacyImport(bool forceLegacyImport);
    void setFileProviderDomainIdentifier(const QString &accountUserIdAtHost, const QString &identifier);
    Vyn::AccountStatePtr accountFromFileProviderDomainIdentifier(const QString &identifier) const;

Q_SIGNALS:
    void accountAdded(Vyn::AccountState *account);
    void accountRemoved(Vyn::AccountState *account);
    void accountSyncConnectionRemoved(Vyn::AccountState *account);
    void removeAccountFolders(Vyn::AccountState *account);
    void forceLegacyImportChanged();
    void capabilitiesChanged();
    void accountListInitialized();

private:
    AccountManager() = default;

    bool restoreFromLegacySettings();
    void readProxyPassword(const AccountPtr &account);
    void writeProxyPassword(const AccountPtr &account);

    QList<AccountStatePtr> _accounts;
    QSet<QString> _additionalBlockedAccountIds;
    bool _forceLegacyImport = false;
};

} // namespace Vyn
