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

/// A folder whose runs keep failing is retried for as long as the client runs.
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

private Q_SLOTS:
    void initTestCase()
    {
        _server = new TestServer(this);
        QVERIFY(_server->listen());
        _server->setDavUser(folderLogin.user);
        _account = registerConnectedAccount(QStringLiteral("retry"), _server->baseUrl());
    }

    void cleanupTestCase() { FolderMan::resetInstance(); }

    void folderSyncsOnceTheServerIsBack()
    {
        FolderMan::resetInstance();
        auto *folderMan = FolderMan::instance();
        _server->davTree()->addFile(QStringLiteral("Retry/old.txt"), "old");
        Folder *folder = addChecksFolder(_dir, QStringLiteral("retry"), _account, QStringLiteral("/Retry"));
        // Only the scheduler decides when the folder runs: no local change schedules it.
        folder->disconnectFolderWatcher();
        QVERIFY(runOnce(folder));
        QCOMPARE(folder->syncResult().status(), SyncResult::Success);
        QTRY_VERIFY(!folder->etagJob()); // the check after a run that changed something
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
        QVERIFY(SyncClock::now() - start <= 5min + SyncTiming::timeSchedulerInterval);
        QCOMPARE(results.value(0), SyncResult::Success);
        QCOMPARE(folder->consecutiveFailingSyncs(), 0);
        disconnect(folder, &Folder::syncFinished, this, nullptr);
    }
};

VYN_TEST_CLASS(TestFailureRetry)
#include "testfailureretry.moc"
