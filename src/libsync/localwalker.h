#pragma once

#include "csync/excludedfiles.h"
#include "csync/filesystem.h"
#include "csync/syncjournalfilerecord.h"
#include "discoveredentry.h"
#include "localfilesystem.h"

#include <QCoreApplication>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <limits>
#include <optional>

namespace Vyn {

/**
 * Reads the local side of a sync folder into a DiscoveredTree. Made to run on a worker thread:
 * it works on its own copies of everything it is given and touches no QObject.
 *
 * Folders that partial discovery does not read keep what the journal knows of them. A folder
 * that cannot be listed and an entry that cannot be examined stay in the tree with a readError
 * (and nothing below them); so do symbolic links, which are never followed, names that are not
 * valid UTF-8, and new names that this system does not accept for synchronisation (blanks at the
 * start or end, unless accepted). Partial downloads (DiscoveryPhase::isTemporaryFileName) are
 * removed. Office lock files are noted, excluded or not.
 */
class LocalWalker
{
    Q_DECLARE_TR_FUNCTIONS(Vyn::LocalWalker)

public:
    /// What local access a test fault applies to: listing a folder, or examining one entry.
    enum class Access { List, Stat };
    /// Returns an error number to fail that access with, or 0 to go on (it may also change the disk).
    using Fault = std::function<int(Access access, const QString &relativePath)>;

    struct Options
    {
        QString localPath; ///< with a trailing "/"
        ExcludedFiles excludedFiles; ///< a copy: the engine's own may be reloaded meanwhile
        bool ignoreHiddenFiles = false;
        QStringList blockList;
        /// Whether a folder ("" for the root) is read from disk; empty: every folder is.
        std::function<bool(const QString &)> shouldDiscoverLocally;
        /**
         * What the journal knows, by path. Needed for folders not read from disk and for names
         * that break the naming rules: asked for then, at most once (it may wait until the
         * journal is read), and never when the walk needs none of it.
         */
        std::function<QHash<QString, SyncJournalFileRecord>()> records;
        /// Local paths that are not synchronised and not reported (the copies kept for case clashes).
        QSet<QString> skippedPaths;
        /// Local folders that are not synchronised while they hold nothing but excluded entries
        /// (the folders the server removed that stayed here for such files).
        QSet<QString> keptFolders;
        /// Partial downloads kept for resumption: left alone, not removed.
        QSet<QString> keptTemporaryFiles;
        /// Names accepted although they break the naming rules (absolute or folder-relative paths).
        QSet<QString> acceptedInvalidNames;
        /// Whether the file system tells names apart by letter case; unset: find out.
        std::optional<bool> caseSensitive;
        /// What the server announces it refuses in names: characters, names before the first
        /// dot, whole names and endings (the last three in any letter case).
        QStringList serverForbiddenCharacters;
        QStringList serverForbiddenBasenames;
        QStringList serverForbiddenNames;
        QStringList serverForbiddenExtensions;
        Fault fault;
        /// What the folder is read through; unset: the system's file system.
        QSharedPointer<const LocalFileSystem> fileSystem;
        /**
         * Files modified at or after this second (since the epoch) may hide an edit: the journal
         * may have recorded their size, time and inode in the very clock tick of a later edit of
         * the same size. Their content is compared with the recorded checksum; without one, such
         * a file counts as changed when it (or a folder above it) is among reportedPaths.
         */
        qint64 racyModtimeFrom = std::numeric_limits<qint64>::max();
        /// The paths the folder watcher reported as touched since the last run.
        QSet<QString> reportedPaths;
    };

    struct Result
    {
        int rootError = 0; ///< the error number when the root folder itself could not be listed
        DiscoveredTree tree;
        /// Office lock files found in the folders read from disk (paths relative to the root),
        /// with their modification times.
        QHash<QString, qint64> lockFiles;
        QSet<QString> readFolders; ///< folders read from disk ("" for the root)
        bool caseSensitive = true;
        qint64 elapsedMs = 0; ///< how long the walk took
    };

    /// The breaking rule a new local name falls under, or an empty text when it has none.
    [[nodiscard]] static QString invalidNameReason(const QString &name);
    /// Why the server would refuse a new local name, by the rules in the options, or an empty text.
    [[nodiscard]] QString serverRefusalReason(const QString &name) const;

    /**
     * Whether the file at @p path (relative to @p localPath), of the size and time of its record
     * @p rec, may still hold other content: an edit within the clock tick of the record shows in
     * nothing the file system tells. Its content is compared with the record's checksum;
     * @p withoutChecksum is the answer when the record has none. Reads the file: for files
     * modified that recently only. Stops early, answering that it may differ, once @p abort is set.
     */
    [[nodiscard]] static bool contentMayDiffer(const QString &localPath, const QString &path,
                                               const SyncJournalFileRecord &rec, bool withoutChecksum,
                                               const std::atomic_bool *abort = nullptr);

    explicit LocalWalker(Options options);

    /// Walks the folder. Returns early, with a partial result, once @p abort is set.
    [[nodiscard]] Result walk(const std::atomic_bool &abort);

private:
    int walkFolder(const QString &relativeDir);
    void takeFromJournal(const QString &relativeDir);
    void indexRecords();
    [[nodiscard]] bool recordMayHideEdit(const QString &path, const FileSystem::FileStat &status);
    [[nodiscard]] bool isReported(const QString &path) const;
    [[nodiscard]] bool isExcludedPath(const QString &relativePath, bool isDirectory) const;
    [[nodiscard]] bool isBlocked(const QString &relativePath) const;
    [[nodiscard]] bool isAcceptedInvalidName(const QString &relativePath) const;
    void addProblem(const QString &path, bool isDirectory, SyncFileItem::Status status, const QString &reason,
                    quint64 inode = 0);

    [[nodiscard]] const QHash<QString, SyncJournalFileRecord> &records();

    Options _options;
    std::optional<QHash<QString, SyncJournalFileRecord>> _records;
    Result _result;
    const std::atomic_bool *_abort = nullptr;
    /// Journal paths by their parent folder, made when the first folder is taken from the journal.
    QHash<QString, QStringList> _recordsByParent;
    bool _recordsIndexed = false;
};

} // namespace Vyn
