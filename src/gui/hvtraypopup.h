#pragma once

#include "hvaccountrowdelegate.h"
#include "platform/popupkit/panel.h"

#include <QPointer>
#include <QRect>

namespace Vyn::PopupKit {
class StackView;
}

namespace Vyn {

/// Opens the tray popup under the status item's rectangle (Qt global coordinates), filled anew
/// from the accounts; true when it is visible afterwards.
[[nodiscard]] bool showMacOSTrayPopup(const QRect &statusItemGeometry);
/// Closes the tray popup; nothing before it was first shown.
void hideMacOSTrayPopup();

namespace Mac {

class HVAccountRow;

/**
 * The tray popup: every account as a row with its avatar, name and server, then the global
 * commands (add an account while there is none, pause or resume all syncing, settings, quit).
 * It takes the keyboard focus while shown and closes as soon as it loses it. It is rebuilt
 * from UserModel and Systray on every show; while shown it does not follow their changes.
 */
class HVTrayPopup : public PopupKit::Panel, public HVAccountRowDelegate
{
    Q_OBJECT
public:
    /// Width of the popup and of each of its rows.
    static constexpr double width = 300;

    HVTrayPopup();

    [[nodiscard]] bool canBecomeKeyWindow() const override { return true; }

    /// Rebuilds the rows from the current accounts and state.
    void populate();
    /// Hides the popup and tells the tray that it is closed.
    void closeAllPopups();
    void closeAccountActionsPopup();

    /// Opens the activities window of the account of that user row.
    void openActivitiesForIndex(int userIndex);

    void onAccountRowHovered(HVAccountRow *row) override;
    void onAccountRowClicked(int userIndex) override;

protected:
    void resignKeyWindow() override;

private:
    void clearActiveAccountRow();
    [[nodiscard]] HVAccountRow *makeRow(int userIndex, const QString &name, const QString &server);
    void addActionRow(const QString &title, std::function<void()> action);

    PopupKit::StackView *_stack;
    QPointer<HVAccountRow> _activeAccountRow;
};

} // namespace Mac
} // namespace Vyn
