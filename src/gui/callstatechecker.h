#pragma once

#include "accountstatefwd.h"

#include <QJsonDocument>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>

// The meta-object code registers Vyn::AccountState types, for which it needs the whole class.
Q_MOC_INCLUDE("accountstate.h")

namespace Vyn {

class JsonApiJob;

/**
 * Watches a ringing call on the server while the incoming-call window is open, and tells the
 * window to close (stopNotifying) when the user has joined the call, when nobody is in it any
 * more, or when the notification time is up (60 seconds after checking last started).
 *
 * While checking, the call's state is asked for every 5 seconds, one request at a time.
 */
class CallStateChecker : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString token READ token WRITE setToken NOTIFY tokenChanged)
    Q_PROPERTY(Vyn::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(bool checking READ checking WRITE setChecking NOTIFY checkingChanged)

public:
    explicit CallStateChecker(QObject *parent = nullptr);

    [[nodiscard]] QString token() const { return _token; }
    [[nodiscard]] AccountState *accountState() const;
    [[nodiscard]] bool checking() const { return _isChecking; }

    /// The time between two checks (5 seconds) and the time after which the call stops
    /// notifying (60 seconds); settable for tests. They take effect the next time checking starts.
    void setStatusCheckInterval(std::chrono::milliseconds interval);
    void setNotificationTimeout(std::chrono::milliseconds timeout);

public Q_SLOTS:
    void setToken(const QString &token);
    void setAccountState(Vyn::AccountState *accountState);
    void setChecking(bool checking);

Q_SIGNALS:
    void tokenChanged();
    void accountStateChanged();
    void checkingChanged();
    void stopNotifying();

private Q_SLOTS:
    void slotStatusCheckTimerElapsed();
    void slotNotificationTimerElapsed();
    void slotCallStateReceived(const QJsonDocument &json, int statusCode);
    void reset();

private:
    void setup();
    void startCallStateCheck();
    [[nodiscard]] bool isAccountServerVersion22OrLater() const;

    QPointer<AccountState> _accountState;
    QString _token;
    QTimer _statusCheckTimer;
    QTimer _notificationTimer;
    QPointer<JsonApiJob> _statusJob;
    bool _isChecking = false;
};

} // namespace Vyn
