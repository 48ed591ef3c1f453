#include "syncrunner.h"

#include "account.h"
#include "capabilities.h"
#include "checksums.h"
#include "csync/syncjournaldb.h"
#include "csync/utility.h"
#include "csync/vfs.h"
#include "discoveryphase.h"
#include "placeholderplanner.h"
#include "propagator.h"
#include "selectivesynccleanup.h"
#include "staleuploadremover.h"
#include "stoppedtransfers.h"
#include "syncengine.h"
#include "syncpermissioncheck.h"
#include "syncreconciler.h"
#include "syncrenamedetector.h"
#include "syncworkerpool.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcSyncRun, "holvane.sync.run", QtInfoMsg)

constexpr qint64 progressIntervalMs = 100;
/// The journal's key for when the last successful run started (seconds since the epoch).
const auto runnerLastSuccessfulStartKey = QStringLiteral("lastSuccessfulSyncStart");
/// How long one slice of itemDiscovered signals may hold up the thread.
constexpr qint64 runnerDiscoveredSliceMs = 8;
} // namespace

SyncRunner::SyncRunner(SyncEngine *engine)
    : QObject(engine)
    , _engine(engine)
{
}

SyncRunner::~SyncRunner()
{
    // Ends transfers at once; a partial download is kept only when the journal records it.
    abort();
    // A reconcile that asks the journal for pin states must be over before the journal may go.
    // One that does not works on copies of its own: its result goes nowhere.
    if (_reconcileUsesJournal && _reconcile.isRunning())
        _reconcile.waitForFinished();
    // The items, trees and records of many files take a while to free: a worker thread frees
    // them, once the propagation and the discovery let go of their shares.
    delete _propagator.data();
    delete _discovery.data();
    // The pool has one thread: the discovery's trees, handed to it above, are gone before this runs.
    SyncWorkerPool::instance()->start(
        [items = std::move(_items), paths = std::move(_unsettledPaths), settled = std::move(_settledFiles)]() mutable {
            items = {};
            paths = {};
            settled = {};
#if defined(__GLIBC__)
            // A run of many files leaves the allocator's heaps full of freed small blocks, spread
            // between those still in use, that it keeps resident: they go back to the system now
            // rather than stay for the next run, which may not find them in the heap of the
            // thread it allocates on.
            malloc_trim(0);
#endif
        });
}

void SyncRunner::start()
{
    ProgressInfo *progress = _engine->progressInfo();
    progress->_currentDiscoveredRemoteFolder = _engine->remotePath();
    emitProgress(ProgressInfo::Discovery);
    progress->_currentDiscoveredRemoteFolder.clear();
    if (_aborted)
        return;

    if (!_engine->account()) {
        Q_EMIT syncError(tr("The folder has no account to synchronise with."), ErrorCategory::GenericError);
        finish(false);
        return;
    }
    SyncJournalDb *journal = _engine->journal();
    if (!journal) {
        Q_EMIT syncError(tr("The folder has no sync journal."), ErrorCategory::GenericError);
        finish(false);
        return;
    }

    // The file records are read by the discovery, on a worker thread.
    const QString journalFile = journal->prepareSeparateRead();
    bool blockListOk = false;
    const QStringList blockList = journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &blockListOk);
    bool allowListOk = false;
    const QStringList allowList = journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &allowListOk);
    if (journalFile.isEmpty() || !blockListOk || !allowListOk) {
        // Without the journal every file would look new or deleted: nothing is safe to do.
        Q_EMIT syncError(journal->failureText(tr("Could not read the sync journal.")), ErrorCategory::GenericError);
        finish(false);
        return;
    }

    const SyncOptions &options = _engine->syncOptions();
    _discovery = new DiscoveryPhase(_engine->account(), _engine->localPath(), _engine->remotePath(),
                                    &_engine->excludedFiles(), this);
    _discovery->setIgnoreHiddenFiles(_engine->ignoreHiddenFiles());
    _discovery->setSelectiveSyncBlockList(blockList);
    _blockList = blockList;
    _discovery->setSelectiveSyncAllowList(allowList);
    QSet<QString> keptDownloads;
    for (const auto &info : journal->downloadInfos())
        keptDownloads.insert(info._tmpfile);
    // Nearly always none: only transfers not recorded as done (a run stopped in the middle of
    // them, or a transfer that failed) leave any.
    _stoppedTransfers = journal->transfersInFlight().value_or(QList<SyncJournalDb::TransferInFlight>());
    _discovery->setKeptTemporaryFiles(keptDownloads);
    _discovery->setNewBigFolderSizeLimit(options.newBigFolderSizeLimit());
    _discovery->setParallelListings(qBound(1, options.parallelNetworkJobs(), 6));
    _discovery->setJournalFile(journalFile);
    _discovery->setJournal(journal);
    _discovery->setShouldDiscoverLocally(_engine->localDiscoveryFilter());
    _discovery->setFileSystem(options.fileSystem());
    _discovery->setAcceptedInvalidNames(_engine->acceptedInvalidFileNames());
    _discovery->setCaseSensitiveFileSystem(_engine->caseSensitiveFileSystem());
    _discovery->setRestrictedFileNames(_engine->restrictedFileNames());
    // A record's size, time and inode were taken in a run since the start of the last successful
    // one. A file modified in the same clock tick after that shows none of it: files modified
    // since a second before that start (the file system's clock may lag) have their content
    // compared. Every other file was recorded after its last modification had settled.
    _startedAt = QDateTime::currentSecsSinceEpoch();
    const qint64 lastStart = journal->keyValueStoreGetInt(runnerLastSuccessfulStartKey, _startedAt);
    _discovery->setRacyModtimeFrom(std::min(lastStart, _startedAt) - 1);
    _discovery->setReportedPaths(_engine->reportedLocalPaths());
    connect(_discovery, &DiscoveryPhase::remoteFolderListed, this, [this](const QString &folder) {
        _engine->progressInfo()->_currentDiscoveredRemoteFolder = folder;
        emitProgressThrottled();
    });
    connect(_discovery, &DiscoveryPhase::newBigFolder, this, &SyncRunner::newBigFolder);
    connect(_discovery, &DiscoveryPhase::localPathWritten, this, &SyncRunner::localPathWritten);
    connect(_discovery, &DiscoveryPhase::failed, this, [this](const QString &message) {
        Q_EMIT syncError(message, ErrorCategory::NetworkError);
        finish(false);
    });
    connect(_discovery, &DiscoveryPhase::journalUnreadable, this, [this] {
        Q_EMIT syncError(tr("Could not read the sync journal."), ErrorCategory::GenericError);
        finish(false);
    });
    connect(_discovery, &DiscoveryPhase::finished, this, &SyncRunner::discoveryFinished);
    // New server files come down while the rest of the tree is still being listed. Not with
    // placeholders (which ones a file gets is decided with the whole tree), nor in a run for a
    // single item.
    if (!placeholderVfs() && !_engine->singleItemDiscoveryOptions().isValid()) {
        _discovery->setEarlyEntries(true);
        connect(_discovery, &DiscoveryPhase::entriesReadyToComeDown, this, &SyncRunner::startEarlyItems);
    }
    _discovery->start();
}

QSharedPointer<Vfs> SyncRunner::placeholderVfs() const
{
    QSharedPointer<Vfs> vfs = _engine->syncOptions().vfs();
    return vfs && !vfs->fileSuffix().isEmpty() ? vfs : QSharedPointer<Vfs>();
}

void SyncRunner::startEarlyItems(const QList<DiscoveredEntry> &entries)
{
    if (_aborted || _finished)
        return;
    // The reconcile makes no items for these (see DiscoveredEntry::comesDownEarly): the
    // propagator holds them until they are done. Until an item went through, the server folders
    // above it are not confirmed (see finish()).
    SyncFileItemVector items;
    items.reserve(entries.size());
    for (const DiscoveredEntry &entry : entries) {
        SyncFileItemPtr item = SyncReconciler::newFromServer(entry.path, entry);
        _unsettledPaths.insert(item->_file);
        items.append(item);
    }
    _discovery->prepareItems(items);
    if (!_propagator) {
        createPropagator();
        // What is found here later does not concern these items.
        _propagator->setLocalTree(_discovery->localTree());
    }
    const QPointer<SyncRunner> guard(this);
    if (!announcePropagation())
        return;
    ProgressInfo *progress = _engine->progressInfo();
    for (const SyncFileItemPtr &item : std::as_const(items)) {
        progress->adjustTotalsForFile(*item);
        Q_EMIT itemDiscovered(item);
        if (!guard || _aborted)
            return;
    }
    _propagator->startEarly(items);
}

void SyncRunner::discoveryFinished()
{
    const QPointer<SyncRunner> guard(this);
    _engine->progressInfo()->_currentDiscoveredRemoteFolder.clear();
    Q_EMIT rootEtag(_discovery->rootEtag(), QDateTime::currentDateTimeUtc());
    if (!guard || _aborted)
        return;
    if (_discovery->rootFileId() != 0)
        Q_EMIT rootFileIdReceived(_discovery->rootFileId());
    if (!guard || _aborted)
        return;
    Q_EMIT folderEtagsTrusted(_discovery->trustsFolderEtags());
    if (!guard || _aborted)
        return;

    emitProgress(ProgressInfo::Reconcile);
    if (!guard || _aborted)
        return;
    Q_EMIT localLockFilesSeen(_discovery->localLockFiles(), _discovery->locallyReadFolders());
    if (!guard || _aborted)
        return;

    // Comparing both sides with the journal takes long enough with many files to freeze the
    // program's windows: it runs on a worker thread, on copies (implicitly shared) of the trees.
    // The records are needed for nothing else: they go with it, and are freed there.
    const QSharedPointer<Vfs> vfs = placeholderVfs();
    _reconcileUsesJournal = !vfs.isNull();
    connect(&_reconcile, &QFutureWatcher<std::shared_ptr<Reconciled>>::finished, this, &SyncRunner::reconcileFinished);
    _reconcile.setFuture(QtConcurrent::run(SyncWorkerPool::instance(),
                                           [local = _discovery->localTree(), remote = _discovery->remoteTree(),
                                            records = _discovery->takeJournalRecords(), vfs, localPath = _engine->localPath(),
                                            blockList = _blockList,
                                            racyModtimeFrom = _discovery->racyModtimeFrom(),
                                            stopped = _stoppedTransfers,
                                            readLocally = _engine->localDiscoveryFilter()]() mutable {
        auto reconciled = std::make_shared<Reconciled>();
        Reconciled &out = *reconciled;
        // Transfers of a run stopped before their records were written that went through are
        // recorded now, so that what changed since is not taken for a conflict with them.
        // (Placeholders keep their records under names of their own: they have no such entries.)
        if (!vfs)
            out.settledTransfers = StoppedTransfers::settle(stopped, local, remote, records, readLocally);
        // A move the last run carried out on the server but could not record is no news.
        const SyncFileItemVector movesDone =
            SyncRenameDetector::followMovesDone(local, remote, records, vfs ? vfs->fileSuffix() : QString());
        // With placeholders the reconcile sees each placeholder as the file it stands for.
        if (vfs) {
            out.placeholders = std::make_shared<PlaceholderPlanner>(
                vfs->fileSuffix(), [vfs](const QString &path) { return vfs->pinState(path); });
            out.placeholders->prepare(local, remote, records);
        }
        auto result = SyncReconciler::reconcile(local, remote, records);
        out.staleRecords = std::move(result.staleRecords);
        out.journalFileCount = result.journalFileCount;
        out.moves = SyncRenameDetector::apply(result.items, local, remote, records);
        // Records of entries gone from both sides under the names a move leaves behind (removed
        // on the one side, moved along on the other) go with the move to the new names, where
        // this run's items carry the removal on. A run stopped before those items leaves them
        // recorded there, so the next one still knows the entries were removed.
        if (!out.moves.isEmpty()) {
            out.staleRecords.removeIf(
                [&moves = out.moves](const QString &path) { return SyncRenameDetector::recordedPath(path, moves) != path; });
        }
        out.restoredFiles = SyncPermissionCheck::apply(result.items, remote);
        if (out.placeholders) {
            out.placeholders->adjust(result.items, local, remote, records, out.moves);
            out.staleRecords += out.placeholders->leftOverRecords();
            out.staleRecords.removeIf([&kept = out.placeholders->recordsOfRenamedOfRemoved()](const QString &path) {
                return kept.contains(path);
            });
        }
        // The records move first, before anything below the new path is recorded there.
        result.items = movesDone + result.items;
        // Folders taken out of the sync since the last run: their unchanged local copies go.
        // (Folders with placeholders cannot be left out.) The user chose that, and the server
        // keeps the files: it is no mass deletion to ask about, and the files of those folders
        // no longer count among those the sync knows.
        SyncFileItemVector deselected;
        if (!vfs && !blockList.isEmpty()) {
            auto cleanup = SelectiveSyncCleanup::plan(localPath, blockList, records, racyModtimeFrom);
            out.journalFileCount -= cleanup.blockedFiles;
            if (!cleanup.items.isEmpty()) {
                // Their records go with them; one that could not be removed is tried again.
                const QSet<QString> planned(cleanup.localEntries.keyBegin(), cleanup.localEntries.keyEnd());
                out.staleRecords.removeIf([&planned](const QString &path) { return planned.contains(path); });
                deselected = std::move(cleanup.items);
                out.deselectedLocal = std::move(cleanup.localEntries);
            }
        }
        if (!vfs)
            out.unusedTransfers = StoppedTransfers::unused(stopped, result.items, remote, readLocally);
        out.items = std::move(result.items);
        out.paths.reserve(out.items.size());
        for (const auto &item : std::as_const(out.items)) {
            out.paths.insert(item->_file);
            // Until a rename went through, the listing above its new name shows an entry the
            // journal does not know there.
            if (item->_instruction == InstructionRename)
                out.paths.insert(item->_renameTarget);
            if (item->isDirectory())
                continue;
            if (item->_direction == SyncFileItem::Down)
                out.downloads.insert(item->_file);
            if (item->_instruction == InstructionRemove)
                ++(item->_direction == SyncFileItem::Down ? out.removedDown : out.removedUp);
        }
        // Files that come down early have no items here, but their downloads may be going on
        // from a part an earlier run kept.
        for (auto it = remote.cbegin(); it != remote.cend(); ++it) {
            if (it->comesDownEarly && !it->isDirectory)
                out.downloads.insert(it.key());
        }
        for (const auto &item : std::as_const(deselected))
            out.paths.insert(item->_file);
        out.items.append(deselected);
        return reconciled;
    }));
}

void SyncRunner::reconcileFinished()
{
    if (_aborted || _finished)
        return;
    // Moved out, so that nothing big stays behind in the finished future.
    Reconciled reconciled = std::move(*_reconcile.result());
    if (SyncJournalDb *journal = _engine->journal()) {
        // A stale record left behind is found stale again by the next run.
        for (const auto &path : std::as_const(reconciled.staleRecords)) {
            const QString recordPath = reconciled.placeholders ? reconciled.placeholders->recordPath(path) : path;
            if (!journal->deleteFileRecord(recordPath))
                qCWarning(lcSyncRun) << "Could not remove the stale journal record of" << recordPath;
        }
    }
    _moves = std::move(reconciled.moves);
    _deselectedLocal = std::move(reconciled.deselectedLocal);
    _restoredFiles = std::move(reconciled.restoredFiles);
    SyncFileItemVector &items = reconciled.items;
    _discovery->prepareItems(items);
    // Until an item went through, the server folders above it are not confirmed (see finish()).
    // Beside the items that came down early, the reconcile may have found something of its own
    // to report at their paths: a new folder that came down but could not be listed.
    if (_unsettledPaths.isEmpty())
        _unsettledPaths = std::move(reconciled.paths);
    else
        _unsettledPaths.unite(reconciled.paths);

    const auto single = _engine->singleItemDiscoveryOptions();
    if (SyncJournalDb *journal = _engine->journal(); journal && !single.isValid())
        dropStaleDownloads(*journal, reconciled.downloads);
    if (SyncJournalDb *journal = _engine->journal())
        recordStoppedTransfers(*journal, reconciled.settledTransfers, single.isValid() ? QStringList() : reconciled.unusedTransfers);
    if (!single.isValid()) {
        _items = items;
        if (reconciled.placeholders)
            _leftOverPlaceholders = reconciled.placeholders->leftOverPlaceholders();
        _removedDown = reconciled.removedDown;
        _removedUp = reconciled.removedUp;
    } else {
        for (const auto &item : items) {
            if (item->_file != single.filePathRelative)
                continue;
            _items.append(item);
            if (!item->isDirectory() && item->_instruction == InstructionRemove)
                ++(item->_direction == SyncFileItem::Down ? _removedDown : _removedUp);
        }
    }
    _journalFileCount = reconciled.journalFileCount;
    _nextDiscovered = 0;
    announceDiscoveredItems();
}

void SyncRunner::announceDiscoveredItems()
{
    if (_aborted || _finished)
        return;
    // Many items would hold up the thread for long: the signals go out a slice at a time.
    QElapsedTimer slice;
    slice.start();
    const QPointer<SyncRunner> guard(this);
    ProgressInfo *progress = _engine->progressInfo();
    while (_nextDiscovered < _items.size()) {
        const SyncFileItemPtr &item = _items.at(_nextDiscovered++);
        if (item->_instruction == InstructionUpdateMetadata)
            _notCountedInProgress.insert(item.data());
        progress->adjustTotalsForFile(*item);
        Q_EMIT itemDiscovered(item);
        if (!guard || _aborted)
            return;
        if (_nextDiscovered < _items.size() && slice.elapsed() >= runnerDiscoveredSliceMs) {
            QTimer::singleShot(0, this, &SyncRunner::announceDiscoveredItems);
            return;
        }
    }
    startPropagationOrAsk();
}

void SyncRunner::startPropagationOrAsk()
{
    // Removing every file the journal knows of on one side is more likely an accident (an
    // unmounted disk, a wiped server folder) than a wish: ask first.
    const int known = _journalFileCount;
    std::optional<SyncFileItem::Direction> massDeletion;
    if (known > 0 && _removedDown == known)
        massDeletion = SyncFileItem::Down;
    else if (known > 0 && _removedUp == known)
        massDeletion = SyncFileItem::Up;
    if (!massDeletion) {
        propagate();
        return;
    }
    qCInfo(lcSyncRun) << "Every file would be removed, direction" << *massDeletion << "; asking the user";
    _waitingForAnswer = true;
    const QPointer<SyncRunner> guard(this);
    auto callback = [guard](bool restore) {
        if (!guard || guard->_aborted || guard->_finished || !guard->_waitingForAnswer)
            return;
        guard->_waitingForAnswer = false;
        if (restore) {
            qCInfo(lcSyncRun) << "The user chose to keep the files; ending the run without changes";
            guard->finish(false);
            return;
        }
        guard->propagate();
    };
    Q_EMIT aboutToRemoveAllFiles(*massDeletion, callback);
}

bool SyncRunner::serverChangedAlongWithRename(const SyncFileItem &item) const
{
    if (item.isDirectory() || !_discovery)
        return true;
    const DiscoveredTree &remote = _discovery->remoteTree();
    const auto entry = remote.constFind(item._renameTarget);
    return entry == remote.cend() || entry->etag != item._etag;
}

bool SyncRunner::announcePropagation()
{
    if (std::exchange(_propagationAnnounced, true))
        return true;
    const QPointer<SyncRunner> guard(this);
    Q_EMIT aboutToPropagate();
    return guard && !_aborted;
}

void SyncRunner::propagate()
{
    const QPointer<SyncRunner> guard(this);
    if (!announcePropagation())
        return;
    emitProgress(ProgressInfo::Propagation);
    if (!guard || _aborted)
        return;

    if (!_propagator)
        createPropagator();
    if (_deselectedLocal.isEmpty()) {
        _propagator->setLocalTree(_discovery->localTree());
    } else {
        DiscoveredTree localTree = _discovery->localTree();
        localTree.insert(_deselectedLocal);
        _propagator->setLocalTree(localTree);
    }
    _propagator->setMoves(_moves);
    _propagator->setRestorations(_restoredFiles);
    _propagator->setLeftOverPlaceholders(_leftOverPlaceholders);
    if (const QSharedPointer<Vfs> vfs = placeholderVfs())
        _propagator->setPlaceholders(vfs);
    bool fileIds = _discovery->rootFileId() != 0;
    for (auto it = _discovery->remoteTree().cbegin(); !fileIds && it != _discovery->remoteTree().cend(); ++it)
        fileIds = !it->fileId.isEmpty();
    _propagator->setServerHasFileIds(fileIds);
    if (!reportStandingConflicts())
        return;
    // From here on the propagator holds the items, each until it is done.
    _propagator->start(std::exchange(_items, {}));
}

bool SyncRunner::reportStandingConflicts()
{
    SyncJournalDb *journal = _engine->journal();
    if (!journal)
        return true;
    const QByteArrayList copies = journal->conflictRecordPaths();
    if (copies.isEmpty())
        return true;
    QSet<QString> withItem;
    for (const auto &item : std::as_const(_items))
        withItem.insert(item->_file);
    const DiscoveredTree &local = _discovery->localTree();
    const QPointer<SyncRunner> guard(this);
    for (const QByteArray &path : copies) {
        const QString copy = QString::fromUtf8(path);
        const auto seen = local.constFind(copy);
        if (withItem.contains(copy) || seen == local.cend() || seen->isDirectory)
            continue;
        // Where this run read the local folder anew, the user's list of conflicts forgets what
        // it showed there: a copy that is still there is told again.
        if (!_engine->shouldDiscoverLocally(Utility::parentPath(copy)))
            continue;
        const SyncFileItemPtr item =
            Propagator::conflictCopyItem(copy, Propagator::conflictCopyText(Propagator::conflictBaseOf(journal, copy)));
        // Nothing is done with the copy in this run: a conflict standing from before.
        item->_instruction = InstructionIgnore;
        Q_EMIT itemCompleted(item, ErrorCategory::NoError);
        if (!guard || _aborted)
            return false;
    }
    return true;
}

void SyncRunner::createPropagator()
{
    const SyncOptions &options = _engine->syncOptions();
    _propagator = new Propagator(_engine->account(), _engine->localPath(), _engine->remotePath(), _engine->journal(),
                                 this);
    _propagator->setParallelJobs(options.parallelNetworkJobs());
    _propagator->setMoveFilesToTrash(options.moveFilesToTrash());
    _propagator->setFileSystem(options.fileSystem());
    _propagator->setConflictUser(_engine->account()->davDisplayName().isEmpty() ? _engine->account()->davUser()
                                                                                 : _engine->account()->davDisplayName());
    _propagator->setRemoteLeftOutFilter([discovery = _discovery](const QString &path, bool isDirectory) {
        return discovery && discovery->isRemoteLeftOut(path, isDirectory);
    });
    _propagator->setLocalExclusionFilter([discovery = _discovery](const QString &path, bool isDirectory) {
        return discovery ? discovery->localExclusion(path, isDirectory) : ExcludedFiles::Match::NotExcluded;
    });
    const Capabilities capabilities = _engine->account()->capabilities();
    _propagator->setChecksumType(Checksums::uploadType(capabilities));
    _propagator->setBandwidthManager(_engine->bandwidthManager());
    // The server may limit the chunk size (the folder passes its maximum in the options) and
    // ask for one chunk at a time.
    _propagator->setChunking(capabilities.chunkingNg(), options.initialChunkSize(), options.minChunkSize(),
                             options.maxChunkSize(), options.targetChunkUploadDuration(),
                             capabilities.chunkingParallelUploadDisabled() ? 1 : options.parallelNetworkJobs());
    connect(_propagator, &Propagator::itemProgress, this, [this](const SyncFileItem &item, qint64 bytes) {
        _engine->progressInfo()->setProgressItem(item, bytes);
        emitProgressThrottled();
    });
    connect(_propagator, &Propagator::itemCompleted, this, [this](const SyncFileItemPtr &item) {
        ProgressInfo *progress = _engine->progressInfo();
        // An item may end as a mere metadata update (a conflict of equal versions): it still
        // completes what it counted for.
        if (!_notCountedInProgress.remove(item.data()))
            progress->setProgressComplete(*item);
        if (!item->isDirectory() && (item->_status == SyncFileItem::Success || item->_status == SyncFileItem::Conflict))
            _settledFiles.insert(item->_file);
        const QPointer<SyncRunner> guard(this);
        const auto settle = [this, failed = item->hasErrorStatus()](const QString &path) {
            if (failed) {
                _failedPaths.insert(path);
                _unsettledPaths.insert(path);
            } else if (!_failedPaths.contains(path)) {
                _unsettledPaths.remove(path);
            }
        };
        settle(item->_file);
        if (item->_instruction == InstructionRename)
            settle(item->_renameTarget);
        // A rename coming down keeps the records as they were before it, so that a change made on
        // the server along with it stays a change; the next run has to list the folders above the
        // new name again to see it.
        if (item->_instruction == InstructionRename && item->_direction == SyncFileItem::Down && !item->hasErrorStatus()
            && serverChangedAlongWithRename(*item))
            _unsettledPaths.insert(item->_renameTarget);
        const bool failed = item->_status == SyncFileItem::NormalError || item->_status == SyncFileItem::FatalError;
        // 507: the server has no room for the upload; such uploads wait for the user's "retry all"
        // or for the quota to change.
        const bool serverFull = failed && item->_httpErrorCode == 507 && item->_direction == SyncFileItem::Up;
        _serverFull = _serverFull || serverFull;
        Q_EMIT itemCompleted(item, serverFull ? ErrorCategory::InsufficientRemoteStorage
                                 : failed     ? ErrorCategory::GenericError
                                              : ErrorCategory::NoError);
        if (guard && !_aborted)
            emitProgressThrottled();
    });
    connect(_propagator, &Propagator::conflictCopyKept, this,
            [this](const SyncFileItemPtr &copy) { Q_EMIT itemCompleted(copy, ErrorCategory::NoError); });
    connect(_propagator, &Propagator::seenLockedFile, this, &SyncRunner::seenLockedFile);
    connect(_propagator, &Propagator::localPathWritten, this, &SyncRunner::localPathWritten);
    connect(_propagator, &Propagator::finished, this, [this](bool success) {
        // The server folders listed in this run are known now, but for those with items that did
        // not go through.
        const bool recorded = _discovery->recordRemoteState(_engine->journal(), _unsettledPaths);
        // Items that failed because the connection did make the run a failed one, to be tried
        // again soon; items the server refused are the items' errors only. Refused credentials
        // stopped the run: that one error says it all.
        if (_propagator->credentialsRefused()) {
            const QPointer<SyncRunner> guard(this);
            Q_EMIT syncError(_propagator->connectionError(), ErrorCategory::NetworkError);
            if (!guard || _aborted)
                return;
        } else if (const QString error = _propagator->connectionError(); !error.isEmpty()) {
            const QPointer<SyncRunner> guard(this);
            Q_EMIT syncError(tr("Some files could not be transferred: %1").arg(error), ErrorCategory::NetworkError);
            if (!guard || _aborted)
                return;
        }
        if (_serverFull) {
            const QPointer<SyncRunner> guard(this);
            Q_EMIT syncError(tr("There is insufficient space available on the server for some uploads."),
                             ErrorCategory::InsufficientRemoteStorage);
            if (!guard || _aborted)
                return;
        }
        if (const QString error = _propagator->diskFullError(); !error.isEmpty()) {
            const QPointer<SyncRunner> guard(this);
            Q_EMIT syncError(error, ErrorCategory::GenericError);
            if (!guard || _aborted)
                return;
        }
        // What the run did is not (all) recorded: the run failed, and the next one finds out.
        if (_propagator->journalFailed() || !recorded) {
            const QPointer<SyncRunner> guard(this);
            const QString error = _propagator->journalFailed()
                ? _propagator->journalError()
                : _engine->journal()->failureText(tr("Could not write the sync journal."));
            Q_EMIT syncError(error, ErrorCategory::GenericError);
            if (!guard || _aborted)
                return;
        }
        removeStaleUploads(success && recorded);
    });
}

void SyncRunner::dropStaleDownloads(SyncJournalDb &journal, const QSet<QString> &downloads)
{
    // Partial downloads kept for files that this run does not download (any more) are useless.
    for (const auto &info : journal.getAndDeleteStaleDownloadInfos(downloads)) {
        if (DiscoveryPhase::isOwnPartialDownload(info._file, info._tmpfile)) {
            qCInfo(lcSyncRun) << "Removing the partial download" << info._tmpfile << "of" << info._file;
            QFile::remove(_engine->localPath() + info._tmpfile);
        }
    }
}

void SyncRunner::recordStoppedTransfers(SyncJournalDb &journal, const QList<SyncJournalFileRecord> &settled,
                                        const QStringList &unused)
{
    // Before any transfer of this run: a new transfer of the file replaces the entry the record
    // was told by. A record not written is put right again by the next run, from that entry.
    for (const SyncJournalFileRecord &record : settled) {
        if (const auto written = journal.setFileRecord(record); !written) {
            qCWarning(lcSyncRun) << "Could not record the stopped transfer of" << record.path() << written.error();
            continue;
        }
        if (!journal.deleteTransferInFlight(record.path()))
            qCWarning(lcSyncRun) << "Could not remove the entry of the stopped transfer of" << record.path();
    }
    for (const QString &path : unused) {
        if (!journal.deleteTransferInFlight(path))
            qCWarning(lcSyncRun) << "Could not remove the entry of the stopped transfer of" << path;
    }
}

void SyncRunner::removeStaleUploads(bool success)
{
    SyncJournalDb *journal = _engine->journal();
    // A run of one item did not look at the other files; a run that lost the server would only
    // wait for it again.
    if (!journal || _engine->singleItemDiscoveryOptions().isValid() || !_propagator->connectionError().isEmpty()) {
        finish(success);
        return;
    }
    const auto stale = StaleUploadRemover::staleUploads(*journal, _engine->localPath(), _settledFiles);
    if (stale.isEmpty()) {
        finish(success);
        return;
    }
    _staleUploads = new StaleUploadRemover(_engine->account(), journal, this);
    connect(_staleUploads, &StaleUploadRemover::finished, this, [this, success] { finish(success); });
    _staleUploads->start(stale);
}

std::optional<std::chrono::seconds> SyncRunner::retryAfter() const
{
    std::optional<std::chrono::seconds> wait = _discovery ? _discovery->retryAfter() : std::nullopt;
    if (const auto asked = _propagator ? _propagator->retryAfter() : std::nullopt; asked && (!wait || *asked > *wait))
        wait = asked;
    return wait;
}

void SyncRunner::abort()
{
    if (_aborted)
        return;
    _aborted = true;
    _waitingForAnswer = false;
    if (_discovery)
        _discovery->abort();
    if (_propagator)
        _propagator->abort();
    if (_staleUploads)
        _staleUploads->abort();
}

void SyncRunner::finish(bool success)
{
    if (_finished || _aborted)
        return;
    _finished = true;
    // A run that ends before its propagation (the discovery failed, the user kept the files)
    // stops the downloads that began early; what came is recorded.
    if (_propagator)
        _propagator->abort();
    // Records of a failed run's files may not all have been compared again: the next run looks
    // at the same window once more.
    if (success && _startedAt > 0) {
        if (SyncJournalDb *journal = _engine->journal(); journal && !journal->keyValueStoreSet(runnerLastSuccessfulStartKey, _startedAt))
            qCWarning(lcSyncRun) << "Could not note the start of the run in the journal";
    }
    const bool followUp = _propagator && _propagator->anotherSyncNeeded();
    Q_EMIT done(success, followUp);
}

void SyncRunner::emitProgress(ProgressInfo::Status status)
{
    ProgressInfo *progress = _engine->progressInfo();
    progress->setStatus(status);
    _lastProgress.start();
    Q_EMIT transmissionProgress(*progress);
}

void SyncRunner::emitProgressThrottled()
{
    if (_lastProgress.isValid() && _lastProgress.elapsed() < progressIntervalMs)
        return;
    emitProgress(_engine->progressInfo()->status());
}

} // namespace Vyn
