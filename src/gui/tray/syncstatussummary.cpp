/*
 * Turns folder, File Provider and connection signals into one set of header properties. Loading an
 * account stores it first, then connects its folders' progress and replays their present states;
 * later signals go through the same functions after a check that they concern that account.
 * Results end in setSyncState, which writes the header, while progress reports refine the text and
 * fraction during a run. Two sets of failed folders and domains keep a later success from hiding
 * an earlier failure.
 */
#include "syncstatussummary.h"

#include "accountstate.h"
#include "folder.h"
#include "folderman.h"
#include "macOS/fileprovider.h"
#include "macOS/fileproviderservice.h"
#include "macOS/fileprovidersettingscontroller.h"
#include "tray/user.h"
#include "tray/usermodel.h"

#include "csync/utility.h"
#include "libsync/account.h"
#include "libsync/theme.h"

#include <QDir>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcSyncStatusModel, "holvane.gui.syncstatusmodel", QtInfoMsg)
}

// The header starts as synced and stays so until an account is loaded. These connections are made
// once and are not tied to an account, so the slots do the filtering.
SyncStatusSummary::SyncStatusSummary(QObject *parent)
    : QObject(parent)
    , _syncIcon(Theme::instance()->syncStatusOk())
    , _syncStatusString(tr("All synced!"))
{
    connect(FolderMan::instance(), &FolderMan::folderListChanged, this, &SyncStatusSummary::onFolderListChanged);
    connect(FolderMan::instance(), &FolderMan::folderSyncStateChange, this, &SyncStatusSummary::onFolderSyncStateChanged);
    connect(Mac::FileProvider::instance()->service(), &Mac::FileProviderService::syncStateChanged, this,
        &SyncStatusSummary::onFileProviderDomainSyncStateChanged);
}

SyncStatusSummary::~SyncStatusSummary() = default;

AccountStatePtr SyncStatusSummary::accountState() const
{
    return _accountState;
}

void SyncStatusSummary::load()
{
    User *current = UserModel::instance()->currentUser();
    if (!current)
        return;
    loadForAccount(current->accountState());
}

// The order matters: connectProgress and initSyncState both pick folders by the stored account, so
// it must be set first. Remembered folder failures are dropped before the replay, which records
// those that still hold; otherwise folders of the previous account could block the synced state.
void SyncStatusSummary::loadForAccount(const AccountStatePtr &accountState)
{
    if (!accountState)
        return;
    qCDebug(lcSyncStatusModel) << "Loading the sync status of" << accountState->account()->displayName();
    setAccountState(accountState);
    _foldersWithErrors.clear();
    connectProgress();
    initSyncState();
}

bool SyncStatusSummary::reloadNeeded(AccountState *accountState) const
{
    return _accountState.data() != accountState;
}

// Needs a non-null account, which loadForAccount ensures. Returning early for the same account
// keeps the connection single across reloads; for another account the old one is disconnected, so
// its connection changes no longer reach the header.
void SyncStatusSummary::setAccountState(const AccountStatePtr &accountState)
{
    if (_accountState == accountState)
        return;
    if (_accountState)
        disconnect(_accountState.data(), &AccountState::isConnectedChanged, this, &SyncStatusSummary::onIsConnectedChanged);
    _accountState = accountState;
    connect(_accountState.data(), &AccountState::isConnectedChanged, this, &SyncStatusSummary::onIsConnectedChanged);
}

bool SyncStatusSummary::followsAccountOf(const Folder *folder) const
{
    return folder && _accountState && folder->accountState() == _accountState.data();
}

bool SyncStatusSummary::hasFolders() const
{
    const auto &folders = FolderMan::instance()->map();
    return std::any_of(folders.cbegin(), folders.cend(), [this](const Folder *folder) { return followsAccountOf(folder); });
}

bool SyncStatusSummary::fileProviderEnabled() const
{
    return _accountState && _accountState->account()
        && Mac::FileProviderSettingsController::instance()->vfsEnabledForAccount(_accountState->account()->userIdAtHostWithPort());
}

// Runs again on each load and folder list change. The unique connection stops a folder connected
// before from delivering its progress twice, and the disconnect branch drops folders left over
// from an account followed earlier.
void SyncStatusSummary::connectProgress()
{
    const auto &folders = FolderMan::instance()->map();
    for (Folder *folder : folders) {
        if (!folder)
            continue;
        if (followsAccountOf(folder))
            connect(folder, &Folder::progressInfo, this, &SyncStatusSummary::onFolderProgressInfo, Qt::UniqueConnection);
        else
            disconnect(folder, &Folder::progressInfo, this, &SyncStatusSummary::onFolderProgressInfo);
    }
}

// Each folder writes to the same header in map order, so a later one can replace what an earlier
// one showed. A success does not: if the first folder has conflicts and the second succeeded, the
// warning stays. With neither a folder nor an enabled File Provider, the text comes from the
// connection state alone.
void SyncStatusSummary::initSyncState()
{
    bool anyFolder = false;
    const auto &folders = FolderMan::instance()->map();
    for (const Folder *folder : folders) {
        if (followsAccountOf(folder)) {
            setSyncStateForFolder(folder);
            anyFolder = true;
        }
    }
    if (fileProviderEnabled()) {
        const AccountPtr account = _accountState->account();
        onFileProviderDomainSyncStateChanged(account,
            Mac::FileProvider::instance()->service()->latestReceivedSyncStatusForAccount(account));
        anyFolder = true;
    }
    if (!anyFolder)
        onIsConnectedChanged();
}

// The header is recomputed only if a remembered failure went away with its folder. Without that,
// the alias would stay in the set and no later success could show the synced state.
void SyncStatusSummary::onFolderListChanged(const Folder::Map &folders)
{
    connectProgress();
    // A removed folder's failure is no longer the account's.
    const auto removed = _foldersWithErrors.removeIf([&folders](const QString &alias) { return !folders.contains(alias); });
    if (removed > 0 && _accountState)
        initSyncState();
}

void SyncStatusSummary::onFolderSyncStateChanged(const Folder *folder)
{
    if (followsAccountOf(folder))
        setSyncStateForFolder(folder);
}

void SyncStatusSummary::setOfflineState(const QUrl &icon)
{
    setSyncing(false);
    setTotalFiles(0);
    setSyncStatusString(tr("Offline"));
    setSyncStatusDetailString(QString());
    setSyncIcon(icon);
}

// The checks go from the broadest obstacle to the narrowest: no connection, no access to the
// folder, folder not writable, and only then the result of its last sync. The first three write
// the header themselves and return, so an old sync result cannot cover them.
void SyncStatusSummary::setSyncStateForFolder(const Folder *folder)
{
    const Theme *theme = Theme::instance();
    if (_accountState && !_accountState->isConnected()) {
        // setOfflineState clears the detail line, so the hint about the terms must be set after
        // it.
        setOfflineState(theme->folderOffline());
        if (_accountState->state() == AccountState::NeedToSignTermsOfService)
            setSyncStatusDetailString(tr("You need to accept the terms of service"));
        return;
    }
    if (folder->needsSandboxBookmark()) {
        _foldersWithErrors.insert(folder->alias());
        setSyncing(false);
        setTotalFiles(0);
        setSyncStatusString(tr("Reauthorization required"));
        setSyncStatusDetailString(tr("Please grant access to your sync folders"));
        setSyncIcon(theme->error());
        setNeedsSandboxReapproval(true);
        return;
    }

    if (!folder->localFolderWritable()) {
        _foldersWithErrors.insert(folder->alias());
        setSyncing(false);
        setTotalFiles(0);
        setSyncStatusString(tr("The sync folder cannot be written"));
        setSyncStatusDetailString(QDir::toNativeSeparators(folder->cleanPath()));
        setSyncIcon(theme->error());
        return;
    }

    const SyncResult result = folder->syncResult();
    SyncResult::Status state = result.status();
    switch (state) {
    // Shown as running here, because setSyncState would treat these two like a success.
    case SyncResult::Undefined:
    case SyncResult::SyncPrepare:
        state = SyncResult::SyncRunning;
        break;
    case SyncResult::Success:
    case SyncResult::Problem:
        // Conflicts, not the reported status, decide between the two. Success with 0 new and 2 old
        // conflicts becomes Problem; Problem with no conflicts becomes Success and clears the
        // folder's failure.
        if (result.numNewConflictItems() + result.numOldConflictItems() > 0) {
            state = SyncResult::Problem;
            _foldersWithErrors.insert(folder->alias());
        } else {
            state = SyncResult::Success;
            _foldersWithErrors.remove(folder->alias());
        }
        break;
    case SyncResult::Error:
    case SyncResult::SetupError:
        _foldersWithErrors.insert(folder->alias());
        break;
    default:
        break;
    }

    // The flag belongs to the account, so it is worked out over its folders: one accessible folder
    // must not clear it while another still waits for access.
    bool needsReapproval = false;
    const auto &folders = FolderMan::instance()->map();
    for (const Folder *candidate : folders) {
        if (followsAccountOf(candidate) && candidate->needsSandboxBookmark())
            needsReapproval = true;
    }
    setNeedsSandboxReapproval(needsReapproval);
    setSyncState(state);
}

// Folder and File Provider states both end here. States that stop a sync also reset the file
// total, which the running state reads to choose its text.
void SyncStatusSummary::setSyncState(SyncResult::Status state)
{
    const Theme *theme = Theme::instance();
    if (_accountState && !_accountState->isConnected()) {
        setOfflineState(theme->offline());
        return;
    }
    switch (state) {
    case SyncResult::Undefined:
    case SyncResult::SyncPrepare:
    case SyncResult::Success:
        // While a failure is remembered, a success changes nothing, so the earlier warning or
        // error stays visible. With folder A failed and B finishing well, the header keeps A's
        // message until A succeeds too.
        if (_foldersWithErrors.isEmpty() && _fileProviderDomainsWithErrors.isEmpty()) {
            setSyncing(false);
            setTotalFiles(0);
            setSyncStatusString(tr("All synced!"));
            setSyncStatusDetailString(QString());
            setSyncIcon(theme->ok());
        }
        break;
    case SyncResult::NotYetStarted:
    case SyncResult::SyncRunning:
        setSyncing(true);
        // The total is 0 until a progress report brings one, so a run starts with the checking
        // text.
        setSyncStatusString(_totalFiles > 0 ? tr("Syncing changes") : tr("Checking folder changes"));
        setSyncStatusDetailString(QString());
        setSyncIcon(theme->sync());
        break;
    case SyncResult::SyncAbortRequested:
    case SyncResult::Paused:
        setSyncing(false);
        setTotalFiles(0);
        setSyncStatusString(tr("Sync paused"));
        setSyncStatusDetailString(QString());
        setSyncIcon(theme->pause());
        break;
    case SyncResult::Problem:
        setSyncing(false);
        setTotalFiles(0);
        setSyncStatusString(tr("Some files could not be synced!"));
        setSyncStatusDetailString(tr("See below for warnings"));
        setSyncIcon(theme->warning());
        break;
    case SyncResult::Error:
    case SyncResult::SetupError:
        setSyncing(false);
        setTotalFiles(0);
        setSyncStatusString(tr("Some files couldn't be synced!"));
        setSyncStatusDetailString(tr("See below for errors"));
        setSyncIcon(theme->error());
        break;
    }
}

// Reports that arrive while disconnected are ignored and leave the offline header alone. A failure
// is forgotten as soon as the domain prepares a new sync, not only on success; running or paused
// leaves the set as it is.
void SyncStatusSummary::onFileProviderDomainSyncStateChanged(const AccountPtr &account, SyncResult::Status status)
{
    if (!_accountState || !_accountState->isConnected() || !account || account != _accountState->account())
        return;
    const QString key = account->userIdAtHostWithPort();
    if (status == SyncResult::Problem || status == SyncResult::Error || status == SyncResult::SetupError)
        _fileProviderDomainsWithErrors.insert(key);
    else if (status == SyncResult::SyncPrepare || status == SyncResult::Success)
        _fileProviderDomainsWithErrors.remove(key);
    setSyncState(status);
}

// Serves both as the slot for connection changes and as the fallback of initSyncState when there
// is nothing to replay. Only a connected account with neither folders nor an enabled File Provider
// is shown as not configured.
void SyncStatusSummary::onIsConnectedChanged()
{
    const Theme *theme = Theme::instance();
    setSyncing(false);
    setTotalFiles(0);
    setSyncStatusDetailString(QString());
    if (_accountState && !_accountState->isConnected()) {
        setSyncStatusString(tr("Offline"));
        setSyncIcon(theme->folderOffline());
    } else if (_accountState && (fileProviderEnabled() || hasFolders())) {
        setSyncStatusString(tr("All synced!"));
        setSyncIcon(theme->syncStatusOk());
    } else {
        setSyncStatusString(tr("No synchronisation configured"));
        setSyncIcon(theme->pause());
    }
}

// Works out the totals first, then the fraction, then the texts. The status line set by
// setSyncState is replaced only once a file count is known, and the detail line only once a size
// is known.
void SyncStatusSummary::onFolderProgressInfo(const ProgressInfo &progress)
{
    const qint64 completedSize = progress.completedSize();
    const qint64 currentFile = progress.currentFile();
    const qint64 completedFiles = progress.completedFiles();
    // The totals are raised to what has already been reached, so the text cannot read "4 of 3" and
    // the size part of the fraction cannot pass its total.
    const qint64 totalSize = std::max(progress.totalSize(), completedSize);
    const qint64 totalFiles = std::max(progress.totalFiles(), currentFile);

    setTotalFiles(totalFiles);
    int percent = 0;
    if (totalFiles >= 1) {
        // Bytes and files are added together so that empty files and other work without bytes
        // still move the bar. With 50 of 97 bytes and 1 of 3 files done, 51 / 100 gives 51
        // percent. At least one file keeps the divisor above zero.
        const double fraction = double(completedSize + completedFiles) / double(totalSize + totalFiles);
        percent = std::clamp(int(std::round(fraction * 100.0)), 0, 100);
    }
    setSyncProgress(percent / 100.0);

    if (totalSize > 0) {
        const QString completed = Utility::octetsToString(completedSize);
        const QString total = Utility::octetsToString(totalSize);
        if (progress.trustEta()) {
            setSyncStatusDetailString(tr("%1 of %2 · %3 left")
                                          .arg(completed, total,
                                              Utility::durationToDescriptiveString1(progress.totalProgress().estimatedEta)));
        } else {
            setSyncStatusDetailString(tr("%1 of %2").arg(completed, total));
        }
    }
    if (totalFiles >= 1)
        setSyncStatusString(tr("Syncing file %1 of %2").arg(QString::number(currentFile), QString::number(totalFiles)));
}

// Like the setters below, it signals only a real change, so bindings are not re-evaluated for
// repeated values. Exact comparison works because the caller passes whole percents divided by 100:
// reports that round to the same percent give the same double.
void SyncStatusSummary::setSyncProgress(double value)
{
    if (_progress == value)
        return;
    _progress = value;
    Q_EMIT syncProgressChanged();
}

void SyncStatusSummary::setSyncing(bool value)
{
    if (_isSyncing == value)
        return;
    _isSyncing = value;
    Q_EMIT syncingChanged();
}

void SyncStatusSummary::setTotalFiles(qint64 value)
{
    if (_totalFiles == value)
        return;
    _totalFiles = value;
    Q_EMIT totalFilesChanged();
}

void SyncStatusSummary::setSyncIcon(const QUrl &value)
{
    if (_syncIcon == value)
        return;
    _syncIcon = value;
    Q_EMIT syncIconChanged();
}

void SyncStatusSummary::setSyncStatusString(const QString &value)
{
    if (_syncStatusString == value)
        return;
    _syncStatusString = value;
    Q_EMIT syncStatusStringChanged();
}

void SyncStatusSummary::setSyncStatusDetailString(const QString &value)
{
    if (_syncStatusDetailString == value)
        return;
    _syncStatusDetailString = value;
    Q_EMIT syncStatusDetailStringChanged();
}

void SyncStatusSummary::setNeedsSandboxReapproval(bool value)
{
    if (_needsSandboxReapproval == value)
        return;
    _needsSandboxReapproval = value;
    Q_EMIT needsSandboxReapprovalChanged();
}

} // namespace Vyn
