/*
 * Keeps the pieces, the offset into the front piece and the total size in step, so that partly
 * read pieces need no moving of bytes.
 */
#include "curlbytequeue.h"

#include <algorithm>
#include <cstring>

namespace Vyn {

void CurlByteQueue::append(QByteArray piece)
{
    if (piece.isEmpty())
        return;
    m_size += piece.size();
    m_pieces.push_back(std::move(piece));
}

void CurlByteQueue::append(const char *data, qsizetype size, qsizetype pieceSize)
{
    if (size <= 0)
        return;
    // A piece that would have to grow is left alone and a new one started, so bytes already stored
    // are not reallocated.
    if (m_pieces.empty() || m_pieces.back().size() + size > m_pieces.back().capacity()) {
        QByteArray piece;
        piece.reserve(std::max(size, pieceSize));
        m_pieces.push_back(std::move(piece));
    }
    m_pieces.back().append(data, size);
    m_size += size;
}

qsizetype CurlByteQueue::take(char *data, qsizetype maxSize)
{
    qsizetype copied = 0;
    while (copied < maxSize && !m_pieces.empty()) {
        const QByteArray &front = m_pieces.front();
        // With 10 bytes in front, 4 of them taken, and 20 wanted, this copies 6, drops the piece
        // and goes on with the next.
        const qsizetype part = std::min(maxSize - copied, front.size() - m_frontOffset);
        std::memcpy(data + copied, front.constData() + m_frontOffset, size_t(part));
        copied += part;
        m_frontOffset += part;
        if (m_frontOffset == front.size()) {
            m_pieces.pop_front();
            m_frontOffset = 0;
        }
    }
    m_size -= copied;
    return copied;
}

void CurlByteQueue::clear()
{
    m_pieces.clear();
    m_frontOffset = 0;
    m_size = 0;
}

} // namespace Vyn
