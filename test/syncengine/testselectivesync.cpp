#include "syncfixture.h"
#include "testregistry.h"

#include "racyedit.h"

using namespace Vyn;
using namespace Vyn::Test;

/**
 * A synced sub-folder taken out of the sync (put on the block list) and brought back: its local
 * copy goes where nothing was changed here, what was changed or added here stays, the server
 * keeps everything; brought back, it is downloaded again without losing the local versions.
 * A folder left out on one side that meets a file of its name on the other loses nothing either.
 */
class TestSelectiveSync : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncFixture> f;

    void setBlockList(const QStringList &list)
    {
        QVERIFY(f->journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, list));
    }

    /// A synced folder "sub" with files at two levels and a file beside it.
    void syncSubFolder()
    {
        f->writeRemote(QStringLiteral("keep.txt"), "keep");
        f->writeRemote(QStringLiteral("sub/one.txt"), "one");
        f->writeRemote(QStringLiteral("sub/two.txt"), "two");
        f->writeRemote(QStringLiteral("sub/deep/three.txt"), "three");
        QVERIFY(f->sync());
        QCOMPARE(f->localContent(QStringLiteral("sub/deep/three.txt")), QByteArray("three"));
    }

    /// The local folder (ending in "/") or file whose name begins with @p prefix, or an empty text.
    QString localPathStartingWith(const QString &prefix) const
    {
        for (const QString &path : f->localPaths()) {
            if (path.startsWith(prefix) && path.count(QLatin1Char('/')) <= prefix.count(QLatin1Char('/')) + 1)
                return path;
        }
        return {};
    }

    [[nodiscard]] int changingRequests() const
    {
        return f->requestCount("PUT") + f->requestCount("DELETE") + f->requestCount("MOVE") + f->requestCount("MKCOL");
    }

private Q_SLOTS:
    void init() { f = std::make_unique<SyncFixture>(); }
    void cleanup() { f.reset(); }

    void deselectedFolderLeavesOnlyLocalChanges()
    {
        syncSubFolder();
        f->writeLocal(QStringLiteral("sub/two.txt"), "two, edited here");
        f->writeLocal(QStringLiteral("sub/deep/new.txt"), "new here");
        setBlockList({QStringLiteral("sub/")});
        f->server.clearRequests();
        QVERIFY(f->sync());

        // Unchanged copies go; the edited and the new file stay, with the folders that hold them.
        QCOMPARE(f->localPaths(), QStringList({QStringLiteral("keep.txt"), QStringLiteral("sub/"),
                                               QStringLiteral("sub/deep/"), QStringLiteral("sub/deep/new.txt"),
                                               QStringLiteral("sub/two.txt")}));
        QCOMPARE(f->localContent(QStringLiteral("sub/two.txt")), QByteArray("two, edited here"));
        // The server is not touched: its folder is only left out here.
        QCOMPARE(f->requestCount("PUT") + f->requestCount("DELETE") + f->requestCount("MOVE") + f->requestCount("MKCOL"), 0);
        QCOMPARE(f->remote().content(QStringLiteral("sub/two.txt")), QByteArray("two"));
        QVERIFY(f->remote().contains(QStringLiteral("sub/one.txt")));
        // Nothing of the folder is recorded any more.
        SyncJournalFileRecord record;
        QVERIFY(f->journal->getFileRecord(QByteArrayLiteral("sub/one.txt"), &record));
        QVERIFY(!record.isValid());

        // A later run changes nothing more.
        QVERIFY(f->sync());
        QCOMPARE(f->localContent(QStringLiteral("sub/deep/new.txt")), QByteArray("new here"));

        // Brought back: the server's files come down again and no local version is lost.
        setBlockList({});
        QVERIFY(f->journal->schedulePathForRemoteDiscovery(QByteArrayLiteral("sub")));
        QVERIFY(f->sync());
        QCOMPARE(f->localContent(QStringLiteral("sub/one.txt")), QByteArray("one"));
        QCOMPARE(f->localContent(QStringLiteral("sub/deep/three.txt")), QByteArray("three"));
        QCOMPARE(f->remote().content(QStringLiteral("sub/deep/new.txt")), QByteArray("new here"));
        QStringList contents;
        for (const QString &path : f->localPaths()) {
            if (path.startsWith(QLatin1String("sub/two")))
                contents << QString::fromUtf8(f->localContent(path));
        }
        contents.sort();
        QCOMPARE(contents, QStringList({QStringLiteral("two"), QStringLiteral("two, edited here")}));
    }

    void deselectedUnchangedFolderGoesWhole()
    {
        syncSubFolder();
        setBlockList({QStringLiteral("sub/")});
        QVERIFY(f->sync());
        QCOMPARE(f->localPaths(), QStringList({QStringLiteral("keep.txt")}));
        QVERIFY(f->remote().contains(QStringLiteral("sub/deep/three.txt")));
    }

    void deselectedFileEditedInItsRecordedTick_data()
    {
        QTest::addColumn<bool>("checksums");
        QTest::addColumn<bool>("recordedChecksum");
        QTest::addColumn<bool>("edited");
        QTest::addColumn<bool>("removed");
        QTest::newRow("edited, checksums") << true << true << true << false;
        QTest::newRow("edited, no checksums") << false << true << true << false;
        QTest::newRow("unchanged, checksums") << true << true << false << true;
        QTest::newRow("unchanged, no checksums") << false << true << false << true;
        // Nothing to compare the content with: it may hold an edit, and stays.
        QTest::newRow("unchanged, record without a checksum") << false << false << false << false;
    }

    void deselectedFileEditedInItsRecordedTick()
    {
        // Saved again within the clock tick of its record, a file shows the recorded size and
        // time: only its content tells whether it is still what the server holds.
        QFETCH(bool, checksums);
        QFETCH(bool, recordedChecksum);
        QFETCH(bool, edited);
        QFETCH(bool, removed);
        f->server.setChecksumTypes(checksums ? QStringList{QStringLiteral("SHA1")} : QStringList());
        f->account->setCapabilities(f->server.capabilities().toVariantMap());
        const QString path = f->localFile(QStringLiteral("sub/doc.txt"));
        QVERIFY(QDir(f->localPath()).mkdir(QStringLiteral("sub")));
        QVERIFY(writeFile(path, "version 1")); // modified now
        QVERIFY(f->sync());
        if (!recordedChecksum) {
            SyncJournalFileRecord record;
            QVERIFY(f->journal->getFileRecord(QByteArrayLiteral("sub/doc.txt"), &record));
            record._checksumHeader.clear();
            QVERIFY(f->journal->setFileRecord(record));
        }
        if (edited)
            QVERIFY(racyEdit(path, "version 2"));

        setBlockList({QStringLiteral("sub/")});
        QVERIFY(f->sync());
        QCOMPARE(!QFile::exists(path), removed);
        if (!removed)
            QCOMPARE(f->localContent(QStringLiteral("sub/doc.txt")), edited ? QByteArray("version 2") : QByteArray("version 1"));
        QCOMPARE(f->remote().content(QStringLiteral("sub/doc.txt")), QByteArray("version 1"));
    }

    void localFileNamedLikeLeftOutServerFolder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("top level") << QStringLiteral("sub");
        // Its parent is unchanged on the server: only a listing of it shows the folder.
        QTest::newRow("below an unchanged folder") << QStringLiteral("a/sub");
    }

    void localFileNamedLikeLeftOutServerFolder()
    {
        QFETCH(QString, folder);
        f->writeRemote(QStringLiteral("a/keep.txt"), "keep");
        f->writeRemote(folder + QStringLiteral("/one.txt"), "one");
        QVERIFY(f->sync());
        setBlockList({folder + QLatin1Char('/')});
        QVERIFY(f->sync());
        QVERIFY(!QFile::exists(f->localFile(folder)));
        QVERIFY(f->sync());

        // A file made here under the folder's name can take no place on the server: it stays here,
        // not uploaded, and the run says why, the same on every run, without trying again.
        f->writeLocal(folder, "a file of mine");
        for (int run = 0; run < 2; ++run) {
            f->server.clearRequests();
            QVERIFY(f->sync());
            QCOMPARE(changingRequests(), 0);
            const auto item = f->completedItem(folder);
            QVERIFY(item);
            QCOMPARE(item->_status, SyncFileItem::FileIgnored);
            QVERIFY2(item->_errorString.contains(QLatin1String("server has a folder of this name")), qPrintable(item->_errorString));
            QCOMPARE(f->journal->errorBlackListEntryCount(), 0);
            QCOMPARE(f->localContent(folder), QByteArray("a file of mine"));
            QCOMPARE(f->remote().content(folder + QStringLiteral("/one.txt")), QByteArray("one"));
        }

        // Taken back into the sync: the folder comes down and the file is kept beside it.
        setBlockList({});
        QVERIFY(f->journal->schedulePathForRemoteDiscovery(folder));
        QVERIFY(f->sync());
        QCOMPARE(f->completedItem(folder)->_status, SyncFileItem::Success);
        QCOMPARE(f->localContent(folder + QStringLiteral("/one.txt")), QByteArray("one"));
        const QString copy = localPathStartingWith(folder + QStringLiteral(" (conflicted copy"));
        QVERIFY2(!copy.isEmpty(), qPrintable(f->localPaths().join(QLatin1Char(' '))));
        QCOMPARE(f->localContent(copy), QByteArray("a file of mine"));
        QCOMPARE(f->conflictCopiesReported(), QStringList{copy});
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(copy), QByteArray("a file of mine"));
    }

    void syncedFileReplacedByLeftOutFolderOnServer_data()
    {
        QTest::addColumn<bool>("edited");
        QTest::newRow("unchanged here: goes as on the server") << false;
        QTest::newRow("edited here: stays") << true;
    }

    void syncedFileReplacedByLeftOutFolderOnServer()
    {
        QFETCH(bool, edited);
        f->writeRemote(QStringLiteral("other.txt"), "other");
        f->writeRemote(QStringLiteral("sub"), "a file");
        QVERIFY(f->sync());
        setBlockList({QStringLiteral("sub/")});
        QVERIFY(f->remote().remove(QStringLiteral("sub")));
        f->writeRemote(QStringLiteral("sub/one.txt"), "one");
        if (edited)
            f->writeLocal(QStringLiteral("sub"), "a file, edited here");
        f->server.clearRequests();
        QVERIFY(f->sync());
        QCOMPARE(changingRequests(), 0);
        QCOMPARE(QFile::exists(f->localFile(QStringLiteral("sub"))), edited);
        if (edited)
            QCOMPARE(f->localContent(QStringLiteral("sub")), QByteArray("a file, edited here"));
        QCOMPARE(f->remote().content(QStringLiteral("sub/one.txt")), QByteArray("one"));
    }

    void renamedToNameOfLeftOutServerFolder_data()
    {
        QTest::addColumn<QString>("synced");
        QTest::addColumn<QString>("content"); ///< a file in it, for a folder
        QTest::newRow("file") << QStringLiteral("keep.txt") << QString();
        QTest::newRow("folder") << QStringLiteral("x") << QStringLiteral("x/in.txt");
    }

    void renamedToNameOfLeftOutServerFolder()
    {
        QFETCH(QString, synced);
        QFETCH(QString, content);
        f->writeRemote(QStringLiteral("other.txt"), "other");
        f->writeRemote(QStringLiteral("x/in.txt"), "in x");
        syncSubFolder();
        setBlockList({QStringLiteral("sub/")});
        QVERIFY(f->sync());
        const QString file = content.isEmpty() ? synced : content;
        const QByteArray data = f->remote().content(file);
        const QString renamedFile = QStringLiteral("sub") + file.mid(synced.size());

        // Renamed here to a name that is not synchronised: the server keeps it under its old name
        // (taken for removed, it would be gone there) until the name is put right.
        QVERIFY(QDir(f->localPath()).rename(synced, QStringLiteral("sub")));
        f->server.clearRequests();
        QVERIFY(f->sync());
        QCOMPARE(changingRequests(), 0);
        QCOMPARE(f->remote().content(file), data);
        QCOMPARE(f->localContent(renamedFile), data);
        QCOMPARE(f->completedItem(QStringLiteral("sub"))->_status, SyncFileItem::FileIgnored);

        QVERIFY(QDir(f->localPath()).rename(QStringLiteral("sub"), QStringLiteral("kept")));
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(QStringLiteral("kept") + file.mid(synced.size())), data);
        QVERIFY(!f->remote().contains(synced));
    }

    void leftOutFolderReplacedByServerFile()
    {
        syncSubFolder();
        f->writeLocal(QStringLiteral("sub/two.txt"), "two, edited here");
        f->writeLocal(QStringLiteral("sub/deep/new.txt"), "new here");
        setBlockList({QStringLiteral("sub/")});
        QVERIFY(f->sync());
        QVERIFY(f->remote().remove(QStringLiteral("sub")));
        f->writeRemote(QStringLiteral("sub"), "now a file");

        // The file comes down; what was kept here of the folder moves aside, whole, and goes up.
        QVERIFY(f->sync());
        QCOMPARE(f->completedItem(QStringLiteral("sub"))->_status, SyncFileItem::Success);
        QCOMPARE(f->conflictCopiesReported().size(), 0);
        QCOMPARE(f->localContent(QStringLiteral("sub")), QByteArray("now a file"));
        const QString copy = localPathStartingWith(QStringLiteral("sub (conflicted copy"));
        QVERIFY2(copy.endsWith(QLatin1Char('/')), qPrintable(f->localPaths().join(QLatin1Char(' '))));
        QCOMPARE(f->localContent(copy + QStringLiteral("two.txt")), QByteArray("two, edited here"));
        QCOMPARE(f->localContent(copy + QStringLiteral("deep/new.txt")), QByteArray("new here"));
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(copy + QStringLiteral("deep/new.txt")), QByteArray("new here"));
        QCOMPARE(f->remote().content(QStringLiteral("sub")), QByteArray("now a file"));

        // Settled: nothing more to do.
        f->server.clearRequests();
        QVERIFY(f->sync());
        QCOMPARE(changingRequests() + f->requestCount("GET"), 0);
    }



    void folderHoldingLeftOutFolderRemovedOnServer()
    {
        f->writeRemote(QStringLiteral("other.txt"), "other");
        f->writeRemote(QStringLiteral("a/keep.txt"), "keep");
        f->writeRemote(QStringLiteral("a/b/sub/one.txt"), "one");
        QVERIFY(f->sync());
        f->writeLocal(QStringLiteral("a/b/sub/one.txt"), "one, edited here");
        setBlockList({QStringLiteral("a/b/sub/")});
        QVERIFY(f->sync());
        QVERIFY(f->remote().remove(QStringLiteral("a")));

        // What the server had goes; the edit made here stays, with the folders that hold it, and
        // the run says so, the same on every run, without failing or trying again.
        for (int run = 0; run < 2; ++run) {
            f->server.clearRequests();
            QVERIFY(f->sync());
            QCOMPARE(changingRequests(), 0);
            QCOMPARE(f->localPaths(), QStringList({QStringLiteral("a/"), QStringLiteral("a/b/"), QStringLiteral("a/b/sub/"),
                                                   QStringLiteral("a/b/sub/one.txt"), QStringLiteral("other.txt")}));
            const auto item = f->completedItem(QStringLiteral("a/b/sub"));
            QVERIFY(item);
            QCOMPARE(item->_status, SyncFileItem::FileIgnored);
            QVERIFY2(item->_errorString.contains(QLatin1String("\"a\" was removed on the server")), qPrintable(item->_errorString));
            QCOMPARE(f->journal->errorBlackListEntryCount(), 0);
        }

        // Once the user took what was left, the folders go too.
        QVERIFY(QDir(f->localFile(QStringLiteral("a/b/sub"))).removeRecursively());
        QVERIFY(f->sync());
        QCOMPARE(f->localPaths(), QStringList({QStringLiteral("other.txt")}));
    }

    void deselectingEveryFileIsNoMassDeletion()
    {
        f->writeRemote(QStringLiteral("all/one.txt"), "one");
        f->writeRemote(QStringLiteral("all/two.txt"), "two");
        QVERIFY(f->sync());
        setBlockList({QStringLiteral("all/")});
        QSignalSpy asked(f->engine.get(), &SyncEngine::aboutToRemoveAllFiles);
        QVERIFY(f->sync());
        QCOMPARE(asked.size(), 0);
        QCOMPARE(f->localPaths(), QStringList());
        QCOMPARE(f->remote().content(QStringLiteral("all/two.txt")), QByteArray("two"));
    }
};

VYN_TEST_CLASS(TestSelectiveSync)
#include "testselectivesync.moc"
