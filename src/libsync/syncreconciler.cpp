#include "syncreconciler.h"

#include "csync/syncjournalfilerecord.h"
#include "csync/utility.h"

#include <QHash>
#include <QLoggingCategory>
#include <QSet>

#include <algorithm>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcReconcile, "holvane.sync.reconcile", QtInfoMsg)

SyncFileItemPtr makeItem(const QString &path, bool isDirectory, SyncInstruction instruction,
                         SyncFileItem::Direction direction)
{
    auto item = SyncFileItemPtr::create();
    item->_file = path;
    item->_originalFile = path;
    item->_type = isDirectory ? ItemTypeDirectory : ItemTypeFile;
    item->_instruction = instruction;
    item->_direction = direction;
    return item;
}

void takeLocal(SyncFileItem &item, const DiscoveredEntry &local)
{
    item._size = local.size;
    item._modtime = local.modtime;
    item._modtimeNsec = local.modtimeNsec;
    item._inode = local.inode;
}

/// The checksums of a header such as "SHA1:abc MD5:def" (also separated by commas), by type.
QHash<QByteArray, QByteArray> checksumsByType(const QByteArray &header)
{
    QHash<QByteArray, QByteArray> result;
    QByteArray normalised = header;
    normalised.replace(',', ' ');
    for (const QByteArray &part : normalised.split(' ')) {
        const qsizetype colon = part.indexOf(':');
        if (colon > 0 && colon + 1 < part.size())
            result.insert(part.left(colon).toUpper(), part.mid(colon + 1).toLower());
    }
    return result;
}

} // namespace

bool SyncReconciler::checksumsDiffer(const QByteArray &a, const QByteArray &b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    const auto first = checksumsByType(a);
    const auto second = checksumsByType(b);
    for (auto it = first.cbegin(); it != first.cend(); ++it) {
        const auto other = second.constFind(it.key());
        if (other != second.cend() && other.value() != it.value())
            return true;
    }
    return false;
}

namespace {

bool sameContent(const DiscoveredEntry &local, const DiscoveredEntry &remote)
{
    return local.size == remote.size && local.modtime == remote.modtime;
}

/// Whether @p changed holds for an entry strictly below @p folder in @p tree.
template<typename Predicate>
bool reconcileAnyBelow(const DiscoveredTree &tree, const QString &folder, Predicate changed)
{
    const QString prefix = folder + QLatin1Char('/');
    for (auto it = tree.lowerBound(prefix); it != tree.cend() && it.key().startsWith(prefix); ++it) {
        if (changed(it.key(), it.value()))
            return true;
    }
    return false;
}

/// Whether the server's entry at @p path is not what the journal recorded: a file of another
/// version, or a folder with anything in it that the journal does not know as it is now.
bool reconcileServerChangedSince(const QString &path, const DiscoveredEntry &remoteEntry, const SyncJournalFileRecord &rec,
                                 const DiscoveredTree &local, const DiscoveredTree &remote,
                                 const QHash<QString, SyncJournalFileRecord> &records)
{
    if (!rec.isDirectory())
        return remoteEntry.etag != rec._etag || SyncReconciler::checksumsDiffer(remoteEntry.checksumHeader, rec._checksumHeader);
    const bool changedEntry = reconcileAnyBelow(remote, path, [&records](const QString &below, const DiscoveredEntry &entry) {
        const auto known = records.constFind(below);
        if (known == records.cend() || known->isDirectory() != entry.isDirectory)
            return true;
        return !entry.isDirectory
            && (entry.etag != known->_etag || SyncReconciler::checksumsDiffer(entry.checksumHeader, known->_checksumHeader));
    });
    // Server entries this system cannot take (or a folder that could not be listed) are in the
    // local tree, with their reasons: something there is unknown here.
    return changedEntry
        || reconcileAnyBelow(local, path, [](const QString &, const DiscoveredEntry &entry) { return !entry.readError.isEmpty(); });
}

/// Whether the local entry at @p path is not what the journal recorded: a file edited, or a
/// folder with anything in it that is new, edited, or could not be read.
bool reconcileLocalChangedSince(const QString &path, const DiscoveredEntry &localEntry, const SyncJournalFileRecord &rec,
                                const DiscoveredTree &local, const QHash<QString, SyncJournalFileRecord> &records)
{
    if (!rec.isDirectory())
        return SyncReconciler::localDiffers(localEntry, rec);
    return reconcileAnyBelow(local, path, [&records](const QString &below, const DiscoveredEntry &entry) {
        if (!entry.readError.isEmpty())
            return true;
        const auto known = records.constFind(below);
        if (known == records.cend() || known->isDirectory() != entry.isDirectory)
            return true;
        return !entry.isDirectory && SyncReconciler::localDiffers(entry, *known);
    });
}

/// What becomes of an entry that is a file on one side and a folder on the other.
enum class ReconcileTypeClash {
    ReplaceOnServer, ///< replaced here; the server's old entry goes and the new one goes up
    ReplaceLocally, ///< replaced on the server; the local old entry goes and the new one comes down
    LocalConflictCopy, ///< both sides changed: the local entry becomes a conflict copy
};

} // namespace

void SyncReconciler::markAncestors(const QString &path, QSet<QString> &set)
{
    qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    while (slash > 0) {
        const QString parent = path.left(slash);
        if (set.contains(parent))
            return;
        set.insert(parent);
        slash = parent.lastIndexOf(QLatin1Char('/'));
    }
}

bool SyncReconciler::localDiffers(const DiscoveredEntry &local, const SyncJournalFileRecord &rec)
{
    if (local.contentMayDiffer)
        return true;
    if (local.size != rec._fileSize || local.modtime != rec._modtime)
        return true;
    if (local.modtimeNsec >= 0 && rec._modtimeNsec >= 0 && local.modtimeNsec != rec._modtimeNsec)
        return true;
    return local.inode != 0 && rec._inode != 0 && local.inode != rec._inode;
}

SyncReconciler::Phase SyncReconciler::propagationPhase(const SyncFileItem &item)
{
    if (item._instruction == InstructionRename)
        return Phase::FolderCreation;
    if (item.isDirectory()) {
        switch (item._instruction) {
        case InstructionNew:
        case InstructionTypeChange:
        case InstructionConflict:
            return Phase::FolderCreation;
        case InstructionRemove:
            return Phase::FolderRemoval;
        default:
            return Phase::File;
        }
    }
    return item._instruction == InstructionTypeChange ? Phase::FolderRemoval : Phase::File;
}

void SyncReconciler::appendByPhase(const SyncFileItemVector &items, SyncFileItemVector &folderCreations,
                                   SyncFileItemVector &files, SyncFileItemVector &folderRemovals)
{
    for (const SyncFileItemPtr &item : items) {
        switch (propagationPhase(*item)) {
        case Phase::FolderCreation:
            folderCreations.append(item);
            break;
        case Phase::FolderRemoval:
            folderRemovals.append(item);
            break;
        case Phase::File:
            files.append(item);
            break;
        }
    }
}

void SyncReconciler::takeRemote(SyncFileItem &item, const DiscoveredEntry &remote)
{
    item._size = remote.size;
    item._modtime = remote.modtime;
    item._etag = remote.etag;
    item._fileId = remote.fileId;
    item._checksumHeader = remote.checksumHeader;
    item._remotePerm = remote.remotePerm;
}

SyncFileItemPtr SyncReconciler::newFromServer(const QString &path, const DiscoveredEntry &remote)
{
    auto item = makeItem(path, remote.isDirectory, InstructionNew, SyncFileItem::Down);
    takeRemote(*item, remote);
    return item;
}

SyncFileItemPtr SyncReconciler::newFromLocal(const QString &path, const DiscoveredEntry &local)
{
    auto item = makeItem(path, false, InstructionNew, SyncFileItem::Up);
    takeLocal(*item, local);
    return item;
}

SyncFileItemPtr SyncReconciler::changedOnBothSides(const QString &path, const DiscoveredEntry &local,
                                                   const DiscoveredEntry &remote, bool recorded)
{
    // New on both sides with equal size and time: taken for the same content. Edited on both
    // sides since the last sync: equal size and second say nothing of the content; the download
    // compares it before it keeps a conflict copy.
    if (!recorded && sameContent(local, remote)) {
        auto item = makeItem(path, false, InstructionUpdateMetadata, SyncFileItem::None);
        takeRemote(*item, remote);
        item->_inode = local.inode;
        item->_modtimeNsec = local.modtimeNsec;
        return item;
    }
    auto item = makeItem(path, false, InstructionConflict, SyncFileItem::Down);
    takeRemote(*item, remote);
    item->_previousSize = local.size;
    item->_previousModtime = local.modtime;
    return item;
}

SyncReconciler::Result SyncReconciler::reconcile(const DiscoveredTree &local, const DiscoveredTree &remote,
                                                 const QHash<QString, SyncJournalFileRecord> &records)
{
    Result result;

    QSet<QString> allPaths;
    for (auto it = local.cbegin(); it != local.cend(); ++it)
        allPaths.insert(it.key());
    for (auto it = remote.cbegin(); it != remote.cend(); ++it)
        allPaths.insert(it.key());
    for (auto it = records.cbegin(); it != records.cend(); ++it) {
        allPaths.insert(it.key());
        if (it->_type == ItemTypeFile)
            ++result.journalFileCount;
    }

    // Local entries that could not be read in this run: their state, and that of everything
    // below them, is unknown. Nothing there changes on either side and their records stay.
    QSet<QString> unreadable;
    for (auto it = local.cbegin(); it != local.cend(); ++it) {
        if (!it->readError.isEmpty())
            unreadable.insert(it.key());
    }
    const auto unreadableRoot = [&unreadable](const QString &path) -> QString {
        if (unreadable.isEmpty())
            return {};
        QString current = path;
        while (!current.isEmpty()) {
            if (unreadable.contains(current))
                return current;
            const qsizetype slash = current.lastIndexOf(QLatin1Char('/'));
            current = slash < 0 ? QString() : current.left(slash);
        }
        return {};
    };
    QSet<QString> aboveUnreadable;
    for (const QString &path : std::as_const(unreadable))
        markAncestors(path, aboveUnreadable);

    // Synced entries renamed here to a name that is not synchronised (its item says so: a name
    // this system or the server refuses, or one a server folder left out of the sync holds):
    // taken for removed, they would be deleted on the server while they live on here. The server
    // keeps them, and everything below them, with their records, until the name is put right.
    QSet<quint64> invalidNameInodes;
    for (auto it = local.cbegin(); it != local.cend(); ++it) {
        if (it->inode != 0
            && (it->readErrorStatus == SyncFileItem::FileNameInvalid || it->readErrorStatus == SyncFileItem::FileNameInvalidOnServer
                || it->readErrorStatus == SyncFileItem::FileIgnored))
            invalidNameInodes.insert(it->inode);
    }
    QSet<QString> renamedToInvalidName;
    if (!invalidNameInodes.isEmpty()) {
        for (auto it = records.cbegin(); it != records.cend(); ++it) {
            if (it->_inode != 0 && invalidNameInodes.contains(it->_inode) && !local.contains(it.key()))
                renamedToInvalidName.insert(it.key());
        }
    }
    const auto underRenamedToInvalidName = [&renamedToInvalidName](const QString &path) {
        if (renamedToInvalidName.isEmpty())
            return false;
        QString current = path;
        while (!current.isEmpty()) {
            if (renamedToInvalidName.contains(current))
                return true;
            const qsizetype slash = current.lastIndexOf(QLatin1Char('/'));
            current = slash < 0 ? QString() : current.left(slash);
        }
        return false;
    };

    // Entries that are a file on one side and a folder on the other: decided first, since what
    // becomes of the entries below them depends on it.
    QHash<QString, ReconcileTypeClash> typeClashes;
    for (auto it = local.cbegin(); it != local.cend(); ++it) {
        const QString &path = it.key();
        const auto r = remote.constFind(path);
        if (r == remote.cend() || r->isDirectory == it->isDirectory || !unreadableRoot(path).isEmpty())
            continue;
        const auto rec = records.constFind(path);
        ReconcileTypeClash decision = ReconcileTypeClash::LocalConflictCopy;
        if (rec != records.cend()) {
            if (rec->isDirectory() == r->isDirectory) {
                if (!reconcileServerChangedSince(path, *r, *rec, local, remote, records))
                    decision = ReconcileTypeClash::ReplaceOnServer;
            } else if (!reconcileLocalChangedSince(path, *it, *rec, local, records)) {
                decision = ReconcileTypeClash::ReplaceLocally;
            }
        }
        typeClashes.insert(path, decision);
    }
    const auto typeClashAbove = [&typeClashes](const QString &path) -> QString {
        for (QString folder = Utility::parentPath(path); !folder.isEmpty(); folder = Utility::parentPath(folder)) {
            if (typeClashes.contains(folder))
                return folder;
        }
        return {};
    };

    QHash<QString, SyncFileItemPtr> decided;
    // Folders removed on one side whose fate depends on what is inside them.
    QStringList removedLocally; // still on the server
    QStringList removedRemotely; // still on disk
    // Folders that must exist on the server (or on disk) because something below them stays.
    QSet<QString> neededRemotely;
    QSet<QString> neededLocally;

    for (const QString &path : std::as_const(allPaths)) {
        const auto l = local.constFind(path);
        const auto r = remote.constFind(path);
        const bool hasLocal = l != local.cend();
        const bool hasRemote = r != remote.cend();
        const auto recIt = records.constFind(path);
        const SyncJournalFileRecord *rec = recIt != records.cend() ? &recIt.value() : nullptr;

        if (const QString root = unreadableRoot(path); !root.isEmpty()) {
            if (root != path)
                continue;
            // Something that vanished before anyone knew of it (a short-lived file) needs no word.
            if (l->vanished && !rec && !hasRemote) {
                qCInfo(lcReconcile) << "Ignoring" << path << "which was gone before it could be read";
                continue;
            }
            const bool wasDirectory = rec ? rec->isDirectory() : hasRemote ? r->isDirectory : l->isDirectory;
            // Left out on purpose (a symbolic link) is no error; the rest are, of their own kinds.
            const bool ignored = l->readErrorStatus == SyncFileItem::FileIgnored;
            auto item = makeItem(path, wasDirectory, ignored ? InstructionIgnore : InstructionError, SyncFileItem::None);
            item->_status = l->readErrorStatus;
            item->_errorString = l->readError;
            item->_httpErrorCode = static_cast<quint16>(l->readErrorHttpCode);
            decided.insert(path, item);
            qCWarning(lcReconcile) << "Leaving" << path << "alone on both sides:" << l->readError;
            continue;
        }

        if (!hasLocal && !hasRemote) {
            result.staleRecords.append(path);
            continue;
        }
        if (!hasLocal && rec && underRenamedToInvalidName(path)) {
            qCInfo(lcReconcile) << "Keeping" << path << "on the server: renamed here to a name that is not synchronised";
            continue;
        }

        const bool isDirectory = hasLocal ? l->isDirectory : r->isDirectory;
        if (!typeClashes.isEmpty()) {
            if (const auto clash = typeClashes.constFind(path); clash != typeClashes.cend()) {
                SyncFileItemPtr item;
                switch (*clash) {
                case ReconcileTypeClash::ReplaceOnServer:
                    item = makeItem(path, l->isDirectory, InstructionTypeChange, SyncFileItem::Up);
                    takeLocal(*item, *l);
                    // The server's old file is removed only in the version seen here.
                    item->_etag = r->etag;
                    markAncestors(path, neededRemotely);
                    break;
                case ReconcileTypeClash::ReplaceLocally:
                    item = makeItem(path, r->isDirectory, InstructionTypeChange, SyncFileItem::Down);
                    takeRemote(*item, *r);
                    markAncestors(path, neededLocally);
                    break;
                case ReconcileTypeClash::LocalConflictCopy:
                    item = makeItem(path, r->isDirectory, InstructionConflict, SyncFileItem::Down);
                    takeRemote(*item, *r);
                    item->_previousSize = l->size;
                    item->_previousModtime = l->modtime;
                    markAncestors(path, neededLocally);
                    break;
                }
                qCInfo(lcReconcile) << path << "is a" << (l->isDirectory ? "folder" : "file") << "here and a"
                                    << (r->isDirectory ? "folder" : "file") << "on the server:" << int(*clash);
                decided.insert(path, item);
                continue;
            }
            if (const QString clashPath = typeClashAbove(path); !clashPath.isEmpty()) {
                const auto clash = typeClashes.value(clashPath);
                if (clash == ReconcileTypeClash::LocalConflictCopy) {
                    // The local entry moves aside as a whole, and the server's folder comes down.
                    if (hasRemote && remote[clashPath].isDirectory) {
                        decided.insert(path, newFromServer(path, *r));
                    }
                    continue;
                }
                // Records below what was a file describe nothing that is there.
                const auto clashRec = records.constFind(clashPath);
                if (clashRec == records.cend() || !clashRec->isDirectory())
                    rec = nullptr;
            }
        }
        // A record of another kind (a file that became a folder) tells nothing about this entry.
        if (rec && rec->isDirectory() != isDirectory)
            rec = nullptr;

        if (isDirectory) {
            if (hasLocal && hasRemote) {
                if (!rec) {
                    auto item = makeItem(path, true, InstructionUpdateMetadata, SyncFileItem::None);
                    takeRemote(*item, *r);
                    decided.insert(path, item);
                }
            } else if (hasLocal) {
                if (rec) {
                    if (aboveUnreadable.contains(path))
                        continue; // what is below cannot be read: the folder stays
                    removedRemotely.append(path);
                } else {
                    auto item = makeItem(path, true, InstructionNew, SyncFileItem::Up);
                    takeLocal(*item, *l);
                    decided.insert(path, item);
                    markAncestors(path, neededRemotely);
                }
            } else {
                if (rec) {
                    removedLocally.append(path);
                } else {
                    if (!r->comesDownEarly)
                        decided.insert(path, newFromServer(path, *r));
                    markAncestors(path, neededLocally);
                }
            }
            continue;
        }

        // Files.
        const bool localChanged = hasLocal && (!rec || localDiffers(*l, *rec));
        const bool remoteChanged = hasRemote
            && (!rec || r->etag != rec->_etag || checksumsDiffer(r->checksumHeader, rec->_checksumHeader));
        SyncFileItemPtr item;
        if (hasLocal && hasRemote) {
            if (localChanged && remoteChanged) {
                item = changedOnBothSides(path, *l, *r, rec != nullptr);
            } else if (localChanged) {
                item = makeItem(path, false, InstructionSync, SyncFileItem::Up);
                takeLocal(*item, *l);
                item->_etag = r->etag;
                item->_fileId = r->fileId;
            } else if (remoteChanged) {
                item = makeItem(path, false, InstructionSync, SyncFileItem::Down);
                takeRemote(*item, *r);
                item->_previousSize = l->size;
                item->_previousModtime = l->modtime;
            } else if (rec->_modtimeNsec < 0 && l->modtimeNsec >= 0) {
                // A record of an older version knows whole seconds only: add the nanoseconds, so
                // that a later edit within the same second shows.
                item = SyncFileItem::fromSyncJournalFileRecord(*rec);
                item->_instruction = InstructionUpdateMetadata;
                item->_direction = SyncFileItem::None;
                item->_modtimeNsec = l->modtimeNsec;
                item->_inode = l->inode;
            }
        } else if (hasLocal) {
            if (rec && !localChanged) {
                item = makeItem(path, false, InstructionRemove, SyncFileItem::Down);
                takeLocal(*item, *l);
            } else {
                // New, or changed here while the server removed it: the local content stays.
                item = newFromLocal(path, *l);
                markAncestors(path, neededRemotely);
            }
        } else {
            if (rec && !remoteChanged) {
                item = makeItem(path, false, InstructionRemove, SyncFileItem::Up);
                takeRemote(*item, *r);
            } else {
                if (!r->comesDownEarly)
                    item = newFromServer(path, *r);
                markAncestors(path, neededLocally);
            }
        }
        if (item)
            decided.insert(path, item);
    }

    // Removed folders, children first: a folder that still holds something that stays is
    // made again on the side that removed it.
    const auto byDepthDescending = [](const QString &a, const QString &b) { return Utility::pathDepth(a) > Utility::pathDepth(b); };
    std::sort(removedRemotely.begin(), removedRemotely.end(), byDepthDescending);
    for (const QString &path : std::as_const(removedRemotely)) {
        const DiscoveredEntry &l = local[path];
        if (neededRemotely.contains(path)) {
            auto item = makeItem(path, true, InstructionNew, SyncFileItem::Up);
            takeLocal(*item, l);
            decided.insert(path, item);
            markAncestors(path, neededRemotely);
        } else {
            auto item = makeItem(path, true, InstructionRemove, SyncFileItem::Down);
            takeLocal(*item, l);
            decided.insert(path, item);
        }
    }
    std::sort(removedLocally.begin(), removedLocally.end(), byDepthDescending);
    for (const QString &path : std::as_const(removedLocally)) {
        if (aboveUnreadable.contains(path))
            continue;
        const DiscoveredEntry &r = remote[path];
        if (neededLocally.contains(path)) {
            decided.insert(path, newFromServer(path, r));
            markAncestors(path, neededLocally);
        } else {
            auto item = makeItem(path, true, InstructionRemove, SyncFileItem::Up);
            takeRemote(*item, r);
            decided.insert(path, item);
        }
    }

    // Propagation order.
    SyncFileItemVector folderCreations;
    SyncFileItemVector files;
    SyncFileItemVector folderRemovals;
    appendByPhase(decided.values(), folderCreations, files, folderRemovals);
    const auto byPath = [](const SyncFileItemPtr &a, const SyncFileItemPtr &b) { return a->_file < b->_file; };
    std::sort(folderCreations.begin(), folderCreations.end(), [](const SyncFileItemPtr &a, const SyncFileItemPtr &b) {
        return Utility::pathDepth(a->_file) != Utility::pathDepth(b->_file) ? Utility::pathDepth(a->_file) < Utility::pathDepth(b->_file) : a->_file < b->_file;
    });
    std::sort(files.begin(), files.end(), byPath);
    std::sort(folderRemovals.begin(), folderRemovals.end(), [](const SyncFileItemPtr &a, const SyncFileItemPtr &b) {
        return Utility::pathDepth(a->_file) != Utility::pathDepth(b->_file) ? Utility::pathDepth(a->_file) > Utility::pathDepth(b->_file) : a->_file < b->_file;
    });
    result.items = folderCreations + files + folderRemovals;
    std::sort(result.staleRecords.begin(), result.staleRecords.end());

    qCInfo(lcReconcile) << "Reconciled" << allPaths.size() << "paths into" << result.items.size() << "items:"
                        << folderCreations.size() << "folders to create," << files.size() << "files,"
                        << folderRemovals.size() << "folders to remove";
    return result;
}

} // namespace Vyn
