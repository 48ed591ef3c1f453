#pragma once

#include <QNetworkReply>
#include <QPointer>

#include <memory>

namespace Vyn {

class CurlWorker;
struct CurlTransferState;

/**
 * The answer to a request sent through CurlTransfers, read like any HTTP reply of Qt's: head as
 * attributes and raw headers (all but Last-Modified, which nothing reads and which would cost a
 * time-zone look-up per file), metaDataChanged() once it is in, the body through read() with
 * readyRead() and downloadProgress(), errorOccurred() and finished() at the end, redirects
 * through redirected() and redirectAllowed().
 *
 * It lives on the thread that sent the request; curl runs on the worker thread. The body of the
 * request is read here, never on the worker, with one exception: a body that is a range of a
 * regular file (UploadDevice) with no upload limit on it is read by the worker from the file
 * itself, as curl would read a file it sends. What the reader has not read yet is bounded
 * (readBufferSize(), or 1 MiB when that is 0): the transfer waits until the reader reads.
 */
class CurlReply : public QNetworkReply
{
    Q_OBJECT
public:
    ~CurlReply() override;

    void abort() override;
    void close() override;
    [[nodiscard]] qint64 bytesAvailable() const override;
    [[nodiscard]] bool isSequential() const override { return true; }
    void setReadBufferSize(qint64 size) override;

    /// Unread bytes held when readBufferSize() is 0.
    static constexpr qint64 defaultBufferLimit = 1024 * 1024;

protected:
    qint64 readData(char *data, qint64 maxSize) override;

private:
    friend class CurlTransfers;
    friend struct CurlTransferState;

    CurlReply(std::shared_ptr<CurlWorker> worker, const QByteArray &verb, const QNetworkRequest &request, QIODevice *body,
              long timeoutSeconds);

    /// Hands a new transfer of the request (its current verb and URL) to the worker.
    void startTransfer();
    /// Takes what the worker left in the shared state: head, body, upload wishes, the end.
    void takeNews();
    /// Reads more of the body for the worker; false when reading failed (the reply then ends).
    [[nodiscard]] bool fillUpload();
    /// Lets the worker read a body that is a file's range from the file itself, when it may.
    void offerFileToWorker(CurlTransferState &state);
    /// Takes the body back from a worker reading the file itself once that is not allowed any
    /// more (an upload limit came up): the device goes on from the worker's position.
    void takeBackFileReading();
    void applyHead(const CurlTransferState &state);
    void handleRedirect();
    void followRedirect();
    /// Ends the reply: errorOccurred() when there is an error, then finished(); never again.
    void finishWith(NetworkError error, const QString &message);
    /// Counts the reply off the running ones and gives up its transfer.
    void endTransfer();
    /// Stops the worker from calling or feeding this reply for the current transfer.
    void releaseTransfer();
    void finishFromTransfer();

    std::shared_ptr<CurlWorker> m_worker;
    std::shared_ptr<CurlTransferState> m_state;
    QByteArray m_verb;
    QPointer<QIODevice> m_body;
    qint64 m_bodyStart = 0;
    qint64 m_bodySize = 0;
    qint64 m_bodyQueued = 0;
    long m_timeoutSeconds = 0;
    int m_redirectsLeft = 50;

    bool m_headApplied = false;
    bool m_redirectPending = false;
    QUrl m_redirectTarget;
    bool m_finished = false;
    bool m_ended = false; ///< counted off the worker's running replies
    qint64 m_announcedReceived = 0;
    qint64 m_announcedSent = -1;
    qint64 m_totalSize = -1;
};

} // namespace Vyn
