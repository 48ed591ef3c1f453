#include "syncplan.h"

#include "csync/utility.h"
#include "syncreconciler.h"

namespace Vyn {

namespace {

/// Whether @p changed holds for an entry strictly below @p folder in @p tree.
template<typename Predicate>
bool anyEntryBelow(const DiscoveredTree &tree, const QString &folder, Predicate changed)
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
bool serverChangedSince(const QString &path, const DiscoveredEntry &remoteEntry, const SyncJournalFileRecord &rec,
                        const DiscoveredTree &local, const DiscoveredTree &remote,
                        const QHash<QString, SyncJournalFileRecord> &records)
{
    if (!rec.isDirectory())
        return remoteEntry.etag != rec._etag || SyncReconciler::checksumsDiffer(remoteEntry.checksumHeader, rec._checksumHeader);
    const bool changedEntry = anyEntryBelow(remote, path, [&records](const QString &below, const DiscoveredEntry &entry) {
        const auto known = records.constFind(below);
        if (known == records.cend() || known->isDirectory() != entry.isDirectory)
            return true;
        return !entry.isDirectory
            && (entry.etag != known->_etag || SyncReconciler::checksumsDiffer(entry.checksumHeader, known->_checksumHeader));
    });
    // Server entries this system cannot take (or a folder that could not be listed) are in the
    // local tree, with their reasons: something there is unknown here.
    return changedEntry
        || anyEntryBelow(local, path, [](const QString &, const DiscoveredEntry &entry) { return !entry.readError.isEmpty(); });
}

/// Whether the local entry at @p path is not what the journal recorded: a file edited, or a
/// folder with anything in it that is new, edited, or could not be read.
bool localChangedSince(const QString &path, const DiscoveredEntry &localEntry, const SyncJournalFileRecord &rec,
                       const DiscoveredTree &local, const QHash<QString, SyncJournalFileRecord> &records)
{
    if (!rec.isDirectory())
        return SyncReconciler::localDiffers(localEntry, rec);
    return anyEntryBelow(local, path, [&records](const QString &below, const DiscoveredEntry &entry) {
        if (!entry.readError.isEmpty())
            return true;
        const auto known = records.constFind(below);
        if (known == records.cend() || known->isDirectory() != entry.isDirectory)
            return true;
        return !entry.isDirectory && SyncReconciler::localDiffers(entry, *known);
    });
}

bool isNameNotSynchronised(const DiscoveredEntry &entry)
{
    return entry.readErrorStatus == SyncFileItem::FileNameInvalid || entry.readErrorStatus == SyncFileItem::FileNameInvalidOnServer
        || entry.readErrorStatus == SyncFileItem::FileIgnored;
}

} // namespace

SyncPlan::SyncPlan(const DiscoveredTree &local, const DiscoveredTree &remote, const QHash<QString, SyncJournalFileRecord> &records)
    : _local(local)
    , _remote(remote)
    , _records(records)
{
    _paths.reserve(local.size() + remote.size());
    for (auto it = local.cbegin(); it != local.cend(); ++it)
        _paths.insert(it.key());
    for (auto it = remote.cbegin(); it != remote.cend(); ++it)
        _paths.insert(it.key());
    for (auto it = records.cbegin(); it != records.cend(); ++it)
        _paths.insert(it.key());
    findUnreadable();
    findRenamedToInvalidNames();
    findTypeClashes();
}

bool SyncPlan::isUnder(const QString &path, const QSet<QString> &folders, QString *found) const
{
    if (folders.isEmpty())
        return false;
    for (QString at = path; !at.isEmpty(); at = Utility::parentPath(at)) {
        if (folders.contains(at)) {
            if (found)
                *found = at;
            return true;
        }
    }
    return false;
}

void SyncPlan::findUnreadable()
{
    // Local entries that could not be read in this run: their state, and that of everything
    // below them, is unknown. Nothing there changes on either side and their records stay.
    for (auto it = _local.cbegin(); it != _local.cend(); ++it) {
        if (!it->readError.isEmpty())
            _unreadable.insert(it.key());
    }
    for (const QString &path : std::as_const(_unreadable))
        SyncReconciler::markAncestors(path, _aboveUnreadable);
}

void SyncPlan::findRenamedToInvalidNames()
{
    // Synced entries renamed here to a name that is not synchronised (its item says so: a name
    // this system or the server refuses, or one a server folder left out of the sync holds):
    // taken for removed, they would be deleted on the server while they live on here. The server
    // keeps them, and everything below them, with their records, until the name is put right.
    QSet<quint64> inodes;
    for (auto it = _local.cbegin(); it != _local.cend(); ++it) {
        if (it->inode != 0 && isNameNotSynchronised(*it))
            inodes.insert(it->inode);
    }
    if (inodes.isEmpty())
        return;
    for (auto it = _records.cbegin(); it != _records.cend(); ++it) {
        if (it->_inode != 0 && inodes.contains(it->_inode) && !_local.contains(it.key()))
            _renamedToInvalidName.insert(it.key());
    }
}

void SyncPlan::findTypeClashes()
{
    // Decided first, since what becomes of the entries below them depends on it.
    for (auto it = _local.cbegin(); it != _local.cend(); ++it) {
        const QString &path = it.key();
        const auto r = _remote.constFind(path);
        if (r == _remote.cend() || r->isDirectory == it->isDirectory || isUnder(path, _unreadable))
            continue;
        const auto rec = _records.constFind(path);
        TypeClash clash = TypeClash::LocalConflictCopy;
        if (rec != _records.cend()) {
            if (rec->isDirectory() == r->isDirectory) {
                if (!serverChangedSince(path, *r, *rec, _local, _remote, _records))
                    clash = TypeClash::ReplaceOnServer;
            } else if (!localChangedSince(path, *it, *rec, _local, _records)) {
                clash = TypeClash::ReplaceLocally;
            }
        }
        _typeClashes.insert(path, clash);
        _typeClashPaths.insert(path);
    }
}

PathPlan SyncPlan::plan(const QString &path) const
{
    PathPlan plan;
    plan.path = path;
    const auto l = _local.constFind(path);
    const auto r = _remote.constFind(path);
    const auto rec = _records.constFind(path);
    plan.local = l != _local.cend() ? &l.value() : nullptr;
    plan.remote = r != _remote.cend() ? &r.value() : nullptr;
    plan.record = rec != _records.cend() ? &rec.value() : nullptr;
    if (QString root; isUnder(path, _unreadable, &root)) {
        plan.unreadable = root == path;
        plan.belowUnreadable = root != path;
        return plan;
    }
    plan.aboveUnreadable = _aboveUnreadable.contains(path);
    plan.renamedToInvalidName = !plan.local && plan.record && isUnder(path, _renamedToInvalidName);
    if (const auto clash = _typeClashes.constFind(path); clash != _typeClashes.cend()) {
        plan.typeClash = *clash;
        return plan;
    }
    if (QString clashPath; isUnder(Utility::parentPath(path), _typeClashPaths, &clashPath)) {
        if (_typeClashes.value(clashPath) == TypeClash::LocalConflictCopy) {
            plan.belowConflictCopy = true;
            plan.belowServerFolder = _remote.value(clashPath).isDirectory;
            return plan;
        }
        // Records below what was a file describe nothing that is there.
        const auto clashRec = _records.constFind(clashPath);
        if (clashRec == _records.cend() || !clashRec->isDirectory())
            plan.record = nullptr;
    }
    // A record of another kind (a file that became a folder) tells nothing about this entry.
    if (plan.record && (plan.local || plan.remote) && plan.record->isDirectory() != plan.isDirectory())
        plan.record = nullptr;
    return plan;
}

SyncDecision SyncPlan::decide(const PathPlan &plan)
{
    const DiscoveredEntry *l = plan.local;
    const DiscoveredEntry *r = plan.remote;
    const SyncJournalFileRecord *rec = plan.record;
    if (plan.belowUnreadable)
        return {SyncAction::Keep};
    if (plan.unreadable) {
        // Something that vanished before anyone knew of it (a short-lived file) needs no word.
        if (l->vanished && !rec && !r)
            return {SyncAction::Keep};
        // Left out on purpose (a symbolic link) is no error; the rest are, of their own kinds.
        return {l->readErrorStatus == SyncFileItem::FileIgnored ? SyncAction::Ignore : SyncAction::Error, l->readError};
    }
    if (!l && !r)
        return {SyncAction::ForgetRecord};
    if (plan.renamedToInvalidName)
        return {SyncAction::Keep};
    if (plan.typeClash) {
        switch (*plan.typeClash) {
        case TypeClash::ReplaceOnServer:
            return {SyncAction::ReplaceThere};
        case TypeClash::ReplaceLocally:
            return {SyncAction::ReplaceHere};
        case TypeClash::LocalConflictCopy:
            break;
        }
        return {SyncAction::ConflictCopy};
    }
    if (plan.belowConflictCopy) // the local entry moves aside as a whole, and the server's folder comes down
        return {r && plan.belowServerFolder ? SyncAction::Download : SyncAction::Keep};

    if (plan.isDirectory()) {
        if (l && r)
            return {rec ? SyncAction::Keep : SyncAction::Record};
        if (l) {
            if (rec && plan.aboveUnreadable)
                return {SyncAction::Keep}; // what is below cannot be read: the folder stays
            return {rec ? SyncAction::RemoveHere : SyncAction::Upload};
        }
        if (rec && plan.aboveUnreadable)
            return {SyncAction::Keep};
        return {rec ? SyncAction::RemoveThere : SyncAction::Download};
    }

    const bool localChanged = l && (!rec || SyncReconciler::localDiffers(*l, *rec));
    const bool remoteChanged = r && (!rec || r->etag != rec->_etag || SyncReconciler::checksumsDiffer(r->checksumHeader, rec->_checksumHeader));
    if (l && r) {
        if (localChanged && remoteChanged)
            return {!rec && SyncReconciler::sameContent(*l, *r) ? SyncAction::Record : SyncAction::ConflictCopy};
        if (localChanged)
            return {SyncAction::Upload};
        if (remoteChanged)
            return {SyncAction::Download};
        // Only the record changes: a record of an older version knows whole seconds only (the
        // nanoseconds are added, so that a later edit within the same second shows), or the file
        // was locked or unlocked on the server.
        const bool addNsec = rec->_modtimeNsec < 0 && l->modtimeNsec >= 0;
        return {addNsec || r->lock != rec->_lockstate ? SyncAction::Record : SyncAction::Keep};
    }
    // Changed on one side while the other removed it: the change stays.
    if (l)
        return {rec && !localChanged ? SyncAction::RemoveHere : SyncAction::Upload};
    return {rec && !remoteChanged ? SyncAction::RemoveThere : SyncAction::Download};
}

} // namespace Vyn
