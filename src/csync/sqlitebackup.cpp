/*
 * Opens both databases, copies all pages through SQLite's backup interface and turns a failure
 * into a message. The connections close themselves on each way out.
 */
#include "sqlitebackup.h"

#include <QFile>

#include <memory>

#include <sqlite3.h>

namespace Vyn {

namespace {

struct DbCloser
{
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;

Db openDatabase(const QString &path, int flags, QString *error)
{
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &raw, flags, nullptr);
    // SQLite can hand out a connection even when opening fails; owning it here closes it then too,
    // after its message was read.
    Db db(raw);
    if (rc != SQLITE_OK) {
        if (error)
            *error = QString::fromUtf8(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
        return nullptr;
    }
    return db;
}

} // namespace

bool SqliteBackup::copy(const QString &source, const QString &target, QString *error)
{
    if (!QFile::exists(source)) {
        if (error)
            *error = QStringLiteral("no such database");
        return false;
    }
    const Db from = openDatabase(source, SQLITE_OPEN_READONLY, error);
    if (!from)
        return false;
    const Db to = openDatabase(target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error);
    if (!to)
        return false;
    // A lock on the source is waited for up to 5 seconds instead of failing at once.
    sqlite3_busy_timeout(from.get(), 5000);

    sqlite3_backup *backup = sqlite3_backup_init(to.get(), "main", from.get(), "main");
    if (!backup) {
        if (error)
            *error = QString::fromUtf8(sqlite3_errmsg(to.get()));
        return false;
    }
    // All pages in one step: the copy is one snapshot, never a mix of two states.
    const int stepResult = sqlite3_backup_step(backup, -1);
    // Finished on success and failure alike, while both connections are still open: an unfinished
    // backup would keep them from closing.
    sqlite3_backup_finish(backup);
    if (stepResult != SQLITE_DONE) {
        if (error)
            *error = QString::fromUtf8(sqlite3_errstr(stepResult));
        return false;
    }
    return true;
}

} // namespace Vyn
