/*
 * Runs ConnectionValidator against a test server and compares the status, the error texts and the
 * requests that reached the server. init() gives a test a fresh ServerAccount with a
 * ScriptedAccountState built over its account; a test changes the server's answers or the account
 * first and starts the check afterwards. run() drives the validator through the event loop and
 * folds its connectionResult signal into a Report. Two tests connect the validator themselves, one
 * because it has no account, the other because it must get hold of a job inside the running check.
 * The remaining ones call static functions of the validator and of LocalNetworkPermission
 * directly.
 */
#include "scriptedaccountstate.h"
#include "temporaryconfigdir.h"
#include "testregistry.h"
#include "serveraccount.h"

#include "accountstate.h"
#include "connectionvalidator.h"

#include "libsync/account.h"
#include "libsync/checkredirectcostfreeurljob.h"
#include "libsync/creds/dummycredentials.h"
#include "libsync/creds/httpcredentials.h"
#include "platform/localnetwork/localnetworkpermission.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

// A WebDAV error that carries the exception class for unsigned terms and a message. In failures()
// this body yields NeedToSignTermsOfService and its message shows up among the errors, while a 403
// with the body "forbidden" ends as Timeout. The body decides there, not the status code.
HttpResponse termsNotSignedReply()
{
    // The doubled backslashes are C++ escapes: the server sends
    // QUA\TermsOfService\TermsNotSignedException with single ones.
    return HttpResponse::text(403,
                              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                              "<d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">"
                              "<s:exception>QUA\\TermsOfService\\TermsNotSignedException</s:exception>"
                              "<s:message>Terms of service not signed!</s:message></d:error>",
                              "application/xml; charset=utf-8");
}

} // namespace

// QTest calls init() and cleanup() around each test function and also around each data row, so
// routes, the account URL and the permission decision set by one row do not reach the next.
class TestConnectionValidator : public QObject
{
    Q_OBJECT
private:
    TemporaryConfigDir m_confDir;
    // Holds the server, the account and its login. m_state is built over this account, so it is
    // made after the fixture and released before it.
    std::unique_ptr<ServerAccount> m_fixture;
    AccountStatePtr m_state;

    // What connectionResult delivered. The starting values, Undefined and 0, stay in place when no
    // signal comes, so a silent validator cannot pass for one that reported.
    struct Report
    {
        ConnectionValidator::Status status = ConnectionValidator::Undefined;
        QStringList errors;
        // Number of reports received; 1 is the expected value, and run() sets -1 when the
        // validator outlives its report.
        int count = 0;
    };

    /// Runs one check and waits for its report (and a little longer, to see a second one).
    Report run(bool full = true)
    {
        // The lambda below writes into this local through a reference, which works because the
        // function keeps spinning the event loop here while the validator reports.
        Report report;
        auto *validator = new ConnectionValidator(m_state, {});
        // The validator deletes itself, so the raw pointer must not be used after the report. The
        // QPointer turns null on destruction and lets the second wait notice it without touching
        // freed memory.
        QPointer<ConnectionValidator> guard(validator);
        connect(validator, &ConnectionValidator::connectionResult, this, [&report](ConnectionValidator::Status status, const QStringList &errors) {
            report.status = status;
            report.errors = errors;
            ++report.count;
        });
        // The full check goes from the redirect probe and status.php through the login to
        // capabilities, terms and user record. The other entry point does the login step alone,
        // which is a single PROPFIND.
        if (full) {
            validator->checkServerAndAuth();
        } else {
            validator->checkAuthentication();
        }
        // qWaitFor processes events while it waits, which is what lets replies and signals arrive,
        // and returns as soon as a report is in. After 15 seconds it merely warns; the caller's
        // comparison then fails on the untouched Undefined status.
        if (!QTest::qWaitFor([&report] { return report.count > 0; }, 15000)) {
            qWarning("The validator did not report");
        }
        // It deletes itself after reporting; a second report would arrive before that.
        if (!QTest::qWaitFor([&guard] { return guard.isNull(); }, 5000)) {
            qWarning("The validator did not delete itself");
            // Overwrites the count so that a caller comparing it with 1 fails, even though the
            // status itself was delivered.
            report.count = -1;
        }
        return report;
    }

private Q_SLOTS:
    // Runs once before the first test. If the QVERIFY fails, QTest runs none of the test
    // functions.
    void initTestCase()
    {
        QVERIFY(m_confDir.start());
    }

    void init()
    {
        m_fixture = std::make_unique<ServerAccount>();
        QVERIFY(m_fixture->start());
        // setPublicPaths() is given the complete list, so the present paths are read first and the
        // path of the redirect probe is appended to them.
        m_fixture->server.setPublicPaths(m_fixture->server.publicPaths() << QStringLiteral("/index.php/204"));
        m_state = AccountStatePtr(new ScriptedAccountState(m_fixture->account));
    }

    void cleanup()
    {
        // The decision is static and would outlive this test's account; an empty function removes
        // what timeoutNamesADeniedLocalNetwork() installed.
        LocalNetworkPermission::setDecisionForTesting({});
        // The state goes first because it was built over the account that the fixture holds.
        m_state.reset();
        m_fixture.reset();
    }

    void fullCheckConnects()
    {
        // The version sits three levels deep, under core, status and version; the check must carry
        // it from there into the account's serverVersion().
        QJsonObject caps{{"core", QJsonObject{{"status", QJsonObject{{"version", "31.0.2"}}}}}};
        m_fixture->server.setCapabilities(caps);
        m_fixture->server.setUserRecord(QJsonObject{{"id", m_fixture->login.user}, {"display-name", "The Admin"}});
        // The spy has to exist before run(), as it records just the emissions that happen after
        // its construction.
        QSignalSpy capabilitiesChanged(m_fixture->account.data(), &Account::capabilitiesChanged);

        const auto report = run();
        QCOMPARE(report.status, ConnectionValidator::Connected);
        QVERIFY(report.errors.isEmpty());
        QCOMPARE(report.count, 1);
        QCOMPARE(m_fixture->account->serverVersion(), QStringLiteral("31.0.2"));
        QCOMPARE(m_fixture->account->davDisplayName(), QStringLiteral("The Admin"));
        // A lower bound, because the number of emissions during one check is not part of what is
        // tested, while the requests below are pinned to exactly one each.
        QVERIFY(capabilitiesChanged.count() >= 1);
        QCOMPARE(m_fixture->server.requests("GET", QStringLiteral("/ocs/v1.php/cloud/capabilities")).size(), 1);
        QCOMPARE(m_fixture->server.requests("GET", QStringLiteral("/ocs/v2.php/apps/terms_of_service/terms")).size(), 1);
        QCOMPARE(m_fixture->server.requests("GET", QStringLiteral("/ocs/v1.php/cloud/user")).size(), 1);
    }

    /// The user step reads the record and the avatar through the user-info poller; the account
    /// takes the server's letter case of its user id.
    void userStepTakesTheRecordAndTheAvatar()
    {
        // The record spells the login name in upper case: a login of "admin" comes back as
        // "ADMIN", and the account has to adopt that spelling.
        m_fixture->server.setUserRecord(QJsonObject{{"id", m_fixture->login.user.toUpper()}, {"display-name", "The Admin"}});

        const auto report = run();
        QCOMPARE(report.status, ConnectionValidator::Connected);
        QCOMPARE(report.count, 1);
        QCOMPARE(m_fixture->account->davUser(), m_fixture->login.user.toUpper());
        QCOMPARE(m_fixture->server.requests("GET", QStringLiteral("/ocs/v1.php/cloud/user")).size(), 1);
        // The avatar path already contains the adopted spelling, so this request can only have
        // been made after the user record was read.
        QCOMPARE(m_fixture->server.requests("GET", QStringLiteral("/index.php/avatar/%1/128").arg(m_fixture->login.user.toUpper())).size(), 1);
        // The poller went with the validator: nothing more is asked.
        QTest::qWait(100);
        QCOMPARE(m_fixture->server.requests("GET", QStringLiteral("/ocs/v1.php/cloud/user")).size(), 1);
    }

    // Leaves out the probe, status.php and the later steps. requests() without arguments counts
    // everything the server received, so one stray request of another kind would fail the test
    // too.
    void credentialsOnlyCheckMakesOneRequest()
    {
        const auto report = run(false);
        QCOMPARE(report.status, ConnectionValidator::Connected);
        QCOMPARE(m_fixture->server.requests().size(), 1);
        QCOMPARE(m_fixture->server.requests().first().method, QByteArray("PROPFIND"));
    }

    // Each row replaces the answer of one route and names the status the full check must end with.
    // The statuses travel as int, and failures() casts the reported one the same way. An empty
    // errorText means that no particular text is looked for.
    void failures_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<HttpResponse>("response");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("errorText");

        // Must match the DAV path of the fixture's account. With a different user name the
        // PROPFIND rows would override a route that is not requested, and the check would go on to
        // Connected.
        const QString dav = QStringLiteral("/remote.php/dav/files/admin/");
        QTest::newRow("redirect probe 302") << QByteArray("GET") << "/index.php/204" << HttpResponse::redirect(302, "/elsewhere")
                                            << int(ConnectionValidator::StatusRedirect) << QString();
        // A 304 has no target to go to, yet the probe treats it like the 302 above.
        QTest::newRow("redirect probe 304") << QByteArray("GET") << "/index.php/204" << HttpResponse::text(304, "")
                                            << int(ConnectionValidator::StatusRedirect) << QString();
        QTest::newRow("status missing") << QByteArray("GET") << "/status.php" << HttpResponse::text(404, "nope")
                                        << int(ConnectionValidator::StatusNotFound) << QString();
        // A 200 alone is not enough: a body that is not a status document ends like the 404 in the
        // row before.
        QTest::newRow("status not a server") << QByteArray("GET") << "/status.php" << HttpResponse::text(200, "<html></html>")
                                             << int(ConnectionValidator::StatusNotFound) << QString();
        QTest::newRow("propfind 401") << QByteArray("PROPFIND") << dav << HttpResponse::text(401, "")
                                      << int(ConnectionValidator::CredentialsWrong) << "The provided credentials are not correct";
        QTest::newRow("propfind 403 terms") << QByteArray("PROPFIND") << dav << termsNotSignedReply()
                                            << int(ConnectionValidator::NeedToSignTermsOfService) << "Terms of service not signed!";
        // A 403 without the terms exception gets no status of its own and ends as Timeout, like
        // the 500 further down; the 503 has its own, ServiceUnavailable.
        QTest::newRow("propfind 403 other") << QByteArray("PROPFIND") << dav << HttpResponse::text(403, "forbidden")
                                            << int(ConnectionValidator::Timeout) << QString();
        QTest::newRow("propfind 503") << QByteArray("PROPFIND") << dav << HttpResponse::text(503, "busy")
                                      << int(ConnectionValidator::ServiceUnavailable) << QString();
        QTest::newRow("propfind 500") << QByteArray("PROPFIND") << dav << HttpResponse::text(500, "boom")
                                      << int(ConnectionValidator::Timeout) << QString();
        // Here the PROPFIND succeeds and a later step finds hasSigned set to false in a successful
        // reply. The status equals that of the 403 terms row although another request leads to it.
        QTest::newRow("terms not signed")
            << QByteArray("GET") << "/ocs/v2.php/apps/terms_of_service/terms"
            << TestServer::ocsResponse(200, "OK", QJsonObject{{"hasSigned", false}}) << int(ConnectionValidator::NeedToSignTermsOfService) << QString();
    }
    void failures()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(HttpResponse, response);
        QFETCH(int, status);
        QFETCH(QString, errorText);

        // The other routes keep their normal answers, so the check passes the earlier steps and
        // stops at the one this row replaces.
        m_fixture->server.setRoute(method, path, response);
        const auto report = run();
        QCOMPARE(int(report.status), status);
        QCOMPARE(report.count, 1);
        if (!errorText.isEmpty()) {
            // The errors may hold more than the expected text, so they are joined and searched
            // instead of compared; the joined string also serves as the failure message.
            QVERIFY2(report.errors.join(QLatin1Char('\n')).contains(errorText), qPrintable(report.errors.join(QLatin1Char('\n'))));
        }
        // A 503 is reported with the status alone, without text for the user.
        if (status == ConnectionValidator::ServiceUnavailable) {
            QVERIFY(report.errors.isEmpty());
        }
        // Both StatusNotFound rows must give exactly one message, whether status.php was missing
        // or unreadable.
        if (status == ConnectionValidator::StatusNotFound) {
            QCOMPARE(report.errors.size(), 1);
        }
    }

    // The version is taken from status.php before the check stops, and no PROPFIND is sent to the
    // DAV prefix while maintenance is on.
    void maintenanceStillStoresTheVersion()
    {
        m_fixture->server.setMaintenance(true);
        const auto report = run();
        QCOMPARE(report.status, ConnectionValidator::MaintenanceMode);
        QVERIFY(!m_fixture->account->serverVersion().isEmpty());
        QVERIFY(m_fixture->server.requests("PROPFIND", m_fixture->server.davPrefix()).isEmpty());
    }

    // What precedes status.php in the redirect target becomes the account's new address:
    // /status.php leading to /sub/status.php turns the base URL into the base URL plus /sub. The
    // change must ask for saving exactly once.
    void statusMovedWithinTheHostMovesTheAccount()
    {
        m_fixture->server.setRoute("GET", QStringLiteral("/status.php"), HttpResponse::redirect(301, "/sub/status.php"));
        m_fixture->server.setRoute("GET", QStringLiteral("/sub/status.php"), HttpResponse::json(200, m_fixture->server.status()));
        QSignalSpy saveWanted(m_fixture->account.data(), &Account::wantsAccountSaved);

        // The report is not looked at; the account's URL and the save request are the result here.
        run();
        QCOMPARE(m_fixture->account->url(), m_fixture->server.url(QStringLiteral("/sub")));
        QCOMPARE(saveWanted.count(), 1);
    }

    void statusFoundElsewhereIsOnlyReported_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<int>("status");
        // The status document answers under another host name of this machine.
        QTest::newRow("other host") << false << int(ConnectionValidator::StatusRedirect);
        // A redirect from https to http is not even followed.
        QTest::newRow("https to http") << true << int(ConnectionValidator::StatusNotFound);
    }
    // Two servers take part: origin belongs to the account, and the fixture's server is the
    // redirect target. In both rows the account must keep its URL and ask for no saving.
    void statusFoundElsewhereIsOnlyReported()
    {
        QFETCH(bool, tls);
        QFETCH(int, status);
        // The account's server sends its status request on to the fixture's server.
        TestServer origin;
        if (tls) {
            QVERIFY(origin.listenTls());
            // With the certificate approved beforehand, the TLS handshake does not end the check
            // before the redirect is seen.
            m_fixture->account->setApprovedCerts({origin.certificate()});
        } else {
            QVERIFY(origin.listen());
        }
        QUrl elsewhere = m_fixture->server.url(QStringLiteral("/status.php"));
        // The name localhost reaches the same server on the same port, but as a different host. In
        // the TLS row the host may stay, because the step from https down to http is what is
        // tested.
        if (!tls)
            elsewhere.setHost(QStringLiteral("localhost"));
        origin.setRoute("GET", QStringLiteral("/status.php"), HttpResponse::redirect(302, elsewhere.toEncoded()));
        m_fixture->account->setUrl(origin.baseUrl());
        QSignalSpy saveWanted(m_fixture->account.data(), &Account::wantsAccountSaved);

        const auto report = run();
        QCOMPARE(int(report.status), status);
        QCOMPARE(report.count, 1);
        QCOMPARE(m_fixture->account->url(), origin.baseUrl());
        QCOMPARE(saveWanted.count(), 0);
        QCOMPARE(origin.requests("GET", QStringLiteral("/status.php")).size(), 1);
        // Shows whether the redirect was followed: the plain row reaches the target once, the TLS
        // row not at all.
        QCOMPARE(m_fixture->server.requests("GET", QStringLiteral("/status.php")).size(), tls ? 0 : 1);
    }

    // The host has to stay the same, the path is free, and the scheme may go from http to https
    // but not back.
    void acceptableStatusRedirect_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("acceptable");
        QTest::newRow("same host, sub path") << "https://a.example" << "https://a.example/sub" << true;
        QTest::newRow("http to https") << "http://a.example" << "https://a.example" << true;
        QTest::newRow("https to http") << "https://a.example" << "http://a.example" << false;
        QTest::newRow("other host") << "https://a.example" << "https://b.example" << false;
        // QUrl turns host names into lower case when parsing, so both hosts read a.example.
        QTest::newRow("host case") << "https://A.example" << "https://a.example/x" << true;
    }
    void acceptableStatusRedirect()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, acceptable);
        QCOMPARE(ConnectionValidator::isAcceptableStatusRedirect(QUrl(from), QUrl(to)), acceptable);
    }

    // With a null account the check has nothing to ask and reports NotConfigured with one message.
    void notConfiguredWithoutAccount()
    {
        Report report;
        auto *validator = new ConnectionValidator(AccountStatePtr(), {});
        connect(validator, &ConnectionValidator::connectionResult, this, [&report](ConnectionValidator::Status status, const QStringList &errors) {
            report.status = status;
            report.errors = errors;
            ++report.count;
        });
        validator->checkServerAndAuth();
        // Compared without waiting: the report arrives inside checkServerAndAuth(), so the signal
        // has to be connected before that call. The short wait below gives a second report the
        // chance to show up.
        QCOMPARE(report.status, ConnectionValidator::NotConfigured);
        QCOMPARE(report.errors, QStringList{QStringLiteral("No Tessvel account configured")});
        QTest::qWait(50);
        QCOMPARE(report.count, 1);
    }

    // DummyCredentials replace the fixture's login. The check must stop before the network, hence
    // the empty request list.
    void credentialsNotReady()
    {
        m_fixture->account->setCredentials(new DummyCredentials);
        const auto report = run(false);
        QCOMPARE(report.status, ConnectionValidator::CredentialsNotReady);
        QVERIFY(m_fixture->server.requests().isEmpty());
    }

    // Both rows end with the status Timeout; just the error text tells a denied local network from
    // a server that does not answer.
    void timeoutNamesADeniedLocalNetwork_data()
    {
        QTest::addColumn<bool>("denied");
        QTest::addColumn<QString>("errorText");
        QTest::newRow("denied") << true << LocalNetworkPermission::deniedError();
        QTest::newRow("not denied") << false << QStringLiteral("Timeout");
    }
    void timeoutNamesADeniedLocalNetwork()
    {
        QFETCH(bool, denied);
        QFETCH(QString, errorText);
        // The row's value is captured by copy and returned for whatever URL is asked; cleanup()
        // takes the function out again.
        LocalNetworkPermission::setDecisionForTesting([denied](const QUrl &) { return denied; });

        // The server never answers; the first request of the check (the redirect probe) gives up
        // at once instead of after its usual time-out.
        m_fixture->server.setPrefixRoute("*", QStringLiteral("/"), HttpResponse::hang());
        Report report;
        // run() would hide the validator, but this test needs the probe job, which is found as a
        // child of it.
        auto *validator = new ConnectionValidator(m_state, {});
        connect(validator, &ConnectionValidator::connectionResult, this, [&report](ConnectionValidator::Status status, const QStringList &errors) {
            report.status = status;
            report.errors = errors;
            ++report.count;
        });
        validator->checkServerAndAuth();
        // The job may be created only after some turns of the event loop, so the lookup is retried
        // before the pointer is fetched.
        QTRY_VERIFY(validator->findChild<CheckRedirectCostFreeUrlJob *>());
        auto *probe = validator->findChild<CheckRedirectCostFreeUrlJob *>();
        // Waits until the probe's request has reached the server, so the shortened time-out hits a
        // job that is really under way.
        QVERIFY(m_fixture->server.waitForRequests(1));
        // Set up before setTimeout(), so that the signal cannot slip by unrecorded.
        QSignalSpy timedOut(probe, &CheckRedirectCostFreeUrlJob::timeout);
        probe->setTimeout(1);
        QVERIFY(timedOut.wait());
        // Retried, since the report may follow the job's timeout signal after further event loop
        // turns.
        QTRY_COMPARE(report.count, 1);
        QCOMPARE(report.status, ConnectionValidator::Timeout);
        QCOMPARE(report.errors, QStringList{errorText});
    }

    // The answer comes through the event loop, not from inside the call, and is dropped when the
    // context object is gone by then.
    void localNetworkAnswerIsLaterAndOnlyWhileTheContextLives()
    {
        int answers = 0;
        auto context = std::make_unique<QObject>();
        LocalNetworkPermission::checkDeniedForConnection(QUrl(QStringLiteral("https://host.local")), context.get(), [&answers](bool) { ++answers; });
        // Still 0 directly after the call; the next line lets events run and sees the answer.
        QCOMPARE(answers, 0);
        QTRY_COMPARE(answers, 1);

        LocalNetworkPermission::checkDeniedForConnection(QUrl(QStringLiteral("https://host.local")), context.get(), [&answers](bool) { ++answers; });
        // The context dies before events are processed, so the second answer is lost and the count
        // stays at 1.
        context.reset();
        QTest::qWait(50);
        QCOMPARE(answers, 1);
    }

    // An explicit port wins, https gives 443, and another scheme gives 80; ftp therefore yields 80
    // and not its own port.
    void localNetworkProbePort_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("port");
        QTest::newRow("https") << "https://a.example" << 443;
        QTest::newRow("http") << "http://a.example" << 80;
        QTest::newRow("other scheme") << "ftp://a.example" << 80;
        QTest::newRow("explicit") << "https://a.example:8443" << 8443;
    }
    void localNetworkProbePort()
    {
        QFETCH(QString, url);
        QFETCH(int, port);
        QCOMPARE(LocalNetworkPermission::probePort(QUrl(url)), port);
    }
};

VYN_TEST_CLASS(TestConnectionValidator)
#include "testconnectionvalidator.moc"
