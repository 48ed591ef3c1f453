#include "systray.h"

#include "libsync/theme.h"

namespace Vyn {

Systray *Systray::instance()
{
    static Systray *tray = new Systray;
    return tray;
}

Systray::Systray()
{
    setIcon(Theme::instance()->applicationIcon());
    setToolTip(Theme::instance()->appNameGUI());
}

void Systray::showWindow(WindowPosition position)
{
    Q_UNUSED(position)
    Q_EMIT openSettings();
}

} // namespace Vyn
