/*
 * Converts rectangles between Qt's global space, where y grows downwards, and screen coordinates,
 * where y grows upwards from the bottom left corner of the primary display. Both directions read
 * the primary display's geometry anew on every call, so a converted rectangle kept across a
 * display change may no longer mean the same spot. A Screen holds a guarded pointer, and its
 * queries return empty values or 0 once the display is gone.
 */
#include "screen.h"

#include <QApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <cmath>

namespace Vyn::PopupKit {

namespace {

// The y coordinate in Qt's global space that screen coordinates count upwards from: the bottom
// edge of the primary display (on the platform this stands in for, the menu-bar screen).
double referenceBottom()
{
    const QScreen *primary = QGuiApplication::primaryScreen();
    if (!primary)
        return 0;
    const QRect g = primary->geometry();
    // QRect::bottom() would give y + height - 1, one pixel short of the edge needed here.
    return g.y() + g.height();
}

double referenceLeft()
{
    const QScreen *primary = QGuiApplication::primaryScreen();
    return primary ? primary->geometry().x() : 0;
}

} // namespace

Screen::Screen(QScreen *screen)
    : _screen(screen)
{
}

QList<Screen> Screen::screens()
{
    QList<Screen> result;
    const auto all = QGuiApplication::screens();
    result.reserve(all.size());
    for (QScreen *screen : all)
        result.append(Screen(screen));
    return result;
}

std::optional<Screen> Screen::mainScreen()
{
    // Null while no window of this application is active; the primary display then answers.
    if (const QWidget *active = QApplication::activeWindow()) {
        if (QScreen *screen = active->screen())
            return Screen(screen);
    }
    if (QScreen *primary = QGuiApplication::primaryScreen())
        return Screen(primary);
    return std::nullopt;
}

std::optional<Screen> Screen::screenOfWidget(const QWidget *widget)
{
    if (!widget)
        return std::nullopt;
    const QWidget *window = widget->window();
    // Without a native window yet, QWidget::screen() could still name a display the window was
    // never on.
    if (!window->windowHandle())
        return std::nullopt;
    if (QScreen *screen = window->screen())
        return Screen(screen);
    return std::nullopt;
}

QString Screen::localizedName() const
{
    return _screen ? _screen->name() : QString();
}

Rect Screen::frame() const
{
    return _screen ? rectFromGlobal(_screen->geometry()) : Rect();
}

Rect Screen::visibleFrame() const
{
    return _screen ? rectFromGlobal(_screen->availableGeometry()) : Rect();
}

double Screen::backingScaleFactor() const
{
    return _screen ? _screen->devicePixelRatio() : 0;
}

Rect Screen::rectFromGlobal(const QRect &globalRect)
{
    Rect rect;
    rect.origin.x = globalRect.x() - referenceLeft();
    // The origin is the lower edge. With a primary display at y 0 and 1080 high, a global y of 100
    // and a height of 200 give 1080 - 300 = 780.
    rect.origin.y = referenceBottom() - (globalRect.y() + globalRect.height());
    rect.size.width = globalRect.width();
    rect.size.height = globalRect.height();
    return rect;
}

QRect Screen::globalFromRect(const Rect &rect)
{
    const int width = int(std::lround(rect.size.width));
    const int height = int(std::lround(rect.size.height));
    const int x = int(std::lround(rect.origin.x + referenceLeft()));
    // Position and size are rounded separately, so the size does not vary with the position; the
    // far edge can differ by a pixel from its own rounded value.
    const int y = int(std::lround(referenceBottom() - rect.maxY()));
    return QRect(x, y, width, height);
}

Rect Screen::rectOfWidget(const QWidget *widget)
{
    if (!widget)
        return {};
    return rectFromGlobal(QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()));
}

} // namespace Vyn::PopupKit
