/*
 * Keeps one local folder in step with one remote path: it decides when a run is due, prepares the
 * engine and turns the outcome into a status, a back-off and further runs. Watcher events, ETag
 * answers and timers ask FolderMan for a run; startSync() then sets the engine up and starts it
 * through the event loop, and the engine's signals lead back to slotSyncFinished(). The state
 * lives in FolderPrivate, where the engine and the virtual files plug-in work on the same journal.
 * Without its plug-in the folder stays listed but does not sync.
 */
#include "folder.h"

#include "accountmanager.h"
#include "accountstate.h"
#include "folderfilelocks.h"
#include "folderman.h"
#include "foldernotices.h"
#include "folderwatcher.h"
#include "syncrunfilelog.h"
#include "syncclock.h"
#include "syncclocktimer.h"
#include "synctiming.h"
#include "vfsdownloaderrordialog.h"

#include "csync/excludedfiles.h"
#include "csync/filesystem.h"
#include "csync/utility.h"
#include "libsync/account.h"
#include "libsync/capabilities.h"
#include "libsync/configfile.h"
#include "libsync/discoveryphase.h"
#include "libsync/localdiscoverytracker.h"
#include "libsync/logger.h"
#include "libsync/progressdispatcher.h"
#include "libsync/progressinfo.h"
#include "libsync/requestetagjob.h"
#include "libsync/syncengine.h"
#include "libsync/syncfileitem.h"
#include "libsync/syncfilestatustracker.h"
#include "libsync/syncoptions.h"
#include "libsync/theme.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSslSocket>
#include <QTimer>

#include <functional>
#include <optional>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcFolder, "holvane.gui.folder", QtInfoMsg)


/// The interval of periodic full local discoveries, read once per process; negative: never.
std::chrono::milliseconds fullLocalDiscoveryInterval()
{
    // The lambda runs on the first call only, so a later change of the configuration or the
    // environment has no effect in this process. The variable beats the configuration and is read
    // as milliseconds: "7200000" means two hours. A result of 0 makes nearly each run a full one,
    // because startSync() compares the time passed with "greater than".
    static const std::chrono::milliseconds interval = [] {
        auto result = ConfigFile().fullLocalDiscoveryInterval();
        const QByteArray env = qgetenv("QUORRAL_FULL_LOCAL_DISCOVERY_INTERVAL");
        if (!env.isEmpty())
            result = std::chrono::milliseconds(env.toLongLong()); // not a number: 0
        return result;
    }();
    return interval;
}

/// Shows the non-modal download error dialog for a virtual file.
void showVfsDownloadError(const QString &fileName, const QString &message)
{
    // The dialog has no owner here; WA_DeleteOnClose makes it delete itself. It is shown without
    // blocking, so the hydration slot that calls this returns at once.
    auto *dialog = new VfsDownloadErrorDialog(fileName, message);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    dialog->activateWindow();
    dialog->raise();
}

} // namespace

// The state behind Folder and the steps that need no public declaration. The order of the members
// matters, because they are constructed from top to bottom and destroyed from bottom to top.
class FolderPrivate
{
public:
    FolderPrivate(Folder *q, const FolderDefinition &definition, AccountState *accountState, std::unique_ptr<Vfs> vfs);

    /// Why the root's ETag is asked for: a poll for changes, or to learn it after a run that
    /// changed something.
    enum class EtagCheck { Poll, AfterRun };
    void runEtagJob(EtagCheck check);
    bool checkLocalPath();
    void startVfs();
    void upgradeVfsModeIfNeeded();
    void startEngineWithFullDiscovery();
    /// Pauses the folder while the mass-deletion question waits, without storing the pause.
    void holdForQuestion(bool hold);
    /// Sets the status for the paused state and emits its signals.
    void announcePausedState();
    /// Arms _errorRetryTimer for the first item on the error blacklist, if any.
    void scheduleErrorRetry();
    /**
     * Asks the user whether a run that deletes every file may go on; @p callback gets true
     * when the files are to be restored. Only a click on "Proceed with Deletion" lets the
     * deletion go ahead; a box closed in any other way keeps the files.
     */
    void aboutToRemoveAllFiles(SyncFileItem::Direction direction, const std::function<void(bool)> &callback);
    /// What the user is told when the folder's virtual files plug-in could not be loaded.
    [[nodiscard]] QString missingVfsPluginText() const;
    /// Whether local changes are watched reliably enough to discover only the touched paths.
    [[nodiscard]] bool localChangesWatchedReliably() const;
    /// Whether the file system's permission bits can be trusted.
    [[nodiscard]] bool filesystemPermissionsReliable() const;
    /// Whether a watcher event for @p relativePath was caused by the engine's own writes.
    [[nodiscard]] bool isOwnLocalWrite(const QString &relativePath) const;

    Folder *const q;
    std::unique_ptr<Utility::MacSandboxPersistentAccess> _securityScopedAccess;
    AccountStatePtr _accountState;
    FolderDefinition _definition;
    // Set by checkLocalPath() and ending in "/", which lets the code build absolute paths as
    // path() + relative path.
    QString _canonicalLocalPath;
    SyncResult _syncResult;
    // Holds a pointer to _journal, which is declared further down and so would be destroyed first.
    // ~Folder() therefore resets the engine by hand.
    std::unique_ptr<SyncEngine> _engine;
    // Not null means that a request is pending, which keeps a second one from being queued. It
    // turns null by itself when the job is deleted.
    QPointer<RequestEtagJob> _requestEtagJob;
    EtagCheck _etagCheck = EtagCheck::Poll; ///< of the pending request
    // The last root ETag known, from a run or from a check. While it is empty, any ETag the server
    // sends counts as a change.
    QByteArray _lastEtag;
    SyncClock::TimePoint _lastSyncDone; ///< on the scheduler's clock
    SyncClock::TimePoint _lastSyncStart;
    qint64 _lastSyncStartTime = 0; ///< the start of the last run on the wall clock, seconds since the epoch
    // Invalid until a full local discovery has succeeded. Invalidating it is how other code asks
    // for the next run to read the whole local tree.
    QElapsedTimer _timeSinceLastFullLocalDiscovery;
    std::chrono::milliseconds _lastSyncDuration{0};
    int _consecutiveFailingSyncs = 0;
    /// The end of the first failed run of those in a row; unset while the runs do not fail.
    std::optional<SyncClock::TimePoint> _failingSince;
    SyncClock::TimePoint _backoffUntil; ///< see Folder::failureBackoffLeft()
    // Finished runs in a row that asked for an immediate follow-up; one that does not ask sets it
    // back to 0.
    int _consecutiveFollowUpSyncs = 0;
    SyncJournalDb _journal;
    std::unique_ptr<SyncRunFileLog> _fileLog;
    // Single shot and restarted by each change, so a burst of file events leads to one scheduling
    // after the last of them.
    QTimer _scheduleSelfTimer;
    /// Schedules a run when the first back-off of the journal's error blacklist ends.
    SyncClockTimer _errorRetryTimer;
    // Lets saveToSettings() keep the plain folders group even when another folder has the same
    // local path.
    bool _saveBackwardsCompatible = false;
    bool _saveInFoldersWithPlaceholders = false;
    // While set, virtualFilesEnabled() and supportsSelectiveSync() both answer false, whatever
    // mode the definition has.
    bool _vfsSwitchPending = false;
    bool _hasSwitchedToVfs = false;
    // Set from outside and cleared when startSync() begins. Until then run errors are not reported
    // and an error status is turned into success.
    bool _silenceErrorsUntilNextSync = false;
    bool _needsSandboxBookmark = false;
    bool _localFolderWritable = true;
    bool _heldForQuestion = false; ///< paused while the mass-deletion question waits; never stored
    std::unique_ptr<LocalDiscoveryTracker> _localDiscoveryTracker;
    // The local paths the engine changed in its current or last run, as it left them: the
    // watcher's events for them are the run's own while the path is still in that state.
    QHash<QString, FileSystem::FileStat> _ownLocalWrites;
    std::unique_ptr<FolderWatcher> _folderWatcher;
    // Null when the plug-in of the definition's mode could not be loaded, and after
    // wipeForRemoval(). Code that uses it has to check.
    QSharedPointer<Vfs> _vfs;
    FolderFileLocks *_fileLocks; // a child of the folder
    std::unique_ptr<FolderNotices> _notices;
    // Stays 0 until the engine reports the file id of the remote root.
    qint64 _rootFileId = 0;
};

// Runs inside Folder's initialiser list, before Folder's own d pointer is set. The lock and notice
// helpers get q at that moment, so their constructors may keep it but must not call Folder methods
// that read d.
FolderPrivate::FolderPrivate(Folder *q, const FolderDefinition &definition, AccountState *accountState, std::unique_ptr<Vfs> vfs)
    : q(q)
    , _accountState(accountState)
    , _definition(definition)
    , _journal(QDir(definition.localPath).filePath(definition.journalPath))
    , _fileLog(std::make_unique<SyncRunFileLog>())
    , _localDiscoveryTracker(std::make_unique<LocalDiscoveryTracker>())
    , _vfs(vfs.release())
    , _fileLocks(new FolderFileLocks(q))
    , _notices(std::make_unique<FolderNotices>(q))
{
}


// ---------------------------------------------------------------------------------------------
// Folder: construction and state

Folder::Folder(const FolderDefinition &definition, AccountState *accountState, std::unique_ptr<Vfs> vfs, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<FolderPrivate>(this, definition, accountState, std::move(vfs)))
{
    // Both times start at the present, so the time since the last run is counted from construction
    // until the first run has finished.
    d->_lastSyncStart = SyncClock::now();
    d->_lastSyncDone = d->_lastSyncStart;

    // The paused or fresh status comes first, because checkLocalPath() may replace it with a setup
    // error that has to stay.
    d->_syncResult.setStatus(d->_definition.paused ? SyncResult::Paused : SyncResult::NotYetStarted);

    // Must come before the engine is made: it works out the canonical path that the engine
    // receives.
    const bool localPathOk = d->checkLocalPath();
    d->_syncResult.setFolder(d->_definition.alias);

    const AccountPtr account = d->_accountState->account();
    // These options serve until the first run; startSync() hands the engine a newly built set each
    // time, so later changes of the configuration or the plug-in reach it.
    d->_engine = std::make_unique<SyncEngine>(account, d->_canonicalLocalPath, initializeSyncOptions(), d->_definition.targetPath, &d->_journal);
    d->_engine->setIgnoreHiddenFiles(d->_definition.ignoreHiddenFiles);
    ConfigFile::setupDefaultExcludeFilePaths(d->_engine->excludedFiles());
    if (!reloadExcludes())
        qCWarning(lcFolder) << "Could not read system exclude file";

    connect(d->_accountState.data(), &AccountState::termsOfServiceChanged, this, [this] {
        setSyncPaused(d->_accountState->state() == AccountState::NeedToSignTermsOfService);
    });
    connect(d->_accountState.data(), &AccountState::isConnectedChanged, this, [this] {
        // The server answers again: the folder need not wait out its failures any longer.
        if (d->_accountState->isConnected())
            d->_backoffUntil = SyncClock::now();
        Q_EMIT canSyncChanged();
    });

    connect(d->_engine.get(), &SyncEngine::rootEtag, this, &Folder::etagRetrievedFromSyncEngine);
    connect(d->_engine.get(), &SyncEngine::rootFileIdReceived, this, &Folder::rootFileIdReceivedFromSyncEngine);
    // Start and finish are delivered through the event loop. The engine has thus left the code
    // that emitted them before this class changes its state or asks for another run.
    connect(d->_engine.get(), &SyncEngine::started, this, &Folder::slotSyncStarted, Qt::QueuedConnection);
    connect(d->_engine.get(), &SyncEngine::finished, this, &Folder::slotSyncFinished, Qt::QueuedConnection);
    connect(d->_engine.get(), &SyncEngine::transmissionProgress, this, &Folder::slotTransmissionProgress);
    connect(d->_engine.get(), &SyncEngine::aboutToRemoveAllFiles, this,
            [this](SyncFileItem::Direction direction, const std::function<void(bool)> &callback) {
                d->aboutToRemoveAllFiles(direction, callback);
            });
    connect(d->_engine.get(), &SyncEngine::itemCompleted, this, &Folder::slotItemCompleted);
    connect(d->_engine.get(), &SyncEngine::newBigFolder, this, &Folder::slotNewBigFolderDiscovered);
    connect(d->_engine.get(), &SyncEngine::existingFolderNowBig, this, &Folder::slotExistingFolderNowBig);
    connect(d->_engine.get(), &SyncEngine::seenLockedFile, FolderMan::instance(), &FolderMan::slotSyncOnceFileUnlocks);
    connect(d->_engine.get(), &SyncEngine::aboutToPropagate, this, &Folder::slotLogPropagationStart);
    connect(d->_engine.get(), &SyncEngine::syncError, this, &Folder::slotSyncError);
    connect(d->_engine.get(), &SyncEngine::addErrorToGui, this,
            [this](SyncFileItem::Status status, const QString &errorMessage, const QString &subject, ErrorCategory category) {
                Q_EMIT ProgressDispatcher::instance()->addErrorToGui(alias(), status, errorMessage, subject, category);
            });
    // The watcher reports the engine's own writes too: remember what each left behind.
    connect(d->_engine.get(), &SyncEngine::localPathWritten, this, [this](const QString &relativePath) {
        // The state is read as soon as the engine reports the write. isOwnLocalWrite() compares
        // later watcher events with it, so a later edit by someone else shows as a difference.
        d->_ownLocalWrites.insert(relativePath, FileSystem::fileStat(path() + relativePath));
    });

    d->_scheduleSelfTimer.setSingleShot(true);
    // The wait equals the engine's minimum age of a file for upload. A shorter one could start a
    // run while the file that caused it is still too young.
    d->_scheduleSelfTimer.setInterval(SyncEngine::minimumFileAgeForUpload);
    connect(&d->_scheduleSelfTimer, &QTimer::timeout, this, &Folder::slotScheduleThisFolder);
    // Items waiting on the error blacklist are tried again when their back-off ends, also
    // when nothing else changes meanwhile.
    d->_errorRetryTimer.setSingleShot(true);
    connect(&d->_errorRetryTimer, &SyncClockTimer::timeout, this, &Folder::slotScheduleThisFolder);

    connect(ProgressDispatcher::instance(), &ProgressDispatcher::folderConflicts, this, &Folder::slotFolderConflicts);

    // Connected after the folder's own slotItemCompleted(). Slots called directly run in the order
    // of connection, and the item is shared, so the tracker sees the status that slot may have
    // changed to a soft error.
    connect(d->_engine.get(), &SyncEngine::finished, d->_localDiscoveryTracker.get(), &LocalDiscoveryTracker::slotSyncFinished);
    connect(d->_engine.get(), &SyncEngine::itemCompleted, d->_localDiscoveryTracker.get(), &LocalDiscoveryTracker::slotItemCompleted);

    connect(account.data(), &Account::capabilitiesChanged, this, &Folder::slotCapabilitiesChanged);
    connect(account.data(), &Account::wantsFoldersSynced, this, [this] { d->startEngineWithFullDiscovery(); });

    if (!d->_vfs) {
        // Without its plug-in the folder cannot sync safely; it stays listed with the reason.
        qCWarning(lcFolder) << "Could not load plugin for mode" << Vfs::modeToString(d->_definition.virtualFilesMode)
                            << "of folder" << d->_definition.alias;
        // The engine and its connections exist by now, so the methods that use the engine work for
        // such a folder too. The SetupError status makes canSync() answer false.
        d->_syncResult.appendErrorString(d->missingVfsPluginText());
        d->_syncResult.setStatus(SyncResult::SetupError);
        return;
    }

    // Has to come before startVfs(), since it may replace the plug-in object that is started
    // there.
    d->upgradeVfsModeIfNeeded();

    if (localPathOk)
        d->startVfs();
}

QString FolderPrivate::missingVfsPluginText() const
{
    return Folder::tr("The virtual files plug-in \"%1\" could not be loaded.").arg(Vfs::modeToString(_definition.virtualFilesMode));
}

Folder::~Folder()
{
    // The plug-in is stopped while the engine and the journal it was given still exist. The engine
    // goes next, because it points to the journal, which is destroyed with the private data.
    if (d->_vfs)
        d->_vfs->stop();
    d->_engine.reset();
}

AccountState *Folder::accountState() const
{
    return d->_accountState.data();
}

const FolderDefinition &Folder::definition() const
{
    return d->_definition;
}

QString Folder::path() const
{
    return d->_canonicalLocalPath;
}

QString Folder::alias() const
{
    return d->_definition.alias;
}

QString Folder::remotePath() const
{
    return d->_definition.targetPath;
}

SyncResult Folder::syncResult() const
{
    return d->_syncResult;
}

bool Folder::ignoreHiddenFiles() const
{
    return d->_definition.ignoreHiddenFiles;
}

void Folder::setIgnoreHiddenFiles(bool ignore)
{
    // Only the definition changes here: the exclusion checks of this class follow at once, the
    // engine with the next startSync(). Nothing is written to the settings.
    d->_definition.ignoreHiddenFiles = ignore;
}

int Folder::consecutiveFailingSyncs() const
{
    return d->_consecutiveFailingSyncs;
}

SyncClock::TimePoint Folder::failureBackoffEnd() const
{
    return d->_backoffUntil;
}

int Folder::consecutiveFollowUpSyncs() const
{
    return d->_consecutiveFollowUpSyncs;
}

std::chrono::milliseconds Folder::msecLastSyncDuration() const
{
    return d->_lastSyncDuration;
}

QByteArray Folder::lastEtag() const
{
    return d->_lastEtag;
}

qint64 Folder::rootFileId() const
{
    return d->_rootFileId;
}

SyncEngine &Folder::syncEngine() const
{
    return *d->_engine;
}

SyncJournalDb &Folder::journalDb()
{
    return d->_journal;
}

QSharedPointer<Vfs> Folder::vfs() const
{
    return d->_vfs;
}

QTimer &Folder::scheduleSelfTimer()
{
    return d->_scheduleSelfTimer;
}

bool Folder::localFolderWritable() const
{
    return d->_localFolderWritable;
}

bool Folder::needsSandboxBookmark() const
{
    return d->_needsSandboxBookmark;
}

void Folder::setSaveBackwardsCompatible(bool save)
{
    d->_saveBackwardsCompatible = save;
}

void Folder::setSaveInFoldersWithPlaceholders()
{
    d->_saveInFoldersWithPlaceholders = true;
}

bool Folder::isVfsOnOffSwitchPending() const
{
    return d->_vfsSwitchPending;
}

void Folder::setVfsOnOffSwitchPending(bool pending)
{
    d->_vfsSwitchPending = pending;
}

FolderWatcher *Folder::folderWatcher() const
{
    return d->_folderWatcher.get();
}


bool FolderPrivate::checkLocalPath()
{
    const QFileInfo info(_definition.localPath);
    // Kept as the file system has it: Linux file systems take names as bytes, so a path written
    // in another Unicode normal form names nothing.
    _canonicalLocalPath = info.canonicalFilePath();
    // canonicalFilePath() returns an empty string for a path that does not exist. The configured
    // path is kept then, so that path() never becomes empty and turns relative names into paths
    // from the root.
    if (_canonicalLocalPath.isEmpty()) {
        qCWarning(lcFolder) << "Broken symlink:" << _definition.localPath;
        _canonicalLocalPath = _definition.localPath;
    }
    _canonicalLocalPath = Utility::trailingSlashPath(_canonicalLocalPath);

    if (FileSystem::isDir(_definition.localPath) && FileSystem::isReadable(_definition.localPath)) {
        qCDebug(lcFolder) << "Checked local path ok";
        return true;
    }

    QString error;
    if (!FileSystem::fileExists(_definition.localPath)) {
        error = Folder::tr("Please choose a different location. The folder %1 doesn't exist.").arg(_definition.localPath);
    } else if (!FileSystem::isDir(_definition.localPath)) {
        error = Folder::tr("Please choose a different location. %1 isn't a valid folder.").arg(_definition.localPath);
    } else if (!FileSystem::isReadable(_definition.localPath)) {
        error = Folder::tr("Please choose a different location. %1 isn't a readable folder.").arg(_definition.localPath);
    }
    // Each question goes to the file system anew. A folder that became available between the first
    // check and these leaves no message and counts as usable.
    if (error.isEmpty())
        return true;
    _syncResult.appendErrorString(error);
    _syncResult.setStatus(SyncResult::SetupError);
    return false;
}

// Replaces the suffix mode with the Windows Cloud Files mode for a folder whose definition asks
// for it. When that plug-in is absent or cannot be created, the folder keeps its present mode and
// object; the settings are written in either case.
void FolderPrivate::upgradeVfsModeIfNeeded()
{
    if (!_vfs || _definition.virtualFilesMode != Vfs::WithSuffix || !_definition.upgradeVfsMode)
        return;
    if (isVfsPluginAvailable(Vfs::WindowsCfApi)) {
        if (auto winvfs = createVfsFromPlugin(Vfs::WindowsCfApi)) {
            // The old placeholders are removed with the old plug-in, before it is replaced: the
            // new one has another mode and another kind of placeholder.
            SyncEngine::wipeVirtualFiles(_canonicalLocalPath, _journal, *_vfs);
            _vfs.reset(winvfs.release());
            _definition.virtualFilesMode = Vfs::WindowsCfApi;
        }
    }
    q->saveToSettings();
}

void FolderPrivate::startVfs()
{
    if (!_vfs)
        return;
    // A mode the path does not support ends the start before anything is connected, and the setup
    // error keeps later runs away.
    if (const auto available = Vfs::checkAvailability(q->path(), _vfs->mode()); !available) {
        _syncResult.appendErrorString(available.error());
        _syncResult.setStatus(SyncResult::SetupError);
        return;
    }
    qCDebug(lcFolder) << "Display name for VFS folder will be:" << q->sidebarDisplayName();

    VfsSetupParams params;
    params.filesystemPath = q->path();
    params.displayName = q->sidebarDisplayName();
    params.alias = q->alias();
    params.navigationPaneClsid = _definition.navigationPaneClsid.toString();
    params.remotePath = q->remotePathTrailingSlash();
    params.account = _accountState->account();
    params.journal = &_journal;
    params.providerName = Theme::instance()->appNameGUI();
    params.providerVersion = Theme::instance()->version();
    params.multipleAccountsRegistered = AccountManager::instance()->accounts().size() > 1;

    // Connected before start(), so that a hydration that begins during the start is not missed.
    // setVirtualFilesEnabled() and wipeForRemoval() cut these connections again when they give the
    // plug-in up.
    QObject::connect(_vfs.data(), &Vfs::beginHydrating, q, &Folder::slotHydrationStarts);
    QObject::connect(_vfs.data(), &Vfs::doneHydrating, q, &Folder::slotHydrationDone);
    QObject::connect(_vfs.data(), &Vfs::failureHydrating, q, &Folder::slotHydrationFailed);
    QObject::connect(_engine->syncFileStatusTracker(), &SyncFileStatusTracker::fileStatusChanged, _vfs.data(), &Vfs::fileStatusChanged);

    _vfs->start(params);

    const QString dbPath = _journal.databaseFilePath();
    // The database with its -wal and -shm companions and the folder itself are made writable
    // before the journal is opened. SQLite needs to write all three files and to create the
    // companions in the folder.
    FileSystem::setFileReadOnly(dbPath, false);
    FileSystem::setFileReadOnly(dbPath + QStringLiteral("-wal"), false);
    FileSystem::setFileReadOnly(dbPath + QStringLiteral("-shm"), false);
    FileSystem::setFolderPermissions(q->path(), FileSystem::FolderPermissions::ReadWrite);

    if (!_journal.open())
        qCWarning(lcFolder) << "Could not open the journal" << dbPath;

    // The journal's companions are the client's own business: no badge for them.
    _vfs->fileStatusChanged(dbPath + QStringLiteral("-wal"), SyncFileStatus::StatusExcluded);
    _vfs->fileStatusChanged(dbPath + QStringLiteral("-shm"), SyncFileStatus::StatusExcluded);
}

QString Folder::cleanPath() const
{
    QString cleaned = QDir::cleanPath(d->_canonicalLocalPath);
    // cleanPath() drops the trailing slash except for a root, so "C:/" still has it here. Chopping
    // it gives "C:", which fileFromLocalPath() relies on when it skips one separator after this
    // path.
    if (cleaned.size() == 3 && cleaned.endsWith(QLatin1String(":/")))
        cleaned.chop(1);
    return cleaned;
}

QString Folder::shortGuiLocalPath() const
{
    QString p = d->_definition.localPath;
    QString home = QDir::homePath();
    // The slash keeps the comparison to whole folder names: with the home "/home/u", the path
    // "/home/u2/Sync" must not be shortened.
    if (!home.endsWith(QLatin1Char('/')))
        home.append(QLatin1Char('/'));
    if (p.startsWith(home))
        p = p.mid(home.size());
    // The size test leaves a bare "/" as it is. Otherwise "/home/u/Sync/" has become "Sync/" by
    // now and is shown as "Sync".
    if (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return QDir::toNativeSeparators(p);
}

QString Folder::remotePathTrailingSlash() const
{
    return Utility::trailingSlashPath(remotePath());
}

QString Folder::fulllRemotePathToPathInSyncJournalDb(const QString &fullRemotePath) const
{
    return Utility::fullRemotePathToRemoteSyncRootRelative(fullRemotePath, remotePathTrailingSlash());
}

QUrl Folder::remoteUrl() const
{
    return Utility::concatUrlPath(d->_accountState->account()->davUrl(), remotePath());
}

QString Folder::shortGuiRemotePathOrAppName() const
{
    const QString target = remotePath();
    // The whole remote tree has no name of its own, so the application's name stands in for it.
    // Otherwise one leading slash goes: "/Photos/2024" becomes "Photos/2024".
    if (target.isEmpty() || target == QLatin1String("/"))
        return Theme::instance()->appNameGUI();
    return target.startsWith(QLatin1Char('/')) ? target.mid(1) : target;
}

QString Folder::sidebarDisplayName() const
{
    const QString name = shortGuiRemotePathOrAppName();
    // With two or more accounts the same remote name could appear twice in the sidebar, so the
    // account's short name is added, as in "Photos - work".
    if (AccountManager::instance()->accounts().size() >= 2)
        return QStringLiteral("%1 - %2").arg(name, d->_accountState->account()->shortcutName());
    return name;
}

bool Folder::syncPaused() const
{
    // Two independent reasons to pause: the stored choice of the user and the temporary hold of
    // the mass-deletion question. Either is enough.
    return d->_definition.paused || d->_heldForQuestion;
}

void Folder::setSyncPaused(bool paused)
{
    // Compared with the stored choice and not with syncPaused(). A pause chosen while the deletion
    // question holds the folder is thereby stored, and it remains when the hold ends.
    if (paused == d->_definition.paused)
        return;
    const bool wasPaused = syncPaused();
    d->_definition.paused = paused;
    saveToSettings();
    // Signals go out only when the effective state changed. Pausing a folder that is already held
    // changes the settings but nothing a listener could see.
    if (syncPaused() != wasPaused)
        d->announcePausedState();
}

// Works like setSyncPaused() for the temporary reason, but without saving. When the hold ends
// while the user's own pause is set, the folder stays paused and nothing is announced.
void FolderPrivate::holdForQuestion(bool hold)
{
    if (hold == _heldForQuestion)
        return;
    const bool wasPaused = q->syncPaused();
    _heldForQuestion = hold;
    if (q->syncPaused() != wasPaused)
        announcePausedState();
}

void FolderPrivate::announcePausedState()
{
    const bool paused = q->syncPaused();
    _syncResult.setStatus(paused ? SyncResult::Paused : SyncResult::NotYetStarted);
    Q_EMIT q->syncPausedChanged(q, paused);
    Q_EMIT q->syncStateChange();
    Q_EMIT q->canSyncChanged();
}

bool Folder::canSync() const
{
    // The connection can come back by itself, but a setup error stays until the status is set
    // anew, as applySandboxBookmark() does.
    return !syncPaused() && d->_accountState->isConnected() && d->_syncResult.status() != SyncResult::SetupError;
}

bool Folder::isBusy() const
{
    // Hydration counts as work too: startSync() refuses to begin while the plug-in is still
    // downloading the content of a file.
    return d->_engine->isSyncRunning() || (d->_vfs && d->_vfs->isHydrating());
}

bool Folder::isSyncRunning() const
{
    return d->_engine->isSyncRunning() || (d->_vfs && d->_vfs->isHydrating());
}

void Folder::setSyncState(SyncResult::Status state)
{
    // While errors are silenced, an error is stored as a success, so that the folder's icon and
    // status do not report it.
    if (d->_silenceErrorsUntilNextSync && state == SyncResult::Error)
        state = SyncResult::Success;
    d->_syncResult.setStatus(state);
}

void Folder::prepareToSync()
{
    // Drops the errors and counters of the previous run, so that the next one is judged by its own
    // items only.
    d->_syncResult.reset();
    d->_syncResult.setStatus(SyncResult::NotYetStarted);
}

bool Folder::reloadExcludes()
{
    return d->_engine->excludedFiles().reloadExcludeFiles();
}

std::chrono::milliseconds Folder::msecSinceLastSync() const
{
    return SyncClock::elapsedSince(d->_lastSyncDone);
}

std::chrono::milliseconds Folder::failureBackoffLeft() const
{
    // The end of the back-off lies in the past most of the time; the lower bound turns that into 0
    // instead of a negative wait.
    return std::max(std::chrono::milliseconds(0), d->_backoffUntil - SyncClock::now());
}

RequestEtagJob *Folder::etagJob() const
{
    return d->_requestEtagJob.data();
}

void Folder::setSecurityScopedAccess(std::unique_ptr<Utility::MacSandboxPersistentAccess> access)
{
    d->_securityScopedAccess = std::move(access);
}

void Folder::setNeedsSandboxBookmark(bool needs)
{
    if (needs == d->_needsSandboxBookmark)
        return;
    d->_needsSandboxBookmark = needs;
    // Errors collected so far are dropped when the access turns out to be missing, so that the
    // need for a new bookmark is not hidden behind them.
    if (needs)
        d->_syncResult.clearErrors();
}

void Folder::applySandboxBookmark(const QByteArray &bookmarkData, std::unique_ptr<Utility::MacSandboxPersistentAccess> access)
{
    d->_definition.securityScopedBookmarkData = bookmarkData;
    d->_securityScopedAccess = std::move(access);
    d->_needsSandboxBookmark = false;
    d->_syncResult.clearErrors();
    // Takes the folder out of the setup error, which would keep canSync() false even with the new
    // access in place.
    d->_syncResult.setStatus(SyncResult::NotYetStarted);
    saveToSettings();
    Q_EMIT syncStateChange();
}

void Folder::slotScheduleThisFolder()
{
    FolderMan::instance()->scheduleFolder(this);
}

// ---------------------------------------------------------------------------------------------
// Folder: settings

void Folder::saveToSettings() const
{
    // Removed from all groups first. The group chosen below can differ from the last one, and a
    // leftover entry would make the folder appear twice.
    removeFromSettings();

    const auto settings = d->_accountState->settings();
    QString group;
    if (virtualFilesEnabled() || d->_saveInFoldersWithPlaceholders) {
        group = FolderDefinition::foldersWithPlaceholdersGroup;
    } else {
        bool pathShared = false;
        const Folder::Map folders = FolderMan::instance()->map();
        // Asks whether another folder uses the same local path. Only the multifolders group is
        // meant for such folders, unless backwards compatible saving was asked for. The folder
        // with virtual files never gets here, as its group is settled above.
        for (const Folder *other : folders) {
            if (other && other != this && other->cleanPath() == cleanPath()) {
                pathShared = true;
                break;
            }
        }
        group = !pathShared || d->_saveBackwardsCompatible ? FolderDefinition::foldersGroup : FolderDefinition::multifoldersGroup;
    }

    settings->beginGroup(group);
    // The alias becomes a group name, so it is escaped; removeFromSettings() has to use the same
    // escaping to find the entry again.
    settings->beginGroup(FolderMan::escapeAlias(d->_definition.alias));
    FolderDefinition::save(*settings, d->_definition);
    settings->sync();
    qCInfo(lcFolder) << "Saved folder" << d->_definition.alias << "to settings, status" << settings->status();
}

void Folder::removeFromSettings() const
{
    const auto settings = d->_accountState->settings();
    const QString escaped = FolderMan::escapeAlias(d->_definition.alias);
    for (const QString &group : {FolderDefinition::foldersGroup, FolderDefinition::multifoldersGroup, FolderDefinition::foldersWithPlaceholdersGroup}) {
        settings->beginGroup(group);
        settings->remove(escaped);
        settings->endGroup();
    }
    settings->sync();
}

// ---------------------------------------------------------------------------------------------
// Folder: virtual files

bool Folder::virtualFilesEnabled() const
{
    // A mode in the definition is not enough: a pending switch or a missing plug-in makes the
    // folder behave as one without virtual files, also for the settings group it is saved in.
    return d->_definition.virtualFilesMode != Vfs::Off && !d->_vfsSwitchPending && d->_vfs;
}

void Folder::setRootPinState(PinState state)
{
    if (!d->_vfs || !d->_vfs->setItemPinState(QString(), state))
        qCWarning(lcFolder) << "Could not set root pin state of" << d->_definition.alias;
    // The pin state of the root is inherited by what lies below it, so the next run has to look at
    // the whole tree and not just at touched paths.
    d->_timeSinceLastFullLocalDiscovery.invalidate();
}

// Completes a switch made by switchToVirtualFiles(). The flag makes a second call do nothing.
void Folder::processSwitchedToVirtualFiles()
{
    if (!d->_hasSwitchedToVfs)
        return;
    d->_hasSwitchedToVfs = false;
    saveToSettings();
}

void Folder::setVirtualFilesEnabled(bool enabled)
{
    Vfs::Mode newMode = Vfs::Off;
    if (enabled) {
        // Asking for virtual files when a mode is already active keeps that mode, even if a better
        // one is available by now.
        if (d->_definition.virtualFilesMode != Vfs::Off)
            return;
        newMode = bestAvailableVfsMode();
    }
    if (newMode == d->_definition.virtualFilesMode)
        return;

    if (!d->_vfs) {
        // The placeholders of the current mode cannot be converted without its plug-in.
        qCWarning(lcFolder) << "Cannot switch the virtual files of" << d->_definition.alias << "without the plug-in of mode"
                            << Vfs::modeToString(d->_definition.virtualFilesMode);
        return;
    }
    // The new plug-in is created before the old one is touched, so a failure to load leaves the
    // folder working in its present mode. Mode Off goes through the same call.
    auto newVfs = createVfsFromPlugin(newMode);
    if (!newVfs) {
        qCWarning(lcFolder) << "Could not load plugin for mode" << Vfs::modeToString(newMode);
        return;
    }

    // The placeholders must go while the old plug-in still runs, since it knows their form. Only
    // then is it stopped and unregistered.
    SyncEngine::wipeVirtualFiles(path(), d->_journal, *d->_vfs);
    d->_vfs->stop();
    d->_vfs->unregisterFolder();
    // Both directions are disconnected: the plug-in's signals to this folder and the status
    // tracker's signal to the plug-in. startVfs() connects the new object the same way.
    disconnect(d->_vfs.data(), nullptr, this, nullptr);
    disconnect(d->_engine->syncFileStatusTracker(), nullptr, d->_vfs.data(), nullptr);

    d->_vfs.reset(newVfs.release());
    d->_definition.virtualFilesMode = newMode;
    // Needs the new object and the new mode to be in place: it checks the path for the plug-in's
    // mode and makes the connections anew.
    d->startVfs();

    d->_saveInFoldersWithPlaceholders = newMode != Vfs::Off;
    if (newMode != Vfs::Off)
        switchToVirtualFiles();
    saveToSettings();
}

void Folder::switchToVirtualFiles()
{
    if (!d->_vfs)
        return;
    SyncEngine::switchToVirtualFiles(path(), d->_journal, *d->_vfs);
    // Only noted here. The settings are written by processSwitchedToVirtualFiles(), or by the
    // caller as in setVirtualFilesEnabled().
    d->_hasSwitchedToVfs = true;
}

void Folder::correctPlaceholderFiles()
{
    if (d->_definition.virtualFilesMode == Vfs::Off || !d->_vfs)
        return;
    // A mark in the folder's journal makes this conversion a one-time step, although startSync()
    // calls it before each run. A journal that is created anew has no mark, so the conversion is
    // then made again.
    static const QString placeholdersCorrectedKey = QStringLiteral("placeholders_corrected");
    if (d->_journal.keyValueStoreGetInt(placeholdersCorrectedKey, 0) != 0)
        return;
    qCDebug(lcFolder) << "Make sure all virtual files are placeholder files";
    switchToVirtualFiles();
    // Not stored, the check is only made again at the next start.
    if (!d->_journal.keyValueStoreSet(placeholdersCorrectedKey, true))
        qCWarning(lcFolder) << "Could not note in the journal that the placeholders of" << alias() << "are corrected";
}

bool Folder::supportsSelectiveSync() const
{
    // Selective sync and virtual files exclude each other, and during a pending switch neither is
    // offered.
    return !d->_vfsSwitchPending && !virtualFilesEnabled();
}

void Folder::slotHydrationStarts()
{
}

void Folder::slotHydrationDone()
{
    // A hydration is reported to listeners like a finished run, so that those waiting for
    // syncFinished() update their view without knowing about virtual files.
    d->_syncResult.setStatus(SyncResult::Success);
    Q_EMIT syncFinished(d->_syncResult);
    Q_EMIT syncStateChange();
}

void Folder::slotHydrationFailed(int errorCode, int statusCode, const QString &errorString, const QString &fileName)
{
    d->_syncResult.setStatus(SyncResult::Error);
    const QString message = tr("Virtual file download failed with code \"%1\", status \"%2\" and error message \"%3\"")
                                .arg(errorCode)
                                .arg(statusCode)
                                .arg(errorString);
    d->_syncResult.appendErrorString(message);

    showVfsDownloadError(fileName, message);
}

void Folder::implicitlyHydrateFile(const QString &relativePath)
{
    qCInfo(lcFolder) << "Implicitly hydrate virtual file:" << relativePath;
    // Nothing could download the content without the plug-in, so the user is told in the dialog
    // instead of waiting for a run that cannot do it.
    if (!d->_vfs) {
        qCWarning(lcFolder) << "Cannot hydrate" << relativePath << "without the virtual files plug-in of mode"
                            << Vfs::modeToString(d->_definition.virtualFilesMode);
        showVfsDownloadError(relativePath, d->missingVfsPluginText());
        return;
    }

    SyncJournalFileRecord record;
    if (!d->_journal.getFileRecord(relativePath.toUtf8(), &record)) {
        qCWarning(lcFolder) << "could not get file from local DB" << relativePath;
        return;
    }
    if (!record.isValid()) {
        qCInfo(lcFolder) << "Did not find file in db";
        return;
    }
    if (!record.isVirtualFile()) {
        qCInfo(lcFolder) << "The file is not virtual";
        return;
    }

    // The changed type in the journal is the request itself: the next discovery finds the record
    // marked for download. If it cannot be written, no run is scheduled, because the run would not
    // know what to do.
    record._type = ItemTypeVirtualFileDownload;
    if (const auto written = d->_journal.setFileRecord(record); !written) {
        qCWarning(lcFolder) << "Error when setting the file record to the database" << record.path() << written.error();
        return;
    }

    // An online-only pin contradicts the download that is about to happen, so it is lifted for
    // this path. Other pin states stay as they are.
    if (const auto pin = d->_vfs->pinState(relativePath); pin && *pin == PinState::OnlineOnly) {
        if (!d->_vfs->setItemPinState(relativePath, PinState::Unspecified))
            qCWarning(lcFolder) << "Could not set pin state of" << relativePath << "to unspecified";
    }

    // The file itself has not changed, so no watcher event would bring it into a partial
    // discovery. Naming it here makes the next run look at it.
    schedulePathForLocalDiscovery(relativePath);
    FolderMan::instance()->scheduleFolder(this);
}

int Folder::slotDiscardDownloadProgress()
{
    const QDir folderPath(d->_definition.localPath);
    // The empty argument names no download to keep, so all records are taken out of the journal,
    // and the files they name are deleted below.
    const QList<SyncJournalDb::DownloadInfo> deleted = d->_journal.getAndDeleteStaleDownloadInfos({});
    for (const SyncJournalDb::DownloadInfo &info : deleted) {
        const QString tmpPath = folderPath.filePath(info._tmpfile);
        // The temporary name comes from the database and decides what is deleted. A name that does
        // not fit a partial download of that very file is left alone, though its record is gone by
        // now.
        if (!DiscoveryPhase::isOwnPartialDownload(info._file, info._tmpfile)) {
            qCWarning(lcFolder) << "Not deleting" << tmpPath << "named by the download record of" << info._file
                                << ": it is no partial download of this folder";
            continue;
        }
        qCInfo(lcFolder) << "Deleting temporary file: " << tmpPath;
        FileSystem::remove(tmpPath);
    }
    // Counts the records removed from the journal, including those whose file was left in place.
    return int(deleted.size());
}

int Folder::downloadInfoCount()
{
    return d->_journal.downloadInfoCount();
}

int Folder::errorBlackListEntryCount()
{
    return d->_journal.errorBlackListEntryCount();
}

void Folder::acceptInvalidFileName(const QString &filePath)
{
    d->_engine->addAcceptedInvalidFileName(filePath);
}

void Folder::acceptCaseClashConflictFileName(const QString &filePath)
{
    qCInfo(lcFolder) << "going to delete case clash conflict record" << filePath;
    // The record goes before the file. A record that cannot be deleted is only logged, and the
    // file is removed nonetheless.
    if (!d->_journal.deleteCaseClashConflictByPathRecord(filePath))
        qCWarning(lcFolder) << "Could not delete the case clash conflict record of" << filePath;

    qCInfo(lcFolder) << "going to delete" << path() + filePath;
    FileSystem::remove(path() + filePath);
}

// ---------------------------------------------------------------------------------------------
// Folder: selective sync, exclusion and removal

bool Folder::isFileExcludedAbsolute(const QString &fullPath) const
{
    return d->_engine->excludedFiles().isExcluded(fullPath, path(), d->_definition.ignoreHiddenFiles);
}

bool Folder::isFileExcludedRelative(const QString &relativePath) const
{
    return isFileExcludedAbsolute(path() + relativePath);
}

void Folder::appendPathToSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType listType)
{
    // Entries of these lists end in "/", so "Photos" is stored as "Photos/". Adding and removing
    // use the same form, or removeAll() would find nothing.
    const QString entry = Utility::trailingSlashPath(path);
    bool ok = false;
    QStringList list = d->_journal.getSelectiveSyncList(listType, &ok);
    // Stops when the list could not be read. Writing after that would replace the stored choices
    // with this single entry.
    if (!ok)
        return;
    list.append(entry);
    if (!d->_journal.setSelectiveSyncList(listType, list))
        selectiveSyncListNotSaved(listType);
}

void Folder::removePathFromSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType listType)
{
    const QString entry = Utility::trailingSlashPath(path);
    bool ok = false;
    QStringList list = d->_journal.getSelectiveSyncList(listType, &ok);
    if (!ok)
        return;
    list.removeAll(entry);
    if (!d->_journal.setSelectiveSyncList(listType, list))
        selectiveSyncListNotSaved(listType);
}

void Folder::whitelistPath(const QString &path)
{
    // Taken off the other two lists first, so that a path is not both allowed and undecided or
    // excluded. blacklistPath() does the same the other way round.
    removePathFromSelectiveSyncList(path, SyncJournalDb::SelectiveSyncUndecidedList);
    removePathFromSelectiveSyncList(path, SyncJournalDb::SelectiveSyncBlackList);
    appendPathToSelectiveSyncList(path, SyncJournalDb::SelectiveSyncWhiteList);
}

void Folder::blacklistPath(const QString &path)
{
    removePathFromSelectiveSyncList(path, SyncJournalDb::SelectiveSyncUndecidedList);
    removePathFromSelectiveSyncList(path, SyncJournalDb::SelectiveSyncWhiteList);
    appendPathToSelectiveSyncList(path, SyncJournalDb::SelectiveSyncBlackList);
}

void Folder::migrateBlackListPath(const QString &legacyPath)
{
    // Only entries of the old form start with "/". "/Photos/" is removed and "Photos/" is put on
    // the black list instead, so a second call with the new form changes nothing.
    if (!legacyPath.startsWith(QLatin1Char('/')))
        return;
    removePathFromSelectiveSyncList(legacyPath, SyncJournalDb::SelectiveSyncBlackList);
    const QString path = legacyPath.mid(1);
    removePathFromSelectiveSyncList(path, SyncJournalDb::SelectiveSyncUndecidedList);
    removePathFromSelectiveSyncList(path, SyncJournalDb::SelectiveSyncWhiteList);
    appendPathToSelectiveSyncList(path, SyncJournalDb::SelectiveSyncBlackList);
}

bool Folder::hasFileIds(const QList<qint64> &fileIds) const
{
    // The root is compared by itself, with the id the engine reported; the journal is asked about
    // everything else.
    if (fileIds.contains(d->_rootFileId))
        return true;
    // A query: the journal only opens itself on first use.
    return const_cast<SyncJournalDb &>(d->_journal).hasFileIds(fileIds);
}

QString Folder::filePath(const QString &fileName) const
{
    return QDir(path()).filePath(fileName);
}

void Folder::wipeForRemoval()
{
    // The watcher is silenced first, so that deleting the files below does not schedule a run for
    // a folder that is going away.
    disconnectFolderWatcher();
    slotDiscardDownloadProgress();
    FolderMan::instance()->unregisterFolderWithSocketApi(alias());
    // The partial downloads had to be discarded before this, because their list is in the journal.
    // The database has to be closed before its files are removed, as Windows refuses to delete an
    // open file.
    d->_journal.close();

    if (!QDir(path()).exists()) {
        qCCritical(lcFolder) << "db files are not going to be deleted, sync folder could not be found at" << path();
        return;
    }

    const QString dbPath = d->_journal.databaseFilePath();
    if (QFileInfo::exists(dbPath)) {
        if (QFile::remove(dbPath))
            qCInfo(lcFolder) << "wipe: Removed csync StateDB " << dbPath;
        else
            qCWarning(lcFolder) << "Failed to remove existing csync StateDB " << dbPath;
    } else {
        qCWarning(lcFolder) << "statedb is empty, can not remove.";
    }
    // SQLite's companion files go too. A leftover -wal or -journal could otherwise be applied to a
    // new database of the same name.
    for (const char *suffix : {".ctmp", "-shm", "-wal", "-journal"})
        QFile::remove(dbPath + QLatin1String(suffix));

    if (d->_vfs) {
        disconnect(d->_vfs.data(), nullptr, this, nullptr);
        disconnect(d->_engine->syncFileStatusTracker(), nullptr, d->_vfs.data(), nullptr);
        d->_vfs->stop();
        d->_vfs->unregisterFolder();
        // The folder object may live on after this with _vfs null, which is why the other methods
        // test the pointer.
        d->_vfs.reset();
    }
}

void Folder::removeLocalE2eFiles()
{
    qCDebug(lcFolder) << "Removing local E2EE files";

    const QDir rootDir(path());
    QStringList e2eFoldersToBlacklist;
    // The callback is called for each record below the root and keeps encrypted directories only;
    // files are covered by the folder that holds them.
    const bool walked = d->_journal.getFilesBelowPath(QByteArray(), [&](const SyncJournalFileRecord &record) {
        if (record._path.isEmpty() || !record.isE2eEncrypted() || !record.isDirectory())
            return;
        // Only the outermost encrypted folder goes on the list: its subfolders go with it.
        QDir dir(path() + record.path());
        // Climbs from the folder to the sync root and gives up as soon as an encrypted parent is
        // found. With "A" and "A/B" both encrypted, "A/B" meets "A" on the way and is skipped, so
        // only "A/" is listed. A parent whose record cannot be read is passed over.
        while (dir.cdUp() && dir != rootDir) {
            const QString relative = rootDir.relativeFilePath(dir.path());
            SyncJournalFileRecord parentRecord;
            if (!d->_journal.getFileRecord(relative.toUtf8(), &parentRecord)) {
                qCWarning(lcFolder) << "Failed to get file record for" << dir.path();
                continue;
            }
            if (parentRecord.isValid() && parentRecord.isE2eEncrypted())
                return;
        }
        e2eFoldersToBlacklist.append(Utility::trailingSlashPath(record.path()));
    });

    if (!walked) {
        qCWarning(lcFolder) << "Could not fetch E2EE folders to blacklist in this folder:" << path();
        return;
    }
    if (e2eFoldersToBlacklist.isEmpty()) {
        qCWarning(lcFolder) << "No E2EE folders found at path" << path();
        return;
    }
    qCInfo(lcFolder) << "About to blacklist: " << e2eFoldersToBlacklist;

    bool ok = false;
    const QStringList oldBlacklist = d->_journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    if (!ok)
        return;
    const QSet<QString> oldSet(oldBlacklist.cbegin(), oldBlacklist.cend());
    QSet<QString> newSet = oldSet;
    for (const QString &entry : std::as_const(e2eFoldersToBlacklist))
        newSet.insert(entry);
    // Only what is new on the list. Folders the user had excluded before are not in it, so they
    // are kept apart from those added here.
    const QSet<QString> changes = newSet - oldSet;

    if (!d->_journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, QStringList(newSet.cbegin(), newSet.cend()))) {
        selectiveSyncListNotSaved(SyncJournalDb::SelectiveSyncBlackList);
        return;
    }
    // Remembers which entries this step added to the black list, separately from the user's own
    // choices, so that they can be told apart when they are to be taken off again.
    if (!d->_journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist,
                                       QStringList(changes.cbegin(), changes.cend())))
        selectiveSyncListNotSaved(SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist);

    // With nothing new excluded, the local state already fits, and neither a running sync nor the
    // undecided list has to be disturbed.
    if (changes.isEmpty())
        return;
    if (!d->_journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {}))
        selectiveSyncListNotSaved(SyncJournalDb::SelectiveSyncUndecidedList);
    // A run in progress began with the old lists. It is stopped so that the one scheduled below
    // can work with the new ones.
    if (isBusy())
        slotTerminateSync();
    for (const QString &changed : changes) {
        // An unchanged folder would be skipped by the next run on both sides. Marking it for
        // remote and for local discovery makes the run visit it and act on the new exclusion.
        if (!d->_journal.schedulePathForRemoteDiscovery(changed.toUtf8()))
            qCWarning(lcFolder) << "Could not make the next sync read" << changed << "from the server again";
        schedulePathForLocalDiscovery(changed);
    }
    FolderMan::instance()->scheduleFolderForImmediateSync(this);
}

void Folder::slotWipeErrorBlacklist()
{
    // A negative count is how the journal reports a failure; 0 just means that the list was empty.
    if (d->_journal.wipeErrorBlacklist() < 0)
        qCWarning(lcFolder) << "Could not clear the error blacklist of" << alias();
}

void Folder::retryAllUploads()
{
    // Only the entries refused for lack of space are cleared; items that failed for other reasons
    // keep their back-off. The run is scheduled even if the clearing failed.
    const int entries = d->_journal.wipeErrorBlacklistCategory(SyncJournalErrorBlacklistRecord::Category::InsufficientRemoteStorage);
    if (entries < 0)
        qCWarning(lcFolder) << "Could not clear the uploads refused for lack of space of" << alias();
    else
        qCInfo(lcFolder) << "Retrying" << entries << "uploads refused for lack of space in" << alias();
    FolderMan::instance()->scheduleFolder(this);
}

// ---------------------------------------------------------------------------------------------
// Folder: sync run

SyncOptions Folder::initializeSyncOptions() const
{
    const ConfigFile cfg;
    const AccountPtr account = d->_accountState->account();
    SyncOptions options;

    const auto newFolderLimit = cfg.newBigFolderSizeLimit();
    // The configured number is multiplied by a million: 500 becomes 500000000. With the limit
    // switched off, -1 is passed instead.
    options.setNewBigFolderSizeLimit(newFolderLimit.first ? newFolderLimit.second * 1000 * 1000 : -1);
    options.setConfirmExternalStorage(cfg.confirmExternalStorage());
    options.setMoveFilesToTrash(cfg.moveToTrash());
    options.setVfs(d->_vfs);

    const int maxConcurrentUploads = account->capabilities().maxConcurrentChunkUploads();
    // The server's own number wins when it is above 0. Otherwise HTTP/2 allows 20 jobs, because it
    // carries many requests over one connection, and older connections get 6.
    options.setParallelNetworkJobs(maxConcurrentUploads > 0 ? maxConcurrentUploads : account->isHttp2Supported() ? 20 : 6);

    options.setMinChunkSize(cfg.minChunkSize());
    const qint64 serverMaxChunkSize = account->capabilities().maxChunkSize();
    // A maximum given by the server, anything but 0, is also the size to start with, and the
    // configured sizes are left aside except for the minimum.
    if (serverMaxChunkSize != 0) {
        options.setMaxChunkSize(serverMaxChunkSize);
        options.setInitialChunkSize(serverMaxChunkSize);
    } else {
        options.setMaxChunkSize(cfg.maxChunkSize());
        // Brings the configured size between the bounds: with a minimum of 5, a maximum of 50 and
        // a configured 80, the start is 50; a configured 2 gives 5. The minimum is applied last
        // and wins if the bounds cross.
        options.setInitialChunkSize(std::max(std::min(cfg.chunkSize(), cfg.maxChunkSize()), cfg.minChunkSize()));
    }

    // The environment comes after the configuration so that it can override it, and the sizes are
    // verified last so that overridden values are checked as well.
    options.fillFromEnvironmentVariables();
    options.verifyChunkSizes();
    return options;
}

void Folder::setDirtyNetworkLimits()
{
    using Limit = Account::AccountNetworkTransferLimitSetting;
    const AccountPtr account = d->_accountState->account();
    // A limit applies only for settings above NoLimit; the others pass 0 to the engine. The
    // account's number is multiplied by 1000, so 250 becomes 250000.
    const int uploadLimit = int(account->uploadLimitSetting()) > int(Limit::NoLimit) ? int(account->uploadLimit()) * 1000 : 0;
    const int downloadLimit = int(account->downloadLimitSetting()) > int(Limit::NoLimit) ? int(account->downloadLimit()) * 1000 : 0;
    d->_engine->setNetworkLimits(uploadLimit, downloadLimit);
}

void Folder::setSilenceErrorsUntilNextSync(bool silence)
{
    d->_silenceErrorsUntilNextSync = silence;
}

bool FolderPrivate::localChangesWatchedReliably() const
{
    // Without a reliable watcher, changes may have gone unseen: every run reads the whole local tree.
    return _folderWatcher && _folderWatcher->isReliable();
}

bool FolderPrivate::filesystemPermissionsReliable() const
{
    // No watcher, or one whose permission test has not succeeded, counts as unreliable.
    return _folderWatcher && _folderWatcher->canSetPermissions();
}

// Prepares one run and starts the engine. Early failures still go through slotSyncFinished(), so
// that the status, the back-off and the listeners are treated as after any other run. The order
// matters: the checks of plug-in, writability and exclude lists come before the engine is
// configured.
void Folder::startSync(const QStringList &pathList)
{
    Q_UNUSED(pathList)
    d->_silenceErrorsUntilNextSync = false;

    const auto singleItemOptions = d->_engine->singleItemDiscoveryOptions();
    if (singleItemOptions.discoveryDirItem && !singleItemOptions.discoveryDirItem->isDirectory())
        qCCritical(lcFolder) << "startSync only accepts directory SyncFileItem, not a file.";

    // Returns without a status change or a finished signal, since those belong to the run or
    // hydration that is still going on.
    if (isBusy()) {
        qCCritical(lcFolder) << "ERROR csync is still running and new sync requested.";
        return;
    }

    // The start is kept on two clocks: the scheduler's for the duration, and the wall clock for
    // scheduleErrorRetry(), because the journal's back-off times are in seconds since the epoch.
    d->_lastSyncStart = SyncClock::now();
    d->_lastSyncStartTime = QDateTime::currentSecsSinceEpoch();
    // The writes of the last run stay remembered until here, since the watcher may report them
    // after that run has finished.
    d->_ownLocalWrites.clear();
    d->_syncResult.setStatus(SyncResult::SyncPrepare);
    Q_EMIT syncStateChange();

    qCInfo(lcFolder) << "*** Start syncing " << remoteUrl().toString() << " -" << "Tessvel" << "client version"
                     << Theme::instance()->version();

    d->_fileLog->start(path());

    if (!d->_vfs) {
        // Without its plug-in the engine would take placeholders for ordinary files.
        slotSyncError(d->missingVfsPluginText(), ErrorCategory::GenericError);
        // Queued rather than called, so that the caller of startSync() sees the run end later,
        // from the event loop, just as with a run of the engine. The same holds for the two exits
        // below.
        QMetaObject::invokeMethod(this, "slotSyncFinished", Qt::QueuedConnection, Q_ARG(bool, false));
        return;
    }

    QString unwritableReason;
    // Checked anew for each run and kept for localFolderWritable(), so a folder that becomes
    // writable again recovers with the next run.
    d->_localFolderWritable = FileSystem::canCreateFilesIn(path(), &unwritableReason);
    if (!d->_localFolderWritable) {
        // The folder's sync journal is written there: the run could only fail, file by file.
        qCWarning(lcFolder) << "Cannot write the local folder" << path() << unwritableReason;
        slotSyncError(tr("The local folder %1 cannot be written: %2").arg(QDir::toNativeSeparators(cleanPath()), unwritableReason),
                      ErrorCategory::GenericError);
        QMetaObject::invokeMethod(this, "slotSyncFinished", Qt::QueuedConnection, Q_ARG(bool, false));
        return;
    }

    // Without the system's exclude list the run might upload files that are meant to be left out,
    // so it does not take place.
    if (!reloadExcludes()) {
        slotSyncError(tr("Could not read system exclude file"), ErrorCategory::GenericError);
        QMetaObject::invokeMethod(this, "slotSyncFinished", Qt::QueuedConnection, Q_ARG(bool, false));
        return;
    }

    setDirtyNetworkLimits();
    d->_engine->setSyncOptions(initializeSyncOptions());

    const auto interval = fullLocalDiscoveryInterval();
    const bool hasDoneFullLocalDiscovery = d->_timeSinceLastFullLocalDiscovery.isValid();
    // Example with an interval of one hour: 70 minutes after the last full discovery this is true,
    // after 50 minutes it is not. A negative interval switches it off. The value counts only when
    // the timer is valid, because an invalid timer leads to a full discovery anyway.
    const bool periodicFullLocalDiscoveryNow = interval.count() >= 0
        && std::chrono::milliseconds(d->_timeSinceLastFullLocalDiscovery.elapsed()) > interval;

    // A request for a single item limits the discovery to its path. The root is not treated as
    // such a request, so it goes on to the choice between full and partial discovery.
    if (singleItemOptions.isValid() && singleItemOptions.discoveryPath != QLatin1String("/")) {
        qCInfo(lcFolder) << "Going to sync just one file";
        d->_engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle::DatabaseAndFilesystem,
                                          {singleItemOptions.discoveryPath});
        d->_localDiscoveryTracker->startSyncPartialDiscovery();
    } else if (!d->localChangesWatchedReliably() || !hasDoneFullLocalDiscovery || periodicFullLocalDiscoveryNow) {
        qCInfo(lcFolder) << "Forbidding local discovery to read from the database";
        d->_engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly);
        d->_localDiscoveryTracker->startSyncFullDiscovery();
    } else {
        qCInfo(lcFolder) << "Allowing local discovery to read from the database";
        // Only the paths the tracker has collected are read from disk; the rest of the local tree
        // is taken from the journal. This is sound only as long as the watcher has missed nothing,
        // hence the conditions above.
        d->_engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle::DatabaseAndFilesystem,
                                          d->_localDiscoveryTracker->localDiscoveryPaths());
        d->_localDiscoveryTracker->startSyncPartialDiscovery();
    }

    // setIgnoreHiddenFiles() changes only the definition, so the engine gets the present value
    // here. The watcher's permission test may also have finished since the last run.
    d->_engine->setIgnoreHiddenFiles(d->_definition.ignoreHiddenFiles);
    d->_engine->setFilesystemPermissionsReliable(d->filesystemPermissionsReliable());

    // Comes before the engine starts, so that the discovery already finds converted placeholders.
    correctPlaceholderFiles();

    // The engine starts from the event loop, after syncStarted() has been emitted and the caller
    // has returned.
    QMetaObject::invokeMethod(d->_engine.get(), "startSync", Qt::QueuedConnection);

    Q_EMIT syncStarted();
}

void FolderPrivate::startEngineWithFullDiscovery()
{
    // The plug-in is tested again because this path goes straight to the engine and does not pass
    // through startSync().
    if (!_vfs) {
        qCWarning(lcFolder) << "Not syncing" << _definition.alias << "without its virtual files plug-in";
        return;
    }
    _engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly);
    QMetaObject::invokeMethod(_engine.get(), "startSync", Qt::QueuedConnection);
}

void Folder::slotSyncStarted()
{
    qCInfo(lcFolder) << "#### Propagation start ####################################################";
    d->_syncResult.setStatus(SyncResult::SyncRunning);
    Q_EMIT syncStateChange();
}

void Folder::slotLogPropagationStart()
{
    d->_fileLog->logLap(QStringLiteral("Propagation starts"));
}

void Folder::slotTransmissionProgress(const ProgressInfo &progress)
{
    Q_EMIT progressInfo(progress);
    ProgressDispatcher::instance()->setProgressInfo(alias(), progress);
}

void Folder::slotItemCompleted(const SyncFileItemPtr &item, ErrorCategory category)
{
    // Items without a visible change are left out of the result, the log and the activity list;
    // otherwise an unchanged tree could flood them.
    if (item->_instruction == InstructionNone || item->_instruction == InstructionUpdateMetadata)
        return;

    // The item is shared with the other receivers of the signal, so they too see a soft error
    // without text instead of the real failure.
    if (d->_silenceErrorsUntilNextSync && item->_status != SyncFileItem::NoStatus && item->_status != SyncFileItem::Success) {
        item->_errorString.clear();
        item->_status = SyncFileItem::SoftError;
    }

    d->_syncResult.processCompletedItem(item);
    d->_fileLog->logItem(*item);
    Q_EMIT ProgressDispatcher::instance()->itemCompleted(alias(), item, category);
}

void Folder::slotSyncError(const QString &message, ErrorCategory category)
{
    // Silenced errors are dropped here altogether, neither kept in the result nor passed on to the
    // user interface.
    if (d->_silenceErrorsUntilNextSync)
        return;
    d->_syncResult.appendErrorString(message);
    Q_EMIT ProgressDispatcher::instance()->syncError(alias(), message, category);
}

void Folder::slotFolderConflicts(const QString &folder, const QStringList &conflictPaths)
{
    // The dispatcher sends this signal for all folders, so those for others are filtered by alias.
    if (folder != alias())
        return;
    const int conflicts = int(conflictPaths.size());
    // Conflict files left from earlier runs count as old ones. With 5 paths, 2 new and 1 old
    // conflict, 5 is more than 3, so the old ones become 3. The number is never lowered here.
    if (conflicts > d->_syncResult.numNewConflictItems() + d->_syncResult.numOldConflictItems())
        d->_syncResult.setNumOldConflictItems(conflicts - d->_syncResult.numNewConflictItems());
}

void Folder::slotTerminateSync()
{
    qCInfo(lcFolder) << "folder " << alias() << " Terminating!";
    // Nothing to do when the engine is idle, which includes a pure hydration: isBusy() is true
    // then, but there is no run to abort. The real end comes with slotSyncFinished().
    if (d->_engine->isSyncRunning()) {
        d->_engine->abort();
        setSyncState(SyncResult::SyncAbortRequested);
    }
}

// Closes a run, whether the engine ran it or startSync() gave up early. The status is settled
// first, because the back-off, the full-discovery timer and the signals all depend on it.
void Folder::slotSyncFinished(bool success)
{
    qCInfo(lcFolder) << "Client version" << Theme::instance()->version() << " Qt" << qVersion() << " SSL "
                     << QSslSocket::sslLibraryVersionString();

    // Items that failed on their own wait on the journal's error blacklist, each with its own
    // back-off: they make the run one with problems, not a failed one, so that they do not
    // hold back the folder's other changes.
    const bool syncError = d->_syncResult.hasRunError();
    if (syncError)
        qCWarning(lcFolder) << "SyncEngine finished with ERROR";
    else if (!d->_syncResult.errorStrings().isEmpty())
        qCWarning(lcFolder) << "SyncEngine finished with errors of" << d->_syncResult.errorStrings().size() << "items";
    else
        qCInfo(lcFolder) << "SyncEngine finished without problem.";

    d->_fileLog->finish();
    showSyncResultPopup();

    const auto anotherSyncNeeded = d->_engine->isAnotherSyncNeeded();

    // The order is the precedence: an error of the run beats files that were not synced, and these
    // beat the paused state. A paused folder with problems thus still shows them.
    if (syncError) {
        d->_syncResult.setStatus(d->_silenceErrorsUntilNextSync ? SyncResult::Success : SyncResult::Error);
    } else if (d->_syncResult.foundFilesNotSynced()) {
        d->_syncResult.setStatus(SyncResult::Problem);
    } else if (syncPaused()) {
        d->_syncResult.setStatus(SyncResult::Paused);
    } else {
        d->_syncResult.setStatus(SyncResult::Success);
    }

    const auto status = d->_syncResult.status();
    const auto now = SyncClock::now();
    if (status == SyncResult::Success || status == SyncResult::Problem) {
        d->_consecutiveFailingSyncs = 0;
        d->_failingSince.reset();
        d->_backoffUntil = now;
    } else {
        ++d->_consecutiveFailingSyncs;
        qCInfo(lcFolder) << "the last" << d->_consecutiveFailingSyncs << "syncs failed";
        if (status == SyncResult::Error) {
            // Set by the first failure only, so the back-off grows with the time the folder has
            // been failing and not with the number of tries.
            if (!d->_failingSince)
                d->_failingSince = now;
            // At the first failure the elapsed time is 0. A run that fails ten minutes after the
            // first failure passes ten minutes. The engine's retry-after value goes in as well, so
            // the server can have a say in the wait.
            const auto wait = SyncTiming::failureBackoff(now - *d->_failingSince, d->_engine->serverRetryAfter());
            d->_backoffUntil = now + wait;
            qCInfo(lcFolder) << "The runs of" << alias() << "have been failing for"
                             << std::chrono::duration_cast<std::chrono::seconds>(now - *d->_failingSince).count()
                             << "s; the next run waits" << wait.count() << "ms";
        }
    }

    // Restarted only after a successful run that read the whole tree from disk. After a failed or
    // partial one the old time stands, so the next full discovery is not put off.
    if (success && (status == SyncResult::Success || status == SyncResult::Problem)
        && d->_engine->lastLocalDiscoveryStyle() == LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly) {
        d->_timeSinceLastFullLocalDiscovery.start();
    }

    Q_EMIT syncStateChange();

    // The finished signal follows 200 ms after the state change, with the result as it is at that
    // time.
    QTimer::singleShot(200, this, &Folder::slotEmitFinishedDelayed);

    // Uses the wall clock start of this run, so it must be called before another startSync()
    // overwrites it.
    d->scheduleErrorRetry();

    d->_lastSyncDone = SyncClock::now();
    d->_lastSyncDuration = d->_lastSyncDone - d->_lastSyncStart;

    if (anotherSyncNeeded == SyncEngine::ImmediateFollowUp) {
        ++d->_consecutiveFollowUpSyncs;
        qCInfo(lcFolder) << "another sync was requested by the finished sync, this has"
                         << "happened" << d->_consecutiveFollowUpSyncs << "times";
        // The counter limits runs that keep asking for another one. Once SyncTiming refuses, the
        // timer is not started and the folder waits for its next ordinary reason to run.
        if (SyncTiming::immediateFollowUpAllowed(d->_consecutiveFollowUpSyncs))
            d->_scheduleSelfTimer.start();
    } else {
        d->_consecutiveFollowUpSyncs = 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Folder: local changes

void Folder::registerFolderWatcher()
{
    // One watcher per folder, and none for a missing directory. After disconnectFolderWatcher()
    // the object still exists, so a later call does not connect it again.
    if (d->_folderWatcher || !QDir(path()).exists())
        return;

    d->_folderWatcher = std::make_unique<FolderWatcher>(this, accountState());
    FolderWatcher *watcher = d->_folderWatcher.get();
    connect(watcher, &FolderWatcher::pathChanged, this,
            [this](const QString &changedPath) { slotWatchedPathChanged(changedPath, ChangeReason::Other); });
    connect(watcher, &FolderWatcher::lostChanges, this, &Folder::slotNextSyncFullLocalDiscovery);
    connect(watcher, &FolderWatcher::becameUnreliable, this, &Folder::slotWatcherUnreliable);
    // Lock events matter only if the server can lock files. If it gains the ability later,
    // slotCapabilitiesChanged() makes these two connections.
    if (d->_accountState->account()->capabilities().filesLockAvailable()) {
        connect(watcher, &FolderWatcher::filesLockReleased, this, &Folder::slotFilesLockReleased);
        connect(watcher, &FolderWatcher::lockedFilesFound, this, &Folder::slotLockedFilesFound);
    }
    connect(watcher, &FolderWatcher::filesLockImposed, this, &Folder::slotFilesLockImposed, Qt::UniqueConnection);

    // Started after the connections, so that nothing reported during the start is lost. The two
    // tests write files of their own into the folder; their results decide isReliable() and
    // canSetPermissions().
    watcher->init(path());
    watcher->startNotificatonTest(path() + QStringLiteral(".holvanesync.log"));
    watcher->performSetPermissionsTest(path() + QStringLiteral(".holvanepermissions.log"));

    connect(d->_engine.get(), &SyncEngine::lockFileDetected, watcher, &FolderWatcher::slotLockFileDetectedExternally);
}

void Folder::disconnectFolderWatcher()
{
    if (!d->_folderWatcher)
        return;
    FolderWatcher *watcher = d->_folderWatcher.get();
    // pathChanged was connected to a lambda, which cannot be named for disconnecting, so all
    // receivers of that signal are cut off.
    disconnect(watcher, &FolderWatcher::pathChanged, nullptr, nullptr);
    disconnect(watcher, &FolderWatcher::lostChanges, this, &Folder::slotNextSyncFullLocalDiscovery);
    disconnect(watcher, &FolderWatcher::becameUnreliable, this, &Folder::slotWatcherUnreliable);
    // Also when the capability went away since: the watcher is to fall silent.
    disconnect(watcher, &FolderWatcher::filesLockReleased, this, &Folder::slotFilesLockReleased);
    disconnect(watcher, &FolderWatcher::lockedFilesFound, this, &Folder::slotLockedFilesFound);
    disconnect(watcher, &FolderWatcher::filesLockImposed, this, &Folder::slotFilesLockImposed);
}

void Folder::slotWatcherUnreliable(const QString &message)
{
    qCWarning(lcFolder) << "Folder watcher for" << path() << "became unreliable:" << message;
    Logger::instance()->postGuiLog(
        Theme::instance()->appNameGUI(),
        tr("Changes in synchronized folders could not be tracked reliably.\n\n"
           "This means that the synchronization client might not upload local changes immediately and will "
           "instead only scan for local changes and upload them occasionally (every two hours by default).\n\n%1")
            .arg(message));
}

void Folder::slotNextSyncFullLocalDiscovery()
{
    d->_timeSinceLastFullLocalDiscovery.invalidate();
}

bool Folder::pathIsIgnored(const QString &localPath) const
{
    if (localPath.isEmpty())
        return true;
    // Conflict files match the exclude patterns but still have to be noticed, so they do not count
    // as ignored.
    if (!isFileExcludedAbsolute(localPath) || Utility::isConflictFile(localPath))
        return false;
    qCDebug(lcFolder) << "* Ignoring file" << localPath;
    return true;
}

QString Folder::fileFromLocalPath(const QString &localPath) const
{
    // The extra 1 skips the separator: for "/home/u/Sync", 12 characters long,
    // "/home/u/Sync/a/b.txt" is cut at 13 and gives "a/b.txt".
    return localPath.mid(cleanPath().length() + 1);
}

void Folder::scheduleThisFolderSoon()
{
    d->_scheduleSelfTimer.start();
}

QSet<QString> Folder::localDiscoveryPaths() const
{
    return d->_localDiscoveryTracker->localDiscoveryPaths();
}

void Folder::schedulePathForLocalDiscovery(const QString &relativePath)
{
    d->_localDiscoveryTracker->addTouchedPath(QString::fromUtf8(relativePath.toUtf8()));
}

// Decides whether a reported path calls for a run. The filters go from cheap to costly: paths
// outside the folder, the engine's own writes, ignored files and spurious events of placeholders.
// What passes is noted for discovery and restarts the short timer.
void Folder::slotWatchedPathChanged(QStringView changedPath, ChangeReason reason)
{
    const QString absolutePath = changedPath.toString();
    if (!absolutePath.startsWith(path())) {
        qCDebug(lcFolder) << "Changed path is not contained in folder, ignoring:" << absolutePath;
        return;
    }
    const QString relativePath = absolutePath.mid(path().length());

    // An unlock leaves the file as the engine last saw it, so it would look like an own write. It
    // is let through, because an upload held back by the lock can go on now.
    if (reason != ChangeReason::UnLock && d->isOwnLocalWrite(relativePath)) {
        qCDebug(lcFolder) << "Ignoring the sync's own change of" << relativePath;
        return;
    }

    if (d->_vfs) {
        if (pathIsIgnored(absolutePath)) {
            const auto pin = d->_vfs->pinState(relativePath);
            // Ignored files are marked as excluded for the plug-in, but only if they still exist
            // and do not have that state yet, so that repeated events cause no repeated writes.
            if ((!pin || *pin != PinState::Excluded) && FileSystem::fileExists(absolutePath)) {
                if (!d->_vfs->setItemPinState(relativePath, PinState::Excluded))
                    qCWarning(lcFolder) << "Could not set pin state of" << relativePath << "to excluded";
            }
            return;
        }
        const auto pin = d->_vfs->pinState(relativePath);
        // A file that is no longer ignored but still marked as excluded goes back to the state of
        // its parent folder; other pins are the user's choice and stay.
        if (pin && *pin == PinState::Excluded && !d->_vfs->setItemPinState(relativePath, PinState::Inherited)) {
            qCWarning(lcFolder) << "Could not switch pin state of" << relativePath << "from" << int(*pin)
                                << "to inherited";
        }
    }

    // Comes before the filter for spurious events, so the next discovery looks at the path even if
    // this event does not schedule a run.
    d->_localDiscoveryTracker->addTouchedPath(relativePath);

    SyncJournalFileRecord record;
    if (!d->_journal.getFileRecord(relativePath.toUtf8(), &record))
        qCWarning(lcFolder) << "could not get file from local DB" << relativePath;

    // Size and time equal to the journal's mean that the content is the same, and the event came
    // from something else, such as an attribute or pin change. Whether that matters depends on the
    // pin state below.
    if (reason != ChangeReason::UnLock && record.isValid() && d->_vfs
        && !FileSystem::fileChanged(absolutePath, record._fileSize, record._modtime)) {
        if (const auto pin = d->_vfs->pinState(relativePath)) {
            qCDebug(lcFolder) << "PinState for" << relativePath << "is" << int(*pin);
            const int type = int(record._type);
            bool mustConfirm = false;
            switch (*pin) {
            case PinState::Inherited:
            case PinState::Excluded:
                mustConfirm = true;
                break;
            case PinState::AlwaysLocal:
                // With this pin, record types 4 and 5 let the event through, as they do not fit
                // the pin yet and a run has work to do. For online-only the types 0 and 6 do so. A
                // record of type 0 is therefore checked further under the first pin but goes
                // straight on under the second.
                mustConfirm = type != 4 && type != 5;
                break;
            case PinState::OnlineOnly:
                mustConfirm = type != 0 && type != 6;
                break;
            case PinState::Unspecified:
                break;
            }
            // Only a placeholder without content is dropped as spurious. A file with its content
            // on disk still leads to a run.
            if (mustConfirm && d->_vfs->isDehydratedPlaceholder(absolutePath)) {
                qCDebug(lcFolder) << "Ignoring spurious notification for file" << relativePath;
                return;
            }
        }
    }

    warnOnNewExcludedItem(record, relativePath);
    Q_EMIT watchedFileChangedExternally(absolutePath);
    d->_scheduleSelfTimer.start();
}

bool FolderPrivate::isOwnLocalWrite(const QString &relativePath) const
{
    // Partial downloads belong to the engine alone and are never synced.
    if (DiscoveryPhase::isTemporaryFileName(relativePath.mid(relativePath.lastIndexOf(QLatin1Char('/')) + 1)))
        return true;
    // A path the engine did not write has no entry and is never its own change. An entry alone is
    // not enough either: if the file was edited after the engine's write, its state differs and
    // the event counts.
    const auto written = _ownLocalWrites.constFind(relativePath);
    // Still as the engine left it: the event is the engine's. Changed since: someone else's.
    return written != _ownLocalWrites.cend() && FileSystem::fileStat(q->path() + relativePath).sameState(*written);
}

void Folder::warnOnNewExcludedItem(const SyncJournalFileRecord &record, QStringView relativePath)
{
    // A record in the journal means that the item is already synced, so it is not new and needs no
    // warning.
    if (record.isValid())
        return;
    const QString absolutePath = path() + relativePath.toString();
    if (!FileSystem::fileExists(absolutePath))
        return;
    bool ok = false;
    const QStringList blockList = d->_journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    // The list holds folders with a trailing slash, so "Photos" is looked up as "Photos/". Only
    // the excluded item itself matches, not what lies below it, which keeps the warning to one per
    // folder.
    if (!ok || !blockList.contains(relativePath.toString() + QLatin1Char('/')))
        return;

    const QString filePath = QFileInfo(absolutePath).filePath();
    const QString message = FileSystem::isDir(absolutePath)
        ? tr("The folder %1 was created but was excluded from synchronization previously. "
             "Data inside it will not be synchronized.")
              .arg(filePath)
        : tr("The file %1 was created but was excluded from synchronization previously. "
             "It will not be synchronized.")
              .arg(filePath);
    Logger::instance()->postGuiLog(Theme::instance()->appNameGUI(), message);
}

void Folder::slotEmitFinishedDelayed()
{
    Q_EMIT syncFinished(d->_syncResult);

    // A run that changed something has changed the remote root's ETag as well: read it now, so
    // that the next check only reports changes made by others.
    const auto status = d->_syncResult.status();
    // Any first item of a kind is enough to know that the run wrote something, on this side or on
    // the server.
    const bool changedSomething = d->_syncResult.firstItemDeleted() || d->_syncResult.firstItemNew()
        || d->_syncResult.firstItemRenamed() || d->_syncResult.firstItemUpdated() || d->_syncResult.firstNewConflictItem();
    if ((status == SyncResult::Success || status == SyncResult::Problem) && changedSomething)
        d->runEtagJob(FolderPrivate::EtagCheck::AfterRun);
}

// ---------------------------------------------------------------------------------------------
// Folder: remote changes

void Folder::slotRunEtagJob()
{
    d->runEtagJob(FolderPrivate::EtagCheck::Poll);
}

void FolderPrivate::runEtagJob(EtagCheck check)
{
    qCInfo(lcFolder) << "Trying to check" << q->remoteUrl().toString() << "for changes via ETag check. (time since last sync:"
                     << q->msecSinceLastSync().count() / 1000 << "s)";

    // One request at a time per folder: a second one would only ask the same question again. This
    // also holds for a check after a run that meets a pending poll.
    if (_requestEtagJob) {
        qCInfo(lcFolder) << q->remoteUrl().toString() << "has ETag job queued, not trying to sync";
        return;
    }

    if (!q->canSync()) {
        qCInfo(lcFolder) << "Not syncing.  :" << q->remoteUrl().toString() << q->syncPaused()
                         << AccountState::stateString(_accountState->state());
        return;
    }

    // The folder manager starts the request when no other folder's request is on the wire.
    auto *job = new RequestEtagJob(_accountState->account(), q->remotePath(), q);
    _requestEtagJob = job;
    // Kept with the pending job, because the answer is read differently: a missing ETag starts a
    // run after a poll but not after a run's own check.
    _etagCheck = check;
    // One minute, in milliseconds. A server that does not answer must not block the queue of the
    // folders' requests for long.
    job->setTimeout(60 * 1000);
    QObject::connect(job, &RequestEtagJob::etagRetrieved, q, &Folder::etagRetrieved);
    FolderMan::instance()->slotScheduleETagJob(q->alias(), job);
}

void Folder::etagRetrieved(const QByteArray &etag, const QDateTime &time)
{
    // An answer from the server means that syncing may go on.
    FolderMan::instance()->setSyncEnabled(true);

    // A new ETag schedules a run whichever check asked for it. It is stored first, so the same
    // value in the next answer does not count as another change.
    if (d->_lastEtag != etag && !etag.isEmpty()) {
        qCInfo(lcFolder) << "Compare etag with previous etag: last:" << d->_lastEtag << ", received:" << etag << "-> CHANGED";
        d->_lastEtag = etag;
        // The branch below is for polls only. If it were taken after a run as well, a server
        // without usable ETags would make each run that changed something lead to the next one. An
        // engine that has not judged the ETags yet counts as trusting them.
        FolderMan::instance()->scheduleFolder(this);
    } else if (d->_etagCheck == FolderPrivate::EtagCheck::Poll && (etag.isEmpty() || !d->_engine->folderEtagsTrusted().value_or(true))) {
        // Without a root ETag that changes with what lies below it, only a run tells whether
        // something changed on the server: a missing or unchanged ETag says nothing.
        qCInfo(lcFolder) << "The server's root ETag of" << remoteUrl().toString()
                         << (etag.isEmpty() ? "is missing" : "does not follow changes below it") << "-> syncing to find changes";
        FolderMan::instance()->scheduleFolder(this);
    }

    d->_accountState->tagLastSuccessfullETagRequest(time);
}

void Folder::etagRetrievedFromSyncEngine(const QByteArray &etag, const QDateTime &time)
{
    qCInfo(lcFolder) << "Root etag from during sync:" << etag;
    d->_accountState->tagLastSuccessfullETagRequest(time);
    // The run is reading this state of the server anyway, so the ETag is just remembered and no
    // further run is scheduled.
    d->_lastEtag = etag;
}

void Folder::rootFileIdReceivedFromSyncEngine(qint64 fileId)
{
    qCDebug(lcFolder) << "retrieved root fileId=" << fileId;
    d->_rootFileId = fileId;
}

// ---------------------------------------------------------------------------------------------
// Folder: file locks

void Folder::slotFilesLockImposed(const QSet<QString> &files)
{
    d->_fileLocks->filesLockImposed(files);
}

void Folder::slotLockedFilesFound(const QSet<QString> &files)
{
    d->_fileLocks->lockedFilesFound(files);
}

void Folder::slotFilesLockReleased(const QSet<QString> &files)
{
    d->_fileLocks->filesLockReleased(files);
}

void Folder::slotCapabilitiesChanged()
{
    if (!d->_folderWatcher || !d->_accountState->account()->capabilities().filesLockAvailable())
        return;
    // This slot can run many times in the life of an account; the unique connections keep each
    // lock event from being handled more than once.
    connect(d->_folderWatcher.get(), &FolderWatcher::filesLockReleased, this, &Folder::slotFilesLockReleased, Qt::UniqueConnection);
    connect(d->_folderWatcher.get(), &FolderWatcher::lockedFilesFound, this, &Folder::slotLockedFilesFound, Qt::UniqueConnection);
}

// ---------------------------------------------------------------------------------------------
// Folder: notices

void FolderPrivate::aboutToRemoveAllFiles(SyncFileItem::Direction direction, const std::function<void(bool)> &callback)
{
    // Down means that the deletions come from the server and would remove local files, so
    // restoring uploads them again. In the other direction the files are missing here and
    // restoring downloads them.
    const QString message = direction == SyncFileItem::Down
        ? Folder::tr("A large number of files in the server have been deleted.\nPlease confirm if you'd like to proceed with these "
             "deletions.\nAlternatively, you can restore all deleted files by uploading from '%1' folder to the server.")
              .arg(q->shortGuiLocalPath())
        : Folder::tr("A large number of files in your local '%1' folder have been deleted.\nPlease confirm if you'd like to "
             "proceed with these deletions.\nAlternatively, you can restore all deleted files by downloading them from "
             "the server.")
              .arg(q->shortGuiLocalPath());

    auto *box = new QMessageBox(QMessageBox::Warning, Folder::tr("Remove all files?"), message, QMessageBox::NoButton);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowFlags(box->windowFlags() | Qt::WindowStaysOnTopHint);
    QPushButton *proceedButton = box->addButton(Folder::tr("Proceed with Deletion"), QMessageBox::DestructiveRole);
    box->addButton(direction == SyncFileItem::Down ? Folder::tr("Restore Files to Server") : Folder::tr("Restore Files from Server"),
                   QMessageBox::AcceptRole);

    // Nothing syncs while the question waits. The pause is not stored: a question left
    // unanswered (the client quits) comes again at the next start, when the run meets the
    // same deletions.
    holdForQuestion(true);

    // The folder is the context object, so the answer is dropped if the folder has been deleted by
    // then. finished() comes for each way of closing the box, and so the engine's callback gets
    // its answer even without a click.
    QObject::connect(box, &QMessageBox::finished, q, [this, box, proceedButton, callback] {
        // Deleting every file needs an explicit yes: a box closed in any other way keeps them.
        const bool restore = box->clickedButton() != proceedButton;
        qCInfo(lcFolder) << "Mass deletion in" << q->alias() << (restore ? "refused: restoring the files" : "confirmed");
        callback(restore);
        if (restore) {
            // Restoring needs a local tree that can be written and a journal without its file
            // records. With no record of an earlier sync, files present on one side only count as
            // new and are copied instead of deleted.
            FileSystem::setFolderMinimumPermissions(q->path());
            if (!_journal.clearFileTable())
                qCWarning(lcFolder) << "Could not clear the file table of" << q->alias();
            // Makes the next answer with an ETag count as a change, even if the server's root has
            // stayed the same.
            _lastEtag.clear();
        }
        // The hold ends first, so that the restoring run can start at once; a pause the user
        // chose meanwhile stays.
        holdForQuestion(false);
        if (restore)
            FolderMan::instance()->scheduleFolder(q);
    });
    // The box has no parent, so it is tied to the folder here; otherwise it would stay on screen
    // with a question about a folder that no longer exists.
    QObject::connect(q, &QObject::destroyed, box, &QObject::deleteLater);
    box->open();
}

void Folder::slotNewBigFolderDiscovered(const QString &newFolder, bool isExternal)
{
    d->_notices->newBigFolderDiscovered(newFolder, isExternal);
}

void Folder::slotExistingFolderNowBig(const QString &folderPath)
{
    d->_notices->existingFolderNowBig(folderPath);
}

void FolderPrivate::scheduleErrorRetry()
{
    // An entry whose back-off was over when the run started had its try in it (a path that
    // is gone keeps its entry, and must not make runs follow each other).
    const auto retryAt = _journal.errorBlacklistNextRetryTime(_lastSyncStartTime);
    // No entry is waiting, so a timer left over from an earlier run is stopped. Without this it
    // would start a run that has nothing to retry.
    if (!retryAt) {
        _errorRetryTimer.stop();
        return;
    }
    // The back-off is counted in seconds of the wall clock, the wait on the scheduler's clock;
    // one second more so that the run finds the back-off over.
    const qint64 wait = qMax<qint64>(0, *retryAt - QDateTime::currentSecsSinceEpoch()) + 1;
    qCInfo(lcFolder) << "Items of" << q->alias() << "wait after failures; the next try is in" << wait << "s";
    _errorRetryTimer.start(std::chrono::seconds(wait));
}

void Folder::selectiveSyncListNotSaved(SyncJournalDb::SelectiveSyncListType listType)
{
    // The choice is lost at this point, so the user is told in addition to the log. The callers do
    // not try again.
    qCWarning(lcFolder) << "Could not write the selective sync list" << listType << "of" << alias();
    Logger::instance()->postGuiLog(
        Theme::instance()->appNameGUI(),
        tr("Could not save the choice of folders to synchronise in \"%1\": its sync journal cannot be written.")
            .arg(shortGuiLocalPath()));
}

void Folder::postExistingFolderNowBigNotification(const QString &folderPath)
{
    FolderNotices::postExistingFolderNowBigNotification(folderPath);
}

void Folder::postExistingFolderNowBigActivity(const QString &folderPath) const
{
    FolderNotices::postExistingFolderNowBigActivity(this, folderPath);
}

void Folder::showSyncResultPopup()
{
    d->_notices->showSyncResultPopup();
}

void Folder::createGuiLog(const QString &filePath, LogStatus status, int count, const QString &renameTarget)
{
    FolderNotices::createGuiLog(filePath, status, count, renameTarget);
}

} // namespace Vyn
