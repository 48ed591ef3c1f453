#pragma once

#include "platform/popupkit/panel.h"

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QVariant>

#include <functional>
#include <memory>

namespace Vyn::PopupKit {
class StackView;
}

namespace Vyn::Mac {

class HVActionRow;
class HVAppsPopup;
class HVNotificationActionsPopup;
class HVTrayPopup;

/// The entries of the side panel of an account that is not connected.
namespace TrayAccountMenuPolicy {

enum class MenuEntry { RevealInFinder = 0, Separator = 1, LogIn = 2 };

/// For an account that can sign in again.
inline const QList<MenuEntry> disconnectedReconnectEntries{MenuEntry::RevealInFinder, MenuEntry::Separator, MenuEntry::LogIn};
/// For an account that cannot.
inline const QList<MenuEntry> disconnectedEntriesWithoutReconnect{MenuEntry::RevealInFinder};

} // namespace TrayAccountMenuPolicy

/**
 * The side panel beside an account row of the tray popup. For a connected account: its online
 * status, "Show in File Manager", the assistant, search and the server apps, then the account's tray
 * notifications and its recent activities; for one that is not connected: "Show in File Manager" and,
 * when it can sign in again, "Log in". Commands that open a window or a folder go to the tray
 * popup, its owner. Two rows open a submenu beside them (the apps, a notification's actions), at
 * most one at a time; the row of the open submenu stays highlighted.
 *
 * While it shows an account it follows UserModel and rebuilds itself when that account's recent
 * activities, notifications or connection change, keeping its top edge where it is. It never
 * becomes key, so the tray popup stays key while the pointer is here.
 */
class HVAccountActionsPopup : public PopupKit::Panel
{
    Q_OBJECT
public:
    /// Width of the panel and of each of its rows.
    static constexpr double width = 340;

    HVAccountActionsPopup();
    ~HVAccountActionsPopup() override;

    [[nodiscard]] bool canBecomeKeyWindow() const override { return false; }

    /// The title of the online-status row: the status message without surrounding white space, or
    /// when that is empty the name of the status value (0 online, 1 do not disturb, 2 away, 3 busy,
    /// 4 offline, 5 invisible; any other value online).
    [[nodiscard]] static QString userStatusTitle(int status, const QString &statusMessage);

    /// Whether the panel is visible and shows that UserModel row.
    [[nodiscard]] bool isShowingUserIndex(int userIndex) const;
    /// Closes both submenus, stops following UserModel, shows nothing any more and hides.
    void orderOut() override;

    void clearActiveSubmenuRow();
    /// Closes both submenus and takes the highlight off their row.
    void hideAppsPopup();
    /// Opens the account's server apps beside @p row (closing the notification actions).
    void showAppsPopupFromRow(HVActionRow *row, int userIndex);
    /// Opens the actions of one notification beside @p row (closing the apps).
    void showNotificationActionsPopupFromRow(HVActionRow *row, int userIndex, int activityIndex, const QVariantList &actions);

    /// Fills the panel for a UserModel row and asks the account for a fresh activity preview.
    void populateForUserIndex(int userIndex, HVTrayPopup *owner);
    /// Fills the panel; @p refreshActivities asks the account for a fresh activity preview.
    void populateForUserIndex(int userIndex, HVTrayPopup *owner, bool refreshActivities);
    /// Sizes the panel to its content; with @p preserveTopEdge its top edge stays at @p topEdge.
    void resizeToFitPreservingTopEdge(bool preserveTopEdge, double topEdge);

    /// The content, top to bottom.
    [[nodiscard]] PopupKit::StackView *stack() const { return _stack; }
    /// The UserModel row shown; -1 when none.
    [[nodiscard]] int userIndex() const { return _userIndex; }
    /// The server-apps submenu; null before it was first opened.
    [[nodiscard]] HVAppsPopup *appsPopup() const { return _appsPopup.get(); }
    /// The notification-actions submenu; null before it was first opened.
    [[nodiscard]] HVNotificationActionsPopup *notificationActionsPopup() const { return _notificationActionsPopup.get(); }
    /// The row whose submenu is open; null when none is.
    [[nodiscard]] HVActionRow *activeSubmenuRow() const;

private:
    void addActionRow(const QString &title, std::function<void()> action);
    void addSeparator(int margin);
    void fillDisconnected(HVTrayPopup *owner, int userIndex, bool canLogout);
    void fillConnected(HVTrayPopup *owner, int userIndex);

    PopupKit::StackView *_stack;
    std::unique_ptr<HVAppsPopup> _appsPopup;
    std::unique_ptr<HVNotificationActionsPopup> _notificationActionsPopup;
    QPointer<HVActionRow> _activeSubmenuRow;
    QPointer<HVTrayPopup> _owner;
    QMetaObject::Connection _accountMenuDataConnection;
    int _userIndex = -1;
};

} // namespace Vyn::Mac
