#include "uploaddevice.h"

#include "bandwidthmanager.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vyn {

UploadDevice::UploadDevice(const QString &path, qint64 start, qint64 length, BandwidthManager *bandwidth, QObject *parent)
    : QIODevice(parent)
    , _file(path)
    , _start(start)
    , _length(length)
    , _bandwidth(bandwidth)
{
    if (_bandwidth) {
        connect(_bandwidth, &BandwidthManager::uploadQuotaAvailable, this, &UploadDevice::quotaAvailable);
        connect(_bandwidth, &BandwidthManager::limitsChanged, this, &UploadDevice::directReadChanged);
    }
}

bool UploadDevice::directReadAllowed() const
{
    // An automatic limit counts what passes too: only "no limit" leaves read() out.
    return !_bandwidth || _bandwidth->uploadLimit() == 0;
}

bool UploadDevice::open(QIODevice::OpenMode mode)
{
    if (mode & QIODevice::WriteOnly)
        return false;
    QString error;
    if (!openRegularFile(_file, &error)) {
        setErrorString(error);
        return false;
    }
    // Looked at through the open file: what is read from now on is this file.
    if (_expected && !FileSystem::fileStatAt(_file.handle(), "").sameState(*_expected)) {
        _fileChanged = true;
        setErrorString(tr("The file changed since it was examined."));
        _file.close();
        return false;
    }
    if (!_file.seek(_start)) {
        setErrorString(_file.errorString());
        _file.close();
        return false;
    }
    return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

bool UploadDevice::openRegularFile(QFile &file, QString *error)
{
    // Without O_NONBLOCK, open() of a named pipe waits for a writer; a regular file ignores it.
    const int fd = ::open(QFile::encodeName(file.fileName()).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        *error = qt_error_string(errno);
        return false;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        *error = tr("It is not a regular file but a named pipe, a socket or a device.");
        return false;
    }
    if (const int flags = ::fcntl(fd, F_GETFL); flags != -1)
        (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        *error = file.errorString();
        ::close(fd);
        return false;
    }
    return true;
}

void UploadDevice::close()
{
    _file.close();
    QIODevice::close();
}

bool UploadDevice::seek(qint64 position)
{
    if (position < 0 || position > _length || !_file.seek(_start + position))
        return false;
    return QIODevice::seek(position);
}

qint64 UploadDevice::readData(char *data, qint64 maxSize)
{
    qint64 wanted = qMin(maxSize, _length - pos());
    if (wanted <= 0)
        return -1; // the end: the network layer stops reading
    if (_bandwidth) {
        wanted = _bandwidth->takeUpload(wanted);
        if (wanted == 0) {
            _choked = true;
            return 0;
        }
    }
    const qint64 read = _file.read(data, wanted);
    if (read < 0)
        setErrorString(_file.errorString());
    // A file that became shorter ends the body early; the server then refuses it for its length.
    return read == 0 ? -1 : read;
}

void UploadDevice::quotaAvailable()
{
    if (!_choked)
        return;
    _choked = false;
    Q_EMIT readyRead();
}

} // namespace Vyn
