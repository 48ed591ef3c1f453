#pragma once

#include "userstatus.h"

#include <QObject>

namespace Vyn {

/**
 * Reads and sets a user's status on the server. Each set request that was sent is answered by
 * exactly one userStatusSet() or error(CouldNotSetUserStatus).
 */
class UserStatusConnector : public QObject
{
    Q_OBJECT
public:
    enum class Error {
        CouldNotFetchUserStatus = 0,
        CouldNotFetchPredefinedUserStatuses = 1,
        UserStatusNotSupported = 2,
        EmojisNotSupported = 3,
        CouldNotSetUserStatus = 4,
        CouldNotClearMessage = 5,
    };
    Q_ENUM(Error)

    explicit UserStatusConnector(QObject *parent = nullptr);
    ~UserStatusConnector() override;

    virtual void fetchUserStatus() = 0;
    virtual void fetchPredefinedUserStatuses() = 0;
    /// Sends the whole status; false when no request was sent.
    virtual bool setUserStatus(const UserStatus &userStatus) = 0;
    virtual void clearMessage() = 0;
    virtual bool supportsBusyStatus() const = 0;
    /// The status as last fetched or set.
    virtual UserStatus userStatus() const = 0;

Q_SIGNALS:
    void userStatusFetched(const Vyn::UserStatus &userStatus);
    void predefinedStatusesFetched(const QList<Vyn::UserStatus> &statuses);
    void userStatusSet();
    void messageCleared();
    void error(Vyn::UserStatusConnector::Error error);
};

} // namespace Vyn
