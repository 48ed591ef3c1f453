#pragma once

#include "accountfwd.h"
#include "csync/excludedfiles.h"
#include "csync/syncjournalfilerecord.h"
#include "discoveredentry.h"
#include "localwalker.h"

#include <QByteArray>
#include <QFutureWatcher>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Vyn {

class LsColJob;
class SyncJournalDb;

/**
 * Reads both sides of a sync folder at once: the local tree by walking the folder on a worker
 * thread (see LocalWalker), the server tree by listing folders (PROPFIND, depth 1) below the
 * remote root, a few listings at a time.
 *
 * The server side is listed only where it may have changed. The root is always listed, at once,
 * beside the journal read: its entries are looked at once the journal is in. A folder
 * below it is listed again when its ETag differs from the one the journal recorded, when it was
 * scheduled for remote discovery (its record then holds SyncJournalDb::invalidEtag()), when the
 * settings that decide what is left out (exclude patterns, hidden files, selective-sync lists,
 * big-folder limit) changed since its listing left something out, or when the server's folder
 * ETags cannot be trusted to change with their content (a server without file ids). Any other
 * folder keeps, with everything below it, what the journal recorded. recordRemoteState() writes
 * the listed ETags back once the run has synchronised what is below them.
 *
 * Both sides leave out what the exclude list excludes and the folders on the selective-sync
 * block list (with everything below them). A new server folder above the big-folder limit is
 * left out too and reported with newBigFolder(). Local folders that partial discovery does not
 * read keep what the journal knows of them. A folder the server removed that stayed here for the
 * excluded files in it (SyncJournalDb::SelectiveSyncKeptLocalFolders) is left out while it holds
 * nothing else; it leaves that list once it is gone or synchronised again, or once those files
 * are gone, when the run removes it (with what the exclude list lets go along).
 *
 * Where a folder left out on one side meets a file of the same name on the other, the file
 * cannot take the folder's place. A local file at the path of a server folder on the block list
 * stays here, is not uploaded and is reported as not synchronised (an unchanged synced file
 * there goes, as the server replaced it); a folder's parent is listed whatever its ETag while
 * such a file is there. A local folder on the block list meets a server file of its name like
 * any other local folder: it moves aside as a conflict copy and the file comes down. What is left
 * here of a folder on the block list (files changed or added here) is reported, and keeps the
 * folders above it, when the server removed one of them; a synced folder renamed here to its
 * name is reported too, and stays on the server under its old name.
 *
 * Ends with exactly one of finished() or failed(). A failed listing of the root, or one without an
 * answer from the server (or with a refused login, or the server unavailable) fails the whole
 * discovery. Any other failed listing of a folder below the root makes that folder an error of
 * its own, like a local folder that cannot be read: nothing below it changes on either side, so
 * that its content never looks deleted, and the rest of the tree is synchronised.
 *
 * A local folder that cannot be listed, or a local entry that cannot be examined (unreadable, or
 * gone between listing and examining), stays in the local tree with its readError and nothing
 * below it: the reconciler leaves that subtree alone. So do symbolic links, and names that this
 * system cannot take (server names too long or with characters the local file system refuses,
 * new local names with blanks at the start or end) or that clash in letter case where the file
 * system ignores case. Only a local root that cannot be read fails the discovery.
 */
class DiscoveryPhase : public QObject
{
    Q_OBJECT
public:
    /// The prefix of partial downloads; such files are never synced and are cleaned up.
    static QString temporaryFilePrefix();
    static bool isTemporaryFileName(const QString &fileName);
    /// Whether @p partFile, named by the download record of @p file (both relative to the sync
    /// folder), is a partial download of ours: a temporary file beside the file it was for. Any
    /// other name in a record is never removed: it may be a file of the user's, or lie outside.
    static bool isOwnPartialDownload(const QString &file, const QString &partFile);

    DiscoveryPhase(AccountPtr account, const QString &localPath, const QString &remotePath,
                   const ExcludedFiles *excludedFiles, QObject *parent = nullptr);
    ~DiscoveryPhase() override;

    void setIgnoreHiddenFiles(bool ignore) { _ignoreHiddenFiles = ignore; }
    void setSelectiveSyncBlockList(const QStringList &list) { _blockList = list; }
    void setSelectiveSyncAllowList(const QStringList &list) { _allowList = list; }
    /// Folders above this many bytes that the journal does not know yet wait for the user; -1 for no limit.
    void setNewBigFolderSizeLimit(qint64 bytes) { _bigFolderLimit = bytes; }
    void setParallelListings(int count) { _parallelListings = qMax(1, count); }
    /// Partial downloads (folder-relative) kept for resumption: the walk leaves them alone.
    void setKeptTemporaryFiles(const QSet<QString> &paths) { _keptTemporaryFiles = paths; }
    /**
     * The journal's database file (see SyncJournalDb::prepareSeparateRead()): what it knows is
     * used for folders not read from disk or not listed on the server, and to tell new folders.
     * It is read on a worker thread while the local walk goes on; the server is listed once it
     * is in. Without a file nothing is known.
     */
    void setJournalFile(const QString &dbFilePath) { _journalFile = dbFilePath; }
    /// The journal: what the last listings were made with, and the copies kept for case clashes.
    void setJournal(SyncJournalDb *journal) { _journal = journal; }
    /// Whether a local folder ("" for the root) is read from disk; all are by default. Called on
    /// a worker thread: it must not touch objects of the GUI thread.
    void setShouldDiscoverLocally(std::function<bool(const QString &)> filter) { _shouldDiscoverLocally = std::move(filter); }
    /// What the local folder is read through (the system's file system unless set).
    void setFileSystem(const QSharedPointer<const LocalFileSystem> &fileSystem) { _fileSystem = fileSystem; }
    /// Names accepted although they break this system's naming rules (absolute or relative paths).
    void setAcceptedInvalidNames(const QSet<QString> &names) { _acceptedInvalidNames = names; }
    /// Whether the local file system tells names apart by letter case; unset: find out.
    void setCaseSensitiveFileSystem(std::optional<bool> caseSensitive) { _caseSensitive = caseSensitive; }
    /**
     * Whether the local file system refuses the characters \ : ? * " < > | and control characters
     * in names, and names ending in "." or a blank, as FAT, exFAT, NTFS and SMB shares do; unset:
     * find out from the type of the file system.
     */
    void setRestrictedFileNames(std::optional<bool> restricted) { _restrictedNames = restricted; }
    /// Local files modified at or after this second are compared with their recorded checksums
    /// (see LocalWalker::Options::racyModtimeFrom).
    void setRacyModtimeFrom(qint64 seconds) { _racyModtimeFrom = seconds; }
    [[nodiscard]] qint64 racyModtimeFrom() const { return _racyModtimeFrom; }
    /// The paths the folder watcher reported as touched since the last run.
    void setReportedPaths(const QSet<QString> &paths) { _reportedPaths = paths; }
    /// Whether server entries that nothing found later can concern are handed out as their
    /// listings come in (see entriesReadyToComeDown()). Off by default.
    void setEarlyEntries(bool enabled) { _earlyEntries = enabled; }

    void start();
    /// Stops the discovery; no signal follows. Safe at any time.
    void abort();

    using LocalAccess = LocalWalker::Access;
    using LocalFault = LocalWalker::Fault;
    /// Test seam: every local walk consults @p fault (on its worker thread); an empty function ends it.
    static void setLocalFaultForTesting(LocalFault fault) { localFault() = std::move(fault); }

    /// Hands over what the journal knew when the discovery began, by path (once finished()); the
    /// discovery keeps none of it.
    [[nodiscard]] QHash<QString, SyncJournalFileRecord> takeJournalRecords() { return std::exchange(_records, {}); }
    [[nodiscard]] const DiscoveredTree &localTree() const { return _localTree; }
    [[nodiscard]] const DiscoveredTree &remoteTree() const { return _remoteTree; }
    [[nodiscard]] QByteArray rootEtag() const { return _rootEtag; }
    [[nodiscard]] qint64 rootFileId() const { return _rootFileId; }
    /// Whether the server's folder ETags change with everything below them, as its listings
    /// show (a server with file ids); otherwise every folder is listed.
    [[nodiscard]] bool trustsFolderEtags() const { return _trustFolderEtags; }
    /// The wait the server asked for ("Retry-After") when it was unavailable, which failed the discovery.
    [[nodiscard]] std::optional<std::chrono::seconds> retryAfter() const { return _retryAfter; }
    /// New big folders left out in this run (also reported by newBigFolder()).
    [[nodiscard]] QStringList skippedBigFolders() const { return _skippedBigFolders; }
    /// Whether the path (relative, no trailing "/") is on the block list.
    [[nodiscard]] bool isBlocked(const QString &path) const;
    /**
     * Whether a server entry is left out on purpose: excluded or on the block list, by the
     * settings of this run or, as a listing of this run showed, below a blocked folder. Also for
     * entries of folders that were not listed.
     */
    [[nodiscard]] bool isRemoteLeftOut(const QString &path, bool isDirectory) const;
    /// How the exclude list of this run takes a local path; hidden entries, when they are left
    /// out, are excluded but never deletable.
    [[nodiscard]] ExcludedFiles::Match localExclusion(const QString &path, bool isDirectory) const;
    /// The server folders listed in this run ("" for the root).
    [[nodiscard]] QStringList listedRemoteFolders() const { return _listedFolderEtags.keys(); }
    /// Office lock files (folder-relative) seen in the folders read from disk, with their times.
    [[nodiscard]] const QHash<QString, qint64> &localLockFiles() const { return _localLockFiles; }
    /// The local folders read from disk in this run ("" for the root).
    [[nodiscard]] const QSet<QString> &locallyReadFolders() const { return _locallyReadFolders; }
    [[nodiscard]] bool isCaseSensitiveFileSystem() const { return _caseSensitiveResult; }

    /**
     * Prepares the items of this run for propagation: folder records that the propagation writes
     * get an ETag that never matches, so that a folder is listed again until recordRemoteState()
     * confirms that everything below it was synchronised (also after a crash mid-run); server
     * files whose names clash in letter case with a local one go to a kept copy instead.
     */
    void prepareItems(const SyncFileItemVector &items) const;
    /**
     * Records what this run's listings showed, once the run is over: each listed folder gets the
     * ETag it was listed with, unless something at or below it is among @p failedPaths (those and
     * their folders are listed again next time), and the settings the listings were made with.
     * False when the journal refused a write (what it lacks is listed again next time).
     */
    [[nodiscard]] bool recordRemoteState(SyncJournalDb *journal, const QSet<QString> &failedPaths) const;

    /// Whether the exclude list, or a hidden name on the way when hidden files are left out,
    /// leaves @p relativePath out of the sync (the local walk asks the same).
    [[nodiscard]] static ExcludedFiles::Match exclusion(const ExcludedFiles *excludedFiles, bool ignoreHiddenFiles,
                                                        const QString &relativePath, bool isDirectory);
    /// Whether exclusion() leaves @p relativePath out at all.
    [[nodiscard]] static bool isExcludedPath(const ExcludedFiles *excludedFiles, bool ignoreHiddenFiles,
                                             const QString &relativePath, bool isDirectory);

Q_SIGNALS:
    void remoteFolderListed(const QString &path);
    /**
     * Entries of a listed server folder that come down whatever the rest of the discovery finds,
     * handed out with setEarlyEntries() before it is over: each is new to the journal, by path
     * and by file id, and nothing local is at its path; its folder is the root, a folder here and
     * on the server that the journal knows as one, or a folder handed out this way. So no rename,
     * type change, conflict, case clash or removal can concern them (on a file system that
     * ignores case nothing is handed out). A folder comes before what it holds.
     */
    void entriesReadyToComeDown(const QList<Vyn::DiscoveredEntry> &entries);
    void newBigFolder(const QString &path, bool isExternal);
    /// The discovery has just removed this local path (relative to the folder): a folder kept
    /// for excluded files that are gone, or what the exclude list lets go with it.
    void localPathWritten(const QString &path);
    /// The journal could not be read; the discovery ends without finished() or failed().
    void journalUnreadable();
    void finished();
    void failed(const QString &message);

private:
    struct RemoteProblem
    {
        bool isDirectory = false;
        SyncFileItem::Status status = SyncFileItem::FileNameInvalid;
        QString reason;
        int httpCode = 0; ///< of a folder the server did not list: its answer
    };

    using JournalRecords = QHash<QString, SyncJournalFileRecord>;

    /// What the end of the discovery works on, on a worker thread; the trees are handed over.
    struct TreeCompletion
    {
        JournalRecords records;
        DiscoveredTree localTree;
        DiscoveredTree remoteTree;
        QHash<QString, RemoteProblem> remoteProblems;
        QSet<QString> remoteFromJournal;
        bool caseSensitive = true;
        bool settingsChanged = false;
        bool ignoreHiddenFiles = false;
        std::optional<ExcludedFiles> excludedFiles; ///< set when the settings changed
        QStringList blockList;
        QString localPath;
        QSharedPointer<const LocalFileSystem> fileSystem;
        QSet<QString> blockedRemoteFolders;
        // What it finds:
        QHash<QString, QString> caseClashes;
        QSet<QString> unlistedFoldersLeavingOut;
    };

    static LocalFault &localFault();
    void startJournalRead();
    void journalReadDone();
    void startLocalWalk();
    void localWalkDone();
    void prepareRemoteListing();
    [[nodiscard]] qint64 settingsFingerprint() const;
    [[nodiscard]] bool mustList(const QString &folder, const QByteArray &currentEtag) const;
    void listNextRemoteFolders();
    /// Whether a failed listing of a folder below the root, answered with @p httpCode, is an
    /// error of that folder only (else the whole discovery fails).
    [[nodiscard]] static bool isFolderOnlyFailure(int httpCode);
    /// A listing is in: its subfolders are listed where they may have changed.
    void remoteListingFinished(const QString &folder);
    void remoteListingEnded();
    /// Hands out the entries of the listed @p folder that may come down before the discovery
    /// is over (see entriesReadyToComeDown()); once the local walk is done.
    void offerEarlyEntries(const QString &folder);
    /// Whether the journal knows a file or folder with the id @p fileId.
    [[nodiscard]] bool isRecordedFileId(const QByteArray &fileId);
    void onListingEntry(const QString &listedFolder, const QString &href, const QMap<QString, QString> &properties);
    /// Server entries of unchanged folders, from the journal.
    static void takeRemoteFromJournal(TreeCompletion &work);
    static void findCaseClashes(TreeCompletion &work);
    /// Files that meet a folder of their name left out on the other side (see the class comment).
    static void meetLeftOutFolders(TreeCompletion &work);
    static void completeTrees(TreeCompletion &work);
    void finishWhenBothSidesAreRead();
    void treesCompleted();
    [[nodiscard]] QString localNameProblem(const QString &name) const;
    [[nodiscard]] bool isExcludedPath(const QString &relativePath, bool isDirectory) const;
    /// The folders kept here for their excluded files that are still to be left out (see the
    /// class comment); the list loses those gone, known to the journal again, or removed by
    /// removeIfLeftEmpty().
    [[nodiscard]] QSet<QString> keptLocalFolders();
    /// Removes the kept @p folder when nothing is left in it but files the exclude list lets go
    /// with it; whether it is gone.
    bool removeIfLeftEmpty(const QString &folder);
    [[nodiscard]] QString relativeFromHref(const QString &href) const;
    void fail(const QString &message);

    AccountPtr _account;
    QString _localPath; ///< with a trailing "/"
    QString _remotePath; ///< relative to the WebDAV root, leading "/", no trailing "/" ("" for the root)
    QString _remoteHrefPrefix; ///< the decoded URL path of the remote root, no trailing "/"
    const ExcludedFiles *_excludedFiles;
    QString _journalFile;
    QFuture<std::optional<JournalRecords>> _journalRead;
    QFutureWatcher<std::optional<JournalRecords>> _journalReadWatcher;
    JournalRecords _records;
    SyncJournalDb *_journal = nullptr;
    std::function<bool(const QString &)> _shouldDiscoverLocally;
    QSharedPointer<const LocalFileSystem> _fileSystem = LocalFileSystem::system();
    QSet<QString> _acceptedInvalidNames;
    std::optional<bool> _caseSensitive;
    std::optional<bool> _restrictedNames;
    qint64 _racyModtimeFrom = std::numeric_limits<qint64>::max();
    QSet<QString> _reportedPaths;
    bool _ignoreHiddenFiles = false;
    QStringList _blockList;
    QStringList _allowList;
    QSet<QString> _keptTemporaryFiles;
    qint64 _bigFolderLimit = -1;
    int _parallelListings = 4;

    // The local side, read on a worker thread.
    QFutureWatcher<LocalWalker::Result> _localWalk;
    std::shared_ptr<std::atomic_bool> _localAbort = std::make_shared<std::atomic_bool>(false);
    bool _localDone = false;
    DiscoveredTree _localTree;
    QHash<QString, qint64> _localLockFiles;
    QSet<QString> _locallyReadFolders;
    bool _caseSensitiveResult = true;
    QHash<QString, QString> _caseClashCopies; ///< local copies kept for case clashes, with their server names

    // The server side.
    bool _remoteDone = false;
    bool _restrictedNamesResult = false;
    qint64 _maxNameBytes = 255;
    qint64 _fingerprint = 0;
    bool _trustFolderEtags = false;
    bool _settingsChanged = true;
    bool _listEverything = true; ///< nothing is known of what the last listings left out
    QSet<QString> _forcedFolders; ///< folders listed whatever their ETag, and the folders above them
    QHash<QString, QByteArray> _listedFolderEtags; ///< folders listed in this run, with their ETags
    QHash<QString, QList<std::pair<QString, QByteArray>>> _subfoldersOfListing; ///< by listed folder, until it ends
    QSet<QString> _foldersLeavingOut; ///< listed folders whose listing left something out
    QSet<QString> _remoteFromJournal; ///< folders not listed: they keep what the journal recorded
    /// Folders not listed from which changed settings took something away.
    QSet<QString> _unlistedFoldersLeavingOut;
    QHash<QString, RemoteProblem> _remoteProblems;
    QHash<QString, QString> _caseClashes; ///< server files clashing in case, by their kept copy's name
    DiscoveredTree _remoteTree;
    QByteArray _rootEtag;
    qint64 _rootFileId = 0;
    std::optional<std::chrono::seconds> _retryAfter;
    QStringList _skippedBigFolders;
    QSet<QString> _remoteLeftOut;
    QSet<QString> _blockedRemoteFolders; ///< server folders on the block list, as the listings showed them

    bool _earlyEntries = false;
    QSet<QString> _earlyFolders; ///< folders handed out by entriesReadyToComeDown()
    QStringList _listedBeforeLocalWalk; ///< listed folders whose early entries wait for the local walk
    std::optional<QSet<QByteArray>> _recordedFileIds; ///< of the records; made when first needed

    bool _journalIn = false; ///< the journal read is done
    /// Listing events that came before the journal was read, to be handled once it is.
    std::vector<std::function<void()>> _heldListingEvents;
    std::deque<QString> _pendingFolders;
    QList<QPointer<LsColJob>> _runningJobs;
    QFutureWatcher<std::shared_ptr<TreeCompletion>> _treeCompletion;
    bool _completingTrees = false;
    bool _done = false;
};

} // namespace Vyn
