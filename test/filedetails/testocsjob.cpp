/*
 * Runs OCS jobs against a local test server and checks both sides: the request the server
 * received, and the signals the job sent for a given answer. A test sets a route, builds a job
 * with makeJob() and hands it to run(), which starts it, waits for its end and returns the signals
 * as an Outcome. Only then does the test look at the server's last request. The fixture with
 * server and account is made anew by init(), so routes and faults do not leak between tests.
 */
#include "sharingfixture.h"
#include "testregistry.h"

#include "ocsjob.h"

#include <QJsonDocument>
#include <QSignalSpy>

using namespace Vyn;
using namespace Vyn::Test;

using OcsParams = QList<QPair<QString, QString>>;
// QTest keeps data columns as meta types, so the list needs this to be used with addColumn() and
// QFETCH.
Q_DECLARE_METATYPE(OcsParams)

/// The request base of every OCS request: what goes on the wire, and which answers end as
/// success and which as error.
class TestOcsJob : public QObject
{
    Q_OBJECT

    std::unique_ptr<SharingFixture> m_fixture;
    // Has the leading slash that the server's routes and recorded paths use; makeJob() takes it
    // off for the job.
    const QString m_path = QStringLiteral("/ocs/v2.php/apps/test/api/v1/things");

    /// What a job reported, in order.
    struct Outcome
    {
        // One entry per signal, such as "finished 200" or "error 404". Comparing the whole list
        // checks which signals came, how often and in what order.
        QStringList events;
        // Stays empty unless the job finished successfully.
        QJsonDocument reply;
        // Stays empty unless the job reported an error.
        QString message;
        QByteArray etag;
    };

    // Returns the job unstarted, so a test can still add path parts, headers or accepted status
    // codes before run().
    OcsJob *makeJob(const QByteArray &verb, const OcsParams &params = {})
    {
        auto *job = new OcsJob(m_fixture->account);
        // Turns "/ocs/v2.php/..." into "ocs/v2.php/...".
        job->setPath(m_path.mid(1));
        job->setVerb(verb);
        for (const auto &[name, value] : params)
            job->addParam(name, value);
        return job;
    }

    // Connects before starting so that no signal is missed. The handlers write into the local
    // outcome by reference, which is why the job has to end before this returns.
    Outcome run(OcsJob *job)
    {
        Outcome outcome;
        connect(job, &OcsJob::etagResponseHeaderReceived, this, [&outcome](const QByteArray &etag, int statusCode) {
            outcome.events << QStringLiteral("etag %1").arg(statusCode);
            outcome.etag = etag;
        });
        connect(job, &OcsJob::jobFinished, this, [&outcome](const QJsonDocument &reply, int statusCode) {
            outcome.events << QStringLiteral("finished %1").arg(statusCode);
            outcome.reply = reply;
        });
        connect(job, &OcsJob::ocsError, this, [&outcome](int statusCode, const QString &message) {
            outcome.events << QStringLiteral("error %1").arg(statusCode);
            outcome.message = message;
        });
        job->start();
        // A job that does not end only logs a warning here; the outcome then holds what came so
        // far, and the comparison of events in the calling test shows the gap.
        if (!waitForJobEnd(job))
            qWarning("The job did not end");
        return outcome;
    }

private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<SharingFixture>();
        QVERIFY(m_fixture->start());
        // The default answer for any verb: success with an empty list. Tests that need another
        // answer set a route for their own verb, which takes precedence.
        m_fixture->server.setRoute("*", m_path, TestServer::ocsResponse(200, QStringLiteral("OK"), QJsonArray()));
    }

    void cleanup() { m_fixture.reset(); }

    // The verb decides where parameters go: GET puts them in the query ahead of "format=json", PUT
    // and POST in the body, DELETE nowhere. "format=json" is in the query for all four.
    void wireForm_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<OcsParams>("params");
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QByteArray>("body");

        // A bare "&" in the value would start a new parameter, so it has to arrive as %26; the
        // slash becomes %2F and the blank %20.
        const OcsParams path{{QStringLiteral("path"), QStringLiteral("/My Documents/a&b.txt")}};
        QTest::newRow("GET encodes the slash, blanks and ampersand") << QByteArray("GET") << path
                                                                     << QByteArray("path=%2FMy%20Documents%2Fa%26b.txt&format=json") << QByteArray();
        // Names are encoded like values. The "ü" goes out as its two UTF-8 bytes, C3 BC, while "~"
        // is an unreserved character and stays.
        QTest::newRow("GET of a name that needs encoding") << QByteArray("GET") << OcsParams{{QStringLiteral("a b"), QStringLiteral("ü~")}}
                                                           << QByteArray("a%20b=%C3%BC~&format=json") << QByteArray();
        // The "=" inside the value becomes %3D, leaving one plain "=" between name and value.
        QTest::newRow("PUT sends a form body") << QByteArray("PUT") << OcsParams{{QStringLiteral("note"), QStringLiteral("a=b")}}
                                               << QByteArray("format=json") << QByteArray("note=a%3Db");
        QTest::newRow("POST sends a form body") << QByteArray("POST") << path << QByteArray("format=json")
                                                << QByteArray("path=%2FMy%20Documents%2Fa%26b.txt");
        QTest::newRow("DELETE sends no parameters") << QByteArray("DELETE") << path << QByteArray("format=json") << QByteArray();
        QTest::newRow("a name given twice is sent once, with the later value")
            << QByteArray("GET") << OcsParams{{QStringLiteral("x"), QStringLiteral("1")}, {QStringLiteral("x"), QStringLiteral("2")}}
            << QByteArray("x=2&format=json") << QByteArray();
    }

    void wireForm()
    {
        QFETCH(QByteArray, verb);
        QFETCH(OcsParams, params);
        QFETCH(QByteArray, query);
        QFETCH(QByteArray, body);

        const Outcome outcome = run(makeJob(verb, params));
        QCOMPARE(outcome.events, QStringList{QStringLiteral("finished 200")});
        const HttpRequest request = m_fixture->server.lastRequest();
        QCOMPARE(request.method, verb);
        QCOMPARE(request.path, m_path);
        // Without a "?" indexOf() gives -1 and mid(0) the whole target, so a missing query fails
        // the comparison too.
        QCOMPARE(request.target.mid(request.target.indexOf('?') + 1), query);
        QCOMPARE(request.body, body);
        QCOMPARE(request.header("OCS-APIREQUEST"), QByteArray("true"));
        // Expected for GET and DELETE as well, although they have no body.
        QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    }

    void wireFormOfSeveralParameters()
    {
        // Their order is not defined; each pair is there once and "format" comes last.
        run(makeJob("GET", {{QStringLiteral("path"), QStringLiteral("a b")}, {QStringLiteral("reshares"), QStringLiteral("true")}}));
        const QByteArray target = m_fixture->server.lastRequest().target;
        const QByteArray query = target.mid(target.indexOf('?') + 1);
        // Two pairs allow just two orders, so both are spelled out.
        QVERIFY2(query == "path=a%20b&reshares=true&format=json" || query == "reshares=true&path=a%20b&format=json", query.constData());
    }

    void pathAndHeaders()
    {
        auto *job = makeJob("GET");
        // The job adds the slash itself: "42" ends up as "/42" on the wire.
        job->appendPath(QStringLiteral("42"));
        job->addRawHeader("If-None-Match", "\"v1\"");
        // Early enough although the job exists already, since the request goes out only in run().
        m_fixture->server.setRoute("GET", m_path + QStringLiteral("/42"), TestServer::ocsResponse(200, QString(), QJsonArray()));
        QCOMPARE(job->getParamValue(QStringLiteral("missing")), QString());
        job->addParam(QStringLiteral("kept"), QStringLiteral("yes"));
        QCOMPARE(job->getParamValue(QStringLiteral("kept")), QStringLiteral("yes"));
        QCOMPARE(run(job).events, QStringList{QStringLiteral("finished 200")});
        const HttpRequest request = m_fixture->server.lastRequest();
        QCOMPARE(request.path, m_path + QStringLiteral("/42"));
        QCOMPARE(request.header("If-None-Match"), QByteArray("\"v1\""));
    }

    // The status code in the OCS answer decides, not the HTTP status. The HTTP status serves as
    // the error code when the body is no JSON; JSON without a usable OCS code gives 0. A passCode
    // of 0 means that no extra code is accepted.
    void outcome_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("passCode");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("message");

        const auto ocs = [](int status, const QString &message) { return TestServer::ocsJson(status, message, QJsonArray()); };
        const QString unreadable = QStringLiteral("The server's answer could not be read.");
        QTest::newRow("ocs 100") << 200 << ocs(100, QStringLiteral("OK")) << 0 << QStringList{"finished 100"} << QString();
        // The OCS code 200 wins over the HTTP status 500.
        QTest::newRow("ocs 200 with http 500") << 500 << ocs(200, QStringLiteral("OK")) << 0 << QStringList{"finished 200"} << QString();
        // The message is passed on as sent, markup included, so whoever displays it has to deal
        // with the tags.
        QTest::newRow("ocs 404 not accepted") << 404 << ocs(404, QStringLiteral("<b>No</b> such share")) << 0 << QStringList{"error 404"}
                                              << QStringLiteral("<b>No</b> such share");
        // An accepted code ends in jobFinished, which carries no message, so the expected text is
        // empty.
        QTest::newRow("ocs 404 accepted") << 404 << ocs(404, QStringLiteral("No such share")) << 404 << QStringList{"finished 404"}
                                          << QString();
        QTest::newRow("ocs 997 without message") << 401 << ocs(997, QString()) << 0 << QStringList{"error 997"} << QString();
        QTest::newRow("no json, http 200") << 200 << QByteArray("<html>hello</html>") << 0 << QStringList{"error 200"} << unreadable;
        QTest::newRow("empty body, http 200") << 200 << QByteArray() << 0 << QStringList{"error 200"} << unreadable;
        // Accepting 404 does not help here: without JSON there is no OCS code to accept, and the
        // result stays an error.
        QTest::newRow("no json, accepted http 404") << 404 << QByteArray("not found") << 404 << QStringList{"error 404"}
                                                    << QStringLiteral("Server replied \"404 Not Found\"");
        QTest::newRow("no json, http 502") << 502 << QByteArray("bad gateway") << 0 << QStringList{"error 502"}
                                           << QStringLiteral("Server replied \"502 Bad Gateway\"");
        QTest::newRow("json without ocs") << 200 << QByteArray("{\"a\":1}") << 0 << QStringList{"error 0"} << unreadable;
        QTest::newRow("json array") << 200 << QByteArray("[1,2]") << 0 << QStringList{"error 0"} << unreadable;
        // A code given as text is not converted; it counts as missing and gives 0.
        QTest::newRow("status code as text") << 200 << QByteArray(R"({"ocs":{"meta":{"statuscode":"200","message":"OK"}}})") << 0
                                             << QStringList{"error 0"} << unreadable;
        QTest::newRow("meta is not an object") << 200 << QByteArray(R"({"ocs":{"meta":[200]}})") << 0 << QStringList{"error 0"} << unreadable;
        // The numeric code is still used, and the unusable message becomes an empty one.
        QTest::newRow("message is not text") << 200 << QByteArray(R"({"ocs":{"meta":{"statuscode":403,"message":{"a":1}}}})") << 0
                                             << QStringList{"error 403"} << QString();
    }

    void outcome()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(int, passCode);
        QFETCH(QStringList, events);
        QFETCH(QString, message);

        // The content type says JSON for all rows, even those with other bodies, so the body alone
        // makes the difference.
        m_fixture->server.setRoute("GET", m_path, HttpResponse::text(httpStatus, body, "application/json"));
        auto *job = makeJob("GET");
        if (passCode)
            job->addPassStatusCode(passCode);
        const Outcome outcome = run(job);
        QCOMPARE(outcome.events, events);
        QCOMPARE(outcome.message, message);
    }

    void notModifiedWithoutBody()
    {
        // A 304 has no body to parse, yet it has to end as success, with the ETag reported before
        // the end.
        m_fixture->server.setRoute("GET", m_path, HttpResponse::text(304, QByteArray()).setHeader("ETag", "\"v2\""));
        const Outcome outcome = run(makeJob("GET"));
        QCOMPARE(outcome.events, (QStringList{QStringLiteral("etag 304"), QStringLiteral("finished 304")}));
        QCOMPARE(outcome.etag, QByteArray("\"v2\""));
        QVERIFY(outcome.reply.isEmpty());
    }

    void failedTransportSaysWhy()
    {
        m_fixture->server.addFault(ServerFault::dropRequest(0).on("GET", m_path));
        const Outcome outcome = run(makeJob("GET"));
        // No HTTP status arrived, so the code is 0. Only the presence of a message is checked, not
        // its wording.
        QCOMPARE(outcome.events, QStringList{QStringLiteral("error 0")});
        QVERIFY(!outcome.message.isEmpty());
    }

    // A chunked answer does not state its total size up front, so there the limit can only be
    // noticed from the data received.
    void answerTooLargeIsAnError_data()
    {
        QTest::addColumn<bool>("chunked");
        QTest::newRow("announced") << false;
        QTest::newRow("chunked") << true;
    }

    void answerTooLargeIsAnError()
    {
        QFETCH(bool, chunked);
        QByteArray body = TestServer::ocsJson(200, QStringLiteral("OK"), QJsonArray());
        // The filler goes in before the last two characters, the closing braces, and keeps the
        // JSON valid. It is as long as the limit by itself, so the whole body is over it, and only
        // the size can cause the error.
        body.insert(body.size() - 2, QByteArray(",\"x\":\"") + QByteArray(OcsJob::maxReplySize, 'x') + "\"");
        HttpResponse response = HttpResponse::text(200, body, "application/json");
        response.chunked = chunked;
        m_fixture->server.setRoute("GET", m_path, response);
        const Outcome outcome = run(makeJob("GET"));
        // The code is 200 and still the job ends as an error.
        QCOMPARE(outcome.events, QStringList{QStringLiteral("error 200")});
        QCOMPARE(outcome.message, QStringLiteral("The server's answer is too large."));
    }

    /// Parameter values (passwords among them) and answers (link tokens) are never logged.
    void logsNoValuesAndNoAnswers()
    {
        const QString password = QStringLiteral("pass-Word-41");
        const QString token = QStringLiteral("tokenQ9xPz");
        // The first answer is a well-formed OCS error that carries the token in its data.
        m_fixture->server.setRoute("POST", m_path,
                                   TestServer::ocsResponse(400, QStringLiteral("Refused"), QJsonObject{{QStringLiteral("token"), token}}, 400));
        // Has to exist before the first run to catch the messages of both.
        LogCapture log;
        run(makeJob("POST", {{QStringLiteral("password"), password}}));
        // The second answer is no JSON and has the token in its raw text, which covers the path
        // for unreadable answers.
        m_fixture->server.setRoute("POST", m_path, HttpResponse::text(200, "token=" + token.toUtf8()));
        run(makeJob("POST", {{QStringLiteral("password"), password}}));
        // This and the next check prove that something was logged, parameter name included; on an
        // empty log the two checks after them would pass without meaning. The name "password" does
        // not occur in the value "pass-Word-41", so the two cannot be confused.
        QVERIFY(log.text().contains(QLatin1String("unexpected status code")));
        QVERIFY(log.text().contains(QLatin1String("password")));
        QVERIFY(!log.text().contains(password));
        QVERIFY(!log.text().contains(token));
    }
};

VYN_TEST_CLASS(TestOcsJob)
#include "testocsjob.moc"
