#pragma once

#include "csync/vfs.h"

#include <QByteArray>
#include <QSharedPointer>
#include <QString>
#include <QUuid>

class QSettings;

namespace Vyn {

class Account;
using AccountPtr = QSharedPointer<Account>;

/**
 * The stored description of one sync folder, as kept in the settings file below its account in
 * one of the groups "Folders", "Multifolders" or "FoldersWithPlaceholders".
 */
class FolderDefinition
{
public:
    /// The highest folder settings version that this program loads.
    static constexpr int maxSettingsVersion = 13;
    /// The groups below an account that hold folder definitions: folders of this version, folders
    /// that share a local path with another account's folder, and folders with placeholders.
    inline static const QString foldersGroup = QStringLiteral("Folders");
    inline static const QString multifoldersGroup = QStringLiteral("Multifolders");
    inline static const QString foldersWithPlaceholdersGroup = QStringLiteral("FoldersWithPlaceholders");

    /// The folder's name, unique in the folder set; escaped, it names the settings group.
    QString alias;
    /// Absolute local path; after loading with "/" separators and a trailing "/".
    QString localPath;
    /// The journal file, relative to localPath (or absolute in settings of old versions).
    QString journalPath;
    /// The folder's path on the server: leading "/", no trailing "/" ("/" for the root).
    QString targetPath;
    bool paused = false;
    bool ignoreHiddenFiles = false;
    Vfs::Mode virtualFilesMode = Vfs::Off;
    QUuid navigationPaneClsid;
    /// Set for old folders that only said they used placeholders: they try mode 2 on construction.
    bool upgradeVfsMode = false;
    /// Sandbox bookmark of localPath; empty when none.
    QByteArray securityScopedBookmarkData;

    /// Writes @p folder into the current group of @p settings.
    static void save(QSettings &settings, const FolderDefinition &folder);
    /// Fills @p folder from the current group of @p settings, named @p alias (escaped). Never fails.
    static bool load(QSettings &settings, const QString &alias, FolderDefinition *folder);

    /// "/" separators and a trailing "/".
    [[nodiscard]] static QString prepareLocalPath(const QString &path);
    /// One trailing "/" removed, a leading "/" added.
    [[nodiscard]] static QString prepareTargetPath(const QString &path);

    /// The journal path resolved against localPath.
    [[nodiscard]] QString absoluteJournalPath() const;
    /// The journal file name that the sync library chooses for this folder of @p account.
    [[nodiscard]] QString defaultJournalPath(const AccountPtr &account) const;
};

} // namespace Vyn
