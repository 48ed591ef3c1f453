/*
 * Carries out disk operations by forwarding them to FileSystem, QFile and QDir; only the folder
 * listing is written out here, with the POSIX directory calls. The class has no data members, so
 * one instance can serve all callers of system().
 */
#include "localfilesystem.h"

#include <QDir>

#include <cerrno>
#include <cstring>

#include <dirent.h>

namespace Vyn {

LocalFileSystem::~LocalFileSystem() = default;

QSharedPointer<LocalFileSystem> LocalFileSystem::system()
{
    // C++ initialises a function-local static once even when several threads arrive together, so
    // the first call may come from any thread.
    static const QSharedPointer<LocalFileSystem> fileSystem(new LocalFileSystem);
    return fileSystem;
}

FileSystem::FileStat LocalFileSystem::stat(const QString &path) const
{
    return FileSystem::fileStat(path);
}

int LocalFileSystem::list(const QString &folder, std::vector<Entry> &entries) const
{
    // The entries are examined through the open folder, by name: no path is looked up again from
    // the root, and a failed listing is told from an empty one (which QDir cannot).
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return errno;
    // The descriptor belongs to dir and is closed by closedir(): it must not be closed separately
    // or used after that call.
    const int dirFd = ::dirfd(dir);
    int listError = 0;
    while (true) {
        // readdir() returns null at the end as well as on an error, and sets errno only for the
        // error. A value left over from an earlier call would make a complete listing look failed.
        errno = 0;
        const dirent *found = ::readdir(dir);
        if (!found) {
            listError = errno;
            break;
        }
        if (std::strcmp(found->d_name, ".") == 0 || std::strcmp(found->d_name, "..") == 0)
            continue;
        // Entries are appended: what the vector held before stays, and after a read error it still
        // has the entries read up to then.
        Entry &entry = entries.emplace_back();
        entry.name = QByteArray(found->d_name);
        entry.stat = FileSystem::fileStatAt(dirFd, found->d_name);
    }
    ::closedir(dir);
    return listError;
}

std::unique_ptr<QFile> LocalFileSystem::file(const QString &path) const
{
    return std::make_unique<QFile>(path);
}

bool LocalFileSystem::makeFolders(const QString &path) const
{
    return QDir().mkpath(path);
}

bool LocalFileSystem::removeFolder(const QString &path) const
{
    return QDir().rmdir(path);
}

bool LocalFileSystem::remove(const QString &path, QString *errorString) const
{
    return FileSystem::remove(path, errorString);
}

bool LocalFileSystem::removeRecursively(const QString &path) const
{
    return FileSystem::removeRecursively(path);
}

bool LocalFileSystem::moveToTrash(const QString &path) const
{
    return QFile::moveToTrash(path);
}

bool LocalFileSystem::rename(const QString &source, const QString &destination, QString *errorString) const
{
    return FileSystem::rename(source, destination, errorString);
}

bool LocalFileSystem::renameReplace(const QString &source, const QString &destination, QString *errorString) const
{
    return FileSystem::uncheckedRenameReplace(source, destination, errorString);
}

FileSystem::RenameResult LocalFileSystem::renameUnlessExists(const QString &source, const QString &destination,
                                                             QString *errorString) const
{
    return FileSystem::renameUnlessExists(source, destination, errorString);
}

bool LocalFileSystem::setModTime(const QString &path, time_t modTime) const
{
    return FileSystem::setModTime(path, modTime);
}

} // namespace Vyn
