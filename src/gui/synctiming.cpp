/*
 * Turns durations into waits and decides whether a folder is due; the functions keep no state and
 * read no clock, so equal arguments give equal results.
 */
#include "synctiming.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace Vyn::SyncTiming {

using std::chrono::milliseconds;

milliseconds startPause(milliseconds lastSyncDuration)
{
    // A negative duration counts as 0, because its square root would not be a number and could not
    // be cast.
    const double durationMs = double(std::max<qint64>(0, lastSyncDuration.count()));
    // Whole milliseconds of sqrt(D) / 20 seconds; the fraction is dropped.
    const auto pause = milliseconds(static_cast<qint64>(std::sqrt(durationMs) / 20.0 * 1000.0));
    // A run of 10000 ms gives 100 / 20 = 5 s. Up to 4 ms gives the minimum, from 24 minutes on the
    // maximum.
    if (pause < milliseconds(101))
        return minStartPause;
    if (pause >= maxStartPause)
        return maxStartPause;
    return pause;
}

milliseconds startDelay(const std::optional<LastRun> &lastRun, bool immediate)
{
    if (immediate)
        return milliseconds(0);
    const milliseconds pause = lastRun ? startPause(lastRun->duration) : minStartPause;
    const milliseconds sinceFinished = lastRun ? lastRun->sinceFinished : milliseconds(0);
    const milliseconds delay = pause - sinceFinished;
    // With a pause of 5000 ms and 1200 ms gone, 3800 ms are left; 0 stays reserved for immediate
    // starts.
    return delay < milliseconds(2) ? milliseconds(1) : delay;
}

milliseconds retryPause(int consecutiveFailures)
{
    return consecutiveFailures < 2 ? milliseconds(10000) : milliseconds(60000);
}

milliseconds failureBackoff(milliseconds failingFor, std::optional<milliseconds> serverRequestedWait)
{
    const milliseconds ownWait = std::clamp(failingFor / 2, minFailureBackoff, maxFailureBackoff);
    if (!serverRequestedWait)
        return ownWait;
    // Failing for 60 s gives 30 s; a server's 300 s wins over that, and its 3600 s is cut to 600
    // s.
    return std::max(ownWait, std::min(*serverRequestedWait, maxServerRequestedWait));
}

TimeScheduleReason timeScheduleReason(milliseconds sinceLastSyncFinished, milliseconds forceSyncInterval,
                                      int consecutiveFailures, bool delayedFollowUpRequested, milliseconds backoffLeft)
{
    if (sinceLastSyncFinished > forceSyncInterval)
        return TimeScheduleReason::ForceSyncIntervalPassed;
    if (delayedFollowUpRequested && sinceLastSyncFinished > retryPause(consecutiveFailures))
        return TimeScheduleReason::Retry;
    if (consecutiveFailures > 0 && backoffLeft <= milliseconds(0))
        return TimeScheduleReason::Retry;
    return TimeScheduleReason::None;
}

} // namespace Vyn::SyncTiming
