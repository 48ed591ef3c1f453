#pragma once

#include "account.h"
#include "csync/remotepermissions.h"
#include "csync/syncjournalfilerecord.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>

namespace Vyn {

class ExcludedFiles;
class LsColJob;

/// One file or folder as one side (the local disk or the server) shows it right now.
struct DiscoveredEntry
{
    QString path; ///< relative to the sync root, no leading "/"
    bool isDirectory = false;
    qint64 size = 0;
    qint64 modtime = 0; ///< seconds since the epoch
    qint64 modtimeNsec = -1; ///< local side only: the nanoseconds within modtime; -1 when unknown
    QByteArray etag; ///< server side only
    QByteArray fileId; ///< server side only
    QByteArray checksumHeader; ///< server side only: the content checksums it knows ("SHA1:…"), if any
    quint64 inode = 0; ///< local side only
    RemotePermissions remotePerm; ///< server side only
    /// Local side only: why the entry (a folder that could not be listed, a file that could not be
    /// examined) is not known. Its state, and everything below it, is unknown in this run.
    QString readError;
    bool vanished = false; ///< local side only: with readError, the entry was gone when it was examined
};

/// Both sides' entries by path relative to the sync root.
using DiscoveredTree = QMap<QString, DiscoveredEntry>;

/**
 * Reads both sides of a sync folder: the local tree by walking the folder, the server tree by
 * listing every folder (PROPFIND, depth 1) below the remote root, a few listings at a time.
 *
 * Both sides leave out what the exclude list excludes and the folders on the selective-sync
 * block list (with everything below them). A new server folder above the big-folder limit is
 * left out too and reported with newBigFolder(). Local folders that partial discovery does not
 * read keep what the journal knows of them.
 *
 * Ends with exactly one of finished() or failed(); a server folder whose listing fails fails the
 * whole discovery, so that its content never looks deleted. A local folder that cannot be listed,
 * or a local entry that cannot be examined (unreadable, or gone between listing and examining),
 * stays in the local tree with its readError and nothing below it: the reconciler leaves that
 * subtree alone. Only a local root that cannot be read fails the discovery.
 */
class DiscoveryPhase : public QObject
{
    Q_OBJECT
public:
    /// The prefix of partial downloads; such files are never synced and are cleaned up.
    static QString temporaryFilePrefix();
    static bool isTemporaryFileName(const QString &fileName);

    DiscoveryPhase(AccountPtr account, const QString &localPath, const QString &remotePath,
                   const ExcludedFiles *excludedFiles, QObject *parent = nullptr);
    ~DiscoveryPhase() override;

    void setIgnoreHiddenFiles(bool ignore) { _ignoreHiddenFiles = ignore; }
    void setSelectiveSyncBlockList(const QStringList &list) { _blockList = list; }
    void setSelectiveSyncAllowList(const QStringList &list) { _allowList = list; }
    /// Folders above this many bytes that the journal does not know yet wait for the user; -1 for no limit.
    void setNewBigFolderSizeLimit(qint64 bytes) { _bigFolderLimit = bytes; }
    void setParallelListings(int count) { _parallelListings = qMax(1, count); }
    /// What the journal knows: used for folders not read from disk and to tell new folders.
    void setJournalRecords(const QHash<QString, SyncJournalFileRecord> *records) { _records = records; }
    /// Whether a local folder ("" for the root) is read from disk; all are by default.
    void setShouldDiscoverLocally(std::function<bool(const QString &)> filter) { _shouldDiscoverLocally = std::move(filter); }

    void start();
    void abort();

    /// What local access a test fault applies to: listing a folder, or examining one entry.
    enum class LocalAccess { List, Stat };
    /// Returns an error number to fail that access with, or 0 to go on (it may also change the disk).
    using LocalFault = std::function<int(LocalAccess access, const QString &relativePath)>;
    /// Test seam: every local walk consults @p fault; an empty function ends it.
    static void setLocalFaultForTesting(LocalFault fault) { localFault() = std::move(fault); }

    [[nodiscard]] const DiscoveredTree &localTree() const { return _localTree; }
    [[nodiscard]] const DiscoveredTree &remoteTree() const { return _remoteTree; }
    [[nodiscard]] QByteArray rootEtag() const { return _rootEtag; }
    [[nodiscard]] qint64 rootFileId() const { return _rootFileId; }
    /// New big folders left out in this run (also reported by newBigFolder()).
    [[nodiscard]] QStringList skippedBigFolders() const { return _skippedBigFolders; }
    /// Whether the path (relative, no trailing "/") is on the block list.
    [[nodiscard]] bool isBlocked(const QString &path) const;
    /// Server entries left out on purpose: excluded ones and blocked folders.
    [[nodiscard]] const QSet<QString> &remotePathsLeftOut() const { return _remoteLeftOut; }

Q_SIGNALS:
    void remoteFolderListed(const QString &path);
    void newBigFolder(const QString &path, bool isExternal);
    void finished();
    void failed(const QString &message);

private:
    /// Reads a local folder and everything below it; the error number when it cannot be listed.
    [[nodiscard]] int walkLocal(const QString &relativeDir);
    [[nodiscard]] static int listLocalFolder(const QString &absolutePath, QList<QByteArray> *names);
    static LocalFault &localFault();
    void takeLocalFromJournal(const QString &relativeDir);
    void listNextRemoteFolders();
    void onListingEntry(const QString &listedFolder, const QString &href, const QMap<QString, QString> &properties);
    [[nodiscard]] bool isExcludedPath(const QString &relativePath, bool isDirectory) const;
    [[nodiscard]] QString relativeFromHref(const QString &href) const;
    void fail(const QString &message);

    AccountPtr _account;
    QString _localPath; ///< with a trailing "/"
    QString _remotePath; ///< relative to the WebDAV root, leading "/", no trailing "/" ("" for the root)
    QString _remoteHrefPrefix; ///< the decoded URL path of the remote root, no trailing "/"
    const ExcludedFiles *_excludedFiles;
    const QHash<QString, SyncJournalFileRecord> *_records = nullptr;
    std::function<bool(const QString &)> _shouldDiscoverLocally;
    bool _ignoreHiddenFiles = false;
    QStringList _blockList;
    QStringList _allowList;
    qint64 _bigFolderLimit = -1;
    int _parallelListings = 4;

    DiscoveredTree _localTree;
    DiscoveredTree _remoteTree;
    QByteArray _rootEtag;
    qint64 _rootFileId = 0;
    QStringList _skippedBigFolders;
    QSet<QString> _remoteLeftOut;

    std::deque<QString> _pendingFolders;
    QList<QPointer<LsColJob>> _runningJobs;
    bool _done = false;
};

} // namespace Vyn
