#include "networktestutils.h"
#include "testregistry.h"

#include "selfsignedcertificate.h"

#include "libsync/abstractsslerrorhandler.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

/// What became of one transfer request. The reply itself goes once it has finished: a manager
/// the account replaced is deleted with its replies once they have all ended.
struct TransferOutcome
{
    QNetworkAccessManager *manager = nullptr;
    bool finished = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
};
using TransferReplies = std::vector<std::shared_ptr<TransferOutcome>>;

/// Sends @p count transfer GETs of @p url at once.
TransferReplies sendTransfers(const AccountPtr &account, const QUrl &url, int count)
{
    TransferReplies outcomes;
    for (int i = 0; i < count; ++i) {
        auto outcome = std::make_shared<TransferOutcome>();
        QNetworkReply *reply = account->sendTransferRequest("GET", url, QNetworkRequest());
        outcome->manager = reply->manager();
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, outcome] {
            outcome->finished = true;
            outcome->error = reply->error();
            outcome->body = reply->readAll();
            reply->deleteLater();
        });
        outcomes.push_back(outcome);
    }
    return outcomes;
}

[[nodiscard]] bool waitForTransfers(const TransferReplies &outcomes)
{
    const auto allFinished = [&outcomes] {
        return std::all_of(outcomes.cbegin(), outcomes.cend(), [](const auto &outcome) { return outcome->finished; });
    };
    return QTest::qWaitFor(allFinished, 10000);
}

QSet<QNetworkAccessManager *> managersOf(const TransferReplies &outcomes)
{
    QSet<QNetworkAccessManager *> managers;
    for (const auto &outcome : outcomes)
        managers.insert(outcome->manager);
    return managers;
}

} // namespace

/// File transfers spread over several network access managers of the account: each of them must
/// act as the account's own one does (credentials, cookies, TLS decisions, proxy) and follow it.
/// (Transfers that libcurl can carry take that way; these go through Qt's layer throughout.)
class TestTransferManagers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { qputenv("VYN_QT_TRANSFERS", "1"); }
    void cleanupTestCase() { qunsetenv("VYN_QT_TRANSFERS"); }

    void transfersSpreadAndCarryTheAccountsCredentialsAndCookies()
    {
        TestServer server;
        QVERIFY(server.listen());
        server.setBasicAuth(testUser, testPassword);
        // Slow enough that the transfers overlap: each goes to the least busy manager.
        server.setRoute("GET", QStringLiteral("/file"), HttpResponse::text(200, "content").withDelay(std::chrono::milliseconds(200)));
        HttpResponse login = HttpResponse::text(200, "welcome");
        login.setHeader("Set-Cookie", "session=abc; Path=/");
        server.setRoute("GET", QStringLiteral("/login"), login);
        auto account = makeAccount(server.baseUrl(), testLogin);
        account->setTransferAccessManagerCount(3);

        // A cookie the server set on the account's own manager goes with every transfer.
        std::unique_ptr<QNetworkReply> first(account->sendRawRequest("GET", server.url(QStringLiteral("/login"))));
        QVERIFY(QSignalSpy(first.get(), &QNetworkReply::finished).wait(5000));

        const TransferReplies replies = sendTransfers(account, server.url(QStringLiteral("/file")), 6);
        QVERIFY(waitForTransfers(replies));
        QCOMPARE(managersOf(replies).size(), 3);
        QVERIFY(managersOf(replies).contains(account->networkAccessManager()));
        for (const auto &reply : replies) {
            QCOMPARE(reply->error, QNetworkReply::NoError);
            QCOMPARE(reply->body, QByteArray("content"));
        }
        const auto sent = server.requests("GET", QStringLiteral("/file"));
        QCOMPARE(sent.size(), 6);
        for (const auto &request : sent) {
            QCOMPARE(request.basicCredentials().first, testUser);
            QVERIFY2(request.header("Cookie").contains("session=abc"), request.header("Cookie").constData());
        }

        // And one set on a transfer goes with the account's own requests.
        HttpResponse renewed = HttpResponse::text(200, "content");
        renewed.setHeader("Set-Cookie", "renewed=yes; Path=/");
        server.setRoute("GET", QStringLiteral("/file"), renewed);
        TransferReplies more = sendTransfers(account, server.url(QStringLiteral("/file")), 3);
        QVERIFY(waitForTransfers(more));
        std::unique_ptr<QNetworkReply> own(account->sendRawRequest("GET", server.url(QStringLiteral("/login"))));
        QVERIFY(QSignalSpy(own.get(), &QNetworkReply::finished).wait(5000));
        QVERIFY(server.lastRequest().header("Cookie").contains("renewed=yes"));

        // A cleared jar is cleared for every transfer too.
        account->clearCookieJar();
        more = sendTransfers(account, server.url(QStringLiteral("/file")), 3);
        QVERIFY(waitForTransfers(more));
        for (const auto &request : server.requests("GET", QStringLiteral("/file")).mid(9))
            QVERIFY2(!request.hasHeader("Cookie"), request.header("Cookie").constData());
    }

    void certificateDecisionsHoldOnEveryManager_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("refused") << false;
        QTest::newRow("approved") << true;
    }
    void certificateDecisionsHoldOnEveryManager()
    {
        QFETCH(bool, accept);
        TestServer server;
        server.setAskForClientCertificate(true);
        QVERIFY(server.listenTls());
        server.setRoute("GET", QStringLiteral("/file"), HttpResponse::text(200, "content").withDelay(std::chrono::milliseconds(100)));
        const SelfSignedCertificate client = SelfSignedCertificate::generate(QStringLiteral("client.example"));
        QVERIFY(!client.isNull());
        auto account = makeAccount(server.baseUrl());
        account->setDavUser(testUser);
        account->setCredentials(new CertifiedCredentials(testUser, testPassword, client));
        account->setTransferAccessManagerCount(3);
        auto *handler = new ScriptedSslErrorHandler;
        handler->accept = accept;
        account->setSslErrorHandler(handler);

        // The user is asked once, on whichever manager meets the certificate first; the answer
        // holds on the others.
        TransferReplies replies = sendTransfers(account, server.url(QStringLiteral("/file")), 6);
        QVERIFY(waitForTransfers(replies));
        replies = sendTransfers(account, server.url(QStringLiteral("/file")), 6);
        QVERIFY(waitForTransfers(replies));
        QCOMPARE(managersOf(replies).size(), 3);
        QCOMPARE(handler->calls, 1);
        for (const auto &reply : replies)
            QCOMPARE(reply->error == QNetworkReply::NoError, accept);
        const auto sent = server.requests("GET", QStringLiteral("/file"));
        QCOMPARE(sent.size(), accept ? 12 : 0);
        // Every manager presents the account's client certificate.
        for (const auto &request : sent)
            QCOMPARE(request.clientCertificate, client.certificate());
    }

    void replacedManagersLetTheirTransfersEnd()
    {
        TestServer server;
        QVERIFY(server.listen());
        server.setBasicAuth(testUser, testPassword);
        HttpResponse slow = HttpResponse::text(200, "content").withDelay(std::chrono::milliseconds(300));
        // Cookies that arrive after the managers were replaced must not reach a jar that went.
        slow.setHeader("Set-Cookie", "late=1; Path=/");
        server.setRoute("GET", QStringLiteral("/file"), slow);
        auto account = makeAccount(server.baseUrl(), testLogin);
        account->setTransferAccessManagerCount(3);

        const auto replaceBy = [&](int step) {
            switch (step) {
            case 0:
                account->resetNetworkAccessManager();
                break;
            case 1:
                account->clearQNAMCache();
                break;
            case 2:
                account->setCredentials(new HttpCredentials(testUser, testPassword));
                break;
            default:
                account.reset(); // the account goes while its transfers run
                break;
            }
        };
        for (int step = 0; step < 4; ++step) {
            server.clearRequests();
            const TransferReplies replies = sendTransfers(account, server.url(QStringLiteral("/file")), 6);
            QCOMPARE(managersOf(replies).size(), 3);
            QVERIFY(server.waitForRequests(6));
            replaceBy(step);
            QVERIFY(waitForTransfers(replies));
            for (const auto &reply : replies) {
                QCOMPARE(reply->error, QNetworkReply::NoError);
                QCOMPARE(reply->body, QByteArray("content"));
            }
            if (account) {
                // Fresh managers take the next transfers, with the account's credentials.
                const TransferReplies next = sendTransfers(account, server.url(QStringLiteral("/file")), 3);
                QVERIFY(waitForTransfers(next));
                for (const auto &reply : next)
                    QCOMPARE(reply->error, QNetworkReply::NoError);
                QCOMPARE(server.lastRequest().basicCredentials().first, testUser);
            }
        }
    }

    void throughAProxyTransfersAskForItsCredentialsOnce()
    {
        // The test server doubles as the forward proxy. Through it, transfers keep to the
        // account's own manager: each further manager would ask the user for the proxy's
        // credentials again.
        TestServer server;
        QVERIFY(server.listen());
        server.setRoute("GET", QStringLiteral("/file"), HttpResponse::text(200, "content").withDelay(std::chrono::milliseconds(100)));
        auto account = makeAccount(server.baseUrl(), testLogin);
        account->setTransferAccessManagerCount(3);
        const TransferReplies direct = sendTransfers(account, server.url(QStringLiteral("/file")), 6);
        QVERIFY(waitForTransfers(direct));
        QCOMPARE(managersOf(direct).size(), 3);

        TestServerAsProxy proxy(server, account);
        const TransferReplies proxied = sendTransfers(account, server.url(QStringLiteral("/file")), 6);
        QVERIFY(waitForTransfers(proxied));
        QCOMPARE(managersOf(proxied), QSet<QNetworkAccessManager *>{account->networkAccessManager()});
        for (const auto &reply : proxied)
            QCOMPARE(reply->error, QNetworkReply::NoError);
        QCOMPARE(proxy.asked, 1);
        for (const auto &request : server.requests("GET", QStringLiteral("/file")).mid(6))
            QVERIFY(request.target.startsWith("http://")); // through the proxy

        // Told to use no proxy, every manager goes direct.
        server.setProxyAuth(QString(), QString());
        account->networkAccessManager()->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        const TransferReplies again = sendTransfers(account, server.url(QStringLiteral("/file")), 6);
        QVERIFY(waitForTransfers(again));
        QCOMPARE(managersOf(again).size(), 3);
        for (const auto &reply : again) {
            QCOMPARE(reply->error, QNetworkReply::NoError);
            QCOMPARE(reply->manager->proxy().type(), QNetworkProxy::NoProxy);
        }
    }
};

VYN_TEST_CLASS(TestTransferManagers)
#include "testtransfermanagers.moc"
