#include "httpconnection.h"

#include "httpresponse.h"

#include <QDateTime>
#include <QLocale>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace Vyn::Test {

namespace {
constexpr qsizetype maxHeaderSize = 64 * 1024;

QByteArray httpDate()
{
    return QLocale::c()
        .toString(QDateTime::currentDateTimeUtc(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
        .toLatin1();
}
} // namespace

HttpConnection::HttpConnection(QTcpSocket *socket, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
{
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::readFromSocket);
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
    if (!m_socket || m_tunnel) {
        return;
    }
    m_buffer += m_socket->readAll();
    processBuffer();
}

void HttpConnection::processBuffer()
{
    if (m_processing) {
        return;
    }
    m_processing = true;
    while (!m_busy && m_socket && !m_buffer.isEmpty()) {
        HttpRequest request;
        const Parse result = parseRequest(&request);
        if (result == Parse::Incomplete) {
            break;
        }
        if (result == Parse::Invalid) {
            sendBadRequest();
            break;
        }
        m_busy = true;
        m_continueSent = false;
        m_cutDecided = false;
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
    request->target = requestLine.at(1);
    request->httpVersion = requestLine.at(2);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            return Parse::Invalid;
        }
        request->headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }

    // Origin form "/path?query", absolute form "http://host/path?query" (proxy), or the
    // authority form "host:port" of CONNECT.
    QByteArray rawPath = request->target;
    QByteArray rawQuery;
    if (request->method == "CONNECT") {
        rawPath = "/";
    } else if (!rawPath.startsWith('/') && rawPath != "*") {
        const QUrl url = QUrl::fromEncoded(rawPath);
        rawPath = url.path(QUrl::FullyEncoded).toLatin1();
        rawQuery = url.query(QUrl::FullyEncoded).toLatin1();
    } else if (const qsizetype q = rawPath.indexOf('?'); q >= 0) {
        rawQuery = rawPath.mid(q + 1);
        rawPath = rawPath.left(q);
    }
    request->path = QUrl::fromPercentEncoding(rawPath.isEmpty() ? QByteArray("/") : rawPath);
    request->query = QUrlQuery(QString::fromLatin1(rawQuery));

    if (!m_cutDecided) {
        m_cutDecided = true;
        m_cutAt = m_requestCutter ? m_requestCutter(*request) : -1;
    }
    qsizetype consumed = 0;
    const Parse body = parseBody(headerEnd + 4, request, &consumed);
    if (m_cutAt >= 0 && body != Parse::Invalid) {
        const qsizetype bodyStart = headerEnd + 4;
        const qsizetype received = body == Parse::Complete ? consumed - bodyStart : m_buffer.size() - bodyStart;
        if (body == Parse::Complete || received >= m_cutAt) {
            request->body = m_buffer.mid(bodyStart, qMin<qint64>(received, m_cutAt));
            return Parse::Cut;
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
        qsizetype pos = bodyStart;
        QByteArray body;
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
                request->body = body;
                *consumed = pos;
                return Parse::Complete;
            }
            if (m_buffer.size() < pos + size + 2) {
                return Parse::Incomplete;
            }
            body += m_buffer.mid(pos, size);
            pos += size + 2;
        }
    }

    bool ok = true;
    const QByteArray lengthText = request->header("Content-Length");
    const qsizetype length = lengthText.isNull() ? 0 : lengthText.trimmed().toLongLong(&ok);
    if (!ok || length < 0) {
        return Parse::Invalid;
    }
    if (m_buffer.size() < bodyStart + length) {
        return Parse::Incomplete;
    }
    request->body = m_buffer.mid(bodyStart, length);
    *consumed = bodyStart + length;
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
        out += "Date: " + httpDate() + "\r\n";
    }
    if (response.chunked && !noBody) {
        out += "Transfer-Encoding: chunked\r\n";
    } else if (response.status != 204 && response.status != 304) {
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    }
    out += close ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    out += "\r\n";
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
            out += response.body;
        }
    }
    m_socket->write(out);

    if (close) {
        m_socket->disconnectFromHost();
        return;
    }
    m_busy = false;
    processBuffer();
}

void HttpConnection::sendBadRequest()
{
    m_socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    m_socket->disconnectFromHost();
    m_buffer.clear();
    m_busy = true;
}

} // namespace Vyn::Test
