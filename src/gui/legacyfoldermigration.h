#pragma once

#include <QString>

class QSettings;

namespace Vyn {

class AccountState;
class FolderMan;

/**
 * Brings the sync folders of an earlier installation along: reads its configuration files
 * ("*.cfg") and turns every complete folder definition of a known account into a folder of the
 * folder manager, saved in the current settings format and scheduled.
 *
 * The legacy files are only read, except that a migrated folder's old block list ("blackList")
 * is removed from them once it has moved into the folder's journal.
 */
class LegacyFolderMigration
{
public:
    explicit LegacyFolderMigration(FolderMan *folderMan);

    /// Migrates every "*.cfg" file of the configuration directory (or of the legacy one, when
    /// one was discovered) for every account of the account manager.
    void migrateAll();
    /**
     * Migrates the folders of @p accountState stored in one legacy configuration file. A path
     * that does not exist is taken as an alias, stored under its escaped name in the
     * configuration directory.
     */
    void migrateFile(const QString &fileNamePath, AccountState *accountState);

private:
    /// Migrates the folders of one group ("Folders" or "FoldersWithPlaceholders") of
    /// @p settings, which stands in the account's group of a legacy configuration file.
    void migrateFoldersGroup(QSettings &settings, AccountState *accountState, const QString &groupName);

    FolderMan *_folderMan;
    QString _folderConfigPath;
};

} // namespace Vyn
