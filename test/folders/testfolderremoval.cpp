#include "folderfixture.h"
#include "testfiles.h"
#include "testregistry.h"

#include "csync/syncjournaldb.h"
#include "davtree.h"
#include "serverfault.h"

#include <QDirIterator>
#include <QSignalSpy>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;

/**
 * Removing a folder connection: the journal goes, and with it the partial downloads it kept to
 * resume later; the user's files stay, whatever a record of the journal names.
 */
class TestFolderRemoval : public QObject
{
    Q_OBJECT

    static bool runOnce(Folder *folder)
    {
        QSignalSpy finished(folder, &Folder::syncFinished);
        folder->startSync();
        return finished.wait(10000);
    }

    /// The partial downloads below @p root, relative to it.
    static QStringList partFiles(const QString &root)
    {
        QStringList found;
        QDirIterator it(root, {QStringLiteral(".~sync-*")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            found.append(QDir(root).relativeFilePath(it.next()));
        found.sort();
        return found;
    }

private Q_SLOTS:
    void cleanup()
    {
        FolderMan::resetInstance();
        // What the fixture's account let go of later goes now, not with the program.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void keptPartialDownloadsGoWithTheFolder()
    {
        FolderFixture fx;
        QVERIFY(fx.folder);
        fx.folder->disconnectFolderWatcher();
        const QByteArray big(1536 * 1024, 'b');
        fx.server.davTree()->addFile(QStringLiteral("dir/big.bin"), big);
        fx.server.davTree()->addFile(QStringLiteral("big.bin"), big);
        // Only the file in the sub-folder breaks off: a broken connection stops the run from
        // starting further downloads, so with both faulty the second might never begin.
        fx.server.addFault(ServerFault::dropReply().on("GET", fx.server.davPrefix() + QStringLiteral("dir/big.bin")));

        QVERIFY(runOnce(fx.folder));
        QCOMPARE(fx.folder->downloadInfoCount(), 1);
        const QStringList kept = partFiles(fx.folder->path());
        QCOMPARE(kept.size(), 1);
        QVERIFY2(kept.first().startsWith(QStringLiteral("dir/")), qPrintable(kept.first()));

        FolderMan::instance()->removeFolder(fx.folder);
        QCOMPARE(partFiles(QDir(fx.dir.path()).filePath(QStringLiteral("sync"))), QStringList());
    }

    // Records that name anything but a partial download of the folder (written by another
    // version, or damaged) go, and the files they name stay.
    void onlyPartialDownloadsAreRemoved()
    {
        FolderFixture fx;
        QVERIFY(fx.folder);
        fx.folder->disconnectFolderWatcher();
        const QString root = fx.folder->path();
        const QString outside = fx.dir.filePath(QStringLiteral(".~sync-x.1.part"));
        const struct {
            const char *file;
            const char *part;
        } records[] = {
            {"a.txt", "a.txt"}, // the file itself
            {"b.txt", "notes.txt"},
            {"c.txt", "../.~sync-x.1.part"}, // outside the folder
            {"d.txt", "sub/.~sync-d.txt.2.part"}, // not beside its file
            {"sub/e.txt", "sub/../.~sync-e.txt.3.part"},
            {"f.txt", ".~sync-f.txt.4.part"}, // ours
        };
        for (const auto &record : records) {
            SyncJournalDb::DownloadInfo info;
            info._file = QString::fromLatin1(record.file);
            info._tmpfile = QString::fromLatin1(record.part);
            info._etag = "etag";
            info._valid = true;
            QVERIFY(fx.folder->journalDb().setDownloadInfo(info._file, info));
            QVERIFY(writeFile(QDir::cleanPath(root + info._tmpfile)));
        }

        QCOMPARE(fx.folder->slotDiscardDownloadProgress(), int(std::size(records)));
        QCOMPARE(fx.folder->downloadInfoCount(), 0);
        for (const char *kept : {"a.txt", "notes.txt", "sub/.~sync-d.txt.2.part", ".~sync-e.txt.3.part"})
            QVERIFY2(QFile::exists(root + QLatin1String(kept)), kept);
        QVERIFY(QFile::exists(outside));
        QVERIFY(!QFile::exists(root + QStringLiteral(".~sync-f.txt.4.part")));
    }

    void partialDownloadOfARunningSyncGoesWithTheFolder()
    {
        FolderFixture fx;
        QVERIFY(fx.folder);
        fx.folder->disconnectFolderWatcher();
        fx.server.davTree()->addFile(QStringLiteral("big.bin"), QByteArray(1536 * 1024, 'b'));
        fx.server.addFault(ServerFault::hang().onPrefix("GET", fx.server.davPrefix()));
        const QString root = fx.folder->path();

        fx.folder->startSync();
        QTRY_VERIFY_WITH_TIMEOUT(!partFiles(root).isEmpty(), 10000);
        QPointer<Folder> guard = fx.folder;
        FolderMan::instance()->removeFolder(fx.folder);
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 10000);
        QCOMPARE(partFiles(root), QStringList());
    }
};

VYN_TEST_CLASS(TestFolderRemoval)
#include "testfolderremoval.moc"
