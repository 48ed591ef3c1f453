#pragma once

#include "platform/popupkit/panel.h"

#include <QVariant>

namespace Vyn::PopupKit {
class StackView;
}

namespace Vyn::Mac {

class HVTrayPopup;

/**
 * The submenu of one tray notification beside its row in the account side panel: one row per
 * action that can run (a server action, dismissing the notification, or opening the account's
 * activities). Dismissing closes only this submenu; every other action closes all popups first.
 * It never becomes key and neither places nor shows itself: the side panel does.
 */
class HVNotificationActionsPopup : public PopupKit::Panel
{
    Q_OBJECT
public:
    /// Width of the panel and of each of its rows.
    static constexpr double width = 160;

    HVNotificationActionsPopup();

    [[nodiscard]] bool canBecomeKeyWindow() const override { return false; }

    /// Fills and sizes the panel for the actions of the notification at @p activityIndex of the
    /// account's activity list. Each action is a map with "label", "actionType" and "actionIndex".
    void populateForUserIndex(int userIndex, int activityIndex, const QVariantList &actions, HVTrayPopup *owner);

    /// The content, top to bottom.
    [[nodiscard]] PopupKit::StackView *stack() const { return _stack; }

private:
    PopupKit::StackView *_stack;
};

} // namespace Vyn::Mac
