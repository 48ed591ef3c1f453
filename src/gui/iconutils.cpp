/*
 * Turns theme SVG icons into images of a chosen colour. pixmapForBackground picks white or black
 * and goes through the pixmap cache, which on a miss calls createSvgImageWithCustomColor. That one
 * looks for a ready-coloured file first and otherwise hands a base SVG to
 * drawSvgWithCustomFillColor, which keeps only the icon's shape. A null result is passed up and is
 * not cached, so the next request tries again.
 */
#include "iconutils.h"

#include "libsync/theme.h"

#include <QFileInfo>
#include <QIcon>
#include <QLoggingCategory>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

namespace Vyn::Ui::IconUtils {

namespace {
Q_LOGGING_CATEGORY(lcIconUtils, "holvane.gui.iconutils", QtInfoMsg)

const QStringList &colorFolders()
{
    static const QStringList folders{QStringLiteral("black"), QStringLiteral("white"), QStringLiteral("colored")};
    return folders;
}

// Black and white map to their folder names. Another colour gives its hex text, such as "#ff0000",
// which is not in colorFolders(), so the caller goes on to recolour a base image.
QString colorFolderName(const QColor &color)
{
    const QString name = color.name(QColor::HexRgb).toLower();
    if (name == QLatin1StringView("#000000"))
        return QStringLiteral("black");
    if (name == QLatin1StringView("#ffffff"))
        return QStringLiteral("white");
    return name;
}
} // namespace

QPixmap pixmapForBackground(const QString &fileName, const QColor &backgroundColor)
{
    const QColor color = !backgroundColor.isValid() || Theme::isDarkColor(backgroundColor) ? QColor(Qt::white) : QColor(Qt::black);
    return createSvgPixmapWithCustomColorCached(fileName, color);
}

QPixmap createSvgPixmapWithCustomColorCached(const QString &fileName, const QColor &customColor, QSize *originalSize,
    const QSize &requestedSize)
{
    const QString cacheKey = fileName + QLatin1Char(',') + customColor.name();
    QPixmap cached;
    if (QPixmapCache::find(cacheKey, &cached)) {
        // A hit opens no SVG, so the size is reported as invalid instead of keeping the caller's
        // value.
        if (originalSize)
            *originalSize = QSize();
        return cached;
    }
    const QPixmap pixmap = QPixmap::fromImage(createSvgImageWithCustomColor(fileName, customColor, originalSize, requestedSize));
    if (!pixmap.isNull())
        QPixmapCache::insert(cacheKey, pixmap);
    return pixmap;
}

QImage createSvgImageWithCustomColor(const QString &fileName, const QColor &customColor, QSize *originalSize,
    const QSize &requestedSize)
{
    if (fileName.isEmpty() || !customColor.isValid()) {
        qCWarning(lcIconUtils) << "invalid fileName or customColor";
        return {};
    }

    QSize size = requestedSize;
    // A default QSize is (-1, -1), so leaving out the size makes originalSize an input here. It is
    // copied before the drawing step overwrites it.
    if ((size.width() < 0 || size.height() < 0) && originalSize)
        size = *originalSize;

    const QString root = Theme::instance()->themePrefix();
    const QString colorName = colorFolderName(customColor);
    if (colorFolders().contains(colorName)) {
        const QString ready = root + colorName + QLatin1Char('/') + fileName;
        if (QFileInfo::exists(ready)) {
            if (size.width() < 1 || size.height() < 1)
                return QImage(ready);
            return QIcon(ready).pixmap(size).toImage();
        }
    }

    // Whichever variant exists can serve as the base, since recolouring drops its colours and
    // keeps only its transparency.
    QString basePath = root + fileName;
    if (!QFileInfo::exists(basePath)) {
        basePath.clear();
        for (const QString &folder : colorFolders()) {
            const QString candidate = root + folder + QLatin1Char('/') + fileName;
            if (QFileInfo::exists(candidate)) {
                basePath = candidate;
                break;
            }
        }
    }
    if (basePath.isEmpty()) {
        qCWarning(lcIconUtils) << "Failed to find base SVG file for" << fileName;
        return {};
    }

    const QImage result = drawSvgWithCustomFillColor(basePath, customColor, originalSize, size);
    if (result.isNull())
        qCWarning(lcIconUtils) << "Failed to load pixmap for" << fileName;
    return result;
}

QImage drawSvgWithCustomFillColor(const QString &sourceSvgPath, const QColor &fillColor, QSize *originalSize,
    const QSize &requestedSize)
{
    QSvgRenderer renderer;
    if (!renderer.load(sourceSvgPath)) {
        qCWarning(lcIconUtils) << "Could no load initial SVG image";
        return {};
    }

    QSize size = requestedSize;
    // With (-1, -1) requested and an SVG of 16x16, the icon is drawn at 16x16.
    if (size.width() < 0 || size.height() < 1)
        size = renderer.defaultSize();
    if (size.width() < 0 || size.height() < 1)
        return {};

    if (originalSize)
        *originalSize = renderer.defaultSize();

    QImage rendered(size, QImage::Format_ARGB32);
    // A new QImage holds uninitialised memory, and stray alpha would show in the result.
    rendered.fill(Qt::transparent);
    {
        QPainter painter(&rendered);
        renderer.render(&painter);
    }

    QImage result(size, QImage::Format_ARGB32);
    result.fill(fillColor);
    {
        QPainter painter(&result);
        // DestinationIn keeps the fill colour and multiplies its alpha by the icon's: under an
        // opaque fill, icon alpha 128 gives the colour at alpha 128, and 0 gives full
        // transparency.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.drawImage(0, 0, rendered);
    }
    return result;
}

} // namespace Vyn::Ui::IconUtils
