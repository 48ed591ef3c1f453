/*
 * Runs each link through a chain of asynchronous jobs, one stage starting the next.
 * handleRequest() parses the link and verify() starts the token check; when that finishes,
 * editLocallyFileProvider() picks between a File Provider job and the sync folder job of
 * editLocally(). The token is the key of all three job tables, and a table entry holds a job from
 * before it starts until it reports its end. A stage takes its own entry out before it calls the
 * next one or shows an error.
 */
#include "editlocallymanager.h"

#include "accountmanager.h"
#include "editlocallyjob.h"
#include "editlocallyverificationjob.h"
#include "guiutility.h"
#include "macOS/fileprovider.h"
#include "macOS/fileprovidereditlocallyjob.h"
#include "macOS/fileprovidersettingscontroller.h"
#include "systray.h"

#include "libsync/account.h"

#include <QLoggingCategory>
#include <QMessageBox>
#include <QPointer>
#include <QUrlQuery>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcEditLocallyManager, "holvane.gui.editlocallymanager", QtInfoMsg)

/// A job shared with its table: deleted from the event loop, so that a job that reports its end
/// from inside one of its own functions may finish that function.
template <typename Job, typename... Args>
QSharedPointer<Job> makeTableJob(Args &&...args)
{
    // The job gets no parent here, so the shared pointers alone decide its lifetime. When the last
    // one goes, deleteLater() leaves the object usable until control returns to the event loop.
    return QSharedPointer<Job>(new Job(std::forward<Args>(args)...), &QObject::deleteLater);
}
} // namespace

EditLocallyManager *EditLocallyManager::instance()
{
    // Initialised once, on the first call. Nothing here deletes the manager, so pointers to it
    // stay valid until the process ends.
    static auto *manager = new EditLocallyManager;
    return manager;
}

EditLocallyManager::EditLocallyInputData EditLocallyManager::parseEditLocallyUrl(const QUrl &url)
{
    const QStringList parts = url.path(QUrl::FullyDecoded).split(u'/', Qt::SkipEmptyParts);
    // A user id and at least one path part are required. Otherwise all three fields come back
    // empty, which handleRequest() turns into a null account.
    if (parts.size() < 2) {
        qCWarning(lcEditLocallyManager).noquote() << "Invalid URL for file local editing: " + parts.join(u'/');
        return {};
    }
    EditLocallyInputData data;
    data.userId = parts.constFirst();
    data.relPath = parts.mid(1).join(u'/');
    const QUrlQuery query(url);
    const QString tokenKey = QStringLiteral("token");
    // A link without a token still returns its user id and path, with the token left empty;
    // rejecting it is left to the verification stage.
    if (query.hasQueryItem(tokenKey))
        data.token = query.queryItemValue(tokenKey, QUrl::FullyDecoded);
    else
        qCWarning(lcEditLocallyManager) << "Invalid URL for file local editing: missing token";
    return data;
}

void EditLocallyManager::handleRequest(const QUrl &url)
{
    const EditLocallyInputData data = parseEditLocallyUrl(url);
    // An empty user id names no account; the token check reports a missing account.
    const AccountStatePtr accountState = data.userId.isEmpty() ? AccountStatePtr() : AccountManager::instance()->accountFromUserId(data.userId);
    verify(accountState, data.relPath, data.token);
}

void EditLocallyManager::verify(const AccountStatePtr &accountState, const QString &relPath, const QString &token)
{
    // A repeated request replaces a check still under way for the same token, whereas the edit
    // stages keep the running job and ignore the new request.
    removeVerificationJob(token);
    const auto job = makeTableJob<EditLocallyVerificationJob>(accountState, relPath, token);
    // Inserted and connected before start(), since the job may report its end from inside that
    // call and the handlers must then find the entry.
    _verificationJobs.insert(token, job);
    connect(job.data(), &EditLocallyVerificationJob::error, this, [this, token] {
        removeVerificationJob(token);
        showError(tr("Could not validate the request to open a file from server."), tr("Please try again."));
    });
    connect(job.data(), &EditLocallyVerificationJob::finished, this, [this, accountState, relPath, token] {
        removeVerificationJob(token);
        qCDebug(lcEditLocallyManager) << "Starting to edit file locally" << relPath;
        editLocallyFileProvider(accountState, relPath, token);
    });
    // The local copy keeps the job alive while it reports from inside start().
    job->start();
}

void EditLocallyManager::editLocallyFileProvider(const AccountStatePtr &accountState, const QString &relPath, const QString &token)
{
    // The null test comes first because the last condition dereferences the account. A null
    // account, like one without File Provider, goes on to the sync folder job.
    if (accountState && Mac::FileProvider::available()
        && Mac::FileProviderSettingsController::instance()->vfsEnabledForAccount(accountState->account()->userIdAtHostWithPort())) {
        if (_editLocallyFileProviderJobs.contains(token))
            return;
        qCDebug(lcEditLocallyManager) << "Starting to edit file locally with file provider" << relPath;
        const auto job = makeTableJob<Mac::FileProviderEditLocallyJob>(accountState, relPath);
        _editLocallyFileProviderJobs.insert(token, job);
        const auto remove = [this, token] { removeEditLocallyFileProviderJob(token); };
        connect(job.data(), &Mac::FileProviderEditLocallyJob::error, this, remove);
        connect(job.data(), &Mac::FileProviderEditLocallyJob::finished, this, remove);
        // Falls back to the sync folder under the same token. The handler holds its own copies of
        // the arguments, so the fallback does not depend on the job that is being dropped.
        connect(job.data(), &Mac::FileProviderEditLocallyJob::notAvailable, this, [this, accountState, relPath, token] {
            removeEditLocallyFileProviderJob(token);
            editLocally(accountState, relPath, token);
        });
        job->start();
        return;
    }
    editLocally(accountState, relPath, token);
}

void EditLocallyManager::editLocally(const AccountStatePtr &accountState, const QString &relPath, const QString &token)
{
    if (_editLocallyJobs.contains(token))
        return;
    qCDebug(lcEditLocallyManager) << "Starting to edit file locally" << relPath;
    const auto job = makeTableJob<EditLocallyJob>(accountState, relPath);
    _editLocallyJobs.insert(token, job);
    const auto remove = [this, token] { removeEditLocallyJob(token); };
    // Both outcomes just drop the entry. No message is shown here, as the job displays its own
    // error before it emits the signal.
    connect(job.data(), &EditLocallyJob::error, this, remove);
    connect(job.data(), &EditLocallyJob::finished, this, remove);
    job->startSetup();
}

bool EditLocallyManager::hasJobsFor(const QString &token) const
{
    // Entries leave their table when a job ends, so false covers a token never seen as well as one
    // whose jobs have finished or failed.
    return _verificationJobs.contains(token) || _editLocallyJobs.contains(token) || _editLocallyFileProviderJobs.contains(token);
}

void EditLocallyManager::removeVerificationJob(const QString &token)
{
    // take() returns null for an unknown token, which makes a second removal harmless. The
    // disconnect matters because the job outlives its entry until the event loop deletes it: a
    // late signal from a replaced check would otherwise remove the newer job stored under the same
    // token.
    if (const auto job = _verificationJobs.take(token))
        disconnect(job.data(), nullptr, this, nullptr);
}

void EditLocallyManager::removeEditLocallyJob(const QString &token)
{
    if (const auto job = _editLocallyJobs.take(token))
        disconnect(job.data(), nullptr, this, nullptr);
}

void EditLocallyManager::removeEditLocallyFileProviderJob(const QString &token)
{
    if (const auto job = _editLocallyFileProviderJobs.take(token))
        disconnect(job.data(), nullptr, this, nullptr);
}

void EditLocallyManager::showError(const QString &message, const QString &informativeText)
{
    showErrorNotification(message, informativeText);
    showErrorMessageBox(message, informativeText);
    qCWarning(lcEditLocallyManager).noquote() << message << informativeText;
}

void EditLocallyManager::showErrorNotification(const QString &title, const QString &message)
{
    Systray::instance()->showMessage(title, message, QSystemTrayIcon::Critical);
}

void EditLocallyManager::showErrorMessageBox(const QString &message, const QString &informativeText)
{
    // One box at a time: links opened again and again update it rather than pile up windows.
    static QPointer<QMessageBox> box;
    // Closing the box deletes it, which resets the QPointer to null, so the next error builds a
    // new one.
    if (!box) {
        box = new QMessageBox(QMessageBox::Warning, QString(), QString(), QMessageBox::Ok);
        // The texts may quote a link or a file name: plain text.
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::NonModal);
    }
    box->setText(message);
    box->setInformativeText(Utility::asPlainText(informativeText));
    box->show();
    // An open box may lie behind other windows, where show() changes nothing; activating and
    // raising it brings the new texts into view.
    box->activateWindow();
    box->raise();
}

} // namespace Vyn
