#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QRandomGenerator;

namespace Vyn::Test {

class SyncFixture;

/// How a run is stopped before its end.
enum class RandomSyncStop { None, Abort, Kill };

/**
 * The runs of a randomised sync test: one run, perhaps stopped half-way (aborted, or the client
 * killed and started again), faults of the server for a run, and runs until nothing is left to
 * do. The test makes the engine; @p restart makes it again after a kill.
 */
class RandomSyncRuns
{
public:
    RandomSyncRuns(SyncFixture &fixture, QRandomGenerator &random, std::function<void()> restart);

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

private:
    int pick(int n);

    SyncFixture &m_fixture;
    QRandomGenerator &m_random;
    std::function<void()> m_restart;
};

} // namespace Vyn::Test
