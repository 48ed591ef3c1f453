#pragma once

#include "csync/syncjournalfilerecord.h"
#include "errorcategory.h"
#include "progressinfo.h"
#include "syncfileitem.h"
#include "syncrenamedetector.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>

namespace Vyn {

class DiscoveryPhase;
class Propagator;
class SyncJournalDb;
class SyncEngine;

/**
 * One real sync run of an engine: discovery of both sides, reconcile against the journal,
 * then propagation. It reads the engine's settings and fills the engine's progress record;
 * the engine forwards its signals as its own.
 *
 * Ends with exactly one done() unless abort() came first; after abort() it emits nothing.
 */
class SyncRunner : public QObject
{
    Q_OBJECT
public:
    explicit SyncRunner(SyncEngine *engine);
    ~SyncRunner() override;

    void start();
    void abort();

Q_SIGNALS:
    void rootEtag(const QByteArray &etag, const QDateTime &time);
    void rootFileIdReceived(qint64 fileId);
    void transmissionProgress(const Vyn::ProgressInfo &progress);
    void itemDiscovered(const Vyn::SyncFileItemPtr &item);
    void itemCompleted(const Vyn::SyncFileItemPtr &item, Vyn::ErrorCategory category);
    void syncError(const QString &message, Vyn::ErrorCategory category);
    void aboutToPropagate();
    void aboutToRemoveAllFiles(Vyn::SyncFileItem::Direction direction, std::function<void(bool)> callback);
    void newBigFolder(const QString &folder, bool isExternal);
    void seenLockedFile(const QString &fileName);
    void localPathWritten(const QString &path);
    /// The office lock files (folder-relative, with their times) in the local folders read from disk.
    void localLockFilesSeen(const QHash<QString, qint64> &lockFiles, const QSet<QString> &readFolders);
    /// The run is over; @p followUp when something changed during it.
    void done(bool success, bool followUp);

private:
    void discoveryFinished();
    /// Removes the partial downloads kept for files that @p items do not download.
    void dropStaleDownloads(SyncJournalDb &journal, const SyncFileItemVector &items);
    void propagate();
    void finish(bool success);
    void emitProgress(ProgressInfo::Status status);
    void emitProgressThrottled();

    SyncEngine *_engine;
    QHash<QString, SyncJournalFileRecord> _records;
    QPointer<DiscoveryPhase> _discovery;
    QPointer<Propagator> _propagator;
    SyncFileItemVector _items;
    QList<SyncRenameDetector::Move> _moves; ///< the renames of this run, in their order
    QSet<QString> _restoredFiles; ///< files brought back because the server does not let them go
    QSet<const SyncFileItem *> _notCountedInProgress;
    QSet<QString> _unsettledPaths; ///< items of this run that have not gone through (yet)
    QElapsedTimer _lastProgress;
    bool _aborted = false;
    bool _finished = false;
    bool _waitingForAnswer = false;
};

} // namespace Vyn
