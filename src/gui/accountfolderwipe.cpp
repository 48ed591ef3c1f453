/*
 * Erases the local side of an account's sync folders in two stages. wipe() collects the folders,
 * takes them out of the run queue, pauses them and stops their runs; wipeFoldersWhenStopped() then
 * re-enters itself through syncFinished until none of them syncs, and only then deletes. Each
 * directory passes wipeRefusalReason() first, and a refusal counts as a failure in the final
 * result.
 */
#include "accountfolderwipe.h"

#include "accountstate.h"
#include "folder.h"
#include "folderman.h"
#include "syncrunqueue.h"

#include "csync/filesystem.h"
#include "csync/utility.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcAccountFolderWipe, "holvane.gui.folder.manager", QtInfoMsg)
}

AccountFolderWipe::AccountFolderWipe(FolderMan *folderMan, SyncRunQueue &runQueue)
    : _folderMan(folderMan)
    , _runQueue(runQueue)
{
}

void AccountFolderWipe::wipe(AccountState *accountState)
{
    QList<QPointer<Folder>> folders;
    for (Folder *folder : _folderMan->map()) {
        if (folder->accountState() == accountState)
            folders.append(folder);
    }

    // Nothing of the account may sync again, and what syncs now is stopped before any file goes.
    bool queueChanged = false;
    for (const QPointer<Folder> &folder : std::as_const(folders)) {
        // remove() stands on the left so that it runs for each folder; the other way round, the
        // first success would short-circuit the remaining calls.
        queueChanged = _runQueue.remove(folder.data()) || queueChanged;
        folder->setSyncPaused(true);
        if (folder->isSyncRunning())
            folder->slotTerminateSync();
    }
    if (queueChanged)
        Q_EMIT _folderMan->scheduleQueueChanged();

    wipeFoldersWhenStopped(accountState, folders);
}

void AccountFolderWipe::wipeFoldersWhenStopped(const QPointer<AccountState> &accountState, const QList<QPointer<Folder>> &folders)
{
    for (const QPointer<Folder> &folder : folders) {
        if (folder && folder->isSyncRunning()) {
            qCInfo(lcAccountFolderWipe) << "Waiting for the sync of" << folder->alias() << "to stop before wiping";
            // Waits for one folder at a time and then checks them all again. With two of three
            // still syncing, the first end leads back here to wait for the second.
            connect(folder.data(), &Folder::syncFinished, this,
                    [this, accountState, folders] { wipeFoldersWhenStopped(accountState, folders); },
                    Qt::SingleShotConnection);
            return;
        }
    }

    int wiped = 0;
    int failed = 0;
    for (const QPointer<Folder> &folder : folders) {
        // The folder may have been deleted while the wipe was waiting.
        if (!folder)
            continue;
        qCInfo(lcAccountFolderWipe) << "Removing " << folder->alias();
        folder->wipeForRemoval();

        const QString path = folder->path();
        if (const QString refusal = wipeRefusalReason(folder); !refusal.isEmpty()) {
            qCWarning(lcAccountFolderWipe) << "Refusing to remove" << path << ":" << refusal;
            ++failed;
        } else if (QDir(path).exists()) {
            if (FileSystem::removeRecursively(path)) {
                qCInfo(lcAccountFolderWipe) << "wipe: Removed  file " << path;
                ++wiped;
            } else {
                qCWarning(lcAccountFolderWipe) << "Failed to remove existing folder " << path;
                ++failed;
            }
        } else {
            qCWarning(lcAccountFolderWipe) << "folder does not exist, can not remove.";
            // A missing directory counts as wiped, since its data is gone. One removed and one
            // refused folder give wiped 1 and failed 1, which is reported as false.
            ++wiped;
        }

        folder->setSyncPaused(true);
        folder->removeFromSettings();
        _folderMan->unloadFolder(folder);
        _runQueue.setFolderPaused(folder, false);
        // Deferred, because this can run inside the folder's own syncFinished signal, where
        // deleting the sender directly would pull it away under the emission.
        folder->deleteLater();
    }

    Q_EMIT _folderMan->folderListChanged(_folderMan->map());
    // Without any folder there was nothing to wipe: that is no proof that the data is gone.
    Q_EMIT _folderMan->wipeDone(accountState, wiped > 0 && failed == 0);
}

QString AccountFolderWipe::wipeRefusalReason(const Folder *folder) const
{
    const Qt::CaseSensitivity cs = Utility::fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const QString path = folder->cleanPath();
    const auto containsOrIs = [&](const QString &other) {
        return !other.isEmpty() && (other.compare(path, cs) == 0 || FileSystem::isPathBelow(other, path, cs));
    };

    // An empty path is refused as well, because QDir would take it for the current directory.
    if (path.isEmpty() || QDir(path).isRoot())
        return QStringLiteral("it is the root of the file system");
    // The canonical path resolves symbolic links and is empty when the directory does not exist;
    // containsOrIs() ignores an empty path, and the plain spelling is compared too.
    const QString home = QDir::cleanPath(QFileInfo(QDir::homePath()).canonicalFilePath());
    if (containsOrIs(home) || containsOrIs(QDir::cleanPath(QDir::homePath())))
        return QStringLiteral("it is or contains the home directory");
    for (const Folder *other : _folderMan->map()) {
        if (other->accountState() != folder->accountState() && containsOrIs(other->cleanPath()))
            return QStringLiteral("it is or contains the sync folder %1 of another account").arg(other->alias());
    }
    return {};
}

} // namespace Vyn
