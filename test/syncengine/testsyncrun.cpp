/*
 * Runs the sync engine between a local folder and a test server and compares what each run leaves
 * on both sides, in the journal and in the reported items. A SyncFixture, made anew for each test,
 * holds all of these and is the state the steps of a test share. Tests prepare both sides, call
 * sync(), which returns once the run is over, and then look at the contents and at f->completed.
 * Many need a first run as a baseline, since the journal it writes is what tells a deleted file
 * from a new one. Failures come from setRoute(), which replaces the server's answer for one method
 * and path until removeRoute(); signal handlers step in at a given point of a run.
 */
#include "multistatus.h"
#include "syncfixture.h"
#include "testregistry.h"

#include "csync/excludedfiles.h"
#include "csync/utility.h"
#include "libsync/discoveryphase.h"
#include "libsync/progressinfo.h"
#include "libsync/propagator.h"
#include "libsync/syncfilestatustracker.h"

#include <QScopeGuard>
#include <QSemaphore>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QThreadPool>

#include <climits>

#include <dirent.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

/// The names in a folder as the file system has them, bytes unchanged.
QList<QByteArray> rawDirectoryEntries(const QString &folder)
{
    QList<QByteArray> names;
    // A folder that cannot be opened gives an empty list. Reading with readdir() also returns ".",
    // ".." and hidden names, and it skips the decoding that QDir does, which would hide how many
    // bytes a name has and whether they are valid UTF-8.
    if (DIR *dir = ::opendir(QFile::encodeName(folder).constData())) {
        while (const dirent *entry = ::readdir(dir))
            names << QByteArray(entry->d_name);
        ::closedir(dir);
    }
    return names;
}

// Looks at the last part of each path, because a temporary file may lie in any subfolder. The
// engine's own test decides what such a name is, so this helper follows along when the naming
// changes.
bool hasPartialDownloads(const QStringList &paths)
{
    for (const auto &path : paths) {
        if (DiscoveryPhase::isTemporaryFileName(QFileInfo(path).fileName()))
            return true;
    }
    return false;
}

} // namespace

/**
 * Real sync runs end to end against the test server's WebDAV tree: transfers both ways,
 * edits, deletions, conflicts, exclusions, blocked folders, server errors, abort, and the
 * engine's signals along the way.
 */
class TestSyncRun : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncFixture> f;

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row, so no row sees
    // the files or the journal of another.
    void init() { f = std::make_unique<SyncFixture>(); }
    // Runs after a failed test too. Without it, the next init() would build the new fixture before
    // the assignment destroys the old one, and two would exist for a moment.
    void cleanup() { f.reset(); }

    void uploadsAndDownloadsATree()
    {
        f->writeLocal(QStringLiteral("a.txt"), "local a");
        f->writeLocal(QStringLiteral("docs/sub/c.txt"), "local c");
        // An empty folder has to be made directly, as writeLocal() makes folders just as a way to
        // a file.
        QDir().mkpath(f->localFile(QStringLiteral("emptyLocal")));
        f->writeRemote(QStringLiteral("b.txt"), "remote b");
        f->writeRemote(QStringLiteral("photos/2024/y.jpg"), "remote y");
        f->remote().addFolder(QStringLiteral("emptyRemote"));

        QVERIFY(f->sync());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));

        QCOMPARE(f->remote().content(QStringLiteral("a.txt")), QByteArray("local a"));
        QCOMPARE(f->remote().content(QStringLiteral("docs/sub/c.txt")), QByteArray("local c"));
        QVERIFY(f->remote().contains(QStringLiteral("emptyLocal")));
        QCOMPARE(f->localContent(QStringLiteral("b.txt")), QByteArray("remote b"));
        QCOMPARE(f->localContent(QStringLiteral("photos/2024/y.jpg")), QByteArray("remote y"));
        QVERIFY(QFileInfo(f->localFile(QStringLiteral("emptyRemote"))).isDir());

        // Both sides keep the modification time of the side the file came from.
        const auto remoteB = f->remote().entry(QStringLiteral("b.txt"));
        QVERIFY(remoteB);
        QCOMPARE(qint64(FileSystem::getModTime(f->localFile(QStringLiteral("b.txt")))),
                 remoteB->lastModified.toSecsSinceEpoch());
        const auto remoteA = f->remote().entry(QStringLiteral("a.txt"));
        QVERIFY(remoteA);
        QCOMPARE(remoteA->lastModified.toSecsSinceEpoch(), qint64(FileSystem::getModTime(f->localFile(QStringLiteral("a.txt")))));

        // The journal knows every file with the server's ETag.
        SyncJournalFileRecord record;
        // The return value says that the query worked; whether a record was found is told by
        // isValid(), so both are checked.
        QVERIFY(f->journal->getFileRecord(QStringLiteral("photos/2024/y.jpg"), &record));
        QVERIFY(record.isValid());
        QCOMPARE(record._etag, f->remote().entry(QStringLiteral("photos/2024/y.jpg"))->etag);
        // "remote y" has eight bytes.
        QCOMPARE(record._fileSize, qint64(8));

        // Nothing to do the second time.
        f->server.clearRequests();
        QVERIFY(f->sync());
        // Items that merely refresh metadata in the journal are allowed in a run without changes;
        // a transfer or a removal is not.
        for (const auto &item : std::as_const(f->completed))
            QVERIFY2(item->_instruction == InstructionUpdateMetadata, qPrintable(item->_file));
        // Listing the folders is all the traffic an unchanged tree may cause: no GET, PUT or
        // DELETE.
        for (const auto &request : f->server.requests())
            QCOMPARE(request.method, QByteArray("PROPFIND"));
        QVERIFY(!hasPartialDownloads(f->localPaths()));
    }

    void runsWhileTheGlobalThreadPoolIsBusy()
    {
        // Other parts of the program may hold every thread of the application's global pool for
        // a while: the engine's reading of the journal, its walk, the listings and the matching
        // of both sides do not queue behind them.
        f->writeLocal(QStringLiteral("up/a.txt"), "local a");
        f->writeRemote(QStringLiteral("down/b.txt"), "remote b");
        // The first run fills the journal, so the second one, with the pool blocked, has records
        // to read as well as folders to walk and list.
        QVERIFY(f->sync());
        f->writeLocal(QStringLiteral("up/a.txt"), "local a, edited");
        f->writeRemote(QStringLiteral("down/c.txt"), "remote c");

        QThreadPool *global = QThreadPool::globalInstance();
        const int threads = global->maxThreadCount();
        QSemaphore busy;
        // One task for each thread the pool may have, and each waits on the semaphore: any further
        // task given to the global pool would stay in its queue.
        for (int i = 0; i < threads; ++i)
            global->start([&busy] { busy.acquire(); });
        // A failing QVERIFY returns from the function, and the blocked threads have to be let go
        // then too. Waiting for them matters as well, since the tasks refer to the semaphore on
        // this stack; the guard is declared after it and so runs before it is destroyed.
        const auto release = qScopeGuard([&] {
            busy.release(threads);
            global->waitForDone();
        });

        QVERIFY(f->sync());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        QCOMPARE(f->remote().content(QStringLiteral("up/a.txt")), QByteArray("local a, edited"));
        QCOMPARE(f->localContent(QStringLiteral("down/c.txt")), QByteArray("remote c"));
    }

    void editsBothWays()
    {
        f->writeLocal(QStringLiteral("mine.txt"), "v1");
        f->writeRemote(QStringLiteral("theirs.txt"), "v1");
        QVERIFY(f->sync());

        f->writeLocal(QStringLiteral("mine.txt"), "v2 local");
        f->writeRemote(QStringLiteral("theirs.txt"), "v2 remote");
        // Taken before the second run. The same id afterwards shows that the upload wrote to the
        // existing file and did not delete it and make another, which would cut it off from
        // whatever the server ties to the id.
        const QByteArray fileId = f->remote().entry(QStringLiteral("mine.txt"))->instanceFileId;
        QVERIFY(f->sync());

        QCOMPARE(f->remote().content(QStringLiteral("mine.txt")), QByteArray("v2 local"));
        QCOMPARE(f->remote().entry(QStringLiteral("mine.txt"))->instanceFileId, fileId);
        QCOMPARE(f->localContent(QStringLiteral("theirs.txt")), QByteArray("v2 remote"));
        // The contents alone would not show which way a file went; the direction in the reported
        // item does.
        QCOMPARE(f->completedItem(QStringLiteral("mine.txt"))->_direction, SyncFileItem::Up);
        QCOMPARE(f->completedItem(QStringLiteral("theirs.txt"))->_direction, SyncFileItem::Down);
        QCOMPARE(f->completedItem(QStringLiteral("theirs.txt"))->_status, SyncFileItem::Success);
    }

    void deletesBothWays()
    {
        // This file survives on both sides. Were everything removed on one side, the run would be
        // a case of removingEverythingAsksFirst() and not of plain deletions.
        f->writeLocal(QStringLiteral("keep.txt"), "keep");
        f->writeLocal(QStringLiteral("goneLocally.txt"), "x");
        f->writeRemote(QStringLiteral("goneRemotely.txt"), "y");
        f->writeRemote(QStringLiteral("folderGoneRemotely/inner/z.txt"), "z");
        f->writeLocal(QStringLiteral("folderGoneLocally/w.txt"), "w");
        // Without this run the journal would not know the files, and one that is missing on one
        // side would look new on the other and be copied back.
        QVERIFY(f->sync());

        QVERIFY(QFile::remove(f->localFile(QStringLiteral("goneLocally.txt"))));
        QVERIFY(QDir(f->localFile(QStringLiteral("folderGoneLocally"))).removeRecursively());
        QVERIFY(f->remote().remove(QStringLiteral("goneRemotely.txt")));
        QVERIFY(f->remote().remove(QStringLiteral("folderGoneRemotely")));
        QVERIFY(f->sync());

        // Comparing the whole list of paths also catches a folder that was emptied but left
        // behind.
        QCOMPARE(f->remote().paths(), QStringList{QStringLiteral("keep.txt")});
        QCOMPARE(f->localPaths(), QStringList{QStringLiteral("keep.txt")});
        SyncJournalFileRecord record;
        // The record of a file deep in a removed folder has to go along with the folder. A stale
        // one could later make a new file of that name look like a deleted one.
        QVERIFY(f->journal->getFileRecord(QStringLiteral("folderGoneRemotely/inner/z.txt"), &record));
        QVERIFY(!record.isValid());
    }

    void aFileChangedOnOneSideIsNotDeletedByTheOther()
    {
        f->writeLocal(QStringLiteral("keep.txt"), "keep");
        // Both files have to be known from a first run: an edit against a removal can be told from
        // a plain new file just with a journal record for the earlier version.
        f->writeLocal(QStringLiteral("editedLocally.txt"), "v1");
        f->writeLocal(QStringLiteral("dir/editedRemotely.txt"), "v1");
        QVERIFY(f->sync());

        // Edited here while removed there, and the other way round: the edit wins.
        f->writeLocal(QStringLiteral("editedLocally.txt"), "v2");
        QVERIFY(f->remote().remove(QStringLiteral("editedLocally.txt")));
        f->writeRemote(QStringLiteral("dir/editedRemotely.txt"), "v2");
        // The whole folder goes, not just the file, so bringing the edited file back also means
        // making its folder again.
        QVERIFY(QDir(f->localFile(QStringLiteral("dir"))).removeRecursively());
        QVERIFY(f->sync());

        QCOMPARE(f->remote().content(QStringLiteral("editedLocally.txt")), QByteArray("v2"));
        QCOMPARE(f->localContent(QStringLiteral("dir/editedRemotely.txt")), QByteArray("v2"));
    }

    // Follows one conflict copy through its whole life: made by the first run, uploaded by the
    // next, reported as standing by later ones, and forgotten once the user deletes it. The steps
    // build on each other, so their order cannot be changed.
    void conflictKeepsBothVersions()
    {
        f->writeLocal(QStringLiteral("dir/report.txt"), "base");
        QVERIFY(f->sync());

        // Both sides now differ from the recorded version and from each other, which is what makes
        // this a conflict; compare sameChangeOnBothSidesIsNoConflict().
        f->writeLocal(QStringLiteral("dir/report.txt"), "local edit");
        f->writeRemote(QStringLiteral("dir/report.txt"), "remote edit!");
        QVERIFY(f->sync());

        // The server's version keeps the name; the local one is beside it as a conflict copy.
        QCOMPARE(f->localContent(QStringLiteral("dir/report.txt")), QByteArray("remote edit!"));
        QCOMPARE(f->remote().content(QStringLiteral("dir/report.txt")), QByteArray("remote edit!"));
        const auto item = f->completedItem(QStringLiteral("dir/report.txt"));
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::Success);
        // The part after "conflicted copy" is not fixed, hence the wildcard. The real name is read
        // from the folder and used from here on.
        const QStringList copies = QDir(f->localFile(QStringLiteral("dir"))).entryList({QStringLiteral("report (conflicted copy *).txt")});
        QCOMPARE(copies.size(), 1);
        QCOMPARE(f->localContent(QStringLiteral("dir/") + copies.first()), QByteArray("local edit"));
        // The user is told of the conflict under the copy's name, the run's result counts it.
        const QString copy = QStringLiteral("dir/") + copies.first();
        QCOMPARE(f->conflictCopiesReported(), QStringList{copy});
        QVERIFY(f->completedItem(copy)->_errorString.contains(copies.first()));
        QCOMPARE(f->resultOfLastRun().numNewConflictItems(), 1);
        // The journal ties the copy to the file it came from. The key is the copy's path relative
        // to the sync folder, in UTF-8.
        const ConflictRecord record = f->journal->conflictRecord(copy.toUtf8());
        QVERIFY(record.isValid());
        QCOMPARE(record.initialBasePath, QByteArray("dir/report.txt"));

        // The next run uploads the copy like a new file; it is still a conflict to settle.
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(copy), QByteArray("local edit"));
        QCOMPARE(f->conflictCopiesReported(), QStringList{copy});
        // To the transfer the copy is an ordinary new file, while the result below counts it as
        // one new conflict and no new item, so the user is not shown a new file in place of an
        // open conflict.
        QCOMPARE(f->completedItem(copy)->_instruction, InstructionNew);
        QVERIFY2(f->completedItem(copy)->_errorString.contains(QLatin1String("report.txt")),
                 qPrintable(f->completedItem(copy)->_errorString));
        const SyncResult uploaded = f->resultOfLastRun();
        QCOMPARE(uploaded.numNewConflictItems(), 1);
        QCOMPARE(uploaded.numNewItems(), 0);

        // Runs that read the folder again tell of the copy while it is there, as a conflict
        // standing from before.
        QVERIFY(f->sync());
        QCOMPARE(f->conflictCopiesReported(), QStringList{copy});
        // With nothing left to transfer the copy is reported with InstructionIgnore, and that
        // moves it from the new conflicts to the old ones in the result.
        QCOMPARE(f->completedItem(copy)->_instruction, InstructionIgnore);
        const SyncResult standing = f->resultOfLastRun();
        QCOMPARE(standing.numNewConflictItems(), 0);
        QCOMPARE(standing.numOldConflictItems(), 1);
        // In this mode just the listed paths are read from disk and the rest is taken from the
        // journal. The copy's folder is not among them, so this run has nothing to say about the
        // copy.
        f->engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle::DatabaseAndFilesystem,
                                            {QStringLiteral("elsewhere.txt")});
        QVERIFY(f->sync());
        QVERIFY(f->conflictCopiesReported().isEmpty()); // its folder was not read
        // Back to reading the whole folder: the removal below would otherwise go unnoticed, as the
        // journal still lists the copy.
        f->engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly);

        // Once the user removed the copy, its removal from the server is no conflict.
        QVERIFY(QFile::remove(f->localFile(copy)));
        QVERIFY(f->sync());
        QVERIFY(!f->remote().entry(copy));
        QCOMPARE(f->completedItem(copy)->_status, SyncFileItem::Success);
        QCOMPARE(f->resultOfLastRun().numNewConflictItems(), 0);
        // The conflict record goes with the copy. If it stayed, the journal would hold a conflict
        // for a file that no longer exists.
        QVERIFY(!f->journal->conflictRecord(copy.toUtf8()).isValid());
    }

    // Covers a conflict that stops halfway: the local version has been renamed, but the download
    // cannot be put in its place. The local edit has to survive and be known as a conflict copy
    // even though the file itself failed.
    void conflictWhoseDownloadCannotTakeTheName()
    {
        f->writeRemote(QStringLiteral("report.txt"), "base");
        QVERIFY(f->sync());
        f->writeLocal(QStringLiteral("report.txt"), "local edit");
        f->writeRemote(QStringLiteral("report.txt"), "server edit");

        // The downloaded file goes just as the local version has moved aside: the new content
        // cannot take the name. The copy is a conflict copy all the same.
        const auto connection = QObject::connect(f->engine.get(), &SyncEngine::localPathWritten, f->engine.get(),
                                                 [this](const QString &path) {
            if (!Utility::isConflictFile(path))
                return;
            // QDir::Hidden adds names that start with a dot, which a plain listing of files leaves
            // out.
            for (const QString &name : QDir(f->localPath()).entryList(QDir::Files | QDir::Hidden)) {
                if (DiscoveryPhase::isTemporaryFileName(name))
                    QVERIFY(QFile::remove(f->localFile(name)));
            }
        });
        QVERIFY(!f->sync());
        // The next run has to be undisturbed, as it is the one that repairs the state.
        QObject::disconnect(connection);
        QCOMPARE(f->completedItem(QStringLiteral("report.txt"))->_status, SyncFileItem::NormalError);
        const QStringList copies = QDir(f->localPath()).entryList({QStringLiteral("report (conflicted copy *).txt")});
        QCOMPARE(copies.size(), 1);
        const QString copy = copies.first();
        QCOMPARE(f->localContent(copy), QByteArray("local edit"));
        // The record is there despite the failure. Without it the renamed file would pass for an
        // ordinary new file in the next run.
        QCOMPARE(f->journal->conflictRecord(copy.toUtf8()).initialBasePath, QByteArray("report.txt"));
        QCOMPARE(f->conflictCopiesReported(), QStringList{copy});

        // The next run brings the server's version to the free name and uploads the copy as one.
        QVERIFY(f->journal->wipeErrorBlacklistEntry(QStringLiteral("report.txt")));
        QVERIFY(f->sync());
        QCOMPARE(f->localContent(QStringLiteral("report.txt")), QByteArray("server edit"));
        QCOMPARE(f->remote().content(copy), QByteArray("local edit"));
        QCOMPARE(f->conflictCopiesReported(), QStringList{copy});
        QCOMPARE(f->remote().content(QStringLiteral("report.txt")), QByteArray("server edit"));
    }

    void fileNamedLikeAConflictCopyIsNoConflictOfOurs()
    {
        // A file named like a conflict copy that this client did not make (copied in from
        // elsewhere) is an ordinary file.
        const QString name = QStringLiteral("notes (conflicted copy bob 2026-01-02 030405).txt");
        f->writeLocal(name, "copied in");
        QVERIFY(f->sync());
        QCOMPARE(f->completedItem(name)->_status, SyncFileItem::Success);
        QVERIFY(f->conflictCopiesReported().isEmpty());
    }

    void conflictOnTheLongestNameKeepsBothVersions()
    {
        // A conflict copy of a file whose name already has the most bytes a name can have.
        const QString name = QString(251, QLatin1Char('n')) + QStringLiteral(".txt");
        f->writeLocal(name, "base");
        QVERIFY(f->sync());
        f->writeLocal(name, "local edit");
        f->writeRemote(name, "remote edit!");
        QVERIFY(f->sync());

        QCOMPARE(f->completedItem(name)->_status, SyncFileItem::Success);
        QCOMPARE(f->conflictCopiesReported().size(), 1);
        QCOMPARE(f->localContent(name), QByteArray("remote edit!"));
        // The pattern starts with a wildcard because how much of the long name is left in the copy
        // is not fixed here.
        const QStringList copies = QDir(f->localPath()).entryList({QStringLiteral("*(conflicted copy *).txt")});
        QCOMPARE(copies.size(), 1);
        QCOMPARE(f->localContent(copies.first()), QByteArray("local edit"));
        // The shortened name has to do for the server as well: the next run uploads the copy under
        // it.
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(copies.first()), QByteArray("local edit"));
    }

    void sameChangeOnBothSidesIsNoConflict()
    {
        f->writeLocal(QStringLiteral("same.txt"), "equal");
        // The server's entry gets the modification time of the local file, so content, size and
        // time all agree. There is no journal record yet; both sides show the file as new, and the
        // run has to recognise it as the same.
        const auto modified = QDateTime::fromSecsSinceEpoch(FileSystem::getModTime(f->localFile(QStringLiteral("same.txt"))));
        f->remote().addFile(QStringLiteral("same.txt"), "equal", modified);
        QVERIFY(f->sync());
        // A conflict copy would show up here as a second path.
        QCOMPARE(f->localPaths(), QStringList{QStringLiteral("same.txt")});
        SyncJournalFileRecord record;
        QVERIFY(f->journal->getFileRecord(QStringLiteral("same.txt"), &record));
        QVERIFY(record.isValid());
    }

    void excludedFilesStayWhereTheyAre()
    {
        // The pattern has to be in the engine's list before the run, since excluded names are
        // sorted out while the folders are read.
        f->engine->excludedFiles().addManualExclude(QStringLiteral("*.tmp"));
        f->writeLocal(QStringLiteral("draft.tmp"), "local tmp");
        f->writeLocal(QStringLiteral("real.txt"), "real");
        f->writeRemote(QStringLiteral("server.tmp"), "remote tmp");
        QVERIFY(f->sync());

        QVERIFY(!f->remote().contains(QStringLiteral("draft.tmp")));
        QVERIFY(f->remote().contains(QStringLiteral("real.txt")));
        QVERIFY(!QFile::exists(f->localFile(QStringLiteral("server.tmp"))));
        // Excluded files are not even reported as items, neither the local nor the remote one, so
        // they cannot show up in the user's list of ignored files.
        QVERIFY(!f->completedItem(QStringLiteral("draft.tmp")));
        QVERIFY(!f->completedItem(QStringLiteral("server.tmp")));
    }

    void blockListedFolderIsNotSynced()
    {
        // The list is kept in the journal and its entries end with a slash, which keeps "big/"
        // from also matching a folder such as "bigger".
        QVERIFY(f->journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("big/")}));
        f->writeRemote(QStringLiteral("big/huge.bin"), "huge");
        f->writeRemote(QStringLiteral("small/s.txt"), "s");
        f->writeLocal(QStringLiteral("big/localOnly.txt"), "stays here");
        QVERIFY(f->sync());

        QVERIFY(!QFile::exists(f->localFile(QStringLiteral("big/huge.bin"))));
        QVERIFY(!f->remote().contains(QStringLiteral("big/localOnly.txt")));
        // Blocking a folder does not clear it: a local file in it is neither uploaded nor deleted.
        QCOMPARE(f->localContent(QStringLiteral("big/localOnly.txt")), QByteArray("stays here"));
        QCOMPARE(f->localContent(QStringLiteral("small/s.txt")), QByteArray("s"));
        // The blocked folder is not even listed. A request may name it with or without the slash
        // at the end, so both spellings are counted and the sum has to be 0.
        QCOMPARE(f->server.requests("PROPFIND", f->server.davPrefix() + QStringLiteral("big")).size()
                     + f->server.requests("PROPFIND", f->server.davPrefix() + QStringLiteral("big/")).size(),
                 0);
    }

    void newBigFolderWaitsForTheUser()
    {
        SyncOptions options;
        // The limit lies between the two folders: "large" holds 150 bytes and "little" 50.
        options.setNewBigFolderSizeLimit(100);
        // The options are given to the engine when it is made, so a new one replaces the
        // fixture's. The spy below has to come after this line, or it would watch the old engine.
        f->makeEngine(options);
        f->writeRemote(QStringLiteral("large/a.bin"), QByteArray(150, 'a'));
        f->writeRemote(QStringLiteral("little/b.bin"), QByteArray(50, 'b'));
        QSignalSpy bigFolders(f->engine.get(), &SyncEngine::newBigFolder);
        QVERIFY(f->sync());
        QCOMPARE(bigFolders.size(), 1);
        QCOMPARE(bigFolders.first().at(0).toString(), QStringLiteral("large"));
        QCOMPARE(bigFolders.first().at(1).toBool(), false);
        // Until the user decides, not even the empty folder is made; the small one comes down in
        // the same run.
        QVERIFY(!QFile::exists(f->localFile(QStringLiteral("large"))));
        QVERIFY(QFile::exists(f->localFile(QStringLiteral("little/b.bin"))));
    }

    void serverErrorOnOneFile()
    {
        f->writeLocal(QStringLiteral("bad.txt"), "rejected");
        f->writeLocal(QStringLiteral("good1.txt"), "one");
        f->writeLocal(QStringLiteral("good2.txt"), "two");
        f->writeRemote(QStringLiteral("down.txt"), "down");
        // The answer is replaced for this one path and method. The other uploads reach the
        // server's tree, so the run has to go on past the failure.
        f->server.setRoute("PUT", f->server.davPrefix() + QStringLiteral("bad.txt"),
                           HttpResponse::text(507, "Insufficient Storage"));

        // One failed file makes the whole run unsuccessful, although the other three files below
        // arrive.
        QVERIFY(!f->sync());
        QCOMPARE(f->remote().content(QStringLiteral("good1.txt")), QByteArray("one"));
        QCOMPARE(f->remote().content(QStringLiteral("good2.txt")), QByteArray("two"));
        QCOMPARE(f->localContent(QStringLiteral("down.txt")), QByteArray("down"));
        const auto bad = f->completedItem(QStringLiteral("bad.txt"));
        QVERIFY(bad);
        QCOMPARE(bad->_status, SyncFileItem::NormalError);
        QVERIFY2(bad->_errorString.contains(QLatin1String("507")), qPrintable(bad->_errorString));
        QVERIFY(!f->remote().contains(QStringLiteral("bad.txt")));
        // The run says the server is full, in the category that offers to retry all uploads.
        QVERIFY(f->errorCategories.contains(ErrorCategory::InsufficientRemoteStorage));

        // The next run tries again (a forced run wipes the error list, so its back-off is not
        // waited for), and the file is not mistaken for one the server removed.
        f->server.removeRoute("PUT", f->server.davPrefix() + QStringLiteral("bad.txt"));
        // Any value from 0 up is accepted here, so the check is that wiping worked and not how
        // many entries there were.
        QVERIFY(f->journal->wipeErrorBlacklist() >= 0);
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(QStringLiteral("bad.txt")), QByteArray("rejected"));
        // If the failed upload had left a journal record, the file would look like one the server
        // had removed, and the local copy would be deleted here.
        QCOMPARE(f->localContent(QStringLiteral("bad.txt")), QByteArray("rejected"));
    }

    void serverErrorOnOneDownload()
    {
        f->writeRemote(QStringLiteral("good.txt"), "good");
        // "refused" is the real content of this file. It differs from the text of the error
        // answer, so the checks can tell the file from an error page saved in its place.
        f->writeRemote(QStringLiteral("dir/bad.txt"), "refused");
        f->server.setRoute("GET", f->server.davPrefix() + QStringLiteral("dir/bad.txt"),
                           HttpResponse::text(500, "Internal Server Error"));

        QVERIFY(!f->sync());
        QCOMPARE(f->localContent(QStringLiteral("good.txt")), QByteArray("good"));
        const auto bad = f->completedItem(QStringLiteral("dir/bad.txt"));
        QVERIFY(bad);
        QCOMPARE(bad->_status, SyncFileItem::NormalError);
        QVERIFY2(bad->_errorString.contains(QLatin1String("500")), qPrintable(bad->_errorString));
        // Neither the error page nor a partial file took the file's place.
        QCOMPARE(f->localPaths(), (QStringList{QStringLiteral("dir/"), QStringLiteral("good.txt")}));

        // The failed file is not taken for one removed locally: the next run downloads it
        // (a forced one, which does not wait for the file's back-off).
        f->server.removeRoute("GET", f->server.davPrefix() + QStringLiteral("dir/bad.txt"));
        QVERIFY(f->journal->wipeErrorBlacklist() >= 0);
        QVERIFY(f->sync());
        QCOMPARE(f->localContent(QStringLiteral("dir/bad.txt")), QByteArray("refused"));
        // The opposite mistake would be to delete it from the server, because the file is missing
        // locally after the failed run.
        QVERIFY(f->remote().contains(QStringLiteral("dir/bad.txt")));
    }

    void journalRecordsLostInACrashCostNothing()
    {
        // Records are committed in batches: a crash can lose the last ones. The files were
        // transferred already, so the next run finds them equal on both sides and only
        // records them again, with no transfer and no conflict copy.
        f->writeLocal(QStringLiteral("up.txt"), "up");
        f->writeLocal(QStringLiteral("docs/up2.txt"), "up2");
        f->writeRemote(QStringLiteral("down.txt"), "down");
        f->writeRemote(QStringLiteral("photos/down2.txt"), "down2");
        QVERIFY(f->sync());
        // Kept for comparison: a conflict copy or a lost file would change this list.
        const QStringList before = f->localPaths();

        // Stands for the crash by deleting records after a complete run. The record of "photos"
        // goes and that of "docs" stays, so a file is found again both in a folder that is unknown
        // and in one the journal still knows.
        for (const QString &path : {QStringLiteral("up.txt"), QStringLiteral("docs/up2.txt"), QStringLiteral("down.txt"),
                                    QStringLiteral("photos/down2.txt"), QStringLiteral("photos")})
            QVERIFY(f->journal->deleteFileRecord(path));
        f->server.clearRequests();
        QVERIFY(f->sync());

        QCOMPARE(f->localPaths(), before);
        for (const auto &request : f->server.requests())
            QVERIFY2(request.method == "PROPFIND", qPrintable(QString::fromLatin1(request.method) + u' ' + request.path));
        SyncJournalFileRecord rec;
        QVERIFY(f->journal->getFileRecord(QStringLiteral("photos/down2.txt"), &rec));
        QVERIFY(rec.isValid());
        // "down2" has five bytes; the record made again has the full data and is not just a
        // placeholder.
        QCOMPARE(rec._fileSize, qint64(5));
    }

    void recordsAreCommittedWhileALongTransferRuns()
    {
        // The interval is a static member shared by all engines in the process. The guard puts the
        // old value back even when a check fails, so later tests run with the usual one.
        const int interval = Propagator::journalCommitIntervalMs;
        Propagator::journalCommitIntervalMs = 20;
        const auto restore = qScopeGuard([interval] { Propagator::journalCommitIntervalMs = interval; });
        f->writeRemote(QStringLiteral("quick.txt"), "quick");
        f->writeRemote(QStringLiteral("slow.bin"), "slow");
        // This download gets no answer, which keeps the run open for as long as the test needs.
        f->server.setRoute("GET", f->server.davPrefix() + QStringLiteral("slow.bin"), HttpResponse::hang());

        QSignalSpy completed(f->engine.get(), &SyncEngine::itemCompleted);
        f->engine->startSync();
        // Only quick.txt can complete here, as the other download hangs.
        QTRY_VERIFY(!completed.isEmpty());
        // Another connection to the journal file sees the record while slow.bin still downloads.
        SyncJournalDb other(f->journal->databaseFilePath());
        const auto committed = [&other] {
            SyncJournalFileRecord rec;
            return other.getFileRecord(QStringLiteral("quick.txt"), &rec) && rec.isValid();
        };
        QTRY_VERIFY_WITH_TIMEOUT(committed(), 5000);
        // The run is still going, so the record seen above was committed in the middle of it and
        // not by the work done at its end.
        QVERIFY(f->engine->isSyncRunning());
        // Nothing else would end this run, since the server never answers for slow.bin.
        f->engine->abort();
        QTRY_VERIFY(!f->engine->isSyncRunning());
    }

    // Checks how a file's status shows on the folders above it, at three moments: during a run,
    // after one that failed, and after a file was touched.
    void fileStatusOfNestedFolders()
    {
        f->writeLocal(QStringLiteral("a/b/bad.txt"), "refused");
        f->writeLocal(QStringLiteral("a/b/good.txt"), "good");
        f->writeLocal(QStringLiteral("a/other.txt"), "other");
        f->server.setRoute("PUT", f->server.davPrefix() + QStringLiteral("a/b/bad.txt"), HttpResponse::text(500, "no"));
        auto *tracker = f->engine->syncFileStatusTracker();
        QList<SyncFileStatus::SyncFileStatusTag> whileSyncing;
        // At this signal the engine knows what it has to do and has not finished it, so files with
        // pending work and all their folders must show as syncing. The empty path stands for the
        // sync folder itself.
        QObject::connect(f->engine.get(), &SyncEngine::aboutToPropagate, f->engine.get(), [&] {
            for (const QString &path : {QString(), QStringLiteral("a"), QStringLiteral("a/b"), QStringLiteral("a/b/good.txt")})
                whileSyncing << tracker->fileStatus(path).tag();
        });

        QVERIFY(!f->sync());
        QCOMPARE(whileSyncing, QList<SyncFileStatus::SyncFileStatusTag>(4, SyncFileStatus::StatusSync));
        // A problem deep down shows on every folder above it, and only there.
        QCOMPARE(tracker->fileStatus(QStringLiteral("a/b/bad.txt")).tag(), SyncFileStatus::StatusError);
        // The file itself is an error, while the folders above it get a warning. The two siblings
        // checked below stay up to date, so the problem spreads upwards and not sideways.
        for (const QString &path : {QString(), QStringLiteral("a"), QStringLiteral("a/b")})
            QCOMPARE(tracker->fileStatus(path).tag(), SyncFileStatus::StatusWarning);
        QCOMPARE(tracker->fileStatus(QStringLiteral("a/b/good.txt")).tag(), SyncFileStatus::StatusUpToDate);
        QCOMPARE(tracker->fileStatus(QStringLiteral("a/other.txt")).tag(), SyncFileStatus::StatusUpToDate);

        // A touched file makes its folders sync until a run is done with it.
        tracker->slotPathTouched(f->localFile(QStringLiteral("a/other.txt")));
        QCOMPARE(tracker->fileStatus(QStringLiteral("a")).tag(), SyncFileStatus::StatusSync);
        f->server.removeRoute("PUT", f->server.davPrefix() + QStringLiteral("a/b/bad.txt"));
        QVERIFY(f->journal->wipeErrorBlacklist() >= 0); // as a forced run does
        QVERIFY(f->sync());
        for (const QString &path : {QString(), QStringLiteral("a"), QStringLiteral("a/b"), QStringLiteral("a/b/bad.txt"),
                                    QStringLiteral("a/other.txt")})
            QCOMPARE(tracker->fileStatus(path).tag(), SyncFileStatus::StatusUpToDate);
    }

    void dotNamesFromTheServerAreIgnored()
    {
        f->writeRemote(QStringLiteral("ok.txt"), "ok");
        // A listing naming "." and ".." as members must not lead outside the sync folder.
        const MultiStatus::Property etag{QString::fromLatin1(MultiStatus::davNs), QStringLiteral("getetag"), QStringLiteral("\"e\""), {}};
        MultiStatus listing;
        // The first entry describes the listed folder itself, as a WebDAV listing does; its
        // members follow.
        listing.addResponse(f->server.davPrefix(), {etag, MultiStatus::Property::collection()});
        for (const QString &name : {QStringLiteral(".."), QStringLiteral(".")})
            listing.addResponse(f->server.davPrefix() + name + QLatin1Char('/'), {etag, MultiStatus::Property::collection()});
        // The length of 2 matches the content "ok" in the server's tree, from where the file is
        // really downloaded; just the listing is replaced.
        listing.addResponse(f->server.davPrefix() + QStringLiteral("ok.txt"),
                            {etag, {QString::fromLatin1(MultiStatus::davNs), QStringLiteral("getcontentlength"), QStringLiteral("2"), {}}});
        f->server.setRoute("PROPFIND", f->server.davPrefix(), HttpResponse::multiStatus(listing.toXml()));

        QVERIFY(f->sync());
        QCOMPARE(f->localContent(QStringLiteral("ok.txt")), QByteArray("ok"));
        // Neither "." nor ".." may even turn up as an item: joined to the local path, ".." would
        // name the folder above the sync folder.
        for (const auto &item : std::as_const(f->completed))
            QVERIFY2(item->_file == QLatin1String("ok.txt"), qPrintable(item->_file));
    }

    void failedListingChangesNothing()
    {
        f->writeLocal(QStringLiteral("dir/a.txt"), "a");
        f->writeLocal(QStringLiteral("top.txt"), "t");
        // The baseline makes the danger real: with dir/a.txt in the journal, an empty listing of
        // "dir" would mean that the server removed the file, and the local one would be deleted.
        QVERIFY(f->sync());

        // A folder that cannot be read must not look empty: nothing in it is removed. It is an
        // error of its own; the rest of the tree goes on.
        f->server.setRoute("PROPFIND", f->server.davPrefix() + QStringLiteral("dir"), HttpResponse::text(500, "boom"));
        f->server.setRoute("PROPFIND", f->server.davPrefix() + QStringLiteral("dir/"), HttpResponse::text(500, "boom"));
        f->writeLocal(QStringLiteral("top.txt"), "t2");
        QVERIFY(!f->sync());
        // The error is reported for the folder, not for each file in it.
        const auto item = f->completedItem(QStringLiteral("dir"));
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QVERIFY2(item->_errorString.contains(QLatin1String("dir")), qPrintable(item->_errorString));
        QCOMPARE(f->localContent(QStringLiteral("dir/a.txt")), QByteArray("a"));
        QCOMPARE(f->remote().content(QStringLiteral("dir/a.txt")), QByteArray("a"));
        QCOMPARE(f->remote().content(QStringLiteral("top.txt")), QByteArray("t2"));
    }

    void abortLeavesNoPartialFileAndTheNextRunCompletes()
    {
        SyncOptions options;
        // Two jobs at a time let a.txt finish while b.bin hangs. With a single one, the hanging
        // download could hold up a.txt, whose completion is what triggers the abort.
        options.setParallelNetworkJobs(2);
        f->makeEngine(options);
        f->writeRemote(QStringLiteral("a.txt"), "quick");
        f->writeRemote(QStringLiteral("b.bin"), QByteArray(64 * 1024, 'b'));
        // The download of b.bin never gets an answer in the first run.
        f->server.setRoute("GET", f->server.davPrefix() + QStringLiteral("b.bin"), HttpResponse::hang());
        QObject::connect(f->engine.get(), &SyncEngine::itemCompleted, f->engine.get(),
                         [this](const SyncFileItemPtr &item) {
                             if (item->_file == QLatin1String("a.txt"))
                                 f->engine->abort();
                         });
        bool sawPartialFile = false;
        // aboutToPropagate comes before the transfers start. The timer with 0 ms puts the look at
        // the folder off until the event loop runs again, when the download's temporary file is
        // there.
        QObject::connect(f->engine.get(), &SyncEngine::aboutToPropagate, f->engine.get(), [this, &sawPartialFile] {
            QTimer::singleShot(0, f->engine.get(), [this, &sawPartialFile] { sawPartialFile = hasPartialDownloads(f->localPaths()); });
        });
        QVERIFY(!f->sync());
        QVERIFY(!f->engine->isSyncRunning());
        // Makes sure that there was a temporary file at all; without this, finding none after the
        // abort would prove nothing.
        QVERIFY(sawPartialFile);
        QVERIFY(!QFile::exists(f->localFile(QStringLiteral("b.bin"))));
        QVERIFY(!hasPartialDownloads(f->localPaths()));

        // Destroying the old engine also drops the handlers connected to it, the abort among them,
        // before a new engine works on the same folder and journal.
        f->engine = nullptr;
        f->makeEngine(SyncOptions());
        f->server.removeRoute("GET", f->server.davPrefix() + QStringLiteral("b.bin"));
        QVERIFY(f->sync());
        QCOMPARE(f->localContent(QStringLiteral("b.bin")), QByteArray(64 * 1024, 'b'));
        QCOMPARE(f->localContent(QStringLiteral("a.txt")), QByteArray("quick"));
    }

    void leftoverPartialDownloadIsCleanedUp()
    {
        // A run that stopped mid-download (a crash) left its temporary file behind.
        const QString leftover = DiscoveryPhase::temporaryFilePrefix() + QStringLiteral("x.txt.1234.part");
        f->writeLocal(leftover, "half");
        f->writeRemote(QStringLiteral("x.txt"), "whole");
        QVERIFY(f->sync());
        QVERIFY(!f->remote().contains(leftover));
        // The leftover is deleted and not just skipped: being neither uploaded nor reported, it
        // would otherwise take up space without anyone noticing.
        QCOMPARE(f->localPaths(), QStringList{QStringLiteral("x.txt")});
    }

    void signalsAndProgress()
    {
        f->writeLocal(QStringLiteral("up.txt"), QByteArray(1000, 'u'));
        f->writeRemote(QStringLiteral("down.txt"), QByteArray(500, 'd'));
        // All handlers add to this one list, so the order of different signals can be compared.
        QStringList order;
        auto *engine = f->engine.get();
        QObject::connect(engine, &SyncEngine::started, engine, [&] { order << QStringLiteral("started"); });
        QObject::connect(engine, &SyncEngine::rootEtag, engine, [&](const QByteArray &etag) {
            order << QStringLiteral("rootEtag");
            QCOMPARE(etag, f->remote().entry(QString())->etag);
        });
        QObject::connect(engine, &SyncEngine::rootFileIdReceived, engine, [&](qint64 id) {
            order << QStringLiteral("rootFileId");
            QVERIFY(id > 0);
        });
        QObject::connect(engine, &SyncEngine::aboutToPropagate, engine, [&] { order << QStringLiteral("aboutToPropagate"); });
        QObject::connect(engine, &SyncEngine::itemCompleted, engine, [&](const SyncFileItemPtr &item) { order << item->_file; });
        QObject::connect(engine, &SyncEngine::finished, engine, [&] { order << QStringLiteral("finished"); });
        // Overwritten with each report, so after the run it holds the final state.
        ProgressInfo last;
        QObject::connect(engine, &SyncEngine::transmissionProgress, engine, [&](const ProgressInfo &p) { last = p; });

        QVERIFY(f->sync());
        // A new server file may come down before the discovery is over (and the root's ETag
        // known); the upload waits for the whole discovery.
        QCOMPARE(order.size(), 7);
        QCOMPARE(order.mid(0, 2), (QStringList{QStringLiteral("started"), QStringLiteral("aboutToPropagate")}));
        QVERIFY(order.contains(QStringLiteral("down.txt")));
        // Just relative positions are compared from here on, as down.txt may come before or after
        // the root's ETag.
        QVERIFY(order.indexOf(QStringLiteral("rootEtag")) < order.indexOf(QStringLiteral("rootFileId")));
        QVERIFY(order.indexOf(QStringLiteral("rootFileId")) < order.indexOf(QStringLiteral("up.txt")));
        QCOMPARE(order.last(), QStringLiteral("finished"));
        QCOMPARE(last.status(), ProgressInfo::Done);
        QCOMPARE(last.totalFiles(), 2);
        QCOMPARE(last.completedFiles(), 2);
        // 1000 bytes up and 500 down; both directions go into the same total.
        QCOMPARE(last.totalSize(), 1500);
        QCOMPARE(last.completedSize(), 1500);
    }

    void changesDuringTheRunAreNotOverwritten_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::newRow("server changes during an upload") << true;
        QTest::newRow("local changes during a download") << false;
    }

    // Changes the file on the other side after the engine has decided what to do with it. The
    // first run has to notice this and leave the newer content alone, and the second then treats
    // it as a conflict.
    void changesDuringTheRunAreNotOverwritten()
    {
        QFETCH(bool, upload);
        f->writeLocal(QStringLiteral("doc.txt"), "base");
        QVERIFY(f->sync());

        if (upload)
            f->writeLocal(QStringLiteral("doc.txt"), "local v2");
        else
            f->writeRemote(QStringLiteral("doc.txt"), "remote v2");
        // The other side changes after discovery, right before the transfer.
        QObject::connect(f->engine.get(), &SyncEngine::aboutToPropagate, f->engine.get(), [this, upload] {
            if (upload)
                f->writeRemote(QStringLiteral("doc.txt"), "remote meanwhile");
            else
                f->writeLocal(QStringLiteral("doc.txt"), "local meanwhile");
        }, Qt::SingleShotConnection);
        f->sync();
        const auto item = f->completedItem(QStringLiteral("doc.txt"));
        QVERIFY(item);
        // A soft error, because this is no fault the user has to act on; the engine asks for
        // another run at once to deal with it.
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QCOMPARE(f->engine->isAnotherSyncNeeded(), SyncEngine::ImmediateFollowUp);
        if (upload) {
            QCOMPARE(f->remote().content(QStringLiteral("doc.txt")), QByteArray("remote meanwhile"));
        } else {
            QCOMPARE(f->localContent(QStringLiteral("doc.txt")), QByteArray("local meanwhile"));
        }

        // The follow-up run sees a change on both sides: both versions are kept.
        QVERIFY(f->sync());
        QCOMPARE(f->completedItem(QStringLiteral("doc.txt"))->_status, SyncFileItem::Success);
        const QStringList copies = QDir(f->localPath()).entryList({QStringLiteral("doc (conflicted copy *).txt")});
        QCOMPARE(copies.size(), 1);
        QCOMPARE(f->conflictCopiesReported(), copies);
        // In both rows the server's version keeps the name and the local one becomes the copy. For
        // the upload row, doc.txt holds "remote meanwhile" and the copy "local v2".
        QCOMPARE(f->localContent(copies.first()), upload ? QByteArray("local v2") : QByteArray("local meanwhile"));
        QCOMPARE(f->localContent(QStringLiteral("doc.txt")), upload ? QByteArray("remote meanwhile") : QByteArray("remote v2"));
    }

    void removingEverythingAsksFirst_data()
    {
        QTest::addColumn<bool>("fromServer");
        QTest::addColumn<bool>("restore");
        QTest::newRow("server, keep") << true << true;
        QTest::newRow("server, delete") << true << false;
        QTest::newRow("local, keep") << false << true;
    }

    // A run that would delete every file asks first, because an emptied side may just as well be a
    // mistake, such as a disk that is not mounted. The answer true keeps the files, false lets the
    // deletion go ahead.
    void removingEverythingAsksFirst()
    {
        QFETCH(bool, fromServer);
        QFETCH(bool, restore);
        f->writeLocal(QStringLiteral("one.txt"), "1");
        f->writeLocal(QStringLiteral("two/two.txt"), "2");
        QVERIFY(f->sync());

        if (fromServer) {
            QVERIFY(f->remote().remove(QStringLiteral("one.txt")));
            QVERIFY(f->remote().remove(QStringLiteral("two")));
        } else {
            QVERIFY(QFile::remove(f->localFile(QStringLiteral("one.txt"))));
            QVERIFY(QDir(f->localFile(QStringLiteral("two"))).removeRecursively());
        }
        // A list and not a single value, so that asking twice would fail the comparison as well.
        QList<int> directions;
        // The handler returns without an answer and the run has to wait for it. The timer's
        // function copies the callback and the answer, because the handler's parameters are gone
        // by the time it runs.
        QObject::connect(f->engine.get(), &SyncEngine::aboutToRemoveAllFiles, f->engine.get(),
                         [&](SyncFileItem::Direction direction, const std::function<void(bool)> &callback) {
                             directions << direction;
                             // The answer comes later, from the event loop.
                             QTimer::singleShot(10, [callback, restore] { callback(restore); });
                         });
        const bool ok = f->sync();
        // The direction is that of the pending deletions: Down when the server lost its files and
        // the local ones would go, Up in the other case.
        QCOMPARE(directions, QList<int>{fromServer ? SyncFileItem::Down : SyncFileItem::Up});
        // Keeping the files ends this run as not successful, while agreeing to the deletion lets
        // it finish normally.
        QCOMPARE(ok, !restore);
        // Looks at the side that still had the files: the local folder when the server was
        // emptied, the server when the local folder was.
        if (fromServer)
            QCOMPARE(QFile::exists(f->localFile(QStringLiteral("one.txt"))), restore);
        else
            QCOMPARE(f->remote().contains(QStringLiteral("one.txt")), restore);
    }

    void abortWhileAskingAboutRemovingEverything()
    {
        f->writeLocal(QStringLiteral("one.txt"), "1");
        QVERIFY(f->sync());
        QVERIFY(f->remote().remove(QStringLiteral("one.txt")));

        std::function<void(bool)> answer;
        // Keeps the callback without calling it, so the run stays at the question. The abort is
        // put off until the handler has returned to the engine.
        QObject::connect(f->engine.get(), &SyncEngine::aboutToRemoveAllFiles, f->engine.get(),
                         [&](SyncFileItem::Direction, const std::function<void(bool)> &callback) {
                             answer = callback;
                             QTimer::singleShot(0, f->engine.get(), [this] { f->engine->abort(); });
                         });
        QVERIFY(!f->sync());
        QVERIFY(answer);
        QVERIFY(!f->engine->isSyncRunning());
        // An answer that comes after the run ended changes nothing.
        answer(false);
        // Gives the event loop time to run anything the late answer might have queued; checked at
        // once, a restarted run or a late deletion could be missed.
        QTest::qWait(20);
        QVERIFY(!f->engine->isSyncRunning());
        QCOMPARE(f->localContent(QStringLiteral("one.txt")), QByteArray("1"));
    }

    void abortDuringDiscoveryChangesNothing()
    {
        f->writeLocal(QStringLiteral("dir/a.txt"), "a");
        QVERIFY(f->sync());
        // In the folder whose listing does not come: nothing can tell that it is new.
        f->writeRemote(QStringLiteral("dir/new.txt"), "new");
        // This one could be uploaded without the missing listing, but uploads wait until the whole
        // discovery is over, so the abort has to come before it.
        f->writeLocal(QStringLiteral("local.txt"), "local");
        f->server.clearRequests();
        for (const QString &path : {QStringLiteral("dir"), QStringLiteral("dir/")})
            f->server.setRoute("PROPFIND", f->server.davPrefix() + path, HttpResponse::hang());

        // startSync() is called directly in place of the fixture's sync(), because the test has to
        // act while the run is under way. The list of completed items is therefore cleared by
        // hand, or the first run's items would still be in it.
        QSignalSpy finished(f->engine.get(), &SyncEngine::finished);
        f->completed.clear();
        f->engine->startSync();
        // Waits until the server has the request that it will not answer. Aborting earlier could
        // hit the run before its discovery got this far.
        QTRY_VERIFY(!f->server.requests("PROPFIND", f->server.davPrefix() + QStringLiteral("dir")).isEmpty()
                    || !f->server.requests("PROPFIND", f->server.davPrefix() + QStringLiteral("dir/")).isEmpty());
        f->engine->abort();
        QTRY_COMPARE(finished.size(), 1);
        // The signal's first argument tells whether the run succeeded; an aborted one did not.
        QCOMPARE(finished.first().first().toBool(), false);
        QVERIFY(!QFile::exists(f->localFile(QStringLiteral("dir/new.txt"))));
        QVERIFY(!f->remote().contains(QStringLiteral("local.txt")));
        QVERIFY(f->completed.isEmpty());

        for (const QString &path : {QStringLiteral("dir"), QStringLiteral("dir/")})
            f->server.removeRoute("PROPFIND", f->server.davPrefix() + path);
        // The aborted run must not have left anything in the journal that makes either new file
        // look known or deleted.
        QVERIFY(f->sync());
        QCOMPARE(f->localContent(QStringLiteral("dir/new.txt")), QByteArray("new"));
        QCOMPARE(f->remote().content(QStringLiteral("local.txt")), QByteArray("local"));
    }

    void removedFilesGoToTheTrash()
    {
        SyncOptions options;
        options.setMoveFilesToTrash(true);
        f->makeEngine(options);
        // With a file left over, removing the other one is not the removal of everything, and the
        // engine does not stop to ask.
        f->writeLocal(QStringLiteral("keep.txt"), "k");
        f->writeLocal(QStringLiteral("trashme.txt"), "precious");
        QVERIFY(f->sync());
        QVERIFY(f->remote().remove(QStringLiteral("trashme.txt")));
        QVERIFY(f->sync());
        QVERIFY(!QFile::exists(f->localFile(QStringLiteral("trashme.txt"))));
        // The freedesktop.org trash keeps the files themselves in Trash/files below the user's
        // data folder.
        const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
            + QStringLiteral("/Trash/files/trashme.txt");
        QFile trashed(trash);
        QVERIFY2(trashed.open(QIODevice::ReadOnly), qPrintable(trash));
        // The content has to be intact: the trash is where the user gets the file back from.
        QCOMPARE(trashed.readAll(), QByteArray("precious"));
    }

    void lockedLocalFileIsReported()
    {
        f->writeLocal(QStringLiteral("locked.txt"), "in use");
        f->writeLocal(QStringLiteral("free.txt"), "free");
        const QString path = f->localFile(QStringLiteral("locked.txt"));
        // A descriptor is needed for flock(), and the lock belongs to this opening of the file.
        // The engine opens the file for itself, so the lock gets in its way even within the same
        // process.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        QVERIFY(fd >= 0);
        QVERIFY(::flock(fd, LOCK_EX) == 0);
        QSignalSpy locked(f->engine.get(), &SyncEngine::seenLockedFile);
        // The return value is left open here; what counts is what was reported and uploaded.
        // Closing the descriptor after the run releases the lock, which lets the second run upload
        // the file.
        f->sync();
        ::close(fd);
        QCOMPARE(locked.size(), 1);
        QCOMPARE(locked.first().first().toString(), path);
        QVERIFY(!f->remote().contains(QStringLiteral("locked.txt")));
        QVERIFY(f->remote().contains(QStringLiteral("free.txt")));
        // A locked file does not ask for another run at once, which could go round and round for
        // as long as the lock is held.
        QCOMPARE(f->engine->isAnotherSyncNeeded(), SyncEngine::NoFollowUpSync);

        QVERIFY(f->sync());
        QVERIFY(f->remote().contains(QStringLiteral("locked.txt")));
    }

    void syncsIntoAServerSubfolder()
    {
        f->writeRemote(QStringLiteral("Work/plan.txt"), "plan");
        f->writeRemote(QStringLiteral("Other/secret.txt"), "not here");
        // Lets go of the engine for the server's root before one for the subfolder is made.
        f->engine = nullptr;
        f->makeEngine(SyncOptions(), QStringLiteral("/Work"));
        f->writeLocal(QStringLiteral("notes.txt"), "notes");
        QVERIFY(f->sync());
        // Local paths start below the chosen server folder: there is no "Work" in them, and
        // nothing from "Other" came along.
        QCOMPARE(f->localPaths(), (QStringList{QStringLiteral("notes.txt"), QStringLiteral("plan.txt")}));
        // The helper for the server counts from its root, so here the subfolder is part of the
        // path.
        QCOMPARE(f->remote().content(QStringLiteral("Work/notes.txt")), QByteArray("notes"));
    }

    void namesWithSpecialCharacters()
    {
        // Characters that mean something in a URL: unescaped, "#" would start a fragment and "?" a
        // query, and "%20" would be decoded to a blank. The umlauts take several bytes in UTF-8.
        const QString name = QStringLiteral("dir #1/ä ö%20 ?&.txt");
        f->writeLocal(name, "special");
        f->writeRemote(QStringLiteral("über/€ 100%.txt"), "euro");
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(name), QByteArray("special"));
        QCOMPARE(f->localContent(QStringLiteral("über/€ 100%.txt")), QByteArray("euro"));
        // The second run shows that the name read back from the server equals the local one. If
        // they differed in any character, the file would look new on one side and removed on the
        // other.
        QVERIFY(f->sync());
        for (const auto &item : std::as_const(f->completed))
            QVERIFY2(item->_instruction == InstructionUpdateMetadata, qPrintable(item->_file));
    }

    void longNamesOfMultiByteCharactersAreDownloaded_data()
    {
        QTest::addColumn<QString>("name");
        // 240 bytes: the name fits, a temporary name cut by characters would not.
        QTest::newRow("120 two-byte characters") << QString(120, QChar(0xe9));
        // 62 four-byte characters and ".txt": 252 bytes, close to the limit of 255.
        QString emoji;
        // Each of these characters is two QChars in a QString but four bytes on disk, so a limit
        // counted in QChars would be wrong by half.
        for (int i = 0; i < 62; ++i)
            emoji += QString::fromUcs4(U"\U0001F600", 1);
        QTest::newRow("four-byte characters near the limit") << emoji + QStringLiteral(".txt");
    }

    void longNamesOfMultiByteCharactersAreDownloaded()
    {
        QFETCH(QString, name);
        // Makes sure of the table's own condition: the name has to be valid on this file system,
        // or the download would fail for another reason.
        QVERIFY(QFile::encodeName(name).size() <= NAME_MAX);
        f->writeRemote(name, "long name");
        // While the download runs, its temporary file sits beside the target.
        QStringList temporaryNames;
        // When the server receives the GET, the engine has already made the temporary file, so the
        // handler can look at its name while the download is under way.
        QObject::connect(&f->server, &TestServer::requestReceived, f->engine.get(), [this, &temporaryNames, &name](const HttpRequest &request) {
            if (request.method != "GET")
                return;
            const QList<QByteArray> names = rawDirectoryEntries(f->localPath());
            for (const QByteArray &raw : names) {
                if (DiscoveryPhase::isTemporaryFileName(QFile::decodeName(raw))) {
                    temporaryNames << QFile::decodeName(raw);
                    // Measured on the raw bytes, as NAME_MAX limits bytes and not characters.
                    QVERIFY2(raw.size() <= NAME_MAX, raw.constData());
                    // Cut at a character boundary: the name is still valid UTF-8.
                    QStringDecoder decoder(QStringDecoder::Utf8);
                    const QString decoded = decoder(raw);
                    QVERIFY2(!decoder.hasError(), raw.constData());
                    // The temporary name still starts with the target's own name, right after the
                    // prefix. Twenty QChars are ten of the four-byte characters, an even number,
                    // so left() does not split a pair.
                    QVERIFY2(decoded.startsWith(DiscoveryPhase::temporaryFilePrefix() + name.left(20)), raw.constData());
                }
            }
        });

        QVERIFY2(f->sync(), qPrintable(f->errors.join(u'\n')));
        // Exactly one name also proves that the handler found the file; had it found none, the
        // checks inside would have been passed over without a word.
        QCOMPARE(temporaryNames.size(), 1);
        QCOMPARE(f->localContent(name), QByteArray("long name"));
        QCOMPARE(f->completedItem(name)->_status, SyncFileItem::Success);
        QVERIFY(!hasPartialDownloads(f->localPaths()));
    }
};

VYN_TEST_CLASS(TestSyncRun)
#include "testsyncrun.moc"
