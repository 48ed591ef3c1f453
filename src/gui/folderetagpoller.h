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
    /// Replaces the configured remote poll interval in the per-folder rule (the poll timer keeps
    /// its interval); 0 restores the configured one.
    void setRemotePollIntervalForTesting(std::chrono::milliseconds interval);

private:
    FolderMan *_folderMan;
    const SyncRunQueue &_runQueue;
    SyncClockTimer _etagPollTimer;
    QPointer<RequestEtagJob> _currentEtagJob;
    std::chrono::milliseconds _remotePollIntervalOverride{0};
};

} // namespace Vyn
