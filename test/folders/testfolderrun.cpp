/*
 * Single folders are run by hand through scripted engine runs, with the scheduler switched off,
 * and then checked for what the run left behind: status, error texts, failure and follow-up
 * counters, item counts, signals and the run log. Other tests need no run and look at pausing, at
 * local paths and at the names shown to the user. The account and the temporary directory are
 * shared by the whole class, so the state of one test stays in its own folder. The folder manager
 * lives until the last test is over.
 */
#include "folderfixture.h"
#include "testregistry.h"

#include "csync/filesystem.h"
#include "csync/utility.h"
#include "libsync/progressdispatcher.h"
#include "libsync/syncengine.h"
#include "libsync/theme.h"
#include "platform/fsevents/fseventstream.h"
#include "syncrunfilelog.h"

#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cerrno>

using namespace Vyn;
using namespace Vyn::Test;


class TestFolderRun : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    ScriptedAccountState *_account = nullptr;
    // Gives each row of shortLocalPaths an alias and a journal file of its own, since the folders
    // of earlier rows still exist.
    int _folderCounter = 0;

    Folder *newFolder() { return Test::newFolder(_dir, _account, QStringLiteral("run")); }

private Q_SLOTS:
    void initTestCase()
    {
        _account = registerAccount(QStringLiteral("runner"));
        // the folders are started by hand here, never by the scheduler
        FolderMan::instance()->setSyncEnabled(false);
    }
    void cleanupTestCase() { FolderMan::resetInstance(); }

    // The kind selects what finalStatus puts into the script or does during the run. The failures
    // column is the expected count of consecutive failing runs afterwards, starting from a new
    // folder.
    void finalStatus_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<SyncResult::Status>("status");
        QTest::addColumn<int>("failures");
        QTest::newRow("clean run") << QStringLiteral("clean") << SyncResult::Success << 0;
        QTest::newRow("engine error") << QStringLiteral("error") << SyncResult::Error << 1;
        // An item that fails on its own waits on the error blacklist; the run is not failed.
        QTest::newRow("item error") << QStringLiteral("itemError") << SyncResult::Problem << 0;
        QTest::newRow("item skipped after earlier errors") << QStringLiteral("blacklisted") << SyncResult::Problem << 0;
        QTest::newRow("item error that stopped the run") << QStringLiteral("fatal") << SyncResult::Error << 1;
        QTest::newRow("files not synced") << QStringLiteral("notSynced") << SyncResult::Problem << 0;
        // A run cut short by a pause ends as Paused and still counts as a failing one.
        QTest::newRow("paused during the run") << QStringLiteral("paused") << SyncResult::Paused << 1;
        // The script has the same failing item as "item error"; only the silencing turns Problem
        // into Success.
        QTest::newRow("errors silenced during the run") << QStringLiteral("silenced") << SyncResult::Success << 0;
    }
    void finalStatus()
    {
        QFETCH(QString, kind);
        QFETCH(SyncResult::Status, status);
        QFETCH(int, failures);

        Folder *folder = newFolder();
        SyncRunScript script;
        // Each kind has this successful item, so the outcome is decided by what is added to it.
        script.addItem(QStringLiteral("a.txt"), InstructionNew);
        if (kind == QLatin1String("error"))
            script.errors.append({QStringLiteral("Server replied with an error"), ErrorCategory::GenericError});
        // The silenced run needs a real error to hide, so it shares the failing item.
        if (kind == QLatin1String("itemError") || kind == QLatin1String("silenced")) {
            auto item = script.addItem(QStringLiteral("b.txt"), InstructionNew, SyncFileItem::Down, SyncFileItem::NormalError);
            item->_errorString = QStringLiteral("disk full");
        }
        if (kind == QLatin1String("notSynced"))
            script.addItem(QStringLiteral("c.txt"), InstructionNew, SyncFileItem::Up, SyncFileItem::FileIgnored);
        if (kind == QLatin1String("blacklisted")) {
            auto item = script.addItem(QStringLiteral("d.txt"), InstructionNew, SyncFileItem::Up, SyncFileItem::BlacklistedError);
            item->_errorString = QStringLiteral("Forbidden (tried again in 1 minute)");
        }
        if (kind == QLatin1String("fatal")) {
            auto item = script.addItem(QStringLiteral("e.txt"), InstructionNew, SyncFileItem::Down, SyncFileItem::FatalError);
            item->_errorString = QStringLiteral("Could not write the sync journal.");
        }

        QList<SyncResult::Status> seen;
        // Records the status at each change, so that the order of states can be checked after the
        // run and not just the last one.
        connect(folder, &Folder::syncStateChange, this, [&] { seen << folder->syncResult().status(); });
        if (kind == QLatin1String("paused") || kind == QLatin1String("silenced")) {
            // Connected after the recorder, and Qt calls slots in the order of connection, so
            // SyncRunning is recorded before this lambda changes anything. The status check makes
            // it act during the run itself, not in the preparation or at the end.
            connect(folder, &Folder::syncStateChange, this, [&] {
                if (folder->syncResult().status() != SyncResult::SyncRunning)
                    return;
                if (kind == QLatin1String("paused"))
                    folder->setSyncPaused(true);
                else
                    folder->setSilenceErrorsUntilNextSync(true);
            });
        }

        QVERIFY(runScripted(folder, script));
        QCOMPARE(folder->syncResult().status(), status);
        QCOMPARE(folder->consecutiveFailingSyncs(), failures);
        // Whatever the outcome, the folder first prepares, then runs, and reports its final status
        // last.
        QCOMPARE(seen.first(), SyncResult::SyncPrepare);
        QVERIFY(seen.contains(SyncResult::SyncRunning));
        QCOMPARE(seen.last(), status);
        if (kind == QLatin1String("silenced"))
            QVERIFY(folder->syncResult().errorStrings().isEmpty());
        // The result names the item and its error.
        if (kind == QLatin1String("itemError"))
            QCOMPARE(folder->syncResult().errorStrings(), QStringList{QStringLiteral("b.txt: disk full")});
        if (kind == QLatin1String("blacklisted"))
            QCOMPARE(folder->syncResult().errorStrings(), QStringList{QStringLiteral("d.txt: Forbidden (tried again in 1 minute)")});
    }

    void failureCounterGrowsAndResets()
    {
        Folder *folder = newFolder();
        SyncRunScript failing;
        failing.errors.append({QStringLiteral("broken"), ErrorCategory::NetworkError});
        failing.success = false;
        // The same failing run is played three times and the counter follows the loop: 1, 2, 3.
        for (int i = 1; i <= 3; ++i) {
            QVERIFY(runScripted(folder, failing));
            QCOMPARE(folder->consecutiveFailingSyncs(), i);
        }
        // An empty script is a successful run; one of them takes the counter from 3 back to 0, not
        // down by one.
        QVERIFY(runScripted(folder, SyncRunScript()));
        QCOMPARE(folder->consecutiveFailingSyncs(), 0);
        QCOMPARE(folder->syncResult().status(), SyncResult::Success);
    }

    void fourthImmediateFollowUpIsIgnored()
    {
        Folder *folder = newFolder();
        SyncRunScript followUp;
        followUp.followUp = SyncEngine::ImmediateFollowUp;
        for (int i = 1; i <= 4; ++i) {
            // The timer is stopped before each run, so that isActive() below tells what this run
            // did and not an earlier one.
            folder->scheduleSelfTimer().stop();
            QVERIFY(runScripted(folder, followUp));
            QCOMPARE(folder->consecutiveFollowUpSyncs(), i);
            // Runs 1 to 3 start the timer for a follow-up. The fourth still raises the counter to
            // 4 but leaves the timer idle, which breaks an endless chain of follow-ups.
            QCOMPARE(folder->scheduleSelfTimer().isActive(), i <= 3);
        }
        folder->scheduleSelfTimer().stop();
        // A run that asks for no follow-up sets the counter back to 0, so later requests are
        // honoured again.
        QVERIFY(runScripted(folder, SyncRunScript()));
        QCOMPARE(folder->consecutiveFollowUpSyncs(), 0);
        QVERIFY(!folder->scheduleSelfTimer().isActive());
    }

    void countersAndConflicts()
    {
        Folder *folder = newFolder();
        SyncRunScript script;
        script.addItem(QStringLiteral("new.txt"), InstructionNew);
        script.addItem(QStringLiteral("gone.txt"), InstructionRemove);
        // The Conflict status, not the instruction, makes this item count as a conflict.
        script.addItem(QStringLiteral("conflict.txt"), InstructionSync, SyncFileItem::Down, SyncFileItem::Conflict);
        script.addItem(QStringLiteral("meta.txt"), InstructionUpdateMetadata);
        QSignalSpy dispatched(ProgressDispatcher::instance(), &ProgressDispatcher::itemCompleted);
        QVERIFY(runScripted(folder, script));
        const SyncResult result = folder->syncResult();
        QCOMPARE(result.numNewItems(), 1);
        QCOMPARE(result.numRemovedItems(), 1);
        QCOMPARE(result.numNewConflictItems(), 1);
        // Four items are scripted and three arrive.
        QCOMPARE(dispatched.count(), 3); // the metadata update is not counted or passed on

        // conflicts listed by the dispatcher raise the old count to cover them
        Q_EMIT ProgressDispatcher::instance()->folderConflicts(folder->alias(),
            {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        // Three conflicts are listed and one of them is already counted as new, so 3 - 1 = 2 are
        // old.
        QCOMPARE(folder->syncResult().numOldConflictItems(), 2);
        // The four conflicts of another alias would give 4 - 1 = 3 if the folder took them for its
        // own; the count has to stay at 2.
        Q_EMIT ProgressDispatcher::instance()->folderConflicts(QStringLiteral("another"), {QStringLiteral("a"), QStringLiteral("b"),
                                                                                            QStringLiteral("c"), QStringLiteral("d")});
        QCOMPARE(folder->syncResult().numOldConflictItems(), 2);
    }

    void busyFolderIgnoresAStart()
    {
        Folder *folder = newFolder();
        // The interval keeps the run going long enough for the second start to meet a busy folder.
        folder->syncEngine().setStepInterval(std::chrono::milliseconds(20));
        SyncRunScript script;
        script.addItem(QStringLiteral("x"), InstructionNew);
        folder->syncEngine().setScriptedRun(script);
        QSignalSpy started(folder, &Folder::syncStarted);
        QSignalSpy finished(folder, &Folder::syncFinished);
        folder->startSync();
        QVERIFY(QTest::qWaitFor([&] { return folder->isBusy(); }, 2000));
        // Remembered because the ignored start must not put the folder back into its preparing
        // state either.
        const SyncResult::Status statusBefore = folder->syncResult().status();
        folder->startSync();
        // Checked before the event loop runs again: the second call has sent no syncStarted of its
        // own.
        QCOMPARE(started.count(), 1);
        QCOMPARE(folder->syncResult().status(), statusBefore);
        // The run that was under way still ends normally, undisturbed by the refused start.
        QVERIFY(finished.wait(5000));
    }

    // Its journal is written in the folder: a folder the user cannot write to fails at the start
    // of every run, saying so, and syncs again once it can be written.
    void unwritableFolderFailsEachRunUntilWritable()
    {
        SharedTemporaryDir shared;
        QVERIFY(shared.isValid());
        Folder *folder = Test::newFolder(shared, _account, QStringLiteral("unwritable"));
        SyncRunScript script;
        script.addItem(QStringLiteral("a.txt"), InstructionNew);

        QSignalSpy started(folder, &Folder::syncStarted);
        QVERIFY(runUnwritable(folder, script));
        // The run fails before the engine gets to work, so syncStarted is not sent, yet the
        // failure is counted below like that of any other run.
        QCOMPARE(started.count(), 0);
        QVERIFY(!folder->localFolderWritable());
        QCOMPARE(folder->syncResult().status(), SyncResult::Error);
        // The message names the folder without its trailing slash and gives the system's own text
        // for EACCES.
        QCOMPARE(folder->syncResult().errorStrings(),
                 QStringList{QStringLiteral("The local folder %1 cannot be written: %2").arg(folder->cleanPath(), Utility::errnoText(EACCES))});
        QCOMPARE(folder->consecutiveFailingSyncs(), 1);

        // The same folder is used again without being set up anew: the writable check is made at
        // each start, not once.
        QVERIFY(runScripted(folder, script));
        QVERIFY(folder->localFolderWritable());
        QCOMPARE(folder->syncResult().status(), SyncResult::Success);
        // Hidden entries are listed too, so that a leftover probe file is found even if its name
        // starts with a dot.
        const QStringList left = QDir(folder->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QVERIFY2(std::none_of(left.cbegin(), left.cend(), [](const QString &name) { return name.startsWith(FileSystem::writeProbePrefix()); }),
                 qPrintable(left.join(QLatin1Char(' '))));
    }

    void runLogRecordsTheRun()
    {
        Folder *folder = newFolder();
        SyncRunScript script;
        script.addItem(QStringLiteral("logged.txt"), InstructionNew);
        QVERIFY(runScripted(folder, script));
        // The log's place is worked out from the folder's path, so the test has to ask with the
        // same path that the folder itself uses.
        QFile log(SyncRunFileLog::chooseLogFile(SyncRunFileLog::logDirectory(), folder->path()));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        // The log opens with the folder's path on a line of its own.
        QVERIFY(text.startsWith(folder->path() + QLatin1Char('\n')));
        // This pins the order of the fields and their separators in an item's line; a change to
        // the log's format has to be made here as well.
        QVERIFY(text.contains(QStringLiteral("|logged.txt|8|2|")));
        QVERIFY(text.contains(QStringLiteral("#=#=#=#=# Propagation starts ")));
        QVERIFY(text.contains(QStringLiteral("#=#=#=# Syncrun finished ")));
    }

    void pausingStoresAndSignals()
    {
        Folder *folder = newFolder();
        QSignalSpy paused(folder, &Folder::syncPausedChanged);
        QSignalSpy canSync(folder, &Folder::canSyncChanged);
        folder->setSyncPaused(true);
        QCOMPARE(paused.count(), 1);
        QCOMPARE(canSync.count(), 1);
        QCOMPARE(folder->syncResult().status(), SyncResult::Paused);
        // Setting the same value again is no change, so the signal count stays at 1.
        folder->setSyncPaused(true);
        QCOMPARE(paused.count(), 1);
        folder->setSyncPaused(false);
        // Resuming does not bring back an earlier result: the folder counts as not yet synced.
        QCOMPARE(folder->syncResult().status(), SyncResult::NotYetStarted);

        folder->setSilenceErrorsUntilNextSync(true);
        // While errors are silenced, an Error that is set is turned into Success, even outside a
        // run.
        folder->setSyncState(SyncResult::Error);
        QCOMPARE(folder->syncResult().status(), SyncResult::Success);
    }

    void localPathChecks()
    {
        const QString link = _dir.filePath(QStringLiteral("brokenlink"));
        // The target is not created, so the link exists but leads nowhere.
        QVERIFY(QFile::link(_dir.filePath(QStringLiteral("missing-target")), link));
        FolderDefinition definition = makeDefinition(_dir, QStringLiteral("broken"), QStringLiteral("unused"));
        definition.localPath = FolderDefinition::prepareLocalPath(link);
        Folder *folder = addFolder(definition, _account);
        // The folder keeps the path of the link itself, with the trailing slash added, and reports
        // the problem as a setup error instead of trying to sync.
        QCOMPARE(folder->path(), link + QLatin1Char('/'));
        QCOMPARE(folder->syncResult().status(), SyncResult::SetupError);
        QCOMPARE(folder->syncResult().errorStrings().size(), 1);
        QVERIFY(!folder->canSync());

        // A name in decomposed Unicode stays as the file system has it: the composed form names
        // no folder here, and the engine would find no root to sync.
        const QString decomposed = QStringLiteral("Cafe\u0301");
        Folder *nfd = addFolder(makeDefinition(_dir, QStringLiteral("nfd"), decomposed), _account);
        const QString onDisk = QFileInfo(_dir.filePath(decomposed)).canonicalFilePath();
        // Makes sure that the file system has kept the decomposed name; otherwise the comparisons
        // below would prove nothing.
        QVERIFY(onDisk.endsWith(decomposed));
        QCOMPARE(nfd->path(), onDisk + QLatin1Char('/'));
        QCOMPARE(nfd->cleanPath(), onDisk);
        QVERIFY(QFileInfo(nfd->syncEngine().localPath()).isDir());
    }

    void shortLocalPaths_data()
    {
        QTest::addColumn<QString>("localPath");
        QTest::addColumn<QString>("shortPath");
        // The trailing slash matches the form in which folders keep their local paths.
        const QString home = QDir::homePath() + QLatin1Char('/');
        // For the home directory nothing is left once its prefix is cut off, so the short path is
        // empty.
        QTest::newRow("home itself") << home << QString();
        QTest::newRow("below home") << home + QStringLiteral("Sync/") << QStringLiteral("Sync");
        QTest::newRow("elsewhere") << QStringLiteral("/srv/data/Sync/") << QStringLiteral("/srv/data/Sync");
        // A trailing slash is dropped elsewhere, but for the root it is the whole path and has to
        // stay.
        QTest::newRow("root") << QStringLiteral("/") << QStringLiteral("/");
    }
    void shortLocalPaths()
    {
        QFETCH(QString, localPath);
        QFETCH(QString, shortPath);
        // The counter is raised here and read again for the journal's name below, so alias and
        // journal carry the same number.
        FolderDefinition definition = makeDefinition(_dir, QStringLiteral("short%1").arg(++_folderCounter), QStringLiteral("short"));
        definition.localPath = localPath;
        // An absolute path in the temporary directory: the relative name from makeDefinition would
        // place the journal in the local folder, which in these rows is the home directory or the
        // root.
        definition.journalPath = _dir.filePath(QStringLiteral("short%1.db").arg(_folderCounter));
        // Only the path matters here. A real watcher on "/" would walk the whole file system and take
        // every inotify watch the user has, from this program and any other running beside it.
        FSEventStream::setAddWatchFaultForTesting([](const QString &) { return ENOSPC; });
        Folder *folder = addFolder(definition, _account);
        // The fault is taken back as soon as the folder exists, so that folders added later get
        // working watchers.
        FSEventStream::setAddWatchFaultForTesting({});
        QCOMPARE(folder->shortGuiLocalPath(), shortPath);
    }

    void displayNames()
    {
        Folder *root = addFolder(makeDefinition(_dir, QStringLiteral("rootfolder"), QStringLiteral("rootfolder")), _account);
        // A folder connected to the server's root has no remote name to show, so the application's
        // name stands in for it.
        QCOMPARE(root->shortGuiRemotePathOrAppName(), Theme::instance()->appNameGUI());
        Folder *photos = addFolder(makeDefinition(_dir, QStringLiteral("photos"), QStringLiteral("photos"), QStringLiteral("/Photos")), _account);
        // The leading slash of the target path is not shown.
        QCOMPARE(photos->shortGuiRemotePathOrAppName(), QStringLiteral("Photos"));
        // The user name in the address comes from folderLogin, and the target path follows it.
        QCOMPARE(photos->remoteUrl().path(), QStringLiteral("/remote.php/dav/files/ann/Photos"));
    }
};

// The tests in this class need the registered account and the disabled scheduler from
// initTestCase, so a new test that wants the scheduler belongs in another class.
VYN_TEST_CLASS(TestFolderRun)
#include "testfolderrun.moc"
