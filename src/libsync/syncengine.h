#pragma once

#include "errorcategory.h"
#include "localdiscoveryenums.h"
#include "progressinfo.h"
#include "syncfileitem.h"
#include "syncoptions.h"
#include "syncrunscript.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace Vyn {

class Account;
using AccountPtr = QSharedPointer<Account>;
class BandwidthManager;
class ExcludedFiles;
class SyncFileStatusTracker;
class SyncJournalDb;
class SyncRunner;
class Vfs;

/**
 * Runs the synchronisation of one folder: discovery, reconcile, propagation.
 *
 * A run starts with startSync() (the folder invokes it queued) and always ends with exactly
 * one finished(), also after abort(). Signals come in this order: started; progress
 * Starting, Discovery (root ETag, file id, errors, big folders, discovered items), Reconcile;
 * aboutToRemoveAllFiles when the run would delete everything (the run waits for the answer
 * without blocking); aboutToPropagate and progress Propagation; one itemCompleted per item;
 * progress Done; finished. isSyncRunning() is false before finished is emitted, and the
 * follow-up request, discovery style and progress keep their values until the next run.
 *
 * Everything happens on the thread of the engine, in timer steps; destroying the engine
 * during a run ends the run silently.
 *
 * A run really synchronises (SyncRunner: discovery, reconcile, propagation), unless a test
 * queued a SyncRunScript with setScriptedRun(): the run then plays that script instead.
 */
class SyncEngine : public QObject
{
    Q_OBJECT
public:
    enum AnotherSyncNeeded {
        NoFollowUpSync = 0,
        ImmediateFollowUp = 1, ///< run again as soon as possible
        DelayedFollowUp = 2, ///< run again after a while
    };
    Q_ENUM(AnotherSyncNeeded)

    /// The next run discovers only one item (opening a file for editing).
    struct SingleItemDiscoveryOptions
    {
        QString discoveryPath; ///< the item's parent folder, "/" for the root
        QString filePathRelative; ///< the item, relative to the remote root
        SyncFileItemPtr discoveryDirItem; ///< the parent folder's item; null for the root

        [[nodiscard]] bool isValid() const { return !discoveryPath.isEmpty() && !filePathRelative.isEmpty(); }
    };

    SyncEngine(AccountPtr account, const QString &localPath, const SyncOptions &syncOptions,
               const QString &remotePath, SyncJournalDb *journal, QObject *parent = nullptr);
    ~SyncEngine() override;

    /// How long a changed local file waits before it is uploaded.
    static std::chrono::milliseconds minimumFileAgeForUpload;

    /// Turns every virtual file of the journal back into nothing: placeholders and their records
    /// go. What the user wrote into a placeholder stays, as the file it was written into.
    static void wipeVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs);
    /// Marks files pinned online-only for dehydration by the next run of the plug-in @p vfs.
    static void switchToVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs);

    [[nodiscard]] bool isSyncRunning() const { return _syncRunning; }
    [[nodiscard]] AnotherSyncNeeded isAnotherSyncNeeded() const { return _anotherSyncNeeded; }
    [[nodiscard]] LocalDiscoveryEnums::LocalDiscoveryStyle lastLocalDiscoveryStyle() const
    {
        return _lastLocalDiscoveryStyle;
    }
    /// Whether the running (or next) run reads this folder (UTF-8, "" for the root) from disk.
    [[nodiscard]] bool shouldDiscoverLocally(const QString &path) const;
    /// The rule of shouldDiscoverLocally() for the given local discovery options.
    [[nodiscard]] static bool shouldDiscoverLocally(LocalDiscoveryEnums::LocalDiscoveryStyle style,
                                                    const QSet<QString> &paths, const QString &path);
    /// shouldDiscoverLocally() for the options as they are now, for use on another thread.
    [[nodiscard]] std::function<bool(const QString &)> localDiscoveryFilter() const;
    /// The paths handed to a partial local discovery (touched since the last run); empty for a full one.
    [[nodiscard]] QSet<QString> reportedLocalPaths() const;
    [[nodiscard]] SingleItemDiscoveryOptions singleItemDiscoveryOptions() const { return _singleItemDiscoveryOptions; }
    /**
     * Whether the server's folder ETags change with everything below them, as the last run that
     * listed the server saw (a server with file ids); unset until then. Where they do not, the
     * root's ETag does not tell whether something changed below it.
     */
    [[nodiscard]] std::optional<bool> folderEtagsTrusted() const { return _folderEtagsTrusted; }
    /// The wait the server asked for in the last run, when it was unavailable ("Retry-After"
    /// with 503 or 429); unset when it asked for none.
    [[nodiscard]] std::optional<std::chrono::seconds> serverRetryAfter() const { return _serverRetryAfter; }

    [[nodiscard]] SyncFileStatusTracker *syncFileStatusTracker() const { return _syncFileStatusTracker.get(); }
    [[nodiscard]] ExcludedFiles &excludedFiles() const { return *_excludedFiles; }
    /// The progress of the current or last run.
    [[nodiscard]] ProgressInfo *progressInfo() const { return _progressInfo.get(); }

    [[nodiscard]] AccountPtr account() const { return _account; }
    [[nodiscard]] QString localPath() const { return _localPath; }
    [[nodiscard]] QString remotePath() const { return _remotePath; }
    [[nodiscard]] SyncJournalDb *journal() const { return _journal; }
    [[nodiscard]] const SyncOptions &syncOptions() const { return _syncOptions; }
    [[nodiscard]] bool ignoreHiddenFiles() const { return _ignoreHiddenFiles; }
    [[nodiscard]] int uploadLimit() const { return _uploadLimit; }
    [[nodiscard]] int downloadLimit() const { return _downloadLimit; }
    [[nodiscard]] bool isFilesystemPermissionsReliable() const { return _filesystemPermissionsReliable; }
    [[nodiscard]] bool isAcceptedInvalidFileName(const QString &path) const;
    [[nodiscard]] QSet<QString> acceptedInvalidFileNames() const { return _acceptedInvalidFileNames; }
    /// Whether the local file system tells names apart by letter case; unset: found out by each run.
    [[nodiscard]] std::optional<bool> caseSensitiveFileSystem() const { return _caseSensitiveFileSystem; }
    /// Whether the local file system takes only names that Windows takes; unset: found out by each run.
    [[nodiscard]] std::optional<bool> restrictedFileNames() const { return _restrictedFileNames; }

    void setIgnoreHiddenFiles(bool ignore) { _ignoreHiddenFiles = ignore; }
    void setSyncOptions(const SyncOptions &options) { _syncOptions = options; }
    /// Bandwidth limits in bytes per second: 0 for none, negative for automatic (a share of
    /// the rate measured without a limit). May change during a run; running transfers follow.
    void setNetworkLimits(int upload, int download);
    /// Shares out what the transfers of a run may move under the network limits.
    [[nodiscard]] BandwidthManager *bandwidthManager() const { return _bandwidthManager; }
    void setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle style, const QSet<QString> &paths = {});
    void setFilesystemPermissionsReliable(bool reliable) { _filesystemPermissionsReliable = reliable; }
    /// The next run discovers only this item; the options are dropped when that run ends.
    void setSingleItemDiscoveryOptions(const SingleItemDiscoveryOptions &options)
    {
        _singleItemDiscoveryOptions = options;
    }
    /// The engine no longer rejects this file name.
    void addAcceptedInvalidFileName(const QString &path) { _acceptedInvalidFileNames.insert(path); }
    /**
     * Tells the engine whether the local file system tells names apart by letter case (where it
     * does not, server names that differ only in case are kept apart as case clashes); unset, the
     * default, lets each run find out. Also a seam for tests on a file system that does.
     */
    void setCaseSensitiveFileSystem(std::optional<bool> caseSensitive) { _caseSensitiveFileSystem = caseSensitive; }
    /**
     * Tells the engine whether the local file system refuses the names Windows refuses (the
     * characters \ : ? * " < > |, names ending in "." or a blank), as FAT and NTFS do; unset, the
     * default, lets each run find out from the file system's type.
     */
    void setRestrictedFileNames(std::optional<bool> restricted) { _restrictedFileNames = restricted; }

    /// Test seam: the next run plays @p script (runs use queued scripts in order).
    void setScriptedRun(const SyncRunScript &script) { _scripts.append(script); }
    /// Test seam: time between the steps of a run (0 by default: one event-loop turn).
    void setStepInterval(std::chrono::milliseconds interval) { _stepTimer.setInterval(interval); }

public Q_SLOTS:
    /// Runs one sync. Ignored while a run is going on.
    void startSync();
    /// Ends the running sync; finished(false) follows from the event loop.
    void abort();

Q_SIGNALS:
    void started();
    void finished(bool success);
    void rootEtag(const QByteArray &etag, const QDateTime &time);
    void rootFileIdReceived(qint64 fileId);
    void transmissionProgress(const Vyn::ProgressInfo &progress);
    void itemCompleted(const Vyn::SyncFileItemPtr &item, Vyn::ErrorCategory category);
    void itemDiscovered(const Vyn::SyncFileItemPtr &item);
    void syncError(const QString &message, Vyn::ErrorCategory category);
    void addErrorToGui(Vyn::SyncFileItem::Status status, const QString &errorMessage, const QString &subject,
                       Vyn::ErrorCategory category);
    void aboutToPropagate();
    /// Every file would be deleted on one side (@p direction 2: from the server). The
    /// callback takes true to restore the files instead; it may be called later, or never.
    void aboutToRemoveAllFiles(Vyn::SyncFileItem::Direction direction, std::function<void(bool)> callback);
    void newBigFolder(const QString &folder, bool isExternal);
    void existingFolderNowBig(const QString &folder);
    /// A local file (absolute path) could not be synced because another program locks it.
    void seenLockedFile(const QString &fileName);
    /// An office lock file (absolute path) appeared.
    void lockFileDetected(const QString &fileName);
    /// The run has just changed this local path (relative to the local folder): a download or a
    /// conflict copy put in place, a file or folder made or removed. The file-system events this
    /// causes are the run's own, not changes to sync. Emitted right after the change, before the
    /// event loop runs again; temporary download files (DiscoveryPhase::isTemporaryFileName) are
    /// not reported.
    void localPathWritten(const QString &path);

private:
    using Step = std::function<void()>;

    void queueStep(Step step);
    void runNextStep();
    void runNextStepLater();
    void startRealRun();
    void planRun(const SyncRunScript &script);
    void discover(const SyncRunScript &script);
    void reconcile(const SyncRunScript &script);
    void propagateItem(const SyncRunScript::Item &entry);
    void finishRun(bool success);
    void emitProgress(ProgressInfo::Status status);
    [[nodiscard]] bool isInSingleItemScope(const SyncFileItem &item) const;
    void reportLockFiles(const QHash<QString, qint64> &lockFiles, const QSet<QString> &readFolders);

    AccountPtr _account;
    QString _localPath;
    QString _remotePath;
    SyncJournalDb *_journal;
    SyncOptions _syncOptions;

    std::unique_ptr<ExcludedFiles> _excludedFiles;
    std::unique_ptr<ProgressInfo> _progressInfo;
    std::unique_ptr<SyncFileStatusTracker> _syncFileStatusTracker;

    bool _syncRunning = false;
    bool _aborting = false;
    bool _waitingForAnswer = false;
    quint64 _runId = 0;
    AnotherSyncNeeded _anotherSyncNeeded = NoFollowUpSync;
    LocalDiscoveryEnums::LocalDiscoveryStyle _localDiscoveryStyle = LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly;
    LocalDiscoveryEnums::LocalDiscoveryStyle _lastLocalDiscoveryStyle = LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly;
    QSet<QString> _localDiscoveryPaths;
    SingleItemDiscoveryOptions _singleItemDiscoveryOptions;
    QSet<QString> _acceptedInvalidFileNames;
    std::optional<bool> _caseSensitiveFileSystem;
    std::optional<bool> _restrictedFileNames;
    std::optional<bool> _folderEtagsTrusted;
    std::optional<std::chrono::seconds> _serverRetryAfter;
    /// The office lock files last seen, by folder-relative path, with their modification times.
    QHash<QString, qint64> _knownLockFiles;
    bool _ignoreHiddenFiles = false;
    bool _filesystemPermissionsReliable = false;
    int _uploadLimit = 0;
    int _downloadLimit = 0;
    BandwidthManager *_bandwidthManager = nullptr; ///< a child of the engine

    SyncRunner *_runner = nullptr; ///< the real run going on, if any
    QList<SyncRunScript> _scripts;
    SyncRunScript _currentScript;
    std::deque<Step> _steps;
    QTimer _stepTimer;
};

} // namespace Vyn
