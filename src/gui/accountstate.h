#pragma once

#include "accountstatefwd.h"
#include "connectionvalidator.h"

#include "libsync/accountfwd.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSharedData>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

class QDateTime;
class QJsonDocument;
class QSettings;

// The meta-object code registers Vyn::AccountPtr, for which it needs the whole class.
Q_MOC_INCLUDE("libsync/account.h")

namespace Vyn {

class AbstractCredentials;
class AccountApp;
class AccountState;
class AccountStatePrivate;
class RemoteWipe;
using AccountStatePtr = QExplicitlySharedDataPointer<AccountState>;

/**
 * The application's companion of one Account: its connection state and what keeps it current.
 *
 * A 62-second tick runs a connection check through a fresh ConnectionValidator (backing off after
 * failed checks, up to 496 s); a second 62-second tick probes "/index.php/204" while the server
 * is unreachable. Credential events, push readiness and the terms of service move the state too.
 *
 * It also keeps the server's navigation apps of the account (fetched with an ETag whenever the
 * account connects) and owns the account's remote-wipe client.
 *
 * Shared through AccountStatePtr; deleted with its last pointer. Lives on the GUI thread.
 */
class AccountState : public QObject, public QSharedData
{
    Q_OBJECT
    Q_PROPERTY(Vyn::AccountPtr account READ account CONSTANT)
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
public:
    /// Each value is the index of its text in stateString().
    enum State {
        SignedOut,
        Disconnected,
        Connected,
        ServiceUnavailable,
        RedirectDetected,
        MaintenanceMode,
        NetworkError,
        ConfigurationError,
        AskingCredentials,
        NeedToSignTermsOfService,
    };

    /// A monotonic clock in milliseconds; replaceable so that tests need not wait.
    using Clock = std::function<qint64()>;

    /// Interval of the connection check and of the availability probe.
    static constexpr std::chrono::milliseconds checkInterval{62000};
    /// The longest back-off between two failed connection checks.
    static constexpr std::chrono::milliseconds maxBackoffInterval{496000};

    explicit AccountState(const AccountPtr &account);
    ~AccountState() override;

    [[nodiscard]] AccountPtr account() const;
    [[nodiscard]] State state() const;
    [[nodiscard]] bool isConnected() const;
    [[nodiscard]] bool isSignedOut() const;
    [[nodiscard]] bool needsToSignTermsOfService() const;
    [[nodiscard]] ConnectionValidator::Status connectionStatus() const;
    [[nodiscard]] ConnectionValidator::Status lastConnectionStatus() const;
    [[nodiscard]] QStringList connectionErrors() const;
    [[nodiscard]] bool isDesktopNotificationsAllowed() const;
    [[nodiscard]] int retryCount() const;
    [[nodiscard]] QByteArray notificationsEtagResponseHeader() const;
    [[nodiscard]] QByteArray navigationAppsEtagResponseHeader() const;
    void setNavigationAppsEtagResponseHeader(const QByteArray &value);
    [[nodiscard]] bool isAwaitingCredentials() const;
    /// Whether the server refused the account's credentials since it was last connected: the
    /// user has to log in again (the user's own sign-out does not count).
    [[nodiscard]] bool credentialsRejected() const;
    [[nodiscard]] bool hasRunningValidator() const;

    /// The translated text of a state; "Unknown account state" above the last value.
    static QString stateString(State state);

    /// The back-off between connection checks after `retryCount` failed ones: retryCount × 62 s,
    /// at least 62 s and at most 496 s.
    static std::chrono::milliseconds backoffInterval(int retryCount);

    /// The account's group in the settings file, opened on a new object the caller owns.
    [[nodiscard]] std::unique_ptr<QSettings> settings() const;

    void signOutByUi();
    void signIn();
    void trySignIn();
    void freshConnectionAttempt();
    void systemOnlineConfigurationChanged();
    void handleInvalidCredentials();

    /// Spelled so: the sync folders tell us when their ETag request last succeeded.
    void tagLastSuccessfullETagRequest(const QDateTime &time);
    void setNotificationsEtagResponseHeader(const QByteArray &value);
    void setDesktopNotificationsAllowed(bool isAllowed);
    void resetRetryCount();
    void increaseRetryCount();

    /// Starts one request for the server's navigation apps, sending the stored ETag.
    void fetchNavigationApps();
    /// The navigation apps of the last accepted reply, in reply order. The pointers stay valid
    /// until the list has been replaced twice, so a reader that reloads on
    /// hasFetchedNavigationApps() never reads a deleted app.
    [[nodiscard]] QList<AccountApp *> appList() const;
    /// The first app with exactly this id; null for an empty id or when none has it.
    [[nodiscard]] AccountApp *findApp(const QString &appId) const;

    /// The account's remote-wipe client.
    [[nodiscard]] RemoteWipe *remoteWipe() const;

    /// Test seams: the clock of the back-off and of the reconnect grace, the grace delay, the
    /// interval of both timers.
    void setClockForTesting(Clock clock);
    void setReconnectGraceDelayForTesting(int msec);
    [[nodiscard]] int reconnectGraceDelay() const;
    void setCheckIntervalForTesting(std::chrono::milliseconds interval);
    [[nodiscard]] std::chrono::milliseconds connectionCheckTimerInterval() const;

public Q_SLOTS:
    virtual void checkConnectivity();
    void slotConnectionValidatorResult(Vyn::ConnectionValidator::Status status, const QStringList &errors);

Q_SIGNALS:
    void stateChanged(Vyn::AccountState::State state);
    void isConnectedChanged();
    void termsOfServiceChanged(Vyn::AccountPtr account, Vyn::AccountState::State state);
    void desktopNotificationsAllowedChanged();
    void hasFetchedNavigationApps();
    /// The server refused the account's credentials (see credentialsRejected()); emitted each
    /// time it does.
    void credentialsRejectedByServer();

protected:
    virtual void setState(State state);

protected Q_SLOTS:
    void slotNavigationAppsFetched(const QJsonDocument &reply, int statusCode);
    void slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode);
    void slotOcsError(int statusCode, const QString &message);
    void slotCheckConnection();
    void slotCheckServerAvailibility();
    void slotCredentialsFetched(Vyn::AbstractCredentials *credentials);
    void slotCredentialsAsked(Vyn::AbstractCredentials *credentials);
    void slotHandleRemoteWipeCheck();
    void slotPushNotificationsReady();
    void slotServerUserStatusChanged();

private:
    friend class AccountStatePrivate;
    std::unique_ptr<AccountStatePrivate> d;
};

} // namespace Vyn

Q_DECLARE_METATYPE(Vyn::AccountState *)
Q_DECLARE_METATYPE(Vyn::AccountStatePtr)
