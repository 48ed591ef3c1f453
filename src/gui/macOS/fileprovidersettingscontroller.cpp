#include "fileprovidersettingscontroller.h"

#include "accountmanager.h"
#include "fileprovider.h"
#include "libsync/account.h"
#include "libsync/configfile.h"

#include <QLoggingCategory>

namespace Vyn::Mac {

namespace {
Q_LOGGING_CATEGORY(lcFileProviderSettingsController, "holvane.gui.macfileprovidersettingscontroller", QtInfoMsg)
}

FileProviderSettingsController *FileProviderSettingsController::instance()
{
    static auto *controller = new FileProviderSettingsController;
    return controller;
}

FileProviderSettingsController::FileProviderSettingsController(QObject *parent)
    : QObject(parent)
{
}

bool FileProviderSettingsController::vfsEnabledForAccount(const QString &userIdAtHost) const
{
    const auto accounts = AccountManager::instance()->accounts();
    for (const AccountStatePtr &accountState : accounts) {
        const AccountPtr account = accountState->account();
        if (account && account->userIdAtHostWithPort() == userIdAtHost)
            return !account->fileProviderDomainIdentifier().isEmpty();
    }
    return false;
}

bool FileProviderSettingsController::fileProviderModeEnabled() const
{
    return ConfigFile().macFileProviderModeEnabled();
}

void FileProviderSettingsController::setFileProviderModeEnabled(bool enabled)
{
    if (_operationInProgress) {
        qCInfo(lcFileProviderSettingsController) << "Operation already in progress, ignoring file provider mode change";
        return;
    }
    if (fileProviderModeEnabled() == enabled) {
        Q_EMIT fileProviderModeEnabledChanged(enabled);
        return;
    }
    if (enabled && !FileProvider::available()) {
        qCWarning(lcFileProviderSettingsController) << "Cannot enable file provider mode, it is unavailable on this system.";
        return;
    }
    ConfigFile().setMacFileProviderModeEnabled(enabled);
    Q_EMIT fileProviderModeEnabledChanged(enabled);
    // Disabling where no domain can exist leaves nothing to clean up.
    _operationInProgress = true;
    Q_EMIT operationInProgressChanged();
    _operationInProgress = false;
    Q_EMIT operationInProgressChanged();
    Q_EMIT fileProviderModeApplyFinished(true, {});
}

} // namespace Vyn::Mac
