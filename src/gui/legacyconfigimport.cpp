/*
 * Searches a fixed list of places for an older client's settings file, lets the user choose
 * accounts from it and loads them into the account manager. restoreFromLegacySettings drives the
 * run: candidatePaths names the files, askForAccounts narrows the accounts and copyGeneralSettings
 * takes over the rest. A single settings pointer starts at the current configuration and is
 * switched to the legacy file once one is accepted, so the later steps read whichever it holds.
 * Keys are looked up relative to the open group, so each step must close the groups it opens.
 */
#include "legacyconfigimport.h"

#include "accountmanager.h"
#include "legacyaccountselectiondialog.h"

#include "libsync/clientproxy.h"
#include "libsync/configfile.h"
#include "libsync/theme.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QMetaEnum>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>

#include <memory>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcLegacyConfigImport, "holvane.gui.account.manager", QtInfoMsg)

const auto legacyAccountsGroup = QStringLiteral("Accounts");

// Cuts the last path component: "/home/u/.config/App" becomes "/home/u/.config". Without a slash
// the index is -1, and left(-1) returns the whole string.
QString upToLastSlash(const QString &path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')));
}

/// Asks which accounts of the legacy file to take over; false when the user declined.
bool askForAccounts(QSettings &legacySettings, QStringList &selectedAccountIds)
{
    // Both branches close this group before a dialog opens, because the caller goes on to read
    // top-level keys from the same object.
    legacySettings.beginGroup(legacyAccountsGroup);
    const QStringList accountIds = legacySettings.childGroups();

    // A single account gets a plain question instead of a list. The caller asks only when there is
    // at least one account, so the list below has two or more entries.
    if (accountIds.size() == 1) {
        legacySettings.endGroup();
        QMessageBox box(QMessageBox::Question, QCoreApplication::translate("AccountManager", "Legacy import"), QCoreApplication::translate("AccountManager", "An account was detected from a legacy desktop client.\nShould the account be imported?"));
        box.addButton(QCoreApplication::translate("AccountManager", "Import"), QMessageBox::AcceptRole);
        auto *skipButton = box.addButton(QCoreApplication::translate("AccountManager", "Skip"), QMessageBox::DestructiveRole);
        box.exec();
        // Only Skip declines; any other result takes the account over.
        if (box.clickedButton() == skipButton) {
            return false;
        }
        selectedAccountIds = accountIds;
        return true;
    }

    QList<LegacyAccountSelectionDialog::AccountItem> items;
    for (const auto &accountId : accountIds) {
        legacySettings.beginGroup(accountId);
        const auto displayName = legacySettings.value(QStringLiteral("displayName")).toString();
        const auto url = legacySettings.value(QStringLiteral("url")).toString();
        legacySettings.endGroup();
        // The two-argument arg() fills both places in one pass, so a display name that happens to
        // contain "%2" is not expanded with the url.
        items.append({accountId, QStringLiteral("%1 - %2").arg(displayName, url)});
    }
    legacySettings.endGroup();

    LegacyAccountSelectionDialog dialog(items);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    selectedAccountIds = dialog.selectedAccountIds();
    // Accepting with no box checked counts as declining. It can't be passed on as an empty
    // selection, because restoreFromLegacySettings reads that as "all accounts".
    return !selectedAccountIds.isEmpty();
}

// Each value is read with the current setting as its default, so a key the source lacks leaves
// that setting as it was. If the source has no monoIcons key and mono icons are on now, they stay
// on.
void copyGeneralSettings(const QSettings &source)
{
    const ConfigFile config;
    const auto readBool = [&source](QLatin1StringView key, bool current) { return source.value(key, current).toBool(); };

    config.setVfsEnabled(readBool(ConfigFile::isVfsEnabledC, config.isVfsEnabled()));
    config.setLaunchOnSystemStartup(readBool(ConfigFile::launchOnSystemStartupC, config.launchOnSystemStartup()));
    // Applied to the live theme object as well as stored, so both hold the same value.
    const bool monoIcons = readBool(ConfigFile::monoIconsC, config.monoIcons());
    Theme::instance()->setSystrayUseMonoIcons(monoIcons);
    config.setMonoIcons(monoIcons);
    config.setOptionalServerNotifications(readBool(ConfigFile::optionalServerNotificationsC, config.optionalServerNotifications()));
    config.setPromptDeleteFiles(readBool(ConfigFile::promptDeleteC, config.promptDeleteFiles()));
    config.setShowCallNotifications(readBool(ConfigFile::showCallNotificationsC, config.showCallNotifications()));
    config.setShowChatNotifications(readBool(ConfigFile::showChatNotificationsC, config.showChatNotifications()));
    config.setShowInExplorerNavigationPane(readBool(ConfigFile::showInExplorerNavigationPaneC, config.showInExplorerNavigationPane()));

    // The current limit is a pair: first tells whether it is used, second is the size. The setter
    // takes both at once, so both are resolved before the write.
    const auto currentLimit = config.newBigFolderSizeLimit();
    const auto limit = source.value(ConfigFile::newBigFolderSizeLimitC, currentLimit.second).toLongLong();
    const bool useLimit = readBool(ConfigFile::useNewBigFolderSizeLimitC, currentLimit.first);
    config.setNewBigFolderSizeLimit(useLimit, limit);
    config.setNotifyExistingFoldersOverLimit(readBool(ConfigFile::notifyExistingFoldersOverLimitC, config.notifyExistingFoldersOverLimit()));
    config.setStopSyncingExistingFoldersOverLimit(
        readBool(ConfigFile::stopSyncingExistingFoldersOverLimitC, config.stopSyncingExistingFoldersOverLimit()));
    config.setConfirmExternalStorage(readBool(ConfigFile::confirmExternalStorageC, config.confirmExternalStorage()));
    config.setMoveToTrash(readBool(ConfigFile::moveToTrashC, config.moveToTrash()));
    config.setUpdateChannel(source.value(ConfigFile::updateChannelC, config.currentUpdateChannel()).toString());

    // The update check is stored below an application name rather than at the top level; the slash
    // in the key makes that name a group.
    const QLatin1StringView appName = source.contains(ConfigFile::legacyAppName) ? ConfigFile::legacyAppName : ConfigFile::unbrandedAppName;
    const auto autoUpdateKey = QStringLiteral("%1/%2").arg(appName, ConfigFile::autoUpdateCheckC);
    config.setAutoUpdateCheck(source.value(autoUpdateKey, config.autoUpdateCheck(QString())).toBool(), QString());

    ClientProxy proxy;
    proxy.saveProxyConfigurationFromSettings(source);

    // Read as integers and not through readBool, so that values other than 0 and 1 survive the
    // copy.
    config.setUseUploadLimit(source.value(ConfigFile::useUploadLimitC, config.useUploadLimit()).toInt());
    config.setUploadLimit(source.value(ConfigFile::uploadLimitC, config.uploadLimit()).toInt());
    config.setUseDownloadLimit(source.value(ConfigFile::useDownloadLimitC, config.useDownloadLimit()).toInt());
    config.setDownloadLimit(source.value(ConfigFile::downloadLimitC, config.downloadLimit()).toInt());

    config.setMigrationPhase(2);
}
} // namespace

QStringList LegacyConfigImport::candidatePaths(const QString &currentSettingsFile, bool branded)
{
    // The added "/data" is what gets cut off again, so this is the location itself. The next line
    // adds nothing and therefore ends one level higher.
    const QString genericDataLocation = upToLastSlash(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/data"));
    const QString appConfigParent = upToLastSlash(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
    // The helper only looks for '/', hence the conversion from native separators first.
    // "/home/u/.config/App/app.cfg" gives the folder "/home/u/.config/App" and the parent
    // "/home/u/.config".
    const QString configFolder = upToLastSlash(QDir::fromNativeSeparators(currentSettingsFile));
    const QString configParent = upToLastSlash(configFolder);

    // The order is a priority: the caller stops at the first file that exists and can be read.
    QStringList candidates{
        genericDataLocation + QStringLiteral("/Quorral/quorral.cfg"),
        appConfigParent + QStringLiteral("/Quorral/quorral.cfg"),
        configFolder + QStringLiteral("/quorral.cfg"),
        configParent + QStringLiteral("/Quorral/quorral.cfg"),
    };
    if (branded) {
        candidates << configFolder + QStringLiteral("/holvane.cfg") << configParent + QStringLiteral("/Holvane/holvane.cfg");
    }
    return candidates;
}

bool LegacyConfigImport::restoreFromLegacySettings(AccountManager &manager)
{
    const auto *theme = Theme::instance();
    qCInfo(lcLegacyConfigImport) << "Migrate: restoreFromLegacySettings, checking settings group" << theme->appName();

    std::unique_ptr<QSettings> settings = ConfigFile::settingsWithGroup(theme->appName());
    const bool displayLegacyImportDialog = theme->displayLegacyImportDialog();
    QStringList selectedAccountIds;
    bool questionShown = false;

    // Legacy files are considered only while the current application group has no keys of its own;
    // subgroups don't count. Otherwise the current configuration itself stays the source for
    // everything below.
    if (settings->childKeys().isEmpty()) {
        const auto candidates = candidatePaths(settings->fileName(), theme->isBranded());
        for (const auto &configFile : candidates) {
            auto legacySettings = std::make_unique<QSettings>(configFile, QSettings::IniFormat);
            if (legacySettings->status() != QSettings::NoError) {
                qCInfo(lcLegacyConfigImport) << "Error reading legacy configuration file"
                                         << QMetaEnum::fromType<QSettings::Status>().valueToKey(legacySettings->status());
                break;
            }

            legacySettings->beginGroup(legacyAccountsGroup);
            const auto accountsCount = legacySettings->childGroups().size();
            legacySettings->endGroup();

            const QFileInfo configFileInfo(configFile);
            // QSettings reports no error for a file that doesn't exist, it just appears empty, so
            // existence is checked separately and the search moves on to the next candidate.
            if (!configFileInfo.exists() || !configFileInfo.isReadable()) {
                qCInfo(lcLegacyConfigImport) << "Migrate: could not read old config " << configFile;
                continue;
            }

            qCInfo(lcLegacyConfigImport) << "Migrate: checking old config " << configFile;
            if (displayLegacyImportDialog && accountsCount > 0 && !manager.forceLegacyImport()) {
                questionShown = true;
                // Declining leaves before anything is written: no previous version, no discovered
                // path and no general settings.
                if (!askForAccounts(*legacySettings, selectedAccountIds)) {
                    return false;
                }
            } else {
                legacySettings->beginGroup(legacyAccountsGroup);
                // Without a question all accounts are taken. The list may be empty when the file
                // holds none.
                selectedAccountIds = legacySettings->childGroups();
                legacySettings->endGroup();
            }

            // Has to be read before the move below, which leaves legacySettings null.
            const auto previousVersion = legacySettings->value(ConfigFile::clientVersionC, QString()).toString();
            ConfigFile().setClientPreviousVersionString(previousVersion);
            qCInfo(lcLegacyConfigImport) << "Migrating from" << previousVersion;
            qCInfo(lcLegacyConfigImport) << "Copy settings" << legacySettings->allKeys().join(QStringLiteral(", "));

            // From here on the general settings and the accounts come from the legacy file.
            settings = std::move(legacySettings);
            // canonicalPath() is the directory without the file name and with symbolic links
            // resolved. LegacyFolderMigration::migrateAll later looks for its "*.cfg" files there.
            ConfigFile::setDiscoveredLegacyConfigPath(configFileInfo.canonicalPath());
            break;
        }
    }

    // Runs whether or not a legacy file was found; in the latter case the source is still the
    // current configuration.
    copyGeneralSettings(*settings);

    bool imported = false;
    if (!settings->childKeys().isEmpty()) {
        settings->beginGroup(legacyAccountsGroup);
        // An empty selection stands for every account in the source. With accounts "0", "1" and
        // "2" and boxes "0" and "2" checked, only those two are visited.
        const QStringList accountIds = selectedAccountIds.isEmpty() ? settings->childGroups() : selectedAccountIds;
        for (const auto &accountId : accountIds) {
            settings->beginGroup(accountId);
            // The reader and the network migration both expect the account's group to be open. An
            // account that can't be loaded is skipped and the loop goes on; the result stays false
            // only if none loads.
            if (const auto account = manager.loadAccountHelper(*settings)) {
                manager.addAccount(account);
                AccountManager::migrateNetworkSettings(account, *settings);
                imported = true;
            }
            settings->endGroup();
        }
        settings->endGroup();

        // Comes after the loop, so each loaded account has had its network settings migrated
        // before the global ones are cleaned up.
        ConfigFile().cleanupGlobalNetworkConfiguration();
        ClientProxy().cleanupGlobalNetworkConfiguration();
    } else if (questionShown) {
        // Shown only to a user who was asked before; an import that ran without a question ends
        // with no message.
        QMessageBox::information(nullptr, QCoreApplication::translate("AccountManager", "Legacy import"), QCoreApplication::translate("AccountManager", "Could not import accounts from legacy client configuration."));
    }

    return imported;
}

} // namespace Vyn
