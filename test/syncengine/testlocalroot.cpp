#include "syncfixture.h"
#include "testregistry.h"

using namespace Vyn;
using namespace Vyn::Test;

/**
 * The sync folder itself moved away or deleted while the client runs, and an empty folder made
 * at its place: the folder that went keeps its files, the server keeps everything, and the new
 * folder is filled from the server instead of the runs failing until the program restarts.
 */
class TestLocalRoot : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncFixture> f;

    QString movedPath() const { return f->localDir.path() + QStringLiteral("-moved"); }

private Q_SLOTS:
    void init() { f = std::make_unique<SyncFixture>(); }
    void cleanup()
    {
        QDir(movedPath()).removeRecursively();
        f.reset();
    }

    void rootReplacedByAnEmptyFolder_data()
    {
        QTest::addColumn<bool>("deleted");
        QTest::newRow("moved away") << false;
        QTest::newRow("deleted") << true;
    }

    void rootReplacedByAnEmptyFolder()
    {
        QFETCH(bool, deleted);
        f->writeRemote(QStringLiteral("a.txt"), "a");
        f->writeRemote(QStringLiteral("dir/b.txt"), "b");
        f->writeLocal(QStringLiteral("mine.txt"), "mine");
        QVERIFY(f->sync());
        QVERIFY(f->remote().contains(QStringLiteral("mine.txt")));

        const QString root = f->localDir.path();
        QDir(movedPath()).removeRecursively();
        QVERIFY(QDir().rename(root, movedPath()));
        if (deleted)
            QVERIFY(QDir(movedPath()).removeRecursively());
        // The folder gone: the run says so and changes nothing.
        QVERIFY(!f->sync());
        QVERIFY(QDir().mkdir(root));

        f->server.clearRequests();
        QVERIFY2(f->sync(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        QCOMPARE(f->requestCount("DELETE") + f->requestCount("MOVE") + f->requestCount("PUT"), 0);
        QCOMPARE(f->localContent(QStringLiteral("a.txt")), QByteArray("a"));
        QCOMPARE(f->localContent(QStringLiteral("dir/b.txt")), QByteArray("b"));
        QCOMPARE(f->localContent(QStringLiteral("mine.txt")), QByteArray("mine"));
        if (!deleted)
            QCOMPARE(readFile(movedPath() + QStringLiteral("/mine.txt")), QByteArray("mine"));

        // The new journal goes on: a change here travels as usual.
        f->writeLocal(QStringLiteral("later.txt"), "later");
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(QStringLiteral("later.txt")), QByteArray("later"));
    }
};

VYN_TEST_CLASS(TestLocalRoot)
#include "testlocalroot.moc"
