/*
 * Paints an image within the view's bounds, in a rectangle that imageRect() works out anew at each
 * paint from the scaling mode and the image's size in points. The setters therefore only store a
 * value and request a repaint.
 */
#include "imageview.h"

#include <QPainter>
#include <QPainterPath>

namespace Vyn::PopupKit {

ImageView::ImageView(QWidget *parent)
    : View(parent)
{
}

void ImageView::setImage(const Image &image)
{
    _image = image;
    update();
}

void ImageView::setImageScaling(ImageScaling scaling)
{
    _scaling = scaling;
    update();
}

void ImageView::setContentTintColor(const std::optional<Color> &color)
{
    _tint = color;
    update();
}

QRectF ImageView::imageRect() const
{
    const QRectF bounds(rect());
    const Size size = _image.size();
    if (_image.isNull() || size.width <= 0 || size.height <= 0)
        return bounds;
    QSizeF drawn(size.width, size.height);
    switch (_scaling) {
    case ImageScaling::AxesIndependently:
        return bounds;
    case ImageScaling::None:
        break;
    case ImageScaling::ProportionallyDown:
        // Shrinks only when a side is too long: 40 by 20 in a 20 by 20 view becomes 20 by 10,
        // placed 5 from the top.
        if (drawn.width() > bounds.width() || drawn.height() > bounds.height())
            drawn.scale(bounds.size(), Qt::KeepAspectRatio);
        break;
    case ImageScaling::ProportionallyUpOrDown:
        drawn.scale(bounds.size(), Qt::KeepAspectRatio);
        break;
    }
    return QRectF(bounds.x() + (bounds.width() - drawn.width()) / 2, bounds.y() + (bounds.height() - drawn.height()) / 2,
        drawn.width(), drawn.height());
}

void ImageView::paintEvent(QPaintEvent *event)
{
    View::paintEvent(event);
    if (_image.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (cornerRadius() > 0) {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), cornerRadius(), cornerRadius());
        painter.setClipPath(clip);
    }
    // The tint stays invalid for an image that is no template, which makes render() keep its own
    // colours.
    QColor tint;
    if (_image.isTemplate())
        tint = _tint.value_or(Color::labelColor()).resolved(palette());
    _image.draw(&painter, imageRect(), tint);
}

} // namespace Vyn::PopupKit
