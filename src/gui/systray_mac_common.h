#pragma once

class QWindow;

namespace Vyn {

/// The height of the menu bar in points: the main menu's bar, else the system status bar's.
[[nodiscard]] double menuBarThickness();
/// Keeps a tray window above ordinary windows and out of window switching.
void setTrayWindowLevelAndVisibleOnAllSpaces(QWindow *window);
/// Whether the user's interface style is dark.
[[nodiscard]] bool osXInDarkMode();

} // namespace Vyn
