#include "syncfilestatustracker.h"

#include "csync/excludedfiles.h"
#include "csync/syncjournaldb.h"
#include "syncengine.h"

#include <QLoggingCategory>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcStatusTracker, "holvane.sync.statustracker", QtInfoMsg)

bool isBelow(const QString &path, const QString &parent)
{
    return parent.isEmpty() || path.startsWith(parent + QLatin1Char('/'));
}

QString parentOf(const QString &path)
{
    const auto slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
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
    default:
        return SyncFileStatus::StatusWarning;
    }
}
} // namespace

SyncFileStatusTracker::SyncFileStatusTracker(SyncEngine *syncEngine)
    : QObject(nullptr)
    , _syncEngine(syncEngine)
{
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
    for (const auto *set : {&_syncing, &_dirty}) {
        for (const auto &path : *set) {
            if (isBelow(path, relativePath))
                return true;
        }
    }
    return false;
}

bool SyncFileStatusTracker::hasProblemBelow(const QString &relativePath) const
{
    for (auto it = _problems.cbegin(); it != _problems.cend(); ++it) {
        if (it.value() != SyncFileStatus::StatusExcluded && isBelow(it.key(), relativePath))
            return true;
    }
    return false;
}

SyncFileStatus SyncFileStatusTracker::fileStatus(const QString &relativePathIn)
{
    QString relativePath = relativePathIn;
    while (relativePath.endsWith(QLatin1Char('/')))
        relativePath.chop(1);

    if (!relativePath.isEmpty()) {
        if (SyncJournalDb::isJournalFileName(relativePath))
            return SyncFileStatus::StatusExcluded;
        if (_syncEngine->excludedFiles().isExcluded(absolutePath(relativePath), _syncEngine->localPath(),
                                                     _syncEngine->ignoreHiddenFiles()))
            return SyncFileStatus::StatusExcluded;
    }

    if (_syncing.contains(relativePath) || _dirty.contains(relativePath) || hasSyncingBelow(relativePath))
        return SyncFileStatus::StatusSync;

    if (const auto it = _problems.constFind(relativePath); it != _problems.cend())
        return it.value();
    if (hasProblemBelow(relativePath))
        return SyncFileStatus::StatusWarning;

    if (relativePath.isEmpty())
        return SyncFileStatus::StatusUpToDate;

    SyncJournalFileRecord rec;
    auto *journal = _syncEngine->journal();
    if (journal && journal->getFileRecord(relativePath, &rec) && rec.isValid()) {
        SyncFileStatus status(SyncFileStatus::StatusUpToDate);
        status.setShared(rec._isShared);
        return status;
    }
    return SyncFileStatus::StatusNone;
}

void SyncFileStatusTracker::slotPathTouched(const QString &fileName)
{
    QString root = _syncEngine->localPath();
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    if (!fileName.startsWith(root))
        return;
    const QString relative = fileName.mid(root.size());
    if (relative.isEmpty() || _dirty.contains(relative))
        return;
    _dirty.insert(relative);
    Q_EMIT fileStatusChanged(fileName, SyncFileStatus::StatusSync);
}

void SyncFileStatusTracker::slotSyncStarted()
{
    _syncing.clear();
}

void SyncFileStatusTracker::slotItemDiscovered(const SyncFileItemPtr &item)
{
    if (!item || item->_instruction == InstructionNone || item->_instruction == InstructionIgnore)
        return;
    _syncing.insert(item->_file);
    announceWithParents(item->_file);
}

void SyncFileStatusTracker::slotItemCompleted(const SyncFileItemPtr &item)
{
    if (!item)
        return;
    _syncing.remove(item->_file);
    _dirty.remove(item->_file);
    const auto tag = tagForCompleted(*item);
    if (tag == SyncFileStatus::StatusUpToDate)
        _problems.remove(item->_file);
    else
        _problems.insert(item->_file, tag);
    if (!item->_renameTarget.isEmpty() && item->_renameTarget != item->_file) {
        _problems.remove(item->_file);
        announceWithParents(item->_renameTarget);
    }
    announceWithParents(item->_file);
}

void SyncFileStatusTracker::slotSyncFinished()
{
    // Whatever the run did not complete is no longer being synced.
    const QSet<QString> wasSyncing = _syncing + _dirty;
    _syncing.clear();
    _dirty.clear();
    for (const auto &path : wasSyncing)
        announceWithParents(path);
    qCDebug(lcStatusTracker) << "run finished;" << _problems.size() << "paths with problems";
}

void SyncFileStatusTracker::announce(const QString &relativePath)
{
    Q_EMIT fileStatusChanged(absolutePath(relativePath), fileStatus(relativePath));
}

void SyncFileStatusTracker::announceWithParents(const QString &relativePath)
{
    QString path = relativePath;
    while (true) {
        announce(path);
        if (path.isEmpty())
            break;
        path = parentOf(path);
    }
}

} // namespace Vyn
