#pragma once

#include "folder.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <memory>

class QSettings;

namespace Vyn {

class LockWatcher;
class SocketApi;

/**
 * The set of sync folders: creates them from the settings, schedules their syncs one at a time
 * and owns the socket API through which the file manager asks about them.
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
    /// The socket API of the file-manager integration; never null.
    [[nodiscard]] SocketApi *socketApi() const { return _socketApi; }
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
    void registerFolderWithSocketApi(Folder *folder);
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
    [[nodiscard]] bool isSyncEnabled() const { return _syncEnabled; }
    [[nodiscard]] bool isAnySyncRunning() const;
    [[nodiscard]] QList<Folder *> scheduleQueue() const { return _scheduledFolders; }
    [[nodiscard]] Folder *currentSyncFolder() const { return _currentSyncFolder; }

    [[nodiscard]] bool appRestartRequired() const { return _appRestartRequired; }
    static void restartApplication();

public Q_SLOTS:
    void slotAccountStateChanged();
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

Q_SIGNALS:
    /// The sync state changed; a null folder stands for all of them.
    void folderSyncStateChange(Vyn::Folder *folder);
    void scheduleQueueChanged();
    void folderListChanged(const Vyn::Folder::Map &folders);

private:
    explicit FolderMan(QObject *parent = nullptr);

    void enqueue(Folder *folder);
    void socketApiRegisterPath(const QString &alias);
    void socketApiUnregisterPath(const QString &alias);
    void socketApiUpdateFolderView(Folder *folder);

    static FolderMan *_instance;

    QSet<Folder *> _disabledFolders;
    Folder::Map _folderMap;
    QString _folderConfigPath;
    QPointer<Folder> _currentSyncFolder;
    QPointer<Folder> _lastSyncFolder;
    bool _syncEnabled = true;
    QSet<QString> _additionalBlockedFolderAliases;
    std::unique_ptr<LockWatcher> _lockWatcher;
    QTimer _timeScheduler;
    QList<Folder *> _scheduledFolders;
    QTimer _startScheduledSyncTimer;
    bool _nextSyncShouldStartImmediately = false;
    SocketApi *_socketApi = nullptr;
    bool _appRestartRequired = false;
};

} // namespace Vyn
