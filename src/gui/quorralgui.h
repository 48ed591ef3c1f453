#pragma once

#include "accountstate.h"
#include "libsync/syncresult.h"

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

class QWidget;

namespace Vyn {

class Application;
class Folder;
class LogBrowser;
class ProgressInfo;
class Systray;

/// Reveals and selects a local path in the desktop's file manager.
void showInFileManager(const QString &localPath);

/**
 * The hub of the user interface: created once by the application after accounts and folders are
 * loaded. It registers the QML module that the windows import, hands the QML engine to the tray,
 * keeps the status item's icon and tooltip in step with the accounts and folders, and is the entry
 * point through which the other parts of the program open windows and dialogs.
 */
class QuorralGui : public QObject
{
    Q_OBJECT
public:
    explicit QuorralGui(Application *parent);

    /// Creates the status item's first activation; the application calls it once.
    void createTray();
    /// Hides the status item and shows it again, so that a tray that appeared late picks it up.
    void hideAndShowTray();

    /// Brings a top-level widget to the front; child widgets and null are left alone.
    static void raiseDialog(QWidget *widget);

    /// What the status item shows of one account.
    struct AccountStatus
    {
        QString displayName;
        AccountState::State state = AccountState::Disconnected;
        QStringList connectionErrors;
    };
    /// What the status item shows of one account in File Provider mode.
    struct FileProviderStatus
    {
        QString name;
        bool reachable = false;
        int status = SyncResult::Undefined; ///< the last status the account's extension reported
    };
    /// Everything the status item's icon and tooltip are computed from.
    struct StatusInput
    {
        QList<AccountStatus> accounts;
        bool noFolders = true;
        bool allFoldersPaused = true;
        SyncResult::Status folderStatus = SyncResult::Undefined; ///< of all folders together
        bool folderConflicts = false; ///< a folder has unresolved conflicts
        QStringList folderLines; ///< one tooltip line per folder, in folder order
        QList<FileProviderStatus> fileProviderAccounts;
    };
    /// The status item's icon (the offline icon or that of a sync status) and tooltip.
    struct OverallStatus
    {
        bool offline = true;
        SyncResult::Status status = SyncResult::Undefined;
        QString toolTip;
    };
    /// The icon and tooltip for @p input, by the precedence of disconnected accounts, no
    /// account, paused folders and the folders' and File Provider accounts' status.
    [[nodiscard]] static OverallStatus overallStatus(const StatusInput &input);

public Q_SLOTS:
    // --- status and messages ---
    /// Recomputes the status item's icon and tooltip from the accounts, folders and File Provider
    /// domains.
    void slotComputeOverallSyncStatus();
    void slotShowTrayMessage(const QString &title, const QString &message);
    void slotShowTrayUpdateMessage(const QString &title, const QString &message, const QUrl &webUrl);
    void slotUpdateProgress(const QString &folder, const Vyn::ProgressInfo &progress);
    void slotShowGuiMessage(const QString &title, const QString &message);
    void slotSyncStateChange(Vyn::Folder *folder);
    void slotTrayMessageIfServerUnsupported(const Vyn::AccountPtr &account);
    void slotNeedToAcceptTermsOfService(const Vyn::AccountPtr &account, Vyn::AccountState::State state);

    // --- dialogs and actions ---
    void slotFolderOpenAction(const QString &alias);
    void slotShowSettings();
    void slotShowSettingsForSandboxReapproval();
    void slotShowSyncProtocol();
    /// Closes the windows at shutdown.
    void slotShutdown();
    void slotTrayClicked(QSystemTrayIcon::ActivationReason reason);
    /// Creates the log window on first use; hides it when visible, otherwise brings it forward.
    void slotToggleLogBrowser();
    void slotOpenQuorral();
    /// Without any account starts the account wizard; otherwise toggles the settings window.
    void slotOpenSettingsDialog();
    /// Shows the main window, which is the settings window.
    void slotOpenMainDialog();
    void slotSettingsDialogActivated();
    void slotHelp();
    void slotOpenPath(const QString &path);
    void slotShowShareDialog(const QString &localPath);
    void slotShowGovernanceLabelsDialog(Vyn::AccountPtr account, const QString &fileName, const QString &fileId);
    void slotShowFileActivityDialog(const QString &localPath);
    void slotShowFileActionsDialog(const QString &localPath);
    void slotResolveConflict(const QString &localVersionPath, const QString &remoteVersionPath, const QString &baseFileName,
        const QString &folderAlias);
    void slotMoveItem(const QString &itemPath, const QString &suggestedTargetPath);
    void slotOpenItemInBrowserFromFileProvider(const QString &fileId, const QString &remoteItemPath,
        const QString &fileProviderDomainIdentifier);
    void slotCopyInternalLinkFromFileProvider(const QString &fileId, const QString &remoteItemPath,
        const QString &fileProviderDomainIdentifier);
    /// Without any account starts the account wizard; nothing when an account exists.
    void slotNewAccountWizard();
    void slotLogin();
    void slotLogout();

Q_SIGNALS:
    void setupProxy();
    void serverError(int code, const QString &message);
    void isShowingSettingsDialog();

private:
    /// The status input from the accounts, folders and File Provider domains as they are now.
    [[nodiscard]] static StatusInput currentStatusInput();

    QPointer<Systray> _tray;
    QPointer<QWidget> _settingsDialog;
    QPointer<LogBrowser> _logBrowser;
    Application *_app;
};

} // namespace Vyn
