#include "syncreconciler.h"

#include "syncplan.h"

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

bool SyncReconciler::sameContent(const DiscoveredEntry &local, const DiscoveredEntry &remote)
{
    return local.size == remote.size && local.modtime == remote.modtime;
}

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
    item.setLockInfo(remote.lock);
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

namespace {

/// The items the decisions make, by path, and what they ask of the folders above them.
struct ReconcileItems
{
    QHash<QString, SyncFileItemPtr> byPath;
    QStringList removedHere; ///< folders the server removed, still here: they go unless something in them stays
    QStringList removedThere; ///< folders removed here, still on the server: likewise
    QSet<QString> neededThere; ///< folders that must be on the server because something below them stays
    QSet<QString> neededHere; ///< folders that must be here because something below them stays
};

/// The item of a path that is a file on one side and a folder on the other.
SyncFileItemPtr typeClashItem(const PathPlan &plan, SyncAction action, ReconcileItems &out)
{
    const DiscoveredEntry &l = *plan.local;
    const DiscoveredEntry &r = *plan.remote;
    SyncFileItemPtr item;
    if (action == SyncAction::ReplaceThere) {
        item = makeItem(plan.path, l.isDirectory, InstructionTypeChange, SyncFileItem::Up);
        takeLocal(*item, l);
        // The server's old file is removed only in the version seen here.
        item->_etag = r.etag;
        SyncReconciler::markAncestors(plan.path, out.neededThere);
    } else {
        const bool conflict = action == SyncAction::ConflictCopy;
        item = makeItem(plan.path, r.isDirectory, conflict ? InstructionConflict : InstructionTypeChange, SyncFileItem::Down);
        SyncReconciler::takeRemote(*item, r);
        if (conflict) {
            item->_previousSize = l.size;
            item->_previousModtime = l.modtime;
        }
        SyncReconciler::markAncestors(plan.path, out.neededHere);
    }
    qCInfo(lcReconcile) << plan.path << "is a" << (l.isDirectory ? "folder" : "file") << "here and a"
                        << (r.isDirectory ? "folder" : "file") << "on the server:" << int(*plan.typeClash);
    return item;
}

/// The item of a local entry that could not be read or is left out of the sync.
SyncFileItemPtr unreadableItem(const PathPlan &plan, const SyncDecision &decision)
{
    const DiscoveredEntry &l = *plan.local;
    const bool wasDirectory = plan.record ? plan.record->isDirectory() : plan.remote ? plan.remote->isDirectory : l.isDirectory;
    auto item = makeItem(plan.path, wasDirectory, decision.action == SyncAction::Ignore ? InstructionIgnore : InstructionError,
                         SyncFileItem::None);
    item->_status = l.readErrorStatus;
    item->_errorString = decision.reason;
    item->_httpErrorCode = static_cast<quint16>(l.readErrorHttpCode);
    qCWarning(lcReconcile) << "Leaving" << plan.path << "alone on both sides:" << decision.reason;
    return item;
}

/// The item of an entry alike on both sides: only its record is written.
SyncFileItemPtr recordItem(const PathPlan &plan)
{
    if (plan.isDirectory()) {
        auto item = makeItem(plan.path, true, InstructionUpdateMetadata, SyncFileItem::None);
        SyncReconciler::takeRemote(*item, *plan.remote);
        return item;
    }
    if (!plan.record) // new on both sides, alike
        return SyncReconciler::changedOnBothSides(plan.path, *plan.local, *plan.remote, false);
    // Only what the journal keeps of the file changes: a record of an older version knows whole
    // seconds only (the nanoseconds are added), or the file was locked or unlocked on the server.
    auto item = SyncFileItem::fromSyncJournalFileRecord(*plan.record);
    item->_instruction = InstructionUpdateMetadata;
    item->_direction = SyncFileItem::None;
    item->setLockInfo(plan.remote->lock);
    if (plan.record->_modtimeNsec < 0 && plan.local->modtimeNsec >= 0) {
        item->_modtimeNsec = plan.local->modtimeNsec;
        item->_inode = plan.local->inode;
    }
    return item;
}

/// The item that carries out @p decision at @p plan's path; none where nothing is propagated (yet).
SyncFileItemPtr reconcileItem(const PathPlan &plan, const SyncDecision &decision, ReconcileItems &out)
{
    const SyncAction action = decision.action;
    const QString &path = plan.path;
    const DiscoveredEntry *l = plan.local;
    const DiscoveredEntry *r = plan.remote;
    if (plan.typeClash)
        return typeClashItem(plan, action, out);
    switch (action) {
    case SyncAction::Keep:
        if (plan.unreadable)
            qCInfo(lcReconcile) << "Ignoring" << path << "which was gone before it could be read";
        else if (plan.renamedToInvalidName)
            qCInfo(lcReconcile) << "Keeping" << path << "on the server: renamed here to a name that is not synchronised";
        return {};
    case SyncAction::Ignore:
    case SyncAction::Error:
        return unreadableItem(plan, decision);
    case SyncAction::Record:
        return recordItem(plan);
    case SyncAction::ConflictCopy:
        return SyncReconciler::changedOnBothSides(path, *l, *r, plan.record != nullptr);
    case SyncAction::Upload:
        if (l && r) {
            auto item = makeItem(path, false, InstructionSync, SyncFileItem::Up);
            takeLocal(*item, *l);
            item->_etag = r->etag;
            item->_fileId = r->fileId;
            item->setLockInfo(r->lock);
            return item;
        }
        SyncReconciler::markAncestors(path, out.neededThere);
        if (l->isDirectory) {
            auto item = makeItem(path, true, InstructionNew, SyncFileItem::Up);
            takeLocal(*item, *l);
            return item;
        }
        return SyncReconciler::newFromLocal(path, *l);
    case SyncAction::Download:
        if (plan.belowConflictCopy)
            return SyncReconciler::newFromServer(path, *r);
        if (l && r) {
            auto item = makeItem(path, false, InstructionSync, SyncFileItem::Down);
            SyncReconciler::takeRemote(*item, *r);
            item->_previousSize = l->size;
            item->_previousModtime = l->modtime;
            return item;
        }
        SyncReconciler::markAncestors(path, out.neededHere);
        // One that comes down early has its item already.
        return r->comesDownEarly ? SyncFileItemPtr() : SyncReconciler::newFromServer(path, *r);
    case SyncAction::RemoveHere:
        if (l->isDirectory) {
            out.removedHere.append(path);
            return {};
        }
        return [&] {
            auto item = makeItem(path, false, InstructionRemove, SyncFileItem::Down);
            takeLocal(*item, *l);
            return item;
        }();
    case SyncAction::RemoveThere:
        if (r->isDirectory) {
            out.removedThere.append(path);
            return {};
        }
        return [&] {
            auto item = makeItem(path, false, InstructionRemove, SyncFileItem::Up);
            SyncReconciler::takeRemote(*item, *r);
            return item;
        }();
    case SyncAction::ForgetRecord:
    case SyncAction::ReplaceThere:
    case SyncAction::ReplaceHere:
        break;
    }
    return {};
}

/// Folders removed on one side, children first: a folder that still holds something that stays
/// is made again on the side that removed it, else it is removed on the other.
void settleRemovedFolders(ReconcileItems &out, const DiscoveredTree &local, const DiscoveredTree &remote)
{
    const auto byDepthDescending = [](const QString &a, const QString &b) { return Utility::pathDepth(a) > Utility::pathDepth(b); };
    std::sort(out.removedHere.begin(), out.removedHere.end(), byDepthDescending);
    for (const QString &path : std::as_const(out.removedHere)) {
        const bool stays = out.neededThere.contains(path);
        auto item = makeItem(path, true, stays ? InstructionNew : InstructionRemove, stays ? SyncFileItem::Up : SyncFileItem::Down);
        takeLocal(*item, local[path]);
        out.byPath.insert(path, item);
        if (stays)
            SyncReconciler::markAncestors(path, out.neededThere);
    }
    std::sort(out.removedThere.begin(), out.removedThere.end(), byDepthDescending);
    for (const QString &path : std::as_const(out.removedThere)) {
        const DiscoveredEntry &r = remote[path];
        if (out.neededHere.contains(path)) {
            out.byPath.insert(path, SyncReconciler::newFromServer(path, r));
            SyncReconciler::markAncestors(path, out.neededHere);
        } else {
            auto item = makeItem(path, true, InstructionRemove, SyncFileItem::Up);
            SyncReconciler::takeRemote(*item, r);
            out.byPath.insert(path, item);
        }
    }
}

/// @p items in propagation order (see SyncReconciler::propagationPhase()).
SyncFileItemVector reconcileOrder(const SyncFileItemVector &items)
{
    SyncFileItemVector folderCreations;
    SyncFileItemVector files;
    SyncFileItemVector folderRemovals;
    SyncReconciler::appendByPhase(items, folderCreations, files, folderRemovals);
    const auto depth = [](const SyncFileItemPtr &item) { return Utility::pathDepth(item->_file); };
    std::sort(folderCreations.begin(), folderCreations.end(), [&depth](const SyncFileItemPtr &a, const SyncFileItemPtr &b) {
        return depth(a) != depth(b) ? depth(a) < depth(b) : a->_file < b->_file;
    });
    std::sort(files.begin(), files.end(), [](const SyncFileItemPtr &a, const SyncFileItemPtr &b) { return a->_file < b->_file; });
    std::sort(folderRemovals.begin(), folderRemovals.end(), [&depth](const SyncFileItemPtr &a, const SyncFileItemPtr &b) {
        return depth(a) != depth(b) ? depth(a) > depth(b) : a->_file < b->_file;
    });
    return folderCreations + files + folderRemovals;
}

} // namespace

SyncReconciler::Result SyncReconciler::reconcile(const DiscoveredTree &local, const DiscoveredTree &remote,
                                                 const QHash<QString, SyncJournalFileRecord> &records)
{
    Result result;
    for (auto it = records.cbegin(); it != records.cend(); ++it) {
        if (it->_type == ItemTypeFile)
            ++result.journalFileCount;
    }
    // One decision per path, each from its own three sides; what the decisions ask of the
    // folders above them, and the order, are applied after all of them.
    const SyncPlan plan(local, remote, records);
    ReconcileItems out;
    for (const QString &path : plan.paths()) {
        const PathPlan pathPlan = plan.plan(path);
        const SyncDecision decision = SyncPlan::decide(pathPlan);
        if (decision.action == SyncAction::ForgetRecord)
            result.staleRecords.append(path);
        else if (SyncFileItemPtr item = reconcileItem(pathPlan, decision, out))
            out.byPath.insert(path, item);
    }
    settleRemovedFolders(out, local, remote);
    result.items = reconcileOrder(out.byPath.values());
    std::sort(result.staleRecords.begin(), result.staleRecords.end());
    qCInfo(lcReconcile) << "Reconciled" << plan.paths().size() << "paths into" << result.items.size() << "items";
    return result;
}

} // namespace Vyn
