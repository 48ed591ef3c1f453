/*
 * Fills its own bounds with the separator colour, over whatever background View paints first.
 */
#include "separator.h"

#include <QPainter>

namespace Vyn::PopupKit {

Separator::Separator(QWidget *parent)
    : View(parent)
{
    setFixedHeight(lineHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize Separator::sizeHint() const
{
    // The zero width keeps a line from widening a stack's fitting size.
    return QSize(0, lineHeight);
}

void Separator::paintEvent(QPaintEvent *event)
{
    View::paintEvent(event);
    QPainter painter(this);
    painter.fillRect(rect(), Color::separatorColor().resolved(palette()));
}

} // namespace Vyn::PopupKit
