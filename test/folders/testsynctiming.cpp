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

Q_DECLARE_METATYPE(SyncTiming::TimeScheduleReason)

class TestSyncTiming : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void failureDelay_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("delaySeconds");
        QTest::newRow("none") << 0 << 0;
        QTest::newRow("two") << 2 << 0;
        QTest::newRow("three") << 3 << 10;
        QTest::newRow("four") << 4 << 10;
        QTest::newRow("five") << 5 << 30;
        QTest::newRow("six") << 6 << 30;
        QTest::newRow("seven") << 7 << 60;
        QTest::newRow("many") << 1000 << 60;
    }
    void failureDelay()
    {
        QFETCH(int, failures);
        QFETCH(int, delaySeconds);
        QCOMPARE(SyncTiming::failureDelay(failures), milliseconds(delaySeconds * 1000));
    }

    void failedRunRetryPause_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("pauseSeconds");
        QTest::newRow("one") << 1 << 10;
        QTest::newRow("two") << 2 << 60;
        QTest::newRow("three") << 3 << 120;
        QTest::newRow("four") << 4 << 240;
        QTest::newRow("five") << 5 << 240;
        QTest::newRow("many") << 1000 << 240;
    }
    void failedRunRetryPause()
    {
        QFETCH(int, failures);
        QFETCH(int, pauseSeconds);
        QCOMPARE(SyncTiming::failedRunRetryPause(failures), milliseconds(pauseSeconds * 1000));
    }

    void failingFolderIsRetriedWithinMinutes()
    {
        // However often the runs failed, the time scheduler's pause and the queue's delay add
        // up to five minutes at most: a folder that keeps failing is never given up.
        for (int failures = 1; failures <= 10000; ++failures)
            QVERIFY(SyncTiming::failedRunRetryPause(failures) + SyncTiming::failureDelay(failures) <= 5min);
    }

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

    void timeSchedule_data()
    {
        using R = SyncTiming::TimeScheduleReason;
        QTest::addColumn<qint64>("sinceFinishedMs");
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("delayedFollowUp");
        QTest::addColumn<R>("reason");
        // force-sync interval of 2 hours in every row
        QTest::newRow("quiet folder") << qint64(30000) << 0 << false << R::None;
        QTest::newRow("force interval passed") << qint64(7200001) << 0 << false << R::ForceSyncIntervalPassed;
        QTest::newRow("exactly the force interval") << qint64(7200000) << 0 << false << R::None;
        QTest::newRow("one failure, 11 s ago") << qint64(11000) << 1 << false << R::Retry;
        QTest::newRow("one failure, 10 s ago") << qint64(10000) << 1 << false << R::None;
        QTest::newRow("two failures, 11 s ago") << qint64(11000) << 2 << false << R::None;
        QTest::newRow("two failures, 61 s ago") << qint64(61000) << 2 << false << R::Retry;
        QTest::newRow("three failures, 61 s ago") << qint64(61000) << 3 << false << R::None;
        QTest::newRow("three failures, 121 s ago") << qint64(121000) << 3 << false << R::Retry;
        QTest::newRow("four failures, 239 s ago") << qint64(239000) << 4 << false << R::None;
        QTest::newRow("four failures, 241 s ago") << qint64(241000) << 4 << false << R::Retry;
        QTest::newRow("seven failures, 241 s ago") << qint64(241000) << 7 << false << R::Retry;
        QTest::newRow("a thousand failures, 241 s ago") << qint64(241000) << 1000 << false << R::Retry;
        QTest::newRow("delayed follow-up after success") << qint64(10001) << 0 << true << R::Retry;
        QTest::newRow("delayed follow-up too early") << qint64(9000) << 0 << true << R::None;
        QTest::newRow("delayed follow-up after three failures") << qint64(30000) << 3 << true << R::None;
        QTest::newRow("delayed follow-up after three failures, 61 s") << qint64(61000) << 3 << true << R::Retry;
    }
    void timeSchedule()
    {
        QFETCH(qint64, sinceFinishedMs);
        QFETCH(int, failures);
        QFETCH(bool, delayedFollowUp);
        QFETCH(SyncTiming::TimeScheduleReason, reason);
        QCOMPARE(SyncTiming::timeScheduleReason(milliseconds(sinceFinishedMs), 2h, failures, delayedFollowUp), reason);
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
        SyncClockTimer::singleShot(1h, goneContext, [&calls] { calls += 100; });
        delete goneContext.data();

        const auto before = SyncClock::now();
        SyncClock::advanceForTesting(1h);
        QCOMPARE(SyncClock::now() - before >= 1h, true);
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
        QVERIFY(repeating.deadline() > SyncClock::now() + 59min);
        QCOMPARE(stoppedFired.count(), 0);
        QCOMPARE(calls, 1);
        delete context;
    }

    void immediateFollowUps()
    {
        QVERIFY(SyncTiming::immediateFollowUpAllowed(1));
        QVERIFY(SyncTiming::immediateFollowUpAllowed(3));
        QVERIFY(!SyncTiming::immediateFollowUpAllowed(4));
    }
};

VYN_TEST_CLASS(TestSyncTiming)
#include "testsynctiming.moc"
