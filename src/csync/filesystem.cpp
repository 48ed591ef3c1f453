/*
 * Wraps the Linux file system calls for paths, file state, permissions, locks, removal and
 * renaming. The functions keep no state between calls: each takes a path or descriptor, encodes
 * names with QFile::encodeName() where it calls the system directly, and reports failure through
 * its return value, an error text or a log line. Where errno is needed after other work, it is
 * copied first, since building a string may overwrite it. resolvedPathInside() rests on
 * isResolvedPathInside(), and the functions that alter permissions through Qt start from
 * permissionBits(), as does FilePermissionsRestore, which undoes a change when it goes out of
 * scope.
 */
#include "filesystem.h"

#include "utility.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QStorageInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <utime.h>

namespace Vyn::FileSystem {

namespace {
Q_LOGGING_CATEGORY(lcFileSystem, "holvane.sync.filesystem", QtInfoMsg)

constexpr auto anyWrite = QFileDevice::WriteOwner | QFileDevice::WriteUser | QFileDevice::WriteGroup | QFileDevice::WriteOther;

const QLatin1StringView libreOfficeLockPrefix{".~lock."};
const QLatin1StringView msOfficeLockPrefix{"~$"};

// Uses the caller's fileInfo, with whatever state it has cached, only if it names the same cleaned
// path. An empty or foreign one is replaced by a fresh query.
QFileInfo infoFor(const QString &path, const QFileInfo &fileInfo)
{
    if (!fileInfo.filePath().isEmpty() && QDir::cleanPath(fileInfo.absoluteFilePath()) == QDir::cleanPath(QFileInfo(path).absoluteFilePath())) {
        return fileInfo;
    }
    return QFileInfo(path);
}

// The permission bits of @p path. QFile's "User" flags describe what the current user may do
// (for the superuser: everything), not bits, so they are left out when permissions are set again.
QFileDevice::Permissions permissionBits(const QString &path)
{
    return QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
}

// Takes the error as a value, so that callers can save errno before they do anything else.
QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

Qt::CaseSensitivity localCaseSensitivity()
{
    return Utility::fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive;
}

/// The cleaned absolute @p path with every symbolic link on its way followed, as far as it
/// exists; what does not exist yet is appended as it stands. Empty when a link on the way leads
/// nowhere (what is written through it would land wherever it points).
QString pathWithLinksFollowed(const QString &path)
{
    // Climbs from the end of the path to the first entry that exists, collecting the names it
    // passes. If only "/a/b" of "/a/b/c/d" exists, missing grows from "d" to "c/d" and is appended
    // to the canonical form of "/a/b".
    QString existing = path;
    QString missing;
    for (;;) {
        const QFileInfo info(existing);
        // exists() follows links and is false for a dangling one. Without isSymLink() such a link
        // would pass as a name not created yet, and its target would go unnoticed.
        if (info.exists() || info.isSymLink()) {
            const QString canonical = info.canonicalFilePath();
            if (canonical.isEmpty())
                return {};
            if (missing.isEmpty())
                return canonical;
            // The root already ends in "/", and a second one would spoil later prefix comparisons.
            return canonical.endsWith(QLatin1Char('/')) ? canonical + missing : canonical + QLatin1Char('/') + missing;
        }
        const auto slash = existing.lastIndexOf(QLatin1Char('/'));
        // A relative path has run out of components without meeting anything that exists.
        if (slash < 0)
            return {};
        const QString name = existing.mid(slash + 1);
        missing = missing.isEmpty() ? name : name + QLatin1Char('/') + missing;
        // left(0) would give an empty string, so the root is named explicitly; it exists, which
        // ends the loop.
        existing = slash == 0 ? QStringLiteral("/") : existing.left(slash);
    }
}

bool isSameOrBelow(const QString &path, const QString &folder)
{
    return path.compare(folder, localCaseSensitivity()) == 0 || isPathBelow(path, folder, localCaseSensitivity());
}
} // namespace

bool isPathBelow(const QString &path, const QString &folder, Qt::CaseSensitivity cs)
{
    // The closing "/" keeps "/a/bc" from counting as below "/a/b". The root has it already.
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    // The path must be longer than the prefix, so a folder is not below itself; isSameOrBelow()
    // adds that case.
    return path.size() > prefix.size() && path.startsWith(prefix, cs);
}

bool isResolvedPathInside(const QString &folder, const QString &path)
{
    // A null character would end the name early in a system call, so the path used would differ
    // from the one checked. A relative path would depend on the current directory.
    if (folder.isEmpty() || path.contains(QChar(0)) || !QDir::isAbsolutePath(path))
        return false;
    const QString cleanFolder = QDir::cleanPath(folder);
    const QString cleanPath = QDir::cleanPath(path);
    // This compares the text with ".." already folded: "/s/../etc" becomes "/etc" and is not in
    // "/s". Links need the second test below: if "/s/l" points to "/etc", "/s/l/x" passes here but
    // resolves to "/etc/x".
    if (!isSameOrBelow(cleanPath, cleanFolder))
        return false;
    const QString realFolder = QFileInfo(cleanFolder).canonicalFilePath();
    const QString realPath = pathWithLinksFollowed(cleanPath);
    // The folder must exist, because a missing one has no canonical path. Both sides are resolved,
    // so a folder that is itself reached through a link still compares correctly.
    return !realFolder.isEmpty() && !realPath.isEmpty() && isSameOrBelow(realPath, realFolder);
}

QString resolvedPathInside(const QString &folder, const QString &relativePath)
{
    if (folder.isEmpty() || relativePath.contains(QChar(0)))
        return {};
    // An empty relativePath yields the folder itself, which is accepted. The path returned is
    // cleaned, but its links are left as they are.
    const QString path = QDir::cleanPath(folder + QLatin1Char('/') + relativePath);
    if (!isResolvedPathInside(folder, path)) {
        qCWarning(lcFileSystem) << "Refused a path outside its folder (or a folder that is missing):" << relativePath << "in" << folder;
        return {};
    }
    return path;
}

bool fileExists(const QString &path, const QFileInfo &fileInfo)
{
    const QFileInfo info = infoFor(path, fileInfo);
    // A dangling link counts as existing, since its entry occupies the name.
    return info.exists() || info.isSymLink();
}

bool isDir(const QString &path, const QFileInfo &fileInfo)
{
    return infoFor(path, fileInfo).isDir();
}

bool isFile(const QString &path)
{
    return QFileInfo(path).isFile();
}

bool isReadable(const QString &path)
{
    return QFileInfo(path).isReadable();
}

bool isWritable(const QString &path, const QFileInfo &fileInfo)
{
    const QFileInfo info = infoFor(path, fileInfo);
    // A dangling link ends here too, as exists() looks at the target.
    if (!info.exists()) {
        return false;
    }
    // access() says "writable" to the superuser whatever the bits say; for our own files the
    // bits are what counts.
    if (info.ownerId() == ::geteuid()) {
        return info.permissions().testFlag(QFileDevice::WriteOwner);
    }
    return info.isWritable();
}

bool isRestrictedFileSystem(const QString &path)
{
    struct statfs info {};
    // If the file system cannot be queried, it counts as unrestricted.
    if (::statfs(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    // The cast lets constants with the top bit set, such as the CIFS one, compare equal where
    // f_type is a signed 32-bit field.
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0x4d44UL: // FAT
    case 0x2011bab0UL: // exFAT
    case 0x5346544eUL: // NTFS (ntfs-3g reports fuseblk instead)
    case 0x7366746eUL: // NTFS (ntfs3)
    case 0x517bUL: // SMB
    case 0xff534d42UL: // CIFS
    case 0xfe534d42UL: // SMB2
        return true;
    default:
        return false;
    }
}

QString fileSystemType(const QString &path)
{
    const QStorageInfo storage(path);
    return storage.isValid() ? QString::fromUtf8(storage.fileSystemType()) : QString();
}

QLatin1StringView writeProbePrefix()
{
    return QLatin1StringView(".holvane-write-probe-");
}

bool canCreateFilesIn(const QString &folderPath, QString *errorString)
{
    // mkstemp() writes the name it chose over the six X characters, so this must be a modifiable
    // buffer; unlink() below then uses the actual name.
    QByteArray name = QFile::encodeName(QDir(folderPath).filePath(writeProbePrefix() + QLatin1String("XXXXXX")));
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        const int error = errno;
        if (errorString)
            *errorString = errnoText(error);
        return false;
    }
    ::close(fd);
    // A leftover file is only logged, because creating it has already answered the question.
    if (::unlink(name.constData()) != 0)
        qCWarning(lcFileSystem) << "Could not remove the write test file" << QFile::decodeName(name) << errnoText(errno);
    return true;
}

bool isFileLocked(const QString &path, LockMode mode)
{
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, and O_CLOEXEC
    // keeps the descriptor out of programs started meanwhile.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // Any other reason for a failed open, such as missing read permission, also gives "not
    // locked".
    if (fd < 0) {
        return false; // a missing file is held by nobody
    }
    // A shared test is only blocked by an exclusive holder; the other modes by any holder.
    const int operation = (mode == LockMode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    bool locked = false;
    // LOCK_NB makes the attempt return at once. If it succeeds, this function holds the lock
    // itself for a moment and gives it back.
    if (::flock(fd, operation) == 0) {
        ::flock(fd, LOCK_UN);
    } else {
        // Only EWOULDBLOCK means that somebody holds the lock; other errors, such as a file system
        // without flock(), count as unlocked. errno is read before close() can change it.
        locked = errno == EWOULDBLOCK;
    }
    ::close(fd);
    return locked;
}

// Returns the prefix that matched, which is the pattern lockFileTargetFilePath() expects, or an
// empty string for an ordinary file.
QString filePathLockFilePatternMatch(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    // At least one character must stand between prefix and "#": ".~lock.#" has 8 characters and
    // fails, ".~lock.a#" has 9 and passes.
    if (name.startsWith(libreOfficeLockPrefix) && name.endsWith(QLatin1Char('#')) && name.size() > libreOfficeLockPrefix.size() + 1) {
        return libreOfficeLockPrefix;
    }
    if (name.startsWith(msOfficeLockPrefix) && name.size() > msOfficeLockPrefix.size()) {
        return msOfficeLockPrefix;
    }
    return QString();
}

// Derives the document from its lock file in the same folder: ".~lock.report.odt#" gives
// "report.odt" and "~$report.docx" gives "report.docx". If the name does not fit the pattern, the
// info is returned as constructed.
FileLockingInfo lockFileTargetFilePath(const QString &lockFilePath, const QString &pattern)
{
    FileLockingInfo info;
    const QFileInfo lockFile(lockFilePath);
    QString name = lockFile.fileName();
    if (pattern.isEmpty() || !name.startsWith(pattern)) {
        return info;
    }
    name = name.mid(pattern.size());
    if (pattern == libreOfficeLockPrefix) {
        if (!name.endsWith(QLatin1Char('#'))) {
            return info;
        }
        name.chop(1);
    }
    if (name.isEmpty() || name.contains(QLatin1Char('/'))) {
        return info;
    }
    info.path = lockFile.dir().filePath(name);
    // The lock file need not exist any more: after its removal the same path still leads to the
    // document, now reported as Unlocked.
    info.type = QFileInfo::exists(lockFilePath) ? FileLockingInfo::Type::Locked : FileLockingInfo::Type::Unlocked;
    return info;
}

bool FileStat::sameState(const FileStat &other) const
{
    if (exists != other.exists || isDirectory != other.isDirectory || isSymLink != other.isSymLink)
        return false;
    // Two missing entries are equal even if their error values differ.
    if (!exists)
        return true;
    // Size and time of a directory change whenever entries come or go, so only its identity
    // counts.
    if (isDirectory)
        return inode == other.inode;
    // The nanoseconds reveal a rewrite of equal size within one second, and the inode reveals a
    // file replaced by another with the same size and time.
    return size == other.size && modtime == other.modtime && modtimeNsec == other.modtimeNsec && inode == other.inode;
}

FileStat fileStat(const QString &path)
{
    return fileStatAt(AT_FDCWD, QFile::encodeName(path).constData());
}

FileStat fileStatAt(int folderFd, const char *name)
{
    FileStat result;
    struct stat status {};
    // An empty name: the open file itself (AT_EMPTY_PATH), else the entry, links not followed.
    if (::fstatat(folderFd, name, &status, *name ? AT_SYMLINK_NOFOLLOW : AT_EMPTY_PATH) != 0) {
        // exists stays false for every failure; error lets the caller tell a missing entry
        // (ENOENT) from one that could not be examined.
        result.error = errno;
        return result;
    }
    result.exists = true;
    result.isDirectory = S_ISDIR(status.st_mode);
    result.isSymLink = S_ISLNK(status.st_mode);
    // What remains are FIFOs, sockets and devices.
    result.isSpecial = !S_ISREG(status.st_mode) && !result.isDirectory && !result.isSymLink;
    result.size = static_cast<qint64>(status.st_size);
    result.modtime = static_cast<qint64>(status.st_mtim.tv_sec);
    result.modtimeNsec = static_cast<qint64>(status.st_mtim.tv_nsec);
    result.inode = static_cast<quint64>(status.st_ino);
    result.device = static_cast<quint64>(status.st_dev);
    return result;
}

qint64 getSize(const QString &path)
{
    const QFileInfo info(path);
    // -1 keeps a missing file apart from an empty one, whose size is 0.
    return info.exists() ? info.size() : -1;
}

time_t getModTime(const QString &path)
{
    struct stat status {};
    // lstat() reads the time of a link itself, matching setModTime(), which also changes the link
    // and not its target.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
        return -1;
    }
    return status.st_mtime;
}

bool setModTime(const QString &path, time_t modTime)
{
    struct timespec times[2];
    times[0].tv_sec = 0;
    // UTIME_OMIT leaves the access time alone, whatever tv_sec says.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = modTime;
    // With no fraction of a second, the value fits the whole seconds that getModTime() returns.
    times[1].tv_nsec = 0;
    if (::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        qCWarning(lcFileSystem) << "Could not set the modification time of" << path << errnoText(errno);
        return false;
    }
    return true;
}

// Works on the open file, so it still reaches the right one if its name changes meanwhile.
bool setModTime(int fileDescriptor, time_t modTime)
{
    const struct timespec times[2] = {{0, UTIME_OMIT}, {modTime, 0}};
    if (::futimens(fileDescriptor, times) != 0) {
        qCWarning(lcFileSystem) << "Could not set the modification time of an open file:" << errnoText(errno);
        return false;
    }
    return true;
}

bool fileChanged(const QString &path, qint64 previousSize, time_t previousModTime)
{
    // A file that has vanished gives -1 for both values and so counts as changed, unless -1 was
    // also recorded before. An older time is a change just like a newer one.
    return getSize(path) != previousSize || getModTime(path) != previousModTime;
}

void setFileHidden(const QString &path, bool hidden)
{
    // Files are hidden here by a leading "." in their name; there is no attribute to set.
    Q_UNUSED(path)
    Q_UNUSED(hidden)
}

void setFileReadOnly(const QString &path, bool readOnly)
{
    QFile file(path);
    QFileDevice::Permissions permissions = permissionBits(path);
    // The two directions are not exact inverses: 0664 becomes 0444, and from there 0644, because
    // write access returns to the owner only.
    if (readOnly) {
        permissions &= ~anyWrite;
    } else {
        permissions |= QFileDevice::WriteOwner;
    }
    if (!file.setPermissions(permissions)) {
        qCWarning(lcFileSystem) << "Could not change the permissions of" << path << file.errorString();
    }
}

void setFolderMinimumPermissions(const QString &path)
{
    QFile folder(path);
    // The owner needs all three to list a folder, change its entries and enter it. A mode of 0500
    // becomes 0700, while 0755 is left untouched.
    const auto minimum = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    const auto permissions = permissionBits(path);
    if ((permissions & minimum) != minimum && !folder.setPermissions(permissions | minimum)) {
        qCWarning(lcFileSystem) << "Could not give the owner access to" << path << folder.errorString();
    }
}

bool setFolderPermissions(const QString &path, FolderPermissions permissions, bool *permissionsChanged)
{
    QFile folder(path);
    const auto before = permissionBits(path);
    auto after = before;
    // 0755 becomes 0555 for ReadOnly; otherwise 0555 becomes 0755. Read and execute bits stay as
    // they were.
    if (permissions == FolderPermissions::ReadOnly) {
        after &= ~anyWrite;
    } else {
        after |= QFileDevice::WriteOwner;
    }
    // Set before the early return below, so the caller gets a value on every path; a failed change
    // resets it to false.
    if (permissionsChanged) {
        *permissionsChanged = after != before;
    }
    if (after == before) {
        return true;
    }
    if (!folder.setPermissions(after)) {
        qCWarning(lcFileSystem) << "Could not change the permissions of" << path << folder.errorString();
        if (permissionsChanged) {
            *permissionsChanged = false;
        }
        return false;
    }
    return true;
}

bool makePrivateFolder(const QString &path, QString *errorString)
{
    const auto fail = [&](const QString &reason) {
        if (errorString)
            *errorString = reason;
        return false;
    };
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString shown = QDir::toNativeSeparators(clean);
    // Folders missing on the way are made private too, from the outermost.
    QStringList missing;
    // Climbs until a folder exists. Prepending puts the outermost first, which is the order
    // mkdir() needs: with only "/home/u" present, "/home/u/a/b" gives "/home/u/a", then
    // "/home/u/a/b".
    for (QString folder = QFileInfo(clean).path(); !QFileInfo::exists(folder); folder = QFileInfo(folder).path()) {
        missing.prepend(folder);
        // The root is its own parent, so the climb has to stop there.
        if (folder == QFileInfo(folder).path())
            break;
    }
    missing.append(clean);
    // Created private from the start, so that nobody else can put anything into it meanwhile.
    for (const QString &folder : std::as_const(missing)) {
        // EEXIST is no error: the last folder may have been there before, and another process may
        // have created one meanwhile. The checks below decide whether the last one is acceptable.
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST) {
            const QString error = errnoText(errno);
            return fail(QCoreApplication::translate("FileSystem", "Could not create the folder \"%1\": %2")
                            .arg(QDir::toNativeSeparators(folder), error));
        }
    }
    const QByteArray encoded = QFile::encodeName(clean);
    struct stat status {};
    // lstat() shows a link in the folder's place as a link, which the directory test then refuses;
    // stat() would describe its target.
    if (::lstat(encoded.constData(), &status) != 0) {
        const QString error = errnoText(errno);
        return fail(QCoreApplication::translate("FileSystem", "Could not examine \"%1\": %2").arg(shown, error));
    }
    // A folder owned by somebody else stays under that user's control whatever its mode is.
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) {
        return fail(QCoreApplication::translate("FileSystem", "\"%1\" is not a folder of this user.").arg(shown));
    }
    // The mask includes the setuid, setgid and sticky bits, so 02700 is also reset to 0700.
    if ((status.st_mode & 07777) != 0700 && ::chmod(encoded.constData(), 0700) != 0) {
        const QString error = errnoText(errno);
        return fail(QCoreApplication::translate("FileSystem", "Could not make the folder \"%1\" private: %2").arg(shown, error));
    }
    return true;
}

bool makePrivateFile(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat status {};
    // A missing file counts as success, as there is nothing to protect yet; any other error is a
    // failure.
    if (::stat(encoded.constData(), &status) != 0)
        return errno == ENOENT;
    const mode_t mode = status.st_mode & 07777;
    // Bits are only taken away, never added: 0644 becomes 0600 and 0755 becomes 0700, while 0400
    // stays and needs no chmod().
    if ((mode & ~mode_t(0700)) != 0 && ::chmod(encoded.constData(), mode & 0700) != 0) {
        const int error = errno;
        qCWarning(lcFileSystem) << "Could not make the file" << path << "private:" << errnoText(error);
        return false;
    }
    return true;
}

// Saves the current bits before changing them. If the change fails, _changed stays false and the
// destructor leaves the folder alone.
FilePermissionsRestore::FilePermissionsRestore(const QString &path, FolderPermissions temporaryPermissions)
    : _path(path)
    , _savedPermissions(permissionBits(path))
{
    if (!setFolderPermissions(path, temporaryPermissions, &_changed)) {
        _changed = false;
    }
}

FilePermissionsRestore::~FilePermissionsRestore()
{
    // Works by path, so the folder must still have the same name at this point. Permissions set by
    // others in between are overwritten with the saved ones.
    if (_changed && !QFile::setPermissions(_path, _savedPermissions)) {
        qCWarning(lcFileSystem) << "Could not restore the permissions of" << _path;
    }
}

// unlink() removes a link and not its target, and it refuses directories.
bool remove(const QString &path, QString *errorString)
{
    if (::unlink(QFile::encodeName(path).constData()) != 0) {
        const int error = errno;
        if (errorString) {
            *errorString = errnoText(error);
        }
        return false;
    }
    return true;
}

// Deletes contents before their folder, and onDeleted hears of them in that order. An entry that
// cannot be removed does not stop the work on its siblings, but the folders above it stay and the
// result is false.
bool removeRecursively(const QString &path, const std::function<void(const QString &path, bool isDir)> &onDeleted,
    QStringList *errors)
{
    const QFileInfo root(path);
    // isDir() is also true for a link to a folder, so without isSymLink() the recursion would
    // empty the folder it points to.
    if (!root.isDir() || root.isSymLink()) {
        // A link (even to a folder) or a file: remove the entry itself, never what it points to.
        QString error;
        if (!remove(path, &error)) {
            if (errors) {
                errors->append(QCoreApplication::translate("FileSystem", "Error removing \"%1\": %2").arg(QDir::toNativeSeparators(path), error));
            }
            return false;
        }
        if (onDeleted) {
            onDeleted(path, false);
        }
        return true;
    }

    bool allRemoved = true;
    // Hidden and System are needed to list dot files, dangling links and special files; any left
    // out would make rmdir() fail.
    const auto entries = QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        // The call stands before "&&" on purpose: the other way round, one failure would skip all
        // entries after it.
        allRemoved = removeRecursively(entry.filePath(), onDeleted, errors) && allRemoved;
    }
    // The entry that failed has already added its own error, so none is added for the folder.
    if (!allRemoved) {
        return false;
    }
    // rmdir() takes only an empty folder, so a file created since the listing makes it fail and is
    // not lost.
    if (::rmdir(QFile::encodeName(path).constData()) != 0) {
        const int error = errno;
        if (errors) {
            errors->append(QCoreApplication::translate("FileSystem", "Could not remove folder \"%1\": %2")
                               .arg(QDir::toNativeSeparators(path), errnoText(error)));
        }
        return false;
    }
    if (onDeleted) {
        onDeleted(path, true);
    }
    return true;
}

bool rename(const QString &source, const QString &destination, QString *errorString)
{
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(destination);
    // Renaming onto an existing entry would replace it; a case-only rename on a case-insensitive
    // file system is the one exception.
    const bool sameEntry = QFileInfo(source).canonicalFilePath() == QFileInfo(destination).canonicalFilePath()
        && QFileInfo::exists(destination);
    // isSymLink() catches a dangling link at the destination, which exists() reports as absent.
    // sameEntry asks for exists() as well, because two paths that cannot be resolved both give an
    // empty canonical path and would look equal.
    if (!sameEntry && (QFileInfo::exists(destination) || QFileInfo(destination).isSymLink())) {
        if (errorString) {
            *errorString = QCoreApplication::translate("FileSystem", "File \"%1\" already exists").arg(QDir::toNativeSeparators(destination));
        }
        return false;
    }
    if (::rename(from.constData(), to.constData()) != 0) {
        const int error = errno;
        if (errorString) {
            *errorString = QCoreApplication::translate("FileSystem", "Error renaming \"%1\" to \"%2\": %3")
                               .arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(destination), errnoText(error));
        }
        qCWarning(lcFileSystem) << "Renaming" << source << "to" << destination << "failed:" << errnoText(error);
        return false;
    }
    return true;
}

// Replaces an existing destination file in one step, so its name refers to either the old or the
// new file and is never absent. Both paths must be on the same file system, or rename() fails.
bool uncheckedRenameReplace(const QString &source, const QString &destination, QString *errorString)
{
    if (::rename(QFile::encodeName(source).constData(), QFile::encodeName(destination).constData()) != 0) {
        const int error = errno;
        if (errorString) {
            *errorString = errnoText(error);
        }
        qCWarning(lcFileSystem) << "Replacing" << destination << "with" << source << "failed:" << errnoText(error);
        return false;
    }
    return true;
}

RenameResult renameUnlessExists(const QString &source, const QString &destination, QString *errorString)
{
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(destination);
    // RENAME_NOREPLACE lets the kernel check and rename in one step, so a destination that appears
    // at the last moment is not overwritten.
    int result = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
    // EINVAL comes from a file system that does not support the flag, ENOSYS from a kernel without
    // the call.
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // The file system cannot rename without replacing: look first.
        struct stat status {};
        if (::lstat(to.constData(), &status) == 0) {
            // lstat() succeeded, so the name is taken. Setting errno sends this case through the
            // same reporting below as a refusal by the kernel.
            errno = EEXIST;
        } else if (errno == ENOENT) {
            // Reached only if the destination is known to be missing. After any other lstat()
            // error nothing is renamed, and that error is reported.
            result = ::rename(from.constData(), to.constData());
        }
    }
    if (result == 0) {
        return RenameResult::Renamed;
    }
    const int error = errno;
    if (errorString) {
        *errorString = errnoText(error);
    }
    // An occupied destination is a regular outcome with its own result, so it is not logged;
    // errorString is filled all the same.
    if (error == EEXIST) {
        return RenameResult::DestinationExists;
    }
    qCWarning(lcFileSystem) << "Renaming" << source << "to" << destination << "failed:" << errnoText(error);
    return RenameResult::Failed;
}

} // namespace Vyn::FileSystem
