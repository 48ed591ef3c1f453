#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace Vyn {

/**
 * Works out the checksum of a local file on a worker thread and tells, as it goes, how much of the
 * file it has read, so that another reader of the same file can follow close behind it: the file
 * then comes from the disk once for both.
 *
 * Ends with exactly one finished(), never inside start(), with the checksum ("TYPE:hex"), empty
 * when the file could not be read or the type is not known. Deleting the object stops the work
 * early and emits nothing more.
 */
class ChecksumReader : public QObject
{
    Q_OBJECT
public:
    ChecksumReader(const QString &path, const QByteArray &type, QObject *parent = nullptr);
    ~ChecksumReader() override;

    /**
     * The checksum ("TYPE:hex") of the regular file at @p path, read on the calling thread;
     * empty, with @p error set when the file could not be opened, or when the type is unknown or
     * @p cancel was set. The file is opened without waiting: a named pipe put in its place gives
     * no checksum instead of holding the thread. @p progress hears how many bytes were read.
     */
    [[nodiscard]] static QByteArray ofRegularFile(const QString &path, const QByteArray &type,
                                                  const std::atomic<bool> *cancel, QString *error,
                                                  const std::function<void(qint64 bytesRead)> &progress = {});

    void start();
    /// The bytes read so far, from the start of the file.
    [[nodiscard]] qint64 bytesRead() const { return _bytesRead; }
    [[nodiscard]] bool isFinished() const { return _finished; }
    /// The checksum, once finished.
    [[nodiscard]] QByteArray checksum() const { return _checksum; }

Q_SIGNALS:
    void progress(qint64 bytesRead);
    void finished(const QByteArray &checksum);

private:
    struct Shared;

    void takeNews();

    QString _path;
    QByteArray _type;
    std::shared_ptr<Shared> _shared;
    qint64 _bytesRead = 0;
    QByteArray _checksum;
    bool _finished = false;
};

} // namespace Vyn
