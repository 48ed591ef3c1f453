#include "hvtraypopup.h"

#include "hvaccountrow.h"
#include "hvactionrow.h"
#include "hvspacerview.h"
#include "platform/popupkit/application.h"
#include "platform/popupkit/font.h"
#include "platform/popupkit/imageview.h"
#include "platform/popupkit/label.h"
#include "platform/popupkit/screen.h"
#include "platform/popupkit/separator.h"
#include "platform/popupkit/stackview.h"
#include "systray.h"
#include "traypopupimageutils.h"
#include "traypopupviewutils.h"
#include "tray/usermodel.h"

#include <QGuiApplication>
#include <QScreen>

namespace Vyn {

namespace {

// The one popup of the process, made by the first show and kept.
Mac::HVTrayPopup *trayPopup = nullptr;

// Geometry of an account row, in points.
constexpr double accountRowHeight = 48;
constexpr int avatarSize = 34;
constexpr int avatarLeading = 14;
constexpr int textLeading = avatarLeading + avatarSize + 10;
constexpr int syncStatusSize = 18;
constexpr int chevronWidth = 8;
constexpr int chevronHeight = 13;
constexpr int trailingMargin = 14;
// A text wider than this in an account row gets the row's texts as tooltip.
constexpr double accountTextWidth = 186;

/// Where the popup goes and on which screen's visible frame it is clamped.
struct Placement
{
    PopupKit::Point origin;
    PopupKit::Rect visibleFrame;
};

Placement placementFor(const QRect &statusItem, const PopupKit::Size &size)
{
    const bool usable = statusItem.left() <= statusItem.right() && statusItem.top() <= statusItem.bottom();
    QScreen *qScreen = usable
        ? QGuiApplication::screenAt(QPoint((statusItem.left() + statusItem.right()) / 2, (statusItem.top() + statusItem.bottom()) / 2))
        : nullptr;
    const auto screens = PopupKit::Screen::screens();

    if (qScreen) {
        std::optional<PopupKit::Screen> screen;
        for (const PopupKit::Screen &candidate : screens) {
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
        Placement placement;
        if (screen) {
            const PopupKit::Rect f = screen->frame();
            placement.origin = {f.minX() + (statusItem.left() - g.left()) - 3,
                f.minY() + f.height() - (statusItem.bottom() - g.top() + 1) - size.height};
            placement.visibleFrame = screen->visibleFrame();
        } else {
            placement.origin = {double(statusItem.left() - g.left() - 3), -double(statusItem.bottom() - g.top() + 1) - size.height};
        }
        return placement;
    }

    // No status item to hang from: the top right of the visible frame.
    std::optional<PopupKit::Screen> screen = Mac::TrayPopupViewUtils::mainOrFirstScreen();
    Placement placement;
    if (screen) {
        const PopupKit::Rect v = screen->visibleFrame();
        placement.origin = {v.minX() + v.width() - size.width - 8, v.minY() + v.height() - size.height};
        placement.visibleFrame = v;
    }
    return placement;
}

} // namespace

bool showMacOSTrayPopup(const QRect &statusItemGeometry)
{
    if (!trayPopup)
        trayPopup = new Mac::HVTrayPopup;
    trayPopup->populate();

    const PopupKit::Size size = trayPopup->frame().size;
    const Placement placement = placementFor(statusItemGeometry, size);
    trayPopup->setFrameOrigin(Mac::TrayPopupViewUtils::clampedPopupOrigin(placement.origin, size, placement.visibleFrame));

    trayPopup->orderFrontRegardless();
    PopupKit::Application::activateIgnoringOtherApps();
    trayPopup->makeKeyAndOrderFront();
    return trayPopup->isVisible();
}

void hideMacOSTrayPopup()
{
    if (trayPopup)
        trayPopup->orderOut();
}

namespace Mac {

HVTrayPopup::HVTrayPopup()
    : PopupKit::Panel(PopupKit::Rect{{0, 0}, {width, 120}})
    , _stack(TrayPopupViewUtils::configurePopupPanel(this))
{
    setObjectName(QStringLiteral("trayPopup"));
}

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
    clearActiveAccountRow();
}

void HVTrayPopup::clearActiveAccountRow()
{
    if (_activeAccountRow)
        _activeAccountRow->setPersistentHighlight(false);
    _activeAccountRow.clear();
}

void HVTrayPopup::openActivitiesForIndex(int userIndex)
{
    closeAccountActionsPopup();
    orderOut();
    Systray::instance()->setIsOpen(false);
    Systray::instance()->showActivitiesWindow(userIndex);
}

void HVTrayPopup::onAccountRowHovered(HVAccountRow *row)
{
    if (row == _activeAccountRow)
        return;
    clearActiveAccountRow();
    _activeAccountRow = row;
    row->setPersistentHighlight(true);
}

void HVTrayPopup::onAccountRowClicked(int userIndex)
{
    openActivitiesForIndex(userIndex);
}

void HVTrayPopup::populate()
{
    closeAccountActionsPopup();
    TrayPopupViewUtils::clearStack(_stack);
    TrayPopupViewUtils::addOwnedArrangedSubview(_stack, new HVSpacerView(4, width));

    const UserModel *users = UserModel::instance();
    for (int row = 0; row < users->rowCount(); ++row) {
        const QModelIndex index = users->index(row);
        TrayPopupViewUtils::addOwnedArrangedSubview(_stack,
            makeRow(row, users->data(index, UserModel::NameRole).toString(), users->data(index, UserModel::ServerRole).toString()));
    }
    if (users->rowCount() > 0) {
        auto *separator = new PopupKit::Separator;
        separator->setFixedWidth(int(width));
        TrayPopupViewUtils::addOwnedArrangedSubview(_stack, separator);
    }
    TrayPopupViewUtils::addOwnedArrangedSubview(_stack, new HVSpacerView(8, width));

    Systray *tray = Systray::instance();
    if (tray->enableAddAccount()) {
        addActionRow(Systray::tr("Add account"), [this, tray] {
            orderOut();
            tray->setIsOpen(false);
            Q_EMIT tray->openAccountWizard();
        });
    }
    const auto pauseRow = [this, tray] {
        addActionRow(Systray::tr("Pause sync for all"), [this, tray] {
            closeAllPopups();
            tray->setSyncIsPaused(true);
        });
    };
    const auto resumeRow = [this, tray] {
        addActionRow(Systray::tr("Resume sync for all"), [this, tray] {
            closeAllPopups();
            tray->setSyncIsPaused(false);
        });
    };
    switch (tray->syncControlState()) {
    case Systray::SyncControlState::Pause:
        pauseRow();
        break;
    case Systray::SyncControlState::Resume:
        resumeRow();
        break;
    case Systray::SyncControlState::PauseAndResume:
        pauseRow();
        resumeRow();
        break;
    case Systray::SyncControlState::Unavailable:
        break;
    }
    addActionRow(Systray::tr("Settings"), [this, tray] {
        orderOut();
        tray->setIsOpen(false);
        Q_EMIT tray->openSettings();
    });
    addActionRow(Systray::tr("Quit"), [tray] { Q_EMIT tray->shutdown(); });
    TrayPopupViewUtils::addOwnedArrangedSubview(_stack, new HVSpacerView(8, width));

    if (contentView())
        contentView()->layoutIfNeeded();
    layoutIfNeeded();
    PopupKit::Rect newFrame = frame();
    newFrame.size = PopupKit::Size{width, _stack->fittingSize().height};
    setFrame(newFrame, false);
    invalidateShadow();
}

void HVTrayPopup::addActionRow(const QString &title, std::function<void()> action)
{
    TrayPopupViewUtils::addOwnedArrangedSubview(_stack,
        new HVActionRow(title, width, true, std::move(action), [this](HVActionRow *) { closeAccountActionsPopup(); }));
}

HVAccountRow *HVTrayPopup::makeRow(int userIndex, const QString &name, const QString &server)
{
    auto *row = new HVAccountRow;
    row->setUserIndex(userIndex);
    row->setPopupDelegate(this);
    row->setFixedSize(int(width), int(accountRowHeight));

    auto *avatar = new PopupKit::ImageView(row);
    const PopupKit::Image avatarImage = TrayPopupImageUtils::nsImageFromQImage(QImage());
    avatar->setImage(avatarImage.isNull() ? TrayPopupImageUtils::systemSymbolImage(QStringLiteral("person.circle.fill"), avatarSize)
                                          : avatarImage);
    avatar->setImageScaling(PopupKit::ImageView::ImageScaling::ProportionallyUpOrDown);
    avatar->setCornerRadius(avatarSize / 2.0);

    auto *nameLabel = new PopupKit::Label(name, row);
    nameLabel->setFont(PopupKit::systemFont(13, PopupKit::FontWeight::Semibold));
    auto *serverLabel = new PopupKit::Label(server, row);
    serverLabel->setFont(PopupKit::systemFont(11));
    serverLabel->setTextColor(PopupKit::Color::secondaryLabelColor());

    auto *syncStatus = new PopupKit::ImageView(row);
    syncStatus->setImageScaling(PopupKit::ImageView::ImageScaling::ProportionallyUpOrDown);

    auto *chevron = new PopupKit::ImageView(row);
    chevron->setImage(PopupKit::Image::systemSymbol(QStringLiteral("chevron.right"))
                          .withSymbolConfiguration({11, PopupKit::FontWeight::Medium}));
    chevron->setImageScaling(PopupKit::ImageView::ImageScaling::ProportionallyUpOrDown);
    chevron->setContentTintColor(PopupKit::Color::tertiaryLabelColor());

    row->setLayoutHandler([=] {
        const int rowWidth = row->width();
        avatar->setGeometry(avatarLeading, (row->height() - avatarSize) / 2, avatarSize, avatarSize);
        chevron->setGeometry(rowWidth - trailingMargin - chevronWidth, (row->height() - chevronHeight) / 2, chevronWidth, chevronHeight);
        syncStatus->setGeometry(chevron->x() - 8 - syncStatusSize, (row->height() - syncStatusSize) / 2, syncStatusSize, syncStatusSize);
        const int textWidth = syncStatus->x() - 8 - textLeading;
        const int nameHeight = nameLabel->textHeightForWidth(textWidth);
        nameLabel->setGeometry(textLeading, 9, textWidth, nameHeight);
        serverLabel->setGeometry(textLeading, 9 + nameHeight + 2, textWidth, serverLabel->textHeightForWidth(textWidth));
    });

    if (TrayPopupViewUtils::labelLikelyClipsText(nameLabel, name, accountTextWidth)
        || TrayPopupViewUtils::labelLikelyClipsText(serverLabel, server, accountTextWidth)) {
        TrayPopupViewUtils::setSharedToolTip(TrayPopupViewUtils::menuRowToolTipText(name, server, QString()),
            {row, nameLabel, serverLabel});
    }
    return row;
}

} // namespace Mac
} // namespace Vyn
