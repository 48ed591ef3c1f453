#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <chrono>

namespace Vyn {

/**
 * Watches local files that another program holds locked, so that they can be synced once the
 * lock is gone.
 *
 * Every 20 seconds each watched file is asked whether it is still locked; a file found free is
 * reported once with fileUnlocked() and forgotten.
 */
class LockWatcher : public QObject
{
    Q_OBJECT
public:
    /// The default time between two checks.
    static constexpr std::chrono::milliseconds defaultCheckInterval{20000};

    explicit LockWatcher(QObject *parent = nullptr);

    /// Watches the file at the absolute path @p path until its lock is released.
    void addFile(const QString &path);
    /// Restarts the check timer with @p interval.
    void setCheckInterval(std::chrono::milliseconds interval);
    [[nodiscard]] bool contains(const QString &path) const { return _watchedPaths.contains(path); }

public Q_SLOTS:
    /// One check of every watched file.
    void checkFiles();

Q_SIGNALS:
    /// The watched file at @p path is no longer locked.
    void fileUnlocked(const QString &path);

private:
    QSet<QString> _watchedPaths;
    QTimer _timer;
};

} // namespace Vyn
