#pragma once

#include "accountstate.h"

#include <QSystemTrayIcon>
#include <QUrl>

namespace Vyn {

/**
 * The status item in the system tray and the windows opened from it. One per process.
 */
class Systray : public QSystemTrayIcon
{
    Q_OBJECT
public:
    enum class WindowPosition { Default = 0, Center = 1 };
    Q_ENUM(WindowPosition)

    /// The process-wide tray object; the first call creates it.
    static Systray *instance();

    /// Shows the main window; on this desktop the main window is the settings window.
    void showWindow(WindowPosition position = WindowPosition::Default);
    /// Opens the tray popup at the status item; without a system tray it asks for the settings window.
    void showTrayPopup(WindowPosition position = WindowPosition::Default);

    /// A desktop notification; the status item's balloon (10 s) when the desktop has no
    /// notification centre.
    void showMessage(const QString &title, const QString &message, MessageIcon icon = Information);
    /// A desktop notification whose click or download button opens @p webUrl.
    void showUpdateMessage(const QString &title, const QString &message, const QUrl &webUrl);
    /// A desktop notification of a chat message with a reply field.
    void showMurmelMessage(const QString &title, const QString &message, const QString &token,
        const QString &replyTo, const AccountStatePtr &accountState);

Q_SIGNALS:
    void openSettings();
    void showErrorMessageDialog(const QString &error);

private:
    Systray();
};

} // namespace Vyn
