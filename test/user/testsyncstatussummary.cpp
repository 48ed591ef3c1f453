/*
 * Checks the text, icon and progress that the header of the activities window derives from an
 * account's connection and its folders. Each case registers its accounts, loads one of them into a
 * summary and then changes account states or emits folder signals, as the program would. Two cases
 * add a second account with a folder of its own, which must not show in the summary. Guards remove
 * the accounts when a case ends, also after a failed check, and the folder manager is reset after
 * each case.
 */
#include "testregistry.h"

#include "folderfixture.h"
#include "scriptedaccountstate.h"
#include "tray/syncstatussummary.h"

#include "libsync/syncresult.h"
#include "libsync/theme.h"

#include <QSignalSpy>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;

/// The sync status header of the activities window.
class TestSyncStatusSummary : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { FolderMan::resetInstance(); }

    void freshSummary()
    {
        // With no account loaded the summary starts from its good state, including a full progress
        // of 1.0.
        SyncStatusSummary summary;
        QCOMPARE(summary.syncStatusString(), SyncStatusSummary::tr("All synced!"));
        QCOMPARE(summary.syncProgress(), 1.0);
        QCOMPARE(summary.syncIcon(), Theme::instance()->syncStatusOk());
        QVERIFY(!summary.syncing());
    }

    void accountStates()
    {
        auto *state = registerConnectedAccount(QStringLiteral("summary-none"));
        // QCOMPARE returns from the function when it fails, so the removal sits in a guard, not at
        // the end of the case.
        const auto remove = qScopeGuard([state] { AccountManager::instance()->removeAccountState(state); });
        // Another account's folder is not this account's: it still has none.
        auto *other = registerConnectedAccount(QStringLiteral("summary-with-folder"));
        const auto removeOther = qScopeGuard([other] { AccountManager::instance()->removeAccountState(other); });
        QTemporaryDir dir;
        newFolder(dir, other);
        SyncStatusSummary summary;
        summary.loadForAccount(AccountStatePtr(state));
        // The same account is loaded and its state has not changed since, so a reload is not
        // called for.
        QVERIFY(!summary.reloadNeeded(state));
        QCOMPARE(summary.syncStatusString(), SyncStatusSummary::tr("No synchronisation configured"));
        QCOMPARE(summary.syncIcon(), Theme::instance()->pause());

        // A round trip through offline must end in the same text as before: being connected again
        // does not turn an account without folders into a synced one.
        state->setState(AccountState::Disconnected);
        state->setState(AccountState::Connected);
        QCOMPARE(summary.syncStatusString(), SyncStatusSummary::tr("No synchronisation configured"));
        state->setState(AccountState::Disconnected);
        QCOMPARE(summary.syncStatusString(), SyncStatusSummary::tr("Offline"));
        QVERIFY(summary.syncStatusDetailString().isEmpty());
        QCOMPARE(summary.syncIcon(), Theme::instance()->folderOffline());
    }

    void removedFolderTakesItsFailureAlong()
    {
        // Without this the folders could be run for real and overwrite the states set by hand
        // below.
        FolderMan::instance()->setSyncEnabled(false);
        auto *state = registerConnectedAccount(QStringLiteral("summary-removal"));
        const auto remove = qScopeGuard([state] { AccountManager::instance()->removeAccountState(state); });
        QTemporaryDir dir;
        Folder *failing = newFolder(dir, state);
        Folder *kept = newFolder(dir, state);
        SyncStatusSummary summary;
        summary.loadForAccount(AccountStatePtr(state));
        failing->setSyncState(SyncResult::Error);
        // Setting the state on the folder tells nobody by itself here. The summary learns of it
        // from the folder manager's signal, emitted by hand.
        Q_EMIT FolderMan::instance()->folderSyncStateChange(failing);
        kept->setSyncState(SyncResult::Success);
        Q_EMIT FolderMan::instance()->folderSyncStateChange(kept);
        // The later success of the second folder does not cover the failure of the first, because
        // the two are kept per folder.
        QCOMPARE(summary.syncStatusString(), SyncStatusSummary::tr("Some files couldn't be synced!"));

        // With the failing folder gone, only the successful one is left to count, and no further
        // signal is needed.
        FolderMan::instance()->removeFolder(failing);
        QCOMPARE(summary.syncStatusString(), SyncStatusSummary::tr("All synced!"));
        QCOMPARE(summary.syncIcon(), Theme::instance()->ok());
    }

    void progressOfFilesWithoutBytes()
    {
        auto *state = registerAccount(QStringLiteral("summary-progress"));
        const auto remove = qScopeGuard([state] { AccountManager::instance()->removeAccountState(state); });
        auto *other = registerAccount(QStringLiteral("summary-other"));
        const auto removeOther = qScopeGuard([other] { AccountManager::instance()->removeAccountState(other); });
        state->setState(AccountState::Connected);
        QTemporaryDir dir;
        Folder *folder = newFolder(dir, state);
        Folder *otherFolder = newFolder(dir, other);
        SyncStatusSummary summary;
        summary.loadForAccount(AccountStatePtr(state));
        // The detail text is kept as a dynamic property on the summary itself, to be compared
        // after the progress reports.
        summary.setProperty("detailBefore", summary.syncStatusDetailString());

        ProgressInfo progress;
        SyncFileItem item;
        // Directories carry no bytes, so progress has to be worked out from the number of items
        // instead.
        item._type = ItemTypeDirectory;
        item._instruction = InstructionNew;
        for (const QString &name : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}) {
            item._file = name;
            progress.adjustTotalsForFile(item);
        }
        item._file = QStringLiteral("a");
        // The first of three items is under way but not finished: it is named as file 1 of 3,
        // while the progress stays at 0.
        progress.setProgressItem(item, 0);
        Q_EMIT folder->progressInfo(progress);
        QCOMPARE(summary.totalFiles(), 3);
        QCOMPARE(summary.syncStatusString(), SyncStatusSummary::tr("Syncing file %1 of %2").arg(QStringLiteral("1"), QStringLiteral("3")));
        QCOMPARE(summary.syncProgress(), 0.0);
        progress.setProgressComplete(item);
        Q_EMIT folder->progressInfo(progress);
        // One of three finished is 0.333…, and the summary rounds it to two decimals.
        QCOMPARE(summary.syncProgress(), 0.33);
        QCOMPARE(summary.syncStatusDetailString(), summary.property("detailBefore").toString());

        // Another account's folder never changes the summary.
        ProgressInfo foreign;
        // An empty progress has no files at all, so if it reached this summary the total would no
        // longer be 3.
        Q_EMIT otherFolder->progressInfo(foreign);
        QCOMPARE(summary.totalFiles(), 3);
    }
};

VYN_TEST_CLASS(TestSyncStatusSummary)
#include "testsyncstatussummary.moc"
