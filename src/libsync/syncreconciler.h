#pragma once

#include "discoveryphase.h"
#include "syncfileitem.h"

#include <QHash>
#include <QSet>
#include <QStringList>

namespace Vyn {

class SyncJournalFileRecord;

/**
 * Decides what a run does, by comparing each path's local and server state with what the
 * journal remembers of the last run (a three-way comparison). Each path gets one decision (see
 * SyncPlan::decide()); reconcile() makes the items of the decisions, then keeps the folders
 * that what stays needs and puts the items in order.
 *
 * - A file changed (size, modification time to the nanosecond or inode locally; ETag or content
 *   checksum on the server) or new on one side goes to the other side; one removed on one side
 *   and unchanged on the other is removed there.
 * - Changed on both sides: a conflict; the server's version keeps the name and the local one
 *   becomes a conflict copy. New on both sides with equal size and time counts as the same content.
 * - A local entry that could not be read or is not synchronised (see DiscoveredEntry::readError)
 *   becomes an item of its readErrorStatus (an ignored one for FileIgnored, else an error);
 *   nothing at or below it changes on either side, its records stay, and the folders above it
 *   are not removed.
 * - A file removed on one side but changed on the other is brought back, never removed; so is
 *   a removed folder that still holds such files.
 * - A rename shows as a removal plus a new file.
 * - A file replaced by a folder of the same name, or a folder by a file, on one side: the other
 *   side's old entry goes (a file only as the journal knows it, a folder only when everything
 *   in it is as the journal knows it) and the new one takes its place (instruction type change,
 *   item type the new one's). When the other side changed too (the file's content, anything in
 *   the folder), or both sides have something new of different types, it is a conflict: the
 *   server's entry keeps the name and the local one becomes a conflict copy (instruction
 *   conflict, item type the server entry's), which the next run uploads.
 *
 * The items come in propagation order (see propagationPhase()): folders to create (parents
 * first), then files, then folders to remove (children first). A new server entry that comes
 * down early (DiscoveredEntry::comesDownEarly) has its item already: it gets none here, unless
 * the comparison finds more to do with it than to bring it down.
 */
class SyncReconciler
{
public:
    /// Copies what the server says of a file (size, time, ETag, id, checksum, permissions) into @p item.
    static void takeRemote(SyncFileItem &item, const DiscoveredEntry &remote);
    /// The item that brings the server entry @p remote at @p path, which is not here yet, down.
    [[nodiscard]] static SyncFileItemPtr newFromServer(const QString &path, const DiscoveredEntry &remote);
    /// The item that uploads the local file @p local at @p path, which the server does not have.
    [[nodiscard]] static SyncFileItemPtr newFromLocal(const QString &path, const DiscoveredEntry &local);
    /// Whether a file new on both sides is taken for the same content: equal size and time.
    [[nodiscard]] static bool sameContent(const DiscoveredEntry &local, const DiscoveredEntry &remote);
    /// The item of a file changed on both sides (new on both, unless @p recorded): the same
    /// content when new on both with equal size and time, else a conflict.
    [[nodiscard]] static SyncFileItemPtr changedOnBothSides(const QString &path, const DiscoveredEntry &local,
                                                            const DiscoveredEntry &remote, bool recorded);

    /**
     * Whether the local file is not what the journal recorded. Size and whole seconds alone miss
     * an edit of the same size within the same second; the nanoseconds and the inode catch it.
     * Records of older versions have no nanoseconds and compare by seconds. An edit in the very
     * clock tick in which the record was taken shows in none of them: the discovery compared
     * such a file's content (DiscoveredEntry::contentMayDiffer).
     */
    [[nodiscard]] static bool localDiffers(const DiscoveredEntry &local, const SyncJournalFileRecord &rec);
    /// Whether two checksum headers ("SHA1:... MD5:...") hold a checksum of the same type that
    /// differs: the content differs. Without one of a type in common nothing is told.
    [[nodiscard]] static bool checksumsDiffer(const QByteArray &a, const QByteArray &b);

    /// When an item runs: folders are made (and renames run) first, parents first; then files;
    /// then folders are removed, children first. A folder taking a file's place is made with the
    /// folder creations, before its content; a file taking a folder's place comes with the folder
    /// removals, after the folder's content is gone.
    enum class Phase { FolderCreation, File, FolderRemoval };
    [[nodiscard]] static Phase propagationPhase(const SyncFileItem &item);
    /// Appends each of @p items, in their order, to the list of its phase.
    static void appendByPhase(const SyncFileItemVector &items, SyncFileItemVector &folderCreations,
                              SyncFileItemVector &files, SyncFileItemVector &folderRemovals);

    /// Adds the folders above @p path to @p set (stopping at one already in it).
    static void markAncestors(const QString &path, QSet<QString> &set);

    struct Result
    {
        SyncFileItemVector items;
        /// Journal records with nothing left behind them on either side.
        QStringList staleRecords;
        /// Files that the journal knows (the base for "every file is removed").
        int journalFileCount = 0;
    };

    static Result reconcile(const DiscoveredTree &local, const DiscoveredTree &remote,
                            const QHash<QString, SyncJournalFileRecord> &records);
};

} // namespace Vyn
