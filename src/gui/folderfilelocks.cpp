/*
 * Mirrors local document locks to the server for one folder. The entry points take absolute paths,
 * look up the journal record of each document and pass over those that cannot be read or are
 * unknown. Placeholders are refreshed through the virtual-files plug-in, while server requests go
 * through requestServerLock(), which waits for the account's answer and starts a sync run on
 * success. The lock state in the journal decides whether a request is sent at all, so it limits
 * both locking and unlocking.
 */
#include "folderfilelocks.h"

#include "accountstate.h"
#include "folder.h"

#include "csync/syncjournaldb.h"
#include "libsync/account.h"
#include "libsync/capabilities.h"
#include "libsync/syncfileitem.h"

#include <QLoggingCategory>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcFolderFileLocks, "holvane.gui.folder", QtInfoMsg)

/// The record of a document that the watcher reported by its absolute path; invalid when unknown.
SyncJournalFileRecord lockedDocumentRecord(SyncJournalDb &journal, const QString &relativePath, bool *readOk)
{
    // The caller gets two separate answers: readOk tells whether the journal could be read, and
    // isValid() on the result tells whether the path has a record. The callers test both before
    // they use the path or the lock state.
    SyncJournalFileRecord record;
    *readOk = journal.getFileRecord(relativePath.toUtf8(), &record);
    return record;
}

} // namespace

FolderFileLocks::FolderFileLocks(Folder *folder)
    : QObject(folder)
    , _folder(folder)
{
}

// Works on the local placeholder only and sends nothing to the server; the request to lock is made
// by lockedFilesFound().
void FolderFileLocks::filesLockImposed(const QSet<QString> &files)
{
    qCDebug(lcFolderFileLocks) << "Lock files detected for office files" << files;
    for (const QString &file : files) {
        bool ok = false;
        const SyncJournalFileRecord record = lockedDocumentRecord(_folder->journalDb(), _folder->fileFromLocalPath(file), &ok);
        // The folder may have no virtual-files plug-in, in which case there is no placeholder to
        // refresh.
        if (ok && record.isValid() && _folder->vfs()) {
            const auto item = SyncFileItem::fromSyncJournalFileRecord(record);
            // A failed refresh leaves the placeholder as it was; the next run mends it.
            (void)_folder->vfs()->updateMetadata(_folder->path() + record.path(), *item);
        }
    }
}

void FolderFileLocks::lockedFilesFound(const QSet<QString> &files)
{
    qCDebug(lcFolderFileLocks) << "Found new lock files" << files;
    const AccountPtr account = _folder->accountState()->account();
    for (const QString &file : files) {
        bool ok = false;
        const SyncJournalFileRecord record = lockedDocumentRecord(_folder->journalDb(), _folder->fileFromLocalPath(file), &ok);
        // A document whose record shows a lock is passed over whoever holds it, so a lock of this
        // user is not requested a second time.
        if (!ok || !record.isValid() || record._lockstate._locked) {
            qCDebug(lcFolderFileLocks) << "Skipping locking file" << file << "with rec.isValid():" << record.isValid()
                              << "and rec._lockstate._lockOwnerId:" << record._lockstate._lockOwnerId
                              << "and davUser:" << account->davUser();
            continue;
        }

        const QString remoteFilePath = _folder->remotePathTrailingSlash() + record.path();
        qCDebug(lcFolderFileLocks) << "Automatically locking file on server" << remoteFilePath;
        // The type given here is the one that filesLockReleased() looks for when it decides
        // whether the lock may be released.
        requestServerLock(remoteFilePath, record, Account::LockStatus::LockedItem, Account::LockOwnerType::TokenLock);
    }
}

// Makes two independent decisions per document: the placeholder is refreshed for every document
// with a record, while the unlock request needs a recorded lock that belongs to this user.
void FolderFileLocks::filesLockReleased(const QSet<QString> &files)
{
    qCDebug(lcFolderFileLocks) << "Going to unlock office files" << files;
    const AccountPtr account = _folder->accountState()->account();
    // Without lock types on the server the recorded type says nothing, so the owner's id alone
    // decides then. With them, a lock of the same user but of another type than TokenLock is left
    // in place.
    const bool lockTypesKnown = account->capabilities().filesLockTypeAvailable();
    for (const QString &file : files) {
        bool ok = false;
        const SyncJournalFileRecord record = lockedDocumentRecord(_folder->journalDb(), _folder->fileFromLocalPath(file), &ok);
        if (ok && record.isValid() && _folder->vfs()) {
            const auto item = SyncFileItem::fromSyncJournalFileRecord(record);
            (void)_folder->vfs()->updateMetadata(_folder->path() + record.path(), *item);
        }

        // Only a lock that this user took, as this client takes them, is ours to release.
        const bool ownLock = record._lockstate._lockOwnerId == account->davUser()
            && (!lockTypesKnown || record._lockstate._lockOwnerType == qint64(Account::LockOwnerType::TokenLock));
        if (!ok || !record.isValid() || !record._lockstate._locked || !ownLock) {
            qCInfo(lcFolderFileLocks) << "Skipping file" << file << "with rec.isValid():" << record.isValid()
                             << "and rec._lockstate._lockOwnerId:" << record._lockstate._lockOwnerId
                             << "and lock type:" << record._lockstate._lockOwnerType << "and davUser:" << account->davUser();
            continue;
        }

        const QString remoteFilePath = _folder->remotePathTrailingSlash() + record.path();
        qCDebug(lcFolderFileLocks) << "Unlocking an office file" << remoteFilePath;
        // The unlock request repeats the type from the record rather than assuming TokenLock,
        // since servers without lock types pass the ownership test with whatever type is recorded.
        requestServerLock(remoteFilePath, record, Account::LockStatus::UnlockedItem,
                          static_cast<Account::LockOwnerType>(record._lockstate._lockOwnerType));
    }
}

void FolderFileLocks::requestServerLock(const QString &remoteFilePath, const SyncJournalFileRecord &record,
                               Account::LockStatus lockStatus, Account::LockOwnerType lockOwnerType)
{
    const AccountPtr account = _folder->accountState()->account();
    const bool locking = lockStatus == Account::LockStatus::LockedItem;

    // The account reports the outcome of every lock request it sends, not of this one: the pair
    // of handlers takes the first outcome after the request and then removes itself.
    auto *pair = new QObject(this);
    // Cuts both handlers at once, so that an outcome of a later request does not reach this pair.
    // The pair is deleted through the event loop because detach() runs inside one of its own
    // handlers.
    const auto detach = [account, pair] {
        QObject::disconnect(account.data(), nullptr, pair, nullptr);
        pair->deleteLater();
    };

    const auto success = connect(account.data(), &Account::lockFileSuccess, pair, [this, detach, remoteFilePath, locking] {
        detach();
        if (locking)
            qCDebug(lcFolderFileLocks) << "Locking file succeeded" << remoteFilePath;
        else
            qCDebug(lcFolderFileLocks) << "Unlocking an office file succeeded" << remoteFilePath;
        // Only a successful request starts a run; a failure is logged and the folder is left as it
        // is.
        _folder->startSync();
    });
    const auto failure = connect(account.data(), &Account::lockFileError, pair,
                                 [detach, remoteFilePath, locking](const QString &message) {
        detach();
        if (locking)
            qCWarning(lcFolderFileLocks) << "Failed to lock a file:" << remoteFilePath << message;
        else
            qCWarning(lcFolderFileLocks) << "Failed to unlock a file:" << remoteFilePath << message;
    });
    if (locking) {
        _fileLockSuccess = success;
        _fileLockFailure = failure;
    } else {
        _officeFileLockReleaseUnlockSuccess = success;
        _officeFileLockReleaseUnlockFailure = failure;
    }

    // Sent after both handlers are connected, so that an outcome cannot arrive before someone
    // listens for it.
    account->setLockFileState(remoteFilePath, _folder->remotePathTrailingSlash(), _folder->path(), QString::fromUtf8(record._etag),
                              &_folder->journalDb(),
                              lockStatus, lockOwnerType);
}

} // namespace Vyn
