#pragma once

#include <QtGlobal>

class QWindow;

namespace Vyn::PopupKit {

/**
 * Window-server settings of an existing window, in the platform's numbers.
 */
class NativeWindow
{
public:
    enum CollectionBehavior : quint32 {
        CanJoinAllSpaces = 1,
        MoveToActiveSpace = 2,
        Managed = 4,
        Transient = 8,
        Stationary = 16,
        ParticipatesInCycle = 32,
        IgnoresCycle = 64,
    };

    /// Levels from the floating level (3) up keep the window above ordinary windows.
    static void setLevel(QWindow *window, int level);
    /// IgnoresCycle keeps the window out of the task bar and window switching (a tool window).
    /// Joining all workspaces and being transient have no portable form here and are left to
    /// the window manager.
    static void setCollectionBehavior(QWindow *window, quint32 behavior);
};

} // namespace Vyn::PopupKit
