#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <memory>

class QDir;

namespace Vyn {

class Account;
class AccountState;
class FolderWatcherPrivate;

/**
 * Watches the local root of one sync folder and reports the paths that changed below it.
 *
 * Changed paths come out one by one through pathChanged(); notifications repeating the previous
 * set within a second are dropped. Office lock files that appear or vanish are collected and,
 * once things are quiet for a moment, reported as locks imposed or released. The watcher also
 * measures once whether the file system honours read-only permissions.
 *
 * When changes may have gone unseen, lostChanges() asks for a full local discovery; when the
 * watcher cannot follow the whole tree, becameUnreliable() says why and isReliable() turns false.
 * isReliable() is also false while the root folder is moved away or deleted and no folder is
 * watched at its place yet.
 *
 * GUI thread only.
 */
class FolderWatcher : public QObject
{
    Q_OBJECT
public:
    /// `folder` is the sync folder (also the parent); `accountState` its account's state, whose
    /// file-locking capability decides whether released locks are reported.
    explicit FolderWatcher(QObject *folder = nullptr, AccountState *accountState = nullptr);
    ~FolderWatcher() override;

    /// Starts watching `root` (an earlier watch ends).
    void init(const QString &root);

    [[nodiscard]] bool pathIsIgnored(const QString &path) const;
    [[nodiscard]] bool isReliable() const;
    [[nodiscard]] bool canSetPermissions() const;

    /// Whether every folder below the root is watched: the watch is set up on a thread of its
    /// own after init(), and changes made meanwhile are reported once it is done.
    [[nodiscard]] bool isReady() const;

    /// The change-notification self-test is not needed here: the watch reports when it is ready.
    void startNotificatonTest(const QString &path);
    void performSetPermissionsTest(const QString &path);
    void setShouldWatchForFileUnlocking(bool shouldWatchForFileUnlocking);
    [[nodiscard]] bool shouldWatchForFileUnlocking() const;

    [[nodiscard]] int lockChangeDebouncingTimout() const;
    /// The number of directories watched, or -1 while nothing is watched.
    [[nodiscard]] int testLinuxWatchCount() const;

    /// Appends every non-hidden entry below `directory` to `subPaths`, parents before children.
    static void appendSubPaths(const QDir &directory, QStringList &subPaths);

    /// Whether a notification of the same set `msSinceLastAccepted` ms after the last accepted one is dropped.
    [[nodiscard]] static bool isRepeatedNotification(bool sameSetAsLast, qint64 msSinceLastAccepted);

    void setLockChangeDebouncingIntervalForTesting(std::chrono::milliseconds interval);

public Q_SLOTS:
    void slotLockFileDetectedExternally(const QString &path);
    void changeDetected(const QString &path);
    void changeDetected(const QStringList &paths);
    void folderAccountCapabilitiesChanged();
    void startNotificationTestWhenReady();
    void lockChangeDebouncingTimerTimedOut();

Q_SIGNALS:
    void pathChanged(const QString &path);
    void filesLockReleased(const QSet<QString> &files);
    void filesLockImposed(const QSet<QString> &files);
    void lockedFilesFound(const QSet<QString> &files);
    void lostChanges();
    void becameUnreliable(const QString &message);

private:
    friend class FolderWatcherPrivate;
    // Called by the backend when it cannot watch the whole tree.
    void setUnreliable(const QString &message);

    std::unique_ptr<FolderWatcherPrivate> _d;
    QElapsedTimer _timer;
    QSet<QString> _lastPaths;
    QPointer<Account> _account;
    bool _isReliable = true;
    bool _canSetPermissions = true;
    bool _shouldWatchForFileUnlocking = false;
    QString _testNotificationPath;
    QSet<QString> _unlockedFiles;
    QSet<QString> _lockedFiles;
    QTimer _lockChangeDebouncingTimer;
};

} // namespace Vyn
