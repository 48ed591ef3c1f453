/*
 * Maps device positions onto the file by adding the offset; the file's own position decides how
 * much a read may still return.
 */
#include "filerange.h"

namespace Vyn::Test {

FileRange::FileRange(const QString &path, qint64 offset, qint64 size)
    : m_file(path)
    , m_offset(offset)
    , m_size(size)
{
}

FileRange::~FileRange() = default;

bool FileRange::open(OpenMode mode)
{
    if ((mode & QIODevice::WriteOnly) || m_offset < 0 || m_size < 0 || !m_file.open(QIODevice::ReadOnly)
        || m_file.size() < m_offset + m_size || !m_file.seek(m_offset)) {
        m_file.close();
        return false;
    }
    // Without QIODevice's read-ahead the file's position stays in step with the device's, which
    // readData() relies on.
    return QIODevice::open(mode | QIODevice::Unbuffered);
}

void FileRange::close()
{
    m_file.close();
    QIODevice::close();
}

bool FileRange::seek(qint64 pos)
{
    if (pos < 0 || pos > m_size || !m_file.seek(m_offset + pos)) {
        return false;
    }
    return QIODevice::seek(pos);
}

qint64 FileRange::readData(char *data, qint64 maxSize)
{
    // With offset 100, size 50 and the file at 130, 20 bytes are left.
    const qint64 left = m_size - (m_file.pos() - m_offset);
    if (left <= 0) {
        return 0;
    }
    return m_file.read(data, qMin(maxSize, left));
}

qint64 FileRange::writeData(const char *, qint64)
{
    return -1;
}

} // namespace Vyn::Test
