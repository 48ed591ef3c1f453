#include "fseventstream.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/inotify.h>
#include <sys/stat.h>

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>

namespace {
Q_LOGGING_CATEGORY(lcFSEventStream, "holvane.platform.fsevents", QtInfoMsg)

constexpr quint32 watchMask = IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY
    | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// Large enough for many events per read; one read is one batch.
constexpr qsizetype readBufferSize = 64 * 1024;

// How often the watched paths are looked at besides every batch: a folder above a watched path
// can be moved without any event reaching this stream, and a directory made again at a path left
// unwatched is noticed this way.
constexpr int pathCheckIntervalMs = 2000;

// Now, by the clock that stamps the times of files: a change made from now on carries this time
// or a later one.
qint64 fsEventFileClockNs()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::mutex &fsEventFaultMutex()
{
    static std::mutex mutex;
    return mutex;
}

Vyn::FSEventStream::AddWatchFault &addWatchFault()
{
    static Vyn::FSEventStream::AddWatchFault fault;
    return fault;
}

Vyn::FSEventStream::AddWatchFault currentAddWatchFault()
{
    std::lock_guard lock(fsEventFaultMutex());
    return addWatchFault();
}

// The notifiers whose activated() slot (or a walk result sent to them) is running on this thread,
// innermost last: such a notifier must outlive the slot, so a stream stopped from inside its own
// callback deletes it later.
thread_local QList<const QSocketNotifier *> dispatchingNotifiers;

bool isSameOrBelow(const QString &path, const QString &directory)
{
    return path == directory
        || (path.size() > directory.size() && path.startsWith(directory) && path.at(directory.size()) == QLatin1Char('/'));
}

qint64 fsEventChangeTimeNs(const struct stat &status)
{
    const auto ns = [](const timespec &time) { return qint64(time.tv_sec) * 1000000000 + time.tv_nsec; };
    return qMax(ns(status.st_mtim), ns(status.st_ctim));
}
} // namespace

namespace Vyn {

class FSEventStream::Private
{
public:
    Private(FSEventStream *q, const QStringList &paths, Callback callback, ErrorCallback errorCallback, void *info)
        : q(q)
        , callback(callback)
        , errorCallback(errorCallback)
        , info(info)
    {
        for (const QString &path : paths) {
            roots.append(QDir::cleanPath(path));
        }
    }

    // One piece of work for the walking thread.
    struct Walk
    {
        enum Kind {
            Start, // the watched paths, when the stream starts
            Added, // a directory created or moved in; its own event is reported already
            Rescan, // the watched paths again after events were lost, dropping stale watches
        };
        Kind kind = Start;
        QStringList directories;
        qint64 sinceNs = 0; // entries changed since then (file clock) are reported
    };
    struct WalkError
    {
        Error error;
        QString path;
    };

    // The directory that was at a watched path when it was walked.
    struct Identity
    {
        dev_t device = 0;
        ino_t inode = 0;
    };
    // The directory at `path` now (a link to one is none); nullopt when there is none.
    static std::optional<Identity> directoryAt(const QString &path);

    // GUI thread.
    void readEvents();
    void handleBuffer(const char *data, qsizetype size);
    void removeTree(const QString &directory);
    void removeWatchesBelow(const QString &directory); // with the lock held
    // Drops every watch below `root`, whose directory went, and notes the event for it.
    void loseRoot(const QString &root, EventList &events);
    // Loses each root that no longer leads to the directory watched there.
    void checkRootIdentities(EventList &events);
    // Walks and watches each root left unwatched at which a directory is there again.
    void rewatchRoots(EventList &events);
    bool isBelowLostRoot(const QString &directory) const; // with the lock held
    void forgetWatch(int wd); // with the lock held
    void reportError(Error error, const QString &path);
    void queueWalk(Walk walk);
    void deliverWalk(const std::shared_ptr<bool> &alive, const QList<WalkError> &errors, const EventList &events, bool done);

    // Walking thread.
    void walkLoop(std::shared_ptr<bool> alive);
    // Watches `top` and every directory below it, collecting the entries changed since
    // `sinceNs`; false when stopped or once the watch limit is reached.
    bool walkTree(const QString &top, bool reportTop, qint64 sinceNs, EventList &changed, QList<WalkError> &errors);
    // Returns false, with the error noted, when the system refuses more watches.
    bool addWatch(const QString &directory, QList<WalkError> &errors);
    void dropStaleWatches();
    // Notes which directory is at `root` before it is watched; false (and the root is lost) when
    // there is none, or when it is lost already.
    bool noteRoot(const QString &root);

    FSEventStream *q;
    QStringList roots;
    Callback callback;
    ErrorCallback errorCallback;
    ReadyCallback readyCallback = nullptr;
    void *info;
    int fd = -1;
    QSocketNotifier *notifier = nullptr; // owned; also receives the walking thread's results
    QTimer *pathCheck = nullptr; // a child of the notifier
    bool ready = false;
    // False once stopped: results of the walking thread that are still queued are dropped.
    std::shared_ptr<bool> alive;
    AddWatchFault faultAtStart;

    // Shared with the walking thread.
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<Walk> walks;
    bool stopping = false;
    std::atomic<bool> stopRequested = false;
    QHash<int, QString> directoryByWatch;
    QHash<QString, int> watchByDirectory;
    QHash<QString, Identity> rootIdentity; // of each root watched, once its walk got to it
    QSet<QString> lostRoots; // roots at which no directory is watched
    std::thread walker;
};

void FSEventStream::Private::reportError(Error error, const QString &path)
{
    if (errorCallback) {
        errorCallback(q, info, error, path);
    }
}

void FSEventStream::Private::queueWalk(Walk walk)
{
    {
        std::lock_guard lock(mutex);
        walks.push_back(std::move(walk));
    }
    wake.notify_one();
}

bool FSEventStream::Private::addWatch(const QString &directory, QList<WalkError> &errors)
{
    AddWatchFault fault = currentAddWatchFault();
    if (!fault) {
        fault = faultAtStart;
    }
    int error = fault ? fault(directory) : 0;
    int wd = -1;
    {
        // The watch and its entry in the tables come together: an event of the new watch is
        // read only after the watch exists, and its reader takes this lock first.
        std::lock_guard lock(mutex);
        if (isBelowLostRoot(directory)) {
            return true; // what is there now is watched once its root is watched again
        }
        if (error == 0) {
            wd = inotify_add_watch(fd, QFile::encodeName(directory).constData(), watchMask);
            error = wd < 0 ? errno : 0;
        }
        if (wd >= 0) {
            // Watching a directory already watched under another name (it was moved) gives its old watch.
            const QString previous = directoryByWatch.value(wd);
            if (!previous.isEmpty() && previous != directory) {
                watchByDirectory.remove(previous);
            }
            if (const int old = watchByDirectory.value(directory, -1); old >= 0 && old != wd) {
                directoryByWatch.remove(old);
                inotify_rm_watch(fd, old);
            }
            directoryByWatch.insert(wd, directory);
            watchByDirectory.insert(directory, wd);
            return true;
        }
    }
    if (error == ENOSPC || error == ENOMEM) {
        qCWarning(lcFSEventStream) << "Cannot watch" << directory << "for changes: the limit of watched directories is reached";
        errors.append({Error::WatchLimitReached, directory});
        return false;
    }
    // Gone in the meantime, not a directory or not readable: nothing there to watch.
    qCDebug(lcFSEventStream) << "Cannot watch" << directory << ::strerror(error);
    return true;
}

bool FSEventStream::Private::walkTree(const QString &top, bool reportTop, qint64 sinceNs, EventList &changed, QList<WalkError> &errors)
{
    // Each directory is watched before it is looked at: what changes in it afterwards comes as an
    // event, what changed before shows in the times of its entries (or of the directory itself,
    // for entries removed). Hidden entries, and everything below a hidden folder, are watched but
    // not reported from their times, just as a reported folder is widened to its visible entries.
    struct Pending
    {
        QString directory;
        bool hidden;
    };
    QList<Pending> pending{{top, false}};
    while (!pending.isEmpty()) {
        if (stopRequested.load()) {
            return false;
        }
        const Pending next = pending.takeLast();
        {
            std::lock_guard lock(mutex);
            if (isBelowLostRoot(next.directory)) {
                continue;
            }
        }
        if (!addWatch(next.directory, errors)) {
            return false;
        }
        struct stat status {};
        if (::lstat(QFile::encodeName(next.directory).constData(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            continue;
        }
        if (!next.hidden && (next.directory != top || reportTop) && fsEventChangeTimeNs(status) >= sinceNs) {
            changed.append({next.directory, ItemModified | ItemIsDir});
        }
        // Read with the system's calls: a large tree holds many entries, and each is looked at.
        DIR *listing = ::opendir(QFile::encodeName(next.directory).constData());
        if (!listing) {
            continue; // gone or unreadable meanwhile
        }
        const auto closeListing = qScopeGuard([listing] { ::closedir(listing); });
        const int listingFd = ::dirfd(listing);
        while (const dirent *found = ::readdir(listing)) {
            const char *name = found->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
                continue;
            }
            const bool hidden = next.hidden || name[0] == '.';
            const bool knownNotDirectory = found->d_type != DT_DIR && found->d_type != DT_UNKNOWN;
            if (knownNotDirectory && (hidden || sinceNs == std::numeric_limits<qint64>::max())) {
                continue; // neither watched nor reported
            }
            struct stat entry {};
            if (::fstatat(listingFd, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
                continue;
            }
            if (S_ISDIR(entry.st_mode)) {
                // Looked at once watched.
                pending.append({next.directory + QLatin1Char('/') + QFile::decodeName(name), hidden});
            } else if (!hidden && fsEventChangeTimeNs(entry) >= sinceNs) {
                changed.append({next.directory + QLatin1Char('/') + QFile::decodeName(name), ItemModified | ItemIsFile});
            }
        }
    }
    return true;
}

void FSEventStream::Private::dropStaleWatches()
{
    QHash<int, QString> watches;
    {
        std::lock_guard lock(mutex);
        watches = directoryByWatch;
    }
    for (auto it = watches.cbegin(); it != watches.cend(); ++it) {
        if (stopRequested.load()) {
            return;
        }
        if (QFileInfo(it.value()).isDir()) {
            continue;
        }
        std::lock_guard lock(mutex);
        if (directoryByWatch.value(it.key()) == it.value()) {
            forgetWatch(it.key());
            inotify_rm_watch(fd, it.key());
        }
    }
    std::lock_guard lock(mutex);
    QList<int> stale;
    for (auto it = directoryByWatch.cbegin(); it != directoryByWatch.cend(); ++it) {
        if (watchByDirectory.value(it.value(), -1) != it.key()) {
            stale.append(it.key());
        }
    }
    for (const int wd : std::as_const(stale)) {
        forgetWatch(wd);
        inotify_rm_watch(fd, wd);
    }
}

std::optional<FSEventStream::Private::Identity> FSEventStream::Private::directoryAt(const QString &path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return std::nullopt;
    }
    return Identity{status.st_dev, status.st_ino};
}

bool FSEventStream::Private::noteRoot(const QString &root)
{
    // Looked at before it is watched: whatever is at the path afterwards and is not this
    // directory makes the root be watched afresh (see checkRootIdentities()).
    const std::optional<Identity> identity = directoryAt(root);
    std::lock_guard lock(mutex);
    if (lostRoots.contains(root)) {
        return false;
    }
    if (!identity) {
        qCWarning(lcFSEventStream) << "Cannot watch" << root << "for changes: there is no folder";
        lostRoots.insert(root);
        rootIdentity.remove(root);
        return false;
    }
    rootIdentity.insert(root, *identity);
    return true;
}

void FSEventStream::Private::walkLoop(std::shared_ptr<bool> alive)
{
    for (;;) {
        Walk walk;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [this] { return stopping || !walks.empty(); });
            if (stopping) {
                return;
            }
            walk = std::move(walks.front());
            walks.pop_front();
        }
        EventList changed;
        QList<WalkError> errors;
        for (const QString &directory : std::as_const(walk.directories)) {
            if (walk.kind != Walk::Added && !noteRoot(directory)) {
                continue;
            }
            // A root changes all the time (the client's own files live there) and is watched
            // first; a directory added later is reported by its own event.
            if (!walkTree(directory, false, walk.sinceNs, changed, errors)) {
                break;
            }
        }
        if (walk.kind == Walk::Rescan) {
            dropStaleWatches();
        }
        bool done = false;
        {
            std::lock_guard lock(mutex);
            if (stopping) {
                return;
            }
            done = walks.empty();
        }
        // The stream, and so the notifier, outlives this thread: stop() joins it first.
        QMetaObject::invokeMethod(notifier, [this, alive, errors = std::move(errors), changed = std::move(changed), done] {
            deliverWalk(alive, errors, changed, done);
        }, Qt::QueuedConnection);
    }
}

void FSEventStream::Private::deliverWalk(const std::shared_ptr<bool> &alive, const QList<WalkError> &errors, const EventList &events, bool done)
{
    if (!*alive) {
        return; // stopped since
    }
    // Every callback may destroy the stream: `alive` tells whether it still exists.
    const QSocketNotifier *dispatching = notifier;
    dispatchingNotifiers.append(dispatching);
    const auto finish = qScopeGuard([] { dispatchingNotifiers.removeLast(); });
    for (const WalkError &error : errors) {
        reportError(error.error, error.path);
        if (!*alive) {
            return;
        }
    }
    if (!events.isEmpty() && callback) {
        qCInfo(lcFSEventStream) << events.size() << "entries changed below" << roots << "while they were not watched yet";
        callback(q, info, events);
        if (!*alive) {
            return;
        }
    }
    if (done && !ready) {
        ready = true;
        qCDebug(lcFSEventStream) << "Watching" << roots << "with" << q->watchCount() << "watches";
        if (readyCallback) {
            readyCallback(q, info);
        }
    }
}

void FSEventStream::Private::forgetWatch(int wd)
{
    const auto found = directoryByWatch.constFind(wd);
    if (found == directoryByWatch.constEnd()) {
        return;
    }
    if (watchByDirectory.value(*found, -1) == wd) {
        watchByDirectory.remove(*found);
    }
    directoryByWatch.erase(found);
}

void FSEventStream::Private::removeTree(const QString &directory)
{
    std::lock_guard lock(mutex);
    removeWatchesBelow(directory);
}

void FSEventStream::Private::removeWatchesBelow(const QString &directory)
{
    QList<int> gone;
    for (auto it = directoryByWatch.cbegin(); it != directoryByWatch.cend(); ++it) {
        if (isSameOrBelow(it.value(), directory)) {
            gone.append(it.key());
        }
    }
    for (const int wd : std::as_const(gone)) {
        forgetWatch(wd);
        inotify_rm_watch(fd, wd);
    }
}

bool FSEventStream::Private::isBelowLostRoot(const QString &directory) const
{
    return std::any_of(lostRoots.cbegin(), lostRoots.cend(), [&](const QString &root) { return isSameOrBelow(directory, root); });
}

void FSEventStream::Private::loseRoot(const QString &root, EventList &events)
{
    {
        std::lock_guard lock(mutex);
        if (lostRoots.contains(root)) {
            return;
        }
        lostRoots.insert(root);
        rootIdentity.remove(root);
        // The watches follow the directories wherever they went: none of them may report a
        // change in the moved tree as one at the path.
        removeWatchesBelow(root);
    }
    qCWarning(lcFSEventStream) << "The folder" << root << "was moved away or deleted; it is watched again once it is there again";
    events.append({root, RootChanged});
}

void FSEventStream::Private::checkRootIdentities(EventList &events)
{
    for (const QString &root : std::as_const(roots)) {
        std::optional<Identity> watched;
        {
            std::lock_guard lock(mutex);
            if (!lostRoots.contains(root) && rootIdentity.contains(root)) {
                watched = rootIdentity.value(root);
            }
        }
        if (!watched) {
            continue; // not walked yet, or lost already
        }
        const std::optional<Identity> now = directoryAt(root);
        if (!now || now->device != watched->device || now->inode != watched->inode) {
            loseRoot(root, events);
        }
    }
}

void FSEventStream::Private::rewatchRoots(EventList &events)
{
    for (const QString &root : std::as_const(roots)) {
        {
            std::lock_guard lock(mutex);
            if (!lostRoots.contains(root)) {
                continue;
            }
        }
        if (!directoryAt(root)) {
            continue;
        }
        {
            std::lock_guard lock(mutex);
            lostRoots.remove(root);
        }
        qCInfo(lcFSEventStream) << "The folder" << root << "is there again: watching it";
        queueWalk({Walk::Start, {root}, fsEventFileClockNs()});
        events.append({root, RootChanged});
    }
}

void FSEventStream::Private::readEvents()
{
    alignas(inotify_event) char buffer[readBufferSize];
    const ssize_t length = ::read(fd, buffer, sizeof(buffer));
    if (length < 0) {
        if (errno != EAGAIN && errno != EINTR) {
            qCWarning(lcFSEventStream) << "Reading file-system events failed:" << ::strerror(errno);
        }
        return;
    }
    handleBuffer(buffer, length);
}

void FSEventStream::Private::handleBuffer(const char *data, qsizetype size)
{
    EventList events;
    QStringList added;
    bool overflow = false;
    // The batch is read already when the roots are looked at: a root replaced by then may have
    // events of the tree that went in it, and none of them is to be taken as one at its path.
    checkRootIdentities(events);
    qsizetype offset = 0;
    while (offset + qsizetype(sizeof(inotify_event)) <= size) {
        inotify_event raw;
        std::memcpy(&raw, data + offset, sizeof(inotify_event));
        if (qsizetype(raw.len) > size - offset - qsizetype(sizeof(inotify_event))) {
            break; // never from the system, which delivers whole events only
        }
        const char *name = data + offset + sizeof(inotify_event);
        const size_t nameCapacity = raw.len;
        offset += qsizetype(sizeof(inotify_event)) + raw.len;

        if (raw.mask & IN_Q_OVERFLOW) {
            overflow = true;
            continue;
        }
        QString directory;
        bool isRootWatch = false;
        {
            std::lock_guard lock(mutex);
            directory = directoryByWatch.value(raw.wd);
            isRootWatch = !directory.isEmpty() && roots.contains(directory) && watchByDirectory.value(directory, -1) == raw.wd;
            if (raw.mask & IN_IGNORED) {
                // Watches this stream drops are forgotten first: this one went with its directory
                // (or its file system).
                forgetWatch(raw.wd);
            }
        }
        if (directory.isEmpty()) {
            continue; // a watch dropped a moment ago
        }
        const QString fileName = QFile::decodeName(QByteArray(name, qsizetype(::strnlen(name, nameCapacity))));

        if (fileName.isEmpty() || (raw.mask & IN_IGNORED)) {
            // The watched directory itself. Its parent reports the removal or move of a
            // subdirectory; a watched root has no parent here, and is watched afresh.
            if ((raw.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) && isRootWatch) {
                loseRoot(directory, events);
            }
            continue;
        }

        const QString path = directory + QLatin1Char('/') + fileName;
        if (raw.mask & IN_ISDIR) {
            if (raw.mask & IN_MOVED_FROM) {
                removeTree(path);
                added.removeAll(path);
            } else if (raw.mask & (IN_CREATE | IN_MOVED_TO)) {
                added.append(path);
            } else if (raw.mask & IN_ATTRIB) {
                // A folder that could not be watched (it was not readable) may be now.
                std::lock_guard lock(mutex);
                if (!watchByDirectory.contains(path) && !added.contains(path)) {
                    added.append(path);
                }
            }
        }
        if (const quint32 flags = flagsForSystemMask(raw.mask); flags != None) {
            events.append({path, flags});
        }
    }

    if (overflow) {
        qCWarning(lcFSEventStream) << "File-system events were lost; watching" << roots << "afresh";
        // The whole tree is reported: nothing below needs reporting again.
        queueWalk({Walk::Rescan, roots, std::numeric_limits<qint64>::max()});
        events.append({roots.value(0), KernelDropped});
    } else if (!added.isEmpty()) {
        // What the new directories hold now is the receiver's to look at (the batch names them);
        // what changes in them from now until they are watched is reported after the walk.
        queueWalk({Walk::Added, added, fsEventFileClockNs()});
    }
    rewatchRoots(events);
    if (!events.isEmpty() && callback) {
        // The receiver may destroy the stream: nothing here touches it afterwards.
        callback(q, info, events);
    }
}

FSEventStream::FSEventStream(const QStringList &paths, Callback callback, ErrorCallback errorCallback, void *info)
    : d(std::make_unique<Private>(this, paths, callback, errorCallback, info))
{
}

FSEventStream::~FSEventStream()
{
    stop();
}

void FSEventStream::setReadyCallback(ReadyCallback callback)
{
    d->readyCallback = callback;
}

bool FSEventStream::start()
{
    if (isRunning()) {
        return true;
    }
    d->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (d->fd < 0) {
        qCWarning(lcFSEventStream) << "Cannot open a file-system event queue:" << ::strerror(errno);
        d->reportError(Error::CannotStart, d->roots.value(0));
        return false;
    }
    d->notifier = new QSocketNotifier(d->fd, QSocketNotifier::Read);
    QObject::connect(d->notifier, &QSocketNotifier::activated, d->notifier, [this, notifier = d->notifier] {
        // The receiver may destroy the stream: after the read, nothing here touches it.
        dispatchingNotifiers.append(notifier);
        d->readEvents();
        dispatchingNotifiers.removeLast();
    });
    d->pathCheck = new QTimer(d->notifier);
    d->pathCheck->setInterval(pathCheckIntervalMs);
    QObject::connect(d->pathCheck, &QTimer::timeout, d->notifier, [this] { checkPaths(); });
    d->pathCheck->start();
    d->ready = false;
    d->alive = std::make_shared<bool>(true);
    d->faultAtStart = currentAddWatchFault();
    d->stopping = false;
    d->stopRequested = false;
    d->walks.clear();
    d->walks.push_back({Private::Walk::Start, d->roots, fsEventFileClockNs()});
    d->walker = std::thread(&Private::walkLoop, d.get(), d->alive);
    return true;
}

void FSEventStream::stop()
{
    if (d->walker.joinable()) {
        {
            std::lock_guard lock(d->mutex);
            d->stopping = true;
        }
        d->stopRequested = true;
        d->wake.notify_all();
        d->walker.join();
    }
    if (d->alive) {
        *d->alive = false; // walk results still queued are dropped
        d->alive.reset();
    }
    if (d->notifier) {
        d->pathCheck->stop(); // goes with the notifier
        d->pathCheck = nullptr;
        d->notifier->setEnabled(false);
        d->notifier->disconnect();
        if (dispatchingNotifiers.contains(d->notifier)) {
            d->notifier->deleteLater(); // the sender of a slot that is still running
        } else {
            delete d->notifier;
        }
        d->notifier = nullptr;
    }
    if (d->fd >= 0) {
        ::close(d->fd); // releases every watch
        d->fd = -1;
    }
    std::lock_guard lock(d->mutex);
    d->walks.clear();
    d->directoryByWatch.clear();
    d->watchByDirectory.clear();
    d->rootIdentity.clear();
    d->lostRoots.clear();
    d->ready = false;
}

bool FSEventStream::isRunning() const
{
    return d->fd >= 0;
}

bool FSEventStream::isReady() const
{
    return isRunning() && d->ready;
}

QStringList FSEventStream::unwatchedPaths() const
{
    QStringList result;
    {
        std::lock_guard lock(d->mutex);
        result = d->lostRoots.values();
    }
    result.sort();
    return result;
}

void FSEventStream::checkPaths()
{
    if (!isRunning()) {
        return;
    }
    EventList events;
    d->checkRootIdentities(events);
    d->rewatchRoots(events);
    if (events.isEmpty() || !d->callback) {
        return;
    }
    // The receiver may destroy the stream: nothing here touches it afterwards.
    dispatchingNotifiers.append(d->notifier);
    const auto finish = qScopeGuard([] { dispatchingNotifiers.removeLast(); });
    d->callback(this, d->info, events);
}

int FSEventStream::watchCount() const
{
    std::lock_guard lock(d->mutex);
    return int(d->directoryByWatch.size());
}

QStringList FSEventStream::watchedDirectories() const
{
    QStringList result;
    {
        std::lock_guard lock(d->mutex);
        result = d->directoryByWatch.values();
    }
    result.sort();
    return result;
}

quint32 FSEventStream::flagsForSystemMask(quint32 mask)
{
    quint32 flags = None;
    if (mask & IN_Q_OVERFLOW) {
        flags |= KernelDropped;
    }
    if (mask & IN_CREATE) {
        flags |= ItemCreated;
    }
    if (mask & (IN_DELETE | IN_DELETE_SELF)) {
        flags |= ItemRemoved;
    }
    if (mask & IN_ATTRIB) {
        flags |= ItemInodeMetaMod;
    }
    if (mask & (IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF)) {
        flags |= ItemRenamed;
    }
    if (mask & (IN_MODIFY | IN_CLOSE_WRITE)) {
        flags |= ItemModified;
    }
    if (flags & (ItemCreated | ItemRemoved | ItemInodeMetaMod | ItemRenamed | ItemModified)) {
        flags |= (mask & IN_ISDIR) ? ItemIsDir : ItemIsFile;
    }
    return flags;
}

void FSEventStream::injectRawEventsForTesting(const QByteArray &buffer)
{
    d->handleBuffer(buffer.constData(), buffer.size());
}

void FSEventStream::setAddWatchFaultForTesting(AddWatchFault fault)
{
    std::lock_guard lock(fsEventFaultMutex());
    addWatchFault() = std::move(fault);
}

} // namespace Vyn
