/*
 * Reads the local folder tree for a sync into a map from relative path to entry. walk() resets the
 * result and starts walkFolder() at the root, which lists a folder, sorts out its entries and
 * calls itself for subfolders. Folders that need no reading are filled in by takeFromJournal(),
 * which hands each recorded subfolder back to walkFolder(). An entry that cannot be read is kept
 * with its error unless it is excluded. The result, the abort flag and the records loaded on
 * demand are members shared by these methods, so a walker can do only one walk at a time.
 */
#include "localwalker.h"

#include "csync/filesystem.h"
#include "csync/syncjournaldb.h"
#include "checksums.h"
#include "csync/utility.h"
#include "discoveryphase.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>

#include <cerrno>
#include <vector>


namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcLocalWalker, "holvane.sync.discovery.local", QtInfoMsg)

/// Whether a name read from disk is text this system can hold and write back unchanged.
bool isValidName(const QByteArray &name)
{
    // Plain ASCII always is, and is the common case; anything else is decoded and encoded again.
    for (const char c : name) {
        // Where char is signed, a byte such as 0xC3 would be negative and pass for ASCII without
        // the cast. Bytes that are not valid UTF-8 decode to a replacement character, which
        // encodes to other bytes, so the comparison fails for them.
        if (static_cast<unsigned char>(c) >= 0x80)
            return QFile::encodeName(QFile::decodeName(name)) == name;
    }
    return true;
}

/// Whether @p name has letters whose case can change.
bool hasCasedLetters(const QString &name)
{
    // Both conversions leave digits and punctuation alone: "2024" gives false, "a1" gives true.
    return name.toLower() != name.toUpper();
}

// Swaps the case letter by letter, so "Notes" becomes "nOTES"; characters without case stay as
// they are.
QString swappedCase(const QString &name)
{
    QString result = name;
    for (QChar &c : result)
        c = c.isUpper() ? c.toLower() : c.toUpper();
    return result;
}
} // namespace

LocalWalker::LocalWalker(Options options)
    : _options(std::move(options))
{
    // Replacing a null file system here lets the other methods use _options.fileSystem without a
    // check.
    if (!_options.fileSystem)
        _options.fileSystem = LocalFileSystem::system();
}

// Looks for the space character only, not for tabs or other white space. A name of a single space
// counts as both leading and trailing; a null string means there is no objection.
QString LocalWalker::invalidNameReason(const QString &name)
{
    const bool leading = name.startsWith(QLatin1Char(' '));
    const bool trailing = name.endsWith(QLatin1Char(' '));
    if (leading && trailing)
        return tr("Filename contains leading and trailing spaces.");
    if (leading)
        return tr("Filename contains leading spaces.");
    if (trailing)
        return tr("Filename contains trailing spaces.");
    return {};
}

// Checks the server's rules one after the other and returns the reason for the first that matches,
// or a null string. Characters are compared exactly, the other rules without regard to case.
QString LocalWalker::serverRefusalReason(const QString &name) const
{
    for (const QString &character : _options.serverForbiddenCharacters) {
        if (!character.isEmpty() && name.contains(character))
            return tr("The server does not allow \"%1\" in names.").arg(character);
    }
    // The basename ends at the first dot: "con.tar.gz" gives "con", while ".profile" gives an
    // empty one, which matches no rule.
    const QString basename = name.section(QLatin1Char('.'), 0, 0);
    for (const QString &forbidden : _options.serverForbiddenBasenames) {
        if (!forbidden.isEmpty() && basename.compare(forbidden, Qt::CaseInsensitive) == 0)
            return tr("The server does not allow names that begin with \"%1\".").arg(basename);
    }
    for (const QString &forbidden : _options.serverForbiddenNames) {
        if (name.compare(forbidden, Qt::CaseInsensitive) == 0)
            return tr("The server does not allow the name \"%1\".").arg(name);
    }
    for (const QString &extension : _options.serverForbiddenExtensions) {
        if (!extension.isEmpty() && name.endsWith(extension, Qt::CaseInsensitive))
            return tr("The server does not allow names that end in \"%1\".").arg(extension);
    }
    return {};
}

LocalWalker::Result LocalWalker::walk(const std::atomic_bool &abort)
{
    // The pointer refers to the caller's flag, so it is set for the duration of the walk only and
    // cleared before returning.
    _abort = &abort;
    _result = Result();
    // Without a setting, true is the assumption that stays if the root has no name to test the
    // file system with.
    _result.caseSensitive = _options.caseSensitive.value_or(true);
    QElapsedTimer timer;
    timer.start();
    _result.rootError = walkFolder(QString());
    _result.elapsedMs = timer.elapsed();
    _abort = nullptr;
    return std::move(_result);
}

bool LocalWalker::isBlocked(const QString &relativePath) const
{
    return !_options.blockList.isEmpty()
        && SyncJournalDb::findPathInSelectiveSyncList(_options.blockList, relativePath + QLatin1Char('/'));
}

bool LocalWalker::isExcludedPath(const QString &relativePath, bool isDirectory) const
{
    return DiscoveryPhase::isExcludedPath(&_options.excludedFiles, _options.ignoreHiddenFiles, relativePath, isDirectory);
}

// The accepted names may be relative or absolute. The local path is put directly in front, here
// and elsewhere in the walk, so it has to end with a slash.
bool LocalWalker::isAcceptedInvalidName(const QString &relativePath) const
{
    return _options.acceptedInvalidNames.contains(relativePath)
        || _options.acceptedInvalidNames.contains(_options.localPath + relativePath);
}

// Stores an entry that carries a reason but neither size nor time. The callers go on to the next
// entry afterwards, so a folder reported this way is not entered.
void LocalWalker::addProblem(const QString &path, bool isDirectory, SyncFileItem::Status status, const QString &reason,
                             quint64 inode)
{
    DiscoveredEntry entry;
    entry.path = path;
    entry.isDirectory = isDirectory;
    entry.inode = inode;
    entry.readError = reason;
    entry.readErrorStatus = status;
    _result.tree.insert(path, entry);
}

// Returns the error number of listing this folder itself, or 0. Errors of entries and subfolders
// are stored in the tree instead, so one unreadable subfolder does not end the walk of its
// siblings.
int LocalWalker::walkFolder(const QString &relativeDir)
{
    // An abort is not an error: the result is 0 and the tree is incomplete, so the caller has to
    // check its own flag before relying on the tree.
    if (_abort->load(std::memory_order_relaxed))
        return 0;
    // Without the callback, each folder is read from disk.
    if (_options.shouldDiscoverLocally && !_options.shouldDiscoverLocally(relativeDir)) {
        takeFromJournal(relativeDir);
        return 0;
    }
    const Fault &fault = _options.fault;
    if (const int error = fault ? fault(Access::List, relativeDir) : 0; error != 0)
        return error;

    const QString absoluteDir = _options.localPath + relativeDir;
    std::vector<LocalFileSystem::Entry> listed;
    if (const int listError = _options.fileSystem->list(absoluteDir, listed); listError != 0)
        return listError;
    if (relativeDir.isEmpty() && !_options.caseSensitive) {
        // A name of the root looked up in the other letter case finds the same file only where
        // the file system ignores case.
        for (const LocalFileSystem::Entry &item : std::as_const(listed)) {
            const QString name = QFile::decodeName(item.name);
            if (item.stat.error != 0 || !hasCasedLetters(name))
                continue;
            const FileSystem::FileStat other = _options.fileSystem->stat(absoluteDir + swappedCase(name));
            // Inode numbers are unique only within one device, so both are compared. Where "Notes"
            // and "nOTES" exist side by side as two files, the inodes differ and the answer stays
            // true. The first suitable name settles it.
            _result.caseSensitive = !other.exists || other.inode != item.stat.inode || other.device != item.stat.device;
            break;
        }
    }
    // Only folders listed without an error get here; those filled in from the journal are not
    // added.
    _result.readFolders.insert(relativeDir);

    for (const LocalFileSystem::Entry &listedEntry : std::as_const(listed)) {
        if (_abort->load(std::memory_order_relaxed))
            return 0;
        const QString name = QFile::decodeName(listedEntry.name);
        const QString path = Utility::joinPath(relativeDir, name);
        if (DiscoveryPhase::isTemporaryFileName(name)) {
            // A download that never finished (the program stopped mid-run): it is ours, and
            // useless unless the journal keeps it to go on with.
            if (!_options.keptTemporaryFiles.contains(path)) {
                qCInfo(lcLocalWalker) << "Removing the partial download" << path;
                _options.fileSystem->remove(_options.localPath + path);
            }
            // A partial download never becomes an entry, whether it was kept or removed.
            continue;
        }
        if (_options.skippedPaths.contains(path))
            continue;
        DiscoveredEntry entry;
        entry.path = path;
        if (!isValidName(listedEntry.name)) {
            // The entry's type has not been considered at this point, so it is dropped silently
            // only if it would be excluded both as a file and as a folder.
            if (isExcludedPath(path, false) && isExcludedPath(path, true))
                continue;
            entry.readError = tr("The name of \"%1\" is not valid UTF-8; it cannot be synchronised.").arg(path);
            _result.tree.insert(path, entry);
            continue;
        }
        FileSystem::FileStat status = listedEntry.stat;
        if (fault) {
            // A fault may change the disk: the entry is examined again after it.
            if (const int error = fault(Access::Stat, path); error != 0) {
                status = {};
                status.error = error;
            } else {
                status = _options.fileSystem->stat(_options.localPath + path);
            }
        }
        const int statError = status.error;
        if (statError != 0) {
            // Listed but not examined: neither its absence nor its content is known.
            if (isExcludedPath(path, false) && isExcludedPath(path, true))
                continue;
            // ENOENT means the entry was deleted or renamed between the listing and its
            // examination; another error, such as EACCES, does not show that it is gone.
            entry.vanished = statError == ENOENT;
            entry.readError = entry.vanished ? tr("\"%1\" disappeared while the folder was read.").arg(path)
                                             : tr("Could not read \"%1\": %2").arg(path, Utility::errnoText(statError));
            _result.tree.insert(path, entry);
            continue;
        }
        const bool isDirectory = status.isDirectory;
        // This comes before the exclusion test, since an excluded lock file would otherwise never
        // be noted. The two prefix tests spare ordinary names the pattern match.
        if (!isDirectory && !status.isSymLink && (name.startsWith(QLatin1String("~$")) || name.startsWith(QLatin1String(".~lock.")))
            && !FileSystem::filePathLockFilePatternMatch(name).isEmpty()) {
            _result.lockFiles.insert(path, status.modtime);
        }
        // Dropping a folder here also drops what is below it, because the walk descends only
        // further down in this loop.
        if (isExcludedPath(path, isDirectory) || (isDirectory && isBlocked(path)))
            continue;
        if (status.isSymLink) {
            // Never followed: what it points to may be outside the folder, or a loop.
            addProblem(path, false, SyncFileItem::FileIgnored, tr("Symbolic links are not supported in syncing."));
            continue;
        }
        if (status.isSpecial) {
            // No content to copy; and opening a named pipe waits for a writer that may never come.
            addProblem(path, false, SyncFileItem::FileIgnored, tr("Pipes, sockets and devices are not supported in syncing."));
            continue;
        }
        // A new name this client or the server would not take waits for the user (a record: the
        // name was synchronised before and stays).
        QString reason = invalidNameReason(name);
        auto reasonStatus = SyncFileItem::FileNameInvalid;
        // The server's rules are consulted only for a name that passes the client's own, and the
        // status records which of the two refused it.
        if (reason.isEmpty()) {
            reason = serverRefusalReason(name);
            reasonStatus = SyncFileItem::FileNameInvalidOnServer;
        }
        // The record lookup stands last because the first call of records() loads them all; names
        // without an objection do not cause that.
        if (!reason.isEmpty() && !isAcceptedInvalidName(path) && !records().contains(path)) {
            // With its inode: a synced file renamed to such a name is known for what it was.
            addProblem(path, isDirectory, reasonStatus, reason, status.inode);
            continue;
        }
        entry.isDirectory = isDirectory;
        entry.size = isDirectory ? 0 : status.size;
        entry.modtime = status.modtime;
        entry.modtimeNsec = status.modtimeNsec;
        entry.inode = status.inode;
        // Older files are spared the reading of their content: with a limit of 1000, a file
        // modified at 999 is taken as it is, while one modified at 1000 goes to
        // recordMayHideEdit().
        if (!isDirectory && status.modtime >= _options.racyModtimeFrom)
            entry.contentMayDiffer = recordMayHideEdit(path, status);
        // A folder is inserted before its content is walked, so that a failed listing has an entry
        // to put its error on.
        _result.tree.insert(path, entry);
        if (!isDirectory)
            continue;
        if (const int error = walkFolder(path); error != 0) {
            qCWarning(lcLocalWalker) << "Could not list the local folder" << path << Utility::errnoText(error);
            // The tree holds a copy of the entry, so the error must be set on that copy; changing
            // the local variable would have no effect.
            DiscoveredEntry &folder = _result.tree[path];
            folder.vanished = error == ENOENT;
            folder.readError = folder.vanished ? tr("The folder \"%1\" disappeared while it was read.").arg(path)
                                               : tr("Could not read the folder \"%1\": %2").arg(path, Utility::errnoText(error));
        } else if (_options.keptFolders.contains(path)) {
            // The tree is sorted by path, so the first key from "a/b/" onwards shows whether
            // anything lies below "a/b". The slash keeps a sibling such as "a/bc" from counting.
            // If nothing is found, the folder is taken out again.
            const QString prefix = path + QLatin1Char('/');
            const auto below = _result.tree.lowerBound(prefix);
            if (below == _result.tree.cend() || !below.key().startsWith(prefix))
                _result.tree.remove(path);
        }
    }
    return 0;
}

// Loads the records on first use and keeps them as long as the walker lives, later walks included.
// Without a loader the hash is empty, and each path counts as new.
const QHash<QString, SyncJournalFileRecord> &LocalWalker::records()
{
    if (!_records)
        _records = _options.records ? _options.records() : QHash<QString, SyncJournalFileRecord>();
    return *_records;
}

// Settles by content what size and time cannot: a file edited from "abc" to "abd" within the
// second of its last sync looks the same as its record.
bool LocalWalker::recordMayHideEdit(const QString &path, const FileSystem::FileStat &status)
{
    const auto rec = records().constFind(path);
    // New, or of another size or second: that shows as a change anyway.
    if (rec == records().cend() || rec->isDirectory() || rec->_fileSize != status.size || rec->_modtime != status.modtime)
        return false;
    // Without a checksum, the folder watcher's word decides.
    return contentMayDiffer(_options.localPath, path, *rec, isReported(path), _abort);
}

// Computes the file's checksum with the type used in the record and compares the two. If the
// record has no supported checksum, the file is not read and withoutChecksum is the answer.
bool LocalWalker::contentMayDiffer(const QString &localPath, const QString &path, const SyncJournalFileRecord &rec,
                                   bool withoutChecksum, const std::atomic_bool *abort)
{
    const QByteArray recorded = Checksums::firstSupported(rec._checksumHeader);
    if (recorded.isEmpty()) {
        if (withoutChecksum) {
            qCInfo(lcLocalWalker) << path << "was modified too close to its last sync to tell an edit by its time,"
                                  << "and has no checksum to compare its content with: taken for changed";
        }
        return withoutChecksum;
    }
    const QByteArray current = Checksums::ofFile(localPath + path, Checksums::typeOf(recorded), abort);
    if (Checksums::equal(current, recorded))
        return false;
    qCInfo(lcLocalWalker) << path << "has the recorded size and time, but other content";
    return true;
}

bool LocalWalker::isReported(const QString &path) const
{
    // A report for a folder covers everything below it: for "a/b/c.txt", that path, "a/b" and "a"
    // are tried in turn. The empty path of the root ends the loop and is not looked up.
    for (QString reported = path; !reported.isEmpty(); reported = Utility::parentPath(reported)) {
        if (_options.reportedPaths.contains(reported))
            return true;
    }
    return false;
}

// Groups the recorded paths by parent folder, so that takeFromJournal() need not search all
// records for each folder. The separate flag keeps an empty index from being built again.
void LocalWalker::indexRecords()
{
    _recordsIndexed = true;
    const auto &known = records();
    // Only a size hint that assumes about eight entries to a folder: 800 records reserve room for
    // 101 folders.
    _recordsByParent.reserve(known.size() / 8 + 1);
    for (auto it = known.cbegin(); it != known.cend(); ++it)
        _recordsByParent[Utility::parentPath(it.key())].append(it.key());
}

// Adds the direct children only; each subfolder goes back to walkFolder(), which decides anew. If
// the callback refuses "a" but accepts "a/b", the entries of "a" come from the records and those
// of "a/b" from disk.
void LocalWalker::takeFromJournal(const QString &relativeDir)
{
    if (!_recordsIndexed)
        indexRecords();
    // The folder is not read from disk in this run: it holds what the last run left there.
    const auto children = _recordsByParent.constFind(relativeDir);
    if (children == _recordsByParent.cend())
        return;
    for (const QString &path : *children) {
        // The path was taken from the keys of records(), so the lookup always finds it and needs
        // no check.
        const SyncJournalFileRecord &rec = records().constFind(path).value();
        DiscoveredEntry entry;
        entry.path = path;
        entry.isDirectory = rec.isDirectory();
        // A placeholder's record carries its server file's size; on disk it holds nothing.
        entry.size = rec.isVirtualFile() ? 0 : rec._fileSize;
        entry.modtime = rec._modtime;
        entry.modtimeNsec = rec._modtimeNsec;
        entry.inode = rec._inode;
        _result.tree.insert(entry.path, entry);
        if (!entry.isDirectory)
            continue;
        if (const int error = walkFolder(entry.path); error != 0) {
            // A record does not prove that the folder is still on disk: one deleted since the last
            // run can turn up here with ENOENT.
            DiscoveredEntry &folder = _result.tree[entry.path];
            folder.vanished = error == ENOENT;
            folder.readError = tr("Could not read the folder \"%1\": %2").arg(entry.path, Utility::errnoText(error));
        }
    }
}

} // namespace Vyn
