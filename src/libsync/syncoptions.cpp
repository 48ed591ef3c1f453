/*
 * Overrides sync settings from the environment without checking the chunk sizes against each
 * other, so verifyChunkSizes() has to run afterwards.
 */
#include "syncoptions.h"

#include "csync/vfs.h"
#include "localfilesystem.h"

#include <QtGlobal>

namespace Vyn {

namespace {
// Zero stands for unset, unparsable, overflowing or non-positive values, so callers can test the
// result directly.
qint64 positiveEnv(const char *name)
{
    bool ok = false;
    const qint64 value = qEnvironmentVariable(name).toLongLong(&ok);
    return ok && value > 0 ? value : 0;
}
} // namespace

SyncOptions::SyncOptions()
    : _fileSystem(LocalFileSystem::system())
{
}
SyncOptions::~SyncOptions() = default;

void SyncOptions::fillFromEnvironmentVariables()
{
    if (const auto v = positiveEnv("QUORRAL_CHUNK_SIZE"))
        _initialChunkSize = v;
    if (const auto v = positiveEnv("QUORRAL_MIN_CHUNK_SIZE"))
        _minChunkSize = v;
    if (const auto v = positiveEnv("QUORRAL_MAX_CHUNK_SIZE"))
        _maxChunkSize = v;
    if (const auto v = positiveEnv("QUORRAL_TARGET_CHUNK_UPLOAD_DURATION"))
        _targetChunkUploadDuration = std::chrono::milliseconds(v);
    // Capped while still 64-bit, so a huge value cannot overflow the int.
    if (const auto v = positiveEnv("QUORRAL_MAX_PARALLEL"))
        _parallelNetworkJobs = int(qMin<qint64>(v, 1000));
}

void SyncOptions::verifyChunkSizes()
{
    _minChunkSize = qMax<qint64>(1, _minChunkSize);
    // The minimum wins: with minimum 5000000 and maximum 3000000, the maximum becomes 5000000,
    // which gives qBound the ordered range it needs.
    _maxChunkSize = qMax(_minChunkSize, _maxChunkSize);
    _initialChunkSize = qBound(_minChunkSize, _initialChunkSize, _maxChunkSize);
}

} // namespace Vyn
