/*
 * Fills a vertical stack with one action row per entry of the shared apps model, between two
 * spacers. populateForUserIndex points the model at the account, reads each app's name and URLs,
 * looks for the icon through its URL and then in the icon cache, and starts a download when
 * neither has it. Clicks and finished downloads arrive after the fill, so their closures hold
 * guarded pointers. The panel is sized last, once the stack is full.
 */
#include "hvappspopup.h"

#include "accountmanager.h"
#include "hvactionrow.h"
#include "hvappiconcache.h"
#include "hvspacerview.h"
#include "hvtraypopup.h"
#include "platform/popupkit/stackview.h"
#include "tray/trayaccountappsmodel.h"
#include "traypopupimageutils.h"
#include "traypopupviewutils.h"

#include <QPointer>

namespace Vyn::Mac {

namespace {
/// Height of the empty space above and below the rows, in points.
constexpr double appsPopupSpacerHeight = 8;
/// Point size of the "app" symbol that stands for a missing icon.
constexpr double appsPopupFallbackSymbolSize = 14;
} // namespace

// The height of 1 is only a start value; populateForUserIndex fits the panel to its rows.
HVAppsPopup::HVAppsPopup()
    : PopupKit::Panel(PopupKit::Rect{{0, 0}, {width, 1}})
    , _stack(TrayPopupViewUtils::configurePopupPanel(this))
{
    setObjectName(QStringLiteral("appsPopup"));
}

void HVAppsPopup::populateForUserIndex(int userIndex, HVTrayPopup *owner)
{
    TrayPopupViewUtils::clearStack(_stack);
    TrayAccountAppsModel *apps = TrayAccountAppsModel::instance();
    // The model is shared and serves one account at a time, so this comes before its rows are
    // read.
    apps->setUserId(userIndex);

    const auto accounts = AccountManager::instance()->accounts();
    // An index outside the list gives a null state instead of reading past its end.
    const AccountStatePtr accountState = userIndex >= 0 && userIndex < accounts.size() ? accounts.at(userIndex) : AccountStatePtr();

    const PopupKit::Image fallbackIcon = TrayPopupImageUtils::systemSymbolImage(QStringLiteral("app"), appsPopupFallbackSymbolSize);
    const QSize pixelSize = TrayPopupImageUtils::pixelSizeForPointSize(
        iconPointSize, TrayPopupImageUtils::backingScaleFactorForWindow(this));
    // Pixels per point of the decoded icon: 36 pixels for 18 points give 2. Without it the image
    // would count as 36 points wide.
    const double devicePixelRatio = pixelSize.width() / iconPointSize;

    TrayPopupViewUtils::addOwnedArrangedSubview(_stack, new HVSpacerView(appsPopupSpacerHeight, width));

    HVAppIconCache *cache = HVAppIconCache::instance();
    const QPointer<HVTrayPopup> guardedOwner(owner);
    for (int row = 0; row < apps->rowCount(); ++row) {
        const QModelIndex index = apps->index(row, 0);
        const QString name = apps->data(index, TrayAccountAppsModel::NameRole).toString();
        const QUrl url = apps->data(index, TrayAccountAppsModel::UrlRole).toUrl();
        const QUrl iconUrl(apps->data(index, TrayAccountAppsModel::IconUrlRole).toString());
        const QString key = TrayPopupImageUtils::remoteAppIconCacheKey(accountState, iconUrl, pixelSize);

        PopupKit::Image icon = TrayPopupImageUtils::nsImageFromQUrl(iconUrl);
        if (icon.isNull() && !key.isEmpty())
            icon = TrayPopupImageUtils::nsImageFromQImage(cache->image(key));
        const bool iconFound = !icon.isNull();

        auto *actionRow = new HVActionRow(name, iconFound ? icon : fallbackIcon, width, true, [guardedOwner, url] {
            // Closing the popups must not take the link with it.
            const QUrl appUrl = url;
            // If the row went away with the popups, this closure's captures would go too; after
            // this call only the local copy is read.
            if (guardedOwner)
                guardedOwner->closeAllPopups();
            TrayAccountAppsModel::instance()->openAppUrl(appUrl);
        });
        actionRow->setIconTintedToLabelColor(true);
        TrayPopupViewUtils::addOwnedArrangedSubview(_stack, actionRow);

        // With an empty key there is nothing to store the icon under, so such a row keeps the
        // symbol.
        if (!iconFound && !key.isEmpty()) {
            // The row may be gone when the icon arrives: the next fill takes it from the cache.
            const QPointer<HVActionRow> guardedRow(actionRow);
            cache->download(accountState->account(), iconUrl, key, pixelSize, devicePixelRatio, actionRow,
                [guardedRow](const QImage &downloaded) {
                    if (guardedRow)
                        guardedRow->setIcon(TrayPopupImageUtils::nsImageFromQImage(downloaded));
                });
        }
    }

    TrayPopupViewUtils::addOwnedArrangedSubview(_stack, new HVSpacerView(appsPopupSpacerHeight, width));
    TrayPopupViewUtils::resizePopupToStack(this, _stack, width);
}

} // namespace Vyn::Mac
