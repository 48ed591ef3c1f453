#include "fileactivitylistmodel.h"

#include "accountstate.h"
#include "folder.h"
#include "folderman.h"

#include "csync/syncjournaldb.h"
#include "csync/syncjournalfilerecord.h"
#include "libsync/jsonapijob.h"

#include <QLoggingCategory>
#include <QUrlQuery>

namespace Vyn {

static Q_LOGGING_CATEGORY(lcFileActivityListModel, "holvane.gui.fileactivitylistmodel", QtInfoMsg)

FileActivityListModel::FileActivityListModel(QObject *parent)
    : ActivityListModel(nullptr, parent)
{
    setDisplayActions(false);
    connect(this, &ActivityListModel::accountStateChanged, this, &FileActivityListModel::load);
}

void FileActivityListModel::setLocalPath(const QString &localPath)
{
    if (localPath == _localPath)
        return;
    // The rows and a request under way belong to the previous file.
    if (!_localPath.isEmpty())
        abandonFetch();
    _localPath = localPath;
    Q_EMIT localPathChanged();
    load();
}

void FileActivityListModel::abandonFetch()
{
    if (_job) {
        _job->disconnect(this);
        _job->deleteLater();
        _job.clear();
    }
    setAndRefreshCurrentlyFetching(false);
    for (int row = rowCount() - 1; row >= 0; --row)
        removeActivityFromActivityList(row);
    _fileId = -1;
}

void FileActivityListModel::load()
{
    if (!accountState() || _localPath.isEmpty() || currentlyFetching())
        return;

    Folder *folder = FolderMan::instance()->folderForPath(_localPath);
    if (!folder) {
        qCWarning(lcFileActivityListModel) << "Invalid folder for localPath:" << _localPath << "will not load activity list model.";
        return;
    }

    const QString relativePath = _localPath.mid(folder->cleanPath().size() + 1);
    SyncJournalFileRecord record;
    if (!folder->journalDb().getFileRecord(relativePath.toUtf8(), &record) || !record.isValid()) {
        qCWarning(lcFileActivityListModel) << "Invalid file record for path:" << _localPath << "will not load activity list model.";
        return;
    }

    _fileId = record.numericFileId().toInt();
    slotRefreshActivity();
}

void FileActivityListModel::startFetchJob()
{
    if (!accountState() || !accountState()->isConnected() || _fileId == -1)
        return;
    setAndRefreshCurrentlyFetching(true);

    auto *job = new JsonApiJob(accountState()->account(), QString::fromLatin1(filterPath), this);
    _job = job;
    connect(job, &JsonApiJob::jsonReceived, this, [this, job](const QJsonDocument &json, int statusCode) {
        job->deleteLater();
        _job.clear();
        activitiesReceived(json, statusCode);
    });

    // Newest first: with old activities hidden the list stops at the first old one it meets,
    // which oldest first would be the very first of a file with any history, hiding all the
    // recent ones. The rows are shown sorted by time either way.
    QUrlQuery params;
    params.addQueryItem(QStringLiteral("sort"), QStringLiteral("desc"));
    params.addQueryItem(QStringLiteral("object_type"), QStringLiteral("files"));
    params.addQueryItem(QStringLiteral("object_id"), QString::number(_fileId));
    job->addQueryParams(params);

    // One reply is all this list gets.
    setDoneFetching(true);
    setHideOldActivities(true);
    qCDebug(lcFileActivityListModel) << "Fetching the activities of file id" << _fileId;
    job->start();
}

} // namespace Vyn
