#pragma once

#include "folderman.h"

#include "common/result.h"

#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace Vyn {

/**
 * Questions about local paths, answered against the folder set and the disk: whether a path
 * may become a new sync folder, a good default for one, which folder holds a path, and where a
 * server path has local copies. Reads only; changes nothing.
 */
class FolderPathChecks
{
public:
    /// Answers against @p folders, the folder manager's map, which must outlive the checks.
    explicit FolderPathChecks(const Folder::Map &folders);

    /// Whether @p path may become a new sync folder of the server @p serverUrl (may be invalid),
    /// with the reason for the user when not.
    [[nodiscard]] QPair<FolderMan::PathValidityResult, QString> checkPathValidityForNewFolder(const QString &path,
                                                                                             const QUrl &serverUrl) const;
    /// @p basePath, or the first of basePath2 ... basePath100 that may become a new sync folder.
    [[nodiscard]] QString findGoodPathForNewSyncFolder(const QString &basePath, const QUrl &serverUrl,
                                                       FolderMan::GoodPathStrategy allowExisting) const;
    /// The first folder, in alias order, whose local root is or contains @p path; null when none.
    [[nodiscard]] Folder *folderForPath(const QString &path) const;
    /// The existing local copies of a server path, one per folder that maps it; never a path
    /// outside a folder (see FileSystem::resolvedPathInside).
    [[nodiscard]] QStringList findFileInLocalFolders(const QString &relPath, const AccountPtr &account) const;
    /// An error when several sync connections share the local folder @p path.
    [[nodiscard]] static Result<void, QString> unsupportedConfiguration(const QString &path);
    /// Whether virtual files of @p mode can be used in @p path.
    [[nodiscard]] static bool checkVfsAvailability(const QString &path, Vfs::Mode mode);

private:
    const Folder::Map &_folders;
};

} // namespace Vyn
