/*
 * Allocates a pixel buffer for the one accepted layout and copies it into a QImage on request.
 */
#include "bitmapimagerep.h"

namespace Vyn::PopupKit {

std::optional<BitmapImageRep> BitmapImageRep::create(int pixelsWide, int pixelsHigh, int bitsPerSample,
    int samplesPerPixel, bool hasAlpha, bool isPlanar, ColorSpace colorSpace, qsizetype bytesPerRow, int bitsPerPixel)
{
    // Rows may be padded but not short: 10 pixels need at least 40 bytes.
    Q_UNUSED(colorSpace)
    if (pixelsWide <= 0 || pixelsHigh <= 0 || bitsPerSample != 8 || samplesPerPixel != 4 || !hasAlpha || isPlanar
        || bitsPerPixel != 32 || bytesPerRow < qsizetype(pixelsWide) * 4) {
        return std::nullopt;
    }
    BitmapImageRep rep;
    rep._pixelsWide = pixelsWide;
    rep._pixelsHigh = pixelsHigh;
    rep._bytesPerRow = bytesPerRow;
    rep._data = QByteArray(bytesPerRow * pixelsHigh, '\0');
    rep._size = Size{double(pixelsWide), double(pixelsHigh)};
    return rep;
}

uchar *BitmapImageRep::bitmapData()
{
    return _data.isEmpty() ? nullptr : reinterpret_cast<uchar *>(_data.data());
}

const uchar *BitmapImageRep::bitmapData() const
{
    return _data.isEmpty() ? nullptr : reinterpret_cast<const uchar *>(_data.constData());
}

QImage BitmapImageRep::toQImage() const
{
    if (_data.isEmpty())
        return {};
    QImage image(reinterpret_cast<const uchar *>(_data.constData()), _pixelsWide, _pixelsHigh, _bytesPerRow,
        QImage::Format_RGBA8888);
    // The first image only borrows the buffer; the deep copy stays valid after this object changes
    // or is destroyed.
    QImage copy = image.copy();
    // 32 pixels over 16 points give a ratio of 2. A width of zero would divide by zero, so the
    // ratio stays 1.
    if (_size.width > 0)
        copy.setDevicePixelRatio(_pixelsWide / _size.width);
    return copy;
}

} // namespace Vyn::PopupKit
