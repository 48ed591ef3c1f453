/*
 * Turns what a sync run reports into notices for the user and into entries in the folder's
 * selective-sync lists. A big folder goes through two steps: its path is put on the journal's
 * block or allow list, then addToUndecidedList puts it on the list of folders awaiting a decision,
 * and a notice follows only if that second list could be read. At the end of a run,
 * showSyncResultPopup hands first items and counts to createGuiLog, which drops the ordinary
 * changes. _notSyncedTold carries the last count of unsynced files from one run to the next.
 */
#include "foldernotices.h"

#include "folder.h"
#include "folderman.h"

#include "csync/syncjournaldb.h"
#include "csync/utility.h"
#include "libsync/configfile.h"
#include "libsync/logger.h"
#include "libsync/syncfileitem.h"
#include "libsync/syncresult.h"
#include "libsync/theme.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcFolderNotices, "holvane.gui.folder", QtInfoMsg)
}

FolderNotices::FolderNotices(Folder *folder)
    : _folder(folder)
{
}

// Blocks the folder first and asks afterwards, so it is on the block list while the user has yet
// to choose. A repeated report leaves the lists as they are but posts the notice again, because
// addToUndecidedList also returns true for an entry that is already there.
void FolderNotices::newBigFolderDiscovered(const QString &newFolder, bool isExternal)
{
    // Look-ups and appends both use this form with a trailing slash. contains() compares whole
    // strings, so "Photos" would not be found in a list that holds "Photos/".
    const QString entry = Utility::trailingSlashPath(newFolder);

    bool blockListOk = false;
    bool allowListOk = false;
    QStringList blockList = _folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &blockListOk);
    const QStringList allowList = _folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &allowListOk);
    // Both reads must have worked: storing a list built on a failed read could replace the saved
    // entries with this one alone, and an unread allow list could hide a choice the user has
    // already made.
    if (blockListOk && allowListOk && !blockList.contains(entry) && !allowList.contains(entry)) {
        blockList.append(entry);
        if (!_folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blockList))
            _folder->selectiveSyncListNotSaved(SyncJournalDb::SelectiveSyncBlackList);
    }

    if (!addToUndecidedList(entry))
        return;

    // Size and path go into the second text only; the one for external storage names neither. Both
    // values are filled in by a single arg() call, so a folder name that contains "%1" is not
    // taken for a placeholder.
    QString message = isExternal ? Folder::tr("A folder from an external storage has been added.\n")
                                 : Folder::tr("A new folder larger than %1 MB has been added: %2.\n")
                                       .arg(QString::number(ConfigFile().newBigFolderSizeLimit().second), newFolder);
    message += Folder::tr("Please go in the settings to select it if you wish to download it.");
    Logger::instance()->postGuiLog(Theme::instance()->appNameGUI(), message);
}

// Whichever way the setting points, the folder ends up on one of the two lists, and that entry
// makes later reports of the same folder stop at the early return. The user is therefore told
// once, provided the list could be stored.
void FolderNotices::existingFolderNowBig(const QString &folderPath)
{
    const QString entry = Utility::trailingSlashPath(folderPath);
    const bool stopSyncing = ConfigFile().stopSyncingExistingFoldersOverLimit();

    bool blockListOk = false;
    bool allowListOk = false;
    QStringList blockList = _folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &blockListOk);
    QStringList allowList = _folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &allowListOk);
    if (blockList.contains(entry) || allowList.contains(entry))
        return; // the user decided about this folder already

    // Nothing is stored after a failed read, as for new folders. The undecided list is still tried
    // below, so the user can hear of the folder even then.
    if (blockListOk && allowListOk) {
        if (stopSyncing) {
            blockList.append(entry);
            if (_folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blockList)) {
                // The entry is in the journal before the running sync is ended, so the run
                // scheduled next finds it there. If storing failed, the sync is left running,
                // since a restart would only meet the old list.
                _folder->slotTerminateSync();
                _folder->scheduleThisFolderSoon();
            } else {
                _folder->selectiveSyncListNotSaved(SyncJournalDb::SelectiveSyncBlackList);
            }
        } else {
            // Letting the folder go on syncing is recorded too; without this entry every later
            // report would bring the notice back.
            allowList.append(entry);
            if (!_folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, allowList))
                _folder->selectiveSyncListNotSaved(SyncJournalDb::SelectiveSyncWhiteList);
        }
    }

    if (!addToUndecidedList(entry))
        return;
    postExistingFolderNowBigNotification(folderPath);
    postExistingFolderNowBigActivity(_folder, folderPath);
}

// The result depends on the read alone: true also covers an entry that was already listed and one
// that could not be stored.
bool FolderNotices::addToUndecidedList(const QString &entry)
{
    bool undecidedOk = false;
    QStringList undecidedList = _folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &undecidedOk);
    if (!undecidedOk) {
        qCWarning(lcFolderNotices) << "Could not read the undecided list of" << _folder->alias();
        return false;
    }
    // Guards the signal as well as the list, so listeners hear of an entry when it is first added
    // and not on each repeated report. They get the path with its trailing slash.
    if (!undecidedList.contains(entry)) {
        undecidedList.append(entry);
        if (!_folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, undecidedList))
            _folder->selectiveSyncListNotSaved(SyncJournalDb::SelectiveSyncUndecidedList);
        Q_EMIT _folder->newBigFolderDiscovered(entry);
    }
    return true;
}

void FolderNotices::postExistingFolderNowBigNotification(const QString &folderPath)
{
    const ConfigFile cfg;
    const QString consequence = cfg.stopSyncingExistingFoldersOverLimit()
        ? Folder::tr("Synchronisation of this folder has been disabled.")
        : Folder::tr("Synchronisation of this folder can be disabled in the settings window.");
    Logger::instance()->postGuiLog(Theme::instance()->appNameGUI(),
                                   Folder::tr("A folder has surpassed the set folder size limit of %1MB: %2.\n%3")
                                       .arg(QString::number(cfg.newBigFolderSizeLimit().second), folderPath, consequence));
}

// Emits the signal of the one FolderMan instance, so listeners need no connection to single
// folders; the folder pointer tells them which one is meant.
void FolderNotices::postExistingFolderNowBigActivity(const Folder *folder, const QString &folderPath)
{
    Q_EMIT FolderMan::instance()->existingFolderNowBig(folder, folderPath);
}

void FolderNotices::showSyncResultPopup()
{
    // Held by value, so the first items and the counts used below belong to the same result.
    const SyncResult syncResult = _folder->syncResult();
    // A null first item means that the run had nothing of this kind. Which kinds deserve a notice
    // is decided in createGuiLog, not here.
    if (const auto &item = syncResult.firstItemNew())
        createGuiLog(item->destination(), Folder::LogStatusNew, syncResult.numNewItems());
    if (const auto &item = syncResult.firstItemDeleted())
        createGuiLog(item->destination(), Folder::LogStatusRemove, syncResult.numRemovedItems());
    if (const auto &item = syncResult.firstItemUpdated())
        createGuiLog(item->destination(), Folder::LogStatusUpdated, syncResult.numUpdatedItems());
    if (const auto &item = syncResult.firstItemRenamed()) {
        // A rename that changes the folder is a move.
        const bool moved = QFileInfo(item->_file).path() != QFileInfo(item->_renameTarget).path();
        createGuiLog(item->_file, moved ? Folder::LogStatusMove : Folder::LogStatusRename, syncResult.numRenamedItems(),
                     item->_renameTarget);
    }
    if (const auto &item = syncResult.firstNewConflictItem())
        createGuiLog(item->destination(), Folder::LogStatusConflict, syncResult.numNewConflictItems());
    // Files skipped after earlier errors are not synced either: the error notice counts them.
    // Without a new error they are told of once, not again by every run while they wait.
    const int skipped = syncResult.numSkippedItems();
    // A new error takes precedence over skipped files. Example: 2 errors and 1 skipped file post a
    // notice for 3 and store 3. A next run with only 3 skipped files stays silent, one with 2
    // posts again and stores 2.
    if (const auto &item = syncResult.firstItemError()) {
        _notSyncedTold = syncResult.numErrorItems() + skipped;
        createGuiLog(item->destination(), Folder::LogStatusError, _notSyncedTold);
    } else if (const auto &skippedItem = syncResult.firstItemSkipped()) {
        if (skipped != _notSyncedTold)
            postStillNotSynced(skippedItem->destination(), skipped);
        _notSyncedTold = skipped;
    } else {
        // Starting again from 0 means that files skipped in some later run are told of even if
        // there are as many as last time.
        _notSyncedTold = 0;
    }
    if (const auto &item = syncResult.firstItemLocked())
        createGuiLog(item->destination(), Folder::LogStatusFileLocked, syncResult.numLockedItems());

    qCInfo(lcFolderNotices) << "Folder" << syncResult.folder() << "sync result: " << syncResult.statusString();
}

// For a count of 3, tr() first puts 2 into %n and picks the plural form; arg() then puts the name
// into %1, so a file name containing "%n" stays as it is.
void FolderNotices::postStillNotSynced(const QString &filePath, int count)
{
    const QString file = QDir::toNativeSeparators(filePath);
    const QString text = count == 1
        ? Folder::tr("%1 is still not synced after an earlier error; it is tried again later.").arg(file)
        : Folder::tr("%1 and %n other file(s) are still not synced after earlier errors; they are tried again later.",
                     "", count - 1)
              .arg(file);
    Logger::instance()->postGuiLog(Folder::tr("Sync Activity"), text);
}

// Posts nothing for a count below 1. The text stays empty unless a case sets it, and an empty text
// is not posted, so a further status that should be announced needs its own case here.
void FolderNotices::createGuiLog(const QString &filePath, Folder::LogStatus status, int count, const QString &renameTarget)
{
    Q_UNUSED(renameTarget)
    if (count < 1)
        return;

    const QString file = QDir::toNativeSeparators(filePath);
    // The text names the first file, so the others are one fewer: a count of 5 reads as that name
    // and 4 other files.
    const int others = count - 1;
    QString text;
    switch (status) {
    case Folder::LogStatusError:
        text = count == 1 ? Folder::tr("%1 could not be synced due to an error. See the log for details.").arg(file)
                          : Folder::tr("%1 and %n other file(s) could not be synced due to errors. See the log for details.", "", others)
                                .arg(file);
        break;
    case Folder::LogStatusConflict:
        text = count == 1 ? Folder::tr("%1 has a sync conflict. Please check the conflict file!").arg(file)
                          : Folder::tr("%1 has and %n other file(s) have sync conflicts.", "", others).arg(file);
        break;
    case Folder::LogStatusRemove:
    case Folder::LogStatusRename:
    case Folder::LogStatusMove:
    case Folder::LogStatusNew:
    case Folder::LogStatusUpdated:
    case Folder::LogStatusFileLocked:
        // Ordinary changes are not worth a notice.
        return;
    }

    if (!text.isEmpty())
        Logger::instance()->postGuiLog(Folder::tr("Sync Activity"), text);
}

} // namespace Vyn
