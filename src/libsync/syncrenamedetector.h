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
 * A local rename: the journal's path is gone locally, and a new local path (unknown to the
 * journal and the server) has the inode the journal recorded; a file must also keep its size and
 * modification time. A server rename: the journal's path is gone on the server, and a new server
 * path has the file id the journal recorded. Both at once: the entry moved on both sides. A file
 * made on one side under the name of a folder that side moved away does not hide the move: the
 * folder moves as a whole, and the file then goes to the other side under that name. Nor does a
 * file under the name of a file that side moved (the journal's inode, or file id, stands at the
 * new path): the file it took the name from moves, and it goes to the other side as a new one
 * (or, taken on both sides, meets the other side's new file there).
 * Nothing is moved into a local folder that goes aside as a conflict copy (the server made a file
 * of its name): what was moved there stays under its old path on the server, and the next run,
 * with the conflict copy in place, moves it into the copy.
 *
 * An entry moved on one side only goes to the folder and name that side gave it, in that folder
 * as it ends up: a file renamed here inside a folder that the server renamed ends up under the
 * server's folder name with its new name. An entry moved on both sides to different places ends
 * up where the server has it, as the server's version wins when both sides changed a file.
 *
 * The removal and the new-item pair become one rename item (instruction rename, the old path
 * in _file, the new one in _renameTarget, direction Up for a MOVE on the server, Down for a
 * local rename); _originalFile holds the journal's path, from which the records move, which is
 * not _file when the other side moved the entry too. An entry both sides have where it goes
 * while the journal has it elsewhere is a rename item of direction None: only the records move.
 * What lies below a moved folder moves along: entries that match there need no item of their own, and the items left below the old path are rewritten to the new one. An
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
        QString from; ///< where the side that moves has it (the journal too, for direction None)
        QString to;
        SyncFileItem::Direction direction = SyncFileItem::None;
        QString recordedFrom; ///< where the journal has it (both sides moved it: not @c from)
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
    /// The journal's path @p path after the @p moves: where its record goes.
    [[nodiscard]] static QString recordedPath(const QString &path, const QList<Move> &moves);
    /// The path on disk @p path after the local renames among the @p moves: where the entry is then.
    [[nodiscard]] static QString localPath(const QString &path, const QList<Move> &moves);
};

} // namespace Vyn
