#pragma once

#include <QString>

namespace Vyn {

/**
 * Copies an SQLite database with SQLite's own backup interface, so that the copy is one consistent
 * state of the database, including what still sits in its write-ahead log, even while another
 * connection writes to it.
 */
class SqliteBackup
{
public:
    /// Copies @p source into a new database at @p target; false (with @p error filled) on failure.
    [[nodiscard]] static bool copy(const QString &source, const QString &target, QString *error = nullptr);
};

} // namespace Vyn
