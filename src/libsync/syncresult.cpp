/*
 * Tallies a sync run in a plain value. Each completed item goes through processCompletedItem(),
 * which sets the run-wide flags, then sorts the item by status and, if that shows no problem, by
 * instruction. Counts and error texts add up from call to call, so reset() has to come before the
 * items of another run.
 */
#include "syncresult.h"

#include "syncfileitem.h"
#include "progressinfo.h"

#include <QMetaEnum>

namespace Vyn {

void SyncResult::setStatus(Status status)
{
    _status = status;
    _syncTime = QDateTime::currentDateTimeUtc();
}

QString SyncResult::statusString() const
{
    return statusString(_status);
}

QString SyncResult::statusString(Status status)
{
    // A value outside the enum has no key: valueToKey() then returns null, which becomes a null
    // string.
    return QString::fromLatin1(QMetaEnum::fromType<Status>().valueToKey(status));
}

void SyncResult::appendErrorString(const QString &error)
{
    _errors.append(error);
    _hasRunError = true;
}

void SyncResult::reset()
{
    // Copied first, because the assignment below replaces every member, the first-item pointers
    // included.
    const QString folder = _folder;
    *this = SyncResult();
    _folder = folder;
}

void SyncResult::processCompletedItem(const SyncFileItemPtr &item)
{
    if (!item)
        return;

    // Stands before the switch below, where problem statuses return early.
    if (Progress::isWarningKind(item->_status) && item->_status != SyncFileItem::SoftError)
        _foundFilesNotSynced = true;

    if (item->isDirectory()
        && (item->_instruction == InstructionNew || item->_instruction == InstructionTypeChange
            || item->_instruction == InstructionRemove || item->_instruction == InstructionRename)) {
        _folderStructureWasChanged = true;
    }

    // Keeps the first item and only counts later ones: new files a, b and c give a count of 3 and
    // the item a.
    auto count = [](int &counter, SyncFileItemPtr &first, const SyncFileItemPtr &item) {
        ++counter;
        if (!first)
            first = item;
    };

    switch (item->_status) {
    case SyncFileItem::FatalError:
    case SyncFileItem::NormalError:
    case SyncFileItem::InsufficientRemoteStorage:
        //: An error (%2) for a file (%1)
        _errors.append(QObject::tr("%1: %2").arg(item->_file, item->_errorString));
        if (item->_status == SyncFileItem::FatalError)
            _hasRunError = true;
        count(_numErrorItems, _firstItemError, item);
        // Returning here keeps a failed upload of a new file out of the new items: it counts once,
        // as an error.
        return;
    case SyncFileItem::BlacklistedError:
        _errors.append(QObject::tr("%1: %2").arg(item->_file, item->_errorString));
        count(_numSkippedItems, _firstItemSkipped, item);
        return;
    case SyncFileItem::Conflict:
        // A conflict the run did nothing with stands from an earlier run: no news for the user.
        if (item->_instruction == InstructionIgnore)
            ++_numOldConflictItems;
        else
            count(_numNewConflictItems, _firstNewConflictItem, item);
        return;
    case SyncFileItem::FileLocked:
        count(_numLockedItems, _firstItemLocked, item);
        return;
    // Only these two statuses go on to be counted by instruction.
    case SyncFileItem::NoStatus:
    case SyncFileItem::Success:
        break;
    default:
        return;
    }

    switch (item->_instruction) {
    case InstructionNew:
    case InstructionTypeChange:
        count(_numNewItems, _firstItemNew, item);
        break;
    case InstructionRemove:
        count(_numRemovedItems, _firstItemDeleted, item);
        break;
    case InstructionSync:
        count(_numUpdatedItems, _firstItemUpdated, item);
        break;
    case InstructionRename:
        count(_numRenamedItems, _firstItemRenamed, item);
        break;
    case InstructionIgnore:
        // Left undone without a problem status, so the check at the top may not have set the flag.
        _foundFilesNotSynced = true;
        break;
    // Other instructions, such as a mere metadata update, leave the counts alone.
    default:
        break;
    }
}

} // namespace Vyn
