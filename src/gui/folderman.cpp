/*
 * Keeps the sync folders of the accounts in a map by alias and is the hub for their signals.
 * setupFolders() fills the map from the settings, or from a legacy configuration when no account
 * is stored there; addFolder() and removeFolder() change it later, and the folderListChanged
 * signal they emit makes the manager listen to the accounts' push connections. Requests to sync,
 * whether from account changes, push notifications or the user interface, end in the run queue,
 * which picks the folder to run. Polling, path checks, wiping and legacy migration are handed to
 * helper objects owned here. When a folder is removed during a session, unloadFolder() takes it
 * from the map and cuts its signals before it is deleted.
 */
#include "folderman.h"

#include "accountfolderwipe.h"
#include "accountmanager.h"
#include "folderetagpoller.h"
#include "folderpathchecks.h"
#include "foldertraystatus.h"
#include "legacyfoldermigration.h"
#include "lockwatcher.h"
#include "remotewipe.h"
#include "syncrunqueue.h"
#include "synctiming.h"

#include "csync/filesystem.h"
#include "csync/utility.h"
#include "libsync/account.h"
#include "libsync/capabilities.h"
#include "libsync/configfile.h"
#include "libsync/logger.h"
#include "libsync/pushnotifications.h"
#include "libsync/requestetagjob.h"
#include "libsync/simpleapijob.h"
#include "libsync/syncengine.h"
#include "libsync/syncfilestatustracker.h"
#include "libsync/theme.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QScopeGuard>
#include <QSettings>

#include <optional>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcFolderMan, "holvane.gui.folder.manager", QtInfoMsg)

const QString folderManAccountsGroup = QStringLiteral("Accounts");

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

/// The letter-case rule of the local file system for path comparisons.
Qt::CaseSensitivity fsCaseSensitivity()
{
    // A file system that only preserves case treats "Docs" and "docs" as one path, so comparisons
    // must ignore case there.
    return Utility::fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive;
}

/// @p path, a path inside @p folder, relative to the folder's root: the root is stripped as a
/// prefix only. Empty for the root itself.
QString folderRelativePath(const Folder *folder, const QString &path)
{
    // With the root "/home/a/Cloud", 13 characters long, the path "/home/a/Cloud/Docs/x" is cut at
    // position 14 and gives "Docs/x". A root that ends with a slash, such as "/", has its
    // separator counted already, so nothing is added. A path outside the folder also gives an
    // empty result, so callers cannot tell it from the root.
    const QString cleaned = QDir::cleanPath(path);
    const QString root = folder->cleanPath();
    if (!FileSystem::isPathBelow(cleaned, root, fsCaseSensitivity()))
        return {};
    return cleaned.mid(root.endsWith(QLatin1Char('/')) ? root.size() : root.size() + 1);
}

} // namespace

FolderMan *FolderMan::_instance = nullptr;

// Members are initialized in the order of their declaration, not of this list. The run queue must
// be declared before the poller and the account wipe, because both are given a reference to the
// object it points to.
FolderMan::FolderMan(QObject *parent)
    : QObject(parent)
    , _lockWatcher(std::make_unique<LockWatcher>())
    , _legacyMigration(std::make_unique<LegacyFolderMigration>(this))
    , _pathChecks(std::make_unique<FolderPathChecks>(_folderMap))
    , _runQueue(std::make_unique<SyncRunQueue>(this))
    , _etagPoller(std::make_unique<FolderEtagPoller>(this, *_runQueue))
    , _accountWipe(std::make_unique<AccountFolderWipe>(this, *_runQueue))
{

    connect(AccountManager::instance(), &AccountManager::removeAccountFolders, this, &FolderMan::slotRemoveFoldersForAccount);
    // A remote wipe of an account removes its folders with their files first.
    connect(AccountManager::instance(), &AccountManager::accountAdded, this, &FolderMan::connectRemoteWipe);
    const auto accounts = AccountManager::instance()->accounts();
    // The accountAdded signal announces only accounts that come later, so those that exist by now
    // are connected by hand.
    for (const AccountStatePtr &state : accounts)
        connectRemoteWipe(state.data());
    connect(AccountManager::instance(), &AccountManager::accountSyncConnectionRemoved, this, &FolderMan::slotAccountRemoved);
    connect(_lockWatcher.get(), &LockWatcher::fileUnlocked, this, &FolderMan::slotWatchedFileUnlocked);

    // Every change of the folder list makes sure that the accounts' push connections are heard.
    connect(this, &FolderMan::folderListChanged, this, &FolderMan::slotSetupPushNotifications);
}

// The folders are deleted in the body, while the run queue, the poller and the other helpers still
// exist; these go afterwards with the members. The instance pointer is cleared only when it refers
// to this object, so a second manager leaves it alone.
FolderMan::~FolderMan()
{
    qDeleteAll(_folderMap);
    _folderMap.clear();
    if (_instance == this)
        _instance = nullptr;
}

// Creates the manager on the first call, and a new one on the first call after resetInstance().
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

// Connects both directions: the authorization of a wipe starts the removal of the account's
// folders, and wipeDone reports back. An account state that is null or has no remote wipe is
// passed over. The unique connections let the method run again for the same account without
// doubling the handlers.
void FolderMan::connectRemoteWipe(AccountState *accountState)
{
    RemoteWipe *wipe = accountState ? accountState->remoteWipe() : nullptr;
    if (!wipe)
        return;
    qCDebug(lcFolderMan) << "FolderMan instance is present, a remote wipe will clean up local data first";
    connect(wipe, &RemoteWipe::authorized, this, &FolderMan::slotWipeFolderForAccount, Qt::UniqueConnection);
    connect(this, &FolderMan::wipeDone, wipe, &RemoteWipe::slotWipeDone, Qt::UniqueConnection);
}

// ---------------------------------------------------------------------------------------------
// Aliases and settings versions

QString FolderMan::escapeAlias(const QString &alias)
{
    // The tokens consist of letters and underscores, so a later replacement does not touch a token
    // put in by an earlier one. For example, "a/b:c" becomes "a__SLASH__b__COLON__c".
    QString escaped = alias;
    for (const auto &[character, token] : aliasEscapes)
        escaped.replace(character, token);
    return escaped;
}

QString FolderMan::unescapeAlias(const QString &alias)
{
    // The same table is read the other way round, so a new character needs just one entry for both
    // directions.
    QString unescaped = alias;
    for (const auto &[character, token] : aliasEscapes)
        unescaped.replace(token, character);
    return unescaped;
}

// Collects the settings groups that are too new to be read; nothing is deleted here. A list of
// folders with a version above 1 goes into deleteKeys as a whole, while in an older list only the
// single folders above maxSettingsVersion go into ignoreKeys. Both arguments may point to the same
// list, as in setupFolders().
void FolderMan::backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys)
{
    const auto settings = ConfigFile::settingsWithGroup(folderManAccountsGroup);

    const auto processSubgroup = [&](const QString &name) {
        settings->beginGroup(name);
        // A missing version counts as 1, here and for the single folders below, so entries without
        // one are accepted.
        const int folderListVersion = settings->value(QStringLiteral("version"), 1).toInt();
        qCInfo(lcFolderMan) << "FolderDefinition::maxSettingsVersion:" << FolderDefinition::maxSettingsVersion;
        if (folderListVersion > 1) {
            qCInfo(lcFolderMan) << "Ignoring group:" << name << "version:" << folderListVersion;
            // The entry is the full group path, not just the name, so that it can be compared with
            // settings.group() while the folders are loaded.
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
        for (const QString &name : {FolderDefinition::foldersGroup, FolderDefinition::multifoldersGroup, FolderDefinition::foldersWithPlaceholdersGroup}) {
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
    // Gives null for an empty alias as well as for one that is not in the map.
    if (alias.isEmpty())
        return nullptr;
    return _folderMap.value(alias, nullptr);
}

// Replaces the whole folder set and returns the number of folders loaded. The present folders are
// unloaded first, since their aliases would otherwise count as taken and the folders read from the
// settings would be renamed.
int FolderMan::setupFolders()
{
    Utility::registerUriHandlerForLocalEditing();
    unloadAndDeleteAllFolders();

    const auto settings = ConfigFile::settingsWithGroup(folderManAccountsGroup);
    const QStringList accountIds = settings->childGroups();
    // No account group in the settings means that there is nothing to load in the present format,
    // so the legacy configuration is tried instead. The accounts are saved only if that brought at
    // least one folder.
    if (accountIds.isEmpty()) {
        const int migrated = setupFoldersMigration();
        if (migrated > 0)
            AccountManager::instance()->save(false);
        return migrated;
    }

    qCInfo(lcFolderMan) << "Setup folders from settings file";
    QStringList skipKeys;
    // One list serves for both kinds of keys, because a list of folders that is too new and a
    // single folder that is too new are both simply left alone here.
    backwardMigrationSettingsKeys(&skipKeys, &skipKeys);

    const auto accounts = AccountManager::instance()->accounts();
    for (const AccountStatePtr &account : accounts) {
        const QString id = account->account()->id();
        // An account without a group in the settings has no stored folders.
        if (!accountIds.contains(id))
            continue;
        settings->beginGroup(id);
        // Enters one of the account's three folder lists and leaves it again, so that the settings
        // are back at the account's group for the next call. A list noted as too new is skipped as
        // a whole.
        const auto process = [&](const QString &group, bool backwardsCompatible, bool foldersWithPlaceholders) {
            settings->beginGroup(group);
            if (skipKeys.contains(settings->group()))
                qCWarning(lcFolderMan) << "Folder structure" << group << "is too new, ignoring";
            else
                setupFoldersHelper(*settings, account, skipKeys, backwardsCompatible, foldersWithPlaceholders);
            settings->endGroup();
        };
        // The two flags tell the helper which list it reads: only the first one is treated as
        // backwards compatible, and only the last one holds folders with placeholders.
        process(FolderDefinition::foldersGroup, true, false);
        process(FolderDefinition::multifoldersGroup, false, false);
        process(FolderDefinition::foldersWithPlaceholdersGroup, false, true);
        settings->endGroup();
    }

    // Emitted once after all accounts, so listeners see the complete map; the folders then handle
    // a switch to virtual files that was left pending.
    Q_EMIT folderListChanged(_folderMap);

    for (Folder *f : std::as_const(_folderMap))
        f->processSwitchedToVirtualFiles();

    return int(_folderMap.size());
}

// Loads the folders of the settings group that is open at the time of the call. Each child group
// goes through the same steps: skip what is too new or already loaded, restore the sandbox access,
// settle the journal path, then create the folder. A journal path that starts with a dot is
// relative to the folder; any other is taken as an absolute path and its files are moved.
void FolderMan::setupFoldersHelper(QSettings &settings, const AccountStatePtr &account, const QStringList &ignoreKeys,
                                   bool backwardsCompatible, bool foldersWithPlaceholders)
{
    // The names are read once before the loop, so a folder stored under a new alias during the
    // loop does not lengthen it.
    const QStringList childGroups = settings.childGroups();
    for (const QString &folderAlias : childGroups) {
        settings.beginGroup(folderAlias);
        // Leaves the folder's group on every way out of the loop body, including the continue
        // statements. Without it the next beginGroup() would nest inside this folder.
        const auto leaveGroup = qScopeGuard([&] { settings.endGroup(); });

        if (ignoreKeys.contains(settings.group())) {
            qCInfo(lcFolderMan) << "Folder" << folderAlias << "is too new, ignoring";
            // The skipped folder is not in the map, so its alias has to be blocked separately.
            // Otherwise addFolderInternal() could give it to another folder while the group in the
            // settings still uses it.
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
                // A stale bookmark that is still valid gives access now, and the access is used to
                // make fresh data. If that fails, the old data stays in the definition and the
                // folder is loaded with it.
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
                // Dropping the invalid access makes handOverAccess() do nothing, and the folder is
                // loaded without it.
                access.reset();
            }
        } else {
            qCDebug(lcFolderMan) << "No security-scoped bookmark data for folder" << folderAlias;
        }
        // Sandbox bookmarks are a macOS matter: elsewhere a folder never needs one.
        const auto handOverAccess = [&access](Folder *f) {
            // The access is moved into the folder, which owns it from then on, so this can hand it
            // over only once for each folder loaded.
            if (access)
                f->setSecurityScopedAccess(std::move(access));
        };

        const QString defaultJournalPath = folderDefinition.defaultJournalPath(account->account());
        if (folderDefinition.journalPath.isEmpty())
            folderDefinition.journalPath = defaultJournalPath;

        // A folder renamed because its alias was taken is stored anew under its new name.
        const auto storeUnderNewAlias = [&](Folder *f) {
            // Returns whether the alias changed, which tells the caller to save the folder. The
            // definition still holds the alias from the settings, while the folder has the one
            // that addFolderInternal() settled on.
            if (f->alias() == folderDefinition.alias)
                return false;
            qCInfo(lcFolderMan) << "Folder" << folderDefinition.alias << "is stored anew as" << f->alias();
            // An empty key removes everything in the current group. The sync writes the removal
            // out before the folder saves itself under its new alias, so this must not run until
            // the values of the old group have been read.
            settings.remove(QString());
            settings.sync();
            return true;
        };

        if (folderDefinition.journalPath.startsWith(QLatin1Char('.'))) {
            // A stored name such as "._sync_1.db" gives way to a default such as ".sync_1.db" only
            // when no file exists under the stored name. An existing journal keeps its name here,
            // so its contents are not lost.
            if (folderDefinition.journalPath.startsWith(QLatin1String("._sync_"))
                && defaultJournalPath.startsWith(QLatin1String(".sync_"))
                && !QFile::exists(folderDefinition.absoluteJournalPath())) {
                folderDefinition.journalPath = defaultJournalPath;
            }

            // Applies only to the list that setupFolders() marks as backwards compatible. A
            // failure is logged and does not keep the folder from loading.
            if (backwardsCompatible
                && !SyncJournalDb::maybeMigrateDb(folderDefinition.localPath, folderDefinition.absoluteJournalPath()))
                qCWarning(lcFolderMan) << "Could not move the journal of" << folderAlias << "to its new name";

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

            // These old keys have to be read before storeUnderNewAlias(), which may empty the
            // group. Only an entry of version 1 that used placeholders gets the online-only pin
            // state.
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

            // A folder that still lacks its sandbox access is listed but not queued; the message
            // at the end of this method asks the user to grant the access.
            if (!f->needsSandboxBookmark())
                scheduleFolder(f);
            Q_EMIT folderSyncStateChange(f);
        } else {
            // An absolute journal path of an old version: move the journal into the folder.
            const QString oldJournal = folderDefinition.journalPath;
            folderDefinition.journalPath = defaultJournalPath;
            unregisterFolderWithSocketApi(folderAlias);

            bool migrated = true;
            // SQLite keeps the "-shm" and "-wal" files next to the database. They belong to the
            // same journal and have to move with it, as recent changes may exist only in the
            // "-wal" file.
            for (const QString &suffix : {QString(), QStringLiteral("-shm"), QStringLiteral("-wal")}) {
                const QString oldFile = oldJournal + suffix;
                if (!QFile::exists(oldFile))
                    continue;
                const QString newFile = folderDefinition.localPath + QLatin1Char('/') + defaultJournalPath + suffix;
                // The rename stands first in the expression, so the remaining files are still
                // moved after one has failed. QFile::rename() does not overwrite, so a file
                // already present under the new name counts as a failure too.
                migrated = QFile::rename(oldFile, newFile) && migrated;
            }
            if (migrated)
                qCInfo(lcFolderMan) << "Successfully migrated syncjournal database.";
            else
                qCWarning(lcFolderMan) << "Wasn't able to move 3.0 syncjournal database files to new location. One-time loss off sync settings possible.";

            auto vfs = createVfsFromPlugin(folderDefinition.virtualFilesMode);
            // For the mode Off the folder is created even without a plug-in. For other modes it is
            // left out of the map, and its settings group stays unchanged.
            if (!vfs && folderDefinition.virtualFilesMode != Vfs::Off) {
                qCWarning(lcFolderMan) << "Could not load plugin for mode" << Vfs::modeToString(folderDefinition.virtualFilesMode);
                continue;
            }

            Folder *f = addFolderInternal(folderDefinition, account.data(), std::move(vfs));
            handOverAccess(f);
            // The result is not needed, because the folder is saved in any case: its journal path
            // has changed even if its alias has not.
            storeUnderNewAlias(f);
            f->saveToSettings();
        }
    }

    bool needsBookmark = false;
    for (const Folder *f : std::as_const(_folderMap))
        needsBookmark = needsBookmark || f->needsSandboxBookmark();
    if (needsBookmark) {
        // Runs once control is back in the event loop, and not at all if the manager has been
        // deleted by then, as it is the context object of the timer.
        QTimer::singleShot(0, this, [] {
            Logger::instance()->postGuiLog(Theme::instance()->appNameGUI(),
                                           tr("Please open the app settings to grant access to the sync folders."));
        });
    }
}

// Common last step for loading and adding: settles the alias, creates the folder, puts it into the
// map and connects its signals. The folder takes over the virtual-files plug-in, which may be
// null. Saving and scheduling are left to the callers, which must use the alias of the returned
// folder, as it can differ from the one in the definition.
Folder *FolderMan::addFolderInternal(FolderDefinition folderDefinition, AccountState *accountState, std::unique_ptr<Vfs> vfs)
{
    const QString originalAlias = folderDefinition.alias;
    bool isNumber = false;
    const int base = originalAlias.toInt(&isNumber);
    int count = 0;
    while (folderDefinition.alias.isEmpty() || _folderMap.contains(folderDefinition.alias)
           || _additionalBlockedFolderAliases.contains(folderDefinition.alias)) {
        // A numeric alias counts on from its own value: if "7" is taken and "8" is blocked, the
        // first try is 7 + 0 + 1 = 8 and the second 7 + 1 + 1 = 9. A name such as "Docs", or an
        // empty alias, starts at 1.
        folderDefinition.alias = QString::number((isNumber ? base : 0) + count + 1);
        ++count;
    }

    auto *f = new Folder(folderDefinition, accountState, std::move(vfs), this);
    qCInfo(lcFolderMan) << "Adding folder to Folder Map " << f << f->alias();
    _folderMap.insert(f->alias(), f);
    // The signal for pause changes is connected only further down, so the queue is told here about
    // a folder that starts out paused.
    if (f->syncPaused())
        _runQueue->setFolderPaused(f, true);

    connect(f, &Folder::syncStarted, this, &FolderMan::slotFolderSyncStarted);
    connect(f, &Folder::syncFinished, this, &FolderMan::slotFolderSyncFinished);
    connect(f, &Folder::syncStateChange, this, &FolderMan::slotForwardFolderSyncStateChange);
    connect(f, &Folder::syncPausedChanged, this, &FolderMan::slotFolderSyncPaused);
    connect(f, &Folder::canSyncChanged, this, &FolderMan::slotFolderCanSyncChanged);
    if (SyncFileStatusTracker *tracker = f->syncEngine().syncFileStatusTracker()) {
        connect(tracker, &SyncFileStatusTracker::fileStatusChanged, this, &FolderMan::fileStatusChanged);
        // This connection runs from the folder straight to the tracker, without the manager as
        // receiver, so unloadFolder() has to cut it separately.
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

void FolderMan::setSocketApi(SocketApi *socketApi)
{
    _socketApi = socketApi;
}

// Announces the folder's alias only if its local directory exists and it can sync. A null folder
// is ignored.
void FolderMan::registerFolderWithSocketApi(Folder *folder)
{
    if (!folder)
        return;
    if (QDir(folder->path()).exists() && folder->canSync())
        Q_EMIT registerPathRequested(folder->alias());
}

void FolderMan::unregisterFolderWithSocketApi(const QString &alias)
{
    Q_EMIT unregisterPathRequested(alias);
}

// Takes the folder out of the map and cuts its connections, but neither deletes it nor touches the
// run queue; both are up to the caller. The path is unregistered first, while the folder is still
// in the map for whoever looks up the alias.
void FolderMan::unloadFolder(Folder *f)
{
    if (!f)
        return;
    unregisterFolderWithSocketApi(f->alias());
    _folderMap.remove(f->alias());

    // Cuts all signals from the folder to the manager, including syncFinished. removeFolder()
    // connects that one again when it has to wait for a running sync.
    disconnect(f, nullptr, this, nullptr);
    if (SyncFileStatusTracker *tracker = f->syncEngine().syncFileStatusTracker()) {
        disconnect(tracker, &SyncFileStatusTracker::fileStatusChanged, this, &FolderMan::fileStatusChanged);
        disconnect(f, &Folder::watchedFileChangedExternally, tracker, &SyncFileStatusTracker::slotPathTouched);
    }
}

int FolderMan::unloadAndDeleteAllFolders()
{
    int count = 0;
    // The loop runs over a copy, because unloadFolder() removes each folder from the map itself.
    const Folder::Map folders = _folderMap;
    for (Folder *f : folders) {
        unloadFolder(f);
        // The paused mark is cleared while the pointer still refers to a living folder.
        _runQueue->setFolderPaused(f, false);
        delete f;
        ++count;
    }
    if (!_folderMap.isEmpty())
        qCCritical(lcFolderMan) << "ASSERT failure: \"_folderMap.isEmpty()\" in" << __FILE__ << __LINE__;

    // Drops what is left in the queue, since its folders are gone. Both signals are sent even if
    // there was no folder to unload.
    _runQueue->clear();
    Q_EMIT folderListChanged(_folderMap);
    Q_EMIT scheduleQueueChanged();
    return count;
}

// Returns true as soon as no file exists at the path, which includes the case that there was none.
// Each failed removal asks the user: Retry tries again without a limit, Abort returns false. The
// dialog blocks the caller until it is answered.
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

// ---------------------------------------------------------------------------------------------
// Scheduling

void FolderMan::scheduleFolder(Folder *folder)
{
    _runQueue->scheduleFolder(folder);
}

void FolderMan::scheduleFolderNext(Folder *folder)
{
    _runQueue->scheduleFolderNext(folder);
}

void FolderMan::scheduleFolderForImmediateSync(Folder *folder)
{
    _runQueue->scheduleFolderForImmediateSync(folder);
}

void FolderMan::scheduleAllFolders()
{
    // A copy of the folder list, so a change of the map during the calls does not disturb the
    // loop.
    const QList<Folder *> folders = _folderMap.values();
    for (Folder *f : folders) {
        if (f && f->canSync())
            scheduleFolder(f);
    }
}

// Stops every running sync and queues the stopped folders again, then puts the given folder next.
// With a null folder only the first part happens.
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
    // The folder is made ready before it is queued: its error blacklist is cleared, so that files
    // held back after errors are tried again, and a pause is lifted.
    folder->slotWipeErrorBlacklist();
    folder->setSyncPaused(false);
    scheduleFolderNext(folder);
}

bool FolderMan::isAnySyncRunning() const
{
    return _runQueue->isAnySyncRunning();
}

bool FolderMan::isSyncEnabled() const
{
    return _runQueue->isSyncEnabled();
}

QList<Folder *> FolderMan::scheduleQueue() const
{
    return _runQueue->folders();
}

Folder *FolderMan::currentSyncFolder() const
{
    return _runQueue->currentFolder();
}

void FolderMan::startScheduledSyncSoon()
{
    _runQueue->startScheduledSyncSoon();
}

void FolderMan::slotStartScheduledFolderSync()
{
    _runQueue->startNextFolder();
}

// Works only as a slot of a folder, because it learns which folder it is about from sender(). It
// does nothing but log the start.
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

// Reports the end of a run to the queue, which can then go on to the next folder. The folder is
// taken from sender(), and for a folder under removal it is no longer in the map.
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
    _runQueue->folderSyncFinished(f);
}

void FolderMan::slotScheduleFolderByTime()
{
    _runQueue->scheduleFoldersByTime();
}

// Must be connected to an account state, which it finds through sender(). A connected account gets
// its folders queued if they can sync; in any other state its running syncs are stopped and its
// waiting folders leave the queue.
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
    _runQueue->removeFoldersOf(accountState);
}

void FolderMan::setSyncEnabled(bool enabled)
{
    _runQueue->setSyncEnabled(enabled);
}

// Passes each pause change on to the queue. Resuming also schedules the folder, and does so after
// the mark is cleared, so that the queue no longer sees it as paused.
void FolderMan::slotFolderSyncPaused(Folder *folder, bool paused)
{
    if (!folder) {
        qCCritical(lcFolderMan) << "slotFolderSyncPaused called with empty folder";
        return;
    }
    _runQueue->setFolderPaused(folder, paused);
    if (!paused)
        scheduleFolder(folder);
}

void FolderMan::slotFolderCanSyncChanged()
{
    auto *f = qobject_cast<Folder *>(sender());
    if (!f) {
        qCCritical(lcFolderMan) << "ASSERT failure: \"folder\" in" << __FILE__ << __LINE__;
        return;
    }
    if (f->canSync())
        Q_EMIT registerPathRequested(f->alias());
    else
        unregisterFolderWithSocketApi(f->alias());
}

// The folder's signal carries no argument, so the sender is added here for listeners that watch
// the whole folder set.
void FolderMan::slotForwardFolderSyncStateChange()
{
    if (auto *f = qobject_cast<Folder *>(sender()))
        Q_EMIT folderSyncStateChange(f);
}

// When the watcher finds the file unlocked, slotWatchedFileUnlocked() reports the path to its
// folder as a change with the reason UnLock.
void FolderMan::slotSyncOnceFileUnlocks(const QString &path)
{
    _lockWatcher->addFile(path);
}


// ---------------------------------------------------------------------------------------------
// Remote changes: ETag polling and push notifications

RequestEtagJob *FolderMan::currentEtagJob() const
{
    return _etagPoller->currentEtagJob();
}

void FolderMan::setRemotePollIntervalForTesting(std::chrono::milliseconds interval)
{
    _etagPoller->setRemotePollIntervalForTesting(interval);
}

void FolderMan::slotEtagPollTimerTimeout()
{
    _etagPoller->pollTick();
}

void FolderMan::runEtagJobsIfPossible(const QList<Folder *> &folders)
{
    _etagPoller->runEtagJobsIfPossible(folders);
}

void FolderMan::runEtagJobIfPossible(Folder *folder)
{
    _etagPoller->runEtagJobIfPossible(folder);
}

// The job itself is not stored here: the poller looks for the next pending request when its turn
// comes. Both this and slotEtagJobDestroyed() ask for that through the event loop, so the new
// request starts after the present call has returned. The slot is named by a string, so renaming
// it would fail only at run time.
void FolderMan::slotScheduleETagJob(const QString &alias, RequestEtagJob *job)
{
    Q_UNUSED(alias)
    connect(job, &QObject::destroyed, this, &FolderMan::slotEtagJobDestroyed);
    QMetaObject::invokeMethod(this, "slotRunOneEtagJob", Qt::QueuedConnection);
}

// The destroyed signal comes from the base class destructor, so the pointer must not be used as a
// RequestEtagJob any more.
void FolderMan::slotEtagJobDestroyed(QObject *job)
{
    Q_UNUSED(job)
    // The current-job pointer has become null by itself when this was the running request.
    QMetaObject::invokeMethod(this, "slotRunOneEtagJob", Qt::QueuedConnection);
}

void FolderMan::slotRunOneEtagJob()
{
    _etagPoller->runOneEtagJob();
}

// True only when the server offers push for files and the connection is ready. A null account, or
// one without a push object, gives false, so callers need no check of their own.
bool FolderMan::pushNotificationsFilesReady(const AccountPtr &account) const
{
    if (!account)
        return false;
    const PushNotifications *push = account->pushNotifications();
    return push && (account->capabilities().availablePushNotifications() & Capabilities::PushFiles) && push->isReady();
}

bool FolderMan::canPollFileProviderEtag(const AccountState &accountState)
{
    return accountState.isConnected();
}

void FolderMan::setFileProviderPollHooks(const FileProviderPollHooks &hooks)
{
    _etagPoller->setFileProviderPollHooks(hooks);
}

// Accounts are reached through their folders, so an account with three folders comes up three
// times. The unique connections here and in slotConnectToPushNotifications() keep that from adding
// handlers.
void FolderMan::slotSetupPushNotifications(const Folder::Map &folders)
{
    for (const Folder *f : folders) {
        const AccountPtr account = f->accountState()->account();
        // The connection may be ready already; otherwise its ready signal brings us back.
        slotConnectToPushNotifications(account);
        connect(account.data(), &Account::pushNotificationsReady, this, &FolderMan::slotConnectToPushNotifications,
                Qt::UniqueConnection);
    }
}

// Reached directly and through the account's ready signal, so it may run often for the same
// connection. Without unique connections one notification would then be handled several times.
void FolderMan::slotConnectToPushNotifications(const AccountPtr &account)
{
    if (!pushNotificationsFilesReady(account))
        return;
    qCInfo(lcFolderMan) << "Push notifications ready";
    PushNotifications *push = account->pushNotifications();
    connect(push, &PushNotifications::filesChanged, this, &FolderMan::slotProcessFilesPushNotification, Qt::UniqueConnection);
    connect(push, &PushNotifications::fileIdsChanged, this, &FolderMan::slotProcessFileIdsPushNotification, Qt::UniqueConnection);
}

// This notification names only the account, not what changed, so each of the account's folders is
// scheduled.
void FolderMan::slotProcessFilesPushNotification(Account *account)
{
    qCDebug(lcFolderMan) << "received notify_file push notification account=" << account->displayName();
    const QList<Folder *> folders = _folderMap.values();
    for (Folder *f : folders) {
        if (f->accountState()->account().data() != account)
            continue;
        qCInfo(lcFolderMan).nospace().noquote() << "scheduling sync folder=" << f->alias() << " account=" << account->displayName()
                                      << " reason=notify_file";
        scheduleFolder(f);
    }
}

// Here the changed file ids are known, so only those folders of the account that contain at least
// one of them are scheduled.
void FolderMan::slotProcessFileIdsPushNotification(Account *account, const QList<qint64> &fileIds)
{
    qCDebug(lcFolderMan).nospace().noquote() << "received notify_file_id push notification account=" << account->displayName()
                                   << " fileIds=" << fileIds;
    const QList<Folder *> folders = _folderMap.values();
    for (Folder *f : folders) {
        if (f->accountState()->account().data() != account)
            continue;
        if (f->hasFileIds(fileIds)) {
            qCInfo(lcFolderMan).nospace().noquote() << "scheduling sync folder=" << f->alias() << " account=" << account->displayName()
                                          << " reason=notify_file_id";
            scheduleFolder(f);
        } else {
            qCDebug(lcFolderMan).nospace().noquote() << "no matching file ids, ignoring folder=" << f->alias()
                                           << " account=" << account->displayName();
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Tray status

void FolderMan::trayOverallStatus(const QList<Folder *> &folders, SyncResult::Status *status, bool *unresolvedConflicts,
                                  ProgressInfo **progress)
{
    FolderTrayStatus::overallStatus(folders, status, unresolvedConflicts, progress);
}

SyncResult::Status FolderMan::trayFolderStatus(const SyncResult &result)
{
    return FolderTrayStatus::folderStatus(result);
}

QString FolderMan::trayTooltipStatusString(SyncResult::Status status, bool hasUnresolvedConflicts, bool paused,
                                           ProgressInfo *progress)
{
    return FolderTrayStatus::tooltipStatusString(status, hasUnresolvedConflicts, paused, progress);
}

QString FolderMan::trayTooltipStatusString(SyncResult::Status status, bool hasUnresolvedConflicts, bool paused,
                                           const TrayProgress *progress)
{
    return FolderTrayStatus::tooltipStatusString(status, hasUnresolvedConflicts, paused, progress);
}

// ---------------------------------------------------------------------------------------------
// Adding, removing and wiping folders

Folder *FolderMan::addFolder(AccountState *accountState, const FolderDefinition &folderDefinition)
{
    // Refused at the start, before a journal is removed or a folder is created.
    if (ConfigFile().macFileProviderModeEnabled()) {
        qCWarning(lcFolderMan) << "Refusing to add classic sync folder: File Provider mode is enabled.";
        return nullptr;
    }

    FolderDefinition definition = folderDefinition;
    // The journal path in the definition passed in is ignored: a new folder uses the default of
    // its account. A journal left under that name has to go first, as it would describe the state
    // of an earlier sync. If the user gives up on removing it, no folder is added.
    definition.journalPath = definition.defaultJournalPath(accountState->account());
    if (!ensureJournalGone(definition.absoluteJournalPath()))
        return nullptr;

    if (definition.securityScopedBookmarkData.isEmpty())
        definition.securityScopedBookmarkData = Utility::createSecurityScopedBookmarkData(definition.localPath);

    auto vfs = createVfsFromPlugin(definition.virtualFilesMode);
    // Checked before the folder is created, so a missing plug-in leaves no entry in the map or in
    // the settings.
    if (!vfs) {
        qCWarning(lcFolderMan) << "Could not load plugin for mode" << Vfs::modeToString(definition.virtualFilesMode);
        return nullptr;
    }

    Folder *folder = addFolderInternal(definition, accountState, std::move(vfs));

    // The first folder on a local path keeps the settings group that older versions read.
    bool pathShared = false;
    // The new folder is in the map already, so it has to be left out of the comparison or it would
    // always share its path with itself. The flag is set before the folder is saved below, as it
    // bears on the settings group.
    for (const Folder *other : std::as_const(_folderMap))
        pathShared = pathShared || (other != folder && other->cleanPath() == folder->cleanPath());
    folder->setSaveBackwardsCompatible(!pathShared);

    folder->saveToSettings();
    Q_EMIT folderSyncStateChange(folder);
    Q_EMIT folderListChanged(_folderMap);
    return folder;
}

// Removes the folder from the queue, the settings and the map, and then deletes it, either at once
// or when its running sync has ended. The caller must not use the pointer afterwards. The local
// files are not dealt with here.
void FolderMan::removeFolder(Folder *folder)
{
    if (!folder) {
        qCCritical(lcFolderMan) << "Can not remove null folder";
        return;
    }
    qCInfo(lcFolderMan) << "Removing " << folder->alias();

    // Remembered before the sync is told to stop, because the later steps depend on whether a run
    // was under way when the removal began.
    const bool syncRunning = folder->isSyncRunning();
    if (syncRunning)
        folder->slotTerminateSync();

    if (_runQueue->remove(folder))
        Q_EMIT scheduleQueueChanged();

    // The manager is still connected at this point, so pausing also marks the folder as paused in
    // the queue. That mark is cleared again after unloadFolder(), when the folder's signals no
    // longer arrive.
    folder->setSyncPaused(true);
    // A running engine still writes to the journal: it goes once the engine has finished.
    if (!syncRunning)
        folder->wipeForRemoval();
    folder->removeFromSettings();
    Utility::removeFavLink(folder->path());
    unloadFolder(folder);
    _runQueue->setFolderPaused(folder, false);

    if (syncRunning) {
        // The manager still learns that the terminated run ended, and starts the next folder.
        connect(folder, &Folder::syncFinished, this, &FolderMan::slotFolderSyncFinished);
        // Connected second, so the queue hears of the end first, while the folder is intact. The
        // folder is deleted through the event loop because it is the object that is emitting the
        // signal.
        connect(folder, &Folder::syncFinished, folder, [folder] {
            folder->wipeForRemoval();
            folder->deleteLater();
        });
    } else {
        delete folder;
    }

    Q_EMIT folderListChanged(_folderMap);
}

// The list change is announced once more after the removals, so listeners hear of it even if the
// account had no folder.
void FolderMan::slotRemoveFoldersForAccount(AccountState *accountState)
{
    slotAccountRemoved(accountState);
    Q_EMIT folderListChanged(_folderMap);
}

void FolderMan::slotAccountRemoved(AccountState *accountState)
{
    // Collected first, because removeFolder() takes entries out of the map and would break a loop
    // over it.
    QList<Folder *> foldersToRemove;
    for (Folder *folder : std::as_const(_folderMap)) {
        if (folder->accountState() == accountState)
            foldersToRemove.append(folder);
    }
    for (Folder *folder : std::as_const(foldersToRemove))
        removeFolder(folder);
}

void FolderMan::slotWipeFolderForAccount(AccountState *accountState)
{
    _accountWipe->wipe(accountState);
}

// Does nothing for a null account or a supported server. The pause is not lifted here when the
// server becomes supported again.
void FolderMan::slotServerVersionChanged(AccountPtr account)
{
    if (!account || !account->serverVersionUnsupported())
        return;
    qCWarning(lcFolderMan) << "The server version is unsupported:" << account->serverVersion()
                           << "pausing all folders on the account";
    const QList<Folder *> folders = _folderMap.values();
    for (Folder *folder : folders) {
        if (folder->accountState()->account().data() == account.data())
            folder->setSyncPaused(true);
    }
}

void FolderMan::removeE2eFiles(const AccountPtr &account) const
{
    const QList<Folder *> folders = _folderMap.values();
    for (Folder *folder : folders) {
        // Compares the ids instead of the account objects, so a different object for the same
        // account matches as well.
        if (folder->accountState()->account()->id() == account->id())
            folder->removeLocalE2eFiles();
    }
}

void FolderMan::addFolderToSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType list)
{
    Folder *folder = folderForPath(path);
    if (!folder)
        return;
    // The path must be clean and absolute, as the folder's root is cut off by its length. With the
    // root "/home/a/Cloud", "/home/a/Cloud/Music" becomes "Music". Any list type other than the
    // white list ends up in the black list.
    const QString relativePath = path.mid(folder->cleanPath().length() + 1);
    if (list == SyncJournalDb::SelectiveSyncWhiteList)
        folder->whitelistPath(relativePath);
    else
        folder->blacklistPath(relativePath);
}

void FolderMan::whitelistFolderPath(const QString &path)
{
    addFolderToSelectiveSyncList(path, SyncJournalDb::SelectiveSyncWhiteList);
}

void FolderMan::blacklistFolderPath(const QString &path)
{
    addFolderToSelectiveSyncList(path, SyncJournalDb::SelectiveSyncBlackList);
}

void FolderMan::slotWatchedFileUnlocked(const QString &path)
{
    if (Folder *folder = folderForPath(path))
        folder->slotWatchedPathChanged(path, Folder::ChangeReason::UnLock);
}

// Accounts are reached through their folders, so one without folders is not touched, and one with
// several is set more than once to the same value. An account that has no network access manager
// yet is left out.
void FolderMan::setDirtyProxy()
{
    for (const Folder *folder : std::as_const(_folderMap)) {
        if (!folder->accountState() || !folder->accountState()->account())
            continue;
        const AccountPtr account = folder->accountState()->account();
        if (account->networkAccessManager())
            account->setProxyType(QNetworkProxy::DefaultProxy);
    }
}

void FolderMan::setDirtyNetworkLimits()
{
    for (Folder *folder : std::as_const(_folderMap)) {
        if (folder->isBusy())
            folder->setDirtyNetworkLimits();
    }
}

void FolderMan::setDirtyNetworkLimits(const AccountPtr &account) const
{
    for (Folder *folder : std::as_const(_folderMap)) {
        if (folder->accountState()->account().data() == account.data() && folder->isBusy())
            folder->setDirtyNetworkLimits();
    }
}

// Checks whether the item may be left and then hands over to slotLeaveShare(). A trailing slash is
// cut off first, so that a directory given as "Photos/" is looked up in the journal as "Photos".
void FolderMan::leaveShare(const QString &localFile)
{
    QString path = localFile;
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);

    Folder *folder = folderForPath(path);
    if (!folder)
        return;

    const QString relativePath = folderRelativePath(folder, path);
    SyncJournalFileRecord record;
    if (folder->journalDb().getFileRecord(relativePath.toUtf8(), &record) && record.isValid() && record.isE2eEncrypted()) {
        qCWarning(lcFolderMan) << "You cannot remove yourself from an encrypted share";
        return;
    }
    slotLeaveShare(path);
}

void FolderMan::slotLeaveShare(const QString &localFile, const QByteArray &folderToken)
{
    Folder *folder = folderForPath(localFile);
    if (!folder) {
        qCWarning(lcFolderMan) << "Could not find a folder for localFile:" << localFile;
        return;
    }

    // The shared item sits below the folder's remote root on the server. The root itself is no
    // share to leave: the request would remove everything the folder syncs, for this user.
    const QString relativePath = folderRelativePath(folder, localFile);
    // An empty result can also mean that the path was not found below the folder's root, and no
    // request is sent in that case either.
    if (relativePath.isEmpty()) {
        qCWarning(lcFolderMan) << "Not leaving a share at the root of the sync folder" << folder->alias();
        return;
    }
    const AccountPtr account = folder->accountState()->account();
    // The path is put together from three parts: the account's DAV path "/dav/files/u1/", the
    // remote root "/Work/" without its leading slash and the relative path "Docs" give
    // "/dav/files/u1/Work/Docs".
    const QString davPath = account->davPath() + Utility::noLeadingSlashPath(folder->remotePathTrailingSlash()) + relativePath;

    auto *job = new SimpleApiJob(account, davPath);
    job->setVerb(SimpleApiJob::Verb::Delete);
    job->addRawHeader("e2e-token", folderToken);
    // The folder may be removed before the answer arrives, so it is held by a guarded pointer. It
    // is scheduled whatever the status code is, which brings the local state in line with the
    // server after a failure too.
    connect(job, &SimpleApiJob::resultReceived, this, [this, guard = QPointer<Folder>(folder)](int statusCode) {
        qCDebug(lcFolderMan) << "slotLeaveShare callback statusCode" << statusCode;
        if (guard)
            scheduleFolder(guard.data());
    });
    job->start();
}

// ---------------------------------------------------------------------------------------------
// Legacy configuration

int FolderMan::setupFoldersMigration()
{
    // Returns the size of the whole map, not the number of folders added. For setupFolders() both
    // are the same, because it empties the map first.
    _legacyMigration->migrateAll();
    Q_EMIT folderListChanged(_folderMap);
    return int(_folderMap.size());
}

void FolderMan::setupLegacyFolder(const QString &fileNamePath, AccountState *accountState)
{
    _legacyMigration->migrateFile(fileNamePath, accountState);
}

// ---------------------------------------------------------------------------------------------
// Path checks

QPair<FolderMan::PathValidityResult, QString> FolderMan::checkPathValidityForNewFolder(const QString &path,
                                                                                      const QUrl &serverUrl) const
{
    return _pathChecks->checkPathValidityForNewFolder(path, serverUrl);
}

QString FolderMan::findGoodPathForNewSyncFolder(const QString &basePath, const QUrl &serverUrl,
                                                GoodPathStrategy allowExisting) const
{
    return _pathChecks->findGoodPathForNewSyncFolder(basePath, serverUrl, allowExisting);
}

Folder *FolderMan::folderForPath(const QString &path)
{
    return _pathChecks->folderForPath(path);
}

QStringList FolderMan::findFileInLocalFolders(const QString &relPath, const AccountPtr &account)
{
    return _pathChecks->findFileInLocalFolders(relPath, account);
}

bool FolderMan::ignoreHiddenFiles() const
{
    // The first folder speaks for the rest, which holds as long as the value is changed through
    // setIgnoreHiddenFiles(). The check is needed because first() must not be called on an empty
    // map.
    if (_folderMap.isEmpty())
        return false;
    return _folderMap.first()->ignoreHiddenFiles();
}

// The value lives in the folders and is saved with each of them. Without a folder there is nowhere
// to keep it, and ignoreHiddenFiles() goes on returning false.
void FolderMan::setIgnoreHiddenFiles(bool ignore)
{
    for (Folder *folder : std::as_const(_folderMap)) {
        folder->setIgnoreHiddenFiles(ignore);
        folder->saveToSettings();
    }
}

Result<void, QString> FolderMan::unsupportedConfiguration(const QString &path) const
{
    return FolderPathChecks::unsupportedConfiguration(path);
}

bool FolderMan::checkVfsAvailability(const QString &path, Vfs::Mode mode) const
{
    return FolderPathChecks::checkVfsAvailability(path, mode);
}

} // namespace Vyn
