#pragma once

#include "accountfwd.h"
#include "bandwidthmanager.h"
#include "csync/syncjournaldb.h"
#include "discoveryphase.h"
#include "localfilesystem.h"
#include "syncfileitem.h"
#include "syncrenamedetector.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QHash>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <optional>

class QNetworkReply;
class QNetworkRequest;

namespace Vyn {

class Vfs;

/**
 * Carries out the items of a run: folders to create one after the other (new server folders
 * side by side, each once the folder it goes into is there), then file transfers and removals
 * a few at a time, then folders to remove (children first).
 *
 * Downloads go into a temporary file beside the target, get the server's modification time
 * and then replace the target in one rename; uploads send the local modification time. Before
 * a local file is replaced or removed, it is checked against what discovery saw: a file changed
 * in the meantime is left alone for the next run. The journal is updated after each item and
 * committed in batches (see journalCommitIntervalMs); what a transfer sends or receives is
 * committed before it starts (SyncJournalDb::TransferInFlight), so that a run after a kill knows
 * the transfers whose records the kill lost (see StoppedTransfers) from changes made since. The
 * entries of the small uploads next in the queue go into the same commit, and are written again
 * only where the file changed by the time its upload starts.
 *
 * Nothing goes into a new server folder before the server confirmed its creation, and nothing
 * below a folder that could not be created is sent at all. A server file is removed only in
 * the version discovery saw (If-Match), and a server folder only when it holds nothing new.
 * An upload is recorded with the ETag the server gave it; when the answer names none, the
 * ETags are asked for with one listing of the folder (PROPFIND, depth 1) once the uploads into
 * it are over, not with a request per file. A conflict whose two versions have the same content
 * is no conflict: the file is recorded, the local one stays as it is. In a conflict the server's
 * version keeps the name, but where an earlier run was stopped in a transfer of the file: then
 * the newer of the two keeps it (see keepLocalAfterStoppedTransfer()).
 *
 * An item that fails with an answer of the server about it (a refused name, missing
 * permissions) or an error of the local file system goes onto the journal's error blacklist,
 * with a back-off that grows with every failure (errorRetryDelay); it is skipped (status
 * BlacklistedError) until the back-off has passed or the item changed, and a success removes
 * its entry. Items that fail for the server or the connection (no answer, a broken connection,
 * a server error, 5xx or 429) are not blacklisted: connectionError() names the failure for the
 * run, which is tried again as a whole. Where the server cannot take further requests for now
 * (no answer, a broken connection or stalled transfer, 502, 503, 504, 429), the run stops
 * sending: the transfers under way end as they do, no further item starts and the items left
 * are not reported; retryAfter() gives the longest wait the server asked for. A failed journal
 * write is fatal: the item fails, no further item is started and journalFailed() tells the run;
 * a failed commit fails the run the same way.
 *
 * A transfer that moves no byte for transferStallTimeout (or the configured HTTP time-out,
 * when that is shorter) is broken off, in libcurl's layer (its low-speed limit) as in Qt's.
 *
 * A request the server answers with a refused login (401) stops the run at once: the other
 * items did nothing wrong, and each would only fail the same way. The account is told
 * (Account::invalidCredentials(), so that the user is asked to sign in again), nothing further
 * starts, and the transfers under way stop as with abort(): partial downloads worth going on
 * with and chunked-upload records stay for the next run. No item is blacklisted for it, and
 * the items still open are not reported: finished(false) follows at once, with
 * credentialsRefused() and connectionError() set.
 *
 * A file replaced by a folder of the same name, or a folder by a file (instruction type change),
 * first loses its old entry on the other side, as a removal of it would (the file only in the
 * version discovery saw, the folder only once its content is gone and nothing new is in it), and
 * then gets the new one; a new folder's content goes in after it. In a conflict of a file against
 * a folder the local entry moves aside as a conflict copy before the server's entry comes down;
 * so does a local folder that the server replaced by a file and that still holds something not
 * synchronised (an excluded file, text typed into a placeholder). Placeholders in a folder that
 * moves aside stand for nothing there: empty ones go, written-into ones become plain files.
 *
 * Emits itemCompleted() once per item started (with its status and error text) and then
 * finished(); a local version the item kept as a conflict copy comes just before it, with
 * conflictCopyKept(). After abort() nothing more is emitted and no partial file is left behind but
 * those the journal keeps for the next run to go on with, as after a kill of the program.
 */
class Propagator : public QObject
{
    Q_OBJECT
public:
    Propagator(AccountPtr account, const QString &localPath, const QString &remotePath, SyncJournalDb *journal,
               QObject *parent = nullptr);
    ~Propagator() override;

    /// At most this long do completed items wait, uncommitted, in the journal (settable for tests).
    inline static int journalCommitIntervalMs = 1000;
    /// A transfer that moves nothing for this long is broken off (settable for tests).
    inline static std::chrono::seconds transferStallTimeout{60};

    void setParallelJobs(int jobs) { _parallelJobs = qMax(1, jobs); }
    void setMoveFilesToTrash(bool move) { _moveToTrash = move; }
    /// What the local files are examined, written and moved through (the system's unless set).
    void setFileSystem(const QSharedPointer<const LocalFileSystem> &fileSystem) { _fileSystem = fileSystem; }
    /// The local state as discovery saw it, to notice changes made during the run.
    void setLocalTree(const DiscoveredTree &tree) { _localTree = tree; }
    /// The run's renames: local entries below a path the server renamed are known by the new name.
    void setMoves(const QList<SyncRenameDetector::Move> &moves);
    /**
     * Virtual files with the plug-in's name suffix (see PlaceholderPlanner for the item types):
     * placeholders are made, updated, removed and renamed, files hydrated and dehydrated, and a
     * failed hydration is reported with the plug-in's failureHydrating().
     */
    void setPlaceholders(const QSharedPointer<Vfs> &vfs);
    /// Files downloaded again because the server does not let the user remove or change them;
    /// they end with the status Restoration.
    void setRestorations(const QSet<QString> &paths) { _restorations = paths; }
    /// Placeholders, as discovery saw them, that stand for nothing any more: each goes with its
    /// record when the propagation starts, if it is still as it was seen.
    void setLeftOverPlaceholders(const QList<DiscoveredEntry> &placeholders) { _leftOverPlaceholders = placeholders; }
    /// The user named in conflict-copy names.
    void setConflictUser(const QString &user) { _conflictUser = user; }
    /// Whether the server gives file ids; an upload answer without one is then completed by asking.
    void setServerHasFileIds(bool hasFileIds) { _serverHasFileIds = hasFileIds; }
    /// Whether discovery leaves a server path out on purpose (excluded or blocked): a server
    /// folder removed locally may still hold such entries and is removed anyway.
    using LeftOutFilter = std::function<bool(const QString &path, bool isDirectory)>;
    void setRemoteLeftOutFilter(LeftOutFilter filter) { _remoteLeftOut = std::move(filter); }
    /**
     * How the exclude list takes a local path. A folder removed on the server goes here with the
     * excluded entries in it that may be deleted; one that holds other excluded entries stays
     * with them, is forgotten by the journal and goes onto its list of folders kept here
     * (SyncJournalDb::SelectiveSyncKeptLocalFolders), so that it is neither removed again nor
     * uploaded; the item says so (FileIgnored). Without it, nothing counts as excluded.
     */
    using ExclusionFilter = std::function<ExcludedFiles::Match(const QString &path, bool isDirectory)>;
    void setLocalExclusionFilter(ExclusionFilter filter) { _localExclusion = std::move(filter); }
    /// The checksum type sent with uploads ("SHA1"...); empty for none.
    void setChecksumType(const QByteArray &type) { _checksumType = type; }
    /// Shares out the bytes transfers may move under the network limits; none when null.
    void setBandwidthManager(BandwidthManager *manager);
    /**
     * Files bigger than the chunk size go up in chunks (when @p enabled), at most @p parallelChunks
     * of one file at a time, and no more requests at a time in the whole run than the parallel
     * jobs: the chunks of the uploads under way take the places no other transfer wants. The chunk
     * size starts at @p initial and moves, within the minimum and maximum, toward the size that
     * takes @p targetDuration to send (zero keeps it fixed).
     */
    void setChunking(bool enabled, qint64 initial, qint64 minimum, qint64 maximum,
                     std::chrono::milliseconds targetDuration, int parallelChunks);
    /// The chunk size the next chunked upload starts with.
    [[nodiscard]] qint64 chunkSize() const { return _chunkSize; }
    /**
     * The chunk size after a chunk of @p bytes took @p duration: halfway from @p current toward
     * the size that would have taken @p target at that rate, within @p minimum and @p maximum.
     */
    [[nodiscard]] static qint64 nextChunkSize(qint64 current, qint64 bytes, std::chrono::milliseconds duration,
                                              std::chrono::milliseconds target, qint64 minimum, qint64 maximum);

    /// Carries out @p items, and those given to startEarly() before, then emits finished().
    void start(const SyncFileItemVector &items);
    /**
     * Starts on @p items before the rest of the run's items are known; the propagation does not
     * end before start() hands over the rest. Only for items that nothing decided later can
     * change or depend on: new server entries coming down (see
     * DiscoveryPhase::entriesReadyToComeDown()), a folder before what it holds.
     */
    void startEarly(const SyncFileItemVector &items);
    void abort();

    /// Whether a file changed while the run worked on it, so another run should follow.
    [[nodiscard]] bool anotherSyncNeeded() const { return _anotherSyncNeeded; }
    /// The first failure of the connection to the server, empty when there was none.
    [[nodiscard]] QString connectionError() const { return _connectionError; }
    /// Set when a download found the disk full, which stopped the run's downloads.
    [[nodiscard]] QString diskFullError() const { return _diskFullError; }
    /// Whether a write to the journal (or its commit) failed, which stopped the run.
    [[nodiscard]] bool journalFailed() const { return !_journalError.isEmpty(); }
    /// Why the journal could not be written (a full disk, a read-only journal), empty while it could.
    [[nodiscard]] QString journalError() const { return _journalError; }
    /// Whether the server refused the account's credentials, which stopped the run.
    [[nodiscard]] bool credentialsRefused() const { return _credentialsRefused; }
    /// The longest wait the server asked for ("Retry-After" with 503 or 429), if any.
    [[nodiscard]] std::optional<std::chrono::seconds> retryAfter() const { return _retryAfter; }

    /// How long an item that failed @p failures times in a row waits before it is tried again.
    [[nodiscard]] static std::chrono::seconds errorRetryDelay(int failures);

    /// The item that reports the conflict copy @p copy (folder-relative) to the user, who has
    /// two versions to choose from: status Conflict, @p why as its error text.
    [[nodiscard]] static SyncFileItemPtr conflictCopyItem(const QString &copy, const QString &why);
    /// The text of a conflict copy of the file @p base that is still there.
    [[nodiscard]] static QString conflictCopyText(const QString &base);
    /// The base file of the conflict copy @p copy (folder-relative): as @p journal recorded it,
    /// else as the copy's name tells.
    [[nodiscard]] static QString conflictBaseOf(SyncJournalDb *journal, const QString &copy);

Q_SIGNALS:
    void itemProgress(const Vyn::SyncFileItem &item, qint64 bytesDone);
    void itemCompleted(const Vyn::SyncFileItemPtr &item);
    /// The run kept a local version as a conflict copy (see conflictCopyItem()); it comes just
    /// before the item of its base file completes, which ends as what became of that file.
    void conflictCopyKept(const Vyn::SyncFileItemPtr &copy);
    void seenLockedFile(const QString &absolutePath);
    /// The run has just changed this local path (relative to the folder): put a download or a
    /// conflict copy in place, or made or removed a file or folder. Temporary download files,
    /// named by DiscoveryPhase::isTemporaryFileName(), are not reported.
    void localPathWritten(const QString &path);
    void finished(bool success);

private:
    struct Transfer;

    /// Reads what the journal knows of earlier tries and opens the first batch, once.
    void prepareJournal();
    /// Queues @p items by their phase.
    void enqueue(const SyncFileItemVector &items);
    void scheduleNext();
    /// How many items may run at once while @p next waits.
    [[nodiscard]] int maxRunning(const SyncFileItem &next) const;
    /// The requests of the run's items in flight: one for each item running, and the chunks of
    /// its uploads beyond the first of each.
    [[nodiscard]] int requestsInFlight() const;
    /// Lets the chunked uploads under way send chunks on the places the items leave free.
    void shareFreePlacesWithChunks();
    /// Whether the item makes a new server folder, and nothing else (no rename, no placeholder).
    [[nodiscard]] bool isNewRemoteFolder(const SyncFileItem &item) const;
    /// Whether the folder creation @p next may start beside the ones under way: new server
    /// folders are made side by side, but none before the folder it goes into.
    [[nodiscard]] bool mayCreateAlongside(const SyncFileItem &next) const;
    void startItem(const SyncFileItemPtr &item);
    void done(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &error = QString());
    /// The item's transfer is over (its reply has ended) and only local work is left: the next
    /// item starts now rather than after that work. The item still counts until done(), so the
    /// run does not end before it. False when the run was aborted meanwhile.
    [[nodiscard]] bool releaseTransferSlot(const SyncFileItemPtr &item);
    /// Fails the item with the server's answer in @p reply, or with the connection's failure.
    void failWithReply(const SyncFileItemPtr &item, QNetworkReply *reply);
    /// Fails the item; a @p connectionFailure says nothing about the item and fails the run instead.
    void failItem(const SyncFileItemPtr &item, int httpCode, const QString &error, bool connectionFailure);
    /// The server refused the credentials: the run ends here (see the class comment).
    void stopForRefusedCredentials(const SyncFileItemPtr &item, QNetworkReply *reply);
    /// The server cannot take further requests for now (see the class comment): no item starts
    /// any more, @p why says what happened.
    void stopSending(const QString &why);
    /// A journal write failed: the item fails and the run stops starting items.
    void failJournalWrite(const SyncFileItemPtr &item);
    /// A journal write or commit failed: the run fails and starts no further item.
    void stopForJournalError();
    /// Whether the item failed before and waits for its back-off; sets its status and text then.
    [[nodiscard]] bool waitsForEarlierError(SyncFileItem &item);
    void updateErrorBlacklist(const SyncFileItem &item);
    /// The folder above the item that could not be created or synchronised, if any.
    [[nodiscard]] QString failedAncestor(const QString &path) const;

    void createRemoteFolder(const SyncFileItemPtr &item);
    /// The server already has something at the folder's path: only a folder there is success.
    void checkExistingRemoteFolder(const SyncFileItemPtr &item, bool alongside);
    void remoteFolderCreationEnded(const SyncFileItemPtr &item, bool alongside);
    void recordRemoteFolder(const SyncFileItemPtr &item);
    void createLocalFolder(const SyncFileItemPtr &item);
    void removeRemote(const SyncFileItemPtr &item);
    void removeLocal(const SyncFileItemPtr &item);
    void upload(const SyncFileItemPtr &item);
    /// Sends the upload once its checksum (if any) is known.
    void sendUpload(Transfer *transfer);
    /// Sends the upload in one PUT.
    void sendPut(Transfer *transfer);
    void uploadFinished(Transfer *transfer);
    /// With a @p checksumType the upload works out that checksum while its chunks go (for the
    /// server when @p sendChecksum, else for the record only).
    void sendChunkedUpload(Transfer *transfer, const QByteArray &checksumType = QByteArray(), bool sendChecksum = true);
    void startChunkedUpload(Transfer *transfer, const QByteArray &checksumType, bool sendChecksum);
    /// Takes in what the download limit allows of a download's received bytes.
    void readDownload(Transfer *transfer);
    /// Writes up to @p maximum bytes the reply holds to the file (and the checksum); false when
    /// the file could not be written.
    [[nodiscard]] bool writeDownloaded(Transfer *transfer, qint64 maximum);
    void readThrottledDownloads();
    /// Computes the checksum of @p type of a local file, on a worker thread when it is big.
    void computeChecksum(const QString &path, qint64 size, const QByteArray &type,
                         std::function<void(const QByteArray &)> then);
    /// Whether an edited file may have the content of its record: its record has the size and a
    /// checksum of the upload type, so the checksum is worth comparing before anything is sent.
    [[nodiscard]] bool mayHaveRecordedContent(const SyncFileItem &item, qint64 size);
    /// Whether an edited file has the content of its record (equal size and checksum).
    [[nodiscard]] bool contentAsRecorded(const SyncFileItem &item, qint64 size, const QByteArray &checksum);
    void download(const SyncFileItemPtr &item);
    void downloadFinished(Transfer *transfer);
    /// A download whose local file changed (or appeared) meanwhile: the file stays as it is, the
    /// next run looks at it again.
    void leaveChangedLocalFile(Transfer *transfer);
    /// Whether the item downloads a server file into a copy kept for a case clash.
    [[nodiscard]] static bool isCaseClashDownload(const SyncFileItem &item);
    /// The local path (relative) an item's download goes to.
    [[nodiscard]] static QString localTarget(const SyncFileItem &item);
    void keptCaseClashCopy(const SyncFileItemPtr &item);
    void sendDownload(Transfer *transfer);
    /// The answer's headers: a resumed download that comes whole starts over; the checksum to check.
    void downloadStarted(Transfer *transfer);
    /// Opens the part an earlier try kept of this version; removes one of another version.
    [[nodiscard]] bool openKeptDownload(Transfer *transfer, const QString &folder);
    /**
     * Records what the transfer is about to send or receive (SyncJournalDb::TransferInFlight),
     * and a new download worth going on with if it breaks off: a program killed before the
     * transfer's own record is committed leaves that for the next run to know its transfer by.
     * Returns whether the entry waits in the batch for a commit: an upload is sent only after it
     * (sendOnceRecorded()), a download takes the file's place only after it
     * (commitTransferEntry()), so that the transfers share the commits. A download worth going on
     * with is committed at once. A journal that refuses the entry stops the run once the transfer
     * is done.
     */
    [[nodiscard]] bool recordTransferStart(Transfer *transfer);
    /// Records the upload's start (recordTransferStart()), and calls @p send once that is committed.
    void sendOnceRecorded(Transfer *transfer, std::function<void()> send);
    /// Commits the batch and sends the uploads that waited for it.
    void sendRecordedTransfers();
    /**
     * Writes the entries of the uploads among the next items in the queue (small files) into the
     * batch that the entry just written waits for, so that they are sent without a commit of
     * their own when their turn comes (takeEntryAhead()). False when the journal refused one (the
     * run stops).
     */
    [[nodiscard]] bool recordUploadsAhead();
    /// The batch that holds the entry written ahead for @p entry's file, if it is @p entry (the
    /// file is as it was then); none when the entry is to be written now.
    [[nodiscard]] std::optional<quint64> takeEntryAhead(const SyncJournalDb::TransferInFlight &entry);
    /// Removes the entries written ahead for uploads that never started.
    void forgetEntriesAhead();
    /// The type of the checksum of an upload of a file modified at @p modtime: the one sent to the
    /// server, else one kept in the record where the file may change unseen, else none.
    [[nodiscard]] QByteArray uploadChecksumType(qint64 modtime) const;
    /// Commits the download's entry among the transfers in flight, unless it is committed already.
    void commitTransferEntry(Transfer *transfer);
    /// The transfer of @p file is over (its record is written): its entry goes with the batch.
    void forgetTransferInFlight(const QString &file);
    /**
     * A conflict where an earlier run was stopped in a transfer of the file: what it knew of the
     * transfer settles whose version keeps the name. When the server holds what that run
     * uploaded, or the local version is the newer one, the local file keeps its name and goes up;
     * the server's version, when not the one uploaded, is kept as a conflict copy. False when
     * the server's version keeps the name, as in any other conflict.
     */
    [[nodiscard]] bool keepLocalAfterStoppedTransfer(Transfer *transfer);
    /// Keeps what a broken-off download received (when worth it) for the next try, in the journal;
    /// a @p failed try counts toward the tries after which the file comes whole again.
    void keepPartialDownload(Transfer *transfer, bool failed);
    /// Records @p transfer's temporary file in the journal, for a later try to go on with it.
    [[nodiscard]] bool recordDownload(Transfer *transfer, int errorCount);
    void forgetKeptDownload(Transfer *transfer);
    void updateMetadata(const SyncFileItemPtr &item);
    /// MOVE on the server of a local rename, from the item's path to its rename target.
    void moveRemote(const SyncFileItemPtr &item);
    /// Local rename of a rename on the server.
    void moveLocal(const SyncFileItemPtr &item);
    /// The move is done on the other side: the journal's records follow it.
    void moveDone(const SyncFileItemPtr &item);
    /// The move failed (done() calls it): nothing at or below its two paths is touched in this run.
    void moveFailed(const SyncFileItemPtr &item);
    /// Emits the plug-in's failureHydrating() once for the run's failed hydrations, if any.
    void reportFailedHydrations();
    /// The path of a failed move at or above @p path, if any.
    [[nodiscard]] QString failedMoveAbove(const QString &path) const;
    /// A file replaced by a folder, or a folder by a file: the old entry on the item's side goes
    /// first, as its removal would, then the new one is made (see oldTypeRemoved()).
    void changeType(const SyncFileItemPtr &item);
    /// The removal of the old entry of @p changed ended with @p status and @p error.
    void oldTypeRemoved(const SyncFileItemPtr &changed, const SyncFileItem &removal, SyncFileItem::Status status,
                        const QString &error);
    /// A conflict of a local file and a server folder, or the reverse: the local entry moves
    /// aside as a conflict copy, then the server's entry comes down.
    void keepLocalAsConflictCopy(const SyncFileItemPtr &item);
    /// The placeholders below @p folder as discovery saw them: those written into, and the empty
    /// ones the journal knows as placeholders.
    [[nodiscard]] QList<DiscoveredEntry> placeholdersBelow(const QString &folder) const;
    /// Settles the @p placeholders of a local @p folder that moved aside as the conflict copy
    /// @p copy: those holding nothing go, those the user wrote into become files of the copy.
    void settlePlaceholdersOfCopy(const QString &folder, const QString &copy, const QList<DiscoveredEntry> &placeholders);
    /// Settles the placeholder @p name, which stands for no server file any more, if it is as
    /// discovery saw it (@p seen): an empty one goes, one the user wrote into becomes a file
    /// under the plain name if that is free. Whether it was settled.
    bool settleStrayPlaceholder(const QString &name, const DiscoveredEntry &seen);
    /// Makes the item's entry on its side, where nothing is in the way any more.
    void createInPlace(const SyncFileItemPtr &item);
    /// Forgets what discovery saw locally at and below @p path, which the run has just removed or moved.
    void forgetSeenLocally(const QString &path);
    /// Carries out an item that acts on a placeholder; false for the others.
    bool propagatePlaceholder(const SyncFileItemPtr &item);
    /// Makes or updates the item's placeholder and its record; false when it failed (and is done).
    bool putPlaceholder(const SyncFileItemPtr &item);
    /// Moves a placeholder of the item's file that the user wrote content into to a conflict copy
    /// of the file, which the next run uploads, and records the copy as the file's conflict.
    /// Returns the copy's name; empty when there was nothing to move, or (with @p error set) when
    /// the move failed. When the copy's conflict record could not be written, nothing is moved
    /// and the copy's name is returned with @p error set.
    QString movePlaceholderContentAside(const SyncFileItem &item, QString *error);
    /// movePlaceholderContentAside() for a placeholder known to hold content: the copy's name, or
    /// empty when it could not be kept (the item is then done with the error).
    QString keepPlaceholderContentAside(const SyncFileItemPtr &item);
    /// Records @p copy as a conflict copy of the file of @p base (its id, time and ETag as the
    /// server has them); false on a journal error. The copy is reported (conflictCopyKept(),
    /// saying @p why) just before the item of @p base completes.
    [[nodiscard]] bool recordConflictCopy(const QString &copy, const SyncFileItem &base, const QString &why);
    /// How moveToConflictCopy() went.
    enum class CopyMove {
        Moved,
        NotRecorded, ///< the journal refused the record: nothing moved
        NotMoved, ///< the move failed (see its error); the record went again
    };
    /// Moves the local @p from aside to @p copy, a conflict copy of the file of @p base, recorded
    /// (recordConflictCopy(), saying @p why) before it exists.
    CopyMove moveToConflictCopy(const QString &from, const QString &copy, const SyncFileItem &base, const QString &why,
                                QString *error);
    /// Fails @p item whose conflict copy could not be made as moveToConflictCopy() said (@p moved,
    /// with its @p error).
    void failConflictCopy(const SyncFileItemPtr &item, CopyMove moved, const QString &error);
    /// The conflict copy at @p path was removed or renamed: its conflict record goes, if any.
    void forgetConflictCopy(const QString &path);
    /// Whether the item uploads a conflict copy this client made.
    [[nodiscard]] bool isConflictCopyUpload(const SyncFileItem &item) const;
    /// A conflict copy's name for @p file changed at @p when that no local file has yet.
    [[nodiscard]] QString freeConflictName(const QString &file, const QDateTime &when) const;
    /// Removes the placeholder @p name if it holds nothing the user wrote.
    void removeEmptyPlaceholder(const QString &name);
    void dehydrate(const SyncFileItemPtr &item);
    void removePlaceholder(const SyncFileItemPtr &item);
    /// What the user wrote into the placeholder of the removed server file of @p item becomes a
    /// file of their own; false when the item ended (the placeholder changed, or failed).
    bool keepWrittenIntoPlaceholder(const SyncFileItemPtr &item);
    /// Removes the placeholders set with setLeftOverPlaceholders() that are unchanged, with their records.
    void removeLeftOverPlaceholders();
    /// Removes the placeholder of a file whose name a new folder took, with its record; what the
    /// user wrote into it is kept as a conflict copy, reported with the folder's item. False on
    /// a journal error.
    [[nodiscard]] bool dropPlaceholderOfFolder(const QString &folder);
    /// Whether the item acts on a placeholder rather than on the file.
    [[nodiscard]] bool isPlaceholderItem(const SyncFileItem &item) const;
    /// After the move of a placeholder renamed here without its suffix: puts the suffix back and
    /// asks for the run that downloads the file. False when the file is not that placeholder.
    [[nodiscard]] bool takeBackPlaceholderName(const SyncFileItem &item, const QString &placeholderName);
    /// Lifts an online-only pin of @p file, which the user asked to have.
    void keepHydrated(const QString &file);
    /// The journal path of an item: a placeholder's record is kept under the placeholder's name.
    [[nodiscard]] QString recordPath(const QString &path, const SyncFileItem &item) const;
    /**
     * The name the placeholder of @p file has on disk: its own, or the file's plain name where
     * the user took the suffix off (asking for the file) and it is still the empty file that
     * discovery saw, as the run knows it at @p seenAs.
     */
    [[nodiscard]] QString placeholderOnDisk(const QString &file, const QString &seenAs) const;
    /// A record written for a placeholder or a hydrated file; false on a journal error.
    bool adjustPlaceholderRecord(const SyncFileItem &item, SyncJournalFileRecord &record);
    /// An upload whose answer lacked the ETag (or the file id): what was sent, to be recorded
    /// with what its folder's listing shows.
    struct UploadWithoutEtag
    {
        SyncFileItemPtr item;
        qint64 sentSize = 0;
        qint64 sentModtime = 0;
        bool mtimeAccepted = false;
    };
    /// The item's upload was answered without an ETag: it is recorded once its folder's uploads
    /// are over and one listing of the folder (PROPFIND, depth 1) showed what the server stored.
    void awaitFolderListing(const UploadWithoutEtag &upload);
    /// The item is done: one upload fewer to wait for in its folder (see awaitFolderListing()).
    void uploadSettled(const SyncFileItem &item);
    /// Lists @p folder for the uploads waiting for it; all waiting folders when @p folder is null.
    void listFoldersOfUploads(const std::optional<QString> &folder = std::nullopt);
    /// Records the @p upload with the @p properties its folder's listing showed for it (null: none).
    void recordListedUpload(const UploadWithoutEtag &upload, const QMap<QString, QString> *properties);
    void recordUpload(const SyncFileItemPtr &item);
    /**
     * Asks the server what it holds at the item's path and removes it only when that is what
     * discovery saw: a file in the same version, a folder with nothing new in it. The DELETE
     * carries If-Match with the ETag just read when @p withPrecondition.
     */
    void removeRemoteChecked(const SyncFileItemPtr &item, bool withPrecondition);
    /// DELETE, with If-Match unless @p etag is empty; a 412 is checked again once when @p checkAgainOnMismatch.
    void sendDelete(const SyncFileItemPtr &item, const QByteArray &etag, bool checkAgainOnMismatch);
    void removedRemotely(const SyncFileItemPtr &item);
    /// The server's version differs from the one seen: it stays, and the next run fetches it.
    void keepRemote(const SyncFileItemPtr &item);
    /// The server refused to remove or move the item's entry: it is brought back from the server
    /// (by a follow-up run), and @p why says so.
    void restoreRefused(const SyncFileItemPtr &item, const QString &why);
    /// A PROPFIND of @p path with the properties a sync run reads.
    QNetworkReply *sendPropfind(const QString &path, int depth);

    /// Sends a request of the run; a transfer of file data (GET, PUT) is broken off once it
    /// stalls for stallTimeout(), the others wait for an answer for httpTimeout().
    QNetworkReply *sendRequest(const QByteArray &verb, const QString &path, QNetworkRequest request,
                               QIODevice *data = nullptr);
    /// The configured time-out of requests without an answer.
    [[nodiscard]] static std::chrono::milliseconds httpTimeout();
    /// How long a transfer may move nothing: transferStallTimeout, or httpTimeout() when shorter.
    [[nodiscard]] static std::chrono::milliseconds stallTimeout();
    Transfer *addTransfer(const SyncFileItemPtr &item);
    void endTransfer(Transfer *transfer);
    [[nodiscard]] QString localFilePath(const QString &path) const { return _localPath + path; }
    /// Whether the local file is still as discovery saw it (absent when it saw nothing).
    [[nodiscard]] bool localFileUnchanged(const QString &path) const;
    [[nodiscard]] bool hasFailedBelow(const QString &folder) const;
    /// What is left in a local folder whose synchronised content went: only excluded entries
    /// that may be deleted (@p deletable gets them), other excluded entries too, or anything else.
    enum class Leftovers { Deletable, Excluded, Synchronisable };
    [[nodiscard]] Leftovers localLeftovers(const QString &folder, QStringList &deletable) const;
    /// Whether the local folder holds anything (false also when it cannot be listed).
    [[nodiscard]] bool localFolderHasEntries(const QString &folder) const;
    /// Leaves the folder of @p item, removed on the server, here for the excluded entries in it.
    void keepForExcludedFiles(const SyncFileItemPtr &item);
    void reportLocalWrite(const QString &path);
    [[nodiscard]] static QString replyError(QNetworkReply *reply);
    [[nodiscard]] bool writeRecord(const SyncFileItem &item, const QString &localFile);
    // The journal's writes are committed in batches, so that a run of many items does not
    // pay for one commit per item.
    void beginJournalBatch();
    void commitJournalNowAndThen();
    void commitJournal();

    AccountPtr _account;
    QString _localPath; ///< with a trailing "/"
    QString _remotePath; ///< relative to the WebDAV root, leading "/", no trailing "/" ("" for the root)
    SyncJournalDb *_journal;
    DiscoveredTree _localTree;
    QString _conflictUser;
    QByteArray _userAgent;
    int _parallelJobs = 6;
    /// Whether transfers go through libcurl: asked once per run (a proxy lookup), not per item;
    /// a later run asks again, since the account's proxy may have changed meanwhile.
    mutable std::optional<bool> _transfersThroughCurl;
    bool _moveToTrash = false;
    QSharedPointer<const LocalFileSystem> _fileSystem = LocalFileSystem::system();
    QByteArray _checksumType;
    QPointer<BandwidthManager> _bandwidth;
    bool _chunking = false;
    qint64 _chunkSize = 10 * 1000 * 1000;
    qint64 _minChunkSize = 1;
    qint64 _maxChunkSize = 10 * 1000 * 1000;
    std::chrono::milliseconds _targetChunkDuration{0};
    int _parallelChunks = 1;
    /// Set when the run ends, so that work on other threads stops early.
    std::shared_ptr<std::atomic<bool>> _cancelWork = std::make_shared<std::atomic<bool>>(false);
    QSet<QString> _checksumRetried; ///< downloads tried again once after a checksum mismatch
    /// Files with a partial download recorded in the journal, read once at the start: most
    /// downloads have none to look up.
    QSet<QString> _keptDownloads;
    /// The transfers that earlier runs started and did not record as done, as they were at the start.
    QHash<QString, SyncJournalDb::TransferInFlight> _earlierTransfers;
    /// The files with an entry among the journal's transfers in flight.
    QSet<QString> _transfersInFlight;
    /// An entry written for an upload before it started, and the batch that holds it.
    struct EntryAhead
    {
        SyncJournalDb::TransferInFlight entry;
        quint64 batch = 0;
    };
    QHash<QString, EntryAhead> _entriesAhead;
    /// The longest file name of each folder downloaded into, in bytes (asked once per folder).
    QHash<QString, qint64> _maxFileNameBytes;
    QByteArray _downloadSlice; ///< what a download's reply holds passes through here to the file
    quint64 _throttledTurn = 0; ///< which of the downloads held back by the limit reads first

    std::deque<SyncFileItemPtr> _folderCreations;
    std::deque<SyncFileItemPtr> _files;
    std::deque<SyncFileItemPtr> _folderRemovals;
    std::list<std::unique_ptr<Transfer>> _transfers;
    int _running = 0;
    /// Items between releaseTransferSlot() and done(): not in _running, but not done either.
    QSet<const SyncFileItem *> _releasedSlots;
    QSet<QString> _failedPaths;
    ExclusionFilter _localExclusion;
    /// The folders of this run that stayed here for their excluded entries.
    QSet<QString> _keptForExcludedFiles;
    QSet<QString> _failedMoves; ///< both paths of every rename that failed
    LeftOutFilter _remoteLeftOut;
    QSharedPointer<Vfs> _vfs; ///< with placeholders only
    QString _placeholderSuffix; ///< empty without placeholders
    /// The hydrations that failed in this run: the first with its error, and how many in all.
    /// They are reported together at the end of the run, so that a pinned folder whose files
    /// all fail to come (the server is down) gives one notice rather than one per file.
    struct FailedHydrations
    {
        int count = 0;
        int status = 0;
        int httpCode = 0;
        QString error;
        QString file;
    };
    FailedHydrations _failedHydrations;
    QSet<QString> _restorations;
    /// Removals of old entries under way, by the items whose new entries wait for them.
    QHash<const SyncFileItem *, SyncFileItemPtr> _typeChangeRemovals;
    /// Conflict copies made in this run and not yet reported, by the path of their base file.
    QHash<QString, QList<SyncFileItemPtr>> _keptCopies;
    QList<DiscoveredEntry> _leftOverPlaceholders;
    /// By folder: the items uploading into it, queued or under way, and those whose upload waits
    /// for the folder's listing (see awaitFolderListing()).
    QHash<QString, QSet<const SyncFileItem *>> _uploadsIntoFolder;
    QHash<QString, QList<UploadWithoutEtag>> _uploadsWithoutEtag;
    QString _connectionError;
    /// Items that failed for nothing of their own (the connection failed, the disk was full):
    /// they are never held back on the error blacklist.
    QSet<QString> _connectionFailures;
    QString _diskFullError;
    bool _serverHasFileIds = true;
    bool _blacklistInUse = false; ///< whether the journal's error blacklist had entries at the start
    bool _stoppedSending = false; ///< the server cannot take requests for now: no further item starts
    std::optional<std::chrono::seconds> _retryAfter;
    int _foldersBeingCreated = 0;
    /// New server folders under way side by side (see mayCreateAlongside()).
    QSet<QString> _remoteFolderCreations;
    QTimer _commitTimer; ///< ends a batch that is open long enough, also while one long transfer runs
    int _itemsSinceCommit = 0;
    quint64 _commits = 0; ///< the journal's batches committed so far
    QList<Transfer *> _awaitingCommit; ///< uploads sent once their entries are committed
    QTimer _entryCommitTimer; ///< commits their entries once the event loop is through with its turn
    bool _anyError = false;
    QString _journalError; ///< set when a journal write or commit failed
    bool _credentialsRefused = false;
    bool _anotherSyncNeeded = false;
    bool _aborted = false;
    bool _finished = false;
    bool _scheduling = false;
    bool _journalPrepared = false;
    bool _moreToCome = false; ///< started early: start() hands over the rest of the items
};

} // namespace Vyn
