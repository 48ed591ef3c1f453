#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QRandomGenerator;

namespace Vyn {
class SyncOptions;
}

namespace Vyn::Test {

class SyncFixture;

/// How a run is stopped before its end.
enum class RandomSyncStop { None, Abort, Kill };

/**
 * The runs of a randomised sync test: one run, perhaps stopped half-way (aborted, or the client
 * killed and started again), faults of the server for a run, and runs until nothing is left to
 * do. The test makes its engine through makeEngine(SyncOptions); @p makeEngine makes it again,
 * the same way, after a kill.
 */
class RandomSyncRuns
{
public:
    /// Uploads above this size go in chunks, so that small files exercise chunked uploads too.
    static constexpr qint64 chunkSize = 16 * 1024;

    /// How a run goes, taken at random.
    struct Plan
    {
        RandomSyncStop stop = RandomSyncStop::None;
        int items = 0; ///< stopped once so many items completed
        QStringList notes; ///< the fault and the stop, for the round's log
    };

    RandomSyncRuns(SyncFixture &fixture, QRandomGenerator &random, std::function<void()> makeEngine);

    /// A new engine on the folder's journal with @p options, in chunks of chunkSize; it goes on
    /// when a round's changes removed every file on one side, as they do on purpose.
    void makeEngine(SyncOptions options);

    /// Now and then a fault of the server for the next run, and now and then a stop half-way.
    Plan randomPlan();

    /// Whether a kill loses what the journal had not committed, as a killed program does (the
    /// default); else the engine commits what it did on its way out.
    void setKillLosesUncommitted(bool loses) { m_killLosesUncommitted = loses; }

    /// One run, stopped as @p stop says once @p items items completed (at once, or a few
    /// milliseconds in, with 0); whether it finished with success by itself.
    bool runOnce(RandomSyncStop stop = RandomSyncStop::None, int items = 0);

    /// Runs until a run has nothing to do; empty when it came, else what the last run did.
    /// Before each run the error blacklist is wiped, as if the time an item waits after a
    /// failure had passed.
    [[nodiscard]] QString settle();

    /// A fault for the next run's requests, as it is described in the round's log.
    QString addRandomFault();

    /// Names the changes choose from: odd but valid ones, few enough that both sides often
    /// pick the same.
    [[nodiscard]] static const QStringList &names();

    /// A whole number from the environment variable @p name, else @p fallback.
    [[nodiscard]] static int environmentNumber(const char *name, int fallback);

    /// The rows of a randomised test, columns "seed" and "rounds": a few fixed seeds of a few
    /// rounds, or, with VYN_RANDOM_SYNC_ROUNDS set, one long run of VYN_RANDOM_SYNC_SEED (else a
    /// random seed) with the engine's logging off.
    static void addSeedRows();

private:
    int pick(int n);
    /// The client ends without a word in the middle of a run and starts again: a new engine,
    /// sometimes on the journal opened anew.
    void restart();

    SyncFixture &m_fixture;
    QRandomGenerator &m_random;
    std::function<void()> m_makeEngine;
    bool m_killLosesUncommitted = true;
};

} // namespace Vyn::Test
