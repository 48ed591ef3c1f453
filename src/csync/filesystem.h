#pragma once

#include <QFileDevice>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <ctime>
#include <functional>

/**
 * File-system helpers of the sync libraries: existence and type tests, permissions, locks held by
 * other programs, office lock files, modification times, removing and renaming.
 */
namespace Vyn::FileSystem {

/// How a lock test opens the file. SharedRead asks whether another program holds any lock.
enum class LockMode { Shared = 0, Exclusive = 1, SharedRead = 2 };
enum class FolderPermissions { ReadOnly = 0, ReadWrite = 1 };

/// What an office lock file says about the document it belongs to.
struct FileLockingInfo
{
    enum class Type { Locked = 0, Unlocked = 1 };
    QString path; // the document; empty when the lock file names none
    Type type = Type::Unlocked;
};

[[nodiscard]] bool fileExists(const QString &path, const QFileInfo &fileInfo = QFileInfo());
[[nodiscard]] bool isDir(const QString &path, const QFileInfo &fileInfo = QFileInfo());
[[nodiscard]] bool isFile(const QString &path);
[[nodiscard]] bool isReadable(const QString &path);
/// Whether the file's owner may write it, by its permission bits (for files of other users: by access).
[[nodiscard]] bool isWritable(const QString &path, const QFileInfo &fileInfo = QFileInfo());
/// Whether the file system of @p path takes only names that Windows takes too (FAT, exFAT, NTFS,
/// SMB): none of the characters \ : ? * " < > | and no name ending in "." or a blank.
[[nodiscard]] bool isRestrictedFileSystem(const QString &path);
/// The type name of the file system that holds @p path ("ext4", "vfat", ...); empty when unknown.
[[nodiscard]] QString fileSystemType(const QString &path);
/**
 * Whether files can be made in the folder @p folderPath: tries to, with a file of its own that it
 * removes again. Permission bits can say yes where the file system says no (a read-only mount, an
 * access list, a folder without search permission); on failure @p errorString says why.
 */
[[nodiscard]] bool canCreateFilesIn(const QString &folderPath, QString *errorString = nullptr);
/// The start of the names of the files canCreateFilesIn() makes (and removes at once).
[[nodiscard]] QLatin1StringView writeProbePrefix();
/// Whether another program holds an advisory lock (flock) on @p path.
[[nodiscard]] bool isFileLocked(const QString &path, LockMode mode);

/// The lock-file prefix @p path matches (".~lock." or "~$"); empty when it is no office lock file.
[[nodiscard]] QString filePathLockFilePatternMatch(const QString &path);
/// The document the lock file @p lockFilePath belongs to, and whether it is locked (the lock file
/// exists) or was released (it is gone).
[[nodiscard]] FileLockingInfo lockFileTargetFilePath(const QString &lockFilePath, const QString &pattern);

/// What lstat() says of one path: enough to tell whether a file changed since it was last seen.
struct FileStat
{
    int error = 0; ///< errno of a failed lstat(); 0 when the path was examined
    bool exists = false;
    bool isDirectory = false;
    bool isSymLink = false;
    bool isSpecial = false; ///< neither a regular file, a folder nor a link: a pipe, socket or device
    qint64 size = 0;
    qint64 modtime = 0; ///< seconds since the epoch
    qint64 modtimeNsec = 0; ///< nanoseconds within that second
    quint64 inode = 0;
    quint64 device = 0; ///< of the file system that holds it

    /// The same file in the same state. For folders, whose times change with their content,
    /// only the kind and the inode count.
    [[nodiscard]] bool sameState(const FileStat &other) const;
};

/// lstat() of @p path (links are not followed).
[[nodiscard]] FileStat fileStat(const QString &path);
/// The same for the entry @p name of the open folder @p folderFd (AT_FDCWD: the current folder),
/// or for the open file @p folderFd itself when @p name is empty.
[[nodiscard]] FileStat fileStatAt(int folderFd, const char *name);

[[nodiscard]] qint64 getSize(const QString &path);
/// Modification time in seconds since the epoch; -1 when the file is missing.
[[nodiscard]] time_t getModTime(const QString &path);
bool setModTime(const QString &path, time_t modTime);
/// The same for the open file @p fileDescriptor: no lookup of its path.
bool setModTime(int fileDescriptor, time_t modTime);
/// Whether the file differs in size or modification time from what was recorded.
[[nodiscard]] bool fileChanged(const QString &path, qint64 previousSize, time_t previousModTime);

/// Hidden files are named with a leading dot here; nothing to set.
void setFileHidden(const QString &path, bool hidden);
void setFileReadOnly(const QString &path, bool readOnly);
/// Gives the owner at least read, write and list access to the folder.
void setFolderMinimumPermissions(const QString &path);
bool setFolderPermissions(const QString &path, FolderPermissions permissions, bool *permissionsChanged = nullptr);
/**
 * Makes @p path a folder that only this user may enter (mode 0700): creates it (and the folders
 * missing on the way, private too), or narrows the mode of the folder that is there. Refuses what
 * is not a folder of this user (a link, a file, another user's folder), with a translated reason
 * in @p errorString. For the client's own folders (runtime, configuration, logs, data), never for
 * a sync folder, which is the user's.
 */
bool makePrivateFolder(const QString &path, QString *errorString = nullptr);
/// Narrows the mode of the file @p path to its owner's bits (0600 for a file the client wrote)
/// when it is wider; true also when there is no such file.
bool makePrivateFile(const QString &path);

/// Makes a folder writable for as long as the object lives, then restores its permissions.
class FilePermissionsRestore
{
public:
    FilePermissionsRestore(const QString &path, FolderPermissions temporaryPermissions);
    ~FilePermissionsRestore();
    FilePermissionsRestore(const FilePermissionsRestore &) = delete;
    FilePermissionsRestore &operator=(const FilePermissionsRestore &) = delete;

private:
    QString _path;
    QFileDevice::Permissions _savedPermissions;
    bool _changed = false;
};

// --- Paths from outside data ---

/// Whether @p path lies below @p folder on a path-segment boundary ("/a/bc" is not below "/a/b";
/// a folder is not below itself). Both are taken as they stand, cleaned already: this compares
/// text only.
[[nodiscard]] bool isPathBelow(const QString &path, const QString &folder, Qt::CaseSensitivity cs);

/**
 * The local path that @p relativePath, a slash-separated path from outside data (a server, a
 * link), names inside @p folder: "." and ".." resolved, leading slashes ignored. Empty when that
 * path is not the folder itself or below it on a path-segment boundary, also once the symbolic
 * links on its way (and its own, when it is one) are followed; when it holds a NUL; and when the
 * folder does not exist. What is missing of the path need not exist.
 *
 * A path from outside data is opened, revealed, read or written only as this returns it.
 */
[[nodiscard]] QString resolvedPathInside(const QString &folder, const QString &relativePath);
/// Whether the absolute @p path, resolved the same way, is @p folder or lies inside it.
[[nodiscard]] bool isResolvedPathInside(const QString &folder, const QString &path);

bool remove(const QString &path, QString *errorString = nullptr);
/// Removes @p path and everything below it, never following symbolic links. @p onDeleted is
/// called for every removed entry; failures are appended to @p errors.
bool removeRecursively(const QString &path, const std::function<void(const QString &path, bool isDir)> &onDeleted = nullptr,
    QStringList *errors = nullptr);
/// Renames; fails when @p destination exists.
bool rename(const QString &source, const QString &destination, QString *errorString = nullptr);
/// Renames, replacing @p destination when it exists.
bool uncheckedRenameReplace(const QString &source, const QString &destination, QString *errorString = nullptr);

enum class RenameResult { Renamed, DestinationExists, Failed };
/// Renames unless something is at @p destination, in one step where the file system can tell
/// (nothing can come in between), else by a look at @p destination first. @p errorString says
/// why it failed.
RenameResult renameUnlessExists(const QString &source, const QString &destination, QString *errorString = nullptr);

} // namespace Vyn::FileSystem
