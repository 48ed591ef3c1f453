#pragma once

#include <optional>

class QPalette;

namespace Vyn::PopupKit {

/**
 * What the popup code asks of the application as a whole: its appearance and the menu bar.
 */
class Application
{
public:
    enum class Appearance { Aqua, DarkAqua };

    /// Dark when the application's palette is dark (its window colour darker than its text).
    [[nodiscard]] static Appearance effectiveAppearance();
    [[nodiscard]] static bool isDarkPalette(const QPalette &palette);

    /// Brings the application forward. Activation is per window here: a panel that becomes key
    /// activates its own window, so this only asks the window system to give the application focus.
    static void activateIgnoringOtherApps();

    /// The height of the application's main menu bar; none, as no application owns a menu bar at
    /// the top of the screen here.
    [[nodiscard]] static std::optional<double> mainMenuBarHeight();
    /// The height of the desktop's panel at the top of the primary screen (the space it keeps
    /// free there), or 24 when no top panel takes space.
    [[nodiscard]] static double statusBarThickness();
};

} // namespace Vyn::PopupKit
