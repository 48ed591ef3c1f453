/*
 * Checks how the folder manager sums up several folders into one status, a conflict flag and a
 * progress pointer, and how it words the tooltip for a status. Each method ending in _data fills a
 * table, and the method of the same name runs once per row. For the summary, a row is turned into
 * real folders whose status is then set by hand; the tooltip tests pass plain values and need no
 * folders. The folder manager is rebuilt before every row, so folders of one row do not count in
 * the next.
 */
#include "folderchecksutils.h"
#include "testregistry.h"

#include "csync/utility.h"
#include "libsync/progressdispatcher.h"

#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

/// One folder of a table row: its result status, whether it is paused, its unresolved conflicts.
/// A folder of status "problem" with failed items gets them from a run in which a file failed.
struct FolderState
{
    // The rows fill the fields by position, so their order matters: {S::Problem, false, 1} is a
    // folder with a problem, not paused, with one conflict.
    SyncResult::Status status = SyncResult::NotYetStarted;
    bool paused = false;
    int conflicts = 0;
    // Separates two kinds of the same status: a lone Problem folder sums up as Success without
    // failed items and as Problem with them.
    bool failedItems = false;
};

} // namespace

// Lets the list travel through a test table column. It has to stand at global scope and before the
// first use of the type in addColumn.
Q_DECLARE_METATYPE(QList<FolderState>)

/// What the status item shows of the sync folders.
class TestTrayStatus : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    ScriptedAccountState *_account = nullptr;
    // Not reset between rows, so no alias comes up twice in the shared _dir.
    int _counter = 0;

    // Keeps the order of the row, because the summary depends on it. If a scripted run does not
    // end, the list comes back empty; the summary is then Undefined, which no row with failed
    // items expects, so the test still fails. QVERIFY is no choice here, as it returns without a
    // value.
    QList<Folder *> makeFolders(const QList<FolderState> &states)
    {
        QList<Folder *> folders;
        for (const FolderState &state : states) {
            Folder *folder = addChecksFolder(_dir, QStringLiteral("tray%1").arg(++_counter), _account);
            if (state.failedItems) {
                SyncRunScript script;
                // The failed item has to come from a run: setting the status to Problem alone
                // records no failed file.
                script.addItem(QStringLiteral("a.txt"), InstructionNew, SyncFileItem::Down, SyncFileItem::NormalError)->_errorString =
                    QStringLiteral("disk full");
                if (!runScripted(folder, script)) {
                    qWarning("The run of a folder with a failed file did not end");
                    return {};
                }
            }
            folder->setSyncPaused(state.paused);
            // Comes after the run, so that the row's status replaces the one the run ended with.
            // The failed item must outlast this, or the rows with failed files would sum up like a
            // plain Problem.
            folder->setSyncState(state.status);
            QStringList conflictPaths;
            for (int i = 0; i < state.conflicts; ++i)
                conflictPaths << QStringLiteral("file (conflicted copy %1).txt").arg(i);
            // Called for a count of 0 too, with an empty list. The paths are mere names, numbered
            // from 0, and no such files are created: a count of 2 reports copies 0 and 1.
            folder->slotFolderConflicts(folder->alias(), conflictPaths);
            folders << folder;
        }
        return folders;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // This class starts no server for the account; the runs it needs are scripted.
        _account = registerConnectedAccount(QStringLiteral("tray"), QUrl(QStringLiteral("http://127.0.0.1:9")));
    }

    void init()
    {
        FolderMan::resetInstance();
        // With syncing off, folders that get scheduled do not start and overwrite the statuses set
        // by hand.
        FolderMan::instance()->setSyncEnabled(false);
    }

    void cleanupTestCase() { FolderMan::resetInstance(); }

    // The expected order of precedence for several folders is error, paused, running, problem with
    // failed files, success. A single folder follows rules of its own where its status is
    // undefined.
    void overallStatus_data()
    {
        using S = SyncResult;
        QTest::addColumn<QList<FolderState>>("folders");
        QTest::addColumn<SyncResult::Status>("status");
        QTest::addColumn<bool>("conflicts");

        // The one case that yields Undefined: there is nothing to sum up.
        QTest::newRow("no folder") << QList<FolderState>{} << S::Undefined << false;
        // A lone folder in an undefined state is reported as an error, while two of them, in the
        // next row, merely have not started yet.
        QTest::newRow("one undefined") << QList<FolderState>{{S::Undefined}} << S::Error << false;
        QTest::newRow("two undefined") << QList<FolderState>{{S::Undefined}, {S::Undefined}} << S::NotYetStarted << false;
        QTest::newRow("one problem") << QList<FolderState>{{S::Problem}} << S::Success << false;
        // The conflict is told through the flag and leaves the status at Success.
        QTest::newRow("one problem with a conflict") << QList<FolderState>{{S::Problem, false, 1}} << S::Success << true;
        // The paused flag outweighs the folder's own good result.
        QTest::newRow("one paused") << QList<FolderState>{{S::Success, true}} << S::Paused << false;
        QTest::newRow("one running") << QList<FolderState>{{S::SyncRunning}} << S::SyncRunning << false;
        // Here the pause comes from the status and not from the flag, and it still outweighs the
        // running folder.
        QTest::newRow("running and paused") << QList<FolderState>{{S::SyncRunning}, {S::Paused}} << S::Paused << false;
        // A requested abort counts like a pause.
        QTest::newRow("running and aborting") << QList<FolderState>{{S::SyncRunning}, {S::SyncAbortRequested}} << S::Paused << false;
        QTest::newRow("running and success") << QList<FolderState>{{S::SyncRunning}, {S::Success}} << S::SyncRunning << false;
        QTest::newRow("error and running") << QList<FolderState>{{S::Error}, {S::SyncRunning}} << S::Error << false;
        // A setup error is reported as a plain Error, and its place between the other two folders
        // makes no difference.
        QTest::newRow("setup error wins") << QList<FolderState>{{S::Success}, {S::SetupError}, {S::Paused}} << S::Error << false;
        QTest::newRow("problem counts as success") << QList<FolderState>{{S::Problem}, {S::Success}} << S::Success << false;
        // Failed files are a problem, below what needs the user more or goes on.
        const FolderState failed{S::Problem, false, 0, true};
        QTest::newRow("one with failed files") << QList<FolderState>{failed} << S::Problem << false;
        // Status and flag are independent: the failed file makes it a Problem, the conflict sets
        // the flag.
        QTest::newRow("failed files and a conflict") << QList<FolderState>{{S::Problem, false, 1, true}} << S::Problem << true;
        QTest::newRow("failed files and success") << QList<FolderState>{{S::Success}, failed} << S::Problem << false;
        QTest::newRow("failed files and running") << QList<FolderState>{failed, {S::SyncRunning}} << S::SyncRunning << false;
        QTest::newRow("failed files and paused") << QList<FolderState>{failed, {S::Paused}} << S::Paused << false;
        QTest::newRow("failed files and error") << QList<FolderState>{failed, {S::SetupError}} << S::Error << false;
        // Preparing already counts as running, and the folder still waiting does not hold that
        // back.
        QTest::newRow("preparing") << QList<FolderState>{{S::SyncPrepare}, {S::NotYetStarted}} << S::SyncRunning << false;
        // The folders are gone through in order and an error ends the count of conflicts. The two
        // conflicts come first here and are seen; the next row swaps the same folders and they are
        // not.
        QTest::newRow("conflicts before an error count")
            << QList<FolderState>{{S::Success, false, 2}, {S::Error}} << S::Error << true;
        QTest::newRow("conflicts after an error do not")
            << QList<FolderState>{{S::Error}, {S::Success, false, 2}} << S::Error << false;
        // A pause hides the good result but not the conflict.
        QTest::newRow("paused folder with conflicts") << QList<FolderState>{{S::Success, true, 1}, {S::Success}} << S::Paused << true;
    }
    void overallStatus()
    {
        QFETCH(QList<FolderState>, folders);
        QFETCH(SyncResult::Status, status);
        QFETCH(bool, conflicts);

        const QList<Folder *> list = makeFolders(folders);
        // No row expects SetupError, so a status that is left unwritten fails the comparison.
        auto result = SyncResult::SetupError;
        // Starts as the opposite of the expected value, for the same reason.
        bool unresolved = !conflicts;
        ProgressInfo untouched;
        // The address of this local object serves as a marker: finding it again afterwards proves
        // that the pointer was left alone.
        ProgressInfo *progress = &untouched;
        FolderMan::trayOverallStatus(list, &result, &unresolved, &progress);
        QCOMPARE(result, status);
        QCOMPARE(unresolved, conflicts);
        // Progress can be shown for one folder only. With exactly one in the list the pointer must
        // move to its engine's progress; with none or several it must stay as it was.
        if (list.size() == 1)
            QCOMPARE(progress, list.first()->syncEngine().progressInfo());
        else
            QCOMPARE(progress, &untouched);
    }

    void tooltip_data()
    {
        using S = SyncResult;
        QTest::addColumn<SyncResult::Status>("status");
        QTest::addColumn<bool>("conflicts");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<QString>("text");

        QTest::newRow("undefined") << S::Undefined << false << false << QStringLiteral("Undefined state.");
        QTest::newRow("not yet started") << S::NotYetStarted << false << false << QStringLiteral("Waiting to start syncing.");
        QTest::newRow("preparing") << S::SyncPrepare << false << false << QStringLiteral("Preparing for sync.");
        // The test passes a null progress, so there are no numbers to show and the general
        // sentence is used.
        QTest::newRow("running without progress") << S::SyncRunning << false << false << QStringLiteral("Sync is running.");
        QTest::newRow("cancelled") << S::SyncAbortRequested << false << false << QStringLiteral("Sync request was cancelled.");
        QTest::newRow("success") << S::Success << false << false << QStringLiteral("Last sync was successful.");
        QTest::newRow("problem") << S::Problem << false << false << QStringLiteral("Some files could not be synced.");
        QTest::newRow("success with conflicts") << S::Success << true << false << QStringLiteral("Sync finished with unresolved conflicts.");
        // Failed files take precedence in the text: the conflict sentence of the row above belongs
        // to Success.
        QTest::newRow("problem with conflicts") << S::Problem << true << false << QStringLiteral("Some files could not be synced.");
        QTest::newRow("error") << S::Error << false << false << QString();
        QTest::newRow("setup error") << S::SetupError << false << false << QStringLiteral("Setup error.");
        QTest::newRow("paused") << S::Paused << false << false << QStringLiteral("Sync is paused.");
        // The suffix follows the flag alone, even when the sentence already says the same.
        QTest::newRow("paused, paused flag") << S::Paused << false << true << QStringLiteral("Sync is paused. (Sync is paused)");
        // Begins with a space because the suffix is appended to a status that has no sentence of
        // its own.
        QTest::newRow("error, paused flag") << S::Error << false << true << QStringLiteral(" (Sync is paused)");
    }
    void tooltip()
    {
        QFETCH(SyncResult::Status, status);
        QFETCH(bool, conflicts);
        QFETCH(bool, paused);
        QFETCH(QString, text);
        // The cast picks the overload: a bare nullptr would fit a pointer to TrayProgress just as
        // well.
        QCOMPARE(FolderMan::trayTooltipStatusString(status, conflicts, paused, static_cast<ProgressInfo *>(nullptr)), text);
    }

    void tooltipWhileRunning_data()
    {
        QTest::addColumn<bool>("propagating");
        QTest::addColumn<qint64>("totalSize");
        QTest::addColumn<qint64>("currentFile");
        QTest::addColumn<qint64>("totalFiles");
        QTest::addColumn<bool>("trustEta");
        QTest::addColumn<quint64>("eta");
        QTest::addColumn<QString>("text");

        // The expected texts are built with the same helpers as the real ones, so the test does
        // not depend on how sizes and times are written.
        const QString size = Utility::octetsToString(5 * 1024 * 1024);
        // 90 * 1000 is the 90000 milliseconds of the estimate column.
        const QString left = Utility::durationToDescriptiveString1(90 * 1000);
        // Outside propagation the counts are ignored, although 1 of 2 is given.
        QTest::newRow("discovery") << false << qint64(0) << qint64(1) << qint64(2) << false << quint64(0) << QStringLiteral("Sync is running.");
        // A total size of 0 switches the text to file counts. An estimate of 0 that is trusted
        // gives the vague wording instead of a time.
        QTest::newRow("files, estimate of 0") << true << qint64(0) << qint64(4) << qint64(10) << true << quint64(0)
                                              << QStringLiteral("Syncing 4 of 10 (A few seconds left)");
        // The total is raised to the current file when that is higher, so 12 of 10 is shown as 12
        // of 12.
        QTest::newRow("files, no estimate, more done than counted") << true << qint64(0) << qint64(12) << qint64(10) << false
                                                                    << quint64(0) << QStringLiteral("Syncing 12 of 12");
        QTest::newRow("files, estimate") << true << qint64(0) << qint64(4) << qint64(10) << true << quint64(90000)
                                         << QStringLiteral("Syncing 4 of 10 (%1 left)").arg(left);
        // The estimate is filled in but not trusted, so the part in brackets is dropped. With a
        // size above 0 the file counts 1 and 3 do not appear.
        QTest::newRow("bytes, no estimate") << true << qint64(5 * 1024 * 1024) << qint64(1) << qint64(3) << false << quint64(90000)
                                            << QStringLiteral("Syncing %1").arg(size);
        QTest::newRow("bytes, estimate") << true << qint64(5 * 1024 * 1024) << qint64(1) << qint64(3) << true << quint64(90000)
                                         << QStringLiteral("Syncing %1 (%2 left)").arg(size, left);
        QTest::newRow("bytes, estimate of 0") << true << qint64(5 * 1024 * 1024) << qint64(1) << qint64(3) << true << quint64(0)
                                              << QStringLiteral("Syncing %1 (A few seconds left)").arg(size);
    }
    void tooltipWhileRunning()
    {
        QFETCH(bool, propagating);
        QFETCH(qint64, totalSize);
        QFETCH(qint64, currentFile);
        QFETCH(qint64, totalFiles);
        QFETCH(bool, trustEta);
        QFETCH(quint64, eta);
        QFETCH(QString, text);

        FolderMan::TrayProgress progress;
        progress.propagating = propagating;
        progress.totalSize = totalSize;
        progress.currentFile = currentFile;
        progress.totalFiles = totalFiles;
        progress.trustEta = trustEta;
        progress.etaMsecs = eta;
        QCOMPARE(FolderMan::trayTooltipStatusString(SyncResult::SyncRunning, false, false, &progress), text);
        // The same progress once more with the paused flag: the text must stay the same and gain
        // just the suffix.
        QCOMPARE(FolderMan::trayTooltipStatusString(SyncResult::SyncRunning, false, true, &progress),
                 text + QStringLiteral(" (Sync is paused)"));
    }

    void tooltipReadsTheRunsProgress()
    {
        // Goes through the overload for the engine's own progress object, where size, phase and
        // estimate have to be read out first.
        ProgressInfo progress;
        progress.setStatus(ProgressInfo::Propagation);
        SyncFileItem item;
        item._file = QStringLiteral("a.txt");
        item._instruction = InstructionNew;
        item._direction = SyncFileItem::Down;
        item._type = ItemTypeFile;
        item._size = 2048;
        // The new download adds its 2048 bytes to the totals, which selects the size wording. No
        // time is expected, as nothing has been transferred that an estimate could build on.
        progress.adjustTotalsForFile(item);
        QCOMPARE(FolderMan::trayTooltipStatusString(SyncResult::SyncRunning, false, false, &progress),
                 QStringLiteral("Syncing %1").arg(Utility::octetsToString(2048)));
        // The totals are still there, but the phase decides first: back in discovery the text is
        // the general one again.
        progress.setStatus(ProgressInfo::Discovery);
        QCOMPARE(FolderMan::trayTooltipStatusString(SyncResult::SyncRunning, false, false, &progress),
                 QStringLiteral("Sync is running."));
    }
};

VYN_TEST_CLASS(TestTrayStatus)
#include "testtraystatus.moc"
