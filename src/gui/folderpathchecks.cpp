/*
 * Decides whether a local path can become a sync folder, and maps between paths and the configured
 * folders. A candidate is first judged by itself in pathUsabilityError, then compared with each
 * configured folder by canonical path, so that links and parts that do not exist yet cannot hide
 * an overlap. findGoodPathForNewSyncFolder asks the FolderMan instance about its candidates, while
 * folderForPath and findFileInLocalFolders walk the folder map directly. The map is held by
 * reference, so the answers follow its current contents.
 */
#include "folderpathchecks.h"

#include "accountstate.h"

#include "csync/filesystem.h"
#include "csync/utility.h"
#include "libsync/account.h"
#include "libsync/creds/abstractcredentials.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcFolderPathChecks, "holvane.gui.folder.manager", QtInfoMsg)

/// How many sync journals lie directly in the folder @p path.
int syncJournalCount(const QString &path)
{
    QDir dir(path);
    // The patterns must match the whole name, so a companion file such as .sync_x.db-wal is not
    // counted. The names start with a dot, which is why the filter below includes hidden files.
    dir.setNameFilters({QStringLiteral(".sync_*.db"), QStringLiteral("._sync_*.db")});
    dir.setFilter(QDir::Files | QDir::Hidden);
    dir.setSorting(QDir::NoSort);
    // A missing folder counts as 0, which lets pathUsabilityError ask for the count before it
    // knows whether the path exists.
    return dir.exists() ? int(dir.count()) : 0;
}

/// The message that says why @p path cannot become a sync folder; empty when it can.
QString pathUsabilityError(const QString &path)
{
    // Must come first: QDir takes an empty path for the current directory, and the journal count
    // would then be about the wrong folder.
    if (path.isEmpty())
        return FolderMan::tr("Please choose a different location. The selected folder isn't valid.");

    const QFileInfo info(path);
    const QString shownPath = QDir::toNativeSeparators(info.filePath());
    if (syncJournalCount(path) != 0)
        return FolderMan::tr("Please choose a different location. %1 is already being used as a sync folder.").arg(shownPath);

    // A missing path is judged by its nearest existing ancestor. If only /home/u exists,
    // /home/u/a/b leads to /home/u/a and then to /home/u, and an error names the ancestor that
    // caused it.
    if (!FileSystem::fileExists(path)) {
        const QString parentPath = info.dir().path();
        // The root is its own parent, so without this test the recursion would not end.
        if (parentPath == path)
            return FolderMan::tr("Please choose a different location. The path %1 doesn't exist.").arg(shownPath);
        return pathUsabilityError(parentPath);
    }
    if (!FileSystem::isDir(path))
        return FolderMan::tr("Please choose a different location. The path %1 isn't a folder.").arg(shownPath);
    // The bits can say yes where writing fails (a read-only mount, a folder without search
    // permission): the folder's sync journal must be made in it, so it is tried.
    if (!FileSystem::isWritable(path) || !FileSystem::canCreateFilesIn(path)) {
        return FolderMan::tr("Please choose a different location. You don't have enough permissions to write to %1.",
                             "folder location")
            .arg(shownPath);
    }
    return {};
}

/// The canonical form of @p path; a missing path is its nearest existing ancestor's canonical
/// path with the missing names appended.
QString canonicalLocalPath(const QString &path)
{
    // canonicalFilePath() is empty for a missing file, hence the walk upwards. If /link points to
    // /data, the missing path /link/new/x becomes /data/new/x.
    const QFileInfo info(path);
    if (FileSystem::fileExists(path))
        return info.canonicalFilePath();
    const QString parentPath = info.dir().path();
    if (parentPath == path)
        return path;
    // The result can hold a surplus slash: a missing /x directly below the root gives //x. That is
    // why checkPathValidityForNewFolder runs QDir::cleanPath over it.
    return canonicalLocalPath(parentPath) + QLatin1Char('/') + info.fileName();
}

} // namespace

FolderPathChecks::FolderPathChecks(const Folder::Map &folders)
    : _folders(folders)
{
}

// An empty text comes with PathUsable alone, so a caller may test either half of the pair. The
// first clash in the order of the map decides the answer.
QPair<FolderMan::PathValidityResult, QString> FolderPathChecks::checkPathValidityForNewFolder(const QString &path,
                                                                                             const QUrl &serverUrl) const
{
    if (const QString error = pathUsabilityError(path); !error.isEmpty()) {
        qCDebug(lcFolderPathChecks) << path << error;
        return {FolderMan::PathNotUsable, error};
    }

    const Qt::CaseSensitivity cs = Utility::fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    // The closing slash makes the prefix tests work on whole names: /home/u/Sync/ is not a prefix
    // of /home/u/Sync2/.
    const QString userKey = QDir::cleanPath(canonicalLocalPath(path)) + QLatin1Char('/');
    const QString shownPath = QDir::toNativeSeparators(path);

    for (const Folder *folder : std::as_const(_folders)) {
        const QString folderKey = QDir::cleanPath(canonicalLocalPath(folder->path())) + QLatin1Char('/');
        const bool differentPath = folderKey.compare(userKey, cs) != 0;
        // With /a/b configured, a new /a is refused here because /a/b/ starts with /a/, and a new
        // /a/b/c is refused by the next test. Equal paths are kept out of both, since a string is
        // also a prefix of itself.
        if (differentPath && folderKey.startsWith(userKey, cs)) {
            return {FolderMan::PathContainsSyncFolder,
                    FolderMan::tr("Please choose a different location. %1 is already being used as a sync folder.").arg(shownPath)};
        }
        if (differentPath && userKey.startsWith(folderKey, cs)) {
            return {FolderMan::PathInsideSyncFolder,
                    FolderMan::tr("Please choose a different location. %1 is already contained in a folder used as a sync folder.")
                        .arg(shownPath)};
        }
        // An equal path is refused only for the same server and user. Another account, or an
        // invalid serverUrl, passes this test.
        if (!differentPath && serverUrl.isValid()) {
            const AccountPtr account = folder->accountState()->account();
            QUrl folderUrl = account->url();
            // With the user name added, two users of one server count as different targets, so
            // serverUrl has to carry the name too in order to match. DecodedMode takes a percent
            // sign in the name literally.
            if (account->credentials())
                folderUrl.setUserName(account->credentials()->user(), QUrl::DecodedMode);
            if (serverUrl == folderUrl) {
                return {FolderMan::PathAlreadySyncedForServer,
                        FolderMan::tr("Please choose a different location. %1 is already being used as a sync folder for %2.",
                                      "folder location, server url")
                            .arg(shownPath, serverUrl.toString())};
            }
        }
    }
    return {FolderMan::PathUsable, QString()};
}

// basePath also comes back when no candidate passed, so getting it does not prove that it is
// usable.
QString FolderPathChecks::findGoodPathForNewSyncFolder(const QString &basePath, const QUrl &serverUrl,
                                                       FolderMan::GoodPathStrategy allowExisting) const
{
    // canonicalPath() is empty when the parent does not exist; the shortcut below is then skipped.
    const QString parentPath = QFileInfo(basePath).dir().canonicalPath();
    // Beside an existing sync folder's contents no name can be valid.
    if (!parentPath.isEmpty() && FolderMan::instance()->folderForPath(parentPath))
        return basePath;

    // The first attempt is the bare name, so numbering starts at 2: Files, Files2, Files3 and so
    // on up to Files100.
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const QString candidate = attempt == 1 ? basePath : basePath + QString::number(attempt);
        // A candidate can be valid and yet exist, for example as an empty folder. Unless
        // AcceptExistingPath is given, such a name is passed over.
        const bool isGood = FolderMan::instance()->checkPathValidityForNewFolder(candidate, serverUrl).second.isEmpty()
            && (allowExisting == FolderMan::AcceptExistingPath || !FileSystem::fileExists(candidate));
        if (isGood)
            return candidate;
    }
    return basePath;
}

// Compares names only: the path is not looked up on disk and links in it are not followed, unlike
// in checkPathValidityForNewFolder.
Folder *FolderPathChecks::folderForPath(const QString &path) const
{
    const Qt::CaseSensitivity cs = Utility::fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const QString absolutePath = QDir::cleanPath(path) + QLatin1Char('/');
    for (Folder *folder : std::as_const(_folders)) {
        // With a slash on both sides the folder's own root matches as well, while a sibling whose
        // name merely begins the same does not.
        const QString folderPath = folder->cleanPath() + QLatin1Char('/');
        if (absolutePath.startsWith(folderPath, cs))
            return folder;
    }
    return nullptr;
}

// For a folder with the remote root /Docs/, the path Docs/a.txt becomes /Docs/a.txt, the root is
// cut off, and a.txt is looked for below the local folder.
QStringList FolderPathChecks::findFileInLocalFolders(const QString &relPath, const AccountPtr &account) const
{
    QStringList result;
    QString serverPath = relPath;
    if (!serverPath.startsWith(QLatin1Char('/')))
        serverPath.prepend(QLatin1Char('/'));

    for (const Folder *folder : std::as_const(_folders)) {
        // A null account lets the folders of all accounts answer.
        if (account && folder->accountState()->account() != account)
            continue;
        // Server paths are compared case-sensitively, whatever the local file system does.
        const QString remoteRoot = folder->remotePathTrailingSlash();
        if (!serverPath.startsWith(remoteRoot))
            continue;
        // The server path may climb out of the folder ("/../.."); only what lies inside is found,
        // as a folder when it is named as one.
        const QString relativePath = serverPath.mid(remoteRoot.length());
        QString localPath = FileSystem::resolvedPathInside(folder->cleanPath(), relativePath);
        if (!localPath.isEmpty() && (relativePath.isEmpty() || relativePath.endsWith(QLatin1Char('/'))))
            localPath += QLatin1Char('/');
        if (!localPath.isEmpty() && FileSystem::fileExists(localPath))
            result.append(localPath);
    }
    return result;
}

Result<void, QString> FolderPathChecks::unsupportedConfiguration(const QString &path)
{
    // One journal is normal for a sync folder and none for a folder not yet synced. From two on
    // the folder is refused, whether the second file is in use or left over.
    if (syncJournalCount(path) < 2)
        return {};
    return Result<void, QString>::fromError(
        FolderMan::tr("The folder %1 is linked to multiple accounts.\n"
                      "This setup can cause data loss and it is no longer supported.\n"
                      "To resolve this issue: please remove %1 from one of the accounts and create a new sync folder.\n"
                      "For advanced users: this issue might be related to multiple sync database files found in one folder. "
                      "Please check %1 for outdated and unused .sync_*.db files and remove them.")
            .arg(path));
}

bool FolderPathChecks::checkVfsAvailability(const QString &path, Vfs::Mode mode)
{
    // The journal count goes first; for a folder with several journals the && leaves Vfs unasked.
    return unsupportedConfiguration(path).isValid() && Vfs::checkAvailability(path, mode).isValid();
}

} // namespace Vyn
