#pragma once

#include "libsync/accountfwd.h"

#include <QObject>
#include <QVariantMap>

class QNetworkReply;

namespace Vyn {

class SyncJournalDb;

/**
 * Renames a file whose name clashed in letter case with an existing local file. The clashing
 * file is kept locally under a tagged name that the journal records; solving renames it on the
 * server (when it is there) and moves the tagged copy to the new name locally.
 */
class CaseClashConflictSolver : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool allowedToRename READ allowedToRename NOTIFY allowedToRenameChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorStringChanged)
public:
    /// @p targetFilePath: the local path under the clashing (server) name; @p conflictFilePath:
    /// the tagged local copy; @p remotePath and @p localPath: the folder's roots.
    CaseClashConflictSolver(const QString &targetFilePath, const QString &conflictFilePath, const QString &remotePath,
                            const QString &localPath, AccountPtr account, SyncJournalDb *journal, QObject *parent = nullptr);

    [[nodiscard]] bool allowedToRename() const { return _allowedToRename; }
    [[nodiscard]] QString errorString() const { return _errorString; }

public Q_SLOTS:
    /// Asks the server whether the file may be renamed; answers through allowedToRenameChanged.
    void checkIfAllowedToRename();
    /// Renames the clashing file to @p newFilename (relative to the folder root).
    void solveConflict(const QString &newFilename);

Q_SIGNALS:
    void allowedToRenameChanged();
    void errorStringChanged();
    void done();
    void failed();

private:
    void onPermissionsResult(const QVariantMap &values);
    void onPermissionsError(QNetworkReply *reply);
    void onDestinationExists();
    void onDestinationError(QNetworkReply *reply);
    void onSourceExists();
    void onSourceMissing();
    void onMoveFinished(QNetworkReply *reply);
    void renameLocalCopy();
    void setAllowedToRename(bool allowed);
    void fail(const QString &errorString);
    [[nodiscard]] QString relativeTargetPath() const;
    [[nodiscard]] QString remoteTargetPath(const QString &relativePath) const;

    QString _targetFilePath;
    QString _conflictFilePath;
    QString _remotePath;
    QString _localPath;
    AccountPtr _account;
    SyncJournalDb *_journal;
    QString _newFilename;
    QString _errorString;
    bool _allowedToRename = false;
};

} // namespace Vyn
