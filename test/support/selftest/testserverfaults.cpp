/*
 * Checks the faults that make the test server misbehave on purpose: how they are read from text,
 * which requests they match, how often they apply, and what client and server see of them. A test
 * starts its own plain HTTP server, adds faults, sends requests with QNetworkAccessManager, and
 * then looks at the reply, the stored files and the request log. The log matters as much as the
 * reply, since requests hit by a fault are recorded too. Several tests end with an ordinary
 * request, to show that the server still works after the fault.
 */
#include "davtree.h"
#include "networktestutil.h"
#include "serverfault.h"
#include "testregistry.h"
#include "testserver.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

using namespace std::chrono_literals;
using Vyn::Test::HttpRequest;
using Vyn::Test::ServerFault;
using Vyn::Test::TestServer;

using TestUtil::httpStatus;
using TestUtil::waitFor;

// Makes the enum known to Qt's meta-type system, which carries the values of a test table from
// addColumn() to QFETCH.
Q_DECLARE_METATYPE(ServerFault::Action)

namespace {
// Used where test tables are filled, when no server exists yet to ask for its davPrefix(). It has
// to match the path under which a default TestServer serves its files, or the rows expecting 200
// and 204 fail.
const QString serverFaultsTestDavPath = QStringLiteral("/remote.php/dav/files/admin/");
} // namespace

class TestServerFaults : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The text has the form verb:path:action, then the action's number if it takes one, then an
    // optional count. Rows that are not valid carry filler in the later columns, which parse()
    // never reads.
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("prefix");
        QTest::addColumn<ServerFault::Action>("action");
        QTest::addColumn<int>("count");
        QTest::addColumn<qint64>("number"); // status, bytes or milliseconds

        using A = ServerFault::Action;
        // A star at the end of the path is cut off and turns into prefix = true. The fields after
        // the action are the status 507 and the count 1.
        QTest::newRow("status on a prefix, once") << "PUT:/remote.php/dav/*:status:507:1" << true << QByteArray("PUT")
                                                  << "/remote.php/dav/" << true << A::Status << 1 << qint64(507);
        // With no count in the text, count is -1.
        QTest::newRow("any verb, exact path") << "*:/status.php:status:500" << true << QByteArray("*") << "/status.php"
                                              << false << A::Status << -1 << qint64(500);
        // An empty verb reads as "*" and an empty path stays empty, so this fault is tied to no
        // verb and no path.
        QTest::newRow("empty verb and path") << "::delay:2000" << true << QByteArray("*") << "" << false << A::Delay
                                             << -1 << qint64(2000);
        // A star alone as the path means the same as an empty path, and does not set prefix.
        QTest::newRow("star path") << "GET:*:drop-reply:100" << true << QByteArray("GET") << "" << false
                                   << A::DropReply << -1 << qint64(100);
        // The empty field keeps the place of the number, so that 2 is read as the count. Bytes
        // left empty become -1, which dropReply() below shows to mean half of the body.
        QTest::newRow("empty bytes, count") << "GET::drop-reply::2" << true << QByteArray("GET") << "" << false
                                            << A::DropReply << 2 << qint64(-1);
        QTest::newRow("drop request") << "PUT::drop-request:10" << true << QByteArray("PUT") << "" << false
                                      << A::DropRequest << -1 << qint64(10);
        // This action takes no number, so the field right after it is the count.
        QTest::newRow("no-etag, count") << "PUT::no-etag:3" << true << QByteArray("PUT") << "" << false << A::NoETag
                                        << 3 << qint64(0);
        QTest::newRow("hang") << "PROPFIND:/remote.php/dav/files/a/x:hang" << true << QByteArray("PROPFIND")
                              << "/remote.php/dav/files/a/x" << false << A::Hang << -1 << qint64(0);
        // Shorthand for a 503 status. The 30 goes into the Retry-After header, which is why the
        // number expected here is 503.
        QTest::newRow("unavailable") << "*::unavailable:30" << true << QByteArray("*") << "" << false << A::Status
                                     << -1 << qint64(503);
        QTest::newRow("stall request") << "PUT::stall-request:4096:1" << true << QByteArray("PUT") << "" << false
                                       << A::StallRequest << 1 << qint64(4096);
        // Unlike the bytes of drop-reply, the seconds cannot be left out.
        QTest::newRow("unavailable without seconds") << "GET::unavailable" << false << QByteArray() << "" << false
                                                     << A::Status << 0 << qint64(0);

        QTest::newRow("too few fields") << "GET:/x" << false << QByteArray() << "" << false << A::Status << 0 << qint64(0);
        QTest::newRow("unknown action") << "GET::explode" << false << QByteArray() << "" << false << A::Status << 0
                                        << qint64(0);
        QTest::newRow("status without code") << "GET::status" << false << QByteArray() << "" << false << A::Status
                                             << 0 << qint64(0);
        QTest::newRow("status out of range") << "GET::status:42" << false << QByteArray() << "" << false << A::Status
                                             << 0 << qint64(0);
        QTest::newRow("delay not a number") << "GET::delay:soon" << false << QByteArray() << "" << false << A::Status
                                            << 0 << qint64(0);
        // A count of 0 is refused, not taken as a fault that never applies.
        QTest::newRow("zero count") << "GET::hang:0" << false << QByteArray() << "" << false << A::Status << 0
                                    << qint64(0);
        // 500 is the status and 1 the count, so the 2 has no place left.
        QTest::newRow("extra field") << "GET::status:500:1:2" << false << QByteArray() << "" << false << A::Status
                                     << 0 << qint64(0);
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QString error;
        const std::optional<ServerFault> fault = ServerFault::parse(text, &error);
        QCOMPARE(fault.has_value(), valid);
        // The error text is set exactly when parsing fails: a good text must leave it empty.
        QCOMPARE(error.isEmpty(), valid);
        // Stops before the optional is read, as it holds no fault for these rows.
        if (!valid) {
            return;
        }
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(bool, prefix);
        QFETCH(ServerFault::Action, action);
        QFETCH(int, count);
        QFETCH(qint64, number);
        QCOMPARE(fault->method, method);
        QCOMPARE(fault->path, path);
        QCOMPARE(fault->prefix, prefix);
        QCOMPARE(fault->action, action);
        QCOMPARE(fault->count, count);
        // Each action keeps its number in a different member. For no-etag and hang no number is
        // compared, so the 0 in their rows is filler.
        if (action == ServerFault::Action::Status) {
            QCOMPARE(fault->response.status, int(number));
            // The 30 is fixed here, not taken from the table: a new valid row with other seconds
            // needs a change in this check as well.
            if (text.contains(QLatin1String("unavailable")))
                QCOMPARE(fault->response.header("Retry-After"), QByteArray("30"));
        } else if (action == ServerFault::Action::Delay) {
            QCOMPARE(fault->delay.count(), number);
        } else if (action == ServerFault::Action::DropReply || action == ServerFault::Action::DropRequest
                   || action == ServerFault::Action::StallRequest) {
            QCOMPARE(fault->bytes, number);
        }
    }

    void statusFaultMatching_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");

        // Where the fault does not match, the expected status is the server's ordinary one: 200
        // for reading a file, 204 for a PUT over the existing a.txt.
        QTest::newRow("prefix matches") << "PUT:/remote.php/dav/files/admin/*:status:507" << QByteArray("PUT")
                                        << serverFaultsTestDavPath + "a.txt" << 507;
        QTest::newRow("prefix, other verb served") << "PUT:/remote.php/dav/files/admin/*:status:507"
                                                   << QByteArray("GET") << serverFaultsTestDavPath + "a.txt" << 200;
        QTest::newRow("prefix, other path served") << "PUT:/remote.php/dav/files/admin/sub/*:status:507"
                                                   << QByteArray("PUT") << serverFaultsTestDavPath + "a.txt" << 204;
        QTest::newRow("exact path") << "GET:/status.php:status:500" << QByteArray("GET") << "/status.php" << 500;
        // Without a star, "/status" has to equal the whole path, so "/status.php" is served as
        // usual.
        QTest::newRow("exact path is no prefix") << "GET:/status:status:500" << QByteArray("GET") << "/status.php"
                                                 << 200;
        QTest::newRow("any verb") << "*:/remote.php/dav/files/admin/a.txt:status:403" << QByteArray("DELETE")
                                  << serverFaultsTestDavPath + "a.txt" << 403;
        QTest::newRow("any verb, any path") << "::status:412" << QByteArray("MOVE") << serverFaultsTestDavPath + "a.txt" << 412;
        QTest::newRow("conflict") << "MKCOL::status:409" << QByteArray("MKCOL") << serverFaultsTestDavPath + "new" << 409;
    }

    void statusFaultMatching()
    {
        QFETCH(QString, fault);
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(int, status);

        TestServer server;
        QVERIFY(server.listen());
        // The file has to exist before the request: without it the GET row would not get 200, nor
        // the PUT row its 204.
        server.davTree()->addFile("a.txt", "hello");
        const auto parsed = ServerFault::parse(fault);
        QVERIFY(parsed);
        server.addFault(*parsed);

        QNetworkAccessManager nam;
        auto reply = waitFor(nam.sendCustomRequest(QNetworkRequest(server.url(path)), verb, QByteArray("new")));
        QCOMPARE(httpStatus(*reply), status);
        // The request is logged once whether the fault answered it or the server did.
        QCOMPARE(server.requests(verb, path).size(), 1);
    }

    void statusFaultServesNothing()
    {
        TestServer server;
        QVERIFY(server.listen());
        server.setBasicAuth("alice", "secret"); // a fault answers before the credentials are checked
        server.addFault(ServerFault::status(507, "Quota exceeded").on("PUT", server.davPrefix() + "a.txt"));

        QNetworkAccessManager nam;
        const QUrl url = server.url(server.davPrefix() + "a.txt");
        auto reply = waitFor(nam.put(QNetworkRequest(url), QByteArray("data")));
        QCOMPARE(httpStatus(*reply), 507);
        QCOMPARE(reply->readAll(), QByteArray("Quota exceeded"));
        // The upload was refused, but its body was still read and logged, as the next check shows.
        QVERIFY(!server.davTree()->contains("a.txt"));
        QCOMPARE(server.lastRequest().body, QByteArray("data"));

        // Once cleared, the request is served again.
        server.clearFaults();
        QNetworkRequest authorised(url);
        // Sent along unasked, so the upload does not first have to be turned down with a
        // challenge.
        authorised.setRawHeader("Authorization", "Basic " + QByteArray("alice:secret").toBase64());
        reply = waitFor(nam.put(authorised, QByteArray("data")));
        // 201 and not 204: the file is new, which again shows that the refused upload stored
        // nothing.
        QCOMPARE(httpStatus(*reply), 201);
        QCOMPARE(server.davTree()->content("a.txt"), QByteArray("data"));
    }

    void countAndOrder()
    {
        TestServer server;
        QVERIFY(server.listen());
        // Both faults match /status.php, and the one added first goes first. It answers 412 and is
        // used up, the second answers 500 twice, and the fourth request finds no fault left and
        // gets 200.
        server.addFault(ServerFault::status(412).on("GET", "/status.php").times(1));
        server.addFault(ServerFault::status(500).onPrefix("GET", "/status").times(2));
        QCOMPARE(server.faults().size(), 2);

        QNetworkAccessManager nam;
        QList<int> statuses;
        for (int i = 0; i < 4; ++i) {
            statuses.append(httpStatus(*waitFor(nam.get(QNetworkRequest(server.url("/status.php"))))));
        }
        QCOMPARE(statuses, (QList<int>{412, 500, 500, 200}));
        // Faults that are used up leave the list, which held two at the start.
        QVERIFY(server.faults().isEmpty());
        QCOMPARE(server.requests("GET", "/status.php").size(), 4);
    }

    void noETag_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<bool>("stripFileId");
        QTest::addColumn<int>("status");

        // The statuses are those of a normal answer, as this fault changes headers and not the
        // outcome: 204 for a PUT over an existing file, 200 for a GET.
        QTest::newRow("PUT") << QByteArray("PUT") << false << 204;
        QTest::newRow("PUT without file id") << QByteArray("PUT") << true << 204;
        QTest::newRow("GET") << QByteArray("GET") << false << 200;
        QTest::newRow("GET without file id") << QByteArray("GET") << true << 200;
    }

    void noETag()
    {
        QFETCH(QByteArray, verb);
        QFETCH(bool, stripFileId);
        QFETCH(int, status);

        TestServer server;
        QVERIFY(server.listen());
        server.davTree()->addFile("a.txt", "old");
        server.addFault(ServerFault::noETag(stripFileId).on(verb, server.davPrefix() + "a.txt"));

        QNetworkAccessManager nam;
        const QNetworkRequest request(server.url(server.davPrefix() + "a.txt"));
        auto reply = waitFor(nam.sendCustomRequest(request, verb, QByteArray("new")));
        QCOMPARE(httpStatus(*reply), status);
        QVERIFY(!reply->hasRawHeader("ETag"));
        QVERIFY(!reply->hasRawHeader("OC-ETag"));
        // The file id goes only when the fault asks for it; the two ETag headers go in all four
        // rows.
        QCOMPARE(reply->hasRawHeader("OC-FileId"), !stripFileId);
        // The request itself was served.
        QCOMPARE(server.davTree()->content("a.txt"), verb == "PUT" ? QByteArray("new") : QByteArray("old"));

        // Other verbs keep their headers.
        reply = waitFor(nam.head(request));
        QCOMPARE(httpStatus(*reply), 200);
        QVERIFY(reply->hasRawHeader("ETag"));
        QVERIFY(reply->hasRawHeader("OC-FileId"));
    }

    void dropReply_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QByteArray>("received");

        // Half of the ten bytes "0123456789" is 5, hence "01234".
        QTest::newRow("half") << qint64(-1) << QByteArray("01234");
        QTest::newRow("three bytes") << qint64(3) << QByteArray("012");
        QTest::newRow("headers only") << qint64(0) << QByteArray();
    }

    void dropReply()
    {
        QFETCH(qint64, bytes);
        QFETCH(QByteArray, received);

        TestServer server;
        QVERIFY(server.listen());
        server.davTree()->addFile("big.bin", "0123456789");
        // Limited to one use, so that the second download below comes through whole.
        server.addFault(ServerFault::dropReply(bytes).on("GET", server.davPrefix() + "big.bin").times(1));

        QNetworkAccessManager nam;
        const QNetworkRequest request(server.url(server.davPrefix() + "big.bin"));
        QByteArray data;
        QNetworkReply *download = nam.get(request);
        // readAll() takes the bytes out of the reply, so this handler and the read after waitFor()
        // add up without counting any twice.
        connect(download, &QNetworkReply::readyRead, this, [&data, download] { data += download->readAll(); });
        auto reply = waitFor(download);
        data += reply->readAll();
        // QNetworkAccessManager reports the close, or, when it sees the closed socket before the
        // last bytes, a finished reply shorter than its Content-Length.
        QVERIFY2(reply->error() == QNetworkReply::RemoteHostClosedError || reply->error() == QNetworkReply::NoError,
                 qPrintable(reply->errorString()));
        QCOMPARE(httpStatus(*reply), 200);
        // The headers announce the full 10 bytes even when fewer follow, and so a client can tell
        // that the body is short.
        QCOMPARE(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(), 10);
        QCOMPARE(data, received);
        QCOMPARE(server.requests("GET", server.davPrefix() + "big.bin").size(), 1);

        // Only the first download was broken off.
        reply = waitFor(nam.get(request));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), QByteArray("0123456789"));
    }

    void dropRequest_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<int>("bodyRead");

        // Half of the 100000 bytes sent below is 50000.
        QTest::newRow("half") << qint64(-1) << 50000;
        QTest::newRow("100 bytes") << qint64(100) << 100;
        QTest::newRow("headers only") << qint64(0) << 0;
    }

    void dropRequest()
    {
        QFETCH(qint64, bytes);
        QFETCH(int, bodyRead);

        TestServer server;
        QVERIFY(server.listen());
        const QString path = server.davPrefix() + "upload.bin";
        // No count here, because the client may try again on a new connection after the close.
        // With a count of one, that second try would be served and answer 201.
        server.addFault(ServerFault::dropRequest(bytes).on("PUT", path));

        QNetworkAccessManager nam;
        const QByteArray body(100000, 'x');
        auto reply = waitFor(nam.put(QNetworkRequest(server.url(path)), body));
        QVERIFY(reply->isFinished());
        // Closed, or reset when more of the body was still on its way.
        QVERIFY2(reply->error() == QNetworkReply::RemoteHostClosedError
                     || reply->error() == QNetworkReply::UnknownNetworkError,
                 qPrintable(reply->errorString()));
        QCOMPARE(httpStatus(*reply), 0); // no answer at all
        QVERIFY(!server.davTree()->contains("upload.bin"));
        // Each attempt is logged with the part of the body that was read.
        const QList<HttpRequest> puts = server.requests("PUT", path);
        QVERIFY(!puts.isEmpty());
        for (const HttpRequest &put : puts) {
            // Exact, even if more bytes had already reached the server: the log holds what the
            // fault let through.
            QCOMPARE(put.body.size(), bodyRead);
        }

        // The server goes on serving new connections.
        server.clearFaults();
        // The fault has to be cleared first, as it would break off this upload too. The 201 that
        // follows shows that no earlier attempt left a file behind.
        reply = waitFor(nam.put(QNetworkRequest(server.url(path)), body));
        QCOMPARE(httpStatus(*reply), 201);
        QCOMPARE(server.davTree()->content("upload.bin"), body);
    }

    void stallRequest()
    {
        TestServer server;
        QVERIFY(server.listen());
        const QString path = server.davPrefix() + "stalled.bin";
        // The server takes 100 bytes of the body and then reads no more, with the connection left
        // open. One use is enough, and it leaves the later upload to the same path alone.
        server.addFault(ServerFault::stallRequest(100).on("PUT", path).times(1));

        // More than the socket buffers on the way hold: the upload stops moving.
        QNetworkAccessManager nam;
        QNetworkRequest request(server.url(path));
        // Nothing ends a stalled upload from the server's side, so the client has to. The timeout
        // runs out when no bytes move for 300 ms, and aborts the request with
        // OperationCanceledError.
        request.setTransferTimeout(300);
        const QByteArray body(64 * 1024 * 1024, 'x');
        qint64 sent = 0;
        QNetworkReply *put = nam.put(request, body);
        // The reply itself is the context object, so the connection ends with it. The last value
        // reported stays in sent.
        QObject::connect(put, &QNetworkReply::uploadProgress, put, [&sent](qint64 bytes, qint64) { sent = bytes; });
        auto reply = waitFor(put);
        QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
        // Proves that the upload really stopped: the client could not pass on all 67108864 bytes.
        // A body small enough for the buffers would be sent in full and fail here.
        QVERIFY2(sent < body.size(), qPrintable(QString::number(sent)));
        QCOMPARE(httpStatus(*reply), 0);
        QCOMPARE(server.requests("PUT", path).size(), 1);
        // What the client sent and what the server read are different amounts: the rest sits in
        // buffers and does not appear in the log.
        QCOMPARE(server.requests("PUT", path).first().body.size(), 100);
        QVERIFY(!server.davTree()->contains("stalled.bin"));

        // The server goes on serving other connections.
        reply = waitFor(nam.put(QNetworkRequest(server.url(path)), QByteArray("small")));
        QCOMPARE(httpStatus(*reply), 201);
    }

    void delayAndHang()
    {
        TestServer server;
        QVERIFY(server.listen());
        // The two faults have different verbs and paths, so neither affects the other's request.
        server.addFault(ServerFault::delayed(150ms).on("PUT", server.davPrefix() + "slow.txt"));
        server.addFault(ServerFault::hang().on("PROPFIND", server.davPrefix()));

        QNetworkAccessManager nam;
        QElapsedTimer timer;
        timer.start();
        auto reply = waitFor(nam.put(QNetworkRequest(server.url(server.davPrefix() + "slow.txt")), QByteArray("s")));
        QCOMPARE(httpStatus(*reply), 201);
        // 10 ms less than the delay, to allow for timers that fire a little early. There is no
        // upper limit, as a busy machine may take longer.
        QVERIFY2(timer.elapsed() >= 140, qPrintable(QString::number(timer.elapsed())));
        // A delayed request is still served in full, unlike one that hangs.
        QCOMPARE(server.davTree()->content("slow.txt"), QByteArray("s"));

        QNetworkRequest hanging(server.url(server.davPrefix()));
        // The hanging request is never answered, so the client's own timeout of 200 ms has to end
        // it.
        hanging.setTransferTimeout(200);
        reply = waitFor(nam.sendCustomRequest(hanging, "PROPFIND"));
        QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
        // The request was logged although it got no answer, and the client did not send it again
        // after its timeout.
        QCOMPARE(server.requests("PROPFIND", server.davPrefix()).size(), 1);
    }
};

VYN_TEST_CLASS(TestServerFaults)
#include "testserverfaults.moc"
