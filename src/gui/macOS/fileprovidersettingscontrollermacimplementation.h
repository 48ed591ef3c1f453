#pragma once

#include "fileprovidersettingscontroller.h"

#include <QObject>
#include <QStringList>

namespace Vyn::Mac {

/**
 * The File Provider half of the settings controller: the per-account switch, and the start-up
 * work that brings the stored File Provider state into shape once per process (migration from the
 * legacy storage, the first value of the mode flag, removal of domains no account owns, and
 * switching File Provider off where the system does not offer it).
 *
 * The switch may run on a worker thread: the account registry, the identifiers it stores and the
 * XPC client are then reached on the controller's thread, the worker waiting for each step.
 */
class FileProviderSettingsController::MacImplementation : public QObject
{
public:
    using VfsAccountsAction = FileProviderSettingsController::VfsAccountsAction;

    /// Runs the start-up work at once, on the calling (main) thread.
    explicit MacImplementation(FileProviderSettingsController *controller);

    /// Keys of the accounts that have a domain identifier, in the account manager's order.
    [[nodiscard]] QStringList enabledAccounts() const;
    /// Creates (or finds) the account's domain and stores its identifier, or removes the domain
    /// and clears it; then brings the XPC connections in line. Any thread but the registry's.
    VfsAccountsAction setVfsEnabledForAccount(const QString &userIdAtHost, bool enabled) const;
    /// Gives every account a domain when the mode is on, and none when it is off. Main thread.
    void ensureDomainConfigurationMatchesMode() const;

private:
    void migrateToAppSandbox() const;
    void ensureModeFlagInitialized() const;
    void removeOrphanedDomains() const;
    void disableFileProviderForAllEnabledAccountsOnUnsupportedOS() const;

    /// Runs @p step on the controller's thread: directly there, else waiting for it.
    template<typename Step>
    auto onMainThread(Step step) const;

    FileProviderSettingsController *_controller;
};

} // namespace Vyn::Mac
