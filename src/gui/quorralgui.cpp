/*
 * Ties the status item, the settings and log windows and several dialogs to the rest of the
 * program. The constructor connects signals from the tray, the progress dispatcher, the folder
 * manager, the file provider service and the logger to slots here. For the status,
 * currentStatusInput() gathers live data from the managers, overallStatus() turns that snapshot
 * into an icon state and a tool tip, and slotComputeOverallSyncStatus() puts the result on the
 * tray. The settings window and the dialogs created here delete themselves when closed, while the
 * log window stays until slotShutdown().
 */
#include "quorralgui.h"

#include "accountmanager.h"
#include "application.h"
#include "conflictdialog.h"
#include "folder.h"
#include "folderman.h"
#include "guiutility.h"
#include "libsync/account.h"
#include "libsync/logger.h"
#include "libsync/privatelink.h"
#include "libsync/progressdispatcher.h"
#include "libsync/syncengine.h"
#include "libsync/theme.h"
#include "csync/utility.h"
#include "logbrowser.h"
#include "macOS/fileprovider.h"
#include "macOS/fileproviderservice.h"
#include "macOS/fileprovidersettingscontroller.h"
#include "macOS/fileproviderxpc.h"
#include "macOS/foregroundbackground.h"
#include "platform/workspace/workspace.h"
#include "qmltypes.h"
#include "settingsdialog.h"
#include "systray.h"
#include "tray/user.h"
#include "tray/usermodel.h"
#include "wizard/quorralsetupwizard.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QQmlApplicationEngine>
#include <QTimer>

#include <algorithm>

namespace Vyn {

// Some of the hub's lines belong to the application's story of a run.
Q_DECLARE_LOGGING_CATEGORY(lcApplication)

namespace {
// The category starts at info level, so qCDebug lines such as the one in slotShowTrayMessage()
// appear only when the logging rules enable them.
Q_LOGGING_CATEGORY(lcQuorralGui, "com.holvane.quorralgui", QtInfoMsg)

// A finished run's last file changes are done a moment after its progress reports done.
constexpr std::chrono::milliseconds recomputeAfterDone{2000};

bool hasAccounts()
{
    return !AccountManager::instance()->accounts().isEmpty();
}
} // namespace

void showInFileManager(const QString &localPath)
{
    Platform::Workspace::revealInFileManager(localPath);
}

QuorralGui::QuorralGui(Application *parent)
    : QObject(parent)
    , _tray(Systray::instance())
    , _app(parent)
{
    // Until the first status computation the status item shows the offline icon and no tooltip.
    _tray->setIcon(Theme::instance()->folderOfflineIcon(true));
    _tray->showStatusItemNow();
    _tray->setOpensPopupForNewAccounts(true);

    auto *engine = new QQmlApplicationEngine(this);
    _tray->setTrayEngine(engine);

    connect(_tray.data(), &QSystemTrayIcon::activated, this, &QuorralGui::slotTrayClicked);
    connect(_tray.data(), &Systray::openHelp, this, &QuorralGui::slotHelp);
    connect(_tray.data(), &Systray::openAccountWizard, this, &QuorralGui::slotNewAccountWizard);
    connect(_tray.data(), &Systray::openSettings, this, &QuorralGui::slotShowSettings);
    connect(_tray.data(), &Systray::openSettingsForSandboxReapproval, this, &QuorralGui::slotShowSettingsForSandboxReapproval);
    connect(_tray.data(), &Systray::shutdown, this, &QCoreApplication::quit);

    connect(ProgressDispatcher::instance(), &ProgressDispatcher::progressInfo, this, &QuorralGui::slotUpdateProgress);

    FolderMan *folderMan = FolderMan::instance();
    // Both slots hang on the same signal and Qt calls them in the order they were connected, so a
    // change is logged before the icon is recomputed. Being separate, the second one runs even
    // when the first returns early on a null folder.
    connect(folderMan, &FolderMan::folderSyncStateChange, this, &QuorralGui::slotSyncStateChange);
    connect(folderMan, &FolderMan::folderSyncStateChange, this, &QuorralGui::slotComputeOverallSyncStatus);

    const Mac::FileProviderService *fileProviderService = Mac::FileProvider::instance()->service();
    connect(fileProviderService, &Mac::FileProviderService::syncStateChanged, this, &QuorralGui::slotComputeOverallSyncStatus);
    connect(fileProviderService, &Mac::FileProviderService::showFileActionsDialog, _tray.data(),
        &Systray::slotShowFileProviderFileActionsDialog);
    connect(fileProviderService, &Mac::FileProviderService::openItemInBrowserRequested, this,
        &QuorralGui::slotOpenItemInBrowserFromFileProvider);
    connect(fileProviderService, &Mac::FileProviderService::copyInternalLinkRequested, this,
        &QuorralGui::slotCopyInternalLinkFromFileProvider);

    connect(Logger::instance(), &Logger::guiLog, this, &QuorralGui::slotShowTrayMessage);
    connect(Logger::instance(), &Logger::guiMessage, this, &QuorralGui::slotShowGuiMessage);

    // QML can import the module only after its types are registered, so this has to happen before
    // the engine loads a document that imports them. createTray() can only follow the constructor
    // and thus finds them in place.
    QmlTypes::registerAll();
}

void QuorralGui::createTray()
{
    _tray->create();
}

void QuorralGui::hideAndShowTray()
{
    // Hiding first is what gives the second call an effect: QSystemTrayIcon ignores
    // setVisible(true) while the icon is already visible.
    _tray->setVisible(false);
    _tray->setVisible(true);
}

// --- overall status ------------------------------------------------------------------------------

QuorralGui::OverallStatus QuorralGui::overallStatus(const StatusInput &input)
{
    // The answer is decided in stages and the first that applies wins: an account that is not
    // connected, no account at all, everything paused, and only then the combined sync state. Each
    // paragraph collected here is one account's state followed by its connection errors, one per
    // line.
    QStringList disconnected;
    bool allSignedOut = true;
    for (const AccountStatus &account : input.accounts) {
        if (account.state != AccountState::Connected) {
            // Both values go into a single arg() call, so a display name that happens to contain
            // "%2" is inserted as it is and not taken for a placeholder.
            QString paragraph = tr("Account %1: %2").arg(account.displayName, AccountState::stateString(account.state));
            if (!account.connectionErrors.isEmpty())
                paragraph += QLatin1Char('\n') + account.connectionErrors.join(QLatin1Char('\n'));
            disconnected.append(paragraph);
        }
        if (account.state != AccountState::SignedOut)
            allSignedOut = false;
    }

    // Each file provider account lands in at most one of these lists, by name. A status without a
    // case of its own, such as Paused, lands in none and adds no line to the tool tip.
    QStringList idle;
    QStringList syncing;
    QStringList success;
    QStringList problem;
    QStringList error;
    for (const FileProviderStatus &account : input.fileProviderAccounts) {
        // An unreachable account counts as a problem before its status field is looked at, because
        // currentStatusInput() does not fill that field for it.
        if (!account.reachable) {
            problem.append(account.name);
            continue;
        }
        switch (account.status) {
        case SyncResult::Undefined:
        case SyncResult::NotYetStarted:
            idle.append(account.name);
            break;
        case SyncResult::SyncPrepare:
        case SyncResult::SyncRunning:
        case SyncResult::SyncAbortRequested:
            syncing.append(account.name);
            break;
        case SyncResult::Success:
            success.append(account.name);
            break;
        case SyncResult::Problem:
            problem.append(account.name);
            break;
        case SyncResult::Error:
        case SyncResult::SetupError:
            error.append(account.name);
            break;
        default:
            break;
        }
    }

    // One account that is not connected decides the whole result. With one account connected and
    // one offline, the icon goes offline and the tool tip names only the second, whatever the
    // folders are doing.
    if (!disconnected.isEmpty()) {
        disconnected.prepend(tr("Disconnected from accounts:"));
        return {true, SyncResult::Undefined, disconnected.join(QStringLiteral("\n\n"))};
    }
    // A signed-out account has already led to the return above, so allSignedOut is still true here
    // only when the account list is empty.
    if (allSignedOut)
        return {true, SyncResult::Undefined, tr("Please sign in")};
    if (input.allFoldersPaused && input.fileProviderAccounts.isEmpty())
        return {false, SyncResult::Paused, tr("Account synchronization is disabled")};

    const auto isBusyOrFailing = [](SyncResult::Status status) {
        return status == SyncResult::SyncRunning || status == SyncResult::Problem || status == SyncResult::Error
            || status == SyncResult::SetupError;
    };
    // Starts from the folders' own status and lets the file provider accounts change it. If the
    // folders report Problem while such an account is syncing, Problem stays; if they report
    // Success, the result becomes SyncRunning. Idle or successful accounts turn Undefined into
    // Success but leave a SyncRunning of the folders alone.
    SyncResult::Status status = input.folderStatus;
    if (!error.isEmpty())
        status = SyncResult::Error;
    else if (!problem.isEmpty())
        status = SyncResult::Problem;
    else if (!syncing.isEmpty())
        status = isBusyOrFailing(status) ? status : SyncResult::SyncRunning;
    else if (!success.isEmpty() || !idle.isEmpty())
        status = isBusyOrFailing(status) ? status : SyncResult::Success;

    OverallStatus result{false, status, QString()};
    // Success with unresolved conflicts is shown as Problem. Undefined can only be left over when
    // no file provider account was put in a list, and it is shown as Problem too.
    if ((status == SyncResult::Success && input.folderConflicts) || status == SyncResult::Undefined)
        result.status = SyncResult::Problem;

    // The idle list is not tested: with no folders and only idle accounts this text is shown. Idle
    // accounts get no line of their own below either.
    if (input.noFolders && syncing.isEmpty() && success.isEmpty() && problem.isEmpty() && error.isEmpty()) {
        result.toolTip = tr("There are no sync folders configured.");
        return result;
    }
    QStringList lines = input.folderLines;
    for (const QString &name : std::as_const(syncing))
        lines.append(tr("macOS VFS for %1: Sync is running.").arg(name));
    for (const QString &name : std::as_const(success))
        lines.append(tr("macOS VFS for %1: Last sync was successful.").arg(name));
    for (const QString &name : std::as_const(problem))
        lines.append(tr("macOS VFS for %1: A problem was encountered.").arg(name));
    for (const QString &name : std::as_const(error))
        lines.append(tr("macOS VFS for %1: An error was encountered.").arg(name));
    result.toolTip = lines.join(QLatin1Char('\n'));
    return result;
}

// overallStatus() sees just what is copied here, so a new factor in the decision needs a field in
// StatusInput and a line in this method.
QuorralGui::StatusInput QuorralGui::currentStatusInput()
{
    StatusInput input;
    const auto accounts = AccountManager::instance()->accounts();
    for (const AccountStatePtr &accountState : accounts) {
        const AccountPtr account = accountState->account();
        input.accounts.append({account->displayName(), accountState->state(), accountState->connectionErrors()});
    }

    const auto &folderMap = FolderMan::instance()->map();
    const QList<Folder *> folders = folderMap.values();
    input.noFolders = folders.isEmpty();
    // std::all_of is true for an empty list, so having no folders sets allFoldersPaused as well as
    // noFolders.
    input.allFoldersPaused = std::all_of(folders.cbegin(), folders.cend(), [](const Folder *folder) { return folder->syncPaused(); });

    const auto *fileProviderSettings = Mac::FileProviderSettingsController::instance();
    Mac::FileProvider *fileProvider = Mac::FileProvider::instance();
    for (const AccountStatePtr &accountState : accounts) {
        const AccountPtr account = accountState->account();
        // Accounts without VFS enabled are skipped, so fileProviderAccounts stays empty unless at
        // least one account uses it. The paused check in overallStatus() relies on that.
        if (!fileProviderSettings->vfsEnabledForAccount(account->userIdAtHostWithPort()))
            continue;
        FileProviderStatus status;
        status.name = account->displayName().isEmpty() ? account->userIdAtHostWithPort() : account->displayName();
        Mac::FileProviderXPC *xpc = fileProvider->xpc();
        // The pointer may be null; the account then counts as unreachable and its sync status is
        // not requested.
        status.reachable = xpc && xpc->fileProviderDomainReachable(account->fileProviderDomainIdentifier(), true, true);
        if (status.reachable)
            status.status = fileProvider->service()->latestReceivedSyncStatusForAccount(account);
        input.fileProviderAccounts.append(status);
    }

    ProgressInfo *overallProgress = nullptr;
    FolderMan::trayOverallStatus(folders, &input.folderStatus, &input.folderConflicts, &overallProgress);
    for (Folder *folder : folders) {
        const SyncResult result = folder->syncResult();
        input.folderLines.append(tr("%1: %2").arg(folder->shortGuiLocalPath(),
            FolderMan::trayTooltipStatusString(FolderMan::trayFolderStatus(result), result.hasUnresolvedConflicts(), folder->syncPaused(),
                folder->syncEngine().progressInfo())));
    }
    return input;
}

void QuorralGui::slotComputeOverallSyncStatus()
{
    const OverallStatus status = overallStatus(currentStatusInput());
    if (!_tray)
        return;
    _tray->setIcon(status.offline ? Theme::instance()->folderOfflineIcon(true) : Theme::instance()->syncStateIcon(status.status, true));
    _tray->setToolTip(Utility::asPlainText(status.toolTip));
}

// Only two phases matter: during propagation the icon is refreshed on every report, and on Done
// the refresh is put off by two seconds. The timer uses the hub as its context object, so it does
// nothing if the hub is gone by then.
void QuorralGui::slotUpdateProgress(const QString &folder, const ProgressInfo &progress)
{
    Q_UNUSED(folder)
    if (progress.status() == ProgressInfo::Done)
        QTimer::singleShot(recomputeAfterDone, Qt::CoarseTimer, this, &QuorralGui::slotComputeOverallSyncStatus);
    if (progress.status() == ProgressInfo::Propagation)
        slotComputeOverallSyncStatus();
}

void QuorralGui::slotSyncStateChange(Folder *folder)
{
    if (!folder)
        return;
    const SyncResult result = folder->syncResult();
    qCInfo(lcApplication) << "Sync state changed for folder " << folder->remoteUrl().toString() << ": " << result.statusString();

    // These four states move the main log on to its next file. Others, such as SyncPrepare and
    // SyncRunning, leave it where it is, so a run is not split while it is going on.
    switch (result.status()) {
    case SyncResult::Success:
    case SyncResult::Problem:
    case SyncResult::SyncAbortRequested:
    case SyncResult::Error:
        Logger::instance()->enterNextLogFile(QStringLiteral("holvane.log"), Logger::MainLog);
        break;
    default:
        break;
    }
}

// --- messages ------------------------------------------------------------------------------------

void QuorralGui::slotShowTrayMessage(const QString &title, const QString &message)
{
    qCDebug(lcQuorralGui) << "Going to show notification with title: '" << title << "' and message: '" << message << "'";
    if (_tray)
        _tray->showMessage(title, message);
    else
        qCWarning(lcApplication) << "Tray not ready: " << message;
}

void QuorralGui::slotShowTrayUpdateMessage(const QString &title, const QString &message, const QUrl &webUrl)
{
    if (_tray)
        _tray->showUpdateMessage(title, message, webUrl);
    else
        qCWarning(lcApplication) << "Tray not ready: " << message;
}

void QuorralGui::slotShowGuiMessage(const QString &title, const QString &message)
{
    // The box has no parent and open() returns at once, so nothing here holds on to it;
    // WA_DeleteOnClose frees it when the user closes it.
    auto *box = new QMessageBox;
    box->setWindowFlags(box->windowFlags() | Qt::WindowStaysOnTopHint);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Without this, Qt would guess the format and could render markup contained in a message.
    box->setTextFormat(Qt::PlainText);
    box->setText(message);
    box->setWindowTitle(title);
    box->setIcon(QMessageBox::Information);
    box->open();
}

void QuorralGui::slotTrayMessageIfServerUnsupported(const AccountPtr &account)
{
    if (!account || !account->serverVersionUnsupported())
        return;
    slotShowTrayMessage(tr("Unsupported Server Version"),
        tr("The server on account %1 runs an unsupported version %2. Using this client with unsupported server versions is "
           "untested and potentially dangerous. Proceed at your own risk.")
            .arg(account->displayName(), account->serverVersion()));
}

void QuorralGui::slotNeedToAcceptTermsOfService(const AccountPtr &account, AccountState::State state)
{
    if (!account || state != AccountState::NeedToSignTermsOfService)
        return;
    slotShowTrayMessage(tr("Terms of service"),
        tr("Your account %1 requires you to accept the terms of service of your server. You will be redirected to %2 to "
           "acknowledge that you have read it and agrees with it.")
            .arg(account->displayName(), account->url().toString()));
    QDesktopServices::openUrl(account->url());
}

// --- the status item -----------------------------------------------------------------------------

void QuorralGui::slotTrayClicked(QSystemTrayIcon::ActivationReason reason)
{
    User *currentUser = UserModel::instance()->currentUser();

    // A double click goes to the local folder of the current user and never reaches the popup
    // code, even when there is no folder to open.
    if (reason == QSystemTrayIcon::DoubleClick) {
        if (currentUser && currentUser->hasLocalFolder())
            currentUser->openLocalFolder();
        return;
    }
    // Plain clicks and context requests share the path below; a middle click or an unknown reason
    // ends here.
    if (reason != QSystemTrayIcon::Context && reason != QSystemTrayIcon::Trigger)
        return;

    // A wizard that is already visible is brought forward instead of starting a second one.
    if (!hasAccounts()) {
        if (!QuorralSetupWizard::bringWizardToFrontIfVisible())
            slotNewAccountWizard();
        return;
    }
    if (_tray->raiseDialogs())
        return;
    if (_tray->isOpen())
        _tray->hideWindow();
    else
        _tray->showTrayPopup();
}

void QuorralGui::slotHelp()
{
    QDesktopServices::openUrl(QUrl(Theme::instance()->helpUrl(), QUrl::TolerantMode));
}

void QuorralGui::slotNewAccountWizard()
{
    // The tray's openAccountWizard signal arrives here too, so once an account exists such a
    // request has no effect.
    if (hasAccounts())
        return;
    // The result slot is named as text through SLOT(), so the compiler does not check it. If
    // slotQuorralWizardDone(int) is renamed in Application, this line still builds and the
    // mismatch shows only at run time.
    QuorralSetupWizard::runWizard(_app, SLOT(slotQuorralWizardDone(int)), nullptr, true);
}

// --- the settings window and the log window ------------------------------------------------------

void QuorralGui::slotShowSettings()
{
    // The window deletes itself on close, so the code counts on _settingsDialog reading as null
    // afterwards; the next call then builds and connects a new window. While one exists, it is
    // only raised.
    if (!_settingsDialog) {
        auto *dialog = new SettingsDialog;
        _settingsDialog = dialog;
        connect(dialog, &SettingsDialog::toggleLogBrowser, this, &QuorralGui::slotToggleLogBrowser);
        connect(dialog, &SettingsDialog::onActivate, this, &QuorralGui::slotSettingsDialogActivated);
        connect(dialog, &SettingsDialog::folderChanged, this, &QuorralGui::slotComputeOverallSyncStatus);
        connect(dialog, &SettingsDialog::openFolderAlias, this, &QuorralGui::slotFolderOpenAction);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // The filter goes with the window it watches; the window does not outlive the hub it calls.
        dialog->installEventFilter(new ForegroundBackground(dialog));
        // The dialog is the context object, so this connection ends with it. If the user closed
        // the window earlier, the hub's destruction does not delete it a second time.
        connect(this, &QObject::destroyed, dialog, [dialog] { delete dialog; });
        if (_tray)
            connect(_tray.data(), &Systray::hideSettingsDialog, dialog, &QWidget::close);
        dialog->show();
    }
    raiseDialog(_settingsDialog);
}

void QuorralGui::slotShowSettingsForSandboxReapproval()
{
    // Local folders never lose their access here, so no folder needs the user's approval again.
    slotShowSettings();
}

void QuorralGui::slotOpenSettingsDialog()
{
    if (!hasAccounts()) {
        qCInfo(lcApplication) << "No configured folders yet, starting setup wizard";
        slotNewAccountWizard();
        return;
    }
    // Works as a toggle: the settings window is closed when it is the active one, and brought up
    // when it is behind other windows or does not exist yet.
    if (_settingsDialog && QApplication::activeWindow() == _settingsDialog) {
        _settingsDialog->close();
        return;
    }
    slotShowSettings();
}

void QuorralGui::slotOpenMainDialog()
{
    _tray->showWindow(Systray::WindowPosition::Default);
}

void QuorralGui::slotShowSyncProtocol()
{
    slotShowSettings();
}

void QuorralGui::slotSettingsDialogActivated()
{
    Q_EMIT isShowingSettingsDialog();
}

void QuorralGui::slotToggleLogBrowser()
{
    if (!_logBrowser) {
        // Kept for the whole run: closing it only hides it.
        _logBrowser = new LogBrowser;
    }
    if (_logBrowser->isVisible()) {
        qCInfo(lcQuorralGui) << "Hiding the log window";
        _logBrowser->hide();
        return;
    }
    qCInfo(lcQuorralGui) << "Showing the log window";
    raiseDialog(_logBrowser);
}

void QuorralGui::raiseDialog(QWidget *widget)
{
    Utility::raiseDialog(widget);
}

void QuorralGui::slotShutdown()
{
    qCInfo(lcQuorralGui) << "Shutting down the desktop hub";
    // Closing is enough for the settings window, which then deletes itself. The log window would
    // merely hide, so it is deleted explicitly, once control returns to the event loop.
    if (_settingsDialog)
        _settingsDialog->close();
    if (_logBrowser)
        _logBrowser->deleteLater();
}

// --- folders and accounts ------------------------------------------------------------------------

void QuorralGui::slotFolderOpenAction(const QString &alias)
{
    const Folder *folder = FolderMan::instance()->folder(alias);
    if (!folder)
        return;
    qCInfo(lcApplication) << "opening local url " << folder->path();
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder->path()));
}

void QuorralGui::slotOpenPath(const QString &path)
{
    showInFileManager(path);
}

void QuorralGui::slotLogin()
{
    // The account comes from the sender's "qu_account" property. A direct call has no sender, and
    // a missing property gives an empty pointer; in both cases every account is signed in.
    // slotLogout() chooses its accounts by the same rule.
    const auto accountState = sender() ? sender()->property("qu_account").value<AccountStatePtr>() : AccountStatePtr();
    if (accountState) {
        accountState->account()->resetRejectedCertificates();
        accountState->signIn();
        return;
    }
    const auto accounts = AccountManager::instance()->accounts();
    for (const AccountStatePtr &state : accounts)
        state->signIn();
}

void QuorralGui::slotLogout()
{
    const auto accountState = sender() ? sender()->property("qu_account").value<AccountStatePtr>() : AccountStatePtr();
    if (accountState) {
        accountState->signOutByUi();
        return;
    }
    const auto accounts = AccountManager::instance()->accounts();
    for (const AccountStatePtr &state : accounts)
        state->signOutByUi();
}

void QuorralGui::slotOpenQuorral()
{
    // Here the property must hold an AccountPtr, not the AccountStatePtr that slotLogin() and
    // slotLogout() read under the same name. Without one nothing is opened; there is no fallback
    // to all accounts.
    const auto account = sender() ? sender()->property("qu_account").value<AccountPtr>() : AccountPtr();
    if (account)
        Utility::openBrowser(account->url());
}

// --- file windows and dialogs --------------------------------------------------------------------

void QuorralGui::slotShowShareDialog(const QString &localPath)
{
    _tray->createShareDialog(localPath);
}

void QuorralGui::slotShowFileActivityDialog(const QString &localPath)
{
    _tray->createFileActivityDialog(localPath);
}

void QuorralGui::slotShowFileActionsDialog(const QString &localPath)
{
    _tray->showFileActionsDialog(localPath);
}

void QuorralGui::slotShowGovernanceLabelsDialog(AccountPtr account, const QString &fileName, const QString &fileId)
{
    _tray->createGovernanceLabelsDialog(account, fileName, fileId);
}

void QuorralGui::slotResolveConflict(const QString &localVersionPath, const QString &remoteVersionPath,
    const QString &baseFileName, const QString &folderAlias)
{
    auto *dialog = new ConflictDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setBaseFilename(baseFileName);
    dialog->setLocalVersionFilename(localVersionPath);
    dialog->setRemoteVersionFilename(remoteVersionPath);
    // The lambda keeps the alias and not a Folder pointer, because the folder may be removed while
    // the dialog is open. It is looked up on acceptance, and a sync is scheduled only if it still
    // exists.
    connect(dialog, &QDialog::accepted, dialog, [folderAlias] {
        if (Folder *folder = FolderMan::instance()->folder(folderAlias))
            folder->scheduleThisFolderSoon();
    });
    dialog->open();
    raiseDialog(dialog);
}

void QuorralGui::slotMoveItem(const QString &itemPath, const QString &suggestedTargetPath)
{
    // For a suggested target of "/a/b.txt" the dialog opens in "/a", and selectUrl() below
    // preselects "b.txt".
    auto *dialog = new QFileDialog(nullptr, tr("Select new location …"), QFileInfo(suggestedTargetPath).absoluteDir().absolutePath(),
        QString());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setOptions(QFileDialog::HideNameFilterDetails);
    dialog->selectUrl(QUrl::fromLocalFile(suggestedTargetPath));
    connect(dialog, &QFileDialog::urlSelected, dialog, [itemPath](const QUrl &url) {
        if (url.isEmpty())
            return;
        const auto access = Utility::MacSandboxSecurityScopedAccess::create(url);
        if (!access || !access->isValid()) {
            qCWarning(lcQuorralGui) << "Could not access resource for conflict resolution:" << url;
            return;
        }
        // The item is not moved: which of the conflict solutions a move should be is open, and
        // no guess may risk the user's file.
        qCInfo(lcQuorralGui) << "New location for" << itemPath << "chosen:" << url.toLocalFile();
    });
    dialog->open();
    raiseDialog(dialog);
}

void QuorralGui::slotOpenItemInBrowserFromFileProvider(const QString &fileId, const QString &remoteItemPath,
    const QString &fileProviderDomainIdentifier)
{
    // The request names a domain identifier, not an account, so it is mapped back first. An
    // unknown identifier or a state without an account is logged and ends the request, with no
    // message to the user.
    const AccountStatePtr accountState = AccountManager::instance()->accountFromFileProviderDomainIdentifier(fileProviderDomainIdentifier);
    if (!accountState) {
        qCWarning(lcQuorralGui) << "Cannot open item in browser: no account state for domain identifier" << fileProviderDomainIdentifier;
        return;
    }
    const AccountPtr account = accountState->account();
    if (!account) {
        qCWarning(lcQuorralGui) << "Cannot open item in browser: no account for domain identifier" << fileProviderDomainIdentifier;
        return;
    }
    fetchPrivateLinkUrl(account, remoteItemPath, fileId.toUtf8(), this, [](const QString &link) {
        // An empty string is how the callback learns that no link could be found.
        if (link.isEmpty()) {
            qCWarning(lcQuorralGui) << "Cannot open item in browser: no private link URL resolved.";
            return;
        }
        Utility::openBrowser(QUrl(link));
    });
}

void QuorralGui::slotCopyInternalLinkFromFileProvider(const QString &fileId, const QString &remoteItemPath,
    const QString &fileProviderDomainIdentifier)
{
    // The lookup and its failures are handled as in slotOpenItemInBrowserFromFileProvider(); the
    // difference lies in what is done with the link.
    const AccountStatePtr accountState = AccountManager::instance()->accountFromFileProviderDomainIdentifier(fileProviderDomainIdentifier);
    if (!accountState) {
        qCWarning(lcQuorralGui) << "Cannot copy internal link: no account state for domain identifier" << fileProviderDomainIdentifier;
        return;
    }
    const AccountPtr account = accountState->account();
    if (!account) {
        qCWarning(lcQuorralGui) << "Cannot copy internal link: no account for domain identifier" << fileProviderDomainIdentifier;
        return;
    }
    fetchPrivateLinkUrl(account, remoteItemPath, fileId.toUtf8(), this, [this](const QString &link) {
        if (link.isEmpty()) {
            qCWarning(lcQuorralGui) << "Cannot copy internal link: no private link URL resolved.";
            return;
        }
        // The message follows the copy, so it is shown only when there is something to paste. If
        // the tray is gone by then, the link is still copied, just without a message.
        QGuiApplication::clipboard()->setText(link, QClipboard::Clipboard);
        if (_tray)
            _tray->showMessage(tr("Internal link copied"), tr("The internal link has been copied to the clipboard."));
    });
}

} // namespace Vyn
