#pragma once

#include "syncclock.h"

#include <QObject>
#include <QTimer>

#include <functional>

namespace Vyn {

/**
 * A timer on the scheduler's clock (SyncClock): like QTimer, but its deadline is a point on
 * that clock, so that moving the clock forward in a test makes it fire. A repeating timer
 * counts its next interval from the moment it fired; a timer that missed several intervals
 * fires once.
 *
 * GUI thread only.
 */
class SyncClockTimer : public QObject
{
    Q_OBJECT
public:
    explicit SyncClockTimer(QObject *parent = nullptr);
    ~SyncClockTimer() override;

    void setInterval(SyncClock::Duration interval) { _interval = interval; }
    [[nodiscard]] SyncClock::Duration interval() const { return _interval; }
    void setSingleShot(bool singleShot) { _singleShot = singleShot; }
    [[nodiscard]] bool isSingleShot() const { return _singleShot; }

    /// Starts (or restarts) the timer: it fires one interval from now.
    void start();
    /// Sets the interval and starts.
    void start(SyncClock::Duration interval);
    /// Starts the timer so that it fires at @p deadline (at once when that has passed); the
    /// interval stays what it was.
    void startAt(SyncClock::TimePoint deadline);
    void stop();
    [[nodiscard]] bool isActive() const { return _active; }
    /// When the timer fires next; only meaningful while active.
    [[nodiscard]] SyncClock::TimePoint deadline() const { return _deadline; }

    /// Calls @p functor once, @p delay from now on the scheduler's clock, unless @p context is
    /// gone by then.
    static void singleShot(SyncClock::Duration delay, QObject *context, std::function<void()> functor);

    /// Re-arms every active timer after the clock moved (SyncClock::advanceForTesting).
    static void rearmAll();

Q_SIGNALS:
    void timeout();

private:
    void arm();
    void fire();

    QTimer _timer;
    SyncClock::Duration _interval{0};
    SyncClock::TimePoint _deadline;
    bool _singleShot = false;
    bool _active = false;
};

} // namespace Vyn
