#include "usermodel.h"

#include "accountmanager.h"
#include "libsync/account.h"
#include "libsync/configfile.h"
#include "user.h"

#include <algorithm>

namespace Vyn {

namespace {

/// The account id as the configuration stores the last selected account; 0 when not a number.
uint accountIdNumber(const User *user)
{
    return user->account()->id().toUInt();
}

} // namespace

UserModel *UserModel::instance()
{
    static auto *model = new UserModel;
    return model;
}

UserModel::UserModel()
{
    if (!AccountManager::instance()->accounts().isEmpty())
        setInitialUser();
    connect(AccountManager::instance(), &AccountManager::accountAdded, this, &UserModel::addAccsToUserList);
    connect(AccountManager::instance(), &AccountManager::accountListInitialized, this, &UserModel::setInitialUser);
    connect(AccountManager::instance(), &AccountManager::accountRemoved, this, &UserModel::removeUserOfAccount);
}

void UserModel::setInitialUser()
{
    if (!_init)
        return;
    buildUserList();
    if (!_users.isEmpty()) {
        const uint lastSelected = ConfigFile().lastSelectedAccount();
        for (int row = 0; row < _users.size(); ++row) {
            if (accountIdNumber(_users.at(row)) == lastSelected)
                setCurrentUserId(row);
        }
        if (_currentUserId < 0)
            setCurrentUserId(0);
    }
    _init = false;
}

void UserModel::addAccsToUserList()
{
    if (_init)
        return;
    buildUserList();
}

void UserModel::buildUserList()
{
    for (int i = 0; i < AccountManager::instance()->accounts().size(); ++i)
        addUser(AccountManager::instance()->accounts().at(i), false);
}

void UserModel::addUser(const AccountStatePtr &accountState, bool isCurrent)
{
    if (!accountState)
        return;
    const AccountPtr account = accountState->account();
    for (const User *user : std::as_const(_users)) {
        if (user->account() == account)
            return;
    }

    const int row = int(_users.size());
    const bool becomesCurrent = isCurrent || (_currentUserId < 0 && !_init);
    beginInsertRows(QModelIndex(), row, row);
    auto *user = new User(accountState, isCurrent);
    connect(user, &User::serverHasUserStatusChanged, this, [this, user] {
        const int at = int(_users.indexOf(user));
        if (at >= 0)
            Q_EMIT dataChanged(index(at), index(at), {ServerHasUserStatusRole});
    });
    _users.append(user);
    endInsertRows();
    Q_EMIT countChanged();

    if (becomesCurrent)
        setCurrentUserId(row);
    else
        Q_EMIT currentUserChanged();
}

void UserModel::removeUserOfAccount(AccountState *accountState)
{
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

    const int remaining = int(_users.size());
    if (remaining <= 1) {
        setCurrentUserId(remaining - 1);
    } else if (row < _currentUserId) {
        setCurrentUserId(_currentUserId - 1);
    } else if (row == _currentUserId) {
        setCurrentUserId(row < remaining ? row : row - 1);
    }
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
    switch (role) {
    case NameRole:
        return user->name();
    case ServerRole:
        return user->server(true);
    case ServerHasUserStatusRole:
        return user->serverHasUserStatus();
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
    User *user = findUserForAccount(accountState);
    return user ? int(_users.indexOf(user)) : -1;
}

User *UserModel::findUserForAccount(AccountState *accountState) const
{
    if (!accountState)
        return nullptr;
    const QString id = accountState->account()->id();
    for (User *user : _users) {
        if (user->account()->id() == id)
            return user;
    }
    return nullptr;
}

bool UserModel::isUserConnected(int row) const
{
    return isValidRow(row) && _users.at(row)->accountState() && _users.at(row)->accountState()->isConnected();
}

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

    if (!_users.at(row)->isCurrentUser()) {
        for (User *user : std::as_const(_users))
            user->setCurrentUser(false);
        _users.at(row)->setCurrentUser(true);
        if (_currentUserId == row) {
            Q_EMIT currentUserChanged();
            return;
        }
    }
    if (_currentUserId == row)
        return;

    ConfigFile().setLastSelectedAccount(accountIdNumber(_users.at(row)));
    _currentUserId = row;
    Q_EMIT currentUserChanged();
}

void UserModel::fetchCurrentActivityModel()
{
    if (User *user = currentUser())
        user->refreshActivities();
}

} // namespace Vyn
