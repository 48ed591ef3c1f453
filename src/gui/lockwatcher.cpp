/*
 * Polls the watched paths from a timer that starts with the object, so addFile() only has to put a
 * path into the set for the next tick to look at it. Adding a path twice leaves one entry.
 */
#include "lockwatcher.h"

#include "csync/filesystem.h"

#include <QLoggingCategory>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcLockWatcher, "holvane.gui.lockwatcher", QtInfoMsg)
}

LockWatcher::LockWatcher(QObject *parent)
    : QObject(parent)
{
    connect(&_timer, &QTimer::timeout, this, &LockWatcher::checkFiles);
    _timer.start(defaultCheckInterval);
}

void LockWatcher::addFile(const QString &path)
{
    qCInfo(lcLockWatcher) << "Watching for lock of" << path << "being released";
    _watchedPaths.insert(path);
}

void LockWatcher::setCheckInterval(std::chrono::milliseconds interval)
{
    _timer.start(interval);
}

void LockWatcher::checkFiles()
{
    // Freed paths are gathered here and taken out after the loop, because removing them from the
    // set while iterating over it would invalidate the iterators.
    QSet<QString> released;
    for (const QString &path : std::as_const(_watchedPaths)) {
        if (!FileSystem::isFileLocked(path, FileSystem::LockMode::SharedRead)) {
            qCInfo(lcLockWatcher) << "Lock of" << path << "was released";
            Q_EMIT fileUnlocked(path);
            released.insert(path);
        }
    }
    _watchedPaths.subtract(released);
}

} // namespace Vyn
