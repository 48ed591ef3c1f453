/*
 * Drives the folder manager through adding, refusing, removing and wiping sync folders, pausing
 * them for an old server, and leaving a share. Two accounts are registered once for the class,
 * while init() gives each test a new temporary directory and a reset manager, wires the accounts
 * to it and then sets them connected. Tests add folders, act on the manager and read the outcome
 * from signal spies, the folder map, the settings and the disk. Where an engine must be caught in
 * mid-run, slowRun() has to be called before the folder is scheduled. cleanup() drops the manager
 * before the accounts disconnect.
 */
#include "foldersetuptestutils.h"
#include "testregistry.h"
#include "testserver.h"

#include "csync/syncjournaldb.h"
#include "csync/syncjournalfilerecord.h"
#include "libsync/syncengine.h"
#include "libsync/syncrunscript.h"
#include "remotewipe.h"
#include "socketapi/socketapi.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;
using namespace std::chrono_literals;

namespace {

/// Gives a folder a run that takes a while.
void slowRun(Folder *folder)
{
    // The interval and the five items below stretch the run, so that a test can still see
    // isSyncRunning() true when it acts. The total must stay well under the 5000 ms the tests wait
    // for the end.
    folder->syncEngine().setStepInterval(40ms);
    SyncRunScript script;
    for (int i = 0; i < 5; ++i)
        script.addItem(QStringLiteral("file%1").arg(i), InstructionNew);
    folder->syncEngine().setScriptedRun(script);
}

// Returns the suffixes that still exist, not full paths: a journal of which only the write-ahead
// log is left gives {"-wal"}. A removed journal gives an empty list.
QStringList journalFiles(const QString &dbPath)
{
    QStringList existing;
    // The first entry adds nothing to the path and so checks the database file itself; if that
    // exists, the list holds one empty string and is not empty.
    for (const QString &suffix : {QString(), QStringLiteral(".ctmp"), QStringLiteral("-shm"), QStringLiteral("-wal"),
                                  QStringLiteral("-journal")}) {
        if (QFile::exists(dbPath + suffix))
            existing << suffix;
    }
    return existing;
}

// Unlike makeDefinition(), this takes a full path, so a folder can be placed outside the test's
// temporary directory, as the home directory scenario needs.
FolderDefinition definitionAt(const QString &localPath, const QString &alias)
{
    QDir().mkpath(localPath);
    FolderDefinition definition;
    definition.alias = alias;
    definition.localPath = FolderDefinition::prepareLocalPath(localPath);
    definition.targetPath = QStringLiteral("/");
    // The alias keeps journal names apart: "a-home" gives ".sync_test_a-home.db".
    definition.journalPath = QStringLiteral(".sync_test_%1.db").arg(alias);
    return definition;
}

} // namespace

/// Adding and removing sync folders, and the remote wipe of an account's folders.
class TestFolderAddRemove : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    // Both accounts are set in initTestCase() and shared by all tests, so a test that changes one,
    // such as its URL, has to put it back.
    ScriptedAccountState *_account = nullptr;
    ScriptedAccountState *_other = nullptr;
    // Not reset between tests, so the aliases f1, f2 and so on do not repeat within the class.
    int _counter = 0;

    // Folders report canonical paths, so a temporary directory reached through a symbolic link
    // would not compare equal without this. The directory must exist, since Qt returns an empty
    // string for a missing one.
    QString root() const { return canonical(_dir->path()); }

    // The name is only the directory below the temporary root and may be nested, as in
    // "outer/inner". The alias comes from the counter, so tests must ask the folder for it.
    Folder *newFolder(ScriptedAccountState *account, const QString &name)
    {
        return addFolder(makeDefinition(*_dir, QStringLiteral("f%1").arg(++_counter), name), account);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // This id is also the settings group of the account, which is why the tests look up keys
        // such as "addremove/Folders/docs/localPath".
        _account = registerAccount(QStringLiteral("addremove"));
        _other = registerAccount(QStringLiteral("addremove-other"));
    }

    void init()
    {
        // Assigning a new directory deletes that of the previous test. cleanup() has already reset
        // the manager by then, so no folder is still working in it.
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        FolderMan::resetInstance();
        auto *folderMan = FolderMan::instance();
        for (auto *state : {_account, _other}) {
            // The connections of the previous manager do not carry over, so they are made for each
            // test. Connecting before setState() lets the new manager see the change to Connected.
            connect(state, &AccountState::stateChanged, folderMan, &FolderMan::slotAccountStateChanged);
            state->setState(AccountState::Connected);
            // The manager's wipe of folders alone: the account's own remote-wipe client, which
            // deletes the account once its folders are gone, is tested on its own.
            disconnect(folderMan, &FolderMan::wipeDone, state->remoteWipe(), nullptr);
        }
        // Settings outlive the manager. Entries saved by an earlier test would spoil the checks
        // that a key is absent.
        clearFolderSettings();
    }

    void cleanup()
    {
        // The manager goes first, so that the state changes below do not reach one that still
        // holds this test's folders.
        FolderMan::resetInstance();
        _account->setState(AccountState::Disconnected);
        _other->setState(AccountState::Disconnected);
        // The mode is kept in the configuration, not in the manager. Left on by
        // addFolderRefusals(), it would make later calls of addFolder() fail.
        ConfigFile().setMacFileProviderModeEnabled(false);
    }

    // A newly added folder must not inherit what an earlier connection knew: old.txt is recorded
    // in a leftover journal, and after addFolder() the journal at the same path no longer has it.
    void addFolderStartsWithoutHistory()
    {
        auto *folderMan = FolderMan::instance();
        FolderDefinition definition = makeDefinition(*_dir, QStringLiteral("docs"), QStringLiteral("docs"));
        // addFolder() is expected to drop this name in favour of the default journal path, as the
        // comparison with defaultJournal below checks.
        definition.journalPath = QStringLiteral("whatever.db");

        // a journal left at the default place by an earlier connection
        const QString defaultJournal = QDir(definition.localPath).filePath(definition.defaultJournalPath(_account->account()));
        {
            SyncJournalDb old(defaultJournal);
            SyncJournalFileRecord record;
            record._path = "old.txt";
            record._type = ItemTypeFile;
            QVERIFY(old.setFileRecord(record).isValid());
            // Closed before the manager opens or replaces the same database, so that two
            // connections do not compete for the file.
            old.close();
        }
        QVERIFY(QFile::exists(defaultJournal));

        QSignalSpy stateChanged(folderMan, &FolderMan::folderSyncStateChange);
        QSignalSpy listChanged(folderMan, &FolderMan::folderListChanged);
        Folder *folder = folderMan->addFolder(_account, definition);
        QVERIFY(folder);
        QCOMPARE(folder->journalDb().databaseFilePath(), defaultJournal);
        SyncJournalFileRecord record;
        // The lookup itself succeeds when nothing is found; only an invalid record tells that the
        // file is unknown. Both have to be checked, or a database error would pass for a missing
        // entry.
        QVERIFY(folder->journalDb().getFileRecord(QByteArray("old.txt"), &record));
        QVERIFY(!record.isValid());

        QCOMPARE(stateChanged.size(), 1);
        QCOMPARE(stateChanged.constFirst().constFirst().value<Folder *>(), folder);
        QCOMPARE(listChanged.size(), 1);
        // Adding a folder does not queue a sync by itself.
        QVERIFY(folderMan->scheduleQueue().isEmpty());

        auto settings = accountSettings();
        QCOMPARE(settings->value(QStringLiteral("addremove/Folders/docs/localPath")).toString(), definition.localPath);
        QCOMPARE(settings->value(QStringLiteral("addremove/Folders/docs/journalPath")).toString(),
                 definition.defaultJournalPath(_account->account()));

        // a second connection on the same local folder is not saved backwards-compatibly
        FolderDefinition second = definition;
        // Alias and remote path differ from the first connection, so the local folder is the only
        // thing the two share.
        second.alias = QStringLiteral("docs2");
        second.targetPath = QStringLiteral("/Other");
        QVERIFY(folderMan->addFolder(_account, second));
        settings = accountSettings();
        QVERIFY(settings->contains(QStringLiteral("addremove/Multifolders/docs2/localPath")));
        QVERIFY(settings->contains(QStringLiteral("addremove/Folders/docs/localPath")));
    }

    // Each row has one reason to be refused: the first asks for no virtual files, so no plug-in
    // can be missing, and the second leaves the File Provider mode off.
    void addFolderRefusals_data()
    {
        QTest::addColumn<bool>("fileProviderMode");
        QTest::addColumn<int>("mode");
        QTest::newRow("file provider mode") << true << int(Vfs::Off);
        QTest::newRow("plug-in missing") << false << int(Vfs::WindowsCfApi);
    }

    void addFolderRefusals()
    {
        QFETCH(bool, fileProviderMode);
        QFETCH(int, mode);
        ConfigFile().setMacFileProviderModeEnabled(fileProviderMode);
        FolderDefinition definition = makeDefinition(*_dir, QStringLiteral("refused"), QStringLiteral("refused"));
        definition.virtualFilesMode = Vfs::Mode(mode);

        // QTest fails a test whose announced message never arrives, so the warning may be
        // announced only in the row that produces it.
        if (fileProviderMode)
            QTest::ignoreMessage(QtWarningMsg, "Refusing to add classic sync folder: File Provider mode is enabled.");
        QVERIFY(!FolderMan::instance()->addFolder(_account, definition));
        QVERIFY(FolderMan::instance()->map().isEmpty());
        // With no groups at all the key cannot exist, so the second lookup is needed only when
        // something was saved.
        QVERIFY(accountSettings()->childGroups().isEmpty() || !accountSettings()->contains(QStringLiteral("addremove/Folders/refused/localPath")));
    }

    // An idle folder is removed completely within removeFolder(): object, map entry, journal,
    // socket registration and settings. The user's own files and the other folder of the account
    // stay.
    void removeIdleFolder()
    {
        auto *folderMan = FolderMan::instance();
        // The pointer is not kept because the manager hands the object out through socketApi().
        new SocketApi(folderMan);
        Folder *folder = newFolder(_account, QStringLiteral("idle"));
        Folder *other = newFolder(_account, QStringLiteral("stays"));
        // Both folders are saved explicitly, so that the settings checks at the end compare an
        // entry that was removed with one that was kept.
        folder->saveToSettings();
        other->saveToSettings();
        const QString dbPath = folder->journalDb().databaseFilePath();
        const QString userFile = folder->path() + QStringLiteral("keep.txt");
        QVERIFY(writeFile(userFile));
        // These side files are planted because an idle journal may have none. Removal has to
        // delete them together with the database.
        for (const char *suffix : {".ctmp", "-journal"})
            QVERIFY(writeFile(dbPath + QLatin1String(suffix)));
        QVERIFY(folderMan->socketApi()->isRegistered(folder->alias()));

        // removeFolder() deletes the object, so the raw pointer must not be used afterwards. The
        // guard turns null on deletion, and the alias is copied while it can still be read.
        QPointer<Folder> guard = folder;
        const QString alias = folder->alias();
        QSignalSpy listChanged(folderMan, &FolderMan::folderListChanged);
        folderMan->removeFolder(folder);

        QVERIFY(guard.isNull());
        QCOMPARE(folderMan->map().keys(), QStringList{other->alias()});
        QCOMPARE(listChanged.size(), 1);
        QCOMPARE(journalFiles(dbPath), QStringList());
        QVERIFY(QFile::exists(userFile));
        QVERIFY(!folderMan->socketApi()->isRegistered(alias));
        QVERIFY(!accountSettings()->contains(QStringLiteral("addremove/Folders/%1/localPath").arg(alias)));
        QVERIFY(accountSettings()->contains(QStringLiteral("addremove/Folders/%1/localPath").arg(other->alias())));
        QVERIFY(QFile::exists(other->journalDb().databaseFilePath()));
    }

    void socketApiRegistration()
    {
        auto *folderMan = FolderMan::instance();
        // Created before the socket API on purpose, to cover folders that exist when it is
        // attached; the second folder below covers the opposite order.
        Folder *early = newFolder(_account, QStringLiteral("early"));
        auto *socketApi = new SocketApi(folderMan);
        QCOMPARE(folderMan->socketApi(), socketApi);
        // the folders there before the socket API are announced to it at once
        QVERIFY(socketApi->isRegistered(early->alias()));
        Folder *folder = newFolder(_account, QStringLiteral("registered"));
        QVERIFY(socketApi->isRegistered(folder->alias()));

        // a folder that can no longer sync leaves, and comes back when it can again
        folder->setSyncPaused(true);
        QVERIFY(!socketApi->isRegistered(folder->alias()));
        folder->setSyncPaused(false);
        QVERIFY(socketApi->isRegistered(folder->alias()));

        // an alias is remembered even without a folder; unknown aliases change nothing
        socketApi->slotRegisterPath(QStringLiteral("nobody"));
        QVERIFY(socketApi->isRegistered(QStringLiteral("nobody")));
        socketApi->slotUnregisterPath(QStringLiteral("nobody"));
        socketApi->slotUnregisterPath(QStringLiteral("nobody"));
        QVERIFY(!socketApi->isRegistered(QStringLiteral("nobody")));

        QCOMPARE(SocketApi::buildRegisterPathMessage(folder->cleanPath()), QStringLiteral("REGISTER_PATH:") + folder->cleanPath());
        // A status goes between verb and path, giving "STATUS:OK:/path". Without one, no empty
        // field is left: "UPDATE_VIEW:/path" has a single separator before the path.
        QCOMPARE(SocketApi::buildMessage(QStringLiteral("STATUS"), folder->cleanPath(), QStringLiteral("OK")),
                 QStringLiteral("STATUS:OK:") + folder->cleanPath());
        QCOMPARE(SocketApi::buildMessage(QStringLiteral("UPDATE_VIEW"), folder->cleanPath()),
                 QStringLiteral("UPDATE_VIEW:") + folder->cleanPath());
    }

    // Removal takes effect in two stages when the engine runs: the folder leaves the map at once,
    // but the object and its journal live on until the engine has stopped.
    void removeSyncingFolderWaitsForItsEngine()
    {
        auto *folderMan = FolderMan::instance();
        Folder *running = newFolder(_account, QStringLiteral("running"));
        Folder *next = newFolder(_other, QStringLiteral("next"));
        slowRun(running);
        const QString dbPath = running->journalDb().databaseFilePath();

        folderMan->scheduleFolderForImmediateSync(running);
        QVERIFY(QTest::qWaitFor([&] { return running->isSyncRunning(); }, 5000));
        // Queued while the other folder is syncing, so it can start only after the manager has
        // noticed the end of that run.
        folderMan->scheduleFolder(next);
        QSignalSpy nextStarted(next, &Folder::syncStarted);

        // The folder is deleted later from the event loop, so only the guard may be used to look
        // at it from here on.
        QPointer<Folder> guard = running;
        QSignalSpy queueChanged(folderMan, &FolderMan::scheduleQueueChanged);
        folderMan->removeFolder(running);
        QCOMPARE(queueChanged.size(), 0); // it was not queued
        QVERIFY(!folderMan->map().contains(guard->alias()));
        // the engine still runs: its journal stays until it has finished
        QVERIFY(guard);
        QVERIFY(QFile::exists(dbPath));
        QCOMPARE(nextStarted.size(), 0);

        // The next folder may start during this same wait, which is why the last check accepts a
        // signal that was already counted and otherwise waits for one.
        QVERIFY(QTest::qWaitFor([&] { return guard.isNull(); }, 5000));
        QCOMPARE(journalFiles(dbPath), QStringList());
        // the manager learnt that the terminated run ended and starts the next folder
        QVERIFY(nextStarted.size() == 1 || nextStarted.wait(5000));
    }

    void removeFoldersOfAnAccount()
    {
        auto *folderMan = FolderMan::instance();
        newFolder(_account, QStringLiteral("one"));
        newFolder(_account, QStringLiteral("two"));
        Folder *foreign = newFolder(_other, QStringLiteral("foreign"));
        // Attached after the folders were added, so that only signals caused by removal are
        // counted.
        QSignalSpy listChanged(folderMan, &FolderMan::folderListChanged);

        folderMan->slotRemoveFoldersForAccount(_account);
        QCOMPARE(folderMan->map().values(), QList<Folder *>{foreign});
        QCOMPARE(listChanged.size(), 3); // one per folder and one more

        // the account manager's signals reach the manager
        listChanged.clear();
        Q_EMIT AccountManager::instance()->accountSyncConnectionRemoved(_other);
        QVERIFY(folderMan->map().isEmpty());
        // This path emits no extra signal: one folder gives 1 here, whereas
        // slotRemoveFoldersForAccount() gave 3 for two folders.
        QCOMPARE(listChanged.size(), 1);
    }

    void unsupportedServerPausesTheAccountsFolders()
    {
        auto *folderMan = FolderMan::instance();
        Folder *mine = newFolder(_account, QStringLiteral("mine"));
        Folder *foreign = newFolder(_other, QStringLiteral("foreign"));
        const AccountPtr account = _account->account();

        account->setServerVersion(QStringLiteral("30.0.0"));
        // The slot is called by hand after each version change, so the test covers the decision
        // and not the wiring that leads to it.
        folderMan->slotServerVersionChanged(account);
        QVERIFY(!mine->syncPaused());

        account->setServerVersion(QStringLiteral("19.0.0"));
        folderMan->slotServerVersionChanged(account);
        QVERIFY(mine->syncPaused());
        QVERIFY(!foreign->syncPaused());

        // a supported version again does not resume
        account->setServerVersion(QStringLiteral("30.0.0"));
        folderMan->slotServerVersionChanged(account);
        QVERIFY(mine->syncPaused());
    }

    // The success column is the second argument of wipeDone. A single refused folder makes it
    // false even if others were deleted.
    void remoteWipe_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<bool>("success");

        QTest::newRow("two folders deleted") << QStringLiteral("two") << true;
        QTest::newRow("directory already gone") << QStringLiteral("gone") << true;
        // Having nothing to wipe is reported as no success, although nothing failed.
        QTest::newRow("no folders") << QStringLiteral("none") << false;
        QTest::newRow("home directory refused, other deleted") << QStringLiteral("home") << false;
        QTest::newRow("contains another account's folder") << QStringLiteral("nested") << false;
        QTest::newRow("another account's folder at the same place") << QStringLiteral("same") << false;
    }

    // Each scenario fills mustGo and mustStay, which are checked on disk after the wipe. Disk and
    // manager are judged apart: a refused directory stays, yet its folder still leaves the
    // manager's map.
    void remoteWipe()
    {
        QFETCH(QString, scenario);
        QFETCH(bool, success);
        auto *folderMan = FolderMan::instance();

        QStringList mustGo;
        QStringList mustStay;
        Folder *foreign = nullptr;
        if (scenario == QLatin1String("two") || scenario == QLatin1String("gone")) {
            Folder *a = newFolder(_account, QStringLiteral("a"));
            Folder *b = newFolder(_account, QStringLiteral("b"));
            // A file in a subdirectory makes sure the deletion is recursive, since an empty
            // directory could be removed without that.
            QVERIFY(writeFile(a->path() + QStringLiteral("sub/file.txt")));
            mustGo << a->cleanPath() << b->cleanPath();
            if (scenario == QLatin1String("gone"))
                QVERIFY(QDir(b->path()).removeRecursively());
        } else if (scenario == QLatin1String("home")) {
            const QString home = QDir::homePath();
            // Refusing this folder must not end the wipe: b is still deleted, and only the overall
            // result turns false.
            addFolder(definitionAt(home, QStringLiteral("a-home")), _account);
            Folder *b = newFolder(_account, QStringLiteral("b"));
            mustStay << home;
            mustGo << b->cleanPath();
        } else if (scenario == QLatin1String("nested")) {
            Folder *outer = newFolder(_account, QStringLiteral("outer"));
            // Deleting outer would take the other account's inner folder with it, so outer has to
            // stay on disk as well.
            foreign = newFolder(_other, QStringLiteral("outer/inner"));
            mustStay << outer->cleanPath() << foreign->cleanPath();
        } else if (scenario == QLatin1String("same")) {
            Folder *mine = newFolder(_account, QStringLiteral("place"));
            // The directory name "place" is the same as above while alias and account differ, so
            // two folders share one local path.
            FolderDefinition definition = makeDefinition(*_dir, QStringLiteral("theirs"), QStringLiteral("place"));
            foreign = addFolder(definition, _other);
            mustStay << mine->cleanPath();
        }
        // A neighbour of the folders in the temporary root, there to show that the wipe does not
        // reach beyond the folders' own directories.
        QVERIFY(writeFile(root() + QStringLiteral("/outside.txt")));
        mustStay << root() + QStringLiteral("/outside.txt");

        QSignalSpy done(folderMan, &FolderMan::wipeDone);
        folderMan->slotWipeFolderForAccount(_account);
        // The signal may be emitted before the slot returns or later from the event loop; waiting
        // alone would miss the first case.
        QVERIFY(done.size() == 1 || done.wait(5000));
        QCOMPARE(done.constFirst().at(0).value<AccountState *>(), _account);
        QCOMPARE(done.constFirst().at(1).toBool(), success);

        for (const QString &path : std::as_const(mustGo))
            QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
        for (const QString &path : std::as_const(mustStay))
            QVERIFY2(QFileInfo::exists(path), qPrintable(path));
        // the account's folders are gone, others stay
        for (const Folder *folder : folderMan->map())
            QCOMPARE(folder->accountState(), static_cast<AccountState *>(_other));
        // Set only in the "nested" and "same" scenarios, where the other account's folder must
        // survive with its journal intact.
        if (foreign) {
            QCOMPARE(folderMan->map().size(), 1);
            QVERIFY(QFile::exists(foreign->journalDb().databaseFilePath()));
        }
    }

    void remoteWipeStopsRunningSyncsFirst()
    {
        auto *folderMan = FolderMan::instance();
        Folder *running = newFolder(_account, QStringLiteral("busy"));
        Folder *idle = newFolder(_account, QStringLiteral("idle"));
        slowRun(running);
        const QString busyPath = running->cleanPath();
        folderMan->scheduleFolderForImmediateSync(running);
        QVERIFY(QTest::qWaitFor([&] { return running->isSyncRunning(); }, 5000));
        // Puts a second folder in the queue, so the test also shows that a wipe empties the queue
        // and does not let that folder start.
        folderMan->scheduleFolder(idle);

        QSignalSpy done(folderMan, &FolderMan::wipeDone);
        // Exactly one signal is expected by the time the wipe is done, which shows that the
        // running sync came to an end and was not started again.
        QSignalSpy finished(running, &Folder::syncFinished);
        folderMan->slotWipeFolderForAccount(_account);
        // nothing is deleted while the engine may still write
        QCOMPARE(done.size(), 0);
        QVERIFY(QFileInfo::exists(busyPath));
        QVERIFY(folderMan->scheduleQueue().isEmpty());

        QVERIFY(done.wait(5000));
        QCOMPARE(finished.size(), 1);
        QVERIFY(done.constFirst().at(1).toBool());
        QVERIFY(!QFileInfo::exists(busyPath));
        QVERIFY(folderMan->map().isEmpty());
    }

    // Leaving a share sends a DELETE for the item's remote path and then syncs the folder.
    // Encrypted items, paths outside the folders and the folder's root must send nothing.
    void leaveShare()
    {
        TestServer server;
        QVERIFY(server.listen());
        server.setPrefixRoute("DELETE", server.davPrefix(), HttpResponse::text(204, QByteArray()));
        const AccountPtr account = _account->account();
        const QUrl oldUrl = account->url();
        account->setUrl(server.baseUrl());
        account->setDavUser(server.davUser());
        // The account is shared by the class, so its URL is restored even when a failing check
        // returns early. Declared after the server, the guard runs before the server is destroyed.
        const auto restoreUrl = qScopeGuard([&] { account->setUrl(oldUrl); });

        auto *folderMan = FolderMan::instance();
        Folder *folder = addFolder(makeDefinition(*_dir, QStringLiteral("share"), QStringLiteral("share"), QStringLiteral("/Shared")), _account);
        // an item whose path repeats the folder's root: only the leading root is stripped
        const QString item = folder->cleanPath() + QStringLiteral("/x") + folder->cleanPath();
        QDir().mkpath(item);
        QSignalSpy stateChanged(folderMan, &FolderMan::folderSyncStateChange);

        // The trailing slash is added to check that it does not show up in the requested path.
        folderMan->leaveShare(item + QLatin1Char('/'));
        QVERIFY(server.waitForRequests(1));
        const HttpRequest request = server.lastRequest();
        QCOMPARE(request.method, QByteArray("DELETE"));
        QCOMPARE(request.path, server.davPrefix() + QStringLiteral("Shared/x") + folder->cleanPath());
        // the folder syncs afterwards
        QVERIFY(QTest::qWaitFor([&] { return folderMan->scheduleQueue().contains(folder) || folder->isSyncRunning()
                                             || folderMan->currentSyncFolder() == folder; }, 5000));

        // an encrypted item only logs; a path outside every folder does nothing
        SyncJournalFileRecord record;
        record._path = "secret";
        record._type = ItemTypeDirectory;
        record._e2eEncryptionStatus = SyncJournalFileRecord::Encrypted;
        QVERIFY(folder->journalDb().setFileRecord(record).isValid());
        QTest::ignoreMessage(QtWarningMsg, "You cannot remove yourself from an encrypted share");
        folderMan->leaveShare(folder->cleanPath() + QStringLiteral("/secret"));
        folderMan->leaveShare(root() + QStringLiteral("/elsewhere"));
        // The folder's own root is no share: leaving it would remove all the folder syncs.
        for (const QString &rootPath : {folder->path(), folder->cleanPath()}) {
            // Announced again for each call, because one ignoreMessage() covers a single message.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Not leaving a share at the root of the sync folder")));
            folderMan->leaveShare(rootPath);
        }
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Not leaving a share at the root of the sync folder")));
        folderMan->slotLeaveShare(folder->cleanPath());
        // Gives a request sent by mistake time to arrive. The count of 1 is the DELETE from the
        // first part of the test.
        QTest::qWait(100);
        QCOMPARE(server.requests().size(), 1);
    }
};

VYN_TEST_CLASS(TestFolderAddRemove)
#include "testfolderaddremove.moc"
