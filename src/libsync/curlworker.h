#pragma once

#include "curlbytequeue.h"

#include <QByteArray>
#include <QList>
#include <QPair>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

typedef void CURL;
typedef void CURLM;
struct curl_slist;

namespace Vyn {

class CurlReply;

/**
 * One request on its way through the worker: what to send, and what came back so far. The
 * reply (on its own thread) and the worker share it; everything below `mutex` is guarded by it.
 * The worker reaches the reply only by posting to it while holding the mutex, and the reply
 * clears `reply` under the mutex before it goes, so that nothing is ever posted to a dead object.
 */
struct CurlTransferState
{
    CurlTransferState() = default;
    CurlTransferState(const CurlTransferState &) = delete;
    CurlTransferState &operator=(const CurlTransferState &) = delete;
    ~CurlTransferState();

    // --- set up before the transfer is handed to the worker, read-only afterwards -------------
    QByteArray verb;
    QByteArray url;               ///< encoded
    curl_slist *headers = nullptr; ///< owned
    bool hasBody = false;
    qint64 bodySize = 0;
    bool followsRedirects = false; ///< a redirect's own body is dropped, not handed to the reader
    long timeoutSeconds = 0;       ///< no progress for this long ends the transfer; 0: never
    /// A file the worker may read the body from itself (owned; -1: none), the body's first byte
    /// at `fileBase`. It does so while `readsFile` is set: each byte then passes from the file
    /// straight to curl, with no hand-over through the reply's thread.
    int file = -1;
    qint64 fileBase = 0;
    /// The reply can read the body from its device again from any position, so that curl can
    /// send it once more (on a new connection, after the server closed a kept-alive one).
    bool bodyRewindable = false;

    // --- the worker's own -------------------------------------------------------------------
    CURL *easy = nullptr;
    char errorBuffer[256] = {};
    QByteArray caBundle; ///< the trust anchors curl reads while the transfer runs (empty: curl's own)

    // --- shared, under `mutex` ------------------------------------------------------------------
    std::mutex mutex;
    CurlReply *reply = nullptr; ///< cleared by the reply when it goes or gives up the transfer
    bool newsPosted = false;    ///< a call to the reply is on its way: later news ride along

    // Response head. `headersDone` once the final (non-1xx) response's head is complete.
    int statusCode = 0;
    QByteArray reasonPhrase;
    QList<QPair<QByteArray, QByteArray>> responseHeaders;
    bool headersDone = false;
    bool isRedirect = false; ///< a 3xx with Location that the reply will follow or refuse

    // Response body waiting for the reader; the worker pauses the transfer once `body`
    // holds `bufferLimit` bytes and the reader resumes it by reading.
    CurlByteQueue body;
    qint64 received = 0;
    qint64 bufferLimit = 0;
    bool receivePaused = false;

    // Request body: read from `file` by the worker while `readsFile`; else handed over by the
    // reply in pieces, taken by the worker as curl sends it. The reply may stop the worker's
    // reading (an upload limit came up): it goes on with its device from `sent`.
    bool readsFile = false;
    int fileError = 0;        ///< errno of a failed read of `file`
    bool fileEndedEarly = false; ///< `file` ended before the body did
    CurlByteQueue upload;
    qint64 sent = 0;
    bool uploadComplete = false; ///< the whole body was queued
    bool sendPaused = false;
    bool wantsUpload = false; ///< the worker asks the reply for more of the body
    /// The worker wants the body again from this position (-1: it does not): what the reply
    /// handed over from elsewhere is dropped, and the reply reads its device from there.
    qint64 rewindTo = -1;

    // End of the transfer.
    bool done = false;
    bool cancelled = false; ///< ended by the worker going away
    int curlCode = 0;
    QByteArray curlError;
    bool http2 = false;

    /// Lets the reply know that something changed, unless a call is already on its way.
    /// Call with `mutex` held.
    void postNewsLocked();
};

/**
 * The thread that runs every transfer of one CurlTransfers over one curl multi handle. Other
 * threads talk to it through a command queue; the worker wakes up for it at once.
 */
class CurlWorker
{
public:
    CurlWorker();
    ~CurlWorker();
    CurlWorker(const CurlWorker &) = delete;
    CurlWorker &operator=(const CurlWorker &) = delete;

    void add(const std::shared_ptr<CurlTransferState> &transfer);
    /// Ends a transfer without a word to its reply (the reply has given it up).
    void abort(const std::shared_ptr<CurlTransferState> &transfer);
    /// Resumes a transfer paused for want of room or of body bytes.
    void resume(const std::shared_ptr<CurlTransferState> &transfer);
    /// Ends every transfer (their replies learn they were cancelled) and joins the thread.
    /// Later commands end their transfers the same way at once.
    void stop();
    /// The certificates (PEM) transfers started from now on trust in place of curl's own
    /// bundle; empty: curl's own.
    void setCaBundle(const QByteArray &pem);

    std::atomic<int> running{0}; ///< replies not yet finished, kept by the replies

private:
    enum class Command { Add, Abort, Resume };
    void post(Command command, const std::shared_ptr<CurlTransferState> &transfer);
    void run();
    void start(const std::shared_ptr<CurlTransferState> &transfer);
    void remove(CurlTransferState *transfer);
    void finish(CURL *easy, int result);
    static void cancel(const std::shared_ptr<CurlTransferState> &transfer);

    CURLM *m_multi = nullptr;
    std::thread m_thread;

    std::mutex m_caBundleMutex;
    QByteArray m_caBundle;

    std::mutex m_commandsMutex;
    std::vector<std::pair<Command, std::shared_ptr<CurlTransferState>>> m_commands;
    bool m_stopping = false;
    bool m_stopped = false;

    // The worker thread's own.
    std::vector<std::shared_ptr<CurlTransferState>> m_active;
    std::vector<CURL *> m_idleHandles;
};

} // namespace Vyn
