#include "curlworker.h"

#include <QLoggingCategory>

#include <curl/curl.h>

#include <algorithm>

#include <cerrno>

#include <pthread.h>
#include <unistd.h>

namespace Vyn {

static Q_LOGGING_CATEGORY(lcCurlWorker, "holvane.sync.curltransfers.worker", QtInfoMsg)

namespace {

/// Bytes the worker gathers in one piece of a response body before it starts another.
constexpr qsizetype curlWorkerBodyPieceSize = 256 * 1024;
/// The first piece of a body of unknown length: most bodies are small.
constexpr qsizetype curlWorkerFirstBodyPieceSize = 16 * 1024;
/// The receive buffer of each transfer: big reads mean few system calls on large downloads.
/// libcurl allocates it for each transfer and frees it at the end; from the allocator's 128 KiB
/// on, each one came from the system anew and went back to it (page faults, flushes of every
/// core's address cache), which cost a small download more than the rest of its transfer.
/// 100 KiB, as curl's own tool takes, stays below that.
constexpr long curlWorkerReceiveBufferSize = 100 * 1024;
/// What curl hands to the socket per send of a request body.
constexpr long curlWorkerUploadBufferSize = 512 * 1024;
constexpr long curlWorkerConnectTimeoutMs = 30000;

std::once_flag curlWorkerGlobalInit;

size_t curlWorkerHeader(char *data, size_t size, size_t count, void *userdata)
{
    auto *state = static_cast<CurlTransferState *>(userdata);
    const size_t length = size * count;
    QByteArrayView line(data, qsizetype(length));
    while (!line.isEmpty() && (line.back() == '\n' || line.back() == '\r'))
        line.chop(1);

    std::lock_guard lock(state->mutex);
    if (!state->reply)
        return 0;
    if (line.startsWith("HTTP/")) {
        // A new response head (after a 1xx one, or the first): forget the earlier one.
        state->responseHeaders.clear();
        state->reasonPhrase.clear();
        state->isRedirect = false;
        const qsizetype firstSpace = line.indexOf(' ');
        if (firstSpace > 0) {
            const QByteArrayView rest = line.sliced(firstSpace + 1);
            const qsizetype secondSpace = rest.indexOf(' ');
            const QByteArrayView code = secondSpace < 0 ? rest : rest.first(secondSpace);
            state->statusCode = QByteArray(code.data(), code.size()).toInt();
            if (secondSpace >= 0)
                state->reasonPhrase = rest.sliced(secondSpace + 1).trimmed().toByteArray();
        }
        return length;
    }
    if (line.isEmpty()) {
        // The end of a head; a 1xx head is followed by the real one.
        if (state->statusCode >= 200 && !state->headersDone) {
            state->headersDone = true;
            if (state->followsRedirects && state->statusCode >= 300 && state->statusCode < 400) {
                state->isRedirect = std::any_of(state->responseHeaders.cbegin(), state->responseHeaders.cend(),
                                                [](const auto &header) { return header.first.compare("location", Qt::CaseInsensitive) == 0; });
            }
            state->postNewsLocked();
        }
        return length;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon > 0)
        state->responseHeaders.append({line.first(colon).trimmed().toByteArray(), line.sliced(colon + 1).trimmed().toByteArray()});
    return length;
}

/**
 * The size of a new piece of a response body of which @p received bytes came so far: what the
 * response still announces, up to curlWorkerBodyPieceSize. A small file's body then takes what it
 * needs, not a piece that the memory allocator would take from the system and give back for each
 * file. A body of unknown length starts small and grows with what came.
 */
qsizetype curlWorkerNewPieceSize(CURL *easy, qint64 received)
{
    curl_off_t announced = -1;
    if (easy && curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced > received)
        return qsizetype(std::min<qint64>(announced - received, curlWorkerBodyPieceSize));
    return qsizetype(std::clamp<qint64>(received, curlWorkerFirstBodyPieceSize, curlWorkerBodyPieceSize));
}

size_t curlWorkerWrite(char *data, size_t size, size_t count, void *userdata)
{
    auto *state = static_cast<CurlTransferState *>(userdata);
    const auto length = qsizetype(size * count);
    std::lock_guard lock(state->mutex);
    if (!state->reply)
        return 0;
    if (state->isRedirect)
        return size_t(length); // a redirect's body is nobody's business
    // Room for the reader is bounded: pause until it has read. An empty buffer always takes a
    // piece (curl hands over at most 16 KiB at a time), so a tiny limit cannot stall the transfer.
    if (!state->body.isEmpty() && state->body.size() + length > state->bufferLimit) {
        state->receivePaused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    state->body.append(data, length, curlWorkerNewPieceSize(state->easy, state->received));
    state->received += length;
    state->postNewsLocked();
    return size_t(length);
}

/// Reads up to @p length bytes at @p offset of @p file; -1 with errno on failure.
qint64 curlWorkerReadFile(int file, char *buffer, qint64 length, qint64 offset)
{
    for (;;) {
        const ssize_t got = ::pread(file, buffer, size_t(length), off_t(offset));
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

size_t curlWorkerRead(char *buffer, size_t size, size_t count, void *userdata)
{
    auto *state = static_cast<CurlTransferState *>(userdata);
    const auto room = qsizetype(size * count);
    std::unique_lock lock(state->mutex);
    if (!state->reply)
        return CURL_READFUNC_ABORT;
    if (state->readsFile) {
        const qint64 position = state->sent;
        const qint64 want = std::min<qint64>(room, state->bodySize - position);
        if (want <= 0)
            return 0;
        // Read without the lock, so that the reply's thread never waits for the disk.
        lock.unlock();
        const qint64 got = curlWorkerReadFile(state->file, buffer, want, state->fileBase + position);
        const int readError = errno;
        lock.lock();
        if (!state->reply)
            return CURL_READFUNC_ABORT;
        // Unless the reply took over meanwhile, from `sent`: then these bytes are its to send.
        if (state->readsFile) {
            if (got <= 0) {
                state->fileError = got < 0 ? readError : 0;
                state->fileEndedEarly = got == 0;
                return CURL_READFUNC_ABORT;
            }
            state->sent += got;
            state->postNewsLocked();
            return size_t(got);
        }
    }
    if (state->upload.isEmpty()) {
        if (state->uploadComplete)
            return 0;
        state->sendPaused = true;
        state->wantsUpload = true;
        state->postNewsLocked();
        return CURL_READFUNC_PAUSE;
    }
    const qsizetype copied = state->upload.take(buffer, room);
    state->sent += copied;
    // Ask for more while there is still some to send, so that the body keeps flowing.
    if (!state->uploadComplete)
        state->wantsUpload = true;
    state->postNewsLocked();
    return size_t(copied);
}

/**
 * Takes the request body back to @p offset, as curl asks before it sends the request again on a
 * new connection (the server had closed the kept-alive one it was sent on). Only a body the worker
 * reads from the file itself can be read again; one handed over in pieces is gone once sent.
 */
int curlWorkerSeek(void *userdata, curl_off_t offset, int origin)
{
    auto *state = static_cast<CurlTransferState *>(userdata);
    std::lock_guard lock(state->mutex);
    if (!state->reply || origin != SEEK_SET || offset < 0 || offset > state->bodySize)
        return CURL_SEEKFUNC_CANTSEEK;
    if (!state->readsFile) {
        // The reply hands the body over (an upload limit holds it back): it reads its device
        // again from there, and what it handed over already goes.
        if (!state->bodyRewindable)
            return CURL_SEEKFUNC_CANTSEEK;
        state->upload.clear();
        state->uploadComplete = false;
        state->rewindTo = offset;
        state->wantsUpload = true;
    }
    state->sent = offset;
    state->postNewsLocked();
    return CURL_SEEKFUNC_OK;
}

} // namespace

CurlTransferState::~CurlTransferState()
{
    curl_slist_free_all(headers);
    if (file >= 0)
        ::close(file);
}

CurlWorker::CurlWorker()
{
    std::call_once(curlWorkerGlobalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    m_multi = curl_multi_init();
    curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, 32L);
    // As many connections to one server as Qt's layer opens: transfers the engine queues ahead
    // wait here for one to come free, so that the next starts the moment the last ends.
    curl_multi_setopt(m_multi, CURLMOPT_MAX_HOST_CONNECTIONS, 6L);
    m_thread = std::thread([this] {
        pthread_setname_np(pthread_self(), "curltransfers");
        run();
    });
}

CurlWorker::~CurlWorker()
{
    stop();
}

void CurlWorker::add(const std::shared_ptr<CurlTransferState> &transfer)
{
    post(Command::Add, transfer);
}

void CurlWorker::abort(const std::shared_ptr<CurlTransferState> &transfer)
{
    post(Command::Abort, transfer);
}

void CurlWorker::resume(const std::shared_ptr<CurlTransferState> &transfer)
{
    post(Command::Resume, transfer);
}

void CurlWorker::post(Command command, const std::shared_ptr<CurlTransferState> &transfer)
{
    {
        std::lock_guard lock(m_commandsMutex);
        if (!m_stopped) {
            // Commands already waiting have woken the worker, which takes them all at once.
            const bool wakeUp = m_commands.empty();
            m_commands.emplace_back(command, transfer);
            if (wakeUp)
                curl_multi_wakeup(m_multi);
            return;
        }
    }
    if (command == Command::Add)
        cancel(transfer);
}

void CurlWorker::stop()
{
    {
        std::lock_guard lock(m_commandsMutex);
        if (m_stopping)
            return;
        m_stopping = true;
        curl_multi_wakeup(m_multi);
    }
    if (m_thread.joinable())
        m_thread.join();
    curl_multi_cleanup(m_multi);
    m_multi = nullptr;
}

void CurlWorker::cancel(const std::shared_ptr<CurlTransferState> &transfer)
{
    std::lock_guard lock(transfer->mutex);
    if (transfer->done)
        return;
    transfer->done = true;
    transfer->cancelled = true;
    transfer->postNewsLocked();
}

void CurlWorker::run()
{
    std::vector<std::pair<Command, std::shared_ptr<CurlTransferState>>> commands;
    for (;;) {
        bool stopping = false;
        {
            std::lock_guard lock(m_commandsMutex);
            commands.swap(m_commands);
            stopping = m_stopping;
        }
        for (auto &[command, transfer] : commands) {
            switch (command) {
            case Command::Add:
                start(transfer);
                break;
            case Command::Abort:
                remove(transfer.get());
                break;
            case Command::Resume:
                if (transfer->easy)
                    curl_easy_pause(transfer->easy, CURLPAUSE_CONT);
                break;
            }
        }
        commands.clear();
        if (stopping)
            break;

        int stillRunning = 0;
        curl_multi_perform(m_multi, &stillRunning);
        int queued = 0;
        while (CURLMsg *message = curl_multi_info_read(m_multi, &queued)) {
            if (message->msg == CURLMSG_DONE)
                finish(message->easy_handle, message->data.result);
        }
        curl_multi_poll(m_multi, nullptr, 0, 1000, nullptr);
    }

    // Going away: whatever still runs or waits to start ends as cancelled.
    {
        std::lock_guard lock(m_commandsMutex);
        m_stopped = true;
        commands.swap(m_commands);
    }
    for (auto &[command, transfer] : commands) {
        if (command == Command::Add)
            cancel(transfer);
    }
    while (!m_active.empty()) {
        const std::shared_ptr<CurlTransferState> transfer = m_active.back();
        remove(transfer.get());
        cancel(transfer);
    }
    for (CURL *easy : m_idleHandles)
        curl_easy_cleanup(easy);
    m_idleHandles.clear();
}

void CurlWorker::setCaBundle(const QByteArray &pem)
{
    std::lock_guard lock(m_caBundleMutex);
    m_caBundle = pem;
}

void CurlWorker::start(const std::shared_ptr<CurlTransferState> &transfer)
{
    CURL *easy = nullptr;
    if (!m_idleHandles.empty()) {
        easy = m_idleHandles.back();
        m_idleHandles.pop_back();
        curl_easy_reset(easy);
    } else {
        easy = curl_easy_init();
    }
    if (!easy) {
        std::lock_guard lock(transfer->mutex);
        transfer->done = true;
        transfer->curlCode = CURLE_OUT_OF_MEMORY;
        transfer->postNewsLocked();
        return;
    }
    CurlTransferState *state = transfer.get();
    state->easy = easy;
    curl_easy_setopt(easy, CURLOPT_PRIVATE, state);
    curl_easy_setopt(easy, CURLOPT_URL, state->url.constData());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, state->errorBuffer);
    {
        std::lock_guard lock(m_caBundleMutex);
        state->caBundle = m_caBundle;
    }
    if (!state->caBundle.isEmpty()) {
        // The state outlives the transfer's use of it; a connection keeps a copy of its own.
        curl_blob blob{const_cast<char *>(state->caBundle.constData()), size_t(state->caBundle.size()), CURL_BLOB_NOCOPY};
        curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    }
    // Only the request's own headers go out: no proxy from the environment, no redirects.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, state->headers);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &curlWorkerHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, state);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &curlWorkerWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, state);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, curlWorkerReceiveBufferSize);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, curlWorkerConnectTimeoutMs);
    // Parallel transfers share one HTTP/2 connection where the server offers it (learnt in the
    // TLS handshake). Without TLS there is no HTTP/2 to wait for: a transfer that waited to share
    // a connection would wait until the first one to the server ended.
    if (state->url.startsWith("https:"))
        curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
    if (state->timeoutSeconds > 0) {
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, state->timeoutSeconds);
    }

    const QByteArray &verb = state->verb;
    if (state->hasBody) {
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, curl_off_t(state->bodySize));
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, &curlWorkerRead);
        curl_easy_setopt(easy, CURLOPT_READDATA, state);
        curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &curlWorkerSeek);
        curl_easy_setopt(easy, CURLOPT_SEEKDATA, state);
        curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, curlWorkerUploadBufferSize);
        if (verb != "PUT")
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, verb.constData());
    } else if (verb == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (verb == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, verb.constData());
    }

    const CURLMcode added = curl_multi_add_handle(m_multi, easy);
    if (added != CURLM_OK) {
        qCWarning(lcCurlWorker) << "Could not start a transfer:" << curl_multi_strerror(added);
        state->easy = nullptr;
        m_idleHandles.push_back(easy);
        std::lock_guard lock(state->mutex);
        state->done = true;
        state->curlCode = CURLE_FAILED_INIT;
        state->postNewsLocked();
        return;
    }
    m_active.push_back(transfer);
    qCDebug(lcCurlWorker) << "Started" << verb << state->url;
}

void CurlWorker::remove(CurlTransferState *transfer)
{
    const auto found = std::find_if(m_active.begin(), m_active.end(), [transfer](const auto &active) { return active.get() == transfer; });
    if (found == m_active.end())
        return;
    CURL *easy = transfer->easy;
    transfer->easy = nullptr;
    curl_multi_remove_handle(m_multi, easy);
    m_idleHandles.push_back(easy);
    // The transfer may be the last owner of its state: take it out last.
    std::shared_ptr<CurlTransferState> keep = std::move(*found);
    m_active.erase(found);
}

void CurlWorker::finish(CURL *easy, int result)
{
    CurlTransferState *state = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &state);
    if (!state)
        return;
    long httpVersion = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &httpVersion);
    {
        std::lock_guard lock(state->mutex);
        state->done = true;
        state->curlCode = result;
        if (result != CURLE_OK)
            state->curlError = state->errorBuffer[0] ? QByteArray(state->errorBuffer) : QByteArray(curl_easy_strerror(CURLcode(result)));
        state->http2 = httpVersion == CURL_HTTP_VERSION_2_0;
        state->postNewsLocked();
    }
    qCDebug(lcCurlWorker) << "Finished" << state->verb << state->url << result;
    remove(state);
}

} // namespace Vyn
