#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

/**
 * Where the tray puts its windows: notification windows in a corner of the screen beside the
 * status item, kept inside the screen with a margin, and other windows in the middle of the
 * screen. Pure functions of the screen's rectangles, in global coordinates with Qt's inclusive
 * corners (right = left + width - 1); all arithmetic is on integers.
 */
namespace Vyn::TrayWindowPlacement {

/// The edge of the screen that holds the status item.
enum class Edge { Top, Bottom };

/// The corner a notification window goes to; Default follows the status item.
enum class Corner { Default, TopLeft, TopRight, BottomLeft, BottomRight };

/// The screen the window is placed on.
struct Screen
{
    QRect geometry; ///< the whole screen
    QRect available; ///< without the panels and menu bars
};

/// The screen edge used for a corner: Bottom for the two bottom corners, Top otherwise.
[[nodiscard]] Edge edgeFor(Corner corner);

/// The point the notification window hangs from (top edge) or stands on (bottom edge):
/// @p spacing inside the available area, on the side of the status item's centre.
[[nodiscard]] QPoint notificationReferencePoint(const Screen &screen, QPoint trayIconCenter, int spacing, Corner corner);

/// The top-left corner of a notification window of @p size: it grows away from the side of the
/// screen it is on and is shifted back inside the screen with @p spacing as margin.
[[nodiscard]] QPoint notificationPosition(const Screen &screen, QPoint trayIconCenter, QSize size, int spacing, Corner corner);

/// The rectangle from @p topLeft to @p bottomRight moved back inside the screen, keeping
/// @p spacing from the edge it stuck out of; the left and top sides take precedence.
[[nodiscard]] QRect windowRectInside(const QRect &screenGeometry, int spacing, QPoint topLeft, QPoint bottomRight);

/// The top-left corner that centres a window of @p size on @p available.
[[nodiscard]] QPoint centeredPosition(const QRect &available, QSize size);

} // namespace Vyn::TrayWindowPlacement
