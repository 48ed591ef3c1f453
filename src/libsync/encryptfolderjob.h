#pragma once

#include "accountfwd.h"
#include "syncfileitemfwd.h"

#include <QObject>

// The meta-object code registers Vyn::SyncFileItemPtr, for which it needs the whole class.
Q_MOC_INCLUDE("syncfileitem.h")

namespace Vyn {

class SyncJournalDb;

/**
 * Marks a server folder as end-to-end encrypted. This client offers no end-to-end encryption:
 * the job ends with Error and an explanation, after start() returns, and deletes itself.
 */
class EncryptFolderJob : public QObject
{
    Q_OBJECT
public:
    enum Status { Success = 0, Error = 1 };
    Q_ENUM(Status)

    EncryptFolderJob(const AccountPtr &account, SyncJournalDb *journal, const QString &directory, const QString &path,
                     const QString &remoteSyncRootPath, const QByteArray &fileId, QObject *propagator = nullptr,
                     const SyncFileItemPtr &item = {}, QObject *parent = nullptr);

    void start();
    QString errorString() const { return _errorString; }
    QString path() const { return _path; }

Q_SIGNALS:
    /// status: Success or Error; encryptionStatus: 0 (not encrypted) after an error.
    void finished(int status, int encryptionStatus);

private:
    AccountPtr _account;
    QString _directory;
    QString _path;
    QString _remoteSyncRootPath;
    QByteArray _fileId;
    QString _errorString;
};

} // namespace Vyn
