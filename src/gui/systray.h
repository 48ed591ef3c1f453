#pragma once

#include <QSystemTrayIcon>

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

Q_SIGNALS:
    void openSettings();
    void showErrorMessageDialog(const QString &error);

private:
    Systray();
};

} // namespace Vyn
