/*
 * Wraps messages for a byte stream and takes them apart again. next() works on the front of the
 * buffer that append() fills: it waits for the header, judges the announced length, waits for the
 * payload, removes the frame and only then checks and decodes it. A call yields at most one frame,
 * so a caller repeats it until it answers NeedMore or an error.
 */
#include "xpcframereader.h"

#include <QCborStreamReader>
#include <QCborValue>
#include <QtEndian>

namespace Vyn::Platform {

namespace {
constexpr qsizetype xpcFrameHeaderSize = 4;

// Walks the encoded value without building it, so that a deeply nested frame is refused before
// the decoder recurses into it. Tags are not part of any message.
bool xpcFrameIsShallow(const QByteArray &payload)
{
    QCborStreamReader reader(payload);
    int depth = 0;
    do {
        if (reader.lastError() != QCborError::NoError)
            return false;
        if (depth > 0 && !reader.hasNext()) {
            if (!reader.leaveContainer())
                return false;
            --depth;
        } else if (reader.isArray() || reader.isMap()) {
            // The outermost container counts as depth 1, so eight nested ones pass and a ninth is
            // refused before it is entered.
            if (++depth > XpcFrameReader::maxDepth || !reader.enterContainer())
                return false;
        } else if (reader.isTag() || reader.isInvalid() || !reader.next()) {
            return false;
        }
    } while (depth > 0);
    // Bytes after the first value leave the offset short of the payload's size, so trailing data
    // is refused.
    return reader.lastError() == QCborError::NoError && reader.currentOffset() == payload.size();
}
} // namespace

QByteArray XpcFrameReader::encode(const QCborMap &message)
{
    const QByteArray payload = message.toCborValue().toCbor();
    QByteArray frame(xpcFrameHeaderSize, Qt::Uninitialized);
    // A payload of 300 bytes gets the header 00 00 01 2C.
    qToBigEndian(static_cast<quint32>(payload.size()), frame.data());
    return frame + payload;
}

XpcFrameReader::Result XpcFrameReader::next(QCborMap *message)
{
    if (_buffer.size() < xpcFrameHeaderSize)
        return Result::NeedMore;
    const auto length = static_cast<qsizetype>(qFromBigEndian<quint32>(_buffer.constData()));
    // Judged before the payload has arrived, so that nobody waits for an oversized frame. The
    // header stays in the buffer, and further calls answer TooLarge again.
    if (length > maxFrameSize)
        return Result::TooLarge;
    if (_buffer.size() < xpcFrameHeaderSize + length)
        return Result::NeedMore;
    const QByteArray payload = _buffer.mid(xpcFrameHeaderSize, length);
    _buffer.remove(0, xpcFrameHeaderSize + length);
    if (!xpcFrameIsShallow(payload))
        return Result::Malformed;
    QCborParserError error;
    const QCborValue value = QCborValue::fromCbor(payload, &error);
    if (error.error != QCborError::NoError || !value.isMap())
        return Result::Malformed;
    *message = value.toMap();
    return Result::Frame;
}

} // namespace Vyn::Platform
