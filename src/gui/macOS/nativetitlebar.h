#pragma once

class QColor;
class QWindow;

namespace Vyn {

/// Styles the native title bar of @p window; the window's own colour when it is a Quick window.
void styleNativeTitleBar(QWindow *window, bool hideTitle);
/// Styles the native title bar of @p window. On Linux the window manager draws the title bar,
/// so only a valid background colour is applied to the window.
void styleNativeTitleBar(QWindow *window, bool hideTitle, const QColor &backgroundColor);

} // namespace Vyn
