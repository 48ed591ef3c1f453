#pragma once

#include <atomic>

struct sqlite3_vfs;

namespace Vyn::Test {

/**
 * A disk that can fill up under SQLite: while it exists, databases opened through SQLite's
 * default file system go through it, and while it is full every write to a database file (the
 * database, its write-ahead log) fails as the system's file layer fails it on a full disk:
 * SQLITE_FULL. Reads, and every other file, are untouched.
 */
class FullDiskVfs
{
public:
    FullDiskVfs();
    ~FullDiskVfs();
    FullDiskVfs(const FullDiskVfs &) = delete;
    FullDiskVfs &operator=(const FullDiskVfs &) = delete;

    void setFull(bool full) { _full = full; }
    [[nodiscard]] bool isFull() const { return _full; }

private:
    sqlite3_vfs *_real = nullptr;
    sqlite3_vfs *_vfs = nullptr;
    std::atomic<bool> _full = false;
};

} // namespace Vyn::Test
