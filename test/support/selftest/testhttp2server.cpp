/*
 * Runs the test server over TLS against a real Qt client and checks that either protocol is
 * agreed, that one HTTP/2 connection carries many requests, and that a broken transfer ends its
 * own stream. A test builds a fixture, which starts the server and makes requests that trust its
 * certificate; it then sends them and compares the reply with what the server recorded. Large
 * bodies come from one repeating byte pattern, made in memory or read piece by piece from a
 * device, so both ends can be compared. Replies must go before the fixture, whose network manager
 * is their parent.
 */
#include "davdirectory.h"
#include "davtree.h"
#include "networktestutil.h"
#include "serverfault.h"
#include "testregistry.h"
#include "testserver.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <memory>

using namespace std::chrono_literals;
using TestUtil::httpStatus;
using TestUtil::waitFor;
using Vyn::Test::DavDirectory;
using Vyn::Test::HttpRequest;
using Vyn::Test::HttpResponse;
using Vyn::Test::ServerFault;
using Vyn::Test::TestServer;

namespace {
/// The bytes of every body here repeat with this period, which lines up with no frame or window
/// size: a piece lost, doubled or moved shows.
constexpr qint64 http2PatternPeriod = 65521;

const QByteArray &http2PatternBlock()
{
    static const QByteArray block = [] {
        // Left uninitialised because the loop below writes each of the 65521 bytes.
        QByteArray data(http2PatternPeriod, Qt::Uninitialized);
        for (qint64 i = 0; i < http2PatternPeriod; ++i) {
            // The second term keeps the bytes from repeating every 256. With i * 7 alone, bytes 0
            // and 256 would both be 0; with i / 251 added, byte 256 is (1792 + 1) & 0xff = 1.
            data[i] = char((i * 7 + i / 251) & 0xff);
        }
        return data;
    }();
    return block;
}

/// Copies @p length bytes of the pattern, from @p position on, to @p out.
void http2FillPattern(char *out, qint64 position, qint64 length)
{
    const QByteArray &block = http2PatternBlock();
    // A copy that runs past the end of the block goes on at its start. With position 65520 and
    // length 3, the first pass copies one byte from offset 65520 and the second copies two from
    // offset 0. A length of zero copies nothing.
    while (length > 0) {
        const qint64 offset = position % http2PatternPeriod;
        const qint64 piece = qMin(length, http2PatternPeriod - offset);
        std::memcpy(out, block.constData() + offset, size_t(piece));
        out += piece;
        position += piece;
        length -= piece;
    }
}

// Gives the same bytes as a PatternDevice of this size, since both start at position 0 and use the
// same fill.
QByteArray http2Pattern(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    http2FillPattern(data.data(), 0, size);
    return data;
}

/// A device that makes the pattern as it is read, holding none of it: a body of any size.
class PatternDevice : public QIODevice
{
public:
    explicit PatternDevice(qint64 size)
        : m_size(size)
    {
        open(QIODevice::ReadOnly);
    }
    // Sequential means no seeking back: a device can be read through once, and a second reader
    // needs a new one.
    bool isSequential() const override { return true; }
    // m_pos counts what was handed to QIODevice, which may still hold part of it in its own
    // buffer; the base call adds that part. With a size of 100, 60 handed over and 20 of those
    // still buffered, 40 + 20 = 60 bytes are left to read.
    qint64 bytesAvailable() const override { return m_size - m_pos + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        // The last piece is cut to what is left, and after it the length is 0. By then
        // bytesAvailable() is 0 too, once the buffer is empty, and so atEnd() turns true.
        const qint64 length = qMin(maxSize, m_size - m_pos);
        http2FillPattern(data, m_pos, length);
        m_pos += length;
        return length;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    qint64 m_size;
    qint64 m_pos = 0;
};

/// The test server over TLS, offering HTTP/2 or not, and a client trusting its certificate.
struct Http2Fixture
{
    explicit Http2Fixture(bool http2 = true, bool onDisk = false)
    {
        if (onDisk) {
            // Backend, user and protocol are set before listening, so that the first connection
            // already meets them.
            server.setDavBackend(std::make_unique<DavDirectory>(root.path()));
        }
        server.setDavUser(QStringLiteral("alice"));
        server.setHttp2Enabled(http2);
        listening = server.listenTls();
    }

    QNetworkRequest request(const QString &path, bool allowHttp2 = true) const
    {
        QNetworkRequest request(server.url(path));
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // The server's certificate replaces the default authorities, so the handshake succeeds
        // without any TLS error being ignored.
        ssl.setCaCertificates({server.certificate()});
        request.setSslConfiguration(ssl);
        // Decides whether the client offers HTTP/2 during the TLS handshake. With false it speaks
        // HTTP/1.1 even to a server that offers both.
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, allowHttp2);
        return request;
    }
    QNetworkRequest dav(const QString &path) const { return request(server.davPrefix() + path); }
    QNetworkRequest uploads(const QString &path) const { return request(server.uploadsPrefix() + path); }
    // Absolute and percent-encoded, ready for use as a Destination header.
    QByteArray davUrl(const QString &path) const { return server.url(server.davPrefix() + path).toEncoded(); }

    std::unique_ptr<QNetworkReply> send(const QByteArray &verb, const QNetworkRequest &request,
                                        const QByteArray &body = QByteArray())
    {
        return waitFor(start(verb, request, body), 20000);
    }
    // Returns at once, and the caller has to take the reply over, with waitFor() or a unique_ptr.
    // A body passed with GET is not sent.
    QNetworkReply *start(const QByteArray &verb, const QNetworkRequest &request, const QByteArray &body = QByteArray())
    {
        if (verb == "GET") {
            return nam.get(request);
        }
        if (verb == "PUT") {
            return nam.put(request, body);
        }
        return nam.sendCustomRequest(request, verb, body);
    }

    // Members are destroyed from the last to the first: the client goes before the server, and the
    // server before the directory its backend may be using. Keep this order.
    QTemporaryDir root;
    TestServer server;
    bool listening = false;
    QNetworkAccessManager nam;
};

bool usedHttp2(const QNetworkReply &reply)
{
    // A reply without the attribute gives an invalid QVariant, which reads as false.
    return reply.attribute(QNetworkRequest::Http2WasUsedAttribute).toBool();
}
} // namespace

class TestHttp2Server : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void protocolAgreedPerClient_data()
    {
        QTest::addColumn<bool>("serverOffers");
        QTest::addColumn<bool>("clientAllows");
        QTest::addColumn<bool>("http2");

        // HTTP/2 is expected when both sides want it; either one alone falls back to HTTP/1.1 and
        // is still answered.
        QTest::newRow("both want it") << true << true << true;
        QTest::newRow("client without it, same port") << true << false << false;
        QTest::newRow("server without it") << false << true << false;
    }

    void protocolAgreedPerClient()
    {
        QFETCH(bool, serverOffers);
        QFETCH(bool, clientAllows);
        QFETCH(bool, http2);

        Http2Fixture f(serverOffers);
        QVERIFY(f.listening);
        f.server.setRoute("GET", QStringLiteral("/hello"), [](const HttpRequest &r) {
            HttpResponse reply = HttpResponse::text(200, r.method + ' ' + r.path.toUtf8() + ' ' + r.query.toString().toUtf8());
            // Connection headers of HTTP/1.1 have no place in HTTP/2: the server leaves them out.
            reply.setHeader("Connection", "keep-alive").setHeader("X-Mixed-Case", "kept");
            return reply;
        });
        const auto reply = f.send("GET", f.request(QStringLiteral("/hello?a=1&b=x%20y"), clientAllows));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(httpStatus(*reply), 200);
        // The handler sees the query decoded: the %20 that was sent comes back as a space.
        QCOMPARE(reply->readAll(), QByteArray("GET /hello a=1&b=x y"));
        QCOMPARE(reply->rawHeader("X-Mixed-Case"), QByteArray("kept"));
        QVERIFY(!reply->rawHeader("Date").isEmpty());
        QCOMPARE(usedHttp2(*reply), http2);
        QCOMPARE(f.server.lastRequest().httpVersion, http2 ? QByteArray("HTTP/2") : QByteArray("HTTP/1.1"));
        // HTTP/2 carries the host in the :authority pseudo-header, so this shows that a handler
        // finds it under Host with either protocol.
        QCOMPARE(f.server.lastRequest().header("Host"), QByteArray("127.0.0.1:") + QByteArray::number(f.server.port()));
        QCOMPARE(f.server.http2ConnectionCount(), http2 ? 1 : 0);
    }

    void davOverOneConnection()
    {
        // Every endpoint answers over HTTP/2 as over HTTP/1.1, and all of it goes over one
        // connection: uploads spooled to disk as they arrive, downloads in many frames, and an
        // answer read from a device only as the client's window lets it go.
        Http2Fixture f(true, true);
        QVERIFY(f.listening);
        // 6291473 bytes: the odd 17 at the end make the last piece an uneven one.
        const QByteArray big = http2Pattern(6 * 1024 * 1024 + 17);

        auto reply = f.send("PUT", f.dav(QStringLiteral("big file.bin")), big);
        QCOMPARE(httpStatus(*reply), 201);
        QVERIFY(usedHttp2(*reply));
        // The body went to disk and not to memory, so its length is read from spooledSize.
        QVERIFY(f.server.lastRequest().isSpooled());
        QCOMPARE(f.server.lastRequest().spooledSize, big.size());

        reply = f.send("GET", f.dav(QStringLiteral("big file.bin")));
        QCOMPARE(httpStatus(*reply), 200);
        QCOMPARE(reply->readAll(), big);

        QNetworkRequest range = f.dav(QStringLiteral("big file.bin"));
        range.setRawHeader("Range", "bytes=1000-");
        reply = f.send("GET", range);
        QCOMPARE(httpStatus(*reply), 206);
        // An open range runs to the end of the file: 6291473 - 1000 = 6290473 bytes.
        QCOMPARE(reply->readAll(), big.mid(1000));

        reply = f.send("HEAD", f.dav(QStringLiteral("big file.bin")));
        QCOMPARE(httpStatus(*reply), 200);
        // HEAD announces the length GET would have, with no body after it.
        QCOMPARE(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(), big.size());
        QCOMPARE(reply->readAll(), QByteArray());

        QNetworkRequest list = f.dav(QString());
        list.setRawHeader("Depth", "1");
        reply = f.send("PROPFIND", list);
        QCOMPARE(httpStatus(*reply), 207);
        QVERIFY(reply->readAll().contains("big%20file.bin"));

        // A chunked upload.
        QNetworkRequest mkcol = f.uploads(QStringLiteral("t1"));
        // The steps depend on each other: MKCOL makes the upload folder, the PUTs fill it, and the
        // MOVE of .file joins the parts at the destination. The parts hold 3145728 and 3145745
        // bytes, which add up to the 6291473 sent as OC-Total-Length.
        mkcol.setRawHeader("Destination", f.davUrl(QStringLiteral("joined.bin")));
        QCOMPARE(httpStatus(*f.send("MKCOL", mkcol)), 201);
        QCOMPARE(httpStatus(*f.send("PUT", f.uploads(QStringLiteral("t1/00001")), big.left(3 * 1024 * 1024))), 201);
        QCOMPARE(httpStatus(*f.send("PUT", f.uploads(QStringLiteral("t1/00002")), big.mid(3 * 1024 * 1024))), 201);
        QNetworkRequest move = f.uploads(QStringLiteral("t1/.file"));
        move.setRawHeader("Destination", f.davUrl(QStringLiteral("joined.bin")));
        move.setRawHeader("OC-Total-Length", QByteArray::number(big.size()));
        QCOMPARE(httpStatus(*f.send("MOVE", move)), 201);
        // A missing file reads as an empty array here, so it fails the comparison like wrong
        // content would.
        QCOMPARE(f.server.davBackend()->read(QStringLiteral("joined.bin")).value_or(QByteArray()), big);

        // A body read from a device as the client takes it.
        // Larger than the windows a client opens for one stream: the answer waits for the client.
        static constexpr qint64 streamed = 24 * 1024 * 1024;
        // The constant is static, so the lambda needs no capture for it. A new device is made per
        // request, as one that was read through has nothing left.
        f.server.setRoute("GET", QStringLiteral("/generated"), [](const HttpRequest &) {
            HttpResponse response;
            response.bodyDevice = std::make_shared<PatternDevice>(streamed);
            response.bodyDeviceSize = streamed;
            return response;
        });
        QNetworkReply *generated = f.start("GET", f.request(QStringLiteral("/generated")));
        QCryptographicHash received(QCryptographicHash::Sha1);
        qint64 receivedSize = 0;
        // Hashing the pieces as they come avoids holding 24 MiB in the reply.
        connect(generated, &QNetworkReply::readyRead, this, [&] {
            const QByteArray piece = generated->readAll();
            receivedSize += piece.size();
            received.addData(piece);
        });
        const auto generatedReply = waitFor(generated, 30000);
        received.addData(generated->readAll());
        QCOMPARE(generatedReply->error(), QNetworkReply::NoError);
        QCOMPARE(receivedSize, streamed);
        PatternDevice expected(streamed);
        QCryptographicHash expectedHash(QCryptographicHash::Sha1);
        // addData() reads the device through and returns true if it stopped at the end, so a
        // device that broke off early would fail here.
        QVERIFY(expectedHash.addData(&expected));
        QCOMPARE(received.result(), expectedHash.result());

        QCOMPARE(f.server.connectionCount(), 1);
        QCOMPARE(f.server.http2ConnectionCount(), 1);
    }

    void streamsAreIndependent()
    {
        // A request that hangs or is delayed holds back no other on the same connection, and
        // requests run side by side.
        Http2Fixture f;
        QVERIFY(f.listening);
        f.server.setRoute("GET", QStringLiteral("/slow"), HttpResponse::text(200, "slow").withDelay(300ms));
        f.server.setRoute("GET", QStringLiteral("/fast"), HttpResponse::text(200, "fast"));
        f.server.addFault(ServerFault::hang().on("GET", QStringLiteral("/hang")));
        // The connection first, so that the others share it.
        QCOMPARE(httpStatus(*f.send("GET", f.request(QStringLiteral("/fast")))), 200);

        std::unique_ptr<QNetworkReply> hanging(f.start("GET", f.request(QStringLiteral("/hang"))));
        std::vector<std::unique_ptr<QNetworkReply>> slow;
        // Started without waiting, so that all four are under way together with the hanging one.
        for (int i = 0; i < 4; ++i) {
            slow.emplace_back(f.start("GET", f.request(QStringLiteral("/slow"))));
        }
        const auto fast = f.send("GET", f.request(QStringLiteral("/fast")));
        QCOMPARE(fast->readAll(), QByteArray("fast"));
        for (auto &reply : slow) {
            // release() passes the reply on to waitFor(), whose result lives until the end of this
            // statement.
            QCOMPARE(waitFor(reply.release())->readAll(), QByteArray("slow"));
        }
        QVERIFY(!hanging->isFinished());
        // One hanging and four slow requests make 5. The fast one may overlap them and make it 6,
        // hence no exact number.
        QVERIFY(f.server.mostRequestsAtOnce() >= 5);
        QCOMPARE(f.server.connectionCount(), 1);
    }

    void faultsBreakOffStreams_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("status");

        QTest::newRow("an error status") << QByteArray("GET") << "GET:/file.bin:status:503" << 503;
        // A broken answer still has status 200, because the headers went out before the break. In
        // the PUT rows below no answer is sent at all, which httpStatus() gives as 0.
        QTest::newRow("answer broken off") << QByteArray("GET") << "GET:/file.bin:drop-reply:1000" << 200;
        QTest::newRow("answer broken off before its body") << QByteArray("GET") << "GET:/file.bin:drop-reply:0" << 200;
        QTest::newRow("request broken off") << QByteArray("PUT") << "PUT:/file.bin:drop-request:1000" << 0;
        QTest::newRow("request broken off at once") << QByteArray("PUT") << "PUT:/file.bin:drop-request:0" << 0;
        QTest::newRow("request broken off after its body") << QByteArray("PUT") << "PUT:/file.bin:drop-request:99999999" << 0;
    }

    void faultsBreakOffStreams()
    {
        // A broken transfer resets its stream only: the connection goes on with the next request.
        QFETCH(QByteArray, verb);
        QFETCH(QString, fault);
        QFETCH(int, status);

        Http2Fixture f;
        QVERIFY(f.listening);
        const QByteArray content = http2Pattern(100000);
        f.server.setRoute("*", QStringLiteral("/file.bin"), [content](const HttpRequest &r) {
            // GET returns the content and PUT the number of bytes that arrived, so a full upload
            // answers "100000".
            return HttpResponse::text(200, r.method == "GET" ? content : QByteArray::number(r.body.size()));
        });
        const std::optional<ServerFault> parsed = ServerFault::parse(fault);
        QVERIFY(parsed);
        // Limited to one use, so that the same request can succeed the second time.
        f.server.addFault(parsed->times(1));

        auto reply = f.send(verb, f.request(QStringLiteral("/file.bin")), verb == "PUT" ? content : QByteArray());
        QVERIFY(reply->error() != QNetworkReply::NoError);
        QCOMPARE(httpStatus(*reply), status);
        // One entry: the client did not quietly repeat the broken request.
        QCOMPARE(f.server.requests().size(), 1);
        if (parsed->action == ServerFault::Action::DropRequest) {
            // The log keeps what was read before the break: 1000 bytes, none, or, where 99999999
            // exceeds the body, all 100000.
            QCOMPARE(f.server.lastRequest().body, content.left(qMin<qint64>(parsed->bytes, content.size())));
        }

        reply = f.send(verb, f.request(QStringLiteral("/file.bin")), verb == "PUT" ? content : QByteArray());
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), verb == "GET" ? content : QByteArray::number(content.size()));
        QCOMPARE(f.server.connectionCount(), 1);
        // The broken request no longer counted as running when the second one came; otherwise this
        // would be 2.
        QCOMPARE(f.server.mostRequestsAtOnce(), 1);
    }
};

// The moc include has to follow the class, because the code generated for Q_OBJECT needs its full
// definition.
VYN_TEST_CLASS(TestHttp2Server)
#include "testhttp2server.moc"
