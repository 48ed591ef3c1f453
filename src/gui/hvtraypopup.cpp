/*
 * Builds and drives the tray popup: one panel hung under the status item, filled with account,
 * alert and command rows, with a side panel for the account under the pointer. showMacOSTrayPopup
 * populates before it places, since the position depends on the final size. While the popup is
 * visible, changes of the user model start a timer whose handler rebuilds the rows only if what
 * they show differs. _activeAccountRow links the side panel to its highlighted row, and a rebuild
 * lets go of it before emptying the stack. Rows know their account by index, which holds until the
 * next rebuild.
 */
#include "hvtraypopup.h"

#include "hvaccountactionspopup.h"
#include "hvaccountrow.h"
#include "hvactionrow.h"
#include "hvalertboxrow.h"
#include "hvspacerview.h"
#include "platform/popupkit/application.h"
#include "platform/popupkit/font.h"
#include "platform/popupkit/imageview.h"
#include "platform/popupkit/label.h"
#include "platform/popupkit/screen.h"
#include "platform/popupkit/separator.h"
#include "platform/popupkit/stackview.h"
#include "libsync/account.h"
#include "systray.h"
#include "traypopupimageutils.h"
#include "traypopupviewutils.h"
#include "tray/user.h"
#include "tray/usermodel.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace Vyn {

namespace {

// The one popup of the process, made by the first show and kept.
Mac::HVTrayPopup *trayPopupInstance = nullptr;

// Geometry of an account row, in points.
constexpr double trayPopupAccountRowHeight = 48;
constexpr int trayPopupAvatarSize = 34;
constexpr int trayPopupAvatarLeading = 14;
// 14 + 34 + 10 = 58, the left edge of both text lines. The alert row repeats this sum as its
// labelLeft, so the two have to change together.
constexpr int trayPopupTextLeading = trayPopupAvatarLeading + trayPopupAvatarSize + 10;
constexpr int trayPopupSyncStatusSize = 18;
constexpr int trayPopupChevronWidth = 8;
constexpr int trayPopupChevronHeight = 13;
constexpr int trayPopupTrailingMargin = 14;
// A text wider than this in an account row gets the row's texts as tooltip.
constexpr double trayPopupAccountTextWidth = 186;

/// Where the popup goes and on which screen's visible frame it is clamped.
struct TrayPopupPlacement
{
    PopupKit::Point origin;
    PopupKit::Rect visibleFrame;
};

// Converts between two coordinate systems: Qt's rectangles count y downwards from the top, while
// the panel's origin is its bottom left corner with y growing upwards. The returned origin is not
// clamped yet; the caller does that with visibleFrame.
TrayPopupPlacement trayPopupPlacementFor(QRect statusItem, std::optional<QPoint> pointer, const PopupKit::Size &size)
{
    // QRect's right and bottom are inclusive, so a rectangle of 1 by 1 has equal edges and passes,
    // while a default one, with right and bottom at -1, does not.
    const auto usable = [](const QRect &rect) { return rect.left() <= rect.right() && rect.top() <= rect.bottom(); };
    // Without a rectangle for the status item, the pointer stands in for it: the popup hangs from
    // the point of the click.
    if (!usable(statusItem) && pointer)
        statusItem = QRect(*pointer, QSize(1, 1));
    // The middle of the rectangle decides the screen. screenAt gives null when that point lies on
    // no screen, which leads to the fallback at the end.
    QScreen *qScreen = usable(statusItem)
        ? QGuiApplication::screenAt(QPoint((statusItem.left() + statusItem.right()) / 2, (statusItem.top() + statusItem.bottom()) / 2))
        : nullptr;
    const auto screens = PopupKit::Screen::screens();

    if (qScreen) {
        std::optional<PopupKit::Screen> screen;
        for (const PopupKit::Screen &candidate : screens) {
            // Qt and PopupKit keep separate screen lists. The name links them first, then the
            // position in the list, and at last the main or first screen stands in.
            if (candidate.localizedName() == qScreen->name()) {
                screen = candidate;
                break;
            }
        }
        const auto index = QGuiApplication::screens().indexOf(qScreen);
        if (!screen && index >= 0 && index < screens.size())
            screen = screens.at(index);
        if (!screen)
            screen = Mac::TrayPopupViewUtils::mainOrFirstScreen();

        // The popup's top edge on the status item's bottom edge, its left edge 3 points left of it.
        const QRect g = qScreen->geometry();
        TrayPopupPlacement placement;
        if (screen) {
            const PopupKit::Rect f = screen->frame();
            // The offset inside Qt's screen is carried over to PopupKit's frame. With a frame at
            // 0, 0 that is 900 high, an item with left 1000 and bottom 23, and a popup 400 high, x
            // is 1000 - 3 = 997 and y is 900 - 24 - 400 = 476. The + 1 makes up for the inclusive
            // bottom edge.
            placement.origin = {f.minX() + (statusItem.left() - g.left()) - 3,
                f.minY() + f.height() - (statusItem.bottom() - g.top() + 1) - size.height};
            placement.visibleFrame = screen->visibleFrame();
        } else {
            // The same sums with a frame of zero origin and height, for when PopupKit reports no
            // screen.
            placement.origin = {double(statusItem.left() - g.left() - 3), -double(statusItem.bottom() - g.top() + 1) - size.height};
        }
        return placement;
    }

    // Neither a status item nor a pointer on a screen to hang from: the top right of the visible
    // frame.
    std::optional<PopupKit::Screen> screen = Mac::TrayPopupViewUtils::mainOrFirstScreen();
    TrayPopupPlacement placement;
    if (screen) {
        const PopupKit::Rect v = screen->visibleFrame();
        // Keeps 8 points free at the right: in a visible frame from 0 to 1440, a popup 300 wide
        // starts at 1132.
        placement.origin = {v.minX() + v.width() - size.width - 8, v.minY() + v.height() - size.height};
        placement.visibleFrame = v;
    }
    return placement;
}

} // namespace

bool showMacOSTrayPopup(const QRect &statusItemGeometry, std::optional<QPoint> pointer)
{
    if (!trayPopupInstance)
        trayPopupInstance = new Mac::HVTrayPopup;
    Mac::HVTrayPopup *popup = trayPopupInstance;
    popup->populate();

    // Read after populate(), which sets the height to fit the rows.
    const PopupKit::Size size = popup->frame().size;
    const TrayPopupPlacement placement = trayPopupPlacementFor(statusItemGeometry, pointer, size);
    popup->setFrameOrigin(Mac::TrayPopupViewUtils::clampedPopupOrigin(placement.origin, size, placement.visibleFrame));

    popup->orderFrontRegardless();
    PopupKit::Application::activateIgnoringOtherApps();
    // Being key is what lets the popup close itself later: resignKeyWindow() runs when that status
    // is lost.
    popup->makeKeyAndOrderFront();
    return popup->isVisible();
}

void hideMacOSTrayPopup()
{
    // Before the first show there is nothing to hide. The popup object is kept for the next show.
    if (trayPopupInstance)
        trayPopupInstance->orderOut();
}

namespace Mac {

HVTrayPopup::HVTrayPopup()
    : PopupKit::Panel(PopupKit::Rect{{0, 0}, {width, 120}})
    , _stack(TrayPopupViewUtils::configurePopupPanel(this))
{
    setObjectName(QStringLiteral("trayPopup"));

    // A burst of model signals restarts the one pending timer, so it ends in a single refresh once
    // control returns to the event loop.
    _refreshTimer.setSingleShot(true);
    _refreshTimer.setInterval(0);
    connect(&_refreshTimer, &QTimer::timeout, this, &HVTrayPopup::refreshWhileShown);
    const UserModel *users = UserModel::instance();
    connect(users, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &, const QModelIndex &, const QList<int> &roles) {
        static const QList<int> shownRoles{UserModel::NameRole, UserModel::ServerRole, UserModel::AvatarRole,
            UserModel::SyncStatusIconRole, UserModel::AccountAlertRole};
        // By Qt's convention an empty role list means that all roles may have changed. Changes to
        // other roles alone are ignored.
        if (roles.isEmpty() || std::any_of(roles.cbegin(), roles.cend(), [](int role) { return shownRoles.contains(role); }))
            scheduleRefresh();
    });
    connect(users, &QAbstractItemModel::rowsInserted, this, &HVTrayPopup::scheduleRefresh);
    connect(users, &QAbstractItemModel::rowsRemoved, this, &HVTrayPopup::scheduleRefresh);
    connect(users, &QAbstractItemModel::modelReset, this, &HVTrayPopup::scheduleRefresh);
}

void HVTrayPopup::scheduleRefresh()
{
    // A hidden popup needs no refresh, as the next show populates it again.
    if (isVisible())
        _refreshTimer.start();
}

// Collects six strings per account, so an added or removed account changes the list as well.
// populate() stores the result and refreshWhileShown() compares against it. Whatever else an
// account or alert row comes to show belongs in here too, or a change of it will not cause a
// rebuild.
QStringList HVTrayPopup::shownState()
{
    const UserModel *users = UserModel::instance();
    QStringList state;
    for (int row = 0; row < users->rowCount(); ++row) {
        const QModelIndex index = users->index(row);
        const User *user = users->user(row);
        const QVariantMap alert = users->data(index, UserModel::AccountAlertRole).toMap();
        state << users->data(index, UserModel::NameRole).toString() << users->data(index, UserModel::ServerRole).toString()
              << user->syncStatusIcon().toString()
              << QString::number(user->account() ? user->account()->avatar().cacheKey() : 0)
              << alert.value(QStringLiteral("title")).toString() << alert.value(QStringLiteral("action")).toString();
    }
    return state;
}

void HVTrayPopup::refreshWhileShown()
{
    // Only for a change that shows: a rebuild closes and reopens the side panel.
    if (!isVisible() || shownState() == _shownState)
        return;
    // Both values are read before populate(), which clears the active row and changes the frame.
    const int sidePanelIndex = _activeAccountRow ? _activeAccountRow->userIndex() : -1;
    const double top = frame().maxY();
    populate();
    // It hangs from the status item: it grows or shrinks downwards.
    PopupKit::Point origin = frame().origin;
    // With y growing upwards, a fixed top edge means a new origin: a top of 876 and a new height
    // of 350 give 526.
    origin.y = top - frame().size.height;
    setFrameOrigin(origin);
    // There was no side panel to restore, or its index is now past the end because accounts were
    // removed.
    if (sidePanelIndex < 0 || sidePanelIndex >= UserModel::instance()->rowCount())
        return;
    const QList<QWidget *> rows = _stack->arrangedSubviews();
    for (QWidget *view : rows) {
        auto *row = qobject_cast<HVAccountRow *>(view);
        if (row && row->userIndex() == sidePanelIndex) {
            // The old row left the stack, so the new one with the same index goes through the
            // hover path, which highlights it and refills the side panel.
            onAccountRowHovered(row);
            return;
        }
    }
}

HVTrayPopup::~HVTrayPopup()
{
    // Keeps the global pointer from dangling; the next show then makes a new popup.
    if (trayPopupInstance == this)
        trayPopupInstance = nullptr;
}

HVTrayPopup *HVTrayPopup::instance()
{
    // Null until the first show.
    return trayPopupInstance;
}

HVAccountRow *HVTrayPopup::activeAccountRow() const
{
    return _activeAccountRow;
}

// Closes everything when the key status goes elsewhere. The apps and notification submenus refuse
// to become key, so using them does not trigger this.
void HVTrayPopup::resignKeyWindow()
{
    PopupKit::Panel::resignKeyWindow();
    closeAccountActionsPopup();
    orderOut();
    Systray::instance()->setIsOpen(false);
}

void HVTrayPopup::closeAllPopups()
{
    closeAccountActionsPopup();
    orderOut();
    Systray::instance()->setIsOpen(false);
}

void HVTrayPopup::closeAccountActionsPopup()
{
    // Only hidden, not destroyed: the side panel is made on the first hover and refilled on later
    // ones.
    if (_accountActionsPopup)
        _accountActionsPopup->orderOut();
    clearActiveAccountRow();
}

void HVTrayPopup::clearActiveAccountRow()
{
    // The highlight comes off while the row is still known; once the pointer is cleared, nothing
    // records which row had it.
    if (_activeAccountRow)
        _activeAccountRow->setPersistentHighlight(false);
    _activeAccountRow.clear();
}

// Unlike closeAllPopups(), this itself neither clears the active row nor resets the tray's open
// flag. Some callers reset the flag themselves, others leave it to resignKeyWindow().
void HVTrayPopup::orderOutPopups()
{
    if (_accountActionsPopup)
        _accountActionsPopup->orderOut();
    orderOut();
}

void HVTrayPopup::openActivitiesForIndex(int userIndex)
{
    orderOutPopups();
    Systray::instance()->setIsOpen(false);
    Systray::instance()->showActivitiesWindow(userIndex);
}

void HVTrayPopup::openLocalFolderForIndex(int userIndex)
{
    orderOutPopups();
    Systray::instance()->setIsOpen(false);
    UserModel *users = UserModel::instance();
    // The open calls below work on the current account, so it is switched first, and it stays
    // switched afterwards.
    users->setCurrentUserId(userIndex);
    const User *user = users->currentUser();
    if (!user)
        return;
    // An account with both a local folder and a file provider opens the folder; with neither,
    // nothing opens.
    if (user->hasLocalFolder())
        users->openCurrentAccountLocalFolder();
    else if (user->hasFileProvider())
        users->openCurrentAccountFileProviderDomain();
}

void HVTrayPopup::reconnectForIndex(int userIndex)
{
    closeAllPopups();
    UserModel::instance()->login(userIndex);
}

void HVTrayPopup::openAssistantForIndex(int userIndex)
{
    // Ordering the key popup out ends its key status, which resets the tray's open flag.
    orderOutPopups();
    Systray::instance()->showAssistantWindow(userIndex);
}

void HVTrayPopup::openSearchForIndex(int userIndex)
{
    orderOutPopups();
    Systray::instance()->showSearchWindow(userIndex);
}

void HVTrayPopup::openOnlineStatusForIndex(int userIndex)
{
    orderOutPopups();
    Systray::instance()->setIsOpen(false);
    Systray::instance()->showUserStatusWindow(userIndex);
}

void HVTrayPopup::onAccountRowHovered(HVAccountRow *row)
{
    // A pointer event that arrives after the popup closed opens nothing.
    if (!isVisible())
        return;
    if (!_accountActionsPopup)
        _accountActionsPopup = std::make_unique<HVAccountActionsPopup>();
    // Another hover on the active row leaves the highlight alone, yet the side panel is still
    // refilled and placed again.
    if (row != _activeAccountRow) {
        clearActiveAccountRow();
        _activeAccountRow = row;
        row->setPersistentHighlight(true);
    }
    _accountActionsPopup->populateForUserIndex(row->userIndex(), this);
    TrayPopupViewUtils::positionPopupFromRow(_accountActionsPopup.get(), row);
    _accountActionsPopup->orderFront();
}

void HVTrayPopup::onAccountRowClicked(int userIndex)
{
    openActivitiesForIndex(userIndex);
}

void HVTrayPopup::populate()
{
    // Comes before clearStack, as the active row is one of the rows about to be removed.
    closeAccountActionsPopup();
    TrayPopupViewUtils::clearStack(_stack);
    TrayPopupViewUtils::addOwnedArrangedSubview(_stack, new HVSpacerView(4, width));

    const UserModel *users = UserModel::instance();
    // Taken before the rows are built, so a change that arrives during the build still differs
    // from it at the next comparison.
    _shownState = shownState();
    // The count is read again after each row: a row that disappears meanwhile ends the loop.
    for (int row = 0; row < users->rowCount(); ++row) {
        const QModelIndex index = users->index(row);
        const QString name = users->data(index, UserModel::NameRole).toString();
        const QString server = users->data(index, UserModel::ServerRole).toString();
        const PopupKit::Image avatar = TrayPopupImageUtils::nsImageFromQImage(users->avatarForRow(row));
        const PopupKit::Image syncStatus = TrayPopupImageUtils::nsImageFromQImage(users->syncStatusIconForRow(row));
        const QVariantMap alert = users->data(index, UserModel::AccountAlertRole).toMap();

        TrayPopupViewUtils::addOwnedArrangedSubview(_stack, makeRowForIndex(row, name, server, avatar, syncStatus));

        const QString alertTitle = alert.value(QStringLiteral("title")).toString();
        if (!alertTitle.isEmpty()) {
            // A signed-out account's alert logs it in; every other alert leads to the activities.
            const bool logIn = alert.value(QStringLiteral("action")).toString() == QLatin1String("logIn");
            // The captured number is the account's index at this moment; inserting or removing
            // accounts while the popup is visible schedules a rebuild with new numbers.
            HVAlertBoxRow::Action action = [this, row] { openActivitiesForIndex(row); };
            if (logIn)
                action = [this, row] { reconnectForIndex(row); };
            // The empty button title makes HVAlertBoxRow use its own default. Entering the alert
            // closes the side panel, which belongs to an account row.
            TrayPopupViewUtils::addOwnedArrangedSubview(_stack,
                new HVAlertBoxRow(alertTitle, std::move(action), [this](HVAlertBoxRow *) { closeAccountActionsPopup(); },
                    logIn ? QCoreApplication::translate("Vyn::AccountSettings", "Log in") : QString()));
        }
    }
    // Divides accounts from commands, so it is left out when there are no accounts.
    if (users->rowCount() > 0) {
        auto *separator = new PopupKit::Separator;
        separator->setObjectName(QStringLiteral("separator"));
        separator->setFixedWidth(int(width));
        TrayPopupViewUtils::addOwnedArrangedSubview(_stack, separator);
    }
    TrayPopupViewUtils::addOwnedArrangedSubview(_stack, new HVSpacerView(8, width));

    Systray *tray = Systray::instance();
    if (tray->enableAddAccount()) {
        addActionRow(Systray::tr("Add account"), [this, tray] {
            // Entering this row has already closed the side panel through its hover action, so
            // only the popup itself is left to hide.
            orderOut();
            tray->setIsOpen(false);
            Q_EMIT tray->openAccountWizard();
        });
    }
    switch (tray->syncControlState()) {
    case Systray::SyncControlState::Pause:
        addSyncControlRow(true);
        break;
    case Systray::SyncControlState::Resume:
        addSyncControlRow(false);
        break;
    case Systray::SyncControlState::PauseAndResume:
        addSyncControlRow(true);
        addSyncControlRow(false);
        break;
    case Systray::SyncControlState::Unavailable:
        break;
    }
    addActionRow(Systray::tr("Settings"), [this, tray] {
        orderOut();
        tray->setIsOpen(false);
        Q_EMIT tray->openSettings();
    });
    // The popup stays: quitting takes it down with everything else.
    addActionRow(Systray::tr("Quit"), [tray] { Q_EMIT tray->shutdown(); });
    TrayPopupViewUtils::addOwnedArrangedSubview(_stack, new HVSpacerView(8, width));

    // Has to come last, since it fits the panel to the filled stack; showMacOSTrayPopup and
    // refreshWhileShown read the new frame right after.
    TrayPopupViewUtils::resizePopupToStack(this, _stack, width);
}

// The flag chooses the title and is also the value handed to setSyncIsPaused, so title and effect
// cannot drift apart.
void HVTrayPopup::addSyncControlRow(bool pausing)
{
    addActionRow(pausing ? Systray::tr("Pause sync for all") : Systray::tr("Resume sync for all"), [this, pausing] {
        closeAllPopups();
        Systray::instance()->setSyncIsPaused(pausing);
    });
}

void HVTrayPopup::addActionRow(const QString &title, std::function<void()> action)
{
    // Command rows have no side panel of their own, so entering one closes the panel of the
    // account row left behind.
    TrayPopupViewUtils::addOwnedArrangedSubview(_stack,
        new HVActionRow(title, width, true, std::move(action), [this](HVActionRow *) { closeAccountActionsPopup(); }));
}

// Creates the row's parts as its children and hands their placement to a layout handler. The
// caller adds the row to the stack.
HVAccountRow *HVTrayPopup::makeRowForIndex(int userIndex, const QString &name, const QString &server,
    const PopupKit::Image &avatarImage, const PopupKit::Image &syncStatusImage)
{
    auto *row = new HVAccountRow;
    row->setObjectName(QStringLiteral("account"));
    row->setUserIndex(userIndex);
    row->setPopupDelegate(this);
    row->setFixedSize(int(width), int(trayPopupAccountRowHeight));

    auto *avatar = new PopupKit::ImageView(row);
    avatar->setObjectName(QStringLiteral("avatar"));
    avatar->setImage(avatarImage.isNull()
            ? TrayPopupImageUtils::systemSymbolImage(QStringLiteral("person.circle.fill"), trayPopupAvatarSize)
            : avatarImage);
    avatar->setImageScaling(PopupKit::ImageView::ImageScaling::ProportionallyUpOrDown);
    // Half of the 34 point side, 17, turns the square into a circle.
    avatar->setCornerRadius(trayPopupAvatarSize / 2.0);

    auto *nameLabel = new PopupKit::Label(name, row);
    nameLabel->setObjectName(QStringLiteral("name"));
    nameLabel->setFont(PopupKit::systemFont(13, PopupKit::FontWeight::Semibold));
    auto *serverLabel = new PopupKit::Label(server, row);
    serverLabel->setObjectName(QStringLiteral("server"));
    serverLabel->setFont(PopupKit::systemFont(11));
    serverLabel->setTextColor(PopupKit::Color::secondaryLabelColor());

    auto *syncStatus = new PopupKit::ImageView(row);
    syncStatus->setObjectName(QStringLiteral("syncStatus"));
    syncStatus->setImage(syncStatusImage);
    syncStatus->setImageScaling(PopupKit::ImageView::ImageScaling::ProportionallyUpOrDown);

    auto *chevron = new PopupKit::ImageView(row);
    chevron->setImage(PopupKit::Image::systemSymbol(QStringLiteral("chevron.right"))
                          .withSymbolConfiguration({11, PopupKit::FontWeight::Medium}));
    chevron->setImageScaling(PopupKit::ImageView::ImageScaling::ProportionallyUpOrDown);
    chevron->setContentTintColor(PopupKit::Color::tertiaryLabelColor());

    // The pointers are captured by value because the locals end with this method; the views they
    // point to are the row and its children.
    row->setLayoutHandler([=] {
        const int rowWidth = row->width();
        avatar->setGeometry(trayPopupAvatarLeading, (row->height() - trayPopupAvatarSize) / 2, trayPopupAvatarSize,
            trayPopupAvatarSize);
        // Placed from the right edge inwards. In a row 300 wide the chevron starts at 300 - 14 - 8
        // = 278, the sync status at 278 - 8 - 18 = 252, and the text gets 252 - 8 - 58 = 186, the
        // value of trayPopupAccountTextWidth.
        chevron->setGeometry(rowWidth - trayPopupTrailingMargin - trayPopupChevronWidth,
            (row->height() - trayPopupChevronHeight) / 2, trayPopupChevronWidth, trayPopupChevronHeight);
        syncStatus->setGeometry(chevron->x() - 8 - trayPopupSyncStatusSize, (row->height() - trayPopupSyncStatusSize) / 2,
            trayPopupSyncStatusSize, trayPopupSyncStatusSize);
        const int textWidth = syncStatus->x() - 8 - trayPopupTextLeading;
        const int nameHeight = nameLabel->textHeightForWidth(textWidth);
        nameLabel->setGeometry(trayPopupTextLeading, 9, textWidth, nameHeight);
        // Follows the measured name: a name 16 high puts the server line at 9 + 16 + 2 = 27.
        serverLabel->setGeometry(trayPopupTextLeading, 9 + nameHeight + 2, textWidth,
            serverLabel->textHeightForWidth(textWidth));
    });

    // One clipped text is enough, as the tooltip holds both. The labels cover part of the row, so
    // they get the same tooltip.
    if (TrayPopupViewUtils::labelLikelyClipsText(nameLabel, name, trayPopupAccountTextWidth)
        || TrayPopupViewUtils::labelLikelyClipsText(serverLabel, server, trayPopupAccountTextWidth)) {
        TrayPopupViewUtils::setSharedToolTip(TrayPopupViewUtils::menuRowToolTipText(name, server, QString()),
            {row, nameLabel, serverLabel});
    }
    return row;
}

} // namespace Mac
} // namespace Vyn
