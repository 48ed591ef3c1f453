#pragma once

#include "account.h"
#include "discoveryphase.h"
#include "syncfileitem.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <deque>
#include <list>
#include <memory>

class QNetworkReply;

namespace Vyn {

class SyncJournalDb;

/**
 * Carries out the items of a run: folders to create one after the other, then file
 * transfers and removals a few at a time, then folders to remove (children first).
 *
 * Downloads go into a temporary file beside the target, get the server's modification time
 * and then replace the target in one rename; uploads send the local modification time. Before
 * a local file is replaced or removed, it is checked against what discovery saw: a file changed
 * in the meantime is left alone for the next run. The journal is updated after each item and
 * committed in batches (see journalCommitIntervalMs).
 *
 * Emits itemCompleted() once per item (with its status and error text) and then finished().
 * After abort() nothing more is emitted and no partial file is left behind.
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

    void setParallelJobs(int jobs) { _parallelJobs = qMax(1, jobs); }
    void setMoveFilesToTrash(bool move) { _moveToTrash = move; }
    /// The local state as discovery saw it, to notice changes made during the run.
    void setLocalTree(const DiscoveredTree &tree) { _localTree = tree; }
    /// The user named in conflict-copy names.
    void setConflictUser(const QString &user) { _conflictUser = user; }

    void start(const SyncFileItemVector &items);
    void abort();

    /// Whether a file changed while the run worked on it, so another run should follow.
    [[nodiscard]] bool anotherSyncNeeded() const { return _anotherSyncNeeded; }

Q_SIGNALS:
    void itemProgress(const Vyn::SyncFileItem &item, qint64 bytesDone);
    void itemCompleted(const Vyn::SyncFileItemPtr &item);
    void seenLockedFile(const QString &absolutePath);
    /// The run has just changed this local path (relative to the folder): put a download or a
    /// conflict copy in place, or made or removed a file or folder. Temporary download files,
    /// named by DiscoveryPhase::isTemporaryFileName(), are not reported.
    void localPathWritten(const QString &path);
    void finished(bool success);

private:
    struct Transfer;

    void scheduleNext();
    /// How many items may run at once while @p next waits.
    [[nodiscard]] int maxRunning(const SyncFileItem &next) const;
    void startItem(const SyncFileItemPtr &item);
    void done(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &error = QString());

    void createRemoteFolder(const SyncFileItemPtr &item);
    void createLocalFolder(const SyncFileItemPtr &item);
    void removeRemote(const SyncFileItemPtr &item);
    void removeLocal(const SyncFileItemPtr &item);
    void upload(const SyncFileItemPtr &item);
    void download(const SyncFileItemPtr &item);
    void downloadFinished(Transfer *transfer);
    void updateMetadata(const SyncFileItemPtr &item);

    QNetworkReply *sendRequest(const QByteArray &verb, const QString &path, QNetworkRequest request,
                               QIODevice *data = nullptr);
    Transfer *addTransfer(const SyncFileItemPtr &item);
    void endTransfer(Transfer *transfer);
    [[nodiscard]] QString localFilePath(const QString &path) const { return _localPath + path; }
    /// Whether the local file is still as discovery saw it (absent when it saw nothing).
    [[nodiscard]] bool localFileUnchanged(const QString &path) const;
    [[nodiscard]] bool hasFailedBelow(const QString &folder) const;
    void reportLocalWrite(const QString &path);
    [[nodiscard]] static QString replyError(QNetworkReply *reply);
    bool writeRecord(const SyncFileItem &item, const QString &localFile);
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
    bool _moveToTrash = false;

    std::deque<SyncFileItemPtr> _folderCreations;
    std::deque<SyncFileItemPtr> _files;
    std::deque<SyncFileItemPtr> _folderRemovals;
    std::list<std::unique_ptr<Transfer>> _transfers;
    int _running = 0;
    QSet<QString> _failedPaths;
    QTimer _commitTimer; ///< ends a batch that is open long enough, also while one long transfer runs
    int _itemsSinceCommit = 0;
    bool _anyError = false;
    bool _anotherSyncNeeded = false;
    bool _aborted = false;
    bool _finished = false;
    bool _scheduling = false;
};

} // namespace Vyn
