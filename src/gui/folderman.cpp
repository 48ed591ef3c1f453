#include "folderman.h"

#include "socketapi/socketapi.h"
#include "libsync/configfile.h"

#include <QLoggingCategory>
#include <QSettings>

#include <memory>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcFolderMan, "holvane.gui.folder.manager", QtInfoMsg)
}

FolderMan *FolderMan::_instance = nullptr;

FolderMan::FolderMan()
    : _socketApi(new SocketApi(this))
{
}

FolderMan::~FolderMan()
{
    if (_instance == this)
        _instance = nullptr;
}

FolderMan *FolderMan::instance()
{
    if (!_instance)
        _instance = new FolderMan;
    return _instance;
}

void FolderMan::backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys)
{
    const auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
    qCInfo(lcFolderMan) << "FolderDefinition::maxSettingsVersion:" << maxFolderSettingsVersion;

    const auto processSubgroup = [&](const QString &name) {
        settings->beginGroup(name);
        const int folderListVersion = settings->value(QStringLiteral("version"), 1).toInt();
        if (folderListVersion >= 2) {
            deleteKeys->append(settings->group());
            qCInfo(lcFolderMan) << "Ignoring group:" << name << "version:" << folderListVersion;
        } else {
            const QStringList aliases = settings->childGroups();
            for (const QString &alias : aliases) {
                settings->beginGroup(alias);
                const int folderVersion = settings->value(QStringLiteral("version"), 1).toInt();
                if (folderVersion > maxFolderSettingsVersion) {
                    ignoreKeys->append(settings->group());
                    qCInfo(lcFolderMan) << "Ignoring folder:" << alias << "version:" << folderVersion;
                }
                settings->endGroup();
            }
        }
        settings->endGroup();
    };

    const QStringList accountIds = settings->childGroups();
    for (const QString &accountId : accountIds) {
        settings->beginGroup(accountId);
        const QStringList folderLists = settings->childGroups();
        for (const QString &name : {QStringLiteral("Folders"), QStringLiteral("Multifolders"), QStringLiteral("FoldersWithPlaceholders")}) {
            if (folderLists.contains(name))
                processSubgroup(name);
        }
        settings->endGroup();
    }
}

void FolderMan::setSyncEnabled(bool enabled)
{
    _syncEnabled = enabled;
    Q_EMIT folderSyncStateChange(nullptr);
}

int FolderMan::unloadAndDeleteAllFolders()
{
    return 0;
}

void FolderMan::slotScheduleAppRestart()
{
    _appRestartRequired = true;
    qCInfo(lcFolderMan) << "Application restart requested!";
}

} // namespace Vyn
