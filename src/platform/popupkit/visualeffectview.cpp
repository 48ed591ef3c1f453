/*
 * Paints a filled, outlined rounded rectangle in place of View's background. The material,
 * blending mode and state are stored but do not affect the painting.
 */
#include "visualeffectview.h"

#include <QPainter>

namespace Vyn::PopupKit {

VisualEffectView::VisualEffectView(QWidget *parent)
    : View(parent)
{
}

void VisualEffectView::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen 1 wide covers half a unit on each side of its path, so the inset keeps the outline
    // inside the widget.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setBrush(Color::windowBackgroundColor().resolved(palette()));
    painter.setPen(QPen(Color::separatorColor().resolved(palette()), 1));
    const double radius = cornerRadius();
    painter.drawRoundedRect(bounds, radius, radius);
}

} // namespace Vyn::PopupKit
