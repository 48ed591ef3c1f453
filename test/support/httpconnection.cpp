#include "httpconnection.h"

#include "httpresponse.h"

#include <QTcpSocket>
#include <QFile>
#include <QTimer>

namespace Vyn::Test {

namespace {
constexpr qsizetype maxHeaderSize = 64 * 1024;
// A reply body from a device is read in pieces of this size, as long as less than the window
// waits in the socket: memory stays flat however large the body.
constexpr qint64 sendPiece = 256 * 1024;
constexpr qint64 sendWindow = 1024 * 1024;
constexpr qint64 spoolPiece = 1024 * 1024;
constexpr qint64 socketReadBuffer = 512 * 1024;
// Room for a body held in memory is made once, up to this size; beyond it the buffer grows.
constexpr qint64 maxReserve = qint64(1) << 31;
} // namespace

HttpConnection::HttpConnection(QTcpSocket *socket, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
{
    socket->setParent(this);
    // Bytes wait in the kernel rather than in an unbounded socket buffer: while the server is
    // busy with other connections, a large body would otherwise pile up in memory allocated
    // afresh for every read, and be copied once more on its way to the spool file.
    socket->setReadBufferSize(socketReadBuffer);
    connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::readFromSocket);
    connect(socket, &QTcpSocket::bytesWritten, this, &HttpConnection::sendFromDevice);
    connect(socket, &QTcpSocket::disconnected, this, [this] {
        Q_EMIT closed();
        deleteLater();
    });
    // Bytes may have arrived before the connection was set up (e.g. during a TLS handshake).
    QTimer::singleShot(0, this, &HttpConnection::readFromSocket);
}

HttpConnection::~HttpConnection() = default;

QTcpSocket *HttpConnection::socket() const
{
    return m_socket.data();
}

QByteArray HttpConnection::takeOver()
{
    m_tunnel = true;
    m_busy = true;
    return std::exchange(m_buffer, QByteArray());
}

void HttpConnection::readFromSocket()
{
    if (!m_socket || m_tunnel || m_stalled) {
        return;
    }
    if (m_spoolFile && m_buffer.isEmpty()) {
        spoolFromSocket();
    }
    m_buffer += m_socket->readAll();
    processBuffer();
}

void HttpConnection::spoolFromSocket()
{
    // Straight from the socket into the file: a large body never passes through m_buffer.
    if (m_pieceBuffer.size() < spoolPiece) {
        m_pieceBuffer = QByteArray(spoolPiece, Qt::Uninitialized);
    }
    while (m_spoolRemaining > 0 && m_socket->bytesAvailable() > 0) {
        const qint64 read = m_socket->read(m_pieceBuffer.data(), qMin<qint64>(m_spoolRemaining, spoolPiece));
        if (read <= 0) {
            break;
        }
        if (!m_spoolFailed && m_spoolFile->write(m_pieceBuffer.constData(), read) != read) {
            m_spoolFailed = true; // keep reading the body, answer when it is in
        }
        m_spoolRemaining -= read;
    }
}

void HttpConnection::processBuffer()
{
    if (m_processing) {
        return;
    }
    m_processing = true;
    while (!m_busy && m_socket && (m_spoolFile || !m_buffer.isEmpty())) {
        HttpRequest request;
        const Parse result = m_spoolFile ? continueSpool(&request) : parseRequest(&request);
        if (result == Parse::Incomplete) {
            break;
        }
        if (result == Parse::Invalid) {
            sendErrorAndClose("400 Bad Request");
            break;
        }
        if (result == Parse::SpoolFailed) {
            sendErrorAndClose("507 Insufficient Storage");
            break;
        }
        m_busy = true;
        m_continueSent = false;
        m_cutDecided = false;
        m_chunkedPos = 0;
        m_chunkedBody.clear();
        if (result == Parse::Stall) {
            // What is read stays unread: the socket's buffer fills, then the kernel's, and the
            // client's sending stops.
            m_buffer.clear();
            m_stalled = true;
            Q_EMIT requestCut(request);
            break;
        }
        if (result == Parse::Cut) {
            m_buffer.clear();
            Q_EMIT requestCut(request);
            if (m_socket) {
                m_socket->disconnectFromHost();
            }
            break;
        }
        m_current = request;
        Q_EMIT requestReceived(request);
        // Only the verb and the headers are needed for the reply: let a large body go.
        m_current.body.clear();
        m_current.bodyFile.reset();
    }
    m_processing = false;
}

HttpConnection::Parse HttpConnection::parseRequest(HttpRequest *request)
{
    const qsizetype headerEnd = m_buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        return m_buffer.size() > maxHeaderSize ? Parse::Invalid : Parse::Incomplete;
    }
    const QList<QByteArray> lines = m_buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine.at(2).startsWith("HTTP/1.")) {
        return Parse::Invalid;
    }
    request->method = requestLine.at(0);
    request->httpVersion = requestLine.at(2);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            return Parse::Invalid;
        }
        request->headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    request->setTarget(requestLine.at(1));

    if (!m_cutDecided) {
        m_cutDecided = true;
        m_cutAt = m_requestCutter ? m_requestCutter(*request) : -1;
        m_stallAt = m_cutAt < 0 && m_requestStaller ? m_requestStaller(*request) : -1;
        bool ok = false;
        const qint64 length = request->header("Content-Length").trimmed().toLongLong(&ok);
        if (m_cutAt < 0 && m_stallAt < 0 && m_bodySpooler && ok && length > 0
            && !request->header("Transfer-Encoding").toLower().contains("chunked")) {
            if (std::shared_ptr<QFile> file = m_bodySpooler(*request, length)) {
                startSpool(std::move(file), *request, length);
                m_buffer.remove(0, headerEnd + 4);
                if (m_buffer.size() < length && request->header("Expect").toLower() == "100-continue") {
                    m_continueSent = true;
                    m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
                }
                return continueSpool(request);
            }
        }
    }
    qsizetype consumed = 0;
    const Parse body = parseBody(headerEnd + 4, request, &consumed);
    if ((m_cutAt >= 0 || m_stallAt >= 0) && body != Parse::Invalid) {
        const qint64 at = m_cutAt >= 0 ? m_cutAt : m_stallAt;
        const qsizetype bodyStart = headerEnd + 4;
        const qsizetype received = body == Parse::Complete ? consumed - bodyStart : m_buffer.size() - bodyStart;
        if (body == Parse::Complete || received >= at) {
            request->body = m_buffer.mid(bodyStart, qMin<qint64>(received, at));
            return m_cutAt >= 0 ? Parse::Cut : Parse::Stall;
        }
    }
    if (body == Parse::Complete) {
        m_buffer.remove(0, consumed);
    } else if (body == Parse::Incomplete && !m_continueSent
               && request->header("Expect").toLower() == "100-continue") {
        m_continueSent = true;
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    }
    return body;
}

HttpConnection::Parse HttpConnection::parseBody(qsizetype bodyStart, HttpRequest *request, qsizetype *consumed)
{
    if (request->header("Transfer-Encoding").toLower().contains("chunked")) {
        // Parsing goes on where the last read left it: the chunks already joined are not
        // parsed again with every read (a large body would take quadratic time).
        if (m_chunkedPos < bodyStart) {
            m_chunkedPos = bodyStart;
            m_chunkedBody.clear();
        }
        qsizetype pos = m_chunkedPos;
        for (;;) {
            const qsizetype lineEnd = m_buffer.indexOf("\r\n", pos);
            if (lineEnd < 0) {
                return Parse::Incomplete;
            }
            QByteArray sizeText = m_buffer.mid(pos, lineEnd - pos);
            if (const qsizetype semicolon = sizeText.indexOf(';'); semicolon >= 0) {
                sizeText.truncate(semicolon);
            }
            bool ok = false;
            const qsizetype size = sizeText.trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0) {
                return Parse::Invalid;
            }
            pos = lineEnd + 2;
            if (size == 0) {
                // Trailers end with an empty line.
                const qsizetype end = m_buffer.indexOf("\r\n", pos);
                if (end < 0) {
                    return Parse::Incomplete;
                }
                if (end != pos) {
                    const qsizetype trailersEnd = m_buffer.indexOf("\r\n\r\n", pos);
                    if (trailersEnd < 0) {
                        return Parse::Incomplete;
                    }
                    pos = trailersEnd + 4;
                } else {
                    pos = end + 2;
                }
                request->body = std::exchange(m_chunkedBody, QByteArray());
                m_chunkedPos = 0;
                *consumed = pos;
                return Parse::Complete;
            }
            if (m_buffer.size() < pos + size + 2) {
                return Parse::Incomplete;
            }
            m_chunkedBody.append(m_buffer.constData() + pos, size);
            pos += size + 2;
            m_chunkedPos = pos;
        }
    }

    bool ok = true;
    const QByteArray lengthText = request->header("Content-Length");
    const qsizetype length = lengthText.isNull() ? 0 : lengthText.trimmed().toLongLong(&ok);
    if (!ok || length < 0) {
        return Parse::Invalid;
    }
    if (m_buffer.size() < bodyStart + length) {
        // Grown piece by piece, a large body would be copied again and again.
        if (m_buffer.capacity() < bodyStart + length && bodyStart + length <= maxReserve) {
            m_buffer.reserve(bodyStart + length);
        }
        return Parse::Incomplete;
    }
    if (m_buffer.size() == bodyStart + length && length > 0 && m_cutAt < 0 && m_stallAt < 0) {
        // The body ends the buffer: hand the buffer over instead of copying it (the caller
        // then finds nothing left to remove).
        request->body = std::exchange(m_buffer, QByteArray());
        request->body.remove(0, bodyStart);
        *consumed = 0;
        return Parse::Complete;
    }
    request->body = m_buffer.mid(bodyStart, length);
    *consumed = bodyStart + length;
    return Parse::Complete;
}

void HttpConnection::startSpool(std::shared_ptr<QFile> file, const HttpRequest &head, qint64 length)
{
    m_spoolOffset = file->pos();
    m_spoolFile = std::move(file);
    m_spoolHead = head;
    m_spoolLength = length;
    m_spoolRemaining = length;
    m_spoolFailed = false;
}

HttpConnection::Parse HttpConnection::continueSpool(HttpRequest *request)
{
    const qint64 take = qMin<qint64>(m_spoolRemaining, m_buffer.size());
    if (take > 0) {
        if (!m_spoolFailed && m_spoolFile->write(m_buffer.constData(), take) != take) {
            m_spoolFailed = true; // keep reading the body, answer when it is in
        }
        m_buffer.remove(0, take);
        m_spoolRemaining -= take;
    }
    if (m_spoolRemaining > 0) {
        return Parse::Incomplete;
    }
    const std::shared_ptr<QFile> file = std::exchange(m_spoolFile, nullptr);
    file->close();
    if (m_spoolFailed || file->error() != QFileDevice::NoError) {
        return Parse::SpoolFailed;
    }
    *request = std::exchange(m_spoolHead, HttpRequest());
    request->spooledSize = m_spoolLength;
    request->bodyOffset = m_spoolOffset;
    request->bodyFile = file;
    return Parse::Complete;
}

void HttpConnection::respond(const HttpResponse &response)
{
    if (response.hangs) {
        return; // stays busy: nothing more is read or answered on this connection
    }
    if (response.delay.count() > 0) {
        QTimer::singleShot(response.delay, this, [this, response] { send(response); });
    } else {
        send(response);
    }
}

void HttpConnection::send(const HttpResponse &response)
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) {
        return;
    }
    const bool close = response.closeConnection || !m_current.keepAlive();
    const bool head = m_current.method == "HEAD";
    const bool noBody = head || response.status == 204 || response.status == 304;
    const qint64 bodySize = response.bodySize();

    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
        + HttpResponse::reasonPhrase(response.status) + "\r\n";
    bool hasDate = false;
    for (const auto &[name, value] : response.headers) {
        const QByteArray lower = name.toLower();
        if (lower == "content-length" || lower == "transfer-encoding" || lower == "connection") {
            continue;
        }
        hasDate = hasDate || lower == "date";
        out += name + ": " + value + "\r\n";
    }
    if (!hasDate) {
        out += "Date: " + HttpResponse::currentDate() + "\r\n";
    }
    if (response.chunked && !noBody) {
        out += "Transfer-Encoding: chunked\r\n";
    } else if (response.status != 204 && response.status != 304) {
        out += "Content-Length: " + QByteArray::number(bodySize) + "\r\n";
    }
    out += close ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    out += "\r\n";

    if (response.bodyDevice && !noBody) {
        // The body follows piece by piece as the socket drains (sendFromDevice()); chunked
        // framing sends it as one chunk.
        if (response.chunked && bodySize > 0) {
            out += QByteArray::number(bodySize, 16) + "\r\n";
        }
        m_socket->write(out);
        m_sendDevice = response.bodyDevice;
        m_sendCut = response.cutBodyAt >= 0;
        m_sendRemaining = m_sendCut ? qMin(response.cutBodyAt, bodySize) : bodySize;
        m_sendTrailer = !response.chunked ? QByteArray() : bodySize > 0 ? QByteArray("\r\n0\r\n\r\n") : QByteArray("0\r\n\r\n");
        m_sendClose = close;
        sendFromDevice();
        return;
    }
    if (response.cutBodyAt >= 0) {
        // Announce the whole body, send part of it and break the connection off.
        if (!noBody) {
            const QByteArray part = response.body.left(response.cutBodyAt);
            out += response.chunked ? QByteArray::number(response.body.size(), 16) + "\r\n" + part : part;
        }
        m_socket->write(out);
        m_socket->disconnectFromHost();
        return;
    }
    if (!noBody) {
        if (response.chunked) {
            if (!response.body.isEmpty()) {
                out += QByteArray::number(response.body.size(), 16) + "\r\n" + response.body + "\r\n";
            }
            out += "0\r\n\r\n";
        } else {
            m_socket->write(out);
            out = response.body; // not joined to the headers: no copy of a large body
        }
    }
    m_socket->write(out);
    finishSend(close);
}

void HttpConnection::sendFromDevice()
{
    while (m_sendDevice && m_socket && m_socket->state() == QAbstractSocket::ConnectedState
           && m_socket->bytesToWrite() < sendWindow) {
        if (m_sendRemaining == 0) {
            m_sendDevice.reset();
            if (m_sendCut) {
                m_socket->disconnectFromHost();
                return;
            }
            m_socket->write(std::exchange(m_sendTrailer, QByteArray()));
            finishSend(m_sendClose);
            return;
        }
        if (m_pieceBuffer.size() < sendPiece) {
            m_pieceBuffer = QByteArray(sendPiece, Qt::Uninitialized);
        }
        const qint64 read = m_sendDevice->read(m_pieceBuffer.data(), qMin(m_sendRemaining, sendPiece));
        if (read <= 0) {
            // The device ended before the announced length (e.g. the file shrank meanwhile).
            m_sendDevice.reset();
            m_socket->disconnectFromHost();
            return;
        }
        m_sendRemaining -= read;
        m_socket->write(m_pieceBuffer.constData(), read);
    }
}

void HttpConnection::finishSend(bool close)
{
    Q_EMIT answered();
    if (close) {
        m_socket->disconnectFromHost();
        return;
    }
    m_busy = false;
    processBuffer();
}

void HttpConnection::sendErrorAndClose(const QByteArray &statusLine)
{
    m_socket->write("HTTP/1.1 " + statusLine + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    m_socket->disconnectFromHost();
    m_buffer.clear();
    m_busy = true;
}

} // namespace Vyn::Test
