#include "selectivesynccleanup.h"

#include "syncfileitem.h"
#include "csync/filesystem.h"
#include "csync/syncjournaldb.h"
#include "csync/utility.h"
#include "localwalker.h"
#include "syncreconciler.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <algorithm>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcSelectiveSyncCleanup, "holvane.sync.selectivesync", QtInfoMsg)

/// The folder or regular file at @p path as lstat() sees it; no value for anything else.
std::optional<DiscoveredEntry> selectiveSyncStat(const QString &localPath, const QString &path)
{
    const FileSystem::FileStat status = FileSystem::fileStat(localPath + path);
    if (!status.exists || status.isSymLink || status.isSpecial)
        return std::nullopt; // a link or anything else was never synchronised as such
    DiscoveredEntry entry;
    entry.path = path;
    entry.isDirectory = status.isDirectory;
    entry.size = entry.isDirectory ? 0 : status.size;
    entry.modtime = status.modtime;
    entry.modtimeNsec = status.modtimeNsec;
    entry.inode = status.inode;
    return entry;
}
} // namespace

SelectiveSyncCleanup::Plan SelectiveSyncCleanup::plan(const QString &localPath, const QStringList &blockList,
                                                      const QHash<QString, SyncJournalFileRecord> &records,
                                                      qint64 racyModtimeFrom)
{
    Plan result;
    if (blockList.isEmpty())
        return result;

    QStringList folders;
    QSet<QString> removed; // entries that go, files and folders
    for (auto it = records.cbegin(); it != records.cend(); ++it) {
        const QString &path = it.key();
        const SyncJournalFileRecord &rec = it.value();
        // A file is left out with a folder above it, not for having the name of a left-out
        // folder (one the server replaced by a file, which is synchronised).
        if (path.isEmpty()
            || !SyncJournalDb::findPathInSelectiveSyncList(blockList, rec.isDirectory() ? path : Utility::parentPath(path)))
            continue;
        if (rec.isDirectory()) {
            folders.append(path);
            continue;
        }
        if (rec._type != ItemTypeFile)
            continue;
        ++result.blockedFiles;
        const auto local = selectiveSyncStat(localPath, path);
        // Without a checksum to compare with, a recently modified file may hold an edit: it stays.
        if (!local || local->isDirectory || SyncReconciler::localDiffers(*local, rec)
            || (local->modtime >= racyModtimeFrom && LocalWalker::contentMayDiffer(localPath, path, rec, true))) {
            if (local)
                qCInfo(lcSelectiveSyncCleanup) << "Keeping" << path << "of a folder left out of the sync: changed here";
            continue;
        }
        auto item = SyncFileItem::fromSyncJournalFileRecord(rec);
        item->_instruction = InstructionRemove;
        item->_direction = SyncFileItem::Down;
        result.items.append(item);
        result.localEntries.insert(path, *local);
        removed.insert(path);
    }

    // A folder goes when everything in it goes: deepest first, so that a parent sees which of
    // its sub-folders go.
    std::sort(folders.begin(), folders.end(),
              [](const QString &a, const QString &b) { return Utility::pathDepth(a) > Utility::pathDepth(b); });
    for (const QString &path : std::as_const(folders)) {
        const auto local = selectiveSyncStat(localPath, path);
        if (!local || !local->isDirectory)
            continue;
        const QStringList names = QDir(localPath + path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                                   | QDir::NoDotAndDotDot);
        const bool allGo = std::all_of(names.cbegin(), names.cend(), [&](const QString &name) {
            return removed.contains(path + QLatin1Char('/') + name);
        });
        if (!allGo) {
            qCInfo(lcSelectiveSyncCleanup) << "Keeping the folder" << path << "left out of the sync: it holds files changed or added here";
            continue;
        }
        auto item = SyncFileItem::fromSyncJournalFileRecord(records.value(path));
        item->_instruction = InstructionRemove;
        item->_direction = SyncFileItem::Down;
        result.items.append(item);
        result.localEntries.insert(path, *local);
        removed.insert(path);
    }
    if (!result.items.isEmpty())
        qCInfo(lcSelectiveSyncCleanup) << "Removing" << result.items.size() << "unchanged local entries of folders left out of the sync";
    return result;
}

} // namespace Vyn
