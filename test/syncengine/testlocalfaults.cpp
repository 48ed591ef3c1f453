#include "faultyfilesystem.h"
#include "syncfixture.h"
#include "testregistry.h"

#include <cerrno>
#include <cstring>

using namespace Vyn;
using namespace Vyn::Test;

/**
 * Runs on a local disk that fails on purpose (FaultyFileSystem): whatever fails, the user's files
 * come first. A failed write leaves no cut-off file where the user's file is, a file changed while
 * it is sent is not stored half old on the server, a folder that cannot be read or vanishes is
 * not taken for one the user deleted, and once the disk is fine again the next run completes.
 */
class TestLocalFaults : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncFixture> f;
    QSharedPointer<FaultyFileSystem> disk;

    [[nodiscard]] bool hasRecord(const QString &path) const
    {
        SyncJournalFileRecord rec;
        return f->journal->getFileRecord(path, &rec) && rec.isValid();
    }

    /// The local paths left over by downloads that never finished.
    [[nodiscard]] QStringList partialDownloads() const
    {
        QStringList found;
        for (const QString &path : f->localPaths()) {
            if (path.endsWith(QLatin1String(".part")))
                found.append(path);
        }
        return found;
    }

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<SyncFixture>();
        disk = QSharedPointer<FaultyFileSystem>::create(f->localPath());
        SyncOptions options;
        options.setFileSystem(disk);
        f->makeEngine(options);
    }
    void cleanup()
    {
        f.reset();
        disk.reset();
    }

    void unreadableOrVanishedFolderRemovesNothing_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("error");
        QTest::newRow("folder gone while the walk reads it")
            << int(FaultyFileSystem::Operation::List) << QStringLiteral("dir") << ENOENT;
        QTest::newRow("folder that may not be read") << int(FaultyFileSystem::Operation::List) << QStringLiteral("dir") << EACCES;
        QTest::newRow("file gone between listing and examining")
            << int(FaultyFileSystem::Operation::Stat) << QStringLiteral("dir/a.txt") << ENOENT;
        QTest::newRow("file that may not be examined")
            << int(FaultyFileSystem::Operation::Stat) << QStringLiteral("dir/a.txt") << EACCES;
    }

    void unreadableOrVanishedFolderRemovesNothing()
    {
        QFETCH(int, operation);
        QFETCH(QString, path);
        QFETCH(int, error);
        f->writeLocal(QStringLiteral("dir/a.txt"), "a");
        f->writeLocal(QStringLiteral("dir/sub/b.txt"), "b");
        QVERIFY(f->sync());

        disk->fail(FaultyFileSystem::Operation(operation), path, error);
        f->server.clearRequests();
        QVERIFY(!f->sync());
        QCOMPARE(f->requestCount("DELETE"), 0);
        QCOMPARE(f->remote().content(QStringLiteral("dir/a.txt")), QByteArray("a"));
        QCOMPARE(f->remote().content(QStringLiteral("dir/sub/b.txt")), QByteArray("b"));
        QVERIFY(hasRecord(QStringLiteral("dir/a.txt")));
        const auto failed = f->completedItem(path);
        QVERIFY(failed);
        QCOMPARE(failed->_status, SyncFileItem::NormalError);

        // Readable again: nothing was lost on either side, and the next run is clean.
        disk->heal();
        QVERIFY(f->sync());
        QCOMPARE(f->requestCount("DELETE"), 0);
        QCOMPARE(f->localContent(QStringLiteral("dir/a.txt")), QByteArray("a"));
        QCOMPARE(f->remote().content(QStringLiteral("dir/sub/b.txt")), QByteArray("b"));
    }

    void fullDiskKeepsTheLocalFileAndSyncsOnceThereIsSpace()
    {
        const QByteArray before(200 * 1024, 'o');
        const QByteArray after(300 * 1024, 'n');
        f->writeRemote(QStringLiteral("changed.bin"), before);
        QVERIFY(f->sync());
        f->writeRemote(QStringLiteral("changed.bin"), after);
        f->writeRemote(QStringLiteral("dir/new.bin"), after);

        disk->fail(FaultyFileSystem::Operation::Write, QStringLiteral("*"), ENOSPC);
        QVERIFY(!f->sync());
        QVERIFY2(f->errors.join(QLatin1Char('\n')).contains(QLatin1String("no space left on the disk")),
                 qPrintable(f->errors.join(QLatin1Char('\n'))));
        // The user's file as it was, no new file cut off where it belongs, nothing half written left.
        QCOMPARE(f->localContent(QStringLiteral("changed.bin")), before);
        QVERIFY(!QFile::exists(f->localFile(QStringLiteral("dir/new.bin"))));
        QCOMPARE(partialDownloads(), QStringList());
        QCOMPARE(f->remote().content(QStringLiteral("changed.bin")), after);

        disk->heal();
        QVERIFY(f->sync());
        QCOMPARE(f->localContent(QStringLiteral("changed.bin")), after);
        QCOMPARE(f->localContent(QStringLiteral("dir/new.bin")), after);
        QCOMPARE(partialDownloads(), QStringList());
    }

    void fileThatCannotBeRemovedIsNotUploadedAgain()
    {
        f->writeLocal(QStringLiteral("kept.txt"), "kept");
        f->writeLocal(QStringLiteral("other.txt"), "other"); // not every file goes, which would ask first
        QVERIFY(f->sync());
        QVERIFY(f->remote().remove(QStringLiteral("kept.txt")));

        disk->fail(FaultyFileSystem::Operation::Remove, QStringLiteral("kept.txt"), EACCES);
        QVERIFY(!f->sync());
        const auto failed = f->completedItem(QStringLiteral("kept.txt"));
        QVERIFY(failed);
        QCOMPARE(failed->_status, SyncFileItem::NormalError);
        QVERIFY2(failed->_errorString.contains(QString::fromLocal8Bit(std::strerror(EACCES))), qPrintable(failed->_errorString));
        QVERIFY(QFile::exists(f->localFile(QStringLiteral("kept.txt"))));
        QVERIFY(!f->remote().contains(QStringLiteral("kept.txt")));

        // Held back for a while, and not taken for a new local file meanwhile.
        disk->heal();
        (void)f->sync();
        QVERIFY(!f->remote().contains(QStringLiteral("kept.txt")));
        // Once its back-off is over, it goes.
        QVERIFY(f->journal->wipeErrorBlacklist() >= 0);
        QVERIFY(f->sync());
        QVERIFY(!QFile::exists(f->localFile(QStringLiteral("kept.txt"))));
        QVERIFY(!f->remote().contains(QStringLiteral("kept.txt")));
    }

    void fileChangedWhileItIsSentIsNotStoredHalfOld_data()
    {
        QTest::addColumn<QByteArray>("edited");
        // The first edit is "second": six bytes.
        QTest::newRow("longer") << QByteArray("third version, longer");
        QTest::newRow("same size") << QByteArray("THIRD!");
        QTest::newRow("shorter") << QByteArray("3");
    }

    void fileChangedWhileItIsSentIsNotStoredHalfOld()
    {
        QFETCH(QByteArray, edited);
        f->writeLocal(QStringLiteral("a.txt"), "synced");
        QVERIFY(f->sync());
        f->writeLocal(QStringLiteral("a.txt"), "second");
        // Right after the upload has looked at the file, before it reads it, the user saves again.
        disk->after(FaultyFileSystem::Operation::Stat, QStringLiteral("a.txt"), 1,
                    [this, edited] { f->writeLocal(QStringLiteral("a.txt"), edited); });

        (void)f->sync();
        const QByteArray stored = f->remote().content(QStringLiteral("a.txt"));
        QVERIFY2(stored == "synced" || stored == "second" || stored == edited, stored.constData());

        // The next run brings the last version.
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(QStringLiteral("a.txt")), edited);
        QVERIFY(f->sync());
        QCOMPARE(f->localContent(QStringLiteral("a.txt")), edited);
    }
};

VYN_TEST_CLASS(TestLocalFaults)
#include "testlocalfaults.moc"
