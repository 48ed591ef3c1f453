#pragma once

#include "accessmanagerfactory.h"
#include "accountstatefwd.h"
#include "activity/activitydata.h"
#include "activity/activitypresenter.h"
#include "libsync/accountfwd.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QSystemTrayIcon>
#include <QUrl>

class QQmlApplicationEngine;
class QQmlComponent;
class QQuickWindow;
class QScreen;
class QWindow;

// The meta-object code registers Vyn::AccountState types, for which it needs the whole class.
Q_MOC_INCLUDE("accountstate.h")

namespace Vyn {

/**
 * The status item in the system tray, the QML engine on which every QML window of the program is
 * created, and the owner of those windows: per account the activities, assistant and search
 * windows, one user status window, the file-details and file-actions windows and the short-lived
 * dialogs. One per process, created by the first instance() call; it is also the QML singleton
 * "Systray".
 *
 * The status item has no context menu: every click arrives as an activation, which the hub
 * (QuorralGui) handles by opening the tray popup through this class.
 *
 * It presents the account activity lists' windows and notifications (ActivityPresenter) while it
 * lives.
 */
class Systray : public QSystemTrayIcon, public ActivityPresenter
{
    Q_OBJECT
    Q_PROPERTY(QString windowTitle READ windowTitle CONSTANT)
    Q_PROPERTY(bool useNormalWindow READ useNormalWindow CONSTANT)
    Q_PROPERTY(bool isOpen READ isOpen WRITE setIsOpen NOTIFY isOpenChanged)
    Q_PROPERTY(bool enableAddAccount READ enableAddAccount CONSTANT)

public:
    enum class TaskBarPosition { Bottom = 0, Left = 1, Top = 2, Right = 3 };
    Q_ENUM(TaskBarPosition)
    enum class NotificationPosition { Default = 0, TopLeft = 1, TopRight = 2, BottomLeft = 3, BottomRight = 4 };
    Q_ENUM(NotificationPosition)
    enum class WindowPosition { Default = 0, Center = 1 };
    Q_ENUM(WindowPosition)
    enum class SyncControlState { Unavailable = 0, Pause = 1, Resume = 2, PauseAndResume = 3 };
    Q_ENUM(SyncControlState)
    enum class FileDetailsPage { Activity = 0, Sharing = 1 };
    Q_ENUM(FileDetailsPage)

    /// The process-wide tray object; the first call creates it.
    static Systray *instance();
    ~Systray() override;

    /// Windows the file manager's commands open that this build may not have yet.
    enum class FileManagerWindow { FileDetails = 0, FileActions = 1, GovernanceLabels = 2 };
    /// Whether this build has the window's QML, so that asking for it opens something.
    [[nodiscard]] static bool hasWindow(FileManagerWindow window);

    // --- the engine ---

    /// Makes the tray's own engine a child of @p engine, with the tray's network access, import
    /// paths and image providers; a previous tray engine is deleted.
    void setTrayEngine(QQmlApplicationEngine *engine);
    /// The engine every QML window is created on; null until the hub hands one over.
    [[nodiscard]] QQmlApplicationEngine *trayEngine() const;

    /// Closes an open popup and announces an activation of unknown reason.
    void create();
    /**
     * Shows the status item and hands that to the window system at once, so that the tray host
     * takes it while the start goes on, rather than when the event loop first runs.
     */
    void showStatusItemNow();
    /// Whether an account added from now on opens the popup (not so until the hub is there).
    void setOpensPopupForNewAccounts(bool opens) { _opensPopupForNewAccounts = opens; }

    // --- the popup ---

    [[nodiscard]] bool isOpen() const { return _isOpen; }
    [[nodiscard]] QString windowTitle() const;
    [[nodiscard]] bool useNormalWindow() const;
    /// True exactly when no account exists.
    [[nodiscard]] bool enableAddAccount() const;
    /// Which of pause and resume of all folders applies to the folders now.
    [[nodiscard]] SyncControlState syncControlState() const;
    /// Whether the user can see activities now: the popup, a context menu or an activities window.
    [[nodiscard]] bool isActivitySurfaceVisible() const override;
    void setTrayContextMenuVisible(bool visible) { _isContextMenuVisible = visible; }

    /// A click on the status item first brings the open file-details windows forward; true when
    /// at least one was.
    [[nodiscard]] bool raiseDialogs();

    // --- notifications ---

    /// A desktop notification; the status item's balloon (10 s) when the desktop has no
    /// notification centre.
    void showMessage(const QString &title, const QString &message, MessageIcon icon = Information);
    /// A desktop notification whose click or download button opens @p webUrl.
    void showUpdateMessage(const QString &title, const QString &message, const QUrl &webUrl);
    /// A desktop notification of a chat message with a reply field.
    void showMurmelMessage(const QString &title, const QString &message, const QString &token,
        const QString &replyTo, const AccountStatePtr &accountState) override;
    /// Asks the hub for the settings window (openSettings).
    void openSettingsWindow() override;

    // --- placement of notification windows ---

    /// The top-left corner of a notification window of that size beside the status item.
    [[nodiscard]] QPoint computeNotificationPosition(int width, int height, int spacing, NotificationPosition position) const;
    [[nodiscard]] QPoint computeNotificationReferencePoint(int spacing, NotificationPosition position) const;
    /// The status item's centre; the mouse position when the item has no geometry.
    [[nodiscard]] QPoint calcTrayIconCenter() const;
    [[nodiscard]] QRect computeWindowRect(int spacing, const QPoint &topLeft, const QPoint &bottomRight) const;
    /// The screen edge of the status item; always the top.
    [[nodiscard]] TaskBarPosition taskbarOrientation() const { return TaskBarPosition::Top; }
    [[nodiscard]] QRect currentScreenRect() const;
    [[nodiscard]] QRect currentAvailableScreenRect() const;
    /// The screen under the mouse cursor, else the primary screen.
    [[nodiscard]] QScreen *currentScreen() const;

public Q_SLOTS:
    void setIsOpen(bool isOpen);
    /// Opens the tray popup at the status item; without a system tray it asks for the settings window.
    void showTrayPopup(Vyn::Systray::WindowPosition position = WindowPosition::Default);
    /// Closes the tray popup.
    void hideWindow();
    /// Shows the main window, which is the settings window.
    void showWindow(Vyn::Systray::WindowPosition position = WindowPosition::Default);

    /// Pauses (true) or resumes (false) every folder of every account.
    void setSyncIsPaused(bool syncIsPaused);
    void slotPauseAllFolders();
    void slotUnpauseAllFolders();

    void openUrlInBrowser(const QUrl &url);
    /// @p markdown from a server as rich text for a QML text that loads nothing (see
    /// Utility::richTextFromMarkdown).
    [[nodiscard]] QString richTextFromMarkdown(const QString &markdown) const;
    /// Opens a local file with the desktop's application for it; names may hold "#", "?" or "%".
    void openLocalFile(const QString &path);
    /// Shows and hides the window once so that it has a native window, then keeps it above
    /// ordinary windows on every desktop.
    void forceWindowInit(QQuickWindow *window) const;
    /// Destroys the window's platform resources and deletes it later.
    void destroyDialog(QQuickWindow *window) const;
    /// Puts the window in a corner of the screen beside the status item.
    void positionNotificationWindow(QQuickWindow *window) const;
    /// Centres the window on the screen under the mouse cursor.
    void positionWindowAtScreenCenter(QQuickWindow *window) const;

    // --- per-account windows; a negative user index means the current user ---
    void showActivitiesWindow(int userIndex = -1);
    void showAssistantWindow(int userIndex = -1);
    void showSearchWindow(int userIndex = -1);
    void showUserStatusWindow(int userIndex);

    // --- file windows ---
    void createShareDialog(const QString &localPath);
    void createFileActivityDialog(const QString &localPath);
    void presentShareViewInTray(const QString &localPath);
    void showFileActionsDialog(const QString &localPath);
    void presentFileActionsViewInSystray(const QString &localPath);
    void slotShowFileProviderFileActionsDialog(const QString &fileId, const QString &localPath,
        const QString &remoteItemPath, const QString &fileProviderDomainIdentifier);

    // --- dialogs ---
    void createCallDialog(const Vyn::Activity &callNotification, const Vyn::AccountStatePtr &accountState) override;
    void createEditFileLocallyLoadingDialog(const QString &fileName);
    void destroyEditFileLocallyLoadingDialog();
    void createEncryptionTokenDiscoveryDialog();
    void destroyEncryptionTokenDiscoveryDialog();
    void createResolveConflictsDialog(const Vyn::ActivityList &allConflicts) override;
    void createGovernanceLabelsDialog(const Vyn::AccountPtr &account, const QString &fileName, const QString &fileId);

Q_SIGNALS:
    void openAccountWizard();
    void openSettings();
    void openSettingsForSandboxReapproval();
    void openHelp();
    void shutdown();
    void showFileDetailsPage(const QString &fileLocalPath, Vyn::Systray::FileDetailsPage page);
    void sendChatMessage(const QString &token, const QString &message, const QString &replyTo);
    void showErrorMessageDialog(const QString &error);
    void isOpenChanged();
    void hideSettingsDialog();

private:
    Systray();

    /// Closes and deletes the activities, assistant and search windows of that account.
    void closeWindowsOfAccount(const QString &accountId);
    /// Passes the account's errors that need a message box on as showErrorMessageDialog.
    void connectAccount(AccountState *state);

    /// Hides the popup before a window opens in its place.
    void closePopupForWindow();
    /// The icon, foreground switch, title-bar and drag-strip set-up of a new standalone window.
    void setupStandaloneWindow(QQuickWindow *window);
    /// Brings an existing window forward, centred.
    void raiseStandaloneWindow(QQuickWindow *window) const;
    /// A component of the engine for the source; logs and returns null when it cannot be loaded.
    [[nodiscard]] QQmlComponent *loadComponent(const QUrl &source, bool logErrorList);

    [[nodiscard]] bool raiseFileDetailDialogs(const QString &localPath = {});
    void createFileDetailsDialog(const QString &localPath);
    void createFileActionsDialog(const QString &localPath);
    void createFileProviderFileActionsDialog(const QString &fileId, const QString &localPath,
        const QString &remoteItemPath, const QString &fileProviderDomainIdentifier);
    void createFileActionsDialogWithAccountState(const QString &localPath, AccountState *accountState,
        const QString &fileId, const QString &remoteItemPath);

    bool _isOpen = false;
    bool _opensPopupForNewAccounts = false;
    bool _isContextMenuVisible = false;
    QPointer<QQmlApplicationEngine> _trayEngine;
    AccessManagerFactory _accessManagerFactory;

    QHash<QString, QPointer<QQuickWindow>> _activitiesWindows;
    QHash<QString, QPointer<QQuickWindow>> _assistantWindows;
    QHash<QString, QPointer<QQuickWindow>> _searchWindows;
    QPointer<QQuickWindow> _userStatusWindow;

    QList<QPointer<QQuickWindow>> _fileDetailsDialogs;

    QSet<qint64> _notifiedCallIds;
    QPointer<QObject> _editLocallyLoadingDialog;
    QPointer<QObject> _tokenDiscoveryDialog;
};

} // namespace Vyn
