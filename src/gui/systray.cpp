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

void Systray::showTrayPopup(WindowPosition position)
{
    Q_UNUSED(position)
    if (!isSystemTrayAvailable()) {
        Q_EMIT openSettings();
        return;
    }
    show();
}

} // namespace Vyn
