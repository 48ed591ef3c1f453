/*
 * Splits an image id into a file name and an optional colour, checks both, and leaves the drawing
 * to IconUtils. An id it cannot use gives a null image and a warning.
 */
#include "svgimageprovider.h"

#include "iconutils.h"

#include <QLoggingCategory>

namespace Vyn::Ui {

namespace {
Q_LOGGING_CATEGORY(lcSvgImageProvider, "holvane.gui.svgimageprovider", QtInfoMsg)

// The size of an icon asked for without one.
constexpr QSize defaultSize(64, 64);
} // namespace

SvgImageProvider::SvgImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

QImage SvgImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    // Empty parts are dropped, so "/a.svg//red" gives "a.svg" and "red", and "a.svg/" counts as
    // having no colour. Parts after the second are ignored.
    const QStringList segments = id.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segments.isEmpty()) {
        qCWarning(lcSvgImageProvider) << "Image id is incorrect!";
        return {};
    }

    const QColor color = segments.size() < 2 ? QColor(Qt::black) : QColor::fromString(segments.at(1));
    if (segments.first().isEmpty() || !color.isValid()) {
        qCWarning(lcSvgImageProvider) << "Image id is incorrect!";
        return {};
    }

    // Only a size without a positive width and height is replaced, by 64x64; a null pointer is
    // passed on as it is.
    if (size && (size->width() < 1 || size->height() < 1))
        *size = defaultSize;
    return IconUtils::createSvgImageWithCustomColor(segments.first(), color, size, requestedSize);
}

} // namespace Vyn::Ui
