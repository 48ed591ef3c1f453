#include "syncfixture.h"
#include "testregistry.h"

using namespace Vyn;
using namespace Vyn::Test;

/**
 * What the server does not permit is not tried: no uploads into a folder the user may not add
 * to, files the user may not delete come back, and changes to files the user may not write are
 * kept aside while the server's version returns.
 */
class TestRemotePermissions : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncFixture> f;

    [[nodiscard]] int requestCount(const QByteArray &method) const { return f->requestCount(method); }

private Q_SLOTS:
    void init() { f = std::make_unique<SyncFixture>(); }
    void cleanup() { f.reset(); }

    void nothingNewGoesIntoAFolderWithoutCreatePermission()
    {
        f->writeRemote(QStringLiteral("Shared/theirs.txt"), "theirs");
        f->remote().setPermissions(QStringLiteral("Shared"), QStringLiteral("RGDNV"));
        f->writeLocal(QStringLiteral("Open/mine.txt"), "allowed");
        QVERIFY(f->sync());

        f->writeLocal(QStringLiteral("Shared/new.txt"), "not allowed");
        f->writeLocal(QStringLiteral("Shared/sub/deep.txt"), "not allowed either");
        for (int run = 0; run < 2; ++run) {
            f->server.clearRequests();
            f->sync();
            QCOMPARE(requestCount("PUT"), 0);
            QCOMPARE(requestCount("MKCOL"), 0);
            const auto item = f->completedItem(QStringLiteral("Shared/new.txt"));
            QVERIFY(item);
            QCOMPARE(item->_status, SyncFileItem::NormalError);
            QVERIFY(!item->_errorString.isEmpty());
            QVERIFY(f->completedItem(QStringLiteral("Shared/sub"))->hasErrorStatus());
            // The local files stay as they are.
            QCOMPARE(f->localContent(QStringLiteral("Shared/new.txt")), QByteArray("not allowed"));
            QCOMPARE(f->localContent(QStringLiteral("Shared/sub/deep.txt")), QByteArray("not allowed either"));
            QVERIFY(!f->remote().contains(QStringLiteral("Shared/new.txt")));
            // Where adding is allowed, it goes on.
            QCOMPARE(f->remote().content(QStringLiteral("Open/mine.txt")), QByteArray("allowed"));
        }
    }

    void whatMayNotBeDeletedIsRestored()
    {
        f->writeRemote(QStringLiteral("Team/keep.txt"), "keep me");
        f->writeRemote(QStringLiteral("Team/free.txt"), "free");
        f->writeRemote(QStringLiteral("Fixed/inner/a.txt"), "a");
        f->writeRemote(QStringLiteral("other.txt"), "other");
        f->remote().setPermissions(QStringLiteral("Team/keep.txt"), QStringLiteral("RGNVW"));
        f->remote().setPermissions(QStringLiteral("Fixed"), QStringLiteral("RGNVCK"));
        QVERIFY(f->sync());

        QVERIFY(QDir(f->localFile(QStringLiteral("Team"))).removeRecursively());
        QVERIFY(QDir(f->localFile(QStringLiteral("Fixed"))).removeRecursively());
        f->server.clearRequests();
        QVERIFY(f->sync());

        // The file that may be deleted is; the one that may not, and its folder, come back.
        QVERIFY(!f->remote().contains(QStringLiteral("Team/free.txt")));
        QCOMPARE(f->localContent(QStringLiteral("Team/keep.txt")), QByteArray("keep me"));
        QCOMPARE(f->completedItem(QStringLiteral("Team/keep.txt"))->_status, SyncFileItem::Restoration);
        QVERIFY(f->remote().contains(QStringLiteral("Team/keep.txt")));
        // A folder that may not be deleted comes back whole.
        QCOMPARE(f->localContent(QStringLiteral("Fixed/inner/a.txt")), QByteArray("a"));
        QVERIFY(f->remote().contains(QStringLiteral("Fixed/inner/a.txt")));
        QCOMPARE(requestCount("DELETE"), 1);

        // Nothing left to do.
        f->server.clearRequests();
        QVERIFY(f->sync());
        QCOMPARE(requestCount("DELETE") + requestCount("GET") + requestCount("PUT"), 0);
    }

    void aMoveTheServerRefusesRestoresTheFile_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("uploaded"); // whether the moved file may go up as a new one
        // Neither renamed nor moved out of a read-only share.
        QTest::newRow("renamed in a read-only folder") << QStringLiteral("Share/x.txt") << QStringLiteral("Share/y.txt") << false;
        QTest::newRow("moved out of a read-only folder") << QStringLiteral("Share/x.txt") << QStringLiteral("Open/x.txt") << true;
        // Moved into a folder that takes no new files: the server's file is not removed.
        QTest::newRow("moved into a folder without create permission") << QStringLiteral("Open/a.txt")
                                                                       << QStringLiteral("Share/a.txt") << false;
    }
    void aMoveTheServerRefusesRestoresTheFile()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, uploaded);
        f->writeRemote(QStringLiteral("Share/x.txt"), "shared with me");
        f->writeRemote(QStringLiteral("Open/a.txt"), "mine");
        f->remote().setPermissions(QStringLiteral("Share"), QStringLiteral("RG"));
        f->remote().setPermissions(QStringLiteral("Share/x.txt"), QStringLiteral("RG"));
        QVERIFY(f->sync());
        const QByteArray content = f->localContent(from);

        QVERIFY(QDir(f->localPath()).rename(from, to));
        for (int run = 0; run < 2; ++run) {
            f->server.clearRequests();
            f->sync();
            QCOMPARE(requestCount("MOVE"), 0);
            QCOMPARE(requestCount("DELETE"), 0);
            // The server keeps its file, and it is back under its name; the moved one stays.
            QCOMPARE(f->remote().content(from), content);
            QCOMPARE(f->localContent(from), content);
            QCOMPARE(f->localContent(to), content);
            if (uploaded) {
                QCOMPARE(f->remote().content(to), content);
            } else {
                QVERIFY(!f->remote().contains(to));
                QVERIFY(f->completedItem(to));
                QVERIFY(f->completedItem(to)->hasErrorStatus());
            }
            if (run == 1)
                QCOMPARE(requestCount("GET") + requestCount("PUT"), 0);
        }
    }

    void aFolderMoveTheServerRefusesRestoresTheFolder()
    {
        f->writeRemote(QStringLiteral("Share/sub/x.txt"), "shared with me");
        f->remote().setPermissions(QStringLiteral("Share"), QStringLiteral("RG"));
        f->remote().setPermissions(QStringLiteral("Share/sub"), QStringLiteral("RG"));
        f->remote().setPermissions(QStringLiteral("Share/sub/x.txt"), QStringLiteral("RG"));
        QVERIFY(f->sync());

        QVERIFY(QDir(f->localPath()).rename(QStringLiteral("Share/sub"), QStringLiteral("Share/renamed")));
        f->writeRemote(QStringLiteral("Share/sub/x.txt"), "shared with me, changed");
        for (int run = 0; run < 3; ++run) {
            f->server.clearRequests();
            f->sync();
            QCOMPARE(requestCount("MOVE") + requestCount("DELETE") + requestCount("PUT") + requestCount("MKCOL"), 0);
            // The server's folder is back with its latest content; the renamed one stays as it was.
            QCOMPARE(f->localContent(QStringLiteral("Share/sub/x.txt")), QByteArray("shared with me, changed"));
            QCOMPARE(f->localContent(QStringLiteral("Share/renamed/x.txt")), QByteArray("shared with me"));
            QVERIFY(!f->remote().contains(QStringLiteral("Share/renamed")));
        }
        QVERIFY(f->completedItem(QStringLiteral("Share/renamed"))->hasErrorStatus());
    }

    void changeToReadOnlyFileIsKeptAside()
    {
        f->writeRemote(QStringLiteral("ro.txt"), "server version");
        f->remote().setPermissions(QStringLiteral("ro.txt"), QStringLiteral("RGDNV"));
        QVERIFY(f->sync());

        f->writeLocal(QStringLiteral("ro.txt"), "my local edit");
        f->server.clearRequests();
        QVERIFY(f->sync());

        QCOMPARE(requestCount("PUT"), 0);
        QCOMPARE(f->localContent(QStringLiteral("ro.txt")), QByteArray("server version"));
        QCOMPARE(f->remote().content(QStringLiteral("ro.txt")), QByteArray("server version"));
        QCOMPARE(f->completedItem(QStringLiteral("ro.txt"))->_status, SyncFileItem::Success);
        QCOMPARE(f->conflictCopiesReported().size(), 1);
        QStringList copies;
        for (const QString &path : f->localPaths()) {
            if (path != QLatin1String("ro.txt"))
                copies << path;
        }
        QCOMPARE(copies.size(), 1);
        QCOMPARE(f->localContent(copies.first()), QByteArray("my local edit"));
    }
};

VYN_TEST_CLASS(TestRemotePermissions)
#include "testremotepermissions.moc"
