/*
 * Looks for remote changes on a timer by asking for etags. Each tick queues checks for the folders
 * without ready push notifications, probes the root etag of accounts that have a file provider
 * domain, and then sets the time of the next tick. Folder checks have two stages: a queued call
 * goes to the folder, and runOneEtagJob() separately picks up a job that a folder holds and starts
 * it, unless one is already current.
 */
#include "folderetagpoller.h"

#include "accountmanager.h"
#include "accountstate.h"
#include "folder.h"
#include "folderman.h"
#include "syncrunqueue.h"

#include "libsync/account.h"
#include "libsync/configfile.h"
#include "libsync/requestetagjob.h"

#include <QLoggingCategory>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcFolderEtagPoller, "holvane.gui.folder.manager", QtInfoMsg)
}

FolderEtagPoller::FolderEtagPoller(FolderMan *folderMan, const SyncRunQueue &runQueue)
    : _folderMan(folderMan)
    , _runQueue(runQueue)
{
    // This interval is also the longest wait that scheduleNextTick() sets: a folder that falls due
    // earlier can shorten it, but nothing extends it.
    _etagPollTimer.setInterval(ConfigFile().remotePollInterval());
    connect(&_etagPollTimer, &SyncClockTimer::timeout, this, &FolderEtagPoller::pollTick);
    _etagPollTimer.start();
}

FolderEtagPoller::~FolderEtagPoller() = default;

RequestEtagJob *FolderEtagPoller::currentEtagJob() const
{
    return _currentEtagJob.data();
}

void FolderEtagPoller::setRemotePollIntervalForTesting(std::chrono::milliseconds interval)
{
    _remotePollIntervalOverride = interval;
}

void FolderEtagPoller::pollTick()
{
    qCInfo(lcFolderEtagPoller) << "Etag poll timer timeout";

    const QList<Folder *> folders = _folderMan->map().values();
    qCInfo(lcFolderEtagPoller) << "Folders to sync:" << folders.size();

    // Folders with ready push notifications stay out of the scheduling as well as the checks, so
    // they cannot pull the next tick forward.
    QList<Folder *> foldersToRun;
    for (Folder *f : folders) {
        if (!_folderMan->pushNotificationsFilesReady(f->accountState()->account()))
            foldersToRun.append(f);
    }
    qCInfo(lcFolderEtagPoller) << "Number of folders that don't use push notifications:" << foldersToRun.size();

    runEtagJobsIfPossible(foldersToRun);
    probeFileProviderRoots();
    scheduleNextTick(foldersToRun);
}

// Both hooks may be unset: without hasDomain every account is skipped, and without
// signalEnumeratorChanged a changed etag is only stored.
void FolderEtagPoller::probeFileProviderRoots()
{
    qCInfo(lcFolderEtagPoller) << "Checking root folder ETags for file provider domains.";
    const auto accountStates = AccountManager::instance()->accounts();
    for (const AccountStatePtr &accountState : accountStates) {
        const AccountPtr account = accountState->account();
        if (!account)
            continue;
        const QString name = account->displayName();
        if (!FolderMan::canPollFileProviderEtag(*accountState)) {
            qCDebug(lcFolderEtagPoller) << "Account" << name << "is not connected, skipping File Provider ETag check.";
            continue;
        }
        if (!_fileProviderPollHooks.hasDomain || !_fileProviderPollHooks.hasDomain(*account)) {
            qCDebug(lcFolderEtagPoller) << "Account" << name << "has no file provider domain, skipping.";
            continue;
        }
        if (_folderMan->pushNotificationsFilesReady(account)) {
            qCDebug(lcFolderEtagPoller) << "Account" << name << "uses push notifications, skipping ETag check";
            continue;
        }
        qCInfo(lcFolderEtagPoller) << "Fetching root ETag for file provider domain of account:" << name;
        // Each tick asks again, also while an earlier probe of the account is still under way.
        auto *job = new RequestEtagJob(account, QStringLiteral("/"), _folderMan);
        job->setTimeout(60000);
        // The poller is the context object, so a reply is dropped once the poller is gone, even if
        // the job, a child of _folderMan, still exists. The lambda holds its own shared pointer,
        // which keeps the account alive for the reply.
        connect(job, &RequestEtagJob::etagRetrieved, this, [this, account, name](const QByteArray &etag) {
            qCDebug(lcFolderEtagPoller) << "Root ETag retrieved for account" << name << ":" << etag;
            if (etag == account->lastRootETag()) {
                qCDebug(lcFolderEtagPoller) << "Root ETag unchanged for account" << name;
                return;
            }
            qCInfo(lcFolderEtagPoller) << "Root ETag changed for" << name << "from" << account->lastRootETag() << "to" << etag
                                       << ", signaling file provider domain.";
            // Stored before the signal, so that the reply of an overlapping probe with the same
            // etag ends as unchanged and does not signal again.
            account->setLastRootETag(etag);
            if (_fileProviderPollHooks.signalEnumeratorChanged)
                _fileProviderPollHooks.signalEnumeratorChanged(*account);
        });
        job->start();
    }
}

// An override of zero or less counts as not set, and the configured interval applies.
std::chrono::milliseconds FolderEtagPoller::pollInterval() const
{
    return _remotePollIntervalOverride.count() > 0 ? _remotePollIntervalOverride : ConfigFile().remotePollInterval();
}

void FolderEtagPoller::scheduleNextTick(const QList<Folder *> &folders)
{
    // A folder that is not due yet is checked as soon as its interval has passed, not one
    // whole interval later: the next tick comes when the first of them becomes due.
    const auto now = SyncClock::now();
    auto next = now + _etagPollTimer.interval();
    const auto interval = pollInterval();
    // With an interval of 30 s and a folder last synced 20 s ago, due is 10 s from now and becomes
    // next. A folder synced 40 s ago gives a time in the past and is ignored, because its check
    // was already considered in this tick.
    for (const Folder *f : folders) {
        const auto due = now + (interval - f->msecSinceLastSync());
        if (due > now && due < next)
            next = due;
    }
    _etagPollTimer.startAt(next);
}

void FolderEtagPoller::runEtagJobsIfPossible(const QList<Folder *> &folders)
{
    for (Folder *f : folders)
        runEtagJobIfPossible(f);
}

// A refusal leaves nothing behind to undo: the method just returns, and the folder can be offered
// again later.
void FolderEtagPoller::runEtagJobIfPossible(Folder *folder)
{
    qCInfo(lcFolderEtagPoller) << "Run etag job on folder" << folder;
    if (!folder)
        return;

    if (folder->isSyncRunning()) {
        qCInfo(lcFolderEtagPoller) << "Can not run etag job: Sync is running";
        return;
    }
    if (_runQueue.contains(folder)) {
        qCInfo(lcFolderEtagPoller) << "Can not run etag job: Folder is already scheduled";
        return;
    }
    if (_runQueue.isFolderPaused(folder)) {
        qCInfo(lcFolderEtagPoller) << "Can not run etag job: Folder is disabled";
        return;
    }
    if (folder->etagJob() || folder->isBusy() || !folder->canSync()) {
        qCInfo(lcFolderEtagPoller) << "Can not run etag job: Folder is busy";
        return;
    }

    // Folders with ready push notifications need not wait for the interval. pollTick() filters
    // them out beforehand, so this half matters when a folder is passed in another way.
    if (_folderMan->pushNotificationsFilesReady(folder->accountState()->account()) || folder->msecSinceLastSync() >= pollInterval()) {
        // The slot is looked up by name at run time, so renaming it breaks this call without a
        // compile error. Being queued, it runs only once control is back in the event loop.
        QMetaObject::invokeMethod(folder, "slotRunEtagJob", Qt::QueuedConnection);
        return;
    }
    qCInfo(lcFolderEtagPoller) << "Can not run etag job: Polltime not reached";
}

void FolderEtagPoller::runOneEtagJob()
{
    if (_currentEtagJob)
        return; // one request on the wire at a time

    // The loop sets folder and _currentEtagJob together, so folder is not null where the job is
    // started below.
    Folder *folder = nullptr;
    for (Folder *f : _folderMan->map()) {
        if (f->etagJob()) {
            _currentEtagJob = f->etagJob();
            folder = f;
            break;
        }
    }

    // No folder holds an etag job. Before a restart, both the queue's current folder and the
    // running state of each folder are checked, so that no sync is cut off.
    if (!_currentEtagJob) {
        if (_runQueue.currentFolder())
            return;
        for (const Folder *f : _folderMan->map()) {
            if (f->isSyncRunning())
                return;
        }
        // Nothing runs: a pending restart can happen now.
        if (_folderMan->appRestartRequired())
            FolderMan::restartApplication();
        return;
    }

    qCDebug(lcFolderEtagPoller) << "Scheduling" << folder->remoteUrl().toString() << "to check remote ETag";
    _currentEtagJob->start();
}

} // namespace Vyn
