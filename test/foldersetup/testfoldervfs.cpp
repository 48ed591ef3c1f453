/*
 * Drives sync folders through their public calls and checks the effects in the journal database,
 * the saved account settings, the schedule queue and the files on disk. The helpers at the top
 * write journal records and read back record types and selective-sync lists for both test classes.
 * Each class registers one account for its whole run and numbers its folders with a counter.
 * init() and cleanup() reset the folder manager around every test, so a test builds its own
 * folders and hands none on to the next.
 */
#include "foldersetuptestutils.h"
#include "testregistry.h"

#include "csync/syncjournaldb.h"
#include "csync/syncjournalfilerecord.h"
#include "vfsdownloaderrordialog.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

// Fields not set here keep their defaults. Writing a path a second time replaces its type, which
// the placeholder test uses to restore a record. The result tells whether the journal accepted the
// record, so callers wrap the call in QVERIFY.
bool setRecord(Folder *folder, const QByteArray &path, ItemType type,
               SyncJournalFileRecord::EncryptionStatus encryption = SyncJournalFileRecord::NotEncrypted)
{
    SyncJournalFileRecord record;
    record._path = path;
    record._type = type;
    record._e2eEncryptionStatus = encryption;
    // The digits stand for the number 42, which is what fileIdsAndPaths() passes to hasFileIds().
    // Each record gets the same id, so this helper can't be used to tell records apart by id.
    record._fileId = "00000042ocid";
    return folder->journalDb().setFileRecord(record).isValid();
}

// A failed lookup comes back as ItemTypeSkip, the same value implicitHydration() expects for a
// path that was never recorded.
ItemType recordType(Folder *folder, const QByteArray &path)
{
    SyncJournalFileRecord record;
    if (!folder->journalDb().getFileRecord(path, &record))
        return ItemTypeSkip;
    return record._type;
}

// Sorted, so that comparisons don't depend on the order the journal returns. Duplicates stay in,
// and some rows of listChanges_data() count on them.
QStringList list(Folder *folder, SyncJournalDb::SelectiveSyncListType type)
{
    bool ok = false;
    QStringList entries = folder->journalDb().getSelectiveSyncList(type, &ok);
    entries.sort();
    // A failed read yields a marker entry, because an empty list would pass in the tests that
    // expect no entries.
    return ok ? entries : QStringList{QStringLiteral("<unreadable>")};
}

} // namespace

/// Virtual files of a folder: switching the mode, pin states, hydration and stale downloads.
class TestFolderVfs : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Set once in initTestCase() and kept across manager resets; init() connects it and cleanup()
    // disconnects it.
    ScriptedAccountState *_account = nullptr;
    // Goes on counting from test to test, since all folders share one temporary directory and a
    // repeated alias would meet the files of an earlier test.
    int _counter = 0;

    // The same mode goes into the definition and into the plug-in, so both agree from the start.
    // The first alias is "v1", because the counter is raised before use.
    Folder *newFolder(Vfs::Mode mode = Vfs::Off)
    {
        const QString alias = QStringLiteral("v%1").arg(++_counter);
        FolderDefinition definition = makeDefinition(_dir, alias, alias);
        definition.virtualFilesMode = mode;
        return FolderMan::instance()->addFolderInternal(definition, _account, createVfsFromPlugin(mode));
    }

    // Finds the settings group that holds the folder by probing for its localPath key, such as
    // vfs/Folders/v1/localPath. The first match wins, so a result of "FoldersWithPlaceholders"
    // also shows that no entry was left behind in the two groups before it. An empty string means
    // the folder isn't saved in any of them.
    static QString savedGroup(Folder *folder)
    {
        auto settings = accountSettings();
        for (const QString &group : {QStringLiteral("Folders"), QStringLiteral("Multifolders"), QStringLiteral("FoldersWithPlaceholders")}) {
            if (settings->contains(QStringLiteral("vfs/%1/%2/localPath").arg(group, folder->alias())))
                return group;
        }
        return {};
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        // The same id is written out in the settings keys of savedGroup() and switchingTheMode(),
        // so the three must change together.
        _account = registerAccount(QStringLiteral("vfs"));
    }

    void init()
    {
        FolderMan::resetInstance();
        _account->setState(AccountState::Connected);
        // Saved entries live outside the manager, and without this savedGroup() could find one
        // from an earlier test.
        clearFolderSettings();
    }

    void cleanup()
    {
        FolderMan::resetInstance();
        _account->setState(AccountState::Disconnected);
    }

    // Walks one folder from off to on, on again, off and off again. A real change must reach the
    // plug-in, the definition and the settings group together, while a repeated request must do
    // nothing.
    void switchingTheMode()
    {
        Folder *folder = newFolder();
        QVERIFY(folder->supportsSelectiveSync());
        QVERIFY(!folder->virtualFilesEnabled());

        // The caller passes only a bool; the test expects the folder to pick suffix mode by
        // itself.
        folder->setVirtualFilesEnabled(true);
        QCOMPARE(folder->vfs()->mode(), Vfs::WithSuffix);
        QCOMPARE(folder->definition().virtualFilesMode, Vfs::WithSuffix);
        QVERIFY(folder->virtualFilesEnabled());
        QVERIFY(!folder->supportsSelectiveSync());
        QCOMPARE(savedGroup(folder), QStringLiteral("FoldersWithPlaceholders"));
        // The mode is saved as a word, not as the number of the enum value.
        QCOMPARE(accountSettings()->value(QStringLiteral("vfs/FoldersWithPlaceholders/%1/virtualFilesMode").arg(folder->alias())).toString(),
                 QStringLiteral("suffix"));

        // already on: the plug-in stays
        const QSharedPointer<Vfs> plugin = folder->vfs();
        folder->setVirtualFilesEnabled(true);
        // The shared pointer held by the test keeps the first plug-in alive, so a new one couldn't
        // take over its address and pass as equal.
        QCOMPARE(folder->vfs(), plugin);

        folder->setVirtualFilesEnabled(false);
        QCOMPARE(folder->vfs()->mode(), Vfs::Off);
        QVERIFY(folder->supportsSelectiveSync());
        QCOMPARE(savedGroup(folder), QStringLiteral("Folders"));

        // already off: not even saved
        folder->removeFromSettings();
        // With the entry just removed, any save made by this call would bring it back and show up
        // in the next check.
        folder->setVirtualFilesEnabled(false);
        QCOMPARE(savedGroup(folder), QString());
    }

    // While a switch is pending, virtual files count as off, yet selective sync isn't available
    // either. The two queries are therefore not opposites, and code must not derive one from the
    // other. Clearing the flag restores the earlier answer, as the plug-in was never changed.
    void pendingSwitch()
    {
        Folder *folder = newFolder(Vfs::WithSuffix);
        QVERIFY(folder->virtualFilesEnabled());
        folder->setVfsOnOffSwitchPending(true);
        QVERIFY(!folder->virtualFilesEnabled());
        QVERIFY(!folder->supportsSelectiveSync());
        folder->setVfsOnOffSwitchPending(false);
        QVERIFY(folder->virtualFilesEnabled());
    }

    // The journal itself remembers that the correction ran, under the key
    // "placeholders_corrected". The first call turns a plain file record that is pinned
    // online-only into one marked for dehydration and stores 1; later calls on the same journal
    // leave records alone.
    void placeholderCorrectionRunsOncePerJournal()
    {
        Folder *folder = newFolder(Vfs::WithSuffix);
        QVERIFY(setRecord(folder, "online.txt", ItemTypeFile));
        // This pin contradicts the plain file record, and that mismatch is what the correction
        // acts on.
        QVERIFY(folder->vfs()->setItemPinState(QStringLiteral("online.txt"), PinState::OnlineOnly));

        folder->correctPlaceholderFiles();
        QCOMPARE(recordType(folder, "online.txt"), ItemTypeVirtualFileDehydration);
        QCOMPARE(folder->journalDb().keyValueStoreGetInt(QStringLiteral("placeholders_corrected"), 0), 1);

        // Restores the mismatch: the pin is still online-only and the record is a plain file
        // again. If the record now stays ItemTypeFile, only the stored 1 can be the reason.
        QVERIFY(setRecord(folder, "online.txt", ItemTypeFile));
        folder->correctPlaceholderFiles();
        QCOMPARE(recordType(folder, "online.txt"), ItemTypeFile);

        // without virtual files it never runs
        Folder *plain = newFolder();
        QVERIFY(setRecord(plain, "a.txt", ItemTypeFile));
        plain->correctPlaceholderFiles();
        // The second argument is the fallback, so 0 here means that the key wasn't set. A later
        // change to virtual files would still find the correction outstanding.
        QCOMPARE(plain->journalDb().keyValueStoreGetInt(QStringLiteral("placeholders_corrected"), 0), 0);
    }

    // Enum values travel as int and are cast back in the test, so the table needs no metatype for
    // the project's enums.
    void implicitHydration_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("pin");
        QTest::addColumn<int>("expectedType");
        QTest::addColumn<int>("expectedPin");
        QTest::addColumn<bool>("scheduled");

        // Hydrating a file that is pinned online-only has to loosen the pin as well, otherwise the
        // pin would go on asking for the opposite of the download.
        QTest::newRow("virtual, online only") << int(ItemTypeVirtualFile) << int(PinState::OnlineOnly)
                                              << int(ItemTypeVirtualFileDownload) << int(PinState::Unspecified) << true;
        // The record needs no change here, but the pin is still loosened and the folder still
        // scheduled.
        QTest::newRow("marked for download already") << int(ItemTypeVirtualFileDownload) << int(PinState::OnlineOnly)
                                                     << int(ItemTypeVirtualFileDownload) << int(PinState::Unspecified) << true;
        // This pin already agrees with having the content on disk, so it survives.
        QTest::newRow("virtual, always local") << int(ItemTypeVirtualFile) << int(PinState::AlwaysLocal)
                                               << int(ItemTypeVirtualFileDownload) << int(PinState::AlwaysLocal) << true;
        // A plain file has nothing to fetch: record and pin stay, and no sync is queued.
        QTest::newRow("not virtual") << int(ItemTypeFile) << int(PinState::OnlineOnly) << int(ItemTypeFile)
                                     << int(PinState::OnlineOnly) << false;
    }

    // Checks the four effects of a hydration request together: record type, pin state, place in
    // the schedule queue and path for local discovery. The last two share one expected value,
    // because a scheduled sync has to be told which path to look at.
    void implicitHydration()
    {
        QFETCH(int, type);
        QFETCH(int, pin);
        QFETCH(int, expectedType);
        QFETCH(int, expectedPin);
        QFETCH(bool, scheduled);

        // Switched off before the folder exists, so that scheduling can be read from the queue
        // instead of through a running sync.
        FolderMan::instance()->setSyncEnabled(false);
        Folder *folder = newFolder(Vfs::WithSuffix);
        QVERIFY(setRecord(folder, "doc.txt", ItemType(type)));
        QVERIFY(folder->vfs()->setItemPinState(QStringLiteral("doc.txt"), PinState(pin)));

        folder->implicitlyHydrateFile(QStringLiteral("doc.txt"));
        QCOMPARE(int(recordType(folder, "doc.txt")), expectedType);
        // No row expects Inherited, so a missing pin state fails the comparison instead of being
        // read from an empty optional.
        QCOMPARE(int(folder->vfs()->pinState(QStringLiteral("doc.txt")).value_or(PinState::Inherited)), expectedPin);
        QCOMPARE(FolderMan::instance()->scheduleQueue().contains(folder), scheduled);
        QCOMPARE(folder->localDiscoveryPaths().contains(QStringLiteral("doc.txt")), scheduled);

        // a path without a record changes nothing
        folder->implicitlyHydrateFile(QStringLiteral("unknown.txt"));
        // ItemTypeSkip shows that the request didn't create a record for the unknown path.
        QCOMPARE(int(recordType(folder, "unknown.txt")), int(ItemTypeSkip));
    }

    // The empty path stands for the root of the folder. The second query uses a path with neither
    // a record nor a pin of its own, so its answer can only come from the root.
    void rootPinState()
    {
        Folder *folder = newFolder(Vfs::WithSuffix);
        folder->setRootPinState(PinState::OnlineOnly);
        QCOMPARE(folder->vfs()->pinState(QString()), std::optional<PinState>(PinState::OnlineOnly));
        folder->setRootPinState(PinState::AlwaysLocal);
        QCOMPARE(folder->vfs()->pinState(QStringLiteral("any/file")), std::optional<PinState>(PinState::AlwaysLocal));
    }

    // A partial download consists of a journal entry and a temporary file, and discarding must
    // remove both. The return value is the number of entries dropped: 0 for a fresh folder, 2
    // after the loop below.
    void staleDownloadsAndBlacklist()
    {
        Folder *folder = newFolder();
        QCOMPARE(folder->slotDiscardDownloadProgress(), 0);

        for (const QString &name : {QStringLiteral("a"), QStringLiteral("b")}) {
            SyncJournalDb::DownloadInfo info;
            info._file = name;
            // For "a" this gives .~sync-a.1.part, one of the names looked for after the discard.
            info._tmpfile = QStringLiteral(".~sync-%1.1.part").arg(name);
            info._etag = "etag";
            info._valid = true;
            QVERIFY(folder->journalDb().setDownloadInfo(name, info));
            QVERIFY(writeFile(folder->path() + info._tmpfile));
        }
        // The finished file has the name stored in _file. It must survive, as only the path in
        // _tmpfile may be deleted.
        QVERIFY(writeFile(folder->path() + QStringLiteral("a")));
        QCOMPARE(folder->downloadInfoCount(), 2);

        QCOMPARE(folder->slotDiscardDownloadProgress(), 2);
        QCOMPARE(folder->downloadInfoCount(), 0);
        QVERIFY(!QFile::exists(folder->path() + QStringLiteral(".~sync-a.1.part")));
        QVERIFY(!QFile::exists(folder->path() + QStringLiteral(".~sync-b.1.part")));
        QVERIFY(QFile::exists(folder->path() + QStringLiteral("a")));
        QCOMPARE(folder->errorBlackListEntryCount(), 0);
    }

    // Covers both outcomes of a wipe. With the folder's directory in place, the files beside the
    // database and the plug-in go while user files stay; with the directory gone, the call stops
    // before it releases the plug-in.
    void wipeForRemoval()
    {
        // the companions go even when the database itself is missing
        Folder *folder = newFolder(Vfs::WithSuffix);
        const QString dbPath = folder->journalDb().databaseFilePath();
        // Closed first, because some platforms refuse to delete a file that is still open.
        folder->journalDb().close();
        QVERIFY(QFile::remove(dbPath));
        // The suffixes are appended to the full database name, so "x.db" gives "x.db-wal". The
        // last three are the names SQLite uses for its own side files.
        for (const char *suffix : {".ctmp", "-shm", "-wal", "-journal"})
            QVERIFY(writeFile(dbPath + QLatin1String(suffix)));
        QVERIFY(writeFile(folder->path() + QStringLiteral("mine.txt")));
        // Has to be set up before the call. Qt Test also fails the test if the announced message
        // never arrives, so this line checks the warning too.
        QTest::ignoreMessage(QtWarningMsg, "statedb is empty, can not remove.");
        folder->wipeForRemoval();
        for (const char *suffix : {".ctmp", "-shm", "-wal", "-journal"})
            QVERIFY(!QFile::exists(dbPath + QLatin1String(suffix)));
        QVERIFY(QFile::exists(folder->path() + QStringLiteral("mine.txt")));
        QVERIFY(!folder->vfs());

        // a directory the user deleted: nothing is touched, the plug-in stays
        Folder *gone = newFolder(Vfs::WithSuffix);
        QVERIFY(QDir(gone->path()).removeRecursively());
        // Only the start of the message is matched, since the text goes on after it.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^db files are not going to be deleted")));
        gone->wipeForRemoval();
        QVERIFY(gone->vfs());
    }

    // Emits the plug-in's signals by hand, so no download is needed. The results are compared
    // right after each emit without waiting, which requires the folder to handle both signals
    // directly and not through the event loop.
    void hydrationOutcome()
    {
        Folder *folder = newFolder(Vfs::WithSuffix);
        QSignalSpy finished(folder, &Folder::syncFinished);
        QSignalSpy stateChanged(folder, &Folder::syncStateChange);

        Q_EMIT folder->vfs()->doneHydrating();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(stateChanged.size(), 1);
        QCOMPARE(folder->syncResult().status(), SyncResult::Success);

        // The first three arguments appear in the expected error string: code 3, status 404 and
        // the message. The file path doesn't.
        Q_EMIT folder->vfs()->failureHydrating(3, 404, QStringLiteral("Not found"), QStringLiteral("doc.txt"));
        QCOMPARE(folder->syncResult().status(), SyncResult::Error);
        QCOMPARE(folder->syncResult().errorStrings(),
                 QStringList{QStringLiteral("Virtual file download failed with code \"3\", status \"404\" and error message \"Not found\"")});
        // Still 1 from the success above: a failed hydration sets the result but doesn't announce
        // a finished sync.
        QCOMPARE(finished.size(), 1);
        VfsDownloadErrorDialog *dialog = nullptr;
        // The folder offers no pointer to the dialog here, so it is searched for among the
        // top-level windows. The visibility check leaves out hidden dialogs.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *candidate = qobject_cast<VfsDownloadErrorDialog *>(widget); candidate && candidate->isVisible())
                dialog = candidate;
        }
        // QVERIFY returns from the test on failure, so the null pointer is never used below.
        QVERIFY(dialog);
        QPointer<VfsDownloadErrorDialog> guard = dialog;
        dialog->close();
        // The guard turns null when the dialog is destroyed, which shows that closing also deletes
        // it. QTRY_VERIFY runs the event loop meanwhile, as a deferred deletion needs.
        QTRY_VERIFY(guard.isNull());
    }
};

/// Selective-sync lists of a folder and the clean-up of encrypted folders.
class TestSelectiveSyncLists : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Shared by all tests of the class, and also the account whose encrypted folders
    // removeE2eFiles() looks for.
    ScriptedAccountState *_account = nullptr;
    int _counter = 0;

    Folder *newFolder()
    {
        const QString alias = QStringLiteral("s%1").arg(++_counter);
        return addFolder(makeDefinition(_dir, alias, alias), _account);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        _account = registerAccount(QStringLiteral("lists"));
    }

    // Saved settings aren't cleared here, as the lists under test are kept in each folder's
    // journal.
    void init()
    {
        FolderMan::resetInstance();
        _account->setState(AccountState::Connected);
    }

    void cleanup()
    {
        FolderMan::resetInstance();
        _account->setState(AccountState::Disconnected);
    }

    // Each row names an operation, its path and the three lists expected afterwards. Expected
    // lists are written in sorted order, because list() sorts what it reads.
    void listChanges_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("block");
        QTest::addColumn<QStringList>("allow");
        QTest::addColumn<QStringList>("undecided");

        // starting lists: block {a/b/, old/}, allow {a/b/, c/}, undecided {a/b/, c/}
        QTest::newRow("block a/b") << QStringLiteral("block") << QStringLiteral("a/b") << QStringList{QStringLiteral("a/b/"), QStringLiteral("a/b/"), QStringLiteral("old/")}
                                   << QStringList{QStringLiteral("c/")} << QStringList{QStringLiteral("c/")};
        // Allowing moves the entry: it leaves the block and undecided lists and joins the allow
        // list, where it then appears twice. A slash already at the end isn't doubled.
        QTest::newRow("allow a/b/ with its slash") << QStringLiteral("allow") << QStringLiteral("a/b/") << QStringList{QStringLiteral("old/")}
                                                   << QStringList{QStringLiteral("a/b/"), QStringLiteral("a/b/"), QStringLiteral("c/")}
                                                   << QStringList{QStringLiteral("c/")};
        // Migration drops the leading slash, so "/old/" becomes "old/" and sorts behind "a/b/".
        QTest::newRow("legacy /old/") << QStringLiteral("migrate") << QStringLiteral("/old/")
                                      << QStringList{QStringLiteral("a/b/"), QStringLiteral("old/")}
                                      << QStringList{QStringLiteral("a/b/"), QStringLiteral("c/")}
                                      << QStringList{QStringLiteral("a/b/"), QStringLiteral("c/")};
        // Without a leading slash the path isn't an old-style entry, so nothing moves. "/old/"
        // comes first because the slash sorts before letters.
        QTest::newRow("legacy entry without slash is left") << QStringLiteral("migrate") << QStringLiteral("c/")
                                                            << QStringList{QStringLiteral("/old/"), QStringLiteral("a/b/")}
                                                            << QStringList{QStringLiteral("a/b/"), QStringLiteral("c/")}
                                                            << QStringList{QStringLiteral("a/b/"), QStringLiteral("c/")};
        // The manager receives an absolute local path, finds the folder it lies in and passes on
        // the rest, here "c", which then gets its slash.
        QTest::newRow("manager blocks a local path") << QStringLiteral("manager-block") << QStringLiteral("c")
                                                     << QStringList{QStringLiteral("a/b/"), QStringLiteral("c/"), QStringLiteral("old/")}
                                                     << QStringList{QStringLiteral("a/b/")} << QStringList{QStringLiteral("a/b/")};
        QTest::newRow("manager allows a local path") << QStringLiteral("manager-allow") << QStringLiteral("old")
                                                     << QStringList{QStringLiteral("a/b/")}
                                                     << QStringList{QStringLiteral("a/b/"), QStringLiteral("c/"), QStringLiteral("old/")}
                                                     << QStringList{QStringLiteral("a/b/"), QStringLiteral("c/")};
        // The test builds "<folder>-other/c", which begins with the folder's own path as text but
        // lies in a sibling directory. A bare prefix comparison would take it for a path inside.
        QTest::newRow("manager ignores outside paths") << QStringLiteral("manager-outside") << QStringLiteral("c")
                                                       << QStringList{QStringLiteral("a/b/"), QStringLiteral("old/")}
                                                       << QStringList{QStringLiteral("a/b/"), QStringLiteral("c/")}
                                                       << QStringList{QStringLiteral("a/b/"), QStringLiteral("c/")};
    }

    // Fills the journal with fixed lists, runs one operation and compares all three lists, so a
    // side effect on a list the operation shouldn't touch also fails.
    void listChanges()
    {
        QFETCH(QString, operation);
        QFETCH(QString, path);
        QFETCH(QStringList, block);
        QFETCH(QStringList, allow);
        QFETCH(QStringList, undecided);

        Folder *folder = newFolder();
        SyncJournalDb &journal = folder->journalDb();
        QVERIFY(journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("a/b/"), QStringLiteral("/old/")}));
        QVERIFY(journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, {QStringLiteral("a/b/"), QStringLiteral("c/")}));
        QVERIFY(journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {QStringLiteral("a/b/"), QStringLiteral("c/")}));
        // Migration rows skip this, because the leading slash is the very thing they test.
        if (operation != QLatin1String("migrate")) {
            // the old-style entry is brought up to date first
            folder->migrateBlackListPath(QStringLiteral("/old/"));
        }

        // A name that matches no branch changes nothing, so a new operation needs a branch here
        // besides its row.
        if (operation == QLatin1String("block"))
            folder->blacklistPath(path);
        else if (operation == QLatin1String("allow"))
            folder->whitelistPath(path);
        else if (operation == QLatin1String("migrate"))
            folder->migrateBlackListPath(path);
        else if (operation == QLatin1String("manager-block"))
            FolderMan::instance()->blacklistFolderPath(folder->cleanPath() + QLatin1Char('/') + path);
        else if (operation == QLatin1String("manager-allow"))
            FolderMan::instance()->whitelistFolderPath(folder->cleanPath() + QLatin1Char('/') + path);
        else if (operation == QLatin1String("manager-outside"))
            FolderMan::instance()->blacklistFolderPath(folder->cleanPath() + QStringLiteral("-other/") + path);

        QCOMPARE(list(folder, SyncJournalDb::SelectiveSyncBlackList), block);
        QCOMPARE(list(folder, SyncJournalDb::SelectiveSyncWhiteList), allow);
        QCOMPARE(list(folder, SyncJournalDb::SelectiveSyncUndecidedList), undecided);
    }

    // Only the topmost encrypted directories that aren't blocked yet are added. "x/y" is covered
    // by "x/", "plain" isn't encrypted but its child is, "file.bin" is no directory, and "known/"
    // is already blocked. That leaves "plain/z/" and "x/".
    void encryptedFoldersGoOnTheBlockList()
    {
        FolderMan::instance()->setSyncEnabled(false);
        Folder *folder = newFolder();
        Folder *other = newFolder();
        QVERIFY(setRecord(folder, "x", ItemTypeDirectory, SyncJournalFileRecord::Encrypted));
        QVERIFY(setRecord(folder, "x/y", ItemTypeDirectory, SyncJournalFileRecord::Encrypted));
        QVERIFY(setRecord(folder, "plain", ItemTypeDirectory));
        QVERIFY(setRecord(folder, "plain/z", ItemTypeVirtualDirectory, SyncJournalFileRecord::Encrypted));
        QVERIFY(setRecord(folder, "file.bin", ItemTypeFile, SyncJournalFileRecord::Encrypted));
        QVERIFY(setRecord(folder, "known", ItemTypeDirectory, SyncJournalFileRecord::Encrypted));
        for (const QString &dir : {QStringLiteral("x/y"), QStringLiteral("plain/z"), QStringLiteral("known")})
            QVERIFY(QDir(folder->path()).mkpath(dir));
        SyncJournalDb &journal = folder->journalDb();
        QVERIFY(journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("known/")}));
        QVERIFY(journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {QStringLiteral("big/")}));

        FolderMan::instance()->removeE2eFiles(_account->account());
        QCOMPARE(list(folder, SyncJournalDb::SelectiveSyncBlackList),
                 (QStringList{QStringLiteral("known/"), QStringLiteral("plain/z/"), QStringLiteral("x/")}));
        // Holds just the entries added by this call; "known/" was blocked beforehand and is
        // therefore absent.
        QCOMPARE(list(folder, SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist),
                 (QStringList{QStringLiteral("plain/z/"), QStringLiteral("x/")}));
        // The whole undecided list is emptied when something new gets blocked, including the
        // unrelated "big/".
        QCOMPARE(list(folder, SyncJournalDb::SelectiveSyncUndecidedList), QStringList());
        QVERIFY(folder->localDiscoveryPaths().contains(QStringLiteral("x/")));
        // The second folder belongs to the same account but had nothing to block, so it must not
        // be queued.
        QCOMPARE(FolderMan::instance()->scheduleQueue(), QList<Folder *>{folder});
        // a folder without encrypted folders changes nothing
        QCOMPARE(list(other, SyncJournalDb::SelectiveSyncBlackList), QStringList());

        // nothing new: the lists are written, the rest stays as it is
        QVERIFY(journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {QStringLiteral("big/")}));
        // The encrypted directories are all on the block list by now, so the list of newly added
        // ones is overwritten with an empty one, while "big/" stays undecided.
        folder->removeLocalE2eFiles();
        QCOMPARE(list(folder, SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist), QStringList());
        QCOMPARE(list(folder, SyncJournalDb::SelectiveSyncUndecidedList), QStringList{QStringLiteral("big/")});
    }

    void fileIdsAndPaths()
    {
        Folder *folder = newFolder();
        QVERIFY(!folder->hasFileIds({42}));
        QVERIFY(setRecord(folder, "x", ItemTypeFile));
        // One matching id is enough; 7 has no record, and the next check shows that it doesn't
        // match alone.
        QVERIFY(folder->hasFileIds({7, 42}));
        QVERIFY(!folder->hasFileIds({7}));
        QCOMPARE(folder->filePath(QStringLiteral("a/b.txt")), folder->path() + QStringLiteral("a/b.txt"));
        // Only requires the relative and the absolute check to agree, whichever answer the exclude
        // rules give.
        QVERIFY(folder->isFileExcludedRelative(QStringLiteral("file.part")) == folder->isFileExcludedAbsolute(folder->path() + QStringLiteral("file.part")));
    }
};

// Classes with Q_OBJECT declared in a .cpp file need the generated .moc file included after them,
// so a new class belongs above these lines.
VYN_TEST_CLASS(TestFolderVfs)
VYN_TEST_CLASS(TestSelectiveSyncLists)
#include "testfoldervfs.moc"
