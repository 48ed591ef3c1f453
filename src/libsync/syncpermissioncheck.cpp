#include "syncpermissioncheck.h"

#include "csync/utility.h"
#include "syncreconciler.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSet>

#include <algorithm>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcPermissions, "holvane.sync.permissions", QtInfoMsg)

bool permits(const RemotePermissions &permissions, RemotePermissions::Permissions permission)
{
    return permissions.isNull() || permissions.hasPermission(permission);
}

void restore(SyncFileItem &item, const DiscoveredTree &remote)
{
    item._instruction = InstructionNew;
    item._direction = SyncFileItem::Down;
    if (const auto entry = remote.constFind(item._file); entry != remote.cend())
        SyncReconciler::takeRemote(item, *entry);
}
} // namespace

QSet<QString> SyncPermissionCheck::apply(SyncFileItemVector &items, const DiscoveredTree &remote)
{
    QSet<QString> restoredFiles;
    const auto remotePermissions = [&remote](const QString &path) {
        const auto entry = remote.constFind(path);
        return entry == remote.cend() ? RemotePermissions() : entry->remotePerm;
    };
    // What may go into a folder. A file there now is replaced by a folder in this run, which
    // has no permissions yet to go by.
    const auto folderPermissions = [&remote](const QString &folder) {
        const auto entry = remote.constFind(folder);
        return entry == remote.cend() || !entry->isDirectory ? RemotePermissions() : entry->remotePerm;
    };
    const auto isNewOnServer = [](const SyncFileItem &item) {
        return item._direction == SyncFileItem::Up
            && (item._instruction == InstructionNew || item._instruction == InstructionTypeChange);
    };

    // Folders removed locally that the server keeps: everything below them comes back, and so
    // do the removed folders above a file that comes back.
    QSet<QString> restoredFolders;
    for (const SyncFileItemPtr &item : std::as_const(items)) {
        if (item->isDirectory() && item->_instruction == InstructionRemove && item->_direction == SyncFileItem::Up
            && !permits(remotePermissions(item->_file), RemotePermissions::CanDelete))
            restoredFolders.insert(item->_file);
    }
    const auto belowRestoredFolder = [&restoredFolders](const QString &path) {
        for (QString folder = path; !folder.isEmpty(); folder = Utility::parentPath(folder)) {
            if (restoredFolders.contains(folder))
                return true;
        }
        return false;
    };
    QSet<QString> keptFolders;
    bool changed = false;

    // A file or folder renamed or moved in a way the server refuses: the server's comes back
    // under its name, and the renamed one stays as a new one, uploaded where adding is allowed.
    // Removing the server's instead could lose it where the new one may not go.
    SyncFileItemVector refusedTargets;
    QStringList refusedFolderTargets;
    for (const SyncFileItemPtr &item : std::as_const(items)) {
        if (item->_instruction != InstructionRename || item->_direction != SyncFileItem::Up)
            continue;
        const QString &from = item->_file;
        const QString to = item->_renameTarget;
        const RemotePermissions permissions = remotePermissions(from);
        const bool otherFolder = Utility::parentPath(from) != Utility::parentPath(to);
        const bool otherName = from.mid(from.lastIndexOf(QLatin1Char('/')) + 1) != to.mid(to.lastIndexOf(QLatin1Char('/')) + 1);
        if ((!otherName || permits(permissions, RemotePermissions::CanRename))
            && (!otherFolder
                || (permits(permissions, RemotePermissions::CanMove)
                    && permits(remotePermissions(Utility::parentPath(to)), item->isDirectory()
                                                                               ? RemotePermissions::CanAddSubDirectories
                                                                               : RemotePermissions::CanAddFile))))
            continue;
        qCInfo(lcPermissions) << "The server does not let" << from << "move to" << to
                              << "; restoring it and keeping the moved one as a new one";
        if (item->isDirectory()) {
            // What the server has below the folder comes back with it; the renamed folder is a
            // new one for the next run, and what this run planned below it waits for that.
            const QString prefix = from + QLatin1Char('/');
            for (auto it = remote.lowerBound(prefix); it != remote.cend() && it.key().startsWith(prefix); ++it) {
                auto restored = SyncFileItemPtr::create();
                restored->_file = it.key();
                restored->_originalFile = it.key();
                restored->_type = it->isDirectory ? ItemTypeDirectory : ItemTypeFile;
                restore(*restored, remote);
                refusedTargets.append(restored);
            }
            refusedFolderTargets.append(to + QLatin1Char('/'));
            item->_renameTarget.clear();
            restore(*item, remote);
            changed = true;
            continue;
        }
        auto target = SyncFileItemPtr::create();
        target->_file = to;
        target->_originalFile = to;
        target->_type = ItemTypeFile;
        target->_instruction = InstructionNew;
        target->_direction = SyncFileItem::Up;
        target->_size = item->_size;
        target->_modtime = item->_modtime;
        target->_inode = item->_inode;
        refusedTargets.append(target);
        item->_renameTarget.clear();
        restore(*item, remote);
        changed = true;
    }
    if (!refusedFolderTargets.isEmpty()) {
        items.removeIf([&refusedFolderTargets](const SyncFileItemPtr &item) {
            return std::any_of(refusedFolderTargets.cbegin(), refusedFolderTargets.cend(),
                               [&item](const QString &folder) { return item->_file.startsWith(folder); });
        });
    }
    items += refusedTargets;
    for (const SyncFileItemPtr &item : std::as_const(items)) {
        if (item->_instruction != InstructionRemove || item->_direction != SyncFileItem::Up || item->isDirectory())
            continue;
        if (!belowRestoredFolder(item->_file) && permits(remotePermissions(item->_file), RemotePermissions::CanDelete))
            continue;
        qCInfo(lcPermissions) << "Restoring" << item->_file << "which the server does not let the user remove";
        restore(*item, remote);
        restoredFiles.insert(item->_file);
        changed = true;
        for (QString folder = Utility::parentPath(item->_file); !folder.isEmpty(); folder = Utility::parentPath(folder))
            keptFolders.insert(folder);
    }

    for (const SyncFileItemPtr &item : std::as_const(items)) {
        const QString &path = item->_file;
        if (item->isDirectory()) {
            if (item->_instruction == InstructionRemove && item->_direction == SyncFileItem::Up
                && (keptFolders.contains(path) || belowRestoredFolder(path))) {
                restore(*item, remote);
                changed = true;
            } else if (isNewOnServer(*item)
                       && !permits(folderPermissions(Utility::parentPath(path)), RemotePermissions::CanAddSubDirectories)) {
                qCInfo(lcPermissions) << "Not creating" << path << "on the server: no permission";
                item->_instruction = InstructionError;
                item->_direction = SyncFileItem::None;
                item->_status = SyncFileItem::NormalError;
                item->_errorString = tr("Not allowed because you don't have permission to add subfolders to that folder");
            }
            continue;
        }
        if (item->_direction != SyncFileItem::Up)
            continue;
        if (isNewOnServer(*item) && !permits(folderPermissions(Utility::parentPath(path)), RemotePermissions::CanAddFile)) {
            qCInfo(lcPermissions) << "Not uploading" << path << "into a folder without permission to add files";
            item->_instruction = InstructionError;
            item->_direction = SyncFileItem::None;
            item->_status = SyncFileItem::NormalError;
            item->_errorString = tr("Not allowed because you don't have permission to add files in that folder");
        } else if (item->_instruction == InstructionSync
                   && !permits(remotePermissions(path), RemotePermissions::CanWrite)) {
            // The local change is kept aside; the server's version is the file's again.
            qCInfo(lcPermissions) << "Keeping the change of the read-only file" << path << "as a conflict copy";
            const auto entry = remote.constFind(path);
            if (entry == remote.cend())
                continue;
            item->_previousSize = item->_size;
            item->_previousModtime = item->_modtime;
            SyncReconciler::takeRemote(*item, *entry);
            item->_instruction = InstructionConflict;
            item->_direction = SyncFileItem::Down;
        }
    }
    if (!changed)
        return restoredFiles;

    // Propagation order again: restored folders are created, parents first.
    SyncFileItemVector creations;
    SyncFileItemVector files;
    SyncFileItemVector removals;
    SyncReconciler::appendByPhase(items, creations, files, removals);
    std::stable_sort(creations.begin(), creations.end(), [](const SyncFileItemPtr &a, const SyncFileItemPtr &b) {
        return Utility::pathDepth(a->destination()) < Utility::pathDepth(b->destination());
    });
    items = creations + files + removals;
    return restoredFiles;
}

} // namespace Vyn
