/*
 * Scrolls a Flickable-like item by wheel, by arrow and page keys or by direct calls. An event
 * filter on the target turns each event into a pixel distance, and scrollBy() applies it through
 * the item's content properties, within the bounds of the content. The steps start from the
 * desktop's wheel setting and can be changed per axis. Switches decide whether wheel events
 * scroll, whether the target still receives them and whether keys are handled.
 */
#include "wheelhandler.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QStyleHints>
#include <QWheelEvent>

#include <algorithm>

namespace Vyn {

namespace {

// Pixels per scrolled line; a notch scrolls the desktop's number of lines.
constexpr qreal pixelsPerLine = 20;
// Qt's angle delta of one wheel notch.
constexpr qreal angleDeltaPerNotch = 120;

qreal defaultStepSize()
{
    // With the desktop set to 3 lines per notch this gives 3 * 20 = 60 pixels.
    return QGuiApplication::styleHints()->wheelScrollLines() * pixelsPerLine;
}

qreal realProperty(const QObject *object, const char *name)
{
    return object->property(name).toReal();
}

/// The new content position after moving by @p delta, kept between the content's start and
/// its end less the visible extent.
qreal clampedPosition(qreal position, qreal delta, qreal origin, qreal contentExtent, qreal visibleExtent)
{
    // The inner maximum covers content smaller than the view. Without it the upper bound would
    // fall below origin, and std::clamp requires its bounds in order.
    const qreal maximum = origin + std::max<qreal>(0, contentExtent - visibleExtent);
    // With origin 0, content 1000 and a view of 300, the maximum is 700: from 650 a delta of 120
    // stops at 700 instead of 770.
    return std::clamp(position + delta, origin, maximum);
}

} // namespace

WheelHandler::WheelHandler(QObject *parent)
    : QObject(parent)
    , _verticalStepSize(defaultStepSize())
    , _horizontalStepSize(defaultStepSize())
{
}

WheelHandler::~WheelHandler()
{
    if (_target)
        _target->removeEventFilter(this);
}

void WheelHandler::setTarget(QQuickItem *target)
{
    if (_target == target)
        return;
    // The previous item must lose the filter, or it would go on sending its events here.
    if (_target)
        _target->removeEventFilter(this);
    _target = target;
    if (_target)
        _target->installEventFilter(this);
    Q_EMIT targetChanged();
}

void WheelHandler::setVerticalStepSize(qreal stepSize)
{
    if (qFuzzyCompare(_verticalStepSize, stepSize))
        return;
    _verticalStepSize = stepSize;
    Q_EMIT verticalStepSizeChanged();
}

void WheelHandler::setHorizontalStepSize(qreal stepSize)
{
    if (qFuzzyCompare(_horizontalStepSize, stepSize))
        return;
    _horizontalStepSize = stepSize;
    Q_EMIT horizontalStepSizeChanged();
}

void WheelHandler::setScrollFlickableTarget(bool scroll)
{
    if (_scrollFlickableTarget == scroll)
        return;
    _scrollFlickableTarget = scroll;
    Q_EMIT scrollFlickableTargetChanged();
}

void WheelHandler::setBlockTargetWheel(bool block)
{
    if (_blockTargetWheel == block)
        return;
    _blockTargetWheel = block;
    Q_EMIT blockTargetWheelChanged();
}

void WheelHandler::setKeyNavigationEnabled(bool enabled)
{
    if (_keyNavigationEnabled == enabled)
        return;
    _keyNavigationEnabled = enabled;
    Q_EMIT keyNavigationEnabledChanged();
}

// A negative step size selects the configured step; the sign of the distance comes from the
// direction. Returns whether the content moved, as the other directions do.
bool WheelHandler::scrollUp(qreal stepSize)
{
    return scrollBy(0, -(stepSize < 0 ? _verticalStepSize : stepSize));
}

bool WheelHandler::scrollDown(qreal stepSize)
{
    return scrollBy(0, stepSize < 0 ? _verticalStepSize : stepSize);
}

bool WheelHandler::scrollLeft(qreal stepSize)
{
    return scrollBy(-(stepSize < 0 ? _horizontalStepSize : stepSize), 0);
}

bool WheelHandler::scrollRight(qreal stepSize)
{
    return scrollBy(stepSize < 0 ? _horizontalStepSize : stepSize, 0);
}

// Moves the content by pixels, positive meaning down or right. Each axis is clamped by itself, and
// the result is false without a target or when the content already rests at the edge.
bool WheelHandler::scrollBy(qreal dx, qreal dy)
{
    if (!_target)
        return false;
    bool moved = false;
    if (dy != 0) {
        // Position and extent are read by property name, so this file needs no access to the
        // Flickable class itself.
        const qreal position = realProperty(_target, "contentY");
        const qreal next = clampedPosition(position, dy, realProperty(_target, "originY"),
            realProperty(_target, "contentHeight"), _target->height());
        // Writing only a real change lets the return value tell movement from standing at the
        // edge.
        if (!qFuzzyCompare(position, next)) {
            _target->setProperty("contentY", next);
            moved = true;
        }
    }
    if (dx != 0) {
        const qreal position = realProperty(_target, "contentX");
        const qreal next = clampedPosition(position, dx, realProperty(_target, "originX"),
            realProperty(_target, "contentWidth"), _target->width());
        if (!qFuzzyCompare(position, next)) {
            _target->setProperty("contentX", next);
            moved = true;
        }
    }
    return moved;
}

bool WheelHandler::eventFilter(QObject *watched, QEvent *event)
{
    // Events of other objects are left to the base class.
    if (watched != _target)
        return QObject::eventFilter(watched, event);

    if (event->type() == QEvent::Wheel) {
        // With scrolling off, the event is either swallowed or passed on to the target, as
        // _blockTargetWheel says.
        if (!_scrollFlickableTarget)
            return _blockTargetWheel;
        const auto *wheel = static_cast<QWheelEvent *>(event);
        qreal dx = 0;
        qreal dy = 0;
        // Touchpads can report exact pixels, which are used as they are. Otherwise the angle is
        // scaled to notches: 120 with a step of 60 gives dy = -60. The sign is turned because a
        // positive delta means scrolling up, towards a smaller contentY.
        if (!wheel->pixelDelta().isNull()) {
            dx = -wheel->pixelDelta().x();
            dy = -wheel->pixelDelta().y();
        } else {
            dx = -wheel->angleDelta().x() / angleDeltaPerNotch * _horizontalStepSize;
            dy = -wheel->angleDelta().y() / angleDeltaPerNotch * _verticalStepSize;
        }
        // With Shift held, a vertical wheel scrolls sideways, as elsewhere on the desktop.
        if (wheel->modifiers() & Qt::ShiftModifier)
            std::swap(dx, dy);
        scrollBy(dx, dy);
        // The result of scrollBy() is not used here: a blocked wheel event stays blocked at the
        // edge too, so the target does not react to it.
        return _blockTargetWheel;
    }

    if (_keyNavigationEnabled && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // A page is the visible height, so paging down puts the first hidden row at the top unless
        // the end of the content is nearer.
        const qreal page = _target->height();
        switch (key->key()) {
        case Qt::Key_Up:
            // True consumes the key. At the edge the scroll returns false, so the key goes on to
            // the target.
            return scrollUp();
        case Qt::Key_Down:
            return scrollDown();
        case Qt::Key_Left:
            return scrollLeft();
        case Qt::Key_Right:
            return scrollRight();
        case Qt::Key_PageUp:
            return scrollUp(page);
        case Qt::Key_PageDown:
            return scrollDown(page);
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace Vyn
