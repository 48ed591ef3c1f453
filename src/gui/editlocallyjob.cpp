/*
 * Opens one server file in its desktop application, after making sure that a local copy exists
 * and, where the server offers it, asking for a lock. The path is resolved to a sync folder, a
 * nested file's parent is listed on the server, a single-item sync runs if the journal calls for
 * one, the lock is requested, and the desktop opens the file. Signals chain these steps, so their
 * connections are kept and cut once a step is done. _ended marks the one outcome, finished() or
 * error(), and late callbacks return on seeing it.
 */
#include "editlocallyjob.h"

#include "editlocallymanager.h"
#include "editlocallyverificationjob.h"
#include "folder.h"
#include "folderman.h"
#include "systray.h"

#include "csync/syncjournaldb.h"
#include "libsync/account.h"
#include "libsync/capabilities.h"
#include "libsync/davproperties.h"
#include "libsync/lscoljob.h"
#include "libsync/syncengine.h"
#include "csync/utility.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcEditLocallyJob, "holvane.gui.editlocallyjob", QtInfoMsg)

std::chrono::milliseconds editLocallySyncTimeout = std::chrono::minutes(2);

// The match is a case-sensitive search for the whole type with its charset, so "application/xml;
// charset=utf-8" passes while a bare "application/xml" does not. It only picks the logged detail
// in slotLsColJobFinishedWithError().
bool isXmlContentType(const QByteArray &contentType)
{
    static const QByteArrayList xmlTypes{
        "application/xml; charset=utf-8",
        "application/xml; charset=\"utf-8\"",
        "text/xml; charset=utf-8",
        "text/xml; charset=\"utf-8\"",
    };
    return std::any_of(xmlTypes.cbegin(), xmlTypes.cend(), [&contentType](const QByteArray &type) { return contentType.contains(type); });
}
} // namespace

EditLocallyJob::EditLocallyJob(const AccountStatePtr &accountState, const QString &relPath, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _relPath(relPath)
{
    // Queued, so that the error is handled from the event loop after the emitting code has
    // returned, and in this object's thread whichever thread emits.
    connect(this, &EditLocallyJob::callShowError, this, &EditLocallyJob::showError, Qt::QueuedConnection);
    _waitTimer.setSingleShot(true);
    connect(&_waitTimer, &QTimer::timeout, this, &EditLocallyJob::onWaitTimedOut);
}

EditLocallyJob::~EditLocallyJob() = default;

std::chrono::milliseconds EditLocallyJob::syncTimeout()
{
    return editLocallySyncTimeout;
}

// The value is shared by all jobs. startWaiting() reads it, so a timer that is already running
// keeps its old interval until the next call.
void EditLocallyJob::setSyncTimeout(std::chrono::milliseconds timeout)
{
    editLocallySyncTimeout = timeout;
}

QString EditLocallyJob::prefixSlashToPath(const QString &path)
{
    return path.startsWith(u'/') ? path : u'/' + path;
}

// Both arguments are in seconds, the first since the epoch. With a lock time of 1000, a timeout of
// 1800 and the clock at 1600, 1200 seconds are left, which gives 20 minutes. The division rounds
// down, so the last 59 seconds read as 0, as does an expired lock.
qint64 EditLocallyJob::fileLockTimeRemainingMinutes(qint64 lockTime, qint64 lockTimeout)
{
    const qint64 secondsLeft = lockTime + lockTimeout - QDateTime::currentSecsSinceEpoch();
    return secondsLeft > 0 ? secondsLeft / 60 : 0;
}

// Picks the folder with the longest remote path that holds the file, belongs to the user and
// doesn't exclude the file. With folders at "/" and "/Docs", "Docs/a.txt" goes to the second
// whatever the order of the map. If "/Docs" excludes the file, foundLength is not raised, so "/"
// can still win. Returns null when nothing fits.
Folder *EditLocallyJob::findFolderForFile(const QString &relPath, const QString &userId)
{
    if (relPath.isEmpty())
        return nullptr;
    const QString serverPath = prefixSlashToPath(relPath);

    Folder *found = nullptr;
    qsizetype foundLength = -1;
    const Folder::Map &folders = FolderMan::instance()->map();
    for (Folder *folder : folders) {
        if (!folder || !folder->accountState() || !folder->accountState()->account())
            continue;
        // "/" holds every path; any other remote path only the paths below it, segment by segment.
        const QString remotePath = folder->remotePath();
        const bool isRoot = remotePath == QLatin1StringView("/");
        const qsizetype length = isRoot ? 0 : remotePath.size();
        if (length <= foundLength)
            continue;
        // The added slash makes "/Docs" hold "/Docs/a.txt" but not "/Docs2/a.txt".
        if (!isRoot && !serverPath.startsWith(Utility::trailingSlashPath(remotePath)))
            continue;
        if (folder->accountState()->account()->userIdAtHostWithPort() != userId)
            continue;
        // The exclusion list holds folder-relative paths, each ending in "/".
        const QString folderRelative = serverPath.mid(length + 1);
        bool ok = false;
        const QStringList excluded = folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        const bool isExcluded = std::any_of(excluded.cbegin(), excluded.cend(), [&folderRelative](const QString &entry) {
            return !entry.isEmpty() && folderRelative.startsWith(Utility::trailingSlashPath(entry));
        });
        if (isExcluded)
            continue;
        found = folder;
        foundLength = length;
    }
    return found;
}

// Strips the folder's remote path, taken without its leading slash because _relPath has none: with
// "/Docs/" the prefix is "Docs/" and "Docs/a/b.txt" becomes "a/b.txt". The result is the key for
// journal lookups and for matching sync items.
QString EditLocallyJob::getRelativePathToRemoteRootForFile() const
{
    if (!_folderForFile)
        return {};
    const QString remoteRoot = _folderForFile->remotePathTrailingSlash();
    if (remoteRoot == QLatin1StringView("/"))
        return _relPath;
    const QString prefix = remoteRoot.mid(1);
    return _relPath.startsWith(prefix) ? _relPath.mid(prefix.size()) : _relPath;
}

// Three kinds of result steer the caller: "a/b.txt" gives "a", "b.txt" gives "/" for the folder's
// own root, and an empty path gives an empty string, which counts as not found.
QString EditLocallyJob::getRelativePathParent() const
{
    if (_relativePathToRemoteRoot.isEmpty())
        return {};
    QStringList segments = _relativePathToRemoteRoot.split(u'/');
    if (segments.size() < 2)
        return QStringLiteral("/");
    segments.removeLast();
    return segments.join(u'/');
}

// A file directly in the folder's root has no parent item, since no listing is fetched for it; the
// "/" is accepted in its place.
bool EditLocallyJob::isFileParentItemValid() const
{
    return (_fileParentItem && !_fileParentItem->_file.isEmpty()) || _relPathParent == QLatin1StringView("/");
}

// --- finding the file ----------------------------------------------------------------------------

void EditLocallyJob::startSetup()
{
    if (_relPath.isEmpty() || !_accountState) {
        qCWarning(lcEditLocallyJob) << "Could not start setup."
                                    << "relPath:" << _relPath << "accountState:" << (_accountState ? "true" : "false");
        showError(tr("Could not start editing locally."), tr("An error occurred during setup."));
        return;
    }
    // The manager verified the path; a caller through the meta-object system may not have.
    if (!EditLocallyVerificationJob::isRelPathValid(_relPath)) {
        qCWarning(lcEditLocallyJob) << "Refusing the non-canonical path" << _relPath;
        showError(tr("Could not start editing locally."), tr("An error occurred during setup."));
        return;
    }
    _fileName = _relPath.split(u'/').constLast();
    Systray::instance()->createEditFileLocallyLoadingDialog(_fileName);
    findAfolderAndConstructPaths();
}

void EditLocallyJob::findAfolderAndConstructPaths()
{
    const auto notFound = [this] {
        showError(tr("Could not find a file for local editing. Make sure it is not excluded via selective sync."), _relPath);
    };
    _folderForFile = findFolderForFile(_relPath, _accountState->account()->userIdAtHostWithPort());
    if (!_folderForFile) {
        notFound();
        return;
    }
    _relativePathToRemoteRoot = getRelativePathToRemoteRootForFile();
    if (_relativePathToRemoteRoot.isEmpty()) {
        qCWarning(lcEditLocallyJob) << "_relativePathToRemoteRoot is empty for" << _relPath;
        notFound();
        return;
    }
    _relPathParent = getRelativePathParent();
    if (_relPathParent == QLatin1StringView("/"))
        proceedWithSetup();
    else if (_relPathParent.isEmpty())
        notFound();
    else
        fetchRemoteFileParentInfo();
}

void EditLocallyJob::fetchRemoteFileParentInfo()
{
    if (_relPathParent == QLatin1StringView("/")) {
        qCWarning(lcEditLocallyJob) << "LsColJob must only be used for nested folders.";
        showError(tr("Could not start editing locally."), tr("An error occurred during data retrieval."));
        return;
    }
    // Disposes of itself once it has finished.
    auto *job = new LsColJob(_accountState->account(), QDir::cleanPath(_folderForFile->remotePathTrailingSlash() + _relPathParent));
    job->setProperties({DavProperty::resourceType, DavProperty::lastModified, DavProperty::etag, DavProperty::size, DavProperty::id,
                        DavProperty::permissions, DavProperty::checksums, DavProperty::isMountRoot});
    connect(job, &LsColJob::directoryListingIterated, this, &EditLocallyJob::slotDirectoryListingIterated);
    connect(job, &LsColJob::finishedWithoutError, this, &EditLocallyJob::proceedWithSetup);
    connect(job, &LsColJob::finishedWithError, this, &EditLocallyJob::slotLsColJobFinishedWithError);
    job->start();
}

// Runs for the entries of the parent's listing and notes two things for proceedWithSetup(): that
// the file itself is listed, and the properties of the parent. Other entries are passed over.
void EditLocallyJob::slotDirectoryListingIterated(const QString &name, const QMap<QString, QString> &properties)
{
    if (_relPathParent == QLatin1StringView("/")) {
        qCWarning(lcEditLocallyJob) << "LsColJob must only be used for nested folders.";
        showError(tr("Could not start editing locally."), tr("An error occurred during data retrieval."));
        return;
    }
    if (!qobject_cast<LsColJob *>(sender())) {
        qCWarning(lcEditLocallyJob) << "Must call slotDirectoryListingIterated from a signal.";
        showError(tr("Could not start editing locally."), tr("An error occurred during data retrieval."));
        return;
    }
    const QString davPath = _accountState->account()->davPath();
    const qsizetype davPathAt = name.indexOf(davPath);
    if (davPathAt < 0)
        return;
    const QString accountPath = name.mid(davPathAt + davPath.size());
    if (accountPath == _relPath) {
        _fileFoundOnServer = true;
        return;
    }
    // Only the parent folder's own entry counts, compared whole: a sibling whose name merely
    // ends in the parent's name is another folder.
    QString path = accountPath;
    // For the root this is empty, which leaves the path unchanged. For "/Docs/" it is "Docs/", so
    // the entry "Docs/a" becomes "a" and can equal _relPathParent.
    const QString remoteRoot = _folderForFile->remotePathTrailingSlash().mid(1);
    if (path.startsWith(remoteRoot))
        path = path.mid(remoteRoot.size());
    if (path != _relPathParent || _fileParentItem)
        return;
    _fileParentItem = SyncFileItem::fromProperties(path, properties,
                                                   _accountState->account()->serverHasMountRootProperty()
                                                       ? RemotePermissions::MountedPermissionAlgorithm::UseMountRootProperty
                                                       : RemotePermissions::MountedPermissionAlgorithm::WildGuessMountedSubProperty);
}

// The reply can be null, hence the default for each value. An answer with neither a network error
// nor a known XML type is logged as not being XML; otherwise the reply's own error text is logged.
// The user sees the same message in both cases.
void EditLocallyJob::slotLsColJobFinishedWithError(QNetworkReply *reply)
{
    const QByteArray contentType = reply ? reply->header(QNetworkRequest::ContentTypeHeader).toByteArray() : QByteArray();
    const int status = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    const QString errorString = reply ? reply->errorString() : QString();
    const bool networkError = reply && reply->error() != QNetworkReply::NoError;
    qCWarning(lcEditLocallyJob) << "LSCOL job error" << errorString << status << (reply ? reply->error() : QNetworkReply::NoError);
    const QString detail = !isXmlContentType(contentType) && !networkError
        ? QStringLiteral("Server error: PROPFIND reply is not XML formatted!")
        : errorString;
    qCWarning(lcEditLocallyJob) << "Could not proceed with setup as file PROPFIND job has failed." << status << detail;
    showError(tr("Could not find a remote file info for local editing. Make sure its path is valid."), _relPath);
}

void EditLocallyJob::proceedWithSetup()
{
    if (_ended)
        return;
    // Folders can be removed or changed while the listing is under way, so the lookup is repeated
    // instead of relying on the earlier result.
    _folderForFile = findFolderForFile(_relPath, _accountState->account()->userIdAtHostWithPort());
    if (!_folderForFile) {
        showError(tr("Could not find a file for local editing. Make sure it is not excluded via selective sync."), _relPath);
        return;
    }
    if (!isFileParentItemValid()) {
        showError(tr("Could not find a file for local editing. Make sure its path is valid and it is synced locally."), _relPath);
        return;
    }
    // The parent's listing names its members: a file it does not list is not on the server.
    if (_relPathParent != QLatin1StringView("/") && !_fileFoundOnServer) {
        showError(tr("Could not find a remote file info for local editing. Make sure its path is valid."), _relPath);
        return;
    }
    _localFilePath = _folderForFile->path() + _relativePathToRemoteRoot;
    if (!localFileIsInsideFolder()) {
        qCWarning(lcEditLocallyJob) << "The local path of" << _relPath << "leads out of its sync folder";
        showError(tr("Could not start editing locally."), tr("Invalid local file path."));
        return;
    }
    startEditLocally();
}

// Compares canonical paths, in which symbolic links and ".." are resolved, so a link inside the
// sync folder that points elsewhere is recognised. proceedWithSetup() asks before any sync, and
// openFile() asks again about what is then on disk.
bool EditLocallyJob::localFileIsInsideFolder() const
{
    if (!_folderForFile || _localFilePath.isEmpty())
        return false;
    const QString root = QFileInfo(_folderForFile->path()).canonicalFilePath();
    if (root.isEmpty())
        return false;
    // The file may not be there yet: its nearest existing ancestor must lie inside.
    QFileInfo info(_localFilePath);
    // Climbs to the first path that exists. A dangling link stops the climb too: its canonical
    // path is empty, so the final comparison refuses it instead of accepting its parent.
    while (!info.exists() && !info.isSymLink()) {
        const QString parent = info.absolutePath();
        // At the top of the file system a path is its own parent; without this test the loop might
        // not end.
        if (parent == info.absoluteFilePath())
            return false;
        info = QFileInfo(parent);
    }
    const QString canonical = info.canonicalFilePath();
    // The slash keeps a neighbour out: with the root "/home/Sync", "/home/Sync2/a" does not match.
    return canonical == root || canonical.startsWith(Utility::trailingSlashPath(root));
}

// --- sync, lock and open -------------------------------------------------------------------------

void EditLocallyJob::startEditLocally()
{
    if (_fileName.isEmpty() || _localFilePath.isEmpty() || !_folderForFile) {
        qCWarning(lcEditLocallyJob) << "Could not start to edit locally."
                                    << "fileName:" << _fileName << "localFilePath:" << _localFilePath
                                    << "folderForFile:" << static_cast<const void *>(_folderForFile.data());
        showError(tr("Could not start editing locally."), tr("An error occurred during setup."));
        return;
    }
    if (_folderForFile->syncPaused()) {
        showPausedError();
        return;
    }
    // eraseBlacklistRecordForItem() refuses to work while the folder syncs, so a running sync is
    // stopped first and the job goes on from its syncFinished(). The connection is made before the
    // stop request, since the signal could otherwise be missed.
    if (_folderForFile->isSyncRunning()) {
        _syncTerminatedConnection = connect(_folderForFile, &Folder::syncFinished, this, [this] {
            disconnect(_syncTerminatedConnection);
            _syncTerminatedConnection = {};
            startSyncBeforeOpening();
        });
        _folderForFile->setSilenceErrorsUntilNextSync(true);
        _folderForFile->slotTerminateSync();
        _restartSyncAfterOpening = true;
        startWaiting();
        return;
    }
    startSyncBeforeOpening();
}

void EditLocallyJob::showPausedError()
{
    showError(tr("Could not start editing locally."),
              tr("Synchronisation of the folder %1 is paused. Resume it to edit the file locally.").arg(_folderForFile->shortGuiLocalPath()));
}

void EditLocallyJob::startSyncBeforeOpening()
{
    if (_ended)
        return;
    if (!eraseBlacklistRecordForItem()) {
        showError(tr("Could not start editing locally."), tr("An error occurred trying to synchronise the file to edit locally."));
        return;
    }
    if (!checkIfFileParentSyncIsNeeded()) {
        processLocalItem();
        return;
    }
    SyncEngine &engine = _folderForFile->syncEngine();
    // Connected before the sync is scheduled, so that an early report isn't lost. Both connections
    // go into one list: processLocalItem() drops them together, which keeps the end of the same
    // run from opening the file a second time.
    _syncConnections.append(connect(&engine, &SyncEngine::itemDiscovered, this, &EditLocallyJob::slotItemDiscovered));
    // A run that ends without reporting the file had nothing to do for it: the journal says
    // whether there is a local copy to open.
    _syncConnections.append(connect(_folderForFile, &Folder::syncFinished, this, [this] {
        SyncJournalFileRecord record;
        if (_folderForFile->journalDb().getFileRecord(_relativePathToRemoteRoot, &record) && record.isValid()
            && QFileInfo::exists(_localFilePath)) {
            processLocalItem();
            return;
        }
        qCWarning(lcEditLocallyJob) << "The sync of" << _relPath << "ended without the file";
        showError(tr("Could not start editing locally."), tr("An error occurred trying to synchronise the file to edit locally."));
    }));
    // A false result means that showError() has already ended the job, so a timer started now
    // would run for nothing.
    if (scheduleSingleItemSync())
        startWaiting();
}

bool EditLocallyJob::scheduleSingleItemSync()
{
    // Forcing a sync would resume a folder the user paused.
    if (_folderForFile->syncPaused()) {
        showPausedError();
        return false;
    }
    _folderForFile->syncEngine().setSingleItemDiscoveryOptions({_relPathParent, _relativePathToRemoteRoot, _fileParentItem});
    FolderMan::instance()->forceSyncForFolder(_folderForFile);
    return true;
}

// Clears the error blacklist entry of the parent folder, under the path in _fileParentItem, so
// that an earlier failure no longer counts against it. For a file in the root without a parent
// item there is nothing to clear, which counts as success. On false the caller gives up before any
// sync; failing to wipe the entry is only logged.
bool EditLocallyJob::eraseBlacklistRecordForItem()
{
    if (!_folderForFile) {
        qCWarning(lcEditLocallyJob) << "_folderForFile or _fileParentItem is invalid!";
        return false;
    }
    if (!_fileParentItem || _fileParentItem->_file.isEmpty()) {
        if (_relPathParent != QLatin1StringView("/")) {
            qCWarning(lcEditLocallyJob) << "_folderForFile or _fileParentItem is invalid!";
            return false;
        }
        if (!_fileParentItem)
            return true;
    }
    if (_folderForFile->isSyncRunning()) {
        qCWarning(lcEditLocallyJob) << "_folderForFile is syncing";
        return false;
    }
    SyncJournalDb &journal = _folderForFile->journalDb();
    if (journal.errorBlacklistEntry(_fileParentItem->_file).isValid() && !journal.wipeErrorBlacklistEntry(_fileParentItem->_file))
        qCWarning(lcEditLocallyJob) << "Could not wipe the error blacklist entry of" << _fileParentItem->_file;
    return true;
}

// Compares the server's view of the parent with the journal and fills in the parent item's
// direction and instruction, which scheduleSingleItemSync() passes on. A false result needs both a
// parent that counts as unchanged and a journal record for the file; then the local copy is used
// as it is.
bool EditLocallyJob::checkIfFileParentSyncIsNeeded()
{
    if (_relPathParent == QLatin1StringView("/") || !_fileParentItem || _fileParentItem->_file.isEmpty())
        return true;
    SyncJournalDb &journal = _folderForFile->journalDb();
    SyncJournalFileRecord parentRecord;
    if (!journal.getFileRecord(_fileParentItem->_file, &parentRecord) || !parentRecord.isValid()) {
        _fileParentItem->_direction = SyncFileItem::Down;
        _fileParentItem->_instruction = InstructionNew;
        return true;
    }
    // Either match is enough to treat the parent as unchanged. The file may still be absent from
    // the journal, and in that case the sync is needed after all.
    if (_fileParentItem->_etag == parentRecord._etag || _fileParentItem->_modtime == parentRecord._modtime) {
        _fileParentItem->_direction = SyncFileItem::Down;
        _fileParentItem->_instruction = InstructionUpdateMetadata;
        SyncJournalFileRecord fileRecord;
        return !(journal.getFileRecord(_relativePathToRemoteRoot, &fileRecord) && fileRecord.isValid());
    }
    // The newer side sets the direction: a journal time of 100 against 200 on the server gives
    // Down, 200 against 100 gives Up.
    _fileParentItem->_direction = parentRecord._modtime < _fileParentItem->_modtime ? SyncFileItem::Down : SyncFileItem::Up;
    _fileParentItem->_instruction = InstructionUpdateMetadata;
    return true;
}

// Waits for the engine to reach the file. Reports on other paths are ignored; after the file's
// own, discovery signals are no longer needed and the job either goes on at once or waits for the
// item's completion.
void EditLocallyJob::slotItemDiscovered(const SyncFileItemPtr &item)
{
    if (_ended)
        return;
    if (!item || item->_file.isEmpty()) {
        qCWarning(lcEditLocallyJob) << "invalid item";
        showError(tr("Could not start editing locally."), tr("An error occurred trying to synchronise the file to edit locally."));
        return;
    }
    if (item->_file != _relativePathToRemoteRoot)
        return;
    SyncEngine &engine = _folderForFile->syncEngine();
    disconnect(&engine, &SyncEngine::itemDiscovered, this, &EditLocallyJob::slotItemDiscovered);
    // The engine has nothing to do for the file, so the job goes on without waiting for a
    // completion report.
    if (item->_instruction == InstructionNone) {
        slotItemCompleted(item);
        return;
    }
    _syncConnections.append(connect(&engine, &SyncEngine::itemCompleted, this, &EditLocallyJob::slotItemCompleted));
}

void EditLocallyJob::slotItemCompleted(const SyncFileItemPtr &item)
{
    if (_ended)
        return;
    if (!item || item->_file.isEmpty()) {
        qCWarning(lcEditLocallyJob) << "invalid item";
        return;
    }
    if (item->_file != _relativePathToRemoteRoot)
        return;
    disconnectSyncSignals();
    processLocalItem();
}

// The routes meet here once the sync has dealt with the file or was not needed. Directories are
// opened without a lock; files are locked first if the server offers locking.
void EditLocallyJob::processLocalItem()
{
    if (_ended)
        return;
    disconnectSyncSignals();
    SyncJournalFileRecord record;
    if (!_folderForFile->journalDb().getFileRecord(_relativePathToRemoteRoot, &record))
        qCWarning(lcEditLocallyJob) << "Could not read the journal record of" << _relativePathToRemoteRoot;
    if (record._type == ItemTypeDirectory || record._type == ItemTypeVirtualDirectory) {
        openFile();
        return;
    }
    if (_accountState->account()->capabilities().filesLockAvailable()) {
        lockFile(QString::fromUtf8(record._etag));
        return;
    }
    openFile();
}

// Locking can end through several signals, and whichever comes first calls
// fileLockProcedureComplete(), which cuts the rest. A reported item counts only if it is this file
// and carries the lock. The first connections are made before setLockFileState() at the end, so
// that an answer cannot arrive unheard.
void EditLocallyJob::lockFile(const QString &etag)
{
    if (_ended)
        return;
    const AccountPtr account = _folderForFile->accountState()->account();
    SyncJournalDb *journal = &_folderForFile->journalDb();
    if (account->fileLockStatus(journal, _relativePathToRemoteRoot) == Account::LockStatus::LockedItem) {
        fileAlreadyLocked();
        return;
    }
    SyncEngine &engine = _folderForFile->syncEngine();
    const auto lockReported = [this](const SyncFileItemPtr &item) {
        if (item && item->_file == _relativePathToRemoteRoot && item->_locked == SyncFileItem::LockStatus::LockedItem)
            fileLockSuccess(item);
    };
    _folderConnections.append(connect(&engine, &SyncEngine::itemCompleted, this, lockReported));
    _folderConnections.append(connect(&engine, &SyncEngine::itemDiscovered, this, lockReported));
    _folderConnections.append(connect(account.data(), &Account::lockFileSuccess, this, [this] {
        // The run that follows reports the file with its lock. One that ends without has still
        // seen the server take the lock: the file opens all the same. The end of a run that was
        // under way before (the one that brought the file down) says nothing about the lock.
        _folderConnections.append(connect(
            _folderForFile, &Folder::syncStarted, this,
            [this] {
                _folderConnections.append(connect(_folderForFile, &Folder::syncFinished, this, [this] {
                    fileLockProcedureComplete(tr("File %1 now locked.").arg(_fileName),
                                              tr("You can unlock this file manually once you are finished editing."), true);
                }));
            },
            Qt::SingleShotConnection));
        // Scheduled after syncStarted is connected, otherwise the start of the run could be
        // missed. If the folder has been paused meanwhile, this shows the error and ends the job.
        scheduleSingleItemSync();
    }));
    _folderConnections.append(connect(account.data(), &Account::lockFileError, this, &EditLocallyJob::fileLockError));
    startWaiting();
    account->setLockFileState(_relPath, _folderForFile->remotePathTrailingSlash(), _folderForFile->path(), etag, journal,
                              Account::LockStatus::LockedItem, Account::LockOwnerType::TokenLock);
}

void EditLocallyJob::fileAlreadyLocked()
{
    SyncJournalFileRecord record;
    if (!_folderForFile->journalDb().getFileRecord(_relativePathToRemoteRoot, &record))
        qCWarning(lcEditLocallyJob) << "Could not read the journal record of" << _relativePathToRemoteRoot;
    const qint64 minutes = fileLockTimeRemainingMinutes(record._lockstate._lockTime, record._lockstate._lockTimeout);
    fileLockProcedureComplete(tr("File %1 already locked.").arg(_fileName), lockDurationText(minutes), true);
}

void EditLocallyJob::fileLockSuccess(const SyncFileItemPtr &item)
{
    qCDebug(lcEditLocallyJob) << "File lock succeeded, showing notification" << _relPath;
    const qint64 minutes = fileLockTimeRemainingMinutes(item->_lockTime, item->_lockTimeout);
    fileLockProcedureComplete(tr("File %1 now locked.").arg(_fileName), lockDurationText(minutes), true);
}

// A failed lock does not stop the job: the user gets a warning and the file is opened anyway.
void EditLocallyJob::fileLockError(const QString &errorMessage)
{
    qCWarning(lcEditLocallyJob) << "File lock failed, showing notification" << _relPath << errorMessage;
    fileLockProcedureComplete(tr("File %1 could not be locked.").arg(_fileName), errorMessage, false);
}

QString EditLocallyJob::lockDurationText(qint64 minutes) const
{
    return tr("Lock will last for %1 minutes. You can also unlock this file manually once you are finished editing.").arg(minutes);
}

void EditLocallyJob::fileLockProcedureComplete(const QString &notificationTitle, const QString &notificationMessage, bool success)
{
    if (_ended)
        return;
    Systray::instance()->showMessage(notificationTitle, notificationMessage,
                                     success ? QSystemTrayIcon::Information : QSystemTrayIcon::Warning);
    disconnectFolderSignals();
    openFile();
}

void EditLocallyJob::disconnectFolderSignals()
{
    for (const auto &connection : std::as_const(_folderConnections))
        disconnect(connection);
    _folderConnections.clear();
}

// The list may hold handles of connections that are already gone, such as the discovery one cut in
// slotItemDiscovered(); disconnecting those again has no effect.
void EditLocallyJob::disconnectSyncSignals()
{
    for (const auto &connection : std::as_const(_syncConnections))
        disconnect(connection);
    _syncConnections.clear();
}

// The timer and the signals are stopped first, because from here on no sync or lock report may
// drive the job. A job that passes the checks is not ended yet: that happens in handOpenResult(),
// when the desktop's answer is known.
void EditLocallyJob::openFile()
{
    if (_ended)
        return;
    stopWaiting();
    disconnectAll();
    if (_localFilePath.isEmpty()) {
        qCWarning(lcEditLocallyJob) << "Could not edit locally. Invalid local file path.";
        showError(tr("Could not start editing locally."), tr("Invalid local file path."));
        return;
    }
    // The sync may have put something else there: a link that leads out of the folder is not opened.
    if (!localFileIsInsideFolder()) {
        qCWarning(lcEditLocallyJob) << "Could not edit locally. The local path leads out of the sync folder:" << _localFilePath;
        showError(tr("Could not start editing locally."), tr("Invalid local file path."));
        return;
    }
    // Asking the desktop to open a file may block for a while: it runs on the pool, and its
    // outcome comes back here. The watcher goes with the job.
    auto *watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcher<bool>::finished, this, [this, watcher] { handOpenResult(watcher->result()); });
    // The task captures its own copy of the URL, so it can run to its end even after the job has
    // been deleted.
    watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(),
                                         [url = QUrl::fromLocalFile(_localFilePath)] { return QDesktopServices::openUrl(url); }));
}

// The dialog goes and an interrupted sync is scheduled again before the result is looked at, so
// both happen even if the desktop could not open the file.
void EditLocallyJob::handOpenResult(bool opened)
{
    if (_ended)
        return;
    Systray::instance()->destroyEditFileLocallyLoadingDialog();
    if (_restartSyncAfterOpening && _folderForFile)
        FolderMan::instance()->scheduleFolder(_folderForFile);
    if (!opened) {
        showError(tr("Could not open %1").arg(_fileName), tr("Please try again."));
        return;
    }
    _ended = true;
    Q_EMIT finished();
}

// The first error wins and later ones are dropped. The timer and the connections are shut off
// before the message, so that neither can drive the job while it is shown. The signal comes last,
// with no member used after it.
void EditLocallyJob::showError(const QString &message, const QString &informativeText)
{
    if (_ended)
        return;
    _ended = true;
    stopWaiting();
    disconnectAll();
    Systray::instance()->destroyEditFileLocallyLoadingDialog();
    EditLocallyManager::showError(message, informativeText);
    Q_EMIT error(message, informativeText);
}

// --- the bounded wait ----------------------------------------------------------------------------

void EditLocallyJob::startWaiting()
{
    // An active timer means that the progress connection already exists; connecting again would
    // pile up duplicates. Later calls, such as the one from lockFile() after a sync, just give the
    // new step a full interval.
    if (!_waitTimer.isActive() && _folderForFile) {
        // Any sign of progress of the folder's sync starts the wait anew: a big download may take long.
        _progressConnection = connect(_folderForFile, &Folder::progressInfo, &_waitTimer, [this] { _waitTimer.start(); });
    }
    _waitTimer.setInterval(syncTimeout());
    _waitTimer.start();
}

void EditLocallyJob::stopWaiting()
{
    _waitTimer.stop();
    disconnect(_progressConnection);
    _progressConnection = {};
}

// Reached when a full interval has passed without progress, not when the whole sync took that
// long. With the default of two minutes, a download that reports every 30 seconds does not end
// here.
void EditLocallyJob::onWaitTimedOut()
{
    qCWarning(lcEditLocallyJob) << "Gave up waiting for the sync of" << _relPath;
    showError(tr("Could not start editing locally."), tr("The file could not be synchronised in time. Please try again."));
}

// Leaves _progressConnection alone; stopWaiting() handles that one, and both callers run it first.
void EditLocallyJob::disconnectAll()
{
    disconnect(_syncTerminatedConnection);
    _syncTerminatedConnection = {};
    disconnectSyncSignals();
    disconnectFolderSignals();
}

} // namespace Vyn
