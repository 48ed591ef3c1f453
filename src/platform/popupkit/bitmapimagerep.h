#pragma once

#include "geometry.h"

#include <QByteArray>
#include <QImage>

#include <optional>

namespace Vyn::PopupKit {

/**
 * One bitmap of an Image: pixels in a buffer of its own, described by its sample layout, with a
 * size in points (the pixel size divided by its scale).
 *
 * Only the layout the popup code uses is supported: 8 bits per sample, 4 samples per pixel with
 * alpha last (R, G, B, A, straight alpha), interleaved, 32 bits per pixel, in an RGB colour space.
 */
class BitmapImageRep
{
public:
    enum class ColorSpace { CalibratedRGB, DeviceRGB };

    /// A representation with a zeroed buffer of bytesPerRow × pixelsHigh bytes; none for a layout
    /// that is not supported, an empty size or rows shorter than a pixel row.
    [[nodiscard]] static std::optional<BitmapImageRep> create(int pixelsWide, int pixelsHigh, int bitsPerSample,
        int samplesPerPixel, bool hasAlpha, bool isPlanar, ColorSpace colorSpace, qsizetype bytesPerRow,
        int bitsPerPixel);

    [[nodiscard]] int pixelsWide() const { return _pixelsWide; }
    [[nodiscard]] int pixelsHigh() const { return _pixelsHigh; }
    [[nodiscard]] qsizetype bytesPerRow() const { return _bytesPerRow; }
    /// The pixel buffer, bytesPerRow() × pixelsHigh() bytes; null when there is none.
    [[nodiscard]] uchar *bitmapData();
    [[nodiscard]] const uchar *bitmapData() const;

    [[nodiscard]] Size size() const { return _size; }
    void setSize(const Size &size) { _size = size; }

    /// The pixels as a QImage whose device pixel ratio is pixels per point.
    [[nodiscard]] QImage toQImage() const;

private:
    BitmapImageRep() = default;

    int _pixelsWide = 0;
    int _pixelsHigh = 0;
    qsizetype _bytesPerRow = 0;
    QByteArray _data;
    Size _size;
};

} // namespace Vyn::PopupKit
