#pragma once

#include "folder.h"

#include "common/result.h"
#include "csync/syncfilestatus.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <memory>

class QSettings;

namespace Vyn {

class FolderPathChecks;
class AccountFolderWipe;
class FolderEtagPoller;
struct FileProviderPollHooks;
class LegacyFolderMigration;
class LockWatcher;
class SocketApi;
class SyncRunQueue;

/**
 * The set of sync folders: creates them from the settings, schedules their syncs one at a time
 * and owns the socket API, the file-manager integration's command set (no file manager connects
 * to it yet).
 *
 * A single instance, made on first use. Folders are queued first in, first out; a queued folder
 * starts when no folder runs, after a pause that grows with the previous run's duration, and
 * later than that after repeated failures.
 */
class FolderMan : public QObject
{
    Q_OBJECT
public:
    ~FolderMan() override;

    /// The folder manager; created without parent on first use, never null.
    static FolderMan *instance();
    /// Deletes the folder manager; the next instance() makes a new one.
    static void resetInstance();

    /// The highest settings version of a folder that this program understands.
    static constexpr int maxFolderSettingsVersion = FolderDefinition::maxSettingsVersion;

    /**
     * Lists the folder settings groups written by a newer version: a folder list whose own
     * version is above 1 goes to @p deleteKeys, a folder whose version is above the highest
     * this program knows goes to @p ignoreKeys. Reads the settings file only.
     */
    static void backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys);

    /// An alias made fit to be a settings group name, and back.
    [[nodiscard]] static QString escapeAlias(const QString &alias);
    [[nodiscard]] static QString unescapeAlias(const QString &alias);

    [[nodiscard]] const Folder::Map &map() const { return _folderMap; }
    /// The folder of exactly this alias, or null.
    [[nodiscard]] Folder *folder(const QString &alias) const;
    /// The socket API of the file-manager integration, which makes itself this manager's own
    /// (see SocketApi's constructor); null until then.
    [[nodiscard]] SocketApi *socketApi() const { return _socketApi; }
    /// Called by the socket API as it comes and goes.
    void setSocketApi(SocketApi *socketApi);
    [[nodiscard]] LockWatcher *lockWatcher() const { return _lockWatcher.get(); }

    // --- the folder set ---
    /// Loads the folders of every account from the settings; returns how many.
    int setupFolders();
    /// Loads the folders of one folder group of one account; @p settings stands in that group.
    void setupFoldersHelper(QSettings &settings, const AccountStatePtr &account, const QStringList &ignoreKeys,
                            bool backwardsCompatible, bool foldersWithPlaceholders);
    /// Creates, registers and wires one folder; its alias is made unique first.
    Folder *addFolderInternal(FolderDefinition folderDefinition, AccountState *accountState, std::unique_ptr<Vfs> vfs);
    [[nodiscard]] bool isSwitchToVfsNeeded(const FolderDefinition &folderDefinition) const;
    /// Announces the folder to the file-manager integration when its directory exists and it
    /// can sync (registerPathRequested).
    void registerFolderWithSocketApi(Folder *folder);
    /// Tells the file-manager integration that the folder of @p alias leaves (unregisterPathRequested).
    void unregisterFolderWithSocketApi(const QString &alias);
    /// Takes a folder out of the set and disconnects it, without deleting it.
    void unloadFolder(Folder *folder);
    /// Unloads and deletes every folder; returns how many there were.
    int unloadAndDeleteAllFolders();
    /// Removes an old journal file, asking the user to retry while that fails.
    static bool ensureJournalGone(const QString &journalDbFile);

    // --- scheduling ---
    /// Queues a folder for a run, after a delay when it failed repeatedly.
    void scheduleFolder(Vyn::Folder *folder);
    /// Queues a folder at the front.
    void scheduleFolderNext(Vyn::Folder *folder);
    /// Queues a folder; the next start is not delayed.
    void scheduleFolderForImmediateSync(Vyn::Folder *folder);
    void scheduleAllFolders();
    /// Arms the start timer when a queued folder may start.
    void startScheduledSyncSoon();
    /// Whether scheduled syncs may start.
    void setSyncEnabled(bool enabled);
    [[nodiscard]] bool isSyncEnabled() const;
    [[nodiscard]] bool isAnySyncRunning() const;
    [[nodiscard]] QList<Folder *> scheduleQueue() const;
    [[nodiscard]] Folder *currentSyncFolder() const;

    [[nodiscard]] bool appRestartRequired() const { return _appRestartRequired; }
    static void restartApplication();

    // --- adding, removing and wiping folders ---
    /// Creates, saves and announces a new sync folder; null in File Provider mode, when an old
    /// journal cannot be removed or when the virtual-files plug-in cannot be loaded. Not scheduled.
    Folder *addFolder(AccountState *accountState, const FolderDefinition &folderDefinition);
    /// Removes a folder for good: its journal and settings go, its files stay. A running sync
    /// is stopped; the folder's journal is removed once its engine has finished.
    void removeFolder(Vyn::Folder *folder);
    /// Adds a local path inside a sync folder to the allow list (type 2) or the block list.
    void addFolderToSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType list);
    void whitelistFolderPath(const QString &path);
    void blacklistFolderPath(const QString &path);
    /// Every folder's account falls back to the application's proxy.
    void setDirtyProxy();
    /// Busy folders take over the current bandwidth limits.
    void setDirtyNetworkLimits();
    void setDirtyNetworkLimits(const AccountPtr &account) const;
    /// Asks the server to remove a received share for this user; nothing for encrypted items.
    void leaveShare(const QString &localFile);

    // --- legacy configuration ---
    /// Brings the folders of an earlier installation's "*.cfg" files along; returns the
    /// number of folders afterwards.
    int setupFoldersMigration();
    /// Migrates the folders of @p accountState stored in one legacy configuration file.
    void setupLegacyFolder(const QString &fileNamePath, AccountState *accountState);

    // --- path checks ---
    /// The verdict on a path proposed for a new sync folder.
    enum PathValidityResult {
        PathUsable = 0,
        PathNotUsable = 1,
        PathContainsSyncFolder = 2,
        PathInsideSyncFolder = 3,
        PathAlreadySyncedForServer = 4,
    };
    Q_ENUM(PathValidityResult)

    enum GoodPathStrategy {
        RequireMissingPath = 0,
        AcceptExistingPath = 1,
    };
    Q_ENUM(GoodPathStrategy)

    /// Whether @p path may become a new sync folder of the server @p serverUrl (may be invalid),
    /// with the reason for the user when not.
    [[nodiscard]] QPair<PathValidityResult, QString> checkPathValidityForNewFolder(const QString &path,
                                                                                  const QUrl &serverUrl = QUrl()) const;
    /// @p basePath, or the first of basePath2 ... basePath100 that may become a new sync folder.
    [[nodiscard]] QString findGoodPathForNewSyncFolder(const QString &basePath, const QUrl &serverUrl,
                                                       GoodPathStrategy allowExisting) const;
    /// The folder whose local root is or contains @p path, or null.
    Folder *folderForPath(const QString &path);
    /// The existing local copies of a server path, one per folder that maps it.
    QStringList findFileInLocalFolders(const QString &relPath, const AccountPtr &account);
    [[nodiscard]] bool ignoreHiddenFiles() const;
    void setIgnoreHiddenFiles(bool ignore);
    /// An error when several sync connections share the local folder.
    [[nodiscard]] Result<void, QString> unsupportedConfiguration(const QString &path) const;
    [[nodiscard]] bool checkVfsAvailability(const QString &path, Vfs::Mode mode) const;

    // --- remote changes ---
    /// Lets each folder in @p folders check its remote ETag when it may (see runEtagJobIfPossible()).
    void runEtagJobsIfPossible(const QList<Folder *> &folders);
    /// Lets @p folder check its remote ETag unless it syncs, is queued, paused or busy, or was
    /// synced less than one poll interval ago (without push notifications).
    void runEtagJobIfPossible(Folder *folder);
    /// Whether the account's push connection is ready to announce changed files.
    [[nodiscard]] bool pushNotificationsFilesReady(const AccountPtr &account) const;
    /// Whether the File Provider root of this account may be probed: the account is connected.
    [[nodiscard]] static bool canPollFileProviderEtag(const AccountState &accountState);
    /// What the poll tick needs of the File Provider domains (none until set: no account has one).
    void setFileProviderPollHooks(const FileProviderPollHooks &hooks);
    /// The folder ETag request on the wire now; null when none.
    [[nodiscard]] RequestEtagJob *currentEtagJob() const;
    /// Replaces the configured remote poll interval in the per-folder rule and in the choice of
    /// the next tick (the poll timer's longest interval stays); 0 restores the configured one.
    void setRemotePollIntervalForTesting(std::chrono::milliseconds interval);

    // --- tray status ---
    /// The figures of a run's progress that the tooltip shows.
    struct TrayProgress
    {
        bool propagating = false; ///< the run transfers files (progress status 3)
        qint64 totalSize = 0;
        qint64 currentFile = 0;
        qint64 totalFiles = 0;
        bool trustEta = false;
        quint64 etaMsecs = 0;
    };
    /// Folds the results of @p folders into one status and whether any has unresolved conflicts;
    /// for a single folder @p progress receives its engine's progress.
    static void trayOverallStatus(const QList<Folder *> &folders, SyncResult::Status *status, bool *unresolvedConflicts,
                                  ProgressInfo **progress);
    /// The status the status item shows for one folder's result: a run with problems counts as a
    /// problem only when items failed.
    [[nodiscard]] static SyncResult::Status trayFolderStatus(const SyncResult &result);
    /// The tooltip text of one folder's status (as trayFolderStatus() gives it).
    [[nodiscard]] static QString trayTooltipStatusString(SyncResult::Status status, bool hasUnresolvedConflicts, bool paused,
                                                         ProgressInfo *progress);
    [[nodiscard]] static QString trayTooltipStatusString(SyncResult::Status status, bool hasUnresolvedConflicts, bool paused,
                                                         const TrayProgress *progress);

public Q_SLOTS:
    void slotAccountStateChanged();
    /// Removes every folder of an account.
    void slotRemoveFoldersForAccount(Vyn::AccountState *accountState);
    void slotAccountRemoved(Vyn::AccountState *accountState);
    /// Deletes every folder of the account with its local files, once its syncs have stopped;
    /// ends with wipeDone().
    void slotWipeFolderForAccount(Vyn::AccountState *accountState);
    /// Pauses every folder of an account whose server version is no longer supported.
    void slotServerVersionChanged(Vyn::AccountPtr account);
    /// Puts the end-to-end-encrypted folders of every folder of the account on its block list.
    void removeE2eFiles(const Vyn::AccountPtr &account) const;
    /// A file that another application held locked is free again.
    void slotWatchedFileUnlocked(const QString &path);
    void slotLeaveShare(const QString &localFile, const QByteArray &folderToken = QByteArray());
    /// Records that the application must restart once no sync runs.
    void slotScheduleAppRestart();
    /// Watches a locked file; its folder syncs once the lock is gone.
    void slotSyncOnceFileUnlocks(const QString &path);
    /// The user's "sync now": stops running syncs and puts the folder at the front.
    void forceSyncForFolder(Vyn::Folder *folder);
    void slotFolderSyncPaused(Vyn::Folder *folder, bool paused);
    void slotFolderCanSyncChanged();
    void slotFolderSyncStarted();
    void slotFolderSyncFinished(const Vyn::SyncResult &result);
    void slotStartScheduledFolderSync();
    void slotForwardFolderSyncStateChange();
    void slotScheduleFolderByTime();

    void slotEtagPollTimerTimeout();
    /// Queues a folder's ETag request (not started); requests run one at a time.
    void slotScheduleETagJob(const QString &alias, Vyn::RequestEtagJob *job);
    void slotEtagJobDestroyed(QObject *job);
    void slotRunOneEtagJob();
    /// Listens to the push connections of the accounts of @p folders, now and once they are ready.
    void slotSetupPushNotifications(const Vyn::Folder::Map &folders);
    void slotConnectToPushNotifications(const Vyn::AccountPtr &account);
    /// Files changed on the server: every folder of the account is scheduled.
    void slotProcessFilesPushNotification(Vyn::Account *account);
    /// Files with these ids changed: the folders of the account that know one of them are scheduled.
    void slotProcessFileIdsPushNotification(Vyn::Account *account, const QList<qint64> &fileIds);

Q_SIGNALS:
    /// The sync state changed; a null folder stands for all of them.
    void folderSyncStateChange(Vyn::Folder *folder);
    void scheduleQueueChanged();
    void folderListChanged(const Vyn::Folder::Map &folders);
    /// A remote wipe of the account's folders ended; @p success only when every folder's
    /// local data is gone.
    void wipeDone(Vyn::AccountState *accountState, bool success);

    /// The synced folder @p path (relative to @p folder) grew past the size limit: the user of
    /// the folder's account offers to keep or stop syncing it.
    void existingFolderNowBig(const Vyn::Folder *folder, const QString &path);

    // What the file-manager integration (SocketApi) hears of the folders.
    void registerPathRequested(const QString &alias);
    void unregisterPathRequested(const QString &alias);
    /// A folder that cannot sync now: its view in the file manager is refreshed all the same.
    void updateFolderViewRequested(Vyn::Folder *folder);
    /// One file of a folder changed its sync status.
    void fileStatusChanged(const QString &systemPath, Vyn::SyncFileStatus fileStatus);

private:
    explicit FolderMan(QObject *parent = nullptr);

    /// Lets the account's remote wipe remove its folders (slotWipeFolderForAccount) and hear
    /// the outcome (wipeDone).
    void connectRemoteWipe(Vyn::AccountState *accountState);

    static FolderMan *_instance;

    Folder::Map _folderMap;
    QSet<QString> _additionalBlockedFolderAliases;
    std::unique_ptr<LockWatcher> _lockWatcher;
    SocketApi *_socketApi = nullptr;
    bool _appRestartRequired = false;
    std::unique_ptr<LegacyFolderMigration> _legacyMigration;
    std::unique_ptr<FolderPathChecks> _pathChecks;
    std::unique_ptr<SyncRunQueue> _runQueue;
    std::unique_ptr<FolderEtagPoller> _etagPoller;
    std::unique_ptr<AccountFolderWipe> _accountWipe;
};

} // namespace Vyn
