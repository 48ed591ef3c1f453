/*
 * Recreates the sync folders described in older configuration files inside the folder manager.
 * migrateAll picks the directory and hands each file to migrateFile once per account; that opens
 * the account's group and lets migrateFoldersGroup build, save and schedule the folders. The
 * position in the file travels in the group stack of one QSettings object, so every level must
 * leave it as it found it. migrateAll also stores the directory that migrateFile needs to resolve
 * an alias, so it has to run first for that lookup.
 */
#include "legacyfoldermigration.h"

#include "accountmanager.h"
#include "folderman.h"

#include "csync/utility.h"
#include "libsync/account.h"
#include "libsync/configfile.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSettings>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcLegacyFolderMigration, "holvane.gui.folder.manager", QtInfoMsg)
}

LegacyFolderMigration::LegacyFolderMigration(FolderMan *folderMan)
    : _folderMan(folderMan)
{
}

void LegacyFolderMigration::migrateAll()
{
    // The member keeps the current configuration directory even when the files are read from a
    // legacy one, because escaped aliases are looked up in the former.
    _folderConfigPath = ConfigFile::configPath();
    QString configPath = _folderConfigPath;
    if (const QString legacyPath = ConfigFile::discoveredLegacyConfigPath(); !legacyPath.isEmpty()) {
        configPath = legacyPath;
        qCInfo(lcLegacyFolderMigration) << "Starting folder migration from legacy path:" << legacyPath;
    }
    qCInfo(lcLegacyFolderMigration) << "Setup folders from" << configPath;

    const QDir dir(configPath);
    const QStringList fileNames =
        dir.entryList({QStringLiteral("*.cfg")}, QDir::Files | QDir::Hidden, QDir::NoSort);
    const auto accounts = AccountManager::instance()->accounts();
    for (const QString &fileName : fileNames) {
        // Every file is tried with every account: two files and three accounts make six calls. A
        // file that has no folders for an account adds nothing.
        for (const AccountStatePtr &accountState : accounts)
            migrateFile(dir.filePath(fileName), accountState.data());
    }
}

void LegacyFolderMigration::migrateFile(const QString &fileNamePath, AccountState *accountState)
{
    qCInfo(lcLegacyFolderMigration) << "  ` -> setting up:" << fileNamePath;
    QString fileName = fileNamePath;
    if (!QFileInfo::exists(fileName)) {
        // Not a file: an alias, stored under its escaped name in the configuration directory.
        fileName = QDir(_folderConfigPath).filePath(FolderMan::escapeAlias(fileNamePath));
    }
    // Also catches an alias with no file behind it, since isReadable() is false for a missing
    // file.
    if (!QFileInfo(fileName).isReadable()) {
        qCWarning(lcLegacyFolderMigration) << "Cannot read folder definition for alias " << fileName;
        return;
    }

    QSettings settings(fileName, QSettings::IniFormat);
    qCInfo(lcLegacyFolderMigration) << "    -> file path: " << settings.fileName();
    if (settings.childGroups().isEmpty()) {
        qCWarning(lcLegacyFolderMigration) << "empty file:" << fileName;
        return;
    }
    // Must stay ahead of the first use of accountState below.
    if (!accountState) {
        qCCritical(lcLegacyFolderMigration) << "can't create folder without an account";
        return;
    }

    // The groups nest, so for account "0" and alias "1" the local path is read from
    // "Accounts/0/Folders/1/localPath". Both folder groups are visited with the account's group
    // still open.
    settings.beginGroup(QStringLiteral("Accounts"));
    const QString accountId = accountState->account()->id();
    qCDebug(lcLegacyFolderMigration) << "try to migrate accountId:" << accountId;
    settings.beginGroup(accountId);
    for (const QString &group : {QStringLiteral("FoldersWithPlaceholders"), QStringLiteral("Folders")}) {
        settings.beginGroup(group);
        migrateFoldersGroup(settings, accountState, group);
        settings.endGroup();
    }
    settings.endGroup();
    settings.endGroup();
}

void LegacyFolderMigration::migrateFoldersGroup(QSettings &settings, AccountState *accountState, const QString &groupName)
{
    const QString accountId = accountState->account()->id();
    const QStringList aliases = settings.childGroups();
    if (aliases.isEmpty()) {
        qCDebug(lcLegacyFolderMigration) << "There are no" << groupName << "to migrate from account" << accountId;
        return;
    }

    for (const QString &alias : aliases) {
        settings.beginGroup(alias);
        // Closes the alias group on every way out of the iteration, including each continue. If
        // one stayed open, the next alias would be looked up inside it.
        const auto leaveGroup = qScopeGuard([&settings] { settings.endGroup(); });
        qCDebug(lcLegacyFolderMigration) << "try to migrate" << groupName << "alias:" << alias;

        const QString localPath = settings.value(QStringLiteral("localPath")).toString();
        const QString targetPath = settings.value(QStringLiteral("targetPath")).toString();
        const QString journalPath = settings.value(QStringLiteral("journalPath")).toString();
        const bool paused = settings.value(QStringLiteral("paused"), false).toBool();
        const bool ignoreHiddenFiles = settings.value(QStringLiteral("ignoreHiddenFiles"), false).toBool();
        const QString vfsModeName = settings.value(QStringLiteral("virtualFilesMode"), false).toString();
        const QStringList legacyBlackList = settings.value(QStringLiteral("blackList")).toStringList();

        // The local path, the target path and the journal path are required. Lacking one skips
        // this alias alone; the others are still migrated.
        if (localPath.isEmpty()) {
            qCDebug(lcLegacyFolderMigration) << "localPath is empty";
            continue;
        }
        if (targetPath.isEmpty()) {
            qCDebug(lcLegacyFolderMigration) << "targetPath is empty";
            continue;
        }
        if (journalPath.isEmpty()) {
            qCDebug(lcLegacyFolderMigration) << "journalPath is empty";
            continue;
        }
        qCDebug(lcLegacyFolderMigration) << groupName << "located at" << localPath;

        FolderDefinition definition;
        definition.alias = alias;
        definition.localPath = localPath;
        definition.journalPath = journalPath;
        definition.targetPath = targetPath;
        definition.paused = paused;
        definition.ignoreHiddenFiles = ignoreHiddenFiles;
        // An unknown name leaves the mode at the default of FolderDefinition, and the folder is
        // still migrated.
        if (const auto mode = Vfs::modeFromString(vfsModeName)) {
            definition.virtualFilesMode = *mode;
        } else {
            qCWarning(lcLegacyFolderMigration) << "Unknown virtualFilesMode:" << vfsModeName << "assuming 'off'";
        }
        qCDebug(lcLegacyFolderMigration) << "folderDefinition.alias" << definition.alias;
        qCDebug(lcLegacyFolderMigration) << "folderDefinition.virtualFilesMode" << definition.virtualFilesMode;
        // Filled in before addFolderInternal, which receives the finished definition.
        definition.securityScopedBookmarkData = Utility::createSecurityScopedBookmarkData(definition.localPath);

        auto vfs = createVfsFromPlugin(definition.virtualFilesMode);
        // Without a virtual files object no folder is created, and the entry in the legacy file
        // stays untouched. The warning is kept to modes other than Off.
        if (!vfs) {
            if (definition.virtualFilesMode != Vfs::Off)
                qCWarning(lcLegacyFolderMigration) << "Could not load plugin for mode" << definition.virtualFilesMode;
            continue;
        }

        Folder *folder = _folderMan->addFolderInternal(definition, accountState, std::move(vfs));

        bool ok = true;
        // Blocked paths can sit in two places, the folder's journal and the legacy file. They are
        // joined into one list, and a failed journal read is only logged, so the entries from the
        // file are still handled.
        QStringList blackList = folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        if (!ok)
            qCInfo(lcLegacyFolderMigration) << "There was a problem retrieving the database selective sync for " << folder;
        blackList.append(legacyBlackList);
        if (!blackList.isEmpty()) {
            qCInfo(lcLegacyFolderMigration) << "Legacy selective sync list found:" << blackList;
            for (const QString &entry : std::as_const(blackList))
                folder->migrateBlackListPath(entry);
            // Removed only after each entry has been passed to the folder, so the list isn't lost
            // if the run stops halfway. The key is relative to the open alias group, so other
            // folders keep theirs.
            settings.remove(QStringLiteral("blackList"));
        }

        folder->saveToSettings();
        qCInfo(lcLegacyFolderMigration) << "Migrated!" << folder->path();
        // Writes the removal to disk now instead of when the settings object is destroyed. The new
        // folder has already been saved at this point.
        settings.sync();
        // Scheduling comes after the block list and the saving, so the folder is queued with its
        // migrated state.
        _folderMan->scheduleFolder(folder);
        Q_EMIT _folderMan->folderSyncStateChange(folder);
    }
}

} // namespace Vyn
