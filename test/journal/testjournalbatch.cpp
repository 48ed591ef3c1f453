#include "testregistry.h"

#include "csync/syncjournaldb.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Vyn;

namespace {

SyncJournalFileRecord fileRecord(const QByteArray &path, qint64 size = 4)
{
    SyncJournalFileRecord rec;
    rec._path = path;
    rec._type = ItemTypeFile;
    rec._etag = "etag-" + path;
    rec._fileId = "id-" + path;
    rec._fileSize = size;
    rec._modtime = 1700000000;
    return rec;
}

/// What another connection (another journal object on the same file) sees.
bool committed(const QString &dbPath, const QByteArray &path)
{
    SyncJournalDb other(dbPath);
    SyncJournalFileRecord rec;
    return other.getFileRecord(path, &rec) && rec.isValid();
}

} // namespace

/**
 * The journal's write batching as the sync run uses it: writes in a transaction are seen at
 * once through the same journal, reach the file on commit, and are never dropped by closing
 * or destroying the journal with a transaction still open.
 */
class TestJournalBatch : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    QString dbPath() const { return _dir.filePath(QStringLiteral(".sync_batch.db")); }

private Q_SLOTS:
    void init()
    {
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(dbPath() + suffix);
    }

    void writesInATransactionAreSeenAndCommitted()
    {
        SyncJournalDb journal(dbPath());
        QVERIFY(journal.beginTransaction());
        QVERIFY(journal.beginTransaction()); // already open: nothing changes
        QVERIFY(journal.setFileRecord(fileRecord("a.txt")));
        QVERIFY(journal.setFileRecord(fileRecord("dir/b.txt")));
        QVERIFY(journal.deleteFileRecord(QStringLiteral("a.txt")));

        SyncJournalFileRecord rec;
        QVERIFY(journal.getFileRecord(QByteArray("dir/b.txt"), &rec));
        QCOMPARE(rec._etag, QByteArray("etag-dir/b.txt"));
        QVERIFY(journal.getFileRecord(QByteArray("a.txt"), &rec));
        QVERIFY(!rec.isValid());
        QVERIFY(!committed(dbPath(), "dir/b.txt"));

        QVERIFY(journal.commitTransaction());
        QVERIFY(journal.commitTransaction()); // none open: nothing to do
        QVERIFY(committed(dbPath(), "dir/b.txt"));
        QVERIFY(!committed(dbPath(), "a.txt"));
    }

    void closingOrDestroyingCommits_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("close") << false;
        QTest::newRow("destroy") << true;
    }

    void closingOrDestroyingCommits()
    {
        QFETCH(bool, destroy);
        auto journal = std::make_unique<SyncJournalDb>(dbPath());
        QVERIFY(journal->beginTransaction());
        QVERIFY(journal->setFileRecord(fileRecord("kept.txt")));
        if (destroy)
            journal.reset();
        else
            journal->close();
        QVERIFY(committed(dbPath(), "kept.txt"));
    }

    void reopenedJournalReusesNothingStale()
    {
        // The prepared statements belong to one open database: after close() and open() the
        // same calls work on the new one.
        SyncJournalDb journal(dbPath());
        QVERIFY(journal.setFileRecord(fileRecord("one.txt", 1)));
        SyncJournalFileRecord rec;
        QVERIFY(journal.getFileRecord(QByteArray("one.txt"), &rec));
        journal.close();
        QVERIFY(!journal.getFileRecord(QByteArray("one.txt"), &rec)); // closed stays closed
        QVERIFY(journal.open());
        QVERIFY(journal.setFileRecord(fileRecord("one.txt", 2)));
        QVERIFY(journal.getFileRecord(QByteArray("one.txt"), &rec));
        QCOMPARE(rec._fileSize, qint64(2));
        QVERIFY(journal.deleteFileRecord(QStringLiteral("one.txt")));
        QVERIFY(journal.getFileRecord(QByteArray("one.txt"), &rec));
        QVERIFY(!rec.isValid());
    }
};

VYN_TEST_CLASS(TestJournalBatch)
#include "testjournalbatch.moc"
