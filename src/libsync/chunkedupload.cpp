#include "chunkedupload.h"

#include "abstractnetworkjob.h"
#include "account.h"
#include "checksumreader.h"
#include "csync/filesystem.h"
#include "csync/syncjournaldb.h"
#include "networkerrortext.h"
#include "staleuploadremover.h"
#include "uploaddevice.h"
#include "webdavxml.h"

#include <QBuffer>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QRandomGenerator>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcChunkedUpload, "holvane.sync.chunkedupload", QtInfoMsg)

int httpStatus(QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

bool isSuccess(QNetworkReply *reply)
{
    const int code = httpStatus(reply);
    return reply->error() == QNetworkReply::NoError && code >= 200 && code < 300;
}

/// Whether the failure of a request says the upload itself is broken (not the connection).
bool uploadIsBroken(QNetworkReply *reply)
{
    const int code = httpStatus(reply);
    return code == 400 || code == 404 || code == 405 || code == 409 || code == 412 || code == 415;
}

/// Whether the server refused the login: says nothing about the upload, which goes on as it
/// is once the user signs in again.
bool uploadLoginRefused(QNetworkReply *reply)
{
    return httpStatus(reply) == 401 || reply->error() == QNetworkReply::AuthenticationRequiredError;
}
} // namespace

ChunkedUpload::ChunkedUpload(AccountPtr account, SyncJournalDb *journal, BandwidthManager *bandwidth,
                             Parameters parameters, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
    , _journal(journal)
    , _bandwidth(bandwidth)
    , _p(std::move(parameters))
{
    _p.chunkSize = qMax<qint64>(1, _p.chunkSize);
    _p.parallelChunks = qMax(1, _p.parallelChunks);
}

ChunkedUpload::~ChunkedUpload()
{
    abort();
}

QUrl ChunkedUpload::uploadUrl() const
{
    return uploadFolderUrl(_account, _transferId);
}

QUrl ChunkedUpload::uploadFolderUrl(const AccountPtr &account, const QString &transferId)
{
    return joinUrlPath(account->url(),
                       QStringLiteral("/remote.php/dav/uploads/") + account->davUser() + QLatin1Char('/') + transferId);
}

bool ChunkedUpload::uploadFolderGone(QNetworkReply *reply)
{
    // Gone already (the server cleans up old uploads too) is as good as removed.
    const int code = httpStatus(reply);
    return isSuccess(reply) || code == 404 || code == 410;
}

QUrl ChunkedUpload::chunkUrl(int number) const
{
    return joinUrlPath(uploadUrl(), QStringLiteral("/%1").arg(number, 5, 10, QLatin1Char('0')));
}

int ChunkedUpload::chunkCount() const
{
    if (_firstChunks == 0)
        return int((_p.size + _p.chunkSize - 1) / _p.chunkSize);
    const qint64 later = _p.size - _firstChunks * _p.chunkSize;
    return _firstChunks + int((later + _laterChunkSize - 1) / _laterChunkSize);
}

qint64 ChunkedUpload::chunkStart(int number) const
{
    if (_firstChunks == 0 || number <= _firstChunks)
        return qint64(number - 1) * _p.chunkSize;
    return _firstChunks * _p.chunkSize + qint64(number - 1 - _firstChunks) * _laterChunkSize;
}

qint64 ChunkedUpload::chunkLength(int number) const
{
    const qint64 size = _firstChunks == 0 || number <= _firstChunks ? _p.chunkSize : _laterChunkSize;
    return qMin(size, _p.size - chunkStart(number));
}

QNetworkReply *ChunkedUpload::send(const QByteArray &verb, const QUrl &url, QNetworkRequest request, QIODevice *data)
{
    if (!_p.userAgent.isEmpty())
        request.setRawHeader("User-Agent", _p.userAgent);
    const int timeoutMs = verb == "PUT" && _p.stallTimeoutMs > 0 ? _p.stallTimeoutMs : _p.timeoutMs;
    if (timeoutMs > 0)
        request.setTransferTimeout(timeoutMs);
    QNetworkReply *reply = _account->sendTransferRequest(verb, url, request, data);
    if (data && !data->parent())
        data->setParent(reply);
    return reply;
}

bool ChunkedUpload::fileUnchanged() const
{
    const FileSystem::FileStat now = _p.fileSystem->stat(_p.localFile);
    return now.exists && !now.isDirectory && now.size == _p.size && now.modtime == _p.modtime
        && (_p.modtimeNsec < 0 || now.modtimeNsec == _p.modtimeNsec) && (_p.inode == 0 || now.inode == _p.inode);
}

void ChunkedUpload::start()
{
    _timer.start();
    if (!_p.checksumType.isEmpty()) {
        _checksumReader = new ChecksumReader(_p.localFile, _p.checksumType, this);
        connect(_checksumReader, &ChecksumReader::progress, this, &ChunkedUpload::sendWaitingChunks);
        connect(_checksumReader, &ChecksumReader::finished, this, &ChunkedUpload::checksumComputed);
        _checksumReader->start();
    }
    SyncJournalDb::UploadInfo info;
    if (_journal)
        info = _journal->getUploadInfo(_p.file);
    if (info._valid) {
        _transferId = info._transferId;
        // The chunks grown in an earlier try must begin within the file.
        const auto layoutValid = [&info] {
            if (info._chunkSize <= 0)
                return false;
            const qint64 chunks = (info._size + info._chunkSize - 1) / info._chunkSize;
            return info._firstChunks == 0
                || (info._firstChunks > 0 && info._firstChunks < chunks && info._laterChunkSize > 0);
        };
        // A file saved again within the second keeps its size and seconds: the nanoseconds and
        // the inode tell, where both the record and this try know them.
        const bool sameFile = info._size == _p.size && info._modtime == _p.modtime
            && (info._modtimeNsec < 0 || _p.modtimeNsec < 0 || info._modtimeNsec == _p.modtimeNsec)
            && (info._inode == 0 || _p.inode == 0 || info._inode == _p.inode);
        if (sameFile && layoutValid() && info._errorCount < maxErrorCount) {
            _p.chunkSize = info._chunkSize;
            _firstChunks = info._firstChunks;
            _laterChunkSize = info._laterChunkSize;
            resume();
            return;
        }
        qCInfo(lcChunkedUpload) << "The earlier upload of" << _p.file << "is of another version or failed"
                                << info._errorCount << "times; starting over";
        removeEarlierUpload();
        return;
    }
    startNew();
}

void ChunkedUpload::removeEarlierUpload()
{
    // The record of the earlier folder goes only once the server removed the folder. When the
    // server refuses, the folder is kept apart for the removal of stale uploads after a run to
    // try again, and the new upload, in a folder of its own, takes the file's record (the
    // journal holds one per file). Only when that cannot be kept does the record stay, and
    // the new upload goes without one: a restart then sends it anew.
    QNetworkReply *reply = send("DELETE", uploadUrl(), QNetworkRequest());
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        if (_aborted)
            return;
        if (uploadFolderGone(reply)) {
            dropRecord();
        } else {
            qCWarning(lcChunkedUpload) << "Could not remove the earlier upload of" << _p.file << "from"
                                       << _transferId << ":" << httpStatus(reply) << reply->errorString()
                                       << "; trying again after the run";
            if (_journal && StaleUploadRemover::keepFolderForRemoval(*_journal, _transferId))
                dropRecord();
            else
                _earlierUploadKept = true;
        }
        startNew();
    });
}

void ChunkedUpload::resume()
{
    qCInfo(lcChunkedUpload) << "Resuming the upload of" << _p.file << "in" << _transferId;
    auto *body = new QBuffer;
    body->setData(WebDav::propfindBody({DavProperty::contentLength, DavProperty::resourceType}));
    body->open(QIODevice::ReadOnly);
    QNetworkRequest request;
    request.setRawHeader("Depth", "1");
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/xml; charset=utf-8"));
    QNetworkReply *reply = send("PROPFIND", uploadUrl(), request, body);
    NetworkErrorText::limitAnswer(reply, WebDav::maxListingSize());
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        if (_aborted)
            return;
        if (httpStatus(reply) == 404) {
            // The server dropped it (or it was put in place already): start over.
            dropRecord();
            startNew();
            return;
        }
        if (!isSuccess(reply) || !takeChunksOnServer(reply->readAll())) {
            fail(reply);
            return;
        }
        qCInfo(lcChunkedUpload) << _reused << "of" << chunkCount() << "chunks of" << _p.file << "are on the server";
        sendChunks();
    });
}

bool ChunkedUpload::takeChunksOnServer(const QByteArray &listing)
{
    QList<WebDav::Response> responses;
    if (!WebDav::parseMultiStatus(listing, &responses))
        return false;
    for (const auto &response : std::as_const(responses)) {
        if (response.isCollection)
            continue;
        const QString name = WebDav::withoutTrailingSlash(response.href).section(QLatin1Char('/'), -1);
        bool ok = false;
        const int number = name.toInt(&ok);
        if (!ok || number < 1 || number > chunkCount())
            continue;
        // A chunk cut short (an upload broken off) is sent again.
        if (response.properties.value(DavProperty::contentLength.key()).toLongLong() == chunkLength(number))
            _done.insert(number);
    }
    _reused = int(_done.size());
    for (int number : std::as_const(_done))
        _doneBytes += chunkLength(number);
    return true;
}

void ChunkedUpload::startOver()
{
    // The server let the upload folder go (it removes unfinished uploads after a while), and the
    // chunks with it: the file goes again in a new folder, once.
    qCInfo(lcChunkedUpload) << "The server no longer has the upload folder" << _transferId << "of" << _p.file
                            << "; starting over";
    _startedOver = true;
    stopRunningChunks();
    dropRecord();
    _reused = 0;
    startNew();
}

void ChunkedUpload::startNew()
{
    _transferId = QString::number(QRandomGenerator::global()->generate64(), 16).rightJustified(16, QLatin1Char('0'));
    _done.clear();
    _doneBytes = 0;
    _firstChunks = 0;
    _laterChunkSize = 0;
    QNetworkRequest request;
    request.setRawHeader("Destination", _p.destination.toEncoded());
    QNetworkReply *reply = send("MKCOL", uploadUrl(), request);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        if (_aborted)
            return;
        if (!isSuccess(reply)) {
            fail(reply);
            return;
        }
        if (!writeRecord())
            qCWarning(lcChunkedUpload) << "Could not record the upload of" << _p.file << "; it cannot be resumed";
        _mayGrow = true;
        qCInfo(lcChunkedUpload) << "Uploading" << _p.file << "in" << chunkCount() << "chunks of" << _p.chunkSize
                                << "bytes," << _p.parallelChunks << "at a time, as" << _transferId;
        sendChunks();
    });
}

bool ChunkedUpload::writeRecord()
{
    if (!_journal || _earlierUploadKept)
        return true; // nothing to resume from in either case
    SyncJournalDb::UploadInfo info;
    info._file = _p.file;
    info._transferId = _transferId;
    info._chunkSize = _p.chunkSize;
    info._firstChunks = _firstChunks;
    info._laterChunkSize = _laterChunkSize;
    info._size = _p.size;
    info._modtime = _p.modtime;
    info._modtimeNsec = _p.modtimeNsec;
    info._inode = _p.inode;
    info._valid = true;
    return _journal->setUploadInfo(_p.file, info);
}

void ChunkedUpload::offerChunkSize(qint64 bytes)
{
    if (!_mayGrow || _aborted || _ended || _pending.isEmpty() || bytes <= _p.chunkSize)
        return;
    // Every chunk numbered below the first pending one is on its way or on the server with the
    // size it has; the rest is laid out anew.
    const int sent = _pending.first() - 1;
    const qint64 rest = _p.size - sent * _p.chunkSize;
    const qint64 share = (rest + _p.parallelChunks - 1) / _p.parallelChunks;
    const qint64 grown = qMin(bytes, share);
    if (grown <= _p.chunkSize)
        return;
    _mayGrow = false;
    _firstChunks = sent;
    _laterChunkSize = grown;
    // A restart must find the chunks where they are: no grown chunk goes before the record says so.
    if (!writeRecord()) {
        qCWarning(lcChunkedUpload) << "Could not record the grown chunks of" << _p.file << "; they keep their size";
        _firstChunks = 0;
        _laterChunkSize = 0;
        return;
    }
    _pending.clear();
    for (int number = sent + 1; number <= chunkCount(); ++number)
        _pending.append(number);
    qCInfo(lcChunkedUpload) << "The chunks of" << _p.file << "after the first" << sent << "are" << grown
                            << "bytes," << _pending.size() << "more";
}

void ChunkedUpload::sendChunks()
{
    _pending.clear();
    for (int number = 1; number <= chunkCount(); ++number) {
        if (!_done.contains(number))
            _pending.append(number);
    }
    emitProgress();
    if (_pending.isEmpty()) {
        assemble();
        return;
    }
    sendWaitingChunks();
}

bool ChunkedUpload::maySendChunk() const
{
    if (_pending.isEmpty() || _aborted || _ended || _running.size() >= _p.parallelChunks)
        return false;
    if (_checksumReader && !_checksumReader->isFinished()) {
        const int next = _pending.first();
        if (chunkStart(next) + chunkLength(next) > _checksumReader->bytesRead())
            return false; // the checksum reads it first
    }
    return _running.isEmpty() || !_mayAddChunk || _mayAddChunk();
}

void ChunkedUpload::sendWaitingChunks()
{
    while (maySendChunk())
        sendChunk(_pending.takeFirst());
}

void ChunkedUpload::sendChunk(int number)
{
    const qint64 start = chunkStart(number);
    const qint64 length = chunkLength(number);
    auto *device = new UploadDevice(_p.localFile, start, length, _bandwidth);
    if (!device->open(QIODevice::ReadOnly)) {
        const QString error = device->errorString();
        delete device;
        _ended = true;
        stopRunningChunks();
        Q_EMIT failedLocally(tr("Could not read the file: %1").arg(error));
        return;
    }
    QNetworkRequest request;
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    request.setHeader(QNetworkRequest::ContentLengthHeader, length);
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    QNetworkReply *reply = send("PUT", chunkUrl(number), request, device);
    Running &running = _running[number];
    running.reply = reply;
    running.bytes = length;
    running.queued.start();
    connect(reply, &QNetworkReply::uploadProgress, this, [this, number](qint64 sent, qint64) {
        const auto it = _running.find(number);
        if (it == _running.end())
            return;
        // The network layer reads the body once the request goes out on a connection.
        if (sent > 0 && !it->sending.isValid())
            it->sending.start();
        it->sent = sent;
        emitProgress();
    });
    connect(reply, &QNetworkReply::finished, this, [this, number] { chunkFinished(number); });
}

void ChunkedUpload::chunkFinished(int number)
{
    const auto it = _running.find(number);
    if (it == _running.end() || _aborted || _ended)
        return;
    const Running running = *it;
    _running.erase(it);
    QNetworkReply *reply = running.reply;
    if (!reply)
        return;
    reply->deleteLater();
    if (!isSuccess(reply)) {
        if (httpStatus(reply) == 404 && !_startedOver) {
            startOver();
            return;
        }
        fail(reply);
        return;
    }
    _done.insert(number);
    _doneBytes += running.bytes;
    const QElapsedTimer &since = running.sending.isValid() ? running.sending : running.queued;
    Q_EMIT chunkSent(running.bytes, std::chrono::milliseconds(since.elapsed()));
    if (_aborted || _ended)
        return;
    if (_done.size() == chunkCount()) {
        assemble();
        return;
    }
    emitProgress();
    sendWaitingChunks();
}

void ChunkedUpload::emitProgress()
{
    qint64 sent = _doneBytes;
    for (const auto &running : std::as_const(_running))
        sent += running.sent;
    Q_EMIT progress(qMin(sent, _p.size));
}

void ChunkedUpload::checksumComputed(const QByteArray &checksum)
{
    if (checksum.isEmpty())
        qCWarning(lcChunkedUpload) << "Could not compute the checksum of" << _p.file;
    _computedChecksum = checksum;
    if (_aborted || _ended)
        return;
    if (_waitingForChecksum) {
        _waitingForChecksum = false;
        assemble();
        return;
    }
    // The chunks it had not read yet go, also when it could not read them: they say why.
    sendWaitingChunks();
}

void ChunkedUpload::assemble()
{
    if (_checksumReader && !_checksumReader->isFinished()) {
        _waitingForChecksum = true;
        return;
    }
    // The chunks hold what the file was while they were read: a change meanwhile may have
    // mixed two versions, which must never reach the server.
    if (!fileUnchanged()) {
        qCInfo(lcChunkedUpload) << _p.file << "changed while it was uploaded; its chunks are left for removal";
        _ended = true;
        giveUp();
        Q_EMIT fileChanged();
        return;
    }
    QNetworkRequest request;
    request.setRawHeader("Destination", _p.destination.toEncoded());
    request.setRawHeader("OC-Total-Length", QByteArray::number(_p.size));
    request.setRawHeader("X-OC-MTime", QByteArray::number(_p.modtime));
    const QByteArray checksum = _p.checksum.isEmpty() && _p.sendComputedChecksum ? _computedChecksum : _p.checksum;
    if (!checksum.isEmpty())
        request.setRawHeader("OC-Checksum", checksum);
    // Never overwrite a server version the run has not seen, nor a file that appeared meanwhile.
    if (_p.etag.isEmpty())
        request.setRawHeader("If-None-Match", "*");
    else
        request.setRawHeader("If-Match", '"' + _p.etag + '"');
    const qint64 chunksDoneMs = _timer.elapsed();
    qCInfo(lcChunkedUpload) << "The chunks of" << _p.file << "are on the server after" << chunksDoneMs << "ms";
    QNetworkReply *reply = send("MOVE", joinUrlPath(uploadUrl(), QStringLiteral("/.file")), request);
    connect(reply, &QNetworkReply::finished, this, [this, reply, chunksDoneMs] {
        reply->deleteLater();
        if (_aborted)
            return;
        qCInfo(lcChunkedUpload) << "The server put" << _p.file << "together in" << _timer.elapsed() - chunksDoneMs << "ms";
        _ended = true;
        if (isSuccess(reply)) {
            dropRecord(); // the server removed the folder
        } else if (httpStatus(reply) == 412) {
            // The target is not the version this upload was to replace (changed, added or
            // removed meanwhile); the chunks are sound. Whatever the next run makes of the target
            // (a conflict, the same file put in place again), the record says what is here: the
            // chunks are put together then, or removed after the run that does not need them.
            qCInfo(lcChunkedUpload) << "The server's" << _p.file << "changed meanwhile; its chunks are kept";
        } else if (uploadIsBroken(reply)) {
            // The server will not take these chunks as they are: the next try starts over.
            giveUp();
        } else if (!uploadLoginRefused(reply)) {
            countError();
        }
        Q_EMIT finished(reply);
    });
}

void ChunkedUpload::fail(QNetworkReply *reply)
{
    if (_ended)
        return;
    _ended = true;
    stopRunningChunks();
    // A chunk that could not be read to its end (no answer of the server) most likely met the
    // file being rewritten: that is a change of the file, not a failure of the connection.
    if (httpStatus(reply) == 0 && !fileUnchanged()) {
        qCInfo(lcChunkedUpload) << _p.file << "changed while its chunks were read; they are left for removal";
        giveUp();
        Q_EMIT fileChanged();
        return;
    }
    if (uploadIsBroken(reply) && !_transferId.isEmpty())
        giveUp();
    else if (!uploadLoginRefused(reply))
        countError();
    Q_EMIT finished(reply);
}

void ChunkedUpload::countError()
{
    if (!_journal)
        return;
    SyncJournalDb::UploadInfo info = _journal->getUploadInfo(_p.file);
    if (!info._valid || info._transferId != _transferId)
        return; // not this upload's record
    ++info._errorCount;
    if (!_journal->setUploadInfo(_p.file, info))
        qCWarning(lcChunkedUpload) << "Could not update the upload record of" << _p.file;
}

void ChunkedUpload::giveUp()
{
    if (_transferId.isEmpty())
        return;
    SyncJournalDb::UploadInfo info;
    if (_journal)
        info = _journal->getUploadInfo(_p.file);
    if (!info._valid || info._transferId != _transferId) {
        // No record names this folder (the journal keeps an earlier one, or none was written):
        // nothing could try again, so this is the one try, not waited for.
        QNetworkReply *reply = send("DELETE", uploadUrl(), QNetworkRequest());
        connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
        return;
    }
    // The record stays, counted as failed too often: no later try resumes into this folder, and
    // the removal of stale uploads after the run removes the folder, and the record only once
    // the server has let the folder go.
    if (info._errorCount >= maxErrorCount)
        return;
    info._errorCount = maxErrorCount;
    if (!_journal->setUploadInfo(_p.file, info))
        qCWarning(lcChunkedUpload) << "Could not mark the upload record of" << _p.file << "as not to be resumed";
}

void ChunkedUpload::dropRecord()
{
    // Only this upload's record: an earlier one kept for its folder stays until that is gone.
    if (!_journal || _journal->getUploadInfo(_p.file)._transferId != _transferId)
        return;
    if (!_journal->setUploadInfo(_p.file, SyncJournalDb::UploadInfo()))
        qCWarning(lcChunkedUpload) << "Could not remove the upload record of" << _p.file;
}

void ChunkedUpload::abort()
{
    if (_aborted)
        return;
    _aborted = true;
    if (_checksumReader) {
        _checksumReader->disconnect(this);
        _checksumReader->deleteLater(); // stops its reading
    }
    stopRunningChunks();
}

void ChunkedUpload::stopRunningChunks()
{
    for (auto &running : _running) {
        if (running.reply) {
            running.reply->disconnect(this);
            running.reply->abort();
            running.reply->deleteLater();
        }
    }
    _running.clear();
}

} // namespace Vyn
