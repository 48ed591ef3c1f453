#include "quorralgui.h"

#include "accountmanager.h"
#include "application.h"
#include "logbrowser.h"
#include "systray.h"

#include "libsync/account.h"
#include "libsync/theme.h"

#include <QDesktopServices>
#include <QLoggingCategory>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcQuorralGui, "holvane.gui.quorralgui", QtInfoMsg)
}

QuorralGui::QuorralGui(Application *parent)
    : QObject(parent)
{
}

void QuorralGui::createTray()
{
    Systray::instance()->show();
}

void QuorralGui::hideAndShowTray()
{
    Systray::instance()->hide();
    Systray::instance()->show();
}

void QuorralGui::slotOpenMainDialog()
{
    Systray::instance()->showWindow(Systray::WindowPosition::Default);
}

void QuorralGui::slotOpenSettingsDialog()
{
    if (AccountManager::instance()->accounts().isEmpty()) {
        qCInfo(lcQuorralGui) << "No configured folders yet, starting setup wizard";
        slotNewAccountWizard();
        return;
    }
    Q_EMIT Systray::instance()->openSettings();
}

void QuorralGui::slotNewAccountWizard()
{
    if (!AccountManager::instance()->accounts().isEmpty())
        return;
    // This version has no account wizard: accounts are set up from the command line.
    qCWarning(lcQuorralGui) << "The account wizard is not available in this version;"
                            << "set up an account with --userid, --apppassword and --serverurl";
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
    _logBrowser->showNormal();
    _logBrowser->raise();
    _logBrowser->activateWindow();
}

void QuorralGui::slotComputeOverallSyncStatus()
{
    qCDebug(lcQuorralGui) << "Computing the overall sync status";
    Systray::instance()->setToolTip(Theme::instance()->appNameGUI());
}

void QuorralGui::slotTrayMessageIfServerUnsupported(const AccountPtr &account)
{
    if (!account || !account->serverVersionUnsupported())
        return;
    Systray::instance()->showMessage(tr("Unsupported Server Version"),
        tr("The server on account %1 runs an unsupported version %2. Using this client with unsupported server versions is "
           "untested and potentially dangerous. Proceed at your own risk.")
            .arg(account->displayName(), account->serverVersion()));
}

void QuorralGui::slotNeedToAcceptTermsOfService(const AccountPtr &account, AccountState::State state)
{
    if (!account || state != AccountState::NeedToSignTermsOfService)
        return;
    Systray::instance()->showMessage(tr("Terms of service"),
        tr("Your account %1 requires you to accept the terms of service of your server. You will be redirected to %2 to "
           "acknowledge that you have read it and agrees with it.")
            .arg(account->displayName(), account->url().toDisplayString()));
    QDesktopServices::openUrl(account->url());
}

void QuorralGui::slotShowTrayUpdateMessage(const QString &title, const QString &message, const QUrl &webUrl)
{
    Systray::instance()->showUpdateMessage(title, message, webUrl);
}

void QuorralGui::slotShowSettingsForSandboxReapproval()
{
    Q_EMIT Systray::instance()->openSettings();
}

void QuorralGui::slotShowShareDialog(const QString &localPath)
{
    qCInfo(lcQuorralGui) << "Share dialog requested for" << localPath;
}

void QuorralGui::slotShowGovernanceLabelsDialog(AccountPtr account, const QString &fileName, const QString &fileId)
{
    Q_UNUSED(account)
    qCInfo(lcQuorralGui) << "Governance labels requested for" << fileName << fileId;
}

void QuorralGui::slotShowFileActivityDialog(const QString &localPath)
{
    qCInfo(lcQuorralGui) << "File activity requested for" << localPath;
}

void QuorralGui::slotShowFileActionsDialog(const QString &localPath)
{
    qCInfo(lcQuorralGui) << "File actions requested for" << localPath;
}

void QuorralGui::slotResolveConflict(const QString &conflictedPath, const QString &basePath, const QString &baseName,
    const QString &folderAlias)
{
    Q_UNUSED(basePath)
    Q_UNUSED(baseName)
    qCInfo(lcQuorralGui) << "Conflict resolution requested for" << conflictedPath << "in folder" << folderAlias;
}

void QuorralGui::slotMoveItem(const QString &localPath, const QString &defaultTarget)
{
    qCInfo(lcQuorralGui) << "Move requested for" << localPath << "to" << defaultTarget;
}

void QuorralGui::slotShutdown()
{
    qCInfo(lcQuorralGui) << "Shutting down the desktop hub";
    if (_logBrowser)
        _logBrowser->deleteLater();
}

} // namespace Vyn
