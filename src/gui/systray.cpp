#include "systray.h"

#include "libsync/theme.h"
#include "systray_mac_usernotifications.h"

namespace Vyn {

Systray *Systray::instance()
{
    static Systray *tray = new Systray;
    return tray;
}

Systray::Systray()
{
    setIcon(Theme::instance()->applicationIcon());
    setToolTip(Theme::instance()->appNameGUI());

    setUserNotificationCenterDelegate();
    checkNotificationAuth(MacNotificationAuthorizationOptions::Default);
    registerNotificationCategories(tr("Download"));
}

void Systray::showWindow(WindowPosition position)
{
    Q_UNUSED(position)
    Q_EMIT openSettings();
}

void Systray::showTrayPopup(WindowPosition position)
{
    Q_UNUSED(position)
    if (!isSystemTrayAvailable()) {
        Q_EMIT openSettings();
        return;
    }
    show();
}

void Systray::showMessage(const QString &title, const QString &message, MessageIcon icon)
{
    if (canOsXSendUserNotification()) {
        sendOsXUserNotification(title, message);
        return;
    }
    QSystemTrayIcon::showMessage(title, message, icon, 10000);
}

void Systray::showUpdateMessage(const QString &title, const QString &message, const QUrl &webUrl)
{
    sendOsXUpdateNotification(title, message, webUrl);
}

void Systray::showMurmelMessage(const QString &title, const QString &message, const QString &token,
    const QString &replyTo, const AccountStatePtr &accountState)
{
    sendOsXMurmelNotification(title, message, token, replyTo, accountState);
}

} // namespace Vyn
