/*
 * Builds the scripted replies and edits their headers. The factories fill in a default reply,
 * mostly by way of text(), which sets status, body and Content-Type; setHeader() and
 * removeHeader() then change that reply in place and return it for chaining, while withDelay()
 * returns a changed copy.
 */
#include "httpresponse.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

namespace Vyn::Test {

// The first match keeps its place and its spelling of the name; only the value changes. A reply
// that needs the same header twice has to append to `headers` directly.
HttpResponse &HttpResponse::setHeader(const QByteArray &name, const QByteArray &value)
{
    for (auto &entry : headers) {
        if (QByteArrayView(name).compare(entry.first, Qt::CaseInsensitive) == 0) {
            entry.second = value;
            return *this;
        }
    }
    headers.append({name, value});
    return *this;
}

QByteArray HttpResponse::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (name.compare(key, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

HttpResponse &HttpResponse::removeHeader(QByteArrayView name)
{
    headers.removeIf([name](const auto &entry) { return name.compare(entry.first, Qt::CaseInsensitive) == 0; });
    return *this;
}

// Leaves the original undelayed, so one reply can serve as the base for several. The copy shares
// `bodyDevice`, and with it the read position.
HttpResponse HttpResponse::withDelay(std::chrono::milliseconds wait) const
{
    HttpResponse copy = *this;
    copy.delay = wait;
    return copy;
}

HttpResponse HttpResponse::text(int status, const QByteArray &body, const QByteArray &contentType)
{
    HttpResponse reply;
    reply.status = status;
    reply.body = body;
    reply.setHeader("Content-Type", contentType);
    return reply;
}

HttpResponse HttpResponse::json(int status, const QJsonDocument &document)
{
    return text(status, document.toJson(QJsonDocument::Compact), "application/json; charset=utf-8");
}

HttpResponse HttpResponse::json(int status, const QJsonObject &object)
{
    return json(status, QJsonDocument(object));
}

HttpResponse HttpResponse::multiStatus(const QByteArray &xml)
{
    return text(207, xml, "application/xml; charset=utf-8");
}

HttpResponse HttpResponse::redirect(int status, const QByteArray &location)
{
    // Going through text() means that even this empty body carries a Content-Type.
    HttpResponse reply = text(status, QByteArray());
    reply.setHeader("Location", location);
    return reply;
}

HttpResponse HttpResponse::hang()
{
    HttpResponse reply;
    // The status stays at its default of 200, so only this flag tells the reply from an ordinary
    // empty one.
    reply.hangs = true;
    return reply;
}

QByteArray HttpResponse::reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 407: return "Proxy Authentication Required";
    case 409: return "Conflict";
    case 412: return "Precondition Failed";
    case 415: return "Unsupported Media Type";
    case 423: return "Locked";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 507: return "Insufficient Storage";
    // Codes not listed still get a phrase: 206 has its own, but 226 gives "OK" and 418 gives
    // "Error".
    default: return status < 400 ? "OK" : "Error";
    }
}

QByteArray HttpResponse::currentDate()
{
    // The C locale keeps day and month names English whatever the system language. GMT is quoted
    // because a bare M would be read as the month, and it holds true only because the time is
    // taken in UTC.
    return QLocale::c()
        .toString(QDateTime::currentDateTimeUtc(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
        .toLatin1();
}

} // namespace Vyn::Test
