#pragma once

#include <QByteArray>

#include <deque>

namespace Vyn {

/**
 * Bytes in the order they came, kept in the pieces they came in: added at the back, taken from
 * the front into the caller's buffer. The bodies a libcurl transfer hands between its worker and
 * its reply (the response body on its way to the reader, the request body on its way to curl)
 * wait in one. Not thread-safe: whoever shares one guards it.
 */
class CurlByteQueue
{
public:
    /// Adds @p piece as it is, without copying it.
    void append(QByteArray piece);
    /// Adds @p size bytes from @p data, into the last piece while its capacity lasts; a new piece
    /// holds at least @p pieceSize bytes, so that many small additions make few pieces.
    void append(const char *data, qsizetype size, qsizetype pieceSize);
    /// Moves up to @p maxSize bytes from the front to @p data; the number moved.
    qsizetype take(char *data, qsizetype maxSize);
    /// Drops every byte.
    void clear();

    [[nodiscard]] qint64 size() const { return m_size; }
    [[nodiscard]] bool isEmpty() const { return m_size == 0; }

private:
    std::deque<QByteArray> m_pieces;
    qsizetype m_frontOffset = 0; ///< bytes of the front piece already taken
    qint64 m_size = 0;
};

} // namespace Vyn
