/*
 * Carries out the domain work for the controller and brings domains, stored identifiers and the
 * mode into line at start-up. An account counts as switched on when it has a domain identifier,
 * and the steps here read or write that one value. The constructor runs its steps in a fixed
 * order, each building on what the one before it stored. `setVfsEnabledForAccount` serves both the
 * thread pool and the start-up code, with `onMainThread` making its registry accesses fit either
 * caller. The other methods read the account registry directly and so belong on the main thread.
 */
#include "fileprovidersettingscontrollermacimplementation.h"

#include "accountmanager.h"
#include "accountstate.h"
#include "fileprovider.h"
#include "fileproviderdomainmanager.h"
#include "libsync/account.h"
#include "libsync/configfile.h"
#include "libsync/theme.h"

#include <QLoggingCategory>
#include <QSet>
#include <QSettings>
#include <QThread>
#include <QUuid>

#include <type_traits>

namespace Vyn::Mac {

namespace {

Q_LOGGING_CATEGORY(lcFileProviderSettingsMigration, "holvane.gui.mac.fileprovider.settingscontroller", QtDebugMsg)

/// The legacy list of accounts whose File Provider was on, kept in the application's own
/// preferences (a native settings file named after the application) before the domains'
/// identifiers moved to the accounts.
const QString legacyEnabledAccountsKey = QStringLiteral("enabledAccounts");

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

// Expects the accounts to be loaded already: with an empty account list the mode would be reset to
// its default and every registered domain would look orphaned. It runs on the controller's own
// thread, so the hops inside `setVfsEnabledForAccount` are plain calls here.
FileProviderSettingsController::MacImplementation::MacImplementation(FileProviderSettingsController *controller)
    : _controller(controller)
{
    // First, because it leaves temporary identifiers on the accounts that were switched on. The
    // next step derives the mode from those identifiers and would otherwise find none.
    migrateToAppSandbox();
    ensureModeFlagInitialized();
    // Done before reconnecting, so that no connection is set up to a domain that is about to be
    // removed.
    removeOrphanedDomains();
    if (FileProvider::available()) {
        auto *domainManager = FileProvider::instance()->domainManager();
        domainManager->reconcileDomainDisplayNames();
        domainManager->reconnectAll();
        FileProvider::instance()->configureXPC();
    } else {
        disableFileProviderForAllEnabledAccountsOnUnsupportedOS();
        // Overrides a true value that `ensureModeFlagInitialized` may have stored a moment ago.
        ConfigFile().setMacFileProviderModeEnabled(false);
    }
}

// Runs `step` on the controller's thread and waits for it, which is why steps may capture the
// caller's locals by reference. The main thread must never wait for pool work that uses this, or
// both would wait for each other.
template<typename Step>
auto FileProviderSettingsController::MacImplementation::onMainThread(Step step) const
{
    // A blocking queued call to one's own thread would deadlock, so the step is called directly.
    if (QThread::currentThread() == _controller->thread())
        return step();
    using Result = std::invoke_result_t<Step>;
    // A step without a result has nothing to store. For the others the result type must be
    // default-constructible and assignable, as it is filled in from the other thread.
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(_controller, step, Qt::BlockingQueuedConnection);
    } else {
        Result result{};
        QMetaObject::invokeMethod(_controller, [&result, &step] { result = step(); }, Qt::BlockingQueuedConnection);
        return result;
    }
}

// Uses the registry without a hop, so it must be called on the main thread.
QStringList FileProviderSettingsController::MacImplementation::enabledAccounts() const
{
    QStringList keys;
    const auto accounts = AccountManager::instance()->accounts();
    for (const AccountStatePtr &accountState : accounts) {
        const AccountPtr account = accountState->account();
        if (account && !account->fileProviderDomainIdentifier().isEmpty())
            keys.append(account->userIdAtHostWithPort());
    }
    return keys;
}

// Returns `Failed` only when enabling. Enabling an account that already has an identifier does not
// stop early: the domain is requested again and the identifier that comes back is stored.
FileProviderSettingsController::VfsAccountsAction
FileProviderSettingsController::MacImplementation::setVfsEnabledForAccount(const QString &userIdAtHost, bool enabled) const
{
    qCInfo(lcFileProviderSettingsMigration) << "Setting file provider enablement of account" << userIdAtHost << "to" << boolText(enabled);

    const QString currentIdentifier = onMainThread([&] { return _controller->fileProviderDomainIdentifierForAccount(userIdAtHost); });
    // An unknown key also yields an empty identifier, so disabling it ends here; enabling it ends
    // at the account check below.
    if (!enabled && currentIdentifier.isEmpty()) {
        qCInfo(lcFileProviderSettingsMigration) << "Account has no file provider domain, nothing to disable." << userIdAtHost;
        return VfsAccountsAction::NoAction;
    }

    auto *accountManager = AccountManager::instance();
    // Holding this reference keeps the raw pointer passed to the domain manager valid for the
    // whole call, even if the account leaves the registry meanwhile.
    AccountStatePtr accountState = onMainThread([&] { return accountManager->accountFromUserId(userIdAtHost); });
    if (!accountState) {
        qCWarning(lcFileProviderSettingsMigration) << "Unable to set file provider enablement, account not found!" << userIdAtHost;
        return VfsAccountsAction::NoAction;
    }
    // The account state is the main thread's: its last reference, if this is one, goes there.
    const auto releaseAccountState = [&] { onMainThread([&accountState] { accountState.reset(); }); };

    auto *domainManager = FileProvider::instance()->domainManager();
    if (enabled) {
        const QString identifier = domainManager->addDomainForAccount(accountState.data());
        // An empty identifier is how the failure shows. The stored one is left untouched, so after
        // a failed creation the account is as it was before.
        if (identifier.isEmpty()) {
            qCWarning(lcFileProviderSettingsMigration) << "Failed to create file provider domain for account" << userIdAtHost;
            releaseAccountState();
            return VfsAccountsAction::Failed;
        }
        onMainThread([&] { accountManager->setFileProviderDomainIdentifier(userIdAtHost, identifier); });
    } else {
        // The result is ignored on purpose: the identifier is cleared either way and the switch
        // counts as `Changed`. A domain that stayed behind then belongs to no account, which is
        // what `removeOrphanedDomains` looks for at the next start.
        static_cast<void>(domainManager->removeDomainByAccount(accountState.data()));
        onMainThread([&] { accountManager->setFileProviderDomainIdentifier(userIdAtHost, QString()); });
    }
    releaseAccountState();

    // Comes after the identifier was stored or cleared, so the XPC setup runs against the new
    // state. The paths that changed nothing return before it.
    onMainThread([] { FileProvider::instance()->configureXPC(); });
    return VfsAccountsAction::Changed;
}

void FileProviderSettingsController::MacImplementation::migrateToAppSandbox() const
{
    ConfigFile config;
    // The stored flag makes this a one-time step; without it each start would remove all domains
    // again.
    if (config.fileProviderDomainsAppSandboxMigrationCompleted()) {
        qCInfo(lcFileProviderSettingsMigration) << "Migration app sandbox was already completed earlier.";
        return;
    }
    qCInfo(lcFileProviderSettingsMigration) << "Starting migration to app sandbox...";

    qCInfo(lcFileProviderSettingsMigration) << "Removing file provider domain to account mappings from configuration file...";
    config.removeFileProviderDomainMapping();

    qCInfo(lcFileProviderSettingsMigration) << "Removing all existing file provider domains...";
    FileProvider::instance()->domainManager()->removeAllDomains();

    qCInfo(lcFileProviderSettingsMigration) << "Migrating user defaults...";
    QSettings userDefaults(QSettings::NativeFormat, QSettings::UserScope, Theme::instance()->appName());
    // Remembered before anything is removed. A missing list reads as an empty one, so in that case
    // no account is given an identifier.
    const bool hasLegacyList = userDefaults.contains(legacyEnabledAccountsKey);
    const QStringList legacyEnabled = userDefaults.value(legacyEnabledAccountsKey).toStringList();
    auto *accountManager = AccountManager::instance();
    const auto accounts = accountManager->accounts();
    for (const AccountStatePtr &accountState : accounts) {
        const AccountPtr account = accountState->account();
        if (!account)
            continue;
        const QString key = account->userIdAtHostWithPort();
        // With accounts A and B and only A in the list, A gets a temporary identifier and B keeps
        // whatever it has.
        if (!legacyEnabled.contains(key)) {
            qCInfo(lcFileProviderSettingsMigration) << "Skipping file provider disabled account" << key;
            continue;
        }
        qCInfo(lcFileProviderSettingsMigration) << "Migrating file provider enabled account" << key;
        // Stands for a switched-on account until the reconciliation gives it a real domain.
        const QString temporaryIdentifier = QUuid::createUuid().toString(QUuid::WithoutBraces);
        qCInfo(lcFileProviderSettingsMigration) << "Assigning temporary fake file provider domain identifier" << temporaryIdentifier;
        // No registered domain has this identifier. With the mode on,
        // `ensureDomainConfigurationMatchesMode` therefore takes its restoring branch and replaces
        // it with the identifier of the new domain.
        accountManager->setFileProviderDomainIdentifier(key, temporaryIdentifier);
    }

    // Removing a key that is not there would only write an empty preferences file.
    if (hasLegacyList)
        userDefaults.remove(legacyEnabledAccountsKey);
    // Written last, so a migration that was cut short runs again at the next start.
    config.setFileProviderDomainsAppSandboxMigrationCompleted(true);
    qCInfo(lcFileProviderSettingsMigration) << "App sandbox migration completed.";
}

void FileProviderSettingsController::MacImplementation::ensureModeFlagInitialized() const
{
    const bool virtualFilesDisabled = Theme::instance()->disableVirtualFilesSyncFolder();
    ConfigFile config;
    // Without accounts the mode is written at each start, even over a stored value, so it follows
    // the theme until there is a first account.
    if (AccountManager::instance()->accounts().isEmpty()) {
        qCInfo(lcFileProviderSettingsMigration) << "No accounts configured; defaulting app-level file provider mode to" << boolText(!virtualFilesDisabled);
        config.setMacFileProviderModeEnabled(!virtualFilesDisabled);
        return;
    }
    // From here on a stored value wins, so what the user chose is not derived anew.
    if (config.macFileProviderModeEnabledIsSet())
        return;
    // One switched-on account is enough. With three accounts of which one has an identifier, and
    // virtual files allowed by the theme, the mode becomes true and the reconciliation later
    // creates domains for the other two.
    const bool enabled = !enabledAccounts().isEmpty() && !virtualFilesDisabled;
    qCInfo(lcFileProviderSettingsMigration) << "Initialising app-level file provider mode:" << boolText(enabled);
    config.setMacFileProviderModeEnabled(enabled);
}

void FileProviderSettingsController::MacImplementation::removeOrphanedDomains() const
{
    qCInfo(lcFileProviderSettingsMigration) << "Removing orphaned domains...";
    auto *domainManager = FileProvider::instance()->domainManager();
    const auto domains = domainManager->getDomains();
    // Ownership is decided by identifier alone. Accounts without one add nothing, since an empty
    // entry could never stand for a real owner.
    QSet<QString> owned;
    const auto accounts = AccountManager::instance()->accounts();
    for (const AccountStatePtr &accountState : accounts) {
        const AccountPtr account = accountState->account();
        if (account && !account->fileProviderDomainIdentifier().isEmpty())
            owned.insert(account->fileProviderDomainIdentifier());
    }
    for (const auto &domain : domains) {
        if (owned.contains(domain.identifier)) {
            qCInfo(lcFileProviderSettingsMigration) << "Identified domain belonging to an account" << domain.identifier;
            continue;
        }
        qCInfo(lcFileProviderSettingsMigration) << "Identified orphaned domain" << domain.identifier;
        // The result is not needed: a domain that could not be removed is still without an owner
        // and is found again at the next start.
        static_cast<void>(domainManager->removeDomain(domain));
    }
    qCInfo(lcFileProviderSettingsMigration) << "Finished removing orphaned domains.";
}

// Runs wherever `FileProvider::available()` is false, whatever system the log text names.
void FileProviderSettingsController::MacImplementation::disableFileProviderForAllEnabledAccountsOnUnsupportedOS() const
{
    qCInfo(lcFileProviderSettingsMigration) << "macOS 13 Ventura: disabling file provider for all enabled accounts.";
    // A list of its own, because each pass of the loop clears an identifier and so changes what
    // `enabledAccounts()` would return.
    const QStringList keys = enabledAccounts();
    for (const QString &key : keys) {
        qCInfo(lcFileProviderSettingsMigration) << "Disabling file provider for account" << key;
        setVfsEnabledForAccount(key, false);
    }
}

// Works in one direction only: the stored mode is taken as given and the accounts are adapted to
// it. Called on the main thread, so the registry is read without hops.
void FileProviderSettingsController::MacImplementation::ensureDomainConfigurationMatchesMode() const
{
    const bool modeEnabled = ConfigFile().macFileProviderModeEnabled();
    qCInfo(lcFileProviderSettingsMigration) << "Reconciling file provider domains with app-level mode:" << boolText(modeEnabled);
    auto *accountManager = AccountManager::instance();
    auto *domainManager = FileProvider::instance()->domainManager();

    if (modeEnabled) {
        // Collected once before the loop. Domains created inside it are missing from the set,
        // which does no harm because each account is visited once.
        QSet<QString> registered;
        const auto domains = domainManager->getDomains();
        for (const auto &domain : domains)
            registered.insert(domain.identifier);
        const auto accounts = accountManager->accounts();
        for (const AccountStatePtr &accountState : accounts) {
            const AccountPtr account = accountState->account();
            if (!account)
                continue;
            const QString key = account->userIdAtHostWithPort();
            const QString identifier = account->fileProviderDomainIdentifier();
            // Three cases: no identifier means a domain is created, an identifier that is not
            // registered means it is restored, and a registered one needs nothing.
            if (identifier.isEmpty()) {
                qCInfo(lcFileProviderSettingsMigration) << "Creating missing file provider domain for account" << key;
                setVfsEnabledForAccount(key, true);
            } else if (!registered.contains(identifier)) {
                qCInfo(lcFileProviderSettingsMigration) << "Restoring missing domain with identifier" << identifier << "for account" << key;
                const QString restored = domainManager->addDomainForAccount(accountState.data());
                // If restoring fails the old identifier stays, so the account still counts as
                // switched on and the next reconciliation tries again.
                if (!restored.isEmpty())
                    accountManager->setFileProviderDomainIdentifier(key, restored);
            }
        }
    } else {
        // With the mode off only accounts that have an identifier are touched, so a second run
        // finds an empty list and does nothing.
        const QStringList keys = enabledAccounts();
        for (const QString &key : keys) {
            qCInfo(lcFileProviderSettingsMigration) << "Removing file provider domain of account" << key;
            setVfsEnabledForAccount(key, false);
        }
    }
    qCInfo(lcFileProviderSettingsMigration) << "Finished reconciling file provider domains with app-level mode.";
}

} // namespace Vyn::Mac
