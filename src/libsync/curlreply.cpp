/*
 * Presents a request carried out by CurlWorker as a QNetworkReply, the two sides sharing a
 * CurlTransferState under its mutex. startTransfer() fills a new state and fillUpload() feeds it
 * from the body device. The worker's news arrive as a queued takeNews(), which applies the head,
 * emits progress and leads to finishFromTransfer() or to a redirect, which starts over with
 * another state. Completion goes through finishWith(), which emits finished() once. Signals are
 * emitted with the mutex released, because their receivers may call back into the reply.
 */
#include "curlreply.h"

#include "curlworker.h"
#include "networkerrortext.h"
#include "refusedreply.h"
#include "uploaddevice.h"

#include <QLoggingCategory>

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>

namespace Vyn {

static Q_LOGGING_CATEGORY(lcCurlReply, "holvane.sync.curlreply", QtInfoMsg)

namespace {

/// Body bytes read ahead of curl, and read from the device at a time.
constexpr qint64 curlReplyUploadQueueLimit = 2 * 1024 * 1024;
// An empty queue takes two full pieces and stops at 2 MiB. The limit is tested before a read, so a
// queue just below it can grow to almost 3 MiB.
constexpr qint64 curlReplyUploadPieceSize = 1024 * 1024;

/// The error Qt's HTTP layer reports for a status code of 400 and above.
QNetworkReply::NetworkError curlReplyHttpError(int status)
{
    // Codes without a case of their own go by their class: 418 gives UnknownContentError, 502
    // gives UnknownServerError. The caller must have checked that the status is at least 400.
    switch (status) {
    case 400:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        return status < 500 ? QNetworkReply::UnknownContentError : QNetworkReply::UnknownServerError;
    }
}

// The group that gives RemoteHostClosedError also decides the message, as finishFromTransfer()
// tests for that value. CURLE_OK falls into the default like an unknown failure, so the result
// alone does not prove that the transfer failed.
QNetworkReply::NetworkError curlReplyTransferError(int code)
{
    switch (code) {
    case CURLE_COULDNT_CONNECT:
        return QNetworkReply::ConnectionRefusedError;
    case CURLE_COULDNT_RESOLVE_HOST:
        return QNetworkReply::HostNotFoundError;
    case CURLE_COULDNT_RESOLVE_PROXY:
        return QNetworkReply::ProxyNotFoundError;
    case CURLE_OPERATION_TIMEDOUT:
        return QNetworkReply::TimeoutError;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
        return QNetworkReply::SslHandshakeFailedError;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return QNetworkReply::RemoteHostClosedError;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return QNetworkReply::ProtocolUnknownError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

// GET, HEAD or DELETE with a body counts as custom, as does any other verb such as PROPFIND; the
// constructor then keeps the verb in CustomVerbAttribute. PUT and POST keep their operation even
// without a body.
QNetworkAccessManager::Operation curlReplyOperation(const QByteArray &verb, bool hasBody)
{
    if (verb == "GET" && !hasBody)
        return QNetworkAccessManager::GetOperation;
    if (verb == "HEAD" && !hasBody)
        return QNetworkAccessManager::HeadOperation;
    if (verb == "PUT")
        return QNetworkAccessManager::PutOperation;
    if (verb == "POST")
        return QNetworkAccessManager::PostOperation;
    if (verb == "DELETE" && !hasBody)
        return QNetworkAccessManager::DeleteOperation;
    return QNetworkAccessManager::CustomOperation;
}

bool curlReplyIsRedirectStatus(int status)
{
    // 300 and 304 are not redirects here: a Location that comes with them, or with a 201, stays a
    // plain header.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

// The caller must hold the state's mutex. While one call is queued, further news are folded into
// it; takeNews() clears newsPosted under the same mutex before it reads the fields, so a later
// change posts again and none is lost. The mutex also keeps releaseTransfer() from detaching the
// reply between the test and the post.
void CurlTransferState::postNewsLocked()
{
    if (!reply || newsPosted)
        return;
    newsPosted = true;
    CurlReply *target = reply;
    QMetaObject::invokeMethod(target, [target] { target->takeNews(); }, Qt::QueuedConnection);
}

CurlReply::CurlReply(std::shared_ptr<CurlWorker> worker, const QByteArray &verb, const QNetworkRequest &request, QIODevice *body,
                     long timeoutSeconds)
    : m_worker(std::move(worker))
    , m_verb(verb)
    , m_body(body)
    , m_timeoutSeconds(timeoutSeconds)
{
    const auto operation = curlReplyOperation(verb, body != nullptr);
    QNetworkRequest ownRequest = request;
    if (operation == QNetworkAccessManager::CustomOperation)
        ownRequest.setAttribute(QNetworkRequest::CustomVerbAttribute, verb);
    setRequest(ownRequest);
    setUrl(request.url());
    setOperation(operation);
    // Unbuffered keeps QIODevice from reading ahead into a buffer of its own, so the pausing and
    // resuming in readData() follows what the reader really took.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    m_redirectsLeft = request.maximumRedirectsAllowed();

    if (body) {
        // A sequential device cannot tell its whole size, so the request's Content-Length has to
        // give it.
        if (body->isSequential()) {
            m_bodySize = request.header(QNetworkRequest::ContentLengthHeader).toLongLong();
        } else {
            // The body begins at the device's current position: size 100 and position 30 give 70
            // bytes to send. Later seeks therefore add m_bodyStart.
            m_bodyStart = body->pos();
            m_bodySize = qMax<qint64>(0, body->size() - m_bodyStart);
        }
        // fillUpload() stops when the device has nothing to give for now; this signal lets it go
        // on.
        connect(body, &QIODevice::readyRead, this, [this] { (void)fillUpload(); });
        if (auto *file = qobject_cast<UploadDevice *>(body))
            connect(file, &UploadDevice::directReadChanged, this, &CurlReply::takeBackFileReading);
    }
    connect(this, &QNetworkReply::redirectAllowed, this, &CurlReply::followRedirect);
    startTransfer();
}

// Detaches the state, so the worker posts nothing more to this object, and emits no signal.
CurlReply::~CurlReply()
{
    endTransfer();
}

// Runs from the constructor and again for each redirect followed, so it takes URL, verb and body
// as they stand now. Every run gets a state of its own, which keeps anything late on the old one
// away from the new transfer.
void CurlReply::startTransfer()
{
    if (const QByteArray header = RefusedReply::unsafeHeader(request()); !header.isEmpty()) {
        qCWarning(lcCurlReply) << "Not sending" << m_verb << url().toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)
                               << "whose header" << header << "holds a control character";
        RefusedReply::markRefused(this);
        QMetaObject::invokeMethod(
            this, [this, header] { finishWith(ProtocolInvalidOperationError, RefusedReply::refusalText(header)); }, Qt::QueuedConnection);
        return;
    }
    auto state = std::make_shared<CurlTransferState>();
    state->verb = m_verb;
    state->url = url().toEncoded();
    const QNetworkRequest &req = request();
    // A PUT or POST without a device still counts as having a body, sent with a bodySize of 0.
    const bool sendsBody = m_body || m_verb == "PUT" || m_verb == "POST";
    for (const QByteArray &name : req.rawHeaderList()) {
        // curl announces the length of the body it sends itself.
        if (sendsBody && name.compare("content-length", Qt::CaseInsensitive) == 0)
            continue;
        const QByteArray value = req.rawHeader(name);
        // "Name;" is curl's way to send a header with an empty value.
        state->headers = curl_slist_append(state->headers, (value.isEmpty() ? name + ';' : name + ": " + value).constData());
    }
    if (!req.hasRawHeader("Content-Type") && req.header(QNetworkRequest::ContentTypeHeader).isValid())
        state->headers = curl_slist_append(state->headers, "Content-Type: " + req.header(QNetworkRequest::ContentTypeHeader).toByteArray());
    // No "Expect: 100-continue" round trip, and no "Accept" the caller did not ask for.
    state->headers = curl_slist_append(state->headers, "Expect:");
    // A name with nothing after the colon tells libcurl to leave out a header it would add itself.
    // The test keeps this from cancelling an Accept that the caller set.
    if (!req.hasRawHeader("Accept"))
        state->headers = curl_slist_append(state->headers, "Accept:");
    state->hasBody = sendsBody;
    state->bodySize = m_body ? m_bodySize : 0;
    // Only a random-access device can answer a rewindTo request, which fillUpload() serves with a
    // seek.
    state->bodyRewindable = m_body && !m_body->isSequential();
    const auto policy = req.attribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy).toInt();
    state->followsRedirects = policy != QNetworkRequest::ManualRedirectPolicy;
    state->timeoutSeconds = m_timeoutSeconds;
    state->bufferLimit = readBufferSize() > 0 ? readBufferSize() : defaultBufferLimit;
    state->reply = this;
    // Changes the state without locking, which is possible only because the worker does not have
    // it yet. It also has to come before fillUpload(), which leaves the device alone once
    // readsFile is set.
    offerFileToWorker(*state);
    m_state = state;
    m_bodyQueued = 0;
    // Filling first gives the worker body bytes to start with. After a failure the transfer is not
    // added, and the finishWith() that fillUpload() queued ends the reply.
    if (fillUpload())
        m_worker->add(state);
}

// Direct reading is only a shortcut: if a condition fails or the descriptor cannot be duplicated,
// readsFile is not set and the body goes through the upload queue.
void CurlReply::offerFileToWorker(CurlTransferState &state)
{
    auto *file = qobject_cast<UploadDevice *>(m_body.data());
    if (!state.hasBody || !file || !file->isOpen() || file->fileHandle() < 0 || !file->directReadAllowed())
        return;
    // A descriptor of its own: the worker may read after the device is gone.
    const int handle = ::fcntl(file->fileHandle(), F_DUPFD_CLOEXEC, 0);
    if (handle < 0) {
        qCDebug(lcCurlReply) << "The body of" << m_verb << url().toDisplayString() << "goes through its device:" << qt_error_string(errno);
        return;
    }
    state.file = handle;
    // With fileStart() at 1000 and pos() at 50, the body begins at byte 1050 of the file. The
    // device stands at m_bodyStart here, as nothing was read yet or followRedirect() has just
    // sought back to it.
    state.fileBase = file->fileStart() + file->pos();
    state.readsFile = true;
}

// Moves a running upload from the worker's own file reading to fillUpload(). It works in this
// direction only: a transfer that lost readsFile does not get it back.
void CurlReply::takeBackFileReading()
{
    auto *file = qobject_cast<UploadDevice *>(m_body.data());
    if (m_finished || !m_state || !file || file->directReadAllowed())
        return;
    qint64 position = 0;
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->readsFile)
            return;
        m_state->readsFile = false;
        // The position has to be taken under the same lock that ends the direct reading, or bytes
        // sent in between would go out twice. With m_bodyStart 30 and 500 bytes sent, the device
        // goes on at 530.
        position = m_state->sent;
    }
    qCDebug(lcCurlReply) << "An upload limit applies: the body of" << url().toDisplayString() << "goes through its device from" << position;
    if (!file->seek(m_bodyStart + position)) {
        const QString failure = tr("Reading the data to send failed: %1").arg(file->errorString());
        qCWarning(lcCurlReply) << "Sending" << m_verb << url().toDisplayString() << "failed:" << failure;
        finishWith(UnknownNetworkError, failure);
        return;
    }
    m_bodyQueued = position;
    (void)fillUpload();
}

// Tops up the upload queue from the device until the body is complete, the queue is full or the
// device has nothing more for now. The device is read without the mutex, so a slow one does not
// hold up the worker. False means that the transfer has ended and an error is on its way; true
// also covers a body that is not complete yet.
bool CurlReply::fillUpload()
{
    if (m_finished || !m_state || !m_state->hasBody)
        return true;
    const std::shared_ptr<CurlTransferState> state = m_state;
    {
        std::lock_guard lock(state->mutex);
        if (state->readsFile) {
            state->wantsUpload = false;
            return true; // the worker reads the file itself
        }
    }
    bool resume = false;
    bool complete = false;
    QString failure;
    for (;;) {
        qint64 queued = 0;
        qint64 rewindTo = -1;
        {
            std::lock_guard lock(state->mutex);
            state->wantsUpload = false;
            queued = state->upload.size();
            // Taking the request sets it back to -1, so each one is served once. It is looked at
            // in every round, since the worker may set it while the device is being read.
            rewindTo = std::exchange(state->rewindTo, -1);
        }
        if (rewindTo >= 0) {
            // The request goes once more (a new connection): the body from there again.
            if (!m_body || !m_body->seek(m_bodyStart + rewindTo)) {
                failure = tr("The data to send cannot be read again: %1").arg(m_body ? m_body->errorString() : QString());
                break;
            }
            // m_bodyQueued counts from the start of the body, not from the start of this
            // transfer's reads: after a rewind to 0 the whole m_bodySize remains to be queued
            // again.
            m_bodyQueued = rewindTo;
            continue;
        }
        const qint64 remaining = m_bodySize - m_bodyQueued;
        // Comes before the test of the queue limit, so that the end of the body is reported even
        // when the last piece filled the queue.
        if (remaining == 0) {
            complete = true;
            break;
        }
        // No loss in stopping here: the worker asks for more through wantsUpload, and takeNews()
        // then calls this method again.
        if (queued >= curlReplyUploadQueueLimit)
            break;
        if (!m_body) {
            failure = tr("The data to send went away");
            break;
        }
        const qint64 want = std::min(remaining, curlReplyUploadPieceSize);
        QByteArray piece(want, Qt::Uninitialized);
        const qint64 got = m_body->read(piece.data(), want);
        if (got < 0) {
            failure = tr("Reading the data to send failed: %1").arg(m_body->errorString());
            break;
        }
        if (got == 0) {
            // A device that has nothing now says so with readyRead later; one at its end is short.
            if (!m_body->isSequential() && m_body->atEnd())
                failure = tr("The data to send ended early");
            break;
        }
        piece.truncate(got);
        std::lock_guard lock(state->mutex);
        // The piece just read is dropped and m_bodyQueued left unchanged; the next round seeks to
        // the requested position and sets both right.
        if (state->rewindTo >= 0)
            continue; // read from where the worker no longer wants it
        m_bodyQueued += got;
        state->upload.append(std::move(piece));
        resume = resume || std::exchange(state->sendPaused, false);
    }
    if (!failure.isEmpty()) {
        qCWarning(lcCurlReply) << "Sending" << m_verb << url().toDisplayString() << "failed:" << failure;
        // Ends the transfer at once, though the error is reported later: with the reply detached,
        // no news can come in between.
        endTransfer();
        // Never emitted from within send(): the caller has not connected yet.
        QMetaObject::invokeMethod(this, [this, failure] { finishWith(UnknownNetworkError, failure); }, Qt::QueuedConnection);
        return false;
    }
    if (complete) {
        std::lock_guard lock(state->mutex);
        // Unless the worker wants the body again meanwhile: its news bring the reply back here.
        if (state->rewindTo < 0) {
            state->uploadComplete = true;
            resume = resume || std::exchange(state->sendPaused, false);
        }
    }
    // Called once for all pieces added, and only after the mutex is released.
    if (resume)
        m_worker->resume(state);
    return true;
}

// Copies what it needs under the mutex and acts on the copies without it. The order is part of the
// contract with receivers: the head comes before any data, and the last data is announced before
// the reply finishes.
void CurlReply::takeNews()
{
    if (m_finished || !m_state)
        return;
    const std::shared_ptr<CurlTransferState> state = m_state;
    bool headNow = false;
    bool redirect = false;
    bool wantsUpload = false;
    bool done = false;
    qint64 received = 0;
    qint64 sent = 0;
    {
        std::lock_guard lock(state->mutex);
        state->newsPosted = false;
        headNow = state->headersDone && !m_headApplied;
        redirect = state->isRedirect;
        wantsUpload = std::exchange(state->wantsUpload, false);
        done = state->done;
        received = state->received;
        sent = state->sent;
        if (headNow) {
            m_headApplied = true;
            applyHead(*state);
        }
    }
    if (headNow && redirect)
        m_redirectPending = true;
    // The body of a redirect is not announced. The reply waits until that transfer is done and
    // then decides about the target.
    if (m_redirectPending) {
        if (done)
            handleRedirect();
        return;
    }
    if (headNow) {
        Q_EMIT metaDataChanged();
        // A slot may have aborted the reply or caused another transfer to start; the copied values
        // would then belong to a state that no longer counts. The same test follows each signal
        // below.
        if (m_finished || state != m_state)
            return;
    }
    if (wantsUpload && !fillUpload())
        return;
    // followRedirect() sets m_announcedSent to -1, so that even a count of 0 is announced for the
    // new transfer.
    if (state->hasBody && sent != m_announcedSent) {
        m_announcedSent = sent;
        Q_EMIT uploadProgress(sent, m_bodySize);
        if (m_finished || state != m_state)
            return;
    }
    if (received > m_announcedReceived) {
        m_announcedReceived = received;
        Q_EMIT readyRead();
        if (m_finished || state != m_state)
            return;
        Q_EMIT downloadProgress(received, m_totalSize);
        if (m_finished || state != m_state)
            return;
    }
    if (done)
        finishFromTransfer();
}

// Runs with the state's mutex held by takeNews(), so it must neither lock it nor emit anything;
// metaDataChanged() follows once the lock is gone.
void CurlReply::applyHead(const CurlTransferState &state)
{
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, state.statusCode);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, QString::fromLatin1(state.reasonPhrase));
    if (state.isRedirect) {
        // Only the target counts; the rest of a redirect's head is not the answer.
        for (const auto &[name, value] : state.responseHeaders) {
            if (name.compare("location", Qt::CaseInsensitive) == 0)
                setAttribute(QNetworkRequest::RedirectionTargetAttribute, QUrl::fromEncoded(value));
        }
        return;
    }
    // A header that comes more than once is joined as Qt does: Set-Cookie by lines, others by
    // commas; of Location the last one counts. Each name is set once, with all its values: every
    // setRawHeader() goes through the whole list of headers.
    const auto &headers = state.responseHeaders;
    const auto sameName = [](const QByteArray &a, QByteArrayView b) { return a.compare(b, Qt::CaseInsensitive) == 0; };
    m_totalSize = -1;
    for (qsizetype i = 0; i < headers.size(); ++i) {
        const QByteArray &name = headers.at(i).first;
        if (std::any_of(headers.cbegin(), headers.cbegin() + i, [&](const auto &earlier) { return sameName(earlier.first, name); }))
            continue; // set with the first of its name
        // Two Vary headers "a" and "b" give "a, b", set when the first is reached; the second is
        // then skipped by the test above.
        QByteArray value = headers.at(i).second;
        const bool replaces = sameName(name, "location");
        const char *separator = sameName(name, "set-cookie") ? "\n" : ", ";
        for (qsizetype j = i + 1; j < headers.size(); ++j) {
            if (!sameName(headers.at(j).first, name))
                continue;
            if (replaces)
                value = headers.at(j).second;
            else
                value += separator + headers.at(j).second;
        }
        if (replaces && curlReplyIsRedirectStatus(state.statusCode))
            setAttribute(QNetworkRequest::RedirectionTargetAttribute, QUrl::fromEncoded(value));
        // Qt turns each Last-Modified it is given into a local time, looking up the time zone
        // every time; nothing reads the server's date of a transferred file, so it is left out.
        if (sameName(name, "last-modified"))
            continue;
        // The length in a HEAD answer is that of a body that does not come, so the total stays at
        // -1, unknown. A repeated header joined to "5, 5" is no number and gives -1 too.
        if (sameName(name, "content-length") && m_verb != "HEAD") {
            bool known = false;
            const qint64 length = value.toLongLong(&known);
            m_totalSize = known ? length : -1;
        }
        setRawHeader(name, value);
    }
}

// Runs once the redirect's own transfer is done. A transfer that was cancelled or failed ends the
// reply as usual, without a look at the target.
void CurlReply::handleRedirect()
{
    int curlCode = 0;
    bool cancelled = false;
    QByteArray curlError;
    {
        std::lock_guard lock(m_state->mutex);
        curlCode = m_state->curlCode;
        cancelled = m_state->cancelled;
        curlError = m_state->curlError;
    }
    if (cancelled || curlCode != CURLE_OK) {
        finishFromTransfer();
        return;
    }
    const QUrl target = attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    const QUrl resolved = url().resolved(target);
    // With one redirect left the first is followed, which lowers the count to 0, and a second one
    // ends here.
    if (m_redirectsLeft <= 0) {
        finishWith(TooManyRedirectsError, tr("Too many redirects"));
        return;
    }
    if (resolved.scheme() != QLatin1String("http") && resolved.scheme() != QLatin1String("https")) {
        finishWith(ProtocolUnknownError, tr("Redirect to an unsupported protocol: %1").arg(resolved.scheme()));
        return;
    }
    const auto policy = request().attribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy).toInt();
    const bool downgrade = url().scheme() == QLatin1String("https") && resolved.scheme() == QLatin1String("http");
    const bool otherOrigin = resolved.scheme() != url().scheme() || resolved.host() != url().host() || resolved.port() != url().port();
    // The default policy refuses only the step from https to http; the same-origin policy refuses
    // any change of scheme, host or port.
    if ((policy == QNetworkRequest::NoLessSafeRedirectPolicy && downgrade) || (policy == QNetworkRequest::SameOriginRedirectPolicy && otherOrigin)) {
        finishWith(InsecureRedirectError, tr("Insecure redirect"));
        return;
    }
    // Has to be set before redirected() is emitted: a slot may answer with redirectAllowed() at
    // once, and followRedirect() does nothing without a valid target.
    m_redirectTarget = resolved;
    if (policy == QNetworkRequest::UserVerifiedRedirectPolicy) {
        // Waits for redirectAllowed() (or abort()) from whoever looks at the target.
        Q_EMIT redirected(resolved);
        return;
    }
    followRedirect();
    // If following failed, the reply has already finished with an error and the redirect is not
    // announced.
    if (!m_finished)
        Q_EMIT redirected(resolved);
}

// Called by handleRedirect() or through redirectAllowed(). Following clears the pending flag and
// the target, so a second or unexpected redirectAllowed() has no effect.
void CurlReply::followRedirect()
{
    if (m_finished || !m_redirectPending || !m_redirectTarget.isValid())
        return;
    const int status = attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A 303 asks for the result with a GET, as does a 301/302 after a POST; else the request
    // goes again as it was, its body too.
    if (status == 303 || (m_verb == "POST" && (status == 301 || status == 302))) {
        if (m_verb != "HEAD") {
            m_verb = "GET";
            m_body = nullptr;
            setOperation(QNetworkAccessManager::GetOperation);
        }
    } else if (m_body && (m_body->isSequential() || !m_body->seek(m_bodyStart))) {
        finishWith(ContentReSendError, tr("The data to send cannot be sent again to %1").arg(m_redirectTarget.toDisplayString()));
        return;
    }
    --m_redirectsLeft;
    // Only the state is released, not the reply's place in the worker's running count:
    // endTransfer() gives that back once, after the last redirect.
    releaseTransfer();
    m_redirectPending = false;
    m_headApplied = false;
    m_announcedReceived = 0;
    m_announcedSent = -1;
    m_totalSize = -1;
    // startTransfer() reads url(), so the new address must be in place before it; the target is
    // cleared only after it has been copied.
    setUrl(m_redirectTarget);
    m_redirectTarget = QUrl();
    qCDebug(lcCurlReply) << "Following a redirect to" << url().toDisplayString();
    startTransfer();
}

// Chooses one outcome by precedence: cancellation, trouble with the body file, curl's own result,
// then the HTTP status. The file comes before curl's code so that the message names the cause on
// this side.
void CurlReply::finishFromTransfer()
{
    int curlCode = 0;
    bool cancelled = false;
    bool http2 = false;
    int status = 0;
    int fileError = 0;
    bool fileEndedEarly = false;
    QByteArray curlError;
    QByteArray reason;
    {
        std::lock_guard lock(m_state->mutex);
        curlCode = m_state->curlCode;
        cancelled = m_state->cancelled;
        http2 = m_state->http2;
        status = m_state->statusCode;
        fileError = m_state->fileError;
        fileEndedEarly = m_state->fileEndedEarly;
        curlError = m_state->curlError;
        reason = m_state->reasonPhrase;
    }
    if (http2)
        setAttribute(QNetworkRequest::Http2WasUsedAttribute, true);
    if (cancelled) {
        finishWith(OperationCanceledError, tr("Operation canceled"));
    } else if (fileError != 0 || fileEndedEarly) {
        // As a failed read of the device would say it.
        const QString failure = fileEndedEarly ? tr("The data to send ended early")
                                               : tr("Reading the data to send failed: %1").arg(qt_error_string(fileError));
        qCWarning(lcCurlReply) << "Sending" << m_verb << url().toDisplayString() << "failed:" << failure;
        finishWith(UnknownNetworkError, failure);
    } else if (curlCode == CURLE_OPERATION_TIMEDOUT) {
        qCWarning(lcCurlReply) << m_verb << url().toDisplayString() << "timed out:" << curlError;
        finishWith(TimeoutError, NetworkErrorText::timedOut());
    } else if (const NetworkError error = curlReplyTransferError(curlCode); error == RemoteHostClosedError) {
        qCWarning(lcCurlReply) << m_verb << url().toDisplayString() << "broke off:" << curlError;
        finishWith(error, NetworkErrorText::connectionClosed(this));
    } else if (curlCode != CURLE_OK) {
        // The variable error comes from the condition of the branch before and is still in scope
        // here. Since CURLE_OK maps to an error value there too, the code itself has to be tested.
        finishWith(error, tr("Error transferring %1 - %2").arg(url().toString(), QString::fromLocal8Bit(curlError)));
    } else if (status >= 400) {
        // For curl such a transfer succeeded; the status turns it into an error only here. The
        // body of the error answer can still be read.
        finishWith(curlReplyHttpError(status), tr("Error transferring %1 - server replied: %2").arg(url().toString(), QString::fromLatin1(reason)));
    } else {
        finishWith(NoError, QString());
    }
}

// m_finished is set before anything is emitted, so a slot that calls abort() or close() cannot
// finish the reply a second time. The state is kept, so bytes not read yet stay available after
// finished().
void CurlReply::finishWith(NetworkError error, const QString &message)
{
    if (m_finished)
        return;
    m_finished = true;
    endTransfer();
    if (error != NoError) {
        qCDebug(lcCurlReply) << m_verb << url().toDisplayString() << "ended with" << error << message;
        setError(error, message);
        Q_EMIT errorOccurred(error);
    }
    // Precedes the signal, so that isFinished() is already true for its receivers.
    setFinished(true);
    Q_EMIT finished();
}

// May run several times for one reply, for example from a failed fillUpload(), then from
// finishWith() and the destructor; m_ended makes sure that the running count drops only once.
void CurlReply::endTransfer()
{
    if (!m_ended) {
        m_ended = true;
        m_worker->running.fetch_sub(1);
    }
    releaseTransfer();
}

// Once reply is cleared under the mutex, postNewsLocked() can post nothing more to this object.
// The worker is told to abort only if the transfer was not done, and after the lock is released.
void CurlReply::releaseTransfer()
{
    if (!m_state)
        return;
    bool done = false;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->reply = nullptr;
        done = m_state->done;
    }
    if (!done)
        m_worker->abort(m_state);
}

void CurlReply::abort()
{
    if (m_finished)
        return;
    // The transfer is detached first, then the state dropped and the device closed, so receivers
    // of finished() find a closed reply with nothing left in the queue. finishWith() calls
    // endTransfer() again, which then has nothing to do.
    endTransfer();
    m_state.reset(); // what was not read yet is dropped
    QNetworkReply::close();
    finishWith(OperationCanceledError, tr("Operation canceled"));
}

// Closing a reply that still runs cancels it, with errorOccurred() and finished(); abort() closes
// the device as well.
void CurlReply::close()
{
    if (!m_finished)
        abort();
    else
        QNetworkReply::close();
}

qint64 CurlReply::bytesAvailable() const
{
    qint64 buffered = 0;
    // While a redirect is pending, the queue holds the redirect's body, which must not look like
    // the answer's.
    if (m_state && !m_redirectPending) {
        std::lock_guard lock(m_state->mutex);
        buffered = m_state->body.size();
    }
    return QNetworkReply::bytesAvailable() + buffered;
}

void CurlReply::setReadBufferSize(qint64 size)
{
    QNetworkReply::setReadBufferSize(size);
    if (!m_state)
        return;
    bool resume = false;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->bufferLimit = size > 0 ? size : defaultBufferLimit;
        // A higher limit can make room at once, without a read: with 100 bytes queued, raising the
        // limit from 100 to 200 lets a paused transfer go on.
        if (m_state->receivePaused && m_state->body.size() < m_state->bufferLimit) {
            m_state->receivePaused = false;
            resume = !m_state->done;
        }
    }
    if (resume)
        m_worker->resume(m_state);
}

// Returns 0 when there is nothing to read for now and -1 only after the reply has finished and the
// queue is empty, so a reader can tell waiting from the end.
qint64 CurlReply::readData(char *data, qint64 maxSize)
{
    if (!m_state || m_redirectPending)
        return m_finished ? -1 : 0;
    qint64 copied = 0;
    bool resume = false;
    {
        CurlTransferState &state = *m_state;
        std::lock_guard lock(state.mutex);
        copied = state.body.take(data, qsizetype(maxSize));
        // Resume once half the room is free again, not for every few bytes read.
        if (state.receivePaused && state.body.size() <= state.bufferLimit / 2) {
            state.receivePaused = false;
            resume = !state.done;
        }
    }
    if (resume)
        m_worker->resume(m_state);
    if (copied == 0 && m_finished)
        return -1;
    return copied;
}

} // namespace Vyn
