#include "syncreconciler.h"

#include "csync/syncjournalfilerecord.h"

#include <QLoggingCategory>
#include <QSet>

#include <algorithm>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcReconcile, "holvane.sync.reconcile", QtInfoMsg)

void markAncestors(const QString &path, QSet<QString> &set)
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

void takeRemote(SyncFileItem &item, const DiscoveredEntry &remote)
{
    item._size = remote.size;
    item._modtime = remote.modtime;
    item._etag = remote.etag;
    item._fileId = remote.fileId;
    item._remotePerm = remote.remotePerm;
}

void takeLocal(SyncFileItem &item, const DiscoveredEntry &local)
{
    item._size = local.size;
    item._modtime = local.modtime;
    item._inode = local.inode;
}

bool sameContent(const DiscoveredEntry &local, const DiscoveredEntry &remote)
{
    return local.size == remote.size && local.modtime == remote.modtime;
}

int depth(const QString &path)
{
    return static_cast<int>(path.count(QLatin1Char('/')));
}
} // namespace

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

        if (!hasLocal && !hasRemote) {
            result.staleRecords.append(path);
            continue;
        }

        const bool isDirectory = hasLocal ? l->isDirectory : r->isDirectory;
        if (hasLocal && hasRemote && l->isDirectory != r->isDirectory) {
            auto item = makeItem(path, l->isDirectory, InstructionError, SyncFileItem::None);
            item->_status = SyncFileItem::NormalError;
            item->_errorString = l->isDirectory
                ? QObject::tr("The server has a file where this folder is; neither is synced.")
                : QObject::tr("The server has a folder where this file is; neither is synced.");
            decided.insert(path, item);
            continue;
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
                    auto item = makeItem(path, true, InstructionNew, SyncFileItem::Down);
                    takeRemote(*item, *r);
                    decided.insert(path, item);
                    markAncestors(path, neededLocally);
                }
            }
            continue;
        }

        // Files.
        const bool localChanged = hasLocal && (!rec || l->size != rec->_fileSize || l->modtime != rec->_modtime);
        const bool remoteChanged = hasRemote && (!rec || r->etag != rec->_etag);
        SyncFileItemPtr item;
        if (hasLocal && hasRemote) {
            if (localChanged && remoteChanged) {
                if (sameContent(*l, *r)) {
                    item = makeItem(path, false, InstructionUpdateMetadata, SyncFileItem::None);
                    takeRemote(*item, *r);
                    item->_inode = l->inode;
                } else {
                    item = makeItem(path, false, InstructionConflict, SyncFileItem::Down);
                    takeRemote(*item, *r);
                    item->_previousSize = l->size;
                    item->_previousModtime = l->modtime;
                }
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
            }
        } else if (hasLocal) {
            if (rec && !localChanged) {
                item = makeItem(path, false, InstructionRemove, SyncFileItem::Down);
                takeLocal(*item, *l);
            } else {
                // New, or changed here while the server removed it: the local content stays.
                item = makeItem(path, false, InstructionNew, SyncFileItem::Up);
                takeLocal(*item, *l);
                markAncestors(path, neededRemotely);
            }
        } else {
            if (rec && !remoteChanged) {
                item = makeItem(path, false, InstructionRemove, SyncFileItem::Up);
                takeRemote(*item, *r);
            } else {
                item = makeItem(path, false, InstructionNew, SyncFileItem::Down);
                takeRemote(*item, *r);
                markAncestors(path, neededLocally);
            }
        }
        if (item)
            decided.insert(path, item);
    }

    // Removed folders, children first: a folder that still holds something that stays is
    // made again on the side that removed it.
    const auto byDepthDescending = [](const QString &a, const QString &b) { return depth(a) > depth(b); };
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
        const DiscoveredEntry &r = remote[path];
        if (neededLocally.contains(path)) {
            auto item = makeItem(path, true, InstructionNew, SyncFileItem::Down);
            takeRemote(*item, r);
            decided.insert(path, item);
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
    for (auto it = decided.cbegin(); it != decided.cend(); ++it) {
        const SyncFileItemPtr &item = it.value();
        if (item->isDirectory() && item->_instruction == InstructionNew)
            folderCreations.append(item);
        else if (item->isDirectory() && item->_instruction == InstructionRemove)
            folderRemovals.append(item);
        else
            files.append(item);
    }
    const auto byPath = [](const SyncFileItemPtr &a, const SyncFileItemPtr &b) { return a->_file < b->_file; };
    std::sort(folderCreations.begin(), folderCreations.end(), [](const SyncFileItemPtr &a, const SyncFileItemPtr &b) {
        return depth(a->_file) != depth(b->_file) ? depth(a->_file) < depth(b->_file) : a->_file < b->_file;
    });
    std::sort(files.begin(), files.end(), byPath);
    std::sort(folderRemovals.begin(), folderRemovals.end(), [](const SyncFileItemPtr &a, const SyncFileItemPtr &b) {
        return depth(a->_file) != depth(b->_file) ? depth(a->_file) > depth(b->_file) : a->_file < b->_file;
    });
    result.items = folderCreations + files + folderRemovals;
    std::sort(result.staleRecords.begin(), result.staleRecords.end());

    qCInfo(lcReconcile) << "Reconciled" << allPaths.size() << "paths into" << result.items.size() << "items:"
                        << folderCreations.size() << "folders to create," << files.size() << "files,"
                        << folderRemovals.size() << "folders to remove";
    return result;
}

} // namespace Vyn
