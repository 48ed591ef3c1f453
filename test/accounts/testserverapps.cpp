/*
 * Tests how the list of navigation apps travels from a server reply to the account state. A local
 * test server answers the apps route, a job requests it, and the signals it emits are recorded in
 * order, so the tests check both what was reported and in which sequence. Other tests feed replies
 * straight into the parser and the lookup, without a network. The last one runs the path through
 * an account state, which has to keep its list and ETag when later requests bring nothing new or
 * fail. Server and account are rebuilt around each test, so request counts start from zero.
 */
#include "scriptedaccountstate.h"
#include "temporaryconfigdir.h"
#include "testregistry.h"
#include "serveraccount.h"

#include "accountapp.h"
#include "accountstate.h"
#include "ocsnavigationappsjob.h"

#include "libsync/account.h"
#include "libsync/creds/httpcredentials.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

const auto appsPath = QStringLiteral("/ocs/v2.php/core/navigation/apps");

// The order matters to the callers: they expect "files" at index 0 and "activity" at index 1, and
// compare name, link and icon of the second entry literally.
QJsonArray twoApps()
{
    return QJsonArray{
        QJsonObject{{QStringLiteral("id"), QStringLiteral("files")},
                    {QStringLiteral("name"), QStringLiteral("Files")},
                    {QStringLiteral("href"), QStringLiteral("https://cloud.example/apps/files/")},
                    {QStringLiteral("icon"), QStringLiteral("https://cloud.example/apps/files/img/app.svg")}},
        QJsonObject{{QStringLiteral("id"), QStringLiteral("activity")},
                    {QStringLiteral("name"), QStringLiteral("Activity")},
                    {QStringLiteral("href"), QStringLiteral("https://cloud.example/apps/activity/")},
                    {QStringLiteral("icon"), QStringLiteral("https://cloud.example/apps/activity/img/activity.svg")}},
    };
}

/// What one run of the navigation-apps job reported, in order.
struct AppsRun
{
    QStringList events;
    QByteArray etag;
    QJsonDocument reply;
    // Stays -1 when neither the finished nor the error signal arrived. Zero would not do as the
    // start value, because an error can be reported with code 0.
    int statusCode = -1;
    QString errorMessage;
};

} // namespace

// The config directory is set up once for the class, while the server and account in m_fixture
// live for one test function or one data row.
class TestServerApps : public QObject
{
    Q_OBJECT
private:
    TemporaryConfigDir m_confDir;
    std::unique_ptr<ServerAccount> m_fixture;

    // Runs one job to its end and returns what it signalled. The three lambdas append to the same
    // events list, so its order is the order of emission: a plain success gives "etag 200" and
    // then "finished 200".
    AppsRun fetch(const QByteArray &ifNoneMatch)
    {
        AppsRun run;
        auto *job = new OcsNavigationAppsJob(m_fixture->account);
        // Nothing here deletes the job; it is expected to delete itself once done. QPointer turns
        // null at that moment, which is the sign that no more signals will follow.
        QPointer<OcsNavigationAppsJob> guard(job);
        // Has to be set before the request is started below. An empty value is passed on as well,
        // and the server is expected to see the header with no content.
        job->addRawHeader("If-None-Match", ifNoneMatch);
        connect(job, &OcsJob::etagResponseHeaderReceived, this, [&run](const QByteArray &value, int statusCode) {
            run.events << QStringLiteral("etag %1").arg(statusCode);
            run.etag = value;
        });
        connect(job, &OcsNavigationAppsJob::appsJobFinished, this, [&run](const QJsonDocument &reply, int statusCode) {
            run.events << QStringLiteral("finished %1").arg(statusCode);
            run.reply = reply;
            run.statusCode = statusCode;
        });
        connect(job, &OcsJob::ocsError, this, [&run](int statusCode, const QString &message) {
            run.events << QStringLiteral("error %1").arg(statusCode);
            run.statusCode = statusCode;
            run.errorMessage = message;
        });
        job->getNavigationApps();
        // Runs the event loop while waiting, so network replies and the deferred deletion are
        // processed. After 10 s it gives up with a warning, and the caller's comparisons then work
        // on whatever was recorded until then.
        if (!QTest::qWaitFor([&guard] { return guard.isNull(); }, 10000)) {
            qWarning("The job did not end");
        }
        return run;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_confDir.start());
    }

    void init()
    {
        // QtTest calls init before each test function and before each data row, so routes and
        // logged requests from one row do not reach the next.
        m_fixture = std::make_unique<ServerAccount>();
        QVERIFY(m_fixture->start());
    }

    void cleanup()
    {
        m_fixture.reset();
    }

    /// First fetch with an empty ETag, then 304 for the ETag handed out: the list comes once.
    void etagThenNotModified()
    {
        const QByteArray etag = "\"apps-v1\"";
        // One route plays both roles: a request that brings the current ETag gets an empty 304,
        // and other requests get the full list. Both answers carry the ETag, so the etag signal is
        // expected in both runs.
        m_fixture->server.setRoute("GET", appsPath, [etag](const HttpRequest &request) {
            if (request.header("If-None-Match") == etag) {
                return HttpResponse::text(304, QByteArray()).setHeader("ETag", etag);
            }
            return TestServer::ocsResponse(200, QStringLiteral("OK"), twoApps()).setHeader("ETag", etag);
        });

        const auto first = fetch(QByteArray());
        QCOMPARE(first.events, (QStringList{QStringLiteral("etag 200"), QStringLiteral("finished 200")}));
        QCOMPARE(first.etag, etag);

        const auto request = m_fixture->server.requests("GET", appsPath).constFirst();
        // A null and an empty QByteArray compare equal, so the value check below could not by
        // itself show that the header was sent. This line settles that.
        QVERIFY(request.hasHeader("If-None-Match"));
        QCOMPARE(request.header("If-None-Match"), QByteArray(""));
        QCOMPARE(request.header("Ocs-APIREQUEST"), QByteArray("true"));
        QCOMPARE(request.query.queryItemValue(QStringLiteral("absolute")), QStringLiteral("true"));
        QCOMPARE(request.query.queryItemValue(QStringLiteral("format")), QStringLiteral("json"));

        const auto apps = AccountApp::listFromReply(first.reply);
        QCOMPARE(apps.size(), 2);
        QCOMPARE(apps.at(0)->id(), QStringLiteral("files"));
        QCOMPARE(apps.at(1)->name(), QStringLiteral("Activity"));
        QCOMPARE(apps.at(1)->url(), QUrl(QStringLiteral("https://cloud.example/apps/activity/")));
        QCOMPARE(apps.at(1)->iconUrl(), QUrl(QStringLiteral("https://cloud.example/apps/activity/img/activity.svg")));
        // The same pointer is expected, not an equal copy: the lookup returns an element of the
        // list it was given.
        QCOMPARE(AccountApp::find(apps, QStringLiteral("activity")), apps.at(1));
        // The parsed list holds plain pointers that belong to the caller, so they are freed here.
        qDeleteAll(apps);

        const auto second = fetch(etag);
        QCOMPARE(m_fixture->server.requests("GET", appsPath).constLast().header("If-None-Match"), etag);
        // A 304 takes the finished path and not the error path. The reply document is then empty,
        // so a receiver has to look at the status before replacing a list it already has.
        QCOMPARE(second.events, (QStringList{QStringLiteral("etag 304"), QStringLiteral("finished 304")}));
        QVERIFY(second.reply.isEmpty());
    }

    void statusCodes_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("message");

        // The reported status comes from the OCS envelope: HTTP says 200 here, yet the event is
        // "finished 100". Code 100 counts as success just as 200 does.
        QTest::newRow("ocs 100") << 200 << TestServer::ocsJson(100, QStringLiteral("OK"), QJsonArray()) << "finished 100" << QString();
        // The reverse case: the envelope's 200 outweighs HTTP 500, so a readable body decides over
        // the transport status.
        QTest::newRow("ocs 200 with http 500") << 500 << TestServer::ocsJson(200, QStringLiteral("OK"), QJsonArray()) << "finished 200" << QString();
        QTest::newRow("ocs 404") << 200 << TestServer::ocsJson(404, QStringLiteral("No such app"), QJsonArray()) << "error 404"
                                 << QStringLiteral("No such app");
        const QString unreadable = QStringLiteral("The server's answer could not be read.");
        // The body is valid JSON but has no envelope to take a code from, so the error carries 0
        // and not the HTTP 200. The explicit QByteArray is needed because QtTest stores a bare
        // literal in a row as a QString, which is what the event column wants.
        QTest::newRow("json without ocs") << 200 << QByteArray("{\"a\":1}") << "error 0" << unreadable;
        // A body that is not JSON falls back to the HTTP status. Even 200 is then an error, since
        // there is nothing to read.
        QTest::newRow("no json, http 200") << 200 << QByteArray("hello") << "error 200" << unreadable;
        // With a failing HTTP status the message names that status and its reason phrase, in place
        // of the general text about an unreadable answer.
        QTest::newRow("no json, http 502") << 502 << QByteArray("bad gateway") << "error 502" << QStringLiteral("Server replied \"502 Bad Gateway\"");
    }

    void statusCodes()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(QString, event);
        QFETCH(QString, message);

        m_fixture->server.setRoute("GET", appsPath, HttpResponse::text(httpStatus, body, "application/json"));
        const auto run = fetch(QByteArray());
        // This route sets no ETag header, so no etag event is expected and the list has exactly
        // one entry.
        QCOMPARE(run.events, QStringList{event});
        QCOMPARE(run.errorMessage, message);
    }

    void listFromReply_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("ids");

        QTest::newRow("empty data") << TestServer::ocsJson(200, QString(), QJsonArray()) << QStringList();
        // Data of the wrong JSON type gives an empty list, the same result as data that is missing
        // altogether.
        QTest::newRow("data is an object") << TestServer::ocsJson(200, QString(), QJsonObject{{QStringLiteral("id"), 1}}) << QStringList();
        QTest::newRow("no data") << QByteArray("{\"ocs\":{}}") << QStringList();
        // Objects without the expected keys are kept, not skipped: two objects give two apps, the
        // first with an empty id. Code that uses the list must therefore cope with empty fields.
        QTest::newRow("missing keys") << TestServer::ocsJson(200, QString(), QJsonArray{QJsonObject{}, QJsonObject{{QStringLiteral("id"), QStringLiteral("x")}}})
                                      << QStringList{QString(), QStringLiteral("x")};
    }

    void listFromReply()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QStringList, ids);

        const auto apps = AccountApp::listFromReply(QJsonDocument::fromJson(reply));
        QStringList got;
        for (const auto *app : apps) {
            got << app->id();
            // An app without a link has an empty URL, which QUrl treats as invalid, so emptiness
            // is accepted first.
            QVERIFY(app->url().isEmpty() || app->url().isValid());
        }
        QCOMPARE(got, ids);
        qDeleteAll(apps);
    }

    void findApp()
    {
        // The id is the third argument, after name and link. These apps live on the stack, so the
        // list built from them must not be passed to qDeleteAll.
        AccountApp noId(QStringLiteral("No id"), QUrl(), QString(), QUrl());
        AccountApp first(QStringLiteral("First"), QUrl(), QStringLiteral("dup"), QUrl());
        AccountApp second(QStringLiteral("Second"), QUrl(), QStringLiteral("dup"), QUrl());
        const QList<AccountApp *> apps{&noId, &first, &second};

        // One app in the list does have an empty id, and still an empty search matches nothing.
        // Otherwise a lookup without an id would return an arbitrary incomplete app.
        QCOMPARE(AccountApp::find(apps, QString()), nullptr);
        // With duplicate ids the earlier entry wins, and the next check shows that letter case
        // counts.
        QCOMPARE(AccountApp::find(apps, QStringLiteral("dup")), &first);
        QCOMPARE(AccountApp::find(apps, QStringLiteral("DUP")), nullptr);
    }

    /// The account state fetches the apps when it connects, keeps the list and its ETag, and
    /// keeps both through a 304 and through a failed request.
    void accountStateKeepsTheApps()
    {
        const QByteArray etag = "\"apps-v1\"";
        bool failing = false;
        // The flag is captured by reference so that the test can switch the server to failure
        // midway. It is checked first, so a request with the matching ETag also gets the 502.
        m_fixture->server.setRoute("GET", appsPath, [etag, &failing](const HttpRequest &request) {
            if (failing) {
                return HttpResponse::text(502, "bad gateway");
            }
            if (request.header("If-None-Match") == etag) {
                return HttpResponse::text(304, QByteArray()).setHeader("ETag", etag);
            }
            return TestServer::ocsResponse(200, QStringLiteral("OK"), twoApps()).setHeader("ETag", etag);
        });
        m_fixture->account->setCredentials(new HttpCredentials(QStringLiteral("admin"), QStringLiteral("secret")));
        ScriptedAccountState state(m_fixture->account);
        // Created before the state connects, so that both announcements are counted.
        QSignalSpy fetched(&state, &AccountState::hasFetchedNavigationApps);

        // Connecting through a validator report asks twice, both times without an ETag.
        state.slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture->server.requests("GET", appsPath).size(), 2, 10000);
        // A request in the server's log does not mean that its reply has been handled, so the
        // signals are awaited separately before the list is read.
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 2, 10000);
        for (const auto &request : m_fixture->server.requests("GET", appsPath)) {
            QCOMPARE(request.header("If-None-Match"), QByteArray());
        }
        QCOMPARE(state.navigationAppsEtagResponseHeader(), etag);
        // Holds the object pointers. Comparing with it further down shows that the same objects
        // survived, not just that equal ones were built again.
        const auto apps = state.appList();
        QCOMPARE(apps.size(), 2);
        QCOMPARE(state.findApp(QStringLiteral("activity")), apps.at(1));
        QCOMPARE(state.findApp(QStringLiteral("activity"))->url(), QUrl(QStringLiteral("https://cloud.example/apps/activity/")));
        QCOMPARE(state.findApp(QString()), nullptr);

        // Unchanged on the server: the list and its objects stay, nothing is announced.
        state.fetchNavigationApps();
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture->server.requests("GET", appsPath).size(), 3, 10000);
        QCOMPARE(m_fixture->server.requests("GET", appsPath).constLast().header("If-None-Match"), etag);
        // Something that should not happen cannot be polled for. The short pause gives the 304
        // time to be handled before the count is checked.
        QTest::qWait(100);
        QCOMPARE(fetched.size(), 2);
        QCOMPARE(state.appList(), apps);

        failing = true;
        // Must be registered before the fetch. QtTest also fails the test if the announced warning
        // does not appear, so this checks that the failure is logged.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("while fetching new navigation apps")));
        state.fetchNavigationApps();
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture->server.requests("GET", appsPath).size(), 4, 10000);
        QTest::qWait(100);
        QCOMPARE(fetched.size(), 2);
        QCOMPARE(state.appList(), apps);
        // Keeping the ETag along with the list lets a later fetch ask conditionally again. The two
        // belong together: an ETag without its list would earn a 304 with nothing to show.
        QCOMPARE(state.navigationAppsEtagResponseHeader(), etag);
    }
};

// The class with Q_OBJECT is defined in this .cpp, so its moc output has to be included here,
// after the class definition.
VYN_TEST_CLASS(TestServerApps)
#include "testserverapps.moc"
