#pragma once

#include "geometry.h"

#include <QList>
#include <QPointer>
#include <QScreen>
#include <QString>

#include <optional>

class QWidget;
class QRect;
class QPointF;

namespace Vyn::PopupKit {

/**
 * One display as the popup code sees it: its name, its frame and the part of it not taken by
 * panels and docks (the visible frame), both in screen coordinates (geometry.h), and its scale.
 */
class Screen
{
public:
    explicit Screen(QScreen *screen);

    /// Every display; the primary one first.
    [[nodiscard]] static QList<Screen> screens();
    /// The display of the active window, else the primary display; none without displays.
    [[nodiscard]] static std::optional<Screen> mainScreen();
    /// The display a widget's window is on; none when it has none.
    [[nodiscard]] static std::optional<Screen> screenOfWidget(const QWidget *widget);

    [[nodiscard]] QString localizedName() const;
    [[nodiscard]] Rect frame() const;
    [[nodiscard]] Rect visibleFrame() const;
    /// Device pixels per point; 0 when the display is gone.
    [[nodiscard]] double backingScaleFactor() const;
    [[nodiscard]] QScreen *qScreen() const { return _screen.data(); }

    /// A rectangle in Qt's global coordinates (top-left origin, y downwards) in screen coordinates.
    [[nodiscard]] static Rect rectFromGlobal(const QRect &globalRect);
    /// A rectangle in screen coordinates in Qt's global coordinates, rounded to whole pixels.
    [[nodiscard]] static QRect globalFromRect(const Rect &rect);
    /// A widget's bounds in screen coordinates.
    [[nodiscard]] static Rect rectOfWidget(const QWidget *widget);

    friend bool operator==(const Screen &a, const Screen &b) { return a._screen == b._screen; }

private:
    QPointer<QScreen> _screen;
};

} // namespace Vyn::PopupKit
