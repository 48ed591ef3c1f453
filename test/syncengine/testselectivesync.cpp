#include "syncfixture.h"
#include "testregistry.h"

using namespace Vyn;
using namespace Vyn::Test;

/**
 * A synced sub-folder taken out of the sync (put on the block list) and brought back: its local
 * copy goes where nothing was changed here, what was changed or added here stays, the server
 * keeps everything; brought back, it is downloaded again without losing the local versions.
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
