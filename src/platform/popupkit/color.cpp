/*
 * Holds colours as fixed values or palette roles and turns them into a QColor only on resolving.
 * The label and separator roles fade the palette's window text colour, by an amount that depends
 * on whether the palette is dark.
 */
#include "color.h"

#include "application.h"

#include <QGuiApplication>
#include <QPalette>

namespace Vyn::PopupKit {

Color Color::fromQColor(const QColor &color)
{
    Color c;
    c._fixed = color;
    return c;
}

Color Color::white(double alpha)
{
    QColor color(Qt::white);
    color.setAlphaF(float(alpha));
    return fromQColor(color);
}

Color Color::black(double alpha)
{
    QColor color(Qt::black);
    color.setAlphaF(float(alpha));
    return fromQColor(color);
}

Color Color::withAlphaComponent(double alpha) const
{
    Color c = *this;
    // A role has no base colour until it is resolved, so its clamped opacity is stored as an
    // override and applied then.
    if (c._role == Role::Fixed)
        c._fixed.setAlphaF(float(qBound(0.0, alpha, 1.0)));
    else
        c._alphaOverride = qBound(0.0, alpha, 1.0);
    return c;
}

bool Color::isClear() const
{
    return _role == Role::Fixed ? _fixed.alpha() == 0 : _alphaOverride == 0;
}

QColor Color::resolved(const QPalette &palette) const
{
    if (_role == Role::Fixed)
        return _fixed;

    const bool dark = Application::isDarkPalette(palette);
    QColor color = palette.color(QPalette::Active, QPalette::WindowText);
    // The opacities of the platform's label colours over their window background.
    double alpha = 1.0;
    switch (_role) {
    case Role::Fixed:
        break;
    case Role::Label:
        alpha = dark ? 0.9 : 0.85;
        break;
    case Role::SecondaryLabel:
        alpha = dark ? 0.6 : 0.55;
        break;
    case Role::TertiaryLabel:
        alpha = dark ? 0.35 : 0.3;
        break;
    case Role::QuaternaryLabel:
        alpha = dark ? 0.18 : 0.14;
        break;
    case Role::Separator:
        alpha = dark ? 0.16 : 0.12;
        break;
    case Role::WindowBackground:
        color = palette.color(QPalette::Active, QPalette::Window);
        break;
    }
    // Zero is a valid override; only a negative value leaves the role's own opacity in force.
    if (_alphaOverride >= 0)
        alpha = _alphaOverride;
    // The palette colour's own alpha still counts: an opacity of 0.5 on a colour with alpha 0.8
    // gives 0.4.
    color.setAlphaF(float(alpha * color.alphaF()));
    return color;
}

QColor Color::resolved() const
{
    return resolved(QGuiApplication::palette());
}

} // namespace Vyn::PopupKit
