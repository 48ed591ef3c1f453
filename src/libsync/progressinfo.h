#pragma once

#include "syncfileitem.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMetaType>
#include <QString>

namespace Vyn {

/**
 * The progress of one sync run: phase, files and bytes done and in total, the items being
 * worked on, and an estimate of the time left.
 *
 * A value; the engine keeps the current one and hands copies out with transmissionProgress.
 */
class ProgressInfo
{
    Q_GADGET
public:
    enum Status {
        Starting = 0,
        Discovery = 1,
        Reconcile = 2, ///< discovery is over; local and remote changes are being matched
        Propagation = 3,
        Done = 4,
    };
    Q_ENUM(Status)

    struct Estimates
    {
        qint64 estimatedBandwidth = 0; ///< bytes per second
        quint64 estimatedEta = 0; ///< milliseconds left
    };

    /// The progress of one item, or of the whole run.
    class Progress
    {
    public:
        [[nodiscard]] qint64 completed() const { return _completed; }
        [[nodiscard]] qint64 total() const { return _total; }
        [[nodiscard]] qint64 remaining() const { return qMax<qint64>(0, _total - _completed); }
        /// Estimates from the bytes done since @p elapsedMs milliseconds.
        [[nodiscard]] Estimates estimates(qint64 elapsedMs) const;
        /// The estimates as of the last update.
        [[nodiscard]] Estimates estimates() const { return _estimates; }

    private:
        friend class ProgressInfo;
        qint64 _completed = 0;
        qint64 _total = 0;
        Estimates _estimates;
    };

    struct ProgressItem
    {
        SyncFileItem _item;
        Progress _progress;
    };

    ProgressInfo();

    /// Forgets everything; the status becomes Starting.
    void reset();
    [[nodiscard]] Status status() const { return _status; }
    void setStatus(Status status);

    /// Whether the item's bytes count towards the total size (content transfers of files).
    static bool isSizeDependent(const SyncFileItem &item);
    /// Counts an item that the run will work on.
    void adjustTotalsForFile(const SyncFileItem &item);
    /// Records the bytes done of an item being transferred.
    void setProgressItem(const SyncFileItem &item, qint64 completed);
    /// Marks an item as done: it leaves the current items and becomes the last completed one.
    void setProgressComplete(const SyncFileItem &item);

    [[nodiscard]] qint64 totalFiles() const { return _fileProgress._total; }
    [[nodiscard]] qint64 completedFiles() const { return _fileProgress._completed; }
    [[nodiscard]] qint64 totalSize() const { return _sizeProgress._total; }
    [[nodiscard]] qint64 completedSize() const;
    /// The number of the file being worked on: files done plus those in progress.
    [[nodiscard]] qint64 currentFile() const { return completedFiles() + _currentItems.size(); }

    /// The estimate for the whole run; estimatedEta is in milliseconds.
    [[nodiscard]] Estimates totalProgress() const;
    /// Whether the estimate is steady enough to show.
    [[nodiscard]] bool trustEta() const;
    [[nodiscard]] Progress fileProgress(const SyncFileItem &item) const;

    /// Test seam: pretend that the transfers started this many milliseconds ago.
    void setElapsedForTesting(qint64 ms) { _elapsedForTesting = ms; }

    QHash<QString, ProgressItem> _currentItems;
    SyncFileItem _lastCompletedItem;
    QString _currentDiscoveredRemoteFolder;
    QString _currentDiscoveredLocalFolder;

private:
    qint64 elapsedMs() const;

    Status _status = Starting;
    Progress _sizeProgress;
    Progress _fileProgress;
    QElapsedTimer _transferTimer;
    qint64 _elapsedForTesting = -1;
};

/// Helpers to describe items for the user.
namespace Progress {
/// Whether a status is worth a warning (errors, conflicts, ignored files).
bool isWarningKind(SyncFileItem::Status kind);
/// A short text of what happens or happened to the item ("Downloaded", "Deleted", ...).
QString asActionString(const SyncFileItem &item);
/// A short text of the item's result ("Downloaded", "Error", ...).
QString asResultString(const SyncFileItem &item);
} // namespace Progress

} // namespace Vyn

Q_DECLARE_METATYPE(Vyn::ProgressInfo)
