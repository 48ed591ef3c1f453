#pragma once

#include "httpresponse.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

namespace Vyn::Test {

struct HttpRequest;

/**
 * A fault the test server injects into the requests it matches (see TestServer::addFault()).
 *
 * A fault matches a verb ("*": any) and a path (empty: any; exact, or a prefix with onPrefix()),
 * for the first `count` matching requests (-1: every one), and does one thing:
 *
 *   Status       answers `response` (e.g. 507 with an empty body) instead of serving the request;
 *                nothing is written, moved or deleted
 *   NoETag       serves the request, then removes "ETag" and "OC-ETag" (and "OC-FileId" when
 *                `stripFileId`) from the answer, as servers without those headers on PUT do
 *   DropReply    serves the request, sends the headers (with the full Content-Length) and the
 *                first `bytes` of the body (-1: half of it), then closes the connection
 *   DropRequest  reads the headers and the first `bytes` of the request body as sent on the wire
 *                (-1: half of Content-Length; 0 without one), then closes the connection without
 *                an answer; the request is not served
 *   Delay        serves the request at once, sends the answer `delay` later
 *   Hang         never answers; the connection stays open (the request is not served)
 *   StallRequest reads the headers and the first `bytes` of the request body (-1: half of
 *                Content-Length), then reads nothing more and never answers, the connection
 *                left open: the client's upload stalls, as when the server's machine died.
 *                HTTP/1.1 only; over HTTP/2 the request is served.
 *
 * unavailable() is a Status fault: 503 with "Retry-After", as a server in maintenance answers.
 *
 *     server.addFault(ServerFault::status(507).onPrefix("PUT", server.davPrefix()).times(1));
 *     server.addFault(ServerFault::unavailable(30s).onPrefix("*", server.davPrefix()));
 *     server.addFault(ServerFault::noETag().on("PUT", "*"));
 *     server.addFault(ServerFault::dropReply(100).on("GET", server.davPrefix() + "big.bin"));
 */
struct ServerFault
{
    enum class Action { Status, NoETag, DropReply, DropRequest, Delay, Hang, StallRequest };

    QByteArray method = "*";  ///< verb to match, "*" for any
    QString path;             ///< decoded path; empty matches any path
    bool prefix = false;      ///< `path` is a prefix of the paths matched
    int count = -1;           ///< matching requests still to fault; -1: all of them
    Action action = Action::Status;
    HttpResponse response;    ///< Status: the answer given instead
    bool stripFileId = false; ///< NoETag: also remove "OC-FileId"
    qint64 bytes = -1;        ///< DropReply, DropRequest, StallRequest: body bytes let through; -1: half
    std::chrono::milliseconds delay{0}; ///< Delay

    static ServerFault status(int status, const QByteArray &body = QByteArray());
    static ServerFault noETag(bool stripFileId = false);
    static ServerFault dropReply(qint64 bytes = -1);
    static ServerFault dropRequest(qint64 bytes = -1);
    static ServerFault delayed(std::chrono::milliseconds delay);
    static ServerFault hang();
    static ServerFault stallRequest(qint64 bytes = -1);
    /// 503 "Service Unavailable" with "Retry-After" in seconds.
    static ServerFault unavailable(std::chrono::seconds retryAfter);

    /// Whether the action is taken as soon as the request's headers are in.
    [[nodiscard]] static bool actsAtHeaders(Action action)
    {
        return action == Action::DropRequest || action == Action::StallRequest;
    }

    /// The same fault for this verb ("*": any) and exact path ("" or "*": any path).
    ServerFault on(const QByteArray &method, const QString &path) const;
    /// The same fault for this verb and every path starting with `prefix`.
    ServerFault onPrefix(const QByteArray &method, const QString &prefix) const;
    /// The same fault for the first `count` matching requests only.
    ServerFault times(int count) const;

    /// Whether the fault applies to a request with this verb and path (ignores `count`).
    bool matches(const QByteArray &requestMethod, const QString &requestPath) const;

    /**
     * Reads the command-line form "METHOD:PATH:ACTION[:ARG][:COUNT]":
     *   METHOD  a verb, or "*" or empty for any;
     *   PATH    a decoded path without ":"; ending in "*" it is a prefix; "*" or empty matches any path;
     *   ACTION  "status:CODE", "unavailable:SECONDS", "no-etag", "no-etag-fileid", "drop-reply[:BYTES]",
     *           "drop-request[:BYTES]", "stall-request[:BYTES]", "delay:MS" or "hang"; an empty
     *           BYTES means half;
     *   COUNT   fault only the first COUNT matching requests (default: all).
     * E.g. "PUT:/remote.php*:status:507:1", "GET::drop-reply:100", "*:*:delay:2000",
     * "PUT:*:no-etag", "GET:/remote.php/dav/files/alice/a.bin:drop-reply::2".
     * On error returns nullopt and sets `error`.
     */
    static std::optional<ServerFault> parse(const QString &text, QString *error = nullptr);
};

} // namespace Vyn::Test
