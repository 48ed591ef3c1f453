#include "randomsyncchanges.h"
#include "randomsyncmodel.h"
#include "randomsyncruns.h"
#include "serverfault.h"
#include "syncfixture.h"
#include "testregistry.h"

#include <QRandomGenerator>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

using Side = RandomSyncModel::Side;
using Tree = RandomSyncModel::Tree;

} // namespace

/**
 * Random changes on both sides of a sync folder, round after round, some runs meeting server
 * faults or stopped half-way (aborted, or the client killed and started again on the same
 * journal); after each round the engine runs until it has nothing left to do, and the sides
 * must be in step without a change lost or undone (see RandomSyncModel).
 *
 * The fixed seeds run in a few seconds. For a long run by hand:
 *     VYN_RANDOM_SYNC_ROUNDS=2000 VYN_RANDOM_SYNC_SEED=42 VYN_TEST_CLASS=TestRandomSync testsyncengine
 * (without a seed a random one is taken and printed). A failure prints the seed, the round and
 * what it did, and the trees before and after.
 */
class TestRandomSync : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncFixture> f;
    std::unique_ptr<RandomSyncRuns> m_runs;
    std::unique_ptr<RandomSyncChanges> m_changes;
    QRandomGenerator m_random;
    RandomSyncModel m_model;
    quint32 m_seed = 0;
    int m_round = 0;
    int m_changesWhileTransferred = 0; ///< so far, to show that long runs make them

    /// The file a transfer request is for: an upload (a whole file, or the folder of its chunks)
    /// or a download; empty for other requests.
    QString transferTarget(const HttpRequest &request) const
    {
        const QString dav = f->server.davPrefix();
        if ((request.method == "PUT" || request.method == "GET") && request.path.startsWith(dav))
            return request.path.mid(dav.size());
        if (request.method == "MKCOL" && request.path.startsWith(f->server.uploadsPrefix())) {
            const QString destination = QUrl::fromEncoded(request.header("Destination")).path();
            if (destination.startsWith(dav))
                return destination.mid(dav.size());
        }
        return {};
    }

    /// Edits or removes on @p side the first file of the next run that goes up or comes down,
    /// once its transfer began, as a user saving it again or throwing it away meanwhile would (or
    /// another client on the server); the change stands for what the side held when the run
    /// began. Disarmed when @p context goes.
    void changeWhileTransferred(Side side, QObject *context)
    {
        // Taken before the run, so that the order of the requests does not change what follows.
        const bool removal = m_changes->chance(30);
        const QByteArray content =
            removal ? QByteArray() : m_changes->freshContent(side, 1 + m_changes->pick(2 * int(RandomSyncRuns::chunkSize)));
        auto edited = std::make_shared<bool>(false);
        connect(&f->server, &TestServer::requestReceived, context, [this, side, edited, removal, content](const HttpRequest &request) {
            const QString path = transferTarget(request);
            const Tree &before = side == RandomSyncModel::Local ? m_model.local() : m_model.remote();
            if (*edited || path.isEmpty() || !before.contains(path) || before[path].isDirectory)
                return;
            // A new file that the other side's removal of a folder above it kept is still a
            // reason the run kept that folder once it is gone: the model cannot see that
            // reason, so only a file in step before goes.
            if (removal && !m_model.synced().contains(path))
                return;
            if (side == RandomSyncModel::Local ? !QFileInfo(f->localFile(path)).isFile() : !f->remote().contains(path))
                return;
            *edited = true;
            ++m_changesWhileTransferred;
            const QString what = removal ? QStringLiteral("remove \"%1\"").arg(path)
                                         : QStringLiteral("edit \"%1\" to %2").arg(path, RandomSyncModel::label(content));
            m_changes->note(QStringLiteral("%1: %2 while it %3")
                                .arg(RandomSyncChanges::sideName(side), what,
                                     request.method == "GET" ? QStringLiteral("comes down") : QStringLiteral("goes up")));
            if (removal) {
                m_changes->remove(side, path);
                m_model.removedDuringSync(side, path);
            } else {
                if (side == RandomSyncModel::Local)
                    f->writeLocal(path, content);
                else
                    f->writeRemote(path, content);
                m_model.writtenDuringSync(side, path, content);
            }
        });
    }

    // --- runs ------------------------------------------------------------------------------

    /// Plays one round; empty when every guarantee held, else the report.
    QString playRound()
    {
        RandomSyncChanges &changes = *m_changes;
        changes.startRound(m_round);
        if (const QString failed = changes.changeBothSides(); !failed.isEmpty())
            return report({failed});

        const RandomSyncRuns::Plan plan = m_runs->randomPlan();
        for (const QString &line : plan.notes)
            changes.note(line);
        {
            QObject transfers;
            // A run stopped after the server took an upload, but before its answer came, leaves
            // no record of what went up: a file edited meanwhile meets its own earlier version on
            // the server as a conflict. Nothing is lost, but the model cannot tell that from a
            // change undone, so changes here come only in runs that go to their end.
            const Side side = changes.chance(60) ? RandomSyncModel::Local : RandomSyncModel::Remote;
            if (changes.chance(20) && (side == RandomSyncModel::Remote || plan.stop == RandomSyncStop::None))
                changeWhileTransferred(side, &transfers);
            m_runs->runOnce(plan.stop, plan.items);
        }

        if (const QString unsettled = m_runs->settle(); !unsettled.isEmpty())
            return report({QStringLiteral("The sync does not settle; the last ") + unsettled});
        return report(m_model.check(changes.localTree(), changes.remoteTree()));
    }

    QString report(const QStringList &broken) const
    {
        if (broken.isEmpty())
            return {};
        return QStringLiteral("Seed %1, round %2:\n  %3\nThe round:\n%4\nIn step before:\n%5Local before the sync:\n%6"
                              "Server before the sync:\n%7Local after:\n%8Server after:\n%9")
            .arg(QString::number(m_seed), QString::number(m_round), broken.join(QStringLiteral("\n  ")),
                 m_changes->log().join(QLatin1Char('\n')),
                 RandomSyncModel::describe(m_model.synced()), RandomSyncModel::describe(m_model.local()),
                 RandomSyncModel::describe(m_model.remote()), RandomSyncModel::describe(m_changes->localTree()),
                 RandomSyncModel::describe(m_changes->remoteTree()));
    }

private Q_SLOTS:
    void cleanup()
    {
        m_runs.reset();
        m_changes.reset();
        f.reset();
    }

    void changesOnBothSidesSettleWithNothingLost_data() { RandomSyncRuns::addSeedRows(); }

    void changesOnBothSidesSettleWithNothingLost()
    {
        QFETCH(quint32, seed);
        QFETCH(int, rounds);
        m_seed = seed;
        m_random.seed(seed);
        m_changesWhileTransferred = 0;
        f = std::make_unique<SyncFixture>();
        m_changes = std::make_unique<RandomSyncChanges>(*f, m_random, m_model, RandomSyncChanges::Options());
        m_runs = std::make_unique<RandomSyncRuns>(*f, m_random, [this] { m_runs->makeEngine(SyncOptions()); });
        m_runs->makeEngine(SyncOptions());
        qInfo("Random sync: seed %u, %d rounds", seed, rounds);
        for (m_round = 1; m_round <= rounds; ++m_round) {
            const QString failure = playRound();
            if (!failure.isEmpty())
                QFAIL(qPrintable(failure));
            if (m_round % 50 == 0)
                qInfo("Random sync: seed %u, round %d in step (%d files changed while they went up or came down)", seed, m_round,
                      m_changesWhileTransferred);
        }
    }
};

VYN_TEST_CLASS(TestRandomSync)

/// Cases the random runs found, each as small as it goes.
class TestRandomSyncCases : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncFixture> f;

    /// Runs one sync that is aborted as soon as its first item completed.
    void syncAbortedAfterFirstItem()
    {
        const auto connection = connect(f->engine.get(), &SyncEngine::itemCompleted, f->engine.get(), &SyncEngine::abort);
        QVERIFY(!f->sync());
        disconnect(connection);
        QCOMPARE(f->completed.size(), 1);
    }

private Q_SLOTS:
    void init() { f = std::make_unique<SyncFixture>(); }
    void cleanup() { f.reset(); }

    void entriesMovedIntoAFolderGoingAsideOutliveAStoppedRun_data()
    {
        QTest::addColumn<QString>("moved");
        QTest::addColumn<bool>("stop");
        QTest::newRow("folder") << QStringLiteral("moved") << false;
        QTest::newRow("folder, the run stopped at its first transfer") << QStringLiteral("moved") << true;
        QTest::newRow("file") << QStringLiteral("moved.txt") << false;
        QTest::newRow("file, the run stopped at its first transfer") << QStringLiteral("moved.txt") << true;
    }

    void entriesMovedIntoAFolderGoingAsideOutliveAStoppedRun()
    {
        // A folder or a file is moved here into a folder that the server replaced by a file:
        // the folder goes aside as a conflict copy, with what was moved into it, and what moved
        // goes there on the server as one move. Stopped once the server took its first
        // request, the run loses nothing of what moved.
        QFETCH(QString, moved);
        QFETCH(bool, stop);
        const bool folder = !moved.endsWith(QLatin1String(".txt"));
        f->writeLocal(folder ? moved + QStringLiteral("/file") : moved, "moved");
        f->writeLocal(QStringLiteral("target/kept"), "kept");
        f->writeLocal(QStringLiteral("other"), "other");
        QVERIFY(f->sync());

        QVERIFY(QDir().rename(f->localFile(moved), f->localFile(QStringLiteral("target/x"))));
        QVERIFY(f->remote().remove(QStringLiteral("target")));
        f->writeRemote(QStringLiteral("target"), "replacing");
        if (stop) {
            QObject context;
            connect(&f->server, &TestServer::requestReceived, &context, [this](const HttpRequest &request) {
                if (request.method != "PROPFIND")
                    f->engine->abort();
            });
            f->sync();
        }
        for (int run = 0; run < 3; ++run) {
            QVERIFY(f->journal->wipeErrorBlacklist() >= 0);
            f->sync();
        }
        QVERIFY2(f->sync(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        QCOMPARE(f->completed.size(), 0);

        const QStringList paths = f->localPaths();
        const QStringList copies = paths.filter(QStringLiteral("(conflicted copy"));
        QVERIFY(!copies.isEmpty());
        const QString copy = copies.first().section(QLatin1Char('/'), 0, 0);
        const QString movedNow = copy + QStringLiteral("/x") + (folder ? QStringLiteral("/file") : QString());
        QCOMPARE(f->localContent(movedNow), QByteArray("moved"));
        QCOMPARE(f->remote().content(movedNow), QByteArray("moved"));
        QCOMPARE(f->remote().content(copy + QStringLiteral("/kept")), QByteArray("kept"));
        QCOMPARE(f->remote().content(QStringLiteral("target")), QByteArray("replacing"));
        QVERIFY(!f->remote().contains(moved));
    }

    void folderMadeAgainOnTheServerIsListedAfterAnAbortedRun()
    {
        // The server removes a folder while a file is moved into it and another folder is made
        // in it here: the folder is made again on the server, and what the server removed in
        // it goes here. The run stops right after the folder was made again.
        f->writeLocal(QStringLiteral("a/notes.md"), "notes");
        f->writeLocal(QStringLiteral("a/sub/file"), "file");
        QVERIFY(QDir().mkpath(f->localFile(QStringLiteral("a/target"))));
        f->writeLocal(QStringLiteral("moved"), "moved");
        QVERIFY(f->sync());

        QVERIFY(QDir().rename(f->localFile(QStringLiteral("moved")), f->localFile(QStringLiteral("a/target/moved"))));
        QVERIFY(QDir().mkpath(f->localFile(QStringLiteral("a/new"))));
        QVERIFY(f->remote().remove(QStringLiteral("a")));
        syncAbortedAfterFirstItem();
        QCOMPARE(f->completed.first()->_file, QStringLiteral("a"));

        // The next run knows the server folder for the new one it is, not by the records of
        // the removed one: nothing is moved into a folder that is not there.
        QVERIFY2(f->sync(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        for (const auto &item : std::as_const(f->completed))
            QVERIFY2(!item->hasErrorStatus(), qPrintable(item->_file + QStringLiteral(": ") + item->_errorString));
        const QStringList expected{QStringLiteral("a"), QStringLiteral("a/new"), QStringLiteral("a/target"),
                                   QStringLiteral("a/target/moved")};
        QCOMPARE(f->remote().paths(), expected);
        QCOMPARE(f->localPaths(), (QStringList{QStringLiteral("a/"), QStringLiteral("a/new/"), QStringLiteral("a/target/"),
                                               QStringLiteral("a/target/moved")}));
        QCOMPARE(f->remote().content(QStringLiteral("a/target/moved")), QByteArray("moved"));
    }
    void moveIntoAFolderThatReplacesAFileIsOneMove_data()
    {
        QTest::addColumn<QString>("moved");
        QTest::addColumn<QStringList>("below");
        QTest::newRow("folder") << QStringLiteral("moving") << QStringList{QStringLiteral("/sub/"), QStringLiteral("/sub/it")};
        QTest::newRow("file") << QStringLiteral("moving.txt") << QStringList();
    }

    void moveIntoAFolderThatReplacesAFileIsOneMove()
    {
        // A file here becomes a folder, and something is moved into it: the server lets
        // entries into the folder that replaces its file, so the move goes up as one move.
        QFETCH(QString, moved);
        QFETCH(QStringList, below);
        if (below.isEmpty())
            f->writeLocal(moved, "moved");
        else
            f->writeLocal(moved + QStringLiteral("/sub/it"), "moved");
        f->writeLocal(QStringLiteral("j/draft"), "draft");
        QVERIFY(f->sync());

        QVERIFY(QFile::remove(f->localFile(QStringLiteral("j/draft"))));
        QVERIFY(QDir().mkpath(f->localFile(QStringLiteral("j/draft"))));
        QVERIFY(QDir().rename(f->localFile(moved), f->localFile(QStringLiteral("j/draft/a"))));
        f->server.clearRequests();
        QVERIFY2(f->sync(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        QCOMPARE(f->requestCount("MOVE"), 1);
        QCOMPARE(f->requestCount("GET"), 0);
        QCOMPARE(f->requestCount("PUT"), 0);
        QStringList expected{QStringLiteral("j/"), QStringLiteral("j/draft/"),
                             below.isEmpty() ? QStringLiteral("j/draft/a") : QStringLiteral("j/draft/a/")};
        for (const QString &path : std::as_const(below))
            expected.append(QStringLiteral("j/draft/a") + path);
        QCOMPARE(f->localPaths(), expected);
        QStringList remote;
        for (const QString &path : std::as_const(expected))
            remote.append(path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path);
        QCOMPARE(f->remote().paths(), remote);
        QCOMPARE(f->remote().content(below.isEmpty() ? QStringLiteral("j/draft/a") : QStringLiteral("j/draft/a/sub/it")),
                 QByteArray("moved"));
    }
    void removalsInAFolderTheServerMovedOutliveAStoppedRun_data()
    {
        QTest::addColumn<int>("items");
        QTest::addColumn<bool>("kill");
        for (int items = 1; items <= 3; ++items) {
            QTest::addRow("aborted after %d items", items) << items << false;
            QTest::addRow("killed after %d items", items) << items << true;
        }
    }

    void removalsInAFolderTheServerMovedOutliveAStoppedRun()
    {
        // The server moves a folder while a file and a folder in it are removed here. The
        // run moves the folder here first, then removes them on the server under the new name;
        // stopped in between, the next run still knows them as removed here.
        QFETCH(int, items);
        QFETCH(bool, kill);
        f->writeLocal(QStringLiteral("old/gone/inner"), "inner");
        f->writeLocal(QStringLiteral("old/kept"), "kept");
        f->writeLocal(QStringLiteral("old/removed"), "removed");
        f->writeLocal(QStringLiteral("other"), "other");
        QVERIFY(f->sync());
        QVERIFY(f->remote().move(QStringLiteral("old"), QStringLiteral("new")));
        QVERIFY(QFile::remove(f->localFile(QStringLiteral("old/removed"))));
        QVERIFY(QDir(f->localFile(QStringLiteral("old/gone"))).removeRecursively());
        QVERIFY(QFile::remove(f->localFile(QStringLiteral("other"))));

        QSignalSpy finished(f->engine.get(), &SyncEngine::finished);
        int completed = 0;
        connect(f->engine.get(), &SyncEngine::itemCompleted, f->engine.get(), [&completed, items, kill, this] {
            if (++completed == items && !kill)
                f->engine->abort();
        });
        f->engine->startSync();
        QVERIFY(QTest::qWaitFor([&] { return completed >= items || !finished.isEmpty(); }));
        if (kill) {
            f->killEngine();
            f->makeEngine(SyncOptions());
        } else {
            QVERIFY(QTest::qWaitFor([&] { return !finished.isEmpty(); }));
        }

        QVERIFY2(f->sync(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        QCOMPARE(f->remote().paths(), (QStringList{QStringLiteral("new"), QStringLiteral("new/kept")}));
        QCOMPARE(f->localPaths(), (QStringList{QStringLiteral("new/"), QStringLiteral("new/kept")}));
        QVERIFY(f->sync());
        QCOMPARE(f->completed.size(), 0);
    }
};


VYN_TEST_CLASS(TestRandomSyncCases)

#include "testrandomsync.moc"
