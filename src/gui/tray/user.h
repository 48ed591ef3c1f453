#pragma once

#include "accountstate.h"

#include <QColor>
#include <QObject>

namespace Vyn {

class ActivityListModel;

/**
 * One account as the tray sees it: its name and server for the account lists, its activity list,
 * and the account actions of the tray (open the local folder, refresh). UserModel makes one per
 * account.
 */
class User : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name NOTIFY nameChanged)
    Q_PROPERTY(QString server READ server CONSTANT)
    Q_PROPERTY(QColor accentColor READ accentColor NOTIFY accentColorChanged)
    Q_PROPERTY(bool serverHasUserStatus READ serverHasUserStatus NOTIFY serverHasUserStatusChanged)
    Q_PROPERTY(bool hasLocalFolder READ hasLocalFolder NOTIFY hasLocalFolderChanged)
    Q_PROPERTY(QString avatar READ avatarUrl NOTIFY avatarChanged)
    Q_PROPERTY(bool isAssistantEnabled READ isHvAssistantEnabled NOTIFY assistantStateChanged)

public:
    User(const AccountStatePtr &accountState, bool isCurrent = false, QObject *parent = nullptr);

    [[nodiscard]] AccountPtr account() const;
    [[nodiscard]] AccountStatePtr accountState() const { return _accountState; }

    /// "Public Share Link" for a public-share-link account, else the account's pretty name.
    [[nodiscard]] QString name() const;
    /// The account URL as text; shortened, without its "https://" and "http://".
    [[nodiscard]] QString server(bool shortened = true) const;
    /// "image://avatars/" and the account id; empty while the account has no avatar image.
    [[nodiscard]] QString avatarUrl() const;
    [[nodiscard]] QColor accentColor() const;
    [[nodiscard]] bool serverHasUserStatus() const;
    [[nodiscard]] bool isHvAssistantEnabled() const;
    /// Whether some sync folder belongs to this account.
    [[nodiscard]] bool hasLocalFolder() const;

    [[nodiscard]] ActivityListModel *getActivityModel() { return _activityModel; }

    [[nodiscard]] bool isCurrentUser() const { return _isCurrentUser; }
    void setCurrentUser(bool isCurrent);

public Q_SLOTS:
    /// Opens the local path of the account's first sync folder.
    void openLocalFolder();
    /// Refreshes the account's status, activities and notifications.
    void refreshActivities();

Q_SIGNALS:
    void nameChanged();
    void hasLocalFolderChanged();
    void avatarChanged();
    void accountStateChanged();
    void serverHasUserStatusChanged();
    void accentColorChanged();
    void assistantStateChanged();

private:
    AccountStatePtr _accountState;
    ActivityListModel *_activityModel;
    bool _isCurrentUser;
};

} // namespace Vyn

Q_DECLARE_METATYPE(Vyn::User *)
