/*
 * Plays the part of a file manager: it sends text commands through a socket client and compares
 * the reply lines, emitted signals, pin states, files on disk and server requests with what is
 * expected. Before each test, a fresh fixture provides a sync folder and a socket, and one file,
 * synced.txt, is put both on disk and in the journal. Tests then add their own records and files,
 * change the account's capabilities or state, drain any lines this caused, and only then send the
 * command under test. That drain matters because replies are matched by position, so a leftover
 * line would be taken for the answer. The share and menu tests are table-driven, with the row
 * choosing the setup, the path and the expected reply.
 */
#include "socketapiclient.h"

#include "dialogdriver.h"
#include "socketapifixture.h"
#include "testfiles.h"
#include "testregistry.h"

#include "csync/remotepermissions.h"
#include "csync/syncjournaldb.h"
#include "csync/syncjournalfilerecord.h"
#include "csync/vfs.h"
#include "libsync/clientsideencryption.h"
#include "libsync/theme.h"
#include "socketapi/socketapi.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;

namespace {
// A menu reply is framed by these two lines. menuFor() reads up to the second and strips both, so
// they never appear in the expected entries.
const QString menuBegin = QStringLiteral("GET_MENU_ITEMS:BEGIN");
const QString menuEnd = QStringLiteral("GET_MENU_ITEMS:END");

// Starts from a default value and adds just the listed permissions, so whatever is left out is
// withheld. permissions({CanWrite}) thus describes a folder that takes no new files, which the
// closed folder and moveItem() depend on.
RemotePermissions permissions(std::initializer_list<RemotePermissions::Permissions> granted)
{
    RemotePermissions value;
    for (const auto permission : granted)
        value.setPermission(permission);
    return value;
}

/// A journal record of a synced item that the user may do anything with.
SyncJournalFileRecord syncedRecord(const QString &relativePath, ItemType type = ItemTypeFile)
{
    SyncJournalFileRecord record = SocketApiFixture::syncedRecord(relativePath, type);
    // Replaces whatever the fixture's record carried. Tests that need a restriction take one
    // permission away again or assign a smaller set.
    record._remotePerm = permissions({RemotePermissions::CanWrite, RemotePermissions::CanDelete, RemotePermissions::CanRename,
                                      RemotePermissions::CanMove, RemotePermissions::CanAddFile, RemotePermissions::CanAddSubDirectories,
                                      RemotePermissions::CanReshare});
    return record;
}

// The nesting mirrors the server's capabilities tree: the switch for public links sits one level
// below the one for the sharing API.
const QVariantMap sharingCapabilities{
    {QStringLiteral("files_sharing"),
     QVariantMap{{QStringLiteral("api_enabled"), true}, {QStringLiteral("public"), QVariantMap{{QStringLiteral("enabled"), true}}}}}};
} // namespace

/// The socket API's item commands and context menu, acting on a real sync folder.
class TestSocketApiItems : public QObject
{
    Q_OBJECT

    std::unique_ptr<SocketApiFixture> _fixture;
    // Declared after the fixture so that implicit destruction also drops the client first.
    // cleanup() keeps the same order explicitly.
    std::unique_ptr<SocketApiClient> _client;

    Folder *folder() const { return _fixture->folder(); }
    static SocketApi *api() { return SocketApiFixture::api(); }
    QString local(const QString &relativePath) const { return _fixture->local(relativePath); }
    // Writes to the fixture's own folder only; availability() has a second folder and goes to that
    // journal directly. Callers wrap the result in QVERIFY, so a failed write stops the test there
    // instead of surfacing later as a puzzling reply.
    bool store(const SyncJournalFileRecord &record) const { return _fixture->store(record); }

    // Returns the entries between the two markers. A framed menu without entries gives an empty
    // list, while a missing frame gives a placeholder entry, so a test expecting an empty menu
    // cannot pass just because no reply came.
    QStringList menuFor(const QStringList &paths)
    {
        _client->send(QStringLiteral("GET_MENU_ITEMS:") + paths.join(SocketApi::pathSeparator));
        QStringList lines = _client->takeUntil(menuEnd);
        // value(0) yields an empty string for an empty list, so no reply at all is handled here
        // too. The size check keeps the length below from going negative: for a single line,
        // mid(1, -1) would mean everything to the end. With BEGIN, two entries and END, mid(1, 2)
        // returns the two entries.
        if (lines.value(0) != menuBegin || lines.size() < 2)
            return {QStringLiteral("(no menu)")};
        return lines.mid(1, lines.size() - 2);
    }

private Q_SLOTS:
    // Qt Test runs this before every test function and again for every data row, so no row sees
    // records or account changes left by another.
    void init()
    {
        _fixture = std::make_unique<SocketApiFixture>();
        QVERIFY(_fixture->isValid());
        // The fixture has to exist first, as it supplies the socket path.
        _client = std::make_unique<SocketApiClient>(_fixture->socketPath);
        QVERIFY(_client->isConnected());
        (void)_client->takePending();
        QVERIFY(writeFile(local(QStringLiteral("synced.txt")), "s"));
        // The file alone would count as new; the journal record is what makes it a synced item.
        QVERIFY(store(syncedRecord(QStringLiteral("synced.txt"))));
    }

    void cleanup()
    {
        _client.reset();
        _fixture.reset();
    }

    // The prefix keeps its trailing colon because the test appends the path to it to form the
    // whole expected line.
    void shareReplies_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("prefix");

        QTest::newRow("synced") << QStringLiteral("synced.txt") << true << QStringLiteral("SHARE:OK:");
        // Nothing creates this file or a record for it, which is what sets it apart from the
        // synced row.
        QTest::newRow("not uploaded yet") << QStringLiteral("new.txt") << true << QStringLiteral("SHARE:NOTSYNCED:");
        QTest::newRow("in an encrypted folder") << QStringLiteral("secret/e.txt") << true << QStringLiteral("SHARE:NOP:");
        QTest::newRow("disconnected") << QStringLiteral("synced.txt") << false << QStringLiteral("SHARE:NOTCONNECTED:");
        // The leading slash tells shareReplies() to send the path unchanged rather than place it
        // in the sync folder.
        QTest::newRow("outside") << QStringLiteral("/elsewhere/x") << true << QStringLiteral("SHARE:NOP:");
    }

    // Each reply must echo the path exactly as it was sent, and only the OK reply may come with
    // the signal that asks for the share window.
    void shareReplies()
    {
        QFETCH(QString, path);
        QFETCH(bool, connected);
        QFETCH(QString, prefix);
        // Stored for every row, though only the encrypted one uses it. The mangled name is what
        // marks the item as encrypted.
        auto record = syncedRecord(QStringLiteral("secret/e.txt"));
        record._e2eMangledName = "mangled";
        QVERIFY(store(record));
        // The state has to change before the drain below: going offline makes the API announce the
        // folder's unregistration, and takeLines(1) would otherwise pick up that line instead of
        // the SHARE reply.
        if (!connected)
            _fixture->folderFixture.state->setState(AccountState::Disconnected);
        (void)_client->takePending(); // the folder's unregistration
        QSignalSpy shared(api(), &SocketApi::shareCommandReceived);
        // The empty slot stands in for the window that would listen. Without a listener the
        // command is answered with an ERROR line, as commandsWithoutTheirWindowSaySo() checks.
        connect(api(), &SocketApi::shareCommandReceived, this, [] { });

        const QString argument = path.startsWith(QLatin1Char('/')) ? path : local(path);
        _client->send(QStringLiteral("SHARE:") + argument);
        QCOMPARE(_client->takeLines(1), QStringList{prefix + argument});
        // Counts the signal for refusals as well, so a reply such as NOTSYNCED that still asked
        // for a window would fail here.
        QCOMPARE(shared.size(), prefix == QLatin1String("SHARE:OK:") ? 1 : 0);
        if (!shared.isEmpty())
            QCOMPARE(shared.first().first().toString(), local(path));
    }

    void commandsWithoutTheirWindowSaySo()
    {
        // nothing in this program opens these windows: the file manager hears why nothing happens
        _client->send(QStringLiteral("SHARE:") + local(QStringLiteral("synced.txt")));
        // Sent before the first reply is read, so the comparison below also fixes that the answers
        // arrive in the order of the commands.
        _client->send(QStringLiteral("ACTIVITY:") + local(QStringLiteral("synced.txt")));
        QCOMPARE(_client->takeLines(2), (QStringList{QStringLiteral("ERROR:Sharing is not available in this version."),
                                                     QStringLiteral("ERROR:The activity of a file is not available in this version.")}));
    }

    // Entries are compared as whole lines and in order, so a changed position or a changed third
    // field, empty or d, fails a row just as a missing entry does. The setup word is interpreted
    // by menuEntries(); an empty one leaves the account as the fixture made it.
    void menuEntries_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("entries");

        const QString activity = QStringLiteral("MENU_ITEM:ACTIVITY::Activity");
        const QString browser = QStringLiteral("MENU_ITEM:OPEN_PRIVATE_LINK::Open in browser");
        const QString actions = QStringLiteral("MENU_ITEM:FILE_ACTIONS:d:File actions");
        const QString share = QStringLiteral("MENU_ITEM:SHARE::Share options");
        const QString copyLink = QStringLiteral("MENU_ITEM:COPY_PRIVATE_LINK::Copy internal link");

        QTest::newRow("synced file") << QString() << QStringLiteral("synced.txt") << QStringList{activity, browser, actions};
        QTest::newRow("with sharing") << QStringLiteral("sharing") << QStringLiteral("synced.txt")
                                      << QStringList{activity, browser, share, copyLink, actions};
        // Only the share entry gives way to the notice. The internal link stays, since it does not
        // depend on the permission to reshare.
        QTest::newRow("resharing forbidden")
            << QStringLiteral("sharing") << QStringLiteral("noreshare.txt")
            << QStringList{activity, browser, QStringLiteral("MENU_ITEM:DISABLED:d:Resharing this file is not allowed"), copyLink, actions};
        QTest::newRow("shared with me") << QStringLiteral("sharing") << QStringLiteral("sharedwithme.txt")
                                        << QStringList{activity, browser, QStringLiteral("MENU_ITEM:LEAVESHARE::Leave this share"), share, copyLink,
                                                       actions};
        // Sharing is switched on here too, yet there is no internal link entry, and the remaining
        // item commands carry the d flag.
        QTest::newRow("encrypted item")
            << QStringLiteral("sharing") << QStringLiteral("secret/e.txt")
            << QStringList{QStringLiteral("MENU_ITEM:ACTIVITY:d:Activity"), QStringLiteral("MENU_ITEM:OPEN_PRIVATE_LINK:d:Open in browser"),
                           QStringLiteral("MENU_ITEM:SHARE:d:Share options"), actions};
        // The lock was taken 3600 seconds ago with a timeout of 1800, so it ran out 1800 seconds
        // ago. The remaining time must read 0 minutes, not a negative number.
        QTest::newRow("locked by me, expired")
            << QStringLiteral("locking") << QStringLiteral("locked.txt")
            << QStringList{QStringLiteral("MENU_ITEM:LOCKED_FILE_OWNER:d:Locked by Ann Other"), QStringLiteral("MENU_ITEM:LOCKED_FILE_DATE:d:Expires in 0 minutes"),
                           activity, browser, QStringLiteral("MENU_ITEM:UNLOCK_FILE::Unlock file"), actions};
        QTest::newRow("unlocked") << QStringLiteral("locking") << QStringLiteral("synced.txt")
                                  << QStringList{activity, browser, QStringLiteral("MENU_ITEM:LOCK_FILE::Lock file"), actions};
        // The journal knows this directory as "dir", so the slash must be dropped before the
        // lookup. Neither activity nor locking is offered for a directory, even with locking
        // enabled.
        QTest::newRow("directory, trailing slash") << QStringLiteral("locking") << QStringLiteral("dir/") << QStringList{browser, actions};
        // This directory exists on disk but has no journal record, hence the d flags on the
        // browser and actions entries.
        QTest::newRow("empty new folder in the root")
            << QStringLiteral("e2e set up") << QStringLiteral("empty")
            << QStringList{QStringLiteral("MENU_ITEM:OPEN_PRIVATE_LINK:d:Open in browser"), QStringLiteral("MENU_ITEM:ENCRYPT:d:Encrypt"),
                           QStringLiteral("MENU_ITEM:FILE_ACTIONS:d:File actions")};
        QTest::newRow("empty new folder, no encryption on this device")
            << QStringLiteral("e2e") << QStringLiteral("empty")
            << QStringList{QStringLiteral("MENU_ITEM:OPEN_PRIVATE_LINK:d:Open in browser"), QStringLiteral("MENU_ITEM:FILE_ACTIONS:d:File actions")};
        // Encryption is ready here as well, but this directory has a record and a file in it, so
        // no encrypt entry appears.
        QTest::newRow("folder with a file") << QStringLiteral("e2e set up") << QStringLiteral("dir")
                                            << QStringList{browser, actions};
        // The parent's record grants CanWrite only, so this file cannot be uploaded where it is.
        // The menu offers to move or delete it instead.
        QTest::newRow("new file where no files may be added")
            << QString() << QStringLiteral("closed/new.txt")
            << QStringList{QStringLiteral("MENU_ITEM:ACTIVITY:d:Activity"), QStringLiteral("MENU_ITEM:OPEN_PRIVATE_LINK:d:Open in browser"),
                           QStringLiteral("MENU_ITEM:FILE_ACTIONS:d:File actions"), QStringLiteral("MENU_ITEM:MOVE_ITEM::Move and upload \u2026"),
                           QStringLiteral("MENU_ITEM:DELETE_ITEM::Delete")};
        // No conflict record is stored for this file, so its name alone has to be enough for the
        // resolve entry.
        QTest::newRow("conflict copy")
            << QString() << QStringLiteral("a (conflicted copy 2026-12-18 070000).txt")
            << QStringList{QStringLiteral("MENU_ITEM:ACTIVITY:d:Activity"), QStringLiteral("MENU_ITEM:OPEN_PRIVATE_LINK:d:Open in browser"),
                           QStringLiteral("MENU_ITEM:FILE_ACTIONS:d:File actions"), QStringLiteral("MENU_ITEM:RESOLVE_CONFLICT::Resolve conflict \u2026")};
        // An empty list still requires the begin and end lines; see menuFor().
        QTest::newRow("disconnected") << QStringLiteral("disconnected") << QStringLiteral("synced.txt") << QStringList{};
        QTest::newRow("through a link to outside") << QString() << QStringLiteral("outside-link/synced.txt") << QStringList{};
    }

    // Creates the records and files for all rows each time, then applies the one setup the row
    // names. The pending lines are drained last, after any change of state has been announced.
    void menuEntries()
    {
        QFETCH(QString, setup);
        QFETCH(QString, path);
        QFETCH(QStringList, entries);

        auto noReshare = syncedRecord(QStringLiteral("noreshare.txt"));
        noReshare._remotePerm.unsetPermission(RemotePermissions::CanReshare);
        auto sharedWithMe = syncedRecord(QStringLiteral("sharedwithme.txt"));
        sharedWithMe._isShared = true;
        auto encrypted = syncedRecord(QStringLiteral("secret/e.txt"));
        encrypted._e2eMangledName = "mangled";
        auto locked = syncedRecord(QStringLiteral("locked.txt"));
        locked._lockstate._locked = true;
        // Using the account's own user makes this a lock held by the current user, which is why
        // the row expects an unlock entry.
        locked._lockstate._lockOwnerId = _fixture->folderFixture.account()->davUser();
        // The protocol is line based, so a raw newline in the name would split the menu entry in
        // two. The expected text has a space in its place.
        locked._lockstate._lockOwnerDisplayName = QStringLiteral("Ann\nOther");
        locked._lockstate._lockTime = QDateTime::currentSecsSinceEpoch() - 3600;
        locked._lockstate._lockTimeout = 1800;
        auto closed = syncedRecord(QStringLiteral("closed"), ItemTypeDirectory);
        closed._remotePerm = permissions({RemotePermissions::CanWrite});
        for (const auto &record : {noReshare, sharedWithMe, encrypted, locked, closed, syncedRecord(QStringLiteral("dir"), ItemTypeDirectory)})
            QVERIFY(store(record));
        for (const QString &file : {QStringLiteral("noreshare.txt"), QStringLiteral("sharedwithme.txt"), QStringLiteral("secret/e.txt"),
                                    QStringLiteral("locked.txt"), QStringLiteral("dir/in.txt"), QStringLiteral("closed/new.txt"),
                                    QStringLiteral("a (conflicted copy 2026-12-18 070000).txt")})
            QVERIFY(writeFile(local(file), "x"));
        // Deliberately given no journal record: the rows for a new folder depend on that.
        QVERIFY(QDir(folder()->path()).mkpath(QStringLiteral("empty")));
        QVERIFY(QFile::link(_fixture->runtime.path(), local(QStringLiteral("outside-link"))));
        QVERIFY(writeFile(_fixture->runtime.filePath(QStringLiteral("synced.txt")), "x"));
        // With the file present behind the link and a record for the path, the only thing left to
        // explain an empty menu is that the link leads out of the sync folder.
        QVERIFY(store(syncedRecord(QStringLiteral("outside-link/synced.txt"))));

        if (setup == QLatin1String("sharing"))
            _fixture->folderFixture.account()->setCapabilities(sharingCapabilities);
        else if (setup == QLatin1String("locking"))
            _fixture->folderFixture.account()->setCapabilities({{QStringLiteral("files"), QVariantMap{{QStringLiteral("locking"), QStringLiteral("1.0")}}}});
        else if (setup.startsWith(QLatin1String("e2e"))) {
            // Both e2e setups announce the server's support; only "e2e set up" also marks this
            // device as initialized. The two rows for the empty folder differ in nothing else, so
            // the encrypt entry hangs on that flag.
            _fixture->folderFixture.account()->setCapabilities({{QStringLiteral("end-to-end-encryption"), QVariantMap{{QStringLiteral("enabled"), true}}}});
            _fixture->folderFixture.account()->e2e()->setInitializedForTesting(setup == QLatin1String("e2e set up"));
        }
        else if (setup == QLatin1String("disconnected"))
            _fixture->folderFixture.state->setState(AccountState::Disconnected);
        (void)_client->takePending();

        QCOMPARE(menuFor({local(path)}), entries);
    }

    // The entries for a single item disappear once two paths are selected. This folder has no
    // virtual files, so there is no availability to show either and the framed menu is empty.
    void severalPathsOfOneFolderGetOnlyAvailability()
    {
        QVERIFY(writeFile(local(QStringLiteral("other.txt")), "o"));
        QCOMPARE(menuFor({local(QStringLiteral("synced.txt")), local(QStringLiteral("other.txt"))}), QStringList());
        // paths of different folders, or one outside after a folder's, leave no menu at all
        QCOMPARE(menuFor({local(QStringLiteral("synced.txt")), QStringLiteral("/elsewhere/x")}), QStringList());
    }

    void availability()
    {
        // a folder with virtual files: its pin states and menu
        FolderDefinition definition = makeDefinition(_fixture->folderFixture.dir, QStringLiteral("vfs"), QStringLiteral("vfs"));
        definition.virtualFilesMode = Vfs::WithSuffix;
        Folder *vfsFolder = FolderMan::instance()->addFolderInternal(definition, _fixture->folderFixture.state, createVfsFromPlugin(Vfs::WithSuffix));
        // The pointer is tested first because the second operand would dereference it.
        QVERIFY(vfsFolder && vfsFolder->virtualFilesEnabled());
        (void)_client->takePending(); // its registration
        SyncJournalFileRecord first = syncedRecord(QStringLiteral("one.txt"));
        SyncJournalFileRecord third = syncedRecord(QStringLiteral("three.txt"));
        // Goes to this folder's own journal, since store() would write to the fixture's folder.
        QVERIFY(vfsFolder->journalDb().setFileRecord(first).isValid());
        QVERIFY(vfsFolder->journalDb().setFileRecord(third).isValid());
        const QString one = vfsFolder->path() + QStringLiteral("one.txt");
        const QString three = vfsFolder->path() + QStringLiteral("three.txt");
        QVERIFY(writeFile(one, "1"));
        QVERIFY(writeFile(three, "3"));

        // The foreign path sits in the middle on purpose: it has to be skipped without ending the
        // loop, or three.txt would keep its old pin state.
        _client->send(QStringLiteral("MAKE_ONLINE_ONLY:") + QStringList{one, QStringLiteral("/elsewhere/two.txt"), three}.join(SocketApi::pathSeparator));
        QCOMPARE(_client->takePending(), QStringList());
        // The expected value is wrapped in an optional, so a missing pin state fails the
        // comparison rather than being dereferenced.
        QCOMPARE(vfsFolder->vfs()->pinState(QStringLiteral("one.txt")), std::optional<PinState>(PinState::OnlineOnly));
        QCOMPARE(vfsFolder->vfs()->pinState(QStringLiteral("three.txt")), std::optional<PinState>(PinState::OnlineOnly));

        _client->send(QStringLiteral("MAKE_AVAILABLE_LOCALLY:") + one + SocketApi::pathSeparator + three);
        QCOMPARE(_client->takePending(), QStringList());
        // Only the first file is checked directly; the menu below, asked for both paths, covers
        // the state of the pair.
        QCOMPARE(vfsFolder->vfs()->pinState(QStringLiteral("one.txt")), std::optional<PinState>(PinState::AlwaysLocal));

        // pinned to stay local: it can only be freed up
        QStringList expected{QStringLiteral("MENU_ITEM:CURRENT_PIN:d:Always available locally"),
                             QStringLiteral("MENU_ITEM:MAKE_AVAILABLE_LOCALLY:d:Make always available locally"),
                             QStringLiteral("MENU_ITEM:MAKE_ONLINE_ONLY::Free up local space")};
        if (Theme::instance()->enforceVirtualFilesSyncFolder())
            expected.removeAt(1);
        // A theme that enforces virtual files does not offer to keep files local, so the entry at
        // index 1 was removed above and two remain.
        QCOMPARE(menuFor({one, three}), expected);
    }

    void deleteItem()
    {
        // Lies in the runtime directory, outside the sync folder, and becomes reachable through
        // the link created below.
        const QString victim = _fixture->runtime.filePath(QStringLiteral("victim.txt"));
        QVERIFY(writeFile(victim, "keep me"));
        QVERIFY(QFile::link(_fixture->runtime.path(), local(QStringLiteral("outside-link"))));

        DialogDriver driver;
        // Armed before the first command, so a dialog opened by mistake for the linked path would
        // be answered and recorded. As none appears there, the same click is still waiting for the
        // real confirmation further down.
        driver.clickNext(QStringLiteral("Yes"));
        // through a link, the path leads out of the folder: nothing is asked, nothing deleted
        _client->send(QStringLiteral("DELETE_ITEM:") + local(QStringLiteral("outside-link/victim.txt")));
        QCOMPARE(_client->takePending(), QStringList());
        QVERIFY(QFile::exists(victim));
        QCOMPARE(driver.seen().size(), 0);

        _client->send(QStringLiteral("DELETE_ITEM:") + local(QStringLiteral("synced.txt")));
        QVERIFY(driver.waitUntilAnswered());
        QCOMPARE(driver.seen().first().title, QStringLiteral("Confirm deletion"));
        // The file may vanish some time after the dialog is answered, so its absence is polled
        // for.
        QVERIFY(QTest::qWaitFor([&] { return !QFile::exists(local(QStringLiteral("synced.txt"))); }));
        QVERIFY(QFile::exists(victim));
    }

    void moveItem()
    {
        const QString conflict = QStringLiteral("sub/a (conflicted copy 2026-12-18 070000).txt");
        QVERIFY(writeFile(local(conflict), "c"));
        auto parent = syncedRecord(QStringLiteral("sub"), ItemTypeDirectory);
        // Without CanAddFile the folder cannot be suggested as the target.
        parent._remotePerm = permissions({RemotePermissions::CanWrite});
        QVERIFY(store(parent));
        QSignalSpy moved(api(), &SocketApi::moveItemCommandReceived);
        // A listener again takes the place of the dialog, and the spy captures the source and the
        // suggested target.
        connect(api(), &SocketApi::moveItemCommandReceived, this, [] { });

        // the parent takes no files: the dialog starts in the folder's root, with the base name
        QVERIFY(folder()->journalDb().setConflictRecord({conflict.toUtf8(), "id", 0, "etag", "sub/a.txt"}));
        _client->send(QStringLiteral("MOVE_ITEM:") + local(conflict));
        QCOMPARE(_client->takePending(), QStringList());
        QCOMPARE(moved.size(), 1);
        QCOMPARE(moved.first().at(0).toString(), local(conflict));
        // The record gives sub/a.txt as the base path. Its file name is kept and its folder
        // dropped, so the suggestion is a.txt in the root: neither the conflict name nor the
        // closed parent survives.
        QCOMPARE(moved.first().at(1).toString(), local(QStringLiteral("a.txt")));
    }

    // Looks at the requests that reach the test server rather than at replies, as locking sends
    // its result over the network.
    void lockCommandsReachTheServer()
    {
        _fixture->folderFixture.account()->setCapabilities({{QStringLiteral("files"), QVariantMap{{QStringLiteral("locking"), QStringLiteral("1.0")}}}});
        const QString davPath = _fixture->folderFixture.server.davPrefix() + QStringLiteral("synced.txt");
        _client->send(QStringLiteral("LOCK_FILE:") + local(QStringLiteral("synced.txt")));
        // The request goes out asynchronously, so the server's log is polled for up to five
        // seconds.
        QVERIFY(QTest::qWaitFor([&] { return !_fixture->folderFixture.server.requests("LOCK", davPath).isEmpty(); }, 5000));

        // a file the user may not unlock: nothing goes to the server
        _client->send(QStringLiteral("UNLOCK_FILE:") + local(QStringLiteral("synced.txt")));
        QCOMPARE(_client->takePending(), QStringList());
        // Lets queued events run once, so that an UNLOCK request waiting in the event loop would
        // show up in the check below.
        QTest::qWait(0);
        QVERIFY(_fixture->folderFixture.server.requests("UNLOCK", davPath).isEmpty());
    }

    void encryptSaysThisVersionCannot()
    {
        QVERIFY(QDir(folder()->path()).mkpath(QStringLiteral("plain")));
        QVERIFY(store(syncedRecord(QStringLiteral("plain"), ItemTypeDirectory)));
        DialogDriver driver;
        // One click is enough for both commands because the first must not open a dialog. The
        // count of one further down confirms that.
        driver.clickNext(QStringLiteral("OK"));

        _client->send(QStringLiteral("ENCRYPT:") + local(QStringLiteral("synced.txt"))); // a file: only logged
        _client->send(QStringLiteral("ENCRYPT:") + local(QStringLiteral("plain")));
        QVERIFY(driver.waitUntilAnswered());
        QCOMPARE(driver.seen().size(), 1);
        // The title names the folder relative to the sync root, although the command carried the
        // full path.
        QCOMPARE(driver.seen().first().title, QStringLiteral("Failed to encrypt folder at \"plain\""));
        QCOMPARE(driver.seen().first().text,
                 QStringLiteral("You cannot encrypt this folder because this version of %1 cannot set up end-to-end encryption.")
                     .arg(Theme::instance()->appNameGUI()));
    }
};

// The meta-object code included below needs the complete class, because Q_OBJECT is used in a
// source file here rather than in a header.
VYN_TEST_CLASS(TestSocketApiItems)
#include "testsocketapiitems.moc"
