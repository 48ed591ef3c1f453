#pragma once

#include "syncclocktimer.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>

namespace Vyn {

class AccountState;
class Folder;
class FolderMan;

/**
 * The folder manager's queue of folders waiting for their sync run, and the timers that start
 * them one at a time.
 *
 * First in, first out; a folder that cannot sync is not queued, and one that lost the ability
 * while queued is dropped when its turn comes. A folder queued while it runs (a change made
 * meanwhile) gets a follow-up run; the running one keeps its result. A queued folder starts when
 * no folder runs, after a pause that grows with the previous run's duration. A folder whose
 * runs fail is held back until its wait after the failure is over (Folder::failureBackoffLeft()),
 * also when it was queued while the failing run went on; only the user's forced run
 * (scheduleFolderNext()) does not wait. The time scheduler queues folders whose forced-sync
 * interval passed and retries failed runs once their wait is over; it leaves alone a folder that
 * runs, is queued or is held back.
 *
 * Owned by FolderMan, whose scheduling members it carries out; it announces its changes
 * through the manager's signals folderSyncStateChange() and scheduleQueueChanged().
 */
class SyncRunQueue : public QObject
{
    Q_OBJECT
public:
    explicit SyncRunQueue(FolderMan *folderMan);
    ~SyncRunQueue() override;

    /// Queues a folder for a run; a folder whose runs fail enters once its wait is over.
    void scheduleFolder(Folder *folder);
    /// Queues a folder at the front; it runs whatever its failures.
    void scheduleFolderNext(Folder *folder);
    /// Queues a folder; the next start is not delayed.
    void scheduleFolderForImmediateSync(Folder *folder);
    /// Arms the start timer when a queued folder may start.
    void startScheduledSyncSoon();
    /// Starts the first queued folder that can sync (the start timer's work).
    void startNextFolder();
    /// A folder's run ended: the next queued folder may start.
    void folderSyncFinished(Folder *folder);
    /// Queues the folders whose forced-sync interval passed and retries failed runs.
    void scheduleFoldersByTime();

    /// Takes every occurrence of @p folder out of the queue; true when it was there. Emits nothing.
    bool remove(Folder *folder);
    /// Takes every folder of @p accountState out of the queue, keeping the others' order.
    void removeFoldersOf(const AccountState *accountState);
    /// Forgets every folder: the queue, the running and the last folder (all folders are unloaded).
    void clear();

    [[nodiscard]] bool contains(Folder *folder) const { return _queue.contains(folder); }
    [[nodiscard]] QList<Folder *> folders() const { return _queue; }
    [[nodiscard]] Folder *currentFolder() const { return _currentSyncFolder; }
    [[nodiscard]] bool isAnySyncRunning() const;

    /// Whether scheduled runs may start; switching on arms the start timer for a waiting queue.
    void setSyncEnabled(bool enabled);
    [[nodiscard]] bool isSyncEnabled() const { return _syncEnabled; }

    /// Keeps the set of paused folders, which the remote change poll leaves alone.
    void setFolderPaused(Folder *folder, bool paused);
    [[nodiscard]] bool isFolderPaused(Folder *folder) const { return _pausedFolders.contains(folder); }

private:
    void enqueue(Folder *folder);
    /// Keeps the folder out of the queue until its wait after failed runs is over.
    void holdBack(Folder *folder);
    /// Clears the result of a folder entering the queue, or at its start when it runs now.
    void prepareQueuedFolder(Folder *folder);

    FolderMan *_folderMan;
    QSet<Folder *> _pausedFolders;
    QList<Folder *> _queue;
    /// Folders that enter the queue once their wait after failed runs is over, and until when.
    QHash<Folder *, SyncClock::TimePoint> _heldBack;
    /// Folders queued by the user's forced run: their start does not wait out failures.
    QSet<Folder *> _notHeldBack;
    /// Queued folders that were running then: their result is cleared when their next run starts.
    QSet<Folder *> _preparedAtStart;
    QPointer<Folder> _currentSyncFolder;
    QPointer<Folder> _lastSyncFolder;
    bool _syncEnabled = true;
    bool _nextSyncShouldStartImmediately = false;
    SyncClockTimer _startScheduledSyncTimer;
    SyncClockTimer _timeScheduler;
};

} // namespace Vyn
