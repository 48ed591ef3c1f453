/*
 * Draws a push button entirely by itself from the palette and sizes it from its text, with the
 * control size choosing height and corner radius.
 */
#include "button.h"

#include "color.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace Vyn::PopupKit {

namespace {
constexpr int regularHeight = 24;
constexpr int smallHeight = 20;
constexpr int horizontalPadding = 10;
} // namespace

Button::Button(const QString &title, QWidget *parent)
    : QPushButton(title, parent)
{
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Button::setBezelStyle(BezelStyle style)
{
    _bezelStyle = style;
    update();
}

void Button::setControlSize(ControlSize size)
{
    _controlSize = size;
    // The height depends on the control size, so the layout must ask for the size hint again.
    updateGeometry();
    update();
}

QSize Button::sizeHint() const
{
    const double textWidth = QFontMetricsF(font()).horizontalAdvance(text());
    // Rounded up so that the text is not cut: 41.2 becomes 42, plus 20 of padding gives 62.
    return QSize(int(std::ceil(textWidth)) + 2 * horizontalPadding,
        _controlSize == ControlSize::Small ? smallHeight : regularHeight);
}

QSize Button::minimumSizeHint() const
{
    return sizeHint();
}

void Button::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette pal = palette();
    // The pen is 1 wide and centred on the outline; the half-unit inset keeps the whole stroke
    // inside the widget.
    const QRectF bezel = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = _controlSize == ControlSize::Small ? 5 : 6;

    QColor fill = pal.color(QPalette::Button);
    // Pressed is tested first, since a pressed button is usually under the mouse too.
    if (isDown())
        fill = fill.darker(115);
    else if (underMouse())
        fill = fill.lighter(106);
    painter.setBrush(fill);
    painter.setPen(QPen(Color::separatorColor().resolved(pal).darker(110), 1));
    painter.drawRoundedRect(bezel, radius, radius);

    painter.setFont(font());
    painter.setPen(isEnabled() ? pal.color(QPalette::ButtonText) : Color::tertiaryLabelColor().resolved(pal));
    painter.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace Vyn::PopupKit
