#pragma once

#include "csync/filesystem.h"

#include <QByteArray>
#include <QFile>
#include <QSharedPointer>
#include <QString>

#include <ctime>
#include <memory>
#include <vector>

namespace Vyn {

/**
 * What the sync engine does on the local disk, in one place: examining entries, listing folders,
 * making, writing, renaming and removing files and folders. This class goes to the system; tests
 * put a subclass in its place that fails chosen operations on chosen paths as a disk would
 * (permission denied, a full disk, a file that changes between two looks, a folder that goes).
 *
 * An engine takes its file system from its SyncOptions. The local walk calls it on a worker
 * thread while the propagation may call it on the GUI thread: implementations are thread-safe.
 */
class LocalFileSystem
{
public:
    /// One entry of a folder, as lstat() saw it through the open folder.
    struct Entry
    {
        QByteArray name; ///< as the file system has it, not decoded
        FileSystem::FileStat stat;
    };

    LocalFileSystem() = default;
    virtual ~LocalFileSystem();
    LocalFileSystem(const LocalFileSystem &) = delete;
    LocalFileSystem &operator=(const LocalFileSystem &) = delete;

    /// The system's own, shared by every engine that is given no other.
    [[nodiscard]] static QSharedPointer<LocalFileSystem> system();

    /// lstat() of @p path: links are not followed.
    [[nodiscard]] virtual FileSystem::FileStat stat(const QString &path) const;
    /**
     * Lists the folder @p folder into @p entries ("." and ".." left out), each entry examined
     * through the open folder, by name; an entry that cannot be examined has its error in its
     * stat. Returns 0, or the error number when the folder could not be opened or read to its end.
     */
    [[nodiscard]] virtual int list(const QString &folder, std::vector<Entry> &entries) const;

    /// A file object for @p path, not opened yet: what the engine writes and reads through.
    [[nodiscard]] virtual std::unique_ptr<QFile> file(const QString &path) const;
    /// Makes the folder @p path and the folders missing on the way.
    [[nodiscard]] virtual bool makeFolders(const QString &path) const;
    /// Removes the empty folder @p path.
    [[nodiscard]] virtual bool removeFolder(const QString &path) const;
    /// Removes the file (or link) @p path; @p errorString says why not.
    virtual bool remove(const QString &path, QString *errorString = nullptr) const;
    /// Removes @p path and everything below it, never following links.
    [[nodiscard]] virtual bool removeRecursively(const QString &path) const;
    /// Moves @p path to the user's trash.
    [[nodiscard]] virtual bool moveToTrash(const QString &path) const;
    /// Renames, failing when @p destination exists.
    [[nodiscard]] virtual bool rename(const QString &source, const QString &destination, QString *errorString = nullptr) const;
    /// Renames, replacing @p destination when it exists.
    [[nodiscard]] virtual bool renameReplace(const QString &source, const QString &destination,
                                             QString *errorString = nullptr) const;
    /// Renames unless something is at @p destination (see FileSystem::renameUnlessExists()).
    [[nodiscard]] virtual FileSystem::RenameResult renameUnlessExists(const QString &source, const QString &destination,
                                                                      QString *errorString = nullptr) const;
    /// Sets the modification time of @p path, in seconds since the epoch.
    virtual bool setModTime(const QString &path, time_t modTime) const;
};

} // namespace Vyn
