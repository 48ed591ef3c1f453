#include "propagator.h"

#include "abstractnetworkjob.h"
#include "bandwidthmanager.h"
#include "checksums.h"
#include "checksumreader.h"
#include "chunkedupload.h"
#include "contentrange.h"
#include "csync/filesystem.h"
#include "csync/vfs.h"
#include "csync/syncjournaldb.h"
#include "csync/syncjournalfilerecord.h"
#include "csync/utility.h"
#include "etag.h"
#include "localfilesystem.h"
#include "networkerrortext.h"
#include "refusedreply.h"
#include "retryafter.h"
#include "syncreconciler.h"
#include "uploaddevice.h"
#include "webdavxml.h"
#include "account.h"

#include <QDateTime>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <QDir>
#include <QFile>
#include <QBuffer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPointer>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcPropagator, "holvane.sync.propagator", QtInfoMsg)

constexpr qint64 downloadBufferSize = 4 * 1024 * 1024;
// What arrived is written in slices of this size.
constexpr qint64 downloadSliceSize = 256 * 1024;
// Under a download limit the buffer is small, so that the server is held back soon.
constexpr qint64 throttledDownloadBufferSize = 64 * 1024;
// A download broken off after this many bytes keeps them for the next try ...
constexpr qint64 resumableDownloadSize = 1024 * 1024;
// ... unless it broke off this often already.
constexpr int maxDownloadErrors = 3;
// The journal's records are committed after this many items or journalCommitIntervalMs,
// whichever comes first, and before each transfer starts. A crash loses at most these records;
// the entry of each transfer, committed before it started, tells the next run that the change it
// finds is this client's own transfer (see StoppedTransfers).
constexpr int itemsPerCommit = 100;
// Each network access manager opens at most this many connections to one server and queues
// further requests. Small transfers are queued ahead where that keeps the connections within the
// configured number, so that a connection that frees up goes on with the next request at once
// instead of waiting for the engine's turn in the event loop.
constexpr int connectionsPerServer = 6;
constexpr qint64 smallTransferSize = 1024 * 1024;
// Files up to this size get their checksum at once; bigger ones on a worker thread.
constexpr qint64 synchronousChecksumSize = 1024 * 1024;
// The uploads among this many items next in the queue have their entries among the transfers in
// flight written with that of an upload that starts: one commit before it is sent covers them all.
// Only files up to the size below: they are read for it at once, and for bigger ones the commit of
// their own weighs little beside the transfer.
constexpr qsizetype uploadsRecordedAhead = 16;
constexpr qint64 uploadRecordedAheadSize = 64 * 1024;
// The checksum kept in the record of an upload to a server that takes none: only this client
// compares it, with the content the file has when it may have been edited unseen.
constexpr QByteArrayView localChecksumType("SHA1");

/**
 * Whether a file modified at @p modtime (seconds), examined at @p examinedAt, may be edited
 * again without its size and time changing: its time lies within one clock tick of the moment it
 * was examined (a second, for file systems that keep whole seconds). The next edit of any other
 * file moves its time.
 */
bool mayChangeUnseen(qint64 modtime, qint64 examinedAt)
{
    return modtime >= examinedAt - 1 && modtime <= examinedAt + 1;
}

struct LocalStat
{
    bool exists = false;
    bool isDirectory = false;
    bool isRegularFile = false;
    qint64 size = 0;
    qint64 modtime = 0;
    qint64 modtimeNsec = 0;
    quint64 inode = 0;

    /// The same file in the same state (the nanoseconds and the inode catch a same-size edit
    /// within one second, and a file replaced by another).
    [[nodiscard]] bool sameFileAs(const LocalStat &other) const
    {
        return exists == other.exists && isDirectory == other.isDirectory && size == other.size
            && modtime == other.modtime && modtimeNsec == other.modtimeNsec && inode == other.inode;
    }

    [[nodiscard]] FileSystem::FileStat asFileStat() const
    {
        FileSystem::FileStat result;
        result.exists = exists;
        result.isDirectory = isDirectory;
        result.size = size;
        result.modtime = modtime;
        result.modtimeNsec = modtimeNsec;
        result.inode = inode;
        return result;
    }

    /// The file as discovery saw it. An entry taken from the journal may lack the nanoseconds or
    /// the inode.
    [[nodiscard]] bool asSeen(const DiscoveredEntry &seen) const
    {
        return exists && !isDirectory && size == seen.size && modtime == seen.modtime
            && (seen.modtimeNsec < 0 || modtimeNsec == seen.modtimeNsec) && (seen.inode == 0 || inode == seen.inode);
    }
};

LocalStat localStatOf(const FileSystem::FileStat &status)
{
    LocalStat result;
    if (status.error != 0 || !status.exists)
        return result;
    result.exists = true;
    result.isDirectory = status.isDirectory;
    result.isRegularFile = !status.isDirectory && !status.isSymLink && !status.isSpecial;
    result.size = status.size;
    result.modtime = status.modtime;
    result.modtimeNsec = status.modtimeNsec;
    result.inode = status.inode;
    return result;
}

LocalStat localStat(const LocalFileSystem &fileSystem, const QString &path)
{
    return localStatOf(fileSystem.stat(path));
}

/// The open file @p fileDescriptor, with no lookup of its path.
LocalStat localStat(int fileDescriptor)
{
    return localStatOf(FileSystem::fileStatAt(fileDescriptor, ""));
}

/// The entry among the transfers in flight of an upload of @p item that sends the local file as
/// @p uploaded, with @p checksum (sent, or kept in the record only).
SyncJournalDb::TransferInFlight inFlightEntryOfUpload(const SyncFileItem &item, const LocalStat &uploaded,
                                                      const QByteArray &checksum)
{
    SyncJournalDb::TransferInFlight entry;
    entry._file = item._file;
    entry._upload = true;
    entry._size = uploaded.size;
    entry._modtime = uploaded.modtime;
    entry._modtimeNsec = uploaded.modtimeNsec;
    entry._inode = uploaded.inode;
    entry._checksumHeader = checksum;
    entry._etag = item._etag;
    return entry;
}

bool sameInFlightEntry(const SyncJournalDb::TransferInFlight &a, const SyncJournalDb::TransferInFlight &b)
{
    return a._file == b._file && a._upload == b._upload && a._size == b._size && a._modtime == b._modtime
        && a._modtimeNsec == b._modtimeNsec && a._inode == b._inode && a._checksumHeader == b._checksumHeader
        && a._etag == b._etag;
}

/// The name of the temporary file a download of @p fileName goes into, beside the target. The
/// file system takes names of at most @p maxBytes bytes: the target's name is cut by bytes, at a
/// character boundary, so that a name of many multi-byte characters still fits.
QString temporaryFileNameFor(const QString &fileName, qint64 maxBytes)
{
    const QString unique = QLatin1Char('.') + QString::number(QRandomGenerator::global()->generate(), 16)
        + QStringLiteral(".part");
    const QString prefix = DiscoveryPhase::temporaryFilePrefix();
    const qint64 room = maxBytes - QFile::encodeName(prefix).size() - QFile::encodeName(unique).size();
    if (QFile::encodeName(fileName).size() <= room)
        return prefix + fileName + unique; // the usual case: the whole name fits
    qsizetype kept = 0; // UTF-16 units of whole characters that fit
    qint64 bytes = 0;
    while (kept < fileName.size()) {
        const qsizetype units = fileName.at(kept).isHighSurrogate() && kept + 1 < fileName.size()
                && fileName.at(kept + 1).isLowSurrogate()
            ? 2
            : 1;
        const qint64 size = QFile::encodeName(fileName.mid(kept, units)).size();
        if (bytes + size > room)
            break;
        kept += units;
        bytes += size;
    }
    return prefix + fileName.left(kept) + unique;
}

/// The longest file name the file system of @p folder takes, in bytes.
qint64 maxFileNameBytes(const QString &folder)
{
    const long limit = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    return limit > 0 ? qMin<qint64>(limit, NAME_MAX) : NAME_MAX;
}

/// Whether two local files hold the same bytes.
bool sameFileContent(const QString &a, const QString &b)
{
    QFile first(a);
    QFile second(b);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly) || first.size() != second.size())
        return false;
    constexpr qint64 chunk = 64 * 1024;
    while (!first.atEnd()) {
        const QByteArray left = first.read(chunk);
        if (left.isEmpty() || left != second.read(chunk))
            return false;
    }
    return second.atEnd();
}

int httpStatus(QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

bool isSuccess(int code)
{
    return code >= 200 && code < 300;
}

/// Whether the exchange broke off rather than being answered: an error of the network and proxy
/// layers (below 200), or an error that came after a success head. The latter is an HTTP/2 stream
/// the server reset part-way, which Qt reports by the reset's code ("Internal server error"),
/// not by the status, as it does a connection closed part-way.
bool brokeOff(QNetworkReply *reply)
{
    const QNetworkReply::NetworkError error = reply->error();
    return (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
        || (error != QNetworkReply::NoError && isSuccess(httpStatus(reply)));
}

/// Whether a failure says nothing about the item itself: no answer came (the connection
/// failed), the credentials were refused, or the server failed or cannot serve for now (5xx,
/// 429). Of the server's errors only those about the request itself are the item's: 501 (not
/// implemented), 505 (protocol version), 507 (no room for it) and 508 (a loop in its path).
bool isConnectionFailure(int code)
{
    if (code == 0 || code == 401 || RetryAfter::asksToWait(code))
        return true;
    return code >= 500 && code < 600 && code != 501 && code != 505 && code != 507 && code != 508;
}

/// Whether a failure means that the server cannot take further requests for now: no answer
/// came, the connection broke, a gateway found the server gone, or it asked to wait.
bool serverUnreachable(int code, bool brokenOff)
{
    return brokenOff || code == 0 || code == 502 || code == 504 || RetryAfter::asksToWait(code);
}

/// Writes all @p size bytes of @p data to the unbuffered @p file. A write the disk takes only part of is no error
/// to the system, which names the reason ("No space left on device") only when asked to write the
/// rest: so the rest is written too, until all is in or the system gives its reason.
bool writeWholeDownload(QFile &file, const char *data, qint64 size)
{
    for (qint64 written = 0; written < size;) {
        const qint64 result = file.write(data + written, size - written);
        if (result <= 0)
            return false;
        written += result;
    }
    return true;
}

// The back-off of an item that keeps failing: twice as long after every failure, within bounds.
constexpr std::chrono::seconds firstErrorRetryDelay(30);
constexpr std::chrono::seconds longestErrorRetryDelay(3600);
} // namespace

struct Propagator::Transfer
{
    SyncFileItemPtr item;
    QPointer<QNetworkReply> reply;
    QPointer<ChunkedUpload> chunked;
    std::unique_ptr<QFile> file; ///< a download's temporary file
    std::unique_ptr<UploadDevice> body; ///< an upload's content
    QString tempPath; ///< a partial download, removed unless it took the target's place
    qint64 bytes = 0;
    QByteArray checksum; ///< of an upload: the one sent with it
    QByteArray recordedChecksum; ///< of an upload without a checksum: one kept in the record only
    std::unique_ptr<Checksums> received; ///< of a download: the checksum of the bytes written so far
    QByteArray expectedChecksum; ///< of a download: the server's checksum of the file
    qint64 resumeFrom = 0; ///< of a download: the bytes kept from an earlier try
    int downloadErrors = 0; ///< of a download: earlier tries that broke off
    bool recorded = false; ///< of a download: the journal holds a record of its kept part
    /// Of a download: the server answered the range asked for with another part of the file.
    bool otherRange = false;
    /// Its entry among the transfers in flight waits for the commit of the batch of this number
    /// (see Propagator::_commits): an upload is sent after it, a download takes the file's place
    /// after it.
    std::optional<quint64> entryBatch;
    /// Of an upload: sends it once its entry is committed (see sendOnceRecorded()).
    std::function<void()> sendOnceRecorded;
    bool writeFailed = false;
    bool noSpace = false; ///< of a download: the write failed because the disk is full
    LocalStat uploaded; ///< the local file as it was when the upload started
};

Propagator::Propagator(AccountPtr account, const QString &localPath, const QString &remotePath,
                       SyncJournalDb *journal, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
    , _localPath(Utility::trailingSlashPath(localPath))
    , _remotePath(WebDav::syncFolderPath(remotePath))
    , _journal(journal)
{
    _commitTimer.setSingleShot(true);
    _commitTimer.setInterval(journalCommitIntervalMs);
    connect(&_commitTimer, &QTimer::timeout, this, [this] {
        commitJournal();
        beginJournalBatch();
    });
    _entryCommitTimer.setSingleShot(true);
    _entryCommitTimer.setInterval(0);
    connect(&_entryCommitTimer, &QTimer::timeout, this, &Propagator::sendRecordedTransfers);
}

Propagator::~Propagator()
{
    abort();
}

std::chrono::milliseconds Propagator::httpTimeout()
{
    return std::chrono::seconds(AbstractNetworkJob::httpTimeout > 0 ? AbstractNetworkJob::httpTimeout
                                                                    : AbstractNetworkJob::defaultHttpTimeout);
}

std::chrono::milliseconds Propagator::stallTimeout()
{
    return std::min<std::chrono::milliseconds>(httpTimeout(), transferStallTimeout);
}

std::chrono::seconds Propagator::errorRetryDelay(int failures)
{
    auto delay = firstErrorRetryDelay;
    for (int i = 1; i < failures && delay < longestErrorRetryDelay; ++i)
        delay *= 2;
    return qMin(delay, longestErrorRetryDelay);
}

void Propagator::start(const SyncFileItemVector &items)
{
    prepareJournal();
    _moreToCome = false;
    enqueue(items);
    qCInfo(lcPropagator) << "Propagating" << _folderCreations.size() << "folder creations," << _files.size()
                         << "file items and" << _folderRemovals.size() << "folder removals," << _parallelJobs
                         << "at a time";
    removeLeftOverPlaceholders();
    scheduleNext();
}

void Propagator::startEarly(const SyncFileItemVector &items)
{
    if (_aborted || _finished)
        return;
    prepareJournal();
    _moreToCome = true;
    enqueue(items);
    scheduleNext();
}

void Propagator::prepareJournal()
{
    if (std::exchange(_journalPrepared, true))
        return;
    // Most runs have no failed items to look up.
    _blacklistInUse = _journal && _journal->errorBlackListEntryCount() != 0;
    _keptDownloads.clear();
    if (_journal) {
        for (const auto &info : _journal->downloadInfos())
            _keptDownloads.insert(info._file);
        // Unreadable, they are only of no help: a conflict is settled as any other.
        for (const auto &transfer : _journal->transfersInFlight().value_or(QList<SyncJournalDb::TransferInFlight>())) {
            _earlierTransfers.insert(transfer._file, transfer);
            _transfersInFlight.insert(transfer._file);
        }
    }
    beginJournalBatch();
}

void Propagator::enqueue(const SyncFileItemVector &items)
{
    if (_stoppedSending)
        return;
    for (const auto &item : items) {
        if (item->_instruction == InstructionNone)
            continue;
        if (item->_direction == SyncFileItem::Up && !item->isDirectory()
            && (item->_instruction == InstructionNew || item->_instruction == InstructionSync
                || item->_instruction == InstructionConflict || item->_instruction == InstructionTypeChange))
            _uploadsIntoFolder[Utility::parentPath(item->_file)].insert(item.get());
        switch (SyncReconciler::propagationPhase(*item)) {
        case SyncReconciler::Phase::FolderCreation:
            _folderCreations.push_back(item);
            break;
        case SyncReconciler::Phase::FolderRemoval:
            _folderRemovals.push_back(item);
            break;
        case SyncReconciler::Phase::File:
            _files.push_back(item);
            break;
        }
    }
    // Parents are made first and removed last. Renames keep their place among the folder
    // creations: their order is the order of depth. A folder taking a file's place may come
    // later in the items than what goes into it, and a file taking a folder's place earlier
    // than what is removed from that folder.
    std::stable_sort(_folderCreations.begin(), _folderCreations.end(), [](const SyncFileItemPtr &a, const SyncFileItemPtr &b) {
        return Utility::pathDepth(a->destination()) < Utility::pathDepth(b->destination());
    });
    std::stable_sort(_folderRemovals.begin(), _folderRemovals.end(), [](const SyncFileItemPtr &a, const SyncFileItemPtr &b) {
        return Utility::pathDepth(a->_file) > Utility::pathDepth(b->_file);
    });
}

void Propagator::abort()
{
    if (_aborted)
        return;
    _aborted = true;
    _cancelWork->store(true);
    // What completed so far stays recorded, and so do partial downloads worth going on with.
    // After the end the journal is not touched again: the owner may have let it go by the time
    // this object is deleted.
    if (!_finished) {
        for (auto &transfer : _transfers) {
            if (transfer->file) {
                if (transfer->reply)
                    readDownload(transfer.get());
                keepPartialDownload(transfer.get(), false);
                if (!transfer->tempPath.isEmpty()) {
                    // Not kept: its temporary file goes below, and the download never took the
                    // file's place.
                    forgetKeptDownload(transfer.get());
                    forgetTransferInFlight(transfer->item->_file);
                }
            }
        }
        forgetEntriesAhead();
        commitJournal();
    }
    _folderCreations.clear();
    _files.clear();
    _folderRemovals.clear();
    _uploadsIntoFolder.clear();
    _uploadsWithoutEtag.clear();
    _awaitingCommit.clear();
    _entryCommitTimer.stop();
    auto transfers = std::move(_transfers);
    _transfers.clear();
    for (auto &transfer : transfers) {
        if (transfer->reply) {
            transfer->reply->disconnect(this);
            transfer->reply->abort();
            transfer->reply->deleteLater();
        }
        if (transfer->file)
            transfer->file->close();
        if (transfer->chunked) {
            transfer->chunked->abort();
            transfer->chunked->deleteLater();
        }
        if (!transfer->tempPath.isEmpty()) {
            qCInfo(lcPropagator) << "Removing the partial download of" << transfer->item->_file;
            _fileSystem->remove(transfer->tempPath);
        }
    }
}

void Propagator::scheduleNext()
{
    if (_scheduling)
        return; // the loop further up the stack goes on
    _scheduling = true;
    const QPointer<Propagator> guard(this);
    while (guard && !_aborted && !_finished) {
        // Items finishing their local work after their transfer count as running here.
        const bool busy = _running > 0 || !_releasedSlots.isEmpty();
        if (!_folderCreations.empty()) {
            if (busy && !mayCreateAlongside(*_folderCreations.front()))
                break;
            auto item = _folderCreations.front();
            _folderCreations.pop_front();
            startItem(item);
            continue;
        }
        if (!_files.empty()) {
            // Nothing goes into a new server folder before the server confirmed its creation.
            if (_foldersBeingCreated > 0 || requestsInFlight() >= maxRunning(*_files.front()))
                break;
            auto item = _files.front();
            _files.pop_front();
            startItem(item);
            continue;
        }
        // Uploads that wait for their folders' listings hold up nothing else any more.
        if (_running == 0 && !_moreToCome && !_uploadsWithoutEtag.isEmpty())
            listFoldersOfUploads();
        // Nothing is removed, and the run does not end, before all of its items are known.
        if (busy || _moreToCome)
            break;
        if (!_folderRemovals.empty()) {
            auto item = _folderRemovals.front();
            _folderRemovals.pop_front();
            startItem(item);
            continue;
        }
        _finished = true;
        _scheduling = false;
        forgetEntriesAhead();
        commitJournal();
        qCInfo(lcPropagator) << "Propagation finished" << (_anyError ? "with errors" : "successfully");
        reportFailedHydrations();
        if (!guard)
            return;
        Q_EMIT finished(!_anyError);
        return;
    }
    if (!guard)
        return;
    _scheduling = false;
    shareFreePlacesWithChunks();
}

int Propagator::requestsInFlight() const
{
    int requests = _running;
    for (const auto &transfer : _transfers) {
        if (transfer->chunked)
            requests += qMax(0, transfer->chunked->chunksInFlight() - 1);
    }
    return requests;
}

void Propagator::shareFreePlacesWithChunks()
{
    if (_aborted || _finished || requestsInFlight() >= _parallelJobs)
        return;
    // A chunk that fails to start ends its transfer: the list may change meanwhile.
    QList<QPointer<ChunkedUpload>> uploads;
    for (const auto &transfer : _transfers) {
        if (transfer->chunked)
            uploads.append(transfer->chunked);
    }
    for (const QPointer<ChunkedUpload> &upload : std::as_const(uploads)) {
        if (_aborted || requestsInFlight() >= _parallelJobs)
            return;
        if (upload)
            upload->sendWaitingChunks();
    }
}

bool Propagator::isNewRemoteFolder(const SyncFileItem &item) const
{
    return item._instruction == InstructionNew && item._direction == SyncFileItem::Up && item.isDirectory()
        && item._status == SyncFileItem::NoStatus && !isPlaceholderItem(item);
}

bool Propagator::mayCreateAlongside(const SyncFileItem &next) const
{
    // Only new server folders are made side by side, and only beside each other: each is one
    // request, and one after the other they would cost a round trip each.
    if (!isNewRemoteFolder(next) || _running >= _parallelJobs || !_releasedSlots.isEmpty()
        || _running != _remoteFolderCreations.size())
        return false;
    // Nothing goes into a new server folder before the server confirmed its creation.
    return std::none_of(_remoteFolderCreations.cbegin(), _remoteFolderCreations.cend(), [&next](const QString &folder) {
        return next._file.startsWith(folder) && next._file.size() > folder.size() && next._file.at(folder.size()) == QLatin1Char('/');
    });
}

int Propagator::maxRunning(const SyncFileItem &next) const
{
    // At most the configured number of transfers move at once. Small ones are queued ahead only
    // where one connection limit keeps them waiting (libcurl's, or a single manager's): with
    // transfers spread over several managers, each would open a connection of its own for them.
    if (!_transfersThroughCurl)
        _transfersThroughCurl = !_account || _account->sendsTransfersThroughCurl(_account->davUrl());
    const bool oneLimit = *_transfersThroughCurl;
    const int managers = oneLimit ? 1 : qMax(1, _account->transferAccessManagerCount());
    if (connectionsPerServer * managers > _parallelJobs || next.isDirectory() || next._size > smallTransferSize)
        return _parallelJobs;
    return 2 * _parallelJobs;
}

void Propagator::startItem(const SyncFileItemPtr &item)
{
    ++_running;
    if (isCaseClashDownload(*item)) {
        download(item);
        return;
    }
    if (item->_status != SyncFileItem::NoStatus && item->hasErrorStatus()) {
        // Decided as an error already (a file against a folder, a server folder that could not
        // be listed): only reported. A failure of the server is the run's, not the item's.
        if (item->_httpErrorCode != 0 && isConnectionFailure(item->_httpErrorCode))
            failItem(item, item->_httpErrorCode, item->_errorString, true);
        else
            done(item, item->_status, item->_errorString);
        return;
    }
    if (!_failedMoves.isEmpty()) {
        if (const QString moved = failedMoveAbove(item->_file); !moved.isEmpty()) {
            done(item, SyncFileItem::SoftError,
                 tr("\"%1\" could not be moved; it is synchronised again by the next run.").arg(moved));
            return;
        }
    }
    if (item->_instruction != InstructionRemove) {
        // Below a folder that could not be created (or synchronised) nothing is tried.
        if (const QString ancestor = failedAncestor(item->_file); !ancestor.isEmpty()) {
            done(item, SyncFileItem::SoftError,
                 tr("The folder \"%1\" could not be synchronised; nothing inside it is.").arg(ancestor));
            return;
        }
    }
    if (waitsForEarlierError(*item)) {
        done(item, item->_status, item->_errorString);
        return;
    }
    if (item->_instruction == InstructionTypeChange) {
        changeType(item);
        return;
    }
    if (item->_instruction == InstructionConflict && _localTree.contains(item->_file)
        && _localTree.value(item->_file).isDirectory != item->isDirectory()) {
        keepLocalAsConflictCopy(item);
        return;
    }
    if (!_placeholderSuffix.isEmpty() && propagatePlaceholder(item))
        return;
    switch (item->_instruction) {
    case InstructionNew:
    case InstructionSync:
    case InstructionConflict:
        createInPlace(item);
        return;
    case InstructionRemove:
        if (item->_direction == SyncFileItem::Up)
            removeRemote(item);
        else
            removeLocal(item);
        return;
    case InstructionUpdateMetadata:
        updateMetadata(item);
        return;
    case InstructionRename:
        if (item->_direction == SyncFileItem::Up)
            moveRemote(item);
        else if (item->_direction == SyncFileItem::Down)
            moveLocal(item);
        else
            moveDone(item); // done on both sides already: only the records move
        return;
    case InstructionIgnore:
        // Left out of the sync (a symbolic link): only reported.
        done(item, item->_status == SyncFileItem::NoStatus ? SyncFileItem::FileIgnored : item->_status, item->_errorString);
        return;
    default:
        done(item, SyncFileItem::NormalError, tr("This item cannot be synchronised."));
        return;
    }
}

void Propagator::done(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &error)
{
    if (_aborted)
        return; // an answer that came after the end
    if (!_typeChangeRemovals.isEmpty()) {
        if (const SyncFileItemPtr changed = _typeChangeRemovals.take(item.get())) {
            oldTypeRemoved(changed, *item, status, error);
            return;
        }
    }
    if (status == SyncFileItem::Success && item->_direction == SyncFileItem::Up && isConflictCopyUpload(*item)) {
        // The copy is on the server now too, but the user still has two versions to choose from.
        done(item, SyncFileItem::Conflict, conflictCopyText(conflictBaseOf(_journal, item->_file)));
        return;
    }
    if (status == SyncFileItem::Success && !_restorations.isEmpty() && _restorations.contains(item->_file)) {
        done(item, SyncFileItem::Restoration, tr("Not allowed to remove; restored from the server."));
        return;
    }
    item->_status = status;
    item->_errorString = error;
    if (status == SyncFileItem::Success && (item->_instruction == InstructionRemove || item->_instruction == InstructionRename))
        forgetConflictCopy(item->_file);
    if (status == SyncFileItem::NormalError || status == SyncFileItem::FatalError)
        _anyError = true;
    if (item->hasErrorStatus()) {
        _failedPaths.insert(item->_file);
        if (item->_instruction == InstructionRename)
            moveFailed(item);
        if (_vfs && item->_type == ItemTypeVirtualFileDownload && status != SyncFileItem::BlacklistedError) {
            // The user waits for this file (opened or pinned): the end of the run says why it did
            // not come. Not again while it only waits for its next try: nothing was tried.
            if (_failedHydrations.count++ == 0)
                _failedHydrations = {1, int(status), item->_httpErrorCode, error, item->_file};
        }
        qCWarning(lcPropagator) << "Item" << item->_file << "failed:" << error;
    }
    uploadSettled(*item);
    updateErrorBlacklist(*item);
    // A failed transfer may still have reached the other side: its entry stays for the next run.
    if (!item->hasErrorStatus())
        forgetTransferInFlight(item->_file);
    if (!_releasedSlots.remove(item.get()))
        --_running;
    commitJournalNowAndThen();
    const QPointer<Propagator> guard(this);
    // The copies made while working on the item are there whatever became of the item itself.
    if (!_keptCopies.isEmpty()) {
        for (const SyncFileItemPtr &copy : _keptCopies.take(item->_file)) {
            Q_EMIT conflictCopyKept(copy);
            if (!guard)
                return;
        }
    }
    Q_EMIT itemCompleted(item);
    if (guard)
        scheduleNext();
}

void Propagator::reportFailedHydrations()
{
    if (!_vfs || _failedHydrations.count == 0)
        return;
    const FailedHydrations failed = std::exchange(_failedHydrations, {});
    QString error = failed.error;
    if (failed.count > 1) {
        qCWarning(lcPropagator) << failed.count << "files could not be hydrated in this run";
        //: %1 is the error of the first file; %n the number of further files that failed
        error = tr("%1 (%n more file(s) could not be downloaded either)", nullptr, failed.count - 1).arg(failed.error);
    }
    Q_EMIT _vfs->failureHydrating(failed.status, failed.httpCode, error, failed.file);
}

bool Propagator::releaseTransferSlot(const SyncFileItemPtr &item)
{
    if (_releasedSlots.contains(item.get()))
        return !_aborted;
    --_running;
    _releasedSlots.insert(item.get());
    const QPointer<Propagator> guard(this);
    scheduleNext();
    return guard && !_aborted;
}

void Propagator::failWithReply(const SyncFileItemPtr &item, QNetworkReply *reply)
{
    const int code = httpStatus(reply);
    if ((code == 401 || reply->error() == QNetworkReply::AuthenticationRequiredError)
        && _account->isOwnOrigin(reply->url())) {
        stopForRefusedCredentials(item, reply);
        return;
    }
    // A request the client did not send for what the server put into it fails the item alone.
    const bool notSent = RefusedReply::wasRefused(reply);
    const bool brokenOff = brokeOff(reply);
    if (!notSent && serverUnreachable(code, brokenOff)) {
        if (const auto wait = RetryAfter::of(reply); wait && (!_retryAfter || *wait > *_retryAfter))
            _retryAfter = wait;
        stopSending(replyError(reply));
    }
    failItem(item, code, replyError(reply), !notSent && (brokenOff || isConnectionFailure(code)));
}

void Propagator::failItem(const SyncFileItemPtr &item, int httpCode, const QString &error, bool connectionFailure)
{
    item->_httpErrorCode = static_cast<quint16>(httpCode);
    if (connectionFailure) {
        // Not the item's fault: the run fails as a whole and is tried again; no blacklist.
        if (_connectionError.isEmpty())
            _connectionError = error;
        _connectionFailures.insert(item->_file);
    }
    done(item, SyncFileItem::NormalError, error);
}

void Propagator::stopSending(const QString &why)
{
    if (_stoppedSending)
        return;
    _stoppedSending = true;
    _anyError = true;
    // Each further request would meet the same: the transfers under way end as they do, and
    // the items not started wait for the next run, which comes once the server answers again.
    qCWarning(lcPropagator) << "The server cannot be reached or asks to wait (" << why << "); not starting"
                            << _folderCreations.size() + _files.size() + _folderRemovals.size() << "further items";
    _folderCreations.clear();
    _files.clear();
    _folderRemovals.clear();
}

void Propagator::stopForRefusedCredentials(const SyncFileItemPtr &item, QNetworkReply *reply)
{
    if (_aborted || _finished)
        return;
    qCWarning(lcPropagator) << "The server refused the credentials for" << item->_file << "(" << replyError(reply)
                            << "); the run stops";
    item->_httpErrorCode = 401;
    _credentialsRefused = true;
    _anyError = true;
    _connectionError = tr("The server refused the credentials; files are synchronised again once you sign in.");
    // Files the user waits for (opened or pinned) are still told apart: the end of the run says
    // why they did not come.
    if (_vfs) {
        QList<SyncFileItemPtr> hydrations;
        if (item->_type == ItemTypeVirtualFileDownload)
            hydrations.append(item);
        for (const auto &transfer : _transfers) {
            if (transfer->item->_type == ItemTypeVirtualFileDownload)
                hydrations.append(transfer->item);
        }
        for (const auto &hydration : std::as_const(hydrations)) {
            if (_failedHydrations.count++ == 0)
                _failedHydrations = {1, int(SyncFileItem::NormalError), 401, _connectionError, hydration->_file};
        }
    }
    // Stops the transfers under way, keeping what is worth going on with, and commits the
    // journal; from here on nothing is started or reported but the end.
    abort();
    _finished = true;
    const QPointer<Propagator> guard(this);
    reportFailedHydrations();
    if (!guard)
        return;
    Q_EMIT _account->invalidCredentials();
    if (!guard)
        return;
    Q_EMIT finished(false);
}

void Propagator::failJournalWrite(const SyncFileItemPtr &item)
{
    stopForJournalError();
    done(item, SyncFileItem::FatalError, _journalError);
}

void Propagator::stopForJournalError()
{
    // Without its journal the run cannot tell later what it did: no further item starts.
    // The reason now: later calls on the journal may hide it.
    if (_journalError.isEmpty())
        _journalError = _journal ? _journal->failureText(tr("Could not write the sync journal."))
                                 : tr("Could not write the sync journal.");
    _anyError = true;
    _folderCreations.clear();
    _files.clear();
    _folderRemovals.clear();
}

bool Propagator::waitsForEarlierError(SyncFileItem &item)
{
    if (!_blacklistInUse || !_journal || item._instruction == InstructionUpdateMetadata)
        return false;
    const SyncJournalErrorBlacklistRecord entry = _journal->errorBlacklistEntry(item._file);
    if (!entry.isValid())
        return false;
    // A change on either side since the last try is worth a new try at once.
    if (entry._lastTryEtag != item._etag || entry._lastTryModtime != item._modtime)
        return false;
    const qint64 retryAt = entry._lastTryTime + entry._ignoreDuration;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (now >= retryAt)
        return false;
    qCInfo(lcPropagator) << "Skipping" << item._file << "until" << retryAt << "after" << entry._retryCount
                         << "failures:" << entry._errorString;
    item._status = SyncFileItem::BlacklistedError;
    //: %1 is the error of the last try, %2 a duration such as "3 minutes"
    item._errorString = tr("%1 (skipped after an earlier failure; tried again in %2)")
                            .arg(entry._errorString, Utility::durationToDescriptiveString1(quint64(retryAt - now) * 1000));
    return true;
}

void Propagator::updateErrorBlacklist(const SyncFileItem &item)
{
    if (!_journal)
        return;
    switch (item._status) {
    case SyncFileItem::Success:
    case SyncFileItem::Conflict:
        // An entry left behind only delays a later failure's retry; the item itself is done.
        if (_blacklistInUse && !_journal->wipeErrorBlacklistEntry(item._file))
            qCWarning(lcPropagator) << "Could not take" << item._file << "off the error blacklist";
        return;
    case SyncFileItem::NormalError:
        if (!_connectionFailures.contains(item._file))
            break;
        return;
    default:
        return;
    }
    SyncJournalErrorBlacklistRecord entry;
    if (_blacklistInUse)
        entry = _journal->errorBlacklistEntry(item._file);
    entry._retryCount = entry.isValid() ? entry._retryCount + 1 : 1;
    entry._file = item._file;
    entry._errorString = item._errorString;
    entry._errorCategory = item._httpErrorCode == 507 ? SyncJournalErrorBlacklistRecord::Category::InsufficientRemoteStorage
                                                      : SyncJournalErrorBlacklistRecord::Category::Normal;
    entry._lastTryEtag = item._etag;
    entry._lastTryModtime = item._modtime;
    entry._lastTryTime = QDateTime::currentSecsSinceEpoch();
    entry._ignoreDuration = errorRetryDelay(entry._retryCount).count();
    entry._requestId = item._requestId;
    if (!_journal->setErrorBlacklistEntry(entry)) {
        // The item is tried again by the next run: nothing is lost but the back-off.
        qCWarning(lcPropagator) << "Could not put" << item._file << "on the error blacklist";
        return;
    }
    _blacklistInUse = true;
    qCInfo(lcPropagator) << item._file << "failed" << entry._retryCount << "times; next try in" << entry._ignoreDuration
                         << "s";
}

QString Propagator::failedAncestor(const QString &path) const
{
    qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    while (slash > 0) {
        const QString ancestor = path.left(slash);
        if (_failedPaths.contains(ancestor))
            return ancestor;
        slash = ancestor.lastIndexOf(QLatin1Char('/'));
    }
    return {};
}

QNetworkReply *Propagator::sendRequest(const QByteArray &verb, const QString &path, QNetworkRequest request,
                                       QIODevice *data)
{
    // Worked out once per run rather than once per request: it reads system files.
    if (_userAgent.isEmpty())
        _userAgent = Utility::userAgentString();
    request.setRawHeader("User-Agent", _userAgent);
    const QUrl url = joinUrlPath(_account->davUrl(), _remotePath + QLatin1Char('/') + path);
    // Data comes or goes all the time while a file is transferred; the other requests may
    // wait for a server that has much to do (a folder moved with all in it).
    const bool transfer = verb == "GET" || verb == "PUT";
    request.setTransferTimeout(int((transfer ? stallTimeout() : httpTimeout()).count()));
    return _account->sendTransferRequest(verb, url, request, data);
}

Propagator::Transfer *Propagator::addTransfer(const SyncFileItemPtr &item)
{
    _transfers.push_back(std::make_unique<Transfer>());
    Transfer *transfer = _transfers.back().get();
    transfer->item = item;
    return transfer;
}

void Propagator::endTransfer(Transfer *transfer)
{
    _awaitingCommit.removeOne(transfer);
    for (auto it = _transfers.begin(); it != _transfers.end(); ++it) {
        if (it->get() != transfer)
            continue;
        if (transfer->reply) {
            transfer->reply->disconnect(this);
            transfer->reply->deleteLater();
        }
        if (transfer->file)
            transfer->file->close();
        if (transfer->chunked) {
            transfer->chunked->abort();
            transfer->chunked->deleteLater();
        }
        if (!transfer->tempPath.isEmpty()) {
            // The download never took the file's place.
            forgetKeptDownload(transfer);
            forgetTransferInFlight(transfer->item->_file);
            _fileSystem->remove(transfer->tempPath);
        }
        _transfers.erase(it);
        return;
    }
}

QString Propagator::replyError(QNetworkReply *reply)
{
    const int code = httpStatus(reply);
    // A connection that broke after the answer's head (a download cut off part-way) failed for
    // that reason, not for the status it began with.
    if (code != 0 && !brokeOff(reply)) {
        return tr("Server replied \"%1 %2\"")
            .arg(code)
            .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
    }
    // The run disconnects from what it aborts itself: a reply ended "canceled" timed out.
    return NetworkErrorText::ofReply(reply);
}

bool Propagator::localFileUnchanged(const QString &path) const
{
    const LocalStat now = localStat(*_fileSystem, localFilePath(path));
    const auto seen = _localTree.constFind(path);
    if (seen == _localTree.cend())
        return !now.exists;
    return now.asSeen(*seen);
}

bool Propagator::localFolderHasEntries(const QString &folder) const
{
    std::vector<LocalFileSystem::Entry> entries;
    (void)_fileSystem->list(localFilePath(folder), entries);
    return !entries.empty();
}

Propagator::Leftovers Propagator::localLeftovers(const QString &folder, QStringList &deletable) const
{
    Leftovers leftovers = Leftovers::Deletable;
    // A folder that cannot be listed (gone meanwhile) holds nothing to keep.
    std::vector<LocalFileSystem::Entry> entries;
    (void)_fileSystem->list(localFilePath(folder), entries);
    for (const LocalFileSystem::Entry &entry : entries) {
        const QString path = folder + QLatin1Char('/') + QFile::decodeName(entry.name);
        const bool isDirectory = entry.stat.isDirectory;
        if (isDirectory && _keptForExcludedFiles.contains(path)) {
            leftovers = Leftovers::Excluded;
            continue;
        }
        switch (_localExclusion ? _localExclusion(path, isDirectory) : ExcludedFiles::Match::NotExcluded) {
        case ExcludedFiles::Match::NotExcluded:
            return Leftovers::Synchronisable;
        case ExcludedFiles::Match::Excluded:
            leftovers = Leftovers::Excluded;
            break;
        case ExcludedFiles::Match::ExcludedAndDeletable:
            deletable.append(path);
            break;
        }
    }
    return leftovers;
}

void Propagator::keepForExcludedFiles(const SyncFileItemPtr &item)
{
    // Removing the folder again in every run would fail in every run; uploading it would bring
    // back what the server removed. The journal forgets it, and discovery leaves it out while it
    // holds nothing else.
    if (_journal) {
        bool ok = false;
        QStringList kept = _journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncKeptLocalFolders, &ok);
        kept.append(item->_file + QLatin1Char('/'));
        if (!ok || !_journal->deleteFileRecord(item->_file, true)
            || !_journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncKeptLocalFolders, kept)) {
            failJournalWrite(item);
            return;
        }
    }
    _keptForExcludedFiles.insert(item->_file);
    qCInfo(lcPropagator) << "Keeping" << item->_file << "here for the excluded files in it";
    done(item, SyncFileItem::FileIgnored,
         tr("The folder was removed on the server; it stays here for the files in it that are not synchronised."));
}

void Propagator::reportLocalWrite(const QString &path)
{
    if (!path.isEmpty() && path != QLatin1String("."))
        Q_EMIT localPathWritten(path);
}

bool Propagator::hasFailedBelow(const QString &folder) const
{
    const QString prefix = folder + QLatin1Char('/');
    for (const auto &path : _failedPaths) {
        if (path.startsWith(prefix))
            return true;
    }
    return false;
}

bool Propagator::writeRecord(const SyncFileItem &item, const QString &localFile)
{
    if (!_journal)
        return true;
    SyncJournalFileRecord record = item.toSyncJournalFileRecordWithInode(localFile);
    if (!_placeholderSuffix.isEmpty() && !item.isDirectory() && !adjustPlaceholderRecord(item, record))
        return false;
    if (const auto result = _journal->setFileRecord(record); !result) {
        qCWarning(lcPropagator) << "Could not write the journal record of" << item._file << result.error();
        return false;
    }
    return true;
}

void Propagator::beginJournalBatch()
{
    if (!_journal || _aborted || _finished)
        return;
    _itemsSinceCommit = 0;
    if (_journal->beginTransaction())
        _commitTimer.start();
}

void Propagator::commitJournalNowAndThen()
{
    if (++_itemsSinceCommit < itemsPerCommit)
        return;
    commitJournal();
    beginJournalBatch();
}

void Propagator::commitJournal()
{
    _commitTimer.stop();
    _itemsSinceCommit = 0;
    if (!_journal || _journal->commitTransaction()) {
        ++_commits;
        return;
    }
    // The records of the items since the last commit are lost. Those items are done on both
    // sides: the next run finds them equal and records them again.
    qCWarning(lcPropagator) << "Could not commit the sync journal";
    stopForJournalError();
}

// Folders ---------------------------------------------------------------------------------

void Propagator::createRemoteFolder(const SyncFileItemPtr &item)
{
    ++_foldersBeingCreated;
    const bool alongside = isNewRemoteFolder(*item);
    if (alongside)
        _remoteFolderCreations.insert(item->_file);
    auto *reply = sendRequest("MKCOL", item->_file, QNetworkRequest());
    connect(reply, &QNetworkReply::finished, this, [this, item, reply, alongside] {
        reply->deleteLater();
        if (_aborted)
            return; // the journal may be gone already
        const int code = httpStatus(reply);
        if (code == 405) {
            // Something is at that path already: what we want only if it is a folder.
            checkExistingRemoteFolder(item, alongside);
            return;
        }
        remoteFolderCreationEnded(item, alongside);
        if (reply->error() != QNetworkReply::NoError) {
            failWithReply(item, reply);
            return;
        }
        if (code == 201) {
            item->_etag = normalizedEtag(reply->rawHeader("OC-ETag"));
            item->_fileId = reply->rawHeader("OC-FileId");
        }
        // A folder made again on the server (removed there while something below it stays
        // here): the records below it tell of the folder that was removed. A run that ends
        // before it went through them would leave them trusted under the new ETag; the next
        // run lists the folder instead.
        if (SyncJournalFileRecord known; _journal && _journal->getFileRecord(item->_file, &known) && known.isValid())
            item->_etag = SyncJournalDb::invalidEtag();
        recordRemoteFolder(item);
    });
}

void Propagator::checkExistingRemoteFolder(const SyncFileItemPtr &item, bool alongside)
{
    // Nothing goes into the folder before it is known to be one.
    auto *reply = sendPropfind(item->_file, 0);
    connect(reply, &QNetworkReply::finished, this, [this, item, reply, alongside] {
        reply->deleteLater();
        if (_aborted)
            return; // the journal may be gone already
        remoteFolderCreationEnded(item, alongside);
        const int code = httpStatus(reply);
        if (reply->error() != QNetworkReply::NoError || code != 207) {
            failWithReply(item, reply);
            return;
        }
        QList<WebDav::Response> responses;
        if (!WebDav::parseMultiStatus(reply->readAll(), &responses) || responses.size() != 1) {
            failItem(item, code, tr("The server sent an unexpected answer."), false);
            return;
        }
        if (!responses.first().isCollection) {
            // A file came to the server since discovery: nothing goes into it, and the next run
            // handles the file and the local folder as it handles any such pair.
            qCInfo(lcPropagator) << "A file is on the server where the folder" << item->_file << "was to be created";
            _anotherSyncNeeded = true;
            done(item, SyncFileItem::SoftError, tr("A file on the server is in the way of the folder; it is kept."));
            return;
        }
        recordRemoteFolder(item);
    });
}

void Propagator::remoteFolderCreationEnded(const SyncFileItemPtr &item, bool alongside)
{
    --_foldersBeingCreated;
    if (alongside)
        _remoteFolderCreations.remove(item->_file);
}

void Propagator::recordRemoteFolder(const SyncFileItemPtr &item)
{
    if (!writeRecord(*item, localFilePath(item->_file))) {
        failJournalWrite(item);
        return;
    }
    done(item, SyncFileItem::Success);
}

void Propagator::createLocalFolder(const SyncFileItemPtr &item)
{
    const QString path = localFilePath(item->_file);
    const LocalStat existing = localStat(*_fileSystem, path);
    if (existing.exists && !existing.isDirectory) {
        done(item, SyncFileItem::NormalError, tr("A file is in the way of the folder."));
        return;
    }
    if (!existing.exists && !_fileSystem->makeFolders(path)) {
        done(item, SyncFileItem::NormalError, tr("Could not create the folder."));
        return;
    }
    if (!existing.exists)
        reportLocalWrite(item->_file);
    if (!writeRecord(*item, path) || !dropPlaceholderOfFolder(item->_file)) {
        failJournalWrite(item);
        return;
    }
    done(item, SyncFileItem::Success);
}

void Propagator::updateMetadata(const SyncFileItemPtr &item)
{
    if (!writeRecord(*item, localFilePath(item->_file))) {
        failJournalWrite(item);
        return;
    }
    done(item, SyncFileItem::Success);
}

// Removals --------------------------------------------------------------------------------

void Propagator::removeRemote(const SyncFileItemPtr &item)
{
    if (item->isDirectory()) {
        if (hasFailedBelow(item->_file)) {
            done(item, SyncFileItem::SoftError,
                 tr("The folder is not removed from the server: something inside it could not be synchronised."));
            return;
        }
        removeRemoteChecked(item, true);
        return;
    }
    // Only the version discovery saw is removed: a file changed on the server meanwhile stays.
    if (item->_etag.isEmpty()) {
        removeRemoteChecked(item, false);
        return;
    }
    sendDelete(item, item->_etag, true);
}

void Propagator::keepRemote(const SyncFileItemPtr &item)
{
    // The next run finds the server's version and brings it back.
    _anotherSyncNeeded = true;
    done(item, SyncFileItem::SoftError,
         item->isDirectory() ? tr("The folder has new content on the server; it is kept.")
                             : tr("The file changed on the server during the sync; it is kept."));
}

void Propagator::removeRemoteChecked(const SyncFileItemPtr &item, bool withPrecondition)
{
    auto *reply = sendPropfind(item->_file, item->isDirectory() ? 1 : 0);
    connect(reply, &QNetworkReply::finished, this, [this, item, reply, withPrecondition] {
        reply->deleteLater();
        if (_aborted)
            return; // the journal may be gone already
        const int code = httpStatus(reply);
        if (code == 404) {
            removedRemotely(item);
            return;
        }
        QList<WebDav::Response> responses;
        if (reply->error() != QNetworkReply::NoError || code != 207) {
            failWithReply(item, reply);
            return;
        }
        if (!WebDav::parseMultiStatus(reply->readAll(), &responses)) {
            failItem(item, code, tr("The server sent an unexpected answer."), false);
            return;
        }
        const QString self = WebDav::withoutTrailingSlash(
            joinUrlPath(_account->davUrl(), _remotePath + QLatin1Char('/') + item->_file).path());
        QByteArray etag;
        bool found = false;
        for (const auto &response : std::as_const(responses)) {
            const QString href = WebDav::withoutTrailingSlash(response.href);
            if (href == self) {
                found = true;
                etag = normalizedEtag(response.properties.value(DavProperty::etag.key()).toString().toUtf8());
                if (response.isCollection != item->isDirectory()) {
                    keepRemote(item);
                    return;
                }
                continue;
            }
            // A member that discovery did not leave out on purpose is new: the folder stays.
            const QString member = item->_file + href.mid(self.size());
            if (!href.startsWith(self + QLatin1Char('/')) || !_remoteLeftOut || !_remoteLeftOut(member, response.isCollection)) {
                qCInfo(lcPropagator) << "Not removing" << item->_file << "from the server: it holds" << href;
                keepRemote(item);
                return;
            }
        }
        if (!found) {
            failItem(item, code, tr("The server sent an unexpected answer."), false);
            return;
        }
        if (!item->isDirectory() && etag != item->_etag) {
            keepRemote(item);
            return;
        }
        sendDelete(item, withPrecondition ? etag : QByteArray(), withPrecondition);
    });
}

void Propagator::sendDelete(const SyncFileItemPtr &item, const QByteArray &etag, bool checkAgainOnMismatch)
{
    QNetworkRequest request;
    if (!etag.isEmpty())
        request.setRawHeader("If-Match", '"' + etag + '"');
    auto *reply = sendRequest("DELETE", item->_file, request);
    connect(reply, &QNetworkReply::finished, this, [this, item, reply, checkAgainOnMismatch] {
        reply->deleteLater();
        if (_aborted)
            return; // the journal may be gone already
        const int code = httpStatus(reply);
        if (code == 412) {
            // Either it changed, or the server's ETags never match (weak ones do not): look.
            if (checkAgainOnMismatch)
                removeRemoteChecked(item, false);
            else
                keepRemote(item);
            return;
        }
        if (code == 403) {
            restoreRefused(item, tr("The server does not allow removing it; it is restored from the server."));
            return;
        }
        // 404: it is gone already.
        if (reply->error() != QNetworkReply::NoError && code != 404) {
            failWithReply(item, reply);
            return;
        }
        removedRemotely(item);
    });
}

void Propagator::restoreRefused(const SyncFileItemPtr &item, const QString &why)
{
    // The server keeps its entry as it was. Tried again, it would be refused again on every
    // run: the journal forgets the entry and what it holds instead, so that the next run finds
    // it new on the server and brings it back, as for an entry the permissions protect. What
    // was moved here is then a new entry of its own; nothing here is removed.
    qCInfo(lcPropagator) << "The server refused to" << (item->_instruction == InstructionRename ? "move" : "remove")
                         << item->_file << "; bringing it back";
    const QString path = recordPath(item->_file, *item);
    if (_journal
        && (!_journal->deleteFileRecord(path, true) || !_journal->schedulePathForRemoteDiscovery(path)
            || !_journal->wipeErrorBlacklistEntry(item->_file))) {
        failJournalWrite(item);
        return;
    }
    _anotherSyncNeeded = true;
    done(item, SyncFileItem::Restoration, why);
}

void Propagator::removedRemotely(const SyncFileItemPtr &item)
{
    if (_journal && !_journal->deleteFileRecord(recordPath(item->_file, *item), item->isDirectory())) {
        failJournalWrite(item);
        return;
    }
    done(item, SyncFileItem::Success);
}

QNetworkReply *Propagator::sendPropfind(const QString &path, int depth)
{
    auto *body = new QBuffer;
    body->setData(WebDav::propfindBody({DavProperty::resourceType, DavProperty::etag, DavProperty::lastModified,
                                        DavProperty::contentLength, DavProperty::size, DavProperty::fileId, DavProperty::id,
                                        DavProperty::permissions}));
    body->open(QIODevice::ReadOnly);
    QNetworkRequest request;
    request.setRawHeader("Depth", QByteArray::number(depth));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/xml; charset=utf-8"));
    auto *reply = sendRequest("PROPFIND", path, request, body);
    body->setParent(reply);
    NetworkErrorText::limitAnswer(reply, depth == 0 ? AbstractNetworkJob::defaultMaxAnswerSize : WebDav::maxListingSize());
    return reply;
}

void Propagator::removeLocal(const SyncFileItemPtr &item)
{
    const QString path = localFilePath(item->_file);
    if (item->isDirectory()) {
        if (hasFailedBelow(item->_file)) {
            done(item, SyncFileItem::SoftError,
                 tr("The folder is kept: something inside it could not be synchronised."));
            return;
        }
        const LocalStat now = localStat(*_fileSystem, path);
        if (now.exists) {
            QStringList deletable;
            const Leftovers leftovers = localLeftovers(item->_file, deletable);
            bool removed = false;
            if (leftovers == Leftovers::Deletable) {
                for (const QString &entry : std::as_const(deletable)) {
                    const QString entryPath = localFilePath(entry);
                    if (!_fileSystem->removeRecursively(entryPath))
                        qCWarning(lcPropagator) << "Could not remove the excluded" << entry << "of a removed folder";
                }
                // Fails when something came in meanwhile: it stays.
                removed = _fileSystem->removeFolder(path);
            } else if (_moveToTrash) {
                removed = _fileSystem->moveToTrash(path);
            } else if (leftovers == Leftovers::Excluded && !_typeChangeRemovals.contains(item.get())) {
                keepForExcludedFiles(item);
                return;
            }
            if (removed)
                reportLocalWrite(item->_file);
            if (!removed) {
                done(item, SyncFileItem::NormalError,
                     leftovers == Leftovers::Deletable
                         ? tr("Could not remove the folder.")
                         : tr("The folder was removed on the server but still holds files that are not synchronised."));
                return;
            }
        }
        if (_journal && !_journal->deleteFileRecord(item->_file, true)) {
            failJournalWrite(item);
            return;
        }
        done(item, SyncFileItem::Success);
        return;
    }

    if (!localFileUnchanged(item->_file)) {
        _anotherSyncNeeded = true;
        done(item, SyncFileItem::SoftError, tr("The file changed during the sync; it is kept."));
        return;
    }
    if (QFileInfo::exists(path)) {
        QString error;
        const bool removed = _moveToTrash ? _fileSystem->moveToTrash(path) : _fileSystem->remove(path, &error);
        if (!removed) {
            done(item, SyncFileItem::NormalError,
                 error.isEmpty() ? tr("Could not remove the file.") : tr("Could not remove the file: %1").arg(error));
            return;
        }
        reportLocalWrite(item->_file);
    }
    if (_journal && !_journal->deleteFileRecord(item->_file)) {
        failJournalWrite(item);
        return;
    }
    done(item, SyncFileItem::Success);
}

// Transfers -------------------------------------------------------------------------------

void Propagator::upload(const SyncFileItemPtr &item)
{
    const QString path = localFilePath(item->_file);
    const LocalStat before = localStat(*_fileSystem, path);
    if (!before.exists || before.isDirectory) {
        _anotherSyncNeeded = true;
        done(item, SyncFileItem::SoftError, tr("The file disappeared before it could be uploaded."));
        return;
    }
    if (!before.isRegularFile) {
        // Replaced since discovery by a named pipe, a socket, a device or a link: reading it
        // could wait forever, and its content is not the file's.
        _anotherSyncNeeded = true;
        done(item, SyncFileItem::SoftError,
             tr("The file was replaced by something that is not a regular file (a named pipe, a socket, a device "
                "or a link); it is not uploaded."));
        return;
    }
    if (FileSystem::isFileLocked(path, FileSystem::LockMode::SharedRead)) {
        Q_EMIT seenLockedFile(path);
        done(item, SyncFileItem::SoftError, tr("The file is locked by another program."));
        return;
    }
    Transfer *transfer = addTransfer(item);
    transfer->uploaded = before;
    // The server checks the checksum it is sent with the content. Without one, an edit in this
    // very tick would leave the record's size and time as they are: the record keeps a checksum
    // of its own, of the content read no later than it is sent, for the next run to compare the
    // file with.
    const bool sendsChecksum = !_checksumType.isEmpty();
    const QByteArray checksumType = uploadChecksumType(before.modtime);
    if (checksumType.isEmpty()) {
        sendUpload(transfer);
        return;
    }
    if (_chunking && before.size > _chunkSize && !mayHaveRecordedContent(*item, before.size)) {
        // The checksum is worked out while the chunks go, reading the file just ahead of them,
        // instead of reading the whole file once before the first chunk.
        sendChunkedUpload(transfer, checksumType, sendsChecksum);
        return;
    }
    computeChecksum(path, before.size, checksumType, [this, transfer, sendsChecksum](const QByteArray &checksum) {
        if (checksum.isEmpty()) {
            // Read errors show again when the upload reads the file.
            qCWarning(lcPropagator) << "Could not compute the checksum of" << transfer->item->_file;
        }
        (sendsChecksum ? transfer->checksum : transfer->recordedChecksum) = checksum;
        sendUpload(transfer);
    });
}

void Propagator::computeChecksum(const QString &path, qint64 size, const QByteArray &type,
                                 std::function<void(const QByteArray &)> then)
{
    // A file turned into a named pipe meanwhile gives no checksum (the upload then says why).
    const auto checksumOf = [](const QString &path, const QByteArray &type, const std::atomic<bool> *cancel) {
        QString error;
        return ChecksumReader::ofRegularFile(path, type, cancel, &error);
    };
    if (size <= synchronousChecksumSize) {
        then(checksumOf(path, type, nullptr));
        return;
    }
    // Big files are read on a worker thread, so that the event loop goes on meanwhile.
    auto *watcher = new QFutureWatcher<QByteArray>(this);
    connect(watcher, &QFutureWatcher<QByteArray>::finished, this, [this, watcher, then = std::move(then)] {
        watcher->deleteLater();
        if (_aborted)
            return;
        then(watcher->result());
    });
    const std::shared_ptr<std::atomic<bool>> cancel = _cancelWork;
    watcher->setFuture(
        QtConcurrent::run([path, type, cancel, checksumOf] { return checksumOf(path, type, cancel.get()); }));
}

QByteArray Propagator::uploadChecksumType(qint64 modtime) const
{
    if (!_checksumType.isEmpty())
        return _checksumType;
    return mayChangeUnseen(modtime, QDateTime::currentSecsSinceEpoch()) ? localChecksumType.toByteArray() : QByteArray();
}

bool Propagator::mayHaveRecordedContent(const SyncFileItem &item, qint64 size)
{
    if (!_journal || item._instruction != InstructionSync)
        return false;
    SyncJournalFileRecord record;
    return _journal->getFileRecord(item._file, &record) && record.isValid() && record._fileSize == size
        && !Checksums::find(record._checksumHeader, _checksumType).isEmpty();
}

bool Propagator::contentAsRecorded(const SyncFileItem &item, qint64 size, const QByteArray &checksum)
{
    if (checksum.isEmpty() || !_journal || item._instruction != InstructionSync)
        return false;
    SyncJournalFileRecord record;
    if (!_journal->getFileRecord(item._file, &record) || !record.isValid() || record._fileSize != size)
        return false;
    return Checksums::equal(Checksums::find(record._checksumHeader, Checksums::typeOf(checksum)), checksum);
}

void Propagator::sendUpload(Transfer *transfer)
{
    const SyncFileItemPtr item = transfer->item;
    const LocalStat before = transfer->uploaded;
    const QByteArray checksum = transfer->checksum;
    const QString path = localFilePath(item->_file);
    if (contentAsRecorded(*item, before.size, checksum)) {
        endTransfer(transfer);
        // Only the time (or the inode) changed: the server holds this content already.
        qCInfo(lcPropagator) << item->_file << "has the content of its last sync; recording it";
        item->_instruction = InstructionUpdateMetadata;
        item->_direction = SyncFileItem::None;
        item->_size = before.size;
        item->_modtime = before.modtime;
        item->_modtimeNsec = before.modtimeNsec;
        item->_inode = before.inode;
        item->_checksumHeader = checksum;
        if (!writeRecord(*item, path)) {
            failJournalWrite(item);
            return;
        }
        done(item, SyncFileItem::Success);
        return;
    }

    if (_chunking && before.size > _chunkSize) {
        sendChunkedUpload(transfer);
        return;
    }
    sendOnceRecorded(transfer, [this, transfer] { sendPut(transfer); });
}

void Propagator::sendPut(Transfer *transfer)
{
    const SyncFileItemPtr item = transfer->item;
    const LocalStat before = transfer->uploaded;
    const QByteArray checksum = transfer->checksum;
    const QString path = localFilePath(item->_file);
    transfer->body = std::make_unique<UploadDevice>(path, 0, before.size, _bandwidth);
    transfer->body->setExpectedState(before.asFileStat());
    if (!transfer->body->open(QIODevice::ReadOnly)) {
        const QString error = transfer->body->errorString();
        const bool changed = transfer->body->fileChanged();
        endTransfer(transfer);
        if (changed) {
            // Saved again since it was examined: sent now, it would go with the size, time and
            // checksum of the version before.
            _anotherSyncNeeded = true;
            done(item, SyncFileItem::SoftError, tr("The file changed while it was uploaded; it is uploaded again."));
            return;
        }
        done(item, SyncFileItem::NormalError, tr("Could not read the file: %1").arg(error));
        return;
    }

    QNetworkRequest request;
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    request.setHeader(QNetworkRequest::ContentLengthHeader, before.size);
    request.setRawHeader("X-OC-MTime", QByteArray::number(before.modtime));
    if (!checksum.isEmpty())
        request.setRawHeader("OC-Checksum", checksum);
    // The file is read as it is sent; it is never held in memory as a whole.
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    // Never overwrite a server version this run has not seen, nor a file that appeared meanwhile.
    if (item->_etag.isEmpty())
        request.setRawHeader("If-None-Match", "*");
    else
        request.setRawHeader("If-Match", '"' + item->_etag + '"');
    auto *reply = sendRequest("PUT", item->_file, request, transfer->body.get());
    transfer->reply = reply;
    connect(reply, &QNetworkReply::uploadProgress, this, [this, item](qint64 sent, qint64) {
        Q_EMIT itemProgress(*item, sent);
    });
    connect(reply, &QNetworkReply::finished, this, [this, transfer] { uploadFinished(transfer); });
}

void Propagator::uploadFinished(Transfer *transfer)
{
    const SyncFileItemPtr item = transfer->item;
    QNetworkReply *reply = transfer->reply;
    const LocalStat sent = transfer->uploaded;
    // Refused in an answer of the server itself (not of a gateway, which may not know what the
    // server did): nothing of it was stored.
    if (const int code = httpStatus(reply); code >= 400 && !brokeOff(reply) && !isConnectionFailure(code))
        forgetTransferInFlight(item->_file);
    if (httpStatus(reply) == 412) {
        endTransfer(transfer);
        _anotherSyncNeeded = true;
        done(item, SyncFileItem::SoftError, tr("The file changed on the server during the sync."));
        return;
    }
    if (reply->error() != QNetworkReply::NoError || !isSuccess(httpStatus(reply))) {
        // A body that could not be read to its end (no answer of the server) most likely met
        // the file being rewritten: a change of the file, not a failure of the connection.
        const bool changed = httpStatus(reply) == 0 && !localStat(*_fileSystem, localFilePath(item->_file)).sameFileAs(sent);
        endTransfer(transfer); // the reply is deleted later, not yet
        if (changed) {
            _anotherSyncNeeded = true;
            done(item, SyncFileItem::SoftError, tr("The file changed while it was uploaded; it is uploaded again."));
            return;
        }
        failWithReply(item, reply);
        return;
    }
    QByteArray etag = reply->rawHeader("OC-ETag");
    if (etag.isEmpty())
        etag = reply->rawHeader("ETag");
    item->_etag = normalizedEtag(etag);
    if (const QByteArray fileId = reply->rawHeader("OC-FileId"); !fileId.isEmpty())
        item->_fileId = fileId;
    const bool mtimeAccepted = reply->rawHeader("X-OC-MTime") == "accepted";
    item->_size = sent.size;
    item->_modtime = sent.modtime;
    item->_modtimeNsec = sent.modtimeNsec;
    item->_inode = sent.inode;
    // The checksum sent with the content, which the server checked, or the one kept for this
    // client alone; without either, the one known of an earlier version is stale.
    item->_checksumHeader = transfer->checksum.isEmpty() ? transfer->recordedChecksum : transfer->checksum;
    item->_responseTimeStamp = reply->rawHeader("Date");
    endTransfer(transfer);

    // A plain WebDAV server answers without the ETag: without it the next run would take
    // the file for changed on the server and download it again.
    if (item->_etag.isEmpty() || (item->_fileId.isEmpty() && _serverHasFileIds)) {
        awaitFolderListing({item, sent.size, sent.modtime, mtimeAccepted});
        // Only the record is left: the next item need not wait for it.
        (void)releaseTransferSlot(item);
        return;
    }
    recordUpload(item);
}

void Propagator::sendChunkedUpload(Transfer *transfer, const QByteArray &checksumType, bool sendChecksum)
{
    sendOnceRecorded(transfer, [this, transfer, checksumType, sendChecksum] {
        startChunkedUpload(transfer, checksumType, sendChecksum);
    });
}

void Propagator::startChunkedUpload(Transfer *transfer, const QByteArray &checksumType, bool sendChecksum)
{
    const SyncFileItemPtr item = transfer->item;
    ChunkedUpload::Parameters parameters;
    parameters.localFile = localFilePath(item->_file);
    parameters.file = item->_file;
    parameters.destination = joinUrlPath(_account->davUrl(), _remotePath + QLatin1Char('/') + item->_file);
    parameters.size = transfer->uploaded.size;
    parameters.modtime = transfer->uploaded.modtime;
    parameters.modtimeNsec = transfer->uploaded.modtimeNsec;
    parameters.inode = transfer->uploaded.inode;
    parameters.checksum = transfer->checksum;
    parameters.checksumType = checksumType;
    parameters.sendComputedChecksum = sendChecksum;
    parameters.etag = item->_etag;
    parameters.chunkSize = _chunkSize;
    parameters.parallelChunks = _parallelChunks;
    if (_userAgent.isEmpty())
        _userAgent = Utility::userAgentString();
    parameters.userAgent = _userAgent;
    parameters.timeoutMs = int(httpTimeout().count());
    parameters.stallTimeoutMs = int(stallTimeout().count());
    parameters.fileSystem = _fileSystem;
    auto *job = new ChunkedUpload(_account, _journal, _bandwidth, parameters, this);
    transfer->chunked = job;
    connect(job, &ChunkedUpload::progress, this, [this, item](qint64 sent) { Q_EMIT itemProgress(*item, sent); });
    // Further chunks go only on places of the run that no item wants (see setChunking()).
    job->setMayAddChunk([this] { return requestsInFlight() < _parallelJobs; });
    connect(job, &ChunkedUpload::chunkSent, this, [this, job](qint64 bytes, std::chrono::milliseconds duration) {
        _chunkSize = nextChunkSize(_chunkSize, bytes, duration, _targetChunkDuration, _minChunkSize, _maxChunkSize);
        job->offerChunkSize(_chunkSize);
        // The chunk's place is free: the next item, or another upload's chunk, may take it.
        scheduleNext();
    });
    connect(job, &ChunkedUpload::finished, this, [this, transfer, job, sendChecksum](QNetworkReply *reply) {
        transfer->reply = reply;
        if (const QByteArray checksum = job->computedChecksum(); !checksum.isEmpty())
            (sendChecksum ? transfer->checksum : transfer->recordedChecksum) = checksum;
        uploadFinished(transfer);
    });
    connect(job, &ChunkedUpload::fileChanged, this, [this, transfer] {
        const SyncFileItemPtr item = transfer->item;
        endTransfer(transfer);
        _anotherSyncNeeded = true;
        done(item, SyncFileItem::SoftError, tr("The file changed while it was uploaded; it is uploaded again."));
    });
    connect(job, &ChunkedUpload::failedLocally, this, [this, transfer](const QString &error) {
        const SyncFileItemPtr item = transfer->item;
        endTransfer(transfer);
        done(item, SyncFileItem::NormalError, error);
    });
    job->start();
}

qint64 Propagator::nextChunkSize(qint64 current, qint64 bytes, std::chrono::milliseconds duration,
                                 std::chrono::milliseconds target, qint64 minimum, qint64 maximum)
{
    if (target.count() <= 0 || bytes <= 0)
        return qBound(minimum, current, maximum);
    const double rate = double(bytes) / double(qMax<qint64>(duration.count(), 1)); // bytes per ms
    const double ideal = rate * double(target.count());
    const double next = (double(current) + qMin(ideal, double(maximum))) / 2;
    return qBound(minimum, qint64(next), maximum);
}

void Propagator::setChunking(bool enabled, qint64 initial, qint64 minimum, qint64 maximum,
                             std::chrono::milliseconds targetDuration, int parallelChunks)
{
    _chunking = enabled;
    _minChunkSize = qMax<qint64>(1, minimum);
    _maxChunkSize = qMax(_minChunkSize, maximum);
    _chunkSize = qBound(_minChunkSize, initial, _maxChunkSize);
    _targetChunkDuration = targetDuration;
    _parallelChunks = qMax(1, parallelChunks);
}

void Propagator::setBandwidthManager(BandwidthManager *manager)
{
    if (_bandwidth)
        _bandwidth->disconnect(this);
    _bandwidth = manager;
    if (_bandwidth)
        connect(_bandwidth, &BandwidthManager::downloadQuotaAvailable, this, &Propagator::readThrottledDownloads);
}

void Propagator::awaitFolderListing(const UploadWithoutEtag &upload)
{
    // One listing of the folder once its uploads are over, rather than one request per file.
    _uploadsWithoutEtag[Utility::parentPath(upload.item->_file)].append(upload);
    uploadSettled(*upload.item);
}

void Propagator::uploadSettled(const SyncFileItem &item)
{
    const QString folder = Utility::parentPath(item._file);
    const auto uploads = _uploadsIntoFolder.find(folder);
    if (uploads == _uploadsIntoFolder.end() || !uploads->remove(&item) || !uploads->isEmpty())
        return;
    _uploadsIntoFolder.erase(uploads);
    if (_uploadsWithoutEtag.contains(folder))
        listFoldersOfUploads(folder);
}

void Propagator::listFoldersOfUploads(const std::optional<QString> &folder)
{
    const QStringList folders = folder ? QStringList{*folder} : _uploadsWithoutEtag.keys();
    for (const QString &path : folders) {
        const QList<UploadWithoutEtag> uploads = _uploadsWithoutEtag.take(path);
        if (uploads.isEmpty())
            continue;
        qCInfo(lcPropagator) << "Listing" << (path.isEmpty() ? QStringLiteral("/") : path) << "for the ETags of"
                             << uploads.size() << "uploads the server named none for";
        auto *reply = sendPropfind(path, 1);
        connect(reply, &QNetworkReply::finished, this, [this, reply, uploads] {
            reply->deleteLater();
            if (_aborted)
                return; // the journal may be gone already
            QHash<QString, QMap<QString, QString>> filesByName;
            QList<WebDav::Response> responses;
            if (reply->error() == QNetworkReply::NoError && httpStatus(reply) == 207
                && WebDav::parseMultiStatus(reply->readAll(), &responses)) {
                for (const WebDav::Response &response : std::as_const(responses)) {
                    if (response.isCollection)
                        continue;
                    QMap<QString, QString> properties;
                    for (auto it = response.properties.cbegin(); it != response.properties.cend(); ++it)
                        properties.insert(it.key(), it.value().toString());
                    filesByName.insert(response.href.section(QLatin1Char('/'), -1), properties);
                }
            } else {
                qCWarning(lcPropagator) << "Could not list the folder of" << uploads.first().item->_file << ":"
                                        << replyError(reply);
            }
            const QPointer<Propagator> guard(this);
            for (const UploadWithoutEtag &upload : uploads) {
                const auto listed = filesByName.constFind(upload.item->_file.section(QLatin1Char('/'), -1));
                recordListedUpload(upload, listed == filesByName.cend() ? nullptr : &listed.value());
                if (!guard || _aborted)
                    return;
            }
        });
    }
}

void Propagator::recordListedUpload(const UploadWithoutEtag &upload, const QMap<QString, QString> *properties)
{
    const SyncFileItemPtr &item = upload.item;
    if (properties) {
        const auto stored = SyncFileItem::fromProperties(item->_file, *properties,
                                                         RemotePermissions::MountedPermissionAlgorithm::WildGuessMountedSubProperty);
        // Only what is surely the version just sent is recorded with this ETag: another
        // client may have written the file since.
        const bool sameVersion = stored->_size == upload.sentSize && (!upload.mtimeAccepted || stored->_modtime == upload.sentModtime);
        if (sameVersion && (!stored->_etag.isEmpty() || !item->_etag.isEmpty())) {
            if (!stored->_etag.isEmpty())
                item->_etag = stored->_etag;
            if (!stored->_fileId.isEmpty())
                item->_fileId = stored->_fileId;
            if (properties->contains(DavProperty::permissions.key()))
                item->_remotePerm = stored->_remotePerm;
            recordUpload(item);
            return;
        }
    }
    if (!item->_etag.isEmpty()) {
        recordUpload(item); // only the file id is missing
        return;
    }
    // Which version the server holds is not known for sure. Without a new record the next
    // run compares both sides' content: equal, it only records the file.
    qCWarning(lcPropagator) << "No ETag for the upload of" << item->_file << "; the next run checks it";
    _anotherSyncNeeded = true;
    done(item, SyncFileItem::SoftError,
         tr("The file was uploaded, but the server did not say which version it stored; the next sync checks it."));
}

void Propagator::recordUpload(const SyncFileItemPtr &item)
{
    // The record holds the file as it was read, not as it is now: a change made meanwhile
    // (even of the same size within the same second) is a local change the next run uploads.
    const bool recorded = writeRecord(*item, QString());
    LocalStat sent;
    sent.exists = true;
    sent.size = item->_size;
    sent.modtime = item->_modtime;
    sent.modtimeNsec = item->_modtimeNsec;
    sent.inode = item->_inode;
    const LocalStat after = localStat(*_fileSystem, localFilePath(item->_file));
    if (!after.sameFileAs(sent)) {
        _anotherSyncNeeded = true;
        qCInfo(lcPropagator) << item->_file << "changed while it was uploaded; the next run uploads it again";
    }
    if (!recorded) {
        failJournalWrite(item);
        return;
    }
    done(item, SyncFileItem::Success);
}

void Propagator::download(const SyncFileItemPtr &item)
{
    if (!_diskFullError.isEmpty()) {
        // Each would fill what little space there is, and fail.
        done(item, SyncFileItem::SoftError, tr("Not downloaded: there is no space left on the disk."));
        return;
    }
    const QString path = localFilePath(localTarget(*item));
    // Only a file discovery saw can be held open by another program; one that appeared since is
    // left alone anyway (it fails localFileUnchanged() at the end), so a new file costs no look.
    if (_localTree.contains(localTarget(*item)) && FileSystem::isFileLocked(path, FileSystem::LockMode::SharedRead)) {
        Q_EMIT seenLockedFile(path);
        done(item, SyncFileItem::SoftError, tr("The file is locked by another program."));
        return;
    }
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    Transfer *transfer = addTransfer(item);
    transfer->file = _fileSystem->file(QString());
    // A part kept by an earlier try of this version goes on where it stopped.
    if (openKeptDownload(transfer, folder)) {
        (void)recordTransferStart(transfer);
        sendDownload(transfer);
        return;
    }
    // The folder is there nearly always (made before the files); it is made only when missing.
    const auto openTemporaryFile = [&] {
        auto nameMax = _maxFileNameBytes.constFind(folder);
        if (nameMax == _maxFileNameBytes.cend())
            nameMax = _maxFileNameBytes.insert(folder, maxFileNameBytes(folder));
        transfer->tempPath = folder + QLatin1Char('/') + temporaryFileNameFor(target.fileName(), *nameMax);
        transfer->file->setFileName(transfer->tempPath);
        return transfer->file->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered);
    };
    bool opened = openTemporaryFile();
    if (!opened && !QFileInfo::exists(folder)) {
        if (!_fileSystem->makeFolders(folder)) {
            transfer->tempPath.clear(); // never made
            endTransfer(transfer);
            done(item, SyncFileItem::NormalError, tr("Could not create the folder of the file."));
            return;
        }
        reportLocalWrite(QFileInfo(localTarget(*item)).path());
        opened = openTemporaryFile();
    }
    if (!opened) {
        const QString error = transfer->file->errorString();
        transfer->tempPath.clear(); // not ours
        endTransfer(transfer);
        done(item, SyncFileItem::NormalError, tr("Could not create a temporary file: %1").arg(error));
        return;
    }

    // Its entry is committed before the download takes the file's place (commitTransferEntry()).
    (void)recordTransferStart(transfer);
    sendDownload(transfer);
}

bool Propagator::recordTransferStart(Transfer *transfer)
{
    if (!_journal)
        return false;
    const SyncFileItem &item = *transfer->item;
    const bool upload = !transfer->file;
    bool written = false;
    // A program that is killed runs no failure path: a partial download is known to the next
    // start only when its record is in the journal before the first byte arrives (else the
    // temporary file is a stray one and goes). Only files from the size at which a broken
    // download is kept get one; smaller ones come again whole in less time.
    if (!upload && !transfer->recorded && !item._etag.isEmpty() && item._size >= resumableDownloadSize) {
        if (recordDownload(transfer, transfer->downloadErrors)) {
            transfer->recorded = true;
            written = true;
        } else {
            qCWarning(lcPropagator) << "Could not record the download of" << item._file;
        }
    }
    // Placeholders keep their records under names of their own, and a case clash's copy goes to
    // another name than the file's: neither is told by what goes to the file's name.
    if (_placeholderSuffix.isEmpty() && !isCaseClashDownload(item)) {
        SyncJournalDb::TransferInFlight entry;
        if (upload) {
            entry = inFlightEntryOfUpload(item, transfer->uploaded,
                                          transfer->checksum.isEmpty() ? transfer->recordedChecksum : transfer->checksum);
            if (const std::optional<quint64> batch = takeEntryAhead(entry)) {
                // Written with an earlier upload's entry: sent at once when that is committed.
                if (*batch < _commits)
                    return false;
                transfer->entryBatch = *batch;
                return true;
            }
        } else {
            // What the file is when the download took its place: the server's size and time (set
            // when it is complete), and the temporary file's inode, which the rename keeps.
            entry._file = item._file;
            entry._size = item._size;
            entry._modtime = item._modtime;
            entry._inode = localStat(transfer->file->handle()).inode;
            entry._checksumHeader = item._checksumHeader;
            entry._etag = item._etag;
        }
        if (!_journal->setTransferInFlight(entry)) {
            // The transfer goes ahead: without it, nothing is gained, as the journal keeps
            // nothing else either. The run ends after it and says why.
            qCWarning(lcPropagator) << "Could not record the transfer of" << item._file;
            stopForJournalError();
            return false;
        }
        _transfersInFlight.insert(item._file);
        // The commit this entry waits for takes those of the uploads next in the queue too.
        if (upload && !recordUploadsAhead())
            return false;
        if (!written) {
            transfer->entryBatch = _commits;
            return true;
        }
    }
    if (written) {
        commitJournal();
        beginJournalBatch();
    }
    return false;
}

void Propagator::sendOnceRecorded(Transfer *transfer, std::function<void()> send)
{
    if (!recordTransferStart(transfer)) {
        send();
        return;
    }
    // The server may store an upload as soon as it is sent: its entry is committed before. The
    // uploads that start in one turn of the event loop share that commit.
    transfer->sendOnceRecorded = std::move(send);
    _awaitingCommit.append(transfer);
    _entryCommitTimer.start();
}

void Propagator::sendRecordedTransfers()
{
    if (_aborted || _awaitingCommit.isEmpty())
        return;
    commitJournal();
    beginJournalBatch();
    // Uploads that start while these are sent wait for the next commit.
    const QList<Transfer *> ready = std::exchange(_awaitingCommit, {});
    const QPointer<Propagator> guard(this);
    for (Transfer *transfer : ready) {
        if (!guard || _aborted)
            return;
        std::exchange(transfer->sendOnceRecorded, {})();
    }
}

bool Propagator::recordUploadsAhead()
{
    // Only the next items are looked at, however many others (downloads) are queued among them.
    const auto end = _files.cbegin() + qMin(qsizetype(_files.size()), uploadsRecordedAhead);
    for (auto it = _files.cbegin(); it != end; ++it) {
        const SyncFileItem &item = **it;
        // Only plain uploads of small files, whose checksum upload() works out at once: what it
        // sends of them is known now. An entry already there (one an earlier run left, which tells
        // a conflict of the file apart, see keepLocalAfterStoppedTransfer()) stays until the
        // file's own transfer starts.
        if (item._direction != SyncFileItem::Up || item.isDirectory() || item._status != SyncFileItem::NoStatus
            || (item._instruction != InstructionNew && item._instruction != InstructionSync)
            || _transfersInFlight.contains(item._file))
            continue;
        const QString path = localFilePath(item._file);
        const LocalStat seen = localStat(*_fileSystem, path);
        if (!seen.isRegularFile || seen.size > uploadRecordedAheadSize || (_chunking && seen.size > _chunkSize))
            continue;
        QByteArray checksum;
        if (const QByteArray type = uploadChecksumType(seen.modtime); !type.isEmpty()) {
            QString error;
            checksum = ChecksumReader::ofRegularFile(path, type, nullptr, &error);
            if (checksum.isEmpty())
                continue;
        }
        const SyncJournalDb::TransferInFlight entry = inFlightEntryOfUpload(item, seen, checksum);
        if (!_journal->setTransferInFlight(entry)) {
            qCWarning(lcPropagator) << "Could not record the transfer of" << item._file;
            stopForJournalError();
            return false;
        }
        _transfersInFlight.insert(item._file);
        _entriesAhead.insert(item._file, {entry, _commits});
    }
    return true;
}

std::optional<quint64> Propagator::takeEntryAhead(const SyncJournalDb::TransferInFlight &entry)
{
    const auto ahead = _entriesAhead.constFind(entry._file);
    if (ahead == _entriesAhead.cend())
        return std::nullopt;
    const EntryAhead written = ahead.value();
    _entriesAhead.erase(ahead);
    // The file changed since: its entry is written again.
    if (!sameInFlightEntry(written.entry, entry))
        return std::nullopt;
    return written.batch;
}

void Propagator::forgetEntriesAhead()
{
    const QList<QString> files = _entriesAhead.keys();
    _entriesAhead.clear();
    for (const QString &file : files)
        forgetTransferInFlight(file);
}

void Propagator::commitTransferEntry(Transfer *transfer)
{
    const std::optional<quint64> batch = std::exchange(transfer->entryBatch, std::nullopt);
    if (batch && *batch == _commits) {
        commitJournal();
        beginJournalBatch();
    }
}

void Propagator::forgetTransferInFlight(const QString &file)
{
    if (!_journal || _transfersInFlight.isEmpty() || !_transfersInFlight.remove(file))
        return;
    // Left behind, it goes with the next run that finds both sides as the journal knows them.
    if (!_journal->deleteTransferInFlight(file))
        qCWarning(lcPropagator) << "Could not remove the entry of the transfer of" << file;
}

bool Propagator::openKeptDownload(Transfer *transfer, const QString &folder)
{
    const SyncFileItemPtr &item = transfer->item;
    if (!_journal || !_keptDownloads.contains(item->_file))
        return false;
    const SyncJournalDb::DownloadInfo info = _journal->getDownloadInfo(item->_file);
    if (!info._valid)
        return false;
    const QFileInfo kept(_localPath + info._tmpfile);
    // Only a temporary file of ours beside the target is taken (or removed).
    const bool ours = DiscoveryPhase::isTemporaryFileName(kept.fileName()) && kept.absolutePath() == folder;
    const bool usable = ours && kept.isFile() && !item->_etag.isEmpty() && info._etag == item->_etag
        && info._errorCount < maxDownloadErrors;
    if (usable) {
        transfer->file->setFileName(kept.absoluteFilePath());
        if (transfer->file->open(QIODevice::ReadWrite | QIODevice::Unbuffered) && transfer->file->seek(transfer->file->size())) {
            transfer->tempPath = kept.absoluteFilePath();
            transfer->resumeFrom = transfer->file->size();
            transfer->bytes = transfer->resumeFrom;
            transfer->downloadErrors = info._errorCount;
            transfer->recorded = true;
            qCInfo(lcPropagator) << "Resuming the download of" << item->_file << "at" << transfer->resumeFrom;
            return true;
        }
        transfer->file->close();
    }
    qCInfo(lcPropagator) << "Dropping the partial download of" << item->_file << "of another version";
    if (ours)
        _fileSystem->remove(kept.absoluteFilePath());
    _keptDownloads.remove(item->_file);
    if (!_journal->setDownloadInfo(item->_file, SyncJournalDb::DownloadInfo()))
        qCWarning(lcPropagator) << "Could not remove the download record of" << item->_file;
    return false;
}

void Propagator::keepPartialDownload(Transfer *transfer, bool failed)
{
    // A download the journal recorded from its start is one a killed program leaves to go on
    // with: stopped in any other way it is kept just the same, however little came. Another is
    // kept once enough came to be worth a record.
    const bool worthKeeping = transfer->bytes > 0 && (transfer->recorded || transfer->bytes >= resumableDownloadSize);
    if (!_journal || !transfer->file || transfer->tempPath.isEmpty() || transfer->item->_etag.isEmpty()
        || !worthKeeping || transfer->writeFailed || !transfer->file->flush())
        return;
    if (!recordDownload(transfer, transfer->downloadErrors + (failed ? 1 : 0))) {
        qCWarning(lcPropagator) << "Could not record the partial download of" << transfer->item->_file;
        return;
    }
    qCInfo(lcPropagator) << "Keeping" << transfer->bytes << "bytes of" << transfer->item->_file << "for the next try";
    transfer->file->close();
    transfer->tempPath.clear(); // kept
}

bool Propagator::recordDownload(Transfer *transfer, int errorCount)
{
    SyncJournalDb::DownloadInfo info;
    info._file = transfer->item->_file;
    info._tmpfile = transfer->tempPath.mid(_localPath.size());
    info._etag = transfer->item->_etag;
    info._errorCount = errorCount;
    info._valid = true;
    if (!_journal->setDownloadInfo(info._file, info))
        return false;
    _keptDownloads.insert(info._file);
    return true;
}

void Propagator::forgetKeptDownload(Transfer *transfer)
{
    if (!transfer->recorded || !_journal)
        return;
    transfer->recorded = false;
    _keptDownloads.remove(transfer->item->_file);
    if (!_journal->setDownloadInfo(transfer->item->_file, SyncJournalDb::DownloadInfo()))
        qCWarning(lcPropagator) << "Could not remove the download record of" << transfer->item->_file;
}

void Propagator::sendDownload(Transfer *transfer)
{
    QNetworkRequest request;
    if (transfer->resumeFrom > 0) {
        request.setRawHeader("Range", "bytes=" + QByteArray::number(transfer->resumeFrom) + '-');
        // Only the rest of the same version: another one comes whole.
        request.setRawHeader("If-Range", '"' + transfer->item->_etag + '"');
    }
    auto *reply = sendRequest("GET", transfer->item->_file, request);
    transfer->reply = reply;
    // Holds the server back instead of buffering a big file in memory.
    reply->setReadBufferSize(_bandwidth && _bandwidth->downloadLimit() != 0 ? throttledDownloadBufferSize
                                                                           : downloadBufferSize);
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, transfer] { downloadStarted(transfer); });
    connect(reply, &QNetworkReply::readyRead, this, [this, transfer] { readDownload(transfer); });
    connect(reply, &QNetworkReply::finished, this, [this, transfer] { downloadFinished(transfer); });
}

void Propagator::downloadStarted(Transfer *transfer)
{
    QNetworkReply *reply = transfer->reply;
    if (transfer->resumeFrom > 0 && httpStatus(reply) == 200) {
        // The whole file comes (the server ignored the range): the kept part goes.
        qCInfo(lcPropagator) << "The server sends all of" << transfer->item->_file << "again";
        transfer->resumeFrom = 0;
        transfer->bytes = 0;
        if (!transfer->file->resize(0) || !transfer->file->seek(0)) {
            transfer->writeFailed = true;
            reply->abort();
            return;
        }
    }
    if (transfer->resumeFrom > 0 && httpStatus(reply) == 206) {
        // Only the bytes that follow the kept ones may be appended to them.
        const QByteArray header = reply->rawHeader("Content-Range");
        const auto range = ContentRange::parse(header);
        if (!range || range->first != transfer->resumeFrom) {
            qCWarning(lcPropagator) << "The server sent another part of" << transfer->item->_file
                                    << "than the one asked for:" << header;
            transfer->otherRange = true;
            reply->abort();
            return;
        }
    }
    // The server's checksum of what it sends now, checked against the bytes as they arrive. The
    // one discovery saw may be of a version replaced since.
    const QByteArray expected = Checksums::firstSupported(reply->rawHeader("OC-Checksum"));
    transfer->expectedChecksum = expected;
    transfer->received = expected.isEmpty() ? nullptr : std::make_unique<Checksums>(Checksums::typeOf(expected));
    if (transfer->received && transfer->resumeFrom > 0) {
        // The part kept from before counts too.
        const std::unique_ptr<QFile> kept = _fileSystem->file(transfer->tempPath);
        if (!kept->open(QIODevice::ReadOnly)) {
            transfer->writeFailed = true;
            reply->abort();
            return;
        }
        QByteArray buffer(1 << 20, Qt::Uninitialized);
        for (qint64 left = transfer->resumeFrom; left > 0;) {
            const qint64 read = kept->read(buffer.data(), qMin<qint64>(left, buffer.size()));
            if (read <= 0)
                break;
            transfer->received->addData(buffer.constData(), read);
            left -= read;
        }
    }
}

void Propagator::readThrottledDownloads()
{
    // A copy: a failed write may end a transfer.
    QList<Transfer *> downloads;
    for (const auto &transfer : _transfers) {
        if (transfer->file && transfer->reply && transfer->reply->bytesAvailable() > 0)
            downloads.append(transfer.get());
    }
    // Each in turn goes first: the first takes what the quota holds, and in a fixed order the
    // others would wait until it ended.
    if (!downloads.isEmpty())
        std::rotate(downloads.begin(), downloads.begin() + (_throttledTurn++ % downloads.size()), downloads.end());
    for (Transfer *transfer : std::as_const(downloads))
        readDownload(transfer);
}

void Propagator::readDownload(Transfer *transfer)
{
    if (!transfer->reply || transfer->writeFailed || transfer->otherRange)
        return;
    const qint64 available = transfer->reply->bytesAvailable();
    const qint64 allowed = _bandwidth ? _bandwidth->takeDownload(available) : available;
    if (allowed <= 0)
        return; // the rest waits in the reply's buffer, which holds the server back
    if (!writeDownloaded(transfer, allowed)) {
        transfer->reply->abort();
        return;
    }
    Q_EMIT itemProgress(*transfer->item, transfer->bytes);
}

bool Propagator::writeDownloaded(Transfer *transfer, qint64 maximum)
{
    // In slices through one buffer kept for all downloads: a fresh array of several MiB for
    // each read would cost more than the copy (the memory comes from the system anew each time).
    if (_downloadSlice.size() < downloadSliceSize)
        _downloadSlice.resize(downloadSliceSize);
    while (maximum > 0) {
        const qint64 read = transfer->reply->read(_downloadSlice.data(), qMin<qint64>(maximum, _downloadSlice.size()));
        if (read <= 0)
            break;
        if (!writeWholeDownload(*transfer->file, _downloadSlice.constData(), read)) {
            // The system's reason, before anything else can change it.
            transfer->noSpace = errno == ENOSPC || errno == EDQUOT
                || transfer->file->error() == QFileDevice::ResourceError;
            transfer->writeFailed = true;
            return false;
        }
        if (transfer->received)
            transfer->received->addData(_downloadSlice.constData(), read);
        transfer->bytes += read;
        maximum -= read;
    }
    return true;
}

void Propagator::downloadFinished(Transfer *transfer)
{
    const SyncFileItemPtr item = transfer->item;
    QNetworkReply *reply = transfer->reply;
    if (!transfer->writeFailed && reply->error() == QNetworkReply::NoError)
        (void)writeDownloaded(transfer, reply->bytesAvailable());
    if (transfer->writeFailed) {
        const QString error = transfer->file->errorString();
        const bool noSpace = transfer->noSpace;
        forgetKeptDownload(transfer);
        endTransfer(transfer);
        if (noSpace) {
            // Not the file's fault: it is not held back once there is space again, and the run
            // fails as a whole, to be tried again soon.
            if (_diskFullError.isEmpty())
                _diskFullError = tr("There is no space left on the disk for the files to download. The folder is "
                                    "synchronised again once there is space.");
            _connectionFailures.insert(item->_file);
        }
        done(item, SyncFileItem::NormalError, tr("Could not write the file: %1").arg(error));
        return;
    }
    const int code = httpStatus(reply);
    if ((code == 416 || transfer->otherRange) && transfer->resumeFrom > 0) {
        // The kept part is not a beginning of the server's file, or the server would not send
        // what follows it: it goes, and the file comes whole.
        forgetKeptDownload(transfer);
        endTransfer(transfer);
        download(item);
        return;
    }
    const bool expectedStatus = transfer->resumeFrom > 0 ? code == 206 : code == 200;
    if (reply->error() != QNetworkReply::NoError || !expectedStatus) {
        // A broken connection keeps what came, for the next try; an answer of the server does
        // not, but for a refused login: the part is as good as before once the user signs in.
        if (code == 0 || code == 200 || code == 206 || code == 401)
            keepPartialDownload(transfer, code != 401);
        else
            forgetKeptDownload(transfer);
        endTransfer(transfer); // the reply is deleted later, not yet
        failWithReply(item, reply);
        return;
    }
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && transfer->resumeFrom + length.toLongLong() != transfer->bytes) {
        keepPartialDownload(transfer, true);
        endTransfer(transfer);
        failItem(item, code, tr("The download was incomplete."), true);
        return;
    }
    if (transfer->received && !Checksums::equal(transfer->received->result(), transfer->expectedChecksum)) {
        // A corrupted download never takes the place of the local file. It is fetched once more
        // (the fault may have been on the way); a second mismatch fails the item.
        qCWarning(lcPropagator) << "The download of" << item->_file << "has the checksum"
                                << transfer->received->result() << "instead of" << transfer->expectedChecksum;
        forgetKeptDownload(transfer);
        endTransfer(transfer);
        if (!_checksumRetried.contains(item->_file)) {
            _checksumRetried.insert(item->_file);
            download(item);
            return;
        }
        done(item, SyncFileItem::NormalError,
             tr("The downloaded file does not match the checksum the server gave; the local file is kept."));
        return;
    }
    // The connection is free: the next transfer starts while this file is put in place. Nothing
    // below fetches this item again.
    if (!releaseTransferSlot(item))
        return; // aborted meanwhile: the transfer and its partial file are gone
    if (!transfer->file->flush()) {
        const QString error = transfer->file->errorString();
        endTransfer(transfer);
        done(item, SyncFileItem::NormalError, tr("Could not write the file: %1").arg(error));
        return;
    }
    // The server's time, and the file as it was written, through the open file: the record holds
    // what the rename keeps (inode and times).
    if (item->_modtime > 0)
        FileSystem::setModTime(transfer->file->handle(), item->_modtime);
    const LocalStat written = localStat(transfer->file->handle());
    transfer->file->close();
    forgetKeptDownload(transfer);

    // The local file must still be what discovery saw; else this run leaves it to the next one.
    // Where discovery saw none, the rename below makes sure that none came meanwhile.
    const bool seenLocally = _localTree.contains(localTarget(*item));
    if (seenLocally && !localFileUnchanged(localTarget(*item))) {
        leaveChangedLocalFile(transfer);
        return;
    }
    // So must the placeholder that is hydrated: one the user removed or renamed meanwhile asks
    // for that, which the next run carries out, instead of the file coming back.
    if (item->_type == ItemTypeVirtualFileDownload && _localTree.contains(item->_file + _placeholderSuffix)
        && !localFileUnchanged(item->_file + _placeholderSuffix)) {
        leaveChangedLocalFile(transfer);
        return;
    }

    QByteArray etag = reply->rawHeader("OC-ETag");
    if (etag.isEmpty())
        etag = reply->rawHeader("ETag");
    if (!etag.isEmpty())
        item->_etag = normalizedEtag(etag);
    item->_responseTimeStamp = reply->rawHeader("Date");
    if (const QByteArray checksums = reply->rawHeader("OC-Checksum"); !checksums.isEmpty())
        item->_checksumHeader = checksums;
    const QString path = localFilePath(localTarget(*item));
    const bool conflict = item->_instruction == InstructionConflict;

    if (conflict) {
        const DiscoveredEntry seen = _localTree.value(item->_file);
        if (seen.size == transfer->bytes && sameFileContent(transfer->tempPath, path)) {
            // Both versions are the same: no conflict. The local file stays as it is, with its
            // modification time, and is recorded as in sync.
            qCInfo(lcPropagator) << "Both versions of" << item->_file << "are equal; recording it";
            endTransfer(transfer);
            item->_instruction = InstructionUpdateMetadata;
            item->_direction = SyncFileItem::None;
            item->_size = seen.size;
            item->_modtime = seen.modtime;
            item->_modtimeNsec = seen.modtimeNsec;
            item->_inode = seen.inode;
            if (!writeRecord(*item, path)) {
                failJournalWrite(item);
                return;
            }
            done(item, SyncFileItem::Success);
            return;
        }
        if (keepLocalAfterStoppedTransfer(transfer))
            return;
    }

    item->_size = transfer->bytes;
    item->_modtime = written.modtime;
    item->_modtimeNsec = written.modtimeNsec;
    item->_inode = written.inode;

    commitTransferEntry(transfer);
    QString conflictName;
    if (conflict) {
        // The server's version keeps the name; the local one moves aside. The copy is recorded
        // before it exists: whatever stops the run after the move, the copy is known for what it
        // is and the next run brings the server's version to the free name.
        const auto seen = _localTree.value(item->_file);
        const QDateTime when = QDateTime::fromSecsSinceEpoch(seen.modtime);
        conflictName = freeConflictName(item->_file, when);
        QString error;
        const CopyMove moved = moveToConflictCopy(item->_file, conflictName, *item,
                                                  tr("Changed on both sides; the local version is kept as \"%1\".")
                                                      .arg(QFileInfo(conflictName).fileName()),
                                                  &error);
        if (moved != CopyMove::Moved) {
            endTransfer(transfer);
            failConflictCopy(item, moved, error);
            return;
        }
        // The conflict copy is a new local file: the next run uploads it.
        _anotherSyncNeeded = true;
    }
    QString error;
    bool putInPlace = false;
    if (seenLocally && !conflict) {
        putInPlace = _fileSystem->renameReplace(transfer->tempPath, path, &error);
    } else {
        // Where the local file moved aside, whatever is at its name now came meanwhile.
        const FileSystem::RenameResult renamed = _fileSystem->renameUnlessExists(transfer->tempPath, path, &error);
        if (renamed == FileSystem::RenameResult::DestinationExists) {
            leaveChangedLocalFile(transfer);
            return;
        }
        putInPlace = renamed == FileSystem::RenameResult::Renamed;
    }
    if (!putInPlace) {
        endTransfer(transfer);
        done(item, SyncFileItem::NormalError, tr("Could not put the downloaded file in place: %1").arg(error));
        return;
    }
    transfer->tempPath.clear(); // it is the file now
    endTransfer(transfer);
    reportLocalWrite(localTarget(*item));
    if (isCaseClashDownload(*item)) {
        keptCaseClashCopy(item);
        return;
    }
    // The inode is the temporary file's, which the rename kept: no need to look at the file again.
    if (!writeRecord(*item, item->_inode != 0 ? QString() : path)) {
        failJournalWrite(item);
        return;
    }
    if (conflict)
        qCInfo(lcPropagator) << "Conflict: the local version of" << item->_file << "is now" << conflictName;
    done(item, SyncFileItem::Success);
}

bool Propagator::keepLocalAfterStoppedTransfer(Transfer *transfer)
{
    const SyncFileItemPtr item = transfer->item;
    const auto earlier = _earlierTransfers.constFind(item->_file);
    if (earlier == _earlierTransfers.cend())
        return false;
    // The server holds what an earlier run uploaded (its answer never came, or its record was
    // lost): the local file was edited after that upload, not beside it.
    bool ownUpload = false;
    if (earlier->_upload && earlier->_size == transfer->bytes) {
        const QByteArray uploaded = Checksums::firstSupported(earlier->_checksumHeader);
        ownUpload = !uploaded.isEmpty()
            && Checksums::equal(Checksums::ofFile(transfer->tempPath, Checksums::typeOf(uploaded)), uploaded);
    }
    // Otherwise the newer version keeps the name: which of the two the user made last cannot be
    // told from the journal, which lost the transfer's end.
    if (!ownUpload && _localTree.value(item->_file).modtime <= item->_modtime)
        return false;
    if (ownUpload) {
        qCInfo(lcPropagator) << "The server holds the upload of" << item->_file
                             << "that a stopped run made; the local version, edited since, goes up";
    } else {
        const QString copy = freeConflictName(item->_file, QDateTime::fromSecsSinceEpoch(item->_modtime));
        QString error;
        const CopyMove moved = moveToConflictCopy(transfer->tempPath.mid(_localPath.size()), copy, *item,
                                                  tr("Changed on both sides; the server's older version is kept as \"%1\".")
                                                      .arg(QFileInfo(copy).fileName()),
                                                  &error);
        if (moved != CopyMove::Moved) {
            endTransfer(transfer);
            failConflictCopy(item, moved, error);
            return true;
        }
        transfer->tempPath.clear(); // it is the copy now
        // The conflict copy is a new local file: the next run uploads it.
        _anotherSyncNeeded = true;
        qCInfo(lcPropagator) << "Conflict after a stopped transfer: the server's version of" << item->_file
                             << "is now" << copy << "; the newer local one goes up";
    }
    endTransfer(transfer);
    // Over the server's version just fetched (its ETag), as the upload would have gone without the stop.
    item->_instruction = InstructionSync;
    item->_direction = SyncFileItem::Up;
    upload(item);
    return true;
}

void Propagator::leaveChangedLocalFile(Transfer *transfer)
{
    const SyncFileItemPtr item = transfer->item;
    endTransfer(transfer);
    _anotherSyncNeeded = true;
    done(item, SyncFileItem::SoftError, tr("The file changed locally during the sync; it is kept."));
}

// Renames ---------------------------------------------------------------------------------

void Propagator::setMoves(const QList<SyncRenameDetector::Move> &moves)
{
    // After a local rename the propagation finds below the new name what discovery saw below
    // the old one.
    for (const auto &move : moves) {
        if (move.direction != SyncFileItem::Down)
            continue;
        DiscoveredTree moved;
        for (auto it = _localTree.begin(); it != _localTree.end();) {
            const QString translated = SyncRenameDetector::translate(it.key(), {move});
            if (translated == it.key()) {
                ++it;
                continue;
            }
            DiscoveredEntry entry = it.value();
            entry.path = translated;
            moved.insert(translated, entry);
            it = _localTree.erase(it);
        }
        _localTree.insert(moved);
    }
}

QString Propagator::failedMoveAbove(const QString &path) const
{
    for (QString current = path; !current.isEmpty();) {
        if (_failedMoves.contains(current))
            return current;
        const qsizetype slash = current.lastIndexOf(QLatin1Char('/'));
        current = slash < 0 ? QString() : current.left(slash);
    }
    return {};
}

void Propagator::moveRemote(const SyncFileItemPtr &item)
{
    // Nothing goes into the moved folder before the server confirmed the move.
    ++_foldersBeingCreated;
    QNetworkRequest request;
    const QUrl destination = joinUrlPath(_account->davUrl(), _remotePath + QLatin1Char('/') + item->_renameTarget);
    request.setRawHeader("Destination", destination.toEncoded());
    // Never over something that appeared there meanwhile.
    request.setRawHeader("Overwrite", "F");
    auto *reply = sendRequest("MOVE", item->_file, request);
    connect(reply, &QNetworkReply::finished, this, [this, item, reply] {
        reply->deleteLater();
        if (_aborted)
            return; // the journal may be gone already
        --_foldersBeingCreated;
        if (httpStatus(reply) == 403) {
            restoreRefused(item, tr("The server does not allow moving it to \"%1\"; it is restored from the server, and the "
                                    "moved one is kept as a new one.")
                                     .arg(item->_renameTarget));
            return;
        }
        if (reply->error() != QNetworkReply::NoError || !isSuccess(httpStatus(reply))) {
            failWithReply(item, reply);
            return;
        }
        moveDone(item);
    });
}

void Propagator::moveLocal(const SyncFileItemPtr &item)
{
    // A placeholder the user took the suffix off while the server moved the file moves as the
    // placeholder it still is. (The run knows what it saw here under the new name.)
    const QString sourceName = isPlaceholderItem(*item) ? placeholderOnDisk(item->_file, item->_renameTarget) : item->_file;
    const QString source = localFilePath(sourceName);
    const QString target = localFilePath(recordPath(item->_renameTarget, *item));
    const LocalStat seen = localStat(*_fileSystem, source);
    if (!seen.exists || seen.isDirectory != item->isDirectory()) {
        _anotherSyncNeeded = true;
        done(item, SyncFileItem::SoftError, tr("The item changed locally during the sync; it is kept."));
        return;
    }
    if (localStat(*_fileSystem, target).exists) {
        done(item, SyncFileItem::NormalError,
             tr("Could not move the item to \"%1\": something of that name is in the way.").arg(item->_renameTarget));
        return;
    }
    const QString folder = QFileInfo(target).absolutePath();
    if (!QFileInfo::exists(folder)) {
        if (!_fileSystem->makeFolders(folder)) {
            done(item, SyncFileItem::NormalError, tr("Could not create the folder of the file."));
            return;
        }
        reportLocalWrite(QFileInfo(item->_renameTarget).path());
    }
    QString error;
    if (!_fileSystem->rename(source, target, &error)) {
        done(item, SyncFileItem::NormalError, tr("Could not move the item: %1").arg(error));
        return;
    }
    reportLocalWrite(sourceName);
    reportLocalWrite(recordPath(item->_renameTarget, *item));
    moveDone(item);
}

void Propagator::moveDone(const SyncFileItemPtr &item)
{
    if (!_journal) {
        done(item, SyncFileItem::Success);
        return;
    }
    // The journal may know the entry under another path than the side that moved it (the
    // other side had moved it too).
    const QString from = recordPath(item->_originalFile.isEmpty() ? item->_file : item->_originalFile, *item);
    const QString to = recordPath(item->_renameTarget, *item);
    SyncJournalFileRecord top;
    QList<SyncJournalFileRecord> below;
    const bool read = _journal->getFileRecord(from, &top)
        && _journal->getFilesBelowPath(from.toUtf8(), [&below](const SyncJournalFileRecord &rec) { below.append(rec); });
    if (!read || !top.isValid()) {
        failJournalWrite(item);
        return;
    }
    // The records keep what was known before the move (also a file's ETag: the server may have
    // changed it meanwhile), so that a change made along with it on either side is still a
    // change for the next run.
    top._path = to.toUtf8();
    if (top.isDirectory()) {
        // The folder is listed again next time instead of trusting an ETag from before the move.
        top._etag = SyncJournalDb::invalidEtag();
    }
    if (item->_direction == SyncFileItem::Down) {
        if (const LocalStat now = localStat(*_fileSystem, localFilePath(to)); now.exists)
            top._inode = now.inode;
    }
    if (isPlaceholderItem(*item) && item->_direction == SyncFileItem::Up && takeBackPlaceholderName(*item, to))
        top._type = ItemTypeVirtualFileDownload;
    bool written = _journal->deleteFileRecord(from, true) && _journal->setFileRecord(top);
    for (SyncJournalFileRecord rec : std::as_const(below)) {
        if (!written)
            break;
        rec._path = to.toUtf8() + rec._path.mid(from.toUtf8().size());
        written = bool(_journal->setFileRecord(rec));
    }
    if (!written) {
        failJournalWrite(item);
        return;
    }
    done(item, SyncFileItem::Success);
}

bool Propagator::takeBackPlaceholderName(const SyncFileItem &item, const QString &placeholderName)
{
    // A placeholder renamed here to a plain name (its suffix taken off) is a placeholder again
    // under its new name, marked for download as an opened one is: the next run brings the file.
    const QString plainPath = localFilePath(item._renameTarget);
    const LocalStat plain = localStat(*_fileSystem, plainPath);
    if (!plain.exists || !plain.isRegularFile || plain.size > 1 || plain.inode != item._inode
        || localStat(*_fileSystem, localFilePath(placeholderName)).exists)
        return false;
    QString error;
    if (!_fileSystem->rename(plainPath, localFilePath(placeholderName), &error)) {
        qCWarning(lcPropagator) << "Could not give the placeholder" << item._renameTarget << "its name back:" << error;
        return false;
    }
    reportLocalWrite(item._renameTarget);
    reportLocalWrite(placeholderName);
    keepHydrated(item._renameTarget);
    _anotherSyncNeeded = true;
    return true;
}

void Propagator::keepHydrated(const QString &file)
{
    // As when a placeholder is opened: the online-only pin of its folder no longer applies to it.
    if (!_vfs)
        return;
    if (const auto pin = _vfs->pinState(file); pin && *pin == PinState::OnlineOnly && !_vfs->setItemPinState(file, PinState::Unspecified))
        qCWarning(lcPropagator) << "Could not lift the online-only pin of" << file;
}

void Propagator::moveFailed(const SyncFileItemPtr &item)
{
    _failedMoves.insert(item->_file);
    _failedMoves.insert(item->_renameTarget);
}

bool Propagator::isCaseClashDownload(const SyncFileItem &item)
{
    return item._status == SyncFileItem::FileNameClash && item._instruction == InstructionNew
        && item._direction == SyncFileItem::Down && !item.isDirectory() && !item._originalFile.isEmpty();
}

QString Propagator::localTarget(const SyncFileItem &item)
{
    // A server file whose name clashes in letter case with a local one is kept under a name of
    // its own (the item's original path), so that it never lands on the other file.
    return isCaseClashDownload(item) ? item._originalFile : item._file;
}

void Propagator::keptCaseClashCopy(const SyncFileItemPtr &item)
{
    // No file record: the server name has no local file. The case-clash record ties the copy to it.
    if (_journal) {
        // An earlier copy of the same server file that the user removed is no longer recorded.
        bool written = true;
        for (const QByteArray &earlier : _journal->caseClashConflictRecordPaths()) {
            if (written && _journal->caseConflictRecordByPath(QString::fromUtf8(earlier)).initialBasePath == item->_file.toUtf8())
                written = _journal->deleteCaseClashConflictByPathRecord(QString::fromUtf8(earlier));
        }
        CaseClashConflictRecord record;
        record.path = item->_originalFile.toUtf8();
        record.baseFileId = item->_fileId;
        record.baseModtime = item->_modtime;
        record.baseEtag = item->_etag;
        record.initialBasePath = item->_file.toUtf8();
        if (!written || !_journal->setCaseConflictRecord(record)) {
            failJournalWrite(item);
            return;
        }
    }
    qCInfo(lcPropagator) << "Case clash:" << item->_file << "is kept as" << item->_originalFile;
    done(item, SyncFileItem::FileNameClash, item->_errorString);
}

// Type changes ----------------------------------------------------------------------------

void Propagator::changeType(const SyncFileItemPtr &item)
{
    // The old entry goes as a removal of it would: on the server only in the version discovery
    // saw, or as a folder holding nothing new; here only as discovery saw it. Its content went
    // before (it came earlier in the run). The new entry follows in oldTypeRemoved().
    auto removal = SyncFileItemPtr::create(*item);
    removal->_type = item->isDirectory() ? ItemTypeFile : ItemTypeDirectory;
    removal->_instruction = InstructionRemove;
    _typeChangeRemovals.insert(removal.get(), item);
    // Nothing goes into the new folder before it is there.
    if (item->isDirectory())
        ++_foldersBeingCreated;
    qCInfo(lcPropagator) << "Replacing" << (item->isDirectory() ? "the file" : "the folder") << item->_file
                         << (item->_direction == SyncFileItem::Up ? "on the server" : "here");
    if (item->_direction == SyncFileItem::Up)
        removeRemote(removal);
    else
        removeLocal(removal);
}

void Propagator::oldTypeRemoved(const SyncFileItemPtr &changed, const SyncFileItem &removal,
                                SyncFileItem::Status status, const QString &error)
{
    if (changed->isDirectory())
        --_foldersBeingCreated; // createRemoteFolder() counts again while the server makes it
    if (status == SyncFileItem::NormalError && changed->_direction == SyncFileItem::Down && removal.isDirectory()
        && localFolderHasEntries(changed->_file)) {
        // The local folder still holds what is not synchronised (text typed into a placeholder,
        // an excluded file): it is the user's, and is kept as a conflict copy, as a changed
        // folder would be, while the server's file comes in its place.
        keepLocalAsConflictCopy(changed);
        return;
    }
    if (status != SyncFileItem::Success) {
        // The old entry stays (it changed meanwhile, or could not be removed): the new one waits.
        changed->_httpErrorCode = removal._httpErrorCode;
        done(changed, status, error);
        return;
    }
    if (changed->_direction == SyncFileItem::Down) {
        forgetSeenLocally(changed->_file);
    } else {
        // The new entry takes a free place on the server, never one taken meanwhile.
        changed->_etag.clear();
        changed->_fileId.clear();
    }
    // The placeholder of a file that a folder replaced goes with the file.
    if (changed->isDirectory() && !dropPlaceholderOfFolder(changed->_file)) {
        failJournalWrite(changed);
        return;
    }
    createInPlace(changed);
}

void Propagator::keepLocalAsConflictCopy(const SyncFileItemPtr &item)
{
    const QString &file = item->_file;
    const DiscoveredEntry seen = _localTree.value(file);
    const LocalStat now = localStat(*_fileSystem, localFilePath(file));
    if (now.exists && now.isDirectory != seen.isDirectory) {
        _anotherSyncNeeded = true;
        done(item, SyncFileItem::SoftError, tr("The item changed locally during the sync; it is kept."));
        return;
    }
    if (!now.exists) {
        // Removed since it was seen: the journal still knows what was there before, so the next
        // run sees the removal, and brings back only what the server changed meanwhile (the
        // server's entry coming down whole now would undo the removal of all the rest). Nothing
        // below is brought down in this run.
        _anotherSyncNeeded = true;
        done(item, SyncFileItem::SoftError, tr("The item was removed locally during the sync."));
        return;
    }
    // Placeholders in a folder that moves aside, known before the folder's records go.
    const QList<DiscoveredEntry> placeholders = seen.isDirectory ? placeholdersBelow(file) : QList<DiscoveredEntry>();
    // The server's entry keeps the name, as in any conflict; the local one, file or folder with
    // all it holds, moves aside and is a new entry for the next run, which uploads it.
    const QString copy = freeConflictName(file, QDateTime::fromSecsSinceEpoch(seen.modtime > 0 ? seen.modtime : now.modtime));
    QString error;
    // A file that moves aside is a conflict copy of the server's entry; a folder is a new one.
    CopyMove moved = CopyMove::Moved;
    if (seen.isDirectory) {
        if (_fileSystem->rename(localFilePath(file), localFilePath(copy), &error)) {
            reportLocalWrite(file);
            reportLocalWrite(copy);
        } else {
            moved = CopyMove::NotMoved;
        }
    } else {
        moved = moveToConflictCopy(file, copy, *item,
                                   tr("A file on one side and a folder on the other; the local one is kept as \"%1\".")
                                       .arg(QFileInfo(copy).fileName()),
                                   &error);
    }
    if (moved != CopyMove::Moved) {
        failConflictCopy(item, moved, error);
        return;
    }
    qCInfo(lcPropagator) << "Conflict of a file and a folder: the local" << file << "is now" << copy;
    _anotherSyncNeeded = true;
    settlePlaceholdersOfCopy(file, copy, placeholders);
    // The records of the local entry, and of what was in it, describe nothing at this path now.
    if (_journal && !_journal->deleteFileRecord(file, true)) {
        failJournalWrite(item);
        return;
    }
    forgetSeenLocally(file);
    // What is left is to bring the server's entry to a free place.
    item->_instruction = InstructionNew;
    createInPlace(item);
}

QList<DiscoveredEntry> Propagator::placeholdersBelow(const QString &folder) const
{
    QList<DiscoveredEntry> placeholders;
    if (_placeholderSuffix.isEmpty())
        return placeholders;
    const QString prefix = folder + QLatin1Char('/');
    for (auto it = _localTree.lowerBound(prefix); it != _localTree.cend() && it.key().startsWith(prefix); ++it) {
        if (it->isDirectory || !it->readError.isEmpty() || !it.key().endsWith(_placeholderSuffix))
            continue;
        // One written into is taken whether or not the journal still knows it (its server file
        // may have gone meanwhile); an empty one only when the journal knows it as a placeholder.
        // (One moved here with its folder is known under its old name: the next run moves its
        // server file into the copy.)
        SyncJournalFileRecord record;
        if (it->size > 1
            || (_journal && _journal->getFileRecord(it.key(), &record) && record.isValid() && record.isVirtualFile()))
            placeholders.append(*it);
    }
    return placeholders;
}

void Propagator::settlePlaceholdersOfCopy(const QString &folder, const QString &copy,
                                          const QList<DiscoveredEntry> &placeholders)
{
    // The placeholders stood for server files below the folder's old path, which the server no
    // longer has: in the copy they stand for nothing and would never be uploaded or hydrated.
    for (const DiscoveredEntry &placeholder : placeholders)
        settleStrayPlaceholder(copy + placeholder.path.mid(folder.size()), placeholder);
}

bool Propagator::settleStrayPlaceholder(const QString &name, const DiscoveredEntry &seen)
{
    // An empty one holds nothing and goes; what the user typed into one is a file of their own,
    // under the plain name, for the next run to upload. One changed since discovery is left.
    if (!localStat(*_fileSystem, localFilePath(name)).asSeen(seen))
        return false;
    QString error;
    if (seen.size <= 1) {
        if (!_fileSystem->remove(localFilePath(name), &error)) {
            qCWarning(lcPropagator) << "Could not remove the placeholder" << name << "which stands for nothing:" << error;
            return false;
        }
        reportLocalWrite(name);
        return true;
    }
    const QString plain = name.chopped(_placeholderSuffix.size());
    if (localStat(*_fileSystem, localFilePath(plain)).exists)
        return false;
    if (!_fileSystem->rename(localFilePath(name), localFilePath(plain), &error)) {
        qCWarning(lcPropagator) << "Could not rename the written-into placeholder" << name << "to" << plain << error;
        return false;
    }
    qCInfo(lcPropagator) << "What was written into the placeholder" << name << "is now the file" << plain;
    reportLocalWrite(name);
    reportLocalWrite(plain);
    return true;
}

void Propagator::createInPlace(const SyncFileItemPtr &item)
{
    if (isPlaceholderItem(*item)) {
        if (putPlaceholder(item))
            done(item, SyncFileItem::Success);
        return;
    }
    if (item->isDirectory()) {
        if (item->_direction == SyncFileItem::Up)
            createRemoteFolder(item);
        else
            createLocalFolder(item);
    } else if (item->_direction == SyncFileItem::Up) {
        upload(item);
    } else {
        download(item);
    }
}

void Propagator::forgetSeenLocally(const QString &path)
{
    _localTree.remove(path);
    const QString prefix = path + QLatin1Char('/');
    for (auto it = _localTree.lowerBound(prefix); it != _localTree.end() && it.key().startsWith(prefix);)
        it = _localTree.erase(it);
}

// Placeholders ----------------------------------------------------------------------------

void Propagator::setPlaceholders(const QSharedPointer<Vfs> &vfs)
{
    _vfs = vfs;
    _placeholderSuffix = vfs ? vfs->fileSuffix() : QString();
}

bool Propagator::isPlaceholderItem(const SyncFileItem &item) const
{
    return !_placeholderSuffix.isEmpty() && item._type == ItemTypeVirtualFile;
}

QString Propagator::recordPath(const QString &path, const SyncFileItem &item) const
{
    return isPlaceholderItem(item) ? path + _placeholderSuffix : path;
}

QString Propagator::placeholderOnDisk(const QString &file, const QString &seenAs) const
{
    const QString name = file + _placeholderSuffix;
    const auto plain = _localTree.constFind(seenAs);
    if (plain != _localTree.cend() && !plain->isDirectory && plain->size <= 1 && !localStat(*_fileSystem, localFilePath(name)).exists
        && localStat(*_fileSystem, localFilePath(file)).asSeen(*plain))
        return file;
    return name;
}

bool Propagator::propagatePlaceholder(const SyncFileItemPtr &item)
{
    if (item->isDirectory() || item->_direction != SyncFileItem::Down)
        return false;
    if (item->_type == ItemTypeVirtualFileDehydration) {
        dehydrate(item);
        return true;
    }
    if (item->_type != ItemTypeVirtualFile)
        return false;
    switch (item->_instruction) {
    case InstructionNew:
    case InstructionSync:
    case InstructionConflict:
        createInPlace(item);
        return true;
    case InstructionRemove:
        removePlaceholder(item);
        return true;
    default:
        return false;
    }
}

bool Propagator::putPlaceholder(const SyncFileItemPtr &item)
{
    const QString name = item->_file + _placeholderSuffix;
    const QString path = localFilePath(name);
    LocalStat existing = localStat(*_fileSystem, path);
    // A file of that name with content is the user's, not a placeholder: it is kept as a copy.
    if (existing.exists && !existing.isDirectory && existing.size > 1) {
        if (keepPlaceholderContentAside(item).isEmpty())
            return false;
        existing = LocalStat();
    }
    if (existing.exists && existing.isDirectory) {
        done(item, SyncFileItem::NormalError, tr("A folder is in the way of the placeholder \"%1\".").arg(name));
        return false;
    }
    if (!existing.exists) {
        const QString folder = QFileInfo(path).absolutePath();
        if (!QFileInfo::exists(folder)) {
            if (!_fileSystem->makeFolders(folder)) {
                done(item, SyncFileItem::NormalError, tr("Could not create the folder of the file."));
                return false;
            }
            reportLocalWrite(QFileInfo(name).path());
        }
        const std::unique_ptr<QFile> file = _fileSystem->file(path);
        if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            done(item, SyncFileItem::NormalError, tr("Could not create the placeholder: %1").arg(file->errorString()));
            return false;
        }
        file->close();
    }
    if (item->_modtime > 0)
        _fileSystem->setModTime(path, item->_modtime);
    reportLocalWrite(name);
    item->_type = ItemTypeVirtualFile;
    if (!writeRecord(*item, path)) {
        failJournalWrite(item);
        return false;
    }
    return true;
}

QString Propagator::keepPlaceholderContentAside(const SyncFileItemPtr &item)
{
    QString error;
    const QString copy = movePlaceholderContentAside(*item, &error);
    if (copy.isEmpty()) {
        done(item, SyncFileItem::NormalError,
             tr("Could not keep what was written into the placeholder \"%1\": %2").arg(item->_file + _placeholderSuffix, error));
        return QString();
    }
    if (!error.isEmpty()) {
        failJournalWrite(item);
        return QString();
    }
    return copy;
}

QString Propagator::movePlaceholderContentAside(const SyncFileItem &item, QString *error)
{
    const QString &file = item._file;
    const QString name = file + _placeholderSuffix;
    const LocalStat placeholder = localStat(*_fileSystem, localFilePath(name));
    if (!placeholder.exists || placeholder.isDirectory || placeholder.size <= 1)
        return QString();
    // Written into by the user (opened in an editor and saved): the content is theirs. It gets
    // a name of its own, beside the file it was written into, and is a new file for the next run.
    const QDateTime when = QDateTime::fromSecsSinceEpoch(placeholder.modtime);
    const QString copy = freeConflictName(file, when);
    switch (moveToConflictCopy(name, copy, item,
                               tr("What was written into the placeholder is kept as \"%1\".").arg(QFileInfo(copy).fileName()),
                               error)) {
    case CopyMove::NotMoved:
        return QString();
    case CopyMove::NotRecorded:
        *error = _journal->failureText(tr("Could not write the sync journal."));
        return copy;
    case CopyMove::Moved:
        break;
    }
    qCInfo(lcPropagator) << "What was written into the placeholder" << name << "is now" << copy;
    _anotherSyncNeeded = true;
    return copy;
}

void Propagator::failConflictCopy(const SyncFileItemPtr &item, CopyMove moved, const QString &error)
{
    if (moved == CopyMove::NotRecorded)
        failJournalWrite(item);
    else
        done(item, SyncFileItem::NormalError, tr("Could not make the conflict copy: %1").arg(error));
}

bool Propagator::recordConflictCopy(const QString &copy, const SyncFileItem &base, const QString &why)
{
    // The conflict lists and dialogs find the copy's file through this record.
    if (_journal && !_journal->setConflictRecord(base.conflictRecordOf(copy))) {
        qCWarning(lcPropagator) << "Could not write the conflict record of" << copy;
        return false;
    }
    // Reported when the item of the base file is done.
    _keptCopies[base._file].append(conflictCopyItem(copy, why));
    return true;
}

Propagator::CopyMove Propagator::moveToConflictCopy(const QString &from, const QString &copy, const SyncFileItem &base,
                                                    const QString &why, QString *error)
{
    // Recorded before it exists: whatever stops the run after the move, the copy is known for
    // what it is, never taken for a file of its own (nor for the local file moved there).
    if (!recordConflictCopy(copy, base, why))
        return CopyMove::NotRecorded;
    commitJournal();
    beginJournalBatch();
    if (!_fileSystem->rename(localFilePath(from), localFilePath(copy), error)) {
        QList<SyncFileItemPtr> &kept = _keptCopies[base._file];
        kept.removeIf([&copy](const SyncFileItemPtr &item) { return item->_file == copy; });
        if (kept.isEmpty())
            _keptCopies.remove(base._file);
        forgetConflictCopy(copy);
        return CopyMove::NotMoved;
    }
    if (!DiscoveryPhase::isTemporaryFileName(QFileInfo(from).fileName()))
        reportLocalWrite(from);
    reportLocalWrite(copy);
    return CopyMove::Moved;
}

SyncFileItemPtr Propagator::conflictCopyItem(const QString &copy, const QString &why)
{
    auto item = SyncFileItemPtr::create();
    item->_file = copy;
    item->_originalFile = copy;
    item->_type = ItemTypeFile;
    // The copy is a new local file; it goes up with the next run.
    item->_instruction = InstructionNew;
    item->_direction = SyncFileItem::None;
    item->_status = SyncFileItem::Conflict;
    item->_errorString = why;
    return item;
}

QString Propagator::conflictCopyText(const QString &base)
{
    return tr("Changed on both sides; this copy keeps the local version of \"%1\".").arg(QFileInfo(base).fileName());
}

QString Propagator::conflictBaseOf(SyncJournalDb *journal, const QString &copy)
{
    const QByteArray base = journal ? journal->conflictFileBaseName(copy.toUtf8()) : QByteArray();
    return QString::fromUtf8(base.isEmpty() ? Utility::conflictFileBaseNameFromPattern(copy.toUtf8()) : base);
}

void Propagator::forgetConflictCopy(const QString &path)
{
    if (!_journal || !Utility::isConflictFile(path) || !_journal->conflictRecord(path.toUtf8()).isValid())
        return;
    // The copy is gone (the user settled the conflict): a file of that name later is a new one.
    if (!_journal->deleteConflictRecord(path.toUtf8()))
        qCWarning(lcPropagator) << "Could not remove the conflict record of" << path;
}

bool Propagator::isConflictCopyUpload(const SyncFileItem &item) const
{
    if (item.isDirectory() || (item._instruction != InstructionNew && item._instruction != InstructionSync)
        || !Utility::isConflictFile(item._file) || !_journal)
        return false;
    // Only the copies this client made: a file of such a name from elsewhere is an ordinary file.
    return _journal->conflictRecord(item._file.toUtf8()).isValid();
}

QString Propagator::freeConflictName(const QString &file, const QDateTime &when) const
{
    return Utility::freeConflictFileName(_localPath, file, when, _conflictUser);
}

void Propagator::dehydrate(const SyncFileItemPtr &item)
{
    const QString path = localFilePath(item->_file);
    // Only a file as the journal knows it goes: a change is uploaded first.
    if (!localFileUnchanged(item->_file)) {
        _anotherSyncNeeded = true;
        done(item, SyncFileItem::SoftError, tr("The file changed during the sync; it is kept."));
        return;
    }
    // The placeholder comes first: a file that cannot be removed leaves both, never neither.
    if (!putPlaceholder(item))
        return;
    // So does its record: a program killed after the removal, with the record still to be
    // committed, left the file known as a file that the user removed, and the next run removed it
    // on the server too.
    commitJournal();
    beginJournalBatch();
    QString error;
    if (!_fileSystem->remove(path, &error)) {
        done(item, SyncFileItem::NormalError, tr("Could not free up the space of the file: %1").arg(error));
        return;
    }
    reportLocalWrite(item->_file);
    done(item, SyncFileItem::Success);
}

void Propagator::removePlaceholder(const SyncFileItemPtr &item)
{
    // Also one the user took the suffix off while the server removed the file.
    const QString name = placeholderOnDisk(item->_file, item->_file);
    const QString path = localFilePath(name);
    const LocalStat existing = localStat(*_fileSystem, path);
    if (existing.exists && !existing.isDirectory && existing.size <= 1) {
        QString error;
        if (!_fileSystem->remove(path, &error)) {
            done(item, SyncFileItem::NormalError, tr("Could not remove the placeholder: %1").arg(error));
            return;
        }
        reportLocalWrite(name);
    } else if (existing.exists && !existing.isDirectory && !keepWrittenIntoPlaceholder(item)) {
        return;
    }
    if (_journal && !(_journal->deleteFileRecord(item->_file + _placeholderSuffix) && _journal->deleteFileRecord(item->_file))) {
        failJournalWrite(item);
        return;
    }
    done(item, SyncFileItem::Success);
}

bool Propagator::keepWrittenIntoPlaceholder(const SyncFileItemPtr &item)
{
    // The server file is gone, but what the user wrote into its placeholder is theirs: it
    // becomes an ordinary file, which the next run uploads.
    const QString name = item->_file + _placeholderSuffix;
    _anotherSyncNeeded = true;
    const auto seen = _localTree.constFind(name);
    if (seen == _localTree.cend() || !localStat(*_fileSystem, localFilePath(name)).asSeen(*seen)) {
        done(item, SyncFileItem::SoftError, tr("The file changed during the sync; it is kept."));
        return false;
    }
    if (settleStrayPlaceholder(name, *seen))
        return true;
    // The plain name was taken meanwhile (or could not be had): the content gets a name of its own.
    return !keepPlaceholderContentAside(item).isEmpty();
}

void Propagator::removeLeftOverPlaceholders()
{
    for (const DiscoveredEntry &seen : std::exchange(_leftOverPlaceholders, {})) {
        // Only as discovery saw it: anything written into it since is the user's.
        const LocalStat now = localStat(*_fileSystem, localFilePath(seen.path));
        if (!now.exists || !now.isRegularFile || now.size != seen.size || now.size > 1 || now.modtime != seen.modtime
            || now.inode != seen.inode)
            continue;
        QString error;
        if (!_fileSystem->remove(localFilePath(seen.path), &error)) {
            qCWarning(lcPropagator) << "Could not remove the left-over placeholder" << seen.path << error;
            continue;
        }
        reportLocalWrite(seen.path);
        qCInfo(lcPropagator) << "Removed the left-over placeholder" << seen.path;
        SyncJournalFileRecord record;
        if (_journal && _journal->getFileRecord(seen.path, &record) && record.isValid() && record.isVirtualFile()
            && !_journal->deleteFileRecord(seen.path))
            qCWarning(lcPropagator) << "Could not remove the record of the left-over placeholder" << seen.path;
    }
}

bool Propagator::dropPlaceholderOfFolder(const QString &folder)
{
    if (_placeholderSuffix.isEmpty() || !_journal)
        return true;
    const QString name = folder + _placeholderSuffix;
    SyncJournalFileRecord placeholderRecord;
    if (!_journal->getFileRecord(name, &placeholderRecord))
        return false;
    if (!placeholderRecord.isValid() || !placeholderRecord.isVirtualFile())
        return true;
    // What the user wrote into it is theirs: it is kept as a conflict copy of the file it stood
    // for, which the next run uploads.
    const SyncFileItemPtr file = SyncFileItem::fromSyncJournalFileRecord(placeholderRecord);
    file->_file = folder;
    QString error;
    const QString copy = movePlaceholderContentAside(*file, &error);
    if (!copy.isEmpty() && !error.isEmpty())
        return false; // its conflict record could not be written
    if (copy.isEmpty() && !error.isEmpty())
        qCWarning(lcPropagator) << "Could not keep what was written into" << name << "as a copy; it stays:" << error;
    removeEmptyPlaceholder(name);
    return _journal->deleteFileRecord(name);
}

void Propagator::removeEmptyPlaceholder(const QString &name)
{
    const LocalStat placeholder = localStat(*_fileSystem, localFilePath(name));
    if (placeholder.exists && !placeholder.isDirectory && placeholder.size <= 1 && _fileSystem->remove(localFilePath(name)))
        reportLocalWrite(name);
}

bool Propagator::adjustPlaceholderRecord(const SyncFileItem &item, SyncJournalFileRecord &record)
{
    if (item._type == ItemTypeVirtualFile) {
        // The placeholder's record, under its name; the file's own record (dehydrated) goes.
        record._path = (item._file + _placeholderSuffix).toUtf8();
        return _journal->deleteFileRecord(item._file);
    }
    if (item._type != ItemTypeVirtualFileDownload)
        return true;
    // Hydrated: the file's record replaces the placeholder's, and the placeholder goes.
    record._type = ItemTypeFile;
    const QString name = item._file + _placeholderSuffix;
    // Its placeholder was not there: the user took the suffix off to have the file, which stays.
    if (!_localTree.contains(name))
        keepHydrated(item._file);
    removeEmptyPlaceholder(name);
    // One the user wrote into is kept as a copy (nothing happens when it was empty).
    QString error;
    const QString copy = movePlaceholderContentAside(item, &error);
    if (copy.isEmpty() && !error.isEmpty())
        qCWarning(lcPropagator) << "Could not keep what was written into" << name << "as a copy:" << error;
    if (!copy.isEmpty() && !error.isEmpty())
        return false; // its conflict record could not be written
    return _journal->deleteFileRecord(name);
}

} // namespace Vyn
