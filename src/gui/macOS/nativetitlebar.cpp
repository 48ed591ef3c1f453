/*
 * Applies a background colour to a Quick window, with the shorter overload passing on the colour
 * the window already has.
 */
#include "nativetitlebar.h"

#include <QColor>
#include <QQuickWindow>

namespace Vyn {

void styleNativeTitleBar(QWindow *window, bool hideTitle)
{
    const auto *quickWindow = qobject_cast<QQuickWindow *>(window);
    // A null or non-Quick window gives an invalid QColor, which the other overload ignores.
    styleNativeTitleBar(window, hideTitle, quickWindow ? quickWindow->color() : QColor());
}

void styleNativeTitleBar(QWindow *window, bool hideTitle, const QColor &backgroundColor)
{
    Q_UNUSED(hideTitle)
    if (!window || !backgroundColor.isValid())
        return;
    if (auto *quickWindow = qobject_cast<QQuickWindow *>(window))
        quickWindow->setColor(backgroundColor);
}

} // namespace Vyn
