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

/// How long a folder waits before it enters the queue after @p consecutiveFailures failed runs:
/// none up to 2, 10 s after 3 or 4, 30 s after 5 or 6, 60 s after 7 or more.
std::chrono::milliseconds failureDelay(int consecutiveFailures);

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

/// The longest pause of the time scheduler before it retries a folder whose runs keep failing.
inline constexpr std::chrono::milliseconds maxFailedRunRetryPause{240000};

/**
 * How long after a failed run the time scheduler retries the folder, by its failed runs in a
 * row: 10 s after one, 60 s after two, then twice as long after each further failure, at most
 * 4 minutes. With the queue's own delay (failureDelay()) a folder whose runs keep failing is
 * tried again at least every 5 minutes, for as long as the client runs.
 */
std::chrono::milliseconds failedRunRetryPause(int consecutiveFailures);

/// Why the time scheduler queues a folder.
enum class TimeScheduleReason {
    None,
    ForceSyncIntervalPassed,
    Retry, ///< after failed runs (failedRunRetryPause()), or an engine's request for a delayed follow-up
};

/**
 * The time scheduler's decision for one folder that can sync and has no ETag request pending.
 * @param sinceLastSyncFinished time since the folder's last run ended
 * @param forceSyncInterval the configured interval after which a run is forced
 * @param consecutiveFailures the folder's failed runs in a row
 * @param delayedFollowUpRequested whether the last run's engine asked for a delayed follow-up
 */
TimeScheduleReason timeScheduleReason(std::chrono::milliseconds sinceLastSyncFinished,
                                      std::chrono::milliseconds forceSyncInterval, int consecutiveFailures,
                                      bool delayedFollowUpRequested);

/// Whether the @p consecutiveFollowUps-th immediate follow-up request in a row is honoured.
constexpr bool immediateFollowUpAllowed(int consecutiveFollowUps)
{
    return consecutiveFollowUps <= maxImmediateFollowUps;
}

} // namespace Vyn::SyncTiming
