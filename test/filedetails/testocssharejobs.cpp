/*
 * Runs sharing requests against the fixture's test server and compares what arrived there with
 * what was expected. For share jobs, the data functions wrap an operation in a callable; run()
 * hands it a new job, waits for the end and returns what the signals reported. The tests then look
 * at the server's last request, or just at the reported event where the answer's status is the
 * point. The recipient search has its own job class, so it bypasses run() and spies on the
 * finished signal. The fixture is rebuilt for each data row, so a deleted or changed share does
 * not affect the next one.
 */
#include "sharingfixture.h"
#include "testregistry.h"

#include "ocsshareejob.h"
#include "ocssharejob.h"

#include <QDate>
#include <QJsonDocument>
#include <QSignalSpy>

#include <functional>

using namespace Vyn;
using namespace Vyn::Test;

using ShareJobCall = std::function<void(OcsShareJob &)>;
// QTest::addColumn and QFETCH carry column values through Qt's meta-type system, so the callable
// has to be declared there before it can be a test column.
Q_DECLARE_METATYPE(ShareJobCall)

/// The sharing requests: what each operation sends, what it hands back, which answers pass.
class TestOcsShareJobs : public QObject
{
    Q_OBJECT

    std::unique_ptr<SharingFixture> m_fixture;
    // The base for expected paths in request() and the route that acceptedStatus() overrides, so
    // both tests depend on this exact path.
    const QString m_sharesPath = QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/shares");

    /// What a share job reported: "finished" with the value handed back, or "error <code>".
    struct Outcome
    {
        // Stays empty if neither signal arrives, which matches no expected event, so a silent job
        // fails the comparison.
        QString event;
        // An invalid QVariant unless the finished signal supplies a value; the rows for listing,
        // creating and deleting expect it to be invalid.
        QVariant value;
        QJsonDocument reply;
    };

    // Runs one operation on a new job and turns its signals into an Outcome. The lambdas write to
    // the local outcome by reference, so the wait has to come before the return.
    Outcome run(const ShareJobCall &call)
    {
        Outcome outcome;
        auto *job = new OcsShareJob(m_fixture->account);
        connect(job, &OcsShareJob::shareJobFinished, this, [&outcome](const QJsonDocument &reply, const QVariant &value) {
            outcome.event = QStringLiteral("finished");
            outcome.value = value;
            outcome.reply = reply;
        });
        // Only the code is kept, so a refused request with status 403 reads "error 403"; the
        // message text is not compared.
        connect(job, &OcsJob::ocsError, this, [&outcome](int code, const QString &) { outcome.event = QStringLiteral("error %1").arg(code); });
        // The signals are connected before the operation starts, so even an early result is
        // recorded.
        call(*job);
        if (!waitForJobEnd(job))
            qWarning("The job did not end");
        return outcome;
    }

private Q_SLOTS:
    // Qt Test calls this before each data row, not just once per test function. Each row therefore
    // starts with a newly started server and its own share to change or delete.
    void init()
    {
        m_fixture = std::make_unique<SharingFixture>();
        QVERIFY(m_fixture->start());
        // The id matches the "7" that the PUT and DELETE rows of request_data() address.
        m_fixture->sharing()->addShare({{QStringLiteral("id"), QStringLiteral("7")},
                                        {QStringLiteral("share_type"), 3},
                                        {QStringLiteral("uid_owner"), QStringLiteral("admin")},
                                        {QStringLiteral("path"), QStringLiteral("/Documents")},
                                        {QStringLiteral("permissions"), 1},
                                        {QStringLiteral("token"), QStringLiteral("tok")}});
    }

    // Also called when a test function stopped early at a failed check, so no fixture outlives its
    // row.
    void cleanup() { m_fixture.reset(); }

    void request_data()
    {
        // The path suffix is appended to m_sharesPath: empty for listing and creating, "/7" for
        // work on one share. Parameters are unencoded "name=value" strings in alphabetical order,
        // and the list comparison is sensitive to that order.
        QTest::addColumn<ShareJobCall>("call");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("pathSuffix");
        QTest::addColumn<QStringList>("params");
        QTest::addColumn<QVariant>("value");

        // The callables run later, in request(), when these locals are gone; that is why the
        // lambdas capture them by value.
        const QString docs = QStringLiteral("/Documents");
        const QString id = QStringLiteral("7");
        QTest::newRow("shares of a path") << ShareJobCall([=](OcsShareJob &job) { job.getShares(docs); }) << QByteArray("GET") << QString()
                                          << QStringList{"path=/Documents", "reshares=true"} << QVariant();
        QTest::newRow("shares with extra parameters")
            << ShareJobCall([=](OcsShareJob &job) { job.getShares(docs, {{QStringLiteral("subfiles"), QStringLiteral("true")}}); })
            << QByteArray("GET") << QString() << QStringList{"path=/Documents", "reshares=true", "subfiles=true"} << QVariant();
        QTest::newRow("shared with me") << ShareJobCall([=](OcsShareJob &job) { job.getSharedWithMe(docs); }) << QByteArray("GET") << QString()
                                        << QStringList{"path=/Documents", "shared_with_me=true"} << QVariant();
        // An empty name and password must be left out of the request entirely. This differs from
        // the update rows below, where an empty value is sent to clear a setting.
        QTest::newRow("link without name and password")
            << ShareJobCall([=](OcsShareJob &job) { job.createLinkShare(docs, {}, {}); }) << QByteArray("POST") << QString()
            << QStringList{"path=/Documents", "shareType=3"} << QVariant();
        // The space and the ampersand in the password only come back intact if the value is
        // encoded on sending; a bare "&" would split it into two parameters.
        QTest::newRow("link with name and password")
            << ShareJobCall([=](OcsShareJob &job) { job.createLinkShare(docs, QStringLiteral("Team"), QStringLiteral("p w&")); })
            << QByteArray("POST") << QString() << QStringList{"name=Team", "password=p w&", "path=/Documents", "shareType=3"} << QVariant();
        QTest::newRow("secure file drop link")
            << ShareJobCall([](OcsShareJob &job) { job.createSecureFileDropLinkShare(QStringLiteral("/Photos"), {}, {}); })
            << QByteArray("POST") << QString() << QStringList{"path=/Photos", "permissions=4", "shareType=3"} << QVariant();
        // With the password argument omitted, no password parameter may appear in the list.
        QTest::newRow("share with a user, no password")
            << ShareJobCall([=](OcsShareJob &job) { job.createShare(docs, 0, QStringLiteral("bob"), 1); }) << QByteArray("POST") << QString()
            << QStringList{"path=/Documents", "permissions=1", "shareType=0", "shareWith=bob"} << QVariant();
        // Permissions 17 is 16 + 1 and has to arrive as one decimal number.
        QTest::newRow("share by mail with password")
            << ShareJobCall([=](OcsShareJob &job) { job.createShare(docs, 4, QStringLiteral("c@example.org"), 17, QStringLiteral("pw")); })
            << QByteArray("POST") << QString()
            << QStringList{"password=pw", "path=/Documents", "permissions=17", "shareType=4", "shareWith=c@example.org"} << QVariant();
        QTest::newRow("delete") << ShareJobCall([=](OcsShareJob &job) { job.deleteShare(id); }) << QByteArray("DELETE") << QStringLiteral("/7")
                                << QStringList() << QVariant();
        // The date goes out in ISO form with padded month and day, so 2 January becomes "01-02",
        // while the value handed back is still a QDate.
        QTest::newRow("expiry date") << ShareJobCall([=](OcsShareJob &job) { job.setExpireDate(id, QDate(2999, 1, 2)); }) << QByteArray("PUT")
                                     << QStringLiteral("/7") << QStringList{"expireDate=2999-01-02"} << QVariant(QDate(2999, 1, 2));
        // A null date must still send the parameter, with nothing after the "=". The null date is
        // also what comes back as the value.
        QTest::newRow("no expiry date") << ShareJobCall([=](OcsShareJob &job) { job.setExpireDate(id, QDate()); }) << QByteArray("PUT")
                                        << QStringLiteral("/7") << QStringList{"expireDate="} << QVariant(QDate());
        // The password itself contains "=", so the parameter may be split at the first "=" only.
        QTest::newRow("password") << ShareJobCall([=](OcsShareJob &job) { job.setPassword(id, QStringLiteral("s=3")); }) << QByteArray("PUT")
                                  << QStringLiteral("/7") << QStringList{"password=s=3"} << QVariant(QStringLiteral("s=3"));
        QTest::newRow("no password") << ShareJobCall([=](OcsShareJob &job) { job.setPassword(id, QString()); }) << QByteArray("PUT")
                                     << QStringLiteral("/7") << QStringList{"password="} << QVariant(QString());
        QTest::newRow("note") << ShareJobCall([=](OcsShareJob &job) { job.setNote(id, QStringLiteral("Read me")); }) << QByteArray("PUT")
                              << QStringLiteral("/7") << QStringList{"note=Read me"} << QVariant(QStringLiteral("Read me"));
        // 1 | 2 | 16 adds up to 19, the number expected both in the request and in the value
        // handed back.
        QTest::newRow("permissions read, update, share")
            << ShareJobCall([=](OcsShareJob &job) { job.setPermissions(id, 1 | 2 | 16); }) << QByteArray("PUT") << QStringLiteral("/7")
            << QStringList{"permissions=19"} << QVariant(19u);
        QTest::newRow("label") << ShareJobCall([=](OcsShareJob &job) { job.setLabel(id, QStringLiteral("Family")); }) << QByteArray("PUT")
                               << QStringLiteral("/7") << QStringList{"label=Family"} << QVariant(QStringLiteral("Family"));
        // False is sent as the word "false" rather than left out, so downloads can be switched
        // back on.
        QTest::newRow("show downloads") << ShareJobCall([=](OcsShareJob &job) { job.setHideDownload(id, false); }) << QByteArray("PUT")
                                        << QStringLiteral("/7") << QStringList{"hideDownload=false"} << QVariant(false);
        QTest::newRow("hide downloads") << ShareJobCall([=](OcsShareJob &job) { job.setHideDownload(id, true); }) << QByteArray("PUT")
                                        << QStringLiteral("/7") << QStringList{"hideDownload=true"} << QVariant(true);
    }

    void request()
    {
        QFETCH(ShareJobCall, call);
        QFETCH(QByteArray, verb);
        QFETCH(QString, pathSuffix);
        QFETCH(QStringList, params);
        QFETCH(QVariant, value);

        const Outcome outcome = run(call);
        // Compared first, so a failing job shows its "error" code here before any mismatch in the
        // request is reported.
        QCOMPARE(outcome.event, QStringLiteral("finished"));
        QCOMPARE(outcome.value, value);
        const HttpRequest request = m_fixture->server.lastRequest();
        QCOMPARE(request.method, verb);
        QCOMPARE(request.path, m_sharesPath + pathSuffix);
        QCOMPARE(m_fixture->lastParams(), params);
        // The format belongs to the request target for POST and PUT as well, and is checked here
        // because the expected parameter lists do not contain it.
        QVERIFY(request.target.endsWith("format=json"));
        QCOMPARE(request.header("OCS-APIREQUEST"), QByteArray("true"));
    }

    /// Which OCS statuses each request takes as an answer; the others are errors.
    void acceptedStatus_data()
    {
        // The expected event is written just as run() spells it, either "finished" or "error" with
        // the code.
        QTest::addColumn<ShareJobCall>("call");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("event");

        const QString docs = QStringLiteral("/Documents");
        const auto shares = ShareJobCall([=](OcsShareJob &job) { job.getShares(docs); });
        const auto sharedWithMe = ShareJobCall([=](OcsShareJob &job) { job.getSharedWithMe(docs); });
        const auto link = ShareJobCall([=](OcsShareJob &job) { job.createLinkShare(docs, {}, {}); });
        const auto drop = ShareJobCall([=](OcsShareJob &job) { job.createSecureFileDropLinkShare(docs, {}, {}); });
        const auto share = ShareJobCall([=](OcsShareJob &job) { job.createShare(docs, 0, QStringLiteral("bob"), 31); });
        // A 404 counts as an answer when listing the shares of a path, but not when listing what
        // is shared with the user, two rows below.
        QTest::newRow("shares, 404") << shares << 404 << "finished";
        QTest::newRow("shares, 403") << shares << 403 << "error 403";
        QTest::newRow("shared with me, 404") << sharedWithMe << 404 << "error 404";
        // Both link operations pass 403 on as an answer, whereas createShare() reports the same
        // status as an error.
        QTest::newRow("link, 403") << link << 403 << "finished";
        QTest::newRow("link, 404") << link << 404 << "error 404";
        QTest::newRow("file drop, 403") << drop << 403 << "finished";
        QTest::newRow("share, 403") << share << 403 << "error 403";
        QTest::newRow("share, 100") << share << 100 << "finished";
    }

    /// Version 2 of the interface sends the OCS status as the HTTP status too (100 as 200).
    void acceptedStatus()
    {
        QFETCH(ShareJobCall, call);
        QFETCH(int, status);
        QFETCH(QString, event);

        // The rows mix GET and POST, so the route is set for "*". Status 403 goes out as OCS 403
        // with HTTP 403, but 100 needs HTTP 200, because HTTP treats 1xx as interim and a final
        // reply would still be awaited.
        m_fixture->server.setRoute("*", m_sharesPath, TestServer::ocsResponse(status, QStringLiteral("Answer"), QJsonArray(), status == 100 ? 200 : status));
        QCOMPARE(run(call).event, event);
    }

    void sharees_data()
    {
        // The two rows differ only in the lookup flag, which must reach the server as the word
        // "true" or "false".
        QTest::addColumn<bool>("lookup");
        QTest::addColumn<QStringList>("params");
        QTest::newRow("local") << false << QStringList{"itemType=folder", "lookup=false", "page=1", "perPage=50", "search=bo"};
        QTest::newRow("global") << true << QStringList{"itemType=folder", "lookup=true", "page=1", "perPage=50", "search=bo"};
    }

    void sharees()
    {
        QFETCH(bool, lookup);
        QFETCH(QStringList, params);

        auto *job = new OcsShareeJob(m_fixture->account);
        // Created before the request starts, so the signal cannot be missed.
        QSignalSpy finished(job, &OcsShareeJob::shareeJobFinished);
        job->getSharees(QStringLiteral("bo"), QStringLiteral("folder"), 1, 50, lookup);
        QVERIFY(finished.wait());
        QCOMPARE(m_fixture->server.lastRequest().path, QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/sharees"));
        QCOMPARE(m_fixture->lastParams(), params);
        // The first constFirst() picks the first emission, the second its first argument, the
        // reply document. The search text "bo" finds the single user Bob.
        const QJsonArray users = ocsDataOf(finished.constFirst().constFirst().toJsonDocument()).toObject().value(QStringLiteral("users")).toArray();
        QCOMPARE(users.size(), 1);
        QCOMPARE(users.first().toObject().value(QStringLiteral("label")).toString(), QStringLiteral("Bob"));
    }
};

VYN_TEST_CLASS(TestOcsShareJobs)
#include "testocssharejobs.moc"
