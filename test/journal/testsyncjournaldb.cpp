/*
 * Runs the sync journal against real SQLite files in a temporary folder and checks what it stores,
 * what it answers and how it fails. init() opens a new journal before a test function and
 * cleanup() destroys it and removes its files, so nothing written by one test reaches the next.
 * Tests usually write through _db and read back through it; where the file itself matters, they
 * open another SyncJournalDb on a path or close and reopen the journal. Functions ending in _data
 * supply the rows for the function of the same name. A recurring rule is that a failed read must
 * look different from a read that found nothing.
 */
#include "csync/syncjournaldb.h"
#include "testregistry.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

using namespace Vyn;

namespace {
// Builds a valid record whose etag is derived from its path, so a test can tell which record it
// got back: "a/x" gives "etag-a/x". Records made without a file id all share one id, so a test
// that looks records up by id has to pass its own.
SyncJournalFileRecord makeRecord(const QByteArray &path, ItemType type = ItemTypeFile, const QByteArray &fileId = {})
{
    SyncJournalFileRecord rec;
    rec._path = path;
    rec._type = type;
    rec._etag = "etag-" + path;
    // An empty id counts as not given, so this helper cannot make a record without a file id.
    rec._fileId = fileId.isEmpty() ? QByteArray("00000042ocabc") : fileId;
    rec._modtime = 1700000000;
    rec._fileSize = 1234;
    return rec;
}
} // namespace

class TestSyncJournalDb : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Declared after _dir and so destroyed before it: the folder is still there when the journal
    // lets go of its file.
    std::unique_ptr<SyncJournalDb> _db;

    // A fixed name, so that init(), cleanup() and any second connection a test opens mean the same
    // file. The write-ahead companions are this path with "-wal" or "-shm" appended.
    QString dbPath() const { return _dir.filePath(QStringLiteral(".sync_test.db")); }

private Q_SLOTS:
    // Qt Test calls this before every test function and before every data row, and a failed check
    // here skips the test itself.
    void init()
    {
        QVERIFY(_dir.isValid());
        _db = std::make_unique<SyncJournalDb>(dbPath());
        QVERIFY(_db->open());
    }

    void cleanup()
    {
        // The journal goes first, because removing files under an open connection fails on Windows
        // and would leave SQLite writing to unlinked files elsewhere. The empty suffix in the loop
        // below is the database file itself.
        _db.reset();
        for (const auto &suffix : {"", "-wal", "-shm"})
            QFile::remove(dbPath() + QLatin1String(suffix));
    }

    void fileRecordRoundTrip()
    {
        // The fields are set to values that differ from one another and from plain defaults, so
        // that a column that is dropped or swapped on the way through the database shows up when
        // the records are compared.
        SyncJournalFileRecord rec = makeRecord("dir/file.txt");
        rec._inode = 77;
        rec._modtimeNsec = 123456789;
        rec._remotePerm = RemotePermissions::fromServerString(QStringLiteral("WDNVR"),
                                                              RemotePermissions::MountedPermissionAlgorithm::WildGuessMountedSubProperty, {});
        rec._serverHasIgnoredFiles = true;
        rec._checksumHeader = "SHA1:abc";
        rec._e2eMangledName = "mangled/xyz";
        rec._e2eEncryptionStatus = SyncJournalFileRecord::EncryptedMigratedV2_0;
        rec._isShared = true;
        rec._sharedByMe = true;
        rec._lockstate._locked = true;
        rec._lockstate._lockOwnerId = QStringLiteral("alice");
        rec._lockstate._lockOwnerDisplayName = QStringLiteral("Alice");
        rec._lockstate._lockOwnerType = 2;
        rec._lockstate._lockTime = 1700000100;
        rec._lockstate._lockTimeout = 1800;
        rec._lockstate._lockToken = QStringLiteral("token");
        QVERIFY(_db->setFileRecord(rec).isValid());

        SyncJournalFileRecord read;
        QVERIFY(_db->getFileRecord(QByteArray("dir/file.txt"), &read));
        QVERIFY(read.isValid());
        QCOMPARE(read, rec);
        // 0x01 is set even when no letters are given (see remotePermissions_data). N and V
        // together add 0x10 and 0x20, D and R add 0x08 and 0x100, and W accounts for the remaining
        // 0x04.
        QCOMPARE(read._remotePerm.rawValue(), quint16(0x01 | 0x04 | 0x08 | 0x10 | 0x20 | 0x100));

        // Same path again replaces the record.
        rec._etag = "newer";
        QVERIFY(_db->setFileRecord(rec).isValid());
        // Asked with a QString this time, while the first read used a QByteArray: both overloads
        // must find the same row.
        QVERIFY(_db->getFileRecord(QStringLiteral("dir/file.txt"), &read));
        QCOMPARE(read._etag, QByteArray("newer"));

        // The mangled name is a second key to the same row: the lookup must give back the record
        // with its plain path.
        SyncJournalFileRecord byMangled;
        QVERIFY(_db->getFileRecordByE2eMangledName(QStringLiteral("mangled/xyz"), &byMangled));
        QCOMPARE(byMangled._path, QByteArray("dir/file.txt"));
    }

    // Builds the old tables with plain SQLite, without the newer columns, then lets the journal
    // open the file. The old rows must still be readable, the fields without a column must read as
    // "unknown" defaults, and values written to them must survive a reopen.
    void journalOfAnOlderVersionKeepsWorking()
    {
        // A journal written before the nanoseconds of modification times were kept.
        const QString path = _dir.filePath(QStringLiteral(".sync_older.db"));
        sqlite3 *raw = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &raw), SQLITE_OK);
        for (const char *sql :
             {"CREATE TABLE metadata(path TEXT PRIMARY KEY NOT NULL, inode INTEGER, modtime INTEGER, type INTEGER,"
              " etag BLOB, fileid BLOB, filesize INTEGER, remotePerm INTEGER, serverHasIgnoredFiles INTEGER,"
              " checksumHeader BLOB, e2eMangledName TEXT, e2eEncryptionStatus INTEGER, isShared INTEGER,"
              " sharedByMe INTEGER, lastShareStateFetchedTimestamp INTEGER, locked INTEGER,"
              " lockOwnerDisplayName TEXT, lockOwnerId TEXT, lockOwnerType INTEGER, lockEditorApp TEXT,"
              " lockTime INTEGER, lockTimeout INTEGER, lockToken TEXT)",
              "INSERT INTO metadata(path, inode, modtime, type, etag, fileid, filesize)"
              " VALUES('a.txt', 77, 1700000000, 0, 'e1', '00000042oc', 12)",
              // ... and before the chunks of an upload could grow.
              "CREATE TABLE uploadinfo(path TEXT PRIMARY KEY NOT NULL, transferid TEXT, chunksize INTEGER,"
              " size INTEGER, modtime INTEGER, errorcount INTEGER)",
              "INSERT INTO uploadinfo VALUES('big.bin', 'abc', 4096, 20000, 1700000000, 1)"})
            QCOMPARE(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        // Each statement ran outside an explicit transaction and is committed by itself, so the
        // rows are in the file before the journal opens it.
        sqlite3_close(raw);

        {
            // There is no call to open(): the first read opens the file and has to cope with the
            // old tables. The enclosing block destroys this journal, so that the checks after it
            // read from the file and not from anything kept in memory.
            SyncJournalDb older(path);
            SyncJournalFileRecord rec;
            QVERIFY(older.getFileRecord(QByteArray("a.txt"), &rec));
            QVERIFY(rec.isValid());
            QCOMPARE(rec._modtime, qint64(1700000000));
            QCOMPARE(rec._fileSize, qint64(12));
            QCOMPARE(rec._inode, quint64(77));
            QCOMPARE(rec._etag, QByteArray("e1"));
            QCOMPARE(rec._modtimeNsec, qint64(-1)); // unknown: compared by seconds
            // Neither -1 (unknown) nor 0 (whole seconds), so reading 5 later proves that the value
            // was stored in a column the table was not created with.
            rec._modtimeNsec = 5;
            QVERIFY(older.setFileRecord(rec).isValid());
            // A record that is new to the old table must work as well as the update of the
            // existing one.
            QVERIFY(older.setFileRecord(makeRecord("b.txt")).isValid());

            SyncJournalDb::UploadInfo upload = older.getUploadInfo(QStringLiteral("big.bin"));
            QVERIFY(upload._valid);
            QCOMPARE(upload._chunkSize, qint64(4096));
            QCOMPARE(upload._errorCount, 1);
            QCOMPARE(upload._firstChunks, 0); // every chunk of one size
            QCOMPARE(upload._laterChunkSize, qint64(0));
            QCOMPARE(upload._modtimeNsec, qint64(-1)); // unknown: compared by seconds
            QCOMPARE(upload._inode, quint64(0));
            upload._firstChunks = 3;
            upload._laterChunkSize = 8192;
            // Zero must stay distinct from the unknown -1 when it is stored and read back.
            upload._modtimeNsec = 0; // a time of whole seconds
            upload._inode = 78;
            // The key is the _file that getUploadInfo() filled in. If it were left empty, the read
            // of "big.bin" after reopening would not see these changes.
            QVERIFY(older.setUploadInfo(upload._file, upload));
        }
        SyncJournalDb reopened(path);
        SyncJournalFileRecord rec;
        QVERIFY(reopened.getFileRecord(QByteArray("a.txt"), &rec));
        QCOMPARE(rec._modtimeNsec, qint64(5));
        QCOMPARE(rec._etag, QByteArray("e1"));
        QVERIFY(reopened.getFileRecord(QByteArray("b.txt"), &rec));
        QVERIFY(rec.isValid());
        const SyncJournalDb::UploadInfo upload = reopened.getUploadInfo(QStringLiteral("big.bin"));
        QCOMPARE(upload._transferId, QStringLiteral("abc"));
        QCOMPARE(upload._firstChunks, 3);
        QCOMPARE(upload._laterChunkSize, qint64(8192));
        QCOMPARE(upload._modtimeNsec, qint64(0));
        QCOMPARE(upload._inode, quint64(78));
        // The listing of all uploads must fill the newer fields just as the lookup by path does.
        // value(0) gives a default entry for an empty list, so a lost row fails the comparison
        // instead of crashing the test.
        QCOMPARE(reopened.uploadInfos().value(0)._laterChunkSize, qint64(8192));
        QCOMPARE(reopened.uploadInfos().value(0)._inode, quint64(78));
    }

    void unknownPathGivesInvalidRecord()
    {
        // The record starts out filled, so the lookup has to reset it. Returning true with an
        // invalid record means "the read worked and there is no such path"; false is kept for a
        // read that failed.
        SyncJournalFileRecord rec = makeRecord("stale");
        QVERIFY(_db->getFileRecord(QByteArray("nothing/here"), &rec));
        QVERIFY(!rec.isValid());
        QCOMPARE(rec._type, ItemTypeSkip);
        QVERIFY(rec._remotePerm.isNull());
        QCOMPARE(rec._e2eEncryptionStatus, SyncJournalFileRecord::NotEncrypted);
    }

    // The answer has three levels: no value for a failed read, exists == false for a path without
    // a record, and isShared only for a record that is there.
    void shareStateOfRecords()
    {
        SyncJournalFileRecord shared = makeRecord("dir/shared.txt");
        shared._isShared = true;
        QVERIFY(_db->setFileRecord(shared).isValid());
        QVERIFY(_db->setFileRecord(makeRecord("dir/own.txt")).isValid());

        const auto sharedState = _db->fileRecordShareState("dir/shared.txt");
        QVERIFY(sharedState && sharedState->exists && sharedState->isShared);
        const auto ownState = _db->fileRecordShareState("dir/own.txt");
        QVERIFY(ownState && ownState->exists && !ownState->isShared);
        // "dir" has records below it but none of its own, and the empty path names no record, so
        // both are answered like an unknown file.
        for (const QByteArray &none : {QByteArray("dir/other.txt"), QByteArray("dir"), QByteArray()}) {
            const auto state = _db->fileRecordShareState(none);
            QVERIFY(state && !state->exists && !state->isShared);
        }
        // A record that is replaced is answered as it is now.
        shared._isShared = false;
        QVERIFY(_db->setFileRecord(shared).isValid());
        QVERIFY(!_db->fileRecordShareState("dir/shared.txt")->isShared);

        // A failed read is not taken for a missing record.
        _db->setFailReadsForTesting(true);
        // "dir/own.txt" is stored and was found above, so the missing value can only come from the
        // failing read.
        QVERIFY(!_db->fileRecordShareState("dir/own.txt"));
    }

    void pathsAreNeverSql()
    {
        // Holds both kinds of quotes, a statement separator, a comment start and the wildcards of
        // LIKE and GLOB. Pasted into SQL text, the path would break or change the statement; as a
        // bound value it is only data.
        const QByteArray nasty = "it's \"quoted\"; DROP TABLE metadata; --/%_*";
        QVERIFY(_db->setFileRecord(makeRecord(nasty)).isValid());
        QVERIFY(_db->setFileRecord(makeRecord("other")).isValid());
        SyncJournalFileRecord rec;
        QVERIFY(_db->getFileRecord(nasty, &rec));
        QCOMPARE(rec._path, nasty);
        QVERIFY(_db->getFileRecord(QByteArray("other"), &rec));
        QVERIFY(rec.isValid());

        // A "%" in a stored path must not act as a wildcard when walking below a folder.
        QVERIFY(_db->setFileRecord(makeRecord("a%/x")).isValid());
        // The counterpart that a wildcard would catch: read as a pattern, "a%/" also matches
        // "ab/", and "ab/y" would be listed below "a%".
        QVERIFY(_db->setFileRecord(makeRecord("ab/y")).isValid());
        QList<QByteArray> below;
        QVERIFY(_db->getFilesBelowPath("a%", [&](const SyncJournalFileRecord &r) { below.append(r._path); }));
        QCOMPARE(below, QList<QByteArray>{"a%/x"});
    }

    // The numeric part is the leading run of digits, returned as text with its zeros kept:
    // "00000123ocabc1" gives "00000123", and the 1 after the letters does not count. Without
    // leading digits the result is empty.
    void numericFileId_data()
    {
        QTest::addColumn<QByteArray>("fileId");
        QTest::addColumn<QByteArray>("numeric");
        QTest::newRow("with instance") << QByteArray("00000123ocabc1") << QByteArray("00000123");
        QTest::newRow("digits only") << QByteArray("42") << QByteArray("42");
        QTest::newRow("no digits") << QByteArray("ocabc") << QByteArray();
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }

    void numericFileId()
    {
        QFETCH(QByteArray, fileId);
        QFETCH(QByteArray, numeric);
        SyncJournalFileRecord rec;
        rec._fileId = fileId;
        QCOMPARE(rec.numericFileId(), numeric);
    }

    // The expected value is the raw bit set. 0x01 is in every row, also in the one without
    // letters, which keeps "known, but nothing allowed" apart from null. With algorithm 0 the
    // letter M depends on the mount-root property: "true" gives 0x400 and "false" gives 0x800.
    void remotePermissions_data()
    {
        QTest::addColumn<QString>("letters");
        QTest::addColumn<int>("algorithm");
        QTest::addColumn<QString>("mountRoot");
        QTest::addColumn<int>("raw");
        QTest::newRow("rename and move") << QStringLiteral("NV") << 1 << QString() << (0x01 | 0x10 | 0x20);
        QTest::newRow("folder rights") << QStringLiteral("CKDR") << 1 << QString() << (0x01 | 0x40 | 0x80 | 0x08 | 0x100);
        QTest::newRow("known but none") << QString() << 1 << QString() << 0x01;
        QTest::newRow("mounted, guessed") << QStringLiteral("M") << 1 << QString() << (0x01 | 0x400);
        QTest::newRow("mount root") << QStringLiteral("M") << 0 << QStringLiteral("true") << (0x01 | 0x400);
        QTest::newRow("inside a mount") << QStringLiteral("M") << 0 << QStringLiteral("false") << (0x01 | 0x800);
    }

    void remotePermissions()
    {
        QFETCH(QString, letters);
        QFETCH(int, algorithm);
        QFETCH(QString, mountRoot);
        QFETCH(int, raw);
        QMap<QString, QString> props;
        // An empty column means that the server sent no such property, which is not the same as
        // sending it with an empty value.
        if (!mountRoot.isEmpty())
            props.insert(QStringLiteral("is-mount-root"), mountRoot);
        const auto perm = RemotePermissions::fromServerString(
            letters, static_cast<RemotePermissions::MountedPermissionAlgorithm>(algorithm), props);
        QCOMPARE(int(perm.rawValue()), raw);
        QVERIFY(!perm.isNull());
        // The database form must lead back to the same permissions, and -1 in the database stands
        // for null.
        QCOMPARE(RemotePermissions::fromDbValue(perm.toDbValue()), perm);
        QVERIFY(RemotePermissions::fromDbValue(-1).isNull());
    }

    void filesBelowPath()
    {
        // Names chosen to sit around "a/": "ab" and "a0" start with "a" without being inside it,
        // and since '0' follows '/' directly in ASCII, "a0" is the first name past the range of
        // paths starting with "a/".
        for (const auto *p : {"a", "a/b", "a/b/c", "ab", "a0", "b"})
            QVERIFY(_db->setFileRecord(makeRecord(p)).isValid());
        QList<QByteArray> below;
        QVERIFY(_db->getFilesBelowPath("a", [&](const SyncJournalFileRecord &r) { below.append(r._path); }));
        // The folder's own record is not part of the result, and the records arrive sorted by
        // path.
        QCOMPARE(below, (QList<QByteArray>{"a/b", "a/b/c"}));

        below.clear();
        // An empty path stands for the root, so all six records are below it, top-level ones
        // included.
        QVERIFY(_db->getFilesBelowPath({}, [&](const SyncJournalFileRecord &r) { below.append(r._path); }));
        QCOMPARE(below.size(), 6);

        // With the recursive flag the record itself goes too: "a", "a/b" and "a/b/c" are removed,
        // while the neighbours "a0" and "ab" stay.
        QVERIFY(_db->deleteFileRecord(QStringLiteral("a"), true));
        below.clear();
        QVERIFY(_db->getFilesBelowPath({}, [&](const SyncJournalFileRecord &r) { below.append(r._path); }));
        QCOMPARE(below, (QList<QByteArray>{"a0", "ab", "b"}));

        QVERIFY(_db->clearFileTable());
        below.clear();
        QVERIFY(_db->getFilesBelowPath({}, [&](const SyncJournalFileRecord &r) { below.append(r._path); }));
        QVERIFY(below.isEmpty());
    }

    void separateReadSeesWhatWasWritten()
    {
        // Written in a transaction of the journal object, not committed yet when the read is asked for.
        QVERIFY(_db->beginTransaction());
        for (const auto *p : {"b", "a/x", "a"})
            QVERIFY(_db->setFileRecord(makeRecord(p)).isValid());
        // Another connection cannot see an open transaction, so preparing has to make the pending
        // writes visible in the file before it returns the path for the separate reader.
        const QString file = _db->prepareSeparateRead();
        QCOMPARE(file, dbPath());

        // Every record by its path, whole.
        const auto byPath = SyncJournalDb::readFileRecordsByPath(file);
        QVERIFY(byPath);
        QCOMPARE(byPath->size(), 3);
        SyncJournalFileRecord stored;
        QVERIFY(_db->getFileRecord(QByteArray("a/x"), &stored));
        QCOMPARE(byPath->value(QStringLiteral("a/x")), stored);
        QCOMPARE(byPath->value(QStringLiteral("a/x"))._etag, QByteArray("etag-a/x"));
        QCOMPARE(QSet<QString>(byPath->keyBegin(), byPath->keyEnd()),
                 (QSet<QString>{QStringLiteral("a"), QStringLiteral("a/x"), QStringLiteral("b")}));
        // A file that is not there gives no result at all, which a caller can tell from an empty
        // journal.
        QVERIFY(!SyncJournalDb::readFileRecordsByPath(_dir.filePath(QStringLiteral("missing.db"))));

        _db->setFailReadsForTesting(true);
        // An empty path tells the caller that the separate read must not be started.
        QVERIFY(_db->prepareSeparateRead().isEmpty());
        _db->setFailReadsForTesting(false);
    }

    // Ids are compared by their number: the stored "00000123ocabc" matches 123. One match in the
    // set is enough, so {5, 123} is found although 5 is unknown, and an empty set never matches.
    void hasFileIds()
    {
        QVERIFY(_db->setFileRecord(makeRecord("x", ItemTypeFile, "00000123ocabc")).isValid());
        QVERIFY(_db->hasFileIds({5, 123}));
        QVERIFY(!_db->hasFileIds({5, 124}));
        QVERIFY(!_db->hasFileIds({}));
    }

    void selectiveSyncLists()
    {
        // Unsorted and with a duplicate on purpose: the list must come back exactly as it was
        // given, neither sorted nor made unique.
        const QStringList block{QStringLiteral("b/"), QStringLiteral("a/"), QStringLiteral("a/")};
        QVERIFY(_db->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, block));
        QVERIFY(_db->setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, {QStringLiteral("/")}));
        QVERIFY(_db->setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {QStringLiteral("big/")}));
        QVERIFY(_db->setSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist,
                                          {QStringLiteral("secret/")}));
        bool ok = false;
        QCOMPARE(_db->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok), block);
        QVERIFY(ok);
        QCOMPARE(_db->getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok), QStringList{QStringLiteral("/")});
        QCOMPARE(_db->getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &ok),
                 QStringList{QStringLiteral("big/")});
        QCOMPARE(_db->getSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist, &ok),
                 QStringList{QStringLiteral("secret/")});
        // Pins the number and not just the name: a new enumerator placed ahead of this one would
        // shift it and fail here.
        QCOMPARE(int(SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist), 4);

        // Replacing one list leaves the others alone; an empty list clears it.
        QVERIFY(_db->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {}));
        QVERIFY(_db->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok).isEmpty());
        // An empty list with ok set is a list that was cleared; a failed read also gives an empty
        // list, but with ok unset.
        QVERIFY(ok);
        QCOMPARE(_db->getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &ok).size(), 1);

        // Lists survive closing and reopening.
        _db->close();
        QVERIFY(_db->open());
        QCOMPARE(_db->getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok), QStringList{QStringLiteral("/")});
    }

    // Writing a list replaces several rows, and here it happens inside a transaction that is
    // already open. Neither the list nor the file record written before it may be lost.
    void selectiveSyncListWrittenWhileARunBatchesItsWrites()
    {
        QVERIFY(_db->beginTransaction());
        QVERIFY(_db->setFileRecord(makeRecord("x", ItemTypeFile, "00000123ocabc")).isValid());
        QVERIFY(_db->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("big/")}));
        QVERIFY(_db->commitTransaction());
        // commitTransaction() also answers true when no transaction is open, so its result proves
        // little. Only reading after a reopen shows that both writes reached the file.
        _db->close();
        QVERIFY(_db->open());
        bool ok = false;
        QCOMPARE(_db->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok), QStringList{QStringLiteral("big/")});
        SyncJournalFileRecord record;
        QVERIFY(_db->getFileRecord(QStringLiteral("x"), &record) && record.isValid());
    }

    void findPathInSelectiveSyncList_data()
    {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("found");
        // Entries end in a slash, which is what separates a folder from names that merely begin
        // alike: "a/bc" starts with "a/b" but not with "a/b/". The path that is looked up may come
        // with or without its final slash.
        const QStringList list{QStringLiteral("a/b/"), QStringLiteral("c/")};
        QTest::newRow("exact with slash") << list << QStringLiteral("a/b/") << true;
        QTest::newRow("exact without slash") << list << QStringLiteral("a/b") << true;
        QTest::newRow("inside") << list << QStringLiteral("c/d/e") << true;
        QTest::newRow("parent is not inside") << list << QStringLiteral("a") << false;
        QTest::newRow("prefix of a name") << list << QStringLiteral("a/bc") << false;
        QTest::newRow("case differs") << list << QStringLiteral("C/") << false;
        QTest::newRow("root entry") << QStringList{QStringLiteral("/")} << QStringLiteral("x/y") << true;
        QTest::newRow("empty list") << QStringList() << QStringLiteral("x") << false;
    }

    void findPathInSelectiveSyncList()
    {
        QFETCH(QStringList, list);
        QFETCH(QString, path);
        QFETCH(bool, found);
        // The lookup is given a sorted list in each row. getSelectiveSyncList() returns lists in
        // their stored order, so a list taken from there is not necessarily sorted.
        list.sort();
        QCOMPARE(SyncJournalDb::findPathInSelectiveSyncList(list, path), found);
    }

    void readFailureSeam()
    {
        // Data is stored before the reads are made to fail, so the empty answers below cannot be
        // explained by an empty journal.
        QVERIFY(_db->setFileRecord(makeRecord("f")).isValid());
        QVERIFY(_db->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("x/")}));
        _db->setFailReadsForTesting(true);

        SyncJournalFileRecord rec;
        QVERIFY(!_db->getFileRecord(QByteArray("f"), &rec));
        QVERIFY(!rec.isValid());
        // Starts as true, so the check below fails if the call leaves the flag untouched.
        bool ok = true;
        QVERIFY(_db->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok).isEmpty());
        QVERIFY(!ok);
        QVERIFY(!_db->getFilesBelowPath({}, [](const SyncJournalFileRecord &) {}));
        // -1 and not 0, since 0 would claim that nothing is on the error list.
        QCOMPARE(_db->errorBlackListEntryCount(), -1);
        QVERIFY(!_db->effectivePinStateForPath("f"));

        // Only reading was disturbed: the record is still there once the switch is off.
        _db->setFailReadsForTesting(false);
        QVERIFY(_db->getFileRecord(QByteArray("f"), &rec));
        QVERIFY(rec.isValid());
    }

    // A journal that was never opened opens itself on first use, but one that was closed must not:
    // a late call would otherwise bring back a database file that has just been removed.
    void closedJournalStaysClosed()
    {
        QVERIFY(_db->setFileRecord(makeRecord("f")).isValid());
        _db->close();
        QVERIFY(!_db->isOpen());
        // With the files gone, any hidden reopening by the calls below would create a new
        // database, which the existence check then catches.
        for (const auto &suffix : {"", "-wal", "-shm"})
            QFile::remove(dbPath() + QLatin1String(suffix));

        SyncJournalFileRecord rec;
        QVERIFY(!_db->getFileRecord(QByteArray("f"), &rec));
        QVERIFY(!_db->setFileRecord(makeRecord("g")).isValid());
        bool ok = true;
        _db->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        QVERIFY(!ok);
        QVERIFY(!_db->keyValueStoreSet(QStringLiteral("k"), 1));
        QVERIFY2(!QFileInfo::exists(dbPath()), "a closed journal must not recreate its file");

        // An explicit open starts afresh.
        QVERIFY(_db->open());
        // The read succeeds but finds nothing, because open() has created a new, empty database in
        // place of the removed one.
        QVERIFY(_db->getFileRecord(QByteArray("f"), &rec));
        QVERIFY(!rec.isValid());
    }

    void opensItselfOnFirstUse()
    {
        // Drops the journal from init(), so that the one below is the only connection to the file.
        _db.reset();
        SyncJournalDb db(dbPath());
        // Constructing the journal does not touch the database; the write that follows opens it.
        QVERIFY(!db.isOpen());
        QVERIFY(db.setFileRecord(makeRecord("lazy")).isValid());
        QVERIFY(db.isOpen());
    }

    // SQLite keeps the "-wal" and "-shm" files next to a database in write-ahead mode while it is
    // in use and normally removes them when the last connection closes. They are therefore checked
    // after a write and with _db still open.
    void walCompanions()
    {
        QVERIFY(_db->setFileRecord(makeRecord("f")).isValid());
        QCOMPARE(_db->databaseFilePath(), dbPath());
        QVERIFY(QFileInfo::exists(dbPath()));
        QVERIFY(QFileInfo::exists(dbPath() + QStringLiteral("-wal")));
        QVERIFY(QFileInfo::exists(dbPath() + QStringLiteral("-shm")));
        // A second connection (another process) sees the committed write.
        SyncJournalDb other(dbPath());
        SyncJournalFileRecord rec;
        QVERIFY(other.getFileRecord(QByteArray("f"), &rec));
        QVERIFY(rec.isValid());
    }

    // Both the beginning and the ending count. "sync_abc.db" lacks the leading dot and could be a
    // user's own file, and ".sync_abc.sqlite" begins like a journal but does not continue with
    // ".db". The companions and the older names have to be recognised too.
    void journalFileNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("isJournal");
        QTest::newRow("db") << QStringLiteral(".sync_abcdef012345.db") << true;
        QTest::newRow("wal") << QStringLiteral(".sync_abcdef012345.db-wal") << true;
        QTest::newRow("shm") << QStringLiteral(".sync_abcdef012345.db-shm") << true;
        QTest::newRow("old") << QStringLiteral("._sync_abc.db-journal") << true;
        QTest::newRow("csync") << QStringLiteral(".csync_journal.db.ctmp") << true;
        QTest::newRow("user file") << QStringLiteral("sync_abc.db") << false;
        QTest::newRow("other db") << QStringLiteral(".sync_abc.sqlite") << false;
    }

    void journalFileNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, isJournal);
        QCOMPARE(SyncJournalDb::isJournalFileName(name), isJournal);
    }

    void makeDbName()
    {
        const QUrl url(QStringLiteral("https://cloud.example.com/"));
        const QString name = SyncJournalDb::makeDbName(QStringLiteral("/home/u/Sync"), url, QStringLiteral("/"), QStringLiteral("alice"));
        // Twelve lowercase hex digits between a fixed beginning and ending.
        QVERIFY(QRegularExpression(QStringLiteral("^\\.sync_[0-9a-f]{12}\\.db$")).match(name).hasMatch());
        // The name depends on nothing but the arguments, so the same folder and account lead to
        // the same journal on the next start. Another user or another remote folder must give
        // another name, or two syncs of one local folder would share their records.
        QCOMPARE(SyncJournalDb::makeDbName(QStringLiteral("/home/u/Sync"), url, QStringLiteral("/"), QStringLiteral("alice")), name);
        QVERIFY(SyncJournalDb::makeDbName(QStringLiteral("/home/u/Sync"), url, QStringLiteral("/"), QStringLiteral("bob")) != name);
        QVERIFY(SyncJournalDb::makeDbName(QStringLiteral("/home/u/Sync"), url, QStringLiteral("/Photos"), QStringLiteral("alice")) != name);
        QVERIFY(SyncJournalDb::isJournalFileName(name));
    }

    void migrateOldName()
    {
        _db.reset();
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral(".sync_0123456789ab.db"));
        // Differs from the target only in its beginning, "._sync_" instead of ".sync_".
        const QString old = dir.filePath(QStringLiteral("._sync_0123456789ab.db"));
        {
            // The block closes the old journal before the move, so that its contents are complete
            // in the file and nothing holds it open.
            SyncJournalDb db(old);
            QVERIFY(db.setFileRecord(makeRecord("kept")).isValid());
        }
        QVERIFY(SyncJournalDb::maybeMigrateDb(dir.path(), target));
        // The old file is moved and not copied, so no second journal is left that could be picked
        // up again.
        QVERIFY(!QFileInfo::exists(old));
        SyncJournalDb db(target);
        SyncJournalFileRecord rec;
        QVERIFY(db.getFileRecord(QByteArray("kept"), &rec));
        QVERIFY(rec.isValid());
        // Nothing to move: fine.
        QVERIFY(SyncJournalDb::maybeMigrateDb(dir.path(), dir.filePath(QStringLiteral(".sync_ffffffffffff.db"))));
    }

    void remoteDiscovery()
    {
        QVERIFY(_db->setFileRecord(makeRecord("a", ItemTypeDirectory)).isValid());
        QVERIFY(_db->setFileRecord(makeRecord("a/b", ItemTypeDirectory)).isValid());
        QVERIFY(_db->setFileRecord(makeRecord("a/b/f", ItemTypeFile)).isValid());
        QVERIFY(_db->setFileRecord(makeRecord("c", ItemTypeDirectory)).isValid());

        // Marks the folders on the way to the path: "a" and "a/b" get the invalid etag, which
        // cannot match the server's, so they are looked at again. The file itself and the
        // unrelated folder "c" keep theirs.
        QVERIFY(_db->schedulePathForRemoteDiscovery(QStringLiteral("a/b/f")));
        SyncJournalFileRecord rec;
        QVERIFY(_db->getFileRecord(QByteArray("a"), &rec));
        QCOMPARE(rec._etag, SyncJournalDb::invalidEtag());
        QVERIFY(_db->getFileRecord(QByteArray("a/b"), &rec));
        QCOMPARE(rec._etag, SyncJournalDb::invalidEtag());
        QVERIFY(_db->getFileRecord(QByteArray("a/b/f"), &rec));
        QCOMPARE(rec._etag, QByteArray("etag-a/b/f"));
        QVERIFY(_db->getFileRecord(QByteArray("c"), &rec));
        QCOMPARE(rec._etag, QByteArray("etag-c"));

        // Works on the whole journal: "c", left alone by the scheduling above, now has the invalid
        // etag as well.
        QVERIFY(_db->forceRemoteDiscoveryNextSync());
        QVERIFY(_db->getFileRecord(QByteArray("c"), &rec));
        QCOMPARE(rec._etag, SyncJournalDb::invalidEtag());
    }

    void errorBlacklist()
    {
        QVERIFY(!_db->errorBlacklistEntry(QStringLiteral("f")).isValid());
        SyncJournalErrorBlacklistRecord entry;
        entry._file = QStringLiteral("f");
        entry._errorString = QStringLiteral("Server replied 500");
        entry._retryCount = 2;
        entry._lastTryTime = 1700000000;
        entry._ignoreDuration = 60;
        entry._errorCategory = SyncJournalErrorBlacklistRecord::Category::InsufficientRemoteStorage;
        QVERIFY(_db->setErrorBlacklistEntry(entry));
        // The end of a back-off is the last try plus the ignore duration: 1700000000 + 60 =
        // 1700000060.
        QCOMPARE(_db->errorBlacklistNextRetryTime(0), std::optional<qint64>(1700000060));
        // The same object is stored again under a new name, so "f" and "g" differ only in name and
        // duration. That is why the error text of "f" can be compared with this entry further
        // down.
        entry._file = QStringLiteral("g");
        entry._ignoreDuration = 30; // the earliest end of a back-off counts
        QVERIFY(_db->setErrorBlacklistEntry(entry));
        QCOMPARE(_db->errorBlackListEntryCount(), 2);
        QCOMPARE(_db->errorBlacklistNextRetryTime(0), std::optional<qint64>(1700000030));
        // Back-offs that ended by then do not count.
        QCOMPARE(_db->errorBlacklistNextRetryTime(1700000030), std::optional<qint64>(1700000060));
        // The end must lie after the given time, not at it. At 1700000060 the back-off of "f" is
        // just over and "g" ended earlier, so there is no next retry.
        QVERIFY(!_db->errorBlacklistNextRetryTime(1700000060));

        const auto read = _db->errorBlacklistEntry(QStringLiteral("f"));
        QVERIFY(read.isValid());
        QCOMPARE(read._errorString, entry._errorString);
        QCOMPARE(read._retryCount, 2);
        QCOMPARE(read._errorCategory, SyncJournalErrorBlacklistRecord::Category::InsufficientRemoteStorage);

        QVERIFY(_db->wipeErrorBlacklistEntry(QStringLiteral("f")));
        QVERIFY(!_db->errorBlacklistEntry(QStringLiteral("f")).isValid());
        QCOMPARE(_db->errorBlackListEntryCount(), 1);
        // Returns how many entries were removed: only "g" is left at this point.
        QCOMPARE(_db->wipeErrorBlacklist(), 1);
        QCOMPARE(_db->errorBlackListEntryCount(), 0);
        QVERIFY(!_db->errorBlacklistNextRetryTime(0));
    }

    void staleDownloads()
    {
        QCOMPARE(_db->downloadInfoCount(), 0);
        // The argument lists the files whose downloads are to be kept, so an empty set makes every
        // entry stale. Here there are none yet.
        QVERIFY(_db->getAndDeleteStaleDownloadInfos({}).isEmpty());
        for (const auto &file : {QStringLiteral("a"), QStringLiteral("b")}) {
            SyncJournalDb::DownloadInfo info;
            info._tmpfile = QStringLiteral(".") + file + QStringLiteral(".~tmp");
            info._etag = "e";
            info._valid = true;
            QVERIFY(_db->setDownloadInfo(file, info));
        }
        QCOMPARE(_db->downloadInfoCount(), 2);
        QVERIFY(_db->getDownloadInfo(QStringLiteral("a"))._valid);

        // "a" is kept, and "b" is deleted from the journal and returned in the same step. The
        // returned entry is then the only place the temporary file's name is still known from, so
        // a caller that wants to remove that file needs the result.
        const auto stale = _db->getAndDeleteStaleDownloadInfos({QStringLiteral("a")});
        QCOMPARE(stale.size(), 1);
        QCOMPARE(stale.first()._tmpfile, QStringLiteral(".b.~tmp"));
        QCOMPARE(_db->downloadInfoCount(), 1);
        QCOMPARE(_db->getAndDeleteStaleDownloadInfos({}).size(), 1);
        QCOMPARE(_db->downloadInfoCount(), 0);
    }

    void conflictBaseNames()
    {
        // The base was renamed after the conflict: its file id leads to the new path.
        QVERIFY(_db->setFileRecord(makeRecord("renamed.txt", ItemTypeFile, "00000007oc")).isValid());
        ConflictRecord byId;
        byId.path = "doc (conflicted copy 2024-01-01).txt";
        byId.baseFileId = "00000007oc";
        byId.initialBasePath = "doc.txt";
        QVERIFY(_db->setConflictRecord(byId));
        // The record found by the file id wins over the stored "doc.txt", which no longer names
        // the base after the rename.
        QCOMPARE(_db->conflictFileBaseName(byId.path), QByteArray("renamed.txt"));

        ConflictRecord byPath;
        byPath.path = "x (conflicted copy).txt";
        // No file record carries this id, so the base name falls back to initialBasePath.
        byPath.baseFileId = "00000099oc";
        byPath.initialBasePath = "x.txt";
        QVERIFY(_db->setConflictRecord(byPath));
        QCOMPARE(_db->conflictFileBaseName(byPath.path), QByteArray("x.txt"));

        // Without a conflict record the answer is empty, even though the name looks like a
        // conflict copy: nothing is worked out from the name.
        QVERIFY(_db->conflictFileBaseName("unknown (conflicted copy).txt").isEmpty());
        QCOMPARE(_db->conflictRecordPaths().size(), 2);
        QVERIFY(_db->deleteConflictRecord(byPath.path));
        QVERIFY(!_db->conflictRecord(byPath.path).isValid());
    }

    // A record can be found from either side, by the path of the copy or by the path of its base,
    // and both lookups must lead to the same row.
    void caseClashRecords()
    {
        CaseClashConflictRecord rec;
        rec.path = "Readme (case clash from server).md";
        rec.initialBasePath = "README.md";
        rec.baseFileId = "00000003oc";
        rec.baseModtime = 1700000000;
        rec.baseEtag = "e3";
        QVERIFY(_db->setCaseConflictRecord(rec));
        const auto byBase = _db->caseConflictRecordByBasePath(QStringLiteral("README.md"));
        QVERIFY(byBase.isValid());
        QCOMPARE(byBase.path, rec.path);
        const auto byPath = _db->caseConflictRecordByPath(QString::fromUtf8(rec.path));
        QCOMPARE(byPath.initialBasePath, rec.initialBasePath);
        QCOMPARE(byPath.baseFileId, rec.baseFileId);
        QCOMPARE(byPath.baseModtime, rec.baseModtime);
        QCOMPARE(byPath.baseEtag, rec.baseEtag);
        // The lookup is case-sensitive, as it has to be for names that differ in nothing but case.
        QVERIFY(!_db->caseConflictRecordByBasePath(QStringLiteral("readme.md")).isValid());
        QCOMPARE(_db->caseClashConflictRecordPaths(), QByteArrayList{rec.path});
        // Case-clash copies and conflict copies are kept apart.
        QVERIFY(_db->conflictRecordPaths().isEmpty());
        QVERIFY(!_db->conflictRecord(rec.path).isValid());
        QVERIFY(_db->deleteCaseClashConflictByPathRecord(QString::fromUtf8(rec.path)));
        QVERIFY(!_db->caseConflictRecordByPath(QString::fromUtf8(rec.path)).isValid());
    }

    void pinStates()
    {
        // With no state stored anywhere, the effective state is AlwaysLocal.
        QCOMPARE(_db->effectivePinStateForPath("a/b"), std::optional<PinState>(PinState::AlwaysLocal));
        // The empty path is the root, where the search for an inherited state ends.
        QVERIFY(_db->setPinStateForPath("", PinState::OnlineOnly));
        QVERIFY(_db->setPinStateForPath("a", PinState::Inherited));
        QVERIFY(_db->setPinStateForPath("a/b", PinState::AlwaysLocal));
        QCOMPARE(_db->rawPinStateForPath("a"), std::optional<PinState>(PinState::Inherited));
        // "a/c" has no state of its own and "a" says Inherited, so the search goes on to the root
        // and finds OnlineOnly. For "a/b/c" it stops earlier, at the AlwaysLocal of "a/b".
        QCOMPARE(_db->effectivePinStateForPath("a/c"), std::optional<PinState>(PinState::OnlineOnly));
        QCOMPARE(_db->effectivePinStateForPath("a/b/c"), std::optional<PinState>(PinState::AlwaysLocal));
        QVERIFY(_db->wipePinStateForPathAndBelow("a"));
        // A path without a stored state reads as Inherited and not as a missing value. With "a"
        // and "a/b" wiped, the effective state below comes from the root again.
        QCOMPARE(_db->rawPinStateForPath("a/b"), std::optional<PinState>(PinState::Inherited));
        QCOMPARE(_db->effectivePinStateForPath("a/b"), std::optional<PinState>(PinState::OnlineOnly));
    }

    void keyValueStore()
    {
        QCOMPARE(_db->keyValueStoreGetInt(QStringLiteral("placeholders_corrected"), 0), 0);
        // A bool is kept as a number and comes back as 1.
        QVERIFY(_db->keyValueStoreSet(QStringLiteral("placeholders_corrected"), true));
        QCOMPARE(_db->keyValueStoreGetInt(QStringLiteral("placeholders_corrected"), 0), 1);
        // 2 to the power of 40 does not fit into 32 bits, so a value cut short on the way in or
        // out would not compare equal.
        QVERIFY(_db->keyValueStoreSet(QStringLiteral("big"), qint64(1) << 40));
        QCOMPARE(_db->keyValueStoreGetInt(QStringLiteral("big"), 0), qint64(1) << 40);
        QVERIFY(_db->keyValueStoreDelete(QStringLiteral("big")));
        // The fallback is -5 and not 0, so that a deleted key cannot be confused with a stored
        // zero.
        QCOMPARE(_db->keyValueStoreGetInt(QStringLiteral("big"), -5), -5);
    }
};

VYN_TEST_CLASS(TestSyncJournalDb)
#include "testsyncjournaldb.moc"
