/*
 * Drives whole sync runs against a test server to check what becomes of a local folder that was
 * removed there while excluded files still lie in it. Each scenario first synchronises "dir", then
 * adds leftovers locally and removes "dir" on the server, so the next run meets both changes at
 * once. The outcome is read from the local tree, the journal (file records and the list of kept
 * folders), the items the run reported, and the requests the server received. The fixture carries
 * all that state from run to run within a test.
 */
#include "syncfixture.h"
#include "testregistry.h"

#include "csync/excludedfiles.h"

using namespace Vyn;
using namespace Vyn::Test;

/**
 * A folder removed on the server while the local folder still holds files the exclude list
 * leaves out: those that may be deleted go with the folder; any other keeps the folder here,
 * said once, neither removed again nor uploaded in later runs, until the user puts something
 * that is synchronised into it.
 */
class TestExcludedLeftovers : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncFixture> f;

    /// "dir/a.txt" and "dir/sub/b.txt" synchronised (beside "keep.txt", so that not every file
    /// goes), then @p leftovers written here and "dir" removed on the server.
    void removeSyncedFolderOnServer(const QStringList &leftovers)
    {
        // The leading "]" marks a pattern whose files may be deleted along with their folder;
        // "*.tmp" below lacks it, so a match there keeps the folder. With these two, "dir/a.txt~"
        // can go and "dir/draft.tmp" cannot.
        f->engine->excludedFiles().addManualExclude(QStringLiteral("]*~"));
        f->engine->excludedFiles().addManualExclude(QStringLiteral("*.tmp"));
        f->writeRemote(QStringLiteral("keep.txt"), "keep");
        f->writeRemote(QStringLiteral("dir/a.txt"), "a");
        f->writeRemote(QStringLiteral("dir/sub/b.txt"), "b");
        // This run has to come before the removal: it puts "dir" and "dir/sub" in the journal,
        // which is how the next run can tell a folder removed on the server from one that is new
        // here.
        QVERIFY(f->sync());
        for (const QString &leftover : leftovers)
            f->writeLocal(leftover, "not synchronised");
        QVERIFY(f->remote().remove(QStringLiteral("dir")));
    }

    // True when the journal could be read and holds a valid record for the path; a failed read
    // counts as not known.
    [[nodiscard]] bool known(const QString &path) const
    {
        SyncJournalFileRecord record;
        return f->journal->getFileRecord(path, &record) && record.isValid();
    }

    /// The journal's list of folders kept here for their excluded files, sorted.
    [[nodiscard]] QStringList keptFolders() const
    {
        // A failed read yields an entry that matches no expected list, so it cannot pass for an
        // empty one.
        bool ok = false;
        QStringList kept = f->journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncKeptLocalFolders, &ok);
        kept.sort();
        return ok ? kept : QStringList{QStringLiteral("(unreadable)")};
    }

private Q_SLOTS:
    // Qt Test calls this before each data row too, so excludes, journal and server tree start
    // afresh every time.
    void init() { f = std::make_unique<SyncFixture>(); }
    void cleanup() { f.reset(); }

    // The localAfter lists leave out "keep.txt", which the test appends; it sorts after everything
    // in "dir/". Folders end in a slash there, but not in keptFolders, whose paths are used to
    // look up items.
    void folderRemovedOnServer_data()
    {
        QTest::addColumn<QStringList>("leftovers");
        QTest::addColumn<QStringList>("localAfter");
        QTest::addColumn<QStringList>("keptFolders");
        QTest::addColumn<bool>("ignoreHidden");

        QTest::newRow("only backups that may be deleted")
            << QStringList{QStringLiteral("dir/a.txt~"), QStringLiteral("dir/sub/b.txt~")} << QStringList() << QStringList()
            << false;
        QTest::newRow("an excluded file")
            << QStringList{QStringLiteral("dir/draft.tmp")}
            << QStringList{QStringLiteral("dir/"), QStringLiteral("dir/draft.tmp")} << QStringList{QStringLiteral("dir")} << false;
        // The backup could be deleted, but as "dir" stays for draft.tmp, the backup stays with it.
        QTest::newRow("an excluded file beside a backup")
            << QStringList{QStringLiteral("dir/draft.tmp"), QStringLiteral("dir/a.txt~")}
            << QStringList{QStringLiteral("dir/"), QStringLiteral("dir/a.txt~"), QStringLiteral("dir/draft.tmp")}
            << QStringList{QStringLiteral("dir")} << false;
        // The file in "dir/sub" keeps that folder and, through it, "dir": both are reported.
        QTest::newRow("an excluded file in a sub-folder")
            << QStringList{QStringLiteral("dir/sub/draft.tmp"), QStringLiteral("dir/a.txt~")}
            << QStringList{QStringLiteral("dir/"), QStringLiteral("dir/a.txt~"), QStringLiteral("dir/sub/"),
                           QStringLiteral("dir/sub/draft.tmp")}
            << QStringList{QStringLiteral("dir/sub"), QStringLiteral("dir")} << false;
        // ".notes" matches neither pattern of the helper; ignoreHidden is what leaves it out.
        QTest::newRow("a hidden file, with hidden files left out")
            << QStringList{QStringLiteral("dir/.notes")}
            << QStringList{QStringLiteral("dir/"), QStringLiteral("dir/.notes")} << QStringList{QStringLiteral("dir")} << true;
    }

    void folderRemovedOnServer()
    {
        QFETCH(QStringList, leftovers);
        QFETCH(QStringList, localAfter);
        // Hides the method of the same name within this test.
        QFETCH(QStringList, keptFolders);
        QFETCH(bool, ignoreHidden);
        // Set before the helper, which already does the first run.
        f->engine->setIgnoreHiddenFiles(ignoreHidden);
        removeSyncedFolderOnServer(leftovers);

        QVERIFY(f->sync());
        localAfter.append(QStringLiteral("keep.txt"));
        QCOMPARE(f->localPaths(), localAfter);
        QVERIFY(f->errors.isEmpty());
        // The journal forgets both folders even in the rows where they stay on disk.
        QVERIFY(!known(QStringLiteral("dir")));
        QVERIFY(!known(QStringLiteral("dir/sub")));
        for (const QString &folder : keptFolders) {
            const auto item = f->completedItem(folder);
            QVERIFY2(item, qPrintable(folder));
            // Reported with a text, yet not as a failure: the run succeeds and nothing is
            // blacklisted.
            QCOMPARE(item->_status, SyncFileItem::FileIgnored);
            QVERIFY(!item->_errorString.isEmpty());
            QVERIFY(!f->journal->errorBlacklistEntry(folder).isValid());
        }

        // Said once: the next runs neither remove the folder again nor bring it back to the server.
        f->server.clearRequests();
        QVERIFY(f->sync());
        QVERIFY(f->sync());
        QCOMPARE(f->localPaths(), localAfter);
        QVERIFY(f->completed.isEmpty());
        QVERIFY(!f->remote().contains(QStringLiteral("dir")));
        QCOMPARE(f->requestCount("MKCOL"), 0);
    }

    // Here stillKept is compared with the journal's own list, so its folders end in a slash and
    // are sorted.
    void keptFolderGoesOnceItsExcludedFilesAreGone_data()
    {
        QTest::addColumn<QStringList>("leftovers");
        QTest::addColumn<QStringList>("removed");
        QTest::addColumn<QStringList>("localAfter");
        QTest::addColumn<QStringList>("stillKept");

        QTest::newRow("emptied") << QStringList{QStringLiteral("dir/draft.tmp")} << QStringList{QStringLiteral("dir/draft.tmp")}
                                 << QStringList() << QStringList();
        QTest::newRow("a backup left, which may be deleted")
            << QStringList{QStringLiteral("dir/draft.tmp"), QStringLiteral("dir/a.txt~")} << QStringList{QStringLiteral("dir/draft.tmp")}
            << QStringList() << QStringList();
        // Without draft.tmp "dir/sub" is empty and goes; "dir" then holds a mere backup and goes
        // in the same run.
        QTest::newRow("emptied below, the folder above holding a backup")
            << QStringList{QStringLiteral("dir/sub/draft.tmp"), QStringLiteral("dir/a.txt~")}
            << QStringList{QStringLiteral("dir/sub/draft.tmp")} << QStringList() << QStringList();
        // notes.tmp still keeps "dir/sub", and so "dir" above it, although draft.tmp is gone.
        QTest::newRow("another excluded file left")
            << QStringList{QStringLiteral("dir/draft.tmp"), QStringLiteral("dir/sub/notes.tmp")}
            << QStringList{QStringLiteral("dir/draft.tmp")}
            << QStringList{QStringLiteral("dir/"), QStringLiteral("dir/sub/"), QStringLiteral("dir/sub/notes.tmp")}
            << QStringList{QStringLiteral("dir/"), QStringLiteral("dir/sub/")};
    }
    void keptFolderGoesOnceItsExcludedFilesAreGone()
    {
        QFETCH(QStringList, leftovers);
        QFETCH(QStringList, removed);
        QFETCH(QStringList, localAfter);
        QFETCH(QStringList, stillKept);
        removeSyncedFolderOnServer(leftovers);
        QVERIFY(f->sync());
        // Deleted after the run that kept the folder, so that the next run starts from a folder
        // already on the kept list.
        for (const QString &file : removed)
            QVERIFY(QFile::remove(f->localFile(file)));

        f->server.clearRequests();
        QVERIFY(f->sync());
        QVERIFY(f->errors.isEmpty());
        localAfter.append(QStringLiteral("keep.txt"));
        QCOMPARE(f->localPaths(), localAfter);
        QCOMPARE(keptFolders(), stillKept);
        QVERIFY(!f->remote().contains(QStringLiteral("dir")));
        QCOMPARE(f->requestCount("MKCOL"), 0);
        QCOMPARE(f->requestCount("PUT"), 0);
    }

    void keptFolderTakesUpWhatTheUserPutsIn()
    {
        removeSyncedFolderOnServer({QStringLiteral("dir/draft.tmp")});
        QVERIFY(f->sync());
        QVERIFY(QFile::exists(f->localFile(QStringLiteral("dir/draft.tmp"))));

        // Matches no exclude pattern, so it takes "dir" back to the server and into the journal;
        // draft.tmp stays local.
        f->writeLocal(QStringLiteral("dir/new.txt"), "new");
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(QStringLiteral("dir/new.txt")), QByteArray("new"));
        QVERIFY(!f->remote().contains(QStringLiteral("dir/draft.tmp")));
        QVERIFY(known(QStringLiteral("dir")));
        QVERIFY(f->sync());
        QCOMPARE(keptFolders(), QStringList());

        // A synchronised folder again: removed on the server once more, it goes the same way.
        QVERIFY(f->remote().remove(QStringLiteral("dir")));
        QVERIFY(f->sync());
        // new.txt was synchronised and goes with the server's folder, while draft.tmp keeps "dir"
        // a second time, and it is reported again.
        QCOMPARE(f->localPaths(), (QStringList{QStringLiteral("dir/"), QStringLiteral("dir/draft.tmp"), QStringLiteral("keep.txt")}));
        QCOMPARE(f->completedItem(QStringLiteral("dir"))->_status, SyncFileItem::FileIgnored);
    }

    void folderOfTheSameNameComesBackFromTheServer()
    {
        removeSyncedFolderOnServer({QStringLiteral("dir/draft.tmp")});
        QVERIFY(f->sync());

        // Creates "dir" anew on the server while the kept one is still here; c.txt must land
        // beside draft.tmp.
        f->writeRemote(QStringLiteral("dir/c.txt"), "c");
        QVERIFY(f->sync());
        QCOMPARE(f->localContent(QStringLiteral("dir/c.txt")), QByteArray("c"));
        QVERIFY(known(QStringLiteral("dir")));
        // Known again, the folder is synchronised as any other: it stays on the server.
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(QStringLiteral("dir/c.txt")), QByteArray("c"));
        QVERIFY(QFile::exists(f->localFile(QStringLiteral("dir/draft.tmp"))));
    }
};

VYN_TEST_CLASS(TestExcludedLeftovers)
#include "testexcludedleftovers.moc"
