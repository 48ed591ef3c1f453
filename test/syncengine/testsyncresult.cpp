/*
 * Checks the bookkeeping around a sync run without running one: how a finished item is tallied in
 * SyncResult, how an item is built from the server's properties and carried through a journal
 * record, and how ProgressInfo adds up sizes and estimates time. Items are made in memory, mostly
 * by item(), and handed straight to the object under test. The tests share no state, since each
 * builds its own objects. The table-driven ones take their rows from the slot with the same name
 * plus "_data", which Qt Test calls first.
 */
#include "libsync/progressinfo.h"
#include "csync/syncjournalfilerecord.h"
#include "csync/utility.h"
#include "libsync/syncresult.h"
#include "testregistry.h"

#include <QTest>

using namespace Vyn;

namespace {
// Builds a finished item without an engine. Every status but Success also gets an error text, so
// the conflict, silenced, locked and ignored rows below carry one too. When errorStrings() stays
// empty for them, it is the status that kept the text out, not a missing text.
SyncFileItemPtr item(const QString &path, quint32 instruction, SyncFileItem::Status status,
                     SyncFileItem::Direction direction = SyncFileItem::Down, ItemType type = ItemTypeFile)
{
    auto i = SyncFileItemPtr::create();
    i->_file = path;
    // The parameter is a plain number, to which the enumerators convert on their own; going back
    // to the enum type of the field takes an explicit cast.
    i->_instruction = static_cast<SyncInstruction>(instruction);
    i->_status = status;
    i->_direction = direction;
    i->_type = type;
    i->_errorString = status == SyncFileItem::Success ? QString() : QStringLiteral("went wrong");
    return i;
}
} // namespace

class TestSyncResult : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Pins the numbers behind the enumerators. Inserting or reordering one would shift those after
    // it without a compile error and change the meaning of a number kept or passed on elsewhere;
    // here it fails.
    void statusNumbers()
    {
        QCOMPARE(int(SyncResult::Undefined), 0);
        QCOMPARE(int(SyncResult::SyncAbortRequested), 4);
        QCOMPARE(int(SyncResult::Success), 5);
        QCOMPARE(int(SyncResult::Problem), 6);
        QCOMPARE(int(SyncResult::Error), 7);
        QCOMPARE(int(SyncResult::SetupError), 8);
        QCOMPARE(int(SyncResult::Paused), 9);
        QCOMPARE(SyncResult::statusString(SyncResult::Problem), QStringLiteral("Problem"));
        QCOMPARE(int(SyncFileItem::Conflict), 4);
        QCOMPARE(int(SyncFileItem::FileNameClash), 10);
        QCOMPARE(int(SyncFileItem::Success), 13);
        // 0x400 is 1024, a single bit (1 << 10).
        QCOMPARE(quint32(InstructionUpdateMetadata), 0x400u);
    }

    // Each row is one item and the eleven counters it must leave behind. Nothing but the position
    // ties a number to its counter, so a new counter has to go to the same place here, in each row
    // and in the list that counting() builds.
    void counting_data()
    {
        QTest::addColumn<SyncFileItemPtr>("it");
        // new, removed, updated, renamed, conflicts, errors, locked, notSynced, errorStrings, structureChanged,
        // skipped
        QTest::addColumn<QList<int>>("expected");
        using I = SyncFileItem;
        QTest::newRow("downloaded new") << item("a", InstructionNew, I::Success) << QList<int>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        QTest::newRow("uploaded new") << item("a", InstructionNew, I::Success, I::Up) << QList<int>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        QTest::newRow("removed") << item("a", InstructionRemove, I::Success) << QList<int>{0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        QTest::newRow("updated") << item("a", InstructionSync, I::Success) << QList<int>{0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
        QTest::newRow("renamed") << item("a", InstructionRename, I::Success) << QList<int>{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
        // The direction is spelled out just to reach the type parameter behind it. A new folder
        // counts as a new item like a file does, and it also sets the flag at index 9, which the
        // removed and renamed files above leave at 0.
        QTest::newRow("new folder") << item("d", InstructionNew, I::Success, I::Down, ItemTypeDirectory) << QList<int>{1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
        // A conflict raises its own counter and the "not synced" flag, but it is neither an error
        // nor a source of an error string, although the item carries a text.
        QTest::newRow("conflict") << item("a", InstructionConflict, I::Conflict) << QList<int>{0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0};
        // The status outweighs the instruction: this is InstructionNew, yet the new counter stays
        // 0, while the error count, the "not synced" flag and the error strings each go to 1.
        QTest::newRow("normal error") << item("a", InstructionNew, I::NormalError) << QList<int>{0, 0, 0, 0, 0, 1, 0, 1, 1, 0, 0};
        QTest::newRow("fatal error") << item("a", InstructionSync, I::FatalError) << QList<int>{0, 0, 0, 0, 0, 1, 0, 1, 1, 0, 0};
        // Skipped because it failed before: counted apart, not as a new error.
        QTest::newRow("skipped after an earlier error") << item("a", InstructionNew, I::BlacklistedError) << QList<int>{0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1};
        // A soft error leaves no trace at all, not even the "not synced" flag, so it cannot turn a
        // run's result into a problem by these counters.
        QTest::newRow("silenced error") << item("a", InstructionNew, I::SoftError) << QList<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        // A locked file has a counter of its own at index 6. The ignored file and the invalid name
        // below set just the "not synced" flag.
        QTest::newRow("locked") << item("a", InstructionSync, I::FileLocked) << QList<int>{0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0};
        QTest::newRow("ignored") << item("a", InstructionIgnore, I::FileIgnored) << QList<int>{0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
        QTest::newRow("invalid name") << item("a", InstructionNew, I::FileNameInvalid) << QList<int>{0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    }

    // Feeds one item to a fresh result and compares all counters at once, so a row also fails when
    // a counter moves that should have stayed at 0.
    void counting()
    {
        QFETCH(SyncFileItemPtr, it);
        QFETCH(QList<int>, expected);
        SyncResult result;
        result.processCompletedItem(it);
        // The order must match the rows: index 0 is the new items, 7 the "not synced" flag, 10 the
        // skipped items. Braces do not allow narrowing, so the size of the string list needs its
        // cast to int.
        const QList<int> actual{result.numNewItems(),         result.numRemovedItems(),
                                result.numUpdatedItems(),     result.numRenamedItems(),
                                result.numNewConflictItems(), result.numErrorItems(),
                                result.numLockedItems(),      int(result.foundFilesNotSynced()),
                                int(result.errorStrings().size()), int(result.folderStructureWasChanged()),
                                result.numSkippedItems()};
        QCOMPARE(actual, expected);
    }

    void standingConflictCountsAsOld()
    {
        // A conflict copy told again, with nothing done to it, is no new conflict.
        SyncResult result;
        // The status is the same as in the "conflict" row above; the instruction differs.
        // InstructionIgnore in place of InstructionConflict moves the item from the new conflicts
        // to the old ones.
        result.processCompletedItem(item("a (conflicted copy)", InstructionIgnore, SyncFileItem::Conflict));
        QCOMPARE(result.numNewConflictItems(), 0);
        QVERIFY(!result.firstNewConflictItem());
        QCOMPARE(result.numOldConflictItems(), 1);
        // An old conflict is enough for this to be true; no new one is needed.
        QVERIFY(result.hasUnresolvedConflicts());
    }

    // Checks that the first item of a kind is the one remembered, and which parts of a result
    // reset() clears.
    void firstItemsAndReset()
    {
        SyncResult result;
        result.setFolder(QStringLiteral("alias"));
        // Kept in a variable because firstItemNew() is compared with it below: comparing shared
        // pointers asks for this very object, not for one with the same path.
        const auto first = item("one", InstructionNew, SyncFileItem::Success);
        result.processCompletedItem(first);
        result.processCompletedItem(item("two", InstructionNew, SyncFileItem::Success));
        // Also InstructionNew, but it failed, so the count of new items stays at 2.
        result.processCompletedItem(item("bad", InstructionNew, SyncFileItem::NormalError));
        QCOMPARE(result.numNewItems(), 2);
        QCOMPARE(result.firstItemNew(), first);
        QCOMPARE(result.firstItemError()->_file, QStringLiteral("bad"));
        // An error string is the item's path, a colon and a blank, and the item's own error text.
        QCOMPARE(result.errorStrings(), QStringList{QStringLiteral("bad: went wrong")});

        QVERIFY(!result.hasUnresolvedConflicts());
        // The number of old conflicts can also be set from outside, with no item processed for it,
        // and then counts as unresolved just the same.
        result.setNumOldConflictItems(2);
        QVERIFY(result.hasUnresolvedConflicts());

        // Gives reset() a status to clear. Status, counters, first items, error strings and old
        // conflicts go back to their start values; the folder set above has to survive, as the
        // last check shows.
        result.setStatus(SyncResult::Problem);
        result.reset();
        QCOMPARE(result.status(), SyncResult::Undefined);
        QCOMPARE(result.numNewItems(), 0);
        QVERIFY(!result.firstItemNew());
        QVERIFY(result.errorStrings().isEmpty());
        QCOMPARE(result.numOldConflictItems(), 0);
        QCOMPARE(result.folder(), QStringLiteral("alias"));
    }

    void itemNumbersOutOfRangeAreUnknown_data()
    {
        // A value the server listed for a size and for a lock's time and timeout, and what the
        // item takes of it: -1 stands for "unknown" (the size stays unset, a lock time is 0).
        QTest::addColumn<QString>("value");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("a number") << QStringLiteral("1700000000") << qint64(1700000000);
        QTest::newRow("spaces around") << QStringLiteral(" 42 ") << qint64(42);
        QTest::newRow("negative") << QStringLiteral("-1") << qint64(-1);
        // This fits in a qint64, so checking for a failed conversion alone would let it through.
        QTest::newRow("the most negative") << QStringLiteral("-9223372036854775808") << qint64(-1);
        // The largest qint64 converts without an error as well, and still has to come out as
        // unknown.
        QTest::newRow("the largest") << QStringLiteral("9223372036854775807") << qint64(-1);
        // Twenty digits: too large even for an unsigned 64-bit number, whose maximum is about
        // 1.8e19.
        QTest::newRow("beyond 64 bits") << QStringLiteral("99999999999999999999") << qint64(-1);
        QTest::newRow("a fraction") << QStringLiteral("1.5") << qint64(-1);
        QTest::newRow("not a number") << QStringLiteral("soon") << qint64(-1);
    }
    // Puts the same text into three properties at once, so each row checks the size, the lock time
    // and the lock timeout together.
    void itemNumbersOutOfRangeAreUnknown()
    {
        QFETCH(QString, value);
        QFETCH(qint64, expected);
        const QMap<QString, QString> props{
            {QStringLiteral("getcontentlength"), value},
            {QStringLiteral("lock"), QStringLiteral("1")},
            {QStringLiteral("lock-time"), value},
            {QStringLiteral("lock-timeout"), value},
        };
        const auto item = SyncFileItem::fromProperties(QStringLiteral("a.txt"), props,
                                                       RemotePermissions::MountedPermissionAlgorithm::WildGuessMountedSubProperty);
        // The -1 of a row is a marker for this test and not a value the item holds: the size is
        // then compared with that of a default-constructed item, and the lock times with 0.
        const bool known = expected >= 0;
        QCOMPARE(item->_size, known ? expected : SyncFileItem()._size);
        QCOMPARE(item->_lockTime, known ? expected : 0);
        QCOMPARE(item->_lockTimeout, known ? expected : 0);
    }

    // Turns a server listing's properties into an item, then sends the item through a journal
    // record and back to see that nothing is lost on the way.
    void itemFromProperties()
    {
        const QMap<QString, QString> props{
            {QStringLiteral("resourcetype"), QStringLiteral("<d:collection/>")},
            {QStringLiteral("getetag"), QStringLiteral("\"5f2a\"")},
            {QStringLiteral("getlastmodified"), QStringLiteral("Wed, 01 Nov 2023 10:00:00 GMT")},
            {QStringLiteral("size"), QStringLiteral("4096")},
            {QStringLiteral("fileid"), QStringLiteral("00000123ocxyz")},
            {QStringLiteral("permissions"), QStringLiteral("SRDNVCK")},
        };
        const auto it = SyncFileItem::fromProperties(QStringLiteral("/remote.php/dav/files/u/Docs"), props,
                                                     RemotePermissions::MountedPermissionAlgorithm::WildGuessMountedSubProperty);
        // The path is taken over as given, with the whole DAV prefix. That is why it is replaced
        // by a path relative to the sync folder before the journal record is made.
        QCOMPARE(it->_file, QStringLiteral("/remote.php/dav/files/u/Docs"));
        QVERIFY(it->isDirectory());
        // The quotes around the ETag in the property are not part of the stored value.
        QCOMPARE(it->_etag, QByteArray("5f2a"));
        // 1698832800 is 10:00:00 UTC on 1 November 2023 in seconds since 1970.
        QCOMPARE(it->_modtime, qint64(1698832800));
        // There is no getcontentlength among these properties; the size comes from "size", whereas
        // the test above supplies it by getcontentlength.
        QCOMPARE(it->_size, 4096);
        QCOMPARE(it->_fileId, QByteArray("00000123ocxyz"));
        QVERIFY(it->_remotePerm.hasPermission(RemotePermissions::CanRename));
        QVERIFY(it->_isShared);

        // Through a journal record and back.
        it->_file = QStringLiteral("Docs");
        const auto rec = it->toSyncJournalFileRecordWithInode(QString());
        QCOMPARE(rec._path, QByteArray("Docs"));
        // The numeric id is the leading run of digits, zeros included: "00000123ocxyz" gives
        // "00000123".
        QCOMPARE(rec.numericFileId(), QByteArray("00000123"));
        const auto back = SyncFileItem::fromSyncJournalFileRecord(rec);
        QCOMPARE(back->_etag, it->_etag);
        QCOMPARE(back->_type, ItemTypeDirectory);
        QCOMPARE(back->_remotePerm, it->_remotePerm);
    }

    // Follows one transfer through the progress numbers. The elapsed time is set by hand, so the
    // estimates do not depend on how fast the test runs.
    void progressTotals()
    {
        ProgressInfo progress;
        auto big = item("big", InstructionNew, SyncFileItem::Success);
        big->_size = 1000;
        auto folder = item("dir", InstructionNew, SyncFileItem::Success, SyncFileItem::Down, ItemTypeDirectory);
        folder->_size = 4096;
        auto removed = item("gone", InstructionRemove, SyncFileItem::Success);
        removed->_size = 50;
        for (const auto &i : {big, folder, removed})
            progress.adjustTotalsForFile(*i);
        // All three items count as files, but the size is just the 1000 bytes of the new file: the
        // folder's 4096 and the removed file's 50 are not bytes to transfer.
        QCOMPARE(progress.totalFiles(), 3);
        QCOMPARE(progress.totalSize(), 1000);

        progress.setStatus(ProgressInfo::Propagation);
        progress.setElapsedForTesting(10000);
        progress.setProgressItem(*big, 250);
        QCOMPARE(progress.completedSize(), 250);
        // The current file is 1 while none is complete yet: the file under way is counted.
        QCOMPARE(progress.currentFile(), 1);
        QCOMPARE(progress.fileProgress(*big).completed(), 250);
        // 250 bytes in 10000 ms make 25 bytes a second; the 750 bytes left then take 30 seconds,
        // which is 30000 ms.
        QCOMPARE(progress.totalProgress().estimatedBandwidth, 25);
        QCOMPARE(progress.totalProgress().estimatedEta, quint64(30000));
        QVERIFY(progress.trustEta());

        // Completing the item counts its full size, 1000 and not 250 + 1000, and takes it out of
        // the items under way.
        progress.setProgressComplete(*big);
        QCOMPARE(progress.completedSize(), 1000);
        QCOMPARE(progress.completedFiles(), 1);
        QCOMPARE(progress._lastCompletedItem._file, QStringLiteral("big"));
        QVERIFY(progress._currentItems.isEmpty());

        // Half a second into a run the estimate is not to be relied on, even with all bytes done;
        // after the ten seconds above it was.
        progress.setElapsedForTesting(500);
        QVERIFY(!progress.trustEta());
    }
};

// The .moc file has to be included after the class: Q_OBJECT stands in a .cpp file here, and the
// generated code needs the full class definition.
VYN_TEST_CLASS(TestSyncResult)
#include "testsyncresult.moc"
