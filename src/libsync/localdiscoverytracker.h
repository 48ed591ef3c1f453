#pragma once

#include "syncfileitemfwd.h"

#include <QObject>
#include <QSet>
#include <QString>

// The meta-object code registers Vyn::SyncFileItemPtr, for which it needs the whole class.
Q_MOC_INCLUDE("syncfileitem.h")

namespace Vyn {

/**
 * Collects the local paths that changed, so that a sync can read just those from disk.
 *
 * A path touched at any time is read by a later partial discovery: paths touched during a
 * run are kept for the next one, and paths handed to a run are forgotten only when that
 * run succeeded (or its item completed without error).
 */
class LocalDiscoveryTracker : public QObject
{
    Q_OBJECT
public:
    explicit LocalDiscoveryTracker(QObject *parent = nullptr);

    /// Records a folder-relative path for the next partial local discovery.
    void addTouchedPath(const QString &relativePath);
    /// The paths for the next partial discovery.
    [[nodiscard]] QSet<QString> localDiscoveryPaths() const { return _localDiscoveryPaths; }

    /// A run with a full local discovery starts: it reads everything.
    void startSyncFullDiscovery();
    /// A run with a partial discovery starts: it reads the collected paths.
    void startSyncPartialDiscovery();

public Q_SLOTS:
    void slotItemCompleted(const SyncFileItemPtr &item);
    void slotSyncFinished(bool success);

private:
    QSet<QString> _localDiscoveryPaths; ///< for the next run
    QSet<QString> _previousLocalDiscoveryPaths; ///< handed to the running one
};

} // namespace Vyn
