/*
 * Turns Qt images, raw image bytes, URLs and symbol names into images for the tray popup, and
 * works out the keys and pixel sizes for them. A URL is first read into a QImage and then copied
 * into a popup image, so the null image of a failed read passes through to the caller. Sizes in
 * points and in pixels are kept apart: a window's scale factor turns the one into the other, and
 * the cache key is built from pixels.
 */
#include "traypopupimageutils.h"

#include "accountstate.h"
#include "libsync/account.h"
#include "platform/popupkit/screen.h"

#include <QMimeDatabase>
#include <QPainter>
#include <QSvgRenderer>

#include <cstring>

namespace Vyn::Mac::TrayPopupImageUtils {

PopupKit::Image nsImageFromQImage(const QImage &image)
{
    if (image.isNull())
        return {};
    const double scale = image.devicePixelRatio() > 0 ? image.devicePixelRatio() : 1.0;
    // The copy below moves raw bytes, so the pixels first get the layout the representation is
    // created with: four channels of 8 bits, 32 bits per pixel, with the same row length.
    const QImage converted = image.convertToFormat(QImage::Format_RGBA8888);
    auto rep = PopupKit::BitmapImageRep::create(converted.width(), converted.height(), 8, 4, true, false,
        PopupKit::BitmapImageRep::ColorSpace::CalibratedRGB, converted.bytesPerLine(), 32);
    if (!rep || !rep->bitmapData())
        return {};
    std::memcpy(rep->bitmapData(), converted.constBits(), size_t(converted.bytesPerLine()) * size_t(converted.height()));
    // An image of 64 × 64 pixels with a ratio of 2 measures 32 × 32 points and keeps all its
    // pixels for a sharp display.
    const PopupKit::Size points{converted.width() / scale, converted.height() / scale};
    rep->setSize(points);
    PopupKit::Image result(points);
    result.addRepresentation(*rep);
    return result;
}

QImage qImageFromImageData(const QByteArray &data, const QSize &size)
{
    if (data.isEmpty())
        return {};
    // The type is found from the content, as the bytes come without a file name.
    const QMimeType mime = QMimeDatabase().mimeTypeForData(data);
    if (mime.isValid() && mime.inherits(QStringLiteral("image/svg+xml"))) {
        QSvgRenderer renderer(data);
        if (!renderer.isValid())
            return {};
        QImage image(size, QImage::Format_ARGB32);
        if (image.isNull())
            return {};
        // A new QImage holds undefined pixels, and the strips beside a drawing of another shape
        // are never painted.
        image.fill(Qt::transparent);
        // A 48 × 24 drawing in a 32 × 32 image becomes 32 × 16 and starts at (0, 8).
        const QSizeF drawn = QSizeF(renderer.defaultSize()).scaled(QSizeF(size), Qt::KeepAspectRatio);
        const QPointF offset((size.width() - drawn.width()) / 2, (size.height() - drawn.height()) / 2);
        QPainter painter(&image);
        renderer.render(&painter, QRectF(offset, drawn));
        return image;
    }
    const QImage image = QImage::fromData(data);
    if (!image.isNull() && size.width() >= 0 && size.height() >= 0)
        return image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

QImage qImageFromQUrl(const QUrl &url)
{
    if (url.isEmpty())
        return {};
    if (url.isLocalFile())
        return QImage(url.toLocalFile());
    // Qt opens resources by a path starting with ":", with names not percent-encoded:
    // "qrc:/a%20b.png" becomes ":/a b.png".
    if (url.scheme() == QLatin1String("qrc"))
        return QImage(QStringLiteral(":%1").arg(url.path(QUrl::FullyDecoded)));
    // QImage takes the text as a file name and does no network access.
    return QImage(url.toString());
}

PopupKit::Image nsImageFromQUrl(const QUrl &url)
{
    return nsImageFromQImage(qImageFromQUrl(url));
}

PopupKit::Image systemSymbolImage(const QString &name, double pointSize)
{
    PopupKit::Image symbol = PopupKit::Image::systemSymbol(name);
    // The replacement happens before the configuration, so it gets the same size and weight.
    if (symbol.isNull())
        symbol = PopupKit::Image::systemSymbol(QStringLiteral("doc"));
    return symbol.withSymbolConfiguration(PopupKit::SymbolConfiguration{pointSize, PopupKit::FontWeight::Regular});
}

QString remoteAppIconCacheKey(const AccountStatePtr &accountState, const QUrl &iconUrl, const QSize &pixelSize)
{
    // QUrl counts a relative URL as valid, hence the separate scheme test. A dimension of 0 is
    // accepted.
    if (!accountState || !accountState->account() || !iconUrl.isValid() || iconUrl.scheme().isEmpty()
        || pixelSize.width() < 0 || pixelSize.height() < 0) {
        return {};
    }
    // One call with all four values replaces the markers in a single pass, so a "%2F" inside the
    // URL is not mistaken for a marker.
    return QStringLiteral("%1:%2x%3:%4")
        .arg(accountState->account()->id(), QString::number(pixelSize.width()), QString::number(pixelSize.height()),
            iconUrl.toString());
}

double backingScaleFactorForWindow(const QWidget *window)
{
    // A factor that is not above 0 counts as unknown, so the result can be used as a divisor.
    if (const auto screen = PopupKit::Screen::screenOfWidget(window); screen && screen->backingScaleFactor() > 0)
        return screen->backingScaleFactor();
    if (const auto main = PopupKit::Screen::mainScreen(); main && main->backingScaleFactor() > 0)
        return main->backingScaleFactor();
    return 1.0;
}

QSize pixelSizeForPointSize(double pointSize, double scaleFactor)
{
    // Adding 0.5 before the cut rounds to the nearest pixel: 13 points at 1.5 give 19.5 and so 20
    // pixels, while 0.4 points at 1 give 0, which is raised to 1.
    int pixels = int(pointSize * scaleFactor + 0.5);
    if (pixels < 2)
        pixels = 1;
    return QSize(pixels, pixels);
}

} // namespace Vyn::Mac::TrayPopupImageUtils
