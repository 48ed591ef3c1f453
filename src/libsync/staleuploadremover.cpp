#include "staleuploadremover.h"

#include "abstractnetworkjob.h"
#include "account.h"
#include "chunkedupload.h"
#include "csync/utility.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTimer>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcStaleUploads, "holvane.sync.staleuploads", QtInfoMsg)

/// The journal's key under which the upload folders to remove are kept, separated by blanks.
const QString staleUploadFoldersKey = QStringLiteral("staleUploadFolders");

/// Reads the folders to remove into @p folders; false on a journal error.
bool loadStaleUploadFolders(SyncJournalDb &journal, QStringList *folders)
{
    QString stored;
    if (!journal.keyValueStoreGetString(staleUploadFoldersKey, &stored))
        return false;
    *folders = stored.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return true;
}

/// Writes @p folders as the folders to remove; false on a journal error.
bool storeStaleUploadFolders(SyncJournalDb &journal, const QStringList &folders)
{
    if (folders.isEmpty())
        return journal.keyValueStoreDelete(staleUploadFoldersKey);
    return journal.keyValueStoreSet(staleUploadFoldersKey, folders.join(QLatin1Char(' ')));
}
} // namespace

StaleUploadRemover::StaleUploadRemover(AccountPtr account, SyncJournalDb *journal, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
    , _journal(journal)
{
}

StaleUploadRemover::~StaleUploadRemover()
{
    abort();
}

QList<SyncJournalDb::UploadInfo> StaleUploadRemover::staleUploads(SyncJournalDb &journal, const QString &localPath,
                                                                  const QSet<QString> &settled)
{
    QList<SyncJournalDb::UploadInfo> stale;
    const auto uploads = journal.uploadInfos();
    for (const auto &upload : uploads) {
        if (settled.contains(upload._file)) {
            stale.append(upload);
            continue;
        }
        // The same test as the upload's own before it resumes: what differs, or failed too often
        // (also an upload given up as broken), starts over anyway.
        const QFileInfo file(localPath + upload._file);
        if (!file.isFile() || file.size() != upload._size || file.lastModified().toSecsSinceEpoch() != upload._modtime
            || upload._errorCount >= ChunkedUpload::maxErrorCount)
            stale.append(upload);
    }
    for (const QString &folder : foldersKeptForRemoval(journal)) {
        SyncJournalDb::UploadInfo kept;
        kept._transferId = folder;
        kept._valid = true;
        stale.append(kept);
    }
    return stale;
}

bool StaleUploadRemover::keepFolderForRemoval(SyncJournalDb &journal, const QString &transferId)
{
    if (!isTransferId(transferId))
        return false;
    QStringList folders;
    if (!loadStaleUploadFolders(journal, &folders))
        return false; // a list that cannot be read is not written over
    if (folders.contains(transferId))
        return true;
    folders.append(transferId);
    return storeStaleUploadFolders(journal, folders);
}

QStringList StaleUploadRemover::foldersKeptForRemoval(SyncJournalDb &journal)
{
    QStringList folders;
    if (!loadStaleUploadFolders(journal, &folders))
        return {};
    // Only names this client gives its folders ever lead to a request.
    folders.removeIf([](const QString &folder) { return !isTransferId(folder); });
    return folders;
}

bool StaleUploadRemover::isTransferId(const QString &id)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return pattern.match(id).hasMatch();
}

void StaleUploadRemover::start(const QList<SyncJournalDb::UploadInfo> &uploads)
{
    const int timeoutMs = (AbstractNetworkJob::httpTimeout > 0 ? AbstractNetworkJob::httpTimeout
                                                                : AbstractNetworkJob::defaultHttpTimeout)
        * 1000;
    for (const auto &upload : uploads) {
        if (!isTransferId(upload._transferId)) {
            // Not a folder name this client makes: nothing on the server is touched for it.
            qCWarning(lcStaleUploads) << "The upload record of" << upload._file << "names no transfer folder";
            removeRecord(upload);
            continue;
        }
        const QUrl url = ChunkedUpload::uploadFolderUrl(_account, upload._transferId);
        QNetworkRequest request;
        request.setRawHeader("User-Agent", Utility::userAgentString());
        request.setTransferTimeout(timeoutMs);
        QNetworkReply *reply = _account->sendRawRequest("DELETE", url, request);
        _replies.append(reply);
        ++_running;
        qCInfo(lcStaleUploads) << "Removing the chunks of the interrupted upload of" << upload._file << "from"
                               << upload._transferId;
        connect(reply, &QNetworkReply::finished, this, [this, reply, upload] {
            reply->deleteLater();
            if (ChunkedUpload::uploadFolderGone(reply)) {
                removeRecord(upload);
            } else {
                qCWarning(lcStaleUploads) << "Could not remove the chunks of" << upload._file << "from"
                                          << upload._transferId << ":"
                                          << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()
                                          << reply->errorString()
                                          << "; trying again after the next run";
            }
            requestDone();
        });
    }
    if (_running == 0)
        QTimer::singleShot(0, this, [this] {
            if (!_aborted)
                Q_EMIT finished();
        });
}

void StaleUploadRemover::removeRecord(const SyncJournalDb::UploadInfo &upload)
{
    if (!_journal)
        return;
    if (upload._file.isEmpty()) {
        // A folder kept apart from any record: it goes from the list.
        QStringList folders;
        if (!loadStaleUploadFolders(*_journal, &folders))
            return;
        folders.removeAll(upload._transferId);
        if (!storeStaleUploadFolders(*_journal, folders))
            qCWarning(lcStaleUploads) << "Could not forget the removed upload folder" << upload._transferId;
        return;
    }
    // Only the record that named this folder: a newer upload of the file keeps its own.
    if (_journal->getUploadInfo(upload._file)._transferId != upload._transferId)
        return;
    if (!_journal->setUploadInfo(upload._file, SyncJournalDb::UploadInfo()))
        qCWarning(lcStaleUploads) << "Could not remove the upload record of" << upload._file;
}

void StaleUploadRemover::requestDone()
{
    if (--_running > 0 || _aborted)
        return;
    _replies.clear();
    Q_EMIT finished();
}

void StaleUploadRemover::abort()
{
    if (_aborted)
        return;
    _aborted = true;
    for (const auto &reply : std::as_const(_replies)) {
        if (!reply)
            continue;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    _replies.clear();
}

} // namespace Vyn
