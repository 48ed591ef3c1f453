#include "syncpermissioncheck.h"

#include "csync/utility.h"
#include "syncfileitem.h"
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

/// Items that bring back everything the server has below @p folder.
SyncFileItemVector restoredBelow(const QString &folder, const DiscoveredTree &remote)
{
    SyncFileItemVector restored;
    const QString prefix = folder + QLatin1Char('/');
    for (auto it = remote.lowerBound(prefix); it != remote.cend() && it.key().startsWith(prefix); ++it) {
        auto item = SyncFileItemPtr::create();
        item->_file = it.key();
        item->_originalFile = it.key();
        item->_type = it->isDirectory ? ItemTypeDirectory : ItemTypeFile;
        restore(*item, remote);
        restored.append(item);
    }
    return restored;
}

/// Drops the items below any of @p folders (each given with its trailing "/").
void dropItemsBelow(SyncFileItemVector &items, const QStringList &folders)
{
    if (folders.isEmpty())
        return;
    items.removeIf([&folders](const SyncFileItemPtr &item) {
        return std::any_of(folders.cbegin(), folders.cend(), [&item](const QString &folder) { return item->_file.startsWith(folder); });
    });
}

/// Whether the server lets the user delete its entry at @p path and everything below it.
bool deletableWithContent(const QString &path, const DiscoveredTree &remote)
{
    const auto entry = remote.constFind(path);
    if (entry != remote.cend() && !permits(entry->remotePerm, RemotePermissions::CanDelete))
        return false;
    const QString prefix = path + QLatin1Char('/');
    for (auto it = remote.lowerBound(prefix); it != remote.cend() && it.key().startsWith(prefix); ++it) {
        if (!permits(it->remotePerm, RemotePermissions::CanDelete))
            return false;
    }
    return true;
}
} // namespace

QSet<QString> SyncPermissionCheck::apply(SyncFileItemVector &items, const DiscoveredTree &remote)
{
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

    bool changed = false;
    QSet<QString> restoredFiles;

    // A file replaced here by a folder, or a folder by a file, would remove the server's entry
    // with all it holds. Where the server does not let the user delete all of it, the
    // replacement is refused as a whole, as a conflict: the local entry is kept as a conflict
    // copy (uploaded by the next run) and the server's entry comes back with all it holds. What
    // this run planned below the path goes with the local entry.
    QStringList refusedTypeChanges;
    SyncFileItemVector restoredByTypeChange;
    for (const SyncFileItemPtr &item : std::as_const(items)) {
        if (item->_instruction != InstructionTypeChange || item->_direction != SyncFileItem::Up
            || deletableWithContent(item->_file, remote))
            continue;
        const auto entry = remote.constFind(item->_file);
        if (entry == remote.cend())
            continue;
        qCInfo(lcPermissions) << "Not replacing" << item->_file
                              << "on the server: the user may not delete it or what it holds; keeping the local one as a conflict copy";
        item->_previousSize = item->_size;
        item->_previousModtime = item->_modtime;
        item->_inode = 0;
        item->_type = entry->isDirectory ? ItemTypeDirectory : ItemTypeFile;
        restore(*item, remote);
        item->_instruction = InstructionConflict;
        refusedTypeChanges.append(item->_file + QLatin1Char('/'));
        for (const SyncFileItemPtr &restored : restoredBelow(item->_file, remote)) {
            if (!restored->isDirectory())
                restoredFiles.insert(restored->_file);
            restoredByTypeChange.append(restored);
        }
        changed = true;
    }
    dropItemsBelow(items, refusedTypeChanges);
    items += restoredByTypeChange;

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
                    && permits(folderPermissions(Utility::parentPath(to)), item->isDirectory()
                                                                               ? RemotePermissions::CanAddSubDirectories
                                                                               : RemotePermissions::CanAddFile))))
            continue;
        qCInfo(lcPermissions) << "The server does not let" << from << "move to" << to
                              << "; restoring it and keeping the moved one as a new one";
        if (item->isDirectory()) {
            // What the server has below the folder comes back with it; the renamed folder is a
            // new one for the next run, and what this run planned below it waits for that.
            refusedTargets += restoredBelow(from, remote);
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
    dropItemsBelow(items, refusedFolderTargets);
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

    // A new entry that its server folder does not let the user add is an error, and stays as
    // it is here. One that was to replace an entry of the other type leaves the server's entry
    // as it is too: nothing below it is removed (or sent) for a replacement that cannot come.
    QStringList refusedReplacements;
    const auto refuseAdding = [&refusedReplacements](SyncFileItem &item, const QString &error) {
        if (item._instruction == InstructionTypeChange)
            refusedReplacements.append(item._file + QLatin1Char('/'));
        item._instruction = InstructionError;
        item._direction = SyncFileItem::None;
        item._status = SyncFileItem::NormalError;
        item._errorString = error;
    };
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
                refuseAdding(*item, tr("Not allowed because you don't have permission to add subfolders to that folder"));
            }
            continue;
        }
        if (item->_direction != SyncFileItem::Up)
            continue;
        if (isNewOnServer(*item) && !permits(folderPermissions(Utility::parentPath(path)), RemotePermissions::CanAddFile)) {
            qCInfo(lcPermissions) << "Not uploading" << path << "into a folder without permission to add files";
            refuseAdding(*item, tr("Not allowed because you don't have permission to add files in that folder"));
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
    dropItemsBelow(items, refusedReplacements);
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
