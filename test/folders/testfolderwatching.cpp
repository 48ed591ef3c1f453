/*
 * Checks how changes on disk reach a folder and how they decide what the next sync reads. A
 * reported path is filtered, remembered for local discovery and starts a short timer that puts the
 * folder into FolderMan's queue. Some tests write real files and wait for the watcher; others
 * disconnect it and call slotWatchedPathChanged() themselves, so that no stray event disturbs the
 * counts. runScripted() then performs a run, after which the sync engine tells whether it read the
 * whole tree or only the touched paths. One connected account serves all tests, and syncing stays
 * disabled in the manager.
 */
#include "folderfixture.h"
#include "testfiles.h"
#include "testregistry.h"

#include "folderwatcher.h"
#include "csync/excludedfiles.h"
#include "libsync/logger.h"
#include "libsync/syncengine.h"
#include "platform/fsevents/fseventstream.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <cerrno>

using namespace Vyn;
using namespace Vyn::Test;
using namespace std::chrono_literals;

class TestFolderWatching : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Null until initTestCase() has registered it; all folders in this class are created for this
    // account.
    ScriptedAccountState *_account = nullptr;

    // The short interval keeps the waits for scheduling brief. The Test:: prefix is needed because
    // this method hides the free function of the same name.
    Folder *newFolder()
    {
        Folder *folder = Test::newFolder(_dir, _account, QStringLiteral("watched"));
        folder->scheduleSelfTimer().setInterval(10ms);
        return folder;
    }

private Q_SLOTS:
    void initTestCase()
    {
        _account = registerConnectedAccount(QStringLiteral("watching"));
        // the queue is inspected, never started
        FolderMan::instance()->setSyncEnabled(false);
    }
    void cleanupTestCase() { FolderMan::resetInstance(); }

    void newFileSchedulesFolder()
    {
        Folder *folder = newFolder();
        QVERIFY(folder->folderWatcher());
        // The spy has to exist before the file is written, or the first report could be missed.
        QSignalSpy changed(folder, &Folder::watchedFileChangedExternally);

        QVERIFY(writeFile(folder->path() + QStringLiteral("new.txt")));

        QVERIFY(changed.wait(5000));
        QCOMPARE(changed.first().first().toString(), folder->path() + QStringLiteral("new.txt"));
        // The signal carries the absolute path, while the discovery list holds paths relative to
        // the folder.
        QVERIFY(folder->localDiscoveryPaths().contains(QStringLiteral("new.txt")));
        QTRY_VERIFY_WITH_TIMEOUT(FolderMan::instance()->scheduleQueue().contains(folder), 5000);
    }

    void journalChangeIsNotReported()
    {
        Folder *folder = newFolder();
        QSignalSpy changed(folder, &Folder::watchedFileChangedExternally);

        // the journal is written, then a marker file: once the marker is reported, the journal would have been
        QVERIFY(writeFile(folder->journalDb().databaseFilePath(), QByteArrayLiteral("not a database")));
        QVERIFY(writeFile(folder->path() + QStringLiteral("marker.txt")));

        QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), 5000);
        // The marker may be reported more than once, so the test checks each report and not their
        // number.
        for (const auto &arguments : std::as_const(changed))
            QCOMPARE(arguments.first().toString(), folder->path() + QStringLiteral("marker.txt"));
        for (const QString &path : folder->localDiscoveryPaths())
            QVERIFY2(!path.startsWith(QStringLiteral(".sync_")), qPrintable(path));
    }

    void changeFilters_data()
    {
        QTest::addColumn<QString>("relativePath");
        QTest::addColumn<bool>("reported");
        QTest::newRow("plain file") << QStringLiteral("a.txt") << true;
        QTest::newRow("ignored by the exclude patterns") << QStringLiteral("a.ign") << false;
        // The name ends in ".ign" and so matches the exclude pattern, but a conflict file is
        // reported all the same.
        QTest::newRow("conflict file matching a pattern") << QStringLiteral("a (conflicted copy 2024-01-01 101010).ign")
                                                         << true;
    }
    void changeFilters()
    {
        QFETCH(QString, relativePath);
        QFETCH(bool, reported);
        Folder *folder = newFolder();
        folder->disconnectFolderWatcher(); // only the direct call below counts
        folder->syncEngine().excludedFiles().addManualExclude(QStringLiteral("*.ign"));
        QSignalSpy changed(folder, &Folder::watchedFileChangedExternally);

        folder->slotWatchedPathChanged(QString(folder->path() + relativePath), Folder::ChangeReason::Other);

        QCOMPARE(changed.size(), reported ? 1 : 0);
        QCOMPARE(folder->localDiscoveryPaths().contains(relativePath), reported);
        // The timer can time out only in the event loop, which these checks do not enter, so it is
        // still active here despite its 10 ms interval.
        QCOMPARE(folder->scheduleSelfTimer().isActive(), reported);
    }

    void pathOutsideFolderIsDropped()
    {
        Folder *folder = newFolder();
        folder->disconnectFolderWatcher();
        QSignalSpy changed(folder, &Folder::watchedFileChangedExternally);

        // the root itself without its trailing "/" is outside, as is a sibling folder
        folder->slotWatchedPathChanged(folder->cleanPath(), Folder::ChangeReason::Other);
        // Without a slash in between, ".../watched" becomes ".../watchedx/a.txt". It starts with
        // the folder's path but lies beside it, so comparing prefixes without the slash would let
        // it through.
        folder->slotWatchedPathChanged(QString(folder->cleanPath() + QStringLiteral("x/a.txt")), Folder::ChangeReason::Other);

        QVERIFY(changed.isEmpty());
        QVERIFY(folder->localDiscoveryPaths().isEmpty());
        QVERIFY(!folder->scheduleSelfTimer().isActive());
    }

    void pathIsIgnored()
    {
        Folder *folder = newFolder();
        // An empty path counts as ignored, so callers need no check of their own.
        QVERIFY(folder->pathIsIgnored(QString()));
        QVERIFY(!folder->pathIsIgnored(folder->path() + QStringLiteral("a.txt")));
        folder->syncEngine().excludedFiles().addManualExclude(QStringLiteral("*.ign"));
        QVERIFY(folder->pathIsIgnored(folder->path() + QStringLiteral("a.ign")));
        QCOMPARE(folder->fileFromLocalPath(folder->path() + QStringLiteral("sub/a.txt")), QStringLiteral("sub/a.txt"));
    }

    // The folder moved away while the client runs and an empty one made at its place: until the
    // new one is watched every run reads the whole tree; then its changes come as before, and
    // nothing done in the folder that went is taken for a change in the sync folder.
    void folderMovedAwayAndMadeAgain()
    {
        Folder *folder = newFolder();
        FolderWatcher *watcher = folder->folderWatcher();
        // Moving the folder before the watcher is ready would test its start and not the loss of a
        // watched folder.
        QTRY_VERIFY(watcher->isReady());
        QVERIFY(watcher->isReliable());
        QSignalSpy changed(folder, &Folder::watchedFileChangedExternally);
        const QString away = folder->cleanPath() + QStringLiteral("-away");

        QVERIFY(QDir().rename(folder->cleanPath(), away));
        QTRY_VERIFY_WITH_TIMEOUT(!watcher->isReliable(), 5000);
        // A watch held on the directory itself follows the rename and could still report this
        // write, as if it had happened at the old place.
        QVERIFY(writeFile(away + QStringLiteral("/old.txt")));

        QVERIFY(QDir().mkdir(folder->cleanPath()));
        QTRY_VERIFY_WITH_TIMEOUT(watcher->isReliable(), 10000);
        QVERIFY(writeFile(folder->path() + QStringLiteral("new.txt")));
        QTRY_VERIFY_WITH_TIMEOUT(folder->localDiscoveryPaths().contains(QStringLiteral("new.txt")), 5000);
        // old.txt was written before new.txt, so by now a report for it would most likely have
        // come in too.
        QVERIFY(!folder->localDiscoveryPaths().contains(QStringLiteral("old.txt")));
        for (const auto &arguments : std::as_const(changed))
            QVERIFY2(!arguments.first().toString().endsWith(QLatin1String("old.txt")), qPrintable(arguments.first().toString()));

        // What happened while nothing was watched is found by reading the whole tree once; then
        // the touched paths are enough again.
        QVERIFY(runScripted(folder));
        QCOMPARE(folder->syncEngine().lastLocalDiscoveryStyle(), LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly);
        folder->slotWatchedPathChanged(QString(folder->path() + QStringLiteral("new.txt")), Folder::ChangeReason::Other);
        QVERIFY(runScripted(folder));
        QCOMPARE(folder->syncEngine().lastLocalDiscoveryStyle(), LocalDiscoveryEnums::LocalDiscoveryStyle::DatabaseAndFilesystem);
    }

    // More folders than the system lets the user watch: the user is told, and every run reads
    // the whole tree.
    void watchLimitMakesEveryRunReadTheWholeTree()
    {
        const QString name = QStringLiteral("many");
        // Stands in for the system limit: adding a watch on ".../many" fails with ENOSPC, while 0
        // lets other directories through. The name is captured by value, as the function is called
        // after this statement.
        FSEventStream::setAddWatchFaultForTesting([name](const QString &directory) {
            return directory.endsWith(QLatin1Char('/') + name) ? ENOSPC : 0;
        });
        QSignalSpy told(Logger::instance(), &Logger::guiLog);
        Folder *folder = Test::newFolder(_dir, _account, QStringLiteral("limited"));
        // The folder to be refused is there before the watch starts: the watcher is made anew.
        QVERIFY(QDir(folder->path()).mkpath(name));
        folder->folderWatcher()->init(folder->path());
        QTRY_VERIFY(folder->folderWatcher()->isReady());
        // Removed as soon as the watcher is ready, so later tests are not affected. The watcher
        // stays unreliable although the fault is gone.
        FSEventStream::setAddWatchFaultForTesting({});
        QVERIFY(!folder->folderWatcher()->isReliable());
        QTRY_COMPARE(told.size(), 1);
        QVERIFY(told.constFirst().at(1).toString().contains(QLatin1String("max_user_watches")));

        folder->disconnectFolderWatcher();
        // Two runs are needed: the first run of a new folder reads the whole tree anyway, so only
        // the second shows the effect of the unreliable watcher.
        for (int run = 0; run < 2; ++run) {
            folder->slotWatchedPathChanged(QString(folder->path() + QStringLiteral("a.txt")), Folder::ChangeReason::Other);
            QVERIFY(runScripted(folder));
            QCOMPARE(folder->syncEngine().lastLocalDiscoveryStyle(), LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly);
        }
    }

    void burstSchedulesOnce()
    {
        Folder *folder = newFolder();
        folder->disconnectFolderWatcher();
        // Long enough for all ten calls to fall into a single interval.
        folder->scheduleSelfTimer().setInterval(100ms);
        QSignalSpy timeout(&folder->scheduleSelfTimer(), &QTimer::timeout);

        for (int i = 0; i < 10; ++i)
            folder->slotWatchedPathChanged(QString(folder->path() + QStringLiteral("f%1").arg(i)), Folder::ChangeReason::Other);

        QVERIFY(timeout.wait(5000));
        // Three more intervals pass, in which a second timeout would show up. The ten paths, f0 to
        // f9, must all be kept although the timer fired once.
        QTest::qWait(300);
        QCOMPARE(timeout.size(), 1);
        QCOMPARE(folder->localDiscoveryPaths().size(), 10);
    }

    void discoveryStyleFollowsWatcher()
    {
        Folder *folder = newFolder();
        folder->disconnectFolderWatcher();
        // Disconnecting only stops the reports; the watcher still counts as reliable, which the
        // partial run below depends on.
        QVERIFY(folder->folderWatcher()->isReliable());

        // the first run reads the whole tree
        QVERIFY(runScripted(folder));
        QCOMPARE(folder->syncEngine().lastLocalDiscoveryStyle(), LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly);

        // later runs with a reliable watcher read only the touched paths
        folder->slotWatchedPathChanged(QString(folder->path() + QStringLiteral("a.txt")), Folder::ChangeReason::Other);
        QVERIFY(runScripted(folder));
        QCOMPARE(folder->syncEngine().lastLocalDiscoveryStyle(),
                 LocalDiscoveryEnums::LocalDiscoveryStyle::DatabaseAndFilesystem);

        // lost changes force a full local discovery again
        folder->slotNextSyncFullLocalDiscovery();
        QVERIFY(runScripted(folder));
        QCOMPARE(folder->syncEngine().lastLocalDiscoveryStyle(), LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly);
    }

    void registerWaitsForDirectory()
    {
        Folder *folder = newFolder();
        QVERIFY(folder->folderWatcher());
        FolderWatcher *watcher = folder->folderWatcher();
        // The folder has its watcher already, so this second call must leave it in place. A
        // replacement would also make pointers such as the one held here invalid.
        folder->registerFolderWatcher();
        QCOMPARE(folder->folderWatcher(), watcher); // never replaced
    }
};

VYN_TEST_CLASS(TestFolderWatching)
#include "testfolderwatching.moc"
