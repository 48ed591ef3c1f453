#include "fileprovidersettingscontroller.h"

#include "accountmanager.h"
#include "libsync/account.h"

namespace Vyn::Mac {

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

} // namespace Vyn::Mac
