/*
 * Derives a badge status for paths from the engine's run signals, local file changes and the
 * journal. Discovery and touches put paths into the syncing sets, completion takes them out and
 * records or clears a problem, and per-folder counters carry both facts up to the root. Item and
 * run events do not emit directly: they fill a queue or the set of finished paths, which a
 * zero-interval timer drains in short slices. The status is computed when a path is announced, not
 * when it is queued. The sets and their counters must change together, so edits go through the
 * mark, unmark and problem helpers.
 */
#include "syncfilestatustracker.h"

#include "csync/excludedfiles.h"
#include "csync/syncjournaldb.h"
#include "syncengine.h"
#include "syncfileitem.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QPointer>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcStatusTracker, "holvane.sync.statustracker", QtInfoMsg)

/// How long one slice of queued announcements may hold up the thread.
constexpr qint64 statusTrackerSliceMs = 8;

// "a/b/c" gives "a/b", and "a" gives "", the root. The root is its own parent, so a loop climbing
// with this function must stop at the empty path itself.
QString parentOf(const QString &path)
{
    const auto slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

/// Adds @p delta to the count of every folder above @p path, up to the root.
void countAbove(QHash<QString, int> &counts, const QString &path, int delta)
{
    // The root has no folder above it; without this return it would be counted as lying below
    // itself.
    if (path.isEmpty())
        return;
    QString folder = path;
    // The condition is tested after the body so that the root is counted too: "a/b/c.txt" changes
    // "a/b", "a" and "".
    do {
        folder = parentOf(folder);
        auto it = counts.find(folder);
        if (it == counts.end())
            it = counts.insert(folder, 0);
        *it += delta;
        // Folders with nothing left below them are dropped, which keeps the hash as small as the
        // set of affected folders. A missing entry reads as 0.
        if (*it <= 0)
            counts.erase(it);
    } while (!folder.isEmpty());
}

SyncFileStatus::SyncFileStatusTag tagForCompleted(const SyncFileItem &item)
{
    switch (item._status) {
    case SyncFileItem::NoStatus:
    case SyncFileItem::Success:
        return SyncFileStatus::StatusUpToDate;
    case SyncFileItem::FileIgnored:
        return SyncFileStatus::StatusExcluded;
    case SyncFileItem::FatalError:
    case SyncFileItem::NormalError:
    case SyncFileItem::InsufficientRemoteStorage:
    case SyncFileItem::FileLocked:
    case SyncFileItem::DetailError:
        return SyncFileStatus::StatusError;
    // Conflicts, restorations, soft and blacklisted errors and the file name problems end up here
    // as warnings.
    default:
        return SyncFileStatus::StatusWarning;
    }
}
} // namespace

SyncFileStatusTracker::SyncFileStatusTracker(SyncEngine *syncEngine)
    : QObject(nullptr)
    , _syncEngine(syncEngine)
{
    _announceTimer.setSingleShot(true);
    _announceTimer.setInterval(0);
    connect(&_announceTimer, &QTimer::timeout, this, &SyncFileStatusTracker::announceQueued);
    connect(syncEngine, &SyncEngine::started, this, &SyncFileStatusTracker::slotSyncStarted);
    connect(syncEngine, &SyncEngine::itemDiscovered, this, &SyncFileStatusTracker::slotItemDiscovered);
    connect(syncEngine, &SyncEngine::itemCompleted, this, &SyncFileStatusTracker::slotItemCompleted);
    connect(syncEngine, &SyncEngine::finished, this, &SyncFileStatusTracker::slotSyncFinished);
}

SyncFileStatusTracker::~SyncFileStatusTracker() = default;

QString SyncFileStatusTracker::absolutePath(const QString &relativePath) const
{
    QString root = _syncEngine->localPath();
    if (relativePath.isEmpty()) {
        // The size check keeps a root of "/" from becoming an empty path.
        if (root.size() > 1 && root.endsWith(QLatin1Char('/')))
            root.chop(1);
        return root;
    }
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    return root + relativePath;
}

bool SyncFileStatusTracker::hasSyncingBelow(const QString &relativePath) const
{
    return _syncingBelow.value(relativePath) > 0;
}

bool SyncFileStatusTracker::hasProblemBelow(const QString &relativePath) const
{
    return _problemsBelow.value(relativePath) > 0;
}

void SyncFileStatusTracker::markSyncing(QSet<QString> &set, const QString &relativePath)
{
    // A path counts once per set, so a repeated call must not raise the folder counters again. A
    // path in both _syncing and _dirty counts twice and needs both removals before its folders are
    // released.
    if (set.contains(relativePath))
        return;
    set.insert(relativePath);
    countAbove(_syncingBelow, relativePath, 1);
}

void SyncFileStatusTracker::unmarkSyncing(QSet<QString> &set, const QString &relativePath)
{
    if (set.remove(relativePath))
        countAbove(_syncingBelow, relativePath, -1);
}

void SyncFileStatusTracker::setProblem(const QString &relativePath, SyncFileStatus::SyncFileStatusTag tag)
{
    // Dropping the old entry first takes back its share of the counters; replacing a warning with
    // an error would otherwise count the path twice.
    removeProblem(relativePath);
    _problems.insert(relativePath, tag);
    if (tag != SyncFileStatus::StatusExcluded)
        countAbove(_problemsBelow, relativePath, 1);
}

void SyncFileStatusTracker::removeProblem(const QString &relativePath)
{
    const auto it = _problems.constFind(relativePath);
    if (it == _problems.cend())
        return;
    if (it.value() != SyncFileStatus::StatusExcluded)
        countAbove(_problemsBelow, relativePath, -1);
    _problems.erase(it);
}

SyncFileStatus SyncFileStatusTracker::fileStatus(const QString &relativePathIn)
{
    QString relativePath = relativePathIn;
    // The sets and counters hold paths without a trailing slash, so "Docs/" has to be looked up as
    // "Docs".
    while (relativePath.endsWith(QLatin1Char('/')))
        relativePath.chop(1);
    return statusOf(relativePath, true);
}

SyncFileStatus SyncFileStatusTracker::statusOf(const QString &relativePath, bool checkExclusion)
{
    if (checkExclusion && !relativePath.isEmpty()) {
        if (SyncJournalDb::isJournalFileName(relativePath))
            return SyncFileStatus::StatusExcluded;
        if (_syncEngine->excludedFiles().isExcluded(absolutePath(relativePath), _syncEngine->localPath(),
                                                     _syncEngine->ignoreHiddenFiles()))
            return SyncFileStatus::StatusExcluded;
    }

    // Syncing is tested before problems, so a path that failed in an earlier run shows as syncing
    // while it is tried again, and so do the folders above it.
    if (_syncing.contains(relativePath) || _dirty.contains(relativePath) || hasSyncingBelow(relativePath))
        return SyncFileStatus::StatusSync;

    if (const auto it = _problems.constFind(relativePath); it != _problems.cend())
        return it.value();
    if (hasProblemBelow(relativePath))
        return SyncFileStatus::StatusWarning;

    // The root is answered without asking the journal; at this point nothing below it is syncing
    // or has a problem.
    if (relativePath.isEmpty())
        return SyncFileStatus::StatusUpToDate;

    // Asked for every item a run completes: only what the badge needs is read of the record.
    auto *journal = _syncEngine->journal();
    const auto record = journal ? journal->fileRecordShareState(relativePath.toUtf8()) : std::nullopt;
    if (record && record->exists) {
        SyncFileStatus status(SyncFileStatus::StatusUpToDate);
        status.setShared(record->isShared);
        return status;
    }
    return SyncFileStatus::StatusNone;
}

void SyncFileStatusTracker::slotPathTouched(const QString &fileName)
{
    QString root = _syncEngine->localPath();
    // With the slash appended, a root "/home/u/Sync" does not match a file in "/home/u/Sync2".
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    if (!fileName.startsWith(root))
        return;
    const QString relative = fileName.mid(root.size());
    if (relative.isEmpty() || _dirty.contains(relative))
        return;
    markSyncing(_dirty, relative);
    // This signal bypasses announce(), so the remembered status is updated here. Otherwise a later
    // folder announcement would be compared with a status that is no longer the last one sent.
    if (const auto announced = _announcedFolders.find(relative); announced != _announcedFolders.end())
        *announced = SyncFileStatus(SyncFileStatus::StatusSync);
    Q_EMIT fileStatusChanged(fileName, SyncFileStatus::StatusSync);
}

void SyncFileStatusTracker::slotSyncStarted()
{
    _announcedFolders.clear();
    // The loop runs over a copy because unmarkSyncing() removes from _syncing itself. _dirty is
    // left alone: paths touched before the run stay syncing until they complete or the run
    // finishes.
    const QSet<QString> wasSyncing = _syncing;
    for (const auto &path : wasSyncing)
        unmarkSyncing(_syncing, path);
}

void SyncFileStatusTracker::slotItemDiscovered(const SyncFileItemPtr &item)
{
    if (!item || item->_instruction == InstructionNone || item->_instruction == InstructionIgnore)
        return;
    markSyncing(_syncing, item->_file);
    announceWithParents(item->_file, false);
}

void SyncFileStatusTracker::slotItemCompleted(const SyncFileItemPtr &item)
{
    if (!item)
        return;
    unmarkSyncing(_syncing, item->_file);
    unmarkSyncing(_dirty, item->_file);
    const auto tag = tagForCompleted(*item);
    if (tag == SyncFileStatus::StatusUpToDate)
        removeProblem(item->_file);
    else
        setProblem(item->_file, tag);
    if (!item->_renameTarget.isEmpty() && item->_renameTarget != item->_file) {
        removeProblem(item->_file);
        announceWithParents(item->_renameTarget);
    }
    announceWithParents(item->_file, false);
}

void SyncFileStatusTracker::slotSyncFinished()
{
    // Whatever the run did not complete is no longer being synced.
    QSet<QString> wasSyncing = std::move(_syncing);
    wasSyncing.unite(_dirty);
    _syncing.clear();
    _dirty.clear();
    // Both sets are empty now, so all counts are zero and clearing replaces an unmark for each
    // path.
    _syncingBelow.clear();
    if (_finishedPaths.isEmpty()) {
        // Many paths would hold up the thread: they are announced from the event loop.
        _finishedPaths = std::move(wasSyncing);
        _nextFinished = _finishedPaths.begin();
        _finishedFolders.clear();
        if (!_finishedPaths.isEmpty() && !_announceTimer.isActive())
            _announceTimer.start();
    } else {
        // The paths of an earlier run are still being announced.
        for (const auto &path : std::as_const(wasSyncing))
            announceWithParents(path, true);
    }
    qCDebug(lcStatusTracker) << "run finished;" << _problems.size() << "paths with problems";
}

void SyncFileStatusTracker::announce(const QString &relativePath, bool checkExclusion, bool folderAbove)
{
    const SyncFileStatus status = statusOf(relativePath, checkExclusion);
    const auto announced = _announcedFolders.find(relativePath);
    if (announced != _announcedFolders.end()) {
        // Only announcements made purely as a folder above are suppressed. A path announced for
        // its own sake is emitted even when its status is unchanged.
        if (folderAbove && *announced == status)
            return;
        *announced = status;
    } else if (folderAbove) {
        _announcedFolders.insert(relativePath, status);
    }
    // The emit stays last because a receiver may delete this object; announceQueued() checks for
    // that before it goes on.
    Q_EMIT fileStatusChanged(absolutePath(relativePath), status);
}

void SyncFileStatusTracker::announceWithParents(const QString &relativePath, bool checkExclusion)
{
    // A path still queued is announced later with the status it has then: queued once is enough.
    QString path = relativePath;
    bool folderAbove = false;
    while (true) {
        queueAnnouncement(path, checkExclusion, folderAbove);
        if (path.isEmpty())
            break;
        path = parentOf(path);
        folderAbove = true;
    }
}

void SyncFileStatusTracker::queueAnnouncement(const QString &relativePath, bool checkExclusion, bool folderAbove)
{
    const auto it = _queued.find(relativePath);
    if (it == _queued.end()) {
        _queued.insert(relativePath, {checkExclusion, folderAbove});
        _queuedOrder.push_back(relativePath);
    } else {
        // Merged requests keep the stronger demand: one caller wanting the exclude check is enough
        // to make it, and one caller announcing the path itself makes it more than a folder above.
        it->checkExclusion = it->checkExclusion || checkExclusion;
        it->folderAbove = it->folderAbove && folderAbove;
    }
    if (!_announceTimer.isActive())
        _announceTimer.start();
}

void SyncFileStatusTracker::announceQueued()
{
    QElapsedTimer slice;
    slice.start();
    const QPointer<SyncFileStatusTracker> guard(this);
    while (true) {
        // The queue goes first, so folders queued for one finished path are announced before the
        // next finished path is taken.
        if (!_queuedOrder.empty()) {
            const QString path = std::move(_queuedOrder.front());
            _queuedOrder.pop_front();
            // The entry is removed before the signal goes out, so a receiver that causes the same
            // path to be queued again gets a new announcement.
            const QueuedAnnouncement queued = _queued.take(path);
            announce(path, queued.checkExclusion, queued.folderAbove);
        } else if (!_finishedPaths.isEmpty()) {
            const QString path = *_nextFinished;
            // The path is erased before it is announced, and the iterator moves on with it;
            // starting from begin() each time would mean searching past the emptied part of the
            // hash again.
            _nextFinished = _finishedPaths.erase(_nextFinished);
            // The folders above it once for all paths of the run, after it.
            for (QString folder = path; !folder.isEmpty();) {
                folder = parentOf(folder);
                // A known folder had its parents added along with it, so the climb can stop. After
                // "a/b/x", the path "a/b/y" adds nothing, and "a/c/z" adds only "a/c".
                if (_finishedFolders.contains(folder))
                    break;
                _finishedFolders.insert(folder);
                queueAnnouncement(folder, true, true);
            }
            if (const auto queued = _queued.find(path); queued != _queued.end())
                *queued = {true, false}; // announced from the queue
            else
                announce(path, true, false);
        } else {
            _finishedFolders.clear();
            return;
        }
        // If a receiver deleted the tracker, no member may be touched any more, the timer
        // included.
        if (!guard)
            return;
        // Checked after the work, so each slice makes progress even when a single announcement
        // takes longer than the limit.
        if (slice.elapsed() >= statusTrackerSliceMs)
            break;
    }
    // The timer is single-shot and has to be started again for the rest, unless a receiver has
    // already caused that.
    if (!_announceTimer.isActive())
        _announceTimer.start();
}

} // namespace Vyn
