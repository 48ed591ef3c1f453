/*
 * Checks what a folder asks through message boxes and what it reports through the logger's guiLog
 * signal. The tests either raise the engine's signals and call the folder's slots directly, or
 * give the engine a scripted run; a dialog driver or the test itself then answers the box. The
 * outcome is read from the journal, the paused state, the schedule queue and the collected
 * notices. init() gives each test a new folder manager with syncing switched off, so that a
 * scheduled folder can still be found in the queue, while the account and the configured size
 * limit are shared by the whole class.
 */
#include "folderchecksutils.h"
#include "testregistry.h"

#include "dialogdriver.h"
#include "libsync/configfile.h"
#include "libsync/logger.h"
#include "libsync/theme.h"

#include <QApplication>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;

/// What a folder tells the user: the mass-deletion question, big folders and run summaries.
class TestFolderNotices : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    ScriptedAccountState *_account = nullptr;
    // Not reset between tests, so folders in the shared _dir get different aliases, from notices1
    // on.
    int _counter = 0;

    // Leaves the engine without a script: a test that runs the folder passes one to runOnce() or
    // sets it itself.
    Folder *newFolder()
    {
        return addChecksFolder(_dir, QStringLiteral("notices%1").arg(++_counter), _account);
    }

    // Runs the folder once with the given script and tells whether the run ended within five
    // seconds. True says nothing about the run's success, which the caller has to check.
    static bool runOnce(Folder *folder, const SyncRunScript &script)
    {
        folder->syncEngine().setScriptedRun(script);
        emptyRuns(folder, 1); // a follow-up run does nothing
        QSignalSpy finished(folder, &Folder::syncFinished);
        folder->prepareToSync();
        folder->startSync();
        // wait() counts signals that arrive after it is called, so the run has to end from the
        // event loop and not inside startSync(). The same event loop lets a dialog driver answer a
        // question that the run opens.
        return finished.wait(5000);
    }

    // A list that cannot be read comes back as a marker entry. An empty list would pass the
    // comparisons that expect no entries and so hide the error.
    static QStringList list(Folder *folder, SyncJournalDb::SelectiveSyncListType type)
    {
        bool ok = false;
        const QStringList entries = folder->journalDb().getSelectiveSyncList(type, &ok);
        return ok ? entries : QStringList{QStringLiteral("<unreadable>")};
    }

    // Returns the first visible message box, or null. Hidden boxes are passed over, so a box that
    // is closed but not yet deleted does not count as open.
    static QMessageBox *openBox()
    {
        const auto widgets = QApplication::topLevelWidgets();
        for (QWidget *widget : widgets) {
            if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
                return box;
        }
        return nullptr;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Nothing here talks to a server.
        _account = registerConnectedAccount(QStringLiteral("notices"), QUrl(QStringLiteral("http://127.0.0.1:9")));
        // The 300 returns in the notice texts that newBigFolder() and existingFolderNowBig()
        // expect.
        ConfigFile().setNewBigFolderSizeLimit(true, 300);
    }

    void init()
    {
        FolderMan::resetInstance();
        FolderMan::instance()->setSyncEnabled(false); // scheduled folders stay in the queue
    }

    // init() clears up before a test and not after it, so the last test's folders are dropped
    // here.
    void cleanupTestCase() { FolderMan::resetInstance(); }

    // Down stands for files deleted on the server, Up for files deleted locally, and the label of
    // the restore button follows the direction. An empty answer closes the box, which has to count
    // as restoring, so that dismissing the question deletes nothing.
    void massDeletion_data()
    {
        QTest::addColumn<SyncFileItem::Direction>("direction");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("wasPaused");
        QTest::addColumn<bool>("restore");

        QTest::newRow("server side, proceed") << SyncFileItem::Down << QStringLiteral("Proceed with Deletion") << false << false;
        QTest::newRow("server side, restore") << SyncFileItem::Down << QStringLiteral("Restore Files to Server") << false << true;
        QTest::newRow("local side, proceed") << SyncFileItem::Up << QStringLiteral("Proceed with Deletion") << false << false;
        QTest::newRow("local side, restore") << SyncFileItem::Up << QStringLiteral("Restore Files from Server") << false << true;
        QTest::newRow("local side, box closed") << SyncFileItem::Up << QString() << false << true;
        QTest::newRow("server side, box closed") << SyncFileItem::Down << QString() << false << true;
        QTest::newRow("paused before, restore") << SyncFileItem::Up << QStringLiteral("Restore Files from Server") << true << true;
        QTest::newRow("paused before, proceed") << SyncFileItem::Down << QStringLiteral("Proceed with Deletion") << true << false;
    }
    void massDeletion()
    {
        QFETCH(SyncFileItem::Direction, direction);
        QFETCH(QString, answer);
        QFETCH(bool, wasPaused);
        QFETCH(bool, restore);

        Folder *folder = newFolder();
        // This first run gives the folder a root etag. Without it, the check for an empty
        // lastEtag() at the end could not tell restoring from proceeding.
        SyncRunScript seen;
        seen.rootEtag = "root-1";
        QVERIFY(runOnce(folder, seen));
        // A record to watch: whether it survives shows if the answer cleared the journal.
        SyncJournalFileRecord record;
        record._path = "kept.txt";
        record._type = ItemTypeFile;
        record._etag = "e";
        QVERIFY(folder->journalDb().setFileRecord(record));
        folder->setSyncPaused(wasPaused);

        // The driver gets its instruction before the signal is raised, so it is ready when the box
        // opens.
        DialogDriver driver;
        if (answer.isEmpty())
            driver.rejectNext(); // Escape or the window's close button
        else
            driver.clickNext(answer);

        // A list and not a single bool, so that a callback called twice would show as a second
        // entry and fail the comparison.
        QList<bool> answers;
        Q_EMIT folder->syncEngine().aboutToRemoveAllFiles(direction, [&answers](bool value) { answers << value; });
        // Checked right after the emit, so the signal has to return with the question still open
        // and the folder already paused, whatever wasPaused says.
        QVERIFY(folder->syncPaused()); // nothing syncs while the question is open
        QVERIFY(driver.waitUntilAnswered());
        QTRY_COMPARE(answers, QList<bool>{restore});

        const auto box = driver.seen().first();
        QCOMPARE(box.title, QStringLiteral("Remove all files?"));
        QVERIFY2(box.text.contains(folder->shortGuiLocalPath()), qPrintable(box.text));
        QVERIFY(box.text.startsWith(direction == SyncFileItem::Down ? QStringLiteral("A large number of files in the server")
                                                                    : QStringLiteral("A large number of files in your local")));
        QCOMPARE(box.buttons.size(), 2);
        QVERIFY(box.buttons.contains(QStringLiteral("Proceed with Deletion")));

        // The pause made for the question is taken back, but one that was there before stays.
        QCOMPARE(folder->syncPaused(), wasPaused);
        SyncJournalFileRecord after;
        // The read has to succeed even when the record is gone; isValid() tells whether there was
        // one. In the row "local side, restore" the record is invalid and the etag empty, so the
        // next run cannot take the missing files for known ones. In "local side, proceed" both are
        // still there.
        QVERIFY(folder->journalDb().getFileRecord(QStringLiteral("kept.txt"), &after));
        QCOMPARE(after.isValid(), !restore);
        QCOMPARE(folder->lastEtag().isEmpty(), restore);
        // Either way the folder syncs again at once, unless the user had paused it.
        QCOMPARE(FolderMan::instance()->scheduleQueue().contains(folder), !wasPaused);
    }

    void massDeletionAskedByARun_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("proceed") << QStringLiteral("Proceed with Deletion") << true;
        QTest::newRow("restore") << QStringLiteral("Restore Files from Server") << false;
    }
    // Here the question comes from within a run and not from a signal the test emits, so the run
    // has to wait for the answer before it can finish.
    void massDeletionAskedByARun()
    {
        QFETCH(QString, answer);
        QFETCH(bool, deleted);

        Folder *folder = newFolder();
        SyncRunScript script;
        script.addItem(QStringLiteral("gone.txt"), InstructionRemove);
        // Makes the scripted run ask about local deletions, which is why the restore label in the
        // rows is the one ending in "from Server".
        script.massDeletion = SyncFileItem::Up;
        DialogDriver driver;
        driver.clickNext(answer);
        QVERIFY(runOnce(folder, script));
        QCOMPARE(driver.seen().size(), 1);
        QVERIFY(!folder->syncPaused());
        // Restoring ends the run before anything is deleted and queues a run that brings the files back.
        QCOMPARE(folder->syncResult().numRemovedItems(), deleted ? 1 : 0);
        // True in both rows: as in massDeletion(), either answer queues a folder that was not
        // paused before.
        QCOMPARE(FolderMan::instance()->scheduleQueue().contains(folder), true);
    }

    void unansweredQuestionIsAskedAgainAtTheNextStart()
    {
        Folder *folder = newFolder();
        // Saved before the question opens, while the folder is not paused. setupFolders() later
        // loads the folder from this entry.
        folder->saveToSettings(); // as a folder added by the user is
        // Copied because the folder object goes with its manager below, and the alias is needed to
        // find the settings and the reloaded folder.
        const QString alias = folder->alias();
        bool answered = false;
        Q_EMIT folder->syncEngine().aboutToRemoveAllFiles(SyncFileItem::Up, [&answered](bool) { answered = true; });
        QTRY_VERIFY(openBox());
        QVERIFY(folder->syncPaused()); // nothing syncs while the question is open

        // The user quits without an answer: the folders go, and their questions with them.
        FolderMan::resetInstance();
        QTRY_VERIFY(!openBox());
        QVERIFY(!answered);
        auto settings = accountSettings();
        settings->beginGroup(_account->account()->id() + QStringLiteral("/Folders/") + FolderMan::escapeAlias(alias));
        // The pause that belongs to the question must not be stored as the user's own, or the
        // folder would stay paused after the restart. A missing value reads as false too and
        // passes.
        QCOMPARE(settings->value(QStringLiteral("paused")).toBool(), false);

        // The next start loads the folder ready to sync; its run meets the deletions and asks again.
        auto *folderMan = FolderMan::instance();
        // init() switched syncing off on the previous manager, so the new one needs it again, and
        // before setupFolders(), so that the loaded folder stays in the queue for the check below.
        folderMan->setSyncEnabled(false);
        folderMan->setupFolders();
        Folder *again = folderMan->folder(alias);
        QVERIFY(again);
        QVERIFY(!again->syncPaused());
        QVERIFY(folderMan->scheduleQueue().contains(again));
        SyncRunScript script;
        script.addItem(QStringLiteral("gone.txt"), InstructionRemove);
        script.massDeletion = SyncFileItem::Up;
        DialogDriver driver;
        driver.clickNext(QStringLiteral("Restore Files from Server"));
        QVERIFY(runOnce(again, script));
        QCOMPARE(driver.seen().size(), 1);
        QCOMPARE(driver.seen().first().title, QStringLiteral("Remove all files?"));
        // Undoes saveToSettings(), so that the shared account settings keep no entry for this
        // folder.
        again->removeFromSettings();
    }

    void pauseChosenDuringTheQuestionIsKept()
    {
        Folder *folder = newFolder();
        Q_EMIT folder->syncEngine().aboutToRemoveAllFiles(SyncFileItem::Down, [](bool) {});
        // A QPointer turns null when the box is deleted, so isNull() below tells a deleted box
        // from one that is merely hidden.
        QPointer<QMessageBox> box = openBox();
        QVERIFY(box);
        // The user pauses the folder while the question waits: that pause is theirs and stays.
        folder->setSyncPaused(true);
        // Closing the box would normally resume and queue the folder, as the "box closed" rows of
        // massDeletion_data() show; the user's pause has to win over that.
        box->reject();
        QTRY_VERIFY(box.isNull());
        QVERIFY(folder->syncPaused());
        QVERIFY(!FolderMan::instance()->scheduleQueue().contains(folder));
        // And resuming during a question waits for the answer.
        folder->setSyncPaused(false);
        Q_EMIT folder->syncEngine().aboutToRemoveAllFiles(SyncFileItem::Down, [](bool) {});
        box = openBox();
        QVERIFY(box);
        folder->setSyncPaused(true);
        folder->setSyncPaused(false);
        // Still paused although the last call resumed it: the open question holds the folder. The
        // two calls decide what follows the answer, so closing the box resumes and queues the
        // folder.
        QVERIFY(folder->syncPaused());
        box->reject();
        QTRY_VERIFY(box.isNull());
        QVERIFY(!folder->syncPaused());
        QVERIFY(FolderMan::instance()->scheduleQueue().contains(folder));
    }

    // Covers a single folder being removed, where unansweredQuestionIsAskedAgainAtTheNextStart()
    // drops the whole manager.
    void boxGoesWithItsFolder()
    {
        Folder *folder = newFolder();
        bool called = false;
        Q_EMIT folder->syncEngine().aboutToRemoveAllFiles(SyncFileItem::Up, [&called](bool) { called = true; });
        QPointer<QMessageBox> box = openBox();
        QVERIFY(box);
        // The manager lets go of the folder first and leaves the object to the test, which then
        // deletes it.
        FolderMan::instance()->unloadFolder(folder);
        delete folder;
        QTRY_VERIFY(box.isNull());
        // A question that goes with its folder counts as unanswered, so the callback is not called
        // with either value.
        QVERIFY(!called);
    }

    void newBigFolder()
    {
        Folder *folder = newFolder();
        QSignalSpy discovered(folder, &Folder::newBigFolderDiscovered);
        QSignalSpy notices(Logger::instance(), &Logger::guiLog);

        // Reported twice on purpose: the lists hold the folder once and the discovery signal comes
        // once, but the notice is posted both times.
        folder->slotNewBigFolderDiscovered(QStringLiteral("Videos/raw"), false);
        folder->slotNewBigFolderDiscovered(QStringLiteral("Videos/raw"), false);
        // The slot is given the path without a trailing slash and stores it with one: "Videos/raw"
        // becomes "Videos/raw/". The signal carries the stored form, the notice text the plain
        // one.
        QCOMPARE(list(folder, SyncJournalDb::SelectiveSyncBlackList), QStringList{QStringLiteral("Videos/raw/")});
        QCOMPARE(list(folder, SyncJournalDb::SelectiveSyncUndecidedList), QStringList{QStringLiteral("Videos/raw/")});
        QCOMPARE(discovered.count(), 1);
        QCOMPARE(discovered.first().first().toString(), QStringLiteral("Videos/raw/"));
        QCOMPARE(notices.count(), 2);
        QCOMPARE(notices.first().at(0).toString(), Theme::instance()->appNameGUI());
        QCOMPARE(notices.first().at(1).toString(),
                 QStringLiteral("A new folder larger than 300 MB has been added: Videos/raw.\n"
                                "Please go in the settings to select it if you wish to download it."));

        // An external storage the user allowed already stays allowed.
        QVERIFY(folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, {QStringLiteral("Mounted/")}));
        folder->slotNewBigFolderDiscovered(QStringLiteral("Mounted"), true);
        // The blacklist is unchanged, so the whitelisted folder was not blocked. The notice about
        // external storage is posted all the same.
        QCOMPARE(list(folder, SyncJournalDb::SelectiveSyncBlackList), QStringList{QStringLiteral("Videos/raw/")});
        QCOMPARE(notices.last().at(1).toString(),
                 QStringLiteral("A folder from an external storage has been added.\n"
                                "Please go in the settings to select it if you wish to download it."));
    }

    // Sends both kinds of report through a run, where the neighbouring tests call the slots
    // directly. A new big folder and an existing one that grew both end up undecided, and each
    // raises the discovery signal.
    void bigFoldersReportedByARun()
    {
        Folder *folder = newFolder();
        QSignalSpy discovered(folder, &Folder::newBigFolderDiscovered);
        SyncRunScript script;
        script.newBigFolders.append({QStringLiteral("Archive"), false});
        script.existingFoldersNowBig.append(QStringLiteral("Music"));
        QVERIFY(runOnce(folder, script));
        QCOMPARE(list(folder, SyncJournalDb::SelectiveSyncUndecidedList),
                 QStringList({QStringLiteral("Archive/"), QStringLiteral("Music/")}));
        QCOMPARE(discovered.count(), 2);
    }

    void existingFolderNowBig_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::newRow("keep syncing") << false;
        QTest::newRow("stop syncing") << true;
    }
    void existingFolderNowBig()
    {
        QFETCH(bool, stop);
        // Written before the slot is called, because this setting decides which list the folder
        // goes to.
        ConfigFile().setStopSyncingExistingFoldersOverLimit(stop);
        Folder *folder = newFolder();
        QSignalSpy discovered(folder, &Folder::newBigFolderDiscovered);
        QSignalSpy notices(Logger::instance(), &Logger::guiLog);

        folder->slotExistingFolderNowBig(QStringLiteral("Photos"));
        // Stopping puts the folder on the blacklist, going on puts it on the whitelist. It is on
        // the undecided list in both cases, so the user can still choose.
        QCOMPARE(list(folder, SyncJournalDb::SelectiveSyncBlackList), stop ? QStringList{QStringLiteral("Photos/")} : QStringList());
        QCOMPARE(list(folder, SyncJournalDb::SelectiveSyncWhiteList), stop ? QStringList() : QStringList{QStringLiteral("Photos/")});
        QCOMPARE(list(folder, SyncJournalDb::SelectiveSyncUndecidedList), QStringList{QStringLiteral("Photos/")});
        QCOMPARE(discovered.count(), 1);
        QCOMPARE(folder->scheduleSelfTimer().isActive(), stop); // the folder runs again without it
        QCOMPARE(notices.count(), 1);
        QCOMPARE(notices.first().at(1).toString(),
                 QStringLiteral("A folder has surpassed the set folder size limit of 300MB: Photos.\n%1")
                     .arg(stop ? QStringLiteral("Synchronisation of this folder has been disabled.")
                               : QStringLiteral("Synchronisation of this folder can be disabled in the settings window.")));

        // Decided once, the folder is left alone.
        folder->slotExistingFolderNowBig(QStringLiteral("Photos"));
        // Unlike slotNewBigFolderDiscovered(), this slot posts no second notice for a folder it
        // has already put on a list.
        QCOMPARE(notices.count(), 1);
        QCOMPARE(discovered.count(), 1);
        // init() does not reset the configuration, so the setting is put back here for the tests
        // that follow.
        ConfigFile().setStopSyncingExistingFoldersOverLimit(false);
    }

    // Adds items that are skipped because of an earlier error, which the status BlacklistedError
    // marks. Names start at s0.txt in every call, so a run with one skipped file repeats the first
    // file of a run with two.
    static void addSkipped(SyncRunScript &script, int count)
    {
        for (int i = 0; i < count; ++i)
            script.addItem(QStringLiteral("s%1.txt").arg(i), InstructionNew, SyncFileItem::Up, SyncFileItem::BlacklistedError)
                ->_errorString = QStringLiteral("Forbidden (tried again in 1 minute)");
    }

    // Returns the notice texts in the order they were posted. At the first notice with another
    // title it gives up and returns that title as a marker, so the failed comparison shows what
    // was posted instead.
    static QStringList postedTexts(const QSignalSpy &notices)
    {
        QStringList posted;
        for (const auto &notice : notices) {
            if (notice.at(0).toString() != QLatin1String("Sync Activity"))
                return {QStringLiteral("<title %1>").arg(notice.at(0).toString())};
            posted << notice.at(1).toString();
        }
        return posted;
    }

    // A text names the first file and counts the others, so three errors read "e0.txt and 2 other
    // file(s)". Skipped files are added to the count when there is an error: one error and two
    // skipped files also give 2 others. The order of the texts matters, and the conflict notice
    // comes before the one about errors.
    void runSummary_data()
    {
        QTest::addColumn<int>("errors");
        QTest::addColumn<int>("skipped");
        QTest::addColumn<int>("conflicts");
        QTest::addColumn<QStringList>("texts");

        QTest::newRow("only changes") << 0 << 0 << 0 << QStringList();
        QTest::newRow("one error") << 1 << 0 << 0
                                   << QStringList{QStringLiteral("e0.txt could not be synced due to an error. See the log for details.")};
        QTest::newRow("three errors") << 3 << 0 << 0
                                      << QStringList{QStringLiteral(
                                             "e0.txt and 2 other file(s) could not be synced due to errors. See the log for details.")};
        QTest::newRow("one conflict") << 0 << 0 << 1
                                      << QStringList{QStringLiteral("c0.txt has a sync conflict. Please check the conflict file!")};
        QTest::newRow("errors and conflicts")
            << 2 << 0 << 2
            << QStringList{QStringLiteral("c0.txt has and 1 other file(s) have sync conflicts."),
                           QStringLiteral("e0.txt and 1 other file(s) could not be synced due to errors. See the log for details.")};
        // Files skipped after earlier errors are not synced either.
        QTest::newRow("an error and skipped files")
            << 1 << 2 << 0
            << QStringList{QStringLiteral(
                   "e0.txt and 2 other file(s) could not be synced due to errors. See the log for details.")};
        QTest::newRow("one skipped file")
            << 0 << 1 << 0
            << QStringList{QStringLiteral("s0.txt is still not synced after an earlier error; it is tried again later.")};
        QTest::newRow("only skipped files")
            << 0 << 3 << 0
            << QStringList{QStringLiteral(
                   "s0.txt and 2 other file(s) are still not synced after earlier errors; they are tried again later.")};
    }
    void runSummary()
    {
        QFETCH(int, errors);
        QFETCH(int, skipped);
        QFETCH(int, conflicts);
        QFETCH(QStringList, texts);

        Folder *folder = newFolder();
        SyncRunScript script;
        // These three successful changes are in every row. The row "only changes" shows that they
        // post nothing, and the other rows that they are not counted among the failures.
        script.addItem(QStringLiteral("new.txt"), InstructionNew);
        script.addItem(QStringLiteral("old.txt"), InstructionRemove);
        script.addItem(QStringLiteral("changed.txt"), InstructionSync);
        for (int i = 0; i < conflicts; ++i)
            script.addItem(QStringLiteral("c%1.txt").arg(i), InstructionConflict, SyncFileItem::Down, SyncFileItem::Conflict);
        for (int i = 0; i < errors; ++i)
            script.addItem(QStringLiteral("e%1.txt").arg(i), InstructionNew, SyncFileItem::Down, SyncFileItem::NormalError)
                ->_errorString = QStringLiteral("disk full");
        addSkipped(script, skipped);

        QSignalSpy notices(Logger::instance(), &Logger::guiLog);
        QVERIFY(runOnce(folder, script));
        QCOMPARE(postedTexts(notices), texts);
    }

    // Takes one folder through a series of runs, since whether skipped files are mentioned depends
    // on what its earlier runs have told.
    void skippedFilesAreNotToldOfByEveryRun()
    {
        Folder *folder = newFolder();
        // Each step: the run's errors and skipped files, and whether it posts a notice.
        struct Step {
            int errors;
            int skipped;
            bool notice;
        };
        // The steps build on each other, so their order matters. The fourth has nothing waiting,
        // which is why the single file of the fifth is news again, although the third had told of
        // one. The sixth tells of two files, e0.txt and s0.txt; the seventh skips s0.txt and
        // s1.txt, again two, and stays quiet.
        const Step steps[] = {
            {0, 2, true}, // the first run that skips them says so (also after a restart)
            {0, 2, false}, // not again while the same files wait
            {0, 1, true}, // fewer of them wait
            {0, 0, false}, // all synced
            {0, 1, true}, // waiting again
            {1, 1, true}, // a new error is always told of, counting the skipped file
            {0, 2, false}, // the files it told of now only wait
        };
        for (const Step &step : steps) {
            SyncRunScript script;
            for (int i = 0; i < step.errors; ++i)
                script.addItem(QStringLiteral("e%1.txt").arg(i), InstructionNew, SyncFileItem::Down, SyncFileItem::NormalError)
                    ->_errorString = QStringLiteral("disk full");
            addSkipped(script, step.skipped);
            // One run per step, no follow-up: the runs are the folder's only ones.
            folder->syncEngine().setScriptedRun(script);
            // Made anew in each step, so the count covers this run's notices and not those of
            // earlier steps.
            QSignalSpy notices(Logger::instance(), &Logger::guiLog);
            QSignalSpy finished(folder, &Folder::syncFinished);
            // The same calls as in runOnce(), which is not used here because it also sets up an
            // empty follow-up run.
            folder->prepareToSync();
            folder->startSync();
            QVERIFY(finished.wait(5000));
            QCOMPARE(notices.count(), step.notice ? 1 : 0);
        }
    }
};

VYN_TEST_CLASS(TestFolderNotices)
#include "testfoldernotices.moc"
