/*
 * Decides which folder syncs next and when, so that the queue starts one run at a time. Requests
 * put a folder into _queue or, while it waits after failures, into _heldBack;
 * startScheduledSyncSoon() then arms a single-shot timer whose timeout takes the first folder fit
 * to run. The end of a run must be reported through folderSyncFinished(), which releases
 * _currentSyncFolder and arms the timer again. A second, repeating timer looks for folders that
 * are due. The queue and the sets hold plain folder pointers, so a folder must be taken out before
 * it is deleted.
 */
#include "syncrunqueue.h"

#include "folder.h"
#include "folderman.h"
#include "syncclock.h"
#include "synctiming.h"

#include "libsync/configfile.h"
#include "libsync/syncengine.h"

#include <QLoggingCategory>

#include <optional>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcSyncRunQueue, "holvane.gui.folder.manager", QtInfoMsg)
}

SyncRunQueue::SyncRunQueue(FolderMan *folderMan)
    : _folderMan(folderMan)
{
    _startScheduledSyncTimer.setSingleShot(true);
    connect(&_startScheduledSyncTimer, &SyncClockTimer::timeout, this, &SyncRunQueue::startNextFolder);

    _timeScheduler.setInterval(SyncTiming::timeSchedulerInterval);
    _timeScheduler.setSingleShot(false);
    connect(&_timeScheduler, &SyncClockTimer::timeout, this, &SyncRunQueue::scheduleFoldersByTime);
    _timeScheduler.start();
}

SyncRunQueue::~SyncRunQueue() = default;

void SyncRunQueue::prepareQueuedFolder(Folder *folder)
{
    // A run in progress keeps its result: the follow-up's starts when the follow-up does.
    if (folder->isSyncRunning() || folder == _currentSyncFolder) {
        // startNextFolder() finds the folder in this set and calls prepareToSync() then, just
        // before the new run.
        _preparedAtStart.insert(folder);
        return;
    }
    folder->prepareToSync();
    Q_EMIT _folderMan->folderSyncStateChange(folder);
}

void SyncRunQueue::enqueue(Folder *folder)
{
    // With the entry gone, a hold timer still pending for this folder does nothing when it fires.
    _heldBack.remove(folder);
    prepareQueuedFolder(folder);
    _queue.append(folder);
    Q_EMIT _folderMan->scheduleQueueChanged();
    startScheduledSyncSoon();
}

void SyncRunQueue::scheduleFolder(Folder *folder)
{
    if (!folder) {
        qCCritical(lcSyncRunQueue) << "slotScheduleSync called with null folder";
        return;
    }
    qCInfo(lcSyncRunQueue) << "Schedule folder " << folder->alias() << " to sync!";

    if (_queue.contains(folder)) {
        qCInfo(lcSyncRunQueue) << "Sync for folder " << folder->alias() << " already scheduled, do not enqueue!";
        // Arm the timer even so: the queue may be waiting without one, for example after
        // startNextFolder() found syncing disabled.
        startScheduledSyncSoon();
        return;
    }

    if (!folder->canSync()) {
        qCInfo(lcSyncRunQueue) << "Folder is not ready to sync, not scheduled!";
        Q_EMIT _folderMan->updateFolderViewRequested(folder);
        return;
    }

    if (folder->failureBackoffLeft().count() > 0) {
        holdBack(folder);
        return;
    }
    enqueue(folder);
}

void SyncRunQueue::holdBack(Folder *folder)
{
    // The end time identifies a hold. The same end means that a timer for it is already pending; a
    // different end replaces the entry, and the older timer then finds a value that is not its
    // own.
    const auto until = folder->failureBackoffEnd();
    if (const auto held = _heldBack.constFind(folder); held != _heldBack.cend() && *held == until)
        return; // its timer runs
    const auto wait = folder->failureBackoffLeft();
    qCWarning(lcSyncRunQueue).nospace() << "going to delay the next sync run due to too many synchronization errors "
                                        << std::chrono::duration_cast<std::chrono::seconds>(wait).count() << "s";
    _heldBack.insert(folder, until);
    // The raw pointer is a lookup key here; the guard tells whether the folder still exists before
    // it is used.
    SyncClockTimer::singleShot(wait, this, [this, folder, until, guard = QPointer<Folder>(folder)] {
        // Only the last hold counts; a folder queued meanwhile is not held any more.
        const auto held = _heldBack.constFind(folder);
        if (held == _heldBack.cend() || *held != until)
            return;
        // Erase before scheduling: if some of the wait were still left, holdBack() would find the
        // old entry, take its timer for running and leave the folder held with no timer pending.
        _heldBack.erase(held);
        if (guard)
            scheduleFolder(guard.data());
    });
}

void SyncRunQueue::scheduleFolderNext(Folder *folder)
{
    if (!folder)
        return;
    qCInfo(lcSyncRunQueue) << "Schedule folder " << folder->alias() << " to sync! Front-of-queue.";
    if (!folder->canSync()) {
        qCInfo(lcSyncRunQueue) << "Folder is not ready to sync, not scheduled!";
        return;
    }
    _queue.removeAll(folder);
    // Asked for by the user: it runs whatever its failures.
    _heldBack.remove(folder);
    // startNextFolder() uses this mark up, so the exemption covers one start.
    _notHeldBack.insert(folder);
    prepareQueuedFolder(folder);
    _queue.prepend(folder);
    Q_EMIT _folderMan->scheduleQueueChanged();
    startScheduledSyncSoon();
}

void SyncRunQueue::scheduleFolderForImmediateSync(Folder *folder)
{
    // Set first, because scheduleFolder() may arm the timer, and arming it reads and resets the
    // flag.
    _nextSyncShouldStartImmediately = true;
    scheduleFolder(folder);
}

bool SyncRunQueue::isAnySyncRunning() const
{
    // Counts from just before startSync() until folderSyncFinished(), whatever the folder itself
    // reports; the loop below finds runs that the queue did not start.
    if (_currentSyncFolder)
        return true;
    for (const Folder *f : _folderMan->map()) {
        if (f->isSyncRunning())
            return true;
    }
    return false;
}

void SyncRunQueue::startScheduledSyncSoon()
{
    // A timer already running keeps its delay. During a run nothing is armed; folderSyncFinished()
    // comes back here.
    if (_startScheduledSyncTimer.isActive() || _queue.isEmpty() || isAnySyncRunning())
        return;

    // Stays empty before the first run and when the last folder has been deleted, since the
    // pointer to it then turns null.
    std::optional<SyncTiming::LastRun> lastRun;
    if (_lastSyncFolder)
        lastRun = SyncTiming::LastRun{_lastSyncFolder->msecLastSyncDuration(), _lastSyncFolder->msecSinceLastSync()};

    const bool immediate = _nextSyncShouldStartImmediately;
    if (immediate) {
        _nextSyncShouldStartImmediately = false;
        qCInfo(lcSyncRunQueue) << "Next sync is marked to start immediately, so setting the delay to '0'";
    }
    // A last run of 10 s that ended 1 s ago asks for a pause of 5 s, so 4 s remain.
    const auto delay = SyncTiming::startDelay(lastRun, immediate);
    qCInfo(lcSyncRunQueue) << "Starting the next scheduled sync in" << delay.count() / 1000 << "seconds";
    _startScheduledSyncTimer.start(delay);
}

void SyncRunQueue::startNextFolder()
{
    // A run may have begun while the timer waited. The queue stays as it is and is taken up when
    // that run ends.
    if (isAnySyncRunning()) {
        for (const Folder *f : _folderMan->map()) {
            if (f->isSyncRunning())
                qCInfo(lcSyncRunQueue) << "Currently folder " << f->remoteUrl().toString() << " is running, wait for finish!";
        }
        return;
    }

    if (!_syncEnabled) {
        qCInfo(lcSyncRunQueue) << "FolderMan: Syncing is disabled, no scheduling.";
        return;
    }

    qCDebug(lcSyncRunQueue) << "folderQueue size: " << _queue.size();
    if (_queue.isEmpty())
        return;

    Folder *folder = nullptr;
    while (!_queue.isEmpty()) {
        Folder *candidate = _queue.takeFirst();
        const bool forced = _notHeldBack.remove(candidate);
        if (!candidate || !candidate->canSync())
            continue;
        // Queued while its run failed (a change made meanwhile): it waits out the failure first.
        if (!forced && candidate->failureBackoffLeft().count() > 0) {
            if (!_queue.contains(candidate))
                holdBack(candidate);
            continue;
        }
        folder = candidate;
        break;
    }
    Q_EMIT _folderMan->scheduleQueueChanged();
    if (!folder)
        return;

    if (_preparedAtStart.remove(folder))
        folder->prepareToSync();
    _folderMan->registerFolderWithSocketApi(folder);
    // a folder whose directory appeared since it was added gets its watcher now
    folder->registerFolderWatcher();
    // Set before startSync(), so that a run that ends at once is still recognised by
    // folderSyncFinished().
    _currentSyncFolder = folder;
    folder->startSync(QStringList());
}

void SyncRunQueue::folderSyncFinished(Folder *folder)
{
    if (folder == _currentSyncFolder) {
        _lastSyncFolder = _currentSyncFolder;
        _currentSyncFolder = nullptr;
    } else if (_currentSyncFolder) {
        return;
    }
    bool anyRunning = false;
    for (const Folder *other : _folderMan->map())
        anyRunning = anyRunning || other->isSyncRunning();
    if (!anyRunning)
        startScheduledSyncSoon();
}

void SyncRunQueue::scheduleFoldersByTime()
{
    // A copy, since scheduling emits signals whose receivers may change the map.
    const QList<Folder *> folders = _folderMan->map().values();
    for (Folder *f : folders) {
        if (!f || !f->canSync() || f->etagJob())
            continue;
        // A folder that runs, waits in the queue or waits out its failures gets its run anyway.
        if (f == _currentSyncFolder || f->isSyncRunning() || _queue.contains(f) || _heldBack.contains(f))
            continue;
        const auto sinceLastSync = f->msecSinceLastSync();
        const auto forceSyncInterval = ConfigFile().forceSyncInterval();
        const int failures = f->consecutiveFailingSyncs();
        const auto anotherSyncNeeded = f->syncEngine().isAnotherSyncNeeded();
        switch (SyncTiming::timeScheduleReason(sinceLastSync, forceSyncInterval, failures,
                                               anotherSyncNeeded == SyncEngine::DelayedFollowUp, f->failureBackoffLeft())) {
        case SyncTiming::TimeScheduleReason::ForceSyncIntervalPassed:
            qCInfo(lcSyncRunQueue) << "Scheduling folder" << f->alias() << "because it has been" << sinceLastSync.count() << "ms "
                                << "since the last sync";
            // Goes through scheduleFolder(), so a wait after failures still applies although the
            // interval has passed.
            scheduleFolder(f);
            break;
        case SyncTiming::TimeScheduleReason::Retry:
            qCInfo(lcSyncRunQueue) << "Scheduling folder" << f->alias() << ", the last" << failures << "syncs failed"
                                << ", anotherSyncNeeded" << int(anotherSyncNeeded) << ", last status:"
                                << f->syncResult().statusString() << ", time since last sync:" << sinceLastSync.count();
            scheduleFolder(f);
            break;
        case SyncTiming::TimeScheduleReason::None:
            break;
        }
    }
}

bool SyncRunQueue::remove(Folder *folder)
{
    // The marks go too, or a later folder object at the same address would inherit them.
    _preparedAtStart.remove(folder);
    _heldBack.remove(folder);
    _notHeldBack.remove(folder);
    return _queue.removeAll(folder) > 0;
}

void SyncRunQueue::removeFoldersOf(const AccountState *accountState)
{
    _queue.removeIf([this, accountState](Folder *f) {
        if (f->accountState() != accountState)
            return false;
        _preparedAtStart.remove(f);
        _notHeldBack.remove(f);
        return true;
    });
    Q_EMIT _folderMan->scheduleQueueChanged();
}

void SyncRunQueue::clear()
{
    // Timers that are still pending need no stopping: the start timer finds an empty queue and the
    // hold timers find no entry.
    _lastSyncFolder = nullptr;
    _currentSyncFolder = nullptr;
    _queue.clear();
    _heldBack.clear();
    _notHeldBack.clear();
    _preparedAtStart.clear();
}

void SyncRunQueue::setSyncEnabled(bool enabled)
{
    // This arms the timer; startNextFolder() reads the flag when it fires, after the assignment
    // below.
    if (!_syncEnabled && enabled && !_queue.isEmpty())
        startScheduledSyncSoon();
    _syncEnabled = enabled;
    Q_EMIT _folderMan->folderSyncStateChange(nullptr);
}

void SyncRunQueue::setFolderPaused(Folder *folder, bool paused)
{
    // Records the state without touching the queue; startNextFolder() goes by canSync().
    if (paused)
        _pausedFolders.insert(folder);
    else
        _pausedFolders.remove(folder);
}

} // namespace Vyn
