#pragma once

#include "accountstate.h"
#include "csync/pinstate.h"
#include "csync/syncjournaldb.h"
#include "csync/vfs.h"
#include "libsync/errorcategory.h"
#include "libsync/progressinfo.h"
#include "libsync/syncfileitem.h"
#include "libsync/syncresult.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <memory>

class QSettings;

namespace Vyn {

class FolderWatcher;
class LocalDiscoveryTracker;
class RequestEtagJob;
class SyncEngine;
class SyncOptions;
class SyncRunFileLog;

namespace Utility {
class MacSandboxPersistentAccess;
}

/**
 * The stored description of one sync folder, as kept in the settings file below its account in
 * one of the groups "Folders", "Multifolders" or "FoldersWithPlaceholders".
 */
class FolderDefinition
{
public:
    /// The highest folder settings version that this program loads.
    static constexpr int maxSettingsVersion = 13;

    /// The folder's name, unique in the folder set; escaped, it names the settings group.
    QString alias;
    /// Absolute local path; after loading with "/" separators and a trailing "/".
    QString localPath;
    /// The journal file, relative to localPath (or absolute in settings of old versions).
    QString journalPath;
    /// The folder's path on the server: leading "/", no trailing "/" ("/" for the root).
    QString targetPath;
    bool paused = false;
    bool ignoreHiddenFiles = false;
    Vfs::Mode virtualFilesMode = Vfs::Off;
    QUuid navigationPaneClsid;
    /// Set for old folders that only said they used placeholders: they try mode 2 on construction.
    bool upgradeVfsMode = false;
    /// Sandbox bookmark of localPath; empty when none.
    QByteArray securityScopedBookmarkData;

    /// Writes @p folder into the current group of @p settings.
    static void save(QSettings &settings, const FolderDefinition &folder);
    /// Fills @p folder from the current group of @p settings, named @p alias (escaped). Never fails.
    static bool load(QSettings &settings, const QString &alias, FolderDefinition *folder);

    /// "/" separators and a trailing "/".
    [[nodiscard]] static QString prepareLocalPath(const QString &path);
    /// One trailing "/" removed, a leading "/" added.
    [[nodiscard]] static QString prepareTargetPath(const QString &path);

    /// The journal path resolved against localPath.
    [[nodiscard]] QString absoluteJournalPath() const;
    /// The journal file name that the sync library chooses for this folder of @p account.
    [[nodiscard]] QString defaultJournalPath(const AccountPtr &account) const;
};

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

    Folder(const FolderDefinition &definition, AccountState *accountState, std::unique_ptr<Vfs> vfs,
           QObject *parent = nullptr);
    ~Folder() override;

    [[nodiscard]] AccountState *accountState() const { return _accountState.data(); }
    [[nodiscard]] const FolderDefinition &definition() const { return _definition; }

    // --- paths and names ---
    /// The canonical local path, ending in "/".
    [[nodiscard]] QString path() const { return _canonicalLocalPath; }
    /// The canonical local path without trailing separator.
    [[nodiscard]] QString cleanPath() const;
    /// The local path for display: below the home directory without it, no trailing "/".
    [[nodiscard]] QString shortGuiLocalPath() const;
    [[nodiscard]] QString alias() const { return _definition.alias; }
    [[nodiscard]] QString remotePath() const { return _definition.targetPath; }
    [[nodiscard]] QString remotePathTrailingSlash() const;
    /// A full server path made relative to this folder's remote root, as the journal stores it.
    [[nodiscard]] QString fulllRemotePathToPathInSyncJournalDb(const QString &fullRemotePath) const;
    [[nodiscard]] QUrl remoteUrl() const;
    /// The remote path without leading "/", or the application name for the server root.
    [[nodiscard]] QString shortGuiRemotePathOrAppName() const;
    [[nodiscard]] QString sidebarDisplayName() const;

    // --- state ---
    [[nodiscard]] SyncResult syncResult() const { return _syncResult; }
    [[nodiscard]] bool syncPaused() const { return _definition.paused; }
    /// Stores the paused flag, saves the folder and tells everyone; does not stop or start a run.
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
    [[nodiscard]] bool ignoreHiddenFiles() const { return _definition.ignoreHiddenFiles; }
    void setIgnoreHiddenFiles(bool ignore) { _definition.ignoreHiddenFiles = ignore; }
    /// Reloads the engine's exclude files; false when they cannot be read.
    bool reloadExcludes();

    [[nodiscard]] int consecutiveFailingSyncs() const { return _consecutiveFailingSyncs; }
    [[nodiscard]] int consecutiveFollowUpSyncs() const { return _consecutiveFollowUpSyncs; }
    [[nodiscard]] std::chrono::milliseconds msecSinceLastSync() const;
    [[nodiscard]] std::chrono::milliseconds msecLastSyncDuration() const { return _lastSyncDuration; }
    /// The ETag request that is running for this folder; null when none.
    [[nodiscard]] RequestEtagJob *etagJob() const;

    [[nodiscard]] SyncEngine &syncEngine() const { return *_engine; }
    [[nodiscard]] SyncJournalDb &journalDb() { return _journal; }
    [[nodiscard]] QSharedPointer<Vfs> vfs() const { return _vfs; }
    /// The timer that schedules this folder after local changes and immediate follow-ups.
    [[nodiscard]] QTimer &scheduleSelfTimer() { return _scheduleSelfTimer; }

    // --- sandbox access (never needed off macOS) ---
    void setSecurityScopedAccess(std::unique_ptr<Utility::MacSandboxPersistentAccess> access);
    [[nodiscard]] bool needsSandboxBookmark() const { return _needsSandboxBookmark; }
    void setNeedsSandboxBookmark(bool needs);
    void applySandboxBookmark(const QByteArray &bookmarkData, std::unique_ptr<Utility::MacSandboxPersistentAccess> access);

    // --- settings ---
    /// Writes the folder into the right group of its account.
    void saveToSettings() const;
    /// Removes the folder from all three groups of its account.
    void removeFromSettings() const;
    /// Keeps the folder in "Folders" when saved (it was loaded from there).
    void setSaveBackwardsCompatible(bool save) { _saveBackwardsCompatible = save; }
    /// Keeps the folder in "FoldersWithPlaceholders" when saved (it was loaded from there).
    void setSaveInFoldersWithPlaceholders() { _saveInFoldersWithPlaceholders = true; }

    // --- virtual files ---
    /// Virtual files are on: a mode, no switch pending and a plug-in loaded.
    [[nodiscard]] bool virtualFilesEnabled() const;
    /// Sets the pin state of the folder root; the next run reads the whole local tree.
    void setRootPinState(PinState state);
    /// Saves the folder once after a switch to virtual files.
    void processSwitchedToVirtualFiles();

    // --- local changes ---
    /// Creates the folder watcher once the folder's directory exists; does nothing when there is one.
    void registerFolderWatcher();
    /// The folder's watcher; null until registerFolderWatcher() found the directory.
    [[nodiscard]] FolderWatcher *folderWatcher() const { return _folderWatcher.get(); }
    /// Whether a local path is left out of synchronisation (conflict files never are).
    [[nodiscard]] bool pathIsIgnored(const QString &path) const;
    /// @p localPath made relative to the folder; the caller passes a path inside the folder.
    [[nodiscard]] QString fileFromLocalPath(const QString &localPath) const;
    /// Schedules the folder one self-schedule interval from now (restarting a pending interval).
    void scheduleThisFolderSoon();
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
    void setSilenceErrorsUntilNextSync(bool silence);
    void slotSyncStarted();
    void slotSyncFinished(bool success);
    void slotSyncError(const QString &message, Vyn::ErrorCategory category);
    void slotAddErrorToGui(Vyn::SyncFileItem::Status status, const QString &errorMessage, const QString &subject,
                           Vyn::ErrorCategory category);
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
    bool checkLocalPath();
    void startVfs();
    void upgradeVfsModeIfNeeded();
    void startEngineWithFullDiscovery();
    /// Whether local changes are watched reliably enough to discover only the touched paths.
    [[nodiscard]] bool localChangesWatchedReliably() const;
    /// Whether the file system's permission bits can be trusted.
    [[nodiscard]] bool filesystemPermissionsReliable() const;

    std::unique_ptr<Utility::MacSandboxPersistentAccess> _securityScopedAccess;
    AccountStatePtr _accountState;
    FolderDefinition _definition;
    QString _canonicalLocalPath;
    SyncResult _syncResult;
    std::unique_ptr<SyncEngine> _engine;
    QPointer<RequestEtagJob> _requestEtagJob;
    QByteArray _lastEtag;
    QElapsedTimer _timeSinceLastSyncDone;
    QElapsedTimer _timeSinceLastSyncStart;
    QElapsedTimer _timeSinceLastFullLocalDiscovery;
    std::chrono::milliseconds _lastSyncDuration{0};
    int _consecutiveFailingSyncs = 0;
    int _consecutiveFollowUpSyncs = 0;
    SyncJournalDb _journal;
    std::unique_ptr<SyncRunFileLog> _fileLog;
    QTimer _scheduleSelfTimer;
    bool _saveBackwardsCompatible = false;
    bool _saveInFoldersWithPlaceholders = false;
    bool _vfsSwitchPending = false;
    bool _hasSwitchedToVfs = false;
    bool _silenceErrorsUntilNextSync = false;
    bool _needsSandboxBookmark = false;
    std::unique_ptr<LocalDiscoveryTracker> _localDiscoveryTracker;
    std::unique_ptr<FolderWatcher> _folderWatcher;
    QSharedPointer<Vfs> _vfs;
    qint64 _rootFileId = 0;
};

} // namespace Vyn
