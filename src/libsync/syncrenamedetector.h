#pragma once

#include "discoveryphase.h"
#include "syncfileitem.h"

#include <QHash>
#include <QList>
#include <QString>

namespace Vyn {

class SyncJournalFileRecord;

/**
 * Finds the renames and moves among a run's items, so that they travel as one move instead of
 * a removal plus a new transfer.
 *
 * A local rename: the journal's path is gone locally but still on the server, and a new local
 * path (unknown to the journal and the server) has the inode the journal recorded; a file must
 * also keep its size and modification time. A server rename: the journal's path is gone on the
 * server but still on disk, and a new server path has the file id the journal recorded.
 *
 * The removal and the new-item pair become one rename item (instruction rename, the old path
 * in _file, the new one in _renameTarget, direction Up for a MOVE on the server, Down for a
 * local rename). What lies below a moved folder moves along: entries that match there need no
 * item of their own, and the items left below the old path are rewritten to the new one. An
 * entry there that one side replaced (by a new file, or by an entry of the other type) is
 * replaced under the new path; where the two sides disagree otherwise, nothing at or below that
 * path is done in this run, and the next one sees it with the records moved.
 *
 * Renames are ordered with the folder creations by the depth of their destination, so that a
 * destination's parent exists before the move, and nothing is created inside a moved folder
 * before the move. The order of the items is the propagation order.
 */
class SyncRenameDetector
{
public:
    struct Move
    {
        QString from;
        QString to;
        SyncFileItem::Direction direction = SyncFileItem::None;
    };

    /// Rewrites @p items (propagation order in and out); returns the moves in the order they run.
    static QList<Move> apply(SyncFileItemVector &items, const DiscoveredTree &local, const DiscoveredTree &remote,
                             const QHash<QString, SyncJournalFileRecord> &records);

    /**
     * Moves that both sides show done while the journal knows the entry under its old path: the
     * server carried out a move, and the client stopped before it recorded that. The entry the
     * journal knew (by inode here, by file id on the server) stands under the same new path on
     * both sides, and nothing is left under the old one. The records at and below the old path
     * are put under the new one in @p records, so that the reconcile compares the entries there;
     * the returned rename items (direction None, propagated first) move them in the journal.
     *
     * With virtual files (@p placeholderSuffix not empty) a placeholder's record and its name on
     * disk carry the suffix, the server file's name does not; the user may also have taken the
     * suffix off to have the file. The record then moves to the server's new name plus the suffix.
     * Call before the placeholders are shown to the reconcile as their files.
     */
    [[nodiscard]] static SyncFileItemVector followMovesDone(const DiscoveredTree &local, const DiscoveredTree &remote,
                                                            QHash<QString, SyncJournalFileRecord> &records,
                                                            const QString &placeholderSuffix);

    /// @p path after the @p moves (in their order).
    [[nodiscard]] static QString translate(const QString &path, const QList<Move> &moves);
};

} // namespace Vyn
