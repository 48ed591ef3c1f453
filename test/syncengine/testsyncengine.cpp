/*
 * Plays scripted runs through a sync engine that has no account and checks what it reports: the
 * order of its signals, its running state, its answers to an abort, a mass deletion or its own
 * destruction, and the status shown per path. A test makes an engine, usually queues one or more
 * scripts, connects its slots and only then starts the run, which goes on from the event loop; so
 * tests wait with a time limit before they compare. A started run uses up one script, so two runs
 * need two. The tests share one temporary folder and one journal path, and nothing here removes
 * that database between them, so a new test should use paths of its own.
 */
#include "csync/syncjournaldb.h"
#include "csync/vfs.h"
#include "libsync/progressinfo.h"
#include "libsync/syncengine.h"
#include "libsync/syncfilestatustracker.h"
#include "testfiles.h"
#include "testregistry.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Vyn;

namespace {

/// Records the engine's signals by name, in the order they come.
class SignalLog : public QObject
{
public:
    // Connects to lambdas only, with the log as context, so the class needs no Q_OBJECT and its
    // slots go away with it. Create the log before starting the run, or the first signals are
    // missed. Arguments are joined to the name with a colon, as in "completed:a.txt", and the
    // tests compare these strings literally.
    explicit SignalLog(SyncEngine *engine)
    {
        connect(engine, &SyncEngine::started, this, [this] { names << QStringLiteral("started"); });
        // One finished signal adds both a name and a result, so the size of results is the number
        // of runs ended since the log was made.
        connect(engine, &SyncEngine::finished, this, [this](bool ok) {
            names << QStringLiteral("finished");
            results << ok;
        });
        connect(engine, &SyncEngine::rootEtag, this, [this](const QByteArray &) { names << QStringLiteral("rootEtag"); });
        connect(engine, &SyncEngine::rootFileIdReceived, this, [this](qint64) { names << QStringLiteral("rootFileId"); });
        // Repeated reports of one status collapse only while nothing else comes between them. With
        // two items the log reads progress3, completed:a.txt, progress3, completed:b.txt,
        // progress3: the status never changed, but another name stood last each time.
        connect(engine, &SyncEngine::transmissionProgress, this, [this](const ProgressInfo &p) {
            const QString name = QStringLiteral("progress%1").arg(int(p.status()));
            if (names.isEmpty() || names.last() != name)
                names << name;
        });
        connect(engine, &SyncEngine::itemDiscovered, this, [this](const SyncFileItemPtr &i) { names << QStringLiteral("discovered:") + i->_file; });
        connect(engine, &SyncEngine::itemCompleted, this, [this](const SyncFileItemPtr &i, ErrorCategory) { names << QStringLiteral("completed:") + i->_file; });
        connect(engine, &SyncEngine::syncError, this, [this](const QString &m, ErrorCategory) { names << QStringLiteral("error:") + m; });
        connect(engine, &SyncEngine::addErrorToGui, this, [this](SyncFileItem::Status, const QString &m) { names << QStringLiteral("guiError:") + m; });
        connect(engine, &SyncEngine::aboutToPropagate, this, [this] { names << QStringLiteral("aboutToPropagate"); });
        // The answer function is copied, because the tests call it after this signal has returned,
        // in some cases after an abort.
        connect(engine, &SyncEngine::aboutToRemoveAllFiles, this, [this](SyncFileItem::Direction d, const std::function<void(bool)> &cb) {
            names << QStringLiteral("removeAll:%1").arg(int(d));
            callback = cb;
        });
        // The bool prints as 0 or 1, so the folder "Big" with false becomes "newBig:Big:0".
        connect(engine, &SyncEngine::newBigFolder, this, [this](const QString &p, bool ext) { names << QStringLiteral("newBig:%1:%2").arg(p).arg(ext); });
        connect(engine, &SyncEngine::existingFolderNowBig, this, [this](const QString &p) { names << QStringLiteral("nowBig:") + p; });
        connect(engine, &SyncEngine::seenLockedFile, this, [this](const QString &p) { names << QStringLiteral("locked:") + p; });
    }

    QStringList names;
    // What finished carried, one entry per run: true for a run that succeeded.
    QList<bool> results;
    // Empty until the engine asks about a mass deletion, so testing it for a value also tells
    // whether the question was put.
    std::function<void(bool)> callback;
};

// Spins the event loop for up to five seconds. The count is the total since the log was made, not
// the number still to come: a test waiting for its second run passes 2, since 1 would return at
// once with the first run's result.
bool waitForFinished(SignalLog &log, int count = 1)
{
    return QTest::qWaitFor([&] { return log.results.size() >= count; }, 5000);
}

} // namespace

// Most tests keep the engine in a local variable, so it is gone before the next test replaces the
// journal it points to.
class TestSyncEngine : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // The engine gets this as a raw pointer, so the journal has to outlive it.
    std::unique_ptr<SyncJournalDb> _journal;

    // Replaces the journal of the previous engine, so that engine must be gone by then: one engine
    // at a time. The null account means that a run has nothing but its script to work from.
    std::unique_ptr<SyncEngine> makeEngine()
    {
        _journal = std::make_unique<SyncJournalDb>(_dir.filePath(QStringLiteral(".sync_engine.db")));
        return std::make_unique<SyncEngine>(AccountPtr(), _dir.path() + QLatin1Char('/'), SyncOptions(),
                                            QStringLiteral("/remote/"), _journal.get());
    }

private Q_SLOTS:
    // Fills nearly every field of a script and compares the whole log, so an extra, missing or
    // moved signal fails the test. Connecting a further signal in SignalLog can change the
    // expected list too.
    void signalOrderOfAScriptedRun()
    {
        auto engine = makeEngine();
        SignalLog log(engine.get());
        SyncRunScript script;
        script.rootEtag = "root-etag";
        script.rootFileId = 42;
        script.errors.append({QStringLiteral("oops"), ErrorCategory::NetworkError});
        script.newBigFolders.append({QStringLiteral("Big"), false});
        script.existingFoldersNowBig << QStringLiteral("Grown");
        script.addItem(QStringLiteral("a.txt"), InstructionNew);
        script.addItem(QStringLiteral("b.txt"), InstructionRemove);
        script.seenLockedFiles << QStringLiteral("/abs/locked.docx");
        script.followUp = SyncEngine::ImmediateFollowUp;
        engine->setScriptedRun(script);

        // The start is only posted here; nothing may be logged before waitForFinished() runs the
        // event loop.
        QMetaObject::invokeMethod(engine.get(), &SyncEngine::startSync, Qt::QueuedConnection);
        QVERIFY(log.names.isEmpty());
        QVERIFY(waitForFinished(log));
        // Errors and big folders come before the items, and the two items are both discovered
        // before the first completes. The locked file is reported after the last completion but
        // before the final progress and finished.
        const QStringList expected{
            QStringLiteral("started"),      QStringLiteral("progress0"),        QStringLiteral("progress1"),
            QStringLiteral("rootEtag"),     QStringLiteral("rootFileId"),       QStringLiteral("error:oops"),
            QStringLiteral("newBig:Big:0"), QStringLiteral("nowBig:Grown"),     QStringLiteral("discovered:a.txt"),
            QStringLiteral("discovered:b.txt"), QStringLiteral("progress2"),    QStringLiteral("aboutToPropagate"),
            QStringLiteral("progress3"),    QStringLiteral("completed:a.txt"),  QStringLiteral("progress3"),
            QStringLiteral("completed:b.txt"), QStringLiteral("progress3"),     QStringLiteral("locked:/abs/locked.docx"),
            QStringLiteral("progress4"),    QStringLiteral("finished"),
        };
        QCOMPARE(log.names, expected);
        QCOMPARE(log.results, QList<bool>{true});
        QVERIFY(!engine->isSyncRunning());
        QCOMPARE(engine->isAnotherSyncNeeded(), SyncEngine::ImmediateFollowUp);
        QCOMPARE(engine->progressInfo()->status(), ProgressInfo::Done);
        // The removal counts like the new file: two items, two completed.
        QCOMPARE(engine->progressInfo()->completedFiles(), 2);
    }

    // Checks the running state from three places: right after the start, inside the finished
    // signal, and in a slot that gets the signal later from the event loop.
    void runningUntilFinished()
    {
        auto engine = makeEngine();
        SyncRunScript script;
        script.addItem(QStringLiteral("a"), InstructionSync);
        engine->setScriptedRun(script);
        QList<bool> runningAtFinish;
        // A direct connection, so this reads the state while finished is being emitted: the engine
        // must have cleared it before it sends the signal.
        connect(engine.get(), &SyncEngine::finished, this, [&] { runningAtFinish << engine->isSyncRunning(); });
        // Queued as the folder connects it: the state must already be final when it arrives.
        QList<bool> runningQueued;
        connect(engine.get(), &SyncEngine::finished, this, [&] { runningQueued << engine->isSyncRunning(); }, Qt::QueuedConnection);

        engine->startSync();
        QVERIFY(engine->isSyncRunning());
        engine->startSync(); // ignored while running
        QVERIFY(QTest::qWaitFor([&] { return runningQueued.size() == 1; }, 5000));
        QCOMPARE(runningAtFinish, QList<bool>{false});
        QCOMPARE(runningQueued, QList<bool>{false});
        // Leaves time for a second finished signal, which the ignored start would cause if it had
        // been queued instead.
        QTest::qWait(20);
        QCOMPARE(runningAtFinish.size(), 1);
    }

    // With no script queued and no account, a run must still end by itself: one failed finish and
    // at least one error, not a run that hangs.
    void unscriptedRunFails()
    {
        auto engine = makeEngine();
        SignalLog log(engine.get());
        engine->startSync();
        QVERIFY(waitForFinished(log));
        QCOMPARE(log.results, QList<bool>{false});
        QVERIFY(std::any_of(log.names.cbegin(), log.names.cend(), [](const QString &n) { return n.startsWith(QLatin1String("error:")); }));
    }

    // The strings are names as SignalLog writes them, so a row picks its moment by the signal
    // logged last. In "removeAll:2" the 2 is the direction SyncFileItem::Down as a number, the one
    // the test puts into its script.
    void abortEndsWithOneFailedFinish_data()
    {
        QTest::addColumn<QString>("abortAt");
        QTest::newRow("right after start") << QStringLiteral("started");
        QTest::newRow("during discovery") << QStringLiteral("discovered:a");
        QTest::newRow("during propagation") << QStringLiteral("completed:a");
        QTest::newRow("waiting for the user") << QStringLiteral("removeAll:2");
    }

    // Wherever the abort falls, the run ends with exactly one finished(false), and the second item
    // is not completed.
    void abortEndsWithOneFailedFinish()
    {
        QFETCH(QString, abortAt);
        auto engine = makeEngine();
        SignalLog log(engine.get());
        SyncRunScript script;
        script.addItem(QStringLiteral("a"), InstructionNew);
        script.addItem(QStringLiteral("b"), InstructionNew);
        // Only this row asks about a mass deletion; in the others the question would hold the run
        // before it reached propagation.
        if (abortAt.startsWith(QLatin1String("removeAll")))
            script.massDeletion = SyncFileItem::Down;
        engine->setScriptedRun(script);
        bool aborted = false;
        // The flag is set before abort() is called, so a signal sent from within abort() cannot
        // bring this slot to abort again.
        auto maybeAbort = [&] {
            if (!aborted && !log.names.isEmpty() && log.names.last() == abortAt) {
                aborted = true;
                engine->abort();
                engine->abort(); // a second abort changes nothing
            }
        };
        // These connections come after those of the log. Qt calls slots in the order they were
        // connected, so the current signal is already the last name when maybeAbort looks.
        connect(engine.get(), &SyncEngine::started, this, maybeAbort);
        connect(engine.get(), &SyncEngine::itemDiscovered, this, maybeAbort);
        connect(engine.get(), &SyncEngine::itemCompleted, this, maybeAbort);
        connect(engine.get(), &SyncEngine::aboutToRemoveAllFiles, this, maybeAbort);

        engine->startSync();
        QVERIFY(waitForFinished(log));
        // Without this, a row whose signal never came could go unnoticed as a test of nothing.
        QVERIFY(aborted);
        // Gives a second finished signal, or a late completion of "b", time to show up before the
        // log is compared.
        QTest::qWait(30);
        QCOMPARE(log.results, QList<bool>{false});
        QVERIFY(!log.names.contains(QStringLiteral("completed:b")));
        QVERIFY(!engine->isSyncRunning());

        // An answer that arrives after the abort is ignored.
        if (log.callback)
            log.callback(false);
        QTest::qWait(30);
        QCOMPARE(log.results.size(), 1);
    }

    // The first column is the answer given to the engine: false lets the deletion go ahead, true
    // asks for the files back.
    void massDeletionWaitsForTheAnswer_data()
    {
        QTest::addColumn<bool>("restore");
        QTest::addColumn<bool>("propagated");
        QTest::newRow("proceed") << false << true;
        QTest::newRow("restore") << true << false;
    }

    // The run stays open, without reaching propagation, until the callback is called. Proceeding
    // completes the removal and ends the run with success; restoring completes nothing and ends it
    // as failed, hence the expected result of !restore.
    void massDeletionWaitsForTheAnswer()
    {
        QFETCH(bool, restore);
        QFETCH(bool, propagated);
        auto engine = makeEngine();
        SignalLog log(engine.get());
        SyncRunScript script;
        script.addItem(QStringLiteral("gone"), InstructionRemove);
        script.massDeletion = SyncFileItem::Down;
        engine->setScriptedRun(script);
        engine->startSync();
        QVERIFY(QTest::qWaitFor([&] { return bool(log.callback); }, 5000));
        // The question is out by now; the pause gives a run that does not wait for the answer the
        // chance to go on and be caught by the two checks below.
        QTest::qWait(30);
        QVERIFY(engine->isSyncRunning());
        QVERIFY(!log.names.contains(QStringLiteral("aboutToPropagate")));

        log.callback(restore);
        QVERIFY(waitForFinished(log));
        QCOMPARE(log.results, QList<bool>{!restore});
        QCOMPARE(log.names.contains(QStringLiteral("completed:gone")), propagated);
    }

    // Passes by not crashing: the callback may be held, and called, by someone who outlives both
    // the engine and its journal.
    void destroyedMidRun()
    {
        auto engine = makeEngine();
        SyncRunScript script;
        script.addItem(QStringLiteral("a"), InstructionNew);
        script.massDeletion = SyncFileItem::Up;
        engine->setScriptedRun(script);
        std::function<void(bool)> callback;
        connect(engine.get(), &SyncEngine::aboutToRemoveAllFiles, this,
                [&](SyncFileItem::Direction, const std::function<void(bool)> &cb) { callback = cb; });
        engine->startSync();
        QVERIFY(QTest::qWaitFor([&] { return bool(callback); }, 5000));
        // The engine goes first, since it still points to the journal.
        engine.reset();
        _journal.reset();
        callback(false); // the box answers after the folder went away
        QTest::qWait(30);
    }

    // Deletes the engine from within its own signal, while the second item is still to be done:
    // after emitting, the engine may not touch its members without checking that it still exists.
    void deletedByAReceiver()
    {
        // Ownership leaves the unique_ptr, because the slot below deletes the engine; a smart
        // pointer would delete it a second time.
        auto *engine = makeEngine().release();
        SyncRunScript script;
        script.addItem(QStringLiteral("a"), InstructionNew);
        script.addItem(QStringLiteral("b"), InstructionNew);
        engine->setScriptedRun(script);
        // Turns null when the engine is destroyed, which is how the wait below learns of it
        // without touching the dangling pointer.
        QPointer<SyncEngine> guard(engine);
        connect(engine, &SyncEngine::itemCompleted, this, [engine] { delete engine; });
        engine->startSync();
        QVERIFY(QTest::qWaitFor([&] { return guard.isNull(); }, 5000));
        QTest::qWait(30);
    }

    // What one run leaves behind must not reach the next: the second script asks for no follow-up,
    // so the delayed one of the first has to be gone, and the discovery style reported is that of
    // the latest run.
    void followUpsAreRunScoped()
    {
        auto engine = makeEngine();
        SignalLog log(engine.get());
        SyncRunScript first;
        first.followUp = SyncEngine::DelayedFollowUp;
        engine->setScriptedRun(first);
        // Queued behind the first script, not in place of it: the first run still reports the
        // delayed follow-up.
        engine->setScriptedRun(SyncRunScript());
        engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle::DatabaseAndFilesystem, {QStringLiteral("x")});
        engine->startSync();
        QVERIFY(waitForFinished(log, 1));
        QCOMPARE(engine->isAnotherSyncNeeded(), SyncEngine::DelayedFollowUp);
        QCOMPARE(engine->lastLocalDiscoveryStyle(), LocalDiscoveryEnums::LocalDiscoveryStyle::DatabaseAndFilesystem);

        engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly);
        engine->startSync();
        QVERIFY(waitForFinished(log, 2));
        QCOMPARE(engine->isAnotherSyncNeeded(), SyncEngine::NoFollowUpSync);
        QCOMPARE(engine->lastLocalDiscoveryStyle(), LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly);
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(log.results, (QList<bool>{true, true}));
    }

    // The same script is queued twice. With the options set, the first run takes only docs/a.odt
    // from it; the second, without them, takes docs/b.odt as well.
    void singleItemRun()
    {
        auto engine = makeEngine();
        SignalLog log(engine.get());
        SyncRunScript script;
        script.addItem(QStringLiteral("docs/a.odt"), InstructionSync);
        script.addItem(QStringLiteral("docs/b.odt"), InstructionSync);
        engine->setScriptedRun(script);
        engine->setScriptedRun(script);
        engine->setSingleItemDiscoveryOptions({QStringLiteral("docs"), QStringLiteral("docs/a.odt"), {}});
        QVERIFY(engine->singleItemDiscoveryOptions().isValid());

        engine->startSync();
        QVERIFY(waitForFinished(log, 1));
        QVERIFY(log.names.contains(QStringLiteral("completed:docs/a.odt")));
        QVERIFY(!log.names.contains(QStringLiteral("discovered:docs/b.odt")));
        // The options hold for one run only.
        QVERIFY(!engine->singleItemDiscoveryOptions().isValid());
        engine->startSync();
        QVERIFY(waitForFinished(log, 2));
        // The log covers both runs, but the first never discovered this item, so the entry can
        // only come from the second.
        QVERIFY(log.names.contains(QStringLiteral("completed:docs/b.odt")));
    }

    // The only listed path is "A/X". With style 1 a path counts if it is the listed one, a folder
    // above it or anything below it; the root, an empty path, lies above everything. The
    // comparison goes by whole path components: "A/XY" begins with the same characters but is
    // another name.
    void shouldDiscoverLocally_data()
    {
        QTest::addColumn<int>("style");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("discover");
        QTest::newRow("full") << 0 << QStringLiteral("any/where") << true;
        QTest::newRow("root") << 1 << QString() << true;
        QTest::newRow("listed") << 1 << QStringLiteral("A/X") << true;
        QTest::newRow("parent") << 1 << QStringLiteral("A") << true;
        QTest::newRow("below") << 1 << QStringLiteral("A/X/Y") << true;
        QTest::newRow("sibling") << 1 << QStringLiteral("A/Y") << false;
        QTest::newRow("name prefix") << 1 << QStringLiteral("A/XY") << false;
    }

    void shouldDiscoverLocally()
    {
        QFETCH(int, style);
        QFETCH(QString, path);
        QFETCH(bool, discover);
        auto engine = makeEngine();
        // The list is handed over for style 0 too, where it must not narrow anything: "any/where"
        // is still discovered.
        engine->setLocalDiscoveryOptions(static_cast<LocalDiscoveryEnums::LocalDiscoveryStyle>(style), {QStringLiteral("A/X")});
        QCOMPARE(engine->shouldDiscoverLocally(path), discover);
    }

    // Takes one set of records first through the switch to virtual files, then through the wipe,
    // and checks which records and files each step changes.
    void wipeAndSwitchVirtualFiles()
    {
        auto engine = makeEngine();
        const QString root = _dir.path() + QLatin1Char('/');
        auto vfs = createVfsFromPlugin(Vfs::WithSuffix);
        VfsSetupParams params;
        params.filesystemPath = root;
        params.journal = _journal.get();
        vfs->start(params);

        // Writes a record with the etag "e", so that a later change of the etag can be seen.
        auto add = [&](const QByteArray &path, ItemType type) {
            SyncJournalFileRecord rec;
            rec._path = path;
            rec._type = type;
            rec._etag = "e";
            QVERIFY(_journal->setFileRecord(rec).isValid());
        };
        add("dir", ItemTypeDirectory);
        add("dir/virtual.txt", ItemTypeVirtualFile);
        add("dir/local.txt", ItemTypeFile);
        // Exists in the journal only; no file is made for it, as the switch is checked by its
        // record alone.
        add("online.txt", ItemTypeFile);
        add("written.txt", ItemTypeVirtualFile);
        QVERIFY(QDir(root).mkpath(QStringLiteral("dir")));
        // The journal knows a virtual file by its plain path, while on disk the name carries the
        // suffix.
        const QString placeholder = root + QStringLiteral("dir/virtual.txt") + vfs->fileSuffix();
        const QString local = root + QStringLiteral("dir/local.txt");
        // A file under a placeholder name that holds content is not a placeholder.
        const QString written = root + QStringLiteral("written.txt") + vfs->fileSuffix();
        for (const auto &path : {placeholder, local, written}) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // A single space stands for a placeholder without content; the other two files get
            // real content, which the wipe must not lose.
            f.write(path == placeholder ? " " : "content");
        }

        // Pinned online-only, this file is marked for dehydration by the switch; dir/local.txt has
        // no such pin and stays an ordinary file.
        QVERIFY(vfs->setItemPinState(QStringLiteral("online.txt"), PinState::OnlineOnly));
        SyncEngine::switchToVirtualFiles(root, *_journal, *vfs);
        SyncJournalFileRecord rec;
        QVERIFY(_journal->getFileRecord(QByteArray("online.txt"), &rec));
        QCOMPARE(rec._type, ItemTypeVirtualFileDehydration);
        QVERIFY(_journal->getFileRecord(QByteArray("dir/local.txt"), &rec));
        QCOMPARE(rec._type, ItemTypeFile);

        SyncEngine::wipeVirtualFiles(root, *_journal, *vfs);
        QVERIFY(!QFile::exists(placeholder));
        QVERIFY(QFile::exists(local));
        // What was written into a placeholder becomes the file it was written into.
        QVERIFY(!QFile::exists(written));
        QCOMPARE(Test::readFile(root + QStringLiteral("written.txt")), QByteArray("content"));
        QVERIFY(_journal->getFileRecord(QByteArray("dir/virtual.txt"), &rec));
        QVERIFY(!rec.isValid());
        QVERIFY(_journal->getFileRecord(QByteArray("dir"), &rec));
        // The folder lost a record below it, so its own etag "e" is replaced by the invalid one
        // and no longer passes for a known state of the folder.
        QCOMPARE(rec._etag, SyncJournalDb::invalidEtag());
    }

    // Follows the status of paths from the journal, through a run with one failing item, to a
    // local change after it.
    void fileStatusTracker()
    {
        auto engine = makeEngine();
        SyncJournalFileRecord rec;
        rec._path = "known.txt";
        rec._type = ItemTypeFile;
        rec._isShared = true;
        QVERIFY(_journal->setFileRecord(rec).isValid());
        auto *tracker = engine->syncFileStatusTracker();
        QCOMPARE(tracker->fileStatus(QStringLiteral("known.txt")).tag(), SyncFileStatus::StatusUpToDate);
        QVERIFY(tracker->fileStatus(QStringLiteral("known.txt")).shared());
        QCOMPARE(tracker->fileStatus(QStringLiteral("unknown.txt")).tag(), SyncFileStatus::StatusNone);
        // A side file of the journal database counts as excluded, though no record or rule for it
        // is set up here.
        QCOMPARE(tracker->fileStatus(QStringLiteral(".sync_engine.db-wal")).tag(), SyncFileStatus::StatusExcluded);

        SyncRunScript script;
        script.addItem(QStringLiteral("dir/bad.txt"), InstructionNew, SyncFileItem::Up, SyncFileItem::NormalError);
        script.addItem(QStringLiteral("dir/good.txt"), InstructionNew);
        engine->setScriptedRun(script);
        QSignalSpy changed(tracker, &SyncFileStatusTracker::fileStatusChanged);
        QList<SyncFileStatus::SyncFileStatusTag> dirWhileDiscovered;
        // Asks for the folder during discovery: it must show as syncing as soon as an item below
        // it is found, before anything is transferred.
        connect(engine.get(), &SyncEngine::itemDiscovered, this,
                [&] { dirWhileDiscovered << tracker->fileStatus(QStringLiteral("dir")).tag(); });
        QSignalSpy finished(engine.get(), &SyncEngine::finished);
        engine->startSync();
        QVERIFY(finished.wait(5000));

        QCOMPARE(dirWhileDiscovered.value(0), SyncFileStatus::StatusSync);
        // The failed item itself shows an error; the folders above it, up to the root with its
        // empty path, show a warning instead.
        QCOMPARE(tracker->fileStatus(QStringLiteral("dir/bad.txt")).tag(), SyncFileStatus::StatusError);
        QCOMPARE(tracker->fileStatus(QStringLiteral("dir")).tag(), SyncFileStatus::StatusWarning);
        QCOMPARE(tracker->fileStatus(QString()).tag(), SyncFileStatus::StatusWarning);
        QVERIFY(!changed.isEmpty());
        // Announced paths are absolute, while fileStatus() takes them relative to the sync folder.
        QVERIFY(changed.first().at(0).toString().startsWith(_dir.path() + QLatin1Char('/')));

        // A local change shows as syncing until the next run is done with it.
        tracker->slotPathTouched(_dir.filePath(QStringLiteral("known.txt")));
        QCOMPARE(tracker->fileStatus(QStringLiteral("known.txt")).tag(), SyncFileStatus::StatusSync);
    }

    void fileStatusTrackerAnnouncesEveryPathOnce()
    {
        // Announcements are made from the event loop: each path of the run, the folders above
        // them and the locally touched paths end announced with their status, and a folder above
        // many items discovered at once is not announced once per item.
        auto engine = makeEngine();
        auto *tracker = engine->syncFileStatusTracker();
        SyncRunScript script;
        QStringList paths;
        // The remainder by three spreads the files over sub0 to sub2: file299 goes to sub2, since
        // 299 = 3 * 99 + 2.
        for (int i = 0; i < 300; ++i)
            paths << QStringLiteral("top/sub%1/file%2.txt").arg(i % 3).arg(i);
        for (const auto &path : std::as_const(paths))
            script.addItem(path, InstructionNew, SyncFileItem::Down);
        script.addItem(QStringLiteral("top/sub0/bad.txt"), InstructionNew, SyncFileItem::Up, SyncFileItem::NormalError);
        engine->setScriptedRun(script);
        // Touched before the recording slot is connected, so what is recorded for this path comes
        // from later, when the run deals with it.
        tracker->slotPathTouched(_dir.filePath(QStringLiteral("touched/note.txt")));

        // The statuses announced for an absolute path, in the order they came.
        QHash<QString, QList<SyncFileStatus::SyncFileStatusTag>> announced;
        connect(tracker, &SyncFileStatusTracker::fileStatusChanged, this,
                [&](const QString &path, const SyncFileStatus &status) { announced[path] << status.tag(); });
        const QString root = _dir.path();
        // Stays at -1 if aboutToPropagate never comes, which the check at the end tells apart from
        // zero announcements.
        qsizetype topWhileDiscovered = -1;
        connect(engine.get(), &SyncEngine::aboutToPropagate, this,
                [&] { topWhileDiscovered = announced.value(root + QStringLiteral("/top")).size(); });
        QSignalSpy finished(engine.get(), &SyncEngine::finished);
        engine->startSync();
        QVERIFY(finished.wait(5000));

        // The root is announced without a trailing slash, so the empty path must not get one
        // added. A path with no announcement gives StatusNone.
        const auto last = [&](const QString &relative) {
            const QString path = relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
            return announced.value(path).isEmpty() ? SyncFileStatus::StatusNone : announced.value(path).last();
        };
        // Nothing is synced any more: the last word on each path is its status now.
        QTRY_COMPARE(last(QStringLiteral("top/sub2/file299.txt")), tracker->fileStatus(QStringLiteral("top/sub2/file299.txt")).tag());
        // Announcements may still be due after finished, so these comparisons run the event loop
        // and try again until they hold or time out.
        QTRY_COMPARE(last(QString()), SyncFileStatus::StatusWarning);
        QTRY_COMPARE(last(QStringLiteral("touched/note.txt")), SyncFileStatus::StatusNone);
        for (const auto &path : std::as_const(paths))
            QCOMPARE(last(path), tracker->fileStatus(path).tag());
        QCOMPARE(last(QStringLiteral("top/sub0/bad.txt")), SyncFileStatus::StatusError);
        QCOMPARE(last(QStringLiteral("top/sub0")), SyncFileStatus::StatusWarning);
        QCOMPARE(last(QStringLiteral("top/sub1")), tracker->fileStatus(QStringLiteral("top/sub1")).tag());
        QCOMPARE(last(QStringLiteral("touched")), SyncFileStatus::StatusNone);
        // 301 items discovered below it at once: announced once or twice, not once per item.
        QVERIFY2(topWhileDiscovered >= 0 && topWhileDiscovered <= 2, qPrintable(QString::number(topWhileDiscovered)));
    }

    void fileStatusTrackerAnnouncesFoldersWhenTheyChange()
    {
        // The items below a folder complete one after another: the folders above them stay
        // "syncing" meanwhile and are announced when their status changes, not once per item,
        // while every item is announced as it completes.
        auto engine = makeEngine();
        auto *tracker = engine->syncFileStatusTracker();
        SyncRunScript script;
        // The hundred good files lie in top/sub and the failing one directly in top, so the two
        // folders must end differently: top with a warning, top/sub without.
        for (int i = 0; i < 100; ++i)
            script.addItem(QStringLiteral("top/sub/file%1.txt").arg(i), InstructionNew, SyncFileItem::Down);
        script.addItem(QStringLiteral("top/bad.txt"), InstructionNew, SyncFileItem::Up, SyncFileItem::NormalError);
        engine->setScriptedRun(script);
        const QString root = _dir.path();
        QHash<QString, QList<SyncFileStatus::SyncFileStatusTag>> announced;
        connect(tracker, &SyncFileStatusTracker::fileStatusChanged, this,
                [&](const QString &path, const SyncFileStatus &status) { announced[path] << status.tag(); });
        QSignalSpy finished(engine.get(), &SyncEngine::finished);
        engine->startSync();
        QVERIFY(finished.wait(5000));

        // The status each folder must end with. The test writes no journal record for top/sub, so
        // with nothing left to sync there it falls back to StatusNone, as an unknown path does.
        const struct
        {
            QString relative;
            SyncFileStatus::SyncFileStatusTag last;
        } folders[] = {{QStringLiteral("top/sub"), SyncFileStatus::StatusNone},
                       {QStringLiteral("top"), SyncFileStatus::StatusWarning},
                       {QString(), SyncFileStatus::StatusWarning}};
        for (const auto &folder : folders) {
            const QString path = folder.relative.isEmpty() ? root : root + QLatin1Char('/') + folder.relative;
            QTRY_VERIFY(!announced.value(path).isEmpty() && announced.value(path).last() == folder.last);
            QCOMPARE(tracker->fileStatus(folder.relative).tag(), folder.last);
            const auto tags = announced.value(path);
            QVERIFY2(tags.first() == SyncFileStatus::StatusSync, qPrintable(folder.relative));
            // Two equal neighbours mean an announcement without a change: "syncing, none" passes,
            // "syncing, syncing, none" does not.
            for (qsizetype i = 1; i < tags.size(); ++i)
                QVERIFY2(tags.at(i) != tags.at(i - 1), qPrintable(QStringLiteral("%1: %2 times").arg(folder.relative).arg(tags.size())));
        }
        for (int i = 0; i < 100; ++i)
            QVERIFY(announced.contains(root + QStringLiteral("/top/sub/file%1.txt").arg(i)));

        // A folder touched locally is announced "syncing" at once and again when the next run is done with it.
        tracker->slotPathTouched(root + QStringLiteral("/top/sub"));
        // Compared without running the event loop first: the announcement has to come from within
        // slotPathTouched() itself.
        QCOMPARE(announced.value(root + QStringLiteral("/top/sub")).last(), SyncFileStatus::StatusSync);
        // A run without items is enough to settle the touched folder.
        engine->setScriptedRun(SyncRunScript());
        engine->startSync();
        // The spy already holds the first run's signal, but wait() returns true only for a new
        // one, so this does wait for the second run.
        QVERIFY(finished.wait(5000));
        QTRY_COMPARE(announced.value(root + QStringLiteral("/top/sub")).last(), SyncFileStatus::StatusNone);
    }
};

VYN_TEST_CLASS(TestSyncEngine)
#include "testsyncengine.moc"
