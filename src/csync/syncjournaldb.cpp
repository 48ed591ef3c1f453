/*
 * Keeps what the sync knows about a folder in an SQLite file: file records, selective sync lists,
 * failed items, transfers, conflicts, pin states and key-value pairs. A typical method takes the
 * mutex, lets canRead() or ensureOpen() open the journal at first use, runs a Query with bound
 * values and turns rows into records. Methods call each other with the mutex held, so it has to be
 * recursive. Writes between beginTransaction() and commitTransaction() form one batch; outside it
 * a single statement commits by itself. After close() the journal is refused to readers and
 * writers until open() is called.
 */
#include "syncjournaldb.h"

#include "filesystem.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutexLocker>

#include <sqlite3.h>

#include <cerrno>

#include <unistd.h>

namespace Vyn {

namespace {

Q_LOGGING_CATEGORY(lcJournal, "holvane.sync.database", QtInfoMsg)

struct StatementFinalizer
{
    void operator()(sqlite3_stmt *stmt) const { sqlite3_finalize(stmt); }
};

/// One prepared statement; values are always bound, never spliced into the SQL.
class Query
{
public:
    // A failed prepare leaves the statement empty. bind() then does nothing, and exec() and next()
    // return false, so calls can be chained without a test in between.
    Query(sqlite3 *db, const char *sql)
        : _db(db)
    {
        sqlite3_stmt *stmt = nullptr;
        if (db && sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK) {
            _stmt.reset(stmt);
        } else {
            qCWarning(lcJournal) << "Could not prepare statement" << sql << error();
        }
    }

    /// Runs a statement prepared earlier (see SyncJournalDb::cachedStatement); it is reset for
    /// its next use when the query ends, not finalised.
    Query(sqlite3 *db, sqlite3_stmt *reused)
        : _db(db)
        , _stmt(reused)
        , _reused(reused != nullptr)
    {
    }
    // A copy would make two objects finalise or reset the same statement.
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;
    ~Query()
    {
        // A cached statement belongs to SyncJournalDb, so the smart pointer lets go of it without
        // finalising. The reset ends its read; a SELECT left at its first row would otherwise keep
        // its snapshot open. Clearing the bindings keeps these values out of the next use.
        if (_reused) {
            sqlite3_reset(_stmt.get());
            sqlite3_clear_bindings(_stmt.get());
            _stmt.release();
        }
    }

    [[nodiscard]] bool isValid() const { return bool(_stmt); }

    // SQLITE_TRANSIENT makes SQLite copy the value. That is needed because callers pass
    // temporaries, such as the result of toUtf8(), which are gone before the statement runs.
    Query &bind(int pos, const QByteArray &value)
    {
        if (_stmt) {
            // Empty but not null, so that NOT NULL columns accept it.
            sqlite3_bind_text(_stmt.get(), pos, value.isNull() ? "" : value.constData(), int(value.size()),
                              SQLITE_TRANSIENT);
        }
        return *this;
    }
    Query &bind(int pos, const QString &value) { return bind(pos, value.toUtf8()); }
    Query &bind(int pos, qint64 value)
    {
        if (_stmt)
            sqlite3_bind_int64(_stmt.get(), pos, value);
        return *this;
    }
    Query &bind(int pos, int value) { return bind(pos, qint64(value)); }
    Query &bind(int pos, bool value) { return bind(pos, qint64(value ? 1 : 0)); }

    /// Runs a statement that returns no rows.
    bool exec()
    {
        if (!_stmt)
            return false;
        int rc;
        // Rows are stepped over, so that a statement that does return some still runs to its end.
        do {
            rc = sqlite3_step(_stmt.get());
        } while (rc == SQLITE_ROW);
        if (rc != SQLITE_DONE) {
            qCWarning(lcJournal) << "Statement failed:" << sqlite3_sql(_stmt.get()) << error();
            return false;
        }
        return true;
    }

    /// Advances to the next row. False at the end or on an error (see failed()).
    bool next()
    {
        if (!_stmt)
            return false;
        const int rc = sqlite3_step(_stmt.get());
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE) {
            _failed = true;
            qCWarning(lcJournal) << "Statement failed:" << sqlite3_sql(_stmt.get()) << error();
        }
        return false;
    }
    // Also true when the statement could not be prepared. A loop over next() ends the same way
    // after the last row and after an error, so one test of this behind the loop tells whether the
    // rows are complete.
    [[nodiscard]] bool failed() const { return !_stmt || _failed; }

    // The data is fetched before its size, since fetching may convert the value and change its
    // length. NULL and a value of length zero both come back as a null QByteArray; isNull() tells
    // them apart.
    QByteArray bytes(int col) const
    {
        const auto *data = static_cast<const char *>(sqlite3_column_blob(_stmt.get(), col));
        const int size = sqlite3_column_bytes(_stmt.get(), col);
        return data ? QByteArray(data, size) : QByteArray();
    }
    QString string(int col) const { return QString::fromUtf8(bytes(col)); }
    qint64 int64(int col) const { return sqlite3_column_int64(_stmt.get(), col); }
    bool isNull(int col) const { return sqlite3_column_type(_stmt.get(), col) == SQLITE_NULL; }

    QString error() const { return _db ? QString::fromUtf8(sqlite3_errmsg(_db)) : QStringLiteral("no database"); }

private:
    sqlite3 *_db;
    std::unique_ptr<sqlite3_stmt, StatementFinalizer> _stmt;
    bool _reused = false;
    bool _failed = false;
};

// The order is a contract: recordFromQuery() reads by index from 0 and setFileRecord() binds from
// 1. So path is column 0 and ?1, and modtimeNsec is column 23 and ?24. A new column has to be
// added in both places, in createTables() and, for existing journals, in addMissingColumns().
constexpr const char fileRecordColumns[] =
    "path, inode, modtime, type, etag, fileid, filesize, remotePerm, serverHasIgnoredFiles, checksumHeader, "
    "e2eMangledName, e2eEncryptionStatus, isShared, sharedByMe, lastShareStateFetchedTimestamp, "
    "locked, lockOwnerDisplayName, lockOwnerId, lockOwnerType, lockEditorApp, lockTime, lockTimeout, lockToken, "
    "modtimeNsec";

SyncJournalFileRecord recordFromQuery(const Query &q)
{
    SyncJournalFileRecord rec;
    rec._path = q.bytes(0);
    // SQLite integers are signed. The cast keeps the bits, so the largest unsigned inode is stored
    // as -1 and comes back unchanged.
    rec._inode = quint64(q.int64(1));
    rec._modtime = q.int64(2);
    rec._type = static_cast<ItemType>(q.int64(3));
    rec._etag = q.bytes(4);
    rec._fileId = q.bytes(5);
    rec._fileSize = q.int64(6);
    rec._remotePerm = RemotePermissions::fromDbValue(q.int64(7));
    rec._serverHasIgnoredFiles = q.int64(8) != 0;
    rec._checksumHeader = q.bytes(9);
    rec._e2eMangledName = q.bytes(10);
    rec._e2eEncryptionStatus = static_cast<SyncJournalFileRecord::EncryptionStatus>(q.int64(11));
    rec._isShared = q.int64(12) != 0;
    rec._sharedByMe = q.int64(13) != 0;
    rec._lastShareStateFetchedTimestamp = q.int64(14);
    rec._lockstate._locked = q.int64(15) != 0;
    rec._lockstate._lockOwnerDisplayName = q.string(16);
    rec._lockstate._lockOwnerId = q.string(17);
    rec._lockstate._lockOwnerType = q.int64(18);
    rec._lockstate._lockEditorApp = q.string(19);
    rec._lockstate._lockTime = q.int64(20);
    rec._lockstate._lockTimeout = q.int64(21);
    rec._lockstate._lockToken = q.string(22);
    // Journals of older versions know whole seconds only.
    rec._modtimeNsec = q.isNull(23) ? -1 : q.int64(23);
    return rec;
}

// The condition goes into the SQL as it stands, so it has to be fixed text with placeholders; the
// caller binds the values.
QByteArray selectFileRecords(const char *where)
{
    return QByteArray("SELECT ") + fileRecordColumns + " FROM metadata WHERE " + where;
}

/// The parent folder of a folder-relative path; the empty path for top-level entries.
QByteArray parentPath(const QByteArray &path)
{
    // "a/b/c" gives "a/b", and "a" gives the empty path. A path that is not empty gets shorter
    // with each call, which is what ends the loops that climb to the root.
    const auto slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray() : path.left(slash);
}

// The tables of conflict and case-clash records, and their columns.
constexpr const char conflictsTable[] = "conflicts";
// Both tables have the same columns, so one set of methods ending in "In" serves them and gets the
// table name as an argument.
constexpr const char caseClashesTable[] = "caseconflicts";
constexpr const char conflictColumns[] = "path, baseFileId, baseModtime, baseEtag, basePath";

ConflictRecord conflictFromQuery(const Query &q)
{
    ConflictRecord rec;
    rec.path = q.bytes(0);
    rec.baseFileId = q.bytes(1);
    rec.baseModtime = q.int64(2);
    rec.baseEtag = q.bytes(3);
    rec.initialBasePath = q.bytes(4);
    return rec;
}

// uploadInfoFromQuery() reads these by index and setUploadInfo() binds them in the same order, so
// the three have to change together.
constexpr const char uploadInfoColumns[] =
    "path, transferid, chunksize, size, modtime, errorcount, firstchunks, laterchunksize, modtimensec, inode";

SyncJournalDb::UploadInfo uploadInfoFromQuery(const Query &q)
{
    SyncJournalDb::UploadInfo info;
    info._file = q.string(0);
    info._transferId = q.string(1);
    info._chunkSize = q.int64(2);
    info._size = q.int64(3);
    info._modtime = q.int64(4);
    info._errorCount = int(q.int64(5));
    info._firstChunks = int(q.int64(6));
    info._laterChunkSize = q.int64(7);
    // NULL, found in rows written before the column existed, becomes -1, so that it is not taken
    // for a time whose fraction is zero.
    info._modtimeNsec = q.isNull(8) ? -1 : q.int64(8);
    info._inode = quint64(q.int64(9));
    info._valid = true;
    return info;
}

// The empty suffix stands for the database itself and comes first; the others are files that can
// lie beside it. The migration, the narrowing of file modes and the test for journal names all go
// through this list.
const QStringList journalSuffixes = {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"),
                                     QStringLiteral("-journal"), QStringLiteral(".ctmp")};

} // namespace

void SyncJournalDb::DbCloser::operator()(sqlite3 *db) const
{
    sqlite3_close(db);
}

// No file is touched here; the first method that needs the journal opens it.
SyncJournalDb::SyncJournalDb(const QString &dbFilePath)
    : _dbFile(dbFilePath)
{
}

SyncJournalDb::~SyncJournalDb()
{
    // An open batch is committed while the connection still exists. The statements go next, and
    // the connection closes last, when the members are destroyed.
    QMutexLocker lock(&_mutex);
    if (!commitTransaction())
        qCWarning(lcJournal) << "The last changes to the journal" << _dbFile << "are lost";
    finalizeCachedStatements();
}

// Returns the one statement kept for this SQL text and prepares it at first use; _mutex must be
// held. Two live queries must not share a text, because the inner one would rebind and reset the
// statement the outer one is still reading. The methods here that call back for each row use
// uncached statements.
sqlite3_stmt *SyncJournalDb::cachedStatement(const char *sql)
{
    // The lookup key only points at the caller's text, which saves a copy on each call. The key
    // inserted below has its own copy, because the map outlives the call.
    const QByteArray key = QByteArray::fromRawData(sql, qstrlen(sql));
    if (const auto it = _statements.constFind(key); it != _statements.cend())
        return it.value();
    sqlite3_stmt *stmt = nullptr;
    if (!_db || sqlite3_prepare_v2(_db.get(), sql, -1, &stmt, nullptr) != SQLITE_OK) {
        qCWarning(lcJournal) << "Could not prepare statement" << sql
                             << (_db ? sqlite3_errmsg(_db.get()) : "no database");
        return nullptr;
    }
    _statements.insert(QByteArray(sql), stmt);
    return stmt;
}

void SyncJournalDb::finalizeCachedStatements()
{
    // Before the database closes: SQLite does not close a database with statements left.
    for (sqlite3_stmt *stmt : std::as_const(_statements))
        sqlite3_finalize(stmt);
    _statements.clear();
}

bool SyncJournalDb::beginTransaction()
{
    QMutexLocker lock(&_mutex);
    // Batches do not nest: a second begin succeeds without doing anything, and the first commit
    // ends the whole batch.
    if (_inTransaction)
        return true;
    if (!ensureOpen())
        return false;
    // Prepared once: a run begins and commits a batch every few items.
    if (!Query(_db.get(), cachedStatement("BEGIN")).exec()) {
        noteFailure(_db.get(), sqlite3_extended_errcode(_db.get()));
        return false;
    }
    _inTransaction = true;
    return true;
}

bool SyncJournalDb::commitTransaction()
{
    QMutexLocker lock(&_mutex);
    if (!_inTransaction)
        return true;
    // Cleared before the commit is tried, because no batch is left open afterwards, whether it is
    // committed or rolled back. The next beginTransaction() then starts afresh.
    _inTransaction = false;
    if (!_db)
        return false;
    if (Query(_db.get(), cachedStatement("COMMIT")).exec()) {
        // Forgets an earlier failure, so that lastFailure() does not go on reporting it.
        _failureCode = SQLITE_OK;
        return true;
    }
    noteFailure(_db.get(), sqlite3_extended_errcode(_db.get()));
    qCWarning(lcJournal) << "Could not commit the journal" << _dbFile << "; rolling back";
    // A failed commit may have rolled back already.
    if (!sqlite3_get_autocommit(_db.get()))
        Query(_db.get(), "ROLLBACK").exec();
    return false;
}

QString SyncJournalDb::makeDbName(const QString &localPath, const QUrl &remoteUrl, const QString &remotePath,
                                  const QString &user)
{
    Q_UNUSED(localPath)
    const QString key = QStringLiteral("%1@%2:%3").arg(user, remoteUrl.toString(), remotePath);
    // Six bytes of the hash give 12 hex digits, so a name has 21 characters, as in
    // ".sync_0123456789ab.db". User, server address and remote path decide it. The local folder
    // does not, so moving the folder leaves the name as it was.
    const QByteArray hash = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1);
    return QStringLiteral(".sync_") + QString::fromLatin1(hash.left(6).toHex()) + QStringLiteral(".db");
}

bool SyncJournalDb::maybeMigrateDb(const QString &localPath, const QString &absoluteJournalPath)
{
    // True means that nothing stands in the way of opening the journal: it is there already, there
    // is no old one to move, or the move worked.
    const QFileInfo target(absoluteJournalPath);
    if (target.exists())
        return true;
    const QString name = target.fileName();
    if (!name.startsWith(QLatin1String(".sync_")))
        return true;
    const QDir dir(localPath);
    // mid(6) drops the six characters of ".sync_", so ".sync_ab12.db" is looked for as
    // "._sync_ab12.db".
    const QString oldPath = dir.filePath(QStringLiteral("._sync_") + name.mid(6));
    if (!QFileInfo::exists(oldPath))
        return true;

    qCInfo(lcJournal) << "Moving journal" << oldPath << "to" << absoluteJournalPath;
    for (const auto &suffix : journalSuffixes) {
        const QString from = oldPath + suffix;
        if (!QFileInfo::exists(from))
            continue;
        // QFile::rename() does not overwrite, so a leftover at the new name would stop the move.
        // The database is known to be missing there, but a stray companion file may exist, and it
        // would not belong to the database that moves in.
        QFile::remove(absoluteJournalPath + suffix);
        if (!QFile::rename(from, absoluteJournalPath + suffix)) {
            qCWarning(lcJournal) << "Could not move" << from << "to" << absoluteJournalPath + suffix;
            return false;
        }
    }
    return true;
}

bool SyncJournalDb::isJournalFileName(const QString &fileName)
{
    // One companion suffix is cut off before the name is judged: ".sync_ab.db-wal" is tested as
    // ".sync_ab.db" and accepted, while "notes.db" lacks the prefix. The empty suffix is skipped
    // because it matches any name and would end the loop at once.
    QString name = fileName;
    for (const auto &suffix : journalSuffixes) {
        if (!suffix.isEmpty() && name.endsWith(suffix)) {
            name.chop(suffix.size());
            break;
        }
    }
    return name == QLatin1String(".csync_journal.db")
        || (name.endsWith(QLatin1String(".db"))
            && (name.startsWith(QLatin1String(".sync_")) || name.startsWith(QLatin1String("._sync_"))));
}

bool SyncJournalDb::open()
{
    // Unlike ensureOpen(), this opens the journal again after close().
    QMutexLocker lock(&_mutex);
    if (_state == State::Open)
        return true;
    return openLocked();
}

// Expects _mutex to be held. A failure leaves _state as it was, so a journal that was not opened
// yet is tried again at the next access, and a closed one stays closed.
bool SyncJournalDb::openLocked()
{
    // The journal names every file of the folder: only the user may read it. SQLite makes its
    // companion files with the mode of the database, which is made private first.
    if (!QFileInfo::exists(_dbFile)) {
        // NewOnly leaves a file alone that appeared since the test. The new file is empty, which
        // SQLite accepts as a database without tables.
        QFile create(_dbFile);
        if (create.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            create.close();
    }
    for (const QString &suffix : journalSuffixes)
        FileSystem::makePrivateFile(_dbFile + suffix);

    sqlite3 *raw = nullptr;
    // SQLITE_OPEN_NOMUTEX turns off SQLite's own locking of the connection, so _db may be used
    // only while _mutex is held.
    const int rc = sqlite3_open_v2(QFile::encodeName(_dbFile).constData(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // SQLite can return a connection even when opening fails. Owning it from here closes it on
    // that way out too, but only after its message and system error were read.
    std::unique_ptr<sqlite3, DbCloser> db(raw);
    if (rc != SQLITE_OK) {
        qCWarning(lcJournal) << "Could not open journal" << _dbFile << (raw ? sqlite3_errmsg(raw) : "");
        noteFailure(raw, rc);
        return false;
    }
    // Waits up to 5 seconds for the lock of another connection before a statement fails as busy.
    sqlite3_busy_timeout(db.get(), 5000);
    _db = std::move(db);

    {
        Query wal(_db.get(), "PRAGMA journal_mode=WAL");
        if (!wal.next() || wal.string(0).compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
            qCWarning(lcJournal) << "Journal" << _dbFile << "is not in WAL mode";
    }
    Query(_db.get(), "PRAGMA synchronous=NORMAL").exec();
    Query(_db.get(), "PRAGMA case_sensitive_like=ON").exec();

    if (!createTables()) {
        qCWarning(lcJournal) << "Could not create the journal's tables in" << _dbFile;
        noteFailure(_db.get(), sqlite3_extended_errcode(_db.get()));
        // Nothing half set up stays behind: statements go first, then the connection, and the next
        // access starts from the beginning.
        finalizeCachedStatements();
        _db.reset();
        return false;
    }
    _state = State::Open;
    _failureCode = SQLITE_OK;
    // The failure that tests ask for is a setting of the connection, so a new connection needs it
    // again.
    applyWriteFailureForTesting();
    qCInfo(lcJournal) << "Opened journal" << _dbFile;
    return true;
}

// Runs at each opening. IF NOT EXISTS leaves a table as it is even when its columns differ from
// the list here, which is why addMissingColumns() has to follow.
bool SyncJournalDb::createTables()
{
    // The primary key on path is what lets the INSERT OR REPLACE statements further down keep one
    // row for each path.
    static const char *const statements[] = {
        "CREATE TABLE IF NOT EXISTS metadata("
        "path TEXT PRIMARY KEY NOT NULL, inode INTEGER, modtime INTEGER, type INTEGER, etag BLOB, fileid BLOB,"
        "filesize INTEGER, remotePerm INTEGER, serverHasIgnoredFiles INTEGER, checksumHeader BLOB,"
        "e2eMangledName TEXT, e2eEncryptionStatus INTEGER, isShared INTEGER, sharedByMe INTEGER,"
        "lastShareStateFetchedTimestamp INTEGER, locked INTEGER, lockOwnerDisplayName TEXT, lockOwnerId TEXT,"
        "lockOwnerType INTEGER, lockEditorApp TEXT, lockTime INTEGER, lockTimeout INTEGER, lockToken TEXT,"
        "modtimeNsec INTEGER)",
        "CREATE INDEX IF NOT EXISTS metadata_fileid ON metadata(fileid)",
        "CREATE INDEX IF NOT EXISTS metadata_e2e ON metadata(e2eMangledName)",
        // No key: the lists keep duplicates and their order as written.
        "CREATE TABLE IF NOT EXISTS selectivesync(path TEXT NOT NULL, type INTEGER NOT NULL)",
        "CREATE TABLE IF NOT EXISTS blacklist("
        "path TEXT PRIMARY KEY NOT NULL, lastTryEtag BLOB, lastTryModtime INTEGER, retrycount INTEGER,"
        "errorstring TEXT, lastTryTime INTEGER, ignoreDuration INTEGER, renameTarget TEXT,"
        "errorCategory INTEGER, requestId BLOB)",
        "CREATE TABLE IF NOT EXISTS downloadinfo("
        "path TEXT PRIMARY KEY NOT NULL, tmpfile TEXT, etag BLOB, errorcount INTEGER)",
        "CREATE TABLE IF NOT EXISTS uploadinfo("
        "path TEXT PRIMARY KEY NOT NULL, transferid TEXT, chunksize INTEGER, size INTEGER, modtime INTEGER,"
        "errorcount INTEGER, firstchunks INTEGER, laterchunksize INTEGER, modtimensec INTEGER, inode INTEGER)",
        "CREATE TABLE IF NOT EXISTS transfersinflight("
        "path TEXT PRIMARY KEY NOT NULL, upload INTEGER, size INTEGER, modtime INTEGER, modtimensec INTEGER,"
        "inode INTEGER, checksumHeader BLOB, etag BLOB)",
        "CREATE TABLE IF NOT EXISTS conflicts("
        "path TEXT PRIMARY KEY NOT NULL, baseFileId BLOB, baseModtime INTEGER, baseEtag BLOB, basePath TEXT)",
        "CREATE TABLE IF NOT EXISTS caseconflicts("
        "path TEXT PRIMARY KEY NOT NULL, baseFileId BLOB, baseModtime INTEGER, baseEtag BLOB, basePath TEXT)",
        "CREATE INDEX IF NOT EXISTS caseconflicts_basePath ON caseconflicts(basePath)",
        "CREATE TABLE IF NOT EXISTS flags(path TEXT PRIMARY KEY NOT NULL, pinState INTEGER)",
        "CREATE TABLE IF NOT EXISTS key_value_store(key TEXT PRIMARY KEY NOT NULL, value VARIANT)",
    };
    for (const char *sql : statements) {
        if (!Query(_db.get(), sql).exec())
            return false;
    }
    return addMissingColumns();
}

bool SyncJournalDb::addMissingColumns()
{
    // Columns that later versions added to the tables of an existing journal; rows written
    // before have NULL there.
    static const struct
    {
        const char *table;
        const char *column;
        const char *addColumn;
    } added[] = {
        {"metadata", "modtimeNsec", "ALTER TABLE metadata ADD COLUMN modtimeNsec INTEGER"},
        {"uploadinfo", "firstchunks", "ALTER TABLE uploadinfo ADD COLUMN firstchunks INTEGER"},
        {"uploadinfo", "laterchunksize", "ALTER TABLE uploadinfo ADD COLUMN laterchunksize INTEGER"},
        {"uploadinfo", "modtimensec", "ALTER TABLE uploadinfo ADD COLUMN modtimensec INTEGER"},
        {"uploadinfo", "inode", "ALTER TABLE uploadinfo ADD COLUMN inode INTEGER"},
    };
    for (const auto &column : added) {
        // Column 1 of a table_info row is the column's name. The rows are read to the end even
        // after a match, so that failed() can tell a missing column from a broken read before the
        // table is altered.
        Query info(_db.get(), (QByteArray("PRAGMA table_info(") + column.table + ')').constData());
        bool present = false;
        while (info.next()) {
            if (info.bytes(1) == column.column)
                present = true;
        }
        if (info.failed())
            return false;
        if (present)
            continue;
        qCInfo(lcJournal) << "Adding the column" << column.column << "to the table" << column.table << "of" << _dbFile;
        if (!Query(_db.get(), column.addColumn).exec())
            return false;
    }
    return true;
}

void SyncJournalDb::close()
{
    QMutexLocker lock(&_mutex);
    if (_db)
        qCInfo(lcJournal) << "Closing journal" << _dbFile;
    // Committing comes first because it needs the connection. A failed commit does not stop the
    // closing; the changes of that batch are then lost, and the log says so.
    if (!commitTransaction())
        qCWarning(lcJournal) << "The last changes to the journal" << _dbFile << "are lost";
    finalizeCachedStatements();
    _db.reset();
    _state = State::Closed;
}

bool SyncJournalDb::isOpen() const
{
    QMutexLocker lock(&_mutex);
    return _state == State::Open;
}

// The gate for writes, and through canRead() for reads; _mutex must be held. Only a journal not
// opened yet is opened here. After close() a late caller is refused, so that it cannot create the
// file again.
bool SyncJournalDb::ensureOpen()
{
    switch (_state) {
    case State::Open:
        return true;
    case State::Closed:
        qCWarning(lcJournal) << "Journal" << _dbFile << "is closed";
        return false;
    case State::NotOpened:
        break;
    }
    return openLocked();
}

void SyncJournalDb::setWriteFailureForTesting(WriteFailure failure)
{
    QMutexLocker lock(&_mutex);
    _writeFailureForTesting = failure;
    applyWriteFailureForTesting();
}

void SyncJournalDb::applyWriteFailureForTesting()
{
    // Without a connection the setting is just remembered; openLocked() applies it later.
    if (!_db)
        return;
    Query(_db.get(), _writeFailureForTesting == WriteFailure::ReadOnly ? "PRAGMA query_only=ON" : "PRAGMA query_only=OFF")
        .exec();
    // A commit hook that answers non-zero turns the commit into a rollback.
    sqlite3_commit_hook(_db.get(),
                        _writeFailureForTesting == WriteFailure::Commits ? [](void *) { return 1; }
                                                                         : static_cast<int (*)(void *)>(nullptr),
                        nullptr);
}

// Keeps the code and the system error, because later statements on the connection overwrite
// SQLite's own. Without a connection the system error counts as 0.
void SyncJournalDb::noteFailure(sqlite3 *db, int code)
{
    _failureCode = code;
    _failureErrno = db ? sqlite3_system_errno(db) : 0;
    qCWarning(lcJournal) << "The journal" << _dbFile << "failed with SQLite code" << code << "and system error"
                         << _failureErrno;
}

SyncJournalDb::Failure SyncJournalDb::lastFailure() const
{
    QMutexLocker lock(&_mutex);
    int code = _failureCode;
    int systemErrno = _failureErrno;
    // Many methods return false without calling noteFailure(). When nothing was noted, the
    // connection's latest error stands in.
    if (code == SQLITE_OK && _db) {
        code = sqlite3_extended_errcode(_db.get());
        systemErrno = sqlite3_system_errno(_db.get());
    }
    // SQLite says SQLITE_FULL for a write the disk did not take; a file it could not create or
    // grow, or the shared-memory file it could not extend, it reports as I/O errors of their own,
    // with the system's reason beside them.
    const int primary = code & 0xff;
    // The low byte of an extended code is the primary one: SQLITE_IOERR_WRITE is 778, and 778 &
    // 0xff is 10, which is SQLITE_IOERR.
    const bool fileError = primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN;
    if (primary == SQLITE_FULL || (fileError && (systemErrno == ENOSPC || systemErrno == EDQUOT)))
        return Failure::DiskFull;
    const auto refusesWrites = [](int error) { return error == EROFS || error == EACCES || error == EPERM; };
    if (primary == SQLITE_READONLY || (fileError && refusesWrites(systemErrno)))
        return Failure::ReadOnly;
    if (fileError) {
        // SQLite names the companion file it could not open (a "-shm" it could not create on a
        // read-only file system reads "no such file"), not why: the folder or the database may
        // not take writes.
        const QByteArray file = QFile::encodeName(_dbFile);
        const QByteArray folder = QFile::encodeName(QFileInfo(_dbFile).absolutePath());
        // errno means something only after access() has failed, so it is read behind the && and
        // for each call separately. The folder is asked as well as the file, because SQLite
        // creates its companion files there.
        if ((::access(folder.constData(), W_OK) != 0 && refusesWrites(errno))
            || (::access(file.constData(), W_OK) != 0 && refusesWrites(errno)))
            return Failure::ReadOnly;
    }
    return Failure::Other;
}

QString SyncJournalDb::failureText(const QString &otherwise) const
{
    // The two causes a user can do something about get a text of their own; for the rest the
    // caller's text is returned.
    switch (lastFailure()) {
    case Failure::DiskFull:
        return QCoreApplication::translate("SyncJournalDb",
                                           "There is no space left on the disk for the sync journal. The folder is "
                                           "synchronised again once there is space.");
    case Failure::ReadOnly:
        return QCoreApplication::translate("SyncJournalDb",
                                           "The sync journal cannot be written: the sync folder or its journal file is "
                                           "read-only.");
    case Failure::Other:
        break;
    }
    return otherwise;
}

bool SyncJournalDb::canRead()
{
    // Makes reads fail in tests while writes go on working, since those call ensureOpen()
    // directly.
    if (_failReadsForTesting)
        return false;
    return ensureOpen();
}

// File records ----------------------------------------------------------------------------

bool SyncJournalDb::getFileRecord(const QByteArray &filename, SyncJournalFileRecord *rec)
{
    QMutexLocker lock(&_mutex);
    // Reset first, so that no data of an earlier call remains. There are three outcomes: true with
    // a filled record, true with a default one when the path is empty or has no row, and false
    // when the journal could not be read.
    if (rec)
        *rec = SyncJournalFileRecord();
    if (filename.isEmpty())
        return true;
    if (!canRead())
        return false;
    // The text is built once and its statement prepared once, so that a repeated lookup costs only
    // the binding and one step.
    static const QByteArray sql = selectFileRecords("path = ?1");
    Query q(_db.get(), cachedStatement(sql.constData()));
    q.bind(1, filename);
    if (q.next()) {
        if (rec)
            *rec = recordFromQuery(q);
        return true;
    }
    return !q.failed();
}

std::optional<SyncJournalDb::RecordShareState> SyncJournalDb::fileRecordShareState(const QByteArray &filename)
{
    QMutexLocker lock(&_mutex);
    if (filename.isEmpty())
        return RecordShareState();
    if (!canRead())
        return std::nullopt;
    // Reads one column instead of the whole record. std::nullopt means the read failed, whereas a
    // default state means that the path has no row.
    Query q(_db.get(), cachedStatement("SELECT isShared FROM metadata WHERE path = ?1"));
    q.bind(1, filename);
    if (q.next())
        return RecordShareState{true, q.int64(0) != 0};
    if (q.failed())
        return std::nullopt;
    return RecordShareState();
}

bool SyncJournalDb::getFileRecordByE2eMangledName(const QString &mangledName, SyncJournalFileRecord *rec)
{
    QMutexLocker lock(&_mutex);
    if (rec)
        *rec = SyncJournalFileRecord();
    // Records without a mangled name are stored with an empty one, so a search for the empty name
    // would find some unrelated file.
    if (mangledName.isEmpty())
        return true;
    if (!canRead())
        return false;
    Query q(_db.get(), selectFileRecords("e2eMangledName = ?1").constData());
    q.bind(1, mangledName);
    if (q.next()) {
        if (rec)
            *rec = recordFromQuery(q);
        return true;
    }
    return !q.failed();
}

bool SyncJournalDb::getFileRecordsByFileId(const QByteArray &fileId,
                                           const std::function<void(const SyncJournalFileRecord &)> &rowCallback)
{
    QMutexLocker lock(&_mutex);
    // As with mangled names, an empty id would match the records that were stored without one.
    if (fileId.isEmpty())
        return true;
    if (!canRead())
        return false;
    Query q(_db.get(), selectFileRecords("fileid = ?1").constData());
    q.bind(1, fileId);
    // The callback runs with _mutex held and the SELECT still open. It may call the journal again
    // from this thread, but the walk may or may not see changes it makes to matching rows.
    while (q.next())
        rowCallback(recordFromQuery(q));
    return !q.failed();
}

Result<void> SyncJournalDb::setFileRecord(const SyncJournalFileRecord &record)
{
    QMutexLocker lock(&_mutex);
    if (record._path.isEmpty())
        return Result<void>::fromError(QStringLiteral("The record has no path"));
    if (!ensureOpen())
        return Result<void>::fromError(QStringLiteral("The journal %1 is not open").arg(_dbFile));

    // The 24 placeholders follow fileRecordColumns. REPLACE removes a row with the same path
    // first, so the record is written whole: a field left at its default overwrites the stored
    // value. To change one field, read the record, alter it and store it again.
    static const QByteArray sql = QByteArray("INSERT OR REPLACE INTO metadata(") + fileRecordColumns
        + ") VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20,?21,?22,?23,?24)";
    Query q(_db.get(), cachedStatement(sql.constData()));
    const auto &lockInfo = record._lockstate;
    q.bind(1, record._path)
        .bind(2, qint64(record._inode))
        .bind(3, record._modtime)
        .bind(4, qint64(record._type))
        .bind(5, record._etag)
        .bind(6, record._fileId)
        .bind(7, record._fileSize)
        .bind(8, record._remotePerm.toDbValue())
        .bind(9, record._serverHasIgnoredFiles)
        .bind(10, record._checksumHeader)
        .bind(11, record._e2eMangledName)
        .bind(12, qint64(record._e2eEncryptionStatus))
        .bind(13, record._isShared)
        .bind(14, record._sharedByMe)
        .bind(15, record._lastShareStateFetchedTimestamp)
        .bind(16, lockInfo._locked)
        .bind(17, lockInfo._lockOwnerDisplayName)
        .bind(18, lockInfo._lockOwnerId)
        .bind(19, lockInfo._lockOwnerType)
        .bind(20, lockInfo._lockEditorApp)
        .bind(21, lockInfo._lockTime)
        .bind(22, lockInfo._lockTimeout)
        .bind(23, lockInfo._lockToken)
        .bind(24, record._modtimeNsec);
    if (!q.exec())
        return Result<void>::fromError(q.error());
    return {};
}

bool SyncJournalDb::deleteFileRecord(const QString &filename, bool recursively)
{
    QMutexLocker lock(&_mutex);
    if (!ensureOpen())
        return false;
    const QByteArray path = filename.toUtf8();
    // A path without a row is no error: nothing is deleted, and the part below it is still
    // handled.
    Query q(_db.get(), cachedStatement("DELETE FROM metadata WHERE path = ?1"));
    q.bind(1, path);
    if (!q.exec())
        return false;
    if (recursively) {
        // Everything from "path/" up to (not including) "path0": '0' follows '/' in byte order.
        Query below(_db.get(), "DELETE FROM metadata WHERE path >= ?1 AND path < ?2");
        below.bind(1, path + '/').bind(2, path + '0');
        return below.exec();
    }
    return true;
}

bool SyncJournalDb::getFilesBelowPath(const QByteArray &path,
                                      const std::function<void(const SyncJournalFileRecord &)> &rowCallback)
{
    QMutexLocker lock(&_mutex);
    if (!canRead())
        return false;
    // For the root the range further down would run from "/" to "0" and match no relative path, so
    // all rows are selected without a bound.
    if (path.isEmpty()) {
        Query q(_db.get(), (QByteArray("SELECT ") + fileRecordColumns + " FROM metadata ORDER BY path").constData());
        while (q.next())
            rowCallback(recordFromQuery(q));
        return !q.failed();
    }
    // For "a/b" the range runs from "a/b/" to "a/b0". "a/b/c" lies inside; "a/b" itself, "a/b-x"
    // and "a/bc" lie outside. Paths are ordered byte by byte, so a folder comes before what it
    // contains.
    Query q(_db.get(), selectFileRecords("path >= ?1 AND path < ?2 ORDER BY path").constData());
    q.bind(1, path + '/').bind(2, path + '0');
    while (q.next())
        rowCallback(recordFromQuery(q));
    return !q.failed();
}

QString SyncJournalDb::prepareSeparateRead()
{
    QMutexLocker lock(&_mutex);
    if (!canRead())
        return {};
    // The file is gone while it was open (its sync folder was moved or deleted, and a folder is
    // at its place again): what this connection holds belongs to the folder that went. A new
    // journal starts, which knows no file: nothing is taken for removed on either side.
    const QFileInfo file(_dbFile);
    if (!file.exists() && file.dir().exists()) {
        qCWarning(lcJournal) << "The journal" << _dbFile << "is gone; a new one starts";
        // The statements belong to the old connection and go before it. The batch flag is cleared
        // without a commit, because an open batch was written to the file that is gone. With
        // NotOpened, a failed openLocked() is tried again at the next access.
        finalizeCachedStatements();
        _db.reset();
        _inTransaction = false;
        _state = State::NotOpened;
        if (!openLocked())
            return {};
    }
    // Another connection sees only what is committed.
    if (!commitTransaction())
        return {};
    // A batch that was open has ended here; a caller that wants to go on batching has to call
    // beginTransaction() again.
    return _dbFile;
}

std::optional<QHash<QString, SyncJournalFileRecord>> SyncJournalDb::readFileRecordsByPath(const QString &dbFilePath)
{
    // Works on a connection of its own and uses neither the members nor _mutex, so it does not
    // hold up the journal's other work. It selects the current columns and adds none, so a journal
    // with older tables has to go through openLocked() first, as prepareSeparateRead() sees to.
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(dbFilePath).constData(), &raw,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    const std::unique_ptr<sqlite3, DbCloser> db(raw);
    if (rc != SQLITE_OK) {
        qCWarning(lcJournal) << "Could not open journal" << dbFilePath << "for reading" << (raw ? sqlite3_errmsg(raw) : "");
        return std::nullopt;
    }
    sqlite3_busy_timeout(db.get(), 5000);
    QHash<QString, SyncJournalFileRecord> records;
    // One transaction: the count and the rows see the same state. A table grown to its size at
    // once is not rehashed again and again while many records go in.
    if (!Query(db.get(), "BEGIN").exec())
        return std::nullopt;
    {
        Query count(db.get(), "SELECT count(*) FROM metadata");
        if (!count.next())
            return std::nullopt;
        records.reserve(count.int64(0));
    }
    {
        Query q(db.get(), (QByteArray("SELECT ") + fileRecordColumns + " FROM metadata").constData());
        while (q.next()) {
            SyncJournalFileRecord rec = recordFromQuery(q);
            QString path = rec.path();
            records.insert(std::move(path), std::move(rec));
        }
        // Half a table is not returned, because files missing from it would look unknown to the
        // journal.
        if (q.failed())
            return std::nullopt;
    }
    Query(db.get(), "COMMIT").exec();
    return records;
}

bool SyncJournalDb::hasFileIds(const QList<qint64> &fileIds)
{
    QMutexLocker lock(&_mutex);
    if (fileIds.isEmpty() || !canRead())
        return false;
    // The ids are compared as numbers, which numericFileId() derives from the stored form, so the
    // table is walked until the first hit. Ids that do not parse are passed over. False can also
    // mean that the journal could not be read.
    const QSet<qint64> wanted(fileIds.cbegin(), fileIds.cend());
    Query q(_db.get(), "SELECT fileid FROM metadata");
    while (q.next()) {
        SyncJournalFileRecord rec;
        rec._fileId = q.bytes(0);
        bool ok = false;
        const qint64 id = rec.numericFileId().toLongLong(&ok);
        if (ok && wanted.contains(id))
            return true;
    }
    return false;
}

bool SyncJournalDb::clearFileTable()
{
    QMutexLocker lock(&_mutex);
    if (!ensureOpen())
        return false;
    return Query(_db.get(), "DELETE FROM metadata").exec();
}

// Selective sync --------------------------------------------------------------------------

QStringList SyncJournalDb::getSelectiveSyncList(SelectiveSyncListType type, bool *ok)
{
    QMutexLocker lock(&_mutex);
    QStringList result;
    // Turns true only after the last row was read, so that an empty list can be told from a failed
    // read.
    if (ok)
        *ok = false;
    if (!canRead())
        return result;
    // The order of rowid is the order in which setSelectiveSyncList() inserted the paths.
    Query q(_db.get(), "SELECT path FROM selectivesync WHERE type = ?1 ORDER BY rowid");
    q.bind(1, int(type));
    while (q.next())
        result.append(q.string(0));
    if (q.failed())
        return {};
    if (ok)
        *ok = true;
    return result;
}

bool SyncJournalDb::setSelectiveSyncList(SelectiveSyncListType type, const QStringList &list)
{
    QMutexLocker lock(&_mutex);
    if (!ensureOpen())
        return false;
    // A savepoint, not a transaction of its own: a run may have a batch of writes open.
    if (!Query(_db.get(), "SAVEPOINT selectivesync").exec())
        return false;
    // Only the list of this type is replaced; the others stay. The first failed insert ends the
    // loop, and the old list comes back through the savepoint.
    bool ok = Query(_db.get(), "DELETE FROM selectivesync WHERE type = ?1").bind(1, int(type)).exec();
    for (const auto &path : list) {
        if (!ok)
            break;
        ok = Query(_db.get(), "INSERT INTO selectivesync(path, type) VALUES(?1, ?2)").bind(1, path).bind(2, int(type)).exec();
    }
    // ROLLBACK TO undoes the changes but leaves the savepoint standing, so RELEASE has to run in
    // both cases; without it the savepoint would stay open. The result is true only when the
    // writes and the release worked.
    if (!ok)
        Query(_db.get(), "ROLLBACK TO selectivesync").exec();
    return Query(_db.get(), "RELEASE selectivesync").exec() && ok;
}

bool SyncJournalDb::findPathInSelectiveSyncList(const QStringList &list, const QString &path)
{
    // Both sides get a closing slash, so that only whole path segments match: the entry "Photos"
    // covers "Photos" and "Photos/2024", but not "PhotosOld".
    const QString withSlash = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    for (const auto &entry : list) {
        if (entry == QLatin1String("/"))
            return true;
        const QString entrySlash = entry.endsWith(QLatin1Char('/')) ? entry : entry + QLatin1Char('/');
        if (withSlash.startsWith(entrySlash))
            return true;
    }
    return false;
}

// Remote discovery ------------------------------------------------------------------------

QByteArray SyncJournalDb::invalidEtag()
{
    // Written over the etag of a folder by the two methods below. It works as long as no real etag
    // has this value, so that a comparison with the server's etag finds a difference.
    return QByteArrayLiteral("_invalid_");
}

bool SyncJournalDb::schedulePathForRemoteDiscovery(const QByteArray &fileName)
{
    QMutexLocker lock(&_mutex);
    if (!ensureOpen())
        return false;
    // The folder itself and every folder above it: the sync reads the server from the
    // top down and would otherwise never reach the path.
    QByteArray path = fileName;
    // For "a/b/c/" the slash goes, then "a/b/c", "a/b" and "a" are marked in turn. Types 2 and 7
    // are ItemTypeDirectory and ItemTypeVirtualDirectory, so a path that names a file keeps its
    // own etag while the folders above it are marked. A path without a row changes nothing and is
    // no error.
    while (path.endsWith('/'))
        path.chop(1);
    while (!path.isEmpty()) {
        if (!Query(_db.get(), "UPDATE metadata SET etag = ?1 WHERE path = ?2 AND type IN (2, 7)")
                 .bind(1, invalidEtag())
                 .bind(2, path)
                 .exec())
            return false;
        path = parentPath(path);
    }
    return true;
}

bool SyncJournalDb::forceRemoteDiscoveryNextSync()
{
    QMutexLocker lock(&_mutex);
    if (!ensureOpen())
        return false;
    // Marks all folders in one statement; records of files keep their etags. The type numbers have
    // to agree with isDirectoryType().
    return Query(_db.get(), "UPDATE metadata SET etag = ?1 WHERE type IN (2, 7)").bind(1, invalidEtag()).exec();
}

// Error blacklist -------------------------------------------------------------------------

SyncJournalErrorBlacklistRecord SyncJournalDb::errorBlacklistEntry(const QString &file)
{
    QMutexLocker lock(&_mutex);
    SyncJournalErrorBlacklistRecord entry;
    if (file.isEmpty() || !canRead())
        return entry;
    Query q(_db.get(),
            "SELECT lastTryEtag, lastTryModtime, retrycount, errorstring, lastTryTime, ignoreDuration, renameTarget,"
            " errorCategory, requestId FROM blacklist WHERE path = ?1");
    q.bind(1, file);
    // _file is filled only from a row that was found. An entry without it means that the file is
    // not listed, or that the list could not be read.
    if (q.next()) {
        entry._lastTryEtag = q.bytes(0);
        entry._lastTryModtime = q.int64(1);
        entry._retryCount = int(q.int64(2));
        entry._errorString = q.string(3);
        entry._lastTryTime = q.int64(4);
        entry._ignoreDuration = q.int64(5);
        entry._renameTarget = q.string(6);
        entry._errorCategory = static_cast<SyncJournalErrorBlacklistRecord::Category>(q.int64(7));
        entry._requestId = q.bytes(8);
        entry._file = file;
    }
    return entry;
}

bool SyncJournalDb::setErrorBlacklistEntry(const SyncJournalErrorBlacklistRecord &record)
{
    QMutexLocker lock(&_mutex);
    if (!record.isValid() || !ensureOpen())
        return false;
    // An earlier entry for the path is replaced whole, so a caller that counts retries has to
    // carry the old count over itself.
    Query q(_db.get(),
            "INSERT OR REPLACE INTO blacklist(path, lastTryEtag, lastTryModtime, retrycount, errorstring,"
            " lastTryTime, ignoreDuration, renameTarget, errorCategory, requestId)"
            " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    q.bind(1, record._file)
        .bind(2, record._lastTryEtag)
        .bind(3, record._lastTryModtime)
        .bind(4, record._retryCount)
        .bind(5, record._errorString)
        .bind(6, record._lastTryTime)
        .bind(7, record._ignoreDuration)
        .bind(8, record._renameTarget)
        .bind(9, qint64(record._errorCategory))
        .bind(10, record._requestId);
    return q.exec();
}

bool SyncJournalDb::wipeErrorBlacklistEntry(const QString &file)
{
    QMutexLocker lock(&_mutex);
    if (file.isEmpty())
        return true;
    if (!ensureOpen())
        return false;
    return Query(_db.get(), "DELETE FROM blacklist WHERE path = ?1").bind(1, file).exec();
}

int SyncJournalDb::wipeErrorBlacklist()
{
    QMutexLocker lock(&_mutex);
    if (!ensureOpen())
        return -1;
    if (!Query(_db.get(), "DELETE FROM blacklist").exec())
        return -1;
    // sqlite3_changes() counts the rows of the latest statement on this connection, so it is read
    // directly after the DELETE and with the mutex still held. 0 means that the list was empty, -1
    // that wiping failed.
    return sqlite3_changes(_db.get());
}

int SyncJournalDb::wipeErrorBlacklistCategory(SyncJournalErrorBlacklistRecord::Category category)
{
    QMutexLocker lock(&_mutex);
    if (!ensureOpen())
        return -1;
    // Compares with the number that setErrorBlacklistEntry() stored for the category.
    if (!Query(_db.get(), "DELETE FROM blacklist WHERE errorCategory = ?1").bind(1, qint64(category)).exec())
        return -1;
    return sqlite3_changes(_db.get());
}

int SyncJournalDb::errorBlackListEntryCount()
{
    QMutexLocker lock(&_mutex);
    if (!canRead())
        return -1;
    Query q(_db.get(), "SELECT count(*) FROM blacklist");
    // -1 keeps a failed count apart from an empty list.
    return q.next() ? int(q.int64(0)) : -1;
}

std::optional<qint64> SyncJournalDb::errorBlacklistNextRetryTime(qint64 after)
{
    QMutexLocker lock(&_mutex);
    if (!canRead())
        return std::nullopt;
    // An entry may be retried at lastTryTime + ignoreDuration. With entries at 100 + 60 and 200 +
    // 30, asking after 160 gives 230, since the comparison is strict.
    Query q(_db.get(), "SELECT min(lastTryTime + ignoreDuration) FROM blacklist WHERE lastTryTime + ignoreDuration > ?1");
    q.bind(1, after);
    // min() over no rows still returns one row, holding NULL, so both cases have to be tested.
    if (!q.next() || q.isNull(0))
        return std::nullopt;
    return q.int64(0);
}

// Downloads -------------------------------------------------------------------------------

SyncJournalDb::DownloadInfo SyncJournalDb::getDownloadInfo(const QString &file)
{
    QMutexLocker lock(&_mutex);
    DownloadInfo info;
    if (!canRead())
        return info;
    Query q(_db.get(), "SELECT tmpfile, etag, errorcount FROM downloadinfo WHERE path = ?1");
    q.bind(1, file);
    // _valid is set only for a row that was found; a failed read therefore looks the same as no
    // download.
    if (q.next()) {
        info._file = file;
        info._tmpfile = q.string(0);
        info._etag = q.bytes(1);
        info._errorCount = int(q.int64(2));
        info._valid = true;
    }
    return info;
}

bool SyncJournalDb::setDownloadInfo(const QString &file, const DownloadInfo &info)
{
    QMutexLocker lock(&_mutex);
    if (!ensureOpen())
        return false;
    // An info that is not valid stands for "no download", and storing it removes the row. The key
    // is the file argument; info._file is not looked at.
    if (!info._valid)
        return Query(_db.get(), "DELETE FROM downloadinfo WHERE path = ?1").bind(1, file).exec();
    return Query(_db.get(), "INSERT OR REPLACE INTO downloadinfo(path, tmpfile, etag, errorcount) VALUES(?1, ?2, ?3, ?4)")
        .bind(1, file)
        .bind(2, info._tmpfile)
        .bind(3, info._etag)
        .bind(4, info._errorCount)
        .exec();
}

QList<SyncJournalDb::DownloadInfo> SyncJournalDb::downloadInfos()
{
    QMutexLocker lock(&_mutex);
    QList<DownloadInfo> infos;
    if (!canRead())
        return infos;
    Query q(_db.get(), "SELECT path, tmpfile, etag, errorcount FROM downloadinfo");
    while (q.next()) {
        DownloadInfo info;
        info._file = q.string(0);
        info._tmpfile = q.string(1);
        info._etag = q.bytes(2);
        info._errorCount = int(q.int64(3));
        info._valid = true;
        infos.append(info);
    }
    return infos;
}

QList<SyncJournalDb::DownloadInfo> SyncJournalDb::getAndDeleteStaleDownloadInfos(const QSet<QString> &keep)
{
    QMutexLocker lock(&_mutex);
    QList<DownloadInfo> stale;
    if (!canRead())
        return stale;
    {
        // The stale rows are collected first and deleted afterwards, so that no rows change under
        // the running SELECT. When reading fails, nothing is deleted.
        Query q(_db.get(), "SELECT path, tmpfile, etag, errorcount FROM downloadinfo");
        while (q.next()) {
            DownloadInfo info;
            info._file = q.string(0);
            if (keep.contains(info._file))
                continue;
            info._tmpfile = q.string(1);
            info._etag = q.bytes(2);
            info._errorCount = int(q.int64(3));
            info._valid = true;
            stale.append(info);
        }
        if (q.failed())
            return {};
    }
    QList<DownloadInfo> deleted;
    // Only rows that were deleted are reported. One whose DELETE failed stays in the table and can
    // be found by a later call.
    for (const auto &info : std::as_const(stale)) {
        if (Query(_db.get(), "DELETE FROM downloadinfo WHERE path = ?1").bind(1, info._file).exec())
            deleted.append(info);
    }
    return deleted;
}

int SyncJournalDb::downloadInfoCount()
{
    QMutexLocker lock(&_mutex);
    if (!canRead())
        return -1;
    Query q(_db.get(), "SELECT count(*) FROM downloadinfo");
    return q.next() ? int(q.int64(0)) : -1;
}

// Uploads ---------------------------------------------------------------------------------

SyncJournalDb::UploadInfo SyncJournalDb::getUploadInfo(const QString &file)
{
    QMutexLocker lock(&_mutex);
    UploadInfo info;
    if (!canRead())
        return info;
    // The default info is returned both when the path has no row and when the read fails.
    Query q(_db.get(), (QByteArray("SELECT ") + uploadInfoColumns + " FROM uploadinfo WHERE path = ?1").constData());
    q.bind(1, file);
    if (q.next())
        info = uploadInfoFromQuery(q);
    return info;
}

QList<SyncJournalDb::UploadInfo> SyncJournalDb::uploadInfos()
{
    QMutexLocker lock(&_mutex);
    QList<UploadInfo> infos;
    if (!canRead())
        return infos;
    Query q(_db.get(), (QByteArray("SELECT ") + uploadInfoColumns + " FROM uploadinfo").constData());
    while (q.next())
        infos.append(uploadInfoFromQuery(q));
    return infos;
}

bool SyncJournalDb::setUploadInfo(const QString &file, const UploadInfo &info)
{
    QMutexLocker lock(&_mutex);
    if (!ensureOpen())
        return false;
    // As with downloads, storing an info that is not valid removes the row of this file.
    if (!info._valid)
        return Query(_db.get(), "DELETE FROM uploadinfo WHERE path = ?1").bind(1, file).exec();
    // The ten placeholders follow uploadInfoColumns. The file argument is stored as the path, so
    // uploadInfoFromQuery() returns it as _file.
    return Query(_db.get(),
                 (QByteArray("INSERT OR REPLACE INTO uploadinfo(") + uploadInfoColumns
                  + ") VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)")
                     .constData())
        .bind(1, file)
        .bind(2, info._transferId)
        .bind(3, info._chunkSize)
        .bind(4, info._size)
        .bind(5, info._modtime)
        .bind(6, info._errorCount)
        .bind(7, info._firstChunks)
        .bind(8, info._laterChunkSize)
        .bind(9, info._modtimeNsec)
        .bind(10, static_cast<qint64>(info._inode))
        .exec();
}

int SyncJournalDb::uploadInfoCount()
{
    QMutexLocker lock(&_mutex);
    if (!canRead())
        return -1;
    Query q(_db.get(), "SELECT count(*) FROM uploadinfo");
    return q.next() ? int(q.int64(0)) : -1;
}

// Transfers in flight -----------------------------------------------------------------------

bool SyncJournalDb::setTransferInFlight(const TransferInFlight &transfer)
{
    QMutexLocker lock(&_mutex);
    if (!ensureOpen())
        return false;
    // One row for each path: a second transfer of the same file replaces the first, whether it is
    // an upload or a download.
    Query q(_db.get(), cachedStatement("INSERT OR REPLACE INTO transfersinflight(path, upload, size, modtime, modtimensec, "
                                       "inode, checksumHeader, etag) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
    return q.bind(1, transfer._file)
        .bind(2, transfer._upload)
        .bind(3, transfer._size)
        .bind(4, transfer._modtime)
        .bind(5, transfer._modtimeNsec)
        .bind(6, static_cast<qint64>(transfer._inode))
        .bind(7, transfer._checksumHeader)
        .bind(8, transfer._etag)
        .exec();
}

std::optional<QList<SyncJournalDb::TransferInFlight>> SyncJournalDb::transfersInFlight()
{
    QMutexLocker lock(&_mutex);
    if (!canRead())
        return std::nullopt;
    QList<TransferInFlight> transfers;
    Query q(_db.get(),
            "SELECT path, upload, size, modtime, modtimensec, inode, checksumHeader, etag FROM transfersinflight");
    while (q.next()) {
        TransferInFlight transfer;
        transfer._file = q.string(0);
        transfer._upload = q.int64(1) != 0;
        transfer._size = q.int64(2);
        transfer._modtime = q.int64(3);
        transfer._modtimeNsec = q.isNull(4) ? -1 : q.int64(4);
        transfer._inode = quint64(q.int64(5));
        transfer._checksumHeader = q.bytes(6);
        transfer._etag = q.bytes(7);
        transfers.append(transfer);
    }
    // std::nullopt keeps a failed read apart from "nothing in flight", and a list cut short by an
    // error is dropped.
    if (q.failed())
        return std::nullopt;
    return transfers;
}

bool SyncJournalDb::deleteTransferInFlight(const QString &file)
{
    QMutexLocker lock(&_mutex);
    if (!ensureOpen())
        return false;
    // Succeeds also when the file has no transfer recorded.
    return Query(_db.get(), cachedStatement("DELETE FROM transfersinflight WHERE path = ?1")).bind(1, file).exec();
}

// Conflicts -------------------------------------------------------------------------------

bool SyncJournalDb::setConflictRecordIn(const char *table, const ConflictRecord &record)
{
    QMutexLocker lock(&_mutex);
    if (!record.isValid() || !ensureOpen())
        return false;
    // SQLite binds values, not names, so the table name is put into the text. The callers below
    // pass the constants for the two tables; a name from elsewhere must not get here.
    const QByteArray sql = QByteArray("INSERT OR REPLACE INTO ") + table + '(' + conflictColumns + ") VALUES(?1, ?2, ?3, ?4, ?5)";
    return Query(_db.get(), sql.constData())
        .bind(1, record.path)
        .bind(2, record.baseFileId)
        .bind(3, record.baseModtime)
        .bind(4, record.baseEtag)
        .bind(5, record.initialBasePath)
        .exec();
}

ConflictRecord SyncJournalDb::conflictRecordIn(const char *table, const char *keyColumn, const QByteArray &key)
{
    QMutexLocker lock(&_mutex);
    if (key.isEmpty() || !canRead())
        return {};
    // keyColumn is "path" or "basePath". A base path is not unique, so several rows can match, and
    // the first one SQLite finds is returned.
    const QByteArray sql = QByteArray("SELECT ") + conflictColumns + " FROM " + table + " WHERE " + keyColumn + " = ?1";
    Query q(_db.get(), sql.constData());
    q.bind(1, key);
    return q.next() ? conflictFromQuery(q) : ConflictRecord();
}

bool SyncJournalDb::deleteConflictRecordIn(const char *table, const QByteArray &path)
{
    QMutexLocker lock(&_mutex);
    if (!ensureOpen())
        return false;
    return Query(_db.get(), (QByteArray("DELETE FROM ") + table + " WHERE path = ?1").constData()).bind(1, path).exec();
}

QByteArrayList SyncJournalDb::conflictRecordPathsIn(const char *table)
{
    QMutexLocker lock(&_mutex);
    QByteArrayList paths;
    if (!canRead())
        return paths;
    Query q(_db.get(), (QByteArray("SELECT path FROM ") + table + " ORDER BY path").constData());
    while (q.next())
        paths.append(q.bytes(0));
    return paths;
}

bool SyncJournalDb::setConflictRecord(const ConflictRecord &record)
{
    return setConflictRecordIn(conflictsTable, record);
}

ConflictRecord SyncJournalDb::conflictRecord(const QByteArray &path)
{
    return conflictRecordIn(conflictsTable, "path", path);
}

bool SyncJournalDb::deleteConflictRecord(const QByteArray &path)
{
    return deleteConflictRecordIn(conflictsTable, path);
}

QByteArrayList SyncJournalDb::conflictRecordPaths()
{
    return conflictRecordPathsIn(conflictsTable);
}

QByteArray SyncJournalDb::conflictFileBaseName(const QByteArray &conflictName)
{
    // Held over both lookups, so that no other thread changes the journal between reading the
    // conflict and reading the file it belongs to.
    QMutexLocker lock(&_mutex);
    const ConflictRecord conflict = conflictRecord(conflictName);
    if (!conflict.isValid())
        return {};
    QByteArray result;
    if (!conflict.baseFileId.isEmpty()) {
        // The base may have been renamed since: follow its file id.
        const bool ok = getFileRecordsByFileId(conflict.baseFileId, [&result](const SyncJournalFileRecord &rec) {
            // The first record with the id wins. When the conflict was recorded for "a.txt" and
            // that file is now "b.txt" in the journal, the result is "b.txt".
            if (result.isEmpty() && rec.isValid())
                result = rec._path;
        });
        // After a failed read the recorded base path is not used instead, since the file may have
        // moved on.
        if (!ok)
            return {};
    }
    // Reached when the conflict has no file id, or when no record carries that id any more.
    if (result.isEmpty())
        result = conflict.initialBasePath;
    return result;
}

bool SyncJournalDb::setCaseConflictRecord(const CaseClashConflictRecord &record)
{
    // Case clashes take the same way as other conflicts but live in a table of their own, so the
    // two lists do not mix.
    return setConflictRecordIn(caseClashesTable, record);
}

CaseClashConflictRecord SyncJournalDb::caseConflictRecordByPath(const QString &path)
{
    return conflictRecordIn(caseClashesTable, "path", path.toUtf8());
}

CaseClashConflictRecord SyncJournalDb::caseConflictRecordByBasePath(const QString &baseNamePath)
{
    // Searches from the other side: by the path of the base file instead of that of the conflict
    // file. The index caseconflicts_basePath serves this lookup.
    return conflictRecordIn(caseClashesTable, "basePath", baseNamePath.toUtf8());
}

bool SyncJournalDb::deleteCaseClashConflictByPathRecord(const QString &path)
{
    return deleteConflictRecordIn(caseClashesTable, path.toUtf8());
}

QByteArrayList SyncJournalDb::caseClashConflictRecordPaths()
{
    return conflictRecordPathsIn(caseClashesTable);
}

// Pin states ------------------------------------------------------------------------------

std::optional<PinState> SyncJournalDb::rawPinStateForPath(const QByteArray &path)
{
    QMutexLocker lock(&_mutex);
    if (!canRead())
        return std::nullopt;
    // Looks at this path alone, not at its parents. std::nullopt means a failed read, not that
    // nothing is stored.
    Query q(_db.get(), "SELECT pinState FROM flags WHERE path = ?1");
    q.bind(1, path);
    if (q.next())
        return static_cast<PinState>(q.int64(0));
    if (q.failed())
        return std::nullopt;
    // Nothing stored: inherit, except at the root, which is kept locally by default.
    return path.isEmpty() ? PinState::AlwaysLocal : PinState::Inherited;
}

std::optional<PinState> SyncJournalDb::effectivePinStateForPath(const QByteArray &path)
{
    // Climbs from the path to the root until a state other than Inherited turns up. When only "a"
    // is stored, as OnlineOnly, then "a/b/c" asks "a/b/c", "a/b" and "a" and gets OnlineOnly. The
    // mutex is held throughout, so that the states belong together.
    QMutexLocker lock(&_mutex);
    QByteArray current = path;
    while (true) {
        const auto state = rawPinStateForPath(current);
        if (!state)
            return std::nullopt;
        if (*state != PinState::Inherited)
            return state;
        // Reached when the root itself is stored as Inherited: it has no parent to ask.
        if (current.isEmpty())
            return PinState::AlwaysLocal;
        current = parentPath(current);
    }
}

bool SyncJournalDb::setPinStateForPath(const QByteArray &path, PinState state)
{
    QMutexLocker lock(&_mutex);
    if (!ensureOpen())
        return false;
    // Stores the state of this path alone. Entries below it keep their own states and hide the new
    // one until wipePinStateForPathAndBelow() removes them.
    return Query(_db.get(), "INSERT OR REPLACE INTO flags(path, pinState) VALUES(?1, ?2)")
        .bind(1, path)
        .bind(2, int(state))
        .exec();
}

bool SyncJournalDb::wipePinStateForPathAndBelow(const QByteArray &path)
{
    QMutexLocker lock(&_mutex);
    if (!ensureOpen())
        return false;
    // The root covers all entries, including its own, which is stored under the empty path.
    if (path.isEmpty())
        return Query(_db.get(), "DELETE FROM flags").exec();
    // Takes the path itself and the range of everything below it: for "a", the row "a" and those
    // from "a/" up to "a0", so that "ab" stays.
    return Query(_db.get(), "DELETE FROM flags WHERE path = ?1 OR (path >= ?2 AND path < ?3)")
        .bind(1, path)
        .bind(2, path + '/')
        .bind(3, path + '0')
        .exec();
}

// Key-value store -------------------------------------------------------------------------

bool SyncJournalDb::keyValueStoreSet(const QString &key, const QVariant &value)
{
    QMutexLocker lock(&_mutex);
    if (!ensureOpen())
        return false;
    Query q(_db.get(), "INSERT OR REPLACE INTO key_value_store(key, value) VALUES(?1, ?2)");
    q.bind(1, key);
    // Booleans and whole numbers are bound as integers, true as 1, for keyValueStoreGetInt() to
    // read. Other kinds go in by their string form.
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        q.bind(2, value.toLongLong());
        break;
    default:
        q.bind(2, value.toString());
        break;
    }
    return q.exec();
}

qint64 SyncJournalDb::keyValueStoreGetInt(const QString &key, qint64 defaultValue)
{
    QMutexLocker lock(&_mutex);
    if (!canRead())
        return defaultValue;
    Query q(_db.get(), "SELECT value FROM key_value_store WHERE key = ?1");
    q.bind(1, key);
    // The default stands in for a missing key and for a failed read alike.
    return q.next() ? q.int64(0) : defaultValue;
}

bool SyncJournalDb::keyValueStoreGetString(const QString &key, QString *value)
{
    QMutexLocker lock(&_mutex);
    // value must not be null. It is cleared first, so a missing key gives true with an empty
    // string, and false is left for a failed read.
    value->clear();
    if (!canRead())
        return false;
    Query q(_db.get(), "SELECT value FROM key_value_store WHERE key = ?1");
    q.bind(1, key);
    if (q.next())
        *value = q.string(0);
    return !q.failed();
}

bool SyncJournalDb::keyValueStoreDelete(const QString &key)
{
    QMutexLocker lock(&_mutex);
    if (!ensureOpen())
        return false;
    // Deleting a key that is not there succeeds.
    return Query(_db.get(), "DELETE FROM key_value_store WHERE key = ?1").bind(1, key).exec();
}

} // namespace Vyn
