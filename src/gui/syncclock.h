#pragma once

#include <chrono>

namespace Vyn {

/**
 * The clock of the sync scheduler: monotonic milliseconds, which tests can move forward.
 *
 * The folder manager and the folders measure the times that decide when a folder runs on this
 * clock (time since a run ended, failure delays, the time scheduler, the remote poll), so that
 * a test can let minutes pass at once. Its timers are SyncClockTimer; moving the clock forward
 * fires those that became due, from the event loop.
 */
class SyncClock
{
public:
    using Duration = std::chrono::milliseconds;
    using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;

    SyncClock() = delete;

    /// Now, on the scheduler's clock.
    [[nodiscard]] static TimePoint now();
    /// Time passed since @p since.
    [[nodiscard]] static Duration elapsedSince(TimePoint since) { return now() - since; }

    /// Tests: moves the clock forward by @p step; timers that became due fire from the event loop.
    static void advanceForTesting(Duration step);
};

} // namespace Vyn
