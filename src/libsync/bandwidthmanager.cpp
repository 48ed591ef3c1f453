/*
 * Hands out byte quotas for each direction, renewed by one shared timer. Transfers draw on the
 * budget through take(); tick() renews both budgets and then signals the transfers that wait. With
 * an automatic limit a direction alternates between a measuring phase, in which take() grants
 * everything and counts it, and a phase held to a share of that count.
 */
#include "bandwidthmanager.h"

#include <QLoggingCategory>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcBandwidth, "holvane.sync.bandwidth", QtInfoMsg)

constexpr int ticksPerSecond = 10;
// An automatic limit measures the free rate for this long ...
constexpr qint64 measuringMs = 1000;
// ... at the start of every period of this length.
constexpr qint64 automaticPeriodMs = 10000;
} // namespace

BandwidthManager::BandwidthManager(QObject *parent)
    : QObject(parent)
{
    _timer.setInterval(1000 / ticksPerSecond);
    connect(&_timer, &QTimer::timeout, this, &BandwidthManager::tick);
}

void BandwidthManager::setLimits(qint64 upload, qint64 download)
{
    // Restarts a direction only when its limit really changes, so setting the same values again
    // doesn't disturb a running measurement or refill the budget.
    const auto apply = [](Direction &direction, qint64 limit) {
        if (direction.limit == limit)
            return false;
        const bool lifted = limit == 0;
        direction.limit = limit;
        direction.budget = limit > 0 ? limit / ticksPerSecond : 0;
        direction.automaticRate = 0;
        direction.measured = 0;
        direction.measuring = limit < 0;
        direction.phase.start();
        return lifted;
    };
    const bool changed = _up.limit != upload || _down.limit != download;
    const bool upLifted = apply(_up, upload);
    const bool downLifted = apply(_down, download);
    qCInfo(lcBandwidth) << "Limits (bytes/s; 0 none, negative automatic): upload" << upload << "download" << download;
    updateTimer();
    // Transfers that wait for a quota go on at once when there is no limit any more.
    if (upLifted)
        Q_EMIT uploadQuotaAvailable();
    if (downLifted)
        Q_EMIT downloadQuotaAvailable();
    if (changed)
        Q_EMIT limitsChanged();
}

qint64 BandwidthManager::take(Direction &direction, qint64 wanted)
{
    wanted = qMax<qint64>(0, wanted);
    if (direction.limit == 0 || (direction.limit < 0 && direction.measuring)) {
        direction.measured += wanted;
        return wanted;
    }
    const qint64 granted = qMin(wanted, direction.budget);
    direction.budget -= granted;
    return granted;
}

void BandwidthManager::tickDirection(Direction &direction)
{
    if (direction.limit > 0) {
        // The budget is set, not added to, so unused bytes lapse: a limit of 50000 allows 5000
        // bytes per tick, however idle the tick before was.
        direction.budget = direction.limit / ticksPerSecond;
        return;
    }
    if (direction.limit == 0)
        return;
    // Automatic: measure without a limit, then hold a share of what was reached.
    const qint64 elapsed = direction.phase.elapsed();
    if (direction.measuring && elapsed >= measuringMs) {
        direction.measuring = false;
        // Uses the real elapsed time, as ticks can come late: 2200000 bytes in 1100 ms make
        // 2000000 bytes/s, limited to 1500000. The floor of 1024 keeps an idle measurement from
        // stopping all transfers.
        const qint64 rate = direction.measured * 1000 / qMax<qint64>(elapsed, 1);
        direction.automaticRate = qMax<qint64>(rate * automaticShare / 100, 1024);
        qCInfo(lcBandwidth) << "Measured" << rate << "bytes/s; limiting to" << direction.automaticRate;
    } else if (!direction.measuring && elapsed >= automaticPeriodMs) {
        // The clock isn't restarted when measuring ends, so the period counts from the start of
        // the measurement and about nine of its ten seconds are limited.
        direction.measuring = true;
        direction.measured = 0;
        direction.automaticRate = 0;
        direction.phase.start();
    }
    direction.budget = direction.measuring ? 0 : direction.automaticRate / ticksPerSecond;
}

void BandwidthManager::tick()
{
    tickDirection(_up);
    tickDirection(_down);
    if (_up.limit != 0)
        Q_EMIT uploadQuotaAvailable();
    if (_down.limit != 0)
        Q_EMIT downloadQuotaAvailable();
}

void BandwidthManager::updateTimer()
{
    if (_up.limit != 0 || _down.limit != 0) {
        if (!_timer.isActive())
            _timer.start();
    } else {
        _timer.stop();
    }
}

} // namespace Vyn
