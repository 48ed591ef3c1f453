#include "syncrenamedetector.h"

#include "csync/syncjournalfilerecord.h"
#include "csync/utility.h"
#include "syncreconciler.h"

#include <QLoggingCategory>
#include <QSet>

#include <algorithm>
#include <optional>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcRenames, "holvane.sync.renames", QtInfoMsg)

bool isAtOrBelow(const QString &path, const QString &folder)
{
    return path == folder || (path.size() > folder.size() && path.startsWith(folder) && path.at(folder.size()) == u'/');
}

/// The item that renames @p from to @p to, with what the journal recorded of the entry.
SyncFileItemPtr renameItem(const QString &from, const QString &to, SyncFileItem::Direction direction, bool isDirectory,
                           const SyncJournalFileRecord &rec)
{
    auto item = SyncFileItemPtr::create();
    item->_file = from;
    item->_originalFile = from;
    item->_renameTarget = to;
    item->_instruction = InstructionRename;
    item->_direction = direction;
    item->_type = isDirectory ? ItemTypeDirectory : ItemTypeFile;
    item->_size = rec._fileSize;
    item->_modtime = rec._modtime;
    item->_etag = rec._etag;
    item->_fileId = rec._fileId;
    item->_inode = rec._inode;
    item->_remotePerm = rec._remotePerm;
    return item;
}

/// The journal's paths in order, so that the ones below a folder lie side by side.
QStringList sortedPaths(const QHash<QString, SyncJournalFileRecord> &records)
{
    QStringList paths = records.keys();
    std::sort(paths.begin(), paths.end());
    return paths;
}

/// Paths by a key that names one entry (an inode here, a file id on the server); a key met
/// twice names none.
template<typename Key>
class UniqueIndex
{
public:
    void add(const Key &key, const QString &path)
    {
        if (_paths.contains(key))
            _ambiguous.insert(key);
        _paths.insert(key, path);
    }
    [[nodiscard]] bool isEmpty() const { return _paths.isEmpty(); }
    /// The one path of @p key; empty when there is none or more than one.
    [[nodiscard]] QString path(const Key &key) const { return _ambiguous.contains(key) ? QString() : _paths.value(key); }

private:
    QHash<Key, QString> _paths;
    QSet<Key> _ambiguous;
};

/// Whether a local entry is the one the journal knew: the inode alone may be one that the file
/// system handed on from a removed entry; a file also keeps its size and time when it moves.
bool isSameEntry(const DiscoveredEntry &entry, const SyncJournalFileRecord &rec)
{
    if (entry.inode == 0 || entry.inode != rec._inode || entry.isDirectory != rec.isDirectory())
        return false;
    return entry.isDirectory || (entry.size == rec._fileSize && entry.modtime == rec._modtime);
}

/**
 * Whether the new local folder @p to holds anything the journal knew below the removed folder
 * @p from (under the same name or another), or the journal knew nothing there. A folder that is
 * renamed takes its entries along; a new folder that the file system gave the inode of a removed
 * one holds none of them.
 */
bool holdsEntriesOf(const QString &from, const QString &to, const QStringList &recordPaths,
                    const QHash<QString, SyncJournalFileRecord> &records, const DiscoveredTree &local)
{
    const QString fromPrefix = from + QLatin1Char('/');
    const auto first = std::lower_bound(recordPaths.cbegin(), recordPaths.cend(), fromPrefix);
    auto last = first;
    while (last != recordPaths.cend() && last->startsWith(fromPrefix))
        ++last;
    if (first == last)
        return true;
    // Most entries keep their names within the folder: look there first.
    for (auto it = first; it != last; ++it) {
        const auto entry = local.constFind(to + it->mid(from.size()));
        if (entry != local.cend() && isSameEntry(*entry, records[*it]))
            return true;
    }
    QHash<quint64, const DiscoveredEntry *> byInode;
    const QString toPrefix = to + QLatin1Char('/');
    for (auto it = local.lowerBound(toPrefix); it != local.cend() && it.key().startsWith(toPrefix); ++it)
        byInode.insert(it->inode, &*it);
    return std::any_of(first, last, [&](const QString &path) {
        const SyncJournalFileRecord &rec = records[path];
        const DiscoveredEntry *entry = byInode.value(rec._inode);
        return entry && isSameEntry(*entry, rec);
    });
}

/// Whose paths a translation through the moves follows.
enum class PathSide {
    Items, ///< the items' paths: every move
    Journal, ///< the journal's: every move, from the path the records have
    Local, ///< the disk's: the local renames
    Remote, ///< the server's: the MOVEs
};

/// Where @p move starts as @p side sees it; empty when it changes nothing there.
QString moveSource(const SyncRenameDetector::Move &move, PathSide side)
{
    switch (side) {
    case PathSide::Items:
        return move.from;
    case PathSide::Journal:
        return move.recordedFrom.isEmpty() ? move.from : move.recordedFrom;
    case PathSide::Local:
        return move.direction == SyncFileItem::Down ? move.from : QString();
    case PathSide::Remote:
        return move.direction == SyncFileItem::Up ? move.from : QString();
    }
    return {};
}

/// @p path as it was before the @p moves, on @p side: the moves undone, the last first.
QString pathBeforeMoves(const QString &path, const QList<SyncRenameDetector::Move> &moves, PathSide side)
{
    QString current = path;
    for (auto it = moves.crbegin(); it != moves.crend(); ++it) {
        if (const QString from = moveSource(*it, side); !from.isEmpty() && isAtOrBelow(current, it->to))
            current = from + current.mid(it->to.size());
    }
    return current;
}

/**
 * An entry that moved along with its folder while the other side removed it: the reconcile saw
 * it as new under the new name (the journal knows it only under the old one) and would bring it
 * back. When it is the entry the journal knew, unchanged, and the other side holds it nowhere
 * else (it was not renamed there), the removal goes on under the new name; an entry changed
 * meanwhile stays, as it does without a move.
 */
void takeRemovalsAlong(SyncFileItemVector &items, const QList<SyncRenameDetector::Move> &moves,
                       const DiscoveredTree &local, const DiscoveredTree &remote,
                       const QHash<QString, SyncJournalFileRecord> &records)
{
    QSet<quint64> localInodes;
    for (const DiscoveredEntry &entry : local)
        localInodes.insert(entry.inode);
    QSet<QByteArray> remoteIds;
    for (const DiscoveredEntry &entry : remote)
        remoteIds.insert(entry.fileId);
    const auto removedOnTheOtherSide = [&](const SyncFileItem &item) {
        const QString before = pathBeforeMoves(item._file, moves, PathSide::Journal);
        if (before == item._file || local.contains(before) || remote.contains(before))
            return false;
        const auto rec = records.constFind(before);
        if (rec == records.cend() || rec->isDirectory() != item.isDirectory())
            return false;
        // Where the side that still has it shows it: its own moves are done, the other's not yet.
        if (item._direction == SyncFileItem::Up) {
            const auto entry = local.constFind(pathBeforeMoves(item._file, moves, PathSide::Local));
            return entry != local.cend() && isSameEntry(*entry, *rec)
                && (entry->isDirectory || !SyncReconciler::localDiffers(*entry, *rec))
                && (rec->_fileId.isEmpty() || !remoteIds.contains(rec->_fileId));
        }
        const auto entry = remote.constFind(pathBeforeMoves(item._file, moves, PathSide::Remote));
        if (entry == remote.cend() || entry->isDirectory != rec->isDirectory() || entry->fileId != rec->_fileId)
            return false;
        return (entry->isDirectory || entry->etag == rec->_etag) && (rec->_inode == 0 || !localInodes.contains(rec->_inode));
    };
    const auto turnIntoRemoval = [](SyncFileItem &item) {
        item._instruction = InstructionRemove;
        item._direction = item._direction == SyncFileItem::Up ? SyncFileItem::Down : SyncFileItem::Up;
        qCInfo(lcRenames) << item._file << "moved along with its folder and was removed"
                          << (item._direction == SyncFileItem::Down ? "on the server;" : "here;") << "it goes";
    };

    SyncFileItemVector folders;
    QSet<QString> needed; // folders that hold something that stays
    for (const SyncFileItemPtr &item : std::as_const(items)) {
        const bool candidate = item->_instruction == InstructionNew
            && (item->_direction == SyncFileItem::Up || item->_direction == SyncFileItem::Down);
        if (candidate && item->isDirectory()) {
            folders.append(item);
            continue;
        }
        if (candidate && removedOnTheOtherSide(*item)) {
            turnIntoRemoval(*item);
            continue;
        }
        if (item->_instruction != InstructionRemove)
            SyncReconciler::markAncestors(item->_file, needed);
    }
    // Deepest first: a folder goes only when nothing below it stays.
    std::sort(folders.begin(), folders.end(), [](const SyncFileItemPtr &a, const SyncFileItemPtr &b) {
        return Utility::pathDepth(a->_file) > Utility::pathDepth(b->_file);
    });
    for (const SyncFileItemPtr &folder : std::as_const(folders)) {
        if (!needed.contains(folder->_file) && removedOnTheOtherSide(*folder)) {
            turnIntoRemoval(*folder);
            continue;
        }
        SyncReconciler::markAncestors(folder->_file, needed);
    }
}

/// An entry the journal knows that one side or both show under another path.
struct Pair
{
    QString from; ///< the journal's path
    QString local; ///< its path on disk
    QString remote; ///< its path on the server
    bool isDirectory = false;
    QString to; ///< where it ends up on both sides
};

QString fileName(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

/**
 * Where the moved entries end up. An entry moved (to another folder or name) on one side only
 * takes that side's folder and name, the folder where that folder itself ends up: a file renamed
 * here in a folder that the server renamed ends up under the server's folder name with the new
 * file name. An entry moved on both sides, to different places, ends up where the server has it,
 * as the server's version wins when both sides changed a file; nothing is copied for it.
 * Entries whose places depend on each other in a circle (each moved into the other) have none.
 */
class Destinations
{
public:
    explicit Destinations(QList<Pair> &pairs)
        : _pairs(pairs)
        , _states(pairs.size(), State::Open)
    {
        for (qsizetype i = 0; i < pairs.size(); ++i) {
            _byRecordedPath.insert(pairs[i].from, i);
            _byLocalPath.insert(pairs[i].local, i);
            _byRemotePath.insert(pairs[i].remote, i);
        }
    }

    /// Sets the pair's destination; false when it has none.
    bool resolve(qsizetype index)
    {
        switch (_states[index]) {
        case State::Resolved:
            return true;
        case State::Resolving:
        case State::Unresolved:
            _states[index] = State::Unresolved;
            return false;
        case State::Open:
            break;
        }
        _states[index] = State::Resolving;
        Pair &pair = _pairs[index];
        if (pair.local == pair.from || pair.remote == pair.from) {
            // Moved on one side only: it goes where that side has it, below wherever that side's
            // folder ends up. What became of its old folder does not matter, so a folder moved
            // out of another and that other moved into it both have a place.
            const bool movedHere = pair.remote == pair.from;
            const QString &path = movedHere ? pair.local : pair.remote;
            const auto folder = finalPath(Utility::parentPath(path), movedHere ? _byLocalPath : _byRemotePath);
            if (!folder || _states[index] == State::Unresolved) {
                qCInfo(lcRenames) << pair.from << "moved into something that moved into it: left as it is";
                _states[index] = State::Unresolved;
                return false;
            }
            pair.to = Utility::joinPath(*folder, fileName(path));
            _states[index] = State::Resolved;
            return true;
        }
        const auto recordedFolder = finalPath(Utility::parentPath(pair.from), _byRecordedPath);
        const auto localFolder = finalPath(Utility::parentPath(pair.local), _byLocalPath);
        const auto remoteFolder = finalPath(Utility::parentPath(pair.remote), _byRemotePath);
        if (!recordedFolder || !localFolder || !remoteFolder || _states[index] == State::Unresolved) {
            qCInfo(lcRenames) << pair.from << "moved into something that moved into it: left as it is";
            _states[index] = State::Unresolved;
            return false;
        }
        const QString name = fileName(pair.from);
        const bool movedHere = *localFolder != *recordedFolder || fileName(pair.local) != name;
        const bool movedThere = *remoteFolder != *recordedFolder || fileName(pair.remote) != name;
        const QString here = Utility::joinPath(*localFolder, fileName(pair.local));
        const QString there = Utility::joinPath(*remoteFolder, fileName(pair.remote));
        pair.to = movedHere && !movedThere ? here : there;
        if (movedHere && movedThere && here != there)
            qCInfo(lcRenames) << pair.from << "moved to" << pair.local << "here and to" << pair.remote
                              << "on the server: the server's name wins";
        _states[index] = State::Resolved;
        return true;
    }

private:
    enum class State { Open, Resolving, Resolved, Unresolved };

    /// Where @p path ends up: below the deepest moved entry above it, if any, found by its path
    /// on the same side in @p movedByPath.
    std::optional<QString> finalPath(const QString &path, const QHash<QString, qsizetype> &movedByPath)
    {
        for (QString current = path; !current.isEmpty(); current = Utility::parentPath(current)) {
            const auto moved = movedByPath.constFind(current);
            if (moved == movedByPath.cend())
                continue;
            if (!resolve(*moved))
                return std::nullopt;
            return _pairs[*moved].to + path.mid(current.size());
        }
        return path;
    }

    QList<Pair> &_pairs;
    QList<State> _states;
    QHash<QString, qsizetype> _byRecordedPath;
    QHash<QString, qsizetype> _byLocalPath;
    QHash<QString, qsizetype> _byRemotePath;
};

/// @p path after the @p moves, on @p side.
QString pathAfterMoves(const QString &path, const QList<SyncRenameDetector::Move> &moves, PathSide side)
{
    QString current = path;
    for (const SyncRenameDetector::Move &move : moves) {
        if (const QString from = moveSource(move, side); !from.isEmpty() && isAtOrBelow(current, from))
            current = move.to + current.mid(from.size());
    }
    return current;
}
} // namespace

QString SyncRenameDetector::translate(const QString &path, const QList<Move> &moves)
{
    return pathAfterMoves(path, moves, PathSide::Items);
}

QString SyncRenameDetector::recordedPath(const QString &path, const QList<Move> &moves)
{
    return pathAfterMoves(path, moves, PathSide::Journal);
}

QString SyncRenameDetector::localPath(const QString &path, const QList<Move> &moves)
{
    return pathAfterMoves(path, moves, PathSide::Local);
}

SyncFileItemVector SyncRenameDetector::followMovesDone(const DiscoveredTree &local, const DiscoveredTree &remote,
                                                       QHash<QString, SyncJournalFileRecord> &records,
                                                       const QString &placeholderSuffix)
{
    // A placeholder on disk stands for the server file of its name without the suffix; its record
    // is kept under the placeholder's name.
    const auto isPlaceholderName = [&placeholderSuffix](const QString &path) {
        return !placeholderSuffix.isEmpty() && path.endsWith(placeholderSuffix);
    };
    const auto isPlaceholderRecord = [&](const QString &path, const SyncJournalFileRecord &rec) {
        return rec.isVirtualFile() && isPlaceholderName(path);
    };
    const auto serverPath = [&](const QString &path, bool isDirectory) {
        return !isDirectory && isPlaceholderName(path) && !remote.contains(path) ? path.chopped(placeholderSuffix.size()) : path;
    };

    // Entries the journal does not know that stand on both sides, by inode and by file id (both
    // giving the local path).
    UniqueIndex<quint64> localByInode;
    UniqueIndex<QByteArray> localByFileId;
    for (auto it = local.cbegin(); it != local.cend(); ++it) {
        const auto onServer = remote.constFind(serverPath(it.key(), it->isDirectory));
        if (it->inode == 0 || !it->readError.isEmpty() || records.contains(it.key()) || onServer == remote.cend()
            || onServer->fileId.isEmpty())
            continue;
        localByInode.add(it->inode, it.key());
        localByFileId.add(onServer->fileId, it.key());
    }
    if (localByInode.isEmpty())
        return {};

    // Shallowest first: what lies below a moved folder moves along with it.
    QList<Pair> pairs;
    // Read without detaching: the records are shared with the run, and a copy of them all is big.
    for (const QString &from : sortedPaths(records)) {
        const SyncJournalFileRecord &rec = *records.constFind(from);
        const bool placeholder = isPlaceholderRecord(from, rec);
        const QString fromOnServer = placeholder ? from.chopped(placeholderSuffix.size()) : from;
        if ((!rec.isFile() && !rec.isDirectory()) || rec._inode == 0 || rec._fileId.isEmpty() || local.contains(from)
            || local.contains(fromOnServer) || remote.contains(fromOnServer))
            continue;
        if (std::any_of(pairs.cbegin(), pairs.cend(), [&from](const Pair &pair) { return isAtOrBelow(from, pair.from); }))
            continue;
        // Here the placeholder may have lost its suffix: the user asked for the file.
        const QString here = localByInode.path(rec._inode);
        if (here.isEmpty() || localByFileId.path(rec._fileId) != here || local[here].isDirectory != rec.isDirectory())
            continue;
        const QString onServer = serverPath(here, rec.isDirectory());
        if (remote[onServer].isDirectory != rec.isDirectory() || (!placeholder && onServer != here))
            continue;
        const QString to = placeholder ? onServer + placeholderSuffix : here;
        // Nothing the journal knows stands in the way under the new path.
        const QString toPrefix = to + QLatin1Char('/');
        if (records.contains(to)
            || std::any_of(records.keyBegin(), records.keyEnd(), [&toPrefix](const QString &path) { return path.startsWith(toPrefix); }))
            continue;
        pairs.append({from, here, onServer, rec.isDirectory(), to});
    }

    SyncFileItemVector items;
    for (const Pair &pair : std::as_const(pairs)) {
        qCInfo(lcRenames) << "Both sides moved" << pair.from << "to" << pair.to << "already: the records follow";
        SyncFileItemPtr item = renameItem(pair.from, pair.to, SyncFileItem::None, pair.isDirectory, records[pair.from]);
        if (isPlaceholderRecord(pair.from, records[pair.from])) {
            // Known by the file's name, as every placeholder's item is; its record keeps the suffix.
            item->_file = item->_originalFile = pair.from.chopped(placeholderSuffix.size());
            item->_renameTarget = pair.to.chopped(placeholderSuffix.size());
            item->_type = ItemTypeVirtualFile;
        }
        items.append(item);

        const QString fromPrefix = pair.from + QLatin1Char('/');
        QHash<QString, SyncJournalFileRecord> moved;
        for (auto it = records.begin(); it != records.end();) {
            if (it.key() != pair.from && !it.key().startsWith(fromPrefix)) {
                ++it;
                continue;
            }
            SyncJournalFileRecord moving = it.value();
            const QString path = pair.to + it.key().mid(pair.from.size());
            moving._path = path.toUtf8();
            moved.insert(path, moving);
            it = records.erase(it);
        }
        records.insert(moved);
    }
    return items;
}

QList<SyncRenameDetector::Move> SyncRenameDetector::apply(SyncFileItemVector &items, const DiscoveredTree &local,
                                                          const DiscoveredTree &remote,
                                                          const QHash<QString, SyncJournalFileRecord> &records)
{
    // Below an entry that could not be read nothing is known: no rename starts or ends there.
    QSet<QString> unreadable;
    for (auto it = local.cbegin(); it != local.cend(); ++it) {
        if (!it->readError.isEmpty())
            unreadable.insert(it.key());
    }
    const auto inUnreadable = [&unreadable](const QString &path) {
        if (unreadable.isEmpty())
            return false;
        for (QString current = path; !current.isEmpty();) {
            if (unreadable.contains(current))
                return true;
            const qsizetype slash = current.lastIndexOf(QLatin1Char('/'));
            current = slash < 0 ? QString() : current.left(slash);
        }
        return false;
    };

    // A local folder that meets a server file of its name goes aside as a conflict copy, with
    // all it holds: nothing moved into it arrives under its name on the server. What was moved
    // there stays under its old server path in this run; the next run, with the copy in place,
    // moves it there. (Removed there now, it would be lost to a run stopped before the removal
    // was recorded: the next one would take the move for one of entries the server removed.)
    QStringList movedAside;
    for (const SyncFileItemPtr &item : std::as_const(items)) {
        if (item->_instruction != InstructionConflict || item->isDirectory())
            continue;
        if (const auto entry = local.constFind(item->_file); entry != local.cend() && entry->isDirectory)
            movedAside.append(item->_file);
    }
    const auto inMovedAside = [&movedAside](const QString &path) {
        return std::any_of(movedAside.cbegin(), movedAside.cend(), [&path](const QString &folder) { return isAtOrBelow(path, folder); });
    };

    // New local entries by inode, new server entries by file id.
    UniqueIndex<quint64> localByInode;
    UniqueIndex<quint64> movedAsideByInode;
    for (auto it = local.cbegin(); it != local.cend(); ++it) {
        if (it->inode != 0 && it->readError.isEmpty() && !records.contains(it.key()) && !remote.contains(it.key()))
            (inMovedAside(it.key()) ? movedAsideByInode : localByInode).add(it->inode, it.key());
    }
    UniqueIndex<QByteArray> remoteById;
    for (auto it = remote.cbegin(); it != remote.cend(); ++it) {
        if (!it->fileId.isEmpty() && !records.contains(it.key()) && !local.contains(it.key()))
            remoteById.add(it->fileId, it.key());
    }
    if (localByInode.isEmpty() && movedAsideByInode.isEmpty() && remoteById.isEmpty())
        return {};

    std::optional<QStringList> recordPaths; // sorted when a folder is first looked at
    // The new local path in @p index of the journal's entry at @p from, if it has one.
    const auto foundIn = [&](const UniqueIndex<quint64> &index, const QString &from, const SyncJournalFileRecord &rec) -> QString {
        const QString path = rec._inode == 0 ? QString() : index.path(rec._inode);
        // A file keeps its size and time when it is renamed; another one that got the inode of a
        // removed file does not (as a rule).
        if (path.isEmpty() || inUnreadable(from) || !isSameEntry(local[path], rec))
            return {};
        if (rec.isDirectory()) {
            if (!recordPaths)
                recordPaths = sortedPaths(records);
            if (!holdsEntriesOf(from, path, *recordPaths, records, local))
                return {};
        }
        return path;
    };
    const auto foundHere = [&](const QString &from, const SyncJournalFileRecord &rec) { return foundIn(localByInode, from, rec); };
    // The new server path of the journal's entry, if it has one.
    const auto foundOnServer = [&](const SyncJournalFileRecord &rec) -> QString {
        const QString path = rec._fileId.isEmpty() ? QString() : remoteById.path(rec._fileId);
        if (path.isEmpty() || inUnreadable(path) || remote[path].isDirectory != rec.isDirectory())
            return {};
        return path;
    };

    QList<Pair> pairs;
    QStringList leftForTheCopy; // the journal's paths of what was moved into a folder going aside
    QHash<QString, SyncFileItem::Direction> filesInPlaceOfMoved; // and where they go
    QSet<QString> filesMeetingInPlaceOfMoved; // new on both sides: the reconcile's item stays
    for (auto it = records.cbegin(); it != records.cend(); ++it) {
        const QString &from = it.key();
        const SyncJournalFileRecord &rec = it.value();
        if (!rec.isFile() && !rec.isDirectory())
            continue;
        const auto l = local.constFind(from);
        const auto r = remote.constFind(from);
        // A file made on one side under the name of a folder that side moved away is another
        // entry: the folder is looked for where it went. So is a file under the name of a file
        // whose inode (file id on the server) stands at a new path on that side: the file moved
        // there, and another one (moved or made) took its name.
        const bool fileHere = l != local.cend() && !l->isDirectory && l->readError.isEmpty()
            && (rec.isDirectory() || (rec._inode != 0 && l->inode != rec._inode && !localByInode.path(rec._inode).isEmpty()));
        const bool fileThere = r != remote.cend() && !r->isDirectory
            && (rec.isDirectory()
                || (!rec._fileId.isEmpty() && r->fileId != rec._fileId && !remoteById.path(rec._fileId).isEmpty()));
        // Files under a folder's name on both sides meet each other there; under a file's name,
        // they meet under it while the file is looked for where each side moved it.
        const bool filesMeet = fileHere && fileThere;
        const bool hasLocal = l != local.cend() && (!fileHere || (filesMeet && rec.isDirectory()));
        const bool hasRemote = r != remote.cend() && (!fileThere || (filesMeet && rec.isDirectory()));
        if (filesMeet && rec.isFile())
            filesMeetingInPlaceOfMoved.insert(from);
        else if (hasLocal != (l != local.cend()))
            filesInPlaceOfMoved.insert(from, SyncFileItem::Up);
        else if (hasRemote != (r != remote.cend()))
            filesInPlaceOfMoved.insert(from, SyncFileItem::Down);
        if (!hasLocal && hasRemote) {
            const bool sameType = r->isDirectory == rec.isDirectory();
            if (const QString here = sameType ? foundHere(from, rec) : QString(); !here.isEmpty())
                pairs.append({from, here, from, rec.isDirectory(), {}});
            else if (sameType && !foundIn(movedAsideByInode, from, rec).isEmpty())
                leftForTheCopy.append(from);
        } else if (hasLocal && !hasRemote) {
            const bool known = l->readError.isEmpty() && l->isDirectory == rec.isDirectory();
            if (const QString there = known ? foundOnServer(rec) : QString(); !there.isEmpty())
                pairs.append({from, from, there, rec.isDirectory(), {}});
        } else if (!hasLocal && !hasRemote) {
            // Moved on both sides: to the same place, or to two.
            const QString here = foundHere(from, rec);
            if (const QString there = here.isEmpty() ? QString() : foundOnServer(rec); !there.isEmpty())
                pairs.append({from, here, there, rec.isDirectory(), {}});
        }
    }
    items.removeIf([&leftForTheCopy](const SyncFileItemPtr &item) {
        return item->_instruction == InstructionRemove && item->_direction == SyncFileItem::Up
            && std::any_of(leftForTheCopy.cbegin(), leftForTheCopy.cend(), [&item](const QString &from) { return isAtOrBelow(item->_file, from); });
    });
    if (pairs.isEmpty())
        return {};
    {
        Destinations destinations(pairs);
        QList<bool> resolved(pairs.size());
        for (qsizetype i = 0; i < pairs.size(); ++i)
            resolved[i] = destinations.resolve(i);
        qsizetype i = 0;
        pairs.removeIf([&resolved, &i](const Pair &) { return !resolved[i++]; });
    }

    // Moves run in the order of their destinations' depth, so a destination's parent is there;
    // a moved folder's entries follow it, so the pairs below it are carried along.
    std::sort(pairs.begin(), pairs.end(), [](const Pair &a, const Pair &b) {
        if (Utility::pathDepth(a.to) != Utility::pathDepth(b.to))
            return Utility::pathDepth(a.to) < Utility::pathDepth(b.to);
        if (Utility::pathDepth(a.from) != Utility::pathDepth(b.from))
            return Utility::pathDepth(a.from) < Utility::pathDepth(b.from);
        return a.to < b.to;
    });
    QList<Move> moves;
    QSet<QString> pairPaths;
    QSet<QString> movedAway; // the journal's paths of what moves
    QSet<QString> arrivedHere; // the new local paths of what moves
    QSet<QString> arrivedThere; // the new server paths
    SyncFileItemVector renameItems;
    for (const Pair &pair : std::as_const(pairs)) {
        // Where the journal, the disk and the server have the entry after the moves so far.
        const QString recorded = pathAfterMoves(pair.from, moves, PathSide::Journal);
        const QString here = pathAfterMoves(pair.local, moves, PathSide::Local);
        const QString there = pathAfterMoves(pair.remote, moves, PathSide::Remote);
        if (here != pair.to && there != pair.to) {
            qCWarning(lcRenames) << "Leaving" << pair.from << "as it is: neither side has it where it goes";
            continue;
        }
        // Moved here to a name that the server has taken meanwhile (in a folder the server
        // moved there, say): the server keeps what it has there, and no MOVE goes over it. The
        // entry is a new one here, to meet the server's like any new entry of that name, and it
        // leaves its old server path.
        if (there != pair.to && remote.contains(pathBeforeMoves(pair.to, moves, PathSide::Remote))) {
            qCInfo(lcRenames) << "Not moving" << pair.from << "to" << pair.to << "on the server, which has an entry there";
            continue;
        }
        if (!filesMeetingInPlaceOfMoved.contains(pair.from))
            pairPaths.insert(pair.from);
        pairPaths.insert(pair.local);
        pairPaths.insert(pair.remote);
        movedAway.insert(pair.from);
        if (pair.local != pair.from)
            arrivedHere.insert(pair.local);
        if (pair.remote != pair.from)
            arrivedThere.insert(pair.remote);
        // Where both sides have it already (it moved along with its folder), only the records
        // may have to follow.
        const auto direction = here != pair.to ? SyncFileItem::Down : there != pair.to ? SyncFileItem::Up : SyncFileItem::None;
        const QString current = direction == SyncFileItem::Down ? here : direction == SyncFileItem::Up ? there : recorded;
        if (current == pair.to)
            continue;
        moves.append({current, pair.to, direction, recorded});
        SyncFileItemPtr item = renameItem(current, pair.to, direction, pair.isDirectory, records[pair.from]);
        // The records move from where the journal has them.
        item->_originalFile = recorded;
        renameItems.append(item);
        qCInfo(lcRenames) << (direction == SyncFileItem::Up ? "Local rename:" : direction == SyncFileItem::Down ? "Server rename:" : "Records follow:")
                          << current << "->" << pair.to;
    }

    // The items of the pairs' paths are replaced by the moves; the others below a moved path
    // take its new name.
    SyncFileItemVector kept;
    QHash<QString, SyncFileItemPtr> byPath;
    SyncFileItemVector translated;
    for (const SyncFileItemPtr &item : std::as_const(items)) {
        if (pairPaths.contains(item->_file))
            continue;
        const QString moved = translate(item->_file, moves);
        if (moved != item->_file) {
            if (item->_originalFile == item->_file)
                item->_originalFile = moved;
            item->_file = moved;
            translated.append(item);
            continue;
        }
        kept.append(item);
        byPath.insert(item->_file, item);
    }
    QStringList leftToNextRun;
    for (const SyncFileItemPtr &item : std::as_const(translated)) {
        const auto other = byPath.constFind(item->_file);
        if (other == byPath.cend()) {
            kept.append(item);
            byPath.insert(item->_file, item);
            continue;
        }
        SyncFileItem &here = **other;
        const bool replacedOnOneSide = item->_instruction == InstructionRemove && here._instruction == InstructionNew
            && item->_direction == here._direction;
        // A file removed here from the moved folder and a new one put in its place: one upload
        // over the server's version.
        if (replacedOnOneSide && !item->isDirectory() && !here.isDirectory() && here._direction == SyncFileItem::Up) {
            here._instruction = InstructionSync;
            here._etag = item->_etag;
            here._fileId = item->_fileId;
            continue;
        }
        // An entry of the moved folder replaced by one of the other type (a file by a folder, or
        // a folder by a file) on one side: a type change under the new name. Upward the server's
        // old entry goes only in the version seen.
        if (replacedOnOneSide && item->isDirectory() != here.isDirectory()) {
            here._instruction = InstructionTypeChange;
            if (here._direction == SyncFileItem::Up)
                here._etag = item->_etag;
            continue;
        }
        // A file new on both sides under the moved path meets the other side's as it does
        // anywhere: the same content, or a conflict. (Left to the next run, a placeholder renamed
        // to that name would be taken for a file of the user's by then.)
        if (item->_instruction == InstructionNew && here._instruction == InstructionNew && item->_direction != here._direction
            && !item->isDirectory() && !here.isDirectory()) {
            const auto l = local.constFind(pathBeforeMoves(item->_file, moves, PathSide::Local));
            const auto r = remote.constFind(pathBeforeMoves(item->_file, moves, PathSide::Remote));
            if (l != local.cend() && r != remote.cend() && !l->isDirectory && !r->isDirectory) {
                here = *SyncReconciler::changedOnBothSides(item->_file, *l, *r, false);
                continue;
            }
        }
        // Anything else the next run sees as it is after the move, with the records moved: what
        // this run planned there and below (a new entry where the other side has one) waits.
        qCInfo(lcRenames) << "Leaving" << item->_file << "to the next run after the move";
        leftToNextRun.append(item->_file);
    }
    if (!leftToNextRun.isEmpty()) {
        kept.removeIf([&leftToNextRun](const SyncFileItemPtr &item) {
            return std::any_of(leftToNextRun.cbegin(), leftToNextRun.cend(),
                               [&item](const QString &path) { return isAtOrBelow(item->_file, path); });
        });
    }

    // The file under the name of an entry that moves goes to the other side once the entry has
    // left that name there.
    // (A file moved there from a path the journal does not know has a rename of its own.)
    for (auto it = filesInPlaceOfMoved.cbegin(); it != filesInPlaceOfMoved.cend(); ++it) {
        if (!movedAway.contains(it.key()) || (*it == SyncFileItem::Up ? arrivedHere : arrivedThere).contains(it.key()))
            continue;
        SyncFileItemPtr item;
        if (*it == SyncFileItem::Down) {
            item = SyncReconciler::newFromServer(it.key(), remote.value(it.key()));
        } else {
            item = SyncReconciler::newFromLocal(it.key(), local.value(it.key()));
        }
        qCInfo(lcRenames) << "The new file" << it.key() << "takes the name the moved entry leaves";
        kept.append(item);
    }

    takeRemovalsAlong(kept, moves, local, remote, records);

    // Propagation order again: folder creations and moves by depth, files, folder removals.
    SyncFileItemVector creations = renameItems;
    SyncFileItemVector files;
    SyncFileItemVector removals;
    SyncReconciler::appendByPhase(kept, creations, files, removals);
    std::stable_sort(creations.begin(), creations.end(), [](const SyncFileItemPtr &a, const SyncFileItemPtr &b) {
        return Utility::pathDepth(a->destination()) < Utility::pathDepth(b->destination());
    });
    std::sort(files.begin(), files.end(),
              [](const SyncFileItemPtr &a, const SyncFileItemPtr &b) { return a->_file < b->_file; });
    std::sort(removals.begin(), removals.end(), [](const SyncFileItemPtr &a, const SyncFileItemPtr &b) {
        return Utility::pathDepth(a->_file) != Utility::pathDepth(b->_file) ? Utility::pathDepth(a->_file) > Utility::pathDepth(b->_file) : a->_file < b->_file;
    });
    items = creations + files + removals;
    return moves;
}

} // namespace Vyn
