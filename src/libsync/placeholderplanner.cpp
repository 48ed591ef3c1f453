#include "placeholderplanner.h"

#include "csync/utility.h"
#include "syncfileitem.h"
#include "syncreconciler.h"

#include <QLoggingCategory>

#include <algorithm>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcPlaceholders, "holvane.sync.placeholders", QtInfoMsg)

SyncFileItemPtr itemFromRemote(const QString &path, const DiscoveredEntry &remote, ItemType type)
{
    auto item = SyncFileItemPtr::create();
    item->_file = path;
    item->_originalFile = path;
    item->_type = type;
    item->_instruction = InstructionSync;
    item->_direction = SyncFileItem::Down;
    item->_size = remote.size;
    item->_modtime = remote.modtime;
    item->_etag = remote.etag;
    item->_fileId = remote.fileId;
    item->_checksumHeader = remote.checksumHeader;
    item->_remotePerm = remote.remotePerm;
    return item;
}

/// Whether a file on disk is the placeholder the record describes, under another name: it holds
/// nothing, and kept the placeholder's inode and time.
bool isRenamedPlaceholder(const DiscoveredEntry &entry, const SyncJournalFileRecord &rec)
{
    return !entry.isDirectory && entry.readError.isEmpty() && entry.size <= 1 && rec._inode != 0
        && entry.inode == rec._inode && entry.modtime == rec._modtime;
}

/// Shows @p entry, a placeholder, as the unchanged file the record describes.
void showAsRecorded(DiscoveredEntry &entry, const SyncJournalFileRecord &rec)
{
    entry.size = rec._fileSize;
    entry.modtime = rec._modtime;
    entry.modtimeNsec = rec._modtimeNsec;
    entry.inode = rec._inode;
    entry.contentMayDiffer = false;
}
} // namespace

PlaceholderPlanner::PlaceholderPlanner(const QString &suffix, PinStateLookup pinState)
    : _suffix(suffix)
    , _pinState(std::move(pinState))
{
}

QString PlaceholderPlanner::recordPath(const QString &path) const
{
    return _placeholderRecords.contains(path) ? path + _suffix : path;
}

bool PlaceholderPlanner::wantsLocal(const QString &path) const
{
    const auto pin = _pinState ? _pinState(path) : std::optional<PinState>(PinState::AlwaysLocal);
    // Without a readable pin state nothing is downloaded that was not asked for.
    return pin && *pin == PinState::AlwaysLocal;
}

void PlaceholderPlanner::prepare(DiscoveredTree &local, DiscoveredTree &remote,
                                 QHash<QString, SyncJournalFileRecord> &records)
{
    // Records of placeholders, under the names of their files.
    QHash<quint64, QString> placeholderByInode;
    QSet<QString> placeholderRecordNames;
    // Taken out first and put back under the files' names after: a name put back while the
    // records are walked could be met again (a server name that itself ends in the suffix).
    QHash<QString, SyncJournalFileRecord> placeholderRecords;
    for (auto it = records.begin(); it != records.end();) {
        if (!it.key().endsWith(_suffix) || !it->isVirtualFile()) {
            ++it;
            continue;
        }
        placeholderRecordNames.insert(it.key());
        placeholderRecords.insert(it.key().chopped(_suffix.size()), it.value());
        it = records.erase(it);
    }
    for (auto it = placeholderRecords.begin(); it != placeholderRecords.end(); ++it) {
        const QString &file = it.key();
        if (records.contains(file)) {
            // The file's own record wins; the placeholder's is left over.
            if (!local.contains(file + _suffix))
                _leftOverRecords.append(file + _suffix);
            continue;
        }
        SyncJournalFileRecord &rec = it.value();
        rec._path = file.toUtf8();
        records.insert(file, rec);
        _placeholderRecords.insert(file);
        if (rec._inode != 0)
            placeholderByInode.insert(rec._inode, file);
    }

    // A file on disk where the journal knows only a placeholder is not the file the record
    // describes (the user saved one of their own under that name, or a hydration was not
    // recorded): it meets the server's version as a new file does, equal or a conflict, and
    // never replaces a version the user has not seen.
    // A placeholder that the user renamed to its file's name (took the suffix off) asks for the
    // file, as opening it does.
    // A file on disk under the name of a placeholder the user renamed is another file, put there
    // after: the record stays, for the renamed placeholder to be known by it.
    QSet<QString> suffixTakenOff;
    std::optional<QHash<quint64, QString>> localByInode; // filled when first needed
    const auto renamedElsewhere = [&](const QString &file, const SyncJournalFileRecord &rec) {
        if (rec._inode == 0 || local.contains(file + _suffix))
            return false;
        if (!localByInode) {
            localByInode.emplace();
            for (auto entry = local.cbegin(); entry != local.cend(); ++entry)
                localByInode->insert(entry->inode, entry.key());
        }
        const auto renamed = local.constFind(localByInode->value(rec._inode));
        return renamed != local.cend() && renamed.key() != file && isRenamedPlaceholder(*renamed, rec);
    };
    for (auto it = _placeholderRecords.begin(); it != _placeholderRecords.end();) {
        const auto onDisk = local.find(*it);
        if (onDisk == local.end() || onDisk->isDirectory || !onDisk->readError.isEmpty()) {
            ++it;
            continue;
        }
        if (!local.contains(*it + _suffix) && isRenamedPlaceholder(*onDisk, records[*it])) {
            qCInfo(lcPlaceholders) << "The placeholder of" << *it << "was renamed to the file's name: it is downloaded";
            showAsRecorded(*onDisk, records[*it]);
            _placeholders.insert(*it, ItemTypeVirtualFileDownload);
            suffixTakenOff.insert(*it);
            ++it;
            continue;
        }
        if (renamedElsewhere(*it, records[*it])) {
            qCInfo(lcPlaceholders) << "The placeholder of" << *it << "was renamed, and another file put under its name";
            _nameTakenByAnotherFile.insert(*it);
            ++it;
            continue;
        }
        qCInfo(lcPlaceholders) << "The file" << *it << "is on disk where the journal knows its placeholder";
        if (!local.contains(*it + _suffix))
            _leftOverRecords.append(*it + _suffix);
        records.remove(*it);
        it = _placeholderRecords.erase(it);
    }

    // Whether the server still has the file of @p rec somewhere (moved there, perhaps with a
    // folder above it).
    std::optional<QSet<QByteArray>> remoteFileIds; // filled when first needed
    const auto onServerSomewhere = [&remote, &remoteFileIds](const SyncJournalFileRecord &rec) {
        if (rec._fileId.isEmpty())
            return false;
        if (!remoteFileIds) {
            remoteFileIds.emplace();
            for (const DiscoveredEntry &entry : std::as_const(remote)) {
                if (!entry.isDirectory && !entry.fileId.isEmpty())
                    remoteFileIds->insert(entry.fileId);
            }
        }
        return remoteFileIds->contains(rec._fileId);
    };

    // Placeholders on disk, as the files they stand for.
    QList<DiscoveredEntry> found;
    for (auto it = local.begin(); it != local.end();) {
        if (it->isDirectory || !it->readError.isEmpty() || !it.key().endsWith(_suffix)) {
            ++it;
            continue;
        }
        found.append(it.value());
        it = local.erase(it);
    }
    for (const DiscoveredEntry &placeholder : std::as_const(found)) {
        const QString file = placeholder.path.chopped(_suffix.size());
        if (local.contains(file)) {
            // The file is there itself: its placeholder is left over. It goes when it is certain
            // to hold nothing of the user's: empty, and as its record has it.
            const auto recorded = placeholderRecords.constFind(file);
            if (placeholderRecordNames.contains(placeholder.path) && recorded != placeholderRecords.cend()
                && placeholder.size <= 1 && placeholder.modtime == recorded->_modtime
                && (recorded->_inode == 0 || placeholder.inode == recorded->_inode)) {
                qCInfo(lcPlaceholders) << "The placeholder" << placeholder.path << "is left over beside its file";
                _leftOver.append(placeholder);
            }
            continue;
        }
        DiscoveredEntry entry = placeholder;
        entry.path = file;
        // A placeholder holds nothing of the user's: only its name and time count.
        entry.contentMayDiffer = false;
        const auto rec = records.constFind(file);
        const auto onServer = remote.constFind(file);
        if (rec != records.cend() && _placeholderRecords.contains(file) && onServer != remote.cend()
            && onServer->isDirectory) {
            // The server has a folder of the file's name now: the placeholder, which holds nothing
            // of the user's, gives way to it.
            qCInfo(lcPlaceholders) << "The server has a folder where the placeholder" << placeholder.path << "stood";
            continue;
        }
        if (rec != records.cend() && _placeholderRecords.contains(file)) {
            // Unchanged, as the journal knows it: only the server's changes count.
            entry.size = rec->_fileSize;
            entry.modtime = rec->_modtime;
            entry.modtimeNsec = rec->_modtimeNsec;
            entry.inode = rec->_inode;
            _placeholders.insert(file, rec->_type);
            if (placeholder.size > 1)
                _placeholdersWithContent.insert(file);
        } else if (const auto renamed = placeholderByInode.constFind(placeholder.inode);
                   rec == records.cend() && onServer == remote.cend() && renamed != placeholderByInode.cend()
                   && placeholder.size <= 1 && placeholder.modtime == records[*renamed]._modtime) {
            // A placeholder the user renamed (not another file that got the inode of a removed
            // one): it is the renamed file, as the journal knows it.
            const SyncJournalFileRecord &old = records[*renamed];
            const auto oldOnServer = remote.constFind(*renamed);
            if ((oldOnServer == remote.cend() || oldOnServer->isDirectory) && !remote.contains(*renamed + _suffix)
                && !onServerSomewhere(old)) {
                // Its file was removed on the server meanwhile (perhaps for a folder of its name),
                // not moved: the placeholder stands for nothing and goes, as the placeholder of a
                // removed file does.
                qCInfo(lcPlaceholders) << "The renamed placeholder" << placeholder.path << "stands for a removed file";
                _renamedOfRemovedFiles.insert(file, entry);
                _recordsOfRenamedOfRemoved.insert(*renamed);
                continue;
            }
            entry.size = old._fileSize;
            entry.modtime = old._modtime;
            entry.modtimeNsec = old._modtimeNsec;
            _placeholders.insert(file, ItemTypeVirtualFile);
        } else if (onServer != remote.cend() && !onServer->isDirectory && rec == records.cend()) {
            // A placeholder the journal does not know (yet) of a server file: taken as it is.
            entry.size = onServer->size;
            entry.modtime = onServer->modtime;
            _placeholders.insert(file, ItemTypeVirtualFile);
        } else if (placeholder.size == 0 && rec == records.cend() && (onServer == remote.cend() || onServer->isDirectory)) {
            // Known to no record, and for no server file (left in a folder that went aside as a
            // conflict copy, say): it holds nothing and goes.
            qCInfo(lcPlaceholders) << "The placeholder" << placeholder.path << "stands for nothing";
            _leftOver.append(placeholder);
            continue;
        } else {
            qCInfo(lcPlaceholders) << "Leaving alone" << placeholder.path << "which stands for no server file";
            continue;
        }
        local.insert(file, entry);
    }

    // The server entries of an unlisted folder come from the journal: there a placeholder's record
    // is its server file. A listed server file of the placeholder's name is another file.
    const auto isPlaceholderRecordCopy = [&](const QString &path, const DiscoveredEntry &entry) {
        if (!placeholderRecordNames.contains(path))
            return false;
        const auto rec = placeholderRecords.constFind(path.chopped(_suffix.size()));
        if (rec == placeholderRecords.cend())
            return false;
        if (rec->_fileId.isEmpty() || entry.fileId.isEmpty())
            return entry.etag == rec->_etag;
        return entry.fileId == rec->_fileId;
    };

    // Server entries taken from the journal's placeholder records.
    for (const QString &name : std::as_const(placeholderRecordNames)) {
        const auto taken = remote.constFind(name);
        if (taken == remote.cend() || !isPlaceholderRecordCopy(taken.key(), *taken))
            continue;
        const QString file = name.chopped(_suffix.size());
        if (!_placeholderRecords.contains(file)) {
            // The record of a placeholder left over beside its file: no server file.
            remote.erase(taken);
            continue;
        }
        if (remote.contains(file))
            continue;
        DiscoveredEntry entry = taken.value();
        entry.path = file;
        remote.remove(file + _suffix);
        remote.insert(file, entry);
    }

    // Where the server has a local path below folders moved here: under the folder's old name,
    // as the journal knows it by its inode, until this run moves it on the server too.
    std::optional<QHash<quint64, QString>> folderRecordByInode; // filled when first needed
    const auto serverPathOf = [&](const QString &path) {
        if (!folderRecordByInode) {
            folderRecordByInode.emplace();
            for (auto rec = records.cbegin(); rec != records.cend(); ++rec) {
                if (rec->isDirectory() && rec->_inode != 0)
                    folderRecordByInode->insert(rec->_inode, rec.key());
            }
        }
        for (QString folder = Utility::parentPath(path); !folder.isEmpty(); folder = Utility::parentPath(folder)) {
            const auto entry = local.constFind(folder);
            const QString recorded = entry == local.cend() || !entry->isDirectory ? QString() : folderRecordByInode->value(entry->inode);
            if (!recorded.isEmpty() && recorded != folder && !local.contains(recorded))
                return recorded + path.mid(folder.size());
        }
        return path;
    };

    // A placeholder the user renamed to a plain name of another file: the server file is renamed
    // (and downloaded under its new name by the next run, as above), never removed for it. Its
    // server file removed meanwhile, it goes, as any renamed placeholder of a removed file.
    // Renamed to the name of a file the server made meanwhile, it cannot be renamed there: the
    // server's file of that name comes down into it, and the one it stood for, still on the
    // server, gets its placeholder back.
    for (auto it = local.begin(); it != local.end() && !placeholderByInode.isEmpty();) {
        const auto renamed = placeholderByInode.constFind(it->inode);
        const auto old = renamed == placeholderByInode.cend() ? records.cend() : records.constFind(*renamed);
        auto takenOnServer = remote.constFind(it.key());
        if (takenOnServer == remote.cend() && old != records.cend()) {
            // There the server may have the placeholder's own file: the user took the suffix off.
            if (const QString there = serverPathOf(it.key()); there != *renamed)
                takenOnServer = remote.constFind(there);
        }
        // The record of a file gone from both sides, that was under the new name before.
        const auto own = records.constFind(it.key());
        const bool ownGone = own != records.cend() && own->isFile() && own->_inode != 0 && own->_inode != it->inode
            && takenOnServer == remote.cend() && !_placeholderRecords.contains(it.key());
        if ((own != records.cend() && !ownGone) || _placeholders.contains(it.key()) || old == records.cend()
            || (local.contains(*renamed) && !_nameTakenByAnotherFile.contains(*renamed)) || !isRenamedPlaceholder(*it, *old)) {
            ++it;
            continue;
        }
        if (takenOnServer != remote.cend()) {
            const auto oldOnServer = remote.constFind(*renamed);
            if (!takenOnServer->isDirectory && oldOnServer != remote.cend() && !oldOnServer->isDirectory
                && !_nameTakenByAnotherFile.contains(*renamed)) {
                qCInfo(lcPlaceholders) << "The placeholder of" << *renamed << "was renamed to" << it.key()
                                       << "which the server has taken: it brings the server's file of that name";
                _placeholders.insert(it.key(), ItemTypeVirtualFileDownload);
                _leftOverRecords.append(*renamed + _suffix);
                _placeholderRecords.remove(*renamed);
                records.remove(*renamed);
            } else if (takenOnServer->isDirectory && oldOnServer != remote.cend() && !oldOnServer->isDirectory
                       && !_nameTakenByAnotherFile.contains(*renamed)) {
                // Taken for a file of the user's, it would go aside as a conflict copy, uploaded
                // empty, while the server file it stood for, its placeholder gone, was removed.
                qCInfo(lcPlaceholders) << "The placeholder of" << *renamed << "was renamed to" << it.key()
                                       << "where the server made a folder: it gives way, and the file gets its placeholder back";
                _renamedOfRemovedFiles.insert(it.key(), it.value());
                _leftOverRecords.append(*renamed + _suffix);
                _placeholderRecords.remove(*renamed);
                records.remove(*renamed);
                it = local.erase(it);
                continue;
            }
            ++it;
            continue;
        }
        if (const auto oldOnServer = remote.constFind(*renamed);
            (oldOnServer == remote.cend() || oldOnServer->isDirectory) && !onServerSomewhere(*old)) {
            qCInfo(lcPlaceholders) << "The placeholder" << it.key() << "renamed to a plain name stands for a removed file";
            _renamedOfRemovedFiles.insert(it.key(), it.value());
            _recordsOfRenamedOfRemoved.insert(*renamed);
            it = local.erase(it);
            continue;
        }
        qCInfo(lcPlaceholders) << "The placeholder of" << *renamed << "was renamed to" << it.key();
        if (ownGone) {
            // Its record goes; the rename records the placeholder's file there.
            records.remove(it.key());
            _leftOverRecords.append(it.key());
        }
        showAsRecorded(*it, *old);
        _placeholders.insert(it.key(), ItemTypeVirtualFile);
        ++it;
    }

    // A server file whose own name ends in the suffix would be taken for a placeholder on disk,
    // whether as a placeholder or downloaded: it is left out, and listed as such.
    for (auto it = remote.begin(); it != remote.end();) {
        if (it->isDirectory || !it.key().endsWith(_suffix) || isPlaceholderRecordCopy(it.key(), *it)) {
            ++it;
            continue;
        }
        qCInfo(lcPlaceholders) << "Leaving out the server file" << it.key() << "whose name ends in the placeholder suffix";
        _suffixedServerFiles.insert(it.key(), it.value());
        it = remote.erase(it);
    }
}

void PlaceholderPlanner::adjust(SyncFileItemVector &items, const DiscoveredTree &local, const DiscoveredTree &remote,
                                const QHash<QString, SyncJournalFileRecord> &records,
                                const QList<SyncRenameDetector::Move> &moves)
{
    // Whatever happens, a placeholder is never uploaded as the file's content.
    items.removeIf([this](const SyncFileItemPtr &item) {
        return !item->isDirectory() && item->_direction == SyncFileItem::Up && item->_instruction != InstructionRemove
            && item->_instruction != InstructionRename && _placeholders.contains(item->_file);
    });
    QSet<QString> withItem;
    for (const SyncFileItemPtr &item : std::as_const(items)) {
        withItem.insert(item->_file);
        if (item->isDirectory())
            continue;
        const QString &path = item->_file;
        const auto placeholder = _placeholders.constFind(path);
        const bool isPlaceholder = placeholder != _placeholders.cend();
        switch (item->_instruction) {
        case InstructionNew:
        case InstructionSync:
        case InstructionConflict:
            if (item->_direction != SyncFileItem::Down)
                break;
            if (isPlaceholder) {
                const bool hydrate = *placeholder == ItemTypeVirtualFileDownload || wantsLocal(path);
                item->_type = hydrate ? ItemTypeVirtualFileDownload : ItemTypeVirtualFile;
                item->_instruction = InstructionSync;
            } else if (item->_instruction == InstructionNew && !wantsLocal(path)) {
                item->_type = ItemTypeVirtualFile;
            }
            break;
        case InstructionRemove:
        case InstructionRename:
            if (isPlaceholder
                || (_placeholderRecords.contains(path) && (!local.contains(path) || _nameTakenByAnotherFile.contains(path))))
                item->_type = ItemTypeVirtualFile;
            break;
        case InstructionUpdateMetadata:
            if (isPlaceholder)
                item->_type = ItemTypeVirtualFile;
            break;
        case InstructionTypeChange:
            // A server file in the place of a local folder is new here, as any new file is.
            if (item->_direction == SyncFileItem::Down && !wantsLocal(path))
                item->_type = ItemTypeVirtualFile;
            break;
        default:
            break;
        }
    }

    // Unchanged files whose pin state asks for the other form.
    SyncFileItemVector added;
    for (auto it = local.cbegin(); it != local.cend(); ++it) {
        const QString &path = it.key();
        if (it->isDirectory || !it->readError.isEmpty() || withItem.contains(path))
            continue;
        const auto onServer = remote.constFind(path);
        const auto rec = records.constFind(path);
        if (onServer == remote.cend() || onServer->isDirectory || rec == records.cend())
            continue;
        const auto placeholder = _placeholders.constFind(path);
        if (placeholder != _placeholders.cend()) {
            if (*placeholder == ItemTypeVirtualFileDownload || wantsLocal(path)) {
                qCInfo(lcPlaceholders) << "Hydrating" << path;
                added.append(itemFromRemote(path, *onServer, ItemTypeVirtualFileDownload));
            } else if (_placeholdersWithContent.contains(path)) {
                qCInfo(lcPlaceholders) << "Keeping what was written into the placeholder of" << path;
                added.append(itemFromRemote(path, *onServer, ItemTypeVirtualFile));
            }
            continue;
        }
        if (rec->_type != ItemTypeVirtualFileDehydration) {
            const auto pin = _pinState ? _pinState(path) : std::nullopt;
            if (!pin || *pin != PinState::OnlineOnly)
                continue;
        }
        qCInfo(lcPlaceholders) << "Dehydrating" << path;
        auto item = itemFromRemote(path, *onServer, ItemTypeVirtualFileDehydration);
        // The placeholder stands for the version the journal knows.
        item->_etag = rec->_etag;
        item->_size = rec->_fileSize;
        item->_modtime = rec->_modtime;
        added.append(item);
    }
    for (auto it = _renamedOfRemovedFiles.cbegin(); it != _renamedOfRemovedFiles.cend(); ++it) {
        // The removal runs after the folder moves: the placeholder is where its folder went.
        auto item = itemFromRemote(SyncRenameDetector::localPath(it.key(), moves), it.value(), ItemTypeVirtualFile);
        item->_instruction = InstructionRemove;
        added.append(item);
    }
    for (auto it = _suffixedServerFiles.cbegin(); it != _suffixedServerFiles.cend(); ++it) {
        auto item = itemFromRemote(it.key(), it.value(), ItemTypeFile);
        item->_instruction = InstructionIgnore;
        item->_direction = SyncFileItem::None;
        item->_status = SyncFileItem::FileIgnored;
        item->_errorString = tr("The name ends in \"%1\", the name ending of virtual files: the file is not "
                                 "synchronised while the folder uses virtual files.")
                                  .arg(_suffix);
        added.append(item);
    }
    if (added.isEmpty())
        return;
    // Files go between the folder creations (and moves) and the folder removals.
    qsizetype at = 0;
    while (at < items.size() && SyncReconciler::propagationPhase(*items[at]) == SyncReconciler::Phase::FolderCreation)
        ++at;
    qsizetype end = at;
    while (end < items.size() && SyncReconciler::propagationPhase(*items[end]) != SyncReconciler::Phase::FolderRemoval)
        ++end;
    SyncFileItemVector files = items.mid(at, end - at) + added;
    std::sort(files.begin(), files.end(),
              [](const SyncFileItemPtr &a, const SyncFileItemPtr &b) { return a->_file < b->_file; });
    items = items.mid(0, at) + files + items.mid(end);
}

} // namespace Vyn
