#include "localdiscoverytracker.h"

#include "syncfileitem.h"

#include <QLoggingCategory>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcLocalDiscoveryTracker, "holvane.sync.localdiscoverytracker", QtInfoMsg)
} // namespace

LocalDiscoveryTracker::LocalDiscoveryTracker(QObject *parent)
    : QObject(parent)
{
}

void LocalDiscoveryTracker::addTouchedPath(const QString &relativePath)
{
    qCDebug(lcLocalDiscoveryTracker) << "inserted touched path" << relativePath;
    _localDiscoveryPaths.insert(relativePath);
}

void LocalDiscoveryTracker::startSyncFullDiscovery()
{
    // Everything is read from disk, so nothing collected so far is needed any more; paths
    // touched from now on still go to the next run.
    _localDiscoveryPaths.clear();
    _previousLocalDiscoveryPaths.clear();
    qCDebug(lcLocalDiscoveryTracker) << "full discovery";
}

void LocalDiscoveryTracker::startSyncPartialDiscovery()
{
    _previousLocalDiscoveryPaths = std::move(_localDiscoveryPaths);
    _localDiscoveryPaths.clear();
    qCDebug(lcLocalDiscoveryTracker) << "partial discovery with" << _previousLocalDiscoveryPaths.size() << "paths";
}

void LocalDiscoveryTracker::slotItemCompleted(const SyncFileItemPtr &item)
{
    if (!item)
        return;
    // A path whose item went through cleanly need not be read again; failed ones stay.
    const bool clean = item->_status == SyncFileItem::Success || item->_status == SyncFileItem::NoStatus
        || item->_status == SyncFileItem::FileIgnored;
    if (clean && item->_instruction != InstructionNone) {
        _previousLocalDiscoveryPaths.remove(item->_file);
        if (!item->_renameTarget.isEmpty())
            _previousLocalDiscoveryPaths.remove(item->_renameTarget);
    } else if (!clean) {
        _localDiscoveryPaths.insert(item->_file);
    }
}

void LocalDiscoveryTracker::slotSyncFinished(bool success)
{
    if (!success) {
        // The run may not have read everything it was given: give it all to the next one.
        _localDiscoveryPaths.unite(_previousLocalDiscoveryPaths);
        qCDebug(lcLocalDiscoveryTracker) << "sync failed, keeping" << _localDiscoveryPaths.size() << "paths";
    }
    _previousLocalDiscoveryPaths.clear();
}

} // namespace Vyn
