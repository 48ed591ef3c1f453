/*
 * Loads symbols from SVG resources and renders them, or stored bitmaps, to a requested pixel size.
 * A symbol keeps its SVG source, so a new configuration only changes the stored size and weight,
 * and the outlines are drawn afresh in each render(). draw() turns a target rectangle into device
 * pixels, has render() produce and tint the picture, then paints it.
 */
#include "image.h"

#include <QColor>
#include <QFile>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>

#include <cmath>

// Q_INIT_RESOURCE declares an external function, so it has to be expanded outside any namespace;
// inside one it would refer to a function that does not exist.
static void initPopupKitSymbols()
{
    Q_INIT_RESOURCE(popupkitsymbols);
}

namespace Vyn::PopupKit {

namespace {

QByteArray symbolSource(const QString &name)
{
    // Registers the resources once, at the first lookup and before any symbol file is opened.
    static const bool initialised = [] {
        initPopupKitSymbols();
        return true;
    }();
    Q_UNUSED(initialised)
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return {};
    QFile file(QStringLiteral(":/popupkit/symbols/%1.svg").arg(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// A heavier weight draws the outlines with thicker strokes.
QByteArray withWeight(const QByteArray &svg, FontWeight weight)
{
    double factor = 1.0;
    switch (weight) {
    case FontWeight::Regular:
        return svg;
    case FontWeight::Medium:
        factor = 1.2;
        break;
    case FontWeight::Semibold:
        factor = 1.35;
        break;
    }
    static const QRegularExpression strokeWidth(QStringLiteral("stroke-width=\"([0-9.]+)\""));
    QString text = QString::fromUtf8(svg);
    QString result;
    qsizetype last = 0;
    // Copies the text between matches unchanged and rewrites each width: at Medium, 1.5 becomes
    // 1.8. Only widths written as double-quoted attributes match.
    for (auto it = strokeWidth.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        result += text.mid(last, match.capturedStart() - last);
        result += QStringLiteral("stroke-width=\"%1\"").arg(match.captured(1).toDouble() * factor);
        last = match.capturedEnd();
    }
    result += text.mid(last);
    return result.toUtf8();
}

} // namespace

Image::Image(const Size &size)
    : _size(size)
{
}

Image Image::systemSymbol(const QString &name)
{
    const QByteArray svg = symbolSource(name);
    if (svg.isEmpty())
        return {};
    Image image;
    image._symbolName = name;
    image._symbolSvg = svg;
    image._template = true;
    // Applying the default configuration gives the symbol its size, which would otherwise stay 0
    // by 0.
    return image.withSymbolConfiguration(SymbolConfiguration());
}

Image Image::withSymbolConfiguration(const SymbolConfiguration &configuration) const
{
    if (_symbolSvg.isEmpty())
        return *this;
    Image image = *this;
    image._symbolConfiguration = configuration;
    QSvgRenderer renderer(_symbolSvg);
    const QSizeF box = renderer.viewBoxF().size();
    const double height = configuration.pointSize;
    // The point size sets the height and the view box the proportions: a 20 by 10 box at 13 points
    // becomes 26 by 13. A box without height falls back to a square.
    const double width = box.height() > 0 ? height * box.width() / box.height() : height;
    image._size = Size{width, height};
    return image;
}

bool Image::isNull() const
{
    // The size plays no part: an image given only a size is still null.
    return _representations.isEmpty() && _symbolSvg.isEmpty();
}

Image Image::templateCopy() const
{
    Image copy = *this;
    copy._template = true;
    return copy;
}

void Image::addRepresentation(const BitmapImageRep &representation)
{
    _representations.append(representation);
}

QImage Image::render(const QSize &pixelSize, const QColor &tint) const
{
    // Also guarantees that the bitmap branch below finds at least one representation, so best is
    // set before it is used.
    if (isNull() || pixelSize.isEmpty())
        return {};

    QImage result;
    if (!_symbolSvg.isEmpty()) {
        result = QImage(pixelSize, QImage::Format_ARGB32_Premultiplied);
        result.fill(Qt::transparent);
        QSvgRenderer renderer(withWeight(_symbolSvg, _symbolConfiguration.weight));
        QPainter painter(&result);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixelSize)));
    } else {
        // The representation with the most pixels gives the sharpest result at any size.
        const BitmapImageRep *best = nullptr;
        for (const auto &rep : _representations) {
            // The products are taken in 64 bits so that large bitmaps cannot overflow an int; on a
            // tie the earlier one stays.
            if (!best || qint64(rep.pixelsWide()) * rep.pixelsHigh() > qint64(best->pixelsWide()) * best->pixelsHigh())
                best = &rep;
        }
        QImage source = best->toQImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        source.setDevicePixelRatio(1);
        result = source.size() == pixelSize
            ? source
            : source.scaled(pixelSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }

    if (_template && tint.isValid()) {
        QPainter painter(&result);
        // SourceIn replaces the colours but keeps the shape, multiplying the alphas: a
        // half-covered pixel under a tint of alpha 0.8 ends at 0.4.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(result.rect(), tint);
    }
    return result;
}

void Image::draw(QPainter *painter, const QRectF &target, const QColor &tint) const
{
    if (isNull() || target.isEmpty())
        return;
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // A 16 by 16 target at ratio 2 is rendered at 32 by 32. The lower bound keeps a target that
    // rounds to 0 from giving an empty image.
    const QSize pixels(std::max(1, int(std::lround(target.width() * ratio))),
        std::max(1, int(std::lround(target.height() * ratio))));
    QImage image = render(pixels, tint);
    image.setDevicePixelRatio(ratio);
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, image);
    painter->restore();
}

} // namespace Vyn::PopupKit
