#include "foregroundbackground.h"

#include <QEvent>

namespace Vyn {

bool ForegroundBackground::eventFilter(QObject *obj, QEvent *event)
{
    Q_UNUSED(obj)
    if (event->type() == QEvent::Show)
        ToForeground();
    else if (event->type() == QEvent::Close)
        ToBackground();
    return false;
}

void ForegroundBackground::ToForeground()
{
    // A window shown on a Linux desktop already has its task-bar entry.
}

void ForegroundBackground::ToBackground()
{
    // The tray icon stays; there is no process type to switch back.
}

} // namespace Vyn
