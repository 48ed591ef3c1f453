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

private Q_SLOTS:
    void init() { f = std::make_unique<SyncFixture>(); }
    void cleanup() { f.reset(); }

    void aRefusedJournalWriteFailsTheRun_data()
    {
        QTest::addColumn<SyncJournalDb::WriteFailure>("failure");
        QTest::addColumn<bool>("upload");
        QTest::addColumn<SyncFileItem::Status>("itemStatus");
        // A refused write fails its item; a refused commit comes after the items are done.
        QTest::newRow("read-only, upload") << SyncJournalDb::WriteFailure::ReadOnly << true << SyncFileItem::FatalError;
        QTest::newRow("read-only, download") << SyncJournalDb::WriteFailure::ReadOnly << false << SyncFileItem::FatalError;
        QTest::newRow("commit, upload") << SyncJournalDb::WriteFailure::Commits << true << SyncFileItem::Success;
        QTest::newRow("commit, download") << SyncJournalDb::WriteFailure::Commits << false << SyncFileItem::Success;
    }
    void aRefusedJournalWriteFailsTheRun()
    {
        QFETCH(SyncJournalDb::WriteFailure, failure);
        QFETCH(bool, upload);
        QFETCH(SyncFileItem::Status, itemStatus);
        const QString file = QStringLiteral("dir/file.txt");
        f->writeRemote(QStringLiteral("dir/old.txt"), "old");
        QVERIFY(f->sync());
        if (upload)
            f->writeLocal(file, "local text");
        else
            f->writeRemote(file, "server text");
        const QByteArray content = upload ? "local text" : "server text";

        f->journal->setWriteFailureForTesting(failure);
        QVERIFY(!f->sync());
        const auto item = f->completedItem(file);
        QVERIFY(item);
        QCOMPARE(item->_status, itemStatus);
        QCOMPARE(f->errors.size(), 1);
        QVERIFY2(f->errors.first().contains(QLatin1String("journal")), qPrintable(f->errors.first()));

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
};

VYN_TEST_CLASS(TestJournalWrites)
#include "testjournalwrites.moc"
