#pragma once

#include "accountstate.h"

#include <QAbstractListModel>
#include <QList>

namespace Vyn {

class User;

/**
 * The accounts as the tray lists them: one row per account, each a User, and which of them is the
 * current one. A singleton; the tray popup and the tray windows address users by row.
 */
class UserModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(Vyn::User *currentUser READ currentUser NOTIFY currentUserChanged)
    Q_PROPERTY(int currentUserId READ currentUserId WRITE setCurrentUserId NOTIFY currentUserChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum UserRoles {
        NameRole = Qt::UserRole + 1,
        ServerRole,
        ServerHasUserStatusRole,
    };
    Q_ENUM(UserRoles)

    /// The single model; the first call creates it without a parent.
    static UserModel *instance();

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;
    [[nodiscard]] int count() const { return int(_users.size()); }

    /// The current row's user; null when there is no current row.
    [[nodiscard]] User *currentUser() const;
    [[nodiscard]] int currentUserId() const { return _currentUserId; }
    /// The user of a row; null for a bad row.
    [[nodiscard]] User *user(int row) const;
    /// The user of that account; null when none.
    [[nodiscard]] User *findUserForAccount(AccountState *accountState) const;
    /// The row of the user of that account; -1 when none.
    [[nodiscard]] int findUserIdForAccount(AccountState *accountState) const;
    /// Whether the row's account is connected; false for a bad row.
    Q_INVOKABLE [[nodiscard]] bool isUserConnected(int row) const;

public Q_SLOTS:
    void setCurrentUserId(int row);
    /// Refreshes the current user's activities.
    void fetchCurrentActivityModel();

Q_SIGNALS:
    /// The user asked to add an account.
    void addAccount();
    void currentUserChanged();
    void countChanged();

private:
    UserModel();

    void setInitialUser();
    void addAccsToUserList();
    void buildUserList();
    void addUser(const AccountStatePtr &accountState, bool isCurrent);
    /// Drops the row of an account that left the account list, so that the row's user lets go of it.
    void removeUserOfAccount(Vyn::AccountState *accountState);
    [[nodiscard]] bool isValidRow(int row) const { return row >= 0 && row < _users.size(); }

    QList<User *> _users;
    int _currentUserId = -1;
    bool _init = true;
};

} // namespace Vyn
