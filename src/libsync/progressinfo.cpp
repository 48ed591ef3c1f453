/*
 * Tallies the files and bytes of a sync run, derives speed and time left from them, and words item
 * states for the user. Totals grow through adjustTotalsForFile(); a running transfer's bytes sit
 * in _currentItems until setProgressComplete() drops the entry and adds to the completed sums.
 * Estimates divide bytes by the time since the run first entered Propagation, so they are
 * averages, not momentary speeds.
 */
#include "progressinfo.h"

#include <QCoreApplication>

namespace Vyn {

namespace {
// Below this much elapsed transfer time the estimate jumps around too much to show.
constexpr qint64 minimumElapsedForTrustMs = 3000;
} // namespace

// Integer arithmetic: 5,000,000 of 15,000,000 bytes after 2000 ms give 2,500,000 bytes per second
// and 4000 ms left. Without elapsed time or bytes both values stay 0, which means unknown, not
// finished.
ProgressInfo::Estimates ProgressInfo::Progress::estimates(qint64 elapsedMs) const
{
    Estimates e;
    if (elapsedMs <= 0 || _completed <= 0)
        return e;
    e.estimatedBandwidth = _completed * 1000 / elapsedMs;
    // The rate is truncated, so 1 byte in 2000 ms gives 0, which must not become the divisor.
    if (e.estimatedBandwidth > 0)
        e.estimatedEta = quint64(remaining() * 1000 / e.estimatedBandwidth);
    return e;
}

ProgressInfo::ProgressInfo()
{
    reset();
}

void ProgressInfo::reset()
{
    _currentItems.clear();
    _lastCompletedItem = SyncFileItem();
    _currentDiscoveredRemoteFolder.clear();
    _currentDiscoveredLocalFolder.clear();
    _status = Starting;
    _sizeProgress = Progress();
    _fileProgress = Progress();
    _transferTimer.invalidate();
}

void ProgressInfo::setStatus(Status status)
{
    _status = status;
    // Only the first Propagation after a reset starts the clock; restarting it would set bytes
    // already done against too short a time.
    if (status == Propagation && !_transferTimer.isValid())
        _transferTimer.start();
}

bool ProgressInfo::isSizeDependent(const SyncFileItem &item)
{
    // Placeholders and dehydration transfer no content, whatever size the item carries.
    if (item.isDirectory() || item._type == ItemTypeVirtualFile || item._type == ItemTypeVirtualFileDehydration)
        return false;
    switch (item._instruction) {
    case InstructionNew:
    case InstructionConflict:
    case InstructionSync:
    case InstructionTypeChange:
        return true;
    default:
        return false;
    }
}

void ProgressInfo::adjustTotalsForFile(const SyncFileItem &item)
{
    if (item._instruction == InstructionNone || item._instruction == InstructionIgnore
        || item._instruction == InstructionUpdateMetadata)
        return;
    // Removals and renames count as files but add no bytes, so a run of these alone gets no time
    // estimate.
    _fileProgress._total += 1;
    if (isSizeDependent(item))
        _sizeProgress._total += item._size;
}

void ProgressInfo::setProgressItem(const SyncFileItem &item, qint64 completed)
{
    auto &entry = _currentItems[item._file];
    entry._item = item;
    entry._progress._total = item._size;
    // Clamped so that 120 bytes reported for a 100-byte file count as 100 and cannot inflate
    // completedSize().
    entry._progress._completed = qBound<qint64>(0, completed, item._size);
    entry._progress._estimates = entry._progress.estimates(elapsedMs());
}

void ProgressInfo::setProgressComplete(const SyncFileItem &item)
{
    // Left in place, the entry would make completedSize() count the file's bytes twice and
    // currentFile() run one too high.
    _currentItems.remove(item._file);
    if (item._instruction == InstructionNone || item._instruction == InstructionIgnore) {
        // Never counted in the totals (see adjustTotalsForFile).
        _lastCompletedItem = item;
        return;
    }
    _fileProgress._completed += 1;
    if (isSizeDependent(item))
        _sizeProgress._completed += item._size;
    _lastCompletedItem = item;
}

// Finished files of 300 bytes and a transfer at 50 give 350. Entries whose bytes are not in the
// total size are left out here too.
qint64 ProgressInfo::completedSize() const
{
    qint64 inProgress = 0;
    for (const auto &entry : _currentItems) {
        if (isSizeDependent(entry._item))
            inProgress += entry._progress._completed;
    }
    return _sizeProgress._completed + inProgress;
}

qint64 ProgressInfo::elapsedMs() const
{
    // An override of 0 or more wins; the default of -1 selects the real clock, which reads 0 until
    // Propagation begins.
    if (_elapsedForTesting >= 0)
        return _elapsedForTesting;
    return _transferTimer.isValid() ? _transferTimer.elapsed() : 0;
}

ProgressInfo::Estimates ProgressInfo::totalProgress() const
{
    Progress total;
    total._total = totalSize();
    total._completed = completedSize();
    return total.estimates(elapsedMs());
}

bool ProgressInfo::trustEta() const
{
    // The rate is checked too, because without one estimatedEta is 0 and would look like a run
    // about to end.
    return elapsedMs() >= minimumElapsedForTrustMs && totalProgress().estimatedBandwidth > 0;
}

ProgressInfo::Progress ProgressInfo::fileProgress(const SyncFileItem &item) const
{
    // A path not in progress yields a default entry, 0 of 0 bytes, and value() inserts nothing.
    return _currentItems.value(item._file)._progress;
}

bool Progress::isWarningKind(SyncFileItem::Status kind)
{
    // Without a default label, compilers that check switches over enums can point out a status
    // added later but not sorted here.
    switch (kind) {
    case SyncFileItem::SoftError:
    case SyncFileItem::NormalError:
    case SyncFileItem::FatalError:
    case SyncFileItem::FileIgnored:
    case SyncFileItem::Conflict:
    case SyncFileItem::Restoration:
    case SyncFileItem::DetailError:
    case SyncFileItem::BlacklistedError:
    case SyncFileItem::FileLocked:
    case SyncFileItem::FileNameInvalid:
    case SyncFileItem::FileNameInvalidOnServer:
    case SyncFileItem::FileNameClash:
    case SyncFileItem::InsufficientRemoteStorage:
        return true;
    case SyncFileItem::NoStatus:
    case SyncFileItem::Success:
        break;
    }
    return false;
}

QString Progress::asActionString(const SyncFileItem &item)
{
    // Any direction other than Down, None included, is worded as an upload.
    const bool down = item._direction == SyncFileItem::Down;
    switch (item._instruction) {
    case InstructionConflict:
    case InstructionSync:
    case InstructionNew:
    case InstructionTypeChange:
        return down ? QCoreApplication::translate("Progress", "downloading") : QCoreApplication::translate("Progress", "uploading");
    case InstructionRemove:
        return QCoreApplication::translate("Progress", "deleting");
    case InstructionEval:
    case InstructionRename:
        return QCoreApplication::translate("Progress", "moving");
    case InstructionIgnore:
        return QCoreApplication::translate("Progress", "ignoring");
    case InstructionStatError:
    case InstructionError:
        return QCoreApplication::translate("Progress", "error");
    case InstructionUpdateMetadata:
        return QCoreApplication::translate("Progress", "updating local metadata");
    case InstructionNone:
        break;
    }
    return {};
}

QString Progress::asResultString(const SyncFileItem &item)
{
    // The status comes before the instruction, so a failed download is not reported as
    // "Downloaded".
    if (item._status != SyncFileItem::Success && item._status != SyncFileItem::NoStatus)
        return SyncFileItem::statusToString(item._status);
    const bool down = item._direction == SyncFileItem::Down;
    switch (item._instruction) {
    case InstructionConflict:
        return QCoreApplication::translate("Progress", "Conflict copy made");
    case InstructionSync:
    case InstructionNew:
    case InstructionTypeChange:
        return down ? QCoreApplication::translate("Progress", "Downloaded") : QCoreApplication::translate("Progress", "Uploaded");
    case InstructionRemove:
        return QCoreApplication::translate("Progress", "Deleted");
    case InstructionRename:
        return QCoreApplication::translate("Progress", "Moved to %1").arg(item._renameTarget);
    case InstructionIgnore:
        return QCoreApplication::translate("Progress", "Ignored");
    case InstructionUpdateMetadata:
        return QCoreApplication::translate("Progress", "Updated local metadata");
    default:
        return {};
    }
}

} // namespace Vyn
