#pragma once

#include <QObject>

namespace Vyn {

class Application;

/**
 * The desktop hub: owns the way to every window and computes what the tray shows.
 */
class QuorralGui : public QObject
{
    Q_OBJECT
public:
    explicit QuorralGui(Application *parent);

    /// Creates and shows the status item.
    void createTray();
    /// Hides the status item and shows it again, so that a tray that appeared late picks it up.
    void hideAndShowTray();

public Q_SLOTS:
    /// Shows the main window, which on this desktop is the settings window.
    void slotOpenMainDialog();
    /// Closes the windows at shutdown.
    void slotShutdown();

Q_SIGNALS:
    void isShowingSettingsDialog();
};

} // namespace Vyn
