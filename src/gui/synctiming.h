#pragma once

#include <chrono>
#include <optional>

namespace Vyn::SyncTiming {

/**
 * The timing rules of the sync scheduler, kept free of timers and folders so that they can be
 * checked on their own.
 */

/// The longest pause before the next queued folder starts.
inline constexpr std::chrono::milliseconds maxStartPause{60000};
/// The pause before the first start, and the shortest pause after a run.
inline constexpr std::chrono::milliseconds minStartPause{100};
/// The interval of the time scheduler.
inline constexpr std::chrono::milliseconds timeSchedulerInterval{5000};
/// How many immediate follow-up runs a folder may ask for in a row.
inline constexpr int maxImmediateFollowUps = 3;

/// The pause that a run of @p lastSyncDuration asks for before the next start: the square root
/// of the duration in milliseconds divided by 20, in seconds, at least 100 ms and at most 60 s.
std::chrono::milliseconds startPause(std::chrono::milliseconds lastSyncDuration);

/// The previous run that paces the next start.
struct LastRun
{
    std::chrono::milliseconds duration{0};
    std::chrono::milliseconds sinceFinished{0};
};

/**
 * The delay of the start timer: the pause of the previous run (100 ms without one) less the time
 * since it finished, but at least 1 ms; 0 when the next start is marked immediate.
 */
std::chrono::milliseconds startDelay(const std::optional<LastRun> &lastRun, bool immediate);

/// How long after a run the time scheduler waits before the delayed follow-up that the engine
/// asked for: 10 s after fewer than two failed runs in a row, 60 s after more.
std::chrono::milliseconds retryPause(int consecutiveFailures);

/// The shortest and the longest wait of a folder after a failed run.
inline constexpr std::chrono::milliseconds minFailureBackoff{5000};
inline constexpr std::chrono::milliseconds maxFailureBackoff{120000};
/// The longest wait for which a server's "Retry-After" holds a folder back.
inline constexpr std::chrono::milliseconds maxServerRequestedWait{600000};

/**
 * How long a folder waits before it runs again after a failed run, when its runs have been
 * failing for @p failingFor (from the end of the first failed run of those in a row to the end
 * of this one): half of that time, at least 5 s and at most 2 minutes. The wait grows with the
 * time the failure lasts, not with the number of runs: a run that failed within the wait does
 * not double it, and a glitch of a few seconds holds the folder back for seconds. A wait the
 * server asked for (@p serverRequestedWait, its "Retry-After") counts when it is longer, up to
 * 10 minutes.
 */
std::chrono::milliseconds failureBackoff(std::chrono::milliseconds failingFor,
                                         std::optional<std::chrono::milliseconds> serverRequestedWait = std::nullopt);

/// Why the time scheduler queues a folder.
enum class TimeScheduleReason {
    None,
    ForceSyncIntervalPassed,
    Retry, ///< after failed runs, once their back-off is over, or an engine's request for a delayed follow-up
};

/**
 * The time scheduler's decision for one folder that can sync and has no ETag request pending.
 * @param sinceLastSyncFinished time since the folder's last run ended
 * @param forceSyncInterval the configured interval after which a run is forced
 * @param consecutiveFailures the folder's failed runs in a row
 * @param delayedFollowUpRequested whether the last run's engine asked for a delayed follow-up
 * @param backoffLeft how much of the folder's wait after failed runs (failureBackoff()) is left
 */
TimeScheduleReason timeScheduleReason(std::chrono::milliseconds sinceLastSyncFinished,
                                      std::chrono::milliseconds forceSyncInterval, int consecutiveFailures,
                                      bool delayedFollowUpRequested, std::chrono::milliseconds backoffLeft);

/// Whether the @p consecutiveFollowUps-th immediate follow-up request in a row is honoured.
constexpr bool immediateFollowUpAllowed(int consecutiveFollowUps)
{
    return consecutiveFollowUps <= maxImmediateFollowUps;
}

} // namespace Vyn::SyncTiming
