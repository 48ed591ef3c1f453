#pragma once

#include "libsync/account.h"

#include <QMetaObject>
#include <QObject>
#include <QSet>
#include <QString>

namespace Vyn {

class Folder;
class SyncJournalFileRecord;

/**
 * The file locks of one folder's documents: a document that another application opens locally
 * (its lock file appears) is locked on the server too, and unlocked again when the lock file
 * goes, if this user took the lock. The placeholders of such documents are refreshed.
 *
 * Owned by its Folder, which passes the watcher's reports on; paths are absolute.
 */
class FolderFileLocks : public QObject
{
    Q_OBJECT
public:
    explicit FolderFileLocks(Folder *folder);

    /// Documents that became locked locally: refreshed through the virtual-files plug-in.
    void filesLockImposed(const QSet<QString> &files);
    /// Documents that became locked locally: locked on the server as well.
    void lockedFilesFound(const QSet<QString> &files);
    /// Documents whose lock file went away: refreshed, and unlocked on the server when this user locked them.
    void filesLockReleased(const QSet<QString> &files);

private:
    /// Sends a lock or unlock request for a document; its outcome starts a run or is logged.
    void requestServerLock(const QString &remoteFilePath, const SyncJournalFileRecord &record,
                           Account::LockStatus lockStatus, Account::LockOwnerType lockOwnerType);

    Folder *_folder;
    // The handler pair of the last lock and unlock request; each pair removes itself when one of them runs.
    QMetaObject::Connection _officeFileLockReleaseUnlockSuccess;
    QMetaObject::Connection _officeFileLockReleaseUnlockFailure;
    QMetaObject::Connection _fileLockSuccess;
    QMetaObject::Connection _fileLockFailure;
};

} // namespace Vyn
