#include "folderchecksutils.h"
#include "testregistry.h"

#include "davtree.h"
#include "libsync/syncengine.h"
#include "serverfault.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <optional>

using namespace Vyn;
using namespace Vyn::Test;
using namespace std::chrono_literals;

/**
 * The folder watcher sees the engine's own writes too (inotify cannot leave them out): what a run
 * downloads, moves aside as a conflict copy or creates is no local change. It neither schedules
 * another run nor resets the result of the run that is still going on.
 */
class TestOwnWrites : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    TestServer *_server = nullptr;
    ScriptedAccountState *_account = nullptr;
    int _counter = 0;

    /// A server file whose download takes @p delay.
    void addSlowFile(const QString &path, const QByteArray &content, std::chrono::milliseconds delay)
    {
        _server->davTree()->addFile(path, content);
        _server->addFault(ServerFault::delayed(delay).on("GET", _server->davPrefix() + path));
    }

private Q_SLOTS:
    void initTestCase()
    {
        _server = new TestServer(this);
        QVERIFY(_server->listen());
        _server->setDavUser(folderLogin.user);
        _account = registerConnectedAccount(QStringLiteral("ownwrites"), _server->baseUrl());
    }

    void init()
    {
        FolderMan::resetInstance();
        // The queue is watched, never started.
        FolderMan::instance()->setSyncEnabled(false);
        _server->clearFaults();
        _server->clearRequests();
    }

    void cleanupTestCase() { FolderMan::resetInstance(); }

    void ownWritesDuringARunChangeNothing_data()
    {
        QTest::addColumn<bool>("conflict");
        QTest::newRow("after an error") << false;
        QTest::newRow("after a conflict") << true;
    }

    void ownWritesDuringARunChangeNothing()
    {
        QFETCH(bool, conflict);
        const QString alias = QStringLiteral("own%1").arg(++_counter);
        const QString local = _dir.filePath(alias) + QLatin1Char('/');
        for (const QString &path : _server->davTree()->paths())
            _server->davTree()->remove(path);

        // Found first in the run: a download the server refuses, or a file changed on both sides.
        if (conflict) {
            QVERIFY(QDir().mkpath(local));
            QFile file(local + QStringLiteral("a.txt"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("the local version");
            file.close();
            _server->davTree()->addFile(QStringLiteral("a.txt"), "the server's version");
        } else {
            _server->davTree()->addFile(QStringLiteral("a.txt"), "refused");
            _server->addFault(ServerFault::status(403).on("GET", _server->davPrefix() + QStringLiteral("a.txt")));
        }
        // Then downloads that end one after the other, each taking longer than the self-schedule
        // interval, into an existing and a new folder.
        for (int i = 1; i <= 5; ++i)
            addSlowFile(QStringLiteral("slow%1.txt").arg(i), "slow", i * 150ms);
        addSlowFile(QStringLiteral("sub/inner.txt"), "inner", 400ms);

        Folder *folder = addChecksFolder(_dir, alias, _account);
        QVERIFY(folder->folderWatcher());
        folder->scheduleSelfTimer().setInterval(20ms);
        QueueRecorder queue(FolderMan::instance());
        // The folder's result at each state change; the run's end is the first final state.
        QList<SyncResult> results;
        connect(folder, &Folder::syncStateChange, this, [&] { results << folder->syncResult(); });
        connect(FolderMan::instance(), &FolderMan::folderSyncStateChange, this, [&](Folder *changed) {
            if (changed == folder)
                results << folder->syncResult();
        });
        const auto runResult = [&results]() -> std::optional<SyncResult> {
            for (const SyncResult &result : std::as_const(results)) {
                if (result.status() == SyncResult::NotYetStarted)
                    return std::nullopt; // reset while the run went on
                if (result.status() >= SyncResult::Success)
                    return result;
            }
            return std::nullopt;
        };
        QSignalSpy changed(folder, &Folder::watchedFileChangedExternally);
        QSignalSpy finished(folder, &Folder::syncFinished);
        int enqueuedDuringTheRun = -1;
        connect(&folder->syncEngine(), &SyncEngine::finished, this,
                [&] { enqueuedDuringTheRun = queue.enqueued.value(alias); });

        folder->startSync();
        QVERIFY(finished.wait(20000));
        QCOMPARE(QFile(local + QStringLiteral("slow5.txt")).size(), 4);
        QCOMPARE(QFile(local + QStringLiteral("sub/inner.txt")).size(), 5);

        // Nothing the run wrote counted as a change: no schedule, no reset of the running result,
        // which ends with what was found early in the run.
        QCOMPARE(enqueuedDuringTheRun, 0);
        const auto result = runResult();
        QVERIFY(result);
        QCOMPARE(result->numErrorItems(), conflict ? 0 : 1);
        QCOMPARE(result->numNewConflictItems(), conflict ? 1 : 0);
        // A failed item, like a conflict, leaves a run with problems; the run itself did not fail.
        QCOMPARE(result->status(), SyncResult::Problem);
        QCOMPARE(result->errorStrings().size(), conflict ? 0 : 1);
        QVERIFY2(changed.isEmpty(), qPrintable(changed.isEmpty() ? QString() : changed.first().first().toString()));
        if (conflict) {
            // The conflict copy is new: the engine itself asks for the run that uploads it.
            QCOMPARE(folder->syncEngine().isAnotherSyncNeeded(), SyncEngine::ImmediateFollowUp);
        } else {
            QTest::qWait(200); // ten self-schedule intervals: late events would have come by now
            QCOMPARE(queue.enqueued.value(alias), 0);
            QVERIFY(changed.isEmpty());
        }

        // Someone else changing what the run wrote is a change like any other.
        QFile file(local + QStringLiteral("slow3.txt"));
        QVERIFY(file.open(QIODevice::Append));
        file.write(" and more");
        file.close();
        QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), 5000);
        QCOMPARE(changed.first().first().toString(), local + QStringLiteral("slow3.txt"));
        QTRY_VERIFY_WITH_TIMEOUT(FolderMan::instance()->scheduleQueue().contains(folder), 5000);
    }
};

VYN_TEST_CLASS(TestOwnWrites)
#include "testownwrites.moc"
