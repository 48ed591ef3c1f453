#pragma once

#include <QByteArray>
#include <QCborMap>

namespace Vyn::Platform {

/**
 * The frames of a link: a 4-byte big-endian length, then that many bytes of CBOR holding one map.
 * The reader collects what a socket delivers and hands out whole frames; a frame longer than
 * maxFrameSize, nested deeper than maxDepth or not decoding to a map spoils the stream, and the
 * connection is dropped.
 */
class XpcFrameReader
{
public:
    static constexpr qsizetype maxFrameSize = 1024 * 1024;
    static constexpr int maxDepth = 8;

    enum class Result { NeedMore, Frame, Malformed, TooLarge };

    /// The frame that carries @p message.
    [[nodiscard]] static QByteArray encode(const QCborMap &message);

    void append(const QByteArray &data) { _buffer.append(data); }
    /// The next whole frame into @p message, when there is one.
    Result next(QCborMap *message);

private:
    QByteArray _buffer;
};

} // namespace Vyn::Platform
