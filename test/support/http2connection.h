#pragma once

#include "httpconnection.h"
#include "httprequest.h"

#include <QObject>
#include <QPointer>

#include <map>
#include <memory>

class QSslSocket;

struct nghttp2_session;

namespace Vyn::Test {

struct HttpResponse;

/**
 * One HTTP/2 client connection of the test server (TLS, "h2" agreed in the handshake).
 *
 * Every stream the client opens becomes one HttpRequest, handed out with requestReceived() once
 * its body is in; respond() answers it with HEADERS and DATA frames under the client's flow
 * control. Streams are independent: a delayed or hanging answer holds back no other request.
 *
 * The same request cutter and body spooler as for HTTP/1.1 apply (see HttpConnection), per
 * stream. Where HTTP/1.1 breaks a transfer off by closing the connection, a stream is reset
 * instead (RST_STREAM), and the connection's other streams go on:
 *   - a request cut by the request cutter is reset once its allowed body bytes are in;
 *   - an answer cut at HttpResponse::cutBodyAt is reset after that many body bytes, as is one
 *     whose body device ends early.
 * HttpResponse::closeConnection and chunked framing have no meaning here and are ignored.
 */
class Http2Connection : public QObject
{
    Q_OBJECT
public:
    /// Takes over the socket (it becomes a child of the connection), encrypted and with "h2"
    /// agreed, and sends the server's settings.
    explicit Http2Connection(QSslSocket *socket, QObject *parent = nullptr);
    ~Http2Connection() override;

    /// Answers the request of this stream (honouring delay, hang and cut body). Does nothing when
    /// the stream is gone (reset by the client).
    void respond(qint32 streamId, const HttpResponse &response);

    void setRequestCutter(HttpConnection::RequestCutter cutter) { m_requestCutter = std::move(cutter); }
    void setBodySpooler(HttpConnection::BodySpooler spooler) { m_bodySpooler = std::move(spooler); }

    QSslSocket *socket() const;

Q_SIGNALS:
    void requestReceived(qint32 streamId, const Vyn::Test::HttpRequest &request);
    /// A request broken off by the request cutter; `body` holds the bytes read before the cut.
    void requestCut(const Vyn::Test::HttpRequest &request);
    /// The stream ended: its answer is sent in whole, or it was reset by either side.
    void streamClosed(qint32 streamId);
    /// The client went away or the connection was closed; the object deletes itself later.
    void closed();

private:
    struct Stream;
    friend struct Http2Callbacks;

    Stream *stream(qint32 streamId) const;
    void readFromSocket();
    void flush();
    void fail(const char *what, int code);
    void headersIn(qint32 streamId);
    void bodyIn(qint32 streamId, const char *data, size_t length);
    void requestIn(qint32 streamId);
    void cut(Stream *stream);
    void submit(qint32 streamId, const HttpResponse &response);
    long readBody(qint32 streamId, char *buffer, size_t length, quint32 *flags);
    void streamEnded(qint32 streamId);

    QPointer<QSslSocket> m_socket;
    nghttp2_session *m_session = nullptr;
    std::map<qint32, std::unique_ptr<Stream>> m_streams;
    bool m_receiving = false; ///< inside nghttp2_session_mem_recv(): sending waits until it returns
    HttpConnection::RequestCutter m_requestCutter;
    HttpConnection::BodySpooler m_bodySpooler;
};

} // namespace Vyn::Test
