#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QPair>

#include <chrono>
#include <memory>

class QIODevice;
class QJsonDocument;
class QJsonObject;

namespace Vyn::Test {

/**
 * A scripted reply of the test server: status, headers and body, optionally delayed or never sent.
 *
 *     server.setRoute("GET", "/x", HttpResponse::text(200, "hello").withDelay(500ms));
 *     server.setRoute("PROPFIND", "/slow", HttpResponse::hang());
 *
 * The server adds Content-Length (or chunked framing when `chunked`), Date and Connection.
 * A large body can come from a device instead (`bodyDevice`): it is read and sent in pieces as
 * the connection drains, so that a big file is never held in memory.
 */
struct HttpResponse
{
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    std::chrono::milliseconds delay{0}; ///< wait this long before answering
    bool hangs = false;                 ///< never answer; the connection stays open
    bool chunked = false;               ///< send the body with Transfer-Encoding: chunked
    bool closeConnection = false;       ///< close the connection after this reply
    /// Send only this many bytes of the body (after headers announcing all of it), then close
    /// the connection: a transfer broken off mid-body. -1: the whole body.
    qint64 cutBodyAt = -1;
    /// Sent in place of `body`: `bodyDeviceSize` bytes read from the device's current position.
    /// Should the device end early, the connection is closed (the client sees a short body).
    std::shared_ptr<QIODevice> bodyDevice;
    qint64 bodyDeviceSize = 0;

    /// Bytes of the body: `bodyDeviceSize` with a device, else the size of `body`.
    qint64 bodySize() const { return bodyDevice ? bodyDeviceSize : body.size(); }

    /// Sets a header, replacing one of the same name (case-insensitive).
    HttpResponse &setHeader(const QByteArray &name, const QByteArray &value);
    QByteArray header(QByteArrayView name) const;
    /// Removes every header of this name (case-insensitive).
    HttpResponse &removeHeader(QByteArrayView name);

    HttpResponse withDelay(std::chrono::milliseconds wait) const;

    static HttpResponse text(int status, const QByteArray &body,
                             const QByteArray &contentType = "text/plain; charset=utf-8");
    static HttpResponse json(int status, const QJsonDocument &document);
    static HttpResponse json(int status, const QJsonObject &object);
    /// A 207 reply carrying a WebDAV multistatus document.
    static HttpResponse multiStatus(const QByteArray &xml);
    static HttpResponse redirect(int status, const QByteArray &location);
    static HttpResponse hang();

    /// The current time as a "Date" header gives it ("Tue, 15 Nov 1994 08:12:31 GMT").
    static QByteArray currentDate();

    /// The standard reason phrase of a status code ("Multi-Status" for 207).
    static QByteArray reasonPhrase(int status);
};

} // namespace Vyn::Test

Q_DECLARE_METATYPE(Vyn::Test::HttpResponse)
