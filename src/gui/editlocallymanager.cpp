#include "editlocallymanager.h"

#include "guiutility.h"
#include "systray.h"

#include <QLoggingCategory>
#include <QMessageBox>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcEditLocallyManager, "holvane.gui.editlocallymanager", QtInfoMsg)
} // namespace

EditLocallyManager *EditLocallyManager::instance()
{
    static auto *manager = new EditLocallyManager;
    return manager;
}

void EditLocallyManager::handleRequest(const QUrl &url)
{
    // Opening a server file needs the server's token check and the edit jobs, which this build
    // does not have yet: refuse the request openly rather than leave the user waiting.
    // The query carries the token, which is a secret: it stays out of the log.
    qCWarning(lcEditLocallyManager) << "Cannot open a server file locally in this version:" << url.adjusted(QUrl::RemoveQuery);
    showError(tr("Could not open the file locally."), tr("Opening server files from a link is not available in this version."));
}

void EditLocallyManager::showError(const QString &message, const QString &informativeText)
{
    Systray::instance()->showMessage(message, informativeText, QSystemTrayIcon::Critical);
    showErrorMessageBox(message, informativeText);
    qCWarning(lcEditLocallyManager).noquote() << message << informativeText;
}

void EditLocallyManager::showErrorMessageBox(const QString &message, const QString &informativeText)
{
    // The texts may quote a link or a file name: plain text.
    auto *box = new QMessageBox(QMessageBox::Warning, QString(), message, QMessageBox::Ok);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(Utility::asPlainText(informativeText));
    box->setWindowModality(Qt::NonModal);
    box->show();
    box->activateWindow();
    box->raise();
}

} // namespace Vyn
