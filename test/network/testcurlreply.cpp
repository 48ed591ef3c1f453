/*
 * Sends real HTTP requests through CurlTransfers to a local server and checks that the replies
 * behave like Qt's own QNetworkReply. Each test prepares files, routes or faults on the server,
 * calls send(), attaches a record to the reply and then runs the event loop until the reply has
 * finished. The record collects signals and body for comparison afterwards. Connecting after
 * send() works because a reply emits nothing before control returns to the event loop, and one
 * test checks that for an immediate failure. init() makes a new server and a new CurlTransfers for
 * each test, so timeouts, faults and kept connections do not carry over.
 */
#include "testregistry.h"
#include "testserver.h"

#include "davtree.h"
#include "serverfault.h"

#include "libsync/bandwidthmanager.h"
#include "libsync/curlbytequeue.h"
#include "libsync/curlreply.h"
#include "libsync/curltransfers.h"
#include "libsync/uploaddevice.h"

#include <QBuffer>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace Vyn;
using namespace Vyn::Test;
using namespace std::chrono_literals;

namespace {

/// Everything a reply said, in order, and the body it gave.
struct CurlReplyRecord
{
    // The order in which signals came. A run of readyRead signals in a row is kept as one entry,
    // because how many there are depends on how the data happened to arrive.
    QStringList events;
    QByteArray body;
    // Counted rather than kept as a flag, so that a second finished signal is noticed.
    int finishedCount = 0;
    // Start values that a real signal would not leave behind: Qt reports an unknown total as -1,
    // so -2 means that no progress was signalled.
    qint64 lastReceived = -1;
    qint64 lastTotal = -2;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
};

/// Reads the reply as it arrives (unless @p read is false) and records its signals.
std::shared_ptr<CurlReplyRecord> curlReplyRecord(QNetworkReply *reply, bool read = true)
{
    // Every lambda holds a share of the record, so it outlives whichever goes first, the test's
    // copy or the reply. The reply is also the context object, so the connections end with it.
    auto record = std::make_shared<CurlReplyRecord>();
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [record] { record->events.append(QStringLiteral("metaData")); });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [record, reply, read] {
        if (record->events.isEmpty() || record->events.constLast() != QLatin1String("readyRead"))
            record->events.append(QStringLiteral("readyRead"));
        // Taking the data away on each signal is what lets the transfer continue. With read set to
        // false the body stays in the reply and the transfer fills its buffer and waits.
        if (read)
            record->body += reply->readAll();
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [record](qint64 received, qint64 total) {
        record->lastReceived = received;
        record->lastTotal = total;
    });
    QObject::connect(reply, &QNetworkReply::errorOccurred, reply, [record](QNetworkReply::NetworkError error) {
        record->events.append(QStringLiteral("error"));
        record->error = error;
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [record, reply, read] {
        record->events.append(QStringLiteral("finished"));
        ++record->finishedCount;
        // Picks up bytes that were still waiting when the reply finished, so the body is complete
        // whether or not a last readyRead came.
        if (read)
            record->body += reply->readAll();
    });
    return record;
}

// Runs the event loop until the reply has finished, or gives false after the timeout. A reply that
// has already finished returns at once.
[[nodiscard]] bool curlReplyWaitFinished(const std::shared_ptr<CurlReplyRecord> &record, int timeoutMs = 10000)
{
    return QTest::qWaitFor([&record] { return record->finishedCount > 0; }, timeoutMs);
}

// Makes repeatable content whose byte at a position depends on that position alone, so a shorter
// pattern is the beginning of a longer one.
QByteArray curlReplyPattern(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    // Steps of 7 through the alphabet give a, h, o and so on, which alone would repeat every 26
    // bytes. The i / 251 term shifts the letters by one each 251 bytes, so position 251 gives q
    // instead of p, and lost or swapped blocks show up in a comparison.
    for (qint64 i = 0; i < size; ++i)
        data[i] = char('a' + (i * 7 + i / 251) % 26);
    return data;
}

// Sets the headers as raw bytes, so names and values reach the transfer exactly as the test wrote
// them.
QNetworkRequest curlReplyRequest(const QUrl &url, const QList<QPair<QByteArray, QByteArray>> &headers = {})
{
    QNetworkRequest request(url);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    return request;
}

/// A body that gives nothing until it is told to, then a piece at a time, as a throttled upload
/// does: read() answers 0 while it waits, readyRead() says when there is more.
class CurlReplyTrickleDevice : public QIODevice
{
public:
    explicit CurlReplyTrickleDevice(QByteArray data)
        : m_data(std::move(data))
    {
    }
    // The full size is known from the start, even while nothing can be read, so the length of the
    // upload can be announced before its data is there.
    qint64 size() const override { return m_data.size(); }
    bool isSequential() const override { return false; }
    /// Lets @p bytes more be read and says so.
    void release(qint64 bytes)
    {
        // Capped at the size of the data, so a timer may go on calling this after everything has
        // been released.
        m_allowed = qMin<qint64>(m_data.size(), m_allowed + bytes);
        Q_EMIT readyRead();
    }
    // Takes effect at the next read and does not signal anything. A transfer that is waiting for
    // readyRead notices after a further release().
    void failNow() { m_fail = true; }
    // How often a read found nothing to give. Tests use it to prove that the sender really did run
    // dry and wait.
    int emptyReads = 0;

protected:
    // Gives what has been released but not read yet. With 40960 bytes released, the position at
    // 40000 and room for 16384, it gives 960.
    qint64 readData(char *data, qint64 maxSize) override
    {
        // Comes before the data is looked at, so bytes that were released but not yet read are not
        // given after a failure.
        if (m_fail) {
            setErrorString(QStringLiteral("disk gone"));
            return -1;
        }
        const qint64 take = qMin(maxSize, m_allowed - pos());
        if (take <= 0) {
            ++emptyReads;
            // 0 means nothing for now, while -1 means that reading failed. Returning -1 here would
            // end the upload instead of making it wait.
            return 0;
        }
        memcpy(data, m_data.constData() + pos(), size_t(take));
        return take;
    }
    // QIODevice requires this function; the device is for reading, so each write is refused.
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    // The end of the readable part, counted from the start of the data and not from the current
    // position.
    qint64 m_allowed = 0;
    bool m_fail = false;
};

} // namespace

/// Transfers through libcurl, read like Qt's HTTP replies, against the test server.
class TestCurlReply : public QObject
{
    Q_OBJECT

private:
    // Declared before m_transfers, so that it also outlives it when the members are destroyed in
    // reverse order.
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<CurlTransfers> m_transfers;

    // The address of a file in the server's WebDAV tree. The path is relative and has no leading
    // slash.
    QUrl davUrl(const QString &path) const { return m_server->url(m_server->davPrefix() + path); }

private Q_SLOTS:
    void init()
    {
        m_server = std::make_unique<TestServer>();
        QVERIFY(m_server->listen());
        // Requests need this login by default. Tests that send no Authorization header switch it
        // off again with empty strings.
        m_server->setBasicAuth(QStringLiteral("alice"), QStringLiteral("pw"));
        m_transfers = std::make_unique<CurlTransfers>();
    }
    void cleanup()
    {
        // The transfers end first, while the server they are connected to still exists.
        m_transfers.reset();
        m_server.reset();
    }

    void byteQueueGivesBytesInOrderAcrossPieces()
    {
        // Whole pieces, pieces filled in small additions, and takes that end inside a piece.
        const QByteArray content = curlReplyPattern(10000);
        CurlByteQueue queue;
        queue.append(content.left(3000));
        // Six additions cover bytes 3000 to 6999: five of 700 and a last one of 500, which qMin
        // cuts off at 7000.
        for (qsizetype at = 3000; at < 7000; at += 700)
            queue.append(content.constData() + at, qMin<qsizetype>(700, 7000 - at), 2048);
        QCOMPARE(queue.size(), 7000);
        QByteArray out;
        // The first two takes add up to 3000 and end exactly where the first piece does. The other
        // three add 1515, so 4515 bytes are out and the front piece is partly used.
        for (const qsizetype take : {1, 2999, 5, 1500, 10}) {
            QByteArray part(take, Qt::Uninitialized);
            QCOMPARE(queue.take(part.data(), take), take);
            out += part;
        }
        // Added while the front is half taken, then everything to the end and no more.
        queue.append(content.mid(7000));
        // Room for more than is left, so the return value has to tell how much was really copied:
        // 10000 - 4515 = 5485.
        QByteArray rest(20000, Qt::Uninitialized);
        const qsizetype got = queue.take(rest.data(), rest.size());
        out += rest.left(got);
        QCOMPARE(got, 10000 - 4515);
        QVERIFY(queue.isEmpty());
        // An empty queue gives 0 and is no error.
        QCOMPARE(queue.take(rest.data(), rest.size()), 0);
        QVERIFY(out == content);
    }

    void getGivesHeadBodyAndProgress()
    {
        const QByteArray content = curlReplyPattern(300 * 1024);
        // The space in the name has to be escaped in the request and understood by the server, or
        // the file is not found.
        m_server->davTree()->addFile(QStringLiteral("dir/a file.bin"), content);
        // The Authorization header is built by the sender, so the login goes out with the first
        // request and no 401 comes before it.
        const QByteArray auth = "Basic " + QByteArray("alice:pw").toBase64();
        QNetworkRequest request = curlReplyRequest(davUrl(QStringLiteral("dir/a file.bin")), {{"Authorization", auth}, {"X-Request-ID", "req-1"}});
        // Set as a parsed header, in contrast to the raw ones above. It must still reach the
        // server as an ordinary Cookie line.
        request.setHeader(QNetworkRequest::CookieHeader, QVariant::fromValue(QList<QNetworkCookie>{QNetworkCookie("session", "abc")}));
        std::unique_ptr<QNetworkReply> reply(m_transfers->send("GET", request));
        // The caller owns the reply, and the transfer counts as running as soon as send() has
        // returned.
        QCOMPARE(m_transfers->running(), 1);
        const auto record = curlReplyRecord(reply.get());
        QVERIFY(curlReplyWaitFinished(record));

        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString(), QStringLiteral("OK"));
        QCOMPARE(reply->operation(), QNetworkAccessManager::GetOperation);
        QCOMPARE(reply->url(), davUrl(QStringLiteral("dir/a file.bin")));
        QVERIFY(!reply->rawHeader("ETag").isEmpty());
        // Content-Length is also available in its parsed form, so raw headers have to be turned
        // into known ones as Qt does.
        QCOMPARE(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(), content.size());
        QCOMPARE(record->body.size(), content.size());
        QVERIFY(record->body == content);
        // The head is announced before any of the body, and finished is the last signal. Readers
        // depend on this to check the status before they use the data.
        QCOMPARE(record->events.first(), QStringLiteral("metaData"));
        QCOMPARE(record->events.mid(1, 1), QStringList{QStringLiteral("readyRead")});
        QCOMPARE(record->events.last(), QStringLiteral("finished"));
        QCOMPARE(record->finishedCount, 1);
        QCOMPARE(record->lastReceived, content.size());
        QCOMPARE(record->lastTotal, content.size());
        QVERIFY(reply->isFinished());
        QVERIFY(!reply->isRunning());
        // A finished reply no longer counts as running although the object still exists.
        QCOMPARE(m_transfers->running(), 0);

        // The request carried its own headers and nothing curl would add on its own.
        const HttpRequest sent = m_server->lastRequest();
        QCOMPARE(sent.header("Authorization"), auth);
        QCOMPARE(sent.header("X-Request-ID"), QByteArray("req-1"));
        QCOMPARE(sent.header("Cookie"), QByteArray("session=abc"));
        // libcurl by itself sends an Accept header, and for larger uploads an Expect header,
        // unless it is told not to. These checks keep such additions out.
        QVERIFY(!sent.hasHeader("Accept"));
        QVERIFY(!sent.hasHeader("Accept-Encoding"));
        QVERIFY(!sent.hasHeader("User-Agent"));
        QVERIFY(!sent.hasHeader("Expect"));
    }

    void getWithRange()
    {
        m_server->setBasicAuth(QString(), QString());
        m_server->davTree()->addFile(QStringLiteral("r.txt"), "0123456789");
        // "bytes=4-" asks for everything from the fifth byte on. Of ten bytes that leaves
        // positions 4 to 9, "456789", and the answer is 206 instead of 200.
        std::unique_ptr<QNetworkReply> reply(m_transfers->send("GET", curlReplyRequest(davUrl(QStringLiteral("r.txt")), {{"Range", "bytes=4-"}})));
        const auto record = curlReplyRecord(reply.get());
        QVERIFY(curlReplyWaitFinished(record));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 206);
        QCOMPARE(reply->rawHeader("Content-Range"), QByteArray("bytes 4-9/10"));
        QCOMPARE(record->body, QByteArray("456789"));
    }

    void repeatedHeadersAreJoinedAsQtDoes()
    {
        m_server->setBasicAuth(QString(), QString());
        HttpResponse response = HttpResponse::text(200, "x");
        response.headers.append(qMakePair(QByteArray("X-Multi"), QByteArray("one")));
        response.headers.append(qMakePair(QByteArray("X-Multi"), QByteArray("two")));
        response.headers.append(qMakePair(QByteArray("Set-Cookie"), QByteArray("a=1; Path=/")));
        response.headers.append(qMakePair(QByteArray("Set-Cookie"), QByteArray("b=2; Path=/")));
        // The same name in another case, after other headers, is the same header.
        response.headers.append(qMakePair(QByteArray("x-MULTI"), QByteArray("three")));
        m_server->setRoute("GET", QStringLiteral("/multi"), response);
        std::unique_ptr<QNetworkReply> reply(m_transfers->send("GET", QNetworkRequest(m_server->url(QStringLiteral("/multi")))));
        const auto record = curlReplyRecord(reply.get());
        QVERIFY(curlReplyWaitFinished(record));
        // Values of a repeated header are joined in the order they came, and the spelling of the
        // first one names the entry.
        QCOMPARE(reply->rawHeader("X-Multi"), QByteArray("one, two, three"));
        const QList<QByteArray> names = reply->rawHeaderList();
        QCOMPARE(names.count(QByteArray("X-Multi")), 1);
        QCOMPARE(names.count(QByteArray("x-MULTI")), 0);
        QCOMPARE(names.count(QByteArray("Set-Cookie")), 1);
        // A header keeps the place of its first appearance, even though another X-Multi came after
        // the cookies.
        QVERIFY(names.indexOf(QByteArray("X-Multi")) < names.indexOf(QByteArray("Set-Cookie")));
        // Cookies are joined with a line break and not a comma, because a comma can be part of a
        // cookie's expiry date. The parsed form below depends on this to find two cookies.
        QCOMPARE(reply->rawHeader("Set-Cookie"), QByteArray("a=1; Path=/\nb=2; Path=/"));
        QCOMPARE(reply->header(QNetworkRequest::SetCookieHeader).value<QList<QNetworkCookie>>().size(), 2);
    }

    void httpErrorsMapLikeQt_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QNetworkReply::NetworkError>("error");
        QTest::newRow("400") << 400 << QNetworkReply::ProtocolInvalidOperationError;
        QTest::newRow("401") << 401 << QNetworkReply::AuthenticationRequiredError;
        QTest::newRow("403") << 403 << QNetworkReply::ContentAccessDenied;
        QTest::newRow("404") << 404 << QNetworkReply::ContentNotFoundError;
        QTest::newRow("409") << 409 << QNetworkReply::ContentConflictError;
        // A 4xx status without an error of its own falls back to the general content error. The
        // row for 507 shows the same for 5xx with the general server error.
        QTest::newRow("423") << 423 << QNetworkReply::UnknownContentError;
        QTest::newRow("500") << 500 << QNetworkReply::InternalServerError;
        QTest::newRow("503") << 503 << QNetworkReply::ServiceUnavailableError;
        QTest::newRow("507") << 507 << QNetworkReply::UnknownServerError;
    }
    void httpErrorsMapLikeQt()
    {
        QFETCH(int, status);
        QFETCH(QNetworkReply::NetworkError, error);
        // The fault answers in place of the file tree, so e.txt does not have to exist and each
        // status comes with the same small body.
        m_server->addFault(ServerFault::status(status, "<error>why</error>").on("GET", m_server->davPrefix() + "e.txt"));
        std::unique_ptr<QNetworkReply> reply(m_transfers->send("GET", QNetworkRequest(davUrl(QStringLiteral("e.txt")))));
        const auto record = curlReplyRecord(reply.get());
        QVERIFY(curlReplyWaitFinished(record));
        QCOMPARE(reply->error(), error);
        // The error passed with the signal must be the one that error() returns afterwards.
        QCOMPARE(record->error, error);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
        // The error body is there to read, and the end comes once: the error, then finished.
        QCOMPARE(record->body, QByteArray("<error>why</error>"));
        // Just the last two entries are compared, since the head and the body were announced
        // before them.
        QCOMPARE(record->events.mid(record->events.size() - 2), (QStringList{QStringLiteral("error"), QStringLiteral("finished")}));
        QCOMPARE(record->finishedCount, 1);
        QVERIFY2(reply->errorString().contains(QStringLiteral("server replied: ") + QString::fromLatin1(HttpResponse::reasonPhrase(status))),
                 qPrintable(reply->errorString()));
        // Leaves time for a second finished signal, which the repeated count would show.
        QTest::qWait(50);
        QCOMPARE(record->finishedCount, 1);
    }

    void transportFailures()
    {
        // Nobody listens: refused.
        TestServer closed;
        // Listening and closing again yields an address where nothing answers, without a fixed
        // port number.
        QVERIFY(closed.listen());
        const QUrl nowhere = closed.url(QStringLiteral("/x"));
        closed.close();
        std::unique_ptr<QNetworkReply> refused(m_transfers->send("GET", QNetworkRequest(nowhere)));
        const auto refusedRecord = curlReplyRecord(refused.get());
        QVERIFY(curlReplyWaitFinished(refusedRecord));
        QCOMPARE(refused->error(), QNetworkReply::ConnectionRefusedError);
        // No head arrived, so there is no metaData entry and nothing to read; the two closing
        // signals are the whole story.
        QCOMPARE(refusedRecord->events, (QStringList{QStringLiteral("error"), QStringLiteral("finished")}));

        // A certificate nobody vouches for.
        TestServer tls;
        // This server has its own certificate and the reply gets no instruction to accept it, so
        // the handshake must fail before the request is answered.
        QVERIFY(tls.listenTls());
        std::unique_ptr<QNetworkReply> untrusted(m_transfers->send("GET", QNetworkRequest(tls.url(QStringLiteral("/status.php")))));
        const auto untrustedRecord = curlReplyRecord(untrusted.get());
        QVERIFY(curlReplyWaitFinished(untrustedRecord));
        QCOMPARE(untrusted->error(), QNetworkReply::SslHandshakeFailedError);

        // A body cut off after the head: an error, never a short success.
        m_server->setBasicAuth(QString(), QString());
        m_server->davTree()->addFile(QStringLiteral("cut.bin"), curlReplyPattern(100000));
        // The head promises 100000 bytes, but the connection ends after 1000 bytes of the body.
        m_server->addFault(ServerFault::dropReply(1000).on("GET", m_server->davPrefix() + "cut.bin"));
        std::unique_ptr<QNetworkReply> cut(m_transfers->send("GET", QNetworkRequest(davUrl(QStringLiteral("cut.bin")))));
        const auto cutRecord = curlReplyRecord(cut.get());
        QVERIFY(curlReplyWaitFinished(cutRecord));
        QCOMPARE(cut->error(), QNetworkReply::RemoteHostClosedError);
        // The status from the head stays 200 although the reply failed, so callers have to look at
        // error() as well as the status.
        QCOMPARE(cut->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QCOMPARE(cutRecord->body.size(), 1000);

        // No answer within the transfer timeout.
        m_transfers->setTransferTimeout(1s);
        m_server->addFault(ServerFault::hang().on("GET", m_server->davPrefix() + "hang.txt"));
        std::unique_ptr<QNetworkReply> hung(m_transfers->send("GET", QNetworkRequest(davUrl(QStringLiteral("hang.txt")))));
        const auto hungRecord = curlReplyRecord(hung.get());
        // Waits much longer than the one-second timeout, so it is the transfer that gives up and
        // not the test.
        QVERIFY(curlReplyWaitFinished(hungRecord, 15000));
        QCOMPARE(hung->error(), QNetworkReply::TimeoutError);
        QCOMPARE(m_transfers->running(), 0);
    }

    void abortAndDeleteMidTransfer()
    {
        m_server->setBasicAuth(QString(), QString());
        m_server->davTree()->addFile(QStringLiteral("big.bin"), curlReplyPattern(8 * 1024 * 1024));

        // abort() ends the reply at once with the error, then finished; nothing follows.
        std::unique_ptr<QNetworkReply> aborted(m_transfers->send("GET", QNetworkRequest(davUrl(QStringLiteral("big.bin")))));
        // With a 64 KiB buffer and nobody reading, most of the 8 MiB has to wait. The transfer is
        // therefore still under way when it is aborted.
        aborted->setReadBufferSize(64 * 1024);
        const auto record = curlReplyRecord(aborted.get(), false);
        QVERIFY(QTest::qWaitFor([&] { return record->events.contains(QStringLiteral("readyRead")); }, 10000));
        aborted->abort();
        // No event loop runs between abort() and this line, so the error and both signals must
        // have come during the call.
        QCOMPARE(aborted->error(), QNetworkReply::OperationCanceledError);
        QCOMPARE(record->events.mid(record->events.size() - 2), (QStringList{QStringLiteral("error"), QStringLiteral("finished")}));
        const int eventsAtAbort = int(record->events.size());
        // A second abort() on a finished reply does nothing. The event count taken just before
        // proves it.
        aborted->abort();
        QTest::qWait(100);
        QCOMPARE(record->events.size(), eventsAtAbort);
        QCOMPARE(record->finishedCount, 1);
        QCOMPARE(m_transfers->running(), 0);

        // A reply deleted mid-transfer takes its transfer with it.
        QPointer<QNetworkReply> deleted = m_transfers->send("GET", QNetworkRequest(davUrl(QStringLiteral("big.bin"))));
        deleted->setReadBufferSize(64 * 1024);
        bool gotData = false;
        connect(deleted.data(), &QNetworkReply::readyRead, this, [&gotData] { gotData = true; });
        QVERIFY(QTest::qWaitFor([&] { return gotData; }, 10000));
        // Deleted directly and not with deleteLater(), so the transfer has to be taken off the
        // count during the destructor.
        delete deleted.data();
        QCOMPARE(m_transfers->running(), 0);
        QTest::qWait(100);

        // The worker goes on with others.
        std::unique_ptr<QNetworkReply> next(m_transfers->send("GET", QNetworkRequest(davUrl(QStringLiteral("big.bin")))));
        const auto nextRecord = curlReplyRecord(next.get());
        QVERIFY(curlReplyWaitFinished(nextRecord));
        QCOMPARE(next->error(), QNetworkReply::NoError);
        QCOMPARE(nextRecord->body.size(), 8 * 1024 * 1024);
    }

    void transfersGoingAwayEndTheirReplies()
    {
        m_server->setBasicAuth(QString(), QString());
        m_server->setRoute("GET", QStringLiteral("/hang"), HttpResponse::hang());
        std::unique_ptr<QNetworkReply> running(m_transfers->send("GET", QNetworkRequest(m_server->url(QStringLiteral("/hang")))));
        const auto record = curlReplyRecord(running.get());
        // Makes sure that the request has reached the server, so the transfer is really under way
        // when its owner goes away.
        QVERIFY(m_server->waitForRequests(1));
        // The reply is owned by the test and outlives the CurlTransfers. It must still come to an
        // end, as cancelled, or whoever waits for finished would wait for ever.
        m_transfers.reset();
        QVERIFY(curlReplyWaitFinished(record));
        QCOMPARE(running->error(), QNetworkReply::OperationCanceledError);
        QCOMPARE(record->finishedCount, 1);
    }

    void unreadBodyHoldsTheTransfer_data()
    {
        QTest::addColumn<qint64>("readBufferSize");
        QTest::addColumn<qint64>("limit");
        // A read buffer size of 0 means no limit for a QNetworkReply in Qt. Here a limit of its
        // own applies instead, so an unread body cannot grow in memory without end.
        QTest::newRow("default") << qint64(0) << CurlReply::defaultBufferLimit;
        QTest::newRow("64 KiB") << qint64(64 * 1024) << qint64(64 * 1024);
    }
    void unreadBodyHoldsTheTransfer()
    {
        QFETCH(qint64, readBufferSize);
        QFETCH(qint64, limit);
        const QByteArray content = curlReplyPattern(4 * 1024 * 1024);
        m_server->setBasicAuth(QString(), QString());
        m_server->davTree()->addFile(QStringLiteral("big.bin"), content);
        std::unique_ptr<QNetworkReply> reply(m_transfers->send("GET", QNetworkRequest(davUrl(QStringLiteral("big.bin")))));
        reply->setReadBufferSize(readBufferSize);
        // Signals are recorded but nothing is read, which leaves the whole body to pile up in the
        // reply.
        const auto record = curlReplyRecord(reply.get(), false);

        // Nobody reads: what waits stays within the limit (curl hands over 16 KiB at a time).
        QVERIFY(QTest::qWaitFor([&] { return reply->bytesAvailable() > 0; }, 10000));
        // Watches for about 300 ms, because the amount waiting rises over time and a single look
        // could come too early.
        qint64 peak = 0;
        for (int i = 0; i < 30; ++i) {
            QTest::qWait(10);
            peak = qMax(peak, reply->bytesAvailable());
        }
        // The limit may be passed by one piece that was already on its way: with 64 KiB the most
        // allowed is 65536 + 16384 = 81920 bytes.
        QVERIFY2(peak <= limit + 16 * 1024, qPrintable(QString::number(peak)));
        QVERIFY(!reply->isFinished());

        // Read in small bites, as a throttled writer does: the transfer goes on to the exact end.
        QByteArray body;
        // The condition does the reading. qWaitFor runs the event loop between calls, which lets
        // more data in after each read.
        QVERIFY(QTest::qWaitFor(
            [&] {
                body += reply->read(64 * 1024);
                peak = qMax(peak, reply->bytesAvailable());
                // Finished alone is not enough, since up to a full buffer can still be waiting in
                // the reply at that time.
                return reply->isFinished() && reply->bytesAvailable() == 0;
            },
            30000));
        QVERIFY2(peak <= limit + 16 * 1024, qPrintable(QString::number(peak)));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(body.size(), content.size());
        QVERIFY(body == content);
    }

    void putSendsTheExactBody_data()
    {
        QTest::addColumn<bool>("trickle");
        QTest::newRow("file") << false;
        QTest::newRow("throttled device") << true;
    }
    void putSendsTheExactBody()
    {
        QFETCH(bool, trickle);
        m_server->setBasicAuth(QString(), QString());
        // The 17 extra bytes make the file end inside a block, so a sender that handles just whole
        // blocks would fail. The trickled body of 300 KiB takes eight releases of 40 KiB.
        const QByteArray content = curlReplyPattern(trickle ? 300 * 1024 : 3 * 1024 * 1024 + 17);
        std::unique_ptr<QIODevice> body;
        // A second pointer to the device that body owns, since release() and emptyReads do not
        // exist on QIODevice. It stays null for the file.
        CurlReplyTrickleDevice *trickleDevice = nullptr;
        if (trickle) {
            // Nothing to give at first; then 40 KiB at a time, each announced with readyRead.
            trickleDevice = new CurlReplyTrickleDevice(content);
            body.reset(trickleDevice);
        } else {
            auto file = std::make_unique<QTemporaryFile>();
            QVERIFY(file->open());
            QCOMPARE(file->write(content), content.size());
            // Writing left the position at the end of the file; without going back there would be
            // nothing to send.
            QVERIFY(file->seek(0));
            body = std::move(file);
        }
        // The file is open already and is left as it is. The trickle device is opened here.
        QVERIFY(body->isOpen() || body->open(QIODevice::ReadOnly));
        QNetworkRequest request(davUrl(QStringLiteral("up.bin")));
        request.setRawHeader("OC-Checksum", "MYSUM:deadbeef"); // an unknown one is stored unchecked
        request.setHeader(QNetworkRequest::ContentLengthHeader, 1); // wrong: the body's own length wins
        std::unique_ptr<QNetworkReply> reply(m_transfers->send("PUT", request, body.get()));
        QCOMPARE(reply->operation(), QNetworkAccessManager::PutOperation);
        const auto record = curlReplyRecord(reply.get());
        qint64 lastSent = -1;
        qint64 lastTotal = -1;
        connect(reply.get(), &QNetworkReply::uploadProgress, this, [&](qint64 sent, qint64 total) {
            // The amount sent may stay the same between two signals but must not go back.
            QVERIFY(sent >= lastSent);
            lastSent = sent;
            lastTotal = total;
        });
        QTimer trickleTimer;
        if (trickleDevice) {
            // The device is the context object, so the timer can no longer reach it once it has
            // been destroyed.
            connect(&trickleTimer, &QTimer::timeout, trickleDevice, [trickleDevice] { trickleDevice->release(40 * 1024); });
            trickleTimer.start(5ms);
        }
        QVERIFY(curlReplyWaitFinished(record));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
        QVERIFY(!reply->rawHeader("OC-FileId").isEmpty());
        // The last progress signal has to report the complete body, since a progress display would
        // otherwise stop short of the end.
        QCOMPARE(lastSent, content.size());
        QCOMPARE(lastTotal, content.size());
        // Proves that the upload met an empty device and went on afterwards. Without it the row
        // could pass with the data always there in time.
        if (trickleDevice)
            QVERIFY(trickleDevice->emptyReads > 0);
        const auto sent = m_server->requests("PUT", m_server->davPrefix() + "up.bin");
        QCOMPARE(sent.size(), 1);
        // The length comes from the device and replaces the wrong value of 1 set above. With a
        // length known, no chunked Transfer-Encoding is needed.
        QCOMPARE(sent.first().header("Content-Length"), QByteArray::number(content.size()));
        QVERIFY(!sent.first().hasHeader("Expect"));
        QVERIFY(!sent.first().hasHeader("Transfer-Encoding"));
        QCOMPARE(sent.first().header("OC-Checksum"), QByteArray("MYSUM:deadbeef"));
        QVERIFY(m_server->davTree()->content(QStringLiteral("up.bin")) == content);
    }

    void aFileRangeGoesFromTheFileUnlessALimitApplies_data()
    {
        QTest::addColumn<QString>("limit");
        QTest::newRow("no limit: the worker reads the file") << QStringLiteral("none");
        QTest::newRow("a limit from the start") << QStringLiteral("start");
        QTest::newRow("a limit set while it goes") << QStringLiteral("later");
    }
    void aFileRangeGoesFromTheFileUnlessALimitApplies()
    {
        // The body is a range in the middle of a file, as a chunk of an upload is.
        QFETCH(QString, limit);
        m_server->setBasicAuth(QString(), QString());
        // The range starts at 4099, off any block boundary, and 777 more bytes follow it in the
        // file. A wrong start or a read past the end would change the stored content.
        const qint64 offset = 4096 + 3;
        const qint64 length = 12 * 1024 * 1024 + 5;
        const QByteArray content = curlReplyPattern(offset + length + 777);
        QTemporaryFile file;
        QVERIFY(file.open());
        QCOMPARE(file.write(content), content.size());
        // UploadDevice gets the file by its name, so the bytes still held in this object's buffer
        // must be written out first.
        QVERIFY(file.flush());
        BandwidthManager bandwidth;
        // The limit decides which way the body goes: without one the worker reads the file itself,
        // with one the data passes through the device.
        if (limit == QLatin1String("start"))
            bandwidth.setLimits(200 * 1000 * 1000, 0);
        UploadDevice body(file.fileName(), offset, length, &bandwidth);
        QVERIFY(body.open(QIODevice::ReadOnly));
        std::unique_ptr<QNetworkReply> reply(m_transfers->send("PUT", QNetworkRequest(davUrl(QStringLiteral("range.bin"))), &body));
        const auto record = curlReplyRecord(reply.get());
        qint64 lastSent = -1;
        // Sets the limit at the first progress signal in the "later" case. From then on
        // uploadLimit() is no longer 0, so it is set just once.
        connect(reply.get(), &QNetworkReply::uploadProgress, this, [&](qint64 sent, qint64) {
            lastSent = sent;
            // Applies to the transfer under way: the device goes on from where the worker was.
            if (limit == QLatin1String("later") && bandwidth.uploadLimit() == 0)
                bandwidth.setLimits(200 * 1000 * 1000, 0);
        });
        QVERIFY(curlReplyWaitFinished(record, 30000));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(lastSent, length);
        // Compares every byte of the range, which in the "later" case also shows that nothing was
        // lost or sent twice at the point where the reading changed hands.
        QVERIFY(m_server->davTree()->content(QStringLiteral("range.bin")) == content.mid(offset, length));
        // Only with a limit does the body pass through the device on this thread.
        QCOMPARE(body.pos(), limit == QLatin1String("none") ? 0 : length);

        // A file that became shorter ends the transfer with an error, as a failed read does.
        QVERIFY(file.resize(offset + length / 2));
        UploadDevice shortened(file.fileName(), offset, length, nullptr);
        QVERIFY(shortened.open(QIODevice::ReadOnly));
        std::unique_ptr<QNetworkReply> cut(m_transfers->send("PUT", QNetworkRequest(davUrl(QStringLiteral("cut.bin"))), &shortened));
        const auto cutRecord = curlReplyRecord(cut.get());
        QVERIFY(curlReplyWaitFinished(cutRecord, 30000));
        QCOMPARE(cut->error(), QNetworkReply::UnknownNetworkError);
        // The announced length was not reached, so the server must not have stored a partial file.
        QVERIFY(!m_server->davTree()->contains(QStringLiteral("cut.bin")));
        QCOMPARE(m_transfers->running(), 0);
    }

    void anUploadGoesAgainOnANewConnectionAfterTheServerClosedAKeptOne_data()
    {
        QTest::addColumn<bool>("limited");
        QTest::newRow("no limit: the worker reads the file") << false;
        QTest::newRow("a limit: the body passes through its device") << true;
    }
    void anUploadGoesAgainOnANewConnectionAfterTheServerClosedAKeptOne()
    {
        QFETCH(bool, limited);
        m_server->setBasicAuth(QString(), QString());
        // 262155 bytes, far more than the 1000 at which the server hangs up, so the upload is cut
        // while part of the body is still to be sent.
        const QByteArray content = curlReplyPattern(256 * 1024 + 11);
        QTemporaryFile file;
        QVERIFY(file.open());
        QCOMPARE(file.write(content), content.size());
        QVERIFY(file.flush());
        BandwidthManager bandwidth;
        if (limited)
            bandwidth.setLimits(200 * 1000 * 1000, 0);

        // A first request leaves a connection open to be used again.
        QBuffer first;
        first.setData("first");
        QVERIFY(first.open(QIODevice::ReadOnly));
        std::unique_ptr<QNetworkReply> opening(m_transfers->send("PUT", QNetworkRequest(davUrl(QStringLiteral("first.txt"))), &first));
        const auto openingRecord = curlReplyRecord(opening.get());
        QVERIFY(curlReplyWaitFinished(openingRecord));
        QCOMPARE(opening->error(), QNetworkReply::NoError);

        // The server closes that connection as the next request comes in on it, without an answer.
        m_server->addFault(ServerFault::dropRequest(1000).on("PUT", m_server->davPrefix() + "again.bin").times(1));
        UploadDevice body(file.fileName(), 0, content.size(), &bandwidth);
        QVERIFY(body.open(QIODevice::ReadOnly));
        std::unique_ptr<QNetworkReply> reply(m_transfers->send("PUT", QNetworkRequest(davUrl(QStringLiteral("again.bin"))), &body));
        const auto record = curlReplyRecord(reply.get());
        // The caller sees a single reply that finishes normally; the second attempt happens behind
        // it.
        QVERIFY(curlReplyWaitFinished(record, 30000));
        QVERIFY2(reply->error() == QNetworkReply::NoError, qPrintable(reply->errorString()));
        // The server saw two requests, the dropped one and its repeat. The comparison below shows
        // that the repeat started from the first byte of the body again.
        QCOMPARE(m_server->requests("PUT", m_server->davPrefix() + "again.bin").size(), 2);
        QVERIFY(m_server->davTree()->content(QStringLiteral("again.bin")) == content);
    }

    void aBodyThatCannotBeReadEndsTheTransfer()
    {
        m_server->setBasicAuth(QString(), QString());
        CurlReplyTrickleDevice body(curlReplyPattern(200 * 1024));
        QVERIFY(body.open(QIODevice::ReadOnly));
        // Released before send(), so the upload can start and is already under way when the
        // reading fails.
        body.release(50 * 1024);
        std::unique_ptr<QNetworkReply> reply(m_transfers->send("PUT", QNetworkRequest(davUrl(QStringLiteral("broken.bin"))), &body));
        const auto record = curlReplyRecord(reply.get());
        // Waits until the 50 KiB are used up and the sender has asked in vain. The failure then
        // meets a transfer that is waiting for more.
        QVERIFY(QTest::qWaitFor([&] { return body.emptyReads > 0; }, 10000));
        body.failNow();
        // Its readyRead makes the sender read again, and that read reports the failure. The one
        // byte itself is not given out.
        body.release(1);
        QVERIFY(curlReplyWaitFinished(record));
        QCOMPARE(reply->error(), QNetworkReply::UnknownNetworkError);
        // The device's own message has to be part of the reply's error text, so the cause reaches
        // whoever reads it.
        QVERIFY2(reply->errorString().contains(QStringLiteral("disk gone")), qPrintable(reply->errorString()));
        // The server had not answered yet, so no metaData entry comes before the error.
        QCOMPARE(record->events, (QStringList{QStringLiteral("error"), QStringLiteral("finished")}));
        // The server never takes the part that was sent for the file.
        QTest::qWait(100);
        QVERIFY(!m_server->davTree()->contains(QStringLiteral("broken.bin")));

        // Failing at once: the reply still ends after send() has returned, for whoever connects.
        CurlReplyTrickleDevice failing(curlReplyPattern(10));
        QVERIFY(failing.open(QIODevice::ReadOnly));
        // Set before send(), so the very first read fails. The record is attached afterwards and
        // must still get the finished signal.
        failing.failNow();
        std::unique_ptr<QNetworkReply> early(m_transfers->send("PUT", QNetworkRequest(davUrl(QStringLiteral("early.bin"))), &failing));
        const auto earlyRecord = curlReplyRecord(early.get());
        QVERIFY(curlReplyWaitFinished(earlyRecord));
        QCOMPARE(early->error(), QNetworkReply::UnknownNetworkError);
        QVERIFY(!m_server->davTree()->contains(QStringLiteral("early.bin")));
        QCOMPARE(m_transfers->running(), 0);
    }

    void otherVerbsCarryTheirHeaders()
    {
        m_server->setBasicAuth(QString(), QString());
        // Sends one request and waits for its end. Status and error are copied into the returned
        // pair because the reply is destroyed on return.
        const auto send = [this](const QByteArray &verb, const QString &path, const QList<QPair<QByteArray, QByteArray>> &headers,
                                 QIODevice *body = nullptr) {
            std::unique_ptr<QNetworkReply> reply(m_transfers->send(verb, curlReplyRequest(m_server->url(path), headers), body));
            const auto record = curlReplyRecord(reply.get());
            // The status -1 marks a request that did not finish in time. No HTTP status is
            // negative, so it cannot match an expected value.
            if (!curlReplyWaitFinished(record))
                return std::make_pair(-1, QNetworkReply::UnknownNetworkError);
            return std::make_pair(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->error());
        };
        const QString dav = m_server->davPrefix();
        const QString uploads = m_server->uploadsPrefix();
        // The final address of the file is given in its encoded form, as a header value has to be.
        const QByteArray target = davUrl(QStringLiteral("joined.bin")).toEncoded();

        // A chunked upload: its folder, two chunks, the final MOVE with its total length.
        QCOMPARE(send("MKCOL", uploads + "t1", {{"Destination", target}}), std::make_pair(201, QNetworkReply::NoError));
        QBuffer first;
        first.setData("first-");
        QVERIFY(first.open(QIODevice::ReadOnly));
        QBuffer second;
        second.setData("second");
        QVERIFY(second.open(QIODevice::ReadOnly));
        // The name of each chunk gives its place in the joined file. The bodies hold 6 bytes each.
        QCOMPARE(send("PUT", uploads + "t1/1", {}, &first).first, 201);
        QCOMPARE(send("PUT", uploads + "t1/2", {}, &second).first, 201);
        // The announced total of 99 does not match the 12 bytes present, so the server refuses.
        // The chunks stay where they are, which is why the next MOVE with 12 succeeds.
        QCOMPARE(send("MOVE", uploads + "t1/.file", {{"Destination", target}, {"OC-Total-Length", "99"}}),
                 std::make_pair(400, QNetworkReply::ProtocolInvalidOperationError));
        QCOMPARE(send("MOVE", uploads + "t1/.file", {{"Destination", target}, {"OC-Total-Length", "12"}}), std::make_pair(201, QNetworkReply::NoError));
        QCOMPARE(m_server->davTree()->content(QStringLiteral("joined.bin")), QByteArray("first-second"));

        QCOMPARE(send("MKCOL", dav + "folder", {}), std::make_pair(201, QNetworkReply::NoError));
        // The folder exists by now, and creating it again is answered with 405. This status has an
        // error of its own and is not the general one.
        QCOMPARE(send("MKCOL", dav + "folder", {}), std::make_pair(405, QNetworkReply::ContentOperationNotPermittedError));
        QCOMPARE(send("MOVE", dav + "joined.bin", {{"Destination", davUrl(QStringLiteral("folder/moved.bin")).toEncoded()}}),
                 std::make_pair(201, QNetworkReply::NoError));
        // The condition fails, so the file must remain. The DELETE without a condition in the next
        // line proves it by finding the file with 204, and the one after that gets 404.
        QCOMPARE(send("DELETE", dav + "folder/moved.bin", {{"If-Match", "\"not-its-etag\""}}), std::make_pair(412, QNetworkReply::UnknownContentError));
        QCOMPARE(send("DELETE", dav + "folder/moved.bin", {}), std::make_pair(204, QNetworkReply::NoError));
        QVERIFY(!m_server->davTree()->contains(QStringLiteral("folder/moved.bin")));
        QCOMPARE(send("DELETE", dav + "folder/moved.bin", {}), std::make_pair(404, QNetworkReply::ContentNotFoundError));

        // A verb of its own is told by the attribute, as Qt does for a custom request.
        std::unique_ptr<QNetworkReply> move(m_transfers->send("MOVE", QNetworkRequest(davUrl(QStringLiteral("x")))));
        QCOMPARE(move->operation(), QNetworkAccessManager::CustomOperation);
        QCOMPARE(move->request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray(), QByteArray("MOVE"));
        std::unique_ptr<QNetworkReply> remove(m_transfers->send("DELETE", QNetworkRequest(davUrl(QStringLiteral("x")))));
        QCOMPARE(remove->operation(), QNetworkAccessManager::DeleteOperation);
    }

    void redirects_data()
    {
        QTest::addColumn<int>("policy");
        QTest::addColumn<bool>("allow");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("user verified, allowed") << int(QNetworkRequest::UserVerifiedRedirectPolicy) << true << 200 << QByteArray("new place");
        // A refusal ends the reply with its 302 status and no body, while the manual row below
        // hands over the body of the 302 like any other answer.
        QTest::newRow("user verified, refused") << int(QNetworkRequest::UserVerifiedRedirectPolicy) << false << 302 << QByteArray();
        QTest::newRow("followed") << int(QNetworkRequest::NoLessSafeRedirectPolicy) << false << 200 << QByteArray("new place");
        QTest::newRow("manual") << int(QNetworkRequest::ManualRedirectPolicy) << false << 302 << QByteArray("go away");
    }
    void redirects()
    {
        QFETCH(int, policy);
        QFETCH(bool, allow);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        m_server->setBasicAuth(QString(), QString());
        HttpResponse moved = HttpResponse::redirect(302, "/new");
        // A body on the redirect itself shows which answer was delivered: it must not be mixed
        // into the body when the redirect is followed.
        moved.body = "go away";
        m_server->setRoute("GET", QStringLiteral("/old"), moved);
        m_server->setRoute("GET", QStringLiteral("/new"), HttpResponse::text(200, "new place"));
        QNetworkRequest request = curlReplyRequest(m_server->url(QStringLiteral("/old")), {{"X-Request-ID", "r1"}});
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, policy);
        std::unique_ptr<QNetworkReply> reply(m_transfers->send("GET", request));
        QList<QUrl> targets;
        // With the user-verified policy the transfer stops at the redirect and waits for one of
        // two answers, redirectAllowed or abort(). For the other policies the address is just
        // noted.
        connect(reply.get(), &QNetworkReply::redirected, this, [&, allow](const QUrl &target) {
            targets.append(target);
            if (policy != QNetworkRequest::UserVerifiedRedirectPolicy)
                return;
            if (allow)
                Q_EMIT reply->redirectAllowed();
            else
                reply->abort();
        });
        const auto record = curlReplyRecord(reply.get());
        QVERIFY(curlReplyWaitFinished(record));
        QCOMPARE(record->finishedCount, 1);
        QCOMPARE(record->body, body);
        const bool followed = status == 200;
        // With the manual policy no redirected signal comes at all. Otherwise it comes once, with
        // the relative "/new" resolved to a full address.
        QCOMPARE(targets, policy == QNetworkRequest::ManualRedirectPolicy ? QList<QUrl>() : QList<QUrl>{m_server->url(QStringLiteral("/new"))});
        if (followed) {
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
            // After a followed redirect url() gives the new address. The header set on the
            // original request is sent there as well.
            QCOMPARE(reply->url(), m_server->url(QStringLiteral("/new")));
            QCOMPARE(m_server->requests("GET", QStringLiteral("/new")).size(), 1);
            QCOMPARE(m_server->requests("GET", QStringLiteral("/new")).first().header("X-Request-ID"), QByteArray("r1"));
        } else {
            // Neither row that ends here allows the redirect, so the policy decides: a manual
            // redirect is a normal result, a refused one counts as cancelled.
            QCOMPARE(reply->error(), allow || policy == QNetworkRequest::ManualRedirectPolicy ? QNetworkReply::NoError : QNetworkReply::OperationCanceledError);
            // The attribute holds the target as the server wrote it, still relative, unlike the
            // address in the redirected signal.
            QCOMPARE(reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl(), QUrl(QStringLiteral("/new")));
            // A redirect that is not followed must not touch the new address.
            QCOMPARE(m_server->requests("GET", QStringLiteral("/new")).size(), 0);
        }
    }

    void aRedirectedUploadSendsItsBodyAgain()
    {
        m_server->setBasicAuth(QString(), QString());
        // Status 307 keeps the method and the body, while a client may turn a POST into a GET
        // after a 302.
        m_server->setRoute("PUT", QStringLiteral("/old"), HttpResponse::redirect(307, "/new"));
        // Sends the received body back, so the reply shows what arrived at the second address.
        m_server->setRoute("PUT", QStringLiteral("/new"), [](const HttpRequest &request) { return HttpResponse::text(201, "got " + request.body); });
        QBuffer body;
        body.setData("payload");
        QVERIFY(body.open(QIODevice::ReadOnly));
        QNetworkRequest request(m_server->url(QStringLiteral("/old")));
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
        std::unique_ptr<QNetworkReply> reply(m_transfers->send("PUT", request, &body));
        // Connects one signal to the other, so each redirect is allowed at once without a slot in
        // between.
        connect(reply.get(), &QNetworkReply::redirected, reply.get(), &QNetworkReply::redirectAllowed);
        const auto record = curlReplyRecord(reply.get());
        QVERIFY(curlReplyWaitFinished(record));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        // The body was already offered to the first address, so the device has to be read from its
        // start again; otherwise the text after "got " would be empty.
        QCOMPARE(record->body, QByteArray("got payload"));
        QCOMPARE(reply->operation(), QNetworkAccessManager::PutOperation);
    }

    void manySmallGetsInParallel()
    {
        m_server->setBasicAuth(QString(), QString());
        constexpr int count = 200;
        for (int i = 0; i < count; ++i)
            m_server->davTree()->addFile(QStringLiteral("small/%1.txt").arg(i), curlReplyPattern(4096 + i));
        int next = 0;
        int finished = 0;
        int wrong = 0;
        // Starts the next download and, when it ends, calls itself for another. Six chains started
        // below thus keep up to six transfers going until 200 have been sent.
        std::function<void()> sendOne = [&] {
            const int index = next++;
            QNetworkReply *reply = m_transfers->send("GET", QNetworkRequest(davUrl(QStringLiteral("small/%1.txt").arg(index))));
            connect(reply, &QNetworkReply::finished, this, [&, reply, index] {
                // The content and its length, 4096 + index, belong to one file, so an answer given
                // to the wrong request is counted as wrong.
                const QByteArray body = reply->readAll();
                if (reply->error() != QNetworkReply::NoError || body != curlReplyPattern(4096 + index))
                    ++wrong;
                ++finished;
                // The reply is still emitting finished at this moment, so it may not be deleted
                // directly.
                reply->deleteLater();
                if (next < count)
                    sendOne();
            });
        };
        for (int i = 0; i < 6; ++i)
            sendOne();
        // The lambdas use the local counters by reference, which holds as long as this wait keeps
        // the function alive until the last reply has finished.
        QVERIFY(QTest::qWaitFor([&] { return finished == count; }, 60000));
        QCOMPARE(wrong, 0);
        // Connections are kept and reused.
        QVERIFY2(m_server->connectionCount() <= 12, qPrintable(QString::number(m_server->connectionCount())));
        QCOMPARE(m_transfers->running(), 0);
    }

    void aSlowFirstAnswerHoldsNoOtherTransferBack()
    {
        // Plain HTTP offers no connection to share: the second transfer takes a connection of
        // its own at once instead of waiting for the first one's to be free.
        m_server->setBasicAuth(QString(), QString());
        m_server->davTree()->addFile(QStringLiteral("quick.txt"), "quick");
        m_server->addFault(ServerFault::hang().on("GET", m_server->davPrefix() + "slow.txt"));
        std::unique_ptr<QNetworkReply> slow(m_transfers->send("GET", QNetworkRequest(davUrl(QStringLiteral("slow.txt")))));
        // Waits until the hanging request has arrived, so the first connection is taken before the
        // second request is sent.
        QVERIFY(m_server->waitForRequests(1));
        std::unique_ptr<QNetworkReply> quick(m_transfers->send("GET", QNetworkRequest(davUrl(QStringLiteral("quick.txt")))));
        const auto quickRecord = curlReplyRecord(quick.get());
        QVERIFY(curlReplyWaitFinished(quickRecord));
        QCOMPARE(quick->error(), QNetworkReply::NoError);
        QCOMPARE(quickRecord->body, QByteArray("quick"));
        // The quick answer came while the slow one was still open. The slow reply ends when its
        // pointer goes out of scope.
        QVERIFY(slow->isRunning());
    }
};

VYN_TEST_CLASS(TestCurlReply)
#include "testcurlreply.moc"
