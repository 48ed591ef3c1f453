#pragma once

#include <QColor>

class QPalette;

namespace Vyn::PopupKit {

/**
 * A colour as the popup views use it: either a fixed colour or one of the semantic text colours,
 * which are resolved against the palette each time a view paints, so that views follow a change
 * between light and dark palettes while they are shown.
 */
class Color
{
public:
    enum class Role {
        Fixed,
        Label,
        SecondaryLabel,
        TertiaryLabel,
        QuaternaryLabel,
        Separator,
        WindowBackground,
    };

    /// The clear colour.
    Color() = default;
    static Color fromQColor(const QColor &color);
    static Color clear() { return {}; }
    static Color white(double alpha);
    static Color black(double alpha);
    static Color labelColor() { return Color(Role::Label); }
    static Color secondaryLabelColor() { return Color(Role::SecondaryLabel); }
    static Color tertiaryLabelColor() { return Color(Role::TertiaryLabel); }
    static Color quaternaryLabelColor() { return Color(Role::QuaternaryLabel); }
    static Color separatorColor() { return Color(Role::Separator); }
    static Color windowBackgroundColor() { return Color(Role::WindowBackground); }

    /// The same colour with the given opacity (0 to 1) in place of its own.
    [[nodiscard]] Color withAlphaComponent(double alpha) const;

    [[nodiscard]] Role role() const { return _role; }
    [[nodiscard]] bool isClear() const;
    /// The colour to paint with, under the given palette.
    [[nodiscard]] QColor resolved(const QPalette &palette) const;
    /// The colour to paint with, under the application's palette.
    [[nodiscard]] QColor resolved() const;

    friend bool operator==(const Color &, const Color &) = default;

private:
    explicit Color(Role role)
        : _role(role)
    {
    }

    Role _role = Role::Fixed;
    QColor _fixed = QColor(0, 0, 0, 0);
    double _alphaOverride = -1; // below 0: the role's own opacity
};

} // namespace Vyn::PopupKit
