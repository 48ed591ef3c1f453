#include "syncfixture.h"
#include "testregistry.h"

#include "csync/excludedfiles.h"
#include "libsync/abstractnetworkjob.h"
#include "libsync/account.h"
#include "serverfault.h"

#include <QScopeGuard>

using namespace Vyn;
using namespace Vyn::Test;

/**
 * Runs list only the server folders that may have changed: the ones whose ETag differs from the
 * journal's, and the ones the journal, a settings change or an earlier failure marks for it.
 */
class TestRemoteDiscovery : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncFixture> f;

    /// A server tree synced down and settled: the next run with nothing changed lists the root only.
    void syncServerTree()
    {
        f->writeRemote(QStringLiteral("top.txt"), "top");
        f->writeRemote(QStringLiteral("a/x.txt"), "x");
        f->writeRemote(QStringLiteral("a/sub/y.txt"), "y");
        f->writeRemote(QStringLiteral("b/z.txt"), "z");
        f->writeRemote(QStringLiteral("c/deep/er/w.txt"), "w");
        QVERIFY(f->sync());
        QCOMPARE(f->localContent(QStringLiteral("c/deep/er/w.txt")), QByteArray("w"));
    }

    /// Runs once more and returns the folders listed.
    QStringList syncAndList()
    {
        f->server.clearRequests();
        if (!f->sync())
            return {QStringLiteral("<failed run>")};
        return f->listedFolders();
    }

    const QStringList everyFolder{QString(), QStringLiteral("a"), QStringLiteral("a/sub"), QStringLiteral("b"),
                                  QStringLiteral("c"), QStringLiteral("c/deep"), QStringLiteral("c/deep/er")};

    /// Locks (or unlocks) @p path on the server as the account does; false when the server refused.
    bool setServerLock(const QString &path, Account::LockStatus status)
    {
        QSignalSpy succeeded(f->account.data(), &Account::lockFileSuccess);
        QSignalSpy failed(f->account.data(), &Account::lockFileError);
        f->account->setLockFileState(path, QStringLiteral("/"), f->localPath(), QString(), f->journal.get(), status,
                                     Account::LockOwnerType::TokenLock);
        return QTest::qWaitFor([&] { return !succeeded.isEmpty() || !failed.isEmpty(); }, 10000) && !succeeded.isEmpty();
    }

private Q_SLOTS:
    void init() { f = std::make_unique<SyncFixture>(); }
    void cleanup() { f.reset(); }

    void unchangedFoldersAreNotListed()
    {
        syncServerTree();
        QCOMPARE(syncAndList(), QStringList{QString()});
        QVERIFY(f->completed.isEmpty());

        // A change deep down lists the folders on its way, and no other.
        f->writeRemote(QStringLiteral("a/sub/y.txt"), "y, edited");
        QCOMPARE(syncAndList(), (QStringList{QString(), QStringLiteral("a"), QStringLiteral("a/sub")}));
        QCOMPARE(f->localContent(QStringLiteral("a/sub/y.txt")), QByteArray("y, edited"));
        QCOMPARE(syncAndList(), QStringList{QString()});

        // What the journal keeps for unlisted folders stands for the server: a local edit in one
        // goes up, a local removal removes on the server, and nothing else changes.
        f->writeLocal(QStringLiteral("b/z.txt"), "z, edited here");
        QVERIFY(QFile::remove(f->localFile(QStringLiteral("c/deep/er/w.txt"))));
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(QStringLiteral("b/z.txt")), QByteArray("z, edited here"));
        QVERIFY(!f->remote().contains(QStringLiteral("c/deep/er/w.txt")));
        QCOMPARE(f->remote().content(QStringLiteral("a/x.txt")), QByteArray("x"));
        QCOMPARE(f->localContent(QStringLiteral("a/sub/y.txt")), QByteArray("y, edited"));
    }

    void ownUploadsAreListedOnceMore()
    {
        f->writeLocal(QStringLiteral("up/one.txt"), "1");
        f->writeLocal(QStringLiteral("up/two/three.txt"), "3");
        QVERIFY(f->sync());
        // The uploads changed the folders after they were listed: they are listed once more,
        // and then no more.
        QVERIFY(syncAndList().contains(QStringLiteral("up")));
        QCOMPARE(syncAndList(), QStringList{QString()});
    }

    void markedFoldersAreListedAgain_data()
    {
        QTest::addColumn<QString>("mark");
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("a file in a folder") << QStringLiteral("a/sub/y.txt")
                                            << QStringList{QString(), QStringLiteral("a"), QStringLiteral("a/sub")};
        QTest::newRow("a folder") << QStringLiteral("c/deep")
                                  << QStringList{QString(), QStringLiteral("c"), QStringLiteral("c/deep")};
        QTest::newRow("a file in the root") << QStringLiteral("top.txt") << QStringList{QString()};
        QTest::newRow("everything") << QString() << QStringList();
    }

    void markedFoldersAreListedAgain()
    {
        QFETCH(QString, mark);
        QFETCH(QStringList, listed);
        syncServerTree();
        QCOMPARE(syncAndList(), QStringList{QString()});

        if (mark.isEmpty()) {
            QVERIFY(f->journal->forceRemoteDiscoveryNextSync());
            listed = everyFolder;
        } else {
            QVERIFY(f->journal->schedulePathForRemoteDiscovery(mark));
        }
        QCOMPARE(syncAndList(), listed);
        // Listed once: the marks are gone.
        QCOMPARE(syncAndList(), QStringList{QString()});
    }

    void listingsTheJournalCannotRecordAreMadeAgain()
    {
        syncServerTree();
        QVERIFY(f->journal->forceRemoteDiscoveryNextSync());
        f->journal->setWriteFailureForTesting(SyncJournalDb::WriteFailure::ReadOnly);
        f->server.clearRequests();
        QVERIFY(!f->sync());
        QCOMPARE(f->listedFolders(), everyFolder);
        QCOMPARE(f->errors.size(), 1);
        QVERIFY2(f->errors.first().contains(QLatin1String("journal")), qPrintable(f->errors.first()));

        f->journal->setWriteFailureForTesting(SyncJournalDb::WriteFailure::None);
        QCOMPARE(syncAndList(), everyFolder);
        QCOMPARE(syncAndList(), QStringList{QString()});
    }

    void foldersWithFailedItemsAreListedAgain()
    {
        syncServerTree();
        QCOMPARE(syncAndList(), QStringList{QString()});

        // A new server file that cannot be downloaded: its folder is not settled.
        f->writeRemote(QStringLiteral("a/sub/new.txt"), "new");
        f->server.addFault(ServerFault::status(403).on("GET", f->server.davPrefix() + QStringLiteral("a/sub/new.txt")));
        QVERIFY(!f->sync());
        QVERIFY(!QFile::exists(f->localFile(QStringLiteral("a/sub/new.txt"))));

        // The server did not change since; the folder is listed all the same, also while the file
        // waits out its back-off, and then the file comes.
        f->server.clearFaults();
        QCOMPARE(syncAndList(), (QStringList{QString(), QStringLiteral("a"), QStringLiteral("a/sub")}));
        QVERIFY(!QFile::exists(f->localFile(QStringLiteral("a/sub/new.txt"))));
        auto entry = f->journal->errorBlacklistEntry(QStringLiteral("a/sub/new.txt"));
        QVERIFY(entry.isValid());
        entry._lastTryTime -= entry._ignoreDuration + 1;
        QVERIFY(f->journal->setErrorBlacklistEntry(entry));
        QCOMPARE(syncAndList(), (QStringList{QString(), QStringLiteral("a"), QStringLiteral("a/sub")}));
        QCOMPARE(f->localContent(QStringLiteral("a/sub/new.txt")), QByteArray("new"));
        QCOMPARE(syncAndList(), QStringList{QString()});
    }

    void aFolderThatCannotBeListedIsAnErrorOfItsOwn_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("folderOnly");
        QTest::addColumn<bool>("serverFailure");
        // The server failed on the folder: the rest of the tree goes on, and the run fails, to be
        // tried again as a whole; the folder waits on no list of its own.
        QTest::newRow("500") << 500 << true << true;
        QTest::newRow("403") << 403 << true << false;
        // The server unavailable as a whole: the run fails, nothing changes anywhere.
        QTest::newRow("503") << 503 << false << true;
    }

    void aFolderThatCannotBeListedIsAnErrorOfItsOwn()
    {
        QFETCH(int, status);
        QFETCH(bool, folderOnly);
        QFETCH(bool, serverFailure);
        syncServerTree();
        // Changes inside the folder (it must be listed) and elsewhere.
        f->writeRemote(QStringLiteral("a/new.txt"), "new on the server");
        QVERIFY(QFile::remove(f->localFile(QStringLiteral("a/sub/y.txt"))));
        f->writeLocal(QStringLiteral("a/mine.txt"), "new here");
        f->writeLocal(QStringLiteral("b/z.txt"), "z, edited here");
        f->server.addFault(ServerFault::status(status).on("PROPFIND", f->server.davPrefix() + QStringLiteral("a")));
        f->server.addFault(ServerFault::status(status).on("PROPFIND", f->server.davPrefix() + QStringLiteral("a/")));

        QVERIFY(!f->sync());
        // Nothing below the folder changed on either side, and the journal still knows it all.
        QVERIFY(f->remote().contains(QStringLiteral("a/sub/y.txt")));
        QVERIFY(!f->remote().contains(QStringLiteral("a/mine.txt")));
        QVERIFY(!QFile::exists(f->localFile(QStringLiteral("a/new.txt"))));
        QCOMPARE(f->localContent(QStringLiteral("a/x.txt")), QByteArray("x"));
        for (const QString &path : {QStringLiteral("a/x.txt"), QStringLiteral("a/sub"), QStringLiteral("a/sub/y.txt")}) {
            SyncJournalFileRecord record;
            QVERIFY(f->journal->getFileRecord(path, &record));
            QVERIFY2(record.isValid(), qPrintable(path));
        }
        QCOMPARE(f->journal->errorBlacklistEntry(QStringLiteral("a")).isValid(), !serverFailure);
        if (folderOnly) {
            // The rest of the tree went on; the folder's item names the folder and the answer.
            QCOMPARE(f->errors.size(), serverFailure ? 1 : 0);
            QCOMPARE(f->remote().content(QStringLiteral("b/z.txt")), QByteArray("z, edited here"));
            const auto item = f->completedItem(QStringLiteral("a"));
            QVERIFY(item);
            QCOMPARE(item->_status, SyncFileItem::NormalError);
            QVERIFY2(item->_errorString.contains(QLatin1String("\"a\"")) && item->_errorString.contains(QString::number(status)),
                     qPrintable(item->_errorString));
        } else {
            QCOMPARE(f->errors.size(), 1);
            QVERIFY2(f->errors.first().contains(QString::number(status)), qPrintable(f->errors.first()));
            QCOMPARE(f->remote().content(QStringLiteral("b/z.txt")), QByteArray("z"));
        }

        // Once the folder can be listed, its changes go through.
        f->server.clearFaults();
        (void)f->journal->wipeErrorBlacklist();
        QVERIFY(f->sync());
        QCOMPARE(f->localContent(QStringLiteral("a/new.txt")), QByteArray("new on the server"));
        QCOMPARE(f->remote().content(QStringLiteral("a/mine.txt")), QByteArray("new here"));
        QVERIFY(!f->remote().contains(QStringLiteral("a/sub/y.txt")));
        QCOMPARE(f->remote().content(QStringLiteral("b/z.txt")), QByteArray("z, edited here"));
    }

    void aListingCutOffPartWayChangesNothingAndSaysWhy()
    {
        syncServerTree();
        f->writeRemote(QStringLiteral("a/new.txt"), "new on the server");
        f->server.addFault(ServerFault::dropReply().on("PROPFIND", f->server.davPrefix() + QStringLiteral("a")));
        f->server.addFault(ServerFault::dropReply().on("PROPFIND", f->server.davPrefix() + QStringLiteral("a/")));

        QVERIFY(!f->sync());
        // Half a listing is no news of removals: everything below the folder stays on both sides.
        QCOMPARE(f->localContent(QStringLiteral("a/sub/y.txt")), QByteArray("y"));
        QCOMPARE(f->localContent(QStringLiteral("a/x.txt")), QByteArray("x"));
        QVERIFY(f->remote().contains(QStringLiteral("a/sub/y.txt")));
        // The answer began as "207 Multi-Status": what went wrong came after that.
        const auto item = f->completedItem(QStringLiteral("a"));
        const QString message = item ? item->_errorString : f->errors.join(QLatin1Char('\n'));
        QVERIFY2(!message.isEmpty() && !message.contains(QStringLiteral("207")), qPrintable(message));
    }

    void aListingTheServerNeverAnswersTimesOutAndSaysSo()
    {
        syncServerTree();
        const int timeout = AbstractNetworkJob::httpTimeout;
        const auto restore = qScopeGuard([timeout] { AbstractNetworkJob::httpTimeout = timeout; });
        AbstractNetworkJob::httpTimeout = 1;
        f->server.addFault(ServerFault::hang().on("PROPFIND", f->server.davPrefix() + QStringLiteral("a")));
        f->server.addFault(ServerFault::hang().on("PROPFIND", f->server.davPrefix() + QStringLiteral("a/")));
        f->writeRemote(QStringLiteral("a/new.txt"), "new on the server");

        QVERIFY(!f->sync());
        QCOMPARE(f->localContent(QStringLiteral("a/x.txt")), QByteArray("x"));
        // The user learns that the server did not answer, not that something was cancelled.
        const auto item = f->completedItem(QStringLiteral("a"));
        const QString message = item ? item->_errorString : f->errors.join(QLatin1Char('\n'));
        QVERIFY2(message.contains(QStringLiteral("timed out")), qPrintable(message));
    }

    void abortedRunListsItsNewFoldersAgain()
    {
        syncServerTree();
        f->writeRemote(QStringLiteral("n/one.txt"), "1");
        f->writeRemote(QStringLiteral("n/two.txt"), "2");
        // The run ends right after it made the new local folder, before its files come.
        QObject::connect(f->engine.get(), &SyncEngine::itemCompleted, f->engine.get(),
                         [this](const SyncFileItemPtr &item) {
                             if (item->_file == QLatin1String("n"))
                                 f->engine->abort();
                         });
        QVERIFY(!f->sync());
        QVERIFY(QFileInfo(f->localFile(QStringLiteral("n"))).isDir());
        QVERIFY(!QFile::exists(f->localFile(QStringLiteral("n/one.txt"))));

        f->makeEngine(SyncOptions());
        QVERIFY(syncAndList().contains(QStringLiteral("n")));
        QCOMPARE(f->localContent(QStringLiteral("n/one.txt")), QByteArray("1"));
        QCOMPARE(f->localContent(QStringLiteral("n/two.txt")), QByteArray("2"));
    }

    void changedSettingsBringBackWhatTheyLeftOut_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("selective sync") << QStringLiteral("block");
        QTest::newRow("exclude pattern") << QStringLiteral("exclude");
        QTest::newRow("hidden files") << QStringLiteral("hidden");
    }

    void changedSettingsBringBackWhatTheyLeftOut()
    {
        QFETCH(QString, how);
        syncServerTree();
        const QString leftOut = how == QLatin1String("block") ? QStringLiteral("a/sub/kept/k.txt")
            : how == QLatin1String("exclude")                 ? QStringLiteral("a/sub/notes.skip")
                                                              : QStringLiteral("a/sub/.hidden");
        f->writeRemote(leftOut, "left out");
        const auto leaveOut = [&](bool on) {
            if (how == QLatin1String("block")) {
                QVERIFY(f->journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList,
                                                         on ? QStringList{QStringLiteral("a/sub/kept/")} : QStringList()));
            } else if (how == QLatin1String("exclude")) {
                f->engine->excludedFiles().clearManualExcludes();
                if (on)
                    f->engine->excludedFiles().addManualExclude(QStringLiteral("*.skip"));
            } else {
                f->engine->setIgnoreHiddenFiles(on);
            }
        };
        leaveOut(true);
        QVERIFY(f->sync());
        QVERIFY(!QFile::exists(f->localFile(leftOut)));
        QCOMPARE(syncAndList(), QStringList{QString()});

        // The server did not change: the folder that left it out is listed for the new settings
        // (and a folder that was left out as a whole is new now).
        leaveOut(false);
        QStringList listed{QString(), QStringLiteral("a"), QStringLiteral("a/sub")};
        if (how == QLatin1String("block"))
            listed.append(QStringLiteral("a/sub/kept"));
        QCOMPARE(syncAndList(), listed);
        QCOMPARE(f->localContent(leftOut), QByteArray("left out"));
        QCOMPARE(syncAndList(), QStringList{QString()});
    }

    void removedFolderGoesWithItsExcludedServerFilesUnlisted()
    {
        f->engine->excludedFiles().addManualExclude(QStringLiteral("*.skip"));
        f->writeRemote(QStringLiteral("c/deep/er/notes.skip"), "never synced");
        syncServerTree();
        QCOMPARE(syncAndList(), QStringList{QString()});

        // The folder is not listed in this run; its excluded server file does not hold it back.
        QVERIFY(QDir(f->localFile(QStringLiteral("c"))).removeRecursively());
        QVERIFY(f->sync());
        QVERIFY(!f->remote().contains(QStringLiteral("c")));
        QCOMPARE(f->remote().content(QStringLiteral("a/x.txt")), QByteArray("x"));
    }

    void newlyLeftOutFilesStayOnBothSides()
    {
        syncServerTree();
        QCOMPARE(syncAndList(), QStringList{QString()});
        // Excluded now, in a folder that is not listed: neither side loses it, the journal forgets it.
        f->engine->excludedFiles().addManualExclude(QStringLiteral("x.txt"));
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(QStringLiteral("a/x.txt")), QByteArray("x"));
        QCOMPARE(f->localContent(QStringLiteral("a/x.txt")), QByteArray("x"));
        SyncJournalFileRecord record;
        QVERIFY(f->journal->getFileRecord(QStringLiteral("a/x.txt"), &record));
        QVERIFY(!record.isValid());

        // Not excluded any more: the folder is listed and the file found in sync on both sides.
        f->engine->excludedFiles().clearManualExcludes();
        QCOMPARE(syncAndList(), (QStringList{QString(), QStringLiteral("a")}));
        QVERIFY(f->server.requests("PUT", f->server.davPrefix() + QStringLiteral("a/x.txt")).isEmpty());
        QVERIFY(f->journal->getFileRecord(QStringLiteral("a/x.txt"), &record));
        QVERIFY(record.isValid());
        QCOMPARE(f->remote().content(QStringLiteral("a/x.txt")), QByteArray("x"));
    }
    void serverLocksReachTheItemAndTheJournal()
    {
        f->server.setUserRecord({{QStringLiteral("id"), QStringLiteral("alice")}, {QStringLiteral("display-name"), QStringLiteral("Alice Liddell")}});
        syncServerTree();
        const QString path = QStringLiteral("a/sub/y.txt");

        // A lock leaves the ETags as they were; the folders above the file are listed all the same,
        // and the file's lock reaches its item and the journal without a transfer.
        const qint64 lockedAt = QDateTime::currentSecsSinceEpoch();
        QVERIFY(setServerLock(path, Account::LockStatus::LockedItem));
        QCOMPARE(syncAndList(), (QStringList{QString(), QStringLiteral("a"), QStringLiteral("a/sub")}));
        const SyncFileItemPtr item = f->completedItem(path);
        QVERIFY(item);
        QCOMPARE(item->_instruction, InstructionUpdateMetadata);
        QCOMPARE(item->_locked, SyncFileItem::LockStatus::LockedItem);
        QCOMPARE(item->_lockOwnerId, QStringLiteral("alice"));
        QCOMPARE(item->_lockOwnerDisplayName, QStringLiteral("Alice Liddell"));
        QCOMPARE(item->_lockOwnerType, SyncFileItem::LockOwnerType::UserLock); // the server knows no lock types
        QVERIFY(item->_lockTime >= lockedAt && item->_lockTime <= QDateTime::currentSecsSinceEpoch());
        QCOMPARE(item->_lockTimeout, qint64(1800));
        QCOMPARE(f->requestCount("GET"), 0);
        SyncJournalFileRecord record;
        QVERIFY(f->journal->getFileRecord(path, &record));
        QCOMPARE(record._lockstate, item->lockInfo());

        // The lock stays known while its folder is not listed, and is no change of its own.
        QCOMPARE(syncAndList(), QStringList{QString()});
        QVERIFY(f->completed.isEmpty());
        QVERIFY(f->journal->getFileRecord(path, &record));
        QVERIFY(record._lockstate._locked);

        // Lifted on the server: the journal forgets it.
        QVERIFY(setServerLock(path, Account::LockStatus::UnlockedItem));
        QVERIFY(f->sync());
        QVERIFY(f->completedItem(path));
        QVERIFY(f->journal->getFileRecord(path, &record));
        QCOMPARE(record._lockstate, SyncJournalFileLockInfo());
        QCOMPARE(f->localContent(path), QByteArray("y"));
    }
};

VYN_TEST_CLASS(TestRemoteDiscovery)
#include "testremotediscovery.moc"
