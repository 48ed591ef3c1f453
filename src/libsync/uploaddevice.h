#pragma once

#include "csync/filesystem.h"

#include <QFile>
#include <QIODevice>
#include <QPointer>

#include <optional>

namespace Vyn {

class BandwidthManager;

/**
 * A part of a local file, read as the network sends it: the body of an upload or of one chunk.
 * It is never held in memory as a whole.
 *
 * With a bandwidth manager, each read takes only what the upload limit allows; when nothing is
 * allowed the read gives no bytes, and readyRead() follows once the manager has a new quota, so
 * that the network layer goes on. The device can be read again from the start (the network
 * layer does that when it sends a request once more).
 */
class UploadDevice : public QIODevice
{
    Q_OBJECT
public:
    UploadDevice(const QString &path, qint64 start, qint64 length, BandwidthManager *bandwidth, QObject *parent = nullptr);

    /**
     * The file as it was examined before the upload (size, time, inode): open() refuses a file
     * that is not in that state any more, so that a file saved again in between is not sent
     * with the size, time and checksum of the version before (fileChanged() says so then).
     */
    void setExpectedState(const FileSystem::FileStat &state) { _expected = state; }
    /// Whether open() failed because the file is not as expected.
    [[nodiscard]] bool fileChanged() const { return _fileChanged; }

    /// Opens the file for reading; false with errorString() when it cannot be read, is not a
    /// regular file, or is not in the expected state.
    [[nodiscard]] bool open(QIODevice::OpenMode mode) override;
    void close() override;
    [[nodiscard]] qint64 size() const override { return _length; }
    [[nodiscard]] bool isSequential() const override { return false; }
    [[nodiscard]] bool atEnd() const override { return pos() >= _length; }
    bool seek(qint64 position) override;

    /**
     * Whether a reader on another thread may take this device's bytes from the file itself
     * (fileHandle() from fileStart() on) instead of through read(): only while no upload limit
     * applies, since only read() holds back for one. directReadChanged() says when that changes.
     */
    [[nodiscard]] bool directReadAllowed() const;
    /// The open file's descriptor; -1 when it is not open.
    [[nodiscard]] int fileHandle() const { return _file.handle(); }
    /// Where the device's first byte lies in the file.
    [[nodiscard]] qint64 fileStart() const { return _start; }

    /**
     * Opens @p file (its name set) for reading without waiting: opening a named pipe put in the
     * place of a file would hold the calling thread until some program writes to it. Anything
     * but a regular file (a pipe, a socket, a device) is refused; false with @p error then.
     */
    [[nodiscard]] static bool openRegularFile(QFile &file, QString *error);

Q_SIGNALS:
    /// directReadAllowed() may have changed: an upload limit was set or lifted.
    void directReadChanged();

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    void quotaAvailable();

    QFile _file;
    qint64 _start;
    qint64 _length;
    QPointer<BandwidthManager> _bandwidth;
    bool _choked = false; ///< a read gave nothing because of the limit
    std::optional<FileSystem::FileStat> _expected;
    bool _fileChanged = false;
};

} // namespace Vyn
