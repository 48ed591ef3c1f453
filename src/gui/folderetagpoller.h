#pragma once

#include "syncclocktimer.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <chrono>

namespace Vyn {

class Folder;
class FolderMan;
class RequestEtagJob;
class SyncRunQueue;

/**
 * The folder manager's remote change poll: on every tick of the poll timer the folders whose
 * account has no push connection for files, and that are idle and due, check the ETag of their
 * remote root. The folders hand their requests back to the manager; they run one at a time.
 *
 * A folder is due one poll interval after its last run ended; the timer's next tick comes when
 * the first folder that is not due yet becomes due, at the latest one interval later.
 *
 * Owned by FolderMan, which it asks about its folders, their queue and whether push is ready.
 */
class FolderEtagPoller : public QObject
{
    Q_OBJECT
public:
    FolderEtagPoller(FolderMan *folderMan, const SyncRunQueue &runQueue);
    ~FolderEtagPoller() override;

    /// One tick: every folder without push checks its ETag when it may.
    void pollTick();
    /// Lets each folder in @p folders check its remote ETag when it may (see runEtagJobIfPossible()).
    void runEtagJobsIfPossible(const QList<Folder *> &folders);
    /// Lets @p folder check its remote ETag unless it syncs, is queued, paused or busy, or was
    /// synced less than one poll interval ago (without push notifications).
    void runEtagJobIfPossible(Folder *folder);
    /// Starts the first pending folder request, unless one is on the wire.
    void runOneEtagJob();
    /// The folder ETag request on the wire now; null when none.
    [[nodiscard]] RequestEtagJob *currentEtagJob() const;
    /// Replaces the configured remote poll interval in the per-folder rule and in the choice of
    /// the next tick (the poll timer's longest interval stays); 0 restores the configured one.
    void setRemotePollIntervalForTesting(std::chrono::milliseconds interval);

private:
    /// The remote poll interval: the configured one, read anew each time, or the test's.
    [[nodiscard]] std::chrono::milliseconds pollInterval() const;
    /// Arms the poll timer for the first of @p folders that becomes due, at the latest one
    /// timer interval from now.
    void scheduleNextTick(const QList<Folder *> &folders);

    FolderMan *_folderMan;
    const SyncRunQueue &_runQueue;
    SyncClockTimer _etagPollTimer;
    QPointer<RequestEtagJob> _currentEtagJob;
    std::chrono::milliseconds _remotePollIntervalOverride{0};
};

} // namespace Vyn
