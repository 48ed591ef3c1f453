#pragma once

#include "syncclocktimer.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>

namespace Vyn {

class Account;
class Folder;
class FolderMan;
class RequestEtagJob;
class SyncRunQueue;

/// What the remote change poll needs of the File Provider domains, which live in a library above.
struct FileProviderPollHooks
{
    /// Whether the account is served by a File Provider domain.
    std::function<bool(const Account &account)> hasDomain;
    /// Has the account's domain list its content again.
    std::function<void(const Account &account)> signalEnumeratorChanged;
};

/**
 * The folder manager's remote change poll: on every tick of the poll timer the folders whose
 * account has no push connection for files, and that are idle and due, check the ETag of their
 * remote root. The folders hand their requests back to the manager; they run one at a time.
 *
 * A folder is due one poll interval after its last run ended; the timer's next tick comes when
 * the first folder that is not due yet becomes due, at the latest one interval later.
 *
 * Each tick also asks for the root ETag of every connected account served by a File Provider
 * domain (without push), and has the domain's content listed again when it changed; what it needs
 * of the domains comes through the hooks, where they exist.
 *
 * Owned by FolderMan, which it asks about its folders, their queue and whether push is ready.
 */
class FolderEtagPoller : public QObject
{
    Q_OBJECT
public:
    FolderEtagPoller(FolderMan *folderMan, const SyncRunQueue &runQueue);
    ~FolderEtagPoller() override;

    void setFileProviderPollHooks(const FileProviderPollHooks &hooks) { _fileProviderPollHooks = hooks; }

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
    /// Asks for the root ETag of every connected File Provider account without push.
    void probeFileProviderRoots();
    /// Arms the poll timer for the first of @p folders that becomes due, at the latest one
    /// timer interval from now.
    void scheduleNextTick(const QList<Folder *> &folders);

    FolderMan *_folderMan;
    const SyncRunQueue &_runQueue;
    SyncClockTimer _etagPollTimer;
    QPointer<RequestEtagJob> _currentEtagJob;
    std::chrono::milliseconds _remotePollIntervalOverride{0};
    FileProviderPollHooks _fileProviderPollHooks;
};

} // namespace Vyn
