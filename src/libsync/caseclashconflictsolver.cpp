/*
 * Gives a file that is kept locally as a conflict copy a new name, on the server and on disk.
 * checkIfAllowedToRename() is a separate query that only updates the permission state.
 * solveConflict() starts a chain of jobs, each begun from the reply before it: the new name must
 * be free, the old one is looked up, a MOVE renames it, and renameLocalCopy() finishes on disk.
 * Later steps read the new name from a member, so only one solveConflict() may be under way at a
 * time.
 */
#include "caseclashconflictsolver.h"

#include "account.h"
#include "csync/filesystem.h"
#include "csync/remotepermissions.h"
#include "csync/syncjournaldb.h"
#include "libsync/propfindjob.h"
#include "libsync/simplenetworkjob.h"
#include "libsync/davproperties.h"

#include <QDir>
#include <QLoggingCategory>
#include <QNetworkReply>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcCaseClashConflictSolver, "holvane.sync.caseclash.solver", QtInfoMsg)

constexpr quint16 renameAndMoveBits = 0x10 | 0x20;

// 0 stands for no HTTP status at all, as when the connection failed, so it isn't mistaken for the
// 404 of a missing file.
int statusOf(QNetworkReply *reply)
{
    return reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}
} // namespace

CaseClashConflictSolver::CaseClashConflictSolver(const QString &targetFilePath, const QString &conflictFilePath,
                                                 const QString &remotePath, const QString &localPath, AccountPtr account,
                                                 SyncJournalDb *journal, QObject *parent)
    : QObject(parent)
    , _targetFilePath(targetFilePath)
    , _conflictFilePath(conflictFilePath)
    , _remotePath(remotePath)
    , _localPath(localPath)
    , _account(std::move(account))
    , _journal(journal)
{
}

QString CaseClashConflictSolver::relativeTargetPath() const
{
    // The slash keeps out a sibling with the same beginning: with the root "/home/sync",
    // "/home/sync2/a" must not match. For "/home/sync/Docs/a.txt" the result is "Docs/a.txt".
    const QString root = _localPath.endsWith(QLatin1Char('/')) ? _localPath : _localPath + QLatin1Char('/');
    if (_targetFilePath.startsWith(root)) {
        return _targetFilePath.mid(root.size());
    }
    return QDir(root).relativeFilePath(_targetFilePath);
}

QString CaseClashConflictSolver::remoteTargetPath(const QString &relativePath) const
{
    // cleanPath() folds the doubled slash when the remote folder ends in one: "/Docs/" and "a.txt"
    // give "/Docs/a.txt".
    return QDir::cleanPath(_remotePath + QLatin1Char('/') + relativePath);
}

void CaseClashConflictSolver::setAllowedToRename(bool allowed)
{
    _allowedToRename = allowed;
    Q_EMIT allowedToRenameChanged();
}

void CaseClashConflictSolver::fail(const QString &errorString)
{
    qCWarning(lcCaseClashConflictSolver) << errorString;
    _errorString = errorString;
    Q_EMIT errorStringChanged();
    Q_EMIT failed();
}

void CaseClashConflictSolver::checkIfAllowedToRename()
{
    auto *job = new PropfindJob(_account, remoteTargetPath(relativeTargetPath()));
    job->setProperties({DavProperty::permissions});
    connect(job, &PropfindJob::result, this, &CaseClashConflictSolver::onPermissionsResult);
    connect(job, &PropfindJob::finishedWithError, this, &CaseClashConflictSolver::onPermissionsError);
    job->start();
}

void CaseClashConflictSolver::onPermissionsResult(const QVariantMap &values)
{
    // A reply without the permissions property counts as allowed; the server can still refuse the
    // MOVE itself.
    if (values.contains(DavProperty::permissions.key())) {
        const auto permissions = RemotePermissions::fromServerString(values.value(DavProperty::permissions.key()).toString(),
                                                                     RemotePermissions::MountedPermissionAlgorithm::WildGuessMountedSubProperty, {});
        // Both bits must be set: a value that has 0x10 but not 0x20 gives 0x10 after the mask, not
        // 0x30, and is refused.
        if ((permissions.rawValue() & renameAndMoveBits) != renameAndMoveBits) {
            _errorString = tr("You don't have the permission to rename this file. Please ask the author of the file to rename it.");
            Q_EMIT errorStringChanged();
            setAllowedToRename(false);
            return;
        }
    }
    setAllowedToRename(true);
}

void CaseClashConflictSolver::onPermissionsError(QNetworkReply *reply)
{
    const int status = statusOf(reply);
    if (status == 404) {
        // Not on the server (any more): the local copy may be renamed freely.
        setAllowedToRename(true);
        return;
    }
    _errorString = tr("Failed to fetch permissions with error %1").arg(status);
    Q_EMIT errorStringChanged();
    setAllowedToRename(false);
}

void CaseClashConflictSolver::solveConflict(const QString &newFilename)
{
    // Used as a path relative to the root of the synced folder, not to the folder of the file, so
    // a file in Docs stays there only with a name such as "Docs/b.txt".
    _newFilename = newFilename;
    if (_newFilename.trimmed().isEmpty()) {
        fail(tr("Please enter a new name for the file."));
        return;
    }
    auto *job = new PropfindJob(_account, remoteTargetPath(_newFilename));
    // The usual meaning is turned round: a good answer means that the name is taken, and only a
    // 404 lets the chain go on.
    connect(job, &PropfindJob::result, this, &CaseClashConflictSolver::onDestinationExists);
    connect(job, &PropfindJob::finishedWithError, this, &CaseClashConflictSolver::onDestinationError);
    job->start();
}

void CaseClashConflictSolver::onDestinationExists()
{
    fail(tr("Cannot rename file because a file with the same name does already exist on the server. Please pick another name."));
}

void CaseClashConflictSolver::onDestinationError(QNetworkReply *reply)
{
    const int status = statusOf(reply);
    if (status != 404) {
        fail(tr("Could not rename file. Please make sure you are connected to the server."));
        return;
    }
    // A file that is gone from the server needs no MOVE, so a 404 here leads straight to the local
    // rename.
    auto *job = new PropfindJob(_account, remoteTargetPath(relativeTargetPath()));
    connect(job, &PropfindJob::result, this, &CaseClashConflictSolver::onSourceExists);
    connect(job, &PropfindJob::finishedWithError, this, [this](QNetworkReply *reply) {
        if (statusOf(reply) == 404) {
            onSourceMissing();
        } else {
            fail(tr("Could not rename file. Please make sure you are connected to the server."));
        }
    });
    job->start();
}

void CaseClashConflictSolver::onSourceExists()
{
    const QString davPath = _account->davUrl().path(QUrl::FullyDecoded);
    QUrl destinationUrl = _account->url();
    // The path is put together decoded and set in DecodedMode, so a percent sign in a name is
    // taken literally; toEncoded() then escapes it for the header, "50%.txt" becoming "50%25.txt".
    destinationUrl.setPath(QDir::cleanPath(davPath + QLatin1Char('/') + remoteTargetPath(_newFilename)), QUrl::DecodedMode);
    destinationUrl.setQuery(QString());

    QNetworkRequest request;
    request.setRawHeader("Destination", destinationUrl.toEncoded());
    // Makes the server refuse the MOVE if a file with the new name appeared after the check,
    // instead of overwriting it.
    request.setRawHeader("Overwrite", "F");
    auto *job = new SimpleNetworkJob(_account, this);
    job->prepareRequest("MOVE", joinUrlPath(_account->davUrl(), remoteTargetPath(relativeTargetPath())), request);
    connect(job, &SimpleNetworkJob::finishedSignal, this, &CaseClashConflictSolver::onMoveFinished);
    job->start();
}

void CaseClashConflictSolver::onMoveFinished(QNetworkReply *reply)
{
    if (!reply || reply->error() != QNetworkReply::NoError) {
        fail(tr("Could not rename file. Please make sure you are connected to the server."));
        return;
    }
    // The disk is touched only once the server has accepted the new name, so a failed MOVE leaves
    // the local copy as it was.
    renameLocalCopy();
}

void CaseClashConflictSolver::onSourceMissing()
{
    renameLocalCopy();
}

void CaseClashConflictSolver::renameLocalCopy()
{
    const QString root = _localPath.endsWith(QLatin1Char('/')) ? _localPath : _localPath + QLatin1Char('/');
    const QString destination = QDir::cleanPath(root + _newFilename);
    // A conflict copy that no longer exists is no error: its record is still removed and done()
    // emitted.
    if (FileSystem::fileExists(_conflictFilePath)) {
        QString error;
        if (!FileSystem::rename(_conflictFilePath, destination, &error)) {
            fail(tr("Could not rename local file. %1").arg(error));
            return;
        }
    }
    // The file has its new name already; a record left behind only names a file that is gone.
    if (_journal && !_journal->deleteCaseClashConflictByPathRecord(QDir(root).relativeFilePath(_conflictFilePath)))
        qCWarning(lcCaseClashConflictSolver) << "Could not remove the case clash record of" << _conflictFilePath;
    Q_EMIT done();
}

} // namespace Vyn
