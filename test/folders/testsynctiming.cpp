/*
 * Pins down when a sync may start, be retried or be forced. The SyncTiming functions get all times
 * as arguments, so their tables of limits and roundings need no waiting. The SyncClockTimer test
 * instead moves the shared SyncClock forward by hours and lets the event loop deliver what has
 * become due. Since that clock is shared, anything else that listens to it has to be gone first.
 */
#include "gui/folderman.h"
#include "gui/syncclock.h"
#include "gui/syncclocktimer.h"
#include "gui/synctiming.h"
#include "testregistry.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace Vyn;
using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Lets QTest store the reason in a data column and QFETCH read it back.
Q_DECLARE_METATYPE(SyncTiming::TimeScheduleReason)

class TestSyncTiming : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The wait is half the time the folder has been failing, held between 5 s and 2 minutes: 30 s
    // gives 15 s, 3 minutes give 90 s, and an hour would give 30 minutes but is cut to 2. A
    // server's request can lengthen this wait but not shorten it, and is itself cut to 10 minutes.
    void failureBackoff_data()
    {
        QTest::addColumn<qint64>("failingForMs");
        QTest::addColumn<qint64>("serverRequestedMs"); // -1: none
        QTest::addColumn<qint64>("waitMs");
        QTest::newRow("first failure") << qint64(0) << qint64(-1) << qint64(5000);
        // Three runs failing within two seconds hold the folder back for seconds, not minutes.
        QTest::newRow("third failure within 1.6 s") << qint64(1600) << qint64(-1) << qint64(5000);
        QTest::newRow("failing for 30 s") << qint64(30000) << qint64(-1) << qint64(15000);
        QTest::newRow("failing for 3 minutes") << qint64(180000) << qint64(-1) << qint64(90000);
        QTest::newRow("failing for an hour") << qint64(3600000) << qint64(-1) << qint64(120000);
        QTest::newRow("server asks for 30 s") << qint64(0) << qint64(30000) << qint64(30000);
        QTest::newRow("server asks for less than the own wait") << qint64(60000) << qint64(10000) << qint64(30000);
        QTest::newRow("server asks for no wait") << qint64(0) << qint64(0) << qint64(5000);
        QTest::newRow("server asks for a day") << qint64(0) << qint64(86400000) << qint64(600000);
    }
    void failureBackoff()
    {
        QFETCH(qint64, failingForMs);
        QFETCH(qint64, serverRequestedMs);
        QFETCH(qint64, waitMs);
        // Zero is a real request and must stay distinct from none, so only a negative number
        // becomes nullopt.
        const std::optional<milliseconds> requested =
            serverRequestedMs < 0 ? std::nullopt : std::optional<milliseconds>(serverRequestedMs);
        QCOMPARE(SyncTiming::failureBackoff(milliseconds(failingForMs), requested), milliseconds(waitMs));
    }

    void failingFolderIsRetriedWithinMinutes()
    {
        // Retried as the wait says, a folder whose runs keep failing is tried again at least
        // every two minutes however long the failure lasts, and a run that failed within the
        // wait (a forced run) does not lengthen it by more than its own time.
        milliseconds failingFor(0);
        for (int failures = 0; failures < 1000; ++failures) {
            const milliseconds wait = SyncTiming::failureBackoff(failingFor);
            QVERIFY(wait <= 2min);
            // Half of one extra second is 500 ms, which is the most the wait may grow.
            QVERIFY(SyncTiming::failureBackoff(failingFor + 1s) <= wait + 500ms);
            failingFor += wait;
        }
        // Shows that the loop really covered a long failure. After a few growing waits each round
        // adds 2 minutes, so 1000 rounds come to about 33 hours.
        QVERIFY(failingFor > 24h);
    }

    // The pause in milliseconds is 50 times the root of the duration in milliseconds, cut to whole
    // numbers and held between 100 ms and 60 s. Four seconds give 50 * sqrt(4000) = 3162. The
    // upper limit is met at 24 minutes, as sqrt(1440000) = 1200 and 50 * 1200 = 60000.
    void startPause_data()
    {
        QTest::addColumn<qint64>("durationMs");
        QTest::addColumn<qint64>("pauseMs");
        QTest::newRow("nothing") << qint64(0) << qint64(100);
        // sqrt(4) / 20 s = 100 ms, still below 101 ms
        QTest::newRow("tiny run") << qint64(4) << qint64(100);
        // sqrt(4.1) / 20 s = 101.2 ms
        QTest::newRow("just above the floor") << qint64(5) << qint64(111);
        QTest::newRow("four seconds") << qint64(4000) << qint64(3162);
        QTest::newRow("ten minutes") << qint64(600000) << qint64(38729);
        QTest::newRow("just under 24 minutes") << qint64(1439999) << qint64(59999);
        QTest::newRow("24 minutes") << qint64(1440000) << qint64(60000);
        QTest::newRow("an hour") << qint64(3600000) << qint64(60000);
    }
    void startPause()
    {
        QFETCH(qint64, durationMs);
        QFETCH(qint64, pauseMs);
        QCOMPARE(SyncTiming::startPause(milliseconds(durationMs)), milliseconds(pauseMs));
    }

    // The delay is what remains of startPause after the time already passed: 3162 - 1000 = 2162
    // ms. It doesn't fall below 1 ms, even long after the pause is over. Without a previous run it
    // is the shortest pause, 100 ms; an immediate start gives 0 in both cases.
    void startDelay_data()
    {
        QTest::addColumn<bool>("hasLastRun");
        QTest::addColumn<qint64>("durationMs");
        QTest::addColumn<qint64>("sinceFinishedMs");
        QTest::addColumn<bool>("immediate");
        QTest::addColumn<qint64>("delayMs");
        QTest::newRow("no previous run") << false << qint64(0) << qint64(0) << false << qint64(100);
        QTest::newRow("four seconds, ended a second ago") << true << qint64(4000) << qint64(1000) << false << qint64(2162);
        QTest::newRow("four seconds, ended ten seconds ago") << true << qint64(4000) << qint64(10000) << false << qint64(1);
        QTest::newRow("difference of one") << true << qint64(4000) << qint64(3161) << false << qint64(1);
        QTest::newRow("difference of two") << true << qint64(4000) << qint64(3160) << false << qint64(2);
        QTest::newRow("immediate") << true << qint64(4000) << qint64(0) << true << qint64(0);
        QTest::newRow("immediate without previous run") << false << qint64(0) << qint64(0) << true << qint64(0);
    }
    void startDelay()
    {
        QFETCH(bool, hasLastRun);
        QFETCH(qint64, durationMs);
        QFETCH(qint64, sinceFinishedMs);
        QFETCH(bool, immediate);
        QFETCH(qint64, delayMs);
        std::optional<SyncTiming::LastRun> lastRun;
        if (hasLastRun)
            lastRun = SyncTiming::LastRun{milliseconds(durationMs), milliseconds(sinceFinishedMs)};
        QCOMPARE(SyncTiming::startDelay(lastRun, immediate), milliseconds(delayMs));
    }

    // Rows sit on both sides of each limit. The force interval must be exceeded, not just reached.
    // A failed folder is retried once no backoff is left, however many failures it has.
    void timeSchedule_data()
    {
        using R = SyncTiming::TimeScheduleReason;
        QTest::addColumn<qint64>("sinceFinishedMs");
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("delayedFollowUp");
        QTest::addColumn<qint64>("backoffLeftMs");
        QTest::addColumn<R>("reason");
        // force-sync interval of 2 hours in every row
        QTest::newRow("quiet folder") << qint64(30000) << 0 << false << qint64(0) << R::None;
        QTest::newRow("force interval passed") << qint64(7200001) << 0 << false << qint64(0) << R::ForceSyncIntervalPassed;
        QTest::newRow("exactly the force interval") << qint64(7200000) << 0 << false << qint64(0) << R::None;
        QTest::newRow("failed, waiting") << qint64(11000) << 1 << false << qint64(1000) << R::None;
        QTest::newRow("failed, wait over") << qint64(5000) << 1 << false << qint64(0) << R::Retry;
        QTest::newRow("a thousand failures, wait over") << qint64(120000) << 1000 << false << qint64(0) << R::Retry;
        QTest::newRow("delayed follow-up after success") << qint64(10001) << 0 << true << qint64(0) << R::Retry;
        QTest::newRow("delayed follow-up too early") << qint64(9000) << 0 << true << qint64(0) << R::None;
        QTest::newRow("delayed follow-up after three failures") << qint64(30000) << 3 << true << qint64(5000) << R::None;
        // A delayed follow-up has a wait of its own that is longer after failures: three failures
        // are too early at 30 s and due at 61 s. It doesn't wait for the backoff, of which 5 s are
        // left here.
        QTest::newRow("delayed follow-up after three failures, 61 s") << qint64(61000) << 3 << true << qint64(5000) << R::Retry;
    }
    void timeSchedule()
    {
        QFETCH(qint64, sinceFinishedMs);
        QFETCH(int, failures);
        QFETCH(bool, delayedFollowUp);
        QFETCH(qint64, backoffLeftMs);
        QFETCH(SyncTiming::TimeScheduleReason, reason);
        QCOMPARE(SyncTiming::timeScheduleReason(milliseconds(sinceFinishedMs), 2h, failures, delayedFollowUp,
                                                milliseconds(backoffLeftMs)),
                 reason);
    }

    void clockTimersFollowTheClock()
    {
        // Hours that would never pass in a test pass at once on the scheduler's clock. No folder
        // manager is to see them.
        FolderMan::resetInstance();
        SyncClockTimer repeating;
        repeating.setInterval(1h);
        QSignalSpy repeats(&repeating, &SyncClockTimer::timeout);
        repeating.start();
        SyncClockTimer once;
        once.setSingleShot(true);
        QSignalSpy onceFired(&once, &SyncClockTimer::timeout);
        once.start(2h);
        SyncClockTimer stopped;
        QSignalSpy stoppedFired(&stopped, &SyncClockTimer::timeout);
        stopped.start(1h);
        stopped.stop();
        int calls = 0;
        auto *context = new QObject;
        SyncClockTimer::singleShot(1h, context, [&calls] { ++calls; });
        QPointer<QObject> goneContext = new QObject;
        // The context is deleted before the hour is up, so this call must be dropped. Adding 100
        // instead of 1 would make it stand out in the count.
        SyncClockTimer::singleShot(1h, goneContext, [&calls] { calls += 100; });
        delete goneContext.data();

        const auto before = SyncClock::now();
        SyncClock::advanceForTesting(1h);
        QCOMPARE(SyncClock::now() - before >= 1h, true);
        // Timeouts arrive through the event loop, which QTRY_COMPARE keeps running until the value
        // fits or its time runs out. The two-hour timer is checked after that, when it has had its
        // chance to fire too early.
        QTRY_COMPARE(repeats.count(), 1);
        QTRY_COMPARE(calls, 1);
        QCOMPARE(onceFired.count(), 0);
        QVERIFY(once.isActive());

        // Missed intervals fire once; the next interval counts from then.
        SyncClock::advanceForTesting(3h);
        QTRY_COMPARE(onceFired.count(), 1);
        QTRY_COMPARE(repeats.count(), 2);
        QVERIFY(!once.isActive());
        QVERIFY(repeating.isActive());
        // The next deadline lies a full hour after the late firing. The minute of slack covers
        // real time spent since then.
        QVERIFY(repeating.deadline() > SyncClock::now() + 59min);
        QCOMPARE(stoppedFired.count(), 0);
        QCOMPARE(calls, 1);
        delete context;
    }

    // Three follow-ups in a row is the last count allowed; the fourth is refused.
    void immediateFollowUps()
    {
        QVERIFY(SyncTiming::immediateFollowUpAllowed(1));
        QVERIFY(SyncTiming::immediateFollowUpAllowed(3));
        QVERIFY(!SyncTiming::immediateFollowUpAllowed(4));
    }
};

VYN_TEST_CLASS(TestSyncTiming)
#include "testsynctiming.moc"
