/*
 * Fills a panel with rows for one UserModel row and replaces them all when the model reports a
 * relevant change. Opening goes through populateForUserIndex, which clears the stack, connects to
 * dataChanged, lets fillConnected or fillDisconnected add rows, resizes the panel and, for a
 * connected account, asks for fresh activities. The rows are a snapshot: their closures hold the
 * index by value and the tray popup through a QPointer, so a click after the popup is gone does
 * not touch it. Hovering drives the submenus, with _activeSubmenuRow remembering which row to
 * unhighlight. After orderOut the panel must be populated again, since connection and index are
 * dropped.
 */
#include "hvaccountactionspopup.h"

#include "hvactionrow.h"
#include "hvappspopup.h"
#include "hvnotificationactionspopup.h"
#include "hvsectionheaderrow.h"
#include "hvspacerview.h"
#include "hvstaticinforow.h"
#include "hvtraypopup.h"
#include "platform/popupkit/separator.h"
#include "platform/popupkit/stackview.h"
#include "systray.h"
#include "traypopupimageutils.h"
#include "traypopupviewutils.h"
#include "tray/trayaccountappsmodel.h"
#include "tray/usermodel.h"

#include <QCoreApplication>
#include <QUrl>

namespace Vyn::Mac {

namespace {

// The online-status values of the user-status service, as UserModel's status role gives them.
QString accountActionsStatusText(int status)
{
    // Translations are looked up by context as well as text, so each context string has to stay as
    // it is; "Offline" sits under a different one from the rest.
    switch (status) {
    case 1:
        return QCoreApplication::translate("UserStatusWindow", "Do not disturb");
    case 2:
        return QCoreApplication::translate("UserStatusWindow", "Away");
    case 3:
        return QCoreApplication::translate("UserStatusWindow", "Busy");
    case 4:
        return QCoreApplication::translate("Vyn::SyncStatusSummary", "Offline");
    case 5:
        return QCoreApplication::translate("UserStatusWindow", "Invisible");
    default:
        return QCoreApplication::translate("UserStatusWindow", "Online");
    }
}

// Whether a change of these UserModel roles changes what the panel shows.
bool accountActionsRolesMatter(const QList<int> &roles)
{
    // An empty role list is Qt's way of saying that any role may have changed, so it counts as a
    // match. A change that names only other roles, such as the status, does not rebuild the rows.
    return roles.isEmpty() || roles.contains(UserModel::RecentActivitiesRole)
        || roles.contains(UserModel::TrayNotificationsRole) || roles.contains(UserModel::IsConnectedRole);
}

} // namespace

// The height of 1 is a placeholder; resizeToFitPreservingTopEdge sets the real one once the stack
// has rows.
HVAccountActionsPopup::HVAccountActionsPopup()
    : PopupKit::Panel(PopupKit::Rect{{0, 0}, {width, 1}})
    , _stack(TrayPopupViewUtils::configurePopupPanel(this))
{
    setObjectName(QStringLiteral("accountActionsPopup"));
}

// The connection's context object is the UserModel, not this panel, and its lambda holds a raw
// this. Qt would therefore keep calling it after the panel is gone unless it is cut here.
HVAccountActionsPopup::~HVAccountActionsPopup()
{
    if (_accountMenuDataConnection)
        QObject::disconnect(_accountMenuDataConnection);
}

QString HVAccountActionsPopup::userStatusTitle(int status, const QString &statusMessage)
{
    // Trimming comes before the test, so a message of blanks counts as none: "   " with status 2
    // gives "Away", while " Lunch " gives "Lunch".
    const QString message = statusMessage.trimmed();
    return message.isEmpty() ? accountActionsStatusText(status) : message;
}

bool HVAccountActionsPopup::isShowingUserIndex(int userIndex) const
{
    // The index alone is not enough, because populateForUserIndex sets it while the panel may
    // still be hidden.
    return isVisible() && _userIndex == userIndex;
}

void HVAccountActionsPopup::orderOut()
{
    // The submenus go first, while the row they belong to can still lose its highlight. Their
    // objects are kept for the next opening.
    hideAppsPopup();
    if (_accountMenuDataConnection)
        QObject::disconnect(_accountMenuDataConnection);
    _accountMenuDataConnection = {};
    // No valid model row is negative, so no account counts as shown from here on.
    _userIndex = -1;
    PopupKit::Panel::orderOut();
}

HVActionRow *HVAccountActionsPopup::activeSubmenuRow() const
{
    return _activeSubmenuRow;
}

void HVAccountActionsPopup::clearActiveSubmenuRow()
{
    // The row may have been deleted by a rebuild; the QPointer is then null and there is no
    // highlight left to remove.
    if (_activeSubmenuRow)
        _activeSubmenuRow->setPersistentHighlight(false);
    _activeSubmenuRow.clear();
}

void HVAccountActionsPopup::hideAppsPopup()
{
    // Both popups are created on first use, so either may still be null. Rows without a submenu
    // call this method on hover, which is how moving the pointer to them closes an open submenu.
    if (_appsPopup)
        _appsPopup->orderOut();
    if (_notificationActionsPopup)
        _notificationActionsPopup->orderOut();
    clearActiveSubmenuRow();
}

void HVAccountActionsPopup::showAppsPopupFromRow(HVActionRow *row, int userIndex)
{
    if (!_appsPopup)
        _appsPopup = std::make_unique<HVAppsPopup>();
    if (_notificationActionsPopup)
        _notificationActionsPopup->orderOut();
    _appsPopup->populateForUserIndex(userIndex, _owner);
    // The previous row loses its highlight before the pointer to it is overwritten; in the other
    // order two rows could stay highlighted. With a null row the submenu opens and no row is
    // marked.
    clearActiveSubmenuRow();
    if (row) {
        _activeSubmenuRow = row;
        row->setPersistentHighlight(true);
    }
    TrayPopupViewUtils::positionPopupFromRow(_appsPopup.get(), row);
    _appsPopup->orderFront();
}

void HVAccountActionsPopup::showNotificationActionsPopupFromRow(
    HVActionRow *row, int userIndex, int activityIndex, const QVariantList &actions)
{
    // Mirrors showAppsPopupFromRow: the submenu is made once and refilled at each opening, the
    // other one is closed, and the highlight moves to the new row before the popup is placed and
    // shown.
    if (!_notificationActionsPopup)
        _notificationActionsPopup = std::make_unique<HVNotificationActionsPopup>();
    if (_appsPopup)
        _appsPopup->orderOut();
    _notificationActionsPopup->populateForUserIndex(userIndex, activityIndex, actions, _owner);
    clearActiveSubmenuRow();
    if (row) {
        _activeSubmenuRow = row;
        row->setPersistentHighlight(true);
    }
    TrayPopupViewUtils::positionPopupFromRow(_notificationActionsPopup.get(), row);
    _notificationActionsPopup->orderFront();
}

void HVAccountActionsPopup::populateForUserIndex(int userIndex, HVTrayPopup *owner)
{
    // The opening path, which asks for fresh activities; rebuilds after a model change call the
    // other overload with false.
    populateForUserIndex(userIndex, owner, true);
}

void HVAccountActionsPopup::populateForUserIndex(int userIndex, HVTrayPopup *owner, bool refreshActivities)
{
    // Visibility and top edge are read before anything changes, as the final resize needs the old
    // values. The y axis points up, so the top is origin plus height: y 300 and height 200 give
    // 500.
    const bool wasVisible = isVisible();
    const PopupKit::Rect oldFrame = frame();
    const double topEdge = oldFrame.origin.y + oldFrame.size.height;

    _owner = owner;
    _userIndex = userIndex;
    // Has to come before the stack is cleared, so that the highlighted row still exists when its
    // mark is removed.
    hideAppsPopup();
    TrayPopupViewUtils::clearStack(_stack);
    // Without this each refill would add one more connection, and a single model change would
    // rebuild the panel several times.
    if (_accountMenuDataConnection)
        QObject::disconnect(_accountMenuDataConnection);
    _accountMenuDataConnection = {};

    UserModel *users = UserModel::instance();
    // An index outside the model leaves the stack empty and nothing connected.
    if (!users || userIndex < 0 || userIndex >= users->rowCount())
        return;

    // The lambda may run after the tray popup is gone. The QPointer then passes null on, and the
    // new rows' commands do nothing.
    QPointer<HVTrayPopup> guardedOwner(owner);
    _accountMenuDataConnection = connect(users, &QAbstractItemModel::dataChanged, users,
        [this, guardedOwner, userIndex](const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles) {
            // Covers the time between filling and showing, when the panel is hidden and changes
            // are ignored.
            if (!isShowingUserIndex(userIndex))
                return;
            // The signal covers a block of rows, both ends included: for rows 2 to 4, index 3 goes
            // on and index 5 is ignored.
            if (userIndex < topLeft.row() || userIndex > bottomRight.row())
                return;
            if (!accountActionsRolesMatter(roles))
                return;
            // Passing false keeps a change brought by a fetch from starting the next fetch, which
            // could go on without end.
            populateForUserIndex(userIndex, guardedOwner, false);
        });

    const QModelIndex index = users->index(userIndex);
    const bool connected = users->data(index, UserModel::IsConnectedRole).toBool();
    if (!connected) {
        fillDisconnected(owner, userIndex, users->data(index, UserModel::CanLogoutRole).toBool());
        resizeToFitPreservingTopEdge(wasVisible, topEdge);
        return;
    }

    fillConnected(owner, userIndex);
    resizeToFitPreservingTopEdge(wasVisible, topEdge);
    // Comes last, so the connection is in place and the rows are filled before any result can
    // arrive.
    if (refreshActivities)
        users->fetchActivityPreview(userIndex);
}

void HVAccountActionsPopup::fillDisconnected(HVTrayPopup *owner, int userIndex, bool canLogout)
{
    const QPointer<HVTrayPopup> guardedOwner(owner);
    TrayPopupViewUtils::addOwnedArrangedSubview(_stack, new HVSpacerView(8, width));
    // Both lists are lvalues of the same type, so the reference binds to the chosen one without a
    // copy. The order of its entries is the order of the rows.
    const auto &entries = canLogout ? TrayAccountMenuPolicy::disconnectedReconnectEntries
                                    : TrayAccountMenuPolicy::disconnectedEntriesWithoutReconnect;
    for (const TrayAccountMenuPolicy::MenuEntry entry : entries) {
        switch (entry) {
        case TrayAccountMenuPolicy::MenuEntry::RevealInFinder:
            addActionRow(QCoreApplication::translate("TrayFoldersMenuButton", "Show in File Manager"), [guardedOwner, userIndex] {
                if (guardedOwner)
                    guardedOwner->openLocalFolderForIndex(userIndex);
            });
            break;
        case TrayAccountMenuPolicy::MenuEntry::Separator:
            addSeparator(4);
            break;
        case TrayAccountMenuPolicy::MenuEntry::LogIn:
            addActionRow(QCoreApplication::translate("Vyn::AccountSettings", "Log in"), [guardedOwner, userIndex] {
                if (guardedOwner)
                    guardedOwner->reconnectForIndex(userIndex);
            });
            break;
        }
    }
    TrayPopupViewUtils::addOwnedArrangedSubview(_stack, new HVSpacerView(8, width));
}

void HVAccountActionsPopup::fillConnected(HVTrayPopup *owner, int userIndex)
{
    const QPointer<HVTrayPopup> guardedOwner(owner);
    // Turns a HVTrayPopup method that takes an index into a click action. The pointer and index
    // are copied into the returned closure, so it stays valid after this method returns.
    const auto onOwner = [guardedOwner, userIndex](void (HVTrayPopup::*command)(int)) {
        return [guardedOwner, userIndex, command] {
            if (guardedOwner)
                (guardedOwner.data()->*command)(userIndex);
        };
    };
    // Given to rows without a submenu, so that the pointer reaching one of them closes the submenu
    // left open by another row.
    const auto hideSubmenus = [this](HVActionRow *) { hideAppsPopup(); };

    UserModel *users = UserModel::instance();
    const QModelIndex index = users->index(userIndex);
    const bool hasUserStatus = users->data(index, UserModel::ServerHasUserStatusRole).toBool();
    // The apps row opens a submenu only when the account has server apps.
    TrayAccountAppsModel *apps = TrayAccountAppsModel::instance();
    // The apps model is one shared instance, so it has to be switched to this account before its
    // rows are counted.
    apps->setUserId(userIndex);
    const bool hasApps = apps->rowCount() > 0;
    const bool assistantEnabled = users->data(index, UserModel::AssistantEnabledRole).toBool();

    TrayPopupViewUtils::addOwnedArrangedSubview(_stack, new HVSpacerView(8, width));

    if (hasUserStatus) {
        TrayPopupViewUtils::addOwnedArrangedSubview(_stack,
            new HVSectionHeaderRow(QCoreApplication::translate("TrayAccountPopup", "User status"), width));
        const QString statusTitle = userStatusTitle(users->data(index, UserModel::StatusRole).toInt(),
            users->data(index, UserModel::StatusMessageRole).toString());
        const PopupKit::Image statusIcon
            = TrayPopupImageUtils::nsImageFromQUrl(users->data(index, UserModel::StatusIconRole).toUrl());
        auto *statusRow = new HVActionRow(statusTitle, statusIcon, width, true,
            onOwner(&HVTrayPopup::openOnlineStatusForIndex), hideSubmenus);
        statusRow->setObjectName(QStringLiteral("userStatus"));
        TrayPopupViewUtils::addOwnedArrangedSubview(_stack, statusRow);
        addSeparator(4);
    }

    addActionRow(QCoreApplication::translate("TrayFoldersMenuButton", "Show in File Manager"),
        onOwner(&HVTrayPopup::openLocalFolderForIndex));
    if (assistantEnabled)
        addActionRow(QCoreApplication::translate("MainWindow", "Assistant"), onOwner(&HVTrayPopup::openAssistantForIndex));
    addActionRow(QCoreApplication::translate("TrayAccountPopup", "Search"), onOwner(&HVTrayPopup::openSearchForIndex));

    // Hovering, not clicking, opens the submenu, hence the empty click action. Without apps the
    // row is made disabled: it stays in place with a dimmed chevron, and HVActionRow runs no hover
    // action for it.
    auto *appsRow = new HVActionRow(QCoreApplication::translate("TrayWindowHeader", "Apps"), PopupKit::Image(), width,
        hasApps, [] { }, [this, userIndex](HVActionRow *row) { showAppsPopupFromRow(row, userIndex); }, true);
    appsRow->setObjectName(QStringLiteral("apps"));
    TrayPopupViewUtils::addOwnedArrangedSubview(_stack, appsRow);
    addSeparator(4);

    const QVariantList notifications = users->data(index, UserModel::TrayNotificationsRole).toList();
    if (!notifications.isEmpty()) {
        TrayPopupViewUtils::addOwnedArrangedSubview(_stack,
            new HVSectionHeaderRow(QCoreApplication::translate("TrayAccountPopup", "Notifications"), width));
        for (const QVariant &entryValue : notifications) {
            const QVariantMap entry = entryValue.toMap();
            const QString title = entry.value(QStringLiteral("title")).toString();
            // An entry without a title gets no row.
            if (title.isEmpty())
                continue;
            const QVariantList actions = entry.value(QStringLiteral("actions")).toList();
            const int activityIndex = entry.value(QStringLiteral("activityIndex")).toInt();
            std::function<void()> click;
            if (entry.value(QStringLiteral("opensSettings")).toBool()) {
                // The popups close before the settings are requested. The signal does not depend
                // on the tray popup, so it is sent even when that is gone.
                click = [guardedOwner] {
                    if (guardedOwner)
                        guardedOwner->closeAllPopups();
                    Q_EMIT Systray::instance()->openSettings();
                };
            } else {
                click = onOwner(&HVTrayPopup::openActivitiesForIndex);
            }
            HVActionRow::HoverAction hover = hideSubmenus;
            if (!actions.isEmpty()) {
                // The closure keeps its own copy of the actions, as the list read from the model
                // ends with this method.
                hover = [this, userIndex, activityIndex, actions](HVActionRow *row) {
                    showNotificationActionsPopupFromRow(row, userIndex, activityIndex, actions);
                };
            }
            // HVActionRow drops the subtitle when the date text is empty. The last argument puts a
            // chevron on just those rows whose hover opens a submenu.
            auto *row = new HVActionRow(title,
                TrayPopupImageUtils::systemSymbolImage(entry.value(QStringLiteral("systemIconName")).toString(), 14),
                entry.value(QStringLiteral("subtitle")).toString(), entry.value(QStringLiteral("dateTime")).toString(),
                width, true, std::move(click), std::move(hover), !actions.isEmpty());
            row->setObjectName(QStringLiteral("notification"));
            TrayPopupViewUtils::addOwnedArrangedSubview(_stack, row);
        }
        addSeparator(2);
    }

    // Unlike the notifications, this section keeps its heading when the list is empty and shows a
    // placeholder row instead.
    TrayPopupViewUtils::addOwnedArrangedSubview(_stack,
        new HVSectionHeaderRow(QCoreApplication::translate("TrayAccountPopup", "Recent activity"), width));
    const QVariantList activities = users->data(index, UserModel::RecentActivitiesRole).toList();
    if (activities.isEmpty()) {
        TrayPopupViewUtils::addOwnedArrangedSubview(_stack,
            new HVStaticInfoRow(QCoreApplication::translate("TrayAccountPopup", "No recent activity"),
                TrayPopupImageUtils::systemSymbolImage(QStringLiteral("clock"), 14), width));
    } else {
        for (const QVariant &entryValue : activities) {
            const QVariantMap entry = entryValue.toMap();
            const QString title = entry.value(QStringLiteral("title")).toString();
            if (title.isEmpty())
                continue;
            auto *row = new HVActionRow(title,
                TrayPopupImageUtils::systemSymbolImage(entry.value(QStringLiteral("systemIconName")).toString(), 14),
                entry.value(QStringLiteral("subtitle")).toString(), entry.value(QStringLiteral("dateTime")).toString(),
                width, true, onOwner(&HVTrayPopup::openActivitiesForIndex), hideSubmenus);
            row->setObjectName(QStringLiteral("activity"));
            TrayPopupViewUtils::addOwnedArrangedSubview(_stack, row);
        }
    }
    addActionRow(QCoreApplication::translate("TrayAccountPopup", "More activity…"),
        onOwner(&HVTrayPopup::openActivitiesForIndex));
    TrayPopupViewUtils::addOwnedArrangedSubview(_stack, new HVSpacerView(8, width));
}

void HVAccountActionsPopup::addActionRow(const QString &title, std::function<void()> action)
{
    // These rows are enabled and have no submenu, so their hover action closes whichever one is
    // open.
    TrayPopupViewUtils::addOwnedArrangedSubview(
        _stack, new HVActionRow(title, width, true, std::move(action), [this](HVActionRow *) { hideAppsPopup(); }));
}

void HVAccountActionsPopup::addSeparator(int margin)
{
    auto *view = new PopupKit::View;
    view->setObjectName(QStringLiteral("separator"));
    // The margin applies above and below, with one pixel between: margin 4 gives a height of 9,
    // margin 2 gives 5.
    view->setFixedSize(int(width), 2 * margin + 1);
    auto *line = new PopupKit::Separator(view);
    // The line is a child of the view that stores this handler, so both raw pointers stay valid as
    // long as the handler can run through that view.
    view->setLayoutHandler([view, line] {
        line->setGeometry(0, (view->height() - PopupKit::Separator::lineHeight) / 2, view->width(),
            PopupKit::Separator::lineHeight);
    });
    view->layoutIfNeeded();
    TrayPopupViewUtils::addOwnedArrangedSubview(_stack, view);
}

void HVAccountActionsPopup::resizeToFitPreservingTopEdge(bool preserveTopEdge, double topEdge)
{
    // Pending layout has to finish first, or the fitting height would be measured from the old
    // arrangement.
    if (contentView())
        contentView()->layoutIfNeeded();
    layoutIfNeeded();
    PopupKit::Rect newFrame = frame();
    newFrame.size = PopupKit::Size{width, _stack->fittingSize().height};
    // The origin is the bottom edge, so a taller panel must start lower: with the top at 500 and a
    // new height of 260, y becomes 240.
    if (preserveTopEdge)
        newFrame.origin.y = topEdge - newFrame.size.height;
    auto screen = currentScreen();
    if (!screen)
        screen = TrayPopupViewUtils::mainOrFirstScreen();
    // Clamping comes after the top edge is set and has the last word, so a panel that would leave
    // the visible area may still move.
    if (screen)
        newFrame.origin = TrayPopupViewUtils::clampedPopupOrigin(newFrame.origin, newFrame.size, screen->visibleFrame());
    setFrame(newFrame, false);
    invalidateShadow();
}

} // namespace Vyn::Mac
