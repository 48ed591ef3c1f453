/*
 * Adds an offset that can only grow to the steady clock and, after each step forward, has the
 * active timers re-armed.
 */
#include "syncclock.h"

#include "syncclocktimer.h"

namespace Vyn {

namespace {
SyncClock::Duration testOffset{0};
}

SyncClock::TimePoint SyncClock::now()
{
    return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now()) + testOffset;
}

void SyncClock::advanceForTesting(Duration step)
{
    if (step.count() <= 0)
        return;
    testOffset += step;
    SyncClockTimer::rearmAll();
}

} // namespace Vyn
