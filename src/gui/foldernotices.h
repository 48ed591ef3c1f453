#pragma once

#include "folder.h"

#include <QString>

namespace Vyn {

/**
 * What a folder tells the user about its runs, apart from progress and per-item errors: the
 * notices about new or grown big folders (which also go onto the folder's selective-sync
 * lists) and the end-of-run summary of errors and conflicts. Notices go out through the
 * logger's notification area.
 *
 * Owned by its Folder, which passes the engine's reports on.
 */
class FolderNotices
{
public:
    explicit FolderNotices(Folder *folder);

    /// @p path (relative to the folder) is a new folder above the size limit or on external storage.
    void newBigFolderDiscovered(const QString &path, bool isExternal);
    /// @p path (relative to the folder) is a synced folder that grew above the size limit.
    void existingFolderNowBig(const QString &path);
    /**
     * Posts a notice for the run's errors and new conflicts. The error notice counts the files
     * skipped because they failed before as well. A run whose only failed files were skipped
     * says that they are still not synced, unless the folder's last notice already told of as
     * many files not synced.
     */
    void showSyncResultPopup();
    /// Posts the notice of @p count items of one kind, named after the first one; only errors
    /// and conflicts are worth a notice.
    static void createGuiLog(const QString &filePath, Folder::LogStatus status, int count,
                             const QString &renameTarget = QString());
    /// Tells the user that the folder @p path grew above the size limit.
    static void postExistingFolderNowBigNotification(const QString &path);
    /// Asks the user of the folder's account (through FolderMan::existingFolderNowBig) for a
    /// notification that offers to keep or stop syncing the grown folder @p path.
    static void postExistingFolderNowBigActivity(const Folder *folder, const QString &path);

private:
    /// Puts a big folder on the list waiting for the user's decision; false when the journal cannot be read.
    bool addToUndecidedList(const QString &entry);
    /// Posts the notice of @p count files, named after the first one, still waiting for their
    /// next try after earlier errors.
    static void postStillNotSynced(const QString &filePath, int count);

    Folder *_folder;
    /// How many files the last notice about files not synced counted; 0 after a run without any.
    int _notSyncedTold = 0;
};

} // namespace Vyn
