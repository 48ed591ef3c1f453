#pragma once

#include "accountstate.h"

#include "libsync/syncfileitem.h"

#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>

class QNetworkReply;

namespace Vyn {

class Folder;

/**
 * Opens one server file of one account through the classic sync folder that holds it: finds the
 * folder and the file's local path, lists the file's parent folder on the server, syncs the one
 * file when the journal is behind, locks it when the server can lock files, and hands it to the
 * desktop's default application. Ends with finished() or, after the error was shown, error().
 *
 * The folder's scheduler runs every sync the job asks for; a folder the user paused is not synced
 * (the job refuses to open from it). When the sync or the lock does not report the file within
 * syncTimeout() of quiet, the job gives up with an error.
 */
class EditLocallyJob : public QObject
{
    Q_OBJECT
public:
    EditLocallyJob(const AccountStatePtr &accountState, const QString &relPath, QObject *parent = nullptr);
    ~EditLocallyJob() override;

    /// The sync folder of @p userId whose remote path holds @p relPath (relative to the account's
    /// WebDAV root): the longest remote path wins; folders match on whole path segments; a path
    /// below a folder excluded by selective sync does not match. Null when none does.
    [[nodiscard]] static Folder *findFolderForFile(const QString &relPath, const QString &userId);
    /// @p path with a leading "/" when it has none.
    [[nodiscard]] static QString prefixSlashToPath(const QString &path);
    /// Whole minutes from now until a lock taken at @p lockTime for @p lockTimeout seconds ends; 0
    /// once it has ended.
    [[nodiscard]] static qint64 fileLockTimeRemainingMinutes(qint64 lockTime, qint64 lockTimeout);

    /// How long the job waits for a sync or lock without a sign of progress before it gives up.
    [[nodiscard]] static std::chrono::milliseconds syncTimeout();
    static void setSyncTimeout(std::chrono::milliseconds timeout);

    [[nodiscard]] QString getRelativePathToRemoteRootForFile() const;
    [[nodiscard]] QString getRelativePathParent() const;
    [[nodiscard]] bool isFileParentItemValid() const;
    /// The file's local path; empty until the folder was found.
    [[nodiscard]] QString localFilePath() const { return _localFilePath; }

Q_SIGNALS:
    void error(const QString &message, const QString &informativeText);
    void finished();
    /// Queued to showError(): reports an error from another thread on the job's own thread.
    void callShowError(const QString &message, const QString &informativeText);

public Q_SLOTS:
    void startSetup();
    void startEditLocally();
    void fetchRemoteFileParentInfo();
    void startSyncBeforeOpening();
    void proceedWithSetup();
    void findAfolderAndConstructPaths();
    void showError(const QString &message, const QString &informativeText);
    void slotItemDiscovered(const Vyn::SyncFileItemPtr &item);
    void slotItemCompleted(const Vyn::SyncFileItemPtr &item);
    void slotLsColJobFinishedWithError(QNetworkReply *reply);
    void slotDirectoryListingIterated(const QString &name, const QMap<QString, QString> &properties);
    void processLocalItem();
    void openFile();
    void lockFile(const QString &etag);
    void fileAlreadyLocked();
    void fileLockSuccess(const Vyn::SyncFileItemPtr &item);
    void fileLockError(const QString &errorMessage);
    void fileLockProcedureComplete(const QString &notificationTitle, const QString &notificationMessage, bool success);
    void disconnectFolderSignals();

private:
    [[nodiscard]] bool eraseBlacklistRecordForItem();
    [[nodiscard]] bool checkIfFileParentSyncIsNeeded();
    /// Has the folder's scheduler run the one file next; false (and the error shown) when the
    /// folder is paused.
    bool scheduleSingleItemSync();
    /// Whether the local path lies inside the folder's local directory, symbolic links resolved.
    [[nodiscard]] bool localFileIsInsideFolder() const;
    void showPausedError();
    [[nodiscard]] QString lockDurationText(qint64 minutes) const;
    void disconnectSyncSignals();
    void startWaiting();
    void stopWaiting();
    void onWaitTimedOut();
    /// Drops every connection to the folder, its engine and the account.
    void disconnectAll();
    void handOpenResult(bool opened);

    bool _restartSyncAfterOpening = false;
    AccountStatePtr _accountState;
    QString _relPath;
    QString _relativePathToRemoteRoot;
    QString _relPathParent;
    SyncFileItemPtr _fileParentItem;
    QString _fileName;
    QString _localFilePath;
    QPointer<Folder> _folderForFile;
    QMetaObject::Connection _syncTerminatedConnection;
    QList<QMetaObject::Connection> _folderConnections;
    /// The one-item sync's connections to the folder and its engine.
    QList<QMetaObject::Connection> _syncConnections;
    QMetaObject::Connection _progressConnection;
    QTimer _waitTimer;
    bool _fileFoundOnServer = false;
    bool _ended = false;
};

} // namespace Vyn
