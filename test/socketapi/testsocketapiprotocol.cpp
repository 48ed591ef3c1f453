/*
 * Sends raw lines to a SocketApi through its local socket and compares the answers and pushes with
 * exact expected text. QTest runs init() and cleanup() around each test and data row, so the
 * folder, the journal and the socket come fresh from a new SocketApiFixture. Request tests usually
 * take a client from connectedClient(), whose registration lines are already read, send something,
 * and read back as many lines as they expect; takePending() then shows whether more arrived. Push
 * tests instead call SocketApi, the folder or its status tracker directly and look at what reached
 * the connected clients.
 */
#include "socketapiclient.h"

#include "otheruserpeer.h"
#include "socketapifixture.h"
#include "testfiles.h"
#include "testregistry.h"

#include "csync/syncjournaldb.h"
#include "csync/syncjournalfilerecord.h"
#include "libsync/syncfilestatustracker.h"
#include "libsync/theme.h"
#include "socketapi/socketapi.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace Vyn;
using namespace Vyn::Test;

namespace {
// Compared as a whole by several tests, so it has to change together with what the program answers
// to VERSION.
const QString versionLine = QStringLiteral("VERSION:34.0.4:1.1");

} // namespace

/// The socket API's line protocol, file status, registration and status pushes, as a file
/// manager's extension meets them on the local socket.
class TestSocketApiProtocol : public QObject
{
    Q_OBJECT

    std::unique_ptr<SocketApiFixture> _fixture;

    static SocketApi *api() { return SocketApiFixture::api(); }
    // Has no trailing slash, so tests append "/dir/a.txt" to it and it matches the paths in the
    // protocol's lines. The folder's path(), used below to build file names, does end in a slash.
    QString root() const { return _fixture->folder()->cleanPath(); }

    /// A connected client that has read the registration lines sent on connecting.
    std::unique_ptr<SocketApiClient> connectedClient()
    {
        // A client that failed to connect is returned all the same, without waiting for lines, so
        // the caller can check isConnected() itself.
        auto client = std::make_unique<SocketApiClient>(_fixture->socketPath);
        if (client->isConnected())
            (void)client->takePending();
        return client;
    }

private Q_SLOTS:
    // A failed check in here makes QTest skip the test function, so the tests can use _fixture
    // without testing it for null.
    void init()
    {
        _fixture = std::make_unique<SocketApiFixture>();
        QVERIFY(_fixture->isValid());
    }

    void cleanup()
    {
        _fixture.reset();
    }

    void socketLivesInAPrivateFolder()
    {
        // The parent folder is examined, not the socket, because its permission bits decide who
        // can get as far as the socket at all.
        struct stat folder {};
        QCOMPARE(::stat(QFile::encodeName(QFileInfo(_fixture->socketPath).path()).constData(), &folder), 0);
        // st_mode also carries the file type, which the mask 0777 removes; 0700 leaves access to
        // the owner alone.
        QCOMPARE(folder.st_mode & 0777, 0700U);
        // The slash belongs to the compared prefix; without it a sibling folder whose name merely
        // starts like the runtime folder's would pass.
        QVERIFY(SocketApi::defaultSocketPath().startsWith(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QLatin1Char('/')));

        // a stale socket of the user's is replaced; a file that is no socket is left alone
        QVERIFY(api()->listen(_fixture->socketPath));
        const QString notASocket = _fixture->runtime.filePath(QStringLiteral("holvane/file"));
        QVERIFY(writeFile(notASocket, "keep"));
        QVERIFY(!api()->listen(notASocket));
        // A false result alone would also fit a listen() that had removed the file before failing,
        // so the content is read back.
        QCOMPARE(readFile(notASocket), QByteArray("keep"));
    }

    // Rows carry the raw bytes, line ends included, since commands() passes them to sendRaw()
    // unchanged.
    void commands_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("version") << QByteArray("VERSION\n") << QStringList{versionLine};
        QTest::newRow("lower-case name") << QByteArray("version\n") << QStringList{versionLine};
        // The blank, the tab and the carriage return around the name all have to go before the
        // command is looked up.
        QTest::newRow("white space around") << QByteArray(" \tVERSION \r\n") << QStringList{versionLine};
        // The error names the handler that was looked for; the argument x does not appear in it.
        QTest::newRow("unknown")
            << QByteArray("NO_SUCH_COMMAND:x\n")
            << QStringList{QStringLiteral("ERROR:Function command_NO_SUCH_COMMAND(QString,SocketListener*) not found")};
        // A blank line is not skipped: trimmed, it leaves an empty name, and the error shows
        // "command_" with nothing behind it.
        QTest::newRow("white space only")
            << QByteArray("   \n") << QStringList{QStringLiteral("ERROR:Function command_(QString,SocketListener*) not found")};
        // One request, two lines: the general error, then a REJECT with the id 7 taken from in
        // front of the bar, which lets the sender match the failure to its request.
        QTest::newRow("async without handler")
            << QByteArray("ASYNC_FOO:7|{}\n")
            << QStringList{QStringLiteral("ERROR:Function command_ASYNC_FOO(QSharedPointer<SocketApiJob>) not found"),
                           QStringLiteral("REJECT|7|command not found")};
        // The answer is the same as for valid JSON, so a missing handler is reported ahead of a
        // broken argument.
        QTest::newRow("async with invalid json")
            << QByteArray("ASYNC_FOO:8|{nope\n")
            << QStringList{QStringLiteral("ERROR:Function command_ASYNC_FOO(QSharedPointer<SocketApiJob>) not found"),
                           QStringLiteral("REJECT|8|command not found")};
        QTest::newRow("outside every folder") << QByteArray("RETRIEVE_FILE_STATUS:/nowhere/x.txt\n")
                                              << QStringList{QStringLiteral("STATUS:NOP:/nowhere/x.txt")};
        // Only the first colon separates command and argument. Splitting at the second as well
        // would echo /a/b instead of /a/b:c.
        QTest::newRow("colon in the argument") << QByteArray("RETRIEVE_FOLDER_STATUS:/a/b:c\n")
                                               << QStringList{QStringLiteral("STATUS:NOP:/a/b:c")};
        // No working folder is assumed for a relative path: it is echoed as sent and counts as
        // outside the folders.
        QTest::newRow("relative path") << QByteArray("RETRIEVE_FILE_STATUS:sync/x\n") << QStringList{QStringLiteral("STATUS:NOP:sync/x")};
        QTest::newRow("one string") << QByteArray("GET_STRINGS:CONTEXT_MENU_ICON\n")
                                    << QStringList{QStringLiteral("GET_STRINGS:BEGIN"), QStringLiteral("STRING:CONTEXT_MENU_ICON:Holvane"),
                                                   QStringLiteral("GET_STRINGS:END")};
        // Command names ignore case but keys do not. An unknown key gives an empty BEGIN/END
        // frame, not an error, so a client reading up to END never hangs on it.
        QTest::newRow("string keys are case-sensitive")
            << QByteArray("GET_STRINGS:context_menu_icon\n") << QStringList{QStringLiteral("GET_STRINGS:BEGIN"), QStringLiteral("GET_STRINGS:END")};
        QTest::newRow("share menu title") << QByteArray("SHARE_MENU_TITLE\n")
                                          << QStringList{QStringLiteral("SHARE_MENU_TITLE:") + Theme::instance()->appNameGUI()};
        QTest::newRow("menu outside every folder")
            << QByteArray("GET_MENU_ITEMS:/nowhere/x\n") << QStringList{QStringLiteral("GET_MENU_ITEMS:BEGIN"), QStringLiteral("GET_MENU_ITEMS:END")};
    }

    void commands()
    {
        QFETCH(QByteArray, sent);
        QFETCH(QStringList, expected);
        auto client = connectedClient();
        QVERIFY(client->isConnected());
        client->sendRaw(sent);
        // Asking for exactly the expected number leaves a surplus line for the next check to find.
        QCOMPARE(client->takeLines(expected.size()), expected);
        QCOMPARE(client->takePending(), QStringList()); // nothing more, and the connection stays
    }

    void allStringsInOrder()
    {
        auto client = connectedClient();
        client->send(QStringLiteral("GET_STRINGS"));
        // Without an argument the command lists all strings, so the client reads up to the END
        // line instead of counting.
        const QStringList lines = client->takeUntil(QStringLiteral("GET_STRINGS:END"));
        QStringList keys;
        // Drops the BEGIN and END lines: nine lines leave the seven strings. In "STRING:KEY:text"
        // section 1 is the key.
        for (const QString &line : lines.mid(1, lines.size() - 2))
            keys << line.section(QLatin1Char(':'), 1, 1);
        QCOMPARE(keys, (QStringList{"SHARE_MENU_TITLE", "FILE_ACTIONS_MENU_TITLE", "FILE_ACTIVITY_MENU_TITLE", "CONTEXT_MENU_TITLE",
                                    "COPY_PRIVATE_LINK_MENU_TITLE", "EMAIL_PRIVATE_LINK_MENU_TITLE", "CONTEXT_MENU_ICON"}));
        // Index 0 is the BEGIN line, so index 4 is the fourth string; the key order compared just
        // before makes that position reliable.
        QCOMPARE(lines.at(4), QStringLiteral("STRING:CONTEXT_MENU_TITLE:") + Theme::instance()->appNameGUI());
    }

    void malformedAsyncLineHoldsTheRestUntilNewData()
    {
        auto client = connectedClient();
        // Both lines go out in one write, so VERSION is already waiting when the first is handled.
        // "7" has no bar behind it, hence no id and arguments to split, and the second answer is a
        // plain error instead of a REJECT.
        client->sendRaw("ASYNC_FOO:7\nVERSION\n");
        QCOMPARE(client->takeLines(2),
                 (QStringList{QStringLiteral("ERROR:Function command_ASYNC_FOO(QSharedPointer<SocketApiJob>) not found"),
                              QStringLiteral("ERROR:argument count is wrong")}));
        // the buffered VERSION is answered once more data arrives, before the new line
        client->send(QStringLiteral("SHARE_MENU_TITLE"));
        QCOMPARE(client->takeLines(2), (QStringList{versionLine, QStringLiteral("SHARE_MENU_TITLE:") + Theme::instance()->appNameGUI()}));
    }

    void aFloodIsAnsweredWholeAndInOrder()
    {
        // more than one stretch of reading: the rest is read from the event loop
        auto client = connectedClient();
        // The lines add up to 173,890 bytes, more than the longest single line allowed, while none
        // of them is longer than 35 bytes.
        QByteArray flood;
        QStringList expected;
        // The running number makes each answer distinct, so a lost, doubled or swapped one shows
        // up in the comparison.
        for (int i = 0; i < 5000; ++i) {
            flood += "RETRIEVE_FILE_STATUS:/nowhere/" + QByteArray::number(i) + '\n';
            expected << QStringLiteral("STATUS:NOP:/nowhere/%1").arg(i);
        }
        client->sendRaw(flood);
        QCOMPARE(client->takeLines(expected.size()), expected);
    }

    void statusWords_data()
    {
        QTest::addColumn<QString>("asked"); // relative to the folder's parent
        QTest::addColumn<QString>("word");

        QTest::newRow("synced") << QStringLiteral("sync/synced.txt") << QStringLiteral("OK");
        // The test does not create busy.txt; touching its path in the tracker is enough for SYNC.
        QTest::newRow("syncing") << QStringLiteral("sync/busy.txt") << QStringLiteral("SYNC");
        QTest::newRow("excluded") << QStringLiteral("sync/.sync_test_f.db") << QStringLiteral("IGNORE");
        // new.txt gets neither a file nor a journal record in this test.
        QTest::newRow("unknown to the journal") << QStringLiteral("sync/new.txt") << QStringLiteral("NOP");
        // The doubled slash, the dot and the trailing slash must be cleaned away before the path
        // can match the folder's root. The root itself is SYNC because busy.txt below it is.
        QTest::newRow("folder root, untidy, a file below syncing") << QStringLiteral("/sync//./") << QStringLiteral("SYNC");
        // Folder names are matched with their case, so SYNC/ does not lie in sync/.
        QTest::newRow("other letter case") << QStringLiteral("SYNC/synced.txt") << QStringLiteral("NOP");
        // Here the accent is a separate character after the e, while the file is written with the
        // single character U+00E9. Both are the same text in normalisation form C, so the journal
        // record is found.
        QTest::newRow("decomposed accent") << QStringLiteral("sync/cafe\u0301.txt") << QStringLiteral("OK");
        QTest::newRow("through a link to outside") << QStringLiteral("sync/outside-link/synced.txt") << QStringLiteral("NOP");
        // The link points back at the folder, so the path resolves to sync/synced.txt and takes
        // its status.
        QTest::newRow("through a link inside") << QStringLiteral("sync/inside-link/synced.txt") << QStringLiteral("OK");
        // Two traps in one: before ".." is resolved the path starts with "sync/", and afterwards
        // "sync-not" still starts with "sync". Comparing prefixes without both the cleaning and
        // the closing slash would place it in the folder.
        QTest::newRow("dot-dot out of the folder") << QStringLiteral("sync/../sync-not/synced.txt") << QStringLiteral("NOP");
        // The carriage return stands inside the name, where trimming does not reach it. Cutting
        // the name there would leave synced.txt and wrongly give OK.
        QTest::newRow("carriage return") << QStringLiteral("sync/synced.txt\r.txt") << QStringLiteral("NOP");
        // Dropping the separator at the end would likewise leave the name of a synced file.
        QTest::newRow("record separator") << QStringLiteral("sync/synced.txt\u001e") << QStringLiteral("NOP");
    }

    void statusWords()
    {
        QFETCH(QString, asked);
        QFETCH(QString, word);
        Folder *folder = _fixture->folder();
        const QString parent = QFileInfo(root()).path();
        QVERIFY(_fixture->writeSynced({QStringLiteral("synced.txt"), QStringLiteral("caf\u00e9.txt")}));
        // Were the link's target not resolved, the journal would vouch for a file outside.
        QVERIFY(_fixture->store(SocketApiFixture::syncedRecord(QStringLiteral("outside-link/synced.txt"))));
        // QFile::link() takes the target first and the link's own path second.
        QVERIFY(QFile::link(_fixture->runtime.path(), folder->path() + QStringLiteral("outside-link")));
        QVERIFY(QFile::link(folder->path(), folder->path() + QStringLiteral("inside-link")));
        QDir(parent).mkpath(QStringLiteral("sync-not"));
        // A file exists at both outside destinations, so a NOP for them cannot be put down to a
        // missing file.
        QVERIFY(writeFile(parent + QStringLiteral("/sync-not/synced.txt"), "x"));
        QVERIFY(writeFile(_fixture->runtime.filePath(QStringLiteral("synced.txt")), "x"));
        // From here on the tracker reports the file, and the folders above it, as syncing; the row
        // for the root relies on the latter.
        folder->syncEngine().syncFileStatusTracker()->slotPathTouched(folder->path() + QStringLiteral("busy.txt"));

        auto client = connectedClient();
        const QString path = parent + (asked.startsWith(QLatin1Char('/')) ? asked : QLatin1Char('/') + asked);
        client->send(QStringLiteral("RETRIEVE_FILE_STATUS:") + path);
        // the reply repeats the path as received, in normalisation form C
        const QString echoed = path.normalized(QString::NormalizationForm_C);
        // arg() with two values fills both places in one pass, so a percent sign and digit within
        // the path would not be taken for a place to fill.
        QCOMPARE(client->takeLines(1), QStringList{QStringLiteral("STATUS:%1:%2").arg(word, echoed)});
    }

    void registrationPushes()
    {
        FolderMan *folderMan = FolderMan::instance();
        Folder *paused = addFolder(makeDefinition(_fixture->folderFixture.dir, QStringLiteral("paused"), QStringLiteral("paused")), _fixture->folderFixture.state);
        // Paused before any client connects, so the lines sent on connecting must leave this
        // folder out.
        paused->setSyncPaused(true);

        // a new client learns every folder that can sync
        SocketApiClient client(_fixture->socketPath);
        QCOMPARE(client.takePending(), QStringList{QStringLiteral("REGISTER_PATH:") + root()});

        // a folder that can sync again is registered once, with every client
        SocketApiClient other(_fixture->socketPath);
        (void)other.takePending();
        paused->setSyncPaused(false);
        // Ending the pause has already registered the folder. This second request must add
        // nothing, which the exact one-line lists below prove for both clients.
        folderMan->socketApi()->slotRegisterPath(paused->alias());
        const QString pausedRoot = paused->cleanPath();
        QCOMPARE(client.takePending(), QStringList{QStringLiteral("REGISTER_PATH:") + pausedRoot});
        QCOMPARE(other.takePending(), QStringList{QStringLiteral("REGISTER_PATH:") + pausedRoot});

        paused->setSyncPaused(true);
        // Only the presence of the line is asked for, as pausing may push other lines as well.
        QVERIFY(client.takePending().contains(QStringLiteral("UNREGISTER_PATH:") + pausedRoot));
        // The folder is already unregistered by the pause, so repeating it must stay silent.
        folderMan->socketApi()->slotUnregisterPath(paused->alias());
        QCOMPARE(client.takePending(), QStringList());
    }

    void statusPushesReachClientsThatAsked()
    {
        Folder *folder = _fixture->folder();
        QVERIFY(QDir(folder->path()).mkpath(QStringLiteral("dir")));
        QVERIFY(writeFile(folder->path() + QStringLiteral("dir/a.txt"), "a"));
        auto asking = connectedClient();
        auto silent = connectedClient();
        // Asking about one file signs the client up for pushes about that file's folder. The
        // second client never asks and serves as the control.
        asking->send(QStringLiteral("RETRIEVE_FILE_STATUS:") + root() + QStringLiteral("/dir/a.txt"));
        // Just the path is checked, since the status word does not matter here. value(0) gives an
        // empty string if no line came, so the check fails instead of reading past the end.
        QVERIFY(asking->takeLines(1).value(0).endsWith(QLatin1Char(':') + root() + QStringLiteral("/dir/a.txt")));

        SocketApi *socketApi = api();
        socketApi->broadcastStatusPushMessage(root() + QStringLiteral("/dir/b.txt"), SyncFileStatus::StatusSync);
        socketApi->broadcastStatusPushMessage(root() + QStringLiteral("/elsewhere/c.txt"), SyncFileStatus::StatusSync);
        // a name with a line feed would let the rest of it pass for a line of the program's
        socketApi->broadcastStatusPushMessage(root() + QStringLiteral("/dir/x\nREGISTER_PATH:/etc"), SyncFileStatus::StatusSync);
        // One line out of three pushes: b.txt shares its folder with the file asked about, c.txt
        // lies in a folder nobody asked about, and the name with a line feed is withheld entirely
        // instead of being shortened.
        QCOMPARE(asking->takePending(), QStringList{QStringLiteral("STATUS:SYNC:") + root() + QStringLiteral("/dir/b.txt")});
        QCOMPARE(silent->takePending(), QStringList());

        // the folder's own tracker pushes through the folder manager
        folder->syncEngine().syncFileStatusTracker()->slotPathTouched(folder->path() + QStringLiteral("dir/a.txt"));
        const QString pushed = QStringLiteral("STATUS:SYNC:") + root() + QStringLiteral("/dir/a.txt");
        // The push may need turns of the event loop, which qWaitFor() runs between attempts.
        // takePending() uses up what it returns, so the line has to be looked for within each
        // batch.
        QVERIFY(QTest::qWaitFor([&] { return asking->takePending().contains(pushed); }, 5000));
    }

    void viewRefreshAfterARun()
    {
        auto client = connectedClient();
        // The question about the root signs the client up for the root's own status, which the
        // order check below needs.
        client->send(QStringLiteral("RETRIEVE_FILE_STATUS:") + root());
        (void)client->takeLines(1);
        QVERIFY(runScripted(_fixture->folder()));
        const QStringList pending = client->takePending();
        const QString update = QStringLiteral("UPDATE_VIEW:") + root();
        QVERIFY2(pending.contains(update), qPrintable(pending.join(QLatin1Char('|'))));
        // indexOf() gives -1 for a missing line, which would count as lying before the update;
        // hence the separate check for zero or more.
        const qsizetype rootStatus = pending.indexOf(QStringLiteral("STATUS:OK:") + root());
        QVERIFY(rootStatus >= 0 && rootStatus < pending.indexOf(update));
    }

    void overlongLines_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<bool>("dropped");

        const QByteArray command("RETRIEVE_FILE_STATUS:/");
        // `length` is the whole line without its line feed, which the rows add themselves. For
        // 65536 that is 22 bytes of command and 65514 times 'a'.
        const auto padded = [&](qsizetype length) { return command + QByteArray(length - command.size(), 'a'); };
        QTest::newRow("64 KiB, answered") << padded(SocketApi::maxLineLength) + '\n' << false;
        QTest::newRow("one byte more") << padded(SocketApi::maxLineLength + 1) + '\n' << true;
        // With no line feed at all, the connection has to be dropped once the buffered data passes
        // the limit, as waiting for the end of the line would let it grow without bound.
        QTest::newRow("no end in sight") << QByteArray(SocketApi::maxLineLength + 1, 'a') << true;
    }

    void overlongLines()
    {
        QFETCH(QByteArray, sent);
        QFETCH(bool, dropped);
        auto client = connectedClient();
        client->sendRaw(sent);
        if (dropped) {
            QVERIFY(client->waitForDisconnected());
            // The server may notice the end of the connection later than the client, so the count
            // is polled.
            QTRY_COMPARE(api()->listenerCount(), 0);
        } else {
            // "STATUS:NOP:" has 11 characters; comparing just these keeps the huge echoed path out
            // of a failure message.
            QCOMPARE(client->takeLines(1).value(0).left(11), QStringLiteral("STATUS:NOP:"));
            QVERIFY(client->isConnected());
        }
        // the program goes on serving others
        auto next = connectedClient();
        next->send(QStringLiteral("VERSION"));
        QCOMPARE(next->takeLines(1), QStringList{versionLine});
    }

    void clientOfAnotherUserIsRefused()
    {
        // An empty text means the check can run here; otherwise the text is the reason shown for
        // skipping.
        if (const QString why = OtherUserPeer::unavailable(); !why.isEmpty())
            QSKIP(qPrintable(why));
        // A folder every user may enter, opened as a careless set-up might; the peer check must
        // still hold.
        SharedTemporaryDir shared;
        QVERIFY(shared.isValid());
        const QString socketPath = shared.filePath(QStringLiteral("holvane/socket"));
        QVERIFY(api()->listen(socketPath));
        // Has to follow listen(), since the socket must exist for its mode to be changed. 0755
        // lets other users enter the folder, and 0777 gives them the write permission that
        // connecting to a local socket takes on Linux.
        QVERIFY(::chmod(QFile::encodeName(QFileInfo(socketPath).path()).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(socketPath).constData(), 0777) == 0);
        // connected, and hung up on without an answer
        QCOMPARE(OtherUserPeer::exchange(socketPath, "VERSION\n").value_or("(failed)"), QByteArray());
        // An empty answer would also fit a peer that was accepted and then ignored; the count
        // shows that none was kept.
        QCOMPARE(api()->listenerCount(), 0);
    }
};

VYN_TEST_CLASS(TestSocketApiProtocol)
#include "testsocketapiprotocol.moc"
