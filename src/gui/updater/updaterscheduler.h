#pragma once

#include <QObject>
#include <QTimer>
#include <QUrl>

#include <chrono>

namespace Vyn {

/// Runs the periodic background update check: once shortly after start, then at the
/// configured interval, which is read again at every tick.
class UpdaterScheduler : public QObject
{
    Q_OBJECT
public:
    /// Delay of the first check after start-up.
    static constexpr std::chrono::milliseconds defaultFirstCheckDelay{3000};

    explicit UpdaterScheduler(QObject *parent);
    /// As above, with another delay before the first check (for tests).
    UpdaterScheduler(QObject *parent, std::chrono::milliseconds firstCheckDelay);

    /// The period of the check timer.
    [[nodiscard]] std::chrono::milliseconds checkInterval() const;

Q_SIGNALS:
    void updaterAnnouncement(const QString &title, const QString &msg, const QUrl &webUrl);
    void requestRestart();

private Q_SLOTS:
    void slotTimerFired();

private:
    QTimer _updateCheckTimer;
};

} // namespace Vyn
