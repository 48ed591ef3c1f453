#include "fulldiskvfs.h"
#include "syncfixture.h"
#include "testregistry.h"

using namespace Vyn;
using namespace Vyn::Test;

/**
 * A journal that refuses writes fails the items it could not record and the run, which says
 * why; nothing is lost, and the next run with a working journal records what was done.
 */
class TestJournalWrites : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncFixture> f;
    std::unique_ptr<FullDiskVfs> disk; ///< outlives the journal, which may use it

    /// Syncs a folder with one file, then makes the new @p file on the side an @p upload or a
    /// download takes it from; returns its content.
    QByteArray newFileAfterASync(const QString &file, bool upload)
    {
        f->writeRemote(QStringLiteral("dir/old.txt"), "old");
        [this] { QVERIFY(f->sync()); }();
        const QByteArray content = upload ? "local text" : "server text";
        if (upload)
            f->writeLocal(file, content);
        else
            f->writeRemote(file, content);
        return content;
    }

private Q_SLOTS:
    void init() { f = std::make_unique<SyncFixture>(); }
    void cleanup()
    {
        f.reset();
        disk.reset();
    }

    void aRefusedJournalWriteFailsTheRun_data()
    {
        QTest::addColumn<SyncJournalDb::WriteFailure>("failure");
        QTest::addColumn<bool>("upload");
        QTest::addColumn<SyncFileItem::Status>("itemStatus");
        QTest::addColumn<QString>("says");
        // A refused write fails its item; a refused commit comes after the items are done.
        const QString readOnly = QStringLiteral("read-only");
        const QString couldNot = QStringLiteral("Could not write the sync journal");
        QTest::newRow("read-only, upload") << SyncJournalDb::WriteFailure::ReadOnly << true << SyncFileItem::FatalError << readOnly;
        QTest::newRow("read-only, download") << SyncJournalDb::WriteFailure::ReadOnly << false << SyncFileItem::FatalError << readOnly;
        QTest::newRow("commit, upload") << SyncJournalDb::WriteFailure::Commits << true << SyncFileItem::Success << couldNot;
        QTest::newRow("commit, download") << SyncJournalDb::WriteFailure::Commits << false << SyncFileItem::Success << couldNot;
    }
    void aRefusedJournalWriteFailsTheRun()
    {
        QFETCH(SyncJournalDb::WriteFailure, failure);
        QFETCH(bool, upload);
        QFETCH(SyncFileItem::Status, itemStatus);
        QFETCH(QString, says);
        const QString file = QStringLiteral("dir/file.txt");
        const QByteArray content = newFileAfterASync(file, upload);
        if (QTest::currentTestFailed())
            return;

        f->journal->setWriteFailureForTesting(failure);
        QVERIFY(!f->sync());
        const auto item = f->completedItem(file);
        QVERIFY(item);
        QCOMPARE(item->_status, itemStatus);
        QCOMPARE(f->errors.size(), 1);
        QVERIFY2(f->errors.first().contains(says), qPrintable(f->errors.first()));
        if (itemStatus != SyncFileItem::Success)
            QVERIFY2(item->_errorString.contains(says), qPrintable(item->_errorString));

        // The transfer itself happened; with the journal back, the next run takes both sides
        // for equal and records them, without a conflict or another transfer.
        f->journal->setWriteFailureForTesting(SyncJournalDb::WriteFailure::None);
        QCOMPARE(f->remote().content(file), content);
        QCOMPARE(f->localContent(file), content);
        f->server.clearRequests();
        QVERIFY(f->sync());
        QVERIFY(f->errors.isEmpty());
        QCOMPARE(f->server.requests("PUT", f->server.davPrefix() + file).size(), 0);
        QCOMPARE(f->server.requests("GET", f->server.davPrefix() + file).size(), 0);
        QCOMPARE(f->localPaths(), QStringList({QStringLiteral("dir/"), file, QStringLiteral("dir/old.txt")}));
        SyncJournalFileRecord record;
        QVERIFY(f->journal->getFileRecord(file, &record));
        QVERIFY(record.isValid());
    }

    void aConflictCopyIsNeverMadeWithoutItsRecord()
    {
        // A run that cannot record the conflict leaves the local version where it is; the next
        // one makes the copy, known as a conflict copy from the start and uploaded as one.
        const QString file = QStringLiteral("dir/report.txt");
        f->writeRemote(file, "base");
        QVERIFY(f->sync());
        f->writeLocal(file, "local edit");
        f->writeRemote(file, "server edit");

        f->journal->setWriteFailureForTesting(SyncJournalDb::WriteFailure::ReadOnly);
        QVERIFY(!f->sync());
        QCOMPARE(f->completedItem(file)->_status, SyncFileItem::FatalError);
        QCOMPARE(f->localPaths(), (QStringList{QStringLiteral("dir/"), file}));
        QCOMPARE(f->localContent(file), QByteArray("local edit"));

        f->journal->setWriteFailureForTesting(SyncJournalDb::WriteFailure::None);
        QVERIFY(f->sync());
        const QStringList copies = QDir(f->localFile(QStringLiteral("dir"))).entryList({QStringLiteral("report (conflicted copy *).txt")});
        QCOMPARE(copies.size(), 1);
        const QString copy = QStringLiteral("dir/") + copies.first();
        QCOMPARE(f->journal->conflictRecord(copy.toUtf8()).initialBasePath, file.toUtf8());
        QVERIFY(f->sync());
        QCOMPARE(f->conflictCopiesReported(), QStringList{copy});
        QCOMPARE(f->remote().content(copy), QByteArray("local edit"));
        QCOMPARE(f->localContent(file), QByteArray("server edit"));
        QCOMPARE(f->remote().content(file), QByteArray("server edit"));
    }

    void aFullDiskUnderTheJournalSaysSoAndTheSyncResumesWithSpace_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::newRow("upload") << true;
        QTest::newRow("download") << false;
    }
    void aFullDiskUnderTheJournalSaysSoAndTheSyncResumesWithSpace()
    {
        QFETCH(bool, upload);
        disk = std::make_unique<FullDiskVfs>();
        const QString file = QStringLiteral("dir/file.txt");
        const QByteArray content = newFileAfterASync(file, upload);
        if (QTest::currentTestFailed())
            return;

        // Every run while the disk stays full fails and says why, not only the first.
        disk->setFull(true);
        for (int run = 0; run < 2; ++run) {
            QVERIFY(!f->sync());
            QVERIFY(!f->errors.isEmpty());
            for (const QString &error : std::as_const(f->errors))
                QVERIFY2(error.contains(QLatin1String("no space left on the disk")), qPrintable(error));
        }
        QCOMPARE(f->remote().content(file), content);
        QCOMPARE(f->localContent(file), content);

        // With space again the next run records both sides as equal: nothing is sent again.
        disk->setFull(false);
        f->server.clearRequests();
        QVERIFY(f->sync());
        QVERIFY(f->errors.isEmpty());
        QCOMPARE(f->server.requests("PUT", f->server.davPrefix() + file).size(), 0);
        QCOMPARE(f->server.requests("GET", f->server.davPrefix() + file).size(), 0);
        QCOMPARE(f->localContent(file), content);
        SyncJournalFileRecord record;
        QVERIFY(f->journal->getFileRecord(file, &record));
        QVERIFY(record.isValid());
    }
};

VYN_TEST_CLASS(TestJournalWrites)
#include "testjournalwrites.moc"
