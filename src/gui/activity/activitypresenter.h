#pragma once

#include "accountstatefwd.h"
#include "activity/activitydata.h"

#include <QString>

namespace Vyn {

/**
 * The desktop hub's tray as the account activity lists see it: whether the user can see
 * activities now, and the windows and notifications it shows for them.
 *
 * The tray (Systray) implements it and registers itself while it lives: the activity code sits
 * below the tray and reaches it only through this interface. Without a tray nothing is visible
 * and the requests are dropped.
 */
class ActivityPresenter
{
public:
    /// The tray that presents activities now; null while there is none.
    [[nodiscard]] static ActivityPresenter *instance();
    /// Called by the tray as it comes (itself) and goes (null).
    static void setInstance(ActivityPresenter *presenter);

    /// Whether the user can see activities now: the popup, a context menu or an activities window.
    [[nodiscard]] virtual bool isActivitySurfaceVisible() const = 0;
    /// The window that resolves several conflicts at once.
    virtual void createResolveConflictsDialog(const ActivityList &allConflicts) = 0;
    /// The window of an incoming call.
    virtual void createCallDialog(const Activity &callNotification, const AccountStatePtr &accountState) = 0;
    /// A desktop notification of a chat message with a reply field.
    virtual void showMurmelMessage(const QString &title, const QString &message, const QString &token,
        const QString &replyTo, const AccountStatePtr &accountState) = 0;
    /// Asks the hub for the settings window.
    virtual void openSettingsWindow() = 0;

protected:
    ActivityPresenter() = default;
    ~ActivityPresenter() = default;
    Q_DISABLE_COPY_MOVE(ActivityPresenter)
};

} // namespace Vyn
