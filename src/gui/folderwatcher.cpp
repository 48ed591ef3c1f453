/*
 * Turns batches of changed paths from a FolderWatcherPrivate into signals about the sync folder.
 * After init() the backend calls changeDetected(), which drops quick repeats, sorts lock files
 * into two pending sets, restarts the debouncing timer and emits pathChanged() for each distinct
 * path. When the timer runs out, the pending sets are emptied and sent as lock signals. The
 * account's capabilities decide whether releases are collected, and a separate probe finds out
 * whether read-only permissions take effect.
 */
#include "folderwatcher.h"

#include "accountstate.h"
#include "folderwatcher_mac.h"

#include "csync/filesystem.h"
#include "csync/utility.h"
#include "libsync/account.h"
#include "libsync/capabilities.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <utility>

namespace {
Q_LOGGING_CATEGORY(lcFolderWatcher, "holvane.gui.folderwatcher", QtInfoMsg)

constexpr qint64 repeatWindowMs = 1000;
constexpr int defaultLockChangeDebouncingMs = 500;
constexpr int notificationTestRetryMs = 1000;
constexpr int notificationTestTimeoutMs = 5000;
} // namespace

namespace Vyn {

FolderWatcher::FolderWatcher(QObject *folder, AccountState *accountState)
    : QObject(folder)
{
    _lockChangeDebouncingTimer.setInterval(defaultLockChangeDebouncingMs);
    _lockChangeDebouncingTimer.setSingleShot(true);
    connect(&_lockChangeDebouncingTimer, &QTimer::timeout, this, &FolderWatcher::lockChangeDebouncingTimerTimedOut,
        Qt::UniqueConnection);

    if (accountState && accountState->account()) {
        _account = accountState->account().data();
        connect(_account.data(), &Account::capabilitiesChanged, this, &FolderWatcher::folderAccountCapabilitiesChanged);
        // The signal reports later changes only, so the current capabilities are read once by
        // hand.
        folderAccountCapabilitiesChanged();
    }
}

// Defined here because the header only forward-declares FolderWatcherPrivate, and unique_ptr needs
// the complete type to delete it.
FolderWatcher::~FolderWatcher() = default;

void FolderWatcher::init(const QString &root)
{
    _d.reset(); // stop the earlier watch before starting the next one
    // Reset before the backend is built, since its constructor starts the stream and a failure
    // reported from there must not be overwritten.
    _isReliable = true;
    _d = std::make_unique<FolderWatcherPrivate>(this, root);
    _timer.start();
}

bool FolderWatcher::pathIsIgnored(const QString &path) const
{
    return path.isEmpty();
}

bool FolderWatcher::isReady() const
{
    return _d && _d->_ready;
}

// Two conditions meet here: the flag cleared by setUnreliable() stays false until the next init(),
// while the root check is made afresh on each call and recovers by itself.
bool FolderWatcher::isReliable() const
{
    return _isReliable && (!_d || _d->isWatchingRoot());
}

bool FolderWatcher::canSetPermissions() const
{
    return _canSetPermissions;
}

void FolderWatcher::startNotificatonTest(const QString &path)
{
    Q_UNUSED(path)
}

void FolderWatcher::setShouldWatchForFileUnlocking(bool shouldWatchForFileUnlocking)
{
    _shouldWatchForFileUnlocking = shouldWatchForFileUnlocking;
}

bool FolderWatcher::shouldWatchForFileUnlocking() const
{
    return _shouldWatchForFileUnlocking;
}

int FolderWatcher::lockChangeDebouncingTimout() const
{
    return _lockChangeDebouncingTimer.interval();
}

void FolderWatcher::setLockChangeDebouncingIntervalForTesting(std::chrono::milliseconds interval)
{
    _lockChangeDebouncingTimer.setInterval(int(interval.count()));
}

int FolderWatcher::testLinuxWatchCount() const
{
    return _d ? _d->watchCount() : -1;
}

void FolderWatcher::appendSubPaths(const QDir &directory, QStringList &subPaths)
{
    // QDir::Hidden is not asked for, so a hidden folder is skipped together with everything below
    // it.
    const QStringList names = directory.entryList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QString &name : names) {
        const QString path = directory.path() + QLatin1Char('/') + name;
        subPaths.append(path);
        // Links are listed, not followed: a link to a parent would never end.
        if (FileSystem::isDir(path) && !QFileInfo(path).isSymLink()) {
            appendSubPaths(QDir(path), subPaths);
        }
    }
}

bool FolderWatcher::isRepeatedNotification(bool sameSetAsLast, qint64 msSinceLastAccepted)
{
    // The bound is exclusive: a repeat after 999 ms is dropped, one after 1000 ms passes. Dropped
    // repeats do not restart the clock, so a set repeated without pause still gets through about
    // once a second.
    return sameSetAsLast && msSinceLastAccepted < repeatWindowMs;
}

void FolderWatcher::slotLockFileDetectedExternally(const QString &path)
{
    qCInfo(lcFolderWatcher) << "Lock file detected externally, probably a newly-uploaded office file: " << path;
    changeDetected(path);
}

void FolderWatcher::changeDetected(const QString &path)
{
    QStringList paths{path};
    if (FileSystem::isDir(path) && !QFileInfo(path).isSymLink()) {
        appendSubPaths(QDir(path), paths);
    }
    changeDetected(paths);
}

void FolderWatcher::changeDetected(const QStringList &paths)
{
    // Compared as sets, so order and duplicates within a batch make no difference.
    const QSet<QString> pathSet(paths.cbegin(), paths.cend());
    if (_timer.isValid() && isRepeatedNotification(pathSet == _lastPaths, _timer.elapsed())) {
        return;
    }
    _lastPaths = pathSet;
    _timer.start();

    QStringList changedPaths;
    QSet<QString> seen;
    for (const QString &path : paths) {
        if (!_testNotificationPath.isEmpty() && Utility::fileNamesEqual(path, _testNotificationPath)) {
            _testNotificationPath.clear();
        }

        const QString pattern = FileSystem::filePathLockFilePatternMatch(path);
        const FileSystem::FileLockingInfo lockInfo = FileSystem::lockFileTargetFilePath(path, pattern);
        if (!lockInfo.path.isEmpty()) {
            // A path is moved from one set to the other, so the latest event wins: with release
            // watching on, a file locked and then released before the timer fires is reported only
            // as released.
            if (lockInfo.type == FileSystem::FileLockingInfo::Type::Unlocked && _shouldWatchForFileUnlocking) {
                _lockedFiles.remove(lockInfo.path);
                _unlockedFiles.insert(lockInfo.path);
            } else if (lockInfo.type == FileSystem::FileLockingInfo::Type::Locked) {
                _unlockedFiles.remove(lockInfo.path);
                _lockedFiles.insert(lockInfo.path);
            }
        }

        if (!pathIsIgnored(path) && !seen.contains(path)) {
            seen.insert(path);
            changedPaths.append(path);
        }
    }

    // Any accepted batch does this while locks are pending, even one without a lock file. At the
    // default 500 ms, batches at 0, 300 and 600 ms lead to one report at 1100 ms.
    if (!_lockedFiles.isEmpty() || !_unlockedFiles.isEmpty()) {
        _lockChangeDebouncingTimer.start(); // restarts a running timer: quiet time counts from now
    }

    // Signals go out last, from a local list, so a slot that calls changeDetected() again finds
    // the bookkeeping finished and cannot disturb this loop.
    for (const QString &path : std::as_const(changedPaths)) {
        qCInfo(lcFolderWatcher) << "change on path" << path;
        Q_EMIT pathChanged(path);
    }
}

void FolderWatcher::folderAccountCapabilitiesChanged()
{
    _shouldWatchForFileUnlocking = _account && _account->capabilities().filesLockAvailable();
}

void FolderWatcher::lockChangeDebouncingTimerTimedOut()
{
    if (!_unlockedFiles.isEmpty()) {
        // The set is emptied before the signal, so files noted by a slot meanwhile wait for the
        // next round instead of being lost.
        const QSet<QString> unlocked = std::exchange(_unlockedFiles, {});
        Q_EMIT filesLockReleased(unlocked);
    }
    if (!_lockedFiles.isEmpty()) {
        const QSet<QString> locked = std::exchange(_lockedFiles, {});
        Q_EMIT filesLockImposed(locked);
        Q_EMIT lockedFilesFound(locked);
    }
}

// Works on the file at path, creating it if absent, and removes it at the end, so path must name a
// file kept for this probe alone. If the file cannot be created, the answer stays true.
void FolderWatcher::performSetPermissionsTest(const QString &path)
{
    _canSetPermissions = true;

    if (!QFileInfo::exists(path)) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            qCWarning(lcFolderWatcher) << "Failed to create test file: " << path;
            return;
        }
        file.write("test");
        file.close();
    }

    // A file left read-only by an earlier run must be made writable first, or the read-only check
    // below would pass without proving anything.
    if (!FileSystem::isWritable(path)) {
        FileSystem::setFileReadOnly(path, false);
        if (!FileSystem::isWritable(path)) {
            qCWarning(lcFolderWatcher) << "Cannot make file readable: " << path;
            _canSetPermissions = false;
            QFile::remove(path);
            return;
        }
    }

    FileSystem::setFileReadOnly(path, true);
    if (FileSystem::isWritable(path)) {
        qCWarning(lcFolderWatcher) << "Cannot make file read-only: " << path;
        _canSetPermissions = false;
    }

    qCInfo(lcFolderWatcher) << "Permissions in file system for" << path
                            << (_canSetPermissions ? "works as expected" : "are not reliable");

    FileSystem::setFileReadOnly(path, false);
    QFile::remove(path);
}

void FolderWatcher::startNotificationTestWhenReady()
{
    if (_testNotificationPath.isEmpty()) {
        return;
    }
    if (!_d || !_d->_ready) {
        QTimer::singleShot(notificationTestRetryMs, this, &FolderWatcher::startNotificationTestWhenReady);
        return;
    }

    const QString path = _testNotificationPath;
    if (QFileInfo::exists(path)) {
        const auto modTime = FileSystem::getModTime(path);
        if (!FileSystem::setModTime(path, modTime + 1)) {
            qCWarning(lcFolderWatcher) << "Could not change the modification time of" << path;
        }
        qCDebug(lcFolderWatcher) << "setModTime" << path << modTime + 1;
    } else {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            qCWarning(lcFolderWatcher) << "Failed to create test file: " << path;
            return;
        }
        file.close();
    }
    FileSystem::setFileHidden(path, true);

    QTimer::singleShot(notificationTestTimeoutMs, this, [this] {
        if (_testNotificationPath.isEmpty()) {
            return;
        }
        Q_EMIT becameUnreliable(tr("The watcher did not receive a test notification."));
        _testNotificationPath.clear();
    });
}

// The first message is the one passed on; later ones are swallowed until init() sets the flag
// again.
void FolderWatcher::setUnreliable(const QString &message)
{
    if (!_isReliable) {
        return;
    }
    _isReliable = false;
    qCWarning(lcFolderWatcher) << "Folder watcher became unreliable:" << message;
    Q_EMIT becameUnreliable(message);
}

} // namespace Vyn
