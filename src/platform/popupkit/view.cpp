/*
 * Turns Qt's widget events into the few hooks that subclasses override, and paints the background.
 * Resize, show and layoutIfNeeded() all meet in runLayout(), which calls layoutSubviews() before
 * the owner's handler, so the handler has the last word on placement.
 */
#include "view.h"

#include "screen.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace Vyn::PopupKit {

View::View(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground, false);
    setAutoFillBackground(false);
}

void View::setBackgroundColor(const Color &color)
{
    if (_backgroundColor == color)
        return;
    _backgroundColor = color;
    update();
}

void View::setCornerRadius(double radius)
{
    if (_cornerRadius == radius)
        return;
    _cornerRadius = radius;
    update();
}

void View::pinSubview(QWidget *subview)
{
    // A widget holds one layout, so the first pin creates it and later pins reuse it.
    auto *pinLayout = qobject_cast<QVBoxLayout *>(QWidget::layout());
    if (!pinLayout) {
        pinLayout = new QVBoxLayout(this);
        pinLayout->setContentsMargins(0, 0, 0, 0);
        pinLayout->setSpacing(0);
    }
    pinLayout->addWidget(subview);
}

void View::removeFromSuperview()
{
    hide();
    setParent(nullptr);
    // Deferred deletion lets a view remove itself from within its own event handler.
    deleteLater();
}

Rect View::screenFrame() const
{
    return Screen::rectOfWidget(this);
}

void View::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    // Set before the hook runs, so that isMouseInside() is already right inside it.
    _mouseInside = true;
    mouseEntered();
}

void View::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    _mouseInside = false;
    mouseExited();
}

void View::mousePressEvent(QMouseEvent *event)
{
    // An ignored press goes on to the parent view.
    event->setAccepted(_takesClicks);
}

void View::mouseReleaseEvent(QMouseEvent *event)
{
    event->setAccepted(_takesClicks);
    // Qt sends the release to the widget that took the press, even when the pointer has since
    // moved off it, hence the bounds test.
    if (_takesClicks && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        mouseUp();
}

void View::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    runLayout();
}

void View::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Subviews added before the view is shown get placed even if no resize follows.
    runLayout();
}

void View::runLayout()
{
    layoutSubviews();
    if (_layoutHandler)
        _layoutHandler();
}

void View::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
    if (_backgroundColor.isClear())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Resolved at each paint, against the palette in force at that moment.
    painter.setBrush(_backgroundColor.resolved(palette()));
    if (_cornerRadius > 0)
        painter.drawRoundedRect(QRectF(rect()), _cornerRadius, _cornerRadius);
    else
        painter.drawRect(rect());
}

} // namespace Vyn::PopupKit
