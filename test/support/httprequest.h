#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>
#include <QUrlQuery>

namespace Vyn::Test {

/**
 * One HTTP request as the test server received it, kept in the server's request log.
 *
 * `path` is the percent-decoded path without the query; for a request sent through the
 * server in proxy mode (absolute-form target) it is the path of the target URL, and
 * `target` keeps the target as sent.
 */
struct HttpRequest
{
    QByteArray method;      ///< verb as sent, e.g. "GET", "PROPFIND"
    QByteArray target;      ///< request target as sent ("/a%20b?x=1" or "http://host/a")
    QString path;           ///< decoded path, always starting with "/"
    QUrlQuery query;        ///< query items of the target
    QByteArray httpVersion; ///< "HTTP/1.1" or "HTTP/1.0"
    QList<QPair<QByteArray, QByteArray>> headers; ///< in the order sent, names as sent
    QByteArray body;        ///< decoded body (chunked transfer already joined)

    /// First value of the header (case-insensitive name), or a null QByteArray.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;

    /// The body read as application/x-www-form-urlencoded (e.g. "token=..." of a login poll).
    QUrlQuery formData() const;

    /// User and password of a "Basic" credential in the given header ("Authorization" or
    /// "Proxy-Authorization"); both empty when absent or malformed.
    QPair<QString, QString> basicCredentials(QByteArrayView headerName = "Authorization") const;

    /// Whether the connection stays open after the reply (HTTP/1.1 unless "Connection: close").
    bool keepAlive() const;
};

} // namespace Vyn::Test

Q_DECLARE_METATYPE(Vyn::Test::HttpRequest)
