#include "folderchecksutils.h"
#include "testregistry.h"

#include "davtree.h"
#include "gui/syncclock.h"
#include "gui/synctiming.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;
using namespace std::chrono_literals;

/**
 * A folder whose runs fail waits before it runs again, for a time that grows with how long the
 * failure lasts (at least what the server asked for), and is retried for as long as the client
 * runs.
 */
class TestFailureRetry : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    TestServer *_server = nullptr;
    ScriptedAccountState *_account = nullptr;

    static bool runOnce(Folder *folder)
    {
        QSignalSpy finished(folder, &Folder::syncFinished);
        folder->startSync();
        return finished.wait(5000);
    }

    /// A folder of the server folder @p remote, holding one file, after a first run that brought
    /// it; null when that run failed. Only the scheduler runs it again: no local change does.
    Folder *syncedFolder(const QString &alias, const QString &remote)
    {
        FolderMan::resetInstance();
        _server->davTree()->addFile(remote + QStringLiteral("/old.txt"), "old");
        Folder *folder = addChecksFolder(_dir, alias, _account, u'/' + remote);
        folder->disconnectFolderWatcher();
        if (!runOnce(folder) || folder->syncResult().status() != SyncResult::Success)
            return nullptr;
        // the check after a run that changed something
        return QTest::qWaitFor([folder] { return !folder->etagJob(); }, 5000) ? folder : nullptr;
    }

    /// A folder whose runs are scripted: the first fails as the server's outage would.
    Folder *failingFolder(const QString &alias, std::optional<std::chrono::seconds> retryAfter)
    {
        FolderMan::resetInstance();
        Folder *folder = addChecksFolder(_dir, alias, _account);
        folder->disconnectFolderWatcher();
        SyncRunScript outage;
        outage.errors.append({QStringLiteral("Server replied \"503 Service Unavailable\""), ErrorCategory::NetworkError});
        outage.retryAfter = retryAfter;
        folder->syncEngine().setScriptedRun(outage);
        emptyRuns(folder);
        return folder;
    }

private Q_SLOTS:
    void initTestCase()
    {
        _server = new TestServer(this);
        QVERIFY(_server->listen());
        _server->setDavUser(folderLogin.user);
        _account = registerConnectedAccount(QStringLiteral("retry"), _server->baseUrl());
    }

    void cleanupTestCase() { FolderMan::resetInstance(); }

    void folderWaitsOutItsFailure_data()
    {
        QTest::addColumn<qint64>("retryAfterSeconds"); // -1: none
        QTest::addColumn<qint64>("waitSeconds");
        QTest::newRow("server error") << qint64(-1) << qint64(5);
        QTest::newRow("server asks for 30 s") << qint64(30) << qint64(30);
        QTest::newRow("server asks for a day") << qint64(86400) << qint64(600);
    }
    void folderWaitsOutItsFailure()
    {
        QFETCH(qint64, retryAfterSeconds);
        QFETCH(qint64, waitSeconds);
        Folder *folder = failingFolder(QStringLiteral("wait%1").arg(waitSeconds),
                                       retryAfterSeconds < 0 ? std::nullopt
                                                             : std::optional<std::chrono::seconds>(retryAfterSeconds));
        auto *folderMan = FolderMan::instance();
        QVERIFY(runOnce(folder));
        QCOMPARE(folder->syncResult().status(), SyncResult::Error);

        // A change right after the failed run waits for the end of the wait, and only then
        // enters the queue.
        QSignalSpy started(folder, &Folder::syncStarted);
        folderMan->scheduleFolder(folder);
        QVERIFY(!folderMan->scheduleQueue().contains(folder));
        SyncClock::advanceForTesting(std::chrono::seconds(waitSeconds) - 1s);
        QTest::qWait(50);
        QCOMPARE(started.count(), 0);
        SyncClock::advanceForTesting(1s);
        QVERIFY(started.wait(5000));
    }

    void folderQueuedDuringAFailingRunWaitsToo()
    {
        Folder *folder = failingFolder(QStringLiteral("queuedmeanwhile"), std::nullopt);
        auto *folderMan = FolderMan::instance();
        folder->syncEngine().setStepInterval(50ms);
        QSignalSpy started(folder, &Folder::syncStarted);
        QSignalSpy finished(folder, &Folder::syncFinished);
        folderMan->scheduleFolder(folder);
        QVERIFY(started.wait(5000));
        // A local change while the run goes on queues a follow-up.
        folderMan->scheduleFolder(folder);
        QVERIFY(folderMan->scheduleQueue().contains(folder));
        QVERIFY(finished.wait(5000));
        QCOMPARE(folder->syncResult().status(), SyncResult::Error);

        // The follow-up does not start at once after the failed run: it waits out the failure.
        QTest::qWait(300);
        QCOMPARE(started.count(), 1);
        SyncClock::advanceForTesting(SyncTiming::minFailureBackoff);
        QVERIFY(started.wait(5000));
        QCOMPARE(started.count(), 2);
    }

    void userAndServerEndTheWait_data()
    {
        QTest::addColumn<bool>("forcedByUser");
        QTest::newRow("the user forces a run") << true;
        QTest::newRow("the account connects again") << false;
    }
    void userAndServerEndTheWait()
    {
        QFETCH(bool, forcedByUser);
        Folder *folder = failingFolder(forcedByUser ? QStringLiteral("forced") : QStringLiteral("reconnected"), 10min);
        auto *folderMan = FolderMan::instance();
        QVERIFY(runOnce(folder));
        QVERIFY(folder->failureBackoffLeft() > 9min);

        QSignalSpy started(folder, &Folder::syncStarted);
        if (forcedByUser) {
            folderMan->forceSyncForFolder(folder);
        } else {
            // The server answers the account's checks again: there is nothing to wait for.
            _account->setState(AccountState::Disconnected);
            _account->setState(AccountState::Connected);
            QCOMPARE(folder->failureBackoffLeft(), 0ms);
            folderMan->scheduleFolder(folder); // as the account's connection does
        }
        QVERIFY(started.wait(5000));
    }

    void shortGlitchHoldsTheFolderBackForSeconds()
    {
        // A subfolder's listing fails for a moment while the server changed something in it.
        _server->davTree()->addFile(QStringLiteral("Glitch/Sub/a.txt"), "a");
        Folder *folder = syncedFolder(QStringLiteral("glitch"), QStringLiteral("Glitch"));
        QVERIFY(folder);
        auto *folderMan = FolderMan::instance();
        _server->davTree()->addFile(QStringLiteral("Glitch/Sub/b.txt"), "b");
        _server->addFault(ServerFault::status(500).onPrefix("PROPFIND", _server->davPrefix() + QStringLiteral("Glitch/Sub")).times(2));
        QList<SyncResult::Status> results;
        QList<SyncClock::TimePoint> starts;
        connect(folder, &Folder::syncFinished, this, [&results](const SyncResult &result) { results << result.status(); });
        connect(folder, &Folder::syncStarted, this, [&starts] { starts << SyncClock::now(); });
        const auto start = SyncClock::now();
        folderMan->scheduleFolder(folder);
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, 10000);

        // The change arrives seconds after the glitch is over: the failed runs do not follow
        // each other at once, nor does the wait double with each.
        // Counted in the seconds the test moves the clock on: the runs' own time depends on the
        // machine's load.
        const QString arrived = folder->path() + QStringLiteral("Sub/b.txt");
        auto advanced = 0s;
        while (!QFile::exists(arrived) && SyncClock::now() - start < 5min) {
            SyncClock::advanceForTesting(1s);
            advanced += 1s;
            QTest::qWait(20); // timers that became due fire
            QTRY_VERIFY_WITH_TIMEOUT(!folderMan->currentSyncFolder() && !folder->isSyncRunning(), 10000);
        }
        QVERIFY2(QFile::exists(arrived), "the server's change never came");
        QVERIFY2(advanced <= 20s, qPrintable(QString::number(advanced.count())));
        QCOMPARE(results, (QList<SyncResult::Status>{SyncResult::Error, SyncResult::Error, SyncResult::Success}));
        for (qsizetype i = 1; i < starts.size(); ++i)
            QVERIFY(starts.at(i) - starts.at(i - 1) >= SyncTiming::minFailureBackoff);
        QCOMPARE(folder->journalDb().errorBlackListEntryCount(), 0);
        disconnect(folder, nullptr, this, nullptr);
    }

    void folderSyncsOnceTheServerIsBack()
    {
        Folder *folder = syncedFolder(QStringLiteral("retry"), QStringLiteral("Retry"));
        QVERIFY(folder);
        auto *folderMan = FolderMan::instance();
        QVERIFY(!folder->scheduleSelfTimer().isActive());

        // The server is down while a file is created and several runs fail.
        _server->addFault(ServerFault::status(503).onPrefix("*", _server->davPrefix()));
        QFile file(folder->path() + QStringLiteral("new.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("written while the server was down");
        file.close();
        folder->slotNextSyncFullLocalDiscovery();
        for (int run = 0; run < 6; ++run) {
            QVERIFY(runOnce(folder));
            QCOMPARE(folder->syncResult().status(), SyncResult::Error);
        }
        QCOMPARE(folder->consecutiveFailingSyncs(), 6);

        // The server is back. Without anything else happening, the folder runs again within
        // minutes on the scheduler's clock and uploads the file.
        _server->clearFaults();
        QList<SyncResult::Status> results;
        connect(folder, &Folder::syncFinished, this, [&results](const SyncResult &result) { results << result.status(); });
        const auto uploaded = [this] { return _server->davTree()->entry(QStringLiteral("Retry/new.txt")).has_value(); };
        const auto start = SyncClock::now();
        while (!uploaded() && SyncClock::now() - start < 10min) {
            SyncClock::advanceForTesting(SyncTiming::timeSchedulerInterval);
            QTest::qWait(10); // timers that became due fire
            QTRY_VERIFY_WITH_TIMEOUT(!folderMan->currentSyncFolder(), 10000);
        }
        QVERIFY2(uploaded(), "no run after the server came back");
        QVERIFY(SyncClock::now() - start <= SyncTiming::maxFailureBackoff + SyncTiming::timeSchedulerInterval);
        QCOMPARE(results.value(0), SyncResult::Success);
        QCOMPARE(folder->consecutiveFailingSyncs(), 0);
        disconnect(folder, &Folder::syncFinished, this, nullptr);
    }
};

VYN_TEST_CLASS(TestFailureRetry)
#include "testfailureretry.moc"
