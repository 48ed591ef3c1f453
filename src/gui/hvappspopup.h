#pragma once

#include "platform/popupkit/panel.h"

namespace Vyn::PopupKit {
class StackView;
}

namespace Vyn::Mac {

class HVTrayPopup;

/**
 * The submenu of an account's server apps beside the "Apps" row of the account's side panel:
 * one row per app with its icon, opening the app's page in the browser on a click. Icons that
 * are not local come from the process-wide HVAppIconCache and are downloaded when missing; a
 * row shows the "app" symbol until its icon is there.
 *
 * It never takes the keyboard focus. The side panel creates it, fills it with
 * populateForUserIndex, places it (TrayPopupViewUtils::positionPopupFromRow) and shows and hides
 * it; the popup does neither itself.
 */
class HVAppsPopup : public PopupKit::Panel
{
    Q_OBJECT
public:
    /// Width of the popup and of its rows, in points.
    static constexpr double width = 220;
    /// Size of an app icon, in points.
    static constexpr double iconPointSize = 18;

    HVAppsPopup();

    [[nodiscard]] bool canBecomeKeyWindow() const override { return false; }

    /// Fills the popup with the apps of the account at @p userIndex of the account list (the
    /// same order as UserModel's rows) and sizes it. A click on a row closes every popup of
    /// @p owner (when given) and opens the app.
    void populateForUserIndex(int userIndex, HVTrayPopup *owner);

private:
    PopupKit::StackView *_stack;
};

} // namespace Vyn::Mac
