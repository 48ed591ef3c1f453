#pragma once

#include "httprequest.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QFile;
class QIODevice;
class QTcpSocket;

namespace Vyn::Test {

struct HttpResponse;

/**
 * One client connection of the test server: reads HTTP/1.1 requests (Content-Length or
 * chunked bodies, "Expect: 100-continue", keep-alive, pipelining) and writes the replies
 * in order. Requests are handed out one at a time with requestReceived(); the next one
 * is read only after respond() for the current one has been sent, so a delayed or hanging
 * reply holds back the requests behind it, as on a real HTTP/1.1 connection.
 *
 * Large bodies need not sit in memory: a request body can be written to a file as it arrives
 * (setBodySpooler()), and a reply body can be read from a device while it is sent
 * (HttpResponse::bodyDevice), only as fast as the client takes it.
 */
class HttpConnection : public QObject
{
    Q_OBJECT
public:
    /// Takes over the socket (it becomes a child of the connection).
    explicit HttpConnection(QTcpSocket *socket, QObject *parent = nullptr);
    ~HttpConnection() override;

    /// Answers the current request (honouring delay, hang, chunked, cut body and connection close).
    void respond(const HttpResponse &response);

    /// Asked once for each request as soon as its headers are in (the request has no body yet):
    /// a number >= 0 makes the connection read only that many body bytes, as sent on the wire,
    /// and then close without an answer, emitting requestCut() in place of requestReceived().
    using RequestCutter = std::function<qint64(const HttpRequest &head)>;
    void setRequestCutter(RequestCutter cutter) { m_requestCutter = std::move(cutter); }
    /// Asked like the request cutter when that leaves a request alone: a number >= 0 makes the
    /// connection read only that many body bytes and then stop reading, without an answer and
    /// without closing; the request is logged with requestCut(). The client's sending stalls.
    void setRequestStaller(RequestCutter staller) { m_requestStaller = std::move(staller); }

    /// Asked once for each request with a Content-Length body as soon as its headers are in (and
    /// not cut), with the body's length: a file open for writing makes the connection write the
    /// body into it as it arrives, from the file's position on (HttpRequest::bodyFile and
    /// bodyOffset), instead of keeping it in memory; null keeps it in memory.
    using BodySpooler = std::function<std::shared_ptr<QFile>(const HttpRequest &head, qint64 length)>;
    void setBodySpooler(BodySpooler spooler) { m_bodySpooler = std::move(spooler); }

    /// The connection's socket; in tunnel mode raw bytes are read from it instead of requests.
    QTcpSocket *socket() const;

    /// Stops HTTP parsing: everything read from now on is for the caller (e.g. a CONNECT tunnel).
    /// Returns the bytes already buffered after the current request.
    QByteArray takeOver();

Q_SIGNALS:
    void requestReceived(const Vyn::Test::HttpRequest &request);
    /// A request broken off by the request cutter; `body` holds the bytes read before the cut.
    void requestCut(const Vyn::Test::HttpRequest &request);
    /// The answer to the current request is sent in whole.
    void answered();
    /// The client went away or the connection was closed; the object deletes itself later.
    void closed();

private:
    enum class Parse { Incomplete, Complete, Invalid, Cut, Stall, SpoolFailed };

    void readFromSocket();
    void processBuffer();
    Parse parseRequest(HttpRequest *request);
    Parse parseBody(qsizetype bodyStart, HttpRequest *request, qsizetype *consumed);
    void startSpool(std::shared_ptr<QFile> file, const HttpRequest &head, qint64 length);
    Parse continueSpool(HttpRequest *request);
    void spoolFromSocket();
    void send(const HttpResponse &response);
    void sendFromDevice();
    void finishSend(bool close);
    void sendErrorAndClose(const QByteArray &statusLine);

    QPointer<QTcpSocket> m_socket;
    QByteArray m_buffer;
    HttpRequest m_current;
    bool m_busy = false;          // a request is waiting for its reply
    bool m_processing = false;    // inside processBuffer()
    bool m_continueSent = false;  // "100 Continue" sent for the request being read
    bool m_tunnel = false;
    RequestCutter m_requestCutter;
    bool m_cutDecided = false;    // the cutter was asked about the request being read
    qint64 m_cutAt = -1;          // body bytes after which the request being read is cut
    RequestCutter m_requestStaller;
    qint64 m_stallAt = -1;        // body bytes after which reading stops for good
    bool m_stalled = false;       // nothing more is read from the socket
    qsizetype m_chunkedPos = 0;   // chunked body being read: where in m_buffer the next chunk starts
    QByteArray m_chunkedBody;     // ... and the chunks joined so far
    BodySpooler m_bodySpooler;
    std::shared_ptr<QFile> m_spoolFile; // body of the request being read goes here
    HttpRequest m_spoolHead;      // that request, without its body
    qint64 m_spoolOffset = 0;     // where in the file the body starts
    qint64 m_spoolLength = 0;     // the body's length
    qint64 m_spoolRemaining = 0;  // body bytes still to come
    bool m_spoolFailed = false;   // a write to the spool file failed
    std::shared_ptr<QIODevice> m_sendDevice; // body of the reply being sent, read as the socket drains
    qint64 m_sendRemaining = 0;
    QByteArray m_sendTrailer;     // written after the body (the end of chunked framing)
    bool m_sendCut = false;       // close after the part of the body being sent
    bool m_sendClose = false;     // close after the reply
    QByteArray m_pieceBuffer;     // reused for every piece spooled or sent
};

} // namespace Vyn::Test
