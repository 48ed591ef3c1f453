/*
 * Drives a LocalDiscoveryTracker by hand, with no engine or disk, and compares the paths it holds
 * for the next run. Each case touches paths, starts a partial or full run, may report finished
 * items, then ends the run as succeeded or failed. That order matters, since a path touched before
 * the start belongs to the run and one touched after it to the next.
 */
#include "libsync/localdiscoverytracker.h"
#include "libsync/syncfileitem.h"
#include "testregistry.h"

#include <QTest>

using namespace Vyn;

namespace {
SyncFileItemPtr completed(const QString &path, SyncFileItem::Status status)
{
    auto item = SyncFileItemPtr::create();
    item->_file = path;
    item->_instruction = InstructionSync;
    item->_status = status;
    return item;
}
} // namespace

class TestLocalDiscoveryTracker : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void pathsReachALaterRun()
    {
        LocalDiscoveryTracker tracker;
        tracker.addTouchedPath(QStringLiteral("a"));
        tracker.addTouchedPath(QStringLiteral("b"));
        QCOMPARE(tracker.localDiscoveryPaths(), (QSet<QString>{QStringLiteral("a"), QStringLiteral("b")}));

        tracker.startSyncPartialDiscovery();
        tracker.addTouchedPath(QStringLiteral("during"));
        tracker.slotItemCompleted(completed(QStringLiteral("a"), SyncFileItem::Success));
        // "c" was never touched, so its error alone must add it.
        tracker.slotItemCompleted(completed(QStringLiteral("c"), SyncFileItem::NormalError));
        // "b" gets no item of its own; the run's success is enough to drop it.
        tracker.slotSyncFinished(true);
        // Touched during the run, or failed in it: read again next time.
        QCOMPARE(tracker.localDiscoveryPaths(), (QSet<QString>{QStringLiteral("during"), QStringLiteral("c")}));
    }

    void failedRunKeepsItsPaths()
    {
        LocalDiscoveryTracker tracker;
        tracker.addTouchedPath(QStringLiteral("a"));
        tracker.addTouchedPath(QStringLiteral("b"));
        tracker.startSyncPartialDiscovery();
        QVERIFY(tracker.localDiscoveryPaths().isEmpty());
        tracker.slotItemCompleted(completed(QStringLiteral("a"), SyncFileItem::Success));
        // "a" succeeded before the run failed, so only the unreported "b" comes back.
        tracker.slotSyncFinished(false);
        QCOMPARE(tracker.localDiscoveryPaths(), QSet<QString>{QStringLiteral("b")});
    }

    void fullDiscoveryCoversEverything()
    {
        LocalDiscoveryTracker tracker;
        tracker.addTouchedPath(QStringLiteral("a"));
        tracker.startSyncFullDiscovery();
        tracker.addTouchedPath(QStringLiteral("later"));
        // Unlike after a partial run, failure here does not bring "a" back.
        tracker.slotSyncFinished(false);
        QCOMPARE(tracker.localDiscoveryPaths(), QSet<QString>{QStringLiteral("later")});
    }
};

VYN_TEST_CLASS(TestLocalDiscoveryTracker)
#include "testlocaldiscoverytracker.moc"
