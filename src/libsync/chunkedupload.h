#pragma once

#include "accountfwd.h"
#include "bandwidthmanager.h"
#include "localfilesystem.h"

#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUrl>

#include <chrono>
#include <functional>

class QNetworkReply;
class QNetworkRequest;

namespace Vyn {

class ChecksumReader;
class SyncJournalDb;

/**
 * Uploads one big file in numbered chunks: a transfer folder under the account's upload area
 * ("/remote.php/dav/uploads/<user>/<id>"), the chunks "00001", "00002"... (the last one
 * shorter), several at a time, then a MOVE of the folder's ".file" onto the
 * target with the total length, the modification time and the checksum; the server joins the
 * chunks there. The checksum may be worked out while the chunks go (it is needed only by the
 * MOVE, or by the journal's record): it reads the file just ahead of them, and no chunk is read
 * before the checksum has read all of it. So a big file comes from the disk once, the first chunk
 * goes as soon as the checksum has passed it, and the checksum is never of content newer than
 * what was sent.
 *
 * The chunks start at the size given; once the first of them is on the server and the rate
 * says bigger ones fit the target duration (offerChunkSize()), the chunks not yet sent grow
 * once, to no more than an even share of the rest among the chunks that go at a time, so that
 * no connection waits idle for the last big chunk. A file's first upload learns the rate so,
 * instead of going whole in chunks of the size guessed before any was sent.
 *
 * The journal keeps an upload record (transfer id, chunk sizes, size and time of the file) from
 * the moment the folder exists; the grown size is in it before the first grown chunk goes. An
 * upload that is interrupted, also by a restart, goes on from that record when the file is
 * unchanged (to the nanosecond of its time, and the same inode, where the record knows them): the chunks the server holds with the right size are not sent again; a refused
 * login does not count as a failure of the upload, which goes on as it is once the user signs
 * in again; nor does a MOVE refused because the target is not the version it was to replace
 * (412): the chunks wait for the next run to put them in place, if it still uploads this file
 * there (the server's new version is never overwritten unseen). A record whose file changed, or that failed too often, is dropped once its server
 * folder is removed. An upload given up (its file changed while it went, or the server found it
 * broken) keeps its record marked as failed too often, so that it is never resumed and the
 * removal of stale uploads after the run removes the folder. A folder the server let go while
 * the chunks went (a chunk finds it gone) is of no further use: the upload starts over at once in
 * a new one, once per try.
 *
 * The chunks of all uploads of a run share the run's connections: an upload sends its first chunk
 * in flight on the place its file holds among the run's transfers, and each further one only when
 * the run lets it (setMayAddChunk()); sendWaitingChunks() goes on once a place is free.
 *
 * Ends with exactly one of finished() (the MOVE's answer, or the answer of the request that
 * failed), fileChanged() or failedLocally(). After abort() nothing is emitted; the chunks on the
 * server and the record stay for the next try.
 */
class ChunkedUpload : public QObject
{
    Q_OBJECT
public:
    struct Parameters
    {
        QString localFile; ///< absolute path
        QString file; ///< folder-relative, the journal's key
        QUrl destination; ///< the target in the files tree
        qint64 size = 0;
        qint64 modtime = 0;
        qint64 modtimeNsec = -1; ///< -1: not known
        quint64 inode = 0; ///< 0: not known
        QByteArray checksum; ///< "TYPE:hex" sent with the MOVE; empty for none
        /// A checksum of this type is worked out while the chunks go (see the class comment and
        /// computedChecksum()); the MOVE waits for it. Empty: none.
        QByteArray checksumType;
        /// Whether the MOVE carries the checksum worked out, for the server to check; otherwise it
        /// is only for the journal's record.
        bool sendComputedChecksum = true;
        QByteArray etag; ///< the server version it replaces (If-Match); empty: only a new file
        qint64 chunkSize = 10 * 1000 * 1000;
        int parallelChunks = 1;
        QByteArray userAgent;
        int timeoutMs = 0; ///< for an answer to the requests that send no chunk
        int stallTimeoutMs = 0; ///< a chunk that moves nothing this long is broken off; 0: timeoutMs
        /// What the file is looked at through, to tell whether it changed meanwhile.
        QSharedPointer<const LocalFileSystem> fileSystem = LocalFileSystem::system();
    };

    /// Failed tries after which an upload starts over with new chunks.
    static constexpr int maxErrorCount = 3;

    ChunkedUpload(AccountPtr account, SyncJournalDb *journal, BandwidthManager *bandwidth, Parameters parameters,
                  QObject *parent = nullptr);
    ~ChunkedUpload() override;

    void start();
    void abort();
    /**
     * The chunk size that the rate seen so far asks for. The first time it is bigger than the
     * chunks of this upload, the chunks not yet sent take it (see the class comment); later
     * offers, and offers to an upload resumed from the journal, change nothing.
     */
    void offerChunkSize(qint64 bytes);

    /**
     * Whether a chunk may go beside the ones of this upload in flight, asked for each chunk but
     * the first in flight (see the class comment). Unset: up to Parameters::parallelChunks go.
     */
    void setMayAddChunk(std::function<bool()> mayAddChunk) { _mayAddChunk = std::move(mayAddChunk); }
    /// Sends chunks that wait for a place, as far as the run lets them go.
    void sendWaitingChunks();
    /// The chunk uploads of this file in flight.
    [[nodiscard]] int chunksInFlight() const { return int(_running.size()); }

    /// The upload folder's URL (known once start() has chosen or found it).
    [[nodiscard]] QUrl uploadUrl() const;
    /// The URL of the account's upload folder @p transferId.
    [[nodiscard]] static QUrl uploadFolderUrl(const AccountPtr &account, const QString &transferId);
    /// Whether @p reply to the DELETE of an upload folder leaves it gone (removed now, or already).
    [[nodiscard]] static bool uploadFolderGone(QNetworkReply *reply);
    /// The checksum worked out while the chunks went (Parameters::checksumType); empty until the
    /// upload is put together, and when the file could not be read for it.
    [[nodiscard]] QByteArray computedChecksum() const { return _computedChecksum; }
    /// Chunks that were already on the server when this upload started.
    [[nodiscard]] int chunksReused() const { return _reused; }
    /**
     * Reads the server's listing of the upload folder of a resumed upload: its chunks that are
     * there whole count as sent. False when the listing cannot be read.
     */
    [[nodiscard]] bool takeChunksOnServer(const QByteArray &listing);

Q_SIGNALS:
    void progress(qint64 bytesSent);
    /**
     * One chunk is on the server, for the adaptation of the chunk size: @p duration counts from
     * the moment its request went out, not the time it waited for a connection.
     */
    void chunkSent(qint64 bytes, std::chrono::milliseconds duration);
    /// The final MOVE answered, or a request failed (@p reply; deleted later by this object).
    void finished(QNetworkReply *reply);
    /// The local file changed while it was sent; nothing was put in place.
    void fileChanged();
    void failedLocally(const QString &error);

private:
    struct Running
    {
        QPointer<QNetworkReply> reply;
        qint64 bytes = 0;
        qint64 sent = 0;
        QElapsedTimer queued; ///< since the request was handed to the network layer
        QElapsedTimer sending; ///< since its first bytes went out
    };

    void startNew();
    /// The upload folder is gone from the server: a new one takes the chunks (see startOver()).
    void startOver();
    void stopRunningChunks();
    void removeEarlierUpload();
    void resume();
    void sendChunks();
    [[nodiscard]] bool maySendChunk() const;
    void sendChunk(int number);
    void chunkFinished(int number);
    void checksumComputed(const QByteArray &checksum);
    void assemble();
    void fail(QNetworkReply *reply);
    void countError();
    /// Drops this upload's record: its folder is gone from the server.
    void dropRecord();
    /// This upload's folder cannot be used any more: its record is kept for the removal of the
    /// folder after the run and marked so that it is not resumed.
    void giveUp();
    [[nodiscard]] int chunkCount() const;
    [[nodiscard]] qint64 chunkStart(int number) const;
    [[nodiscard]] qint64 chunkLength(int number) const;
    /// Writes the upload record of a new folder; false when it could not be written.
    bool writeRecord();
    [[nodiscard]] QUrl chunkUrl(int number) const;
    void emitProgress();
    QNetworkReply *send(const QByteArray &verb, const QUrl &url, QNetworkRequest request, QIODevice *data = nullptr);
    [[nodiscard]] bool fileUnchanged() const;

    AccountPtr _account;
    SyncJournalDb *_journal;
    QPointer<BandwidthManager> _bandwidth;
    Parameters _p;
    QString _transferId;
    int _firstChunks = 0; ///< chunks of _p.chunkSize before the grown ones; 0: none grown
    qint64 _laterChunkSize = 0;
    bool _mayGrow = false; ///< a new upload whose chunks have not grown yet
    QSet<int> _done; ///< chunk numbers on the server
    QList<int> _pending;
    QMap<int, Running> _running;
    std::function<bool()> _mayAddChunk;
    qint64 _doneBytes = 0;
    int _reused = 0;
    bool _startedOver = false; ///< a chunk found the folder gone once: a second time fails the upload
    bool _aborted = false;
    bool _ended = false;
    bool _earlierUploadKept = false; ///< the journal keeps the record of an earlier folder the server did not remove
    QPointer<ChecksumReader> _checksumReader; ///< works out Parameters::checksumType ahead of the chunks
    QByteArray _computedChecksum;
    bool _waitingForChecksum = false; ///< all chunks are in; the MOVE waits for the checksum
    QElapsedTimer _timer; ///< since start(): how long the chunks and the server's joining took, for the log
};

} // namespace Vyn
