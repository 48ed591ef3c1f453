#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace Vyn {

/**
 * A stream of file-system events below one or more directories, delivered in batches.
 *
 * Every directory below the watched paths is watched, including those created or moved in later;
 * watches of removed or moved-out directories are dropped. Batches are delivered on the thread
 * that started the stream, from its event loop, one batch per read of the system's queue. When
 * the system loses events (its queue overflowed), a batch with a single event for the watched
 * path carrying EventFlag::KernelDropped is delivered and every directory is watched again.
 *
 * The directories are walked and watched on a thread of the stream's own, so that start() returns
 * at once however large the tree is; isReady() turns true, and the ready callback runs, once the
 * walk is done. Entries that changed after start() while their directory was not watched yet
 * (as their times tell) are reported as a batch of their own when the walk is done, so nothing
 * changed meanwhile goes unseen; hidden entries (names starting with ".") and what lies below them
 * are watched but not reported that way. A directory created or moved in later is reported by its
 * event and walked the same way: what it holds when the event arrives is the receiver's to look at,
 * what changes in it afterwards until it is watched comes after the walk.
 *
 * A watched path is followed as a path, not as the directory that happened to be there: when
 * that directory is moved away or deleted (also when a folder above it is moved), every watch
 * below it is dropped at once, so that nothing done in the moved tree is ever reported as a change
 * at the path, and a batch with an event carrying EventFlag::RootChanged for the path is
 * delivered. Once a directory is there again, it is walked and watched like at start() and
 * another RootChanged event for the path is delivered. Until then the path is among
 * unwatchedPaths(). The paths are looked at with every batch and every few seconds (checkPaths()).
 *
 * The flags keep the values of the platform this stream stands in for, so that code written
 * against them reads the same everywhere.
 */
class FSEventStream
{
public:
    enum EventFlag : quint32 {
        None = 0x0,
        MustScanSubDirs = 0x1,
        UserDropped = 0x2,
        KernelDropped = 0x4,
        RootChanged = 0x20,
        ItemCreated = 0x100,
        ItemRemoved = 0x200,
        ItemInodeMetaMod = 0x400,
        ItemRenamed = 0x800,
        ItemModified = 0x1000,
        ItemIsFile = 0x10000,
        ItemIsDir = 0x20000,
        ItemCloned = 0x400000,
    };

    struct Event
    {
        QString path; // absolute
        quint32 flags = None;
    };
    using EventList = QList<Event>;

    enum class Error {
        /// The system's limit on watched directories is reached: changes below `path` go unseen.
        WatchLimitReached,
        /// The stream could not be started at all (no event queue could be opened).
        CannotStart,
    };

    /// Receives one batch; `info` is the pointer given to the constructor.
    using Callback = void (*)(FSEventStream *stream, void *info, const EventList &events);
    /// Receives an error; `path` is the directory concerned (the watched path for CannotStart).
    using ErrorCallback = void (*)(FSEventStream *stream, void *info, Error error, const QString &path);

    /// Tells that every directory below the watched paths is watched (see isReady()).
    using ReadyCallback = void (*)(FSEventStream *stream, void *info);

    FSEventStream(const QStringList &paths, Callback callback, ErrorCallback errorCallback, void *info);
    ~FSEventStream();
    FSEventStream(const FSEventStream &) = delete;
    FSEventStream &operator=(const FSEventStream &) = delete;

    /// Called, on the thread that started the stream, when the walk started by start() is done.
    void setReadyCallback(ReadyCallback callback);

    /// Starts watching and returns at once: the tree is walked on the stream's own thread. False
    /// (after an error callback) when the stream could not start.
    [[nodiscard]] bool start();
    /// Stops watching and releases every watch; no callback comes afterwards.
    void stop();
    [[nodiscard]] bool isRunning() const;
    /// Whether the walk started by start() is done: every directory below the paths is watched.
    [[nodiscard]] bool isReady() const;

    /// The watched paths at which no directory is watched right now: the one watched was moved away
    /// or deleted, and none is there again yet (or none was there at start()).
    [[nodiscard]] QStringList unwatchedPaths() const;
    /// Looks whether each watched path still leads to the directory watched there, and watches a
    /// directory that appeared at a path left unwatched; delivers a batch for what changed. Runs
    /// every few seconds on its own while the stream runs.
    void checkPaths();

    /// The number of directories watched right now.
    [[nodiscard]] int watchCount() const;
    [[nodiscard]] QStringList watchedDirectories() const;

    /// The event flags for one raw event mask of the system's change queue.
    [[nodiscard]] static quint32 flagsForSystemMask(quint32 mask);

    /// Handles `buffer` as if it had been read from the system's queue (one batch).
    void injectRawEventsForTesting(const QByteArray &buffer);
    /// Returns, for a directory about to be watched, an error number to fail with (0: watch it).
    using AddWatchFault = std::function<int(const QString &directory)>;
    /// Makes adding watches fail as `fault` says, for every stream; an empty function ends it.
    /// A stream started while a fault is set keeps to it when the fault is ended (its walk may
    /// run later), until another one is set. `fault` runs on the stream's walking thread.
    static void setAddWatchFaultForTesting(AddWatchFault fault);

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Vyn
