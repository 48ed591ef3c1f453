/*
 * Maps window levels and cycling behaviour onto Qt window flags, ignoring null windows.
 */
#include "nativewindow.h"

#include "panel.h"

#include <QWindow>

namespace Vyn::PopupKit {

void NativeWindow::setLevel(QWindow *window, int level)
{
    if (!window)
        return;
    window->setFlag(Qt::WindowStaysOnTopHint, level >= Panel::FloatingLevel);
}

void NativeWindow::setCollectionBehavior(QWindow *window, quint32 behavior)
{
    if (!window)
        return;
    if (behavior & IgnoresCycle) {
        Qt::WindowFlags flags = window->flags();
        // The window type is a multi-bit value, so the old one is cleared before Tool is set.
        flags &= ~Qt::WindowType_Mask;
        flags |= Qt::Tool;
        window->setFlags(flags);
    }
}

} // namespace Vyn::PopupKit
