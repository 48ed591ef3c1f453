/*
 * Triggers background update checks from two timers that share slotTimerFired(): a single shot
 * after start-up and a repeating timer. Each tick reads the configuration afresh, adjusts the
 * repeating timer and then calls the updater if the settings permit it. Signals of a QUUpdater are
 * passed on as the scheduler's own.
 */
#include "updaterscheduler.h"

#include "quupdater.h"

#include "libsync/configfile.h"

#include <QLoggingCategory>

#include <algorithm>
#include <limits>

namespace {
Q_LOGGING_CATEGORY(lcUpdaterScheduler, "holvane.gui.updater", QtInfoMsg)

int intervalMsec(std::chrono::milliseconds interval)
{
    // The timer is given an int, so a negative interval becomes 0 and a long one stops at
    // 2147483647 ms: 30 days are 2592000000 ms and are cut to about 24.8 days.
    return static_cast<int>(std::clamp<qint64>(interval.count(), 0, std::numeric_limits<int>::max()));
}
} // namespace

namespace Vyn {

UpdaterScheduler::UpdaterScheduler(QObject *parent)
    : UpdaterScheduler(parent, defaultFirstCheckDelay)
{
}

UpdaterScheduler::UpdaterScheduler(QObject *parent, std::chrono::milliseconds firstCheckDelay)
    : QObject(parent)
{
    connect(&_updateCheckTimer, &QTimer::timeout, this, &UpdaterScheduler::slotTimerFired);

    // The framework updater shows its own windows; only the notifier updater announces here.
    if (auto *updater = qobject_cast<QUUpdater *>(Updater::instance())) {
        connect(updater, &QUUpdater::newUpdateAvailable, this, &UpdaterScheduler::updaterAnnouncement);
        connect(updater, &QUUpdater::requestRestart, this, &UpdaterScheduler::requestRestart);
    }

    QTimer::singleShot(firstCheckDelay, Qt::CoarseTimer, this, &UpdaterScheduler::slotTimerFired);

    _updateCheckTimer.start(intervalMsec(ConfigFile().updateCheckInterval()));
}

std::chrono::milliseconds UpdaterScheduler::checkInterval() const
{
    return std::chrono::milliseconds(_updateCheckTimer.interval());
}

void UpdaterScheduler::slotTimerFired()
{
    const ConfigFile config;

    const int checkInterval = intervalMsec(config.updateCheckInterval());
    if (checkInterval != _updateCheckTimer.interval()) {
        // Setting the interval of a running timer restarts its countdown, so the next periodic
        // check comes one full new interval from now.
        _updateCheckTimer.setInterval(checkInterval);
        qCInfo(lcUpdaterScheduler).nospace() << "Setting new update check interval " << checkInterval;
    }

    if (!config.skipUpdateCheck() && config.autoUpdateCheck()) {
        if (Updater *updater = Updater::instance()) {
            updater->backgroundCheckForUpdate();
        }
    } else {
        qCInfo(lcUpdaterScheduler) << "Skipping update check because of config file";
    }
}

} // namespace Vyn
