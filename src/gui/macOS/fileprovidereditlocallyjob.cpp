/*
 * Checks the account and the path, asks the server by PROPFIND for the item's identifier and hands
 * it through quIdAcquired() to openFileProviderFile(), which locates and shows the item. Failed
 * checks are reported before start() returns; everything later arrives through signals. The
 * failures handled here all pass through showError().
 */
#include "fileprovidereditlocallyjob.h"

#include "editlocallymanager.h"
#include "libsync/davproperties.h"
#include "libsync/propfindjob.h"

#include <QLoggingCategory>
#include <QNetworkReply>

namespace Vyn::Mac {

namespace {
Q_LOGGING_CATEGORY(lcFileProviderEditLocallyJob, "holvane.gui.fileprovidereditlocally", QtInfoMsg)
}

FileProviderEditLocallyJob::FileProviderEditLocallyJob(const AccountStatePtr &accountState, const QString &relPath, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _relPath(relPath)
{
}

// Call it once per job: each call that passes the checks adds another quIdAcquired() connection,
// so a second call would open the item more than once.
void FileProviderEditLocallyJob::start()
{
    // Empty segments are skipped, so "/" has none and "/a.txt" has one. An empty path has none
    // either, but gets the setup message first.
    const bool hasPathSegment = _relPath.split(QLatin1Char('/'), Qt::SkipEmptyParts).size() > 0;
    if (_relPath.isEmpty() || !_accountState) {
        qCWarning(lcFileProviderEditLocallyJob) << "Could not start setup." << "relPath:" << _relPath << "accountState:"
                                                << (_accountState ? "true" : "false");
        showError(tr("Could not start editing locally."), tr("An error occurred during setup."));
        return;
    }
    if (!hasPathSegment) {
        showError(tr("Could not find a file for local editing. Make sure its path is valid and it is synced locally."), _relPath);
        return;
    }
    qCDebug(lcFileProviderEditLocallyJob) << "Getting file quId for" << _relPath;
    auto *job = new PropfindJob(_accountState->account(), _relPath, this);
    job->setProperties({DavProperty::id});
    connect(job, &PropfindJob::finishedWithError, this, &FileProviderEditLocallyJob::idGetError);
    connect(job, &PropfindJob::result, this, &FileProviderEditLocallyJob::idGetFinished);
    connect(this, &FileProviderEditLocallyJob::quIdAcquired, this, &FileProviderEditLocallyJob::openFileProviderFile);
    job->start();
}

void FileProviderEditLocallyJob::idGetError(const QNetworkReply *reply)
{
    // A null reply is allowed and gives a generic text.
    const QString errorText = reply ? reply->errorString() : tr("Unknown error");
    qCWarning(lcFileProviderEditLocallyJob).noquote() << "Could not get file quId." << errorText;
    showError(tr("Could not get file ID."), errorText);
}

void FileProviderEditLocallyJob::idGetFinished(const QVariantMap &data)
{
    const QString quId = data.value(DavProperty::id.key()).toString();
    // A property absent from the answer converts to an empty string, so it ends here just like an
    // empty identifier.
    if (quId.isEmpty()) {
        qCWarning(lcFileProviderEditLocallyJob) << "Could not get file quId.";
        showError(tr("Could not get file identifier."), tr("The file identifier is empty."));
        return;
    }
    qCDebug(lcFileProviderEditLocallyJob) << "Got file quId for" << _relPath << quId;
    Q_EMIT quIdAcquired(quId);
}

void FileProviderEditLocallyJob::showError(const QString &message, const QString &informativeText)
{
    EditLocallyManager::showError(message, informativeText);
    Q_EMIT error(message, informativeText);
}

} // namespace Vyn::Mac
