#include "davchecksum.h"
#include "libsync/account.h"
#include "serverfault.h"
#include "syncfixture.h"
#include "testregistry.h"

#include <QSet>

using namespace std::chrono_literals;
using namespace Vyn;
using namespace Vyn::Test;

/**
 * Whole runs against a server that speaks HTTP/2 over TLS with a certificate the user approved:
 * files up and down, chunked uploads, a broken download going on with a Range request, and
 * faults of single requests (an error status, a stream reset) that leave the connection as it
 * is and are mended by the next run. The transfers go through libcurl, which trusts the approved
 * certificate; with VYN_QT_TRANSFERS=1 through Qt's layer.
 */
class TestHttp2Sync : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncFixture> f;

    [[nodiscard]] static bool throughQt() { return qEnvironmentVariableIntValue("VYN_QT_TRANSFERS") != 0; }

    /// Bytes that depend on their place, so that a piece out of place shows.
    static QByteArray pattern(int size, int seed = 1)
    {
        QByteArray data(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            data[i] = char((i * 13 + seed * 5 + i / 509) & 0xff);
        return data;
    }

    /// A new engine running @p parallel jobs at once, its uploads going in chunks of @p chunk bytes.
    void makeEngine(int parallel, qint64 chunk = 10 * 1024 * 1024)
    {
        SyncOptions options;
        options.setParallelNetworkJobs(parallel);
        options.setMinChunkSize(1024);
        options.setInitialChunkSize(chunk);
        options.setMaxChunkSize(chunk);
        options.setTargetChunkUploadDuration(std::chrono::milliseconds(0));
        f->makeEngine(options);
    }

    /// Over HTTP/2 every access manager of the account keeps one connection, whatever the
    /// number of requests, and a broken-off request leaves it open.
    void verifyOneConnectionPerManager() const
    {
        QVERIFY2(f->server.connectionCount() <= f->account->transferAccessManagerCount(),
                 QByteArray::number(f->server.connectionCount()).constData());
        QCOMPARE(f->server.http2ConnectionCount(), f->server.connectionCount());
    }

    /// The HTTP versions of the requests the server saw.
    [[nodiscard]] QSet<QByteArray> versionsSeen() const
    {
        QSet<QByteArray> versions;
        for (const auto &request : f->server.requests())
            versions.insert(request.httpVersion);
        return versions;
    }

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<SyncFixture>();
        QVERIFY(f->account);
        // The same server, over TLS with HTTP/2 offered; its certificate is one the user approved.
        f->server.setHttp2Enabled(true);
        QVERIFY(f->server.listenTls());
        f->account->setUrl(f->server.baseUrl());
        f->account->setApprovedCerts({f->server.certificate()});
        QCOMPARE(f->account->sendsTransfersThroughCurl(f->server.baseUrl()), !throughQt());
        f->account->setCapabilities(f->server.capabilities().toVariantMap());
        makeEngine(20);
    }
    void cleanup() { f.reset(); }

    void filesGoBothWaysOverOneConnection()
    {
        // Many small files both ways, with more transfers at once than HTTP/1.1 connections
        // would carry: held back a little on the server, they run side by side on one connection.
        f->account->setTransferAccessManagerCount(1);
        for (int i = 0; i < 12; ++i) {
            f->writeRemote(QStringLiteral("down/%1.txt").arg(i), pattern(100 + i, i));
            f->writeLocal(QStringLiteral("up/%1.txt").arg(i), pattern(200 + i, i + 50));
        }
        f->server.addFault(ServerFault::delayed(200ms).onPrefix("GET", f->server.davPrefix() + QStringLiteral("down/")));
        QVERIFY(f->sync());
        QVERIFY(f->errors.isEmpty());
        for (int i = 0; i < 12; ++i) {
            QCOMPARE(f->localContent(QStringLiteral("down/%1.txt").arg(i)), pattern(100 + i, i));
            QCOMPARE(f->remote().content(QStringLiteral("up/%1.txt").arg(i)), pattern(200 + i, i + 50));
        }
        QCOMPARE(versionsSeen(), QSet<QByteArray>{"HTTP/2"});
        QVERIFY2(f->server.mostRequestsAtOnce() > 6, QByteArray::number(f->server.mostRequestsAtOnce()).constData());
        // libcurl's connection carries the transfers beside Qt's, which carries the listings.
        const int connections = throughQt() ? 1 : 2;
        QCOMPARE(f->server.connectionCount(), connections);
        QCOMPARE(f->server.http2ConnectionCount(), connections);
    }

    void aBigFileGoesUpInChunks()
    {
        makeEngine(20, 64 * 1024);
        const QByteArray big = pattern(200 * 1024 + 5);
        f->writeLocal(QStringLiteral("big.bin"), big);
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(QStringLiteral("big.bin")), big);
        QCOMPARE(f->server.requests("PUT", f->server.davPrefix() + QStringLiteral("big.bin")).size(), 0);
        int chunks = 0;
        for (const auto &request : f->server.requests())
            chunks += request.method == "PUT" && request.path.startsWith(f->server.uploadsPrefix()) ? 1 : 0;
        QCOMPARE(chunks, 4);
        QVERIFY(f->server.davBackend()->uploads().isEmpty());
        QCOMPARE(versionsSeen(), QSet<QByteArray>{"HTTP/2"});
        verifyOneConnectionPerManager();
    }

    void aBrokenDownloadGoesOnWithTheRest()
    {
        // Its stream is reset part way: the run fails, the part is kept, and the next run asks
        // for the rest alone. The download broke off: it is not held back as a file the server
        // refuses, nor reported by the status its answer began with.
        const QString path = f->server.davPrefix() + QStringLiteral("big.bin");
        const QByteArray big = pattern(3 * 1024 * 1024);
        f->writeRemote(QStringLiteral("big.bin"), big);
        f->server.setChecksum(QStringLiteral("big.bin"), DavChecksum::of("SHA1", big));
        f->server.addFault(ServerFault::dropReply(2 * 1024 * 1024).on("GET", path).times(1));
        QVERIFY(!f->sync());
        QVERIFY(!QFileInfo::exists(f->localFile(QStringLiteral("big.bin"))));
        QCOMPARE(f->journal->downloadInfoCount(), 1);
        QVERIFY(!f->journal->errorBlacklistEntry(QStringLiteral("big.bin")).isValid());
        const SyncFileItemPtr failed = f->completedItem(QStringLiteral("big.bin"));
        QVERIFY(failed);
        QVERIFY2(!failed->_errorString.contains(QLatin1String("200")), qPrintable(failed->_errorString));

        f->server.clearRequests();
        QVERIFY(f->sync());
        QCOMPARE(f->localContent(QStringLiteral("big.bin")), big);
        QCOMPARE(f->localPaths(), QStringList{QStringLiteral("big.bin")});
        const auto gets = f->server.requests("GET", path);
        QCOMPARE(gets.size(), 1);
        QCOMPARE(gets.first().header("Range"), QByteArray("bytes=2097152-"));
        QCOMPARE(gets.first().httpVersion, QByteArray("HTTP/2"));
        verifyOneConnectionPerManager();
    }

    void faultsOfSingleRequestsAreMendedByTheNextRun_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("upload answered 503") << QStringLiteral("PUT:*:status:503:1");
        QTest::newRow("upload's stream reset") << QStringLiteral("PUT:*:drop-request:100:1");
        QTest::newRow("chunk answered 503") << QStringLiteral("PUT:/remote.php/dav/uploads*:status:503:1");
        QTest::newRow("chunk's stream reset") << QStringLiteral("PUT:/remote.php/dav/uploads*:drop-request::1");
        QTest::newRow("download answered 503") << QStringLiteral("GET:*:status:503:1");
        QTest::newRow("download's stream reset") << QStringLiteral("GET:*:drop-reply:10:1");
    }
    void faultsOfSingleRequestsAreMendedByTheNextRun()
    {
        QFETCH(QString, fault);
        makeEngine(20, 64 * 1024);
        const QByteArray big = pattern(150 * 1024, 3);
        f->writeLocal(QStringLiteral("up/big.bin"), big);
        for (int i = 0; i < 4; ++i) {
            f->writeLocal(QStringLiteral("up/%1.txt").arg(i), pattern(300 + i, i));
            f->writeRemote(QStringLiteral("down/%1.txt").arg(i), pattern(400 + i, i + 9));
        }
        const std::optional<ServerFault> parsed = ServerFault::parse(fault);
        QVERIFY(parsed);
        f->server.addFault(*parsed);

        // The other transfers of the run go on beside the failed one; the run reports it.
        QVERIFY(!f->sync());
        QVERIFY(f->server.faults().isEmpty());

        QVERIFY(f->sync());
        QVERIFY(f->errors.isEmpty());
        QCOMPARE(f->remote().content(QStringLiteral("up/big.bin")), big);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(f->remote().content(QStringLiteral("up/%1.txt").arg(i)), pattern(300 + i, i));
            QCOMPARE(f->localContent(QStringLiteral("down/%1.txt").arg(i)), pattern(400 + i, i + 9));
        }
        QVERIFY(f->server.davBackend()->uploads().isEmpty());
        QCOMPARE(versionsSeen(), QSet<QByteArray>{"HTTP/2"});
        verifyOneConnectionPerManager();
    }
};

VYN_TEST_CLASS(TestHttp2Sync)
#include "testhttp2sync.moc"
