#pragma once

#include "accountstate.h"

#include <QObject>
#include <QPointer>

namespace Vyn {

class Application;
class LogBrowser;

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
    /// Without any account starts the account wizard; otherwise shows the settings window.
    void slotOpenSettingsDialog();
    /// Without any account starts the account wizard; nothing when an account exists.
    void slotNewAccountWizard();
    /// Creates the log settings dialog on first use; hides it when visible, otherwise shows and raises it.
    void slotToggleLogBrowser();
    /// Recomputes the tray icon and tooltip from all accounts.
    void slotComputeOverallSyncStatus();
    void slotTrayMessageIfServerUnsupported(const Vyn::AccountPtr &account);
    void slotNeedToAcceptTermsOfService(const Vyn::AccountPtr &account, Vyn::AccountState::State state);
    void slotShowTrayUpdateMessage(const QString &title, const QString &message, const QUrl &webUrl);
    void slotShowSettingsForSandboxReapproval();
    void slotShowShareDialog(const QString &localPath);
    void slotShowGovernanceLabelsDialog(Vyn::AccountPtr account, const QString &fileName, const QString &fileId);
    void slotShowFileActivityDialog(const QString &localPath);
    void slotShowFileActionsDialog(const QString &localPath);
    void slotResolveConflict(const QString &conflictedPath, const QString &basePath, const QString &baseName, const QString &folderAlias);
    void slotMoveItem(const QString &localPath, const QString &defaultTarget);
    /// Closes the windows at shutdown.
    void slotShutdown();

Q_SIGNALS:
    void isShowingSettingsDialog();

private:
    QPointer<LogBrowser> _logBrowser;
};

} // namespace Vyn
