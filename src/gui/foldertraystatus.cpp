/*
 * Reduces sync results to what a status display needs: one status for a set of folders, and a line
 * of text for one status. In overallStatus each folder that is not paused is mapped by
 * folderStatus onto a handful of flags, and a fixed order of precedence turns the flags into the
 * answer. The text is built in one tooltip overload; the other copies engine figures into a
 * FolderMan::TrayProgress and passes them on. Nothing is kept between calls.
 */
#include "foldertraystatus.h"

#include "csync/utility.h"
#include "libsync/progressinfo.h"
#include "libsync/syncengine.h"

namespace Vyn {

SyncResult::Status FolderTrayStatus::folderStatus(const SyncResult &result)
{
    if (result.status() == SyncResult::Problem && !result.hasFailedItems())
        return SyncResult::Success;
    return result.status();
}

// Both status and unresolvedConflicts are written before anything else, so neither may be null.
// *progress is written only for a single non-null folder, so the caller must initialise it for the
// other cases.
void FolderTrayStatus::overallStatus(const QList<Folder *> &folders, SyncResult::Status *status, bool *unresolvedConflicts,
                                     ProgressInfo **progress)
{
    *status = SyncResult::Undefined;
    *unresolvedConflicts = false;

    // A lone folder shows its own status, so SetupError and SyncPrepare stay distinct here, while
    // the loop below folds them into Error and SyncRunning. An undefined result also differs: it
    // is Error for one folder but counts towards NotYetStarted among several.
    if (folders.size() == 1) {
        const Folder *folder = folders.first();
        if (!folder)
            return;
        const SyncResult result = folder->syncResult();
        if (folder->syncPaused())
            *status = SyncResult::Paused;
        else if (result.status() == SyncResult::Undefined)
            *status = SyncResult::Error;
        else
            *status = folderStatus(result);
        *unresolvedConflicts = result.hasUnresolvedConflicts();
        if (progress)
            *progress = folder->syncEngine().progressInfo();
        return;
    }

    if (folders.isEmpty())
        return;

    bool error = false;
    bool paused = false;
    bool running = false;
    bool failedItems = false;
    bool good = false;
    bool undefined = false;
    for (const Folder *folder : folders) {
        if (error)
            break; // one folder in error decides
        if (!folder)
            continue;
        const SyncResult result = folder->syncResult();
        if (folder->syncPaused()) {
            paused = true;
        } else {
            // Only folders that are not paused get here, so an error in a paused folder does not
            // turn the overall status into Error.
            switch (folderStatus(result)) {
            case SyncResult::Undefined:
            case SyncResult::NotYetStarted:
                undefined = true;
                break;
            case SyncResult::SyncPrepare:
            case SyncResult::SyncRunning:
                running = true;
                break;
            case SyncResult::SyncAbortRequested:
            case SyncResult::Paused:
                paused = true;
                break;
            case SyncResult::Problem:
                failedItems = true;
                break;
            case SyncResult::Success:
                good = true;
                break;
            case SyncResult::Error:
            case SyncResult::SetupError:
                error = true;
                break;
            }
        }
        // Conflicts are gathered outside the branch above, so those of a paused folder count too.
        if (result.hasUnresolvedConflicts())
            *unresolvedConflicts = true;
    }

    // The flags are tested in order of precedence: Success, SyncRunning and a paused folder
    // together give Paused, and one finished folder beside one still waiting gives Success. With
    // no flag set, as when every pointer in the list is null, the status stays Undefined.
    if (error)
        *status = SyncResult::Error;
    else if (paused)
        *status = SyncResult::Paused;
    else if (running)
        *status = SyncResult::SyncRunning;
    else if (failedItems)
        *status = SyncResult::Problem;
    else if (good)
        *status = SyncResult::Success;
    else if (undefined)
        *status = SyncResult::NotYetStarted;
}

QString FolderTrayStatus::tooltipStatusString(SyncResult::Status status, bool hasUnresolvedConflicts, bool paused,
                                              ProgressInfo *progress)
{
    // The cast selects the other overload; a bare nullptr would fit both pointer types and make
    // the call ambiguous.
    if (!progress)
        return tooltipStatusString(status, hasUnresolvedConflicts, paused, static_cast<const FolderMan::TrayProgress *>(nullptr));
    FolderMan::TrayProgress figures;
    figures.propagating = progress->status() == ProgressInfo::Propagation;
    figures.totalSize = progress->totalSize();
    figures.currentFile = progress->currentFile();
    figures.totalFiles = progress->totalFiles();
    figures.trustEta = progress->trustEta();
    figures.etaMsecs = progress->totalProgress().estimatedEta;
    return tooltipStatusString(status, hasUnresolvedConflicts, paused, &figures);
}

QString FolderTrayStatus::tooltipStatusString(SyncResult::Status status, bool hasUnresolvedConflicts, bool paused,
                                              const FolderMan::TrayProgress *progress)
{
    QString text;
    switch (status) {
    case SyncResult::Undefined:
        text = FolderMan::tr("Undefined state.");
        break;
    case SyncResult::NotYetStarted:
        text = FolderMan::tr("Waiting to start syncing.");
        break;
    case SyncResult::SyncPrepare:
        text = FolderMan::tr("Preparing for sync.");
        break;
    case SyncResult::SyncRunning:
        // SyncRunning is the one status whose text uses the figures, so a null progress makes no
        // difference to the rest and yields the plain sentence here.
        if (!progress || !progress->propagating) {
            text = FolderMan::tr("Sync is running.");
        } else if (progress->totalSize != 0) {
            const QString size = Utility::octetsToString(progress->totalSize);
            if (!progress->trustEta)
                text = FolderMan::tr("Syncing %1").arg(size);
            else if (progress->etaMsecs != 0)
                text = FolderMan::tr("Syncing %1 (%2 left)").arg(size, Utility::durationToDescriptiveString1(progress->etaMsecs));
            else
                text = FolderMan::tr("Syncing %1 (A few seconds left)").arg(size);
        } else {
            const QString current = QString::number(progress->currentFile);
            // The total shown never falls below the current number: with currentFile 5 and
            // totalFiles 3 the text reads "5 of 5".
            const QString total = QString::number(std::max(progress->totalFiles, progress->currentFile));
            if (!progress->trustEta)
                text = FolderMan::tr("Syncing %1 of %2").arg(current, total);
            else if (progress->etaMsecs != 0)
                text = FolderMan::tr("Syncing %1 of %2 (%3 left)").arg(current, total, Utility::durationToDescriptiveString1(progress->etaMsecs));
            else
                text = FolderMan::tr("Syncing %1 of %2 (A few seconds left)").arg(current, total);
        }
        break;
    case SyncResult::SyncAbortRequested:
        text = FolderMan::tr("Sync request was cancelled.");
        break;
    case SyncResult::Success:
        text = hasUnresolvedConflicts ? FolderMan::tr("Sync finished with unresolved conflicts.") : FolderMan::tr("Last sync was successful.");
        break;
    case SyncResult::Problem:
        text = FolderMan::tr("Some files could not be synced.");
        break;
    case SyncResult::Error:
        break;
    case SyncResult::SetupError:
        text = FolderMan::tr("Setup error.");
        break;
    case SyncResult::Paused:
        text = FolderMan::tr("Sync is paused.");
        break;
    }

    // The suffix goes around the finished text: untranslated, Success gives "Last sync was
    // successful. (Sync is paused)".
    if (paused)
        text = FolderMan::tr("%1 (Sync is paused)").arg(text);
    return text;
}

} // namespace Vyn
