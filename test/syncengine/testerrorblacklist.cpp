#include "serverfault.h"
#include "syncfixture.h"
#include "testregistry.h"

#include "libsync/propagator.h"

using namespace Vyn;
using namespace Vyn::Test;
using namespace std::chrono_literals;

/**
 * Items that keep failing wait on the journal's error blacklist, each with a back-off of its
 * own, while the rest of the folder goes on syncing; a failure of the connection instead
 * fails the run, and a refused login ends it.
 */
class TestErrorBlacklist : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncFixture> f;

    [[nodiscard]] int requestCount(const QByteArray &method, const QString &path) const
    {
        return int(f->server.requests(method, f->server.davPrefix() + path).size());
    }

    /// Lets the back-off of @p path pass, as if its last try had been long ago.
    void letBackOffPass(const QString &path)
    {
        auto entry = f->journal->errorBlacklistEntry(path);
        QVERIFY(entry.isValid());
        entry._lastTryTime -= entry._ignoreDuration + 1;
        QVERIFY(f->journal->setErrorBlacklistEntry(entry));
    }

private Q_SLOTS:
    void init() { f = std::make_unique<SyncFixture>(); }
    void cleanup() { f.reset(); }

    void backOffGrowsWithinBounds()
    {
        QCOMPARE(Propagator::errorRetryDelay(1), 30s);
        QCOMPARE(Propagator::errorRetryDelay(2), 60s);
        QCOMPARE(Propagator::errorRetryDelay(3), 120s);
        QCOMPARE(Propagator::errorRetryDelay(8), 3600s);
        QCOMPARE(Propagator::errorRetryDelay(1000), 3600s);
    }

    void aFailingItemWaitsWithoutHoldingBackTheRest()
    {
        const QString forbidden = f->server.davPrefix() + QStringLiteral("bad.txt");
        f->server.setRoute("PUT", forbidden, HttpResponse::text(403, "Forbidden"));
        f->writeLocal(QStringLiteral("bad.txt"), "refused");
        f->writeLocal(QStringLiteral("good1.txt"), "one");

        QVERIFY(!f->sync());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n')))); // not a failed run
        QCOMPARE(f->remote().content(QStringLiteral("good1.txt")), QByteArray("one"));
        QCOMPARE(f->completedItem(QStringLiteral("bad.txt"))->_status, SyncFileItem::NormalError);
        auto entry = f->journal->errorBlacklistEntry(QStringLiteral("bad.txt"));
        QVERIFY(entry.isValid());
        QCOMPARE(entry._retryCount, 1);
        QCOMPARE(entry._ignoreDuration, qint64(30));
        QVERIFY2(entry._errorString.contains(QLatin1String("403")), qPrintable(entry._errorString));

        // The next runs go on with new files at once; the failed one waits for its back-off.
        for (int run = 2; run <= 3; ++run) {
            const QString good = QStringLiteral("good%1.txt").arg(run);
            f->writeLocal(good, "more");
            f->server.clearRequests();
            QVERIFY(f->sync());
            QCOMPARE(f->remote().content(good), QByteArray("more"));
            QCOMPARE(requestCount("PUT", QStringLiteral("bad.txt")), 0);
            const auto skipped = f->completedItem(QStringLiteral("bad.txt"));
            QVERIFY(skipped);
            QCOMPARE(skipped->_status, SyncFileItem::BlacklistedError);
            QVERIFY2(skipped->_errorString.contains(QLatin1String("403")), qPrintable(skipped->_errorString));
        }

        // Once the back-off has passed it is tried again, and waits longer after failing again.
        letBackOffPass(QStringLiteral("bad.txt"));
        f->server.clearRequests();
        QVERIFY(!f->sync());
        QCOMPARE(requestCount("PUT", QStringLiteral("bad.txt")), 1);
        entry = f->journal->errorBlacklistEntry(QStringLiteral("bad.txt"));
        QCOMPARE(entry._retryCount, 2);
        QCOMPARE(entry._ignoreDuration, qint64(60));

        // A change of the file is tried at once, back-off or not.
        f->writeLocal(QStringLiteral("bad.txt"), "changed");
        f->server.clearRequests();
        QVERIFY(!f->sync());
        QCOMPARE(requestCount("PUT", QStringLiteral("bad.txt")), 1);
        QCOMPARE(f->journal->errorBlacklistEntry(QStringLiteral("bad.txt"))._retryCount, 3);

        // Success takes it off the list.
        f->server.removeRoute("PUT", forbidden);
        letBackOffPass(QStringLiteral("bad.txt"));
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(QStringLiteral("bad.txt")), QByteArray("changed"));
        QVERIFY(!f->journal->errorBlacklistEntry(QStringLiteral("bad.txt")).isValid());
        QCOMPARE(f->journal->errorBlackListEntryCount(), 0);
    }

    void failingDownloadAndRemovalWaitToo_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::newRow("download") << QByteArray("GET");
        QTest::newRow("server removal") << QByteArray("DELETE");
    }
    void failingDownloadAndRemovalWaitToo()
    {
        QFETCH(QByteArray, verb);
        const QString path = QStringLiteral("dir/file.txt");
        f->writeRemote(QStringLiteral("keep.txt"), "keep"); // not every file goes
        if (verb == "DELETE") {
            f->writeRemote(path, "content");
            QVERIFY(f->sync());
            QVERIFY(QFile::remove(f->localFile(path)));
        } else {
            f->writeRemote(path, "content");
        }
        // Locked by another user: the item's own failure.
        f->server.setRoute(verb, f->server.davPrefix() + path, HttpResponse::text(423, "Locked"));
        QVERIFY(!f->sync());
        QCOMPARE(f->journal->errorBlacklistEntry(path)._retryCount, 1);

        f->server.clearRequests();
        QVERIFY(f->sync());
        QCOMPARE(requestCount(verb, path), 0);
        QCOMPARE(f->completedItem(path)->_status, SyncFileItem::BlacklistedError);
        // The folder above it is not removed or lost meanwhile.
        QVERIFY(f->remote().contains(QStringLiteral("dir")));
        QVERIFY(QFileInfo(f->localFile(QStringLiteral("dir"))).isDir());
    }

    void connectionFailuresFailTheRunAndAreNotBlacklisted_data()
    {
        QTest::addColumn<bool>("dropped");
        QTest::newRow("server unavailable") << false;
        QTest::newRow("connection dropped during the download") << true;
    }
    void connectionFailuresFailTheRunAndAreNotBlacklisted()
    {
        QFETCH(bool, dropped);
        f->writeRemote(QStringLiteral("busy.txt"), QByteArray(10000, 'b'));
        f->writeRemote(QStringLiteral("fine.txt"), "fine");
        const QString busy = f->server.davPrefix() + QStringLiteral("busy.txt");
        f->server.addFault(dropped ? ServerFault::dropReply().on("GET", busy) : ServerFault::status(503).on("GET", busy));

        QVERIFY(!f->sync());
        QCOMPARE(f->errors.size(), 1); // the run failed, and is to be tried again
        if (!dropped)
            QVERIFY2(f->errors.first().contains(QLatin1String("503")), qPrintable(f->errors.first()));
        QCOMPARE(f->localContent(QStringLiteral("fine.txt")), QByteArray("fine"));
        QCOMPARE(f->journal->errorBlackListEntryCount(), 0);
        QVERIFY(!QFileInfo::exists(f->localFile(QStringLiteral("busy.txt"))));

        f->server.clearFaults();
        QVERIFY(f->sync());
        QCOMPARE(f->localContent(QStringLiteral("busy.txt")), QByteArray(10000, 'b'));
    }

    void aRefusedLoginStopsTheRunWithOneError_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::newRow("downloads") << false;
        QTest::newRow("uploads") << true;
    }
    void aRefusedLoginStopsTheRunWithOneError()
    {
        QFETCH(bool, upload);
        SyncOptions options;
        options.setParallelNetworkJobs(1);
        f->makeEngine(options);
        constexpr int fileCount = 12;
        const auto name = [](int i) { return QStringLiteral("file%1.txt").arg(i); };
        for (int i = 0; i < fileCount; ++i) {
            if (upload)
                f->writeLocal(name(i), "up " + QByteArray::number(i));
            else
                f->writeRemote(name(i), "down " + QByteArray::number(i));
        }
        // The password changes on the server once the run has listed the folder.
        const auto passwordChange = connect(f->engine.get(), &SyncEngine::aboutToPropagate, this, [this] {
            f->server.setBasicAuth(f->login.user, QStringLiteral("changed-elsewhere"));
        });
        QSignalSpy refused(f->account.data(), &Account::invalidCredentials);

        QVERIFY(!f->sync());
        // One error for the run, the account told once, no item blamed or held back for it.
        QCOMPARE(f->errors.size(), 1);
        QVERIFY2(f->errors.first().contains(QLatin1String("credentials")), qPrintable(f->errors.first()));
        QCOMPARE(refused.size(), 1);
        for (const auto &item : std::as_const(f->completed))
            QVERIFY2(!item->hasErrorStatus(), qPrintable(item->_file + QLatin1String(": ") + item->_errorString));
        QCOMPARE(f->journal->errorBlackListEntryCount(), 0);
        // Nothing more was tried after the refusal than what was under way.
        const QByteArray verb = upload ? "PUT" : "GET";
        QVERIFY2(f->requestCount(verb) < fileCount / 2, qPrintable(QString::number(f->requestCount(verb))));

        // Signed in again, everything goes.
        disconnect(passwordChange);
        f->server.setBasicAuth(f->login.user, f->login.password);
        QVERIFY(f->sync());
        for (int i = 0; i < fileCount; ++i) {
            const QByteArray expected = (upload ? "up " : "down ") + QByteArray::number(i);
            QCOMPARE(upload ? f->remote().content(name(i)) : f->localContent(name(i)), expected);
        }
    }

    void aRemovalTheServerRefusesIsRestoredInsteadOfRetried_data()
    {
        QTest::addColumn<QString>("removed");
        QTest::addColumn<QString>("refused"); // an item the server refused
        QTest::newRow("a file") << QStringLiteral("dir/file.txt") << QStringLiteral("dir/file.txt");
        QTest::newRow("a folder and what it holds") << QStringLiteral("dir") << QStringLiteral("dir/sub/inner.txt");
        QTest::newRow("a top-level file") << QStringLiteral("top.txt") << QStringLiteral("top.txt");
    }
    void aRemovalTheServerRefusesIsRestoredInsteadOfRetried()
    {
        // Nothing in the permissions says so beforehand: the server answers the removal 403.
        QFETCH(QString, removed);
        QFETCH(QString, refused);
        f->writeRemote(QStringLiteral("dir/file.txt"), "file");
        f->writeRemote(QStringLiteral("dir/sub/inner.txt"), "inner");
        f->writeRemote(QStringLiteral("top.txt"), "top");
        QVERIFY(f->sync());
        const QString local = f->localFile(removed);
        QVERIFY(QFileInfo(local).isDir() ? QDir(local).removeRecursively() : QFile::remove(local));
        f->server.addFault(ServerFault::status(403).onPrefix("DELETE", f->server.davPrefix() + removed));

        f->sync();
        const auto item = f->completedItem(refused);
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::Restoration);
        QVERIFY2(item->_errorString.contains(QLatin1String("not allow removing")), qPrintable(item->_errorString));
        QCOMPARE(f->journal->errorBlackListEntryCount(), 0);

        // The follow-up run brings the server's copy back, without asking to remove it again.
        f->server.clearRequests();
        QVERIFY(f->sync());
        QCOMPARE(f->requestCount("DELETE"), 0);
        QCOMPARE(f->localContent(QStringLiteral("dir/file.txt")), QByteArray("file"));
        QCOMPARE(f->localContent(QStringLiteral("dir/sub/inner.txt")), QByteArray("inner"));
        QCOMPARE(f->localContent(QStringLiteral("top.txt")), QByteArray("top"));
        QVERIFY(f->remote().contains(removed));

        // And then nothing is left to do.
        f->server.clearRequests();
        QVERIFY(f->sync());
        QCOMPARE(f->requestCount("DELETE") + f->requestCount("GET") + f->requestCount("PUT"), 0);
    }

    void aMoveTheServerRefusesKeepsBothAndIsNotRetried()
    {
        f->writeRemote(QStringLiteral("dir/a.txt"), "content");
        QVERIFY(f->sync());
        QVERIFY(QDir(f->localPath()).rename(QStringLiteral("dir/a.txt"), QStringLiteral("dir/b.txt")));
        f->server.addFault(ServerFault::status(403).on("MOVE", f->server.davPrefix() + QStringLiteral("dir/a.txt")));

        f->sync();
        const auto item = f->completedItem(QStringLiteral("dir/a.txt"));
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::Restoration);
        QVERIFY2(item->_errorString.contains(QLatin1String("dir/b.txt")), qPrintable(item->_errorString));
        QCOMPARE(f->remote().content(QStringLiteral("dir/a.txt")), QByteArray("content"));

        // The server's file comes back under its name; the moved one is a new file here and goes up.
        f->server.clearRequests();
        QVERIFY(f->sync());
        QCOMPARE(requestCount("MOVE", QStringLiteral("dir/a.txt")), 0);
        QCOMPARE(f->localContent(QStringLiteral("dir/a.txt")), QByteArray("content"));
        QCOMPARE(f->localContent(QStringLiteral("dir/b.txt")), QByteArray("content"));
        QCOMPARE(f->remote().content(QStringLiteral("dir/a.txt")), QByteArray("content"));
        QCOMPARE(f->remote().content(QStringLiteral("dir/b.txt")), QByteArray("content"));

        f->server.clearRequests();
        QVERIFY(f->sync());
        QCOMPARE(f->requestCount("MOVE") + f->requestCount("GET") + f->requestCount("PUT"), 0);
    }
};

VYN_TEST_CLASS(TestErrorBlacklist)
#include "testerrorblacklist.moc"
