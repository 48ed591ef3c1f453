#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QPair>
#include <QSslCertificate>
#include <QString>
#include <QUrlQuery>

#include <memory>

class QFile;
class QIODevice;

namespace Vyn::Test {

/**
 * One HTTP request as the test server received it, kept in the server's request log.
 *
 * `path` is the percent-decoded path without the query; for a request sent through the
 * server in proxy mode (absolute-form target) it is the path of the target URL, and
 * `target` keeps the target as sent.
 *
 * A large body may have been written to a file as it arrived instead of being kept in `body`
 * (see TestServer::setSpoolThreshold()); then `bodyFile` holds it (`spooledSize` bytes from
 * `bodyOffset`) and `body` stays empty.
 */
struct HttpRequest
{
    QByteArray method;      ///< verb as sent, e.g. "GET", "PROPFIND"
    QByteArray target;      ///< request target as sent ("/a%20b?x=1" or "http://host/a")
    QString path;           ///< decoded path, always starting with "/"
    QUrlQuery query;        ///< query items of the target
    QByteArray httpVersion; ///< "HTTP/1.1", "HTTP/1.0" or "HTTP/2"
    QList<QPair<QByteArray, QByteArray>> headers; ///< in the order sent, names as sent
    QByteArray body;        ///< decoded body (chunked transfer already joined); empty when spooled
    /// The file a spooled request's body was written to, closed: a temporary file removed with
    /// the last copy of the request, or a place in a file the server keeps (an upload's chunk
    /// written where it will end up). The request log does not keep it (only `spooledSize`), so
    /// that large bodies do not pile up.
    std::shared_ptr<QFile> bodyFile;
    qint64 spooledSize = -1; ///< size of a spooled body; -1 when the body is in `body`
    qint64 bodyOffset = 0;   ///< where in `bodyFile` a spooled body starts
    /// The certificate the client presented over TLS; null over plain HTTP, when the server does
    /// not ask for one (see TestServer::setAskForClientCertificate) or when the client sent none.
    QSslCertificate clientCertificate;

    bool isSpooled() const { return spooledSize >= 0; }
    qint64 bodySize() const { return isSpooled() ? spooledSize : body.size(); }
    /// The body for reading in pieces: the spooled file, or a buffer over `body`. Null when the
    /// spooled file is no longer there (a logged copy).
    std::unique_ptr<QIODevice> openBody() const;

    /// First value of the header (case-insensitive name), or a null QByteArray.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;

    /// The body read as application/x-www-form-urlencoded (e.g. "token=..." of a login poll).
    QUrlQuery formData() const;

    /// User and password of a "Basic" credential in the given header ("Authorization" or
    /// "Proxy-Authorization"); both empty when absent or malformed.
    QPair<QString, QString> basicCredentials(QByteArrayView headerName = "Authorization") const;

    /// Sets `target` and, from it, `path` and `query`: the origin form "/path?query", the
    /// absolute form "http://host/path?query" (through a proxy) or, for CONNECT (set `method`
    /// first), the authority form "host:port".
    void setTarget(const QByteArray &requestTarget);

    /// Whether the connection stays open after the reply (HTTP/1.1 unless "Connection: close").
    bool keepAlive() const;
};

} // namespace Vyn::Test

Q_DECLARE_METATYPE(Vyn::Test::HttpRequest)
