/*
 * Sends downloads and uploads through an account to local test servers and checks both what came
 * of them and which network layer carried them, libcurl or Qt's. transferPathSend() runs one
 * transfer to its end and returns plain values, so the tests compare after the reply is gone. The
 * tests ask sendsTransfersThroughCurl() what the account intends, then check it against the layer
 * that did the work. Each test function builds its own servers and accounts, so cookies, approvals
 * and remembered refusals do not reach the next one. Inside a function the order of transfers
 * matters, as an earlier one can change the route or the cookies of a later one.
 */
#include "networktestutils.h"
#include "testregistry.h"

#include "selfsignedcertificate.h"

#include "libsync/account.h"
#include "libsync/curltransfers.h"

#include <QBuffer>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

/// One transfer sent through the account and waited for.
struct TransferPathResult
{
    // Taken from reply->manager(): a reply made by a QNetworkAccessManager points back to it, and
    // a null manager marks the libcurl path.
    bool throughQt = false;
    // False only when the wait ran out. The error can still be NoError then, so a test that
    // expects success has to check this as well.
    bool finished = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
};

// A null body sends no device at all, which suits GET. An empty but non-null QByteArray would
// still pass a device, one with nothing to read.
TransferPathResult transferPathSend(const AccountPtr &account, const QByteArray &verb, const QUrl &url, const QByteArray &body = QByteArray())
{
    TransferPathResult result;
    QBuffer buffer;
    // The data has to be set before open(): QBuffer ignores setData() on an open buffer.
    buffer.setData(body);
    buffer.open(QIODevice::ReadOnly);
    // The reply is declared after the buffer and so destroyed before it, which keeps the upload
    // device alive for as long as the reply may read from it. The request is passed in blank:
    // whatever headers the server sees were added further down.
    std::unique_ptr<QNetworkReply> reply(account->sendTransferRequest(verb, url, QNetworkRequest(), body.isNull() ? nullptr : &buffer));
    result.throughQt = reply->manager() != nullptr;
    // A reply that has already finished will not emit the signal again, so waiting on it would use
    // up the whole ten seconds and report a failure. isFinished() is therefore asked first.
    result.finished = reply->isFinished() || QSignalSpy(reply.get(), &QNetworkReply::finished).wait(10000);
    result.error = reply->error();
    result.body = reply->readAll();
    return result;
}

} // namespace

/// File transfers to the account's own server go through libcurl where it can carry what Qt's
/// layer does; they must reach the server with the same credentials, cookies and headers, keep
/// to the same redirect rules, and leave everything else to Qt's layer.
class TestTransferPath : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Follows cookies in both directions: /login gives one to Qt's layer, which the two transfers
    // must send, and the download of /file gives another, which the second visit to /login must
    // send. The last part swaps the password and repeats the download.
    void transfersCarryCredentialsCookiesAndHeaders()
    {
        TestServer server;
        QVERIFY(server.listen());
        server.setBasicAuth(testUser, testPassword);
        HttpResponse login = HttpResponse::text(200, "welcome");
        login.setHeader("Set-Cookie", "session=abc; Path=/");
        server.setRoute("GET", QStringLiteral("/login"), login);
        HttpResponse file = HttpResponse::text(200, "content");
        file.setHeader("Set-Cookie", "renewed=yes; Path=/");
        server.setRoute("GET", QStringLiteral("/file"), file);
        server.setRoute("PUT", QStringLiteral("/upload"), HttpResponse::text(201, QByteArray()));
        auto account = makeAccount(server.baseUrl(), testLogin);
        // Settles the expected route before anything is sent, so a later throughQt mismatch points
        // at the sending and not at the choice.
        QVERIFY(account->sendsTransfersThroughCurl(server.url(QStringLiteral("/file"))));

        // A cookie set on the account's own requests goes with the transfers...
        std::unique_ptr<QNetworkReply> first(account->sendRawRequest("GET", server.url(QStringLiteral("/login"))));
        QVERIFY(QSignalSpy(first.get(), &QNetworkReply::finished).wait(5000));

        // Has to come after the login has finished, or the session cookie would not be there to
        // send. Its own answer sets renewed=yes, which is looked for at the end.
        const TransferPathResult download = transferPathSend(account, "GET", server.url(QStringLiteral("/file")));
        QVERIFY(download.finished);
        QVERIFY(!download.throughQt);
        QCOMPARE(download.error, QNetworkReply::NoError);
        QCOMPARE(download.body, QByteArray("content"));
        // The literal becomes a non-null QByteArray, so this transfer gets an upload device.
        const TransferPathResult upload = transferPathSend(account, "PUT", server.url(QStringLiteral("/upload")), "data");
        QVERIFY(upload.finished);
        QVERIFY(!upload.throughQt);
        QCOMPARE(upload.error, QNetworkReply::NoError);

        // value(0) gives a default-constructed request when none arrived, so the comparisons below
        // fail instead of an index running out of range.
        const HttpRequest sentDownload = server.requests("GET", QStringLiteral("/file")).value(0);
        const HttpRequest sentUpload = server.requests("PUT", QStringLiteral("/upload")).value(0);
        for (const HttpRequest &sent : {sentDownload, sentUpload}) {
            QCOMPARE(sent.basicCredentials().first, testUser);
            // Looks for the pair inside the header instead of comparing the whole of it: once the
            // download has set renewed=yes, the upload may carry both cookies.
            QVERIFY2(sent.header("Cookie").contains("session=abc"), sent.header("Cookie").constData());
            QVERIFY(!sent.header("User-Agent").isEmpty());
            QVERIFY(!sent.header("X-Request-ID").isEmpty());
        }
        // The id belongs to a single request, not to the account or the session.
        QVERIFY(sentDownload.header("X-Request-ID") != sentUpload.header("X-Request-ID"));
        QCOMPARE(sentUpload.body, QByteArray("data"));

        // ... and one a transfer was given goes with the account's own requests.
        std::unique_ptr<QNetworkReply> own(account->sendRawRequest("GET", server.url(QStringLiteral("/login"))));
        QVERIFY(QSignalSpy(own.get(), &QNetworkReply::finished).wait(5000));
        QVERIFY2(server.lastRequest().header("Cookie").contains("renewed=yes"), server.lastRequest().header("Cookie").constData());
        // (Qt's replies go before the manager the new credentials replace.)
        first.reset();
        own.reset();

        // Wrong credentials are reported as such.
        account->setCredentials(new HttpCredentials(testUser, QStringLiteral("wrong")));
        // The same address gave NoError above with the right password, so the changed credentials
        // alone account for the refusal.
        const TransferPathResult refused = transferPathSend(account, "GET", server.url(QStringLiteral("/file")));
        QVERIFY(refused.finished);
        QVERIFY(!refused.throughQt);
        // This is the code Qt gives for HTTP 401, so callers can handle a libcurl reply like one
        // of Qt's.
        QCOMPARE(refused.error, QNetworkReply::AuthenticationRequiredError);
    }

    // Runs two servers at once, so that one redirect stays on the account's server and the other
    // leaves it. The first must be followed, the second must end in an error without any request
    // to the other server.
    void redirectsKeepToTheAccountsOrigin()
    {
        TestServer server;
        QVERIFY(server.listen());
        TestServer elsewhere;
        QVERIFY(elsewhere.listen());
        server.setBasicAuth(testUser, testPassword);
        server.setRoute("GET", QStringLiteral("/moved"), HttpResponse::redirect(302, server.url(QStringLiteral("/file")).toEncoded()));
        server.setRoute("GET", QStringLiteral("/file"), HttpResponse::text(200, "content"));
        server.setRoute("GET", QStringLiteral("/away"), HttpResponse::redirect(302, elsewhere.url(QStringLiteral("/file")).toEncoded()));
        // The target exists and would answer 200, so a followed redirect would show up as NoError
        // and as a recorded request.
        elsewhere.setRoute("GET", QStringLiteral("/file"), HttpResponse::text(200, "elsewhere"));
        auto account = makeAccount(server.baseUrl(), testLogin);

        const TransferPathResult within = transferPathSend(account, "GET", server.url(QStringLiteral("/moved")));
        QVERIFY(within.finished);
        QVERIFY(!within.throughQt);
        QCOMPARE(within.error, QNetworkReply::NoError);
        QCOMPARE(within.body, QByteArray("content"));
        // One request in total: the redirect was followed once and the file was not fetched a
        // second time.
        QCOMPARE(server.requests("GET", QStringLiteral("/file")).size(), 1);

        // The credentials never follow a redirect to another server.
        const TransferPathResult away = transferPathSend(account, "GET", server.url(QStringLiteral("/away")));
        QVERIFY(away.finished);
        // Which error it is stays open, as does the layer that carried the transfer. What counts
        // is that the caller does not take the redirect for a success.
        QVERIFY(away.error != QNetworkReply::NoError);
        QVERIFY(elsewhere.requests().isEmpty());
    }

    // Three cases that share nothing: each block has its own server and account, which go at the
    // end of its scope.
    void qtCarriesWhatLibcurlCannot()
    {
        // Through a proxy.
        {
            TestServer server;
            QVERIFY(server.listen());
            server.setRoute("GET", QStringLiteral("/file"), HttpResponse::text(200, "content"));
            auto account = makeAccount(server.baseUrl(), testLogin);
            TestServerAsProxy proxy(server, account);
            QVERIFY(!account->sendsTransfersThroughCurl(server.url(QStringLiteral("/file"))));
            const TransferPathResult proxied = transferPathSend(account, "GET", server.url(QStringLiteral("/file")));
            QVERIFY(proxied.throughQt);
            QCOMPARE(proxied.error, QNetworkReply::NoError);
            // A client writes the full address in the request line only when it talks to a proxy.
            // Sent directly, the target would be just "/file".
            QVERIFY(server.lastRequest().target.startsWith("http://"));
        }
        // When the environment asks for Qt's layer.
        {
            TestServer server;
            QVERIFY(server.listen());
            auto account = makeAccount(server.baseUrl(), testLogin);
            qputenv("VYN_QT_TRANSFERS", "1");
            // The answer is stored and the variable removed before the check, because a failing
            // QVERIFY returns at once and would leave the variable set for the tests that follow.
            const bool throughCurl = account->sendsTransfersThroughCurl(server.url(QStringLiteral("/file")));
            qunsetenv("VYN_QT_TRANSFERS");
            QVERIFY(!throughCurl);
            // The same account answers differently once the variable is gone, so the environment
            // is read at each question and not kept from when the account was made.
            QVERIFY(account->sendsTransfersThroughCurl(server.url(QStringLiteral("/file"))));
            // Never to another server.
            QVERIFY(!account->sendsTransfersThroughCurl(QUrl(QStringLiteral("http://other.example/file"))));
        }
        // With a client certificate.
        {
            TestServer server;
            server.setAskForClientCertificate(true);
            QVERIFY(server.listenTls());
            server.setRoute("GET", QStringLiteral("/file"), HttpResponse::text(200, "content"));
            const SelfSignedCertificate client = SelfSignedCertificate::generate(QStringLiteral("client.example"));
            QVERIFY(!client.isNull());
            auto account = makeAccount(server.baseUrl());
            account->setDavUser(testUser);
            // The account was made without a login, so user and credentials are set by hand here:
            // the credentials have to bring the client certificate along.
            account->setCredentials(new CertifiedCredentials(testUser, testPassword, client));
            auto *handler = new ScriptedSslErrorHandler;
            // Lets the handler accept the server's self-signed certificate. Otherwise the
            // handshake would end there and say nothing about the client's.
            handler->accept = true;
            account->setSslErrorHandler(handler);
            const TransferPathResult certified = transferPathSend(account, "GET", server.url(QStringLiteral("/file")));
            QVERIFY(certified.throughQt);
            QCOMPARE(certified.error, QNetworkReply::NoError);
            // Compares what the server received in the handshake, which shows that the certificate
            // was really presented and not merely configured.
            QCOMPARE(server.lastRequest().clientCertificate, client.certificate());
        }
    }

    // Sends the same request twice. The first fails in libcurl's handshake and changes the
    // account's choice of layer; the second goes through Qt's layer, asks the handler once and
    // leaves an approval behind.
    void aRefusedServerCertificateLeavesItToTheUser()
    {
        // libcurl trusts what the system trusts, and asks no one: a certificate it refuses sends
        // the transfers through Qt's layer, which asks the user, whose answer then holds.
        TestServer server;
        QVERIFY(server.listenTls());
        server.setRoute("GET", QStringLiteral("/file"), HttpResponse::text(200, "content"));
        auto account = makeAccount(server.baseUrl(), testLogin);
        auto *handler = new ScriptedSslErrorHandler;
        handler->accept = true;
        account->setSslErrorHandler(handler);
        QVERIFY(account->sendsTransfersThroughCurl(server.url(QStringLiteral("/file"))));

        const TransferPathResult refused = transferPathSend(account, "GET", server.url(QStringLiteral("/file")));
        QVERIFY(refused.finished);
        QVERIFY(!refused.throughQt);
        QCOMPARE(refused.error, QNetworkReply::SslHandshakeFailedError);
        // The handshake failed before any HTTP was spoken, so neither the path nor the credentials
        // were sent.
        QVERIFY(server.requests("GET", QStringLiteral("/file")).isEmpty());
        QCOMPARE(handler->calls, 0);

        QVERIFY(!account->sendsTransfersThroughCurl(server.url(QStringLiteral("/file"))));
        const TransferPathResult asked = transferPathSend(account, "GET", server.url(QStringLiteral("/file")));
        QVERIFY(asked.throughQt);
        QCOMPARE(asked.error, QNetworkReply::NoError);
        QCOMPARE(handler->calls, 1);
        QVERIFY(!account->approvedCerts().isEmpty());
        // The approval does not bring libcurl back for this account: the answer stays no although
        // approvedCerts() is now filled.
        QVERIFY(!account->sendsTransfersThroughCurl(server.url(QStringLiteral("/file"))));
    }

    void approvedCertificatesReachLibcurl_data()
    {
        QTest::addColumn<bool>("serversOwn");
        QTest::newRow("the server's own: trusted") << true;
        QTest::newRow("another one: refused, left to the user") << false;
    }
    // The handler is there only to be counted: zero calls in both rows show that libcurl's path
    // does not turn to it, whether the transfer succeeds or fails.
    void approvedCertificatesReachLibcurl()
    {
        // A user who approved the server's self-signed certificate syncs through libcurl, which
        // takes the certificate as a trust anchor; no one is asked again. An approved
        // certificate is no licence for any other.
        QFETCH(bool, serversOwn);
        TestServer server;
        QVERIFY(server.listenTls());
        server.setRoute("GET", QStringLiteral("/file"), HttpResponse::text(200, "content"));
        auto account = makeAccount(server.baseUrl(), testLogin);
        auto *handler = new ScriptedSslErrorHandler;
        account->setSslErrorHandler(handler);
        account->setApprovedCerts({serversOwn ? server.certificate() : SelfSignedCertificate::generate().certificate()});
        // Yes in both rows: which certificate the server will present is not known before the
        // handshake, so a mismatch can only show in the transfer itself.
        QVERIFY(account->sendsTransfersThroughCurl(server.url(QStringLiteral("/file"))));

        const TransferPathResult result = transferPathSend(account, "GET", server.url(QStringLiteral("/file")));
        QVERIFY(result.finished);
        QVERIFY(!result.throughQt);
        QCOMPARE(handler->calls, 0);
        if (serversOwn) {
            QCOMPARE(result.error, QNetworkReply::NoError);
            QCOMPARE(result.body, QByteArray("content"));
            // Success leaves the choice as it was. In the other branch one refusal is enough to
            // turn it to Qt's layer.
            QVERIFY(account->sendsTransfersThroughCurl(server.url(QStringLiteral("/file"))));
        } else {
            QCOMPARE(result.error, QNetworkReply::SslHandshakeFailedError);
            QVERIFY(server.requests("GET", QStringLiteral("/file")).isEmpty());
            QVERIFY(!account->sendsTransfersThroughCurl(server.url(QStringLiteral("/file"))));
        }
    }

    void anApprovedCertificateLibcurlRefusesSendsTheFirstTransferThroughQt()
    {
        // Approved for its one fault (it is a client's certificate), it names the server: Qt's
        // layer accepts it, libcurl refuses it. No transfer fails for finding that out.
        TestServer server;
        // Set before listening, so that the server presents this certificate from its first
        // connection.
        server.setCertificate(SelfSignedCertificate::generate(QStringLiteral("127.0.0.1"), "clientAuth"));
        QVERIFY(server.listenTls());
        server.setRoute("GET", QStringLiteral("/file"), HttpResponse::text(200, "content"));
        auto account = makeAccount(server.baseUrl(), testLogin);
        auto *handler = new ScriptedSslErrorHandler;
        account->setSslErrorHandler(handler);
        account->setApprovedCerts({server.certificate()});

        const TransferPathResult result = transferPathSend(account, "GET", server.url(QStringLiteral("/file")));
        QVERIFY(result.finished);
        QCOMPARE(result.error, QNetworkReply::NoError);
        QCOMPARE(result.body, QByteArray("content"));
        // Already true for the first transfer, unlike with a certificate that was not approved,
        // where the first one fails and only the next goes through Qt.
        QVERIFY(result.throughQt);
        QCOMPARE(handler->calls, 0);
    }

    void libcurlTakesApprovedCertificatesThatNameTheServer_data()
    {
        QTest::addColumn<bool>("approved");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("trusted");
        // The test certificates name 127.0.0.1 and localhost.
        QTest::newRow("none approved") << false << QStringLiteral("files.example") << true;
        QTest::newRow("its address") << true << QStringLiteral("127.0.0.1") << true;
        QTest::newRow("its name, in other letter case") << true << QStringLiteral("LocalHost") << true;
        // Approved for another fault (the name): Qt's layer accepts exactly what was approved.
        QTest::newRow("another name") << true << QStringLiteral("files.example") << false;
    }
    void libcurlTakesApprovedCertificatesThatNameTheServer()
    {
        QFETCH(bool, approved);
        QFETCH(QString, host);
        QFETCH(bool, trusted);
        QList<QSslCertificate> certificates;
        if (approved)
            certificates.append(SelfSignedCertificate::instance().certificate());
        QCOMPARE(CurlTransfers::canTrust(certificates, host), trusted);
    }
};

VYN_TEST_CLASS(TestTransferPath)
#include "testtransferpath.moc"
