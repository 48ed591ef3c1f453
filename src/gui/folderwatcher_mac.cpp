/*
 * Runs one event stream on a folder's root and translates its batches into path lists for
 * FolderWatcher::changeDetected(). The stream gets plain functions plus a pointer to this object,
 * and these lead back into handleEvents(), handleStreamError() and the _ready flag. A batch is
 * first rid of the client's own files, then checked for signs that events were lost, and only then
 * reduced to content changes, with folders expanded to their contents. Stream errors end in
 * setUnreliable() on the parent.
 */
#include "folderwatcher_mac.h"

#include "folderwatcher.h"
#include "csync/filesystem.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>

namespace {
Q_LOGGING_CATEGORY(lcFolderWatcherBackend, "holvane.gui.folderwatcher", QtInfoMsg)

// Any of these in a batch means events were lost.
constexpr quint32 droppedEventsMask = Vyn::FSEventStream::MustScanSubDirs | Vyn::FSEventStream::UserDropped
    | Vyn::FSEventStream::KernelDropped;
constexpr quint32 contentChangeMask = Vyn::FSEventStream::ItemCreated | Vyn::FSEventStream::ItemRemoved
    | Vyn::FSEventStream::ItemInodeMetaMod | Vyn::FSEventStream::ItemRenamed | Vyn::FSEventStream::ItemModified
    | Vyn::FSEventStream::ItemCloned;

void errorCallback(Vyn::FSEventStream *, void *info, Vyn::FSEventStream::Error error, const QString &path)
{
    static_cast<Vyn::FolderWatcherPrivate *>(info)->handleStreamError(error, path);
}

void readyCallback(Vyn::FSEventStream *, void *info)
{
    static_cast<Vyn::FolderWatcherPrivate *>(info)->_ready = true;
}
} // namespace

namespace Vyn {

void callback(FSEventStream *, void *info, const FSEventStream::EventList &events)
{
    static_cast<FolderWatcherPrivate *>(info)->handleEvents(events);
}

FolderWatcherPrivate::FolderWatcherPrivate(FolderWatcher *parent, const QString &path)
    : _parent(parent)
    , _folder(path)
    , _root(QDir::cleanPath(path))
{
    // FolderWatcher::init() is still waiting for this constructor, so the parent's pointer to the
    // backend is null and its isReady() answers false during this call.
    startWatching();
}

FolderWatcherPrivate::~FolderWatcherPrivate() = default; // the stream stops and releases its watches

void FolderWatcherPrivate::startWatching()
{
    qCDebug(lcFolderWatcherBackend) << "FolderWatcherPrivate::startWatching()" << _folder;
    _ready = false;
    _stream = std::make_unique<FSEventStream>(QStringList{_root}, &callback, &errorCallback, this);
    // The stream walks the tree on a thread of its own and says when every folder is watched.
    _stream->setReadyCallback(&readyCallback);
    // The ready callback has to be set before this, or a walk that ends quickly could go unnoticed
    // and _ready would stay false.
    if (!_stream->start()) {
        qCWarning(lcFolderWatcherBackend) << "Cannot watch" << _folder << "for changes";
        _ready = true; // nothing to wait for
    }
}

bool FolderWatcherPrivate::isInternalFile(const QString &root, const QString &path)
{
    const QString cleanRoot = QDir::cleanPath(root);
    // The length test comes first because path.at() would read past the end when path is the root
    // itself. The separator test keeps siblings out: with root "/data/Sync", the path
    // "/data/Sync2/a" has '2' where '/' is required.
    if (path.size() <= cleanRoot.size() + 1 || !path.startsWith(cleanRoot) || path.at(cleanRoot.size()) != QLatin1Char('/')) {
        return false;
    }
    const QStringView name = QStringView(path).mid(cleanRoot.size() + 1);
    if (name.contains(QLatin1Char('/'))) {
        return false; // only the root holds the client's own files
    }
    if (name == QLatin1String(".holvanesync.log") || name == QLatin1String(".holvanepermissions.log")
        || name.startsWith(FileSystem::writeProbePrefix())) {
        return true;
    }
    if (!name.startsWith(QLatin1String(".sync_")) && !name.startsWith(QLatin1String("._sync_"))) {
        return false;
    }
    // At most one companion suffix is cut, then ".db" must remain at the end: ".sync_ab.db-wal"
    // becomes ".sync_ab.db" and matches, while ".sync_ab.txt" does not and is reported like any
    // other file.
    QStringView database = name;
    for (const QLatin1String suffix : {QLatin1String("-wal"), QLatin1String("-shm"), QLatin1String("-journal")}) {
        if (database.endsWith(suffix)) {
            database.chop(suffix.size());
            break;
        }
    }
    return database.endsWith(QLatin1String(".db"));
}

void FolderWatcherPrivate::handleEvents(const FSEventStream::EventList &events)
{
    qCDebug(lcFolderWatcherBackend) << "FolderWatcherPrivate::callback by the file-system event stream";

    bool anyOwn = false;
    FSEventStream::EventList relevant;
    relevant.reserve(events.size());
    for (const FSEventStream::Event &event : events) {
        if (isInternalFile(_root, event.path)) {
            anyOwn = true;
        } else {
            relevant.append(event);
        }
    }
    // Going on with an empty list would make changeDetected() store the empty set as the last one,
    // so a repeat of the set before it would no longer be recognised.
    if (relevant.isEmpty() && anyOwn) {
        return; // only the client's own writes: as if they had never been reported
    }

    // A single root change or loss replaces the batch's own paths, so this search must finish
    // before any are collected.
    for (const FSEventStream::Event &event : std::as_const(relevant)) {
        if (event.flags & FSEventStream::RootChanged) {
            // The folder went, or one is there again: nothing seen in between counts.
            if (isWatchingRoot()) {
                qCInfo(lcFolderWatcherBackend) << "Watching" << _folder << "again; looking at every file in it";
                Q_EMIT _parent->lostChanges();
                notifyAll();
            } else {
                qCWarning(lcFolderWatcherBackend) << "The folder" << _folder << "was moved away or deleted; its changes go unseen until it is there again";
                // There is no tree to list now; FolderWatcher::isReliable() stays false through
                // isWatchingRoot() until the root is watched again.
                Q_EMIT _parent->lostChanges();
            }
            return;
        }
        if (event.flags & droppedEventsMask) {
            // Whatever happened meanwhile is unknown, deletions included: ask for a full local
            // discovery, and report every entry as the folder may only look at reported paths.
            Q_EMIT _parent->lostChanges();
            notifyAll();
            return;
        }
    }

    QStringList paths;
    for (const FSEventStream::Event &event : std::as_const(relevant)) {
        if (event.flags & contentChangeMask) {
            paths.append(event.path);
        } else {
            qCDebug(lcFolderWatcherBackend) << "Ignoring non-content changes for" << event.path << event.flags;
        }
    }
    doNotifyParent(paths);
}

void FolderWatcherPrivate::handleStreamError(FSEventStream::Error error, const QString &path)
{
    if (_reportedLimit) {
        return;
    }
    // Not cleared again, so one error per backend object gets through; init() builds a new object
    // and starts afresh.
    _reportedLimit = true;
    switch (error) {
    case FSEventStream::Error::WatchLimitReached:
        qCWarning(lcFolderWatcherBackend) << "The limit of watched folders is reached at" << path;
        _parent->setUnreliable(FolderWatcher::tr("The system does not allow watching more folders for changes "
                                                 "(the limit of inotify watches is reached at \"%1\"). Raise the "
                                                 "limit fs.inotify.max_user_watches to have every change noticed at once.")
                                   .arg(QDir::toNativeSeparators(path)));
        break;
    case FSEventStream::Error::CannotStart:
        _parent->setUnreliable(FolderWatcher::tr("The system could not watch \"%1\" for changes.")
                                   .arg(QDir::toNativeSeparators(path)));
        break;
    }
}

// Needed because the list overload of changeDetected() does not look into folders itself. For the
// batch "a", "a/x", with x and y being files in folder a, the result is "a", "a/x", "a/y". A
// deleted path is no directory and stays as it is. Nested folders in one batch can add an entry
// twice; changeDetected() drops the duplicates.
QStringList FolderWatcherPrivate::addCoalescedPaths(const QStringList &paths) const
{
    QStringList result = paths;
    const QSet<QString> given(paths.cbegin(), paths.cend());
    for (const QString &path : paths) {
        const QFileInfo info(path);
        // A link is reported as itself: what it points to is not part of the folder.
        if (!info.isDir() || info.isSymLink()) {
            continue;
        }
        QDirIterator it(path, QDir::Files | QDir::AllDirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString entry = it.next();
            if (!given.contains(entry)) {
                result.append(entry);
            }
        }
    }
    return result;
}

void FolderWatcherPrivate::doNotifyParent(const QStringList &paths)
{
    _parent->changeDetected(addCoalescedPaths(paths));
}

void FolderWatcherPrivate::notifyAll()
{
    // Every non-hidden entry below the root; never the "." and ".." of a folder.
    QStringList paths;
    QDirIterator it(_root, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        paths.append(it.next());
    }
    _parent->changeDetected(paths);
}

bool FolderWatcherPrivate::isWatchingRoot() const
{
    // A stream that is absent or not running does not count as a lost root. The stream was given
    // _root alone, so an unwatched path can only mean the root.
    return !_stream || !_stream->isRunning() || _stream->unwatchedPaths().isEmpty();
}

int FolderWatcherPrivate::watchCount() const
{
    return _stream && _stream->isRunning() ? _stream->watchCount() : -1;
}

} // namespace Vyn
