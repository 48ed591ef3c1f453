/*
 * Switches accounts between classic sync folders and File Provider domains while keeping the
 * window responsive. A request first checks `_operationInProgress`, sets it with a message and
 * hands the domain work to `runInBackground`; the follow-up then runs on the controller's thread,
 * clears the flag and only afterwards emits signals or opens message boxes. The flag has no lock,
 * so requests must come from the controller's thread. The domain work itself is done by
 * `_implementation`, while the mode lives in the settings file and is read again when needed. At
 * start-up the outcome depends on whether classic folders and the mode are both present, in which
 * case the user decides.
 */
#include "fileprovidersettingscontroller.h"

#include "accountmanager.h"
#include "accountstate.h"
#include "fileprovider.h"
#include "fileprovidersettingscontrollermacimplementation.h"
#include "folder.h"
#include "folderman.h"
#include "libsync/account.h"
#include "libsync/configfile.h"
#include "libsync/theme.h"
#include "userinfo.h"

#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QThreadPool>

namespace Vyn::Mac {

namespace {

Q_LOGGING_CATEGORY(lcFileProviderSettingsController, "holvane.gui.mac.fileprovider.settingscontroller", QtDebugMsg)

using VfsAccountsAction = FileProviderSettingsController::VfsAccountsAction;

// Shared by the single-account and the all-accounts switch. The class's `tr` is named explicitly
// because a free function has no translation context of its own.
QString beginMessage(bool enabling)
{
    return enabling ? FileProviderSettingsController::tr("Setting up…") : FileProviderSettingsController::tr("Cleaning up…");
}

// `exec()` holds up the caller until the box is closed but keeps delivering events, so other
// requests can arrive meanwhile. Callers therefore end their operation before they open a box.
void showModalBox(QMessageBox::Icon icon, const QString &title, const QString &text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok);
    box.exec();
}

/// The results of switching every account.
struct AllAccountsResult
{
    // Keys whose switch returned `Changed` or `Failed`. A key with `NoAction` is in neither list,
    // so the two together may be shorter than the list of accounts.
    QStringList changed;
    QStringList failed;
};

} // namespace

FileProviderSettingsController *FileProviderSettingsController::_instance = nullptr;

FileProviderSettingsController *FileProviderSettingsController::instance()
{
    // There is no lock here, so the first call has to come from the thread the controller is to
    // live on: its thread is where follow-ups and hops are delivered.
    if (!_instance)
        _instance = new FileProviderSettingsController;
    return _instance;
}

FileProviderSettingsController::FileProviderSettingsController(QObject *parent)
    : QObject(parent)
{
    // Set before the implementation is built, so that a call to `instance()` during the start-up
    // migration finds this object instead of constructing a second one.
    _instance = this;
    // The start-up migration runs inside this call, on this thread. `_implementation` is still
    // null until it returns, so code reached from there may use only controller methods that do
    // not go through it, such as `fileProviderDomainIdentifierForAccount`.
    _implementation = std::make_unique<MacImplementation>(this);

    // The pollers keep File Provider accounts' user data fresh; where the mode cannot be used
    // they would only repeat the tray's requests.
    if (FileProvider::available()) {
        const auto accounts = AccountManager::instance()->accounts();
        for (const AccountStatePtr &accountState : accounts)
            addUserInfoPoller(accountState.data());
    }
    // Connected after the loop: accounts already present got their poller above, later ones get it
    // in the slot.
    connect(AccountManager::instance(), &AccountManager::accountAdded, this, &FileProviderSettingsController::slotAccountAdded);
}

FileProviderSettingsController::~FileProviderSettingsController()
{
    // The check keeps a dying object from clearing the pointer when it refers to another
    // controller.
    if (_instance == this)
        _instance = nullptr;
}

void FileProviderSettingsController::addUserInfoPoller(AccountState *accountState)
{
    // A null state gives a null account, so the one check below covers both cases.
    const AccountPtr account = accountState ? accountState->account() : AccountPtr();
    if (!account)
        return;
    auto *poller = new UserInfo(accountState, false, false, this);
    // For a key not yet in the hash `value()` returns a null pointer, whose deletion does nothing;
    // otherwise the former poller goes before its entry is overwritten, which keeps one poller per
    // key.
    delete _userInfos.value(account->userIdAtHostWithPort());
    _userInfos.insert(account->userIdAtHostWithPort(), poller);
    poller->setActive(true);
}

void FileProviderSettingsController::slotAccountAdded(AccountState *accountState)
{
    if (!accountState || !accountState->account() || !FileProvider::available())
        return;
    const QString key = accountState->account()->userIdAtHostWithPort();
    if (!_userInfos.contains(key))
        addUserInfoPoller(accountState);
    // An account that already carries an identifier is left as it is. Only one without an
    // identifier gets a domain here, and only while the mode is on.
    if (fileProviderModeEnabled() && fileProviderDomainIdentifierForAccount(key).isEmpty()) {
        qCInfo(lcFileProviderSettingsController) << "File provider mode is enabled, setting up domain for new account" << key;
        setVfsEnabledForAccount(key, true);
    }
}

bool FileProviderSettingsController::fileProviderModeEnabled() const
{
    return ConfigFile().macFileProviderModeEnabled();
}

QStringList FileProviderSettingsController::vfsEnabledAccounts() const
{
    return _implementation->enabledAccounts();
}

// Judged by the stored identifier alone, without asking whether such a domain is registered. The
// temporary identifier given out by the sandbox migration therefore counts as enabled too.
bool FileProviderSettingsController::vfsEnabledForAccount(const QString &userIdAtHost) const
{
    return !fileProviderDomainIdentifierForAccount(userIdAtHost).isEmpty();
}

// An unknown key, a state without an account and an account without a domain all give an empty
// string; only the first two log a warning. It reads the account registry, so background work must
// call it through the implementation's `onMainThread`.
QString FileProviderSettingsController::fileProviderDomainIdentifierForAccount(const QString &userIdAtHost) const
{
    const AccountStatePtr accountState = AccountManager::instance()->accountFromUserId(userIdAtHost);
    if (!accountState) {
        qCWarning(lcFileProviderSettingsController) << "Account not found for user" << userIdAtHost;
        return {};
    }
    const AccountPtr account = accountState->account();
    if (!account) {
        qCWarning(lcFileProviderSettingsController) << "Account missing in state for user" << userIdAtHost;
        return {};
    }
    return account->fileProviderDomainIdentifier();
}

void FileProviderSettingsController::setOperationInProgress(bool inProgress, const QString &message)
{
    const QString newMessage = inProgress ? message : QString();
    // Each signal is sent only on a real change, and the flag goes first: a slot on
    // `operationInProgressChanged` still sees the previous message, for example an empty one when
    // an operation starts.
    if (_operationInProgress != inProgress) {
        _operationInProgress = inProgress;
        Q_EMIT operationInProgressChanged();
    }
    if (_operationMessage != newMessage) {
        _operationMessage = newMessage;
        Q_EMIT operationMessageChanged();
    }
}

template<typename Result>
void FileProviderSettingsController::runInBackground(std::function<Result()> work, std::function<void(const Result &)> done)
{
    QThreadPool::globalInstance()->start([this, work = std::move(work), done = std::move(done)] {
        const Result result = work();
        // `done` and the result are copied into the queued call because the pool's lambda may be
        // gone by the time the controller's event loop runs it. Each `done` passed in has to end
        // the operation, or later requests would stay refused.
        QMetaObject::invokeMethod(this, [done, result] { done(result); }, Qt::QueuedConnection);
    });
}

void FileProviderSettingsController::setVfsEnabledForAccount(const QString &userIdAtHost, bool enabled)
{
    if (_operationInProgress) {
        qCWarning(lcFileProviderSettingsController) << "Operation already in progress, ignoring request";
        return;
    }
    setOperationInProgress(true, beginMessage(enabled));
    runInBackground<VfsAccountsAction>(
        [this, userIdAtHost, enabled] { return _implementation->setVfsEnabledForAccount(userIdAtHost, enabled); },
        [this, userIdAtHost](const VfsAccountsAction &result) {
            // Ended before the signal, so a slot reacting to it may start the next operation.
            // `Failed` and `NoAction` send no signal; the implementation has logged the reason.
            setOperationInProgress(false, {});
            if (result == VfsAccountsAction::Changed)
                Q_EMIT vfsEnabledForAccountChanged(userIdAtHost);
        });
}

void FileProviderSettingsController::resetVfsForAccount(const QString &userIdAtHost)
{
    // A reset ends by creating a domain, which would contradict a mode that is off.
    if (!fileProviderModeEnabled()) {
        qCWarning(lcFileProviderSettingsController) << "File provider mode is disabled, ignoring reset request for" << userIdAtHost;
        return;
    }
    if (_operationInProgress) {
        qCWarning(lcFileProviderSettingsController) << "Operation already in progress, ignoring reset request";
        return;
    }
    setOperationInProgress(true, tr("Resetting…"));
    using Results = std::pair<VfsAccountsAction, VfsAccountsAction>;
    runInBackground<Results>(
        [this, userIdAtHost] {
            // Removal has to come first, since the second call stores a new identifier that the
            // first would erase again. Both run in one piece of work, so no other request gets in
            // between.
            const auto disabled = _implementation->setVfsEnabledForAccount(userIdAtHost, false);
            return Results{disabled, _implementation->setVfsEnabledForAccount(userIdAtHost, true)};
        },
        [this, userIdAtHost](const Results &results) {
            setOperationInProgress(false, {});
            // A removal that worked followed by a failed creation still changed the account, so
            // the signal is due for `Changed` with `Failed` as well. Only two `NoAction` results,
            // as for an unknown key, stay silent.
            if (results.first != VfsAccountsAction::NoAction || results.second != VfsAccountsAction::NoAction)
                Q_EMIT vfsEnabledForAccountChanged(userIdAtHost);
            // The account now has an empty identifier while the mode is still on. That is the
            // state for which `ensureDomainConfigurationMatchesMode` creates a domain, which the
            // text below relies on.
            if (results.second == VfsAccountsAction::Failed) {
                qCWarning(lcFileProviderSettingsController) << "Failed to re-create file provider domain after reset for" << userIdAtHost;
                showModalBox(QMessageBox::Warning, tr("File Provider reset failed"),
                    tr("The File Provider domain for this account could not be re-created. File Provider is now turned off "
                       "for this account; it will be set up again the next time %1 starts.")
                        .arg(Theme::instance()->appNameGUI()));
            }
        });
}

void FileProviderSettingsController::setFileProviderModeEnabled(bool enabled)
{
    if (_operationInProgress) {
        qCWarning(lcFileProviderSettingsController) << "Operation already in progress, ignoring file provider mode change";
        return;
    }
    // Nothing is applied when the value is already stored, so this route cannot be used to repeat
    // a switch; the reconciliation dialog calls `applyFileProviderModeToAllAccounts` itself for
    // that.
    if (fileProviderModeEnabled() == enabled) {
        Q_EMIT fileProviderModeEnabledChanged(enabled);
        return;
    }
    // Only switching on needs a usable system; switching off gets through everywhere.
    if (enabled && !FileProvider::available()) {
        qCWarning(lcFileProviderSettingsController) << "Cannot enable file provider mode, it is unavailable on this system.";
        return;
    }
    // Stored before the accounts are switched, so if the application ends halfway the next start
    // reconciles towards the new mode.
    ConfigFile().setMacFileProviderModeEnabled(enabled);
    Q_EMIT fileProviderModeEnabledChanged(enabled);
    applyFileProviderModeToAllAccounts(enabled);
}

void FileProviderSettingsController::applyFileProviderModeToAllAccounts(bool enabled)
{
    if (_operationInProgress) {
        qCWarning(lcFileProviderSettingsController) << "Operation already in progress, not applying file provider mode";
        return;
    }
    setOperationInProgress(true, beginMessage(enabled));

    // The keys are gathered here because the account registry belongs to the main thread; the
    // background work then needs only strings. An account added later is not part of this run.
    QStringList keys;
    const auto accounts = AccountManager::instance()->accounts();
    for (const AccountStatePtr &accountState : accounts) {
        if (const AccountPtr account = accountState->account())
            keys.append(account->userIdAtHostWithPort());
    }

    runInBackground<AllAccountsResult>(
        [this, keys, enabled] {
            AllAccountsResult result;
            // One account after another, and a failure does not stop the rest. Switching off three
            // accounts of which one has a domain gives one entry in `changed` and none in
            // `failed`.
            for (const QString &key : keys) {
                const auto action = _implementation->setVfsEnabledForAccount(key, enabled);
                if (action == VfsAccountsAction::Changed)
                    result.changed.append(key);
                else if (action == VfsAccountsAction::Failed)
                    result.failed.append(key);
            }
            return result;
        },
        [this, enabled](const AllAccountsResult &result) {
            setOperationInProgress(false, {});
            for (const QString &key : result.changed)
                Q_EMIT vfsEnabledForAccountChanged(key);
            // One failure is enough to keep all classic folders. With three accounts and one
            // failure, the two others keep their new domains, the warning names the third, and no
            // folder connection is removed.
            if (enabled && !result.failed.isEmpty()) {
                showModalBox(QMessageBox::Warning, tr("File Provider could not be enabled for all accounts"),
                    tr("File Provider could not be set up for the following account(s):\n%1\n\nYour classic sync folders "
                       "were left unchanged. You will be asked how to proceed the next time %2 starts, or you can resolve "
                       "it from the account settings.")
                        .arg(result.failed.join(QLatin1Char('\n')), Theme::instance()->appNameGUI()));
            } else if (enabled) {
                // Reached only when no account failed, because removing the folders earlier could
                // leave an account with neither way to sync. With no accounts at all both lists
                // are empty: the folders still go, but no box appears.
                removeAllClassicSyncFolders();
                if (!result.changed.isEmpty()) {
                    showModalBox(QMessageBox::Information, tr("File Provider enabled"),
                        tr("File Provider has been enabled for all accounts.\n\nYour files are now accessible in Finder "
                           "under the \"Locations\" section."));
                }
            }
            // Carries the value this run was started with, as the mode may have been changed while
            // a box was open.
            Q_EMIT fileProviderModeApplyFinished(enabled, result.failed);
        });
}

void FileProviderSettingsController::removeAllClassicSyncFolders()
{
    auto *folderMan = FolderMan::instance();
    // `values()` makes a separate list, so the loop does not walk the map while folders are being
    // removed from it.
    const QList<Folder *> folders = folderMan->map().values();
    if (folders.isEmpty())
        return;
    qCInfo(lcFileProviderSettingsController) << "Removing" << folders.size()
                                             << "classic sync folder connection(s); local files are kept on disk.";
    for (Folder *folder : folders)
        folderMan->removeFolder(folder);
}

void FileProviderSettingsController::performStartupReconciliation()
{
    if (!FileProvider::available())
        return;
    if (_operationInProgress) {
        qCWarning(lcFileProviderSettingsController) << "Operation already in progress, skipping reconciliation";
        return;
    }
    // Only folders together with the mode need a decision. Folders with the mode off lead to the
    // removal of leftover domains, and the mode without folders to the creation of missing ones,
    // both directly on the calling thread.
    if (!FolderMan::instance()->map().isEmpty() && fileProviderModeEnabled())
        showReconciliationDialog();
    else
        _implementation->ensureDomainConfigurationMatchesMode();
}

void FileProviderSettingsController::showReconciliationDialog()
{
    if (_reconciliationDialogOpen)
        return;
    // Needed because `open()` returns at once, so this method can be called again while the box is
    // still showing.
    _reconciliationDialogOpen = true;

    const QString text = QStringList{
        tr("This installation has both the File Provider integration and classic sync folders configured. macOS cannot "
           "run the File Provider integration and the classic Finder integration at the same time."),
        tr("Keep File Provider: all accounts appear in Finder under \"Locations\". Classic sync folder connections will "
           "be removed. Already synced files will be preserved in place."),
        tr("Keep classic sync folders: File Provider is turned off for all accounts. Items that were not uploaded yet "
           "will be preserved."),
    }.join(QStringLiteral("\n\n"));
    auto *box = new QMessageBox(QMessageBox::Question, tr("Choose how to sync your files"), text, QMessageBox::NoButton);
    box->setObjectName(QStringLiteral("fileProviderReconciliationDialog"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Both choices have the same role, so the handler tells them apart by button pointer and not
    // by the box's result.
    QPushButton *keepFileProvider = box->addButton(tr("Keep File Provider"), QMessageBox::AcceptRole);
    QPushButton *keepClassic = box->addButton(tr("Keep classic sync folders"), QMessageBox::AcceptRole);
    box->addButton(tr("Decide later"), QMessageBox::RejectRole);

    connect(box, &QMessageBox::finished, this, [this, box, keepFileProvider, keepClassic] {
        _reconciliationDialogOpen = false;
        // Read again because the box does not block the application: the mode may have changed
        // since it was opened, and a choice made for the old state must not be carried out.
        const bool modeEnabled = fileProviderModeEnabled();
        const QAbstractButton *clicked = box->clickedButton();
        if (clicked == keepFileProvider) {
            // The mode is already on, so `setFileProviderModeEnabled(true)` would return early.
            // Applying it directly creates the domains and, if none fails, removes the classic
            // folders.
            if (modeEnabled)
                applyFileProviderModeToAllAccounts(true);
            else
                qCInfo(lcFileProviderSettingsController) << "Ignoring stale 'Keep File Provider' choice; mode was disabled meanwhile.";
        } else if (clicked == keepClassic) {
            // Goes through the mode setter so that the choice is stored as well. The classic
            // folders survive, since they are removed only when enabling. "Decide later" matches
            // neither branch and changes nothing.
            if (modeEnabled)
                setFileProviderModeEnabled(false);
            else
                qCInfo(lcFileProviderSettingsController) << "Ignoring stale 'Keep classic' choice; mode already disabled.";
        }
    });
    box->open();
}

} // namespace Vyn::Mac
