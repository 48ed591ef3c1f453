#pragma once

#include <QFile>
#include <QIODevice>

namespace Vyn::Test {

/**
 * Reads a stretch of a file, `size` bytes from `offset`, as a device of its own: position 0
 * is the stretch's first byte and it ends after its last, whatever follows in the file. Used
 * for bodies and chunks that lie inside a larger file.
 */
class FileRange : public QIODevice
{
public:
    FileRange(const QString &path, qint64 offset, qint64 size);
    ~FileRange() override;

    /// Opens the file for reading; false when it cannot be opened or is shorter than the stretch.
    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_size; }
    bool seek(qint64 pos) override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    QFile m_file;
    qint64 m_offset;
    qint64 m_size;
};

} // namespace Vyn::Test
