/*
 * Paints an on/off switch and leaves its state and input handling to QAbstractButton. Each paint
 * reads the checked, enabled and focus states afresh, centres the track in the widget and places
 * the knob from the track's rectangle. The two rectangle functions depend on their arguments and
 * the constants alone, so the geometry can be computed without a widget.
 */
#include "settingsswitch.h"

#include <QPainter>
#include <QPainterPath>

namespace Vyn {

namespace {

constexpr qreal trackWidth = 30.0;
constexpr qreal trackHeight = 16.0;
constexpr qreal trackRadius = 8.0;
constexpr qreal knobInset = 3.0;
constexpr qreal knobRadius = 5.0;
constexpr qreal shadowOffset = 0.6;
// One less than trackRadius, because the focus ring is inset by one pixel and its corners must
// follow the track's.
constexpr qreal focusRadius = 7.0;

} // namespace

SettingsSwitch::SettingsSwitch(QWidget *parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

SettingsSwitch::~SettingsSwitch() = default;

QSize SettingsSwitch::sizeHint() const
{
    return {int(trackWidth), int(trackHeight)};
}

QSize SettingsSwitch::minimumSizeHint() const
{
    return sizeHint();
}

QRectF SettingsSwitch::trackRect(const QSizeF &size)
{
    return {(size.width() - trackWidth) * 0.5, (size.height() - trackHeight) * 0.5, trackWidth, trackHeight};
}

// The knob keeps knobInset from the nearer end: with the track's left at 0, its centre is at 8
// when off (spanning 3 to 13) and at 30 - 3 - 5 = 22 when on (17 to 27).
QRectF SettingsSwitch::knobRect(const QRectF &track, bool checked)
{
    const qreal centreX = checked ? track.left() + trackWidth - knobInset - knobRadius : track.left() + trackRadius;
    const qreal centreY = track.top() + trackRadius;
    return {centreX - knobRadius, centreY - knobRadius, 2 * knobRadius, 2 * knobRadius};
}

void SettingsSwitch::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);

    const QRectF track = trackRect(QSizeF(size()));
    const bool checked = isChecked();

    QColor trackColor = checked ? QColor(0, 103, 158) : QColor(107, 107, 107);
    QColor knobColor(255, 255, 255);
    QColor shadowColor(0, 0, 0, 38);
    if (!isEnabled()) {
        trackColor.setAlphaF(checked ? 0.45F : 0.35F);
        knobColor.setAlphaF(0.8F);
        shadowColor.setAlphaF(0.08F);
    }

    painter.setPen(Qt::NoPen);
    painter.setBrush(trackColor);
    painter.drawRoundedRect(track, trackRadius, trackRadius, Qt::AbsoluteSize);

    const QRectF knob = knobRect(track, checked);
    painter.setBrush(shadowColor);
    painter.drawEllipse(knob.translated(0, shadowOffset));
    painter.setBrush(knobColor);
    painter.drawEllipse(knob);

    if (hasFocus()) {
        QColor focusColor = palette().color(QPalette::Highlight);
        focusColor.setAlphaF(0.35F);
        painter.setPen(QPen(focusColor, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.setBrush(Qt::NoBrush);
        // A 2-pixel pen reaches one pixel to either side of its path, so the inset keeps the ring
        // within the track; at the size hint the widget has no room beyond it.
        painter.drawRoundedRect(track.adjusted(1, 1, -1, -1), focusRadius, focusRadius, Qt::AbsoluteSize);
    }
}

} // namespace Vyn
