/*
 * Sends real HTTP requests to a listening test server and checks what its activity and
 * notification endpoints answer. One server and one network manager serve all the tests; the data
 * behind the endpoints is emptied before each, so ids can be compared with fixed numbers. Each
 * test fills the backend directly, requests it through send() with the credentials set in
 * initTestCase(), and reads the ids out of the JSON with ids(). Paging, filtering, ETag handling
 * and the demand for credentials are each checked by their own test.
 */
#include "activitybackend.h"
#include "networktestutil.h"
#include "testregistry.h"
#include "testserver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTest>

using namespace Vyn::Test;

namespace {

const QString activityPath = QStringLiteral("/ocs/v2.php/apps/activity/api/v2/activity");
const QString notificationsPath = QStringLiteral("/ocs/v2.php/apps/notifications/api/v2/notifications");

} // namespace

class TestActivityBackend : public QObject
{
    Q_OBJECT

    TestServer _server;
    // Declared after the server, so it is destroyed first, while the server still exists.
    QNetworkAccessManager _nam;

    // Blocks until the reply has finished or waitFor()'s default of 5 seconds is over. The
    // credentials go along with the first request, with no 401 round before it. An empty
    // ifNoneMatch leaves the header out, making the request unconditional.
    std::unique_ptr<QNetworkReply> send(const QByteArray &verb, const QString &pathAndQuery, const QByteArray &ifNoneMatch = {})
    {
        QNetworkRequest request(_server.url(pathAndQuery));
        request.setRawHeader("Authorization", "Basic " + QByteArray("ann:pw").toBase64());
        if (!ifNoneMatch.isEmpty())
            request.setRawHeader("If-None-Match", ifNoneMatch);
        return TestUtil::waitFor(_nam.sendCustomRequest(request, verb));
    }

    // Reads the body to its end, so it gives the ids only once per reply. A body that is not the
    // expected JSON yields an empty list instead of a failure, which is why tests expecting no ids
    // also check the status where it matters.
    static QList<qint64> ids(QNetworkReply &reply, const QString &key)
    {
        QList<qint64> result;
        const QJsonArray data = QJsonDocument::fromJson(reply.readAll()).object().value("ocs").toObject().value("data").toArray();
        for (const QJsonValue &v : data)
            result.append(v.toObject().value(key).toInteger());
        return result;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_server.listen());
        _server.setBasicAuth(QStringLiteral("ann"), QStringLiteral("pw"));
    }

    // The ETag switch is put back too, because servesNotificationsWithEtag() leaves it off.
    void init()
    {
        _server.activityBackend()->clearActivities();
        _server.activityBackend()->clearNotifications();
        _server.activityBackend()->setSendNotificationsEtag(true);
    }

    void pagesActivitiesNewestFirst()
    {
        // No ids are given, so the backend numbers the activities 1 to 5 in the order added.
        for (int i = 0; i < 5; ++i)
            _server.activityBackend()->addActivity({{"subject", QStringLiteral("a%1").arg(i)}});
        auto first = send("GET", activityPath + QStringLiteral("?since=0&limit=2&format=json"));
        QCOMPARE(TestUtil::httpStatus(*first), 200);
        QCOMPARE(ids(*first, "activity_id"), (QList<qint64>{5, 4}));
        // "since" is the last id of the page before and is itself left out: after 5, 4 comes 3, 2,
        // and after 2 only 1 remains, a page shorter than the limit.
        auto next = send("GET", activityPath + QStringLiteral("?since=4&limit=2"));
        QCOMPARE(ids(*next, "activity_id"), (QList<qint64>{3, 2}));
        auto last = send("GET", activityPath + QStringLiteral("?since=2&limit=2"));
        QCOMPARE(ids(*last, "activity_id"), (QList<qint64>{1}));
        // Nothing is older than activity 1. The end is reported as an ordinary 200 with an empty
        // list.
        auto empty = send("GET", activityPath + QStringLiteral("?since=1"));
        QCOMPARE(TestUtil::httpStatus(*empty), 200);
        QVERIFY(ids(*empty, "activity_id").isEmpty());
    }

    // The rows rely on the activities made in the test below: 1, 3 and 5 belong to object 7, 2 and
    // 4 to object 8. "since" follows the sort order: since=5 goes on to 3 when the newest come
    // first, while since=1 goes on to 3 when the oldest do.
    void filtersTheActivitiesOfOneObject_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QList<qint64>>("ids");
        QTest::newRow("newest first") << QStringLiteral("object_type=files&object_id=7") << QList<qint64>{5, 3, 1};
        QTest::newRow("oldest first") << QStringLiteral("object_type=files&object_id=7&sort=asc") << QList<qint64>{1, 3, 5};
        QTest::newRow("next page, newest first") << QStringLiteral("object_type=files&object_id=7&since=5&limit=1") << QList<qint64>{3};
        QTest::newRow("next page, oldest first") << QStringLiteral("object_type=files&object_id=7&sort=asc&since=1&limit=1")
                                                 << QList<qint64>{3};
        QTest::newRow("past the last") << QStringLiteral("object_type=files&object_id=7&sort=asc&since=5") << QList<qint64>{};
        QTest::newRow("other type") << QStringLiteral("object_type=calendar&object_id=7") << QList<qint64>{};
    }
    void filtersTheActivitiesOfOneObject()
    {
        QFETCH(QString, query);
        QFETCH(QList<qint64>, ids);
        // Even i gets object 7, so i = 0, 2, 4 become the activities 1, 3 and 5.
        for (int i = 0; i < 5; ++i)
            _server.activityBackend()->addActivity({{"activity_id", i + 1}, {"object_type", "files"}, {"object_id", i % 2 == 0 ? 7 : 8}});
        auto reply = send("GET", activityPath + QStringLiteral("/filter?format=json&") + query);
        QCOMPARE(TestUtil::httpStatus(*reply), 200);
        // The fetched variable "ids" hides the method of that name, so the call has to be
        // qualified.
        QCOMPARE(TestActivityBackend::ids(*reply, "activity_id"), ids);

        // A filter needs both parts: a type without an object id is a bad request, not a wider
        // search.
        QCOMPARE(TestUtil::httpStatus(*send("GET", activityPath + QStringLiteral("/filter?object_type=files"))), 400);
    }

    void servesNotificationsWithEtag()
    {
        _server.activityBackend()->addNotification({{"subject", "one"}});
        auto first = send("GET", notificationsPath);
        const QByteArray etag = first->rawHeader("ETag");
        QCOMPARE(etag, _server.activityBackend()->notificationsEtag());
        QCOMPARE(ids(*first, "notification_id"), (QList<qint64>{1}));

        // Sending back the ETag of an unchanged list gets a 304 without a body.
        auto same = send("GET", notificationsPath, etag);
        QCOMPARE(TestUtil::httpStatus(*same), 304);
        QVERIFY(same->readAll().isEmpty());

        // Adding a notification has to change the ETag, so that the old one brings the full list
        // again.
        const qint64 second = _server.activityBackend()->addNotification({{"subject", "two"}});
        auto changed = send("GET", notificationsPath, etag);
        QCOMPARE(TestUtil::httpStatus(*changed), 200);
        QVERIFY(changed->rawHeader("ETag") != etag);

        QCOMPARE(TestUtil::httpStatus(*send("DELETE", notificationsPath + QStringLiteral("/%1").arg(second))), 200);
        // Deleting the same notification twice shows that the first call really removed it.
        QCOMPARE(TestUtil::httpStatus(*send("DELETE", notificationsPath + QStringLiteral("/%1").arg(second))), 404);
        QCOMPARE(_server.activityBackend()->notifications().size(), 1);
        // With the second notification gone the list is as it was at first, and so is its ETag: it
        // follows the content, not the number of changes.
        QCOMPARE(_server.activityBackend()->notificationsEtag(), etag);

        // With ETags switched off, even a matching If-None-Match gets the full answer.
        _server.activityBackend()->setSendNotificationsEtag(false);
        auto untagged = send("GET", notificationsPath, etag);
        QCOMPARE(TestUtil::httpStatus(*untagged), 200);
        QVERIFY(!untagged->hasRawHeader("ETag"));
    }

    // Builds its request by hand because send() would add the credentials.
    void asksForCredentials()
    {
        QNetworkRequest request(_server.url(notificationsPath));
        auto reply = TestUtil::waitFor(_nam.get(request));
        QCOMPARE(TestUtil::httpStatus(*reply), 401);
    }
};

VYN_TEST_CLASS(TestActivityBackend)
#include "testactivitybackend.moc"
