/*
 * Drives a folder's lock handling by emitting its watcher's signals by hand and reading from the
 * requests a local test server recorded whether a LOCK or UNLOCK went out. The server and the
 * connected account are created once and shared, while init() drops the folders, routes and
 * recorded requests before a test starts. A test sets the account's capabilities, makes a folder
 * and writes journal records before it emits, because the outcome depends on all of these. Where
 * nothing may be sent, the tests wait a short fixed time and then check that the count is still
 * zero.
 */
#include "folderchecksutils.h"
#include "testregistry.h"

#include "folderwatcher.h"

#include <QSignalSpy>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;

/// Office documents locked and released locally are locked and unlocked on the server.
class TestFolderLocks : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    TestServer *_server = nullptr;
    ScriptedAccountState *_account = nullptr;
    // Grows over the whole class and is not reset by init(), so folders in the shared _dir get
    // different aliases: locks1, locks2 and so on.
    int _counter = 0;

    // Builds the capabilities from scratch, so a second call replaces what the first one set. It
    // may be called while a folder exists, which is how watcherWiringFollowsTheLockingCapability()
    // switches locking on.
    void setLockCapabilities(bool locking, bool lockTypes)
    {
        QVariantMap files;
        // Without locking the key is left out altogether, while the lock type flag below is
        // present in both cases.
        if (locking)
            files.insert(QStringLiteral("locking"), QStringLiteral("1.0"));
        files.insert(QStringLiteral("api-feature-lock-type"), lockTypes);
        _account->account()->setCapabilities({{QStringLiteral("files"), files}});
    }

    Folder *newFolder()
    {
        Folder *folder = addChecksFolder(_dir, QStringLiteral("locks%1").arg(++_counter), _account);
        emptyRuns(folder);
        return folder;
    }

    // Writes what the journal knows of a document, lock included; the test server is told nothing
    // of that lock. A QVERIFY that fails in here marks the test as failed but returns from this
    // helper alone, so the calling test runs on.
    static void addRecord(Folder *folder, const QString &name, bool locked = false, const QString &owner = QString(),
                          qint64 ownerType = 0)
    {
        SyncJournalFileRecord record;
        record._path = name.toUtf8();
        record._type = ItemTypeFile;
        record._etag = "etag-" + name.toUtf8();
        record._fileId = "00000042ocholvane";
        record._modtime = 1700000000;
        record._lockstate._locked = locked;
        record._lockstate._lockOwnerId = owner;
        record._lockstate._lockOwnerType = ownerType;
        QVERIFY(folder->journalDb().setFileRecord(record));
    }

    // Overwrites its result at each match, so the newest request of that verb remains. With no
    // match it returns a default-constructed request, so callers first wait for lockRequests() to
    // reach the expected count.
    HttpRequest lastRequest(const QByteArray &verb) const
    {
        HttpRequest last;
        for (const HttpRequest &request : _server->requests()) {
            if (request.method == verb)
                last = request;
        }
        return last;
    }

    // Rereads the server's list at each call, which lets QTRY_COMPARE poll it until the answer is
    // right.
    int lockRequests(const QByteArray &verb) const
    {
        int count = 0;
        for (const HttpRequest &request : _server->requests()) {
            if (request.method == verb)
                ++count;
        }
        return count;
    }

private Q_SLOTS:
    void initTestCase()
    {
        _server = new TestServer(this);
        QVERIFY(_server->listen());
        _server->setDavUser(folderLogin.user);
        _account = registerConnectedAccount(QStringLiteral("locks"), _server->baseUrl());
    }

    void init()
    {
        // The folders go before the request list is cleared, so that what they sent does not count
        // in the next test.
        FolderMan::resetInstance();
        _server->clearRoutes();
        _server->clearRequests();
        // By default both verbs succeed for any path under the prefix. failedLockStartsNoRun()
        // sets its own LOCK answer after this.
        _server->setPrefixRoute("LOCK", _server->davPrefix(), HttpResponse::text(200, QByteArray()));
        _server->setPrefixRoute("UNLOCK", _server->davPrefix(), HttpResponse::text(200, QByteArray()));
    }

    void cleanupTestCase() { FolderMan::resetInstance(); }

    void lockReachesTheServerAndStartsARun()
    {
        setLockCapabilities(true, true);
        Folder *folder = newFolder();
        addRecord(folder, QStringLiteral("report.odt"));
        QSignalSpy started(folder, &Folder::syncStarted);

        Q_EMIT folder->folderWatcher()->lockedFilesFound({folder->path() + QStringLiteral("report.odt")});
        QTRY_COMPARE(lockRequests("LOCK"), 1);
        const HttpRequest request = lastRequest("LOCK");
        QCOMPARE(request.path, _server->davPrefix() + QStringLiteral("report.odt"));
        QCOMPARE(request.header("X-User-Lock"), QByteArray("1"));
        // The type is expected because this test reports lock types; 2 is also the owner type that
        // unlock_data() gives to the client's own lock.
        QCOMPARE(request.header("X-User-Lock-Type"), QByteArray("2"));
        QTRY_VERIFY(started.count() > 0); // a successful lock syncs the folder at once
    }

    // Two different reasons to send nothing: one document's record is already locked by bob, the
    // other document has no journal record at all.
    void lockSkipsUnknownAndLockedDocuments()
    {
        setLockCapabilities(true, true);
        Folder *folder = newFolder();
        addRecord(folder, QStringLiteral("locked.odt"), true, QStringLiteral("bob"), 0);
        Q_EMIT folder->folderWatcher()->lockedFilesFound(
            {folder->path() + QStringLiteral("locked.odt"), folder->path() + QStringLiteral("never-synced.odt")});
        // No signal tells that nothing happened, so a request sent by mistake gets 100 ms to
        // arrive.
        QTest::qWait(100);
        QCOMPARE(lockRequests("LOCK"), 0);
    }

    void failedLockStartsNoRun()
    {
        setLockCapabilities(true, false);
        _server->setPrefixRoute("LOCK", _server->davPrefix(), HttpResponse::text(423, QByteArray("locked")));
        Folder *folder = newFolder();
        addRecord(folder, QStringLiteral("busy.odt"));
        QSignalSpy started(folder, &Folder::syncStarted);
        // ignoreMessage() also fails the test when the message does not come, so these two lines
        // check that the failure is logged. They must stand before the signal that causes it.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Lock request failed")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to lock a file: \"/busy\\.odt\"")));
        Q_EMIT folder->folderWatcher()->lockedFilesFound({folder->path() + QStringLiteral("busy.odt")});
        QTRY_COMPARE(lockRequests("LOCK"), 1);
        // The server counts the request before the client has handled the 423, so a run started by
        // mistake needs time to show.
        QTest::qWait(100);
        QCOMPARE(started.count(), 0);
    }

    // The rows spell out the rule: an unlock is sent for a locked record owned by the account's
    // user, and if the server reports lock types, the owner type must be 2 as well. The same
    // user's lock of type 0 is therefore kept when types are reported and released when they are
    // not.
    void unlock_data()
    {
        QTest::addColumn<bool>("lockTypes");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<int>("ownerType");
        QTest::addColumn<bool>("unlocked");
        QTest::newRow("own client lock") << true << true << folderLogin.user << 2 << true;
        QTest::newRow("own user lock, types reported") << true << true << folderLogin.user << 0 << false;
        QTest::newRow("own user lock, no types") << false << true << folderLogin.user << 0 << true;
        QTest::newRow("someone else's lock") << true << true << QStringLiteral("bob") << 2 << false;
        QTest::newRow("someone else's lock, no types") << false << true << QStringLiteral("bob") << 0 << false;
        QTest::newRow("not locked") << true << false << folderLogin.user << 2 << false;
    }
    void unlock()
    {
        QFETCH(bool, lockTypes);
        QFETCH(bool, locked);
        QFETCH(QString, owner);
        QFETCH(int, ownerType);
        QFETCH(bool, unlocked);

        setLockCapabilities(true, lockTypes);
        Folder *folder = newFolder();
        addRecord(folder, QStringLiteral("sheet.ods"), locked, owner, ownerType);
        QSignalSpy started(folder, &Folder::syncStarted);
        if (!unlocked)
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^Skipping file .*sheet\\.ods")));

        Q_EMIT folder->folderWatcher()->filesLockReleased({folder->path() + QStringLiteral("sheet.ods")});
        if (unlocked) {
            QTRY_COMPARE(lockRequests("UNLOCK"), 1);
            QCOMPARE(lastRequest("UNLOCK").path, _server->davPrefix() + QStringLiteral("sheet.ods"));
            QTRY_VERIFY(started.count() > 0);
        } else {
            QTest::qWait(100);
            QCOMPARE(lockRequests("UNLOCK"), 0);
        }
    }

    void everyRequestHasItsOwnHandlers()
    {
        setLockCapabilities(true, true);
        Folder *folder = newFolder();
        const QStringList names = {QStringLiteral("a.docx"), QStringLiteral("b.docx"), QStringLiteral("c.docx")};
        QSet<QString> paths;
        for (const QString &name : names) {
            addRecord(folder, name);
            paths.insert(folder->path() + name);
        }
        // This signal belongs to the account, not to one request, so three locks under way at once
        // share it.
        QSignalSpy successes(_account->account().data(), &Account::lockFileSuccess);
        Q_EMIT folder->folderWatcher()->lockedFilesFound(paths);
        QTRY_COMPARE(successes.count(), 3);
        QCOMPARE(lockRequests("LOCK"), 3);

        // Every pair of handlers went with its first outcome: a later failure of some other lock
        // request of the account is not taken for one of these.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("Failed to (un)?lock a file")));
        // Emitted directly, with no request behind it: a handler still connected would log the
        // warning that now fails the test.
        Q_EMIT _account->account()->lockFileError(QStringLiteral("someone else's request failed"));
        QTest::qWait(10);
    }

    void watcherWiringFollowsTheLockingCapability()
    {
        // Locking is off before the folder exists, so its first wiring is made without it.
        setLockCapabilities(false, false);
        Folder *folder = newFolder();
        addRecord(folder, QStringLiteral("mine.odt"), true, folderLogin.user, 2);
        addRecord(folder, QStringLiteral("new.odt"));
        FolderWatcher *watcher = folder->folderWatcher();
        QVERIFY(watcher);

        // Without server locking only the local refresh is wired; nothing reaches the server.
        Q_EMIT watcher->filesLockImposed({folder->path() + QStringLiteral("new.odt")});
        Q_EMIT watcher->lockedFilesFound({folder->path() + QStringLiteral("new.odt")});
        Q_EMIT watcher->filesLockReleased({folder->path() + QStringLiteral("mine.odt")});
        QTest::qWait(100);
        // Counts requests of any verb, which is stricter than looking for LOCK and UNLOCK.
        QCOMPARE(_server->requests().size(), 0);

        // The server starts offering locks: the folder follows.
        setLockCapabilities(true, true);
        // The folder and the watcher are the same as before, so the new capability has to take
        // effect without loading the folder again.
        Q_EMIT watcher->filesLockReleased({folder->path() + QStringLiteral("mine.odt")});
        QTRY_COMPARE(lockRequests("UNLOCK"), 1);

        // A folder on its way out hears nothing more.
        folder->disconnectFolderWatcher();
        // new.odt has an unlocked record and the server offers locking, so the cut connection is
        // what keeps this request from being sent.
        Q_EMIT watcher->lockedFilesFound({folder->path() + QStringLiteral("new.odt")});
        QTest::qWait(100);
        QCOMPARE(lockRequests("LOCK"), 0);
    }
};

VYN_TEST_CLASS(TestFolderLocks)
#include "testfolderlocks.moc"
