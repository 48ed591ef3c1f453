/*
 * Drives a single-shot QTimer from a deadline on SyncClock: starting stores the deadline, arm()
 * turns it into a real wait, and fire() checks it again before it emits timeout(). The set of live
 * timers lets rearmAll() work out the waits anew after the clock has moved.
 */
#include "syncclocktimer.h"

#include <QSet>

#include <algorithm>

namespace Vyn {

namespace {
/// Every timer that exists, so that moving the clock can re-arm the active ones.
QSet<SyncClockTimer *> &allTimers()
{
    static QSet<SyncClockTimer *> timers;
    return timers;
}
} // namespace

SyncClockTimer::SyncClockTimer(QObject *parent)
    : QObject(parent)
{
    _timer.setSingleShot(true);
    _timer.setTimerType(Qt::PreciseTimer);
    connect(&_timer, &QTimer::timeout, this, &SyncClockTimer::fire);
    allTimers().insert(this);
}

SyncClockTimer::~SyncClockTimer()
{
    allTimers().remove(this);
}

void SyncClockTimer::start()
{
    startAt(SyncClock::now() + _interval);
}

void SyncClockTimer::start(SyncClock::Duration interval)
{
    _interval = interval;
    start();
}

void SyncClockTimer::startAt(SyncClock::TimePoint deadline)
{
    _deadline = deadline;
    _active = true;
    arm();
}

void SyncClockTimer::stop()
{
    _active = false;
    _timer.stop();
}

void SyncClockTimer::arm()
{
    // A deadline already passed gives a wait of 0, so timeout() still comes from the event loop
    // and not from inside this call.
    const auto remaining = std::max(SyncClock::Duration(0), _deadline - SyncClock::now());
    _timer.start(remaining);
}

void SyncClockTimer::fire()
{
    if (!_active)
        return;
    // The real timer may run a little early against the clock: wait for the rest.
    if (SyncClock::now() < _deadline) {
        arm();
        return;
    }
    if (_singleShot)
        _active = false;
    else
        _deadline = SyncClock::now() + _interval;
    // Done before the signal, so that a slot can stop or restart the timer and have the last word.
    if (_active)
        arm();
    Q_EMIT timeout();
}

void SyncClockTimer::singleShot(SyncClock::Duration delay, QObject *context, std::function<void()> functor)
{
    auto *timer = new SyncClockTimer(context);
    timer->setSingleShot(true);
    connect(timer, &SyncClockTimer::timeout, context, [timer, functor = std::move(functor)] {
        // Deletion waits for the event loop, so the functor is still alive when it runs.
        timer->deleteLater();
        functor();
    });
    timer->start(delay);
}

void SyncClockTimer::rearmAll()
{
    const QSet<SyncClockTimer *> timers = allTimers();
    for (SyncClockTimer *timer : timers) {
        if (timer->_active)
            timer->arm();
    }
}

} // namespace Vyn
