#pragma once

#include "common/result.h"
#include "pinstate.h"
#include "syncjournalfilerecord.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QRecursiveMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

namespace Vyn {

/**
 * The journal of one sync folder: a SQLite database (in WAL mode) beside the synced files.
 *
 * It keeps what the last sync saw of every file, the selective-sync lists, the error
 * blacklist, conflict and case-clash records, partial downloads, pin states and a small
 * key-value store.
 *
 * The database opens itself on first use; after close() it stays closed until open() is
 * called again, so that a folder being removed never recreates its journal by accident.
 * Every value reaches SQLite as a bound parameter. Every write says whether it reached the
 * database (false, -1 or an error Result when it did not); a caller never takes a refused
 * write for done.
 */
class SyncJournalDb
{
public:
    /// Kinds of selective-sync lists; the numbers are stored in the journal.
    enum SelectiveSyncListType {
        SelectiveSyncBlackList = 1, ///< server folders that are not synced
        SelectiveSyncWhiteList = 2, ///< big or external folders the user allowed
        SelectiveSyncUndecidedList = 3, ///< new big folders waiting for the user's decision
        SelectiveSyncE2eFoldersToRemoveFromBlacklist = 4, ///< encrypted folders to unblock later
        /// Folders the server removed that stay here for the excluded files in them; they are
        /// not synchronised while they hold nothing else.
        SelectiveSyncKeptLocalFolders = 5,
    };

    /// A partial download that can be resumed.
    struct DownloadInfo
    {
        QString _file; ///< the file being downloaded, folder-relative
        QString _tmpfile; ///< the temporary file, relative to the folder's local path
        QByteArray _etag;
        int _errorCount = 0;
        bool _valid = false;
    };

    /// A chunked upload that can be resumed: its server folder and how its chunks were cut.
    struct UploadInfo
    {
        QString _file; ///< the file being uploaded, folder-relative
        QString _transferId; ///< the name of its folder in the server's upload area
        qint64 _chunkSize = 0;
        /// The first this many chunks are _chunkSize long, the later ones _laterChunkSize (the
        /// size grown once the rate was known); 0: every chunk is _chunkSize long.
        int _firstChunks = 0;
        qint64 _laterChunkSize = 0;
        qint64 _size = 0; ///< of the local file when the upload began
        qint64 _modtime = 0; ///< of the local file when the upload began
        /// The nanoseconds of that time and the file's inode, which tell a file saved again
        /// within the same second; -1 and 0 where a record from before kept none.
        qint64 _modtimeNsec = -1;
        quint64 _inode = 0;
        int _errorCount = 0;
        bool _valid = false;
    };

    /**
     * A transfer that has started: what is being sent or received, written and committed before
     * the first byte goes. Its file's record comes in a later batch; a program killed in between
     * leaves this entry, by which the next run tells the client's own transfer from an edit.
     */
    struct TransferInFlight
    {
        QString _file; ///< folder-relative
        bool _upload = false; ///< an upload, else a download
        /// An upload: of the local file when it was read. A download: of the server's version as
        /// the local file gets it (the server's time and size, the temporary file's inode, which
        /// the file keeps when it takes the target's place).
        qint64 _size = 0;
        qint64 _modtime = 0;
        qint64 _modtimeNsec = -1; ///< -1 when unknown
        quint64 _inode = 0;
        QByteArray _checksumHeader; ///< of the content ("SHA1:..."), empty when none is known
        /// A download: the server version it brings. An upload: the server version it replaces
        /// (empty for a new file).
        QByteArray _etag;
    };

    explicit SyncJournalDb(const QString &dbFilePath);
    ~SyncJournalDb();
    SyncJournalDb(const SyncJournalDb &) = delete;
    SyncJournalDb &operator=(const SyncJournalDb &) = delete;

    /**
     * The journal file name for a folder, relative to its local path: ".sync_" and a hash of
     * the account URL, user and remote path, then ".db". The same arguments always give the
     * same name.
     */
    static QString makeDbName(const QString &localPath, const QUrl &remoteUrl, const QString &remotePath,
                              const QString &user);
    /**
     * Moves a journal of the older "._sync_" naming (and its WAL companions) to
     * @p absoluteJournalPath. True when the journal is in place afterwards or nothing needed
     * moving.
     */
    [[nodiscard]] static bool maybeMigrateDb(const QString &localPath, const QString &absoluteJournalPath);
    /// Whether a file name is one of a journal's files (database, WAL companions, temporaries).
    static bool isJournalFileName(const QString &fileName);

    /// Opens (or reopens after close()) the database. False when it cannot be opened.
    [[nodiscard]] bool open();
    /// Closes the database; later calls fail until open() is called again.
    void close();

    /**
     * Groups the writes that follow into one transaction, so that a run writing many records
     * pays for one commit instead of one per record. Reads through this journal see the writes
     * at once; a crash loses only what was not committed yet. Does nothing while a transaction
     * is open already.
     */
    [[nodiscard]] bool beginTransaction();
    /// Commits the open transaction, if any; close() and the destructor commit too.
    [[nodiscard]] bool commitTransaction();
    [[nodiscard]] bool isOpen() const;

    /// Why the last open, read or write of the database that failed did so.
    enum class Failure {
        Other,
        DiskFull, ///< no space left on the disk (or the user's quota is used up)
        ReadOnly, ///< the database, its companions or its folder cannot be written
    };
    /// The kind of the last failure; call it right after the call that failed.
    [[nodiscard]] Failure lastFailure() const;
    /**
     * The user's words for the last failure: what says that the disk is full or the journal
     * read-only, or else @p otherwise (which says what could not be done).
     */
    [[nodiscard]] QString failureText(const QString &otherwise) const;

    /// The absolute path of the database file; its companions add "-wal" and "-shm".
    [[nodiscard]] QString databaseFilePath() const { return _dbFile; }

    // File records ------------------------------------------------------------------------

    /**
     * Fills @p rec with the record of @p filename (folder-relative, UTF-8). False only on a
     * database error; an unknown path leaves @p rec invalid and returns true.
     */
    [[nodiscard]] bool getFileRecord(const QByteArray &filename, SyncJournalFileRecord *rec);
    [[nodiscard]] bool getFileRecord(const QString &filename, SyncJournalFileRecord *rec)
    {
        return getFileRecord(filename.toUtf8(), rec);
    }
    /// What a file manager's badge needs of a record: whether @p filename has one, and whether it
    /// is shared. Cheaper than getFileRecord(): nothing else of the record is read.
    struct RecordShareState
    {
        bool exists = false;
        bool isShared = false;
    };
    /// The share state of the record of @p filename; nullopt on a database error.
    [[nodiscard]] std::optional<RecordShareState> fileRecordShareState(const QByteArray &filename);
    /// Like getFileRecord(), looked up by the end-to-end mangled (server) path.
    [[nodiscard]] bool getFileRecordByE2eMangledName(const QString &mangledName, SyncJournalFileRecord *rec);
    /// Calls @p rowCallback for every record with that file id.
    [[nodiscard]] bool getFileRecordsByFileId(const QByteArray &fileId,
                                              const std::function<void(const SyncJournalFileRecord &)> &rowCallback);
    /// Writes the record (inserting or replacing it).
    [[nodiscard]] Result<void> setFileRecord(const SyncJournalFileRecord &record);
    /// Deletes the record of @p filename and, when asked, every record below it.
    [[nodiscard]] bool deleteFileRecord(const QString &filename, bool recursively = false);
    /**
     * Makes the journal ready to be read by readFileRecordsByPath() on another thread: opens it and
     * commits what this object wrote. Returns the database file to read, or an empty text when
     * the journal cannot be read.
     */
    [[nodiscard]] QString prepareSeparateRead();
    /**
     * Every file record of the journal in @p dbFilePath by its path, read in one transaction
     * through a read-only connection of its own that sees what was committed. Safe on any thread
     * while a SyncJournalDb of that file goes on serving others: a read of many records then
     * holds up no one. Nothing when the read failed.
     */
    [[nodiscard]] static std::optional<QHash<QString, SyncJournalFileRecord>> readFileRecordsByPath(const QString &dbFilePath);
    /**
     * Calls @p rowCallback for every record below @p path (not the path itself); the empty
     * path walks the whole tree. False when the walk failed.
     */
    [[nodiscard]] bool getFilesBelowPath(const QByteArray &path,
                                         const std::function<void(const SyncJournalFileRecord &)> &rowCallback);
    /// Whether a record carries one of these numeric server file ids.
    [[nodiscard]] bool hasFileIds(const QList<qint64> &fileIds);
    /// Forgets every file record.
    [[nodiscard]] bool clearFileTable();

    // Selective sync -----------------------------------------------------------------------

    /// The whole list; @p ok is false when it could not be read (the list is then empty).
    QStringList getSelectiveSyncList(SelectiveSyncListType type, bool *ok);
    /// Replaces the whole list. Entries are kept as given, duplicates included.
    [[nodiscard]] bool setSelectiveSyncList(SelectiveSyncListType type, const QStringList &list);
    /**
     * Whether @p path is on @p list: equal to an entry (with or without its trailing "/"),
     * or inside a folder on the list. The entry "/" stands for the whole folder.
     */
    static bool findPathInSelectiveSyncList(const QStringList &list, const QString &path);

    // Remote discovery ----------------------------------------------------------------------

    /// Makes the next sync read @p fileName and its parent folders from the server again.
    [[nodiscard]] bool schedulePathForRemoteDiscovery(const QByteArray &fileName);
    [[nodiscard]] bool schedulePathForRemoteDiscovery(const QString &fileName)
    {
        return schedulePathForRemoteDiscovery(fileName.toUtf8());
    }
    /// Makes the next sync read the whole server side again.
    [[nodiscard]] bool forceRemoteDiscoveryNextSync();
    /// The ETag that marks a folder record as needing remote discovery.
    static QByteArray invalidEtag();

    // Error blacklist -----------------------------------------------------------------------

    SyncJournalErrorBlacklistRecord errorBlacklistEntry(const QString &file);
    [[nodiscard]] bool setErrorBlacklistEntry(const SyncJournalErrorBlacklistRecord &record);
    [[nodiscard]] bool wipeErrorBlacklistEntry(const QString &file);
    /// Removes every entry; returns how many there were (-1 on error).
    [[nodiscard]] int wipeErrorBlacklist();
    /// Removes the entries of @p category; returns how many there were (-1 on error).
    [[nodiscard]] int wipeErrorBlacklistCategory(SyncJournalErrorBlacklistRecord::Category category);
    int errorBlackListEntryCount();
    /**
     * When the first back-off on the error blacklist that ends after @p after ends, both in
     * seconds since the epoch; none when there is no such entry or the list cannot be read.
     */
    [[nodiscard]] std::optional<qint64> errorBlacklistNextRetryTime(qint64 after);

    // Downloads ----------------------------------------------------------------------------

    DownloadInfo getDownloadInfo(const QString &file);
    /// Every download record.
    QList<DownloadInfo> downloadInfos();
    [[nodiscard]] bool setDownloadInfo(const QString &file, const DownloadInfo &info);
    /// Returns and deletes every download record whose file is not in @p keep.
    QList<DownloadInfo> getAndDeleteStaleDownloadInfos(const QSet<QString> &keep);
    int downloadInfoCount();

    // Uploads ------------------------------------------------------------------------------

    UploadInfo getUploadInfo(const QString &file);
    /// Every upload record.
    QList<UploadInfo> uploadInfos();
    /// Writes the record; an invalid @p info deletes it.
    [[nodiscard]] bool setUploadInfo(const QString &file, const UploadInfo &info);
    int uploadInfoCount();

    // Transfers in flight ---------------------------------------------------------------------

    /// Writes the entry of @p transfer's file, replacing an earlier one.
    [[nodiscard]] bool setTransferInFlight(const TransferInFlight &transfer);
    /// Every entry; nothing when they could not be read.
    [[nodiscard]] std::optional<QList<TransferInFlight>> transfersInFlight();
    /// Deletes the entry of @p file, if any.
    [[nodiscard]] bool deleteTransferInFlight(const QString &file);

    // Conflicts ----------------------------------------------------------------------------

    [[nodiscard]] bool setConflictRecord(const ConflictRecord &record);
    ConflictRecord conflictRecord(const QByteArray &path);
    [[nodiscard]] bool deleteConflictRecord(const QByteArray &path);
    QByteArrayList conflictRecordPaths();
    /**
     * The folder-relative path of the file that the conflict copy @p conflictName belongs to;
     * empty when the journal knows no base.
     */
    QByteArray conflictFileBaseName(const QByteArray &conflictName);

    [[nodiscard]] bool setCaseConflictRecord(const CaseClashConflictRecord &record);
    CaseClashConflictRecord caseConflictRecordByPath(const QString &path);
    /// The case-clash record made for the clashing (server) path @p baseNamePath.
    CaseClashConflictRecord caseConflictRecordByBasePath(const QString &baseNamePath);
    /// Deletes the case-clash record of the local copy @p path.
    [[nodiscard]] bool deleteCaseClashConflictByPathRecord(const QString &path);
    QByteArrayList caseClashConflictRecordPaths();

    // Pin states ---------------------------------------------------------------------------

    /// The pin state stored for exactly this path (the root is the empty path).
    std::optional<PinState> rawPinStateForPath(const QByteArray &path);
    /// The pin state in force: inherited states resolved along the parents; the root defaults to AlwaysLocal.
    std::optional<PinState> effectivePinStateForPath(const QByteArray &path);
    [[nodiscard]] bool setPinStateForPath(const QByteArray &path, PinState state);
    /// Drops the pin states of @p path and everything below it.
    [[nodiscard]] bool wipePinStateForPathAndBelow(const QByteArray &path);

    // Key-value store ----------------------------------------------------------------------

    [[nodiscard]] bool keyValueStoreSet(const QString &key, const QVariant &value);
    qint64 keyValueStoreGetInt(const QString &key, qint64 defaultValue);
    /// The text under @p key in @p value (empty when there is none); false when it could not be read.
    [[nodiscard]] bool keyValueStoreGetString(const QString &key, QString *value);
    [[nodiscard]] bool keyValueStoreDelete(const QString &key);

    /// Test seam: while set, every read reports a database error.
    void setFailReadsForTesting(bool fail) { _failReadsForTesting = fail; }
    /// Ways a journal can refuse writes, for tests.
    enum class WriteFailure {
        None,
        ReadOnly, ///< every write fails at once, as on a read-only database
        /// Every commit fails and is rolled back, as on a full disk: a write outside a
        /// transaction fails at once, writes inside one seem to succeed until the commit fails.
        Commits,
    };
    /// Test seam: the journal refuses writes in the given way until set back to None.
    void setWriteFailureForTesting(WriteFailure failure);

private:
    enum class State { NotOpened, Open, Closed };

    struct DbCloser
    {
        void operator()(sqlite3 *db) const;
    };

    bool ensureOpen();
    bool openLocked();
    /// The prepared statement for @p sql, made once per open database and reused.
    sqlite3_stmt *cachedStatement(const char *sql);
    void finalizeCachedStatements();
    bool createTables();
    /// Brings the tables of a journal made by an older version up to date.
    bool addMissingColumns();
    bool canRead();
    // The conflict and the case-clash records: the same columns in a table each.
    bool setConflictRecordIn(const char *table, const ConflictRecord &record);
    ConflictRecord conflictRecordIn(const char *table, const char *keyColumn, const QByteArray &key);
    bool deleteConflictRecordIn(const char *table, const QByteArray &path);
    QByteArrayList conflictRecordPathsIn(const char *table);
    /// Keeps why the call that just failed on @p db did, for a failure that later calls on the
    /// database (a rollback, a close) would hide.
    void noteFailure(sqlite3 *db, int code);
    void applyWriteFailureForTesting();

    QString _dbFile;
    std::unique_ptr<sqlite3, DbCloser> _db;
    QHash<QByteArray, sqlite3_stmt *> _statements;
    bool _inTransaction = false;
    State _state = State::NotOpened;
    bool _failReadsForTesting = false;
    WriteFailure _writeFailureForTesting = WriteFailure::None;
    /// The failure that noteFailure() kept (an extended SQLite result code, and the system's
    /// errno); SQLITE_OK when the database itself holds the last one.
    int _failureCode = 0;
    int _failureErrno = 0;
    mutable QRecursiveMutex _mutex;
};

} // namespace Vyn
