/*
 * Computes where tray windows go, from rectangles alone. For a notification, a reference point is
 * chosen in the available area, the window is laid out from it towards the middle of the screen,
 * and the result is pushed back if it leaves the whole screen. Other windows are only centred.
 */
#include "traywindowplacement.h"

namespace Vyn::TrayWindowPlacement {

// The reference point and the window's direction of growth both depend on this answer, so they
// agree on the edge; Default counts as Top.
Edge edgeFor(Corner corner)
{
    return corner == Corner::BottomLeft || corner == Corner::BottomRight ? Edge::Bottom : Edge::Top;
}

QPoint notificationReferencePoint(const Screen &screen, QPoint trayIconCenter, int spacing, Corner corner)
{
    const QRect &area = screen.available;
    // The corners stand for sizes of the area, not positions: on a screen whose area does not
    // start at 0 they still compare against its middle as they are.
    QPoint point = trayIconCenter;
    switch (corner) {
    case Corner::TopLeft:
        point = QPoint(0, 0);
        break;
    case Corner::TopRight:
        point = QPoint(area.width(), 0);
        break;
    case Corner::BottomLeft:
        point = QPoint(0, area.height());
        break;
    case Corner::BottomRight:
        point = QPoint(area.width(), area.height());
        break;
    case Corner::Default:
        break;
    }

    // With an available area of 1920 × 1055 at (0, 25), spacing 10 and Default, an icon at x =
    // 1500 is right of the middle 959, which gives the point (1909, 35).
    const int x = point.x() < (area.left() + area.right()) / 2 ? area.left() + spacing : area.right() - spacing;
    const int y = edgeFor(corner) == Edge::Bottom ? area.bottom() - spacing : area.top() + spacing;
    return {x, y};
}

QPoint notificationPosition(const Screen &screen, QPoint trayIconCenter, QSize size, int spacing, Corner corner)
{
    const QPoint reference = notificationReferencePoint(screen, trayIconCenter, spacing, corner);
    const int middle = (screen.geometry.left() + screen.geometry.right()) / 2;

    int horizontal = trayIconCenter.x();
    if (corner == Corner::TopLeft || corner == Corner::BottomLeft)
        horizontal = 0;
    else if (corner == Corner::TopRight || corner == Corner::BottomRight)
        horizontal = screen.geometry.width();

    // On the right the reference point is the window's right end, so the width is subtracted. From
    // the point (1909, 35) a window of 300 × 100 starts at (1609, 35).
    const int x = horizontal < middle ? reference.x() : reference.x() - size.width();
    const int y = edgeFor(corner) == Edge::Bottom ? reference.y() - size.height() : reference.y();
    return windowRectInside(screen.geometry, spacing, QPoint(x, y), QPoint(x + size.width(), y + size.height())).topLeft();
}

QRect windowRectInside(const QRect &screenGeometry, int spacing, QPoint topLeft, QPoint bottomRight)
{
    int dx = 0;
    // The test is against the edge, not the margin: with spacing 10, a window starting 3 pixels
    // inside stays where it is, but one starting outside moves to 10 pixels inside.
    if (topLeft.x() < screenGeometry.left())
        dx = screenGeometry.left() + spacing - topLeft.x();
    else if (bottomRight.x() > screenGeometry.right())
        dx = screenGeometry.right() - spacing - bottomRight.x();

    int dy = 0;
    if (topLeft.y() < screenGeometry.top())
        dy = screenGeometry.top() + spacing - topLeft.y();
    else if (bottomRight.y() > screenGeometry.bottom())
        dy = screenGeometry.bottom() - spacing - bottomRight.y();

    // Both corners move by the same amount, so the size is kept.
    const QPoint shift(dx, dy);
    return QRect(topLeft + shift, bottomRight + shift);
}

QPoint centeredPosition(const QRect &available, QSize size)
{
    // Halves are cut to whole pixels: an area from 0 to 1919 and a width of 300 give 959 - 150 =
    // 809. The result is not limited to the area.
    return {(available.left() + available.right()) / 2 - size.width() / 2,
        (available.top() + available.bottom()) / 2 - size.height() / 2};
}

} // namespace Vyn::TrayWindowPlacement
