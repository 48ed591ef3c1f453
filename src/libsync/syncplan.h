#pragma once

#include "csync/syncjournalfilerecord.h"
#include "discoveryphase.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

namespace Vyn {

/// What a run does with one path, decided from its three sides (see SyncPlan::decide()).
enum class SyncAction {
    Keep, ///< nothing to do
    ForgetRecord, ///< gone from both sides: only the journal's record is left, and goes
    Record, ///< alike on both sides: only the journal's record is written
    Upload, ///< the local entry goes to the server, new there or over the server's version
    Download, ///< the server's entry comes here, new here or over the local version
    RemoveHere, ///< removed on the server, unchanged here: the local entry goes
    RemoveThere, ///< removed here, unchanged on the server: the server's entry goes
    ReplaceThere, ///< a file here where the server has a folder (or the reverse), changed only here
    ReplaceHere, ///< a file on the server where a folder is here (or the reverse), changed only there
    ConflictCopy, ///< changed on both sides: the server's version keeps the name, the local one goes aside
    Ignore, ///< left out of the sync on purpose: only reported
    Error, ///< cannot be synchronised in this run; the local entry says why
};

/// A path whose entries are a file on one side and a folder on the other: what becomes of it.
enum class TypeClash {
    ReplaceOnServer, ///< replaced here; the server's old entry goes and the new one goes up
    ReplaceLocally, ///< replaced on the server; the local old entry goes and the new one comes down
    LocalConflictCopy, ///< both sides changed: the local entry becomes a conflict copy
};

/**
 * One path as a run sees it: the local entry, the server's and the journal's record of the last
 * run side by side (each null when that side has none), with what the paths around it settle
 * for it: a local entry above it that could not be read, or a type clash above it.
 */
struct PathPlan
{
    QString path;
    const DiscoveredEntry *local = nullptr;
    const DiscoveredEntry *remote = nullptr;
    /// Null also where the record describes something else than what is there now: an entry of
    /// the other type, or one below a file that became a folder.
    const SyncJournalFileRecord *record = nullptr;
    /// The local entry could not be read (see DiscoveredEntry::readError): nothing there changes.
    bool unreadable = false;
    /// Below an unreadable entry: nothing is decided here.
    bool belowUnreadable = false;
    /// An unreadable entry lies below: the folder stays.
    bool aboveUnreadable = false;
    /// Renamed here to a name that is not synchronised: the server keeps it until the name is right.
    bool renamedToInvalidName = false;
    std::optional<TypeClash> typeClash; ///< at this path
    /// Below a local entry that goes aside as a conflict copy: only the server's folder counts.
    bool belowConflictCopy = false;
    /// With belowConflictCopy: the server's entry of the clash is a folder.
    bool belowServerFolder = false;

    [[nodiscard]] bool isDirectory() const { return local ? local->isDirectory : remote->isDirectory; }
};

/// The decision for one path.
struct SyncDecision
{
    SyncDecision(SyncAction action, QString reason = {})
        : action(action)
        , reason(std::move(reason))
    {
    }

    SyncAction action;
    QString reason; ///< with Error and Ignore: why, in words for the user
};

/**
 * The paths of a run with their three sides (the trees of the discovery and the journal's
 * records), and the decision for each (see decide()). What one path's decision depends on in
 * other paths (unreadable entries, type clashes above it) is worked out here once, before any
 * decision; what a decision asks of other paths (a folder kept for what stays in it, parents
 * made first) is applied by the reconcile after all of them.
 */
class SyncPlan
{
public:
    SyncPlan(const DiscoveredTree &local, const DiscoveredTree &remote, const QHash<QString, SyncJournalFileRecord> &records);

    /// Every path of either side or the journal.
    [[nodiscard]] const QSet<QString> &paths() const { return _paths; }
    [[nodiscard]] PathPlan plan(const QString &path) const;

    /**
     * The one decision for @p plan, from its sides alone: a file changed on one side (or new
     * there) goes to the other; removed on one side and unchanged on the other, it is removed
     * there; changed on both, a conflict (new on both with equal size and time: alike). A folder
     * removed on one side is removed on the other here; the reconcile keeps it where something
     * below it stays.
     */
    [[nodiscard]] static SyncDecision decide(const PathPlan &plan);

private:
    void findUnreadable();
    void findRenamedToInvalidNames();
    void findTypeClashes();
    [[nodiscard]] bool isUnder(const QString &path, const QSet<QString> &folders, QString *found = nullptr) const;

    const DiscoveredTree &_local;
    const DiscoveredTree &_remote;
    const QHash<QString, SyncJournalFileRecord> &_records;
    QSet<QString> _paths;
    QSet<QString> _unreadable;
    QSet<QString> _aboveUnreadable;
    QSet<QString> _renamedToInvalidName;
    QHash<QString, TypeClash> _typeClashes;
    QSet<QString> _typeClashPaths;
};

} // namespace Vyn
