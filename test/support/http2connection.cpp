/*
 * Drives an nghttp2 server session over a TLS socket. Bytes read from the socket go into the
 * session, whose callbacks build up a Stream per request and hand the finished request out by
 * signal; respond() then queues headers and a body source, which the session pulls from as flush()
 * sends. Callbacks run inside nghttp2_session_mem_recv(), where sending is not allowed, so flush()
 * does nothing while m_receiving is set and readFromSocket() flushes afterwards. Streams live in
 * m_streams until the session reports them closed, so a late answer has to look its stream up
 * again.
 */
#include "http2connection.h"

#include "httpresponse.h"

#include <QFile>
#include <QLoggingCategory>
#include <QSslSocket>
#include <QTimer>

#include <nghttp2/nghttp2.h>

#include <cstring>
#include <vector>

namespace Vyn::Test {

Q_LOGGING_CATEGORY(lcHttp2Connection, "holvane.test.server.http2", QtWarningMsg)

namespace {
// Frames wait in the socket only up to this many bytes: a large answer is read from its body
// (a device, say) only as fast as the client takes it.
constexpr qint64 http2SendWindow = 1024 * 1024;
// How much a client may send before the server has read it: per stream and for the connection.
// Large, so that uploads are not held back by window updates.
constexpr int32_t http2StreamWindow = 16 * 1024 * 1024;
// Shared by all streams of the connection: 64 MiB is room for four streams that each fill their 16
// MiB window.
constexpr int32_t http2ConnectionWindow = 64 * 1024 * 1024;
constexpr uint32_t http2MaxStreams = 100;
// Room for a body held in memory is made once, up to this size.
constexpr qint64 http2MaxReserve = qint64(1) << 30;

// Expects the name in lower case, as submit() passes it. A content-length set by the response is
// dropped here because submit() adds one computed from the body size.
bool isConnectionHeader(const QByteArray &lowerName)
{
    // Headers of one HTTP/1.1 connection, which HTTP/2 forbids; the length is the server's own.
    return lowerName == "connection" || lowerName == "keep-alive" || lowerName == "proxy-connection"
        || lowerName == "transfer-encoding" || lowerName == "upgrade" || lowerName == "content-length";
}
} // namespace

// State of one request and its answer, from the first header until streamEnded(). Once `cut` or
// `answered` is set, further body bytes are dropped and the request is not handed out.
struct Http2Connection::Stream
{
    qint32 id = 0;
    HttpRequest request;
    qint64 cutAt = -1;          // body bytes after which the request is reset (-1: never)
    bool cut = false;           // the request was reset by the cutter
    std::shared_ptr<QFile> spoolFile; // the body goes here as it arrives
    // Where the body starts in the spool file, which may already hold something before it.
    qint64 spoolOffset = 0;
    bool spoolFailed = false;
    qint64 received = 0;        // body bytes in so far
    bool answered = false;
    // The answer's body: from the device, else from `body` at `bodyPos`.
    QByteArray body;
    qint64 bodyPos = 0;
    std::shared_ptr<QIODevice> device;
    // Body bytes still to send; with a cut answer this counts down to the cut, not to the end of
    // the body.
    qint64 sendRemaining = 0;
    bool sendCut = false;       // reset the stream once the part of the body is sent
};

/// The C callbacks of the session, each passing on to the connection.
struct Http2Callbacks
{
    static Http2Connection *self(void *userData) { return static_cast<Http2Connection *>(userData); }

    // Creates the stream before its headers are reported, so that header() finds it. Trailers are
    // HEADERS frames of another category and must not replace the stream they belong to.
    static int beginHeaders(nghttp2_session *, const nghttp2_frame *frame, void *userData)
    {
        if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
            auto stream = std::make_unique<Http2Connection::Stream>();
            stream->id = frame->hd.stream_id;
            self(userData)->m_streams[stream->id] = std::move(stream);
        }
        return 0;
    }

    // Turns the pseudo-headers into the form of an HTTP/1.1 request: ":authority" becomes "host",
    // and others without a field here, such as ":scheme", are dropped. The target is kept raw
    // until headersIn() has it parsed.
    static int header(nghttp2_session *, const nghttp2_frame *frame, const uint8_t *name, size_t nameLength,
                      const uint8_t *value, size_t valueLength, uint8_t, void *userData)
    {
        Http2Connection::Stream *stream = self(userData)->stream(frame->hd.stream_id);
        if (!stream || frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) {
            return 0; // trailers are not kept
        }
        const QByteArray key(reinterpret_cast<const char *>(name), qsizetype(nameLength));
        const QByteArray text(reinterpret_cast<const char *>(value), qsizetype(valueLength));
        HttpRequest &request = stream->request;
        if (key == ":method") {
            request.method = text;
        } else if (key == ":path") {
            request.target = text;
        } else if (key == ":authority") {
            request.headers.append({"host", text});
        } else if (!key.startsWith(':')) {
            request.headers.append({key, text});
        }
        return 0;
    }

    // The order matters for a request without a body: its HEADERS frame also ends the stream, so
    // headersIn() must decide about cutting and spooling before requestIn() hands the request out.
    // Trailers that end the stream reach requestIn() too.
    static int frameReceived(nghttp2_session *, const nghttp2_frame *frame, void *userData)
    {
        Http2Connection *connection = self(userData);
        const qint32 id = frame->hd.stream_id;
        if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
            connection->headersIn(id);
        }
        if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA)
            && (frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) {
            connection->requestIn(id);
        }
        return 0;
    }

    static int dataChunk(nghttp2_session *, uint8_t, int32_t streamId, const uint8_t *data, size_t length, void *userData)
    {
        self(userData)->bodyIn(streamId, reinterpret_cast<const char *>(data), length);
        return 0;
    }

    static int streamClosed(nghttp2_session *, int32_t streamId, uint32_t, void *userData)
    {
        self(userData)->streamEnded(streamId);
        return 0;
    }

    static ssize_t readBody(nghttp2_session *, int32_t streamId, uint8_t *buffer, size_t length, uint32_t *flags,
                            nghttp2_data_source *, void *userData)
    {
        return self(userData)->readBody(streamId, reinterpret_cast<char *>(buffer), length, flags);
    }
};

Http2Connection::Http2Connection(QSslSocket *socket, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
{
    socket->setParent(this);
    connect(socket, &QSslSocket::readyRead, this, &Http2Connection::readFromSocket);
    connect(socket, &QSslSocket::bytesWritten, this, &Http2Connection::flush);
    connect(socket, &QSslSocket::disconnected, this, [this] {
        Q_EMIT closed();
        deleteLater();
    });

    nghttp2_session_callbacks *callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0) {
        fail("cannot set up the session", 0);
        return;
    }
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &Http2Callbacks::beginHeaders);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &Http2Callbacks::header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &Http2Callbacks::frameReceived);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &Http2Callbacks::dataChunk);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &Http2Callbacks::streamClosed);
    const int created = nghttp2_session_server_new(&m_session, callbacks, this);
    // The session has its own copy of the callbacks, so the table can go whether or not the
    // session was created.
    nghttp2_session_callbacks_del(callbacks);
    if (created != 0) {
        m_session = nullptr;
        fail("cannot set up the session", created);
        return;
    }
    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, http2MaxStreams},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, uint32_t(http2StreamWindow)},
    };
    nghttp2_submit_settings(m_session, NGHTTP2_FLAG_NONE, settings, std::size(settings));
    // The initial window size in the settings applies to streams only; the connection's window,
    // addressed as stream 0, has to be raised separately.
    nghttp2_session_set_local_window_size(m_session, NGHTTP2_FLAG_NONE, 0, http2ConnectionWindow);
    flush();
    // Bytes may have arrived during the TLS handshake.
    QTimer::singleShot(0, this, &Http2Connection::readFromSocket);
}

Http2Connection::~Http2Connection()
{
    // nghttp2 accepts null here, as when setting up the session failed.
    nghttp2_session_del(m_session);
}

QSslSocket *Http2Connection::socket() const
{
    return m_socket.data();
}

// Null once the stream has closed, which is normal for a delayed answer.
Http2Connection::Stream *Http2Connection::stream(qint32 streamId) const
{
    const auto found = m_streams.find(streamId);
    return found == m_streams.end() ? nullptr : found->second.get();
}

void Http2Connection::readFromSocket()
{
    if (!m_socket || !m_session) {
        return;
    }
    const QByteArray data = m_socket->readAll();
    if (!data.isEmpty()) {
        // The callbacks run inside this call and may submit answers or resets. Those are only
        // queued until the flush below, which is therefore needed even when no answer is pending
        // from elsewhere.
        m_receiving = true;
        const ssize_t read = nghttp2_session_mem_recv(m_session, reinterpret_cast<const uint8_t *>(data.constData()),
                                                      size_t(data.size()));
        m_receiving = false;
        if (read < 0) {
            fail("cannot read from the client", int(read));
            return;
        }
    }
    flush();
}

// Moves frames from the session to the socket until the session has none ready or 1 MiB waits
// there. The socket's bytesWritten signal calls this again as it drains, which is what keeps a
// large answer going.
void Http2Connection::flush()
{
    if (m_receiving || !m_socket || !m_session) {
        return;
    }
    while (m_socket->state() == QAbstractSocket::ConnectedState && m_socket->bytesToWrite() < http2SendWindow) {
        const uint8_t *data = nullptr;
        // The data belongs to the session and is valid only until the next call, so it is written
        // to the socket at once.
        const ssize_t length = nghttp2_session_mem_send(m_session, &data);
        if (length < 0) {
            fail("cannot send to the client", int(length));
            return;
        }
        if (length == 0) {
            break;
        }
        m_socket->write(reinterpret_cast<const char *>(data), length);
    }
    if (!nghttp2_session_want_read(m_session) && !nghttp2_session_want_write(m_session)) {
        m_socket->disconnectFromHost(); // both sides said goodbye
    }
}

// A code of 0 means that there is no nghttp2 error to name. Closing the socket leads to closed()
// and the deletion of this object through the disconnected handler.
void Http2Connection::fail(const char *what, int code)
{
    qCWarning(lcHttp2Connection) << "HTTP/2:" << what << (code != 0 ? nghttp2_strerror(code) : "");
    if (m_socket) {
        m_socket->disconnectFromHost();
    }
}

void Http2Connection::headersIn(qint32 streamId)
{
    Stream *s = stream(streamId);
    if (!s) {
        return;
    }
    HttpRequest &request = s->request;
    request.httpVersion = "HTTP/2";
    request.setTarget(request.target);
    // Decided once, before any body byte is in. A limit of 0 resets the request right away,
    // without waiting for a body.
    s->cutAt = m_requestCutter ? m_requestCutter(request) : -1;
    if (s->cutAt == 0) {
        cut(s);
        return;
    }
    bool known = false;
    const qint64 length = request.header("content-length").trimmed().toLongLong(&known);
    // A request to be cut is never spooled, since requestCut() hands its bytes out in memory.
    // Spooling also needs a known length above zero; otherwise the body is collected in memory.
    if (s->cutAt < 0 && m_bodySpooler && known && length > 0) {
        if (std::shared_ptr<QFile> file = m_bodySpooler(request, length)) {
            s->spoolOffset = file->pos();
            s->spoolFile = std::move(file);
        }
    }
    if (!s->spoolFile && known && length > 0 && length <= http2MaxReserve) {
        request.body.reserve(length);
    }
    // The client may hold its body back until it sees this interim answer. It does not end the
    // stream, so the final answer can still follow; 7 and 3 are the lengths of ":status" and
    // "100".
    if (request.header("expect").toLower() == "100-continue") {
        const nghttp2_nv goAhead[] = {{const_cast<uint8_t *>(reinterpret_cast<const uint8_t *>(":status")),
                                       const_cast<uint8_t *>(reinterpret_cast<const uint8_t *>("100")), 7, 3,
                                       NGHTTP2_NV_FLAG_NONE}};
        nghttp2_submit_headers(m_session, NGHTTP2_FLAG_NONE, streamId, nullptr, goAhead, 1, nullptr);
    }
}

// Bytes go to the spool file or to memory. With a cut at 10 and a first chunk of 16 bytes, the
// body is truncated to 10 before the request is broken off.
void Http2Connection::bodyIn(qint32 streamId, const char *data, size_t length)
{
    Stream *s = stream(streamId);
    if (!s || s->cut || s->answered) {
        return;
    }
    const auto size = qint64(length);
    s->received += size;
    if (s->spoolFile) {
        if (!s->spoolFailed && s->spoolFile->write(data, size) != size) {
            s->spoolFailed = true; // keep reading the body, answer when it is in
        }
        return;
    }
    s->request.body.append(data, qsizetype(size));
    if (s->cutAt >= 0 && s->received >= s->cutAt) {
        s->request.body.truncate(qsizetype(s->cutAt));
        cut(s);
    }
}

// Runs when the client has ended its side of the stream, also for a request without a body.
void Http2Connection::requestIn(qint32 streamId)
{
    Stream *s = stream(streamId);
    if (!s || s->cut || s->answered) {
        return;
    }
    if (s->cutAt >= 0) {
        cut(s); // the whole body is in before the cut: broken off all the same
        return;
    }
    // A copy, so that clearing the stream's body below leaves the one handed out intact. It also
    // keeps the signal's argument valid if the stream goes away.
    HttpRequest request = s->request;
    if (const std::shared_ptr<QFile> file = std::exchange(s->spoolFile, nullptr)) {
        // Closing writes out what is still buffered, so an error may show only now. A failed spool
        // is answered with 507 and the request is not handed out.
        file->close();
        if (s->spoolFailed || file->error() != QFileDevice::NoError) {
            submit(streamId, HttpResponse::text(507, QByteArray()));
            return;
        }
        request.spooledSize = s->received;
        request.bodyOffset = s->spoolOffset;
        request.bodyFile = file;
    }
    // Only the verb is needed for the answer: let a large body go.
    s->request.body.clear();
    Q_EMIT requestReceived(streamId, request);
}

// Queues the reset and leaves the stream in the map, so callers may still hold the pointer. The
// signal comes before the body is cleared because listeners get the bytes read so far.
void Http2Connection::cut(Stream *s)
{
    s->cut = true;
    Q_EMIT requestCut(s->request);
    s->request.body.clear();
    nghttp2_submit_rst_stream(m_session, NGHTTP2_FLAG_NONE, s->id, NGHTTP2_INTERNAL_ERROR);
    flush();
}

void Http2Connection::respond(qint32 streamId, const HttpResponse &response)
{
    if (response.hangs) {
        return; // the stream stays open, the others go on
    }
    if (response.delay.count() > 0) {
        // The timer is bound to this object and dies with it; submit() checks whether the stream
        // is still there when the time is up.
        QTimer::singleShot(response.delay, this, [this, streamId, response] { submit(streamId, response); });
    } else {
        submit(streamId, response);
    }
}

// Takes the first answer for a stream and ignores later ones.
void Http2Connection::submit(qint32 streamId, const HttpResponse &response)
{
    Stream *s = stream(streamId);
    if (!s || s->answered || !m_session) {
        return;
    }
    s->answered = true;
    const bool noBody = s->request.method == "HEAD" || response.status == 204 || response.status == 304;
    const qint64 bodySize = response.bodySize();

    // The names and values stay here until the session has copied them.
    QList<QByteArray> texts;
    // Two entries per header, plus six for the status, date and content-length: three response
    // headers reserve 12.
    texts.reserve(2 * response.headers.size() + 6);
    std::vector<nghttp2_nv> headers;
    const auto add = [&](const QByteArray &name, const QByteArray &value) {
        texts.append(name);
        texts.append(value);
        const QByteArray &storedName = texts.at(texts.size() - 2);
        const QByteArray &storedValue = texts.last();
        headers.push_back({const_cast<uint8_t *>(reinterpret_cast<const uint8_t *>(storedName.constData())),
                           const_cast<uint8_t *>(reinterpret_cast<const uint8_t *>(storedValue.constData())),
                           size_t(storedName.size()), size_t(storedValue.size()), NGHTTP2_NV_FLAG_NONE});
    };
    // Pseudo-headers must come before the ordinary ones.
    add(":status", QByteArray::number(response.status));
    bool hasDate = false;
    for (const auto &[name, value] : response.headers) {
        // HTTP/2 allows header names in lower case only.
        const QByteArray lower = name.toLower();
        if (isConnectionHeader(lower)) {
            continue;
        }
        hasDate = hasDate || lower == "date";
        add(lower, value);
    }
    if (!hasDate) {
        add("date", HttpResponse::currentDate());
    }
    if (response.status != 204 && response.status != 304) {
        // Announces the whole body even for HEAD or a cut answer: with 100 bytes cut at 10, the
        // length says 100, 10 are sent and the stream is reset.
        add("content-length", QByteArray::number(bodySize));
    }

    s->sendCut = response.cutBodyAt >= 0;
    s->sendRemaining = noBody ? 0 : s->sendCut ? qMin(response.cutBodyAt, bodySize) : bodySize;
    if (response.bodyDevice) {
        s->device = response.bodyDevice;
    } else {
        s->body = response.body;
        s->bodyPos = 0;
    }
    nghttp2_data_provider provider;
    provider.source.ptr = nullptr;
    provider.read_callback = &Http2Callbacks::readBody;
    // A cut at 0 has nothing to send but still needs the provider, because the reset comes from
    // readBody(). Without a provider the headers end the stream.
    const bool withData = s->sendRemaining > 0 || s->sendCut;
    const int submitted = nghttp2_submit_response(m_session, streamId, headers.data(), headers.size(),
                                                  withData ? &provider : nullptr);
    if (submitted != 0) {
        qCWarning(lcHttp2Connection) << "HTTP/2: cannot answer stream" << streamId << nghttp2_strerror(submitted);
    }
    flush();
}

// Called by the session when the client's flow control leaves room. Returns the bytes put into the
// buffer, or an error that resets this stream and leaves the connection up.
long Http2Connection::readBody(qint32 streamId, char *buffer, size_t length, quint32 *flags)
{
    Stream *s = stream(streamId);
    if (!s) {
        return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    }
    if (s->sendRemaining == 0) {
        if (s->sendCut) {
            return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE; // resets the stream: a body broken off
        }
        *flags |= NGHTTP2_DATA_FLAG_EOF;
        return 0;
    }
    // A device may deliver less than asked for; the remainder is then fetched by later calls.
    const qint64 want = qMin(qint64(length), s->sendRemaining);
    qint64 read = want;
    if (s->device) {
        read = s->device->read(buffer, want);
        if (read <= 0) {
            // The device ended before the announced length (e.g. the file shrank meanwhile).
            return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        }
    } else {
        std::memcpy(buffer, s->body.constData() + s->bodyPos, size_t(want));
        s->bodyPos += want;
    }
    s->sendRemaining -= read;
    // The end is flagged together with the last bytes. For a cut answer it is left out, so the
    // session asks once more and gets the error above.
    if (s->sendRemaining == 0 && !s->sendCut) {
        *flags |= NGHTTP2_DATA_FLAG_EOF;
        s->device.reset();
        s->body.clear();
    }
    return long(read);
}

void Http2Connection::streamEnded(qint32 streamId)
{
    // Removed before the signal goes out, so a listener that calls respond() finds no stream and
    // nothing happens.
    if (m_streams.erase(streamId) > 0) {
        Q_EMIT streamClosed(streamId);
    }
}

} // namespace Vyn::Test
