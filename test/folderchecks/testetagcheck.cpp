#include "folderchecksutils.h"
#include "testregistry.h"

#include "davtree.h"
#include "gui/folderetagpoller.h"
#include "gui/syncclock.h"
#include "libsync/etag.h"
#include "libsync/requestetagjob.h"
#include "libsync/syncengine.h"
#include "multistatus.h"

#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <optional>

using namespace Vyn;
using namespace Vyn::Test;
using namespace std::chrono_literals;

/// The remote change check of a folder and the manager's one-at-a-time ETag requests.
class TestEtagCheck : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    TestServer *_server = nullptr;
    ScriptedAccountState *_account = nullptr;
    int _counter = 0;

    /// A folder whose runs do nothing; tests that script a run of their own queue it first.
    Folder *newFolder(const QString &name = QStringLiteral("etag"), const QString &target = QStringLiteral("/"),
                      const std::optional<SyncRunScript> &firstRun = std::nullopt)
    {
        Folder *folder = addChecksFolder(_dir, QStringLiteral("%1%2").arg(name).arg(++_counter), _account, target);
        if (firstRun)
            folder->syncEngine().setScriptedRun(*firstRun);
        emptyRuns(folder);
        return folder;
    }

    /// Runs one check of @p folder through the manager and waits until its request is gone.
    static bool checkNow(Folder *folder)
    {
        folder->slotRunEtagJob();
        const QPointer<RequestEtagJob> job = folder->etagJob();
        if (!job)
            return false;
        return QTest::qWaitFor([&job] { return job.isNull(); }, 5000);
    }

    QByteArray rootEtag() const { return _server->davTree()->entry(QString())->etag; }

private Q_SLOTS:
    void initTestCase()
    {
        _server = new TestServer(this);
        QVERIFY(_server->listen());
        _server->setDavUser(folderLogin.user);
        _server->davTree()->addFile(QStringLiteral("A/a.txt"), "a");
        _server->davTree()->addFile(QStringLiteral("B/b.txt"), "b");
        _account = registerConnectedAccount(QStringLiteral("etag"), _server->baseUrl());
    }

    void init()
    {
        FolderMan::resetInstance();
        _server->clearRoutes();
        _server->clearRequests();
    }

    void cleanupTestCase() { FolderMan::resetInstance(); }

    void changedEtagSchedulesTheFolder()
    {
        Folder *folder = newFolder();
        QueueRecorder queue(FolderMan::instance());
        QSignalSpy finished(folder, &Folder::syncFinished);

        // The first answer after start-up counts as a change.
        QVERIFY(folder->lastEtag().isEmpty());
        QVERIFY(checkNow(folder));
        QCOMPARE(folder->lastEtag(), rootEtag());
        QCOMPARE(queue.enqueued.value(folder->alias()), 1);
        QVERIFY(finished.wait(5000)); // the queued run is over: the folder left the queue

        // The same answer again schedules nothing.
        QVERIFY(checkNow(folder));
        QCOMPARE(queue.enqueued.value(folder->alias()), 1);

        // A change deep down changes the root ETag.
        _server->davTree()->addFile(QStringLiteral("A/new.txt"), "new");
        QVERIFY(checkNow(folder));
        QCOMPARE(folder->lastEtag(), rootEtag());
        QCOMPARE(queue.enqueued.value(folder->alias()), 2);
        QCOMPARE(_server->requests("PROPFIND", _server->davPrefix()).size(), 3);
    }

    void etagSeenByARunIsNoChange()
    {
        SyncRunScript script;
        script.rootEtag = rootEtag();
        script.rootFileId = 4711;
        Folder *folder = newFolder(QStringLiteral("etag"), QStringLiteral("/"), script);
        QSignalSpy finished(folder, &Folder::syncFinished);
        folder->startSync();
        QVERIFY(finished.wait(5000));
        QCOMPARE(folder->lastEtag(), rootEtag());
        QCOMPARE(folder->rootFileId(), qint64(4711));

        QueueRecorder queue(FolderMan::instance());
        QVERIFY(checkNow(folder));
        QCOMPARE(queue.enqueued.value(folder->alias()), 0);
    }

    void etagForms_data()
    {
        QTest::addColumn<QByteArray>("received");
        QTest::addColumn<QByteArray>("kept");
        QTest::newRow("strong") << QByteArray("\"5f1e\"") << QByteArray("5f1e");
        QTest::newRow("weak") << QByteArray("W/\"5f1e\"") << QByteArray("5f1e");
        QTest::newRow("unquoted") << QByteArray("5f1e") << QByteArray("5f1e");
        QTest::newRow("blanks around") << QByteArray(" W/\"5f1e\" ") << QByteArray("5f1e");
        QTest::newRow("empty quotes") << QByteArray("\"\"") << QByteArray();
        QTest::newRow("quote inside") << QByteArray("\"a\"b\"") << QByteArray("a\"b");
    }
    void etagForms()
    {
        QFETCH(QByteArray, received);
        QFETCH(QByteArray, kept);
        QCOMPARE(normalizedEtag(received), kept);
        QCOMPARE(normalizedEtag(QString::fromUtf8(received)), kept);
    }

    void weakEtagOfTheCheckMatchesTheRun()
    {
        // The server reports ETags weak in its listings: the run and the check that follows it
        // must see the same root ETag, or every check starts another full run.
        _server->setWeakEtags(true);
        const auto strongAgain = qScopeGuard([this] { _server->setWeakEtags(false); });
        _server->davTree()->addFile(QStringLiteral("Weak/w.txt"), "w");
        Folder *folder = addChecksFolder(_dir, QStringLiteral("weak%1").arg(++_counter), _account, QStringLiteral("/Weak"));
        QueueRecorder queue(FolderMan::instance());
        QSignalSpy finished(folder, &Folder::syncFinished);
        folder->startSync(); // a real run against the server
        QVERIFY(finished.wait(5000));
        QCOMPARE(folder->syncResult().status(), SyncResult::Success);
        QVERIFY(QFile::exists(folder->path() + QStringLiteral("w.txt")));
        const QByteArray runEtag = folder->lastEtag();
        QCOMPARE(runEtag, _server->davTree()->entry(QStringLiteral("Weak"))->etag);

        // A run that changed something checks at once; neither that check nor a later one
        // finds a change.
        QTRY_VERIFY(!folder->etagJob());
        QVERIFY(checkNow(folder));
        QCOMPARE(folder->lastEtag(), runEtag);
        QCOMPARE(queue.enqueued.value(folder->alias()), 0);
    }

    void serverChangesAreFoundWithoutAUsableRootEtag_data()
    {
        QTest::addColumn<DavHandler::FolderEtags>("folderEtags");
        QTest::addColumn<bool>("fileIds");
        QTest::addColumn<bool>("runWithoutChange");
        // The root ETag changes with any change below it: a poll runs only when it changed.
        QTest::newRow("server of the family") << DavHandler::FolderEtags::Deep << true << false;
        // A plain WebDAV server: a poll runs whatever the root's ETag says, or when it has none.
        QTest::newRow("shallow folder ETags, no file ids") << DavHandler::FolderEtags::Shallow << false << true;
        QTest::newRow("no folder ETags, no file ids") << DavHandler::FolderEtags::None << false << true;
    }
    void serverChangesAreFoundWithoutAUsableRootEtag()
    {
        QFETCH(DavHandler::FolderEtags, folderEtags);
        QFETCH(bool, fileIds);
        QFETCH(bool, runWithoutChange);
        _server->setFolderEtags(folderEtags);
        _server->setFileIds(fileIds);
        const auto restore = qScopeGuard([this] {
            _server->setFolderEtags(DavHandler::FolderEtags::Deep);
            _server->setFileIds(true);
        });
        const QString remote = QStringLiteral("Plain%1").arg(++_counter);
        _server->davTree()->addFile(remote + QStringLiteral("/deep/down/old.txt"), "old");
        Folder *folder = addChecksFolder(_dir, remote, _account, u'/' + remote);
        folder->disconnectFolderWatcher();
        QSignalSpy finished(folder, &Folder::syncFinished);
        folder->startSync();
        QVERIFY(finished.wait(5000));
        QCOMPARE(folder->syncResult().status(), SyncResult::Success);
        QTRY_VERIFY(!folder->etagJob()); // the check after the run that brought the file
        QCOMPARE(folder->syncEngine().folderEtagsTrusted(), std::optional<bool>(fileIds));
        QueueRecorder queue(FolderMan::instance());

        // Nothing changed: only where the root ETag cannot tell does a poll run the folder.
        QVERIFY(checkNow(folder));
        QCOMPARE(queue.enqueued.value(folder->alias()), runWithoutChange ? 1 : 0);
        if (runWithoutChange)
            QVERIFY(finished.wait(5000));

        // A change deep down, which leaves a shallow root ETag as it was, is found by the next poll.
        _server->davTree()->addFile(remote + QStringLiteral("/deep/down/new.txt"), "new");
        QVERIFY(checkNow(folder));
        QVERIFY(finished.wait(5000));
        QCOMPARE(folder->syncResult().status(), SyncResult::Success);
        QVERIFY(QFile::exists(folder->path() + QStringLiteral("deep/down/new.txt")));
    }

    void failedCheckChangesNothing()
    {
        Folder *folder = newFolder();
        _server->setRoute("PROPFIND", _server->davPrefix(), HttpResponse::text(500, QByteArrayLiteral("broken")));
        QueueRecorder queue(FolderMan::instance());
        QVERIFY(checkNow(folder));
        QVERIFY(folder->lastEtag().isEmpty());
        QCOMPARE(queue.enqueued.value(folder->alias()), 0);
    }

    void pausedFolderCreatesNoRequest()
    {
        Folder *folder = newFolder();
        folder->setSyncPaused(true);
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^Not syncing\\.  : \".*\" true ")));
        folder->slotRunEtagJob();
        QVERIFY(!folder->etagJob());
    }

    void pendingCheckIsNotRepeated()
    {
        Folder *folder = newFolder();
        _server->setRoute("PROPFIND", _server->davPrefix(), HttpResponse::hang());
        folder->slotRunEtagJob();
        const QPointer<RequestEtagJob> job = folder->etagJob();
        QVERIFY(job);
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("has ETag job queued, not trying to sync")));
        folder->slotRunEtagJob();
        QCOMPARE(folder->etagJob(), job.data());
        QVERIFY(_server->waitForRequests(1));
        delete job.data(); // give up, as the time-out would
        QVERIFY(!folder->etagJob());
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("message");
        QTest::newRow("syncing") << QStringLiteral("syncing") << QStringLiteral("Sync is running");
        QTest::newRow("syncing and paused") << QStringLiteral("syncingPaused") << QStringLiteral("Sync is running");
        QTest::newRow("queued") << QStringLiteral("queued") << QStringLiteral("Folder is already scheduled");
        QTest::newRow("paused") << QStringLiteral("paused") << QStringLiteral("Folder is disabled");
        QTest::newRow("check pending") << QStringLiteral("pending") << QStringLiteral("Folder is busy");
        QTest::newRow("disconnected") << QStringLiteral("disconnected") << QStringLiteral("Folder is busy");
        QTest::newRow("synced recently") << QStringLiteral("recent") << QStringLiteral("Polltime not reached");
    }
    void refusals()
    {
        QFETCH(QString, state);
        QFETCH(QString, message);

        auto *folderMan = FolderMan::instance();
        SyncRunScript slow;
        slow.addItem(QStringLiteral("x.txt"), InstructionNew);
        Folder *folder = newFolder(QStringLiteral("etag"), QStringLiteral("/"), slow);
        _server->setRoute("PROPFIND", _server->davPrefix(), HttpResponse::hang());
        const auto restoreConnection = qScopeGuard([this] { _account->setState(AccountState::Connected); });

        if (state.startsWith(QLatin1String("syncing"))) {
            folder->syncEngine().setStepInterval(100ms);
            folder->startSync();
            QTRY_VERIFY(folder->isSyncRunning());
            if (state == QLatin1String("syncingPaused"))
                folder->setSyncPaused(true);
        } else if (state == QLatin1String("queued")) {
            folderMan->setSyncEnabled(false);
            folderMan->scheduleFolder(folder);
            QVERIFY(folderMan->scheduleQueue().contains(folder));
        } else if (state == QLatin1String("paused")) {
            folder->setSyncPaused(true);
        } else if (state == QLatin1String("pending")) {
            folder->slotRunEtagJob();
            QVERIFY(folder->etagJob());
        } else if (state == QLatin1String("disconnected")) {
            _account->setState(AccountState::Disconnected);
        }

        const QPointer<RequestEtagJob> before = folder->etagJob();
        QTest::ignoreMessage(QtInfoMsg, qPrintable(QStringLiteral("Can not run etag job: ") + message));
        folderMan->runEtagJobIfPossible(folder);
        QTest::qWait(20); // a check would be invoked queued
        QCOMPARE(folder->etagJob(), before.data());
        delete before.data();
        if (folder->isSyncRunning()) {
            QSignalSpy finished(folder, &Folder::syncFinished);
            QVERIFY(finished.wait(5000));
        }
    }

    void dueFolderIsCheckedByAQueuedCall()
    {
        auto *folderMan = FolderMan::instance();
        Folder *folder = newFolder();
        folderMan->setRemotePollIntervalForTesting(10min);
        QTest::ignoreMessage(QtInfoMsg, "Can not run etag job: Polltime not reached");
        folderMan->runEtagJobIfPossible(folder);
        QTest::qWait(20);
        QVERIFY(!folder->etagJob());

        folderMan->setRemotePollIntervalForTesting(1ms);
        QTest::qWait(5);
        folderMan->runEtagJobIfPossible(folder);
        QVERIFY(!folder->etagJob()); // invoked queued, never directly
        QTRY_VERIFY(folder->etagJob());
    }

    void folderIsCheckedOnceItsPollIntervalHasPassed()
    {
        // The configured poll interval (30 s) passes on the scheduler's clock.
        const auto interval = ConfigFile().remotePollInterval();
        QCOMPARE(interval, 30s);
        FolderMan::instance(); // its poll timer runs from now
        _server->davTree()->addFile(QStringLiteral("Due/d.txt"), "d");
        _server->setRoute("PROPFIND", _server->davPrefix() + QStringLiteral("Due"), HttpResponse::hang());

        // A folder whose last run ended 20 s into the poll timer's first interval.
        SyncClock::advanceForTesting(20s);
        Folder *folder = newFolder(QStringLiteral("due"), QStringLiteral("/Due"));

        // The tick finds it 10 s past its run: not yet due.
        QTest::ignoreMessage(QtInfoMsg, "Can not run etag job: Polltime not reached");
        SyncClock::advanceForTesting(10s);
        QTest::qWait(20);
        QVERIFY(!folder->etagJob());
        SyncClock::advanceForTesting(19s);
        QTest::qWait(20);
        QVERIFY(!folder->etagJob());

        // Its interval has passed: it is checked now, not at the poll timer's next tick.
        SyncClock::advanceForTesting(1s);
        QTRY_VERIFY(folder->etagJob());
        delete folder->etagJob(); // the answer never comes
    }

    void pollTickChecksOneFolderAtATime()
    {
        auto *folderMan = FolderMan::instance();
        Folder *first = newFolder(QStringLiteral("a"), QStringLiteral("/A"));
        Folder *second = newFolder(QStringLiteral("b"), QStringLiteral("/B"));
        // Not the root: a check of the root folder from an earlier test can still reach the server late.
        _server->davTree()->addFile(QStringLiteral("C/c.txt"), "c");
        Folder *third = newFolder(QStringLiteral("c"), QStringLiteral("/C"));

        constexpr auto delay = 150ms;
        const auto answer = [this, delay](const QString &path) {
            const auto entry = _server->davTree()->entry(path);
            MultiStatus ms;
            ms.addResponse(_server->davPrefix() + path, {{MultiStatus::davNs, QStringLiteral("getetag"),
                                                          QStringLiteral("\"%1\"").arg(QString::fromUtf8(entry->etag)), {}}});
            return HttpResponse::multiStatus(ms.toXml()).withDelay(delay);
        };
        const QStringList checked{_server->davPrefix() + QStringLiteral("A"), _server->davPrefix() + QStringLiteral("B"),
                                  _server->davPrefix() + QStringLiteral("C")};
        for (const QString &name : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")})
            _server->setRoute("PROPFIND", _server->davPrefix() + name, [=](const HttpRequest &) { return answer(name); });

        QElapsedTimer clock;
        clock.start();
        QList<qint64> arrivals;
        QStringList paths;
        connect(_server, &TestServer::requestReceived, this, [&](const HttpRequest &request) {
            if (request.method != "PROPFIND" || !checked.contains(request.path))
                return;
            arrivals << clock.elapsed();
            paths << request.path;
        });

        folderMan->setRemotePollIntervalForTesting(1ms);
        QTest::qWait(5);
        folderMan->slotEtagPollTimerTimeout();
        QTRY_VERIFY(first->etagJob() && second->etagJob() && third->etagJob());
        // The first request goes out from the event loop's next round.
        QTRY_VERIFY(folderMan->currentEtagJob());

        QTRY_COMPARE_WITH_TIMEOUT(arrivals.size(), 3, 5000);
        QTRY_VERIFY(!first->etagJob() && !second->etagJob() && !third->etagJob());
        // In map order, each one only after the previous answer came back.
        QCOMPARE(paths, checked);
        for (int i = 1; i < arrivals.size(); ++i)
            QVERIFY2(arrivals[i] - arrivals[i - 1] >= 140, qPrintable(QStringLiteral("requests overlapped: %1 ms apart").arg(arrivals[i] - arrivals[i - 1])));
        QVERIFY(!folderMan->currentEtagJob());
        disconnect(_server, &TestServer::requestReceived, this, nullptr);
    }

    void pollTickProbesTheRootsOfFileProviderAccounts()
    {
        auto *folderMan = FolderMan::instance();
        const Account *account = _account->account().data();
        _account->account()->setLastRootETag({});
        QList<const Account *> signalled;
        folderMan->setFileProviderPollHooks({
            [account](const Account &candidate) { return &candidate == account; },
            [&signalled](const Account &candidate) { signalled.append(&candidate); },
        });
        const QString root = _server->davPrefix();
        const qsizetype before = _server->requests("PROPFIND", root).size();
        const auto probes = [this, &root, before] { return _server->requests("PROPFIND", root).size() - before; };

        // The first answer counts as a change; the same answer again does not.
        folderMan->slotEtagPollTimerTimeout();
        QTRY_COMPARE(signalled.size(), 1);
        QCOMPARE(_account->account()->lastRootETag(), rootEtag());
        folderMan->slotEtagPollTimerTimeout();
        QTRY_COMPARE(probes(), 2);
        _server->davTree()->addFile(QStringLiteral("A/fileprovider.txt"), "x");
        folderMan->slotEtagPollTimerTimeout();
        QTRY_COMPARE(signalled.size(), 2);
        QCOMPARE(_account->account()->lastRootETag(), rootEtag());
        QCOMPARE(probes(), 3);

        // A disconnected account is not probed, nor one without a domain: no request is made.
        const auto requestsMade = [folderMan] { return folderMan->findChildren<RequestEtagJob *>().size(); };
        QTRY_COMPARE(requestsMade(), 0);
        _account->setState(AccountState::Disconnected);
        folderMan->slotEtagPollTimerTimeout();
        QCOMPARE(requestsMade(), 0);
        _account->setState(AccountState::Connected);
        folderMan->setFileProviderPollHooks({});
        folderMan->slotEtagPollTimerTimeout();
        QCOMPARE(requestsMade(), 0);
        QCOMPARE(signalled.size(), 2);
    }
};

VYN_TEST_CLASS(TestEtagCheck)
#include "testetagcheck.moc"
