#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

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
