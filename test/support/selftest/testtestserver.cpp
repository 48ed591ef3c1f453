/*
 * Exercises the HTTP test server from the client side, by sending real requests through
 * QNetworkAccessManager and comparing the replies and the server's request log with what was set
 * up. Apart from the one test of the static JSON helper, each test starts its own server, adds
 * routes, credentials or delays, and waits for a reply before it goes on. No routes or log entries
 * are therefore shared between tests or data rows. Later tests put a second server in the proxy
 * role, switch to TLS, and walk through the login flow from start to app password.
 */
#include "loginflow.h"
#include "networktestutil.h"
#include "testregistry.h"
#include "testserver.h"

#include <QAuthenticator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslError>
#include <QTest>
#include <QUrlQuery>

#include <memory>

using namespace std::chrono_literals;
using Vyn::Test::HttpRequest;
using Vyn::Test::HttpResponse;
using Vyn::Test::TestServer;

using TestUtil::httpStatus;
using TestUtil::waitFor;

namespace {
// Turns off redirect following, so a 3xx answer would reach the test as it is and not be replaced
// by the page it points to.
QNetworkRequest request(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}
} // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data supplies the rows
// for the slot of the same name. A test with rows runs once per row, with QFETCH reading the
// columns by name.
class TestTestServer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void routesAndVerbs_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("exact route") << QByteArray("GET") << "/exact" << 200 << QByteArray("exact");
        // PROPFIND /exact matches both its own route and the "*" route; 207 shows that the
        // specific one won, where 202 would mean the wildcard did.
        QTest::newRow("verb-specific beats any verb") << QByteArray("PROPFIND") << "/exact" << 207 << QByteArray("dav");
        QTest::newRow("any verb") << QByteArray("LOCK") << "/exact" << 202 << QByteArray("any");
        // /pre/fix/x lies under both /pre and /pre/fix, and the longer prefix must answer, hence
        // 201 and not 200.
        QTest::newRow("longest prefix") << QByteArray("GET") << "/pre/fix/x" << 201 << QByteArray("long");
        QTest::newRow("shorter prefix") << QByteArray("GET") << "/pre/other" << 200 << QByteArray("short");
        QTest::newRow("handler sees the request") << QByteArray("MKCOL") << "/echo" << 200 << QByteArray("MKCOL /echo");
        QTest::newRow("unknown path") << QByteArray("GET") << "/nowhere" << 404 << QByteArray("Not found\n");
    }

    void routesAndVerbs()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);

        TestServer server;
        QVERIFY(server.listen());
        // The order of registration matters to the test. The wildcard comes after the specific
        // verbs and the long prefix after the short one, so neither "first match wins" nor "last
        // match wins" could satisfy all the rows.
        server.setRoute("GET", "/exact", HttpResponse::text(200, "exact"));
        server.setRoute("PROPFIND", "/exact", HttpResponse::text(207, "dav"));
        server.setRoute("*", "/exact", HttpResponse::text(202, "any"));
        server.setPrefixRoute("GET", "/pre", HttpResponse::text(200, "short"));
        server.setPrefixRoute("GET", "/pre/fix", HttpResponse::text(201, "long"));
        // A handler is called with the parsed request, so the reply can depend on it: MKCOL to
        // /echo gives the body "MKCOL /echo".
        server.setRoute("*", "/echo", [](const HttpRequest &r) {
            return HttpResponse::text(200, r.method + ' ' + r.path.toUtf8());
        });

        QNetworkAccessManager nam;
        auto reply = waitFor(nam.sendCustomRequest(request(server.url(path)), verb));
        QVERIFY(reply->isFinished());
        QCOMPARE(httpStatus(*reply), status);
        QCOMPARE(reply->readAll(), body);
    }

    void routeReplacementAndRemoval()
    {
        TestServer server;
        QVERIFY(server.listen());
        server.setRoute("GET", "/x", HttpResponse::text(200, "first"));
        // The path without a leading slash names the same route as "/x", so this replaces the
        // first response and does not add a second route.
        server.setRoute("GET", "x", HttpResponse::text(200, "second"));
        QNetworkAccessManager nam;
        auto reply = waitFor(nam.get(request(server.url("/x"))));
        QCOMPARE(reply->readAll(), QByteArray("second"));

        server.removeRoute("GET", "/x");
        reply = waitFor(nam.get(request(server.url("/x"))));
        // With its only route gone, the path gets the same 404 as one that was never registered.
        QCOMPARE(httpStatus(*reply), 404);
    }

    void requestLog()
    {
        TestServer server;
        QVERIFY(server.listen());
        // The spy must exist before the first request, since it records only signals emitted after
        // it is attached.
        QSignalSpy received(&server, &TestServer::requestReceived);
        QNetworkAccessManager nam;

        QNetworkRequest post = request(server.url("/ocs/v2.php/apps/x?format=json&a=b%20c"));
        post.setRawHeader("OCS-APIREQUEST", "true");
        post.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        // Waiting here before sending the next request fixes the order of the log. It also leaves
        // the connection idle for reuse; two requests in flight at once could make the manager
        // open a second one and break the connection count below.
        waitFor(nam.post(post, "token=a%2Bb+c&x=1"));
        QNetworkRequest dav = request(server.url("/remote.php/dav/files/u/a b.txt"));
        // The space travels as %20, while the log is expected to hold the decoded path, so the
        // lookups below use a plain space.
        QCOMPARE(dav.url().path(QUrl::FullyEncoded), QStringLiteral("/remote.php/dav/files/u/a%20b.txt"));
        waitFor(nam.sendCustomRequest(dav, "MOVE"));

        QCOMPARE(server.requests().size(), 2);
        QCOMPARE(received.size(), 2);
        const HttpRequest first = server.requests().first();
        QCOMPARE(first.method, QByteArray("POST"));
        QCOMPARE(first.path, QStringLiteral("/ocs/v2.php/apps/x"));
        QCOMPARE(first.query.queryItemValue("format"), QStringLiteral("json"));
        QCOMPARE(first.query.queryItemValue("a", QUrl::FullyDecoded), QStringLiteral("b c"));
        QCOMPARE(first.header("ocs-apirequest"), QByteArray("true"));
        QCOMPARE(first.body, QByteArray("token=a%2Bb+c&x=1"));
        // In form data a bare plus is a space and %2B is a literal plus, so "a%2Bb+c" becomes "a+b
        // c". The plus has to be replaced before percent-decoding; the other way round would give
        // "a b c".
        QCOMPARE(first.formData().queryItemValue("token", QUrl::FullyDecoded), QStringLiteral("a+b c"));
        QCOMPARE(server.lastRequest().path, QStringLiteral("/remote.php/dav/files/u/a b.txt"));
        // The filter takes a verb and a path, and "*" as the verb matches any. The same path asked
        // for with GET gives no entries, because it was only posted to.
        QCOMPARE(server.requests("MOVE", "/remote.php/dav/files/u/a b.txt").size(), 1);
        QCOMPARE(server.requests("*", "/ocs/v2.php/apps/x").size(), 1);
        QCOMPARE(server.requests("GET", "/ocs/v2.php/apps/x").size(), 0);

        // Both requests travelled over one kept-alive connection.
        QCOMPARE(server.connectionCount(), 1);
        server.clearRequests();
        QVERIFY(server.requests().isEmpty());
    }

    void delayedReply()
    {
        TestServer server;
        QVERIFY(server.listen());
        server.setRoute("GET", "/slow", HttpResponse::text(200, "late").withDelay(150ms));
        QNetworkAccessManager nam;
        QElapsedTimer timer;
        // Started before the request is sent, so the whole wait falls inside the measured time.
        timer.start();
        auto reply = waitFor(nam.get(request(server.url("/slow"))));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), QByteArray("late"));
        // The limit is 10 ms below the 150 ms delay, to tolerate a timer that fires slightly
        // early. There is no upper limit, as a busy machine may take much longer.
        QVERIFY2(timer.elapsed() >= 140, qPrintable(QString::number(timer.elapsed())));
    }

    void hangUntilClientTimesOut()
    {
        TestServer server;
        QVERIFY(server.listen());
        server.setRoute("PROPFIND", "/hang", HttpResponse::hang());
        QNetworkAccessManager nam;
        QNetworkRequest hanging = request(server.url("/hang"));
        // The server never answers this route, so it is the client that must end the exchange:
        // after 200 ms without progress the manager aborts the request, which shows up as
        // OperationCanceledError.
        hanging.setTransferTimeout(200);
        auto reply = waitFor(nam.sendCustomRequest(hanging, "PROPFIND"));
        QVERIFY(reply->isFinished());
        QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
        // A request is logged even if it never gets a response, so tests can check that a hanging
        // call did arrive.
        QCOMPARE(server.requests("PROPFIND", "/hang").size(), 1);

        // The server keeps answering other connections.
        reply = waitFor(nam.get(request(server.url("/status.php"))));
        QCOMPARE(httpStatus(*reply), 200);
    }

    void chunkedReplyAndRedirect()
    {
        TestServer server;
        QVERIFY(server.listen());
        HttpResponse chunked = HttpResponse::text(200, QByteArray(10000, 'x'));
        // Changes how the body is framed on the wire, not its content: the client must put the
        // same 10000 bytes back together.
        chunked.chunked = true;
        server.setRoute("GET", "/chunked", chunked);
        server.setRoute("GET", "/old", HttpResponse::redirect(301, server.url("/chunked").toEncoded()));
        QNetworkAccessManager nam;
        // Built without the request() helper on purpose of this check: the manager's default
        // redirect policy applies, and the reply ends at /chunked, having started at /old.
        QNetworkRequest follow(server.url("/old"));
        auto reply = waitFor(nam.get(follow));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->url(), server.url("/chunked"));
        QCOMPARE(reply->readAll(), QByteArray(10000, 'x'));
    }

    void ocsHelperAndBuiltIns_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("ocsStatus");
        QTest::addColumn<QString>("key");

        // The two API versions differ in the status inside the JSON: v1 reports success as 100, v2
        // as 200. The HTTP status is 200 for both. The v2 rows also leave out format=json and
        // still expect JSON back.
        QTest::newRow("capabilities v1") << "/ocs/v1.php/cloud/capabilities?format=json" << 100 << "capabilities";
        QTest::newRow("capabilities v2") << "/ocs/v2.php/cloud/capabilities" << 200 << "capabilities";
        QTest::newRow("user v1") << "/ocs/v1.php/cloud/user?format=json" << 100 << "id";
        QTest::newRow("user v2") << "/ocs/v2.php/cloud/user" << 200 << "display-name";
    }

    void ocsHelperAndBuiltIns()
    {
        QFETCH(QString, path);
        QFETCH(int, ocsStatus);
        QFETCH(QString, key);

        TestServer server;
        QVERIFY(server.listen());
        QNetworkAccessManager nam;
        // No routes are set here, so these answers come from what the server provides by itself.
        auto reply = waitFor(nam.get(request(server.url(path))));
        QCOMPARE(httpStatus(*reply), 200);
        const QJsonObject ocs = QJsonDocument::fromJson(reply->readAll()).object().value("ocs").toObject();
        // A missing or malformed part of the document turns into an empty object and then 0, so a
        // bad body fails this comparison and does not crash the test.
        QCOMPARE(ocs.value("meta").toObject().value("statuscode").toInt(), ocsStatus);
        QCOMPARE(ocs.value("meta").toObject().value("status").toString(), QStringLiteral("ok"));
        QVERIFY(ocs.value("data").toObject().contains(key));
    }

    void fileTypeIcons_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("status");
        QTest::newRow("text") << "text.svg" << 200;
        QTest::newRow("office document") << "x-office-document.svg" << 200;
        // Icon names are case-sensitive: text.svg is served, Text.svg is not.
        QTest::newRow("not an icon's name") << "Text.svg" << 404;
        QTest::newRow("not an svg") << "text.png" << 404;
    }

    void fileTypeIcons()
    {
        QFETCH(QString, name);
        QFETCH(int, status);
        TestServer server;
        QVERIFY(server.listen());
        QNetworkAccessManager nam;
        auto reply = waitFor(nam.get(request(server.url(QStringLiteral("/index.php/apps/theming/img/core/filetypes/") + name))));
        QCOMPARE(httpStatus(*reply), status);
        // The type and content checks make sense only for rows that expect an icon; the 404 rows
        // end with the status.
        if (status == 200) {
            QCOMPARE(reply->header(QNetworkRequest::ContentTypeHeader).toString(), QStringLiteral("image/svg+xml"));
            QVERIFY(reply->readAll().startsWith("<svg "));
        }
    }

    void ocsJsonShape()
    {
        // ocsJson is static, so no server has to run. A code of 997 must give the status text
        // "failure", while the built-in answers above carry "ok" with 100 and 200.
        const QJsonObject doc =
            QJsonDocument::fromJson(TestServer::ocsJson(997, "Not allowed", QJsonArray{1, 2})).object();
        const QJsonObject meta = doc["ocs"]["meta"].toObject();
        QCOMPARE(meta["status"].toString(), QStringLiteral("failure"));
        QCOMPARE(meta["statuscode"].toInt(), 997);
        QCOMPARE(meta["message"].toString(), QStringLiteral("Not allowed"));
        QCOMPARE(doc["ocs"]["data"].toArray(), (QJsonArray{1, 2}));
    }

    void statusAndMaintenance()
    {
        TestServer server;
        QVERIFY(server.listen());
        server.setMaintenance(true);
        QNetworkAccessManager nam;
        // url() also accepts a path without the leading slash. The status page must still deliver
        // its JSON during maintenance, with the flag set in it.
        auto reply = waitFor(nam.get(request(server.url("status.php"))));
        const QJsonObject status = QJsonDocument::fromJson(reply->readAll()).object();
        QCOMPARE(status["installed"].toBool(), true);
        QCOMPARE(status["maintenance"].toBool(), true);
        QVERIFY(!status["version"].toString().isEmpty());
        QVERIFY(!status["versionstring"].toString().isEmpty());
        QCOMPARE(status["productname"].toString(), QStringLiteral("Holvane"));
    }

    void basicAuth_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("status");

        // An empty user marks a row that sends no Authorization header at all, which is a
        // different case from sending wrong credentials.
        QTest::newRow("no credentials") << "/ocs/v1.php/cloud/user" << QString() << QString() << 401;
        QTest::newRow("wrong password") << "/ocs/v1.php/cloud/user" << "alice" << "wrong" << 401;
        QTest::newRow("wrong user") << "/ocs/v1.php/cloud/user" << "bob" << "secret" << 401;
        QTest::newRow("right credentials") << "/ocs/v1.php/cloud/user" << "alice" << "secret" << 200;
        // These two paths must answer without credentials even though the server has Basic
        // authentication switched on.
        QTest::newRow("status is public") << "/status.php" << QString() << QString() << 200;
        QTest::newRow("capabilities are public") << "/ocs/v1.php/cloud/capabilities" << QString() << QString() << 200;
    }

    void basicAuth()
    {
        QFETCH(QString, path);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(int, status);

        TestServer server;
        QVERIFY(server.listen());
        server.setBasicAuth("alice", "secret");
        QNetworkAccessManager nam;
        QNetworkRequest req = request(server.url(path));
        if (!user.isEmpty()) {
            // Sent up front, as the Base64 form of "user:password", so the outcome depends on this
            // header alone. No authenticationRequired handler is connected, and a 401 therefore
            // arrives as the final reply.
            req.setRawHeader("Authorization", "Basic " + (user + ':' + password).toUtf8().toBase64());
        }
        auto reply = waitFor(nam.get(req));
        QCOMPARE(httpStatus(*reply), status);
        if (status == 401) {
            QVERIFY(reply->rawHeader("WWW-Authenticate").startsWith("Basic realm="));
        }
    }

    void basicAuthChallengeAnswered()
    {
        // QNetworkAccessManager answers the challenge through authenticationRequired.
        TestServer server;
        QVERIFY(server.listen());
        server.setBasicAuth("alice", "secret");
        QNetworkAccessManager nam;
        int asked = 0;
        // The credentials must be filled in before the handler returns, because the manager reads
        // the authenticator right afterwards to decide whether to retry.
        connect(&nam, &QNetworkAccessManager::authenticationRequired, this, [&](QNetworkReply *, QAuthenticator *auth) {
            ++asked;
            auth->setUser("alice");
            auth->setPassword("secret");
        });
        auto reply = waitFor(nam.get(request(server.url("/ocs/v1.php/cloud/user"))));
        QCOMPARE(httpStatus(*reply), 200);
        QCOMPARE(asked, 1);
        // One get() leads to two requests in the log: the first goes out without credentials and
        // is refused, the second repeats it with the Authorization header.
        QCOMPARE(server.requests().size(), 2);
        QVERIFY(!server.requests().at(0).hasHeader("Authorization"));
        QVERIFY(server.requests().at(1).hasHeader("Authorization"));
    }

    void proxyAuthentication()
    {
        TestServer origin;
        QVERIFY(origin.listen());
        TestServer proxy;
        QVERIFY(proxy.listen());
        proxy.setProxyAuth("puser", "ppass");
        // Only the proxy has this route, so the body "via proxy" can't have come from the origin.
        proxy.setRoute("GET", "/through", HttpResponse::text(200, "via proxy"));

        QNetworkAccessManager nam;
        nam.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", proxy.port()));
        int asked = 0;
        connect(&nam, &QNetworkAccessManager::proxyAuthenticationRequired, this,
                [&](const QNetworkProxy &, QAuthenticator *auth) {
                    ++asked;
                    auth->setUser("puser");
                    // The first answer is wrong on purpose, which makes the proxy refuse again and
                    // the manager ask a second time; hence asked must end at 2.
                    auth->setPassword(asked == 1 ? "wrong" : "ppass");
                });
        // The proxy serves the absolute-form request itself; the path is what the log shows.
        auto reply = waitFor(nam.get(request(origin.url("/through"))));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), QByteArray("via proxy"));
        QCOMPARE(asked, 2);
        // At least three requests: one without credentials, one with the wrong password and one
        // with the right one. Being a lower limit, it allows for extra attempts by the client.
        QVERIFY(proxy.requests().size() >= 3);
        QCOMPARE(proxy.requests().first().header("Proxy-Authorization"), QByteArray());
        QCOMPARE(proxy.lastRequest().path, QStringLiteral("/through"));
        // For plain HTTP a client sends the proxy the full URL as request target. The log keeps
        // that in target, while path holds just "/through".
        QVERIFY(proxy.lastRequest().target.startsWith("http://127.0.0.1:"));
        QCOMPARE(origin.requests().size(), 0);
    }

    void tlsRoundTrip()
    {
        TestServer server;
        QVERIFY(server.listenTls());
        QCOMPARE(server.baseUrl().scheme(), QStringLiteral("https"));
        QVERIFY(!server.certificate().isNull());
        // The handler returns the request body, so the test covers data sent in both directions
        // over TLS.
        server.setRoute("PUT", "/echo", [](const HttpRequest &r) { return HttpResponse::text(200, r.body); });
        QNetworkAccessManager nam;

        // Not trusted: the handshake fails.
        auto reply = waitFor(nam.get(request(server.url("/status.php"))));
        QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);

        // Pinned: the certificate is the only trusted one, and it passes full verification.
        // (A manager of its own: a manager keeps the TLS settings of its first connection to a host.)
        QNetworkAccessManager pinnedNam;
        QNetworkRequest pinned = request(server.url("/echo"));
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // Replaces the whole list of authorities, so this connection trusts nothing but the
        // server's own certificate.
        ssl.setCaCertificates({server.certificate()});
        pinned.setSslConfiguration(ssl);
        QList<QSslError> errors;
        QNetworkReply *pinnedReply = pinnedNam.put(pinned, QByteArray("over tls"));
        // Connecting after put() is early enough, because the handshake needs the event loop,
        // which runs only once waitFor starts. The list is captured by reference and has to
        // outlive the reply's signals.
        connect(pinnedReply, &QNetworkReply::sslErrors, this, [&](const QList<QSslError> &e) { errors = e; });
        const auto finished = waitFor(pinnedReply);
        // first() requires a non-empty list, and the message may be evaluated even if the check
        // passes, hence the second isEmpty().
        QVERIFY2(errors.isEmpty(), qPrintable(errors.isEmpty() ? QString() : errors.first().errorString()));
        QCOMPARE(finished->error(), QNetworkReply::NoError);
        QCOMPARE(finished->readAll(), QByteArray("over tls"));
        QCOMPARE(finished->sslConfiguration().peerCertificate(), server.certificate());
    }

    void proxyTunnelToTls()
    {
        TestServer origin;
        QVERIFY(origin.listenTls());
        origin.setRoute("GET", "/secret", HttpResponse::text(200, "tunnelled"));
        TestServer proxy;
        QVERIFY(proxy.listen());
        proxy.setProxyAuth("puser", "ppass");

        QNetworkAccessManager nam;
        // For an https URL the manager asks an HTTP proxy to open a tunnel with CONNECT, then does
        // the TLS handshake with the origin through it.
        nam.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", proxy.port()));
        connect(&nam, &QNetworkAccessManager::proxyAuthenticationRequired, this,
                [](const QNetworkProxy &, QAuthenticator *auth) {
                    auth->setUser("puser");
                    auth->setPassword("ppass");
                });
        QNetworkRequest req = request(origin.url("/secret"));
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // The certificate trusted here is the origin's: the proxy only passes on the encrypted
        // bytes and is not the TLS peer.
        ssl.setCaCertificates({origin.certificate()});
        req.setSslConfiguration(ssl);
        auto reply = waitFor(nam.get(req));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), QByteArray("tunnelled"));
        QCOMPARE(proxy.requests().first().method, QByteArray("CONNECT"));
        QCOMPARE(proxy.lastRequest().method, QByteArray("CONNECT"));
        QCOMPARE(proxy.lastRequest().target, "127.0.0.1:" + QByteArray::number(origin.port()));
        // The attempt refused by the proxy never gets to the origin, which sees the GET once,
        // after the tunnel is up.
        QCOMPARE(origin.requests().size(), 1);
    }

    void loginFlowV2()
    {
        TestServer server;
        QVERIFY(server.listen());
        // Authentication is on from the start, yet the login requests below carry no credentials:
        // starting a flow and polling it must work without them.
        server.setBasicAuth("alice", "secret");
        QNetworkAccessManager nam;

        QNetworkRequest start = request(server.url("/index.php/login/v2"));
        start.setHeader(QNetworkRequest::ContentLengthHeader, 0);
        auto reply = waitFor(nam.post(start, QByteArray()));
        QCOMPARE(httpStatus(*reply), 200);
        const QJsonObject flow = QJsonDocument::fromJson(reply->readAll()).object();
        const QString token = flow["poll"]["token"].toString();
        const QUrl endpoint(flow["poll"]["endpoint"].toString());
        const QUrl login(flow["login"].toString());
        QVERIFY(!token.isEmpty());
        QCOMPARE(endpoint, server.url("/index.php/login/v2/poll"));
        QCOMPARE(login, server.loginFlow()->lastLoginUrl());
        QCOMPARE(login.host(), QStringLiteral("127.0.0.1"));

        // Posts one poll to the endpoint the server announced and returns the finished reply.
        // Percent-encoding keeps characters such as "&" or "+" in a token from being read as form
        // syntax.
        const auto poll = [&](const QString &pollToken) {
            QNetworkRequest req = request(endpoint);
            req.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
            return waitFor(nam.post(req, "token=" + QUrl::toPercentEncoding(pollToken)));
        };
        // A valid token that has not been granted yet and an unknown token get the same 404, so
        // the status alone does not tell them apart.
        QCOMPARE(httpStatus(*poll(token)), 404);
        QCOMPARE(httpStatus(*poll("wrong")), 404);

        // Stands in for the user approving the login. It comes after the flow was started, and the
        // next poll with its token collects the credentials.
        server.loginFlow()->grant("alice", "app-password");
        reply = poll(token);
        QCOMPARE(httpStatus(*reply), 200);
        const QJsonObject granted = QJsonDocument::fromJson(reply->readAll()).object();
        QCOMPARE(QUrl(granted["server"].toString()), server.baseUrl());
        QCOMPARE(granted["loginName"].toString(), QStringLiteral("alice"));
        QCOMPARE(granted["appPassword"].toString(), QStringLiteral("app-password"));
        // A token is used once.
        QCOMPARE(httpStatus(*poll(token)), 404);

        // The app password now works as Basic credentials.
        QNetworkRequest user = request(server.url("/ocs/v1.php/cloud/user"));
        // The server was set up with the password "secret"; the granted app password has to be
        // accepted for alice as well.
        user.setRawHeader("Authorization", "Basic " + QByteArray("alice:app-password").toBase64());
        QCOMPARE(httpStatus(*waitFor(nam.get(user))), 200);
    }

    void loginFlowAutoGrant()
    {
        TestServer server;
        QVERIFY(server.listen());
        // Set before the flow starts, so no grant() call is needed later.
        server.loginFlow()->setAutoGrant("bob", "pw");
        QNetworkAccessManager nam;
        auto reply = waitFor(nam.post(request(server.url("/index.php/login/v2")), QByteArray()));
        const QJsonObject flow = QJsonDocument::fromJson(reply->readAll()).object();
        const QByteArray body = "token=" + flow["poll"]["token"].toString().toUtf8();
        QNetworkRequest req = request(QUrl(flow["poll"]["endpoint"].toString()));
        req.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        // Even with automatic granting the first poll reports 404 and only the second succeeds, so
        // a client under test goes through the waiting state at least once.
        QCOMPARE(httpStatus(*waitFor(nam.post(req, body))), 404);
        reply = waitFor(nam.post(req, body));
        QCOMPARE(httpStatus(*reply), 200);
        QCOMPARE(QJsonDocument::fromJson(reply->readAll())["loginName"].toString(), QStringLiteral("bob"));
    }
};

// The moc include below is needed because the Q_OBJECT class is defined in a source file, not in a
// header.
VYN_TEST_CLASS(TestTestServer)
#include "testtestserver.moc"
