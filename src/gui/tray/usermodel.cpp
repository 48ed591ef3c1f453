/*
 * Builds and maintains the list of users behind the tray, and forwards actions on a row to the
 * user standing there. Start-up is a phase of its own: accounts announced early are ignored until
 * the list is ready, then the rows are built together and the stored selection is restored. After
 * that, the account manager's notices add and remove rows, and each removal corrects the current
 * row number. That number and the users' own current flags change together in one method. A user's
 * change signals are turned into changes of its row, looked up at that moment because rows move.
 */
#include "usermodel.h"

#include "accountmanager.h"
#include "accountstate.h"
#include "activity/activitylistmodel.h"
#include "user.h"

#include "csync/utility.h"
#include "libsync/account.h"
#include "libsync/configfile.h"

#include <QIcon>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcUserModel, "holvane.gui.usermodel", QtInfoMsg)

/// The account id as the configuration stores the last selected account; 0 when not a number.
uint accountIdNumber(const User *user)
{
    // An id such as "12" gives 12. Text that is no number gives 0 through toUInt, without an
    // error.
    return user->account()->id().toUInt();
}

} // namespace

UserModel *UserModel::_instance = nullptr;

UserModel *UserModel::instance()
{
    if (!_instance)
        _instance = new UserModel;
    return _instance;
}

void UserModel::resetInstance()
{
    delete _instance;
    _instance = nullptr;
}

UserModel::UserModel()
{
    // When accounts are loaded already, their announcement may have passed, so the rows are built
    // at once. Otherwise accountListInitialized does it; if that signal still comes later, _init
    // makes the second call do nothing.
    if (!AccountManager::instance()->accounts().isEmpty())
        setInitialUser();
    connect(AccountManager::instance(), &AccountManager::accountAdded, this, &UserModel::addAccsToUserList);
    connect(AccountManager::instance(), &AccountManager::accountListInitialized, this, &UserModel::setInitialUser);
    connect(AccountManager::instance(), &AccountManager::accountRemoved, this, &UserModel::removeUserOfAccount);
}

UserModel::~UserModel()
{
    // The users are created without a parent, so the model deletes them. One that was removed
    // earlier has left the list and waits for its own deferred deletion, so it is not deleted
    // twice.
    qDeleteAll(_users);
}

void UserModel::setInitialUser()
{
    if (!_init)
        return;
    // _init is still true here, which keeps addUser from choosing a current row by itself.
    // Otherwise the first user added would become current, and setCurrentUserId would overwrite
    // the stored selection before it is read below.
    buildUserList();
    if (!_users.isEmpty()) {
        const uint lastSelected = ConfigFile().lastSelectedAccount();
        for (int row = 0; row < _users.size(); ++row) {
            if (accountIdNumber(_users.at(row)) == lastSelected)
                setCurrentUserId(row);
        }
        // No row matches the stored account, for example because that account is gone. The first
        // row takes over and is stored as the new selection.
        if (_currentUserId < 0)
            setCurrentUserId(0);
    }
    // Set even when there are no accounts yet. The first account added later then becomes current
    // through addUser.
    _init = false;
}

void UserModel::addAccsToUserList()
{
    // An account announced during start-up is not lost: setInitialUser goes through the whole
    // account list.
    if (_init)
        return;
    buildUserList();
}

void UserModel::buildUserList()
{
    // Goes through the full list on each call and relies on addUser to skip accounts that have a
    // row. With accounts A and B and a row for A, it adds B.
    for (int i = 0; i < AccountManager::instance()->accounts().size(); ++i)
        addUser(AccountManager::instance()->accounts().at(i), false);
}

void UserModel::userDataChanged(const User *user, const QList<int> &roles)
{
    // A removed user lives on until its deferred deletion and may still emit signals. It is no
    // longer found then, and no row is reported as changed.
    const int row = int(_users.indexOf(user));
    if (row >= 0)
        Q_EMIT dataChanged(index(row), index(row), roles);
}

void UserModel::addUser(const AccountStatePtr &accountState, bool isCurrent)
{
    if (!accountState || !accountState->account())
        return;
    const AccountPtr account = accountState->account();
    for (const User *user : std::as_const(_users)) {
        if (user->account() == account)
            return;
    }

    const int row = int(_users.size());
    // After start-up, a user added while there is no current row becomes current although the
    // caller did not ask for it. This covers the first account and an account added after the last
    // one was removed.
    const bool becomesCurrent = isCurrent || (_currentUserId < 0 && !_init);
    beginInsertRows(QModelIndex(), row, row);
    auto *user = new User(accountState, isCurrent);
    // The signal's own arguments are dropped, so signals with different signatures can share this
    // helper. With the model as context, a connection ends when either the user or the model is
    // gone.
    const auto refresh = [this, user](auto signal, QList<int> roles) {
        connect(user, signal, this, [this, user, roles] { userDataChanged(user, roles); });
    };
    refresh(&User::serverHasUserStatusChanged, {ServerHasUserStatusRole});
    refresh(&User::statusChanged, {StatusRole, StatusIconRole, StatusEmojiRole, StatusMessageRole});
    refresh(&User::desktopNotificationsAllowedChanged, {DesktopNotificationsAllowedRole});
    refresh(&User::avatarChanged, {AvatarRole});
    refresh(&User::accountStateChanged, {IsConnectedRole});
    refresh(&User::syncStatusChanged, {SyncStatusIconRole, SyncStatusOkRole});
    refresh(&User::recentActivitiesChanged, {RecentActivitiesRole});
    refresh(&User::assistantStateChanged, {AssistantEnabledRole});
    refresh(&User::trayNotificationsChanged, {TrayNotificationsRole});
    refresh(&User::accountAlertChanged, {AccountAlertRole});
    _users.append(user);
    endInsertRows();
    Q_EMIT countChanged();

    // Comes after the insertion because setCurrentUserId refuses a row that is not in the list:
    // row 2 needs three users.
    if (becomesCurrent)
        setCurrentUserId(row);
    else
        Q_EMIT currentUserChanged();

    // Starts the user's regular polling, unless push notifications are ready and take its place.
    user->setNotificationRefreshInterval(ConfigFile().notificationRefreshInterval(QString()));
}

void UserModel::removeUserOfAccount(AccountState *accountState)
{
    // Compares the state object itself, whereas findUserForAccount compares account ids.
    const auto it = std::find_if(_users.cbegin(), _users.cend(),
        [accountState](const User *user) { return user->accountState().data() == accountState; });
    if (it == _users.cend())
        return;
    const int row = int(it - _users.cbegin());
    beginRemoveRows(QModelIndex(), row, row);
    User *user = _users.takeAt(row);
    endRemoveRows();
    Q_EMIT countChanged();
    // Later, so that queued events and QML bindings let go of it first.
    user->deleteLater();

    // Brings the current row in line with the shortened list. With current row 2 of three,
    // removing row 0 moves it to 1. Removing current row 1 keeps the number 1, which now names the
    // next user; removing current row 2, the last, moves it to 1. One remaining user gets row 0,
    // none gives -1. A removal behind the current row needs no change.
    const int remaining = int(_users.size());
    if (remaining <= 1) {
        setCurrentUserId(remaining - 1);
    } else if (row < _currentUserId) {
        setCurrentUserId(_currentUserId - 1);
    } else if (row == _currentUserId) {
        setCurrentUserId(row < remaining ? row : row - 1);
    }
}

void UserModel::removeAccount(int row)
{
    if (!isValidRow(row))
        return;
    // The question waits for the user in an event loop of its own, in which accounts may come
    // and go: afterwards the account is looked up again, never by the row asked about.
    const QPointer<User> user = _users.at(row);
    const AccountStatePtr accountState = user->accountState();

    // The text is rich text, so the name is escaped. Markup characters in a name would otherwise
    // be interpreted instead of shown.
    QMessageBox box(QMessageBox::Question, tr("Confirm Account Removal"),
        tr("<p>Do you really want to remove the connection to the account <i>%1</i>?</p>"
           "<p><b>Note:</b> This will <b>not</b> delete any files.</p>")
            .arg(Utility::escape(user->name())),
        QMessageBox::NoButton);
    QPushButton *yesButton = box.addButton(tr("Remove connection"), QMessageBox::DestructiveRole);
    box.addButton(tr("Cancel"), QMessageBox::RejectRole);
    box.exec();
    // Going on requires the removal button itself. Closing the box or pressing Escape counts as
    // cancelling.
    if (box.clickedButton() != yesButton)
        return;

    // The pointer alone is not enough: a user removed meanwhile may still await its deferred
    // deletion without having a row. The account must also still be known to the manager before it
    // is deleted there.
    if (!user || !_users.contains(user.data()) || !AccountManager::instance()->accounts().contains(accountState)) {
        qCInfo(lcUserModel) << "The account to remove went away while the question was open";
        return;
    }
    AccountManager::instance()->deleteAccount(accountState.data());
    AccountManager::instance()->save(true);
    // The account manager's removal notice normally took the row away already.
    removeUserOfAccount(accountState.data());
}

int UserModel::rowCount(const QModelIndex &parent) const
{
    Q_UNUSED(parent)
    return int(_users.size());
}

QVariant UserModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !isValidRow(index.row()))
        return {};
    const User *user = _users.at(index.row());
    const AccountStatePtr state = user->accountState();
    switch (role) {
    case NameRole:
        return user->name();
    case ServerRole:
        return user->server(true);
    case ServerHasUserStatusRole:
        return user->serverHasUserStatus();
    case StatusRole:
        return QVariant::fromValue(user->status());
    case StatusIconRole:
        return user->statusIcon();
    case StatusEmojiRole:
        return user->statusEmoji();
    case StatusMessageRole:
        return user->statusMessage();
    case DesktopNotificationsAllowedRole:
        return state && state->isDesktopNotificationsAllowed();
    case AvatarRole:
        return user->avatarUrl();
    case IsCurrentUserRole:
        return user->isCurrentUser();
    case IsConnectedRole:
        return state && state->connectionStatus() == ConnectionValidator::Connected;
    case IdRole:
        // This is the row number, as the methods taking a row expect it, and not the account's id
        // that avatarById takes.
        return index.row();
    case CanLogoutRole:
        return !user->isPublicShareLink();
    case RemoveAccountTextRole:
        return user->isPublicShareLink() ? tr("Leave share") : tr("Remove account");
    case SyncStatusIconRole:
        return user->syncStatusIcon();
    case SyncStatusOkRole:
        return user->syncStatusOk();
    case RecentActivitiesRole:
        return user->recentActivities();
    case AssistantEnabledRole:
        return user->isHvAssistantEnabled();
    case TrayNotificationsRole:
        return user->trayNotifications();
    case AccountAlertRole:
        return user->accountAlert();
    default:
        return {};
    }
}

QHash<int, QByteArray> UserModel::roleNames() const
{
    return {
        {NameRole, "name"},
        {ServerRole, "server"},
        {ServerHasUserStatusRole, "serverHasUserStatus"},
        {StatusRole, "status"},
        {StatusIconRole, "statusIcon"},
        {StatusEmojiRole, "statusEmoji"},
        {StatusMessageRole, "statusMessage"},
        {DesktopNotificationsAllowedRole, "desktopNotificationsAllowed"},
        {AvatarRole, "avatar"},
        {IsCurrentUserRole, "isCurrentUser"},
        {IsConnectedRole, "isConnected"},
        {IdRole, "id"},
        {CanLogoutRole, "canLogout"},
        {RemoveAccountTextRole, "removeAccountText"},
        {SyncStatusIconRole, "syncStatusIcon"},
        {SyncStatusOkRole, "syncStatusOk"},
        {RecentActivitiesRole, "recentActivities"},
        {AssistantEnabledRole, "assistantEnabled"},
        {TrayNotificationsRole, "trayNotifications"},
        {AccountAlertRole, "accountAlert"},
    };
}

User *UserModel::currentUser() const
{
    return isValidRow(_currentUserId) ? _users.at(_currentUserId) : nullptr;
}

User *UserModel::user(int row) const
{
    return isValidRow(row) ? _users.at(row) : nullptr;
}

int UserModel::findUserIdForAccount(AccountState *accountState) const
{
    User *found = findUserForAccount(accountState);
    return found ? int(_users.indexOf(found)) : -1;
}

User *UserModel::findUserForAccount(AccountState *accountState) const
{
    if (!accountState || !accountState->account())
        return nullptr;
    // Comparing ids lets another state object of the same account find the user too.
    const QString id = accountState->account()->id();
    for (User *candidate : _users) {
        if (candidate->account()->id() == id)
            return candidate;
    }
    return nullptr;
}

bool UserModel::isUserConnected(int row) const
{
    return isValidRow(row) && _users.at(row)->accountState()
        && _users.at(row)->accountState()->connectionStatus() == ConnectionValidator::Connected;
}

QSharedPointer<UserStatusConnector> UserModel::userStatusConnector(int row) const
{
    if (!isValidRow(row))
        return {};
    return _users.at(row)->account()->userStatusConnector();
}

QImage UserModel::avatarById(int id) const
{
    // Account ids are strings, so the number is compared in its plain decimal form: 7 matches "7"
    // but not "07".
    const QString text = QString::number(id);
    for (const User *candidate : _users) {
        if (candidate->account()->id() == text)
            return candidate->avatar();
    }
    return {};
}

QImage UserModel::avatarForRow(int row) const
{
    return isValidRow(row) ? _users.at(row)->avatar() : QImage();
}

QImage UserModel::syncStatusIconForRow(int row) const
{
    if (!isValidRow(row))
        return {};
    const QString path = QLatin1Char(':') + _users.at(row)->syncStatusIcon().path(QUrl::FullyDecoded);
    const QIcon icon(path);
    return icon.pixmap(QSize(18, 18), QIcon::Normal, QIcon::Off).toImage();
}

// Makes a row current and keeps three things together: the users' flags, the stored selection and
// the row number. A negative row means no current user and leaves the stored selection alone. A
// row past the end is ignored.
void UserModel::setCurrentUserId(int row)
{
    if (row < 0) {
        if (row != _currentUserId) {
            _currentUserId = row;
            Q_EMIT currentUserChanged();
        }
        return;
    }
    if (row >= _users.size())
        return;

    // The flag is taken from the whole list before one user gets it, so two users are not current
    // at once.
    if (!_users.at(row)->isCurrentUser()) {
        for (User *candidate : std::as_const(_users))
            candidate->setCurrentUser(false);
        _users.at(row)->setCurrentUser(true);
        // The number is the same but the user behind it is another one, as after the removal of
        // the current row. Listeners have to be told although the number did not change.
        if (_currentUserId == row) {
            Q_EMIT currentUserChanged();
            return;
        }
    }
    if (_currentUserId == row)
        return;

    // Reached when the number changes. After the removal of an earlier row the user is still the
    // same one, so the same account id is stored again.
    ConfigFile().setLastSelectedAccount(accountIdNumber(_users.at(row)));
    _currentUserId = row;
    Q_EMIT currentUserChanged();
}

void UserModel::fetchCurrentActivityModel()
{
    // Without a current row the call does nothing. The methods that open something for the current
    // account follow the same rule.
    if (User *current = currentUser())
        current->slotRefresh();
}

void UserModel::fetchActivityPreview(int row)
{
    if (isValidRow(row))
        _users.at(row)->slotRefreshActivityPreview();
}

void UserModel::dismissNotification(int row, int activityRow)
{
    // Two different rows: the first picks the user in this model, the second is an entry in that
    // user's own activity model and is passed on as it is.
    if (isValidRow(row))
        _users.at(row)->getActivityModel()->slotTriggerDismiss(activityRow);
}

void UserModel::triggerNotificationAction(int row, int activityRow, int actionIndex)
{
    if (isValidRow(row))
        _users.at(row)->getActivityModel()->slotTriggerAction(activityRow, actionIndex);
}

void UserModel::openCurrentAccountLocalFolder()
{
    if (User *current = currentUser())
        current->openLocalFolder();
}

void UserModel::openCurrentAccountFileProviderDomain()
{
    if (User *current = currentUser())
        current->openFileProviderDomain();
}

void UserModel::openCurrentAccountServer()
{
    if (User *current = currentUser())
        current->openServer();
}

void UserModel::openCurrentAccountFolderFromTrayInfo(const QString &fullRemotePath)
{
    if (User *current = currentUser())
        current->openFolderLocallyOrInBrowser(fullRemotePath);
}

void UserModel::login(int row)
{
    if (isValidRow(row))
        _users.at(row)->login();
}

void UserModel::logout(int row)
{
    if (isValidRow(row))
        _users.at(row)->logout();
}

} // namespace Vyn
