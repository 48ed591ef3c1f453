#pragma once

#include "accountstatefwd.h"
#include "libsync/userstatusconnector.h"

#include <QAbstractListModel>
#include <QImage>
#include <QList>
#include <QSharedPointer>

namespace Vyn {

class User;

/**
 * The accounts as the tray lists them: one row per account, each a User that the model owns,
 * and which of them is the current one (remembered in the configuration). A singleton; the tray
 * popup and the QML windows address users by row.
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
        StatusRole,
        StatusIconRole,
        StatusEmojiRole,
        StatusMessageRole,
        DesktopNotificationsAllowedRole,
        AvatarRole,
        IsCurrentUserRole,
        IsConnectedRole,
        IdRole,
        CanLogoutRole,
        RemoveAccountTextRole,
        SyncStatusIconRole,
        SyncStatusOkRole,
        RecentActivitiesRole,
        AssistantEnabledRole,
        TrayNotificationsRole,
        AccountAlertRole,
    };
    Q_ENUM(UserRoles)

    /// The single model; the first call creates it without a parent.
    static UserModel *instance();
    /// Deletes the single model (with its users); the next instance() call makes a new one. For
    /// tests, which need the model's start-up rules more than once in one process.
    static void resetInstance();
    ~UserModel() override;

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;
    [[nodiscard]] int count() const { return int(_users.size()); }

    /// The current row's user; null when there is no current row.
    [[nodiscard]] User *currentUser() const;
    [[nodiscard]] int currentUserId() const { return _currentUserId; }
    /// The user of a row; null for a bad row.
    [[nodiscard]] User *user(int row) const;
    /// The user whose account has the id of that state's account; null when none.
    [[nodiscard]] User *findUserForAccount(AccountState *accountState) const;
    /// The row of that user; -1 when none.
    [[nodiscard]] int findUserIdForAccount(AccountState *accountState) const;
    /// Whether the row's account is connected; false for a bad row.
    Q_INVOKABLE [[nodiscard]] bool isUserConnected(int row) const;
    /// The user-status connector of the row's account; empty for a bad row.
    Q_INVOKABLE [[nodiscard]] QSharedPointer<Vyn::UserStatusConnector> userStatusConnector(int row) const;

    /// The avatar of the account with that id; null when no account has it or it has no avatar.
    /// GUI thread only.
    [[nodiscard]] QImage avatarById(int id) const;
    [[nodiscard]] QImage avatarForRow(int row) const;
    /// The row's sync status icon at 18 × 18; null for a bad row or an icon that is no resource.
    [[nodiscard]] QImage syncStatusIconForRow(int row) const;

public Q_SLOTS:
    void setCurrentUserId(int row);
    /// Refreshes the current user's status, activities and notifications.
    void fetchCurrentActivityModel();
    void fetchActivityPreview(int row);
    void dismissNotification(int row, int activityRow);
    void triggerNotificationAction(int row, int activityRow, int actionIndex);
    void openCurrentAccountLocalFolder();
    void openCurrentAccountFileProviderDomain();
    void openCurrentAccountServer();
    void openCurrentAccountFolderFromTrayInfo(const QString &fullRemotePath);
    void login(int row);
    void logout(int row);
    /// Asks the user to confirm, then removes the row's account and its row.
    void removeAccount(int row);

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
    /// Drops the row of an account that left the account list (also when it went some other way
    /// than removeAccount), so that the row's user lets go of it; moves the current row as needed.
    void removeUserOfAccount(Vyn::AccountState *accountState);
    /// Emits dataChanged for the user's row, wherever it stands now.
    void userDataChanged(const User *user, const QList<int> &roles);
    [[nodiscard]] bool isValidRow(int row) const { return row >= 0 && row < _users.size(); }

    static UserModel *_instance;

    QList<User *> _users;
    int _currentUserId = -1;
    bool _init = true;
};

} // namespace Vyn
