/*
 * Ends every request to encrypt a folder with an error: start() stores the explanation, and the
 * event loop then delivers the signal and deletes the job.
 */
#include "encryptfolderjob.h"

#include "syncfileitem.h"

#include <QLoggingCategory>
#include <QTimer>

namespace Vyn {

namespace {
    Q_LOGGING_CATEGORY(lcEncryptFolderJob, "holvane.sync.networkjob.encryptfolder", QtInfoMsg)
}

EncryptFolderJob::EncryptFolderJob(const AccountPtr &account, SyncJournalDb *journal, const QString &directory, const QString &path,
                                   const QString &remoteSyncRootPath, const QByteArray &fileId, QObject *propagator,
                                   const SyncFileItemPtr &item, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _directory(directory)
    , _path(path)
    , _remoteSyncRootPath(remoteSyncRootPath)
    , _fileId(fileId)
{
    Q_UNUSED(journal)
    Q_UNUSED(propagator)
    Q_UNUSED(item)
}

void EncryptFolderJob::start()
{
    _errorString = tr("End-to-end encryption is not available in this client.");
    qCInfo(lcEncryptFolderJob) << "Not encrypting" << _path << ":" << _errorString;
    // The zero timer fires only once control is back in the event loop, so a caller may still
    // connect to finished() after calling start(). The job is the timer's context, so nothing runs
    // if it is destroyed first.
    QTimer::singleShot(0, this, [this] {
        Q_EMIT finished(Error, 0);
        deleteLater();
    });
}

} // namespace Vyn
