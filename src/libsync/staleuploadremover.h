#pragma once

#include "accountfwd.h"
#include "csync/syncjournaldb.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

class QNetworkReply;

namespace Vyn {

/**
 * Removes what interrupted chunked uploads left behind once they can no longer go on: the
 * transfer folders in the account's upload area ("/remote.php/dav/uploads/<user>/<id>") and
 * the journal's upload records that name them.
 *
 * A record can no longer go on when its file is gone or changed since the upload began, when
 * the upload failed too often or was given up as broken, or when a run put the file in place
 * (or found it as it is) in another way. The record of a
 * file that is still there unchanged stays, so that a later run resumes the upload without
 * sending its finished chunks again.
 *
 * Best effort: a record goes only after the server removed its folder (or no longer had it);
 * when the server cannot be reached or refuses, the record stays and a later run tries again.
 * Ends with exactly one finished(), never inside start(), unless abort() came first.
 */
class StaleUploadRemover : public QObject
{
    Q_OBJECT
public:
    StaleUploadRemover(AccountPtr account, SyncJournalDb *journal, QObject *parent = nullptr);
    ~StaleUploadRemover() override;

    /**
     * The upload records of @p journal that no later run can resume: their file below
     * @p localPath (ending in "/") is gone, is no longer a file, or differs in size or time
     * from when the upload began, or the upload failed too often (or was given up as broken),
     * or it is in @p settled (files a run synced without error). Then the folders kept with
     * keepFolderForRemoval(), each as a record with no file.
     */
    static QList<SyncJournalDb::UploadInfo> staleUploads(SyncJournalDb &journal, const QString &localPath,
                                                         const QSet<QString> &settled);

    /**
     * Keeps the transfer folder @p transferId, which the server did not remove when asked, for
     * the removal of stale uploads after a run to try again, apart from the file's upload record
     * (the journal keeps one per file, which a new upload of the file then takes). False when
     * it could not be kept.
     */
    [[nodiscard]] static bool keepFolderForRemoval(SyncJournalDb &journal, const QString &transferId);
    /// The folders kept with keepFolderForRemoval() that the server has not removed yet.
    [[nodiscard]] static QStringList foldersKeptForRemoval(SyncJournalDb &journal);

    /// Whether @p id can name a transfer folder this client made: one plain path segment.
    static bool isTransferId(const QString &id);

    /// Removes the folders of @p uploads on the server, and then their records.
    void start(const QList<SyncJournalDb::UploadInfo> &uploads);
    /// Stops at once: the requests under way are cancelled, nothing more is emitted.
    void abort();

Q_SIGNALS:
    void finished();

private:
    void removeRecord(const SyncJournalDb::UploadInfo &upload);
    void requestDone();

    AccountPtr _account;
    SyncJournalDb *_journal;
    QList<QPointer<QNetworkReply>> _replies;
    int _running = 0;
    bool _aborted = false;
};

} // namespace Vyn
