/*
 * Drives sync runs of a randomised test against a faulty server, with engines that may be stopped
 * midway, then syncs on until nothing is left to do. A plan puts a fault on the server and chooses
 * a stop, runOnce() carries out one run with such a stop, and settle() clears the faults and
 * repeats plain runs until one is idle. A kill replaces the fixture's engine, so a pointer to the
 * engine must be fetched anew after a run. Choices come from one random generator, so adding,
 * dropping or reordering a draw changes what a given seed does.
 */
#include "randomsyncruns.h"

#include "serverfault.h"
#include "syncfixture.h"

#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTimer>

namespace Vyn::Test {

// No engine is made here: the callback is kept for restart(), which calls it once the old engine
// is gone.
RandomSyncRuns::RandomSyncRuns(SyncFixture &fixture, QRandomGenerator &random, std::function<void()> makeEngine)
    : m_fixture(fixture)
    , m_random(random)
    , m_makeEngine(std::move(makeEngine))
{
}

void RandomSyncRuns::makeEngine(SyncOptions options)
{
    // With initial, minimum and maximum size equal, the chunk size has no room to vary during a
    // run.
    options.setInitialChunkSize(chunkSize);
    options.setMinChunkSize(chunkSize);
    options.setMaxChunkSize(chunkSize);
    options.setTargetChunkUploadDuration(std::chrono::milliseconds(0));
    m_fixture.makeEngine(options);
    SyncEngine *engine = m_fixture.engine.get();
    // The answer is given from the event loop, not from within the signal. With the engine as
    // context, it is dropped if the engine is destroyed first.
    QObject::connect(engine, &SyncEngine::aboutToRemoveAllFiles, engine,
                     [engine](SyncFileItem::Direction, const std::function<void(bool)> &callback) {
                         QTimer::singleShot(0, engine, [callback] { callback(false); });
                     });
}

void RandomSyncRuns::restart()
{
    // Drawn before the branch, so both ways of stopping use up the same random numbers.
    const bool reopenJournal = pick(100) < 50;
    if (m_killLosesUncommitted) {
        m_fixture.killEngine(reopenJournal);
    } else {
        // The engine goes before its journal is reopened, and the new engine is made last, on
        // whichever journal is then in place.
        m_fixture.engine.reset();
        if (reopenJournal)
            m_fixture.reopenJournal();
    }
    m_makeEngine();
}

// A fault is on the server as soon as this returns, whereas the stop is merely recorded for the
// caller to hand to runOnce(). The two are drawn independently, so a run may have both, one or
// neither.
RandomSyncRuns::Plan RandomSyncRuns::randomPlan()
{
    Plan plan;
    if (pick(100) < 35)
        plan.notes.append(QStringLiteral("fault: ") + addRandomFault());
    if (pick(100) < 25) {
        plan.stop = pick(100) < 50 ? RandomSyncStop::Abort : RandomSyncStop::Kill;
        // From 0 to 3; with 0 the stop comes after a short random time instead of after a
        // completed item.
        plan.items = pick(4);
        plan.notes.append(QStringLiteral("%1 after %2 items")
                              .arg(plan.stop == RandomSyncStop::Abort ? QStringLiteral("abort") : QStringLiteral("kill"))
                              .arg(plan.items));
    }
    return plan;
}

void RandomSyncRuns::addSeedRows()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("rounds");
    const int rounds = environmentNumber("VYN_RANDOM_SYNC_ROUNDS", 0);
    // Unset, unreadable, zero or negative, the number of rounds leaves the fixed seeds below in
    // use.
    if (rounds > 0) {
        const quint32 seed = quint32(environmentNumber("VYN_RANDOM_SYNC_SEED", int(QRandomGenerator::global()->bounded(1000000))));
        // Thousands of runs: only the test's own words, and the failure.
        QLoggingCategory::setFilterRules(QStringLiteral("holvane.*=false"));
        // The row's name carries the seed, even one drawn at random, so that a failing run can be
        // repeated.
        QTest::addRow("seed %u, %d rounds", seed, rounds) << seed << rounds;
        return;
    }
    for (const quint32 seed : {1u, 2u, 3u, 4u})
        QTest::addRow("seed %u", seed) << seed << 6;
}

// A number from 0 to n - 1, so that pick(100) < 35 holds in 35 of 100 cases. For n of 0 or less it
// gives 0 without drawing.
int RandomSyncRuns::pick(int n)
{
    return n <= 0 ? 0 : int(m_random.bounded(n));
}

const QStringList &RandomSyncRuns::names()
{
    // Spaces, non-ASCII letters and characters with a meaning in URLs ("%", "#", "+", "&") put
    // path encoding to the test. None holds a "/", so each is a single path component.
    static const QStringList names = {
        QStringLiteral("a.txt"),        QStringLiteral("notes.md"),       QStringLiteral("Report 2024.pdf"),
        QStringLiteral("ümlaut ß.txt"), QStringLiteral("日本語"),         QStringLiteral("Ωmega"),
        QStringLiteral("50% off"),      QStringLiteral("hash#tag"),       QStringLiteral("a+b=c"),
        QStringLiteral("semi;colon"),   QStringLiteral("it's"),           QStringLiteral("{brace}"),
        QStringLiteral("[draft]"),      QStringLiteral("fish & chips"),   QStringLiteral("v1.2.3.tar.gz"),
        QStringLiteral("noext"),        QStringLiteral("📄 note.txt"),    QStringLiteral("comma,name"),
        QStringLiteral("at@home"),      QStringLiteral("sub folder"),     QStringLiteral("x"),
    };
    return names;
}

int RandomSyncRuns::environmentNumber(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : fallback;
}

bool RandomSyncRuns::runOnce(RandomSyncStop stop, int items)
{
    SyncFixture &f = m_fixture;
    f.completed.clear();
    f.errors.clear();
    f.errorCategories.clear();
    SyncEngine *engine = f.engine.get();
    QSignalSpy finished(engine, &SyncEngine::finished);
    int completed = 0;
    const auto connection = QObject::connect(engine, &SyncEngine::itemCompleted, engine, [&completed, engine, stop, items] {
        // Equality makes the abort happen once, even if more items complete afterwards. The count
        // is at least 1 here, so 0 items never matches and has its own timer below.
        if (++completed == items && stop == RandomSyncStop::Abort)
            engine->abort();
    });
    engine->startSync();
    if (items == 0 && stop == RandomSyncStop::Abort)
        QTimer::singleShot(pick(20), engine, &SyncEngine::abort);
    if (stop == RandomSyncStop::Kill) {
        // A run that ends before the moment of the kill is not killed: it falls through and
        // reports its own result.
        if (items == 0)
            QTest::qWait(pick(20));
        else if (!QTest::qWaitFor([&] { return !finished.isEmpty() || completed >= items; }, 20000))
            qWarning("The run neither ended nor completed %d items", items);
        if (finished.isEmpty()) {
            // The slot refers to a local counter, so it is cut off before the engine goes down and
            // before each return.
            QObject::disconnect(connection);
            restart();
            return false;
        }
    }
    // The spy is looked at first because wait() waits for a further signal and would miss one
    // already received.
    if (finished.isEmpty() && !finished.wait(30000)) {
        QObject::disconnect(connection);
        return false;
    }
    QObject::disconnect(connection);
    return finished.first().first().toBool();
}

// Returns an empty string once a run succeeds with no items, requests or errors that count, else a
// report of the eighth run. If run 1 uploads a file and run 2 finds nothing to do, run 2 ends the
// loop.
QString RandomSyncRuns::settle()
{
    SyncFixture &f = m_fixture;
    f.server.clearFaults();
    QString lastRun;
    for (int run = 0; run < 8; ++run) {
        // Wiped before each run, so that failures noted by earlier runs do not hold items back.
        if (f.journal->wipeErrorBlacklist() < 0)
            return QStringLiteral("(the error blacklist could not be wiped)");
        f.server.clearRequests();
        const bool success = runOnce();
        QStringList done;
        for (const auto &item : std::as_const(f.completed)) {
            // Metadata updates and standing conflicts may turn up in a run that changes no file,
            // so they do not count as work.
            if (item->_instruction != InstructionUpdateMetadata && item->_instruction != InstructionNone
                && !SyncFixture::isStandingConflict(*item))
                done.append(QStringLiteral("%1 \"%2\"%3 instruction %4 direction %5 type %6 status %7 %8")
                                .arg(item->isDirectory() ? QStringLiteral("folder") : QStringLiteral("file"), item->_file,
                                     item->_renameTarget.isEmpty() ? QString() : QStringLiteral(" -> \"%1\"").arg(item->_renameTarget))
                                .arg(int(item->_instruction))
                                .arg(int(item->_direction))
                                .arg(int(item->_type))
                                .arg(int(item->_status))
                                .arg(item->_errorString));
        }
        QStringList requests;
        for (const auto &request : f.server.requests()) {
            // Listings are part of an idle run too, and a GET counts only below the DAV prefix,
            // where it fetches file content.
            if (request.method != "PROPFIND" && request.method != "GET")
                requests.append(QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path);
            else if (request.method == "GET" && request.path.startsWith(f.server.davPrefix()))
                requests.append(QStringLiteral("GET ") + request.path);
        }
        if (success && done.isEmpty() && requests.isEmpty() && f.errors.isEmpty())
            return {};
        lastRun = QStringLiteral("run %1 %2\n    items: %3\n    requests: %4\n    errors: %5")
                      .arg(run + 1)
                      .arg(success ? QStringLiteral("succeeded") : QStringLiteral("failed"),
                           done.join(QStringLiteral("\n           ")), requests.join(QStringLiteral(", ")),
                           f.errors.join(QStringLiteral("; ")));
    }
    return lastRun;
}

QString RandomSyncRuns::addRandomFault()
{
    TestServer &server = m_fixture.server;
    const QString dav = QStringLiteral("/remote.php/dav/");
    const QList<QByteArray> methods = {"PUT", "GET", "MOVE", "DELETE", "MKCOL", "PROPFIND"};
    // From 1 to 3, drawn ahead of the switch even for the faults that do not use it.
    const int times = 1 + pick(3);
    switch (pick(6)) {
    case 0: {
        const QByteArray method = methods.at(pick(int(methods.size())));
        const int status = QList<int>{500, 502, 503}.at(pick(3));
        server.addFault(ServerFault::status(status).onPrefix(method, dav).times(times));
        return QStringLiteral("%1 answers %2 (%3 times)").arg(QString::fromLatin1(method)).arg(status).arg(times);
    }
    case 1:
        server.addFault(ServerFault::status(507).onPrefix("PUT", dav).times(times));
        return QStringLiteral("PUT answers 507 (%1 times)").arg(times);
    case 2: {
        const QByteArray method = pick(100) < 70 ? QByteArray("GET") : QByteArray("PROPFIND");
        const qint64 bytes = pick(100) < 50 ? -1 : pick(40);
        server.addFault(ServerFault::dropReply(bytes).onPrefix(method, dav).times(times));
        return QStringLiteral("%1 replies break off after %2 bytes (%3 times)").arg(QString::fromLatin1(method)).arg(bytes).arg(times);
    }
    case 3:
        server.addFault(ServerFault::dropRequest().onPrefix("PUT", dav).times(times));
        return QStringLiteral("PUT requests break off half-way (%1 times)").arg(times);
    case 4:
        // Chunks and the putting together of chunks included.
        server.addFault(ServerFault::status(507).onPrefix("PUT", dav));
        // Unlike the faults above, these two are given no number of times.
        server.addFault(ServerFault::status(507).onPrefix("MOVE", server.uploadsPrefix()));
        return QStringLiteral("the server is full for the run");
    default:
        server.addFault(ServerFault::delayed(std::chrono::milliseconds(5 + pick(30))).onPrefix("*", dav));
        return QStringLiteral("every answer comes late");
    }
}

} // namespace Vyn::Test
