/*
 * Tests the road from an edit link to an opened local file in three stages: the checks on token
 * and path, the handling of links with its error box, and the job that finds the folder, syncs,
 * locks and opens. The verification tests ask the server of a ServerAccount. The job tests share a
 * FolderFixture, rebuilt for each test, and prepare the server's tree, the sync run and the
 * journal before runJob() starts the job and waits for its answer. A LogCapture collects log lines
 * in one global list, which shows whether a token reached the log.
 */
#include "editlocallyjob.h"
#include "editlocallymanager.h"
#include "editlocallyverificationjob.h"
#include "folderfixture.h"
#include "davtree.h"
#include "dialogdriver.h"
#include "editlocallybackend.h"
#include "fakenotificationservice.h"
#include "openedurls.h"
#include "serveraccount.h"
#include "temporaryconfigdir.h"
#include "testregistry.h"

#include "csync/syncjournaldb.h"
#include "libsync/syncrunscript.h"

#include <QSignalSpy>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;
using namespace std::chrono_literals;

namespace {

// A Qt message handler is a plain function without a context pointer, so what it records has to
// sit in a global. The list outlives its LogCapture and is emptied when the next one starts.
QStringList capturedLog;
void captureLog(QtMsgType, const QMessageLogContext &, const QString &message)
{
    // The previous handler is not called, so messages logged during a capture do not reach the
    // test output.
    capturedLog.append(message);
}

/// Records every log line while it lives.
struct LogCapture
{
    LogCapture()
    {
        capturedLog.clear();
        previous = qInstallMessageHandler(captureLog);
    }
    // Puts back the handler found at the start. Two captures alive at once would have to end in
    // reverse order, as locals in nested scopes do.
    ~LogCapture() { qInstallMessageHandler(previous); }
    // The newline between the joined lines keeps a match from running out of one line into the
    // next.
    [[nodiscard]] static bool mentions(const QString &text) { return capturedLog.join(u'\n').contains(text); }
    QtMessageHandler previous = nullptr;
};

// The default of 128 is the length that tokenForm() accepts, so tokenOf(u'x') is well formed
// although no server has issued it.
QString tokenOf(QChar c, qsizetype length = 128)
{
    return QString(length, c);
}

// The tests compare these texts word for word with what the box or the job's error says, so new
// wording in the program has to be repeated here.
constexpr auto validateFailed = "Could not validate the request to open a file from server.";
constexpr auto notInFolder = "Could not find a file for local editing. Make sure it is not excluded via selective sync.";
constexpr auto noRemoteInfo = "Could not find a remote file info for local editing. Make sure its path is valid.";
constexpr auto couldNotStart = "Could not start editing locally.";

} // namespace

// --- token and path checks ------------------------------------------------------------------------

class TestEditLocallyVerification : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tokenForm_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("valid");
        // 64 + 32 + 32 gives the required 128 characters, with lower case, upper case and digits
        // all present. The rows below are near misses.
        QTest::newRow("128 letters and digits") << QString(tokenOf(u'a', 64) + tokenOf(u'Z', 32) + tokenOf(u'7', 32)) << true;
        QTest::newRow("127") << tokenOf(u'a', 127) << false;
        QTest::newRow("129") << tokenOf(u'a', 129) << false;
        QTest::newRow("with a hyphen") << QString(tokenOf(u'a', 127) + u'-') << false;
        // U+00E9 counts as a letter in Unicode, so a check built on QChar::isLetter() would let it
        // through; the rule is ASCII letters and digits.
        QTest::newRow("with a non-ASCII letter") << QString(tokenOf(u'a', 127) + QChar(0xe9)) << false;
        // In a regular expression, $ also matches just before a final newline, so a pattern that
        // relies on it would accept this token. The check has to be anchored at the very end.
        QTest::newRow("trailing newline") << QString(tokenOf(u'a', 128) + u'\n') << false;
        QTest::newRow("empty") << QString() << false;
    }
    void tokenForm()
    {
        QFETCH(QString, token);
        QFETCH(bool, valid);
        QCOMPARE(EditLocallyVerificationJob::isTokenValid(token), valid);
    }

    void pathForm_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << QStringLiteral("Docs/a b.txt") << true;
        // One leading slash is tolerated, but it does not excuse what follows: "/../a.txt" below
        // is refused.
        QTest::newRow("leading slash") << QStringLiteral("/Docs/a.txt") << true;
        // Dot segments are refused, not resolved. This path would come to a.txt, still inside the
        // root, and is turned down all the same.
        QTest::newRow("dot dot after a name") << QStringLiteral("Docs/../a.txt") << false;
        QTest::newRow("leading dot dot") << QStringLiteral("../a.txt") << false;
        QTest::newRow("absolute dot dot") << QStringLiteral("/../a.txt") << false;
        QTest::newRow("dot segment") << QStringLiteral("Docs/./a.txt") << false;
        QTest::newRow("trailing dot dot") << QStringLiteral("Docs/..") << false;
        QTest::newRow("doubled slash") << QStringLiteral("Docs//a.txt") << false;
        QTest::newRow("trailing slash") << QStringLiteral("Docs/") << false;
        // Windows treats the backslash as a separator, so there this path would climb out of Docs;
        // elsewhere it is an ordinary character in a name.
        QTest::newRow("backslash") << QStringLiteral("Docs\\..\\a.txt") << false;
        // A QString carries on past a NUL, but a C path ends at it, so the name checked and the
        // name opened could differ.
        QTest::newRow("NUL") << QStringLiteral("Docs/a.txt") + QChar(u'\0') + QStringLiteral("x") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void pathForm()
    {
        QFETCH(QString, path);
        QFETCH(bool, valid);
        QCOMPARE(EditLocallyVerificationJob::isRelPathValid(path), valid);
    }

    void serverAnswers_data()
    {
        QTest::addColumn<QString>("linkPath");
        QTest::addColumn<QString>("issuedFor");
        QTest::addColumn<bool>("expire");
        QTest::addColumn<bool>("accepted");
        // The link names the file without a leading slash and the token is issued with one, and
        // the two have to match. The umlaut and the space must also survive the request unchanged.
        QTest::newRow("issued for the path") << QStringLiteral("Docs/ä b.txt") << QStringLiteral("/Docs/ä b.txt") << false << true;
        QTest::newRow("issued for another path") << QStringLiteral("Docs/a.txt") << QStringLiteral("/Docs/b.txt") << false << false;
        QTest::newRow("expired") << QStringLiteral("Docs/a.txt") << QStringLiteral("/Docs/a.txt") << true << false;
    }
    void serverAnswers()
    {
        QFETCH(QString, linkPath);
        QFETCH(QString, issuedFor);
        QFETCH(bool, expire);
        QFETCH(bool, accepted);
        ServerAccount fixture;
        QVERIFY(fixture.start());
        const QString token = fixture.server.editLocallyBackend()->issueToken(issuedFor);
        if (expire)
            fixture.server.editLocallyBackend()->expireToken(token);
        AccountStatePtr state(new ScriptedAccountState(fixture.account));

        // Started after the token was issued, so the captured lines belong to the job and the
        // server's answer to it.
        LogCapture log;
        EditLocallyVerificationJob job(state, linkPath, token);
        QSignalSpy finished(&job, &EditLocallyVerificationJob::finished);
        QSignalSpy error(&job, &EditLocallyVerificationJob::error);
        job.start();
        // Waits until one of the two signals has come, whichever it is; the next check then tells
        // which one the row expects.
        QTRY_VERIFY(finished.size() + error.size() == 1);
        QCOMPARE(finished.size(), accepted ? 1 : 0);
        if (!accepted)
            QCOMPARE(error.constFirst().constFirst().toString(), QStringLiteral("Could not start editing locally."));
        // Holds for the refused rows too: the request went out, so the refusal rests on the
        // server's answer and not on a local check.
        QCOMPARE(fixture.server.lastRequest().method, QByteArray("POST"));
        QVERIFY(!LogCapture::mentions(token));
    }

    void localChecksComeFirst_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("withAccount");
        QTest::addColumn<QString>("message");
        const QString good = tokenOf(u'x');
        // This row fails all three checks and expects the message about the token, which pins the
        // token check as the first. The other two rows fail one check each.
        QTest::newRow("bad token, bad path, no account") << QStringLiteral("short-secret") << QStringLiteral("a/../b") << false << "Invalid token received.";
        QTest::newRow("bad path") << good << QStringLiteral("a/../b") << true << "Invalid file path was provided.";
        QTest::newRow("no account") << good << QStringLiteral("a.txt") << false << "Could not find an account for local editing.";
    }
    void localChecksComeFirst()
    {
        QFETCH(QString, token);
        QFETCH(QString, path);
        QFETCH(bool, withAccount);
        QFETCH(QString, message);
        ServerAccount fixture;
        QVERIFY(fixture.start());
        // A null state is how the job is told that no account matches the link.
        AccountStatePtr state(withAccount ? new ScriptedAccountState(fixture.account) : nullptr);
        LogCapture log;
        EditLocallyVerificationJob job(state, path, token);
        QSignalSpy error(&job, &EditLocallyVerificationJob::error);
        job.start();
        // No event loop runs between start() and this line, so the job has to report local
        // failures from within start() itself.
        QCOMPARE(error.size(), 1);
        QCOMPARE(error.constFirst().constFirst().toString(), message);
        QVERIFY(fixture.server.requests().isEmpty());
        // Even a malformed token such as "short-secret" must stay out of the log, since it may be
        // a real one with a typing error.
        QVERIFY(!LogCapture::mentions(token));
    }
};

// --- links ------------------------------------------------------------------------------------------

class TestEditLocallyManager : public QObject
{
    Q_OBJECT

    TemporaryConfigDir _confDir;

private Q_SLOTS:
    // QtTest calls init() and cleanup() around each data row as well, so no row sees settings
    // written by another.
    void init() { QVERIFY(_confDir.start()); }
    void cleanup()
    {
        // A box left over from a failed test would otherwise be counted by the next one that calls
        // closeMessageBoxes().
        DialogDriver::closeMessageBoxes();
        _confDir.reset();
    }

    void parsing_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("relPath");
        QTest::addColumn<QString>("token");
        QTest::newRow("clean") << "hv://open/ann@cloud.example.org/Docs/a.txt?token=abc" << "ann@cloud.example.org" << "Docs/a.txt" << "abc";
        // Empty segments vanish wherever they stand: before the user id, between folders and after
        // the file name.
        QTest::newRow("doubled and trailing slashes") << "hv://open//ann@cloud.example.org//Docs///a.txt/?token=abc"
                                                      << "ann@cloud.example.org" << "Docs/a.txt" << "abc";
        // %C3%A4 is the UTF-8 form of ä and %20 a space. The path comes back decoded, and the port
        // stays part of the user id.
        QTest::newRow("percent-encoded") << "hv://open/ann@cloud.example.org:8080/Docs/%C3%A4%20b.txt?token=abc"
                                         << "ann@cloud.example.org:8080" << QStringLiteral("Docs/ä b.txt") << "abc";
        QTest::newRow("no token") << "hv://open/ann@cloud.example.org/a.txt" << "ann@cloud.example.org" << "a.txt" << "";
        // Without a file there is nothing to open, so all three fields come back empty, even the
        // user id and token that the link does carry.
        QTest::newRow("user id alone") << "hv://open/ann@cloud.example.org?token=abc" << "" << "" << "";
    }
    void parsing()
    {
        QFETCH(QString, url);
        QFETCH(QString, userId);
        QFETCH(QString, relPath);
        QFETCH(QString, token);
        const auto data = EditLocallyManager::parseEditLocallyUrl(QUrl(url));
        QCOMPARE(data.userId, userId);
        QCOMPARE(data.relPath, relPath);
        QCOMPARE(data.token, token);
    }

    void refusedLinksShowOneBox_data()
    {
        // The rows fail for different reasons but expect the same text, so the box does not tell
        // which part of the link was wrong.
        QTest::addColumn<QString>("url");
        QTest::newRow("traversal") << QStringLiteral("hv://open/ann@127.0.0.1/Docs/%2E%2E/%2E%2E/etc/passwd?token=") + tokenOf(u'a');
        QTest::newRow("no account") << QStringLiteral("hv://open/nobody@127.0.0.1/a.txt?token=") + tokenOf(u'a');
        QTest::newRow("secret token of a bad form") << QStringLiteral("hv://open/ann@127.0.0.1/a.txt?token=secret-token");
        QTest::newRow("user id alone") << QStringLiteral("hv://open/ann@127.0.0.1?token=secret-token");
    }
    void refusedLinksShowOneBox()
    {
        QFETCH(QString, url);
        LogCapture log;
        // The box is looked for directly after this call, without waiting, so a bad link has to be
        // refused before handleRequest() returns.
        EditLocallyManager::instance()->handleRequest(QUrl(url));
        QCOMPARE(DialogDriver::closeMessageBoxes(), QStringList{QString::fromLatin1(validateFailed)});
        QVERIFY(!LogCapture::mentions(QStringLiteral("secret-token")));
        QVERIFY(!LogCapture::mentions(tokenOf(u'a')));
        // A refused link must leave no job behind under its token, which is read back here from
        // the link itself.
        QVERIFY(!EditLocallyManager::instance()->hasJobsFor(QUrlQuery(QUrl(url)).queryItemValue(QStringLiteral("token"))));
    }

    void repeatedErrorsShareOneBox()
    {
        EditLocallyManager::showError(QStringLiteral("First"), QStringLiteral("one"));
        // The first box is still open, so the second error takes it over: one box remains and
        // shows "Second". Once that is closed, the next error opens a new one.
        EditLocallyManager::showError(QStringLiteral("Second"), QStringLiteral("two"));
        QCOMPARE(DialogDriver::closeMessageBoxes(), QStringList{QStringLiteral("Second")});
        EditLocallyManager::showError(QStringLiteral("Third"), QStringLiteral("three"));
        QCOMPARE(DialogDriver::closeMessageBoxes(), QStringList{QStringLiteral("Third")});
    }
};

// --- finding, syncing, locking and opening the file ------------------------------------------------

class TestEditLocallyJob : public QObject
{
    Q_OBJECT

    TemporaryConfigDir _confDir;
    // Held by pointer so that init() can build a new fixture for each test and cleanup() can
    // destroy it before the config directory goes.
    std::unique_ptr<FolderFixture> _fx;

    /// Runs a job for @p relPath of the fixture's account until it reports; the error's texts, or
    /// empty after finished().
    QStringList runJob(const QString &relPath, EditLocallyJob **keep = nullptr)
    {
        auto *job = new EditLocallyJob(AccountStatePtr(_fx->state), relPath);
        // Both spies are in place before startSetup(), since an error may be emitted while that
        // call is still running.
        QSignalSpy finished(job, &EditLocallyJob::finished);
        QSignalSpy error(job, &EditLocallyJob::error);
        job->startSetup();
        // Waits 10 s, no longer than the sync timeout set in init(). A test that wants to see the
        // job's own timeout has to shorten it first, as givesUpAfterTheWait() does.
        if (!QTest::qWaitFor([&] { return finished.size() + error.size() > 0; }, 10000))
            return {QStringLiteral("no end")};
        // With keep the job stays alive and belongs to the caller; otherwise the event loop
        // deletes it later.
        if (keep)
            *keep = job;
        else
            job->deleteLater();
        // Clears away any box the job opened. A test that wants to inspect boxes therefore cannot
        // use runJob(), and linkOpensTheFile() goes without it.
        DialogDriver::closeMessageBoxes();
        if (!finished.isEmpty())
            return {};
        // The error signal carries a text and a detail, which the tests compare as a list of two.
        // The single entry "no end" can match none of them.
        return {error.constFirst().at(0).toString(), error.constFirst().at(1).toString()};
    }

    // Stores a minimal journal entry with fixed values, the same for each path. A failing QVERIFY
    // leaves just this helper: the test is marked as failed but carries on after the call.
    void writeRecord(const QString &path, ItemType type = ItemTypeFile)
    {
        SyncJournalFileRecord record;
        record._path = path.toUtf8();
        record._type = type;
        record._etag = "e1";
        record._modtime = 1000;
        record._fileId = "f1";
        QVERIFY(_fx->folder->journalDb().setFileRecord(record));
    }

    /// A scripted run that downloads @p path; the file and its record appear as a run would make them.
    void scriptDownload(const QString &path)
    {
        SyncRunScript script;
        script.addItem(path, InstructionNew);
        _fx->folder->syncEngine().setScriptedRun(script);
        // Creates the parent folders, such as Docs for "Docs/a.txt"; opening the file for writing
        // would not make them.
        QVERIFY(QDir().mkpath(QFileInfo(_fx->local(path)).absolutePath()));
        // The empty file and its record exist from here on, before the run has started. That the
        // file is on disk is therefore no sign that the sync is over.
        QFile file(_fx->local(path));
        QVERIFY(file.open(QIODevice::WriteOnly));
        writeRecord(path);
    }

    void enableLocking()
    {
        // Has to come before the job runs. Tests that leave it out have a server without locking
        // and expect no LOCK request.
        _fx->account()->setCapabilities({{QStringLiteral("files"), QVariantMap{{QStringLiteral("locking"), QStringLiteral("1.0")}}}});
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_confDir.start());
        // The timeout is static and outlives the test that changed it, so it is set anew here
        // after the 50 ms of givesUpAfterTheWait().
        EditLocallyJob::setSyncTimeout(10s);
        _fx = std::make_unique<FolderFixture>();
        QVERIFY(_fx->folder);
        _fx->state->setState(AccountState::Connected);
        FolderMan::instance()->setSyncEnabled(true);
    }
    void cleanup()
    {
        // Torn down in the reverse order of init(): the fixture with its folder goes while the
        // config directory still exists.
        _fx.reset();
        DialogDriver::closeMessageBoxes();
        _confDir.reset();
    }

    void folderSearch_data()
    {
        // Folders of the fixture's account (alias -> remote path); the file; the alias expected.
        QTest::addColumn<QStringList>("remotePaths");
        QTest::addColumn<QString>("relPath");
        QTest::addColumn<int>("expected"); // index into remotePaths, -1 for none
        QTest::newRow("root folder holds a root file") << QStringList{QStringLiteral("/")} << QStringLiteral("a.txt") << 0;
        QTest::newRow("sub folder does not hold a root file") << QStringList{QStringLiteral("/Docs")} << QStringLiteral("a.txt") << -1;
        // All three folders contain the file, and the deepest one has to win.
        QTest::newRow("longest remote path wins") << QStringList{QStringLiteral("/"), QStringLiteral("/Docs"), QStringLiteral("/Docs/Sub")}
                                                  << QStringLiteral("Docs/Sub/a.txt") << 2;
        // The same winner now stands at index 0 instead of last, so taking simply the first or the
        // last match would fail one of the two rows.
        QTest::newRow("longest wins whatever the order") << QStringList{QStringLiteral("/Docs/Sub"), QStringLiteral("/Docs")}
                                                         << QStringLiteral("Docs/Sub/a.txt") << 0;
        // "/Doc" is a prefix of "/Docs/a.txt" as a string but not as a folder, so the comparison
        // has to stop at a slash.
        QTest::newRow("prefix but not a segment") << QStringList{QStringLiteral("/Doc")} << QStringLiteral("Docs/a.txt") << -1;
        QTest::newRow("prefix but not a segment, root remains") << QStringList{QStringLiteral("/Doc"), QStringLiteral("/")}
                                                                << QStringLiteral("Docs/a.txt") << 1;
    }
    void folderSearch()
    {
        QFETCH(QStringList, remotePaths);
        QFETCH(QString, relPath);
        QFETCH(int, expected);
        // Starts from an empty FolderMan, so that the search sees the row's folders and not the
        // one the fixture made.
        FolderMan::resetInstance();
        // Filled in the order of remotePaths, so that expected is an index into both lists.
        QList<Folder *> folders;
        for (const QString &remotePath : remotePaths)
            folders.append(newFolder(_fx->dir, _fx->state, QStringLiteral("s"), remotePath));
        const QString userId = _fx->account()->userIdAtHostWithPort();
        QCOMPARE(EditLocallyJob::findFolderForFile(relPath, userId), expected < 0 ? nullptr : folders.at(expected));
        // The same host under another user name finds nothing in each row: a folder counts for its
        // own account alone.
        QCOMPARE(EditLocallyJob::findFolderForFile(relPath, QStringLiteral("other@") + _fx->account()->url().host()), nullptr);
    }

    void selectiveSyncExcludes()
    {
        FolderMan::resetInstance();
        Folder *docs = newFolder(_fx->dir, _fx->state, QStringLiteral("d"), QStringLiteral("/Docs"));
        // The entry is relative to the folder and ends in a slash. Docs/Old/a.txt becomes
        // Old/a.txt and is excluded, while Older/a.txt does not begin with "Old/" and stays.
        QVERIFY(docs->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("Old/")}));
        const QString userId = _fx->account()->userIdAtHostWithPort();
        QCOMPARE(EditLocallyJob::findFolderForFile(QStringLiteral("Docs/Old/a.txt"), userId), nullptr);
        QCOMPARE(EditLocallyJob::findFolderForFile(QStringLiteral("Docs/Older/a.txt"), userId), docs);
    }

    void noFolderForTheAccount()
    {
        FolderMan::resetInstance();
        // The extra parentheses keep the macro from splitting its arguments at the comma inside
        // the braces.
        QCOMPARE(runJob(QStringLiteral("a.txt")), (QStringList{QString::fromLatin1(notInFolder), QStringLiteral("a.txt")}));
    }

    void missingOnTheServer_data()
    {
        QTest::addColumn<QString>("relPath");
        QTest::newRow("parent folder missing") << QStringLiteral("Gone/a.txt");
        QTest::newRow("file missing in its folder") << QStringLiteral("Docs/gone.txt");
    }
    void missingOnTheServer()
    {
        QFETCH(QString, relPath);
        _fx->server.davTree()->addFolder(QStringLiteral("Docs"));
        // A decoy: a file named a.txt in another folder must not be taken for the missing
        // Gone/a.txt.
        _fx->server.davTree()->addFile(QStringLiteral("MyDocs/a.txt"), "x");
        OpenedUrls opened;
        QCOMPARE(runJob(relPath), (QStringList{QString::fromLatin1(noRemoteInfo), relPath}));
        QVERIFY(opened.urls.isEmpty());
    }

    void opensAfterTheSync()
    {
        _fx->server.davTree()->addFile(QStringLiteral("Docs/a.txt"), "hello");
        OpenedUrls opened;
        // The file is handed to the opener only once the run has completed it.
        int completed = 0;
        bool openedBeforeCompleted = false;
        connect(&_fx->folder->syncEngine(), &SyncEngine::itemCompleted, this, [&](const SyncFileItemPtr &item) {
            completed += item->_file == QLatin1StringView("Docs/a.txt");
            // Looks at the moment the item completes. scriptDownload() has already put the file on
            // disk, so this order is what shows that the job waited for the run.
            openedBeforeCompleted = !opened.urls.isEmpty();
        });
        scriptDownload(QStringLiteral("Docs/a.txt"));

        QCOMPARE(runJob(QStringLiteral("Docs/a.txt")), QStringList());
        QCOMPARE(completed, 1);
        QVERIFY(!openedBeforeCompleted);
        QCOMPARE(opened.urls, QList<QUrl>{QUrl::fromLocalFile(_fx->local(QStringLiteral("Docs/a.txt")))});
        // The server cannot lock: no lock request.
        for (const auto &request : _fx->server.requests())
            QVERIFY(request.method != "LOCK");
    }

    void linkOpensTheFile()
    {
        // The whole road of a link: token check with the server, account by user id, folder, sync, open.
        _fx->server.davTree()->addFile(QStringLiteral("Docs/a b.txt"), "hello");
        scriptDownload(QStringLiteral("Docs/a b.txt"));
        const QString token = _fx->server.editLocallyBackend()->issueToken(QStringLiteral("/Docs/a b.txt"));
        // arg() fills the lowest-numbered marker, here %1, and leaves %20 alone. A second arg()
        // call would take %20 for its marker and break the encoded space.
        QUrl url(QStringLiteral("hv://open/%1/Docs/a%20b.txt").arg(_fx->account()->userIdAtHostWithPort()));
        url.setQuery(QStringLiteral("token=") + token);
        OpenedUrls opened;
        LogCapture log;

        EditLocallyManager::instance()->handleRequest(url);
        // handleRequest() returns before the work is done, so the result is waited for. The
        // manager drops its job a little later, hence the second wait.
        QTRY_COMPARE(opened.urls, QList<QUrl>{QUrl::fromLocalFile(_fx->local(QStringLiteral("Docs/a b.txt")))});
        QTRY_VERIFY(!EditLocallyManager::instance()->hasJobsFor(token));
        // runJob() is not involved here, so a box opened on the way would still be there to be
        // found.
        QVERIFY(DialogDriver::closeMessageBoxes().isEmpty());
        QVERIFY(!LogCapture::mentions(token));
    }

    void alreadyLockedOpensWithoutLockRequest()
    {
        enableLocking();
        _fx->server.davTree()->addFile(QStringLiteral("a.txt"), "hello");
        scriptDownload(QStringLiteral("a.txt"));
        // Takes the record that scriptDownload() wrote and adds a lock that begins now and lasts
        // 600 s, so it is still running when the job reads the journal.
        SyncJournalFileRecord record;
        QVERIFY(_fx->folder->journalDb().getFileRecord(QStringLiteral("a.txt"), &record));
        record._lockstate._locked = true;
        record._lockstate._lockTime = QDateTime::currentSecsSinceEpoch();
        record._lockstate._lockTimeout = 600;
        QVERIFY(_fx->folder->journalDb().setFileRecord(record));
        OpenedUrls opened;
        QCOMPARE(runJob(QStringLiteral("a.txt")), QStringList());
        for (const auto &request : _fx->server.requests())
            QVERIFY(request.method != "LOCK");
        QCOMPARE(opened.urls.size(), 1);
    }

    void runningSyncIsStoppedThenScheduledAgain()
    {
        _fx->server.davTree()->addFile(QStringLiteral("a.txt"), "hello");
        // A run that is still going when the link arrives.
        SyncRunScript longRun;
        for (int i = 0; i < 50; ++i)
            longRun.addItem(QStringLiteral("other%1.txt").arg(i), InstructionNew);
        // If each item takes a step, 50 items at 50 ms last about 2.5 s, long enough for the job
        // to meet a running sync.
        _fx->folder->syncEngine().setScriptedRun(longRun);
        _fx->folder->syncEngine().setStepInterval(50ms);
        _fx->folder->prepareToSync();
        _fx->folder->startSync();
        QTRY_VERIFY(_fx->folder->isSyncRunning());
        // Set once the long run is under way, so that it serves the run the job starts after
        // stopping that one.
        scriptDownload(QStringLiteral("a.txt"));
        // Created after the long run began, which is therefore not counted. The two starts
        // expected below both come after the interruption.
        QSignalSpy started(_fx->folder, &Folder::syncStarted);
        OpenedUrls opened;

        QCOMPARE(runJob(QStringLiteral("a.txt")), QStringList());
        QCOMPARE(opened.urls.size(), 1);
        // The one-file run, then the folder's own sync again, started by the scheduler.
        QTRY_COMPARE(started.size(), 2);
    }

    void locksWhenTheServerCan()
    {
        enableLocking();
        _fx->server.davTree()->addFile(QStringLiteral("a.txt"), "hello");
        scriptDownload(QStringLiteral("a.txt"));
        // The run after the lock reports the file locked.
        SyncRunScript afterLock;
        // addItem() hands back the item, whose lock fields are filled in before the script goes to
        // the engine.
        const SyncFileItemPtr locked = afterLock.addItem(QStringLiteral("a.txt"), InstructionUpdateMetadata);
        locked->_locked = SyncFileItem::LockStatus::LockedItem;
        locked->_lockTime = QDateTime::currentSecsSinceEpoch();
        locked->_lockTimeout = 1800;
        _fx->folder->syncEngine().setScriptedRun(afterLock);
        OpenedUrls opened;

        QCOMPARE(runJob(QStringLiteral("a.txt")), QStringList());
        QVERIFY(_fx->server.editLocallyBackend()->isLocked(QStringLiteral("a.txt")));
        QCOMPARE(opened.urls.size(), 1);
    }

    void lockTakenIsReadBackFromTheServer()
    {
        // The real engine: the file comes down, the server locks it, and the run after the lock
        // reads the lock back, so that the notification tells how long it lasts.
        FakeNotificationService notifications;
        QVERIFY(notifications.start());
        enableLocking();
        _fx->server.editLocallyBackend()->setLockTimeout(1830); // 30 minutes for the next 30 s
        _fx->server.davTree()->addFile(QStringLiteral("Docs/a.txt"), "hello");
        OpenedUrls opened;

        QCOMPARE(runJob(QStringLiteral("Docs/a.txt")), QStringList());
        QVERIFY(_fx->server.editLocallyBackend()->isLocked(QStringLiteral("Docs/a.txt")));
        QCOMPARE(opened.urls, QList<QUrl>{QUrl::fromLocalFile(_fx->local(QStringLiteral("Docs/a.txt")))});
        // The notification travels separately from the job's finished signal, so it may arrive
        // after runJob() has returned.
        QTRY_COMPARE(notifications.notifyCalls().size(), 1);
        QCOMPARE(notifications.notifyCalls().constFirst().summary, QStringLiteral("File a.txt now locked."));
        QCOMPARE(notifications.notifyCalls().constFirst().body,
                 QStringLiteral("Lock will last for 30 minutes. You can also unlock this file manually once you are finished editing."));
        // The job goes on as soon as the run finds the lock; the run then records it.
        SyncJournalFileRecord record;
        QTRY_VERIFY(_fx->folder->journalDb().getFileRecord(QStringLiteral("Docs/a.txt"), &record) && record._lockstate._locked);
        QCOMPARE(record._lockstate._lockOwnerId, _fx->server.davUser());
        // The second half has to start from an idle folder; a run still going would mix its
        // requests and its effects into the next job.
        QTRY_VERIFY(!_fx->folder->isSyncRunning());

        // Asked again, the journal knows the lock: no second request.
        _fx->server.clearRequests();
        QCOMPARE(runJob(QStringLiteral("Docs/a.txt")), QStringList());
        for (const auto &request : _fx->server.requests())
            QVERIFY(request.method != "LOCK");
        QTRY_COMPARE(notifications.notifyCalls().size(), 2);
        QCOMPARE(notifications.notifyCalls().at(1).summary, QStringLiteral("File a.txt already locked."));
    }

    void lockRefusedStillOpens()
    {
        enableLocking();
        _fx->server.davTree()->addFile(QStringLiteral("a.txt"), "hello");
        // 423 is the WebDAV status for a resource that is locked, so the server refuses the lock
        // although it announces the capability.
        _fx->server.setRoute("LOCK", _fx->server.davPrefix() + QStringLiteral("a.txt"), HttpResponse::text(423, "Locked"));
        scriptDownload(QStringLiteral("a.txt"));
        OpenedUrls opened;
        QCOMPARE(runJob(QStringLiteral("a.txt")), QStringList());
        // The refused LOCK is the last request: no further sync follows to read a lock back, and
        // the file is opened as it is.
        QCOMPARE(_fx->server.lastRequest().method, QByteArray("LOCK"));
        QCOMPARE(opened.urls.size(), 1);
    }

    void pausedFolderStaysPaused()
    {
        _fx->server.davTree()->addFile(QStringLiteral("a.txt"), "hello");
        _fx->folder->setSyncPaused(true);
        OpenedUrls opened;
        const QStringList error = runJob(QStringLiteral("a.txt"));
        // value() yields an empty string where the list is too short, so a run that ends without
        // an error fails the comparison instead of tripping an assertion.
        QCOMPARE(error.value(0), QString::fromLatin1(couldNotStart));
        QVERIFY(error.value(1).contains(QStringLiteral("paused")));
        // Asking for a file must not override the user's choice to pause the folder.
        QVERIFY(_fx->folder->syncPaused());
        QVERIFY(opened.urls.isEmpty());
    }

    void givesUpAfterTheWait()
    {
        _fx->server.davTree()->addFile(QStringLiteral("a.txt"), "hello");
        // With syncing switched off no run begins, so the wait of 50 ms is bound to end without a
        // result. init() undoes both settings.
        FolderMan::instance()->setSyncEnabled(false);
        EditLocallyJob::setSyncTimeout(50ms);
        OpenedUrls opened;
        QCOMPARE(runJob(QStringLiteral("a.txt")),
                 (QStringList{QString::fromLatin1(couldNotStart), QStringLiteral("The file could not be synchronised in time. Please try again.")}));
        QVERIFY(opened.urls.isEmpty());
    }

    void localPathLeavingTheFolderIsRefused()
    {
        QTemporaryDir outside;
        // Link sits inside the folder but leads outside. The server knows Link/a.txt, so the
        // remote lookup succeeds and it is the resolved local path that gets refused.
        QVERIFY(QFile::link(outside.path(), _fx->local(QStringLiteral("Link"))));
        _fx->server.davTree()->addFile(QStringLiteral("Link/a.txt"), "hello");
        OpenedUrls opened;
        QCOMPARE(runJob(QStringLiteral("Link/a.txt")), (QStringList{QString::fromLatin1(couldNotStart), QStringLiteral("Invalid local file path.")}));
        QVERIFY(opened.urls.isEmpty());
    }

    void lockMinutes_data()
    {
        QTest::addColumn<qint64>("secondsLeft");
        QTest::addColumn<qint64>("minutes");
        // Whole minutes are counted, rounded down. 90 s leaves 30 s to spare in case the clock
        // moves on between the two readings.
        QTest::newRow("90 s") << qint64(90) << qint64(1);
        QTest::newRow("59 s") << qint64(59) << qint64(0);
        QTest::newRow("ended") << qint64(-10) << qint64(0);
    }
    void lockMinutes()
    {
        QFETCH(qint64, secondsLeft);
        QFETCH(qint64, minutes);
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // The lock starts 100 s ago and lasts 100 + secondsLeft, so it ends at now + secondsLeft.
        // For 90: 190 - 100 = 90 s, which makes 1 minute. For -10 it is over, and the result is 0.
        QCOMPARE(EditLocallyJob::fileLockTimeRemainingMinutes(now - 100, 100 + secondsLeft), minutes);
    }
};

// The Q_OBJECT classes are defined in this .cpp, so their moc code is included at the end, where
// the classes are complete.
VYN_TEST_CLASS(TestEditLocallyVerification)
VYN_TEST_CLASS(TestEditLocallyManager)
VYN_TEST_CLASS(TestEditLocallyJob)
#include "testeditlocally.moc"
