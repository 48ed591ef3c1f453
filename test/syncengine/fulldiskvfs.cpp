/*
 * Puts a thin layer between SQLite and its default file system that can refuse writes on demand.
 * The constructor registers the layer as the new default; shimOpen() then opens the real file
 * behind each of ours and installs the method table through which later calls on that file pass.
 * Calls are forwarded to the real file or file system, except that shimWrite() first asks the
 * FullDiskVfs whether it is full. The layer, its context and the FullDiskVfs are linked by plain
 * pointers, so databases opened through it must be closed before the FullDiskVfs goes.
 */
#include "fulldiskvfs.h"

#include <sqlite3.h>

#include <cstring>
#include <memory>

namespace Vyn::Test {

namespace {

/// Our file, followed in the same allocation by the real file system's file.
struct ShimFile
{
    // Must stay the first member: SQLite knows only a pointer to this part, and shim() casts it
    // back to the whole.
    sqlite3_file base;
    const FullDiskVfs *disk;
    // The real file begins right after this struct. With 8-byte pointers the struct takes 16
    // bytes, so the real file starts at byte 16 of the allocation.
    sqlite3_file *real() { return reinterpret_cast<sqlite3_file *>(this + 1); }
};

ShimFile *shim(sqlite3_file *file)
{
    return reinterpret_cast<ShimFile *>(file);
}

sqlite3_file *real(sqlite3_file *file)
{
    return shim(file)->real();
}

const sqlite3_io_methods *realMethods(sqlite3_file *file)
{
    // This table was filled in by the real xOpen. The forwarders need it, so they may run only on
    // a file that was opened successfully.
    return real(file)->pMethods;
}

int shimClose(sqlite3_file *file)
{
    // Only the real part has something to release, as the memory of both belongs to SQLite.
    return realMethods(file)->xClose(real(file));
}
int shimRead(sqlite3_file *file, void *buffer, int amount, sqlite3_int64 offset)
{
    return realMethods(file)->xRead(real(file), buffer, amount, offset);
}
int shimWrite(sqlite3_file *file, const void *buffer, int amount, sqlite3_int64 offset)
{
    // Asked on each write and before the real file is touched, so a refused write leaves no
    // partial data, and writes succeed again as soon as the disk is no longer full.
    if (shim(file)->disk->isFull())
        return SQLITE_FULL;
    return realMethods(file)->xWrite(real(file), buffer, amount, offset);
}
int shimTruncate(sqlite3_file *file, sqlite3_int64 size)
{
    return realMethods(file)->xTruncate(real(file), size);
}
int shimSync(sqlite3_file *file, int flags)
{
    return realMethods(file)->xSync(real(file), flags);
}
int shimFileSize(sqlite3_file *file, sqlite3_int64 *size)
{
    return realMethods(file)->xFileSize(real(file), size);
}
int shimLock(sqlite3_file *file, int lock)
{
    return realMethods(file)->xLock(real(file), lock);
}
int shimUnlock(sqlite3_file *file, int lock)
{
    return realMethods(file)->xUnlock(real(file), lock);
}
int shimCheckReservedLock(sqlite3_file *file, int *out)
{
    return realMethods(file)->xCheckReservedLock(real(file), out);
}
int shimFileControl(sqlite3_file *file, int op, void *arg)
{
    return realMethods(file)->xFileControl(real(file), op, arg);
}
int shimSectorSize(sqlite3_file *file)
{
    return realMethods(file)->xSectorSize(real(file));
}
int shimDeviceCharacteristics(sqlite3_file *file)
{
    return realMethods(file)->xDeviceCharacteristics(real(file));
}
// The write-ahead log's index lives in shared memory and does not pass through shimWrite(), so a
// full disk does not stop it.
int shimShmMap(sqlite3_file *file, int region, int size, int extend, void volatile **out)
{
    return realMethods(file)->xShmMap(real(file), region, size, extend, out);
}
int shimShmLock(sqlite3_file *file, int offset, int n, int flags)
{
    return realMethods(file)->xShmLock(real(file), offset, n, flags);
}
void shimShmBarrier(sqlite3_file *file)
{
    realMethods(file)->xShmBarrier(real(file));
}
int shimShmUnmap(sqlite3_file *file, int deleteFlag)
{
    return realMethods(file)->xShmUnmap(real(file), deleteFlag);
}
int shimFetch(sqlite3_file *file, sqlite3_int64 offset, int amount, void **out)
{
    return realMethods(file)->xFetch(real(file), offset, amount, out);
}
int shimUnfetch(sqlite3_file *file, sqlite3_int64 offset, void *page)
{
    return realMethods(file)->xUnfetch(real(file), offset, page);
}

// Version 3 promises SQLite the shared memory and fetch methods. They forward without looking at
// the real table's version, so the real files must offer version 3 as well.
const sqlite3_io_methods shimMethods = {
    3,
    shimClose,
    shimRead,
    shimWrite,
    shimTruncate,
    shimSync,
    shimFileSize,
    shimLock,
    shimUnlock,
    shimCheckReservedLock,
    shimFileControl,
    shimSectorSize,
    shimDeviceCharacteristics,
    shimShmMap,
    shimShmLock,
    shimShmBarrier,
    shimShmUnmap,
    shimFetch,
    shimUnfetch,
};

/// The test's file system, reached from SQLite's calls through pAppData.
struct ShimVfs
{
    // Embedded, so that the registered structure and its context are one allocation and are freed
    // together.
    sqlite3_vfs vfs;
    sqlite3_vfs *real;
    const FullDiskVfs *disk;
};

ShimVfs *shimVfs(sqlite3_vfs *vfs)
{
    return static_cast<ShimVfs *>(vfs->pAppData);
}

int shimOpen(sqlite3_vfs *vfs, const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    ShimVfs *own = shimVfs(vfs);
    auto *opened = shim(file);
    opened->base.pMethods = nullptr;
    // File methods receive the file but not the file system, so each file carries its own pointer
    // to the disk.
    opened->disk = own->disk;
    // The real file system gets its own structure as first argument, not ours, because it may read
    // its own data from there. It opens into the tail of the allocation.
    const int rc = own->real->xOpen(own->real, name, opened->real(), flags, outFlags);
    // Without methods SQLite does not close the file again.
    if (rc == SQLITE_OK && opened->real()->pMethods)
        opened->base.pMethods = &shimMethods;
    return rc;
}
int shimDelete(sqlite3_vfs *vfs, const char *name, int syncDir)
{
    // As in shimOpen(), the real file system is both the target and the first argument; the
    // forwarders below follow the same pattern.
    sqlite3_vfs *r = shimVfs(vfs)->real;
    return r->xDelete(r, name, syncDir);
}
int shimAccess(sqlite3_vfs *vfs, const char *name, int flags, int *out)
{
    sqlite3_vfs *r = shimVfs(vfs)->real;
    return r->xAccess(r, name, flags, out);
}
int shimFullPathname(sqlite3_vfs *vfs, const char *name, int size, char *out)
{
    sqlite3_vfs *r = shimVfs(vfs)->real;
    return r->xFullPathname(r, name, size, out);
}
void *shimDlOpen(sqlite3_vfs *vfs, const char *name)
{
    sqlite3_vfs *r = shimVfs(vfs)->real;
    return r->xDlOpen(r, name);
}
void shimDlError(sqlite3_vfs *vfs, int size, char *out)
{
    sqlite3_vfs *r = shimVfs(vfs)->real;
    r->xDlError(r, size, out);
}
void (*shimDlSym(sqlite3_vfs *vfs, void *handle, const char *symbol))(void)
{
    sqlite3_vfs *r = shimVfs(vfs)->real;
    return r->xDlSym(r, handle, symbol);
}
void shimDlClose(sqlite3_vfs *vfs, void *handle)
{
    sqlite3_vfs *r = shimVfs(vfs)->real;
    r->xDlClose(r, handle);
}
int shimRandomness(sqlite3_vfs *vfs, int size, char *out)
{
    sqlite3_vfs *r = shimVfs(vfs)->real;
    return r->xRandomness(r, size, out);
}
int shimSleep(sqlite3_vfs *vfs, int microseconds)
{
    sqlite3_vfs *r = shimVfs(vfs)->real;
    return r->xSleep(r, microseconds);
}
int shimCurrentTime(sqlite3_vfs *vfs, double *out)
{
    sqlite3_vfs *r = shimVfs(vfs)->real;
    return r->xCurrentTime(r, out);
}
int shimGetLastError(sqlite3_vfs *vfs, int size, char *out)
{
    sqlite3_vfs *r = shimVfs(vfs)->real;
    return r->xGetLastError(r, size, out);
}
int shimCurrentTimeInt64(sqlite3_vfs *vfs, sqlite3_int64 *out)
{
    sqlite3_vfs *r = shimVfs(vfs)->real;
    return r->xCurrentTimeInt64(r, out);
}

} // namespace

FullDiskVfs::FullDiskVfs()
{
    // Registers SQLite's built-in file systems, so that there is a default to find.
    sqlite3_initialize();
    // A null name asks for the default. This has to come before our registration, or the layer
    // would find itself and forward in circles.
    _real = sqlite3_vfs_find(nullptr);
    auto own = std::make_unique<ShimVfs>();
    // Entries not set below stay null. The system call entries among them belong to version 3, and
    // the version 2 declared here keeps SQLite from using them.
    std::memset(&own->vfs, 0, sizeof own->vfs);
    own->real = _real;
    own->disk = this;
    sqlite3_vfs &vfs = own->vfs;
    vfs.iVersion = 2;
    // SQLite allocates this many bytes per file, so it must cover both parts: 16 bytes of ours and
    // 120 of the real file would make 136.
    vfs.szOsFile = int(sizeof(ShimFile)) + _real->szOsFile;
    vfs.mxPathname = _real->mxPathname;
    vfs.zName = "holvane-test-fulldisk";
    vfs.pAppData = own.get();
    vfs.xOpen = shimOpen;
    vfs.xDelete = shimDelete;
    vfs.xAccess = shimAccess;
    vfs.xFullPathname = shimFullPathname;
    vfs.xDlOpen = shimDlOpen;
    vfs.xDlError = shimDlError;
    vfs.xDlSym = shimDlSym;
    vfs.xDlClose = shimDlClose;
    vfs.xRandomness = shimRandomness;
    vfs.xSleep = shimSleep;
    vfs.xCurrentTime = shimCurrentTime;
    vfs.xGetLastError = shimGetLastError;
    vfs.xCurrentTimeInt64 = shimCurrentTimeInt64;
    // Ownership passes to the raw pointer here; the destructor gets the context back through
    // pAppData.
    _vfs = &own.release()->vfs;
    // The 1 makes it the default for databases opened from now on without a named file system.
    // Those already open keep the one they have.
    sqlite3_vfs_register(_vfs, 1);
}

FullDiskVfs::~FullDiskVfs()
{
    sqlite3_vfs_unregister(_vfs);
    // The real file system is the default again (unregistering leaves another one there).
    sqlite3_vfs_register(_real, 1);
    // Comes after unregistering, since SQLite's list points into this memory until then. It frees
    // _vfs as well, which is a part of it.
    delete static_cast<ShimVfs *>(_vfs->pAppData);
}

} // namespace Vyn::Test
