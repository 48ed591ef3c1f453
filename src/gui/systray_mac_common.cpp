/*
 * Wraps the PopupKit calls the tray needs: the menu bar's height, the placement of a tray window
 * among desktops and window levels, and the current appearance. The functions are independent and
 * keep no state.
 */
#include "systray_mac_common.h"

#include "platform/popupkit/application.h"
#include "platform/popupkit/nativewindow.h"
#include "platform/popupkit/panel.h"

#include <QLoggingCategory>
#include <QWindow>

namespace Vyn {

static Q_LOGGING_CATEGORY(lcMacSystrayCommon, "holvane.gui.macsystraycommon", QtInfoMsg)

double menuBarThickness()
{
    // The test is for a value being there, not for its size, so a reported height of 0 is returned
    // as it is and only a missing one reaches the fallback.
    if (const auto height = PopupKit::Application::mainMenuBarHeight())
        return *height;
    qCWarning(lcMacSystrayCommon) << "Got nil for main menu. "
                                  << "Going with reasonable menu bar height guess.";
    return PopupKit::Application::statusBarThickness();
}

void setTrayWindowLevelAndVisibleOnAllSpaces(QWindow *window)
{
    if (!window)
        return;
    PopupKit::NativeWindow::setCollectionBehavior(window,
        PopupKit::NativeWindow::CanJoinAllSpaces | PopupKit::NativeWindow::Transient
            | PopupKit::NativeWindow::IgnoresCycle);
    PopupKit::NativeWindow::setLevel(window, PopupKit::Panel::MainMenuLevel);
}

bool osXInDarkMode()
{
    return PopupKit::Application::effectiveAppearance() == PopupKit::Application::Appearance::DarkAqua;
}

} // namespace Vyn
