#include "folderman.h"

#include "accountmanager.h"
#include "lockwatcher.h"
#include "socketapi/socketapi.h"
#include "synctiming.h"

#include "csync/utility.h"
#include "libsync/account.h"
#include "libsync/configfile.h"
#include "libsync/logger.h"
#include "libsync/syncengine.h"
#include "libsync/syncfilestatustracker.h"
#include "libsync/theme.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QMetaMethod>
#include <QScopeGuard>
#include <QSettings>

#include <optional>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcFolderMan, "holvane.gui.folder.manager", QtInfoMsg)

const QString accountsGroup = QStringLiteral("Accounts");
const QString foldersGroup = QStringLiteral("Folders");
const QString multifoldersGroup = QStringLiteral("Multifolders");
const QString foldersWithPlaceholdersGroup = QStringLiteral("FoldersWithPlaceholders");

/// The character and its token, in the order in which aliases are escaped.
const std::pair<QLatin1String, QLatin1String> aliasEscapes[] = {
    {QLatin1String("/"), QLatin1String("__SLASH__")},
    {QLatin1String("\\"), QLatin1String("__BSLASH__")},
    {QLatin1String("?"), QLatin1String("__QMARK__")},
    {QLatin1String("%"), QLatin1String("__PERCENT__")},
    {QLatin1String("*"), QLatin1String("__STAR__")},
    {QLatin1String(":"), QLatin1String("__COLON__")},
    {QLatin1String("|"), QLatin1String("__PIPE__")},
    {QLatin1String("\""), QLatin1String("__QUOTE__")},
    {QLatin1String("<"), QLatin1String("__LESS_THAN__")},
    {QLatin1String(">"), QLatin1String("__GREATER_THAN__")},
    {QLatin1String("["), QLatin1String("__PAR_OPEN__")},
    {QLatin1String("]"), QLatin1String("__PAR_CLOSE__")},
};

/// The socket API's own slot named @p name, when it offers one.
QMetaMethod socketApiSlot(const QObject *socketApi, const char *name)
{
    const QMetaObject *meta = socketApi->metaObject();
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() == QMetaMethod::Slot && method.name() == name)
            return method;
    }
    return {};
}

} // namespace

FolderMan *FolderMan::_instance = nullptr;

FolderMan::FolderMan(QObject *parent)
    : QObject(parent)
    , _lockWatcher(std::make_unique<LockWatcher>())
    , _socketApi(new SocketApi(this))
{

    // The socket API refreshes a folder's view in the file manager on every state change.
    const QMetaMethod updateView = socketApiSlot(_socketApi, "slotUpdateFolderView");
    if (updateView.isValid())
        connect(this, QMetaMethod::fromSignal(&FolderMan::folderSyncStateChange), _socketApi, updateView);

    _startScheduledSyncTimer.setSingleShot(true);
    connect(&_startScheduledSyncTimer, &QTimer::timeout, this, &FolderMan::slotStartScheduledFolderSync);

    _timeScheduler.setInterval(SyncTiming::timeSchedulerInterval);
    _timeScheduler.setSingleShot(false);
    connect(&_timeScheduler, &QTimer::timeout, this, &FolderMan::slotScheduleFolderByTime);
    _timeScheduler.start();
}

FolderMan::~FolderMan()
{
    qDeleteAll(_folderMap);
    _folderMap.clear();
    if (_instance == this)
        _instance = nullptr;
}

FolderMan *FolderMan::instance()
{
    if (!_instance)
        _instance = new FolderMan;
    return _instance;
}

void FolderMan::resetInstance()
{
    delete _instance;
    _instance = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Aliases and settings versions

QString FolderMan::escapeAlias(const QString &alias)
{
    QString escaped = alias;
    for (const auto &[character, token] : aliasEscapes)
        escaped.replace(character, token);
    return escaped;
}

QString FolderMan::unescapeAlias(const QString &alias)
{
    QString unescaped = alias;
    for (const auto &[character, token] : aliasEscapes)
        unescaped.replace(token, character);
    return unescaped;
}

void FolderMan::backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys)
{
    const auto settings = ConfigFile::settingsWithGroup(accountsGroup);

    const auto processSubgroup = [&](const QString &name) {
        settings->beginGroup(name);
        const int folderListVersion = settings->value(QStringLiteral("version"), 1).toInt();
        qCInfo(lcFolderMan) << "FolderDefinition::maxSettingsVersion:" << FolderDefinition::maxSettingsVersion;
        if (folderListVersion > 1) {
            qCInfo(lcFolderMan) << "Ignoring group:" << name << "version:" << folderListVersion;
            deleteKeys->append(settings->group());
        } else {
            const QStringList aliases = settings->childGroups();
            for (const QString &alias : aliases) {
                settings->beginGroup(alias);
                const int folderVersion = settings->value(QStringLiteral("version"), 1).toInt();
                if (folderVersion > FolderDefinition::maxSettingsVersion) {
                    qCInfo(lcFolderMan) << "Ignoring folder:" << alias << "version:" << folderVersion;
                    ignoreKeys->append(settings->group());
                }
                settings->endGroup();
            }
        }
        settings->endGroup();
    };

    const QStringList accountIds = settings->childGroups();
    for (const QString &accountId : accountIds) {
        settings->beginGroup(accountId);
        const QStringList folderLists = settings->childGroups();
        for (const QString &name : {foldersGroup, multifoldersGroup, foldersWithPlaceholdersGroup}) {
            if (folderLists.contains(name))
                processSubgroup(name);
        }
        settings->endGroup();
    }
}

// ---------------------------------------------------------------------------------------------
// The folder set

Folder *FolderMan::folder(const QString &alias) const
{
    if (alias.isEmpty())
        return nullptr;
    return _folderMap.value(alias, nullptr);
}

int FolderMan::setupFolders()
{
    Utility::registerUriHandlerForLocalEditing();
    unloadAndDeleteAllFolders();

    const auto settings = ConfigFile::settingsWithGroup(accountsGroup);
    const QStringList accountIds = settings->childGroups();
    if (accountIds.isEmpty()) {
        qCInfo(lcFolderMan) << "No account has folder settings";
        return 0;
    }

    qCInfo(lcFolderMan) << "Setup folders from settings file";
    QStringList skipKeys;
    backwardMigrationSettingsKeys(&skipKeys, &skipKeys);

    const auto accounts = AccountManager::instance()->accounts();
    for (const AccountStatePtr &account : accounts) {
        const QString id = account->account()->id();
        if (!accountIds.contains(id))
            continue;
        settings->beginGroup(id);
        const auto process = [&](const QString &group, bool backwardsCompatible, bool foldersWithPlaceholders) {
            settings->beginGroup(group);
            if (skipKeys.contains(settings->group()))
                qCWarning(lcFolderMan) << "Folder structure" << group << "is too new, ignoring";
            else
                setupFoldersHelper(*settings, account, skipKeys, backwardsCompatible, foldersWithPlaceholders);
            settings->endGroup();
        };
        process(foldersGroup, true, false);
        process(multifoldersGroup, false, false);
        process(foldersWithPlaceholdersGroup, false, true);
        settings->endGroup();
    }

    Q_EMIT folderListChanged(_folderMap);

    for (Folder *f : std::as_const(_folderMap))
        f->processSwitchedToVirtualFiles();

    return int(_folderMap.size());
}

void FolderMan::setupFoldersHelper(QSettings &settings, const AccountStatePtr &account, const QStringList &ignoreKeys,
                                   bool backwardsCompatible, bool foldersWithPlaceholders)
{
    const QStringList childGroups = settings.childGroups();
    for (const QString &folderAlias : childGroups) {
        settings.beginGroup(folderAlias);
        const auto leaveGroup = qScopeGuard([&] { settings.endGroup(); });

        if (ignoreKeys.contains(settings.group())) {
            qCInfo(lcFolderMan) << "Folder" << folderAlias << "is too new, ignoring";
            _additionalBlockedFolderAliases.insert(folderAlias);
            continue;
        }

        FolderDefinition folderDefinition;
        if (!FolderDefinition::load(settings, folderAlias, &folderDefinition))
            continue;

        // A folder saved anew while loading (renamed, or moved to another group) is loaded once.
        if (const Folder *existing = folder(folderDefinition.alias); existing && existing->accountState() == account.data()
            && existing->definition().localPath == folderDefinition.localPath
            && existing->definition().targetPath == folderDefinition.targetPath) {
            qCInfo(lcFolderMan) << "Folder" << folderAlias << "is already loaded";
            continue;
        }

        std::unique_ptr<Utility::MacSandboxPersistentAccess> access;
        bool bookmarkRefreshed = false;
        if (!folderDefinition.securityScopedBookmarkData.isEmpty()) {
            access = Utility::MacSandboxPersistentAccess::createFromBookmarkData(folderDefinition.securityScopedBookmarkData);
            if (access && access->isValid()) {
                if (access->isStale()) {
                    const QByteArray fresh = Utility::createSecurityScopedBookmarkData(folderDefinition.localPath);
                    if (!fresh.isEmpty()) {
                        folderDefinition.securityScopedBookmarkData = fresh;
                        bookmarkRefreshed = true;
                        qCInfo(lcFolderMan) << "Refreshed stale security-scoped bookmark for folder" << folderAlias;
                    }
                }
            } else {
                qCWarning(lcFolderMan) << "Failed to restore security-scoped access for folder" << folderAlias << "at"
                                       << folderDefinition.localPath;
                access.reset();
            }
        } else {
            qCDebug(lcFolderMan) << "No security-scoped bookmark data for folder" << folderAlias;
        }
        // Sandbox bookmarks are a macOS matter: elsewhere a folder never needs one.
        const auto handOverAccess = [&access](Folder *f) {
            if (access)
                f->setSecurityScopedAccess(std::move(access));
        };

        const QString defaultJournalPath = folderDefinition.defaultJournalPath(account->account());
        if (folderDefinition.journalPath.isEmpty())
            folderDefinition.journalPath = defaultJournalPath;

        // A folder renamed because its alias was taken is stored anew under its new name.
        const auto storeUnderNewAlias = [&](Folder *f) {
            if (f->alias() == folderDefinition.alias)
                return false;
            qCInfo(lcFolderMan) << "Folder" << folderDefinition.alias << "is stored anew as" << f->alias();
            settings.remove(QString());
            settings.sync();
            return true;
        };

        if (folderDefinition.journalPath.startsWith(QLatin1Char('.'))) {
            if (folderDefinition.journalPath.startsWith(QLatin1String("._sync_"))
                && defaultJournalPath.startsWith(QLatin1String(".sync_"))
                && !QFile::exists(folderDefinition.absoluteJournalPath())) {
                folderDefinition.journalPath = defaultJournalPath;
            }

            if (backwardsCompatible)
                SyncJournalDb::maybeMigrateDb(folderDefinition.localPath, folderDefinition.absoluteJournalPath());

            auto vfs = createVfsFromPlugin(folderDefinition.virtualFilesMode);
            if (!vfs) {
                // The folder stays listed with a setup error and does not sync.
                qCWarning(lcFolderMan) << "Could not load plugin for mode"
                                       << Vfs::modeToString(folderDefinition.virtualFilesMode) << "of folder" << folderAlias;
            }

            Folder *f = addFolderInternal(folderDefinition, account.data(), std::move(vfs));
            handOverAccess(f);
            if (bookmarkRefreshed)
                f->saveToSettings();

            if (settings.value(QStringLiteral("version"), 1).toInt() == 1
                && settings.value(QStringLiteral("usePlaceholders"), false).toBool()) {
                qCInfo(lcFolderMan) << "Migrate: From usePlaceholders to PinState::OnlineOnly";
                f->setRootPinState(PinState::OnlineOnly);
            }

            if (backwardsCompatible)
                f->setSaveBackwardsCompatible(true);
            if (foldersWithPlaceholders)
                f->setSaveInFoldersWithPlaceholders();

            if (storeUnderNewAlias(f))
                f->saveToSettings();

            if (!f->needsSandboxBookmark())
                scheduleFolder(f);
            Q_EMIT folderSyncStateChange(f);
        } else {
            // An absolute journal path of an old version: move the journal into the folder.
            const QString oldJournal = folderDefinition.journalPath;
            folderDefinition.journalPath = defaultJournalPath;
            socketApiUnregisterPath(folderAlias);

            bool migrated = true;
            for (const QString &suffix : {QString(), QStringLiteral("-shm"), QStringLiteral("-wal")}) {
                const QString oldFile = oldJournal + suffix;
                if (!QFile::exists(oldFile))
                    continue;
                const QString newFile = folderDefinition.localPath + QLatin1Char('/') + defaultJournalPath + suffix;
                migrated = QFile::rename(oldFile, newFile) && migrated;
            }
            if (migrated)
                qCInfo(lcFolderMan) << "Successfully migrated syncjournal database.";
            else
                qCWarning(lcFolderMan) << "Wasn't able to move 3.0 syncjournal database files to new location. One-time loss off sync settings possible.";

            auto vfs = createVfsFromPlugin(folderDefinition.virtualFilesMode);
            if (!vfs && folderDefinition.virtualFilesMode != Vfs::Off) {
                qCWarning(lcFolderMan) << "Could not load plugin for mode" << Vfs::modeToString(folderDefinition.virtualFilesMode);
                continue;
            }

            Folder *f = addFolderInternal(folderDefinition, account.data(), std::move(vfs));
            handOverAccess(f);
            storeUnderNewAlias(f);
            f->saveToSettings();
        }
    }

    bool needsBookmark = false;
    for (const Folder *f : std::as_const(_folderMap))
        needsBookmark = needsBookmark || f->needsSandboxBookmark();
    if (needsBookmark) {
        QTimer::singleShot(0, this, [] {
            Logger::instance()->postGuiLog(Theme::instance()->appNameGUI(),
                                           tr("Please open the app settings to grant access to the sync folders."));
        });
    }
}

Folder *FolderMan::addFolderInternal(FolderDefinition folderDefinition, AccountState *accountState, std::unique_ptr<Vfs> vfs)
{
    const QString originalAlias = folderDefinition.alias;
    bool isNumber = false;
    const int base = originalAlias.toInt(&isNumber);
    int count = 0;
    while (folderDefinition.alias.isEmpty() || _folderMap.contains(folderDefinition.alias)
           || _additionalBlockedFolderAliases.contains(folderDefinition.alias)) {
        folderDefinition.alias = QString::number((isNumber ? base : 0) + count + 1);
        ++count;
    }

    auto *f = new Folder(folderDefinition, accountState, std::move(vfs), this);
    qCInfo(lcFolderMan) << "Adding folder to Folder Map " << f << f->alias();
    _folderMap.insert(f->alias(), f);
    if (f->syncPaused())
        _disabledFolders.insert(f);

    connect(f, &Folder::syncStarted, this, &FolderMan::slotFolderSyncStarted);
    connect(f, &Folder::syncFinished, this, &FolderMan::slotFolderSyncFinished);
    connect(f, &Folder::syncStateChange, this, &FolderMan::slotForwardFolderSyncStateChange);
    connect(f, &Folder::syncPausedChanged, this, &FolderMan::slotFolderSyncPaused);
    connect(f, &Folder::canSyncChanged, this, &FolderMan::slotFolderCanSyncChanged);
    if (SyncFileStatusTracker *tracker = f->syncEngine().syncFileStatusTracker()) {
        const QMetaMethod broadcast = socketApiSlot(_socketApi, "broadcastStatusPushMessage");
        if (broadcast.isValid())
            connect(tracker, QMetaMethod::fromSignal(&SyncFileStatusTracker::fileStatusChanged), _socketApi, broadcast);
        connect(f, &Folder::watchedFileChangedExternally, tracker, &SyncFileStatusTracker::slotPathTouched);
    }

    registerFolderWithSocketApi(f);
    f->registerFolderWatcher();
    return f;
}

bool FolderMan::isSwitchToVfsNeeded(const FolderDefinition &folderDefinition) const
{
    Q_UNUSED(folderDefinition)
    return false;
}

void FolderMan::registerFolderWithSocketApi(Folder *folder)
{
    if (!folder)
        return;
    if (QDir(folder->path()).exists() && folder->canSync())
        socketApiRegisterPath(folder->alias());
}

void FolderMan::unloadFolder(Folder *f)
{
    if (!f)
        return;
    socketApiUnregisterPath(f->alias());
    _folderMap.remove(f->alias());

    disconnect(f, nullptr, this, nullptr);
    if (SyncFileStatusTracker *tracker = f->syncEngine().syncFileStatusTracker()) {
        disconnect(tracker, &SyncFileStatusTracker::fileStatusChanged, _socketApi, nullptr);
        disconnect(f, &Folder::watchedFileChangedExternally, tracker, &SyncFileStatusTracker::slotPathTouched);
    }
}

int FolderMan::unloadAndDeleteAllFolders()
{
    int count = 0;
    const Folder::Map folders = _folderMap;
    for (Folder *f : folders) {
        unloadFolder(f);
        _disabledFolders.remove(f);
        delete f;
        ++count;
    }
    if (!_folderMap.isEmpty())
        qCCritical(lcFolderMan) << "ASSERT failure: \"_folderMap.isEmpty()\" in" << __FILE__ << __LINE__;

    _lastSyncFolder = nullptr;
    _currentSyncFolder = nullptr;
    _scheduledFolders.clear();
    Q_EMIT folderListChanged(_folderMap);
    Q_EMIT scheduleQueueChanged();
    return count;
}

bool FolderMan::ensureJournalGone(const QString &journalDbFile)
{
    while (QFile::exists(journalDbFile) && !QFile::remove(journalDbFile)) {
        qCWarning(lcFolderMan) << "Could not remove old db file at" << journalDbFile;
        const int answer = QMessageBox::warning(nullptr, tr("Could not reset folder state"),
            tr("An old sync journal \"%1\" was found, but could not be removed. Please make sure that no application is currently using it.")
                .arg(QDir::fromNativeSeparators(QDir::cleanPath(journalDbFile))),
            QMessageBox::Retry | QMessageBox::Abort);
        if (answer == QMessageBox::Abort)
            return false;
    }
    return true;
}

void FolderMan::slotScheduleAppRestart()
{
    _appRestartRequired = true;
    qCInfo(lcFolderMan) << "Application restart requested!";
}

void FolderMan::restartApplication()
{
    qCDebug(lcFolderMan) << "On this platform we do not restart.";
}

void FolderMan::socketApiRegisterPath(const QString &alias)
{
    const QMetaMethod method = socketApiSlot(_socketApi, "slotRegisterPath");
    if (method.isValid())
        method.invoke(_socketApi, Qt::DirectConnection, Q_ARG(QString, alias));
}

void FolderMan::socketApiUnregisterPath(const QString &alias)
{
    const QMetaMethod method = socketApiSlot(_socketApi, "slotUnregisterPath");
    if (method.isValid())
        method.invoke(_socketApi, Qt::DirectConnection, Q_ARG(QString, alias));
}

void FolderMan::socketApiUpdateFolderView(Folder *folder)
{
    const QMetaMethod method = socketApiSlot(_socketApi, "slotUpdateFolderView");
    if (method.isValid())
        method.invoke(_socketApi, Qt::DirectConnection, Q_ARG(Vyn::Folder *, folder));
}

// ---------------------------------------------------------------------------------------------
// Scheduling

void FolderMan::enqueue(Folder *folder)
{
    folder->prepareToSync();
    Q_EMIT folderSyncStateChange(folder);
    _scheduledFolders.append(folder);
    Q_EMIT scheduleQueueChanged();
    startScheduledSyncSoon();
}

void FolderMan::scheduleFolder(Folder *folder)
{
    if (!folder) {
        qCCritical(lcFolderMan) << "slotScheduleSync called with null folder";
        return;
    }
    qCInfo(lcFolderMan) << "Schedule folder " << folder->alias() << " to sync!";

    const auto delay = SyncTiming::failureDelay(folder->consecutiveFailingSyncs());
    const auto warnDelay = [&] {
        qCWarning(lcFolderMan).nospace() << "going to delay the next sync run due to too many synchronization errors "
                                         << std::chrono::duration_cast<std::chrono::seconds>(delay).count() << "s";
    };

    if (_scheduledFolders.contains(folder)) {
        qCInfo(lcFolderMan) << "Sync for folder " << folder->alias() << " already scheduled, do not enqueue!";
        if (delay.count() == 0) {
            startScheduledSyncSoon();
        } else {
            warnDelay();
            QTimer::singleShot(delay, this, &FolderMan::startScheduledSyncSoon);
        }
        return;
    }

    if (!folder->canSync()) {
        qCInfo(lcFolderMan) << "Folder is not ready to sync, not scheduled!";
        socketApiUpdateFolderView(folder);
        return;
    }

    if (delay.count() == 0) {
        enqueue(folder);
        return;
    }

    warnDelay();
    QTimer::singleShot(delay, this, [this, guard = QPointer<Folder>(folder)] {
        if (guard)
            enqueue(guard.data());
    });
}

void FolderMan::scheduleFolderNext(Folder *folder)
{
    if (!folder)
        return;
    qCInfo(lcFolderMan) << "Schedule folder " << folder->alias() << " to sync! Front-of-queue.";
    if (!folder->canSync()) {
        qCInfo(lcFolderMan) << "Folder is not ready to sync, not scheduled!";
        return;
    }
    _scheduledFolders.removeAll(folder);
    folder->prepareToSync();
    Q_EMIT folderSyncStateChange(folder);
    _scheduledFolders.prepend(folder);
    Q_EMIT scheduleQueueChanged();
    startScheduledSyncSoon();
}

void FolderMan::scheduleFolderForImmediateSync(Folder *folder)
{
    _nextSyncShouldStartImmediately = true;
    scheduleFolder(folder);
}

void FolderMan::scheduleAllFolders()
{
    const QList<Folder *> folders = _folderMap.values();
    for (Folder *f : folders) {
        if (f && f->canSync())
            scheduleFolder(f);
    }
}

void FolderMan::forceSyncForFolder(Folder *folder)
{
    const QList<Folder *> folders = _folderMap.values();
    for (Folder *f : folders) {
        if (f && f->isSyncRunning()) {
            f->slotTerminateSync();
            scheduleFolder(f);
        }
    }
    if (!folder)
        return;
    folder->slotWipeErrorBlacklist();
    folder->setSyncPaused(false);
    scheduleFolderNext(folder);
}

bool FolderMan::isAnySyncRunning() const
{
    if (_currentSyncFolder)
        return true;
    for (const Folder *f : _folderMap) {
        if (f->isSyncRunning())
            return true;
    }
    return false;
}

void FolderMan::startScheduledSyncSoon()
{
    if (_startScheduledSyncTimer.isActive() || _scheduledFolders.isEmpty() || isAnySyncRunning())
        return;

    std::optional<SyncTiming::LastRun> lastRun;
    if (_lastSyncFolder)
        lastRun = SyncTiming::LastRun{_lastSyncFolder->msecLastSyncDuration(), _lastSyncFolder->msecSinceLastSync()};

    const bool immediate = _nextSyncShouldStartImmediately;
    if (immediate) {
        _nextSyncShouldStartImmediately = false;
        qCInfo(lcFolderMan) << "Next sync is marked to start immediately, so setting the delay to '0'";
    }
    const auto delay = SyncTiming::startDelay(lastRun, immediate);
    qCInfo(lcFolderMan) << "Starting the next scheduled sync in" << delay.count() / 1000 << "seconds";
    _startScheduledSyncTimer.start(delay);
}

void FolderMan::slotStartScheduledFolderSync()
{
    if (isAnySyncRunning()) {
        for (const Folder *f : std::as_const(_folderMap)) {
            if (f->isSyncRunning())
                qCInfo(lcFolderMan) << "Currently folder " << f->remoteUrl().toString() << " is running, wait for finish!";
        }
        return;
    }

    if (!_syncEnabled) {
        qCInfo(lcFolderMan) << "FolderMan: Syncing is disabled, no scheduling.";
        return;
    }

    qCDebug(lcFolderMan) << "folderQueue size: " << _scheduledFolders.size();
    if (_scheduledFolders.isEmpty())
        return;

    Folder *folder = nullptr;
    while (!_scheduledFolders.isEmpty()) {
        Folder *candidate = _scheduledFolders.takeFirst();
        if (candidate && candidate->canSync()) {
            folder = candidate;
            break;
        }
    }
    Q_EMIT scheduleQueueChanged();
    if (!folder)
        return;

    registerFolderWithSocketApi(folder);
    // a folder whose directory appeared since it was added gets its watcher now
    folder->registerFolderWatcher();
    _currentSyncFolder = folder;
    folder->startSync(QStringList());
}

void FolderMan::slotFolderSyncStarted()
{
    auto *f = qobject_cast<Folder *>(sender());
    if (!f) {
        qCCritical(lcFolderMan) << "ASSERT failure: \"f\" in" << __FILE__ << __LINE__;
        return;
    }
    qCInfo(lcFolderMan, ">========== Sync started for folder [%s] of account [%s] with remote [%s]",
           qPrintable(f->shortGuiLocalPath()), qPrintable(f->accountState()->account()->displayName()),
           qPrintable(f->remoteUrl().toString()));
}

void FolderMan::slotFolderSyncFinished(const SyncResult &result)
{
    Q_UNUSED(result)
    auto *f = qobject_cast<Folder *>(sender());
    if (!f) {
        qCCritical(lcFolderMan) << "ASSERT failure: \"f\" in" << __FILE__ << __LINE__;
        return;
    }
    qCInfo(lcFolderMan, "<========== Sync finished for folder [%s] of account [%s] with remote [%s]",
           qPrintable(f->shortGuiLocalPath()), qPrintable(f->accountState()->account()->displayName()),
           qPrintable(f->remoteUrl().toString()));

    if (f == _currentSyncFolder) {
        _lastSyncFolder = _currentSyncFolder;
        _currentSyncFolder = nullptr;
    } else if (_currentSyncFolder) {
        return;
    }
    bool anyRunning = false;
    for (const Folder *other : std::as_const(_folderMap))
        anyRunning = anyRunning || other->isSyncRunning();
    if (!anyRunning)
        startScheduledSyncSoon();
}

void FolderMan::slotScheduleFolderByTime()
{
    const QList<Folder *> folders = _folderMap.values();
    for (Folder *f : folders) {
        if (!f || !f->canSync() || f->etagJob())
            continue;
        const auto sinceLastSync = f->msecSinceLastSync();
        const auto forceSyncInterval = ConfigFile().forceSyncInterval();
        const int failures = f->consecutiveFailingSyncs();
        const auto anotherSyncNeeded = f->syncEngine().isAnotherSyncNeeded();
        switch (SyncTiming::timeScheduleReason(sinceLastSync, forceSyncInterval, failures,
                                               anotherSyncNeeded == SyncEngine::DelayedFollowUp)) {
        case SyncTiming::TimeScheduleReason::ForceSyncIntervalPassed:
            qCInfo(lcFolderMan) << "Scheduling folder" << f->alias() << "because it has been" << sinceLastSync.count() << "ms "
                                << "since the last sync";
            scheduleFolder(f);
            break;
        case SyncTiming::TimeScheduleReason::Retry:
            qCInfo(lcFolderMan) << "Scheduling folder" << f->alias() << ", the last" << failures << "syncs failed"
                                << ", anotherSyncNeeded" << int(anotherSyncNeeded) << ", last status:"
                                << f->syncResult().statusString() << ", time since last sync:" << sinceLastSync.count();
            scheduleFolder(f);
            break;
        case SyncTiming::TimeScheduleReason::None:
            break;
        }
    }
}

void FolderMan::slotAccountStateChanged()
{
    auto *accountState = qobject_cast<AccountState *>(sender());
    if (!accountState)
        return;
    const QString accountName = accountState->account()->displayName();

    if (accountState->isConnected()) {
        qCInfo(lcFolderMan) << "Account" << accountName << "connected, scheduling its folders";
        const QList<Folder *> folders = _folderMap.values();
        for (Folder *f : folders) {
            if (f && f->canSync() && f->accountState() == accountState)
                scheduleFolder(f);
        }
        return;
    }

    qCInfo(lcFolderMan) << "Account" << accountName << "disconnected or paused, terminating or descheduling sync folders";
    const QList<Folder *> folders = _folderMap.values();
    for (Folder *f : folders) {
        if (f && f->isSyncRunning() && f->accountState() == accountState)
            f->slotTerminateSync();
    }
    _scheduledFolders.removeIf([accountState](const Folder *f) { return f->accountState() == accountState; });
    Q_EMIT scheduleQueueChanged();
}

void FolderMan::setSyncEnabled(bool enabled)
{
    if (!_syncEnabled && enabled && !_scheduledFolders.isEmpty())
        startScheduledSyncSoon();
    _syncEnabled = enabled;
    Q_EMIT folderSyncStateChange(nullptr);
}

void FolderMan::slotFolderSyncPaused(Folder *folder, bool paused)
{
    if (!folder) {
        qCCritical(lcFolderMan) << "slotFolderSyncPaused called with empty folder";
        return;
    }
    if (paused) {
        _disabledFolders.insert(folder);
    } else {
        _disabledFolders.remove(folder);
        scheduleFolder(folder);
    }
}

void FolderMan::slotFolderCanSyncChanged()
{
    auto *f = qobject_cast<Folder *>(sender());
    if (!f) {
        qCCritical(lcFolderMan) << "ASSERT failure: \"folder\" in" << __FILE__ << __LINE__;
        return;
    }
    if (f->canSync())
        socketApiRegisterPath(f->alias());
    else
        socketApiUnregisterPath(f->alias());
}

void FolderMan::slotForwardFolderSyncStateChange()
{
    if (auto *f = qobject_cast<Folder *>(sender()))
        Q_EMIT folderSyncStateChange(f);
}

void FolderMan::slotSyncOnceFileUnlocks(const QString &path)
{
    _lockWatcher->addFile(path);
}

} // namespace Vyn
