#pragma once

#include "accountstatefwd.h"
#include "folderdefinition.h"
#include "syncclock.h"
#include "csync/pinstate.h"
#include "csync/syncjournaldb.h"
#include "libsync/errorcategory.h"
#include "libsync/syncfileitemfwd.h"
#include "libsync/syncresult.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUrl>

#include <chrono>
#include <memory>

class QDateTime;
class QTimer;

namespace Vyn {

class FolderPrivate;
class FolderWatcher;
class ProgressInfo;
class RequestEtagJob;
class SyncEngine;
class SyncOptions;

namespace Utility {
class MacSandboxPersistentAccess;
}

/**
 * One sync connection between a local folder and a remote path of one account.
 *
 * Owns the folder's sync engine, journal, virtual-files plug-in, local-discovery tracker and
 * run log, and keeps the result of its current or last run. FolderMan creates the folders,
 * decides when each one runs (startSync()) and learns of the end through syncFinished().
 */
class Folder : public QObject
{
    Q_OBJECT
public:
    using Map = QMap<QString, Folder *>;

    /// Why a watched path is reported.
    enum class ChangeReason {
        Other = 0, ///< an ordinary change notification
        UnLock = 1, ///< a file that another application held locked has become free
    };
    Q_ENUM(ChangeReason)

    /// The kind of items a run summary speaks of.
    enum LogStatus {
        LogStatusRemove = 0,
        LogStatusRename = 1,
        LogStatusMove = 2,
        LogStatusNew = 3,
        LogStatusError = 4,
        LogStatusConflict = 5,
        LogStatusUpdated = 6,
        LogStatusFileLocked = 7,
    };
    Q_ENUM(LogStatus)

    Folder(const FolderDefinition &definition, AccountState *accountState, std::unique_ptr<Vfs> vfs,
           QObject *parent = nullptr);
    ~Folder() override;

    [[nodiscard]] AccountState *accountState() const;
    [[nodiscard]] const FolderDefinition &definition() const;

    // --- paths and names ---
    /// The canonical local path, ending in "/".
    [[nodiscard]] QString path() const;
    /// The canonical local path without trailing separator.
    [[nodiscard]] QString cleanPath() const;
    /// The local path for display: below the home directory without it, no trailing "/".
    [[nodiscard]] QString shortGuiLocalPath() const;
    [[nodiscard]] QString alias() const;
    [[nodiscard]] QString remotePath() const;
    [[nodiscard]] QString remotePathTrailingSlash() const;
    /// A full server path made relative to this folder's remote root, as the journal stores it.
    [[nodiscard]] QString fulllRemotePathToPathInSyncJournalDb(const QString &fullRemotePath) const;
    [[nodiscard]] QUrl remoteUrl() const;
    /// The remote path without leading "/", or the application name for the server root.
    [[nodiscard]] QString shortGuiRemotePathOrAppName() const;
    [[nodiscard]] QString sidebarDisplayName() const;

    // --- state ---
    [[nodiscard]] SyncResult syncResult() const;
    /// Paused by the user, or held while the mass-deletion question waits for an answer.
    [[nodiscard]] bool syncPaused() const;
    /// Stores the user's paused flag, saves the folder and tells everyone when the folder's paused
    /// state changed; does not stop or start a run.
    void setSyncPaused(bool paused);
    /// Not paused, account connected and no setup error.
    [[nodiscard]] bool canSync() const;
    /// A run goes on, or the plug-in hydrates a file.
    [[nodiscard]] virtual bool isBusy() const;
    [[nodiscard]] bool isSyncRunning() const;
    /// Sets the status; an error counts as success while errors are silenced.
    void setSyncState(SyncResult::Status state);
    /// A fresh result with status "not yet started"; done when the folder is queued.
    void prepareToSync();
    [[nodiscard]] bool ignoreHiddenFiles() const;
    void setIgnoreHiddenFiles(bool ignore);
    /// Reloads the engine's exclude files; false when they cannot be read.
    bool reloadExcludes();

    [[nodiscard]] int consecutiveFailingSyncs() const;
    /**
     * How long the folder still waits, after failed runs, before it may run again: the whole
     * folder is held back for a short time that grows with how long its runs have been failing
     * (SyncTiming::failureBackoff()), and at least as long as the server asked for. Zero once
     * the wait is over, after a run that did not fail, and once the account connects again.
     */
    [[nodiscard]] std::chrono::milliseconds failureBackoffLeft() const;
    /// When the wait of failureBackoffLeft() ends, on the scheduler's clock.
    [[nodiscard]] SyncClock::TimePoint failureBackoffEnd() const;
    [[nodiscard]] int consecutiveFollowUpSyncs() const;
    [[nodiscard]] std::chrono::milliseconds msecSinceLastSync() const;
    [[nodiscard]] std::chrono::milliseconds msecLastSyncDuration() const;
    /// The ETag request that is running for this folder; null when none.
    [[nodiscard]] RequestEtagJob *etagJob() const;
    /// The root ETag last seen, by a check or by a run; empty until then.
    [[nodiscard]] QByteArray lastEtag() const;
    /// The server's file id of the remote root; 0 until a run reports it.
    [[nodiscard]] qint64 rootFileId() const;

    // --- notices ---
    /// Posts a notice for the run's errors and new conflicts.
    void showSyncResultPopup();
    /// Posts the notice of @p count items of one kind, named after the first one; only errors
    /// and conflicts are worth a notice.
    void createGuiLog(const QString &filePath, LogStatus status, int count, const QString &renameTarget = QString());
    /// Tells the user that the folder @p path grew above the size limit.
    static void postExistingFolderNowBigNotification(const QString &path);
    /// Offers, in the account's activity list, to keep or stop syncing the folder @p path
    /// (relative to this folder) that grew above the size limit.
    void postExistingFolderNowBigActivity(const QString &path) const;

    [[nodiscard]] SyncEngine &syncEngine() const;
    [[nodiscard]] SyncJournalDb &journalDb();
    [[nodiscard]] QSharedPointer<Vfs> vfs() const;
    /// The timer that schedules this folder after local changes and immediate follow-ups.
    [[nodiscard]] QTimer &scheduleSelfTimer();

    /// False when the last run could not start because no file can be made in the local folder
    /// (its sync journal lives there): nothing syncs until that changes. True until a run tried.
    [[nodiscard]] bool localFolderWritable() const;

    // --- sandbox access (never needed off macOS) ---
    void setSecurityScopedAccess(std::unique_ptr<Utility::MacSandboxPersistentAccess> access);
    [[nodiscard]] bool needsSandboxBookmark() const;
    void setNeedsSandboxBookmark(bool needs);
    void applySandboxBookmark(const QByteArray &bookmarkData, std::unique_ptr<Utility::MacSandboxPersistentAccess> access);

    // --- settings ---
    /// Writes the folder into the right group of its account.
    void saveToSettings() const;
    /// Removes the folder from all three groups of its account.
    void removeFromSettings() const;
    /// Keeps the folder in "Folders" when saved (it was loaded from there).
    void setSaveBackwardsCompatible(bool save);
    /// Keeps the folder in "FoldersWithPlaceholders" when saved (it was loaded from there).
    void setSaveInFoldersWithPlaceholders();

    // --- virtual files ---
    /// Virtual files are on: a mode, no switch pending and a plug-in loaded.
    [[nodiscard]] bool virtualFilesEnabled() const;
    /// Switches virtual files on (best available mode) or off; saves the folder when the mode changed.
    void setVirtualFilesEnabled(bool enabled);
    /// Converts the journal's records for the current plug-in.
    void switchToVirtualFiles();
    /// Converts the journal once per journal when virtual files are on; called before every run.
    void correctPlaceholderFiles();
    /// Sets the pin state of the folder root; the next run reads the whole local tree.
    void setRootPinState(PinState state);
    /// Saves the folder once after a switch to virtual files.
    void processSwitchedToVirtualFiles();
    /// No virtual-files switch is pending and virtual files are off.
    [[nodiscard]] bool supportsSelectiveSync() const;
    /// Set while the account page waits for a running sync to end before switching.
    [[nodiscard]] bool isVfsOnOffSwitchPending() const;
    void setVfsOnOffSwitchPending(bool pending);
    /// The engine no longer rejects this file name.
    void acceptInvalidFileName(const QString &filePath);
    /// Forgets the case-clash record of a folder-relative path and deletes that conflict copy.
    void acceptCaseClashConflictFileName(const QString &filePath);

    // --- selective sync, exclusion, removal ---
    /// Whether the exclude list leaves out an absolute path.
    [[nodiscard]] bool isFileExcludedAbsolute(const QString &fullPath) const;
    /// Whether the exclude list leaves out a folder-relative path.
    [[nodiscard]] bool isFileExcludedRelative(const QString &relativePath) const;
    /// Adds a folder-relative path (a trailing "/" is added) to a list; duplicates are kept.
    void appendPathToSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType listType);
    /// Removes every entry equal to the folder-relative path with a trailing "/".
    void removePathFromSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType listType);
    /// Moves a path onto the allow list.
    void whitelistPath(const QString &path);
    /// Moves a path onto the block list.
    void blacklistPath(const QString &path);
    /// Moves an entry of an old block list, written with a leading "/", to its current form.
    void migrateBlackListPath(const QString &legacyPath);
    /// Whether the folder's root or its journal knows one of the server file ids.
    [[nodiscard]] bool hasFileIds(const QList<qint64> &fileIds) const;
    /// The absolute path of a folder-relative file name.
    [[nodiscard]] QString filePath(const QString &fileName) const;
    /// Takes the folder's journal, watcher connections, socket registration and plug-in away;
    /// the synchronised files stay.
    virtual void wipeForRemoval();

    // --- local changes ---
    /// Creates the folder watcher once the folder's directory exists; does nothing when there is one.
    void registerFolderWatcher();
    /// The folder's watcher; null until registerFolderWatcher() found the directory.
    [[nodiscard]] FolderWatcher *folderWatcher() const;
    /// Whether a local path is left out of synchronisation (conflict files never are).
    [[nodiscard]] bool pathIsIgnored(const QString &path) const;
    /// @p localPath made relative to the folder; the caller passes a path inside the folder.
    [[nodiscard]] QString fileFromLocalPath(const QString &localPath) const;
    /// Schedules the folder one self-schedule interval from now (restarting a pending interval).
    void scheduleThisFolderSoon();
    /// A selective-sync list could not be stored in the journal: logged, and the user is told.
    void selectiveSyncListNotSaved(SyncJournalDb::SelectiveSyncListType listType);
    /// The paths that the next partial local discovery reads from disk.
    [[nodiscard]] QSet<QString> localDiscoveryPaths() const;

    // --- runs ---
    [[nodiscard]] SyncOptions initializeSyncOptions() const;
    /// Hands the account's bandwidth limits to the engine.
    void setDirtyNetworkLimits();

public Q_SLOTS:
    /// Aborts a running sync; its finished() ends the run as usual.
    void slotTerminateSync();
    /// Starts a run; the path list is not used.
    void startSync(const QStringList &pathList = QStringList());
    /// The journal forgets the files whose sync failed before.
    void slotWipeErrorBlacklist();
    /// The uploads that the server refused for lack of space go again with the next run, which
    /// is queued now.
    void retryAllUploads();
    void setSilenceErrorsUntilNextSync(bool silence);
    void slotSyncStarted();
    void slotSyncFinished(bool success);
    void slotSyncError(const QString &message, Vyn::ErrorCategory category);
    void slotTransmissionProgress(const Vyn::ProgressInfo &progress);
    void slotItemCompleted(const Vyn::SyncFileItemPtr &item, Vyn::ErrorCategory category);
    void slotEmitFinishedDelayed();
    void slotLogPropagationStart();
    void slotScheduleThisFolder();
    void slotFolderConflicts(const QString &folder, const QStringList &conflictPaths);

    /// Handles one changed absolute path: filters it, records it for discovery and schedules the folder.
    void slotWatchedPathChanged(QStringView path, Vyn::Folder::ChangeReason reason);
    /// Tells the user that a new item appeared where they had excluded it from synchronisation.
    void warnOnNewExcludedItem(const Vyn::SyncJournalFileRecord &record, QStringView path);
    /// Remembers a folder-relative path for the next partial local discovery; does not schedule.
    void schedulePathForLocalDiscovery(const QString &relativePath);
    /// Cuts the watcher's connections; the watcher stays, silent.
    void disconnectFolderWatcher();
    void slotWatcherUnreliable(const QString &message);
    /// The next run reads the whole local tree.
    void slotNextSyncFullLocalDiscovery();

    void slotHydrationStarts();
    void slotHydrationDone();
    void slotHydrationFailed(int errorCode, int statusCode, const QString &errorString, const QString &fileName);
    /// Marks a virtual file for download and schedules the folder.
    void implicitlyHydrateFile(const QString &relativePath);
    /// Deletes stale partial downloads; returns how many there were.
    int slotDiscardDownloadProgress();
    int downloadInfoCount();
    int errorBlackListEntryCount();
    /// Puts the outermost end-to-end-encrypted folders on the block list, so that their local
    /// copies go with the next run.
    void removeLocalE2eFiles();

    // --- file locks (absolute paths of the documents) ---
    /// Documents whose lock file went away: refreshed, and unlocked on the server when this user locked them.
    void slotFilesLockReleased(const QSet<QString> &files);
    /// Documents that became locked locally: refreshed through the virtual-files plug-in.
    void slotFilesLockImposed(const QSet<QString> &files);
    /// Documents that became locked locally: locked on the server as well.
    void slotLockedFilesFound(const QSet<QString> &files);
    /// Follows the server's file-locking capability with the watcher's lock connections.
    void slotCapabilitiesChanged();

    // --- remote changes ---
    /// Creates an ETag request of the remote root and hands it to the folder manager.
    void slotRunEtagJob();
    /**
     * A changed ETag schedules the folder. So does, on a poll, an answer without an ETag or from
     * a server whose folder ETags do not change with what lies below them (no file ids,
     * SyncEngine::folderEtagsTrusted()): the root's ETag cannot tell there, and a run finds out.
     */
    void etagRetrieved(const QByteArray &etag, const QDateTime &time);
    void etagRetrievedFromSyncEngine(const QByteArray &etag, const QDateTime &time);
    void rootFileIdReceivedFromSyncEngine(qint64 fileId);

    // --- big folders ---
    /// @p path (relative to the folder) is a new folder above the size limit or on external storage.
    void slotNewBigFolderDiscovered(const QString &path, bool isExternal);
    /// @p path (relative to the folder) is a synced folder that grew above the size limit.
    void slotExistingFolderNowBig(const QString &path);

Q_SIGNALS:
    void syncStateChange();
    void syncStarted();
    void syncFinished(const Vyn::SyncResult &result);
    void progressInfo(const Vyn::ProgressInfo &progress);
    void newBigFolderDiscovered(const QString &path);
    void syncPausedChanged(Vyn::Folder *folder, bool paused);
    void canSyncChanged();
    void watchedFileChangedExternally(const QString &path);

private:
    friend class FolderPrivate;
    std::unique_ptr<FolderPrivate> d;
};

} // namespace Vyn
