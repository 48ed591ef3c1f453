#pragma once

#include "csync/syncfilestatus.h"
#include "syncfileitemfwd.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <deque>

// The meta-object code registers Vyn::SyncFileItemPtr, for which it needs the whole class.
Q_MOC_INCLUDE("syncfileitem.h")

namespace Vyn {

class SyncEngine;

/**
 * Knows the sync status of every path of one folder, for file-manager badges.
 *
 * Paths being synced (discovered, or touched locally) are "syncing"; items that completed
 * with an error or warning keep that status until a later run completes them cleanly;
 * excluded paths are "excluded"; paths the journal knows are "up to date". Folders above a
 * syncing path sync too, and folders above a problem show a warning. Changes are announced
 * with fileStatusChanged (absolute path) on the engine's thread.
 *
 * Announcements of a run's items and of the folders above them are queued, each path once,
 * and made from the event loop a slice at a time with the status the path has then: a run of
 * many items does not hold up the thread, and a folder above many items that change at once is
 * announced once, not once per item. So are the announcements of all paths of a run when it finishes.
 * A folder above the items is announced only when its status differs from the one it was last
 * announced with: while its items complete one after another it stays "syncing", and file
 * managers are not made to redraw it for each of them. fileStatus() always answers with the
 * current status.
 */
class SyncFileStatusTracker : public QObject
{
    Q_OBJECT
public:
    explicit SyncFileStatusTracker(SyncEngine *syncEngine);
    ~SyncFileStatusTracker() override;

    /// The status of a folder-relative path; the empty path gives the root's status.
    [[nodiscard]] SyncFileStatus fileStatus(const QString &relativePath);

public Q_SLOTS:
    /// A file (absolute path) changed on disk: it syncs until the next run is done with it.
    void slotPathTouched(const QString &fileName);

Q_SIGNALS:
    void fileStatusChanged(const QString &systemFileName, Vyn::SyncFileStatus fileStatus);

private:
    void slotSyncStarted();
    void slotItemDiscovered(const SyncFileItemPtr &item);
    void slotItemCompleted(const SyncFileItemPtr &item);
    void slotSyncFinished();

    [[nodiscard]] bool hasSyncingBelow(const QString &relativePath) const;
    [[nodiscard]] bool hasProblemBelow(const QString &relativePath) const;
    void markSyncing(QSet<QString> &set, const QString &relativePath);
    void unmarkSyncing(QSet<QString> &set, const QString &relativePath);
    void setProblem(const QString &relativePath, SyncFileStatus::SyncFileStatusTag tag);
    void removeProblem(const QString &relativePath);
    /**
     * @p checkExclusion false skips matching the exclude patterns: for items of the current
     * run and the folders above them, which discovery found not excluded already.
     */
    [[nodiscard]] SyncFileStatus statusOf(const QString &relativePath, bool checkExclusion);
    /// @p folderAbove: announced as a folder above other paths, only when its status changed.
    void announce(const QString &relativePath, bool checkExclusion, bool folderAbove);
    /// Queues announcements of @p relativePath and the folders above it.
    void announceWithParents(const QString &relativePath, bool checkExclusion = true);
    void queueAnnouncement(const QString &relativePath, bool checkExclusion, bool folderAbove);
    /// Makes queued announcements for a few milliseconds; a timer goes on with the rest.
    void announceQueued();
    [[nodiscard]] QString absolutePath(const QString &relativePath) const;

    SyncEngine *_syncEngine;
    QSet<QString> _syncing; ///< discovered in the current run, not yet completed
    QSet<QString> _dirty; ///< touched locally since the last run
    QHash<QString, SyncFileStatus::SyncFileStatusTag> _problems; ///< errors and warnings by path
    // Per folder ("" is the root), how many entries of _syncing and _dirty, and how many
    // problems other than exclusions, lie somewhere below it: a status is then found without
    // going through every path, which matters in runs with many items.
    QHash<QString, int> _syncingBelow;
    QHash<QString, int> _problemsBelow;
    struct QueuedAnnouncement
    {
        bool checkExclusion = true; ///< whether the exclude patterns are matched
        bool folderAbove = false; ///< queued only as a folder above other paths
    };
    // Announcements still to be made, in order.
    std::deque<QString> _queuedOrder;
    QHash<QString, QueuedAnnouncement> _queued;
    // The status each folder above a run's paths was last announced with, since the run began.
    QHash<QString, SyncFileStatus> _announcedFolders;
    // The paths of a finished run, announced after the queue, a slice at a time (taken out as
    // they are announced), and the folders above them announced so far (each once).
    QSet<QString> _finishedPaths;
    QSet<QString>::iterator _nextFinished;
    QSet<QString> _finishedFolders;
    QTimer _announceTimer;
};

} // namespace Vyn
