#pragma once

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>

// Theme icons recoloured to any colour. A null image or pixmap means failure.
namespace Vyn::Ui::IconUtils {

/// The icon in white on a dark or unknown background, in black on a light one.
[[nodiscard]] QPixmap pixmapForBackground(const QString &fileName, const QColor &backgroundColor);

/// Like createSvgImageWithCustomColor, cached by file name and colour (not by size).
[[nodiscard]] QPixmap createSvgPixmapWithCustomColorCached(const QString &fileName, const QColor &customColor,
    QSize *originalSize = nullptr, const QSize &requestedSize = {});

/// The theme icon @p fileName in @p customColor: a ready-coloured variant when the theme has one,
/// otherwise the base image recoloured. With a negative requested size, @p originalSize (when
/// given) holds the size to use.
[[nodiscard]] QImage createSvgImageWithCustomColor(const QString &fileName, const QColor &customColor,
    QSize *originalSize = nullptr, const QSize &requestedSize = {});

/// Renders the SVG at @p sourceSvgPath and fills what it covers with @p fillColor.
[[nodiscard]] QImage drawSvgWithCustomFillColor(const QString &sourceSvgPath, const QColor &fillColor,
    QSize *originalSize = nullptr, const QSize &requestedSize = {});

} // namespace Vyn::Ui::IconUtils
