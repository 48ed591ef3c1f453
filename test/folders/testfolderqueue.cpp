/*
 * The tests here queue folders of two accounts with the folder manager and watch which one runs,
 * when, and what stays in the queue. The engines play scripted runs, slowed down by a step
 * interval where a test has to act in the middle of one. The two accounts last for the whole
 * class, while init and cleanup replace the folder manager around each test, so no queue carries
 * over. Long pauses and back-offs are passed by advancing SyncClock; the real waits only let
 * timers and queued events be handled.
 */
#include "folderfixture.h"
#include "testfiles.h"
#include "testregistry.h"

#include "gui/syncclock.h"
#include "gui/synctiming.h"
#include "libsync/syncengine.h"
#include "syncclock.h"

#include <QSignalSpy>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;
using namespace std::chrono_literals;

namespace {

/// Records "start:<alias>" and "end:<alias>" in the order in which folders run.
class RunLog : public QObject
{
public:
    // The log is the context object of both connections, so they end with the log or with the
    // folder, whichever goes first.
    void watch(Folder *folder)
    {
        connect(folder, &Folder::syncStarted, this, [this, folder] { events << QStringLiteral("start:") + folder->alias(); });
        connect(folder, &Folder::syncFinished, this, [this, folder] { events << QStringLiteral("end:") + folder->alias(); });
    }
    QStringList events;
};

/// Gives a folder runs that take a while, so that others queue up behind it.
void slowRuns(Folder *folder, int runs = 3)
{
    // Each script serves one run, and scripts are used up in the order they are set. A folder that
    // runs more often than runs allows has no slow script left.
    folder->syncEngine().setStepInterval(30ms);
    for (int i = 0; i < runs; ++i) {
        SyncRunScript script;
        script.addItem(QStringLiteral("file%1").arg(i), InstructionNew);
        script.addItem(QStringLiteral("other%1").arg(i), InstructionNew);
        folder->syncEngine().setScriptedRun(script);
    }
}

} // namespace

// Folders are created inside the tests and belong to the current folder manager; the directory and
// the accounts are shared by all tests, so each folder needs a name of its own.
class TestFolderQueue : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Both states are kept by the account manager, so these pointers are not deleted here.
    ScriptedAccountState *_first = nullptr;
    ScriptedAccountState *_second = nullptr;

    Folder *newFolder(ScriptedAccountState *account, const QString &name)
    {
        // The qualification is needed: this member hides the helper of the same name, and without
        // it the call would look only at the member.
        Folder *folder = Test::newFolder(_dir, account, name);
        slowRuns(folder);
        return folder;
    }

    // Comparing aliases instead of pointers makes a failed QCOMPARE show which folder was out of
    // place.
    static QStringList aliases(const QList<Folder *> &folders)
    {
        QStringList result;
        for (const Folder *f : folders)
            result << f->alias();
        return result;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Registered once, since the account manager keeps the states; the tests only switch them
        // between connected and disconnected.
        _first = registerAccount(QStringLiteral("queue1"));
        _second = registerAccount(QStringLiteral("queue2"));
    }

    void init()
    {
        // A new manager knows nothing of the accounts' signals, so the connections are made again
        // for each test. They come before the switch to Connected, so the manager hears of that
        // change as well.
        FolderMan::resetInstance();
        auto *folderMan = FolderMan::instance();
        connect(_first, &AccountState::stateChanged, folderMan, &FolderMan::slotAccountStateChanged);
        connect(_second, &AccountState::stateChanged, folderMan, &FolderMan::slotAccountStateChanged);
        _first->setState(AccountState::Connected);
        _second->setState(AccountState::Connected);
    }

    void cleanup()
    {
        // The manager goes first, so that disconnecting the accounts does not abort runs or change
        // queues that a test has left behind.
        FolderMan::resetInstance();
        _first->setState(AccountState::Disconnected);
        _second->setState(AccountState::Disconnected);
    }

    void oneFolderAtATime()
    {
        auto *folderMan = FolderMan::instance();
        Folder *a = newFolder(_first, QStringLiteral("a"));
        Folder *b = newFolder(_second, QStringLiteral("b"));
        RunLog log;
        log.watch(a);
        log.watch(b);

        folderMan->scheduleFolder(a);
        folderMan->scheduleFolder(b);
        folderMan->scheduleFolder(a); // already queued: not twice
        // Three calls leave two entries, and a keeps its first place.
        QCOMPARE(aliases(folderMan->scheduleQueue()), (QStringList{a->alias(), b->alias()}));
        // Scheduling only queues the folder; its run begins later, from the event loop.
        QCOMPARE(a->syncResult().status(), SyncResult::NotYetStarted);

        // One event means that a has started and not yet ended. It has left the queue by then and
        // is the current folder, while b still waits.
        QVERIFY(QTest::qWaitFor([&] { return log.events.size() == 1; }, 5000));
        QCOMPARE(folderMan->currentSyncFolder(), a);
        QCOMPARE(aliases(folderMan->scheduleQueue()), QStringList{b->alias()});
        QVERIFY(folderMan->isAnySyncRunning());

        // Four events are a start and an end for each folder. Their order proves that b did not
        // start before a had ended.
        QVERIFY(QTest::qWaitFor([&] { return log.events.size() == 4; }, 10000));
        QCOMPARE(log.events, (QStringList{QStringLiteral("start:") + a->alias(), QStringLiteral("end:") + a->alias(),
                                          QStringLiteral("start:") + b->alias(), QStringLiteral("end:") + b->alias()}));
        // The current folder is cleared at some point after syncFinished, so this is waited for
        // and not compared at once.
        QVERIFY(QTest::qWaitFor([&] { return !folderMan->currentSyncFolder(); }, 2000));
        QVERIFY(folderMan->scheduleQueue().isEmpty());
    }

    void refusedFolders()
    {
        auto *folderMan = FolderMan::instance();
        // With syncing disabled nothing leaves the queue, so its content can be compared without
        // racing against a start.
        folderMan->setSyncEnabled(false);
        Folder *paused = newFolder(_first, QStringLiteral("p"));
        paused->setSyncPaused(true);
        folderMan->scheduleFolder(paused);
        QVERIFY(folderMan->scheduleQueue().isEmpty());

        // resuming schedules it
        paused->setSyncPaused(false);
        QCOMPARE(aliases(folderMan->scheduleQueue()), QStringList{paused->alias()});

        // The account goes offline before its folder is created and scheduled; the folder is
        // refused, and the queue still holds just the resumed one.
        _second->setState(AccountState::Disconnected);
        Folder *offline = newFolder(_second, QStringLiteral("o"));
        folderMan->scheduleFolder(offline);
        QCOMPARE(aliases(folderMan->scheduleQueue()), QStringList{paused->alias()});

        // disabled syncing keeps the queue; enabling it starts the folder
        QTest::qWait(200);
        QCOMPARE(aliases(folderMan->scheduleQueue()), QStringList{paused->alias()});
        // The spy exists before syncing is enabled, and the start comes from the event loop, so
        // wait() sees it.
        QSignalSpy started(paused, &Folder::syncStarted);
        folderMan->setSyncEnabled(true);
        QVERIFY(started.wait(5000));
    }

    void forcedRunGoesToTheFront()
    {
        auto *folderMan = FolderMan::instance();
        Folder *running = newFolder(_first, QStringLiteral("r"));
        Folder *waiting = newFolder(_first, QStringLiteral("w"));
        Folder *chosen = newFolder(_second, QStringLiteral("c"));
        // Paused on purpose: a forced run has to lift the pause, where an ordinary scheduling call
        // would be refused.
        chosen->setSyncPaused(true);
        // An item waiting for its back-off after failures.
        SyncJournalErrorBlacklistRecord failed;
        failed._file = QStringLiteral("refused.txt");
        failed._retryCount = 3;
        // The last try is now and the entry is ignored for 120 seconds, so without the forced run
        // the item would be left out of the next run.
        failed._lastTryTime = QDateTime::currentSecsSinceEpoch();
        failed._ignoreDuration = 120;
        QVERIFY(chosen->journalDb().setErrorBlacklistEntry(failed));
        QCOMPARE(chosen->errorBlackListEntryCount(), 1);

        folderMan->scheduleFolder(running);
        QVERIFY(QTest::qWaitFor([&] { return running->isSyncRunning(); }, 5000));
        folderMan->scheduleFolder(waiting);
        // Scheduling a second folder the ordinary way leaves the current run alone; only the
        // forced run below changes the order.
        QVERIFY(running->isSyncRunning());

        folderMan->forceSyncForFolder(chosen);
        QVERIFY(!chosen->syncPaused());
        QCOMPARE(chosen->errorBlackListEntryCount(), 0); // the forced run tries everything
        // The chosen folder goes ahead of the one already waiting, and the folder that was running
        // is queued again behind both, so its work is taken up later.
        QCOMPARE(aliases(folderMan->scheduleQueue()), (QStringList{chosen->alias(), waiting->alias(), running->alias()}));

        // No events have been handled since the forced call, so the start still lies ahead when
        // the spy is created.
        QSignalSpy chosenStarted(chosen, &Folder::syncStarted);
        QVERIFY(chosenStarted.wait(5000));
        QCOMPARE(aliases(folderMan->scheduleQueue()), (QStringList{waiting->alias(), running->alias()}));
    }

    void disconnectRemovesTheAccountsFolders()
    {
        auto *folderMan = FolderMan::instance();
        Folder *running = newFolder(_first, QStringLiteral("r"));
        Folder *queuedSame = newFolder(_first, QStringLiteral("q"));
        Folder *other = newFolder(_second, QStringLiteral("x"));

        // The running folder and queuedSame share an account, while other belongs to the second
        // one, so a disconnect of the first account has to tell them apart in the queue and in the
        // current run.
        folderMan->scheduleFolder(running);
        QVERIFY(QTest::qWaitFor([&] { return running->isSyncRunning(); }, 5000));
        folderMan->scheduleFolder(other);
        folderMan->scheduleFolder(queuedSame);
        QCOMPARE(aliases(folderMan->scheduleQueue()), (QStringList{other->alias(), queuedSame->alias()}));

        QSignalSpy finished(running, &Folder::syncFinished);
        _first->setState(AccountState::Disconnected);
        // The queue is cleaned up within the setState call: queuedSame goes, other stays.
        QCOMPARE(aliases(folderMan->scheduleQueue()), QStringList{other->alias()});
        // The abort is only requested at this point. The run ends later through the event loop,
        // which is why wait() below can still catch its syncFinished.
        QCOMPARE(running->syncResult().status(), SyncResult::SyncAbortRequested);
        QVERIFY(finished.wait(5000));

        // the other account's folder runs next
        QSignalSpy otherStarted(other, &Folder::syncStarted);
        QVERIFY(otherStarted.wait(5000));

        // connecting again schedules the account's folders
        _first->setState(AccountState::Connected);
        // Both folders of the account come back, the aborted one too. Only their presence is
        // checked, not their order.
        const QStringList queue = aliases(folderMan->scheduleQueue());
        QVERIFY(queue.contains(running->alias()));
        QVERIFY(queue.contains(queuedSame->alias()));
    }

    // Both rows play the same long first run and differ only in how the next folder is scheduled.
    void startPauseFollowsThePreviousRun_data()
    {
        QTest::addColumn<bool>("immediate");
        QTest::newRow("paced by the previous run") << false;
        QTest::newRow("marked to start immediately") << true;
    }
    void startPauseFollowsThePreviousRun()
    {
        QFETCH(bool, immediate);
        auto *folderMan = FolderMan::instance();
        Folder *first = newFolder(_first, QStringLiteral("s"));
        // Created through the helper directly, without the slow scripts; only the moment of its
        // start matters.
        Folder *next = Test::newFolder(_dir, _second, QStringLiteral("next"));

        folderMan->scheduleFolder(first);
        QVERIFY(QTest::qWaitFor([&] { return first->isSyncRunning(); }, 5000));
        // the flag waits while a folder runs
        if (immediate)
            folderMan->scheduleFolderForImmediateSync(next);
        else
            folderMan->scheduleFolder(next);

        // On the scheduler's clock the run takes half an hour, which asks for the longest pause
        // (a minute) before the next run; no pause of that length passes in the test on its own.
        QSignalSpy firstFinished(first, &Folder::syncFinished);
        // The clock has to jump while the folder is still running. Then the 30 minutes count as
        // part of the run's duration, from which the pause is worked out; after the end they would
        // only shorten the wait.
        SyncClock::advanceForTesting(30min);
        QVERIFY(firstFinished.wait(10000));
        QVERIFY(first->msecLastSyncDuration() >= 30min);

        QSignalSpy nextStarted(next, &Folder::syncStarted);
        if (immediate) {
            // No clock is advanced here: the marked folder has to start within 10 real seconds,
            // although the pause would be a minute.
            QVERIFY(nextStarted.wait(10000));
            return;
        }
        // Most of the pause passes: the next folder still waits.
        SyncClock::advanceForTesting(50s);
        // The wait lets the event loop run, so a start that came too early would show up in the
        // spy.
        QTest::qWait(100);
        QCOMPARE(nextStarted.count(), 0);
        QVERIFY(!next->isSyncRunning());
        // 50 and 10 seconds make up the full minute, so now the folder may start.
        SyncClock::advanceForTesting(10s);
        QVERIFY(nextStarted.wait(10000));
    }

    void failingFolderIsDelayed()
    {
        auto *folderMan = FolderMan::instance();
        folderMan->setSyncEnabled(false);
        Folder *failing = addFolder(makeDefinition(_dir, QStringLiteral("failing"), QStringLiteral("failing")), _first);
        SyncRunScript broken;
        broken.errors.append({QStringLiteral("broken"), ErrorCategory::GenericError});
        // With no interval between steps, the three failures follow each other quickly, and the
        // back-off is that of a folder that has failed only for moments.
        failing->syncEngine().setStepInterval(0ms);
        for (int i = 0; i < 3; ++i) {
            QSignalSpy finished(failing, &Folder::syncFinished);
            failing->syncEngine().setScriptedRun(broken);
            // The scheduler is switched off, so the test prepares and starts each run itself.
            failing->prepareToSync();
            failing->startSync();
            QVERIFY(finished.wait(5000));
        }
        QCOMPARE(failing->consecutiveFailingSyncs(), 3);
        // The call is remembered rather than refused: the folder enters the queue by itself once
        // its back-off has passed.
        folderMan->scheduleFolder(failing);
        // Three runs failed within moments: the folder waits seconds, not minutes, to enter the queue.
        QVERIFY(folderMan->scheduleQueue().isEmpty());
        QCOMPARE(failing->failureBackoffLeft() > 4s, true);
        // Advancing by the shortest back-off is enough here, which shows that the folder got no
        // longer one.
        SyncClock::advanceForTesting(SyncTiming::minFailureBackoff);
        QTRY_VERIFY(folderMan->scheduleQueue().contains(failing));
        // The delayed entry is added once, not once per failed run.
        QCOMPARE(folderMan->scheduleQueue().count(failing), 1);
    }

    void aChangeDuringARunQueuesAFollowUpAndKeepsTheResult()
    {
        auto *folderMan = FolderMan::instance();
        Folder *folder = Test::newFolder(_dir, _first, QStringLiteral("edited"));
        // The edit below is noticed by the folder watcher alone, so without one the test could not
        // work.
        QVERIFY(folder->folderWatcher());
        // A short interval lets the change reach the queue while the first run is still going on.
        folder->scheduleSelfTimer().setInterval(10ms);
        folder->syncEngine().setStepInterval(30ms);
        SyncRunScript first;
        // The failing item comes first and 20 others follow it. Its error is therefore known
        // early, and at 30 ms a step the run still has time left for the edit to be noticed.
        first.addItem(QStringLiteral("refused.txt"), InstructionNew, SyncFileItem::Up, SyncFileItem::NormalError)->_errorString =
            QStringLiteral("Forbidden");
        for (int i = 0; i < 20; ++i)
            first.addItem(QStringLiteral("file%1").arg(i), InstructionNew);
        folder->syncEngine().setScriptedRun(first);
        // The second script is empty, so the follow-up run has nothing to report and should
        // succeed.
        folder->syncEngine().setScriptedRun(SyncRunScript());
        QSignalSpy started(folder, &Folder::syncStarted);
        QList<SyncResult> results;
        connect(folder, &Folder::syncFinished, this, [&](const SyncResult &result) { results << result; });

        folderMan->scheduleFolder(folder);
        // An error string in the result shows that the failing item has been handled, and the
        // check after it that the run goes on.
        QVERIFY(QTest::qWaitFor([&] { return !folder->syncResult().errorStrings().isEmpty(); }, 5000));
        QVERIFY(folder->isSyncRunning());

        // The user edits a file while the run goes on: the change waits for a run of its own.
        QVERIFY(writeFile(folder->path() + QStringLiteral("edited.txt"), "the user's text"));
        QVERIFY(QTest::qWaitFor([&] { return folderMan->scheduleQueue().contains(folder); }, 5000));
        QVERIFY(folder->isSyncRunning());
        // Queueing the folder again must not reset the result that the current run is still
        // filling.
        QCOMPARE(folder->syncResult().status(), SyncResult::SyncRunning);
        QCOMPARE(folder->syncResult().errorStrings(), QStringList{QStringLiteral("refused.txt: Forbidden")});

        // The run ends with its own result; then the follow-up runs with a fresh one.
        QVERIFY(QTest::qWaitFor([&] { return results.size() == 2; }, 10000));
        // The edit leads to one further run, not to a chain of them.
        QCOMPARE(started.size(), 2);
        QCOMPARE(results.first().status(), SyncResult::Problem);
        QCOMPARE(results.first().errorStrings(), QStringList{QStringLiteral("refused.txt: Forbidden")});
        QCOMPARE(results.last().status(), SyncResult::Success);
        QVERIFY(results.last().errorStrings().isEmpty());
    }

    void anItemsBackOffEndingSchedulesARun()
    {
        auto *folderMan = FolderMan::instance();
        folderMan->setSyncEnabled(false); // the queue is inspected, not started
        Folder *folder = Test::newFolder(_dir, _first, QStringLiteral("backoff"));
        // An item that failed just now waits 30 seconds.
        SyncJournalErrorBlacklistRecord failed;
        failed._file = QStringLiteral("refused.txt");
        failed._retryCount = 1;
        failed._lastTryTime = QDateTime::currentSecsSinceEpoch();
        failed._ignoreDuration = 30;
        QVERIFY(folder->journalDb().setErrorBlacklistEntry(failed));
        // An entry whose back-off ended long ago (its file is gone) asks for no run.
        SyncJournalErrorBlacklistRecord stale = failed;
        stale._file = QStringLiteral("gone.txt");
        // Its last try was an hour ago and it waits 30 seconds, so its back-off ended 3570 seconds
        // ago.
        stale._lastTryTime -= 3600;
        QVERIFY(folder->journalDb().setErrorBlacklistEntry(stale));
        folder->syncEngine().setScriptedRun(SyncRunScript());
        QSignalSpy finished(folder, &Folder::syncFinished);
        folder->prepareToSync();
        folder->startSync();
        QVERIFY(finished.wait(5000));

        // Nothing else changes: the folder is queued when the back-off is over, not before.
        SyncClock::advanceForTesting(20s);
        QTest::qWait(100);
        // 20 of the 30 seconds have passed. A folder queued by now would have been queued too
        // early, or because of the stale entry.
        QVERIFY(!folderMan->scheduleQueue().contains(folder));
        // 20 and 15 seconds make 35, which is past the 30 seconds of the entry.
        SyncClock::advanceForTesting(15s);
        QVERIFY(QTest::qWaitFor([&] { return folderMan->scheduleQueue().contains(folder); }, 5000));
    }

    void unloadingEmptiesTheQueue()
    {
        auto *folderMan = FolderMan::instance();
        folderMan->setSyncEnabled(false);
        Folder *a = newFolder(_first, QStringLiteral("u"));
        // The folder is left waiting in the queue, so that unloading has an entry to remove; a
        // queue that kept it would hold a pointer to a deleted folder.
        folderMan->scheduleFolder(a);
        QCOMPARE(folderMan->scheduleQueue().size(), 1);
        QSignalSpy listChanged(folderMan, &FolderMan::folderListChanged);
        // The return value is the number of folders unloaded, one here.
        QCOMPARE(folderMan->unloadAndDeleteAllFolders(), 1);
        QVERIFY(folderMan->scheduleQueue().isEmpty());
        QVERIFY(folderMan->map().isEmpty());
        // The list change is announced once for the whole unloading.
        QCOMPARE(listChanged.count(), 1);
    }
};

// The moc file is included below because the class with Q_OBJECT is defined in a source file and
// not in a header.
VYN_TEST_CLASS(TestFolderQueue)
#include "testfolderqueue.moc"
