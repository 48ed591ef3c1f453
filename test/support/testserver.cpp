/*
 * Serves HTTP/1.1 and HTTP/2 on a local port, with files and app endpoints behind it. An accepted
 * socket becomes a connection object that hands its requests to serve(), which logs them, takes a
 * matching fault and otherwise has answer() check credentials, look for a route of the test and
 * fall back to builtIn(). Faults acting on the headers are taken earlier, through callbacks given
 * to the connection. Everything runs on the event loop of the object's thread, so a test in that
 * thread has to process events to get answers. The DAV handlers work on a raw pointer to the
 * backend and are rebuilt when it changes.
 */
#include "testserver.h"

#include "activitybackend.h"
#include "assistantbackend.h"
#include "searchbackend.h"
#include "editlocallybackend.h"
#include "sharingbackend.h"
#include "userstatusbackend.h"
#include "fileactionsbackend.h"
#include "governancebackend.h"
#include "davhandler.h"
#include "davtree.h"
#include "davuploadhandler.h"
#include "http2connection.h"
#include "httpconnection.h"
#include "loginflow.h"
#include "selfsignedcertificate.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>

#include <optional>

namespace Vyn::Test {

namespace {
Q_LOGGING_CATEGORY(lcTestServer, "holvane.test.server", QtWarningMsg)

const QByteArray realm = "Basic realm=\"Holvane\", charset=\"UTF-8\"";

// An empty method and "*" both stand for any verb: callers of requests() pass the first,
// addRoute() stores the second. The comparison minds letter case, so "get" does not match "GET".
bool methodMatches(const QByteArray &routeMethod, const QByteArray &method)
{
    return routeMethod.isEmpty() || routeMethod == "*" || routeMethod == method;
}

// Request paths are compared as text, so "status.php" has to become "/status.php" to match. An
// empty path becomes "/".
QString normalisedPath(const QString &path)
{
    return path.startsWith(u'/') ? path : u'/' + path;
}

QJsonObject defaultStatus()
{
    return QJsonObject{
        {QStringLiteral("installed"), true},
        {QStringLiteral("maintenance"), false},
        {QStringLiteral("needsDbUpgrade"), false},
        {QStringLiteral("version"), QStringLiteral("30.0.4.1")},
        {QStringLiteral("versionstring"), QStringLiteral("30.0.4")},
        {QStringLiteral("edition"), QString()},
        {QStringLiteral("productname"), QStringLiteral("Holvane")},
        {QStringLiteral("extendedSupport"), false},
    };
}

// The status under "core" is a copy of its own: later changes to m_status do not reach it.
QJsonObject defaultCapabilities()
{
    return QJsonObject{
        {QStringLiteral("core"),
         QJsonObject{{QStringLiteral("pollinterval"), 60},
                     {QStringLiteral("webdav-root"), QStringLiteral("remote.php/webdav")},
                     {QStringLiteral("status"), defaultStatus()}}},
        {QStringLiteral("dav"), QJsonObject{{QStringLiteral("chunking"), QStringLiteral("1.0")}}},
        {QStringLiteral("files"),
         QJsonObject{{QStringLiteral("bigfilechunking"), true},
                     {QStringLiteral("undelete"), true},
                     {QStringLiteral("versioning"), true},
                     {QStringLiteral("blacklisted_files"), QJsonArray{QStringLiteral(".htaccess")}}}},
    };
}

const QString fileTypeIconPrefix = QStringLiteral("/index.php/apps/theming/img/core/filetypes/");

/// A file-type icon as the theming app serves it ("text.svg", "x-office-document.svg"...): a
/// page with a folded corner, its lines in a colour of the type's family. Null for a name that is
/// no icon's.
std::optional<QByteArray> fileTypeIcon(const QString &name)
{
    // "x-office-document.svg" passes; "Text.svg" and "a/b.svg" do not, and builtIn() then ends at
    // its 404.
    static const QRegularExpression iconName(QStringLiteral("^[a-z][a-z0-9-]*\\.svg$"));
    if (!iconName.match(name).hasMatch())
        return std::nullopt;
    const QByteArray colour = name.startsWith(u"image") ? "#49a942"
        : name.startsWith(u"audio") || name.startsWith(u"video") ? "#c4452e"
        : name.startsWith(u"x-office") ? "#e9a727" : "#0082c9";
    return QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\" viewBox=\"0 0 32 32\">"
                      "<path d=\"M6.5 2.5h14l6 6v21h-20z\" fill=\"#fff\" stroke=\"#8a8a8a\"/>"
                      "<path d=\"M20.5 2.5v6h6\" fill=\"#e6e6e6\" stroke=\"#8a8a8a\"/>"
                      "<path d=\"M10 14h12M10 18h12M10 22h12M10 26h7\" stroke=\"")
        + colour + QByteArray("\" stroke-width=\"2\"/></svg>\n");
}

// The quota adds up: 10737418240 free and 1048576 used make the total of 10738466816, of which the
// used part is about 0.01 percent.
QJsonObject defaultUserRecord(const QString &user)
{
    return QJsonObject{
        {QStringLiteral("id"), user},
        {QStringLiteral("display-name"), user},
        {QStringLiteral("email"), user + QStringLiteral("@localhost")},
        {QStringLiteral("quota"),
         QJsonObject{{QStringLiteral("free"), 10737418240.0},
                     {QStringLiteral("used"), 1048576},
                     {QStringLiteral("total"), 10738466816.0},
                     {QStringLiteral("relative"), 0.01},
                     {QStringLiteral("quota"), -3}}},
    };
}
} // namespace

// The public paths are prefixes: "/login/v2/" also opens what lies below it. They matter once
// setBasicAuth() has named a user; before that no path asks for credentials. The handlers are made
// in the body because they need the backend and the DAV user.
TestServer::TestServer(QObject *parent)
    : QObject(parent)
    , m_publicPaths{QStringLiteral("/status.php"), QStringLiteral("/ocs/v1.php/cloud/capabilities"),
                    QStringLiteral("/ocs/v2.php/cloud/capabilities"), QStringLiteral("/index.php/login/v2"),
                    QStringLiteral("/login/v2/")}
    , m_status(defaultStatus())
    , m_capabilities(defaultCapabilities())
    , m_userRecord(defaultUserRecord(QStringLiteral("admin")))
    , m_davBackend(std::make_unique<DavTree>())
    , m_loginFlow(std::make_unique<LoginFlow>())
    , m_activityBackend(std::make_unique<ActivityBackend>())
    , m_searchBackend(std::make_unique<SearchBackend>())
    , m_assistantBackend(std::make_unique<AssistantBackend>())
    , m_userStatusBackend(std::make_unique<UserStatusBackend>())
    , m_governanceBackend(std::make_unique<GovernanceBackend>())
    , m_fileActionsBackend(std::make_unique<FileActionsBackend>())
    , m_sharingBackend(std::make_unique<SharingBackend>())
    , m_editLocallyBackend(std::make_unique<EditLocallyBackend>())
{
    // Registered so that the argument of requestReceived() can pass through queued connections and
    // be recorded by QSignalSpy.
    qRegisterMetaType<HttpRequest>();
    makeDavHandlers();
}

TestServer::~TestServer()
{
    // The connections are children of this object and would otherwise live until the QObject
    // destructor, longer than the members their callbacks use, such as m_answering and the DAV
    // handlers.
    close();
}

// A server already listening is closed first, with its connections. With port 0 the system picks a
// free port, which port() then tells.
bool TestServer::listen(quint16 port)
{
    close();
    m_tls = false;
    m_server = new QTcpServer(this);
    return startListening(port);
}

// Like listen(), but sockets reach acceptConnections() after their handshake. Without a usable
// certificate it returns false, and what listened before is closed by then.
bool TestServer::listenTls(quint16 port)
{
    close();
    const SelfSignedCertificate &certificate = m_certificate ? *m_certificate : SelfSignedCertificate::instance();
    if (certificate.isNull()) {
        return false;
    }
    m_tls = true;
    auto *server = new QSslServer(this);
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificate.certificate());
    configuration.setPrivateKey(certificate.privateKey());
    // QueryPeer asks the client for a certificate but lets the handshake go on without a valid
    // one; handleRequest() then copies what came, possibly a null certificate, into the request.
    configuration.setPeerVerifyMode(m_askForClientCertificate ? QSslSocket::QueryPeer : QSslSocket::VerifyNone);
    // HTTP/2 stands first as the preferred protocol. A client that offers just HTTP/1.1 gets that,
    // and acceptConnections() picks the connection class by what was agreed.
    if (m_http2) {
        configuration.setAllowedNextProtocols({QSslConfiguration::ALPNProtocolHTTP2, QSslConfiguration::NextProtocolHttp1_1});
    }
    server->setSslConfiguration(configuration);
    m_server = server;
    return startListening(port);
}

// Keeps a copy, so the caller's object may go. Call it before listenTls(), which puts the
// certificate into the TLS configuration; a server already listening goes on with the one it
// started with.
void TestServer::setCertificate(const SelfSignedCertificate &certificate)
{
    m_certificate = std::make_unique<SelfSignedCertificate>(certificate);
}

QSslCertificate TestServer::certificate() const
{
    if (!m_tls)
        return QSslCertificate();
    return m_certificate ? m_certificate->certificate() : SelfSignedCertificate::instance().certificate();
}

bool TestServer::startListening(quint16 port)
{
    // This signal, unlike newConnection(), comes when a socket is really in the queue, which for
    // TLS is after the handshake.
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &TestServer::acceptConnections);
    if (!m_server->listen(QHostAddress::LocalHost, port)) {
        qCWarning(lcTestServer) << "Cannot listen on port" << port << m_server->errorString();
        // A server that failed to listen is not kept: a null m_server is how port() and close()
        // know that nothing listens.
        delete m_server;
        m_server = nullptr;
        return false;
    }
    return true;
}

void TestServer::close()
{
    if (m_server) {
        m_server->close();
        // Sockets not yet given to a connection object are children of the TCP server and go with
        // it.
        delete m_server;
        m_server = nullptr;
    }
    // Connections are children of the server object; closing them ends hanging requests.
    const auto connections = findChildren<HttpConnection *>(Qt::FindDirectChildrenOnly);
    for (HttpConnection *connection : connections) {
        delete connection;
    }
    const auto http2Connections = findChildren<Http2Connection *>(Qt::FindDirectChildrenOnly);
    for (Http2Connection *connection : http2Connections) {
        delete connection;
    }
    // The entries are keyed by the address of the connection. One left behind could be taken for a
    // new connection that gets the same memory.
    m_answering.clear();
}

quint16 TestServer::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

QUrl TestServer::baseUrl() const
{
    QUrl url;
    url.setScheme(m_tls ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port());
    return url;
}

// "status.php?a=b" gives the path "/status.php" and the query "a=b". The query is split off first
// because setPath() would encode the "?" as part of the path. The path is taken as decoded text: a
// "%" in it is encoded again.
QUrl TestServer::url(const QString &path) const
{
    QUrl result = baseUrl();
    QString pathPart = normalisedPath(path);
    if (const qsizetype q = pathPart.indexOf(u'?'); q >= 0) {
        result.setQuery(pathPart.mid(q + 1));
        pathPart.truncate(q);
    }
    result.setPath(pathPart);
    return result;
}

// A route with the same method, path and kind is replaced in place, so a test can change an answer
// by setting it again. An exact and a prefix route on one path stand side by side, and findRoute()
// chooses between them.
void TestServer::addRoute(Route route)
{
    route.path = normalisedPath(route.path);
    if (route.method.isEmpty()) {
        route.method = "*";
    }
    for (Route &existing : m_routes) {
        if (existing.method == route.method && existing.path == route.path && existing.prefix == route.prefix) {
            existing = std::move(route);
            return;
        }
    }
    m_routes.append(std::move(route));
}

void TestServer::setRoute(const QByteArray &method, const QString &path, const HttpResponse &response)
{
    // The response is captured by copy: changes the caller makes to its object afterwards do not
    // show in the answers.
    setRoute(method, path, [response](const HttpRequest &) { return response; });
}

void TestServer::setRoute(const QByteArray &method, const QString &path, Handler handler)
{
    addRoute({method, path, false, std::move(handler)});
}

void TestServer::setPrefixRoute(const QByteArray &method, const QString &prefix, const HttpResponse &response)
{
    setPrefixRoute(method, prefix, [response](const HttpRequest &) { return response; });
}

void TestServer::setPrefixRoute(const QByteArray &method, const QString &prefix, Handler handler)
{
    addRoute({method, prefix, true, std::move(handler)});
}

// Removes the exact and the prefix route of that method and path alike. An empty method means the
// route stored for "*", not the routes of every verb: after setting "GET" and "*" on a path, it
// leaves "GET" in place.
void TestServer::removeRoute(const QByteArray &method, const QString &path)
{
    const QByteArray wanted = method.isEmpty() ? QByteArray("*") : method;
    const QString normalised = normalisedPath(path);
    m_routes.removeIf([&](const Route &route) { return route.method == wanted && route.path == normalised; });
}

void TestServer::clearRoutes()
{
    m_routes.clear();
}

// The requests come in the order they were logged. Cut ones are among them, as
// startHttpConnection() and startHttp2Connection() send those to logRequest() too.
QList<HttpRequest> TestServer::requests(const QByteArray &method, const QString &path) const
{
    QList<HttpRequest> result;
    const QString normalised = normalisedPath(path);
    for (const HttpRequest &request : m_requests) {
        if (methodMatches(method, request.method) && request.path == normalised) {
            result.append(request);
        }
    }
    return result;
}

HttpRequest TestServer::lastRequest() const
{
    return m_requests.isEmpty() ? HttpRequest() : m_requests.last();
}

// Counts the whole log, not just what arrives from now on: with three requests logged, waiting for
// one more means asking for 4. A timeout of -1 waits without limit.
bool TestServer::waitForRequests(int count, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (m_requests.size() < count) {
        if (deadline.hasExpired()) {
            return false;
        }
        // The server runs on this same event loop; a plain sleep would keep the awaited request
        // from being received.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// An empty user switches the credentials check in answer() off and leaves the DAV user alone.
// Otherwise the DAV user follows: "alice" moves the tree to "/remote.php/dav/files/alice/", unless
// setDavUser() has fixed another one, before or after.
void TestServer::setBasicAuth(const QString &user, const QString &password)
{
    m_authUser = user;
    m_authPassword = password;
    if (!m_davUserSet && !user.isEmpty()) {
        m_davUser = user;
        m_userRecord.insert(QStringLiteral("id"), user);
        m_userRecord.insert(QStringLiteral("display-name"), user);
        m_davHandler->setPrefix(davPrefix());
        m_uploadHandler->setPrefix(uploadsPrefix());
    }
}

// From here on setBasicAuth() no longer changes the DAV user, so a test can sign in with one name
// and have its files under another. The display name of the user record stays as it was.
void TestServer::setDavUser(const QString &user)
{
    m_davUser = user;
    m_davUserSet = true;
    m_userRecord.insert(QStringLiteral("id"), user);
    m_davHandler->setPrefix(davPrefix());
    m_uploadHandler->setPrefix(uploadsPrefix());
}

void TestServer::setPublicShare(const QString &token, const QString &password)
{
    m_publicShare = true;
    // The share flag has to be set by now, since setDavUser() asks davPrefix() for the new path.
    // The token serves as the user name, for the credentials as well.
    setDavUser(token);
    setBasicAuth(token, password);
}

QString TestServer::davPrefix() const
{
    if (m_publicShare)
        return QStringLiteral("/public.php/webdav/");
    return QStringLiteral("/remote.php/dav/files/%1/").arg(m_davUser);
}

QString TestServer::uploadsPrefix() const
{
    return QStringLiteral("/remote.php/dav/uploads/%1/").arg(m_davUser);
}

// Null when setDavBackend() has put in a backend of another class, so a test that does this must
// not use the result unchecked.
DavTree *TestServer::davTree() const
{
    return dynamic_cast<DavTree *>(m_davBackend.get());
}

// Takes ownership and destroys the old backend, so pointers got from davTree() before are no
// longer valid. The backend must not be null, as requests use it without a check. What tests set
// with setPermissions() or setChecksum() was kept in the old backend and has to be set again.
void TestServer::setDavBackend(std::unique_ptr<DavBackend> backend)
{
    m_davBackend = std::move(backend);
    m_sharingBackend->clear();
    m_editLocallyBackend->clear();
    // Until this call the handlers still point at the destroyed backend, so nothing that serves a
    // request may come in between.
    makeDavHandlers();
}

// New handlers start with their own defaults, so the settings kept in members are applied again
// here; a new handler setting needs a member and a line here to survive a change of backend. The
// upload handler is given the DAV handler and therefore is made after it.
void TestServer::makeDavHandlers()
{
    m_davHandler = std::make_unique<DavHandler>(m_davBackend.get(), davPrefix());
    m_legacyDavHandler = std::make_unique<DavHandler>(m_davBackend.get(), QStringLiteral("/remote.php/webdav/"));
    m_uploadHandler = std::make_unique<DavUploadHandler>(m_davBackend.get(), m_davHandler.get(), uploadsPrefix());
    m_uploadHandler->setMinChunkSize(m_minChunkSize);
    setWeakEtags(m_weakEtags);
    setFolderEtags(m_folderEtags);
    setFileIds(m_fileIds);
}

void TestServer::setPermissions(const QString &path, const QString &permissions)
{
    m_davBackend->setPermissions(path, permissions);
}

void TestServer::setChecksum(const QString &path, const QByteArray &checksum)
{
    m_davBackend->setChecksum(path, checksum);
}

void TestServer::setMinChunkSize(qint64 bytes)
{
    m_minChunkSize = bytes;
    m_uploadHandler->setMinChunkSize(bytes);
}

// Chooses a file for a request body before the body arrives, or null when it is to have none. With
// a threshold of 1000, a length of 999 gives null and 1000 gives a file; a negative threshold
// turns this off. Paths outside the DAV and upload handlers and backends without a spool directory
// get null too.
std::shared_ptr<QFile> TestServer::spoolFileFor(const HttpRequest &head, qint64 length) const
{
    if (m_spoolThreshold < 0 || length < m_spoolThreshold) {
        return nullptr;
    }
    const QString &path = head.path;
    if (!m_davHandler->handles(path) && !m_legacyDavHandler->handles(path) && !m_uploadHandler->handles(path)) {
        return nullptr;
    }
    const QString directory = m_davBackend->spoolDirectory();
    if (directory.isEmpty()) {
        return nullptr;
    }
    // A chunk goes where the backend will join it, when it can; anything else to a file of its own.
    if (std::shared_ptr<QFile> placed = m_uploadHandler->chunkBodyFile(head, length)) {
        return placed;
    }
    // A QTemporaryFile removes itself by default once its last holder lets go, so a body that
    // nobody keeps leaves nothing in the directory.
    auto file = std::make_shared<QTemporaryFile>(directory + QStringLiteral("/body-XXXXXX"));
    if (!file->open()) {
        return nullptr;
    }
    return file;
}

void TestServer::setWeakEtags(bool weak)
{
    m_weakEtags = weak;
    m_davHandler->setWeakEtags(weak);
    m_legacyDavHandler->setWeakEtags(weak);
}

void TestServer::setFolderEtags(DavHandler::FolderEtags etags)
{
    m_folderEtags = etags;
    m_davHandler->setFolderEtags(etags);
    m_legacyDavHandler->setFolderEtags(etags);
}

void TestServer::setFileIds(bool fileIds)
{
    m_fileIds = fileIds;
    m_davHandler->setFileIds(fileIds);
    m_legacyDavHandler->setFileIds(fileIds);
}

// An empty user turns the check off. With a user set, answer() asks for these credentials first,
// even on public paths.
void TestServer::setProxyAuth(const QString &user, const QString &password)
{
    m_proxyUser = user;
    m_proxyPassword = password;
}

// Changes what "/status.php" reports and nothing else: DAV requests are served as before.
void TestServer::setMaintenance(bool maintenance)
{
    m_status.insert(QStringLiteral("maintenance"), maintenance);
}

namespace {
// Nested JSON objects come out as copies, so each level changes its copy and hands it back to be
// put in again. For "files.undelete" it takes out "files", sets "undelete" there and stores
// "files" with its other keys unchanged. An undefined value removes the last key. Missing steps on
// the way are made, and a step holding something other than an object is replaced by one. The key
// list must not be empty.
QJsonObject withValue(QJsonObject object, QStringList keys, const QJsonValue &value)
{
    const QString key = keys.takeFirst();
    if (keys.isEmpty()) {
        if (value.isUndefined()) {
            object.remove(key);
        } else {
            object.insert(key, value);
        }
    } else {
        object.insert(key, withValue(object.value(key).toObject(), keys, value));
    }
    return object;
}
} // namespace

void TestServer::setCapability(const QString &dottedPath, const QJsonValue &value)
{
    m_capabilities = withValue(m_capabilities, dottedPath.split(u'.'), value);
}

// The order counts: the first type is also announced as the preferred one, so "SHA1", "MD5"
// prefers "SHA1". An empty list removes the entry altogether.
void TestServer::setChecksumTypes(const QStringList &types)
{
    if (types.isEmpty()) {
        m_capabilities.remove(QStringLiteral("checksums"));
        return;
    }
    m_capabilities.insert(QStringLiteral("checksums"),
                          QJsonObject{{QStringLiteral("supportedTypes"), QJsonArray::fromStringList(types)},
                                      {QStringLiteral("preferredUploadType"), types.first()}});
}

QByteArray TestServer::ocsJson(int statusCode, const QString &message, const QJsonValue &data)
{
    // 100 is success in version 1 of the protocol, 200 in version 2. Any other code, such as 404,
    // makes the status "failure".
    const bool ok = statusCode == 100 || statusCode == 200;
    const QJsonObject meta{
        {QStringLiteral("status"), ok ? QStringLiteral("ok") : QStringLiteral("failure")},
        {QStringLiteral("statuscode"), statusCode},
        {QStringLiteral("message"), message},
    };
    const QJsonObject ocs{{QStringLiteral("meta"), meta}, {QStringLiteral("data"), data}};
    return QJsonDocument(QJsonObject{{QStringLiteral("ocs"), ocs}}).toJson(QJsonDocument::Compact);
}

// The OCS and the HTTP status are given apart because they may differ: version 1 reports success
// as 100 inside an HTTP 200 answer.
HttpResponse TestServer::ocsResponse(int statusCode, const QString &message, const QJsonValue &data, int httpStatus)
{
    return HttpResponse::text(httpStatus, ocsJson(statusCode, message, data), "application/json; charset=utf-8");
}

// Empties the whole queue, as several connections may be waiting. The protocol agreed in the
// handshake decides first, so HTTP/2 connections do not reach a handler set with
// setConnectionHandler().
void TestServer::acceptConnections()
{
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket *socket = m_server->nextPendingConnection();
        // An answer goes out as its head and then its body. Held back by Nagle's algorithm until
        // the head is acknowledged, which a client in the middle of a kept-alive connection does
        // up to 40 ms later, the body would come that much late: it is sent at once, as servers do.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        ++m_connectionCount;
        // A TLS connection comes out of the server once its handshake is done, with the
        // protocol agreed.
        auto *tlsSocket = qobject_cast<QSslSocket *>(socket);
        if (tlsSocket && tlsSocket->sslConfiguration().nextNegotiatedProtocol() == QSslConfiguration::ALPNProtocolHTTP2) {
            startHttp2Connection(tlsSocket);
            continue;
        }
        // Whether the handler gets the socket depends on the request line, so the decision waits
        // for data. Connections accepted before a handler was set are with an HttpConnection
        // already and stay there.
        if (m_connectionHandler) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { routeConnection(socket); });
            continue;
        }
        startHttpConnection(socket);
    }
}

void TestServer::setConnectionHandler(const QString &path, ConnectionHandler handler)
{
    m_handedOverPath = path;
    m_connectionHandler = std::move(handler);
}

// Decides by the first request alone who gets the connection: a kept-alive one that begins with
// another path stays with HttpConnection. It runs again at each arrival of data until the request
// line is complete.
void TestServer::routeConnection(QTcpSocket *socket)
{
    constexpr qint64 requestLineLimit = 8192;
    // Peeking leaves the bytes in the socket, so whoever takes it over reads the request from its
    // start.
    const QByteArray head = socket->peek(requestLineLimit);
    const qsizetype lineEnd = head.indexOf("\r\n");
    if (lineEnd < 0 && head.size() < requestLineLimit)
        return; // the request line is not in yet
    // Ends the readyRead connection made in acceptConnections(); otherwise later data would be
    // routed a second time.
    socket->disconnect(this);
    const QByteArray line = head.left(lineEnd);
    const QByteArray target = "GET " + m_handedOverPath.toUtf8();
    // The character after the path must end it: for "/push", the lines "GET /push HTTP/1.1" and
    // "GET /push?x=1 HTTP/1.1" match, "GET /pushed HTTP/1.1" does not.
    if (m_connectionHandler && (line.startsWith(target + ' ') || line.startsWith(target + '?'))) {
        m_connectionHandler(socket);
        return;
    }
    startHttpConnection(socket);
}

// Wires a connection to the server: the callbacks are asked while a request is still coming in,
// the signals report what became of it. HTTP/1.1 has no streams, so its entries in m_answering use
// stream 0.
void TestServer::startHttpConnection(QTcpSocket *socket)
{
    auto *connection = new HttpConnection(socket, this);
    connection->setRequestCutter([this](const HttpRequest &head) { return requestCut(head); });
    connection->setRequestStaller(
        [this](const HttpRequest &head) { return requestCut(head, ServerFault::Action::StallRequest); });
    connection->setBodySpooler([this](const HttpRequest &head, qint64 length) { return spoolFileFor(head, length); });
    connect(connection, &HttpConnection::requestReceived, this,
            [this, connection](const HttpRequest &request) { handleRequest(connection, request); });
    connect(connection, &HttpConnection::requestCut, this, &TestServer::logRequest);
    connect(connection, &HttpConnection::answered, this, [this, connection] { m_answering.remove({connection, 0}); });
    // A request left hanging gets no answer, so its entry goes when the connection closes.
    connect(connection, &HttpConnection::closed, this, [this, connection] { m_answering.remove({connection, 0}); });
}

void TestServer::startHttp2Connection(QSslSocket *socket)
{
    ++m_http2ConnectionCount;
    auto *connection = new Http2Connection(socket, this);
    connection->setRequestCutter([this](const HttpRequest &head) { return requestCut(head); });
    connection->setBodySpooler([this](const HttpRequest &head, qint64 length) { return spoolFileFor(head, length); });
    connect(connection, &Http2Connection::requestReceived, this,
            [this, connection](qint32 streamId, const HttpRequest &request) {
                handleHttp2Request(connection, streamId, request);
            });
    connect(connection, &Http2Connection::requestCut, this, &TestServer::logRequest);
    connect(connection, &Http2Connection::streamClosed, this,
            [this, connection](qint32 streamId) { m_answering.remove({connection, streamId}); });
    // Closing ends all streams of the connection at once, so every entry with its address goes,
    // whatever the stream.
    connect(connection, &Http2Connection::closed, this, [this, connection] {
        m_answering.removeIf([connection](const auto &entry) { return entry.first == connection; });
    });
}

void TestServer::addFault(const ServerFault &fault)
{
    // A count of 0 would not mean "not at all" in takeFault(): it counts down from positive
    // numbers and leaves others as they are, so 0 would last for ever, as a negative count does on
    // purpose.
    if (fault.count != 0) {
        m_faults.append(fault);
    }
}

// The first fault that fits, in the order added, is used; one with count 2 serves two requests and
// is then gone. With atHeaders it looks for that action alone, before the body is in; without, it
// passes over the actions that belong to the headers, so the two kinds do not use each other up.
std::optional<ServerFault> TestServer::takeFault(const HttpRequest &request, std::optional<ServerFault::Action> atHeaders)
{
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        const bool wanted = atHeaders ? it->action == *atHeaders : !ServerFault::actsAtHeaders(it->action);
        if (!wanted || !it->matches(request.method, request.path)) {
            continue;
        }
        // Copied first, since erasing the entry would leave a reference to it dangling.
        const ServerFault fault = *it;
        if (it->count > 0 && --it->count == 0) {
            m_faults.erase(it);
        }
        return fault;
    }
    return std::nullopt;
}

// Gives the number of body bytes at which the action sets in, or -1 for no fault. A fault without
// a number of its own means half the announced body: 500 for a Content-Length of 1000, 0 when the
// header is missing or no number.
qint64 TestServer::requestCut(const HttpRequest &head, ServerFault::Action action)
{
    const std::optional<ServerFault> fault = takeFault(head, action);
    if (!fault) {
        return -1;
    }
    if (fault->bytes >= 0) {
        return fault->bytes;
    }
    return qMax<qint64>(0, head.header("Content-Length").trimmed().toLongLong() / 2);
}

void TestServer::logRequest(const HttpRequest &request)
{
    HttpRequest logged = request;
    logged.bodyFile.reset(); // a spooled body is not kept: the log would hold every big upload
    m_requests.append(logged);
    // Sent before the answer is made, and with the body file still attached: a directly connected
    // slot can read the body or set a route that already counts for this request.
    Q_EMIT requestReceived(request);
}

void TestServer::handleRequest(HttpConnection *connection, const HttpRequest &received)
{
    // The request is copied because the client's certificate is known to the socket, not to the
    // parsed request.
    HttpRequest request = received;
    if (auto *tlsSocket = qobject_cast<QSslSocket *>(connection->socket()))
        request.clientCertificate = tlsSocket->peerCertificate();
    beginAnswer(connection, 0);
    const HttpResponse reply = serve(request);
    // Just an accepted CONNECT becomes a tunnel; a 407, a 401 or a status put in by a fault goes
    // out as an ordinary answer.
    if (request.method == "CONNECT" && reply.status == 200) {
        openTunnel(connection, request);
        return;
    }
    connection->respond(reply);
}

void TestServer::handleHttp2Request(Http2Connection *connection, qint32 streamId, const HttpRequest &received)
{
    HttpRequest request = received;
    if (QSslSocket *tlsSocket = connection->socket())
        request.clientCertificate = tlsSocket->peerCertificate();
    beginAnswer(connection, streamId);
    connection->respond(streamId, serve(request));
}

// Notes the request as open and keeps the highest number seen: with two open and a third arriving
// it becomes 3 and stays there when they end. The stream id tells requests sharing one HTTP/2
// connection apart.
void TestServer::beginAnswer(const QObject *connection, qint32 streamId)
{
    m_answering.insert({connection, streamId});
    m_mostRequestsAtOnce = qMax(m_mostRequestsAtOnce, int(m_answering.size()));
}

// Uses at most one fault for a request. Status and Hang replace the answer, so answer() does not
// run and nothing is stored or changed. NoETag, DropReply and Delay alter a finished answer: an
// upload has taken place even though the client sees its reply cut off.
HttpResponse TestServer::serve(const HttpRequest &request)
{
    logRequest(request);
    const std::optional<ServerFault> fault = takeFault(request, std::nullopt);
    HttpResponse reply;
    if (fault && fault->action == ServerFault::Action::Status) {
        reply = fault->response;
    } else if (fault && fault->action == ServerFault::Action::Hang) {
        reply = HttpResponse::hang();
    } else {
        reply = answer(request);
    }
    if (fault && fault->action == ServerFault::Action::NoETag) {
        reply.removeHeader("ETag").removeHeader("OC-ETag");
        if (fault->stripFileId) {
            reply.removeHeader("OC-FileId");
        }
    } else if (fault && fault->action == ServerFault::Action::DropReply) {
        // Without a number from the fault the body is cut in the middle, at 500 of 1000 bytes.
        reply.cutBodyAt = fault->bytes >= 0 ? fault->bytes : reply.bodySize() / 2;
    } else if (fault && fault->action == ServerFault::Action::Delay) {
        reply.delay += fault->delay;
    }
    return reply;
}

// Connects to the requested host and relays bytes; it is used after answer() has accepted the
// request. The upstream socket is a child of the connection and goes with it.
void TestServer::openTunnel(HttpConnection *connection, const HttpRequest &request)
{
    // CONNECT host:port: after "200 Connection established" the bytes flow both ways untouched.
    const qsizetype colon = request.target.lastIndexOf(':');
    const QString host = QString::fromLatin1(request.target.left(colon));
    // "localhost:8080" leads to port 8080; without a colon it is 443.
    const quint16 targetPort = colon < 0 ? 443 : request.target.mid(colon + 1).toUShort();
    QTcpSocket *client = connection->socket();
    // Bytes that takeOver() hands back are no longer in the socket, so they are sent upstream
    // ahead of what is read later.
    const QByteArray early = connection->takeOver();
    auto *upstream = new QTcpSocket(connection);
    connect(upstream, &QTcpSocket::connected, connection, [client, upstream, early] {
        client->write("HTTP/1.1 200 Connection established\r\n\r\n");
        if (!early.isEmpty()) {
            upstream->write(early);
        }
        connect(client, &QTcpSocket::readyRead, upstream, [client, upstream] { upstream->write(client->readAll()); });
        connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
        connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
        // Data that came in while the upstream was still connecting raised its signal before the
        // relay existed, so it is fetched here by hand.
        if (client->bytesAvailable() > 0) {
            upstream->write(client->readAll());
        }
    });
    connect(upstream, &QTcpSocket::errorOccurred, connection, [client, upstream](QAbstractSocket::SocketError) {
        // The state tells a failed connect from an error in an open tunnel, where a 502 would end
        // up among the relayed bytes.
        if (upstream->state() != QAbstractSocket::ConnectedState && client->state() == QAbstractSocket::ConnectedState) {
            client->write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            client->disconnectFromHost();
        }
    });
    upstream->connectToHost(host, targetPort);
}

// Accepts the pair given to setBasicAuth() and those the login flow has issued, side by side. An
// empty user name is refused before any comparison.
bool TestServer::credentialsAccepted(const HttpRequest &request) const
{
    const auto credentials = request.basicCredentials();
    if (credentials.first.isEmpty()) {
        return false;
    }
    return credentials == qMakePair(m_authUser, m_authPassword)
        || m_loginFlow->issuedCredentials().contains(credentials);
}

// The order is part of the behaviour: proxy credentials, then the user's, then routes, then the
// built-in endpoints. A test's route thus overrides an endpoint, DAV paths included, but its
// handler is not reached without credentials unless the path is public.
HttpResponse TestServer::answer(const HttpRequest &request)
{
    if (!m_proxyUser.isEmpty()) {
        const auto [user, password] = request.basicCredentials("Proxy-Authorization");
        if (user != m_proxyUser || password != m_proxyPassword) {
            HttpResponse reply = HttpResponse::text(407, "Proxy authentication required\n");
            reply.setHeader("Proxy-Authenticate", realm);
            return reply;
        }
    }

    if (!m_authUser.isEmpty()) {
        const bool open = std::any_of(m_publicPaths.cbegin(), m_publicPaths.cend(),
                                      [&](const QString &prefix) { return request.path.startsWith(prefix); });
        if (!open && !credentialsAccepted(request)) {
            HttpResponse reply = HttpResponse::text(
                401,
                "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                "<d:error xmlns:d=\"DAV:\"><s:exception xmlns:s=\"http://holvane.org/ns/dav\">"
                "NotAuthenticated</s:exception><s:message>No valid credentials</s:message></d:error>\n",
                "application/xml; charset=utf-8");
            reply.setHeader("WWW-Authenticate", realm);
            return reply;
        }
    }

    // Comes before the routes, so that a route for "*" cannot catch a tunnel request.
    if (request.method == "CONNECT") {
        return HttpResponse::text(200, QByteArray());
    }
    if (const Route *route = findRoute(request)) {
        return route->handler(request);
    }
    return builtIn(request);
}

// Takes the highest score among the matching routes. For "/a/b", a "GET" prefix route "/a/" scores
// 3 * 2 + 1 = 7 and a "*" prefix route "/a/b" scores 8: doubling the length leaves the last bit to
// the verb, so one more character outweighs it. The result points into m_routes and holds until
// that list changes; it is null when nothing matches.
const TestServer::Route *TestServer::findRoute(const HttpRequest &request) const
{
    const Route *best = nullptr;
    int bestScore = -1;
    for (const Route &route : m_routes) {
        if (!methodMatches(route.method, request.method)) {
            continue;
        }
        const bool matches = route.prefix ? request.path.startsWith(route.path) : request.path == route.path;
        if (!matches) {
            continue;
        }
        // Exact beats prefix, a longer prefix beats a shorter one, a named verb beats "*".
        const int score = (route.prefix ? 0 : 1 << 30) + int(route.path.size()) * 2 + (route.method == "*" ? 0 : 1);
        if (score > bestScore) {
            best = &route;
            bestScore = score;
        }
    }
    return best;
}

// The first handler that claims the path answers, so a new endpoint has to stand before any
// broader one that would claim it too. What nobody claims gets a 404.
HttpResponse TestServer::builtIn(const HttpRequest &request)
{
    const QString &path = request.path;
    // Locks use the same paths as the files, so they have to be picked out before the DAV handler
    // takes every request below its prefix.
    if ((request.method == "LOCK" || request.method == "UNLOCK") && m_davHandler->handles(path)) {
        const auto treePath = m_davHandler->treePath(path);
        if (!treePath)
            return HttpResponse::text(400, "Invalid path");
        return m_editLocallyBackend->handleLock(request, *treePath, *m_davBackend, m_davUser,
                                                m_userRecord.value(QStringLiteral("display-name")).toString());
    }
    if (m_davHandler->handles(path)) {
        return m_davHandler->handle(request);
    }
    if (m_legacyDavHandler->handles(path)) {
        return m_legacyDavHandler->handle(request);
    }
    if (m_uploadHandler->handles(path)) {
        return m_uploadHandler->handle(request);
    }
    if (LoginFlow::handles(path)) {
        return m_loginFlow->handle(request, baseUrl());
    }
    if (ActivityBackend::handles(path)) {
        return m_activityBackend->handle(request);
    }
    if (SearchBackend::handles(path)) {
        return m_searchBackend->handle(request);
    }
    if (AssistantBackend::handles(path)) {
        return m_assistantBackend->handle(request);
    }
    if (UserStatusBackend::handles(path)) {
        return m_userStatusBackend->handle(request);
    }
    if (EditLocallyBackend::handles(path)) {
        return m_editLocallyBackend->handle(request);
    }
    if (GovernanceBackend::handles(path)) {
        return m_governanceBackend->handle(request);
    }
    if (FileActionsBackend::handles(path)) {
        return m_fileActionsBackend->handle(request);
    }
    if (SharingBackend::handles(path)) {
        return m_sharingBackend->handle(request, *m_davBackend, m_davUser, m_userRecord.value(QStringLiteral("display-name")).toString(),
                                        baseUrl().toString());
    }
    // HEAD is answered like GET here; other verbs on these endpoints fall through to the 404.
    const bool get = request.method == "GET" || request.method == "HEAD";
    if (get && path == QLatin1String("/status.php")) {
        return HttpResponse::json(200, m_status);
    }
    if (get && path == QLatin1String("/index.php/204")) {
        return HttpResponse::text(204, QByteArray());
    }
    if (get && path.startsWith(fileTypeIconPrefix)) {
        if (const auto icon = fileTypeIcon(path.mid(fileTypeIconPrefix.size())))
            return HttpResponse::text(200, *icon, "image/svg+xml");
    }
    const bool v1 = path.startsWith(QLatin1String("/ocs/v1.php/"));
    const bool v2 = path.startsWith(QLatin1String("/ocs/v2.php/"));
    if (get && (v1 || v2)) {
        // Both prefixes are 12 characters long, so measuring one serves for both:
        // "/ocs/v2.php/cloud/user" leaves "cloud/user".
        const QString endpoint = path.mid(QStringLiteral("/ocs/v1.php/").size());
        const int ok = v1 ? 100 : 200;
        if (endpoint == QLatin1String("cloud/capabilities")) {
            // The three numbers are fixed while the string follows m_status, so a change to the
            // default version has to be made in both places.
            const QJsonObject version{
                {QStringLiteral("major"), 30}, {QStringLiteral("minor"), 0}, {QStringLiteral("micro"), 4},
                {QStringLiteral("string"), m_status.value(QStringLiteral("versionstring"))},
                {QStringLiteral("edition"), QString()}, {QStringLiteral("extendedSupport"), false}};
            // Works on a copy, so the entry added for this answer does not stay in m_capabilities.
            // If the file actions backend announces something, it replaces a "client_integration"
            // set with setCapability().
            QJsonObject capabilities = m_capabilities;
            const QJsonObject fileActions = m_fileActionsBackend->capability();
            if (!fileActions.isEmpty())
                capabilities.insert(QStringLiteral("client_integration"), fileActions);
            return ocsResponse(ok, QStringLiteral("OK"),
                               QJsonObject{{QStringLiteral("version"), version},
                                           {QStringLiteral("capabilities"), capabilities}});
        }
        if (endpoint == QLatin1String("cloud/user")) {
            return ocsResponse(ok, QStringLiteral("OK"), m_userRecord);
        }
    }
    return HttpResponse::text(404, "Not found\n");
}

} // namespace Vyn::Test
