#include "libsync/networkerrortext.h"
#include "libsync/propagator.h"
#include "serverfault.h"
#include "syncfixture.h"
#include "testregistry.h"

using namespace Vyn;
using namespace Vyn::Test;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(Vyn::Test::ServerFault)

/**
 * A server that fails as a whole, or for a moment: where it cannot take requests (it is gone,
 * or asks to wait) the run stops sending and ends; its failures are the run's, to be tried
 * again soon, never the items' (which would hold them back for long on the error blacklist).
 */
class TestServerOutage : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncFixture> f;

    QStringList writeFiles(int count, const QByteArray &content)
    {
        QStringList paths;
        for (int i = 0; i < count; ++i) {
            paths << QStringLiteral("file%1.bin").arg(i, 3, 10, QLatin1Char('0'));
            f->writeLocal(paths.last(), content);
        }
        return paths;
    }

    /// The failed run left no item on the error blacklist, and the next one brings all @p paths up.
    void checkRetriedInWhole(const QStringList &paths, const QByteArray &content)
    {
        QCOMPARE(f->journal->errorBlackListEntryCount(), 0);
        f->server.clearFaults();
        QVERIFY2(f->sync(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        for (const QString &path : paths)
            QCOMPARE(f->remote().content(path), content);
    }

private Q_SLOTS:
    void init() { f = std::make_unique<SyncFixture>(); }
    void cleanup()
    {
        f.reset();
        Propagator::transferStallTimeout = 60s;
    }

    void unreachableServerIsSentNothingMore_data()
    {
        QTest::addColumn<ServerFault>("fault");
        QTest::addColumn<qint64>("retryAfterSeconds"); // -1: none
        ServerFault tooMany = ServerFault::status(429);
        tooMany.response.setHeader("Retry-After", "120");
        QTest::newRow("503 with Retry-After") << ServerFault::unavailable(30s) << qint64(30);
        QTest::newRow("503 without Retry-After") << ServerFault::status(503) << qint64(-1);
        QTest::newRow("429 with Retry-After") << tooMany << qint64(120);
        QTest::newRow("502 of a gateway") << ServerFault::status(502) << qint64(-1);
        QTest::newRow("connection closed") << ServerFault::dropRequest(0) << qint64(-1);
    }
    void unreachableServerIsSentNothingMore()
    {
        QFETCH(ServerFault, fault);
        QFETCH(qint64, retryAfterSeconds);
        const QByteArray content("some content");
        const QStringList paths = writeFiles(60, content);
        f->server.addFault(fault.onPrefix("PUT", f->server.davPrefix()));
        QVERIFY(!f->sync());

        // Only what was under way when the first answer came went out: not the rest of the queue.
        // (libcurl sends a request once more on a new connection when a kept-alive one closed.)
        QVERIFY2(f->requestCount("PUT") <= 24, qPrintable(QString::number(f->requestCount("PUT"))));
        QVERIFY(f->completed.size() < paths.size());
        for (const SyncFileItemPtr &item : std::as_const(f->completed))
            QVERIFY2(item->hasErrorStatus() && item->_status != SyncFileItem::BlacklistedError, qPrintable(item->_file));
        QVERIFY(!f->errors.isEmpty());
        const std::optional<std::chrono::seconds> retryAfter =
            retryAfterSeconds < 0 ? std::nullopt : std::optional<std::chrono::seconds>(retryAfterSeconds);
        QCOMPARE(f->engine->serverRetryAfter(), retryAfter);
        checkRetriedInWhole(paths, content);
    }

    void stalledTransferIsBrokenOff_data()
    {
        QTest::addColumn<bool>("qtLayer");
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("size");
        // Small bodies are all sent; then no answer comes. A big one stops moving half-way.
        QTest::newRow("libcurl, small files") << false << 40 << 4096;
        QTest::newRow("Qt's layer, small files") << true << 40 << 4096;
        QTest::newRow("libcurl, in the middle of a big file") << false << 1 << 24 * 1024 * 1024;
        QTest::newRow("Qt's layer, in the middle of a big file") << true << 1 << 24 * 1024 * 1024;
    }
    void stalledTransferIsBrokenOff()
    {
        QFETCH(bool, qtLayer);
        QFETCH(int, files);
        QFETCH(int, size);
        const auto layer = transfersThroughQt(qtLayer);
        Propagator::transferStallTimeout = 1s;
        const QByteArray content(size, 's');
        const QStringList paths = writeFiles(files, content);
        // The server's machine stops: what it read stays unanswered (chunks of a big file too).
        f->server.addFault(ServerFault::stallRequest(64 * 1024).on("PUT", QString()));

        // The run ends by itself, long before the configured time-out of five minutes.
        QSignalSpy finished(f->engine.get(), &SyncEngine::finished);
        f->engine->startSync();
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.first().first().toBool(), false);
        QVERIFY2(f->requestCount("PUT") <= 24, qPrintable(QString::number(f->requestCount("PUT"))));
        for (const SyncFileItemPtr &item : std::as_const(f->completed)) {
            QVERIFY2(item->hasErrorStatus(), qPrintable(item->_file));
            QCOMPARE(item->_errorString, NetworkErrorText::timedOut());
        }
        checkRetriedInWhole(paths, content);
    }

    void serverErrorsAreNotTheItems_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("itemsFault");
        QTest::newRow("500: the server failed") << 500 << false;
        QTest::newRow("504: a gateway gave up") << 504 << false;
        QTest::newRow("403: not allowed") << 403 << true;
    }
    void serverErrorsAreNotTheItems()
    {
        QFETCH(int, status);
        QFETCH(bool, itemsFault);
        f->writeLocal(QStringLiteral("refused.txt"), "refused");
        f->writeLocal(QStringLiteral("fine.txt"), "fine");
        f->server.addFault(ServerFault::status(status).on("PUT", f->server.davPrefix() + QStringLiteral("refused.txt")).times(1));
        QVERIFY(!f->sync());
        const SyncFileItemPtr refused = f->completedItem(QStringLiteral("refused.txt"));
        QVERIFY(refused && refused->_status == SyncFileItem::NormalError);
        QCOMPARE(int(refused->_httpErrorCode), status);
        // Only an error of the item itself holds it back; a failure of the server fails the
        // run, which is tried again as a whole.
        QCOMPARE(f->journal->errorBlacklistEntry(QStringLiteral("refused.txt")).isValid(), itemsFault);
        QCOMPARE(f->errors.isEmpty(), itemsFault);

        QVERIFY(f->sync());
        QCOMPARE(f->remote().contains(QStringLiteral("refused.txt")), !itemsFault);
        QCOMPARE(f->remote().content(QStringLiteral("fine.txt")), QByteArray("fine"));
    }

    void folderListingFailingForAMomentIsNoErrorOfTheFolder()
    {
        f->writeRemote(QStringLiteral("Sub/a.txt"), "a");
        f->writeRemote(QStringLiteral("other.txt"), "other");
        QVERIFY(f->sync());

        // The server changes something in the folder; its listing fails once.
        f->writeRemote(QStringLiteral("Sub/b.txt"), "b");
        f->writeRemote(QStringLiteral("other.txt"), "other, changed");
        f->server.addFault(ServerFault::status(500).onPrefix("PROPFIND", f->server.davPrefix() + QStringLiteral("Sub")).times(1));
        QVERIFY(!f->sync());
        // The rest of the tree went on; the folder is left as it was, on no list of its own.
        QCOMPARE(f->localContent(QStringLiteral("other.txt")), QByteArray("other, changed"));
        QVERIFY(!QFile::exists(f->localFile(QStringLiteral("Sub/b.txt"))));
        QVERIFY(QFile::exists(f->localFile(QStringLiteral("Sub/a.txt"))));
        QCOMPARE(f->journal->errorBlackListEntryCount(), 0);

        // The next run lists it again and brings the change.
        QVERIFY(f->sync());
        QCOMPARE(f->localContent(QStringLiteral("Sub/b.txt")), QByteArray("b"));
    }
};

VYN_TEST_CLASS(TestServerOutage)
#include "testserveroutage.moc"
