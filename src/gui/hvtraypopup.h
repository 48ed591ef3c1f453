#pragma once

#include "hvaccountrowdelegate.h"
#include "platform/popupkit/image.h"
#include "platform/popupkit/panel.h"

#include <QPointer>
#include <QRect>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace Vyn::PopupKit {
class StackView;
}

namespace Vyn {

/// Opens the tray popup under the status item's rectangle (Qt global coordinates), filled anew
/// from the accounts; true when it is visible afterwards. A tray that gives no rectangle for its
/// item (StatusNotifierItem hosts) has the popup open at @p pointer, where the user clicked;
/// either way it is kept on the screen.
[[nodiscard]] bool showMacOSTrayPopup(const QRect &statusItemGeometry, std::optional<QPoint> pointer = std::nullopt);
/// Closes the tray popup; nothing before it was first shown.
void hideMacOSTrayPopup();

namespace Mac {

class HVAccountActionsPopup;
class HVAccountRow;

/**
 * The tray popup: every account as a row with its avatar, name, server and sync status, an
 * alert under an account that needs attention, then the global commands (add an account while
 * there is none, pause or resume all syncing, settings, quit). Hovering an account row opens
 * the account's side panel beside it.
 *
 * It takes the keyboard focus while shown and closes, side panel included, as soon as it loses
 * it; every way it closes tells the tray that it is closed. It is rebuilt from UserModel and
 * Systray on every show, and again while shown when an account comes or goes or what its row
 * shows changes (a new account connects, an account is signed out), keeping its top edge and the
 * open side panel.
 */
class HVTrayPopup : public PopupKit::Panel, public HVAccountRowDelegate
{
    Q_OBJECT
public:
    /// Width of the popup and of each of its rows.
    static constexpr double width = 300;

    HVTrayPopup();
    ~HVTrayPopup() override;

    /// The one popup of the process; null before the first show.
    [[nodiscard]] static HVTrayPopup *instance();

    [[nodiscard]] bool canBecomeKeyWindow() const override { return true; }

    /// Rebuilds the rows from the current accounts and state.
    void populate();
    /// Closes the side panel and the popup and tells the tray that it is closed.
    void closeAllPopups();
    /// Closes the side panel and takes the highlight off its account row.
    void closeAccountActionsPopup();

    // The per-account commands of the rows and the side panel; the index is the UserModel row.
    void openActivitiesForIndex(int userIndex);
    void openLocalFolderForIndex(int userIndex);
    void reconnectForIndex(int userIndex);
    void openAssistantForIndex(int userIndex);
    void openSearchForIndex(int userIndex);
    void openOnlineStatusForIndex(int userIndex);

    void onAccountRowHovered(HVAccountRow *row) override;
    void onAccountRowClicked(int userIndex) override;

    /// The content, top to bottom.
    [[nodiscard]] PopupKit::StackView *stack() const { return _stack; }
    /// The side panel; null before the first hover over an account row.
    [[nodiscard]] HVAccountActionsPopup *accountActionsPopup() const { return _accountActionsPopup.get(); }
    /// The account row whose side panel is open; null when none is.
    [[nodiscard]] HVAccountRow *activeAccountRow() const;

protected:
    void resignKeyWindow() override;

private:
    void clearActiveAccountRow();
    /// Orders the side panel and the popup out, without the tray's open flag.
    void orderOutPopups();
    [[nodiscard]] HVAccountRow *makeRowForIndex(int userIndex, const QString &name, const QString &server,
        const PopupKit::Image &avatar, const PopupKit::Image &syncStatusImage);
    void addSyncControlRow(bool pausing);
    void addActionRow(const QString &title, std::function<void()> action);
    /// Rebuilds at the next turn of the event loop when shown (changes come in bursts).
    void scheduleRefresh();
    void refreshWhileShown();
    /// What the account rows show, to tell whether a change of the user list shows.
    [[nodiscard]] static QStringList shownState();

    PopupKit::StackView *_stack;
    QTimer _refreshTimer;
    QStringList _shownState;
    std::unique_ptr<HVAccountActionsPopup> _accountActionsPopup;
    QPointer<HVAccountRow> _activeAccountRow;
};

} // namespace Mac
} // namespace Vyn
