/*
 * Tracks whether one account is signed in and reachable, and decides when to look again. Two
 * timers drive it: one leads through slotCheckConnection() to checkConnectivity(), which starts a
 * validator, the other probes the server and cuts the back-off short when it answers. Validator
 * results arrive in slotConnectionValidatorResult(), which turns them into a state, and setState()
 * announces the change and may start the next check itself. Credential signals from the account
 * feed the same path: while _waitingForNewCredentials is set, no check starts, and a credentials
 * signal or signIn() has to clear it.
 */
#include "accountstate.h"

#include "accountapp.h"
#include "ocsnavigationappsjob.h"
#include "remotewipe.h"
#include "termsofservicechecker.h"

#include "libsync/configfile.h"
#include "libsync/creds/abstractcredentials.h"
#include "libsync/pushnotifications.h"
#include "libsync/simplenetworkjob.h"
#include "libsync/userstatus.h"
#include "libsync/userstatusconnector.h"
#include "csync/utility.h"
#include "libsync/account.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QNetworkReply>
#include <QPointer>
#include <QRandomGenerator>
#include <QSettings>
#include <QSslConfiguration>
#include <QTimer>

#include <utility>

namespace Vyn {

namespace {
    Q_LOGGING_CATEGORY(lcAccountState, "holvane.gui.account.state", QtInfoMsg)

    qint64 monotonicMsecs()
    {
        // Counts from the first call, so changes of the system time do not disturb the intervals.
        // The first reading can be 0, which is why a start that is not running is marked by a
        // negative number.
        static QElapsedTimer clock = [] {
            QElapsedTimer timer;
            timer.start();
            return timer;
        }();
        return clock.elapsed();
    }

    const char *statusName(ConnectionValidator::Status status)
    {
        // valueToKey() gives a null pointer for a value without a key.
        return QMetaEnum::fromType<ConnectionValidator::Status>().valueToKey(status);
    }
}

class AccountStatePrivate
{
public:
    AccountStatePrivate(AccountState *q, const AccountPtr &account)
        : q(q)
        , _account(account)
        , _termsOfServiceChecker(account)
        , _clock(&monotonicMsecs)
        , _reconnectGraceDelayMs(static_cast<int>(QRandomGenerator::global()->generate() % 240000u) + 60000)
    {
    }

    [[nodiscard]] qint64 now() const;
    void countFailure();
    void noteRejectedCredentials();
    void resetFailures();

    AccountState *const q;
    AccountPtr _account;
    AccountState::State _state = AccountState::Disconnected;
    // The status that has taken effect. It stays behind _lastConnectionValidatorStatus during the
    // reconnect grace and goes back to Undefined on sign-out.
    ConnectionValidator::Status _connectionStatus = ConnectionValidator::Undefined;
    // The latest result received while signed in, even if the grace held it back. It survives the
    // sign-out, which lets slotCheckConnection() recognise one caused by an SSL error.
    ConnectionValidator::Status _lastConnectionValidatorStatus = ConnectionValidator::Undefined;
    QStringList _connectionErrors;
    // Set while credentials are being read or asked for. It blocks new checks and repeated
    // requests to the user, so each way out of the waiting has to clear it.
    bool _waitingForNewCredentials = false;
    // Stays set after a refusal until the account is connected again.
    bool _credentialsRejected = false;
    QDateTime _timeOfLastETagCheck;
    QPointer<ConnectionValidator> _connectionValidator;
    TermsOfServiceChecker _termsOfServiceChecker;
    QByteArray _notificationsEtagResponseHeader;
    QByteArray _navigationAppsEtagResponseHeader;
    // Owned here and replaced as a whole by slotNavigationAppsFetched().
    QList<AccountApp *> _apps;
    /// The list before the current one: a reader may still hold its pointers.
    QList<AccountApp *> _retiredApps;
    /// Outlives the account state while a wipe confirmation is still on its way to the server.
    QPointer<RemoteWipe> _remoteWipe;

    AccountState::Clock _clock;
    /// Start of the reconnect grace on _clock; negative while not running.
    qint64 _reconnectGraceStart = -1;
    // Chosen once for each account state, so all its reconnects wait equally long.
    int _reconnectGraceDelayMs = 0;

    bool _isDesktopNotificationsAllowed = true;
    int _retryCount = 0;
    /// Start of the back-off on _clock; negative while not running.
    qint64 _backoffStart = -1;
    QTimer _checkConnectionTimer;
    QTimer _checkServerAvailibilityTimer;
};

// Wires the account's signals to the slots below and starts both timers. The first check is left
// to the event loop, so the creator can finish its own set-up before any state changes.
AccountState::AccountState(const AccountPtr &account)
    : d(std::make_unique<AccountStatePrivate>(this, account))
{
    d->_remoteWipe = new RemoteWipe(account);

    // Lets the pointer type travel through queued connections and be used by name.
    qRegisterMetaType<AccountState *>("AccountState*");

    connect(account.data(), &Account::invalidCredentials, this, &AccountState::slotHandleRemoteWipeCheck);
    connect(account.data(), &Account::credentialsFetched, this, &AccountState::slotCredentialsFetched);
    connect(account.data(), &Account::credentialsAsked, this, &AccountState::slotCredentialsAsked);
    connect(account.data(), &Account::pushNotificationsReady, this, &AccountState::slotPushNotificationsReady);
    connect(account.data(), &Account::serverUserStatusChanged, this, &AccountState::slotServerUserStatusChanged);
    connect(account.data(), &Account::termsOfServiceNeedToBeChecked, &d->_termsOfServiceChecker, &TermsOfServiceChecker::start);
    connect(&d->_termsOfServiceChecker, &TermsOfServiceChecker::done, this, [this] {
        if (d->_termsOfServiceChecker.needToSign()) {
            // Fed in as if a validator had reported it, so that state, status and signals change
            // in the usual order.
            slotConnectionValidatorResult(ConnectionValidator::NeedToSignTermsOfService, {});
        }
    });
    connect(
        this, &AccountState::isConnectedChanged, this,
        [this] {
            // The signal is also emitted when the connection is lost; nothing is fetched then.
            if (isConnected()) {
                fetchNavigationApps();
            }
        },
        Qt::DirectConnection);

    d->_checkConnectionTimer.setInterval(checkInterval);
    connect(&d->_checkConnectionTimer, &QTimer::timeout, this, &AccountState::slotCheckConnection);
    d->_checkConnectionTimer.start();

    d->_checkServerAvailibilityTimer.setInterval(checkInterval);
    connect(&d->_checkServerAvailibilityTimer, &QTimer::timeout, this, &AccountState::slotCheckServerAvailibility);
    d->_checkServerAvailibilityTimer.start();

    QTimer::singleShot(0, this, &AccountState::slotCheckConnection);
}

// Deletes both app lists, so pointers taken from appList() end with this object.
AccountState::~AccountState()
{
    if (d->_remoteWipe) {
        // A wipe confirmation may still be on its way: the client goes once it has been answered.
        d->_remoteWipe->releaseWhenIdle();
    }
    qDeleteAll(d->_retiredApps);
    qDeleteAll(d->_apps);
}

AccountPtr AccountState::account() const
{
    return d->_account;
}

AccountState::State AccountState::state() const
{
    return d->_state;
}

bool AccountState::isConnected() const
{
    return d->_state == Connected;
}

bool AccountState::isSignedOut() const
{
    return d->_state == SignedOut;
}

bool AccountState::needsToSignTermsOfService() const
{
    return d->_state == NeedToSignTermsOfService;
}

ConnectionValidator::Status AccountState::connectionStatus() const
{
    return d->_connectionStatus;
}

ConnectionValidator::Status AccountState::lastConnectionStatus() const
{
    return d->_lastConnectionValidatorStatus;
}

QStringList AccountState::connectionErrors() const
{
    return d->_connectionErrors;
}

bool AccountState::isDesktopNotificationsAllowed() const
{
    return d->_isDesktopNotificationsAllowed;
}

int AccountState::retryCount() const
{
    return d->_retryCount;
}

QByteArray AccountState::notificationsEtagResponseHeader() const
{
    return d->_notificationsEtagResponseHeader;
}

QByteArray AccountState::navigationAppsEtagResponseHeader() const
{
    return d->_navigationAppsEtagResponseHeader;
}

void AccountState::setNavigationAppsEtagResponseHeader(const QByteArray &value)
{
    d->_navigationAppsEtagResponseHeader = value;
}

bool AccountState::isAwaitingCredentials() const
{
    return d->_waitingForNewCredentials;
}

bool AccountState::credentialsRejected() const
{
    return d->_credentialsRejected;
}

bool AccountState::hasRunningValidator() const
{
    return !d->_connectionValidator.isNull();
}

void AccountState::resetRetryCount()
{
    d->_retryCount = 0;
}

void AccountState::increaseRetryCount()
{
    ++d->_retryCount;
}

QList<AccountApp *> AccountState::appList() const
{
    // The pointers stay valid across one replacement of the list but not across two.
    return d->_apps;
}

void AccountState::setReconnectGraceDelayForTesting(int msec)
{
    d->_reconnectGraceDelayMs = msec;
}

int AccountState::reconnectGraceDelay() const
{
    return d->_reconnectGraceDelayMs;
}

std::chrono::milliseconds AccountState::connectionCheckTimerInterval() const
{
    return d->_checkConnectionTimer.intervalAsDuration();
}

QString AccountState::stateString(State state)
{
    switch (state) {
    case SignedOut:
        return tr("Signed out");
    case Disconnected:
        return tr("Disconnected");
    case Connected:
        return tr("Connected");
    case ServiceUnavailable:
        return tr("Service unavailable");
    case RedirectDetected:
        return tr("Redirect detected");
    case MaintenanceMode:
        return tr("Maintenance mode");
    case NetworkError:
        return tr("Network error");
    case ConfigurationError:
        return tr("Configuration error");
    case AskingCredentials:
        return tr("Asking Credentials");
    case NeedToSignTermsOfService:
        return tr("Need the user to accept the terms of service");
    }
    // Reached for a value without a case above. With no default label, a compiler can warn when a
    // state has no text.
    return tr("Unknown account state");
}

// The wait grows linearly with the failures up to a ceiling. Counts of 0 and 1 both give one check
// interval, a count of 3 gives three, and from some count on maxBackoffInterval applies.
std::chrono::milliseconds AccountState::backoffInterval(int retryCount)
{
    const auto interval = checkInterval * std::max(retryCount, 1);
    return std::min<std::chrono::milliseconds>(interval, maxBackoffInterval);
}

// The returned object is already inside the group of this account, below "Accounts", so callers
// use plain key names. They own it.
std::unique_ptr<QSettings> AccountState::settings() const
{
    auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
    settings->beginGroup(d->_account->id());
    return settings;
}

void AccountState::setClockForTesting(Clock clock)
{
    // An empty function brings back the real clock, so _clock can be called without a check.
    d->_clock = clock ? std::move(clock) : Clock(&monotonicMsecs);
}

void AccountState::setCheckIntervalForTesting(std::chrono::milliseconds interval)
{
    d->_checkConnectionTimer.setInterval(interval);
    d->_checkServerAvailibilityTimer.setInterval(interval);
}

qint64 AccountStatePrivate::now() const
{
    return _clock();
}

void AccountState::tagLastSuccessfullETagRequest(const QDateTime &time)
{
    d->_timeOfLastETagCheck = time;
}

void AccountState::setNotificationsEtagResponseHeader(const QByteArray &value)
{
    d->_notificationsEtagResponseHeader = value;
}

void AccountState::setDesktopNotificationsAllowed(bool isAllowed)
{
    if (d->_isDesktopNotificationsAllowed == isAllowed) {
        return;
    }
    d->_isDesktopNotificationsAllowed = isAllowed;
    Q_EMIT desktopNotificationsAllowedChanged();
}

// Secrets and cookies go before the state changes, so that slots reacting to the change do not
// find a usable session.
void AccountState::signOutByUi()
{
    if (auto *credentials = d->_account->credentials()) {
        credentials->forgetSensitiveData();
    }
    d->_account->clearCookieJar();
    setState(SignedOut);
}

// Does nothing unless signed out. The waiting flag is cleared first, because setState() calls
// checkConnectivity() on this change, and that would return at once with the flag still set.
void AccountState::signIn()
{
    if (d->_state == SignedOut) {
        d->_waitingForNewCredentials = false;
        setState(Disconnected);
    }
}

// Forgets the certificates rejected so far before signing in, so the next handshake is not decided
// by an earlier refusal.
void AccountState::trySignIn()
{
    if (d->_state == SignedOut) {
        d->_account->resetRejectedCertificates();
        signIn();
    }
}

void AccountState::freshConnectionAttempt()
{
    if (isConnected()) {
        // Leaving Connected makes checkConnectivity() skip the shortcut for recent ETag checks and
        // run the full server check instead of authentication alone.
        setState(Disconnected);
    }
    checkConnectivity();
}

void AccountState::systemOnlineConfigurationChanged()
{
    // Invoked by name, so renaming the slot breaks this call without a compile error. Being
    // queued, it runs after the caller has returned.
    QMetaObject::invokeMethod(this, "slotCheckConnection", Qt::QueuedConnection);
}

// The periodic entry point. It holds back during the back-off, leaves the connection to push
// notifications when they are ready, and otherwise hands over to checkConnectivity().
void AccountState::slotCheckConnection()
{
    if (d->_backoffStart >= 0) {
        const qint64 elapsed = d->now() - d->_backoffStart;
        // After a success the count is 0 and this is one check interval; after two failures in a
        // row it is two, so a timer tick in between ends here.
        const qint64 interval = backoffInterval(d->_retryCount).count();
        if (elapsed < interval) {
            qCInfo(lcAccountState) << "timer has not expired: do not check now" << elapsed << interval;
            return;
        }
    }

    const auto *push = d->_account->pushNotifications();
    if (push && push->isReady()) {
        // Ready push notifications make polling needless, except for a signed-out account, which
        // goes on to the SSL test below.
        if (d->_state != SignedOut) {
            return;
        }
    } else {
        // Both states wait for something a repeated check would not change.
        if (d->_state == ConfigurationError || d->_state == AskingCredentials) {
            return;
        }
        if (d->_state != SignedOut) {
            checkConnectivity();
            return;
        }
    }

    // Execution gets here just in the signed-out state. After an SSL error the user did not choose
    // to sign out, so the account tries again by itself; other sign-outs are left alone.
    if (d->_lastConnectionValidatorStatus == ConnectionValidator::SslError) {
        qCWarning(lcAccountState) << "Account is signed out due to SSL Handshake error. Going to perform a sign-in attempt...";
        trySignIn();
    }
}

// Starts at most one validator, after making sure that credentials have been read. It returns
// without a check when signed out, waiting for credentials, already checking, or recently
// confirmed by an ETag request.
void AccountState::checkConnectivity()
{
    qCInfo(lcAccountState) << "check connectivity";
    if (isSignedOut() || d->_waitingForNewCredentials) {
        return;
    }

    if (d->_connectionValidator) {
        qCWarning(lcAccountState) << "ConnectionValidator already running, ignoring" << d->_account->displayName();
        return;
    }

    auto *credentials = d->_account->credentials();
    if (credentials && !credentials->wasFetched()) {
        // Set before the request, so that an answer arriving during the call can clear it.
        // slotCredentialsFetched() then calls this method again, and the check goes ahead.
        d->_waitingForNewCredentials = true;
        ConfigFile config;
        const bool tryUnbranded = config.shouldTryUnbrandedToBrandedMigration();
        qCDebug(lcAccountState) << "shouldTryUnbrandedToBrandedMigration?" << tryUnbranded << "migrationPhase?" << config.migrationPhase();
        credentials->fetchFromKeychain(tryUnbranded ? QString(ConfigFile::unbrandedAppName) : QString());
        return;
    }

    if (isConnected() && d->_timeOfLastETagCheck.isValid()) {
        // The interval comes in milliseconds and is compared in whole seconds: 30000 ms gives 30,
        // so a successful ETag check 30 s ago still counts and one 31 s ago does not.
        const qint64 pollingIntervalSeconds = ConfigFile().remotePollInterval(QString()).count() / 1000;
        const qint64 elapsed = d->_timeOfLastETagCheck.secsTo(QDateTime::currentDateTimeUtc());
        if (elapsed <= pollingIntervalSeconds) {
            qCDebug(lcAccountState) << d->_account->displayName() << "The last ETag check succeeded within the last " << pollingIntervalSeconds
                                    << "s (" << elapsed << "s). No connection check needed!";
            return;
        }
    }

    auto *validator = new ConnectionValidator(AccountStatePtr(this), d->_connectionErrors);
    // The pointer turns null when the validator deletes itself, which opens the way for the next
    // check.
    d->_connectionValidator = validator;
    d->_connectionErrors.clear();
    connect(validator, &ConnectionValidator::connectionResult, this, &AccountState::slotConnectionValidatorResult);

    // A server that answered before needs just the authentication check. Otherwise the network
    // access manager and the SSL configuration are renewed first, so nothing from the failed
    // connection is carried over.
    if (isConnected() || needsToSignTermsOfService()) {
        validator->checkAuthentication();
    } else {
        d->_account->resetNetworkAccessManager();
        d->_account->setSslConfiguration(QSslConfiguration::defaultConfiguration());
        validator->checkServerAndAuth();
    }
}

void AccountStatePrivate::countFailure()
{
    ++_retryCount;
    qCInfo(lcAccountState) << "connection retry count" << _retryCount;
    // Each failure restarts the back-off, so the longer wait is measured from the latest one.
    _backoffStart = now();
}

// Restarts the back-off instead of stopping it: with a count of 0 the next periodic check is held
// for one interval.
void AccountStatePrivate::resetFailures()
{
    _retryCount = 0;
    qCInfo(lcAccountState) << "reset retry count";
    _backoffStart = now();
}

// Turns a validator result into a state. A result may be held back by the reconnect grace;
// otherwise the status is recorded first, then the state is set, then a change in the terms of
// service is announced.
void AccountState::slotConnectionValidatorResult(ConnectionValidator::Status status, const QStringList &errors)
{
    // A check may finish after the user has signed out; its result must not bring the account
    // back.
    if (isSignedOut()) {
        qCWarning(lcAccountState) << "Signed out, ignoring" << statusName(status) << d->_account->url().toString();
        return;
    }

    const auto previousValidatorStatus = d->_lastConnectionValidatorStatus;
    d->_lastConnectionValidatorStatus = status;

    // Coming back from a redirect, an outage or maintenance is delayed, so that not all clients
    // return to the server at the same moment. The test uses _connectionStatus, which keeps the
    // old value until the grace is over.
    if (status == ConnectionValidator::Connected
        && (d->_connectionStatus == ConnectionValidator::StatusRedirect || d->_connectionStatus == ConnectionValidator::ServiceUnavailable
            || d->_connectionStatus == ConnectionValidator::MaintenanceMode)) {
        if (d->_reconnectGraceStart < 0) {
            qCInfo(lcAccountState) << "AccountState reconnection: delaying for" << d->_reconnectGraceDelayMs << "ms";
            d->_reconnectGraceStart = d->now();
            // The extra 100 ms make sure the grace has passed when the result arrives: with a
            // delay of 60000 ms the check starts after 60100 ms, and elapsed is no longer below
            // the limit.
            QTimer::singleShot(d->_reconnectGraceDelayMs + 100, this, &AccountState::checkConnectivity);
            return;
        }
        const qint64 elapsed = d->now() - d->_reconnectGraceStart;
        if (elapsed < d->_reconnectGraceDelayMs) {
            qCInfo(lcAccountState) << "AccountState reconnection: only" << elapsed << "ms have passed";
            // A success during the grace is dropped, and the account keeps its former state until
            // the delayed check.
            return;
        }
    }

    if (d->_connectionStatus != status) {
        qCInfo(lcAccountState) << "AccountState connection status change: " << statusName(d->_connectionStatus) << "->" << statusName(status);
        d->_connectionStatus = status;
        // Sent with the state still unchanged, for listeners that show the status; setState()
        // below sends the signal again with the new state.
        Q_EMIT stateChanged(d->_state);
    }
    d->_connectionErrors = errors;

    switch (status) {
    case ConnectionValidator::Undefined:
    case ConnectionValidator::NotConfigured:
        setState(Disconnected);
        d->countFailure();
        break;
    case ConnectionValidator::Connected:
        // Repeated successes leave the back-off, the apps and the push notifications alone.
        if (d->_state != Connected) {
            setState(Connected);
            d->resetFailures();
            fetchNavigationApps();
            d->_account->trySetupPushNotifications();
        }
        break;
    case ConnectionValidator::ServerVersionMismatch:
        setState(ConfigurationError);
        break;
    case ConnectionValidator::CredentialsNotReady:
        handleInvalidCredentials();
        break;
    case ConnectionValidator::CredentialsWrong:
        // The same guard as in handleInvalidCredentials(): a refusal that will be ignored there
        // must not be recorded here either.
        if (!isSignedOut() && !d->_waitingForNewCredentials)
            d->noteRejectedCredentials();
        handleInvalidCredentials();
        break;
    case ConnectionValidator::SslError:
        setState(SignedOut);
        break;
    case ConnectionValidator::StatusNotFound:
    case ConnectionValidator::Timeout:
        setState(NetworkError);
        d->countFailure();
        break;
    case ConnectionValidator::StatusRedirect:
        // Ends a grace that was running, so that the next success has to wait the full delay
        // again.
        d->_reconnectGraceStart = -1;
        setState(RedirectDetected);
        break;
    case ConnectionValidator::ServiceUnavailable:
        d->_reconnectGraceStart = -1;
        setState(ServiceUnavailable);
        break;
    case ConnectionValidator::MaintenanceMode:
        d->_reconnectGraceStart = -1;
        setState(MaintenanceMode);
        break;
    case ConnectionValidator::NeedToSignTermsOfService:
        setState(NeedToSignTermsOfService);
        break;
    }

    // Signals just the change between signed and unsigned terms. Two results in a row that both
    // ask for a signature emit once.
    if (status == ConnectionValidator::Connected && previousValidatorStatus == ConnectionValidator::NeedToSignTermsOfService) {
        Q_EMIT termsOfServiceChanged(d->_account, Connected);
    } else if (status == ConnectionValidator::NeedToSignTermsOfService && previousValidatorStatus != ConnectionValidator::NeedToSignTermsOfService) {
        Q_EMIT termsOfServiceChanged(d->_account, NeedToSignTermsOfService);
    }
}

// Changes the state, runs what the change calls for and tells the listeners. It can call itself,
// directly or through checkConnectivity(), so the code after the branches reads d->_state again
// instead of relying on the argument.
void AccountState::setState(State state)
{
    // Listeners are told even without a change, but no follow-up check starts. This keeps a
    // repeated ServiceUnavailable from starting one check after another.
    if (d->_state == state) {
        Q_EMIT stateChanged(d->_state);
        return;
    }

    qCInfo(lcAccountState) << "AccountState state change: " << stateString(d->_state) << "->" << stateString(state);
    const State oldState = d->_state;
    d->_state = state;

    if (d->_state == SignedOut) {
        d->_connectionStatus = ConnectionValidator::Undefined;
        if (oldState == Disconnected) {
            qCInfo(lcAccountState) << "Invalid credentials for" << d->_account->url().toString() << "login needed";
            // A sign-out from Disconnected ends in AskingCredentials. The nested call has changed
            // d->_state, so the signal at the end reports that state and not SignedOut.
            setState(AskingCredentials);
        }
    } else if (oldState == SignedOut && d->_state == Disconnected) {
        // Signing in is tested at once instead of at the next timer tick.
        checkConnectivity();
    } else if (d->_state == ServiceUnavailable || d->_state == RedirectDetected) {
        // The validator that reported this is about to delete itself: look again with a fresh one.
        d->_connectionValidator.clear();
        checkConnectivity();
    }

    // Covers both directions, gaining and losing the connection. Listeners of this signal run
    // before those of the final stateChanged.
    if (oldState == Connected || d->_state == Connected) {
        Q_EMIT isConnectedChanged();
        if (d->_state == Connected) {
            // Needed here because push notifications can set Connected without a validator result,
            // and resetFailures() is not called then.
            d->_retryCount = 0;
            d->_credentialsRejected = false;
        }
    }

    Q_EMIT stateChanged(d->_state);
}

// Sends the last known ETag, so a server with an unchanged list can answer 304 without a body, and
// the present list stays.
void AccountState::fetchNavigationApps()
{
    auto *job = new OcsNavigationAppsJob(d->_account);
    job->addRawHeader("If-None-Match", d->_navigationAppsEtagResponseHeader);
    connect(job, &OcsNavigationAppsJob::appsJobFinished, this, &AccountState::slotNavigationAppsFetched);
    connect(job, &OcsJob::etagResponseHeaderReceived, this, &AccountState::slotEtagResponseHeaderReceived);
    connect(job, &OcsJob::ocsError, this, &AccountState::slotOcsError);
    job->getNavigationApps();
}

RemoteWipe *AccountState::remoteWipe() const
{
    return d->_remoteWipe.data();
}

AccountApp *AccountState::findApp(const QString &appId) const
{
    return AccountApp::find(d->_apps, appId);
}

void AccountState::slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode)
{
    // Other answers do not bring a new list, so their ETag must not replace the one that belongs
    // to the list in use.
    if (statusCode == 200) {
        qCDebug(lcAccountState) << "New navigation apps ETag Response Header received " << value;
        setNavigationAppsEtagResponseHeader(value);
    }
}

void AccountState::slotNavigationAppsFetched(const QJsonDocument &reply, int statusCode)
{
    if (!d->_account) {
        return;
    }
    if (statusCode == 304) {
        qCWarning(lcAccountState) << "Status code " << statusCode << " Not Modified - No new navigation apps.";
        return;
    }

    // Readers reload on the signal below; the list they read before stays valid until the next
    // replacement.
    qDeleteAll(d->_retiredApps);
    // The current list is retired and the new one takes its place; with lists A and B, the arrival
    // of C deletes A and keeps B for readers.
    d->_retiredApps = std::exchange(d->_apps, AccountApp::listFromReply(reply));
    Q_EMIT hasFetchedNavigationApps();
}

void AccountState::slotOcsError(int statusCode, const QString &message)
{
    qCWarning(lcAccountState) << "Error " << statusCode << " while fetching new navigation apps: " << message;
}

// Probes a small address on the server while the account is offline, independent of the back-off.
// Success does not change the state; it clears the way for a regular check.
void AccountState::slotCheckServerAvailibility()
{
    // While the credentials are still being read, a request would go out without them, and the
    // refusal would count as wrong credentials.
    if (d->_state == SignedOut || d->_state == Connected || d->_state == MaintenanceMode || d->_state == AskingCredentials
        || d->_waitingForNewCredentials) {
        qCInfo(lcAccountState) << "Skipping server availability check for account" << d->_account->davUser() << "with state" << int(d->_state);
        return;
    }

    qCInfo(lcAccountState) << "Checking server availability for account" << d->_account->davUser();
    auto *job = d->_account->sendRequest("GET", Utility::concatUrlPath(d->_account->url(), QStringLiteral("/index.php/204")));
    connect(job, &SimpleNetworkJob::finishedSignal, this, [this](QNetworkReply *reply) {
        // Anything but 204 counts as unavailable, including a login or maintenance page sent with
        // 200.
        if (!reply || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 204) {
            return;
        }
        qCInfo(lcAccountState) << "Server is now available for account" << d->_account->davUser();
        // Both are cleared before the check is queued. After four failures slotCheckConnection()
        // would otherwise still wait four intervals, although the server is back.
        d->_backoffStart = -1;
        d->_retryCount = 0;
        QMetaObject::invokeMethod(this, &AccountState::slotCheckConnection, Qt::QueuedConnection);
    });
}

// Continues the check that checkConnectivity() broke off to read the keychain.
void AccountState::slotCredentialsFetched(AbstractCredentials *)
{
    qCInfo(lcAccountState) << "Fetched credentials for" << d->_account->url().toString() << "attempting to connect";
    d->_waitingForNewCredentials = false;
    ConfigFile config;
    if (config.isMigrationInProgress()) {
        // The credentials were the last thing awaited, so a migration in progress is marked as
        // done.
        config.setMigrationPhase(ConfigFile::Done);
    }
    checkConnectivity();
}

// Takes the user's answer. Without usable credentials the account is signed out; with them it is
// checked again at once.
void AccountState::slotCredentialsAsked(AbstractCredentials *credentials)
{
    const bool ready = credentials && credentials->ready();
    qCInfo(lcAccountState) << "Credentials asked for" << d->_account->url().toString() << "are they ready?" << (ready ? "true" : "false");
    d->_waitingForNewCredentials = false;

    if (!ready) {
        setState(SignedOut);
        return;
    }

    if (d->_connectionValidator) {
        // A check with the old credentials is running: its answer no longer matters.
        d->_connectionValidator->deleteLater();
        // deleteLater() does not clear the pointer at once, and checkConnectivity() below would
        // take the old validator for a running one.
        d->_connectionValidator.clear();
    }
    checkConnectivity();
}

void AccountState::handleInvalidCredentials()
{
    if (isSignedOut() || d->_waitingForNewCredentials) {
        return;
    }

    qCInfo(lcAccountState) << "Invalid credentials for" << d->_account->url().toString() << "asking user";
    // Set before the state changes, so that a second refusal arriving through the signals returns
    // above and the user is asked once.
    d->_waitingForNewCredentials = true;
    setState(AskingCredentials);

    if (auto *credentials = d->_account->credentials()) {
        if (credentials->ready()) {
            // The refused token is dropped before the user is asked, so that it is not offered
            // again.
            credentials->invalidateToken();
        }
        credentials->askFromUser();
    }
}

void AccountStatePrivate::noteRejectedCredentials()
{
    _credentialsRejected = true;
    Q_EMIT q->credentialsRejectedByServer();
}

void AccountState::slotHandleRemoteWipeCheck()
{
    if (d->_account->isPublicShareLink()) {
        // A public share has no app password that a remote wipe could be checked with, and no
        // "Log in" to leave the signed-out state: it asks for its share password at once.
        handleInvalidCredentials();
        return;
    }
    // Recorded before the sign-out, so that listeners of the state change already find
    // credentialsRejected() true.
    d->noteRejectedCredentials();
    signOutByUi();
    qCInfo(lcAccountState) << "Invalid credentials for" << d->_account->url().toString() << "checking for remote wipe request";
}

// A working push channel proves the connection, so the state becomes Connected without waiting for
// a validator.
void AccountState::slotPushNotificationsReady()
{
    if (d->_state != Connected) {
        setState(Connected);
    }
}

void AccountState::slotServerUserStatusChanged()
{
    const auto connector = d->_account->userStatusConnector();
    if (!connector) {
        return;
    }
    // "Do not disturb" on the server silences the desktop notifications too; any other status
    // allows them again.
    setDesktopNotificationsAllowed(connector->userStatus().state() != UserStatus::OnlineStatus::DoNotDisturb);
}

} // namespace Vyn
