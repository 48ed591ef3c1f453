/*
 * Drives the browser login of Flow2Auth against a local TestServer, without a real browser.
 * makeFlow builds the server, an account pointing at it and the flow, and connects the flow's
 * status and result signals so that they fill m_outcome, while opened links land in m_opened. A
 * test then starts the flow, waits for the countdown that shows the token has arrived, triggers a
 * poll by hand with slotPollNow and compares what was recorded. Changed server replies must be
 * routed before the request they answer.
 */
#include "temporaryconfigdir.h"
#include "testregistry.h"
#include "loginflow.h"
#include "testserver.h"

#include "creds/flow2auth.h"

#include "libsync/account.h"
#include "libsync/creds/dummycredentials.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

// What the flow has signalled since the last cleanup. The two lists grow with each signal, so a
// test can check order and number, while the three strings hold the values of the latest result
// and are overwritten by the next one.
struct Outcome
{
    QList<QPair<Flow2Auth::PollStatus, int>> statuses;
    QList<Flow2Auth::Result> results;
    QString errorString;
    QString user;
    QString appPassword;
};

} // namespace

class TestFlow2Auth : public QObject
{
    Q_OBJECT
private:
    TemporaryConfigDir m_confDir;
    std::unique_ptr<TestServer> m_server;
    AccountPtr m_account;
    std::unique_ptr<Flow2Auth> m_flow;
    Outcome m_outcome;
    QList<QUrl> m_opened;

    void makeFlow(bool tls = false)
    {
        m_server = std::make_unique<TestServer>();
        QVERIFY(tls ? m_server->listenTls() : m_server->listen());
        m_account = Account::create();
        m_account->setUrl(m_server->baseUrl());
        m_account->setCredentials(new DummyCredentials);
        if (tls) {
            m_account->setApprovedCerts({m_server->certificate()});
        }
        m_flow = std::make_unique<Flow2Auth>(m_account.data(), nullptr);
        m_flow->setBrowserOpenerForTesting([this](const QUrl &url) {
            m_opened.append(url);
            return true;
        });
        connect(m_flow.get(), &Flow2Auth::statusChanged, this,
                [this](Flow2Auth::PollStatus status, int seconds) { m_outcome.statuses.append({status, seconds}); });
        connect(m_flow.get(), &Flow2Auth::result, this,
                [this](Flow2Auth::Result result, const QString &error, const QString &user, const QString &appPassword) {
                    m_outcome.results.append(result);
                    m_outcome.errorString = error;
                    m_outcome.user = user;
                    m_outcome.appPassword = appPassword;
                });
    }

    // Spins the event loop for up to ten seconds until the status has been recorded count times.
    // The whole list is counted, so an earlier entry satisfies it at once. To wait for a new one,
    // clear the list first or raise count: after one PollCountdown, a count of 2 waits for the
    // next.
    bool waitForStatus(Flow2Auth::PollStatus status, int count = 1)
    {
        return QTest::qWaitFor(
            [&] {
                return std::count_if(m_outcome.statuses.cbegin(), m_outcome.statuses.cend(), [status](const auto &s) { return s.first == status; })
                    >= count;
            },
            10000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_confDir.start());
    }

    void cleanup()
    {
        // Torn down against the order of construction: the flow was given a raw pointer to the
        // account, and the account points at the server. m_outcome and m_opened are emptied last,
        // when no flow is left to write to them.
        m_flow.reset();
        m_account.reset();
        m_server.reset();
        m_outcome = {};
        m_opened.clear();
    }

    void pendingThenSuccess()
    {
        makeFlow();
        QVERIFY(m_flow->authorisationLink().isEmpty());
        m_flow->slotPollNow(); // no token yet: nothing happens
        m_flow->start();
        // Read without waiting, so start must signal FetchingToken before it returns. Being the
        // first entry, it also shows that the slotPollNow above signalled nothing.
        QCOMPARE(m_outcome.statuses.first().first, Flow2Auth::FetchingToken);
        QVERIFY(waitForStatus(Flow2Auth::PollCountdown));
        QCOMPARE(m_outcome.statuses.at(1), qMakePair(Flow2Auth::PollCountdown, 3));
        QCOMPARE(m_opened.size(), 1);
        QCOMPARE(m_opened.first(), m_flow->authorisationLink());
        QCOMPARE(m_flow->authorisationLink(), m_server->loginFlow()->lastLoginUrl());

        // Not logged in yet: the server answers 404, which is no error.
        m_outcome.statuses.clear();
        // The list was emptied first, so the wait below ends with this poll's countdown and not
        // with the one that followed the token.
        m_flow->slotPollNow();
        QVERIFY(waitForStatus(Flow2Auth::PollCountdown));
        QCOMPARE(m_outcome.statuses, (QList<QPair<Flow2Auth::PollStatus, int>>{{Flow2Auth::PollNow, 0}, {Flow2Auth::PollCountdown, 3}}));
        QVERIFY(m_outcome.results.isEmpty());

        m_server->loginFlow()->grant(QStringLiteral("alice"), QStringLiteral("app-password"));
        m_flow->slotPollNow();
        QTRY_COMPARE(m_outcome.results.size(), 1);
        QCOMPARE(m_outcome.results.first(), Flow2Auth::LoggedIn);
        QCOMPARE(m_outcome.user, QStringLiteral("alice"));
        QCOMPARE(m_outcome.appPassword, QStringLiteral("app-password"));
        // A finished login drops the link. The account keeps its URL, because the server named
        // itself; a trailing slash may differ and is ignored.
        QVERIFY(m_flow->authorisationLink().isEmpty());
        QCOMPARE(m_account->url().toString(QUrl::StripTrailingSlash), m_server->baseUrl().toString(QUrl::StripTrailingSlash));
    }

    // start is not called here: copying fetches the token by itself, and the exact list below
    // shows that the link is copied after the token has arrived.
    void copyLinkPutsTheLinkOnTheClipboard()
    {
        makeFlow();
        m_flow->copyLinkToClipboard();
        QVERIFY(waitForStatus(Flow2Auth::LinkCopied));
        QCOMPARE(m_outcome.statuses,
                 (QList<QPair<Flow2Auth::PollStatus, int>>{{Flow2Auth::FetchingToken, 0}, {Flow2Auth::PollCountdown, 3}, {Flow2Auth::LinkCopied, 0}}));
        QVERIFY(m_opened.isEmpty());
        QCOMPARE(QGuiApplication::clipboard()->text(), m_flow->authorisationLink().toString(QUrl::FullyEncoded));
    }

    void browserThatCannotOpenKeepsPolling()
    {
        makeFlow();
        m_flow->setBrowserOpenerForTesting([](const QUrl &) { return false; });
        m_flow->start();
        QTRY_COMPARE(m_outcome.results.size(), 1);
        QCOMPARE(m_outcome.results.first(), Flow2Auth::NotSupported);
        // Unlike after LoggedIn, the link stays, so the login page can still be reached another
        // way.
        QVERIFY(!m_flow->authorisationLink().isEmpty());
    }

    // Three ways a poll can fail: an HTTP error status, a body that is not JSON, and a JSON body
    // with an error field. The last row expects a general message, so the server's own text "bad
    // token" does not reach the user.
    void pollErrors_data()
    {
        QTest::addColumn<HttpResponse>("pollReply");
        QTest::addColumn<QString>("errorText");
        QTest::newRow("maintenance") << HttpResponse::text(503, "maintenance")
                                     << "The server is temporarily unavailable because it is in maintenance mode. Please try again once maintenance has finished.";
        QTest::newRow("malformed") << HttpResponse::text(200, "this is not json")
                                   << "We couldn't parse the server response. Please try connecting again later or contact your server administrator if the issue continues.";
        QTest::newRow("json error") << HttpResponse::json(400, QJsonObject{{"error", "bad token"}})
                                    << "An unexpected error occurred when trying to access the server. Please try to access it again later or contact your server administrator if the issue continues.";
    }
    void pollErrors()
    {
        QFETCH(HttpResponse, pollReply);
        QFETCH(QString, errorText);
        makeFlow();
        // Overrides the poll reply alone. The token request still goes to the server's login flow,
        // so the failure comes at the poll and not at the start.
        m_server->setRoute("POST", QStringLiteral("/index.php/login/v2/poll"), pollReply);
        m_flow->start();
        QVERIFY(waitForStatus(Flow2Auth::PollCountdown));
        m_flow->slotPollNow();
        QTRY_COMPARE(m_outcome.results.size(), 1);
        QCOMPARE(m_outcome.results.first(), Flow2Auth::Error);
        QCOMPARE(m_outcome.errorString, errorText);
        // Polling goes on after a reported error.
        QVERIFY(waitForStatus(Flow2Auth::PollCountdown, 2));
        QCOMPARE(m_outcome.statuses.last(), qMakePair(Flow2Auth::PollCountdown, 3));
    }

    // The reply carries a poll token and endpoint but no login link. The flow then stops after
    // FetchingToken with neither a result nor a link.
    void tokenReplyWithoutLoginEndsSilently()
    {
        makeFlow();
        m_server->setRoute("POST", QStringLiteral("/index.php/login/v2"),
                           HttpResponse::json(200, QJsonObject{{"poll", QJsonObject{{"token", "t"}, {"endpoint", m_server->url("/poll").toString()}}}}));
        m_flow->start();
        QVERIFY(QTest::qWaitFor([this] { return m_server->requests().size() == 1; }, 5000));
        // An absence cannot be waited for. The request is known to have arrived, and the extra 100
        // ms leave time for the reply to be handled before checking that nothing more was
        // signalled.
        QTest::qWait(100);
        QVERIFY(m_outcome.results.isEmpty());
        QCOMPARE(m_outcome.statuses, (QList<QPair<Flow2Auth::PollStatus, int>>{{Flow2Auth::FetchingToken, 0}}));
        QVERIFY(m_flow->authorisationLink().isEmpty());
    }

    void tokenWithSpecialCharactersSurvivesThePoll()
    {
        // Holds characters with a meaning in form data. Sent raw, it would be cut at the ampersand
        // and read back as "a". QUrlQuery leaves a plus sign as it is, so a space encoded as plus
        // would fail the comparison too.
        const QString token = QStringLiteral("a&b=c#d%e+f g");
        QCOMPARE(QUrlQuery(QString::fromLatin1(Flow2Auth::pollRequestBody(token))).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded), token);

        makeFlow();
        m_server->setRoute("POST", QStringLiteral("/index.php/login/v2"),
                           HttpResponse::json(200, QJsonObject{{"poll", QJsonObject{{"token", token}, {"endpoint", m_server->url("/poll").toString()}}},
                                                               {"login", m_server->url("/login").toString()}}));
        QString received;
        m_server->setRoute("POST", QStringLiteral("/poll"), [this, &received](const HttpRequest &request) {
            received = QUrlQuery(QString::fromLatin1(request.body)).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
            return HttpResponse::json(200, QJsonObject{{"server", m_server->baseUrl().toString()}, {"loginName", "bob"}, {"appPassword", "pw"}});
        });
        m_flow->start();
        QVERIFY(waitForStatus(Flow2Auth::PollCountdown));
        m_flow->slotPollNow();
        QTRY_COMPARE(m_outcome.results.size(), 1);
        QCOMPARE(received, token);
        QCOMPARE(m_outcome.results.first(), Flow2Auth::LoggedIn);
        const auto poll = m_server->requests("POST", QStringLiteral("/poll")).first();
        QCOMPARE(poll.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    }

    /// The test server's login flow, answering as if it were reached at another address: only
    /// a server of the account's own scheme, host and port may take the account.
    void loginNamingAnotherServer_data()
    {
        // The port is given as an offset, because the server's real port is known only at run
        // time: with port 40000, offset 1 names 40001. The first three rows each change one part
        // of the address, and localhost counts as another host than 127.0.0.1.
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("portOffset");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("another port") << "http" << "127.0.0.1" << 1 << false;
        QTest::newRow("another host") << "http" << "localhost" << 0 << false;
        QTest::newRow("another scheme") << "https" << "127.0.0.1" << 0 << false;
        QTest::newRow("the account's own server") << "http" << "127.0.0.1" << 0 << true;
    }
    void loginNamingAnotherServer()
    {
        QFETCH(QString, scheme);
        QFETCH(QString, host);
        QFETCH(int, portOffset);
        QFETCH(bool, accepted);
        makeFlow();
        QUrl named;
        named.setScheme(scheme);
        named.setHost(host);
        named.setPort(m_server->port() + portOffset);
        m_server->setRoute("POST", QStringLiteral("/index.php/login/v2/poll"),
                           [this, named](const HttpRequest &request) { return m_server->loginFlow()->handle(request, named); });
        const QUrl before = m_account->url();

        m_flow->start();
        QVERIFY(waitForStatus(Flow2Auth::PollCountdown));
        m_server->loginFlow()->grant(QStringLiteral("alice"), QStringLiteral("app-password"));
        m_flow->slotPollNow();
        QTRY_COMPARE(m_outcome.results.size(), 1);
        // The link is gone whether the named server was accepted or refused, since either answer
        // ends the login.
        QVERIFY(m_flow->authorisationLink().isEmpty());
        if (accepted) {
            QCOMPARE(m_outcome.results.first(), Flow2Auth::LoggedIn);
            QCOMPARE(m_account->url().toString(QUrl::StripTrailingSlash), named.toString(QUrl::StripTrailingSlash));
            return;
        }
        QCOMPARE(m_outcome.results.first(), Flow2Auth::Error);
        // The message has to show the refused address. The credentials were granted, yet must not
        // be passed on with the error, and the account URL stays as it was.
        QVERIFY2(m_outcome.errorString.contains(named.toDisplayString()), qPrintable(m_outcome.errorString));
        QVERIFY(m_outcome.user.isEmpty());
        QVERIFY(m_outcome.appPassword.isEmpty());
        QCOMPARE(m_account->url(), before);
        // The token is used up: nothing is polled any more.
        const qsizetype polls = m_server->requests("POST", QStringLiteral("/index.php/login/v2/poll")).size();
        m_flow->slotPollNow();
        QTest::qWait(100);
        QCOMPARE(m_server->requests("POST", QStringLiteral("/index.php/login/v2/poll")).size(), polls);
    }

    void httpServerDuringHttpsLoginIsRefused()
    {
        makeFlow(true);
        QCOMPARE(m_account->url().scheme(), QStringLiteral("https"));
        // Same host and port as the account, with only the scheme changed to http. The fixed reply
        // below needs no grant, as it bypasses the server's login flow.
        QUrl plain = m_server->baseUrl();
        plain.setScheme(QStringLiteral("http"));
        m_server->setRoute("POST", QStringLiteral("/index.php/login/v2/poll"),
                           HttpResponse::json(200, QJsonObject{{"server", plain.toString()}, {"loginName", "mallory"}, {"appPassword", "pw"}}));
        m_flow->start();
        QVERIFY(waitForStatus(Flow2Auth::PollCountdown));
        m_flow->slotPollNow();
        QTRY_COMPARE(m_outcome.results.size(), 1);
        QCOMPARE(m_outcome.results.first(), Flow2Auth::Error);
        QVERIFY(m_outcome.errorString.startsWith(QStringLiteral("The returned server URL does not start with HTTPS")));
        QCOMPARE(m_account->url().scheme(), QStringLiteral("https"));
        QVERIFY(m_outcome.user.isEmpty());
    }
};

VYN_TEST_CLASS(TestFlow2Auth)
#include "testflow2auth.moc"
