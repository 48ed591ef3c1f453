#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

namespace Vyn {

class AccountState;
class Folder;
class FolderMan;
class SyncRunQueue;

/**
 * The remote wipe of an account's sync folders: every folder of the account is paused, taken
 * out of the queue and its run stopped; once none of them syncs any more, their journals,
 * settings and local directories go. A directory that is or contains the file system's root,
 * the home directory or another account's sync folder is never deleted.
 *
 * Owned by FolderMan; the outcome arrives through the manager's wipeDone().
 */
class AccountFolderWipe : public QObject
{
    Q_OBJECT
public:
    AccountFolderWipe(FolderMan *folderMan, SyncRunQueue &runQueue);

    /// Wipes the folders of @p accountState; ends with FolderMan::wipeDone(), true only when
    /// the local data of at least one folder, and of every folder, is gone.
    void wipe(AccountState *accountState);

private:
    /// Deletes the local data of an account's folders once none of them syncs any more.
    void wipeFoldersWhenStopped(const QPointer<AccountState> &accountState, const QList<QPointer<Folder>> &folders);
    /// Why the local directory of @p folder must not be deleted; empty when it may.
    [[nodiscard]] QString wipeRefusalReason(const Folder *folder) const;

    FolderMan *_folderMan;
    SyncRunQueue &_runQueue;
};

} // namespace Vyn
