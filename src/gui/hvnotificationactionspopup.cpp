/*
 * Turns a list of action maps into clickable rows between two spacers. For each map,
 * populateForUserIndex reads the label, type and index, skips entries that cannot be shown or run,
 * and chooses one of three click closures: dismiss the notification, open the activities or
 * trigger the server action. The closures keep indexes, not objects, and guard the owner, which
 * may be gone by the time of the click. The panel is fitted to its stack at the end.
 */
#include "hvnotificationactionspopup.h"

#include "hvactionrow.h"
#include "hvspacerview.h"
#include "hvtraypopup.h"
#include "platform/popupkit/stackview.h"
#include "traypopupviewutils.h"
#include "tray/usermodel.h"

#include <QPointer>

namespace Vyn::Mac {

HVNotificationActionsPopup::HVNotificationActionsPopup()
    : PopupKit::Panel(PopupKit::Rect{{0, 0}, {width, 1}})
    , _stack(TrayPopupViewUtils::configurePopupPanel(this))
{
    setObjectName(QStringLiteral("notificationActionsPopup"));
}

void HVNotificationActionsPopup::populateForUserIndex(
    int userIndex, int activityIndex, const QVariantList &actions, HVTrayPopup *owner)
{
    TrayPopupViewUtils::clearStack(_stack);
    TrayPopupViewUtils::addOwnedArrangedSubview(_stack, new HVSpacerView(8, width));

    const QPointer<HVTrayPopup> guardedOwner(owner);
    for (const QVariant &actionValue : actions) {
        const QVariantMap action = actionValue.toMap();
        const QString label = action.value(QStringLiteral("label")).toString();
        if (label.isEmpty())
            continue;
        const QString actionType = action.value(QStringLiteral("actionType")).toString();
        const bool dismisses = actionType == QLatin1StringView("dismiss");
        const bool opensActivities = actionType == QLatin1StringView("openActivities");
        // Only a negative number marks an entry without a server action: toInt gives 0 for a
        // missing key, which counts as the first action.
        const int actionIndex = action.value(QStringLiteral("actionIndex")).toInt();
        // An entry without a server action of its own has nothing to run.
        if (actionIndex < 0 && !dismisses && !opensActivities)
            continue;

        std::function<void()> click;
        if (dismisses) {
            // The side panel stays: it rebuilds itself when the account's notifications change.
            click = [this, userIndex, activityIndex] {
                UserModel::instance()->dismissNotification(userIndex, activityIndex);
                orderOut();
            };
        } else if (opensActivities) {
            click = [guardedOwner, userIndex] {
                // Opening the activities is the owner's work, so without an owner the click does
                // nothing; a server action below runs even then.
                if (guardedOwner)
                    guardedOwner->openActivitiesForIndex(userIndex);
            };
        } else {
            click = [guardedOwner, userIndex, activityIndex, actionIndex] {
                if (guardedOwner)
                    guardedOwner->closeAllPopups();
                UserModel::instance()->triggerNotificationAction(userIndex, activityIndex, actionIndex);
            };
        }
        TrayPopupViewUtils::addOwnedArrangedSubview(_stack, new HVActionRow(label, width, true, std::move(click)));
    }

    TrayPopupViewUtils::addOwnedArrangedSubview(_stack, new HVSpacerView(8, width));
    TrayPopupViewUtils::resizePopupToStack(this, _stack, width);
}

} // namespace Vyn::Mac
