#include "fseventstream.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QSocketNotifier>

#include <sys/inotify.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {
Q_LOGGING_CATEGORY(lcFSEventStream, "holvane.platform.fsevents", QtInfoMsg)

constexpr quint32 watchMask = IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY
    | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// Large enough for many events per read; one read is one batch.
constexpr qsizetype readBufferSize = 64 * 1024;

Vyn::FSEventStream::AddWatchFault &addWatchFault()
{
    static Vyn::FSEventStream::AddWatchFault fault;
    return fault;
}

// The notifiers whose activated() slot is running on this thread, innermost last: such a notifier
// must outlive the slot, so a stream stopped from inside its own callback deletes it later.
thread_local QList<const QSocketNotifier *> dispatchingNotifiers;

bool isSameOrBelow(const QString &path, const QString &directory)
{
    return path == directory
        || (path.size() > directory.size() && path.startsWith(directory) && path.at(directory.size()) == QLatin1Char('/'));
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

    void readEvents();
    void handleBuffer(const char *data, qsizetype size);
    // Watches `directory` and every directory below it; false once the watch limit is reached.
    bool addTree(const QString &directory);
    // Returns false and reports the limit when the system refuses more watches.
    bool addWatch(const QString &directory);
    void removeTree(const QString &directory);
    void forgetWatch(int wd);
    void rescan();
    void reportError(Error error, const QString &path);

    FSEventStream *q;
    QStringList roots;
    Callback callback;
    ErrorCallback errorCallback;
    void *info;
    int fd = -1;
    QSocketNotifier *notifier = nullptr; // owned
    QHash<int, QString> directoryByWatch;
    QHash<QString, int> watchByDirectory;
};

void FSEventStream::Private::reportError(Error error, const QString &path)
{
    if (errorCallback) {
        errorCallback(q, info, error, path);
    }
}

bool FSEventStream::Private::addWatch(const QString &directory)
{
    int wd = -1;
    int error = 0;
    if (const auto &fault = addWatchFault(); fault && (error = fault(directory)) != 0) {
        wd = -1;
    } else {
        wd = inotify_add_watch(fd, QFile::encodeName(directory).constData(), watchMask);
        error = wd < 0 ? errno : 0;
    }
    if (wd < 0) {
        if (error == ENOSPC || error == ENOMEM) {
            qCWarning(lcFSEventStream) << "Cannot watch" << directory << "for changes: the limit of watched directories is reached";
            reportError(Error::WatchLimitReached, directory);
            return false;
        }
        // Gone in the meantime, not a directory or not readable: nothing there to watch.
        qCDebug(lcFSEventStream) << "Cannot watch" << directory << ::strerror(error);
        return true;
    }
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

bool FSEventStream::Private::addTree(const QString &directory)
{
    if (!addWatch(directory)) {
        return false;
    }
    QDirIterator it(directory, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (it.fileInfo().isSymLink()) {
            continue;
        }
        if (!addWatch(it.filePath())) {
            return false;
        }
    }
    return true;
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

void FSEventStream::Private::rescan()
{
    // Events were lost: directories may have appeared, moved or gone without a word.
    for (const QString &root : std::as_const(roots)) {
        if (!addTree(root)) {
            break;
        }
    }
    QList<int> stale;
    for (auto it = directoryByWatch.cbegin(); it != directoryByWatch.cend(); ++it) {
        if (watchByDirectory.value(it.value(), -1) != it.key() || !QFileInfo(it.value()).isDir()) {
            stale.append(it.key());
        }
    }
    for (const int wd : std::as_const(stale)) {
        forgetWatch(wd);
        inotify_rm_watch(fd, wd);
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
    bool overflow = false;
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
        if (raw.mask & IN_IGNORED) {
            forgetWatch(raw.wd);
            continue;
        }
        const QString directory = directoryByWatch.value(raw.wd);
        if (directory.isEmpty()) {
            continue; // a watch dropped a moment ago
        }
        const QString fileName = QFile::decodeName(QByteArray(name, qsizetype(::strnlen(name, nameCapacity))));

        if (fileName.isEmpty()) {
            // The watched directory itself. Its parent reports the removal or move of a
            // subdirectory; only for a watched root is this the one report.
            if ((raw.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) && roots.contains(directory)) {
                events.append({directory, (flagsForSystemMask(raw.mask) & ~quint32(ItemIsFile)) | ItemIsDir});
            }
            continue;
        }

        const QString path = directory + QLatin1Char('/') + fileName;
        if (raw.mask & IN_ISDIR) {
            if (raw.mask & IN_MOVED_FROM) {
                removeTree(path);
            } else if (raw.mask & (IN_CREATE | IN_MOVED_TO)) {
                addTree(path);
            }
        }
        if (const quint32 flags = flagsForSystemMask(raw.mask); flags != None) {
            events.append({path, flags});
        }
    }

    if (overflow) {
        qCWarning(lcFSEventStream) << "File-system events were lost; watching" << roots << "afresh";
        rescan();
        events.append({roots.value(0), KernelDropped});
    }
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
    for (const QString &root : std::as_const(d->roots)) {
        if (!d->addTree(root)) {
            break;
        }
    }
    qCDebug(lcFSEventStream) << "Watching" << d->roots << "with" << d->directoryByWatch.size() << "watches";
    return true;
}

void FSEventStream::stop()
{
    if (d->notifier) {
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
    d->directoryByWatch.clear();
    d->watchByDirectory.clear();
}

bool FSEventStream::isRunning() const
{
    return d->fd >= 0;
}

int FSEventStream::watchCount() const
{
    return int(d->directoryByWatch.size());
}

QStringList FSEventStream::watchedDirectories() const
{
    QStringList result = d->directoryByWatch.values();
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
    addWatchFault() = std::move(fault);
}

} // namespace Vyn
