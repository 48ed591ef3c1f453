#pragma once

#include "csync/syncjournaldb.h"
#include "csync/syncjournalfilerecord.h"
#include "errorcategory.h"
#include "progressinfo.h"
#include "syncfileitem.h"
#include "syncrenamedetector.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace Vyn {

class DiscoveryPhase;
class PlaceholderPlanner;
class Propagator;
class StaleUploadRemover;
class SyncEngine;
class Vfs;

/**
 * One real sync run of an engine: discovery of both sides, reconcile against the journal,
 * then propagation. New server entries that nothing found later can concern start coming down
 * while the server is still being listed (see DiscoveryPhase::entriesReadyToComeDown()); all
 * else waits for the reconcile, and removals for the answer to the mass-deletion question. It
 * reads the engine's settings and fills the engine's progress record; the engine forwards its
 * signals as its own.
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

    /// The longest wait the server asked for in this run, when it was unavailable ("Retry-After").
    [[nodiscard]] std::optional<std::chrono::seconds> retryAfter() const;

Q_SIGNALS:
    void rootEtag(const QByteArray &etag, const QDateTime &time);
    void rootFileIdReceived(qint64 fileId);
    /// Whether the server's folder ETags change with everything below them (see
    /// DiscoveryPhase::trustsFolderEtags()), once the discovery is over.
    void folderEtagsTrusted(bool trusted);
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
    /// What the reconcile on the worker thread hands back.
    struct Reconciled
    {
        SyncFileItemVector items;
        QStringList staleRecords;
        int journalFileCount = 0;
        QList<SyncRenameDetector::Move> moves;
        QSet<QString> restoredFiles;
        std::shared_ptr<PlaceholderPlanner> placeholders;
        QSet<QString> paths; ///< of all items
        QSet<QString> downloads; ///< the files that items download
        int removedDown = 0; ///< files that items remove locally
        int removedUp = 0; ///< files that items remove on the server
        DiscoveredTree deselectedLocal; ///< local entries of folders left out of the sync that items remove
        /// The records of files whose stopped transfers went through (see StoppedTransfers::settle()).
        QList<SyncJournalFileRecord> settledTransfers;
        /// Files whose entries among the transfers in flight tell nothing any more.
        QStringList unusedTransfers;
    };

    /// Server entries that may come down before the discovery is over start coming down.
    void startEarlyItems(const QList<DiscoveredEntry> &entries);
    void discoveryFinished();
    void reconcileFinished();
    /// Emits itemDiscovered for the items a slice at a time, then goes on to propagation.
    void announceDiscoveredItems();
    void startPropagationOrAsk();
    /// Writes the records of stopped transfers that went through, and removes their entries and
    /// the @p unused ones.
    void recordStoppedTransfers(SyncJournalDb &journal, const QList<SyncJournalFileRecord> &settled,
                                const QStringList &unused);
    /// Removes the partial downloads kept for files other than @p downloads.
    void dropStaleDownloads(SyncJournalDb &journal, const QSet<QString> &downloads);
    /// The virtual-files plug-in when placeholders are in use (it has a name suffix), else null.
    [[nodiscard]] QSharedPointer<Vfs> placeholderVfs() const;
    /// Makes the propagator with what it needs before the reconcile is done.
    void createPropagator();
    /// aboutToPropagate(), once, before the first item is handed to the propagator.
    [[nodiscard]] bool announcePropagation();
    void propagate();
    /// Completes an item (status Conflict, instruction Ignore) for each conflict copy still there
    /// that this run read locally and has nothing to do with. False when the run was aborted meanwhile.
    [[nodiscard]] bool reportStandingConflicts();
    /// Removes the leftovers of interrupted uploads that cannot go on, then finishes.
    void removeStaleUploads(bool success);
    void finish(bool success);
    void emitProgress(ProgressInfo::Status status);
    void emitProgressThrottled();
    /// Whether the server's entry under a rename's new name may differ from what the rename
    /// carried over to it (always so for a folder, whose entries the rename does not look at).
    [[nodiscard]] bool serverChangedAlongWithRename(const SyncFileItem &item) const;

    SyncEngine *_engine;
    QStringList _blockList; ///< the folders left out of this run (selective sync)
    /// The transfers earlier runs left unrecorded, as the journal knew them when this run started.
    QList<SyncJournalDb::TransferInFlight> _stoppedTransfers;
    DiscoveredTree _deselectedLocal; ///< see Reconciled
    QPointer<DiscoveryPhase> _discovery;
    QPointer<Propagator> _propagator;
    QPointer<StaleUploadRemover> _staleUploads;
    SyncFileItemVector _items; ///< until the propagation takes them
    QList<SyncRenameDetector::Move> _moves; ///< the renames of this run, in their order
    QSet<QString> _restoredFiles; ///< files brought back because the server does not let them go
    QList<DiscoveredEntry> _leftOverPlaceholders; ///< see PlaceholderPlanner::leftOverPlaceholders()
    QSet<const SyncFileItem *> _notCountedInProgress; ///< items not done yet that progress does not count
    QSet<QString> _unsettledPaths; ///< items of this run that have not gone through (yet)
    /// Paths of items of this run that failed: another item there (a rename away from the path
    /// before a new entry comes to it) going through does not settle the path.
    QSet<QString> _failedPaths;
    QSet<QString> _settledFiles; ///< files that items of this run uploaded or downloaded, or kept a conflict copy of
    QFutureWatcher<std::shared_ptr<Reconciled>> _reconcile; ///< its result is moved out when used
    bool _reconcileUsesJournal = false; ///< the worker asks the journal (pin states) while it runs
    qsizetype _nextDiscovered = 0; ///< the next item to announce with itemDiscovered
    int _removedDown = 0;
    int _removedUp = 0;
    int _journalFileCount = 0;
    QElapsedTimer _lastProgress;
    qint64 _startedAt = 0; ///< when the run started, in seconds since the epoch
    bool _aborted = false;
    bool _finished = false;
    bool _waitingForAnswer = false;
    bool _propagationAnnounced = false;
    bool _serverFull = false; ///< an upload of this run was refused for want of space on the server
};

} // namespace Vyn
