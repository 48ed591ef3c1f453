/*
 * Reads a file on a thread of the global pool and brings progress and result back to the reader's
 * own thread. The worker writes into a mutex-guarded Shared state and queues at most one
 * takeNews() call at a time; takeNews() copies the state into the reader's members and emits the
 * signals. Both sides hold the state by shared pointer, so the worker can finish after the reader
 * is gone.
 */
#include "checksumreader.h"

#include "checksums.h"
#include "uploaddevice.h"

#include <QFile>
#include <QLoggingCategory>
#include <QThreadPool>

#include <atomic>
#include <mutex>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcChecksumReader, "holvane.sync.checksumreader", QtInfoMsg)
}

/// What the worker thread and the reader share; the reader takes the news on its own thread.
struct ChecksumReader::Shared
{
    std::mutex mutex;
    ChecksumReader *reader = nullptr; ///< null once the reader is gone
    std::atomic<bool> cancel = false;
    qint64 bytesRead = 0;
    bool done = false;
    QByteArray checksum;
    bool newsPosted = false;

    /// With the mutex held: has the reader take the news, once for all that came meanwhile.
    void postNewsLocked()
    {
        // While a call is queued, later pieces only update the numbers: three pieces read before
        // the event loop runs give one progress signal with the last total.
        if (!reader || std::exchange(newsPosted, true))
            return;
        QMetaObject::invokeMethod(
            reader, [reader = reader] { reader->takeNews(); }, Qt::QueuedConnection);
    }
};

ChecksumReader::ChecksumReader(const QString &path, const QByteArray &type, QObject *parent)
    : QObject(parent)
    , _path(path)
    , _type(type)
    , _shared(std::make_shared<Shared>())
{
    _shared->reader = this;
}

ChecksumReader::~ChecksumReader()
{
    // The lock makes the worker either finish queueing its call while the reader still exists or
    // find the null pointer afterwards.
    std::lock_guard lock(_shared->mutex);
    _shared->reader = nullptr; // news posted before are dropped with this object
    _shared->cancel = true;
}

QByteArray ChecksumReader::ofRegularFile(const QString &path, const QByteArray &type, const std::atomic<bool> *cancel,
                                         QString *error, const std::function<void(qint64)> &progress)
{
    QFile file(path);
    if (!UploadDevice::openRegularFile(file, error))
        return QByteArray();
    return Checksums::ofDevice(file, type, cancel, progress);
}

void ChecksumReader::start()
{
    // The job takes copies and never the reader itself, which may be deleted while the file is
    // being read.
    QThreadPool::globalInstance()->start([shared = _shared, path = _path, type = _type] {
        QString error;
        const QByteArray checksum = ofRegularFile(path, type, &shared->cancel, &error, [&shared](qint64 bytesRead) {
            std::lock_guard lock(shared->mutex);
            shared->bytesRead = bytesRead;
            shared->postNewsLocked();
        });
        if (!error.isEmpty())
            qCWarning(lcChecksumReader) << "Could not read" << path << "for its checksum:" << error;
        std::lock_guard lock(shared->mutex);
        shared->checksum = checksum;
        shared->done = true;
        shared->postNewsLocked();
    });
}

void ChecksumReader::takeNews()
{
    bool done = false;
    qint64 bytesRead = 0;
    {
        // The state is copied under the lock and the signals go out after it: a slot that deletes
        // the reader would otherwise lock the same mutex again in the destructor.
        std::lock_guard lock(_shared->mutex);
        // Cleared in the same locked step as the copy, so whatever the worker stores afterwards
        // queues a new call and no news is lost.
        _shared->newsPosted = false;
        done = _shared->done;
        bytesRead = _shared->bytesRead;
        if (done)
            _checksum = _shared->checksum;
    }
    if (_finished)
        return;
    if (bytesRead > _bytesRead) {
        _bytesRead = bytesRead;
        // The last piece and the result may arrive together; then bytesRead() is brought up to
        // date and only finished() is emitted.
        if (!done)
            Q_EMIT progress(_bytesRead);
    }
    if (done) {
        _finished = true;
        Q_EMIT finished(_checksum);
    }
}

} // namespace Vyn
