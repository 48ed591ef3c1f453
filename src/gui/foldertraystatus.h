#pragma once

#include "folderman.h"

#include <QList>
#include <QString>

namespace Vyn {

/**
 * What the status item shows for sync folders: one overall status for a list of folders, and
 * the tooltip text of one folder's status. Pure functions of their arguments and the folders'
 * current state; their texts belong to the translation context of FolderMan.
 */
class FolderTrayStatus
{
public:
    FolderTrayStatus() = delete;

    /// The status shown for one folder's result: a run with problems (status 6) stays a problem
    /// when items failed; when only files were left out or conflicts made, it counts as success
    /// (conflicts are shown apart).
    [[nodiscard]] static SyncResult::Status folderStatus(const SyncResult &result);
    /// Folds the results of @p folders into one status and whether any has unresolved conflicts;
    /// for a single folder @p progress receives its engine's progress.
    static void overallStatus(const QList<Folder *> &folders, SyncResult::Status *status, bool *unresolvedConflicts,
                              ProgressInfo **progress);
    /// The tooltip text of one folder's status.
    [[nodiscard]] static QString tooltipStatusString(SyncResult::Status status, bool hasUnresolvedConflicts, bool paused,
                                                     ProgressInfo *progress);
    [[nodiscard]] static QString tooltipStatusString(SyncResult::Status status, bool hasUnresolvedConflicts, bool paused,
                                                     const FolderMan::TrayProgress *progress);
};

} // namespace Vyn
