#pragma once

#include <QSharedPointer>
#include <QString>

#include <chrono>

namespace Vyn {

class LocalFileSystem;
class Vfs;

/**
 * The settings of one sync run. The folder builds a fresh set before every run and hands
 * it to the engine by value; the plug-in reference keeps the virtual-files plug-in alive
 * while a run uses it.
 */
class SyncOptions
{
public:
    SyncOptions();
    ~SyncOptions();

    /// Folders bigger than this many bytes need the user's confirmation; -1 for no limit.
    [[nodiscard]] qint64 newBigFolderSizeLimit() const { return _newBigFolderSizeLimit; }
    void setNewBigFolderSizeLimit(qint64 bytes) { _newBigFolderSizeLimit = bytes; }

    /// Whether folders on external storage need the user's confirmation.
    [[nodiscard]] bool confirmExternalStorage() const { return _confirmExternalStorage; }
    void setConfirmExternalStorage(bool confirm) { _confirmExternalStorage = confirm; }

    /// Whether files deleted on the server go to the local trash instead of being deleted.
    [[nodiscard]] bool moveFilesToTrash() const { return _moveFilesToTrash; }
    void setMoveFilesToTrash(bool move) { _moveFilesToTrash = move; }

    [[nodiscard]] QSharedPointer<Vfs> vfs() const { return _vfs; }
    void setVfs(const QSharedPointer<Vfs> &vfs) { _vfs = vfs; }

    /// What the run does on the local disk through: the system's file system unless set (tests
    /// set one that fails on purpose).
    [[nodiscard]] QSharedPointer<const LocalFileSystem> fileSystem() const { return _fileSystem; }
    void setFileSystem(const QSharedPointer<const LocalFileSystem> &fileSystem) { _fileSystem = fileSystem; }

    [[nodiscard]] int parallelNetworkJobs() const { return _parallelNetworkJobs; }
    void setParallelNetworkJobs(int jobs) { _parallelNetworkJobs = jobs; }

    /// Chunk sizes of uploads, in bytes.
    [[nodiscard]] qint64 initialChunkSize() const { return _initialChunkSize; }
    void setInitialChunkSize(qint64 bytes) { _initialChunkSize = bytes; }
    [[nodiscard]] qint64 minChunkSize() const { return _minChunkSize; }
    void setMinChunkSize(qint64 bytes) { _minChunkSize = bytes; }
    [[nodiscard]] qint64 maxChunkSize() const { return _maxChunkSize; }
    void setMaxChunkSize(qint64 bytes) { _maxChunkSize = bytes; }

    /// How long one chunk upload should take; chunk sizes adapt to it. Zero keeps sizes fixed.
    [[nodiscard]] std::chrono::milliseconds targetChunkUploadDuration() const { return _targetChunkUploadDuration; }
    void setTargetChunkUploadDuration(std::chrono::milliseconds d) { _targetChunkUploadDuration = d; }

    /**
     * Overrides values from the environment: "QUORRAL_CHUNK_SIZE", "QUORRAL_MIN_CHUNK_SIZE",
     * "QUORRAL_MAX_CHUNK_SIZE" (bytes), "QUORRAL_TARGET_CHUNK_UPLOAD_DURATION" (ms) and
     * "QUORRAL_MAX_PARALLEL" (jobs). Values that are not positive numbers are ignored.
     */
    void fillFromEnvironmentVariables();
    /// Brings the chunk sizes in order: minimum ≤ initial ≤ maximum.
    void verifyChunkSizes();

private:
    qint64 _newBigFolderSizeLimit = -1;
    bool _confirmExternalStorage = false;
    bool _moveFilesToTrash = false;
    QSharedPointer<Vfs> _vfs;
    QSharedPointer<const LocalFileSystem> _fileSystem;
    int _parallelNetworkJobs = 6;
    qint64 _initialChunkSize = 10 * 1000 * 1000;
    qint64 _minChunkSize = 5 * 1000 * 1000;
    qint64 _maxChunkSize = 5 * 1000 * 1000 * 1000LL;
    std::chrono::milliseconds _targetChunkUploadDuration = std::chrono::minutes(1);
};

} // namespace Vyn
