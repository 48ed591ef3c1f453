#pragma once

#include "platform/fsevents/fseventstream.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace Vyn {

class FolderWatcher;

/**
 * The watcher's link to the file-system event stream: one stream on the folder's root, each
 * batch turned into a list of changed paths (folders widened to everything below them) for
 * FolderWatcher::changeDetected. When events were lost, the whole tree is reported instead.
 *
 * When the folder at the root is moved away or deleted, every change until one is there again
 * (and is watched) goes unseen: the watcher asks for a full local discovery at both ends, and
 * reports the whole new tree once it is watched.
 *
 * The folder's own journal and probe files never appear: this process writes them all the time
 * and the system cannot leave out a process's own changes.
 */
class FolderWatcherPrivate
{
public:
    FolderWatcherPrivate(FolderWatcher *parent, const QString &path);
    ~FolderWatcherPrivate();
    FolderWatcherPrivate(const FolderWatcherPrivate &) = delete;
    FolderWatcherPrivate &operator=(const FolderWatcherPrivate &) = delete;

    void startWatching();
    [[nodiscard]] QStringList addCoalescedPaths(const QStringList &paths) const;
    void doNotifyParent(const QStringList &paths);
    void notifyAll();

    /// Handles one batch of the stream (also reached through callback()).
    void handleEvents(const FSEventStream::EventList &events);
    void handleStreamError(FSEventStream::Error error, const QString &path);

    /// Whether `path` is one of the files the client itself keeps in the folder `root`: the
    /// journal (".sync_*.db" with its companions) or a probe file.
    [[nodiscard]] static bool isInternalFile(const QString &root, const QString &path);

    [[nodiscard]] int watchCount() const;
    /// False while no folder is watched at the root: the one watched was moved away or deleted,
    /// and none is there again yet.
    [[nodiscard]] bool isWatchingRoot() const;
    /// The stream, for tests that feed it raw events.
    [[nodiscard]] FSEventStream *stream() const { return _stream.get(); }

    /// False while the stream still walks the tree to watch every folder below the root.
    bool _ready = false;

private:
    FolderWatcher *_parent;
    QString _folder; // as given, may end in "/"
    QString _root; // cleaned, without a trailing "/"
    std::unique_ptr<FSEventStream> _stream;
    bool _reportedLimit = false;
};

/// The stream's batch callback; `info` is the FolderWatcherPrivate.
void callback(FSEventStream *stream, void *info, const FSEventStream::EventList &events);

} // namespace Vyn
