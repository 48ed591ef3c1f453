#pragma once

#include "syncfileitemfwd.h"

#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

namespace Vyn {

/**
 * The state and the counted items of a folder's current or last sync run.
 *
 * A plain value: the folder keeps one, hands out copies and sends it with syncFinished.
 */
class SyncResult
{
    Q_GADGET
public:
    /// The status of a folder; the numbers drive every status display.
    enum Status {
        Undefined = 0,
        NotYetStarted = 1,
        SyncPrepare = 2,
        SyncRunning = 3,
        SyncAbortRequested = 4,
        Success = 5,
        Problem = 6, ///< finished, but some files were not synced
        Error = 7,
        SetupError = 8, ///< the folder cannot sync until its set-up is mended
        Paused = 9,
    };
    Q_ENUM(Status)

    [[nodiscard]] Status status() const { return _status; }
    void setStatus(Status status);
    /// The status name, for log lines.
    [[nodiscard]] QString statusString() const;
    static QString statusString(Status status);
    /// When the status last changed.
    [[nodiscard]] QDateTime syncTime() const { return _syncTime; }

    /// The texts of the run's errors and of its items' errors, in the order they came.
    [[nodiscard]] QStringList errorStrings() const { return _errors; }
    [[nodiscard]] QString errorString() const { return _errors.value(0); }
    /// Adds an error of the run as a whole (the run failed), not of one item.
    void appendErrorString(const QString &error);
    void clearErrors()
    {
        _errors.clear();
        _hasRunError = false;
    }
    /**
     * Whether the run as a whole failed: an error added with appendErrorString() or an item
     * that stopped the run (status 1). Items that failed on their own (statuses 2, 7, 11) do
     * not fail the run; they make it a run with problems.
     */
    [[nodiscard]] bool hasRunError() const { return _hasRunError; }

    /// Starts afresh: status undefined, no errors, no counts. The folder name is kept.
    void reset();
    void setFolder(const QString &folder) { _folder = folder; }
    [[nodiscard]] QString folder() const { return _folder; }

    /**
     * Counts one completed item: changed items by kind (new, removed, updated, renamed;
     * either direction), conflicts (status 4), errors (statuses 1, 2 and 11, whose texts
     * become error strings) and locked items (status 12). An item skipped because it failed
     * before (status 7) adds its text to the error strings and is counted apart, as skipped,
     * not again as an error. Warnings set the files-not-synced flag; silenced errors (status 3)
     * do not.
     */
    void processCompletedItem(const SyncFileItemPtr &item);

    [[nodiscard]] int numNewItems() const { return _numNewItems; }
    [[nodiscard]] int numRemovedItems() const { return _numRemovedItems; }
    [[nodiscard]] int numUpdatedItems() const { return _numUpdatedItems; }
    [[nodiscard]] int numRenamedItems() const { return _numRenamedItems; }
    [[nodiscard]] int numNewConflictItems() const { return _numNewConflictItems; }
    [[nodiscard]] int numOldConflictItems() const { return _numOldConflictItems; }
    void setNumOldConflictItems(int n) { _numOldConflictItems = n; }
    [[nodiscard]] int numErrorItems() const { return _numErrorItems; }
    [[nodiscard]] int numLockedItems() const { return _numLockedItems; }
    /// Items skipped because they failed in an earlier run and wait for their next try.
    [[nodiscard]] int numSkippedItems() const { return _numSkippedItems; }
    [[nodiscard]] bool hasUnresolvedConflicts() const { return _numNewConflictItems + _numOldConflictItems > 0; }
    /// Whether items failed: errors of items (statuses 1, 2 and 11) or items skipped after earlier errors.
    [[nodiscard]] bool hasFailedItems() const { return _numErrorItems + _numSkippedItems > 0; }
    [[nodiscard]] bool foundFilesNotSynced() const { return _foundFilesNotSynced; }
    /// Whether directories were added, removed, renamed or changed type in this run.
    [[nodiscard]] bool folderStructureWasChanged() const { return _folderStructureWasChanged; }

    [[nodiscard]] const SyncFileItemPtr &firstItemNew() const { return _firstItemNew; }
    [[nodiscard]] const SyncFileItemPtr &firstItemDeleted() const { return _firstItemDeleted; }
    [[nodiscard]] const SyncFileItemPtr &firstItemUpdated() const { return _firstItemUpdated; }
    [[nodiscard]] const SyncFileItemPtr &firstItemRenamed() const { return _firstItemRenamed; }
    [[nodiscard]] const SyncFileItemPtr &firstNewConflictItem() const { return _firstNewConflictItem; }
    [[nodiscard]] const SyncFileItemPtr &firstItemError() const { return _firstItemError; }
    [[nodiscard]] const SyncFileItemPtr &firstItemLocked() const { return _firstItemLocked; }
    [[nodiscard]] const SyncFileItemPtr &firstItemSkipped() const { return _firstItemSkipped; }

private:
    Status _status = Undefined;
    QDateTime _syncTime;
    QString _folder;
    QStringList _errors;
    bool _hasRunError = false;
    bool _foundFilesNotSynced = false;
    bool _folderStructureWasChanged = false;

    int _numNewItems = 0;
    int _numRemovedItems = 0;
    int _numUpdatedItems = 0;
    int _numRenamedItems = 0;
    int _numNewConflictItems = 0;
    int _numOldConflictItems = 0;
    int _numErrorItems = 0;
    int _numLockedItems = 0;
    int _numSkippedItems = 0;

    SyncFileItemPtr _firstItemNew;
    SyncFileItemPtr _firstItemDeleted;
    SyncFileItemPtr _firstItemUpdated;
    SyncFileItemPtr _firstItemRenamed;
    SyncFileItemPtr _firstNewConflictItem;
    SyncFileItemPtr _firstItemError;
    SyncFileItemPtr _firstItemLocked;
    SyncFileItemPtr _firstItemSkipped;
};

} // namespace Vyn

Q_DECLARE_METATYPE(Vyn::SyncResult)
Q_DECLARE_METATYPE(Vyn::SyncResult::Status)
