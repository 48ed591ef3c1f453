#include "discoveryphase.h"

#include "account.h"
#include "capabilities.h"
#include "csync/excludedfiles.h"
#include "csync/filesystem.h"
#include "csync/syncjournaldb.h"
#include "csync/utility.h"
#include "lscoljob.h"
#include "networkerrortext.h"
#include "retryafter.h"
#include "syncfileitem.h"
#include "syncreconciler.h"
#include "syncworkerpool.h"
#include "webdavxml.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <unistd.h>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcDiscovery, "holvane.sync.discovery", QtInfoMsg)

QList<QByteArray> listingProperties()
{
    return {DavProperty::resourceType, DavProperty::etag, DavProperty::lastModified, DavProperty::contentLength,
            DavProperty::size, DavProperty::fileId, DavProperty::id, DavProperty::permissions, DavProperty::checksums,
            DavProperty::lock, DavProperty::lockOwner, DavProperty::lockOwnerDisplayName, DavProperty::lockOwnerType,
            DavProperty::lockOwnerEditor, DavProperty::lockTime, DavProperty::lockTimeout};
}

} // namespace

QString DiscoveryPhase::temporaryFilePrefix()
{
    return QStringLiteral(".~sync-");
}

bool DiscoveryPhase::isTemporaryFileName(const QString &fileName)
{
    return fileName.startsWith(temporaryFilePrefix()) && fileName.endsWith(QLatin1String(".part"));
}

bool DiscoveryPhase::isOwnPartialDownload(const QString &file, const QString &partFile)
{
    const QString part = QDir::cleanPath(partFile);
    return !part.isEmpty() && part == partFile && QDir::isRelativePath(part) && !part.startsWith(QLatin1String("../"))
        && isTemporaryFileName(QFileInfo(part).fileName()) && QFileInfo(part).path() == QFileInfo(QDir::cleanPath(file)).path();
}

DiscoveryPhase::DiscoveryPhase(AccountPtr account, const QString &localPath, const QString &remotePath,
                               const ExcludedFiles *excludedFiles, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
    , _localPath(Utility::trailingSlashPath(localPath))
    , _remotePath(WebDav::syncFolderPath(remotePath))
    , _excludedFiles(excludedFiles)
{
    if (_account)
        _remoteHrefPrefix = WebDav::withoutTrailingSlash(joinUrlPath(_account->davUrl(), _remotePath).path());
}

DiscoveryPhase::~DiscoveryPhase()
{
    // A walk still going works on copies of its own: it is not waited for (it may hang on a slow
    // disk); it stops at its next entry, and its result goes nowhere.
    abort();
    // The trees and records of many files take a while to free: a worker thread frees them.
    SyncWorkerPool::instance()->start([local = std::move(_localTree), remote = std::move(_remoteTree),
                                       records = std::move(_records)] {});
}

bool DiscoveryPhase::isBlocked(const QString &path) const
{
    return !_blockList.isEmpty() && SyncJournalDb::findPathInSelectiveSyncList(_blockList, path + QLatin1Char('/'));
}

bool DiscoveryPhase::isRemoteLeftOut(const QString &path, bool isDirectory) const
{
    return _remoteLeftOut.contains(path) || isExcludedPath(path, isDirectory) || (isDirectory && isBlocked(path));
}

bool DiscoveryPhase::isExcludedPath(const QString &relativePath, bool isDirectory) const
{
    return isExcludedPath(_excludedFiles, _ignoreHiddenFiles, relativePath, isDirectory);
}

bool DiscoveryPhase::isExcludedPath(const ExcludedFiles *excludedFiles, bool ignoreHiddenFiles,
                                    const QString &relativePath, bool isDirectory)
{
    return exclusion(excludedFiles, ignoreHiddenFiles, relativePath, isDirectory) != ExcludedFiles::Match::NotExcluded;
}

ExcludedFiles::Match DiscoveryPhase::localExclusion(const QString &path, bool isDirectory) const
{
    return exclusion(_excludedFiles, _ignoreHiddenFiles, path, isDirectory);
}

ExcludedFiles::Match DiscoveryPhase::exclusion(const ExcludedFiles *excludedFiles, bool ignoreHiddenFiles,
                                               const QString &relativePath, bool isDirectory)
{
    if (ignoreHiddenFiles) {
        const auto parts = QStringView(relativePath).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (const auto &part : parts) {
            if (part.startsWith(QLatin1Char('.')))
                return ExcludedFiles::Match::Excluded;
        }
    }
    return excludedFiles ? excludedFiles->classify(relativePath, isDirectory) : ExcludedFiles::Match::NotExcluded;
}

QSet<QString> DiscoveryPhase::keptLocalFolders()
{
    QSet<QString> kept;
    if (!_journal)
        return kept;
    bool ok = false;
    QStringList list = _journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncKeptLocalFolders, &ok);
    if (!ok || list.isEmpty())
        return kept;
    // A folder before the folder it is in: one left empty by a kept folder below it goes too.
    std::sort(list.begin(), list.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    QStringList stillKept;
    for (const QString &entry : std::as_const(list)) {
        const QString path = WebDav::withoutTrailingSlash(entry);
        SyncJournalFileRecord record;
        const bool known = _journal->getFileRecord(path, &record) && record.isValid();
        if (known || !QFileInfo(_localPath + path).isDir() || removeIfLeftEmpty(path))
            continue;
        kept.insert(path);
        stillKept.append(entry);
    }
    if (stillKept.size() != list.size() && !_journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncKeptLocalFolders, stillKept))
        qCWarning(lcDiscovery) << "Could not update the list of folders kept here for their excluded files";
    return kept;
}

bool DiscoveryPhase::removeIfLeftEmpty(const QString &folder)
{
    // The excluded files it was kept for are gone: nothing is left but what the exclude list
    // lets go with a removed folder (backups and the like).
    QStringList deletable;
    const QFileInfoList entries =
        QDir(_localPath + folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString path = folder + QLatin1Char('/') + entry.fileName();
        if (entry.isDir() && !entry.isSymLink())
            return false;
        if (localExclusion(path, false) != ExcludedFiles::Match::ExcludedAndDeletable)
            return false;
        deletable.append(path);
    }
    for (const QString &path : std::as_const(deletable)) {
        QString error;
        if (!FileSystem::remove(_localPath + path, &error)) {
            qCWarning(lcDiscovery) << "Could not remove" << path << "from the folder kept here for its excluded files:" << error;
            return false;
        }
        Q_EMIT localPathWritten(path);
    }
    // Only an empty folder can be removed: one the user put something into meanwhile stays.
    if (::rmdir(QFile::encodeName(_localPath + folder).constData()) != 0) {
        const int error = errno;
        qCWarning(lcDiscovery) << "Could not remove the folder" << folder << "kept here for its excluded files:"
                               << Utility::errnoText(error);
        return false;
    }
    qCInfo(lcDiscovery) << "Removed the folder" << folder << "kept here for excluded files: none are left in it";
    Q_EMIT localPathWritten(folder);
    return true;
}

void DiscoveryPhase::start()
{
    if (!_account) {
        fail(tr("The folder has no account to synchronise with."));
        return;
    }
    const QFileInfo root(_localPath);
    if (!root.isDir()) {
        fail(tr("The local folder %1 does not exist.").arg(QDir::toNativeSeparators(_localPath)));
        return;
    }
    if (_journal) {
        // The copies kept for case clashes are the sync's own: never uploaded, never reported.
        const QByteArrayList copies = _journal->caseClashConflictRecordPaths();
        for (const QByteArray &copy : copies) {
            const QString path = QString::fromUtf8(copy);
            _caseClashCopies.insert(path,
                                    QString::fromUtf8(_journal->caseConflictRecordByPath(path).initialBasePath));
        }
    }
    startJournalRead();
    startLocalWalk();
    // The root is listed whatever the journal says: its listing need not wait for the journal.
    _pendingFolders.push_back(QString());
    listNextRemoteFolders();
}

void DiscoveryPhase::abort()
{
    _done = true;
    _localAbort->store(true);
    _pendingFolders.clear();
    const auto jobs = _runningJobs;
    _runningJobs.clear();
    for (const auto &job : jobs) {
        if (job)
            job->deleteLater();
    }
}

DiscoveryPhase::LocalFault &DiscoveryPhase::localFault()
{
    static LocalFault fault;
    return fault;
}

// The journal -------------------------------------------------------------------------------

void DiscoveryPhase::startJournalRead()
{
    // Off the GUI thread: a journal of many files takes long enough to read to freeze the
    // program's windows. It has a connection of its own, so the journal object stays free.
    const auto read = [file = _journalFile]() -> std::optional<JournalRecords> {
        if (file.isEmpty())
            return JournalRecords();
        QElapsedTimer timer;
        timer.start();
        std::optional<JournalRecords> records = SyncJournalDb::readFileRecordsByPath(file);
        if (records)
            qCInfo(lcDiscovery) << "Read" << records->size() << "journal records in" << timer.elapsed() << "ms";
        return records;
    };
    _journalRead = QtConcurrent::run(SyncWorkerPool::instance(), read);
    connect(&_journalReadWatcher, &QFutureWatcher<std::optional<JournalRecords>>::finished, this,
            &DiscoveryPhase::journalReadDone);
    _journalReadWatcher.setFuture(_journalRead);
}

void DiscoveryPhase::journalReadDone()
{
    if (_done)
        return;
    std::optional<JournalRecords> records = _journalRead.result();
    if (!records) {
        qCWarning(lcDiscovery) << "Could not read the journal" << _journalFile;
        abort();
        Q_EMIT journalUnreadable();
        return;
    }
    _records = std::move(*records);
    // The server side needs what the journal knows to tell which folders changed.
    prepareRemoteListing();
    _journalIn = true;
    const QPointer<DiscoveryPhase> guard(this);
    const auto held = std::move(_heldListingEvents);
    _heldListingEvents.clear();
    for (const auto &event : held) {
        if (!guard || _done)
            return;
        event();
    }
    if (guard)
        listNextRemoteFolders();
}

// The local side ----------------------------------------------------------------------------

void DiscoveryPhase::startLocalWalk()
{
    LocalWalker::Options options;
    options.localPath = _localPath;
    options.excludedFiles = _excludedFiles ? *_excludedFiles : ExcludedFiles(_localPath);
    options.ignoreHiddenFiles = _ignoreHiddenFiles;
    options.blockList = _blockList;
    options.shouldDiscoverLocally = _shouldDiscoverLocally;
    // Waits for the journal only when the walk needs what it knows.
    options.records = [journalRead = _journalRead] { return journalRead.result().value_or(JournalRecords()); };
    for (auto it = _caseClashCopies.cbegin(); it != _caseClashCopies.cend(); ++it)
        options.skippedPaths.insert(it.key());
    options.keptFolders = keptLocalFolders();
    options.acceptedInvalidNames = _acceptedInvalidNames;
    options.keptTemporaryFiles = _keptTemporaryFiles;
    options.caseSensitive = _caseSensitive;
    const Capabilities &capabilities = _account->capabilities();
    options.serverForbiddenCharacters = capabilities.forbiddenFilenameCharacters();
    options.serverForbiddenBasenames = capabilities.forbiddenFilenameBasenames();
    options.serverForbiddenNames = capabilities.forbiddenFilenames();
    options.serverForbiddenExtensions = capabilities.forbiddenFilenameExtensions();
    options.fault = localFault();
    options.fileSystem = _fileSystem;
    options.racyModtimeFrom = _racyModtimeFrom;
    options.reportedPaths = _reportedPaths;

    connect(&_localWalk, &QFutureWatcher<LocalWalker::Result>::finished, this, &DiscoveryPhase::localWalkDone);
    // Off the GUI thread: a walk of many files takes long enough to freeze the program's windows.
    _localWalk.setFuture(QtConcurrent::run(SyncWorkerPool::instance(), [options = std::move(options), abort = _localAbort] {
        LocalWalker walker(options);
        return walker.walk(*abort);
    }));
}

void DiscoveryPhase::localWalkDone()
{
    if (_done)
        return;
    LocalWalker::Result result = _localWalk.result();
    if (result.rootError != 0) {
        fail(tr("Could not read the local folder %1: %2")
                 .arg(QDir::toNativeSeparators(_localPath), Utility::errnoText(result.rootError)));
        return;
    }
    _localTree = std::move(result.tree);
    _localLockFiles = std::move(result.lockFiles);
    _locallyReadFolders = std::move(result.readFolders);
    _caseSensitiveResult = result.caseSensitive;
    _localDone = true;
    qCInfo(lcDiscovery) << "Local discovery found" << _localTree.size() << "entries in" << _localPath << "reading"
                        << _locallyReadFolders.size() << "folders in" << result.elapsedMs << "ms";
    // Parents were listed before what they hold.
    const QPointer<DiscoveryPhase> guard(this);
    const QStringList listed = std::exchange(_listedBeforeLocalWalk, {});
    for (const QString &folder : listed) {
        if (!guard || _done)
            return;
        offerEarlyEntries(folder);
    }
    if (guard)
        finishWhenBothSidesAreRead();
}

// The server side ---------------------------------------------------------------------------

namespace {
const QString settingsKey = QStringLiteral("remote_discovery_settings");
} // namespace

qint64 DiscoveryPhase::settingsFingerprint() const
{
    // Everything that decides which server entries a listing leaves out.
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData("1");
    if (_excludedFiles) {
        for (const QString &pattern : _excludedFiles->activeExcludePatterns())
            hash.addData(QByteArray("\npattern ") + pattern.toUtf8());
    }
    hash.addData(_ignoreHiddenFiles ? QByteArray("\nhidden") : QByteArray("\nshown"));
    QStringList block = _blockList;
    block.sort();
    for (const QString &path : std::as_const(block))
        hash.addData(QByteArray("\nblock ") + path.toUtf8());
    QStringList allow = _allowList;
    allow.sort();
    for (const QString &path : std::as_const(allow))
        hash.addData(QByteArray("\nallow ") + path.toUtf8());
    hash.addData(QByteArray("\nbig ") + QByteArray::number(_bigFolderLimit));
    const QByteArray digest = hash.result();
    qint64 value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | static_cast<unsigned char>(digest.at(i));
    // Positive and never 0, which stands for "not recorded".
    return (value & std::numeric_limits<qint64>::max()) | 1;
}

void DiscoveryPhase::prepareRemoteListing()
{
    const long limit = ::pathconf(QFile::encodeName(_localPath).constData(), _PC_NAME_MAX);
    _maxNameBytes = limit > 0 ? limit : 255;
    _restrictedNamesResult = _restrictedNames.value_or(FileSystem::isRestrictedFileSystem(_localPath));

    _fingerprint = settingsFingerprint();
    const qint64 recorded = _journal ? _journal->keyValueStoreGetInt(settingsKey, 0) : 0;
    // Without a record of the last listings' settings nothing is known of what they left out.
    _listEverything = recorded == 0;
    _settingsChanged = recorded != _fingerprint;
    if (_listEverything)
        return;

    // Folders to list whatever their ETag says: scheduled for remote discovery, or with content
    // that the old settings left out and the new ones may not. The folders above them are listed
    // to get there.
    const auto forceListing = [this](const QString &path) {
        for (QString folder = path; !folder.isEmpty() && !_forcedFolders.contains(folder); folder = Utility::parentPath(folder))
            _forcedFolders.insert(folder);
    };
    const QByteArray invalid = SyncJournalDb::invalidEtag();
    for (auto it = _records.cbegin(); it != _records.cend(); ++it) {
        const SyncJournalFileRecord &rec = it.value();
        if (rec.isDirectory() && (rec._etag == invalid || (_settingsChanged && rec._serverHasIgnoredFiles)))
            forceListing(it.key());
    }
    // A local file named like a folder on the block list must not be uploaded where the server
    // may hold that folder: the listing of its parent tells.
    for (const QString &entry : std::as_const(_blockList)) {
        const QString path = Utility::noTrailingSlashPath(entry);
        if (path.isEmpty())
            continue;
        const FileSystem::FileStat local = _fileSystem->stat(_localPath + path);
        if (local.exists && !local.isDirectory)
            forceListing(Utility::parentPath(path));
    }
    if (!_forcedFolders.isEmpty())
        qCInfo(lcDiscovery) << _forcedFolders.size() << "server folders are listed whatever their ETags say";
}

bool DiscoveryPhase::mustList(const QString &folder, const QByteArray &currentEtag) const
{
    if (!_trustFolderEtags || _listEverything || _forcedFolders.contains(folder))
        return true;
    const auto rec = _records.constFind(folder);
    return rec == _records.cend() || !rec->isDirectory() || rec->_etag.isEmpty() || rec->_etag != currentEtag;
}

QString DiscoveryPhase::localNameProblem(const QString &name) const
{
    const qint64 bytes = QFile::encodeName(name).size();
    if (bytes > _maxNameBytes)
        return tr("The name is too long for the local file system (%1 bytes, at most %2 are possible).")
            .arg(bytes)
            .arg(_maxNameBytes);
    if (name.contains(QChar(0)))
        return tr("The name contains a character that the local file system does not accept.");
    if (!_restrictedNamesResult)
        return {};
    QString refused;
    for (const QChar c : name) {
        if ((c.unicode() < 0x20 || QStringView(u"\\:?*\"<>|").contains(c)) && !refused.contains(c))
            refused.append(c);
    }
    if (!refused.isEmpty()) {
        QStringList shown;
        for (const QChar c : std::as_const(refused))
            shown.append(c.unicode() < 0x20 ? QStringLiteral("0x%1").arg(c.unicode(), 2, 16, QLatin1Char('0')) : QString(c));
        return tr("The name contains characters that the local file system does not accept: %1").arg(shown.join(QLatin1Char(' ')));
    }
    if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return tr("The local file system does not accept names that end in a dot or a blank.");
    return {};
}

QString DiscoveryPhase::relativeFromHref(const QString &href) const
{
    const QString clean = WebDav::withoutTrailingSlash(href);
    if (clean == _remoteHrefPrefix || clean + QLatin1Char('/') == _remoteHrefPrefix)
        return QString();
    const QString prefix = _remoteHrefPrefix.endsWith(QLatin1Char('/')) ? _remoteHrefPrefix
                                                                           : _remoteHrefPrefix + QLatin1Char('/');
    if (!clean.startsWith(prefix))
        return QStringLiteral("\x01"); // not below the sync root
    return clean.mid(prefix.size());
}

void DiscoveryPhase::listNextRemoteFolders()
{
    // Before the journal is in, only the root is listed (see start()).
    while (!_done && !_pendingFolders.empty() && _runningJobs.size() < _parallelListings
           && (_journalIn || _runningJobs.isEmpty())) {
        const QString folder = _pendingFolders.front();
        _pendingFolders.pop_front();

        QString davPath = _remotePath + QLatin1Char('/') + folder;
        if (davPath.isEmpty())
            davPath = QStringLiteral("/");
        auto *job = new LsColJob(_account, davPath, this);
        job->setProperties(listingProperties());
        _runningJobs.append(job);
        connect(job, &LsColJob::directoryListingIterated, this,
                [this, folder](const QString &href, const QMap<QString, QString> &properties) {
                    if (!_journalIn)
                        _heldListingEvents.push_back([this, folder, href, properties] { onListingEntry(folder, href, properties); });
                    else
                        onListingEntry(folder, href, properties);
                });
        connect(job, &LsColJob::finishedWithoutError, this, [this, job, folder] {
            _runningJobs.removeAll(job);
            if (_done)
                return;
            if (!_journalIn) {
                _heldListingEvents.push_back([this, folder] { remoteListingFinished(folder); });
                return;
            }
            remoteListingFinished(folder);
        });
        connect(job, &LsColJob::finishedWithError, this, [this, job, folder](QNetworkReply *reply) {
            _runningJobs.removeAll(job);
            if (_done)
                return;
            const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // A listing the job gave up waiting for ends "cancelled", and one redirected elsewhere ends
            // with the redirect: the job's own text says why.
            QString reason = job->timedOut() || job->redirectRefused() ? job->errorString()
                : reply->error() != QNetworkReply::NoError             ? NetworkErrorText::ofReply(reply)
                : !job->listingError().isEmpty()                       ? job->listingError()
                                                                       : tr("The server sent an unexpected answer.");
            // The status counts only when it is the failure: a listing that began "207 Multi-Status"
            // and then broke off or could not be read failed for that.
            const bool broken = reply->error() > QNetworkReply::NoError && reply->error() < QNetworkReply::ContentAccessDenied;
            if (code >= 300 && !broken && !job->redirectRefused())
                reason = tr("Server replied \"%1 %2\"")
                             .arg(code)
                             .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
            if (folder.isEmpty() || !isFolderOnlyFailure(code)) {
                if (RetryAfter::asksToWait(code))
                    _retryAfter = RetryAfter::of(reply);
                fail(folder.isEmpty() ? tr("Could not read the server folder: %1").arg(reason)
                                      : tr("Could not read the server folder \"%1\": %2").arg(folder, reason));
                return;
            }
            // The server answered, for this folder only: what is below it is unknown in this run
            // and stays as it is on both sides; the rest of the tree goes on.
            qCWarning(lcDiscovery) << "Leaving the server folder" << folder << "alone in this run:" << reason;
            _remoteProblems.insert(folder, {true, SyncFileItem::NormalError,
                                            tr("Could not read the server folder \"%1\": %2").arg(folder, reason), code});
            _subfoldersOfListing.remove(folder);
            remoteListingEnded();
        });
        job->start();
    }
}

void DiscoveryPhase::remoteListingFinished(const QString &folder)
{
    // The subfolders are looked at once the whole listing is in: whether the server's folder
    // ETags can be trusted shows in any of its entries.
    const auto subfolders = _subfoldersOfListing.take(folder);
    for (const auto &[subfolder, etag] : subfolders) {
        if (mustList(subfolder, etag))
            _pendingFolders.push_back(subfolder);
        else
            _remoteFromJournal.insert(subfolder);
    }
    const QPointer<DiscoveryPhase> guard(this);
    Q_EMIT remoteFolderListed(folder);
    if (guard && !_done)
        offerEarlyEntries(folder);
    if (guard)
        remoteListingEnded();
}

void DiscoveryPhase::offerEarlyEntries(const QString &folder)
{
    if (!_earlyEntries)
        return;
    if (!_localDone) {
        _listedBeforeLocalWalk.append(folder);
        return;
    }
    // Where names that differ in case only are one, a clash shows only once all is listed.
    if (!_caseSensitiveResult)
        return;
    // The folder must stay where it is on both sides: a folder the journal knows that is missing
    // here, or is not a folder here, may be renamed, removed or replaced in this run.
    if (!folder.isEmpty() && !_earlyFolders.contains(folder)) {
        const auto local = _localTree.constFind(folder);
        const auto rec = _records.constFind(folder);
        if (local == _localTree.cend() || !local->isDirectory || !local->readError.isEmpty() || rec == _records.cend()
            || !rec->isDirectory())
            return;
    }
    QList<DiscoveredEntry> entries;
    const QString prefix = folder.isEmpty() ? QString() : folder + QLatin1Char('/');
    for (auto it = _remoteTree.lowerBound(prefix); it != _remoteTree.end() && it.key().startsWith(prefix);) {
        const QString &path = it.key();
        // A server file or folder the journal knows by its id may be a rename of it. A file at
        // the path of a folder left out of the sync meets what is kept here of that folder,
        // which the local walk does not show.
        if (!_localTree.contains(path) && !_records.contains(path) && (it->fileId.isEmpty() || !isRecordedFileId(it->fileId))
            && !isBlocked(path)) {
            it->comesDownEarly = true;
            entries.append(*it);
            if (it->isDirectory)
                _earlyFolders.insert(path);
        }
        if (!it->isDirectory) {
            ++it;
            continue;
        }
        // What a subfolder holds is handed out with its own listing: the keys of "path/..." sort
        // before "path0" ('0' follows '/').
        it = _remoteTree.lowerBound(path + QLatin1Char('0'));
    }
    if (!entries.isEmpty())
        Q_EMIT entriesReadyToComeDown(entries);
}

bool DiscoveryPhase::isRecordedFileId(const QByteArray &fileId)
{
    if (!_recordedFileIds) {
        QSet<QByteArray> ids;
        ids.reserve(_records.size());
        for (const SyncJournalFileRecord &rec : std::as_const(_records)) {
            if (!rec._fileId.isEmpty())
                ids.insert(rec._fileId);
        }
        _recordedFileIds = std::move(ids);
    }
    return _recordedFileIds->contains(fileId);
}

bool DiscoveryPhase::isFolderOnlyFailure(int httpCode)
{
    // No answer, a refused login or a server (or proxy) that is unavailable as a whole concern
    // every folder: the discovery fails and is tried again. Other answers are about this folder.
    switch (httpCode) {
    case 0:
    case 401:
    case 407:
    case 429:
    case 502:
    case 503:
    case 504:
        return false;
    default:
        return true;
    }
}

void DiscoveryPhase::remoteListingEnded()
{
    if (_done)
        return;
    if (_pendingFolders.empty() && _runningJobs.isEmpty()) {
        qCInfo(lcDiscovery) << "Remote discovery listed" << _listedFolderEtags.size() << "folders and found"
                            << _remoteTree.size() << "entries;" << _remoteFromJournal.size() << "folders are unchanged";
        _remoteDone = true;
        finishWhenBothSidesAreRead();
        return;
    }
    listNextRemoteFolders();
}

void DiscoveryPhase::onListingEntry(const QString &listedFolder, const QString &href,
                                    const QMap<QString, QString> &properties)
{
    if (_done)
        return;
    const QString path = relativeFromHref(href);
    if (path.startsWith(QLatin1Char('\x01'))) {
        qCWarning(lcDiscovery) << "Ignoring a listing entry outside the sync root:" << href;
        return;
    }
    // Only the server family's own servers give file ids, and only they change a folder's ETag
    // with any change below it. Elsewhere (a plain WebDAV server) every folder is listed.
    if (!_trustFolderEtags && (!properties.value(DavProperty::fileId.key()).isEmpty()
                               || !properties.value(DavProperty::id.key()).isEmpty()))
        _trustFolderEtags = true;
    const auto item = SyncFileItem::fromProperties(path, properties, RemotePermissions::MountedPermissionAlgorithm::WildGuessMountedSubProperty);
    if (path == listedFolder) {
        _listedFolderEtags.insert(path, item->_etag);
        if (path.isEmpty()) {
            _rootEtag = item->_etag;
            _rootFileId = properties.value(DavProperty::fileId.key()).toLongLong();
            if (_rootFileId == 0)
                _rootFileId = item->_fileId.toLongLong();
        }
        return;
    }
    if (Utility::parentPath(path) != listedFolder) {
        qCWarning(lcDiscovery) << "Ignoring a listing entry outside the listed folder:" << href;
        return;
    }
    // A name of "." or ".." from the server would lead the local path out of the folder being synced.
    const QString name = path.mid(listedFolder.isEmpty() ? 0 : listedFolder.size() + 1);
    if (name.isEmpty() || name == u"." || name == u"..") {
        qCWarning(lcDiscovery) << "Ignoring a listing entry with an invalid name:" << href;
        return;
    }
    const bool isDirectory = item->isDirectory();
    if (isExcludedPath(path, isDirectory)) {
        _remoteLeftOut.insert(path);
        _foldersLeavingOut.insert(listedFolder);
        return;
    }
    if (isDirectory && isBlocked(path)) {
        qCInfo(lcDiscovery) << "Not syncing the blocked folder" << path;
        _remoteLeftOut.insert(path);
        _blockedRemoteFolders.insert(path);
        _foldersLeavingOut.insert(listedFolder);
        return;
    }
    if (const QString problem = localNameProblem(name); !problem.isEmpty()) {
        qCInfo(lcDiscovery) << "The server name" << path << "cannot be used here:" << problem;
        _remoteProblems.insert(path, {isDirectory, SyncFileItem::FileNameInvalid, problem});
        _foldersLeavingOut.insert(listedFolder);
        return;
    }

    DiscoveredEntry entry;
    entry.path = path;
    entry.isDirectory = isDirectory;
    entry.size = isDirectory ? 0 : item->_size;
    entry.modtime = item->_modtime;
    entry.etag = item->_etag;
    entry.fileId = item->_fileId;
    entry.checksumHeader = properties.value(DavProperty::checksums.key()).trimmed().toUtf8();
    entry.remotePerm = item->_remotePerm;
    entry.lock = item->lockInfo();

    if (isDirectory && _bigFolderLimit >= 0 && item->_size > _bigFolderLimit
        && !_records.contains(path) && !QFileInfo(_localPath + path).exists()
        && !SyncJournalDb::findPathInSelectiveSyncList(_allowList, path + QLatin1Char('/'))) {
        qCInfo(lcDiscovery) << "The new folder" << path << "is bigger than the limit:" << item->_size << "bytes";
        _skippedBigFolders.append(path);
        _foldersLeavingOut.insert(listedFolder);
        Q_EMIT newBigFolder(path, false);
        return;
    }

    _remoteTree.insert(path, entry);
    if (isDirectory)
        _subfoldersOfListing[listedFolder].append({path, entry.etag});
}

void DiscoveryPhase::takeRemoteFromJournal(TreeCompletion &work)
{
    if (work.remoteFromJournal.isEmpty())
        return;
    // An unchanged folder holds, on the server, what the journal recorded below it.
    qsizetype taken = 0;
    for (auto it = work.records.cbegin(); it != work.records.cend(); ++it) {
        const QString &path = it.key();
        bool below = false;
        for (QString folder = Utility::parentPath(path); !folder.isEmpty(); folder = Utility::parentPath(folder)) {
            if (work.remoteFromJournal.contains(folder)) {
                below = true;
                break;
            }
        }
        if (!below)
            continue;
        const SyncJournalFileRecord &rec = it.value();
        // Records were made under the settings of their time; changed ones may leave more out now.
        if (work.settingsChanged
            && (isExcludedPath(work.excludedFiles ? &*work.excludedFiles : nullptr, work.ignoreHiddenFiles, path,
                              rec.isDirectory())
                || (!work.blockList.isEmpty()
                    && SyncJournalDb::findPathInSelectiveSyncList(work.blockList, path + QLatin1Char('/'))))) {
            // Its folder now leaves something out, which other settings may bring back.
            work.unlistedFoldersLeavingOut.insert(Utility::parentPath(path));
            continue;
        }
        DiscoveredEntry entry;
        entry.path = path;
        entry.isDirectory = rec.isDirectory();
        entry.size = entry.isDirectory ? 0 : rec._fileSize;
        entry.modtime = rec._modtime;
        entry.etag = rec._etag;
        entry.fileId = rec._fileId;
        entry.checksumHeader = rec._checksumHeader;
        entry.remotePerm = rec._remotePerm;
        entry.lock = rec._lockstate;
        work.remoteTree.insert(path, entry);
        ++taken;
    }
    qCInfo(lcDiscovery) << "Took" << taken << "server entries of unchanged folders from the journal";
}

void DiscoveryPhase::findCaseClashes(TreeCompletion &work)
{
    if (work.caseSensitive || work.remoteTree.isEmpty())
        return;
    // Where the file system ignores letter case, a server name that differs from a local one (or
    // from another server name) only in case would land on the other file.
    QHash<QString, QString> taken; // by case-folded path: the name that has the place
    for (auto it = work.localTree.cbegin(); it != work.localTree.cend(); ++it)
        taken.insert(it.key().toCaseFolded(), it.key());
    for (auto it = work.remoteTree.cbegin(); it != work.remoteTree.cend(); ++it) {
        if (work.records.contains(it.key()))
            taken.insert(it.key().toCaseFolded(), it.key());
    }
    for (auto it = work.remoteTree.cbegin(); it != work.remoteTree.cend(); ++it) {
        const QString &path = it.key();
        if (work.localTree.contains(path) || work.records.contains(path))
            continue;
        const QString folded = path.toCaseFolded();
        const auto other = taken.constFind(folded);
        if (other == taken.cend() || *other == path) {
            taken.insert(folded, path);
            continue;
        }
        // Inside a folder that clashes itself: that folder is left alone as a whole.
        bool insideClash = false;
        for (QString folder = Utility::parentPath(path); !folder.isEmpty(); folder = Utility::parentPath(folder)) {
            const auto problem = work.remoteProblems.constFind(folder);
            if (problem != work.remoteProblems.cend() && problem->status == SyncFileItem::FileNameClash) {
                insideClash = true;
                break;
            }
        }
        if (insideClash)
            continue;
        const QString reason = tr("The name differs only in letter case from \"%1\"; this file system cannot hold both.")
                                   .arg(*other);
        qCInfo(lcDiscovery) << "Case clash:" << path << "and" << *other;
        if (it->isDirectory)
            work.remoteProblems.insert(path, {true, SyncFileItem::FileNameClash, reason});
        else
            work.caseClashes.insert(path, reason);
    }
}

void DiscoveryPhase::meetLeftOutFolders(TreeCompletion &work)
{
    // A local file where the server holds a folder left out of the sync: uploading it would fail
    // on every run. It stays here untouched, reported, until the user renames it or takes the
    // folder back into the sync (which keeps the file as a conflict copy). An unchanged synced
    // file is not kept: the server replaced it by that folder.
    for (const QString &path : std::as_const(work.blockedRemoteFolders)) {
        const auto local = work.localTree.find(path);
        if (local == work.localTree.end() || local->isDirectory || !local->readError.isEmpty())
            continue;
        const auto rec = work.records.constFind(path);
        if (rec != work.records.cend() && rec->_type == ItemTypeFile && !SyncReconciler::localDiffers(*local, *rec))
            continue;
        qCInfo(lcDiscovery) << "The local file" << path << "has the name of a server folder left out of the sync";
        local->readError = tr("The server has a folder of this name that is not synchronised: the file stays here "
                              "and is not uploaded. Rename it, or synchronise the folder again to keep both.");
        local->readErrorStatus = SyncFileItem::FileIgnored;
    }
    // Local folders left out of the sync (not read from disk), by inode.
    QHash<quint64, DiscoveredEntry> leftOutLocally;
    for (const QString &entry : std::as_const(work.blockList)) {
        const QString path = Utility::noTrailingSlashPath(entry);
        if (path.isEmpty() || work.localTree.contains(path))
            continue;
        const FileSystem::FileStat status = work.fileSystem->stat(work.localPath + path);
        if (!status.exists || !status.isDirectory)
            continue;
        DiscoveredEntry folder;
        folder.path = path;
        folder.isDirectory = true;
        folder.modtime = status.modtime;
        folder.modtimeNsec = status.modtimeNsec;
        folder.inode = status.inode;
        // One where the server now holds a file takes part like any other local folder, so that
        // it moves aside as a conflict copy rather than be in the file's way on every run.
        const auto remote = work.remoteTree.constFind(path);
        if (remote != work.remoteTree.cend() && !remote->isDirectory) {
            qCInfo(lcDiscovery) << "The local folder" << path << "left out of the sync meets a server file of its name";
            work.localTree.insert(path, folder);
            continue;
        }
        leftOutLocally.insert(folder.inode, folder);
    }
    if (leftOutLocally.isEmpty())
        return;
    // A synced folder renamed here to the name of one left out of the sync would look removed,
    // and go on the server, while it lives on here. Reported with its inode, the server keeps it
    // (see SyncReconciler) until the name is put right.
    for (auto it = work.records.cbegin(); it != work.records.cend(); ++it) {
        // (The records of folders left out themselves go with the clean-up after the deselection.)
        if (!it->isDirectory() || it->_inode == 0 || work.localTree.contains(it.key())
            || SyncJournalDb::findPathInSelectiveSyncList(work.blockList, it.key()))
            continue;
        const auto folder = leftOutLocally.find(it->_inode);
        if (folder == leftOutLocally.end() || !folder->readError.isEmpty())
            continue;
        qCInfo(lcDiscovery) << "The synced folder" << it.key() << "was renamed to" << folder->path << "which is left out of the sync";
        folder->readError = tr("The folder \"%1\" was renamed here to the name of a folder that is not synchronised: "
                               "the server keeps it under its old name. Rename it, or synchronise this folder again.")
                                .arg(it.key());
        folder->readErrorStatus = SyncFileItem::FileIgnored;
        work.localTree.insert(folder->path, *folder);
    }
    // A folder removed on the server that holds one left out of the sync: what is left of that
    // here (files changed or added here) stays, with the folders above it, and is reported each
    // run rather than failing the folder's removal again and again.
    for (auto folder = leftOutLocally.begin(); folder != leftOutLocally.end(); ++folder) {
        if (!folder->readError.isEmpty())
            continue;
        QString removed;
        for (QString above = Utility::parentPath(folder->path); !above.isEmpty(); above = Utility::parentPath(above)) {
            // Synced, still here, and no longer on the server (not merely left alone in this run).
            const auto rec = work.records.constFind(above);
            if (rec != work.records.cend() && rec->isDirectory() && work.localTree.contains(above)
                && !work.remoteTree.contains(above) && !work.remoteProblems.contains(above))
                removed = above;
        }
        if (removed.isEmpty())
            continue;
        qCInfo(lcDiscovery) << "Keeping" << folder->path << "left out of the sync: the server removed" << removed;
        folder->readError = tr("\"%1\" was removed on the server, but this folder in it is not synchronised and holds "
                               "files changed or added here: they are kept, with the folders above them.")
                                .arg(removed);
        folder->readErrorStatus = SyncFileItem::FileIgnored;
        work.localTree.insert(folder->path, *folder);
    }
}

void DiscoveryPhase::completeTrees(TreeCompletion &work)
{
    takeRemoteFromJournal(work);
    meetLeftOutFolders(work);
    findCaseClashes(work);
    // Server entries this system cannot take are left alone on both sides, and reported.
    for (auto it = work.remoteProblems.cbegin(); it != work.remoteProblems.cend(); ++it) {
        DiscoveredEntry entry;
        entry.path = it.key();
        entry.isDirectory = it->isDirectory;
        entry.readError = it->reason;
        entry.readErrorStatus = it->status;
        entry.readErrorHttpCode = it->httpCode;
        work.localTree.insert(entry.path, entry);
    }
}

void DiscoveryPhase::finishWhenBothSidesAreRead()
{
    if (_done || !_localDone || !_remoteDone || _completingTrees)
        return;
    // Taking the unchanged folders' entries from the journal and looking for case clashes go
    // through every path: with many files that would hold up the GUI thread. A worker thread
    // does it, on the trees handed over to it; nothing here touches them until they are back.
    _completingTrees = true;
    auto work = std::make_shared<TreeCompletion>();
    work->records = _records;
    work->localTree = std::move(_localTree);
    work->remoteTree = std::move(_remoteTree);
    _localTree.clear();
    _remoteTree.clear();
    work->remoteProblems = std::move(_remoteProblems);
    _remoteProblems.clear();
    work->remoteFromJournal = _remoteFromJournal;
    work->caseSensitive = _caseSensitiveResult;
    work->settingsChanged = _settingsChanged;
    work->ignoreHiddenFiles = _ignoreHiddenFiles;
    if (work->settingsChanged && _excludedFiles)
        work->excludedFiles = *_excludedFiles;
    work->blockList = _blockList;
    work->localPath = _localPath;
    work->fileSystem = _fileSystem;
    work->blockedRemoteFolders = _blockedRemoteFolders;
    connect(&_treeCompletion, &QFutureWatcher<std::shared_ptr<TreeCompletion>>::finished, this,
            &DiscoveryPhase::treesCompleted);
    _treeCompletion.setFuture(QtConcurrent::run(SyncWorkerPool::instance(), [work]() {
        completeTrees(*work);
        return work;
    }));
}

void DiscoveryPhase::treesCompleted()
{
    if (_done)
        return;
    // The trees are moved out, so that nothing big stays behind in the finished future.
    const std::shared_ptr<TreeCompletion> work = _treeCompletion.result();
    work->records.clear();
    _localTree = std::move(work->localTree);
    _remoteTree = std::move(work->remoteTree);
    _remoteProblems = std::move(work->remoteProblems);
    _caseClashes = std::move(work->caseClashes);
    _unlistedFoldersLeavingOut.unite(work->unlistedFoldersLeavingOut);
    _done = true;
    Q_EMIT finished();
}

// After the discovery -----------------------------------------------------------------------

void DiscoveryPhase::prepareItems(const SyncFileItemVector &items) const
{
    for (const SyncFileItemPtr &item : items) {
        if (item->isDirectory()) {
            // Also a folder that comes down in place of a local file (replacing it or beside its
            // conflict copy).
            const bool comesDown = item->_direction == SyncFileItem::Down
                && (item->_instruction == InstructionNew || item->_instruction == InstructionTypeChange
                    || item->_instruction == InstructionConflict);
            if (comesDown || item->_instruction == InstructionUpdateMetadata)
                item->_etag = SyncJournalDb::invalidEtag();
            continue;
        }
        const auto clash = _caseClashes.constFind(item->_file);
        if (clash == _caseClashes.cend() || item->_instruction != InstructionNew || item->_direction != SyncFileItem::Down)
            continue;
        item->_status = SyncFileItem::FileNameClash;
        item->_errorString = *clash;
        // The server file is kept under a name of its own until the user renames it.
        const CaseClashConflictRecord kept = _journal ? _journal->caseConflictRecordByBasePath(item->_file)
                                                      : CaseClashConflictRecord();
        // A copy kept already stays as it is (the user may have changed it) until the clash is resolved.
        if (kept.isValid() && QFileInfo::exists(_localPath + QString::fromUtf8(kept.path))) {
            item->_originalFile = QString::fromUtf8(kept.path);
            item->_instruction = InstructionIgnore;
            item->_direction = SyncFileItem::None;
            continue;
        }
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QString copy = Utility::makeCaseClashConflictFileName(item->_file, now);
        for (int n = 1; QFileInfo::exists(_localPath + copy); ++n)
            copy = Utility::makeCaseClashConflictFileName(item->_file, now.addSecs(n));
        item->_originalFile = copy;
    }
}

bool DiscoveryPhase::recordRemoteState(SyncJournalDb *journal, const QSet<QString> &failedPaths) const
{
    if (!journal)
        return true;
    // A folder is confirmed only when everything below it went through; else it is listed again.
    // That is not so above an item that failed, nor below one (a folder left alone as a whole).
    QSet<QString> aboveFailures;
    for (const QString &path : failedPaths) {
        for (QString folder = path; !folder.isEmpty() && !aboveFailures.contains(folder); folder = Utility::parentPath(folder))
            aboveFailures.insert(folder);
    }
    const auto unconfirmed = [&](const QString &folder) {
        if (aboveFailures.contains(folder))
            return true;
        for (QString above = Utility::parentPath(folder); !above.isEmpty(); above = Utility::parentPath(above)) {
            if (failedPaths.contains(above))
                return true;
        }
        return false;
    };
    const bool batch = journal->beginTransaction();
    // A write that fails leaves a folder listed again next time, which loses nothing; but the run
    // says so, and the settings of these listings are not recorded (all that they left out is
    // then looked at again).
    bool ok = true;
    int written = 0;
    for (auto it = _listedFolderEtags.cbegin(); it != _listedFolderEtags.cend(); ++it) {
        const QString &folder = it.key();
        if (folder.isEmpty() || unconfirmed(folder))
            continue;
        SyncJournalFileRecord rec;
        if (!journal->getFileRecord(folder, &rec) || !rec.isValid() || !rec.isDirectory())
            continue;
        const bool leavesOut = _foldersLeavingOut.contains(folder);
        if (rec._etag == it.value() && rec._serverHasIgnoredFiles == leavesOut)
            continue;
        rec._etag = it.value();
        rec._serverHasIgnoredFiles = leavesOut;
        if (const auto result = journal->setFileRecord(rec); !result) {
            // The folder keeps an ETag that does not match: it is listed again, nothing is lost.
            qCWarning(lcDiscovery) << "Could not record the ETag of" << folder << result.error();
            ok = false;
            continue;
        }
        ++written;
    }
    for (const QString &folder : std::as_const(_unlistedFoldersLeavingOut)) {
        SyncJournalFileRecord rec;
        if (folder.isEmpty() || !journal->getFileRecord(folder, &rec) || !rec.isValid() || !rec.isDirectory()
            || rec._serverHasIgnoredFiles)
            continue;
        rec._serverHasIgnoredFiles = true;
        if (const auto result = journal->setFileRecord(rec); !result) {
            qCWarning(lcDiscovery) << "Could not record that" << folder << "leaves something out:" << result.error();
            ok = false;
        }
    }
    for (const QString &path : failedPaths) {
        if (!journal->schedulePathForRemoteDiscovery(path)) {
            qCWarning(lcDiscovery) << "Could not mark" << path << "to be listed again";
            ok = false;
        }
    }
    // A kept copy whose server file no longer clashes (gone, renamed, or the file system tells
    // case apart after all) is an ordinary local file from now on: the next run uploads it.
    for (auto it = _caseClashCopies.cbegin(); it != _caseClashCopies.cend(); ++it) {
        if (_listedFolderEtags.contains(Utility::parentPath(it.value())) && !_caseClashes.contains(it.value())) {
            qCInfo(lcDiscovery) << it.value() << "clashes no more; its copy" << it.key() << "is synchronised";
            if (!journal->deleteCaseClashConflictByPathRecord(it.key())) {
                qCWarning(lcDiscovery) << "Could not forget the case-clash copy" << it.key();
                ok = false;
            }
        }
    }
    if (ok && !journal->keyValueStoreSet(settingsKey, _fingerprint)) {
        qCWarning(lcDiscovery) << "Could not record the settings of the listings";
        ok = false;
    }
    if (batch && !journal->commitTransaction()) {
        qCWarning(lcDiscovery) << "Could not commit the folder ETags";
        ok = false;
    }
    qCInfo(lcDiscovery) << "Recorded the ETags of" << written << "listed folders;" << failedPaths.size()
                        << "items did not go through";
    return ok;
}

void DiscoveryPhase::fail(const QString &message)
{
    if (_done)
        return;
    qCWarning(lcDiscovery) << "Discovery failed:" << message;
    abort();
    Q_EMIT failed(message);
}

} // namespace Vyn
