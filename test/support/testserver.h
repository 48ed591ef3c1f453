#pragma once

#include "davhandler.h"
#include "httprequest.h"
#include "httpresponse.h"
#include "selfsignedcertificate.h"
#include "serverfault.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSslCertificate>
#include <QUrl>

#include <functional>
#include <memory>

class QFile;
class QTcpServer;
class QSslSocket;
class QTcpSocket;
class QJsonValue;

namespace Vyn::Test {

class ActivityBackend;
class AssistantBackend;
class DavBackend;
class DavTree;
class DavUploadHandler;
class EditLocallyBackend;
class FileActionsBackend;
class GovernanceBackend;
class Http2Connection;
class HttpConnection;
class LoginFlow;
class SearchBackend;
class SharingBackend;
class UserStatusBackend;

/**
 * A local HTTP/1.1 server for tests, on 127.0.0.1 (plain or TLS); over TLS also HTTP/2 when
 * asked to (setHttp2Enabled()), for the clients that agree on it, on the same port.
 *
 * Every request is answered by, in this order:
 *   0. the fault table (addFault(): a request can be answered with an error, left unanswered or
 *      broken off, or served by the steps below with its answer changed, see ServerFault);
 *   1. the proxy check (setProxyAuth: 407 until "Proxy-Authorization" matches);
 *   2. the Basic-auth check (setBasicAuth: 401 outside publicPaths());
 *   3. the route table: exact routes, then the longest matching prefix route; a route for a
 *      specific verb wins over one for any verb ("*");
 *   4. the built-in server: "/status.php", "/ocs/v{1,2}.php/cloud/capabilities",
 *      "/ocs/v{1,2}.php/cloud/user", "/index.php/204", file-type icons
 *      ("/index.php/apps/theming/img/core/filetypes/<type>.svg"), the login flow v2 ("/index.php/login/v2",
 *      see loginFlow()), the activity stream, notifications and chat (see activityBackend()),
 *      the unified search (see searchBackend()), the assistant (see assistantBackend()),
 *      the user status (see userStatusBackend()), sharing and the sharee search (see
 *      sharingBackend()), governance labels (see governanceBackend()), server-declared file
 *      actions (see fileActionsBackend()),
 *      WebDAV under "/remote.php/dav/files/<davUser>/" (see davTree()),
 *      the same tree also under the older "/remote.php/webdav/", and the chunked-upload area
 *      "/remote.php/dav/uploads/<davUser>/" (see DavUploadHandler);
 *   5. 404.
 * Every request, answered or not, lands in the request log (requests()), also one broken off
 * by a fault (with the part of its body that was read).
 *
 *     TestServer server;
 *     QVERIFY(server.listen());
 *     server.setRoute("GET", "/ocs/v2.php/apps/x", HttpResponse::json(200, ...));
 *     server.setRoute("POST", "/slow", [](const HttpRequest &r) { return HttpResponse::text(200, r.body); });
 *     ... talk to server.url("/ocs/v2.php/apps/x") ...
 *     QCOMPARE(server.requests("GET", "/ocs/v2.php/apps/x").size(), 1);
 */
class TestServer : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<HttpResponse(const HttpRequest &)>;

    explicit TestServer(QObject *parent = nullptr);
    ~TestServer() override;

    /// Listens on 127.0.0.1 (port 0 picks a free port). False when the port is taken.
    [[nodiscard]] bool listen(quint16 port = 0);
    /// Listens with TLS, using the self-signed certificate for 127.0.0.1 and localhost that
    /// SelfSignedCertificate::instance() made for this process (see certificate()).
    [[nodiscard]] bool listenTls(quint16 port = 0);
    /// Serves @p certificate instead of SelfSignedCertificate::instance(); takes effect at the
    /// next listenTls().
    void setCertificate(const SelfSignedCertificate &certificate);
    /// Whether a TLS server asks clients for a certificate (without checking it) and logs the one
    /// sent in HttpRequest::clientCertificate. Off by default; takes effect at the next listenTls().
    void setAskForClientCertificate(bool ask) { m_askForClientCertificate = ask; }
    /// Whether a TLS server offers HTTP/2 ("h2", then "http/1.1", in the handshake): each stream
    /// of an HTTP/2 connection is served as one request, like a request of HTTP/1.1, faults
    /// included, but for breaking a transfer off: that resets its stream (see Http2Connection).
    /// Off by default; takes effect at the next listenTls().
    void setHttp2Enabled(bool enabled) { m_http2 = enabled; }
    bool isHttp2Enabled() const { return m_http2; }
    void close();

    quint16 port() const;
    bool isTls() const { return m_tls; }
    /// The certificate served in TLS mode; trust it in the client to pin it.
    QSslCertificate certificate() const;
    /// "http://127.0.0.1:<port>" (or https), without a trailing slash.
    QUrl baseUrl() const;
    /// baseUrl() plus the path ("status.php" and "/status.php" give the same URL). The path is
    /// given decoded ("a b.txt", sent as "a%20b.txt"); a "?query" in it becomes the URL's query.
    QUrl url(const QString &path = QString()) const;

    // --- routes ------------------------------------------------------------------------
    /// Method "*" (or empty) matches any verb. Setting a route again replaces it.
    void setRoute(const QByteArray &method, const QString &path, const HttpResponse &response);
    void setRoute(const QByteArray &method, const QString &path, Handler handler);
    /// Matches every path that starts with the prefix.
    void setPrefixRoute(const QByteArray &method, const QString &prefix, const HttpResponse &response);
    void setPrefixRoute(const QByteArray &method, const QString &prefix, Handler handler);
    void removeRoute(const QByteArray &method, const QString &path);
    void clearRoutes();

    // --- faults ------------------------------------------------------------------------
    /// Adds a fault to the table. A request gets at most one fault: the first matching one in
    /// the order added whose count is not used up. DropRequest and StallRequest faults are looked
    /// up as soon as the request's headers are in, the others when the whole request is in.
    void addFault(const ServerFault &fault);
    void clearFaults() { m_faults.clear(); }
    /// The faults still to act; a fault is removed once its count is used up.
    QList<ServerFault> faults() const { return m_faults; }

    // --- request log -------------------------------------------------------------------
    QList<HttpRequest> requests() const { return m_requests; }
    /// Logged requests with this verb ("*" for any) and exact path.
    QList<HttpRequest> requests(const QByteArray &method, const QString &path) const;
    HttpRequest lastRequest() const;
    /// Forgets the request log; mostRequestsAtOnce() starts again from the requests under way.
    void clearRequests()
    {
        m_requests.clear();
        m_mostRequestsAtOnce = int(m_answering.size());
    }
    /// The most requests under way at one moment since the start or clearRequests(): each from the
    /// moment it is in until its answer is sent (or its connection closed).
    int mostRequestsAtOnce() const { return m_mostRequestsAtOnce; }
    /// Waits (processing events) until at least `count` requests were logged.
    [[nodiscard]] bool waitForRequests(int count, int timeoutMs = 5000) const;
    /// Number of TCP connections accepted so far (to check keep-alive reuse).
    int connectionCount() const { return m_connectionCount; }
    /// How many of them speak HTTP/2.
    int http2ConnectionCount() const { return m_http2ConnectionCount; }

    // --- authentication and proxy ------------------------------------------------------
    /// Requires these Basic credentials (or an app password handed out by the login flow)
    /// outside publicPaths(); others get 401 with "WWW-Authenticate: Basic realm=...".
    /// An empty user turns the check off.
    void setBasicAuth(const QString &user, const QString &password);
    /// Path prefixes open without credentials. Default: status.php, capabilities, login flow.
    QStringList publicPaths() const { return m_publicPaths; }
    void setPublicPaths(const QStringList &prefixes) { m_publicPaths = prefixes; }
    /// Forward-proxy mode: every request, including CONNECT, gets 407 with
    /// "Proxy-Authenticate: Basic realm=..." until "Proxy-Authorization" carries these
    /// credentials; then plain requests are served by this server itself (whatever host the
    /// absolute-form target names) and CONNECT opens a tunnel to the named host and port.
    /// An empty user turns the check off.
    void setProxyAuth(const QString &user, const QString &password);

    // --- connection take-over ----------------------------------------------------------
    /// Hands every connection whose first request is a GET of @p path (a WebSocket upgrade,
    /// say) to @p handler untouched, before any of it is read: the handler owns the socket and
    /// its request is not logged. An empty handler turns this off. See PushEndpoint.
    using ConnectionHandler = std::function<void(QTcpSocket *socket)>;
    void setConnectionHandler(const QString &path, ConnectionHandler handler);

    // --- built-in server endpoints -----------------------------------------------------
    /// The "status.php" object; by default installed, not in maintenance, version 30.0.4.
    QJsonObject status() const { return m_status; }
    void setStatus(const QJsonObject &status) { m_status = status; }
    /// Shortcut that sets "maintenance" in status().
    void setMaintenance(bool maintenance);
    /// The "capabilities" object inside "ocs"/"data" of the capabilities reply. By default it
    /// announces chunked uploads ("dav": "chunking" "1.0"; "files": "bigfilechunking") and no
    /// checksums.
    QJsonObject capabilities() const { return m_capabilities; }
    void setCapabilities(const QJsonObject &capabilities) { m_capabilities = capabilities; }
    /// Sets one capability by its dotted path, making missing objects on the way; an undefined
    /// value removes it:
    ///     server.setCapability("dav.maxChunkSize", 10 * 1024 * 1024);
    ///     server.setCapability("dav.chunkingParallelUploadDisabled", true);
    ///     server.setCapability("dav.maxConcurrentChunkUploads", 4);
    ///     server.setCapability("dav.chunking", QJsonValue::Undefined); // no chunking
    void setCapability(const QString &dottedPath, const QJsonValue &value);
    /// Announces checksum types ("checksums": "supportedTypes", and the first as
    /// "preferredUploadType"), e.g. {"SHA1"}; empty removes the announcement (the default).
    void setChecksumTypes(const QStringList &types);
    /// The "ocs"/"data" object of the user reply ("id", "display-name", "email", "quota").
    QJsonObject userRecord() const { return m_userRecord; }
    void setUserRecord(const QJsonObject &record) { m_userRecord = record; }

    /// User of the WebDAV tree "/remote.php/dav/files/<user>/"; defaults to the Basic-auth
    /// user, else "admin". Setting it also sets "id" of userRecord().
    QString davUser() const { return m_davUser; }
    void setDavUser(const QString &user);
    /// "/remote.php/dav/files/<davUser>/"; "/public.php/webdav/" when serving a public share.
    QString davPrefix() const;
    /// Serves the WebDAV tree as the public share @p token: under "/public.php/webdav/", to Basic
    /// auth with the token as user and @p password (empty for a share without password).
    void setPublicShare(const QString &token, const QString &password);
    /// "/remote.php/dav/uploads/<davUser>/": the transfer folders of chunked uploads.
    QString uploadsPrefix() const;
    /// The in-memory tree served under davPrefix(); null after setDavBackend().
    DavTree *davTree() const;
    /// Serves another backend instead (e.g. a DavDirectory); the server takes ownership.
    void setDavBackend(std::unique_ptr<DavBackend> backend);
    DavBackend *davBackend() const { return m_davBackend.get(); }
    /// PROPFIND answers carry weak ETags (W/"..."), as some servers send them; the ETag
    /// headers of GET and PUT stay strong. Off by default.
    void setWeakEtags(bool weak);
    /// What folder ETags follow in PROPFIND answers: any change below (the default), only
    /// changes of the direct members, or nothing (no "getetag" on folders); see DavHandler.
    void setFolderEtags(DavHandler::FolderEtags etags);
    /// Whether entries show file ids ("fileid", "id", OC-FileId); off plays a plain WebDAV server.
    void setFileIds(bool fileIds);
    /// Permissions of an entry of the served tree ("RGDNVW" for a file, "RGDNVCK" for a folder
    /// when not set; empty restores those), reported as "permissions" and enforced as a server
    /// does (see DavHandler): e.g. "RGDNV" on a folder refuses new files and folders in it (403).
    void setPermissions(const QString &path, const QString &permissions);
    /// Stores a checksum with a file of the served tree, as an upload with "OC-Checksum" would
    /// ("SHA1:<hex>"; empty removes it); a wrong one plays a file corrupted on the server.
    void setChecksum(const QString &path, const QByteArray &checksum);
    /// The smallest chunk a chunked upload may have but for its last (the final MOVE answers 400
    /// otherwise), as servers storing in object stores demand (5 MiB); 0: none (the default).
    void setMinChunkSize(qint64 bytes);
    /// Request bodies of at least this many bytes for the WebDAV tree and the upload area are
    /// written to disk as they arrive, when the backend keeps its files on disk (DavDirectory),
    /// so that big uploads never sit in memory; such a request's `body` is empty (see
    /// HttpRequest::bodyFile) and the log keeps only its size. Default 1 MiB; -1: never.
    void setSpoolThreshold(qint64 bytes) { m_spoolThreshold = bytes; }
    /// The login flow v2 state: grant(), setAutoGrant(), issued credentials.
    LoginFlow *loginFlow() const { return m_loginFlow.get(); }
    /// The activity stream, notifications and chat served under "/ocs/v2.php/apps/".
    ActivityBackend *activityBackend() const { return m_activityBackend.get(); }
    /// The unified search served under "/ocs/v2.php/search/providers".
    SearchBackend *searchBackend() const { return m_searchBackend.get(); }
    /// The assistant's task processing served under "/ocs/v2.php/taskprocessing/".
    AssistantBackend *assistantBackend() const { return m_assistantBackend.get(); }
    /// The user status served under "/ocs/v2.php/apps/user_status/api/v1/".
    UserStatusBackend *userStatusBackend() const { return m_userStatusBackend.get(); }
    /// The shares of the served tree and the sharee search, under
    /// "/ocs/v{1,2}.php/apps/files_sharing/api/v1/"; a new tree (setDavBackend()) has none.
    SharingBackend *sharingBackend() const { return m_sharingBackend.get(); }
    /// The tokens of links that open a file locally, and the file locks of the tree (LOCK, UNLOCK).
    EditLocallyBackend *editLocallyBackend() const { return m_editLocallyBackend.get(); }
    /// The governance app's labels served under "/ocs/v2.php/apps/governance/v1/".
    GovernanceBackend *governanceBackend() const { return m_governanceBackend.get(); }
    /// Server-declared file actions: announced in the capabilities reply, served under
    /// FileActionsBackend::endpointPrefix().
    FileActionsBackend *fileActionsBackend() const { return m_fileActionsBackend.get(); }

    // --- helpers -----------------------------------------------------------------------
    /// {"ocs":{"meta":{"status":"ok"|"failure","statuscode":..,"message":..},"data":..}}
    static QByteArray ocsJson(int statusCode, const QString &message, const QJsonValue &data);
    /// An OCS reply: HTTP 200 (v1 style) unless httpStatus is given, JSON body of ocsJson().
    static HttpResponse ocsResponse(int statusCode, const QString &message, const QJsonValue &data,
                                    int httpStatus = 200);

Q_SIGNALS:
    /// Emitted for every request as it is logged, before it is answered.
    void requestReceived(const Vyn::Test::HttpRequest &request);

private:
    struct Route
    {
        QByteArray method;
        QString path;
        bool prefix = false;
        Handler handler;
    };

    bool startListening(quint16 port);
    void acceptConnections();
    void startHttpConnection(QTcpSocket *socket);
    /// Looks at the first request line of a new connection, once it is in, and hands the
    /// connection to the connection handler or to HTTP.
    void routeConnection(QTcpSocket *socket);
    void startHttp2Connection(QSslSocket *socket);
    void handleRequest(HttpConnection *connection, const HttpRequest &request);
    void handleHttp2Request(Http2Connection *connection, qint32 streamId, const HttpRequest &request);
    /// Logs the request and finds its answer: a fault's, or the server's own (answer()).
    HttpResponse serve(const HttpRequest &request);
    void beginAnswer(const QObject *connection, qint32 streamId);
    void logRequest(const HttpRequest &request);
    /// Takes the first matching fault of those acting once the whole request is in, or (with
    /// @p atHeaders) of that action, which acts as soon as its headers are in.
    std::optional<ServerFault> takeFault(const HttpRequest &request, std::optional<ServerFault::Action> atHeaders);
    /// The body bytes after which a request is broken off (or, for StallRequest, stalls); -1: none.
    qint64 requestCut(const HttpRequest &head, ServerFault::Action action = ServerFault::Action::DropRequest);
    HttpResponse answer(const HttpRequest &request);
    const Route *findRoute(const HttpRequest &request) const;
    HttpResponse builtIn(const HttpRequest &request);
    bool credentialsAccepted(const HttpRequest &request) const;
    void addRoute(Route route);
    std::shared_ptr<QFile> spoolFileFor(const HttpRequest &head, qint64 length) const;
    void makeDavHandlers();
    void openTunnel(HttpConnection *connection, const HttpRequest &request);

    QTcpServer *m_server = nullptr;
    bool m_tls = false;
    bool m_askForClientCertificate = false;
    std::unique_ptr<SelfSignedCertificate> m_certificate; ///< when not SelfSignedCertificate::instance()
    bool m_http2 = false;
    QList<Route> m_routes;
    QList<ServerFault> m_faults;
    QList<HttpRequest> m_requests;
    /// Requests under way: their connection, and their stream for HTTP/2 (0 for HTTP/1.1).
    QSet<std::pair<const QObject *, qint32>> m_answering;
    int m_mostRequestsAtOnce = 0;
    int m_connectionCount = 0;
    int m_http2ConnectionCount = 0;
    QString m_handedOverPath;
    ConnectionHandler m_connectionHandler;

    QString m_authUser;
    QString m_authPassword;
    QStringList m_publicPaths;
    QString m_proxyUser;
    QString m_proxyPassword;

    QJsonObject m_status;
    QJsonObject m_capabilities;
    QJsonObject m_userRecord;
    QString m_davUser = QStringLiteral("admin");
    bool m_davUserSet = false;
    bool m_publicShare = false;
    std::unique_ptr<DavBackend> m_davBackend;
    std::unique_ptr<DavHandler> m_davHandler;
    std::unique_ptr<DavHandler> m_legacyDavHandler; // the same tree under "/remote.php/webdav/"
    std::unique_ptr<DavUploadHandler> m_uploadHandler;
    bool m_weakEtags = false;
    DavHandler::FolderEtags m_folderEtags = DavHandler::FolderEtags::Deep;
    bool m_fileIds = true;
    qint64 m_minChunkSize = 0;
    qint64 m_spoolThreshold = 1024 * 1024;
    std::unique_ptr<LoginFlow> m_loginFlow;
    std::unique_ptr<ActivityBackend> m_activityBackend;
    std::unique_ptr<SearchBackend> m_searchBackend;
    std::unique_ptr<AssistantBackend> m_assistantBackend;
    std::unique_ptr<UserStatusBackend> m_userStatusBackend;
    std::unique_ptr<GovernanceBackend> m_governanceBackend;
    std::unique_ptr<FileActionsBackend> m_fileActionsBackend;
    std::unique_ptr<SharingBackend> m_sharingBackend;
    std::unique_ptr<EditLocallyBackend> m_editLocallyBackend;
};

} // namespace Vyn::Test
