#pragma once

#include "accountfwd.h"
#include "userstatusconnector.h"

#include <QJsonObject>

namespace Vyn {

class JsonApiJob;

/// The user-status connector on the server's OCS user-status API.
class OcsUserStatusConnector : public UserStatusConnector
{
    Q_OBJECT
public:
    explicit OcsUserStatusConnector(const AccountPtr &account, QObject *parent = nullptr);

    void fetchUserStatus() override;
    void fetchPredefinedUserStatuses() override;
    bool setUserStatus(const UserStatus &userStatus) override;
    void clearMessage() override;
    bool supportsBusyStatus() const override;
    UserStatus userStatus() const override { return _userStatus; }

    /// A status from the server's JSON ("status" or "predefined status" object).
    static UserStatus userStatusFromJson(const QJsonObject &json);
    static Optional<ClearAt> clearAtFromJson(const QJsonValue &json);
    /// The absolute time (seconds since the epoch) at which a clear-at ends, 0 for none.
    static quint64 clearAtToTimestamp(const Optional<ClearAt> &clearAt, const QDateTime &now);

private:
    JsonApiJob *makeJob(const QString &path);
    void sendMessage(const UserStatus &userStatus);
    void setFailed();

    QWeakPointer<Account> _account;
    UserStatus _userStatus;
};

} // namespace Vyn
