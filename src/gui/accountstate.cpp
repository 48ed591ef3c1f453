#include "accountstate.h"

#include "accountapp.h"
#include "ocsnavigationappsjob.h"
#include "remotewipe.h"

#include "libsync/configfile.h"
#include "libsync/creds/abstractcredentials.h"
#include "libsync/pushnotifications.h"
#include "libsync/simplenetworkjob.h"
#include "libsync/userstatus.h"
#include "libsync/userstatusconnector.h"
#include "csync/utility.h"
#include "libsync/account.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSettings>
#include <QSslConfiguration>

#include <utility>

namespace Vyn {

namespace {
    Q_LOGGING_CATEGORY(lcAccountState, "holvane.gui.account.state", QtInfoMsg)

    qint64 monotonicMsecs()
    {
        static QElapsedTimer clock = [] {
            QElapsedTimer timer;
            timer.start();
            return timer;
        }();
        return clock.elapsed();
    }

    const char *statusName(ConnectionValidator::Status status)
    {
        return QMetaEnum::fromType<ConnectionValidator::Status>().valueToKey(status);
    }
}

AccountState::AccountState(const AccountPtr &account)
    : _account(account)
    , _termsOfServiceChecker(account)
    , _clock(&monotonicMsecs)
    , _reconnectGraceDelayMs(static_cast<int>(QRandomGenerator::global()->generate() % 240000u) + 60000)
{
    _remoteWipe = new RemoteWipe(account);

    qRegisterMetaType<AccountState *>("AccountState*");

    connect(account.data(), &Account::invalidCredentials, this, &AccountState::slotHandleRemoteWipeCheck);
    connect(account.data(), &Account::credentialsFetched, this, &AccountState::slotCredentialsFetched);
    connect(account.data(), &Account::credentialsAsked, this, &AccountState::slotCredentialsAsked);
    connect(account.data(), &Account::pushNotificationsReady, this, &AccountState::slotPushNotificationsReady);
    connect(account.data(), &Account::serverUserStatusChanged, this, &AccountState::slotServerUserStatusChanged);
    connect(account.data(), &Account::termsOfServiceNeedToBeChecked, &_termsOfServiceChecker, &TermsOfServiceChecker::start);
    connect(&_termsOfServiceChecker, &TermsOfServiceChecker::done, this, [this] {
        if (_termsOfServiceChecker.needToSign()) {
            slotConnectionValidatorResult(ConnectionValidator::NeedToSignTermsOfService, {});
        }
    });
    connect(
        this, &AccountState::isConnectedChanged, this,
        [this] {
            if (isConnected()) {
                fetchNavigationApps();
            }
        },
        Qt::DirectConnection);

    _checkConnectionTimer.setInterval(checkInterval);
    connect(&_checkConnectionTimer, &QTimer::timeout, this, &AccountState::slotCheckConnection);
    _checkConnectionTimer.start();

    _checkServerAvailibilityTimer.setInterval(checkInterval);
    connect(&_checkServerAvailibilityTimer, &QTimer::timeout, this, &AccountState::slotCheckServerAvailibility);
    _checkServerAvailibilityTimer.start();

    QTimer::singleShot(0, this, &AccountState::slotCheckConnection);
}

AccountState::~AccountState()
{
    if (_remoteWipe) {
        // A wipe confirmation may still be on its way: the client goes once it has been answered.
        _remoteWipe->releaseWhenIdle();
    }
    qDeleteAll(_retiredApps);
    qDeleteAll(_apps);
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
    return tr("Unknown account state");
}

std::chrono::milliseconds AccountState::backoffInterval(int retryCount)
{
    const auto interval = checkInterval * std::max(retryCount, 1);
    return std::min<std::chrono::milliseconds>(interval, maxBackoffInterval);
}

std::unique_ptr<QSettings> AccountState::settings() const
{
    auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
    settings->beginGroup(_account->id());
    return settings;
}

void AccountState::setClockForTesting(Clock clock)
{
    _clock = clock ? std::move(clock) : Clock(&monotonicMsecs);
}

void AccountState::setCheckIntervalForTesting(std::chrono::milliseconds interval)
{
    _checkConnectionTimer.setInterval(interval);
    _checkServerAvailibilityTimer.setInterval(interval);
}

qint64 AccountState::now() const
{
    return _clock();
}

void AccountState::tagLastSuccessfullETagRequest(const QDateTime &time)
{
    _timeOfLastETagCheck = time;
}

void AccountState::setNotificationsEtagResponseHeader(const QByteArray &value)
{
    _notificationsEtagResponseHeader = value;
}

void AccountState::setDesktopNotificationsAllowed(bool isAllowed)
{
    if (_isDesktopNotificationsAllowed == isAllowed) {
        return;
    }
    _isDesktopNotificationsAllowed = isAllowed;
    Q_EMIT desktopNotificationsAllowedChanged();
}

void AccountState::signOutByUi()
{
    if (auto *credentials = _account->credentials()) {
        credentials->forgetSensitiveData();
    }
    _account->clearCookieJar();
    setState(SignedOut);
}

void AccountState::signIn()
{
    if (_state == SignedOut) {
        _waitingForNewCredentials = false;
        setState(Disconnected);
    }
}

void AccountState::trySignIn()
{
    if (_state == SignedOut) {
        _account->resetRejectedCertificates();
        signIn();
    }
}

void AccountState::freshConnectionAttempt()
{
    if (isConnected()) {
        setState(Disconnected);
    }
    checkConnectivity();
}

void AccountState::systemOnlineConfigurationChanged()
{
    QMetaObject::invokeMethod(this, "slotCheckConnection", Qt::QueuedConnection);
}

void AccountState::slotCheckConnection()
{
    if (_backoffStart >= 0) {
        const qint64 elapsed = now() - _backoffStart;
        const qint64 interval = backoffInterval(_retryCount).count();
        if (elapsed < interval) {
            qCInfo(lcAccountState) << "timer has not expired: do not check now" << elapsed << interval;
            return;
        }
    }

    const auto *push = _account->pushNotifications();
    if (push && push->isReady()) {
        if (_state != SignedOut) {
            return;
        }
    } else {
        if (_state == ConfigurationError || _state == AskingCredentials) {
            return;
        }
        if (_state != SignedOut) {
            checkConnectivity();
            return;
        }
    }

    if (_lastConnectionValidatorStatus == ConnectionValidator::SslError) {
        qCWarning(lcAccountState) << "Account is signed out due to SSL Handshake error. Going to perform a sign-in attempt...";
        trySignIn();
    }
}

void AccountState::checkConnectivity()
{
    qCInfo(lcAccountState) << "check connectivity";
    if (isSignedOut() || _waitingForNewCredentials) {
        return;
    }

    if (_connectionValidator) {
        qCWarning(lcAccountState) << "ConnectionValidator already running, ignoring" << _account->displayName();
        return;
    }

    auto *credentials = _account->credentials();
    if (credentials && !credentials->wasFetched()) {
        _waitingForNewCredentials = true;
        ConfigFile config;
        const bool tryUnbranded = config.shouldTryUnbrandedToBrandedMigration();
        qCDebug(lcAccountState) << "shouldTryUnbrandedToBrandedMigration?" << tryUnbranded << "migrationPhase?" << config.migrationPhase();
        credentials->fetchFromKeychain(tryUnbranded ? QString(ConfigFile::unbrandedAppName) : QString());
        return;
    }

    if (isConnected() && _timeOfLastETagCheck.isValid()) {
        const qint64 pollingIntervalSeconds = ConfigFile().remotePollInterval(QString()).count() / 1000;
        const qint64 elapsed = _timeOfLastETagCheck.secsTo(QDateTime::currentDateTimeUtc());
        if (elapsed <= pollingIntervalSeconds) {
            qCDebug(lcAccountState) << _account->displayName() << "The last ETag check succeeded within the last " << pollingIntervalSeconds
                                    << "s (" << elapsed << "s). No connection check needed!";
            return;
        }
    }

    auto *validator = new ConnectionValidator(AccountStatePtr(this), _connectionErrors);
    _connectionValidator = validator;
    _connectionErrors.clear();
    connect(validator, &ConnectionValidator::connectionResult, this, &AccountState::slotConnectionValidatorResult);

    if (isConnected() || needsToSignTermsOfService()) {
        validator->checkAuthentication();
    } else {
        _account->resetNetworkAccessManager();
        _account->setSslConfiguration(QSslConfiguration::defaultConfiguration());
        validator->checkServerAndAuth();
    }
}

void AccountState::countFailure()
{
    ++_retryCount;
    qCInfo(lcAccountState) << "connection retry count" << _retryCount;
    _backoffStart = now();
}

void AccountState::resetFailures()
{
    _retryCount = 0;
    qCInfo(lcAccountState) << "reset retry count";
    _backoffStart = now();
}

void AccountState::slotConnectionValidatorResult(ConnectionValidator::Status status, const QStringList &errors)
{
    if (isSignedOut()) {
        qCWarning(lcAccountState) << "Signed out, ignoring" << statusName(status) << _account->url().toString();
        return;
    }

    const auto previousValidatorStatus = _lastConnectionValidatorStatus;
    _lastConnectionValidatorStatus = status;

    if (status == ConnectionValidator::Connected
        && (_connectionStatus == ConnectionValidator::StatusRedirect || _connectionStatus == ConnectionValidator::ServiceUnavailable
            || _connectionStatus == ConnectionValidator::MaintenanceMode)) {
        if (_reconnectGraceStart < 0) {
            qCInfo(lcAccountState) << "AccountState reconnection: delaying for" << _reconnectGraceDelayMs << "ms";
            _reconnectGraceStart = now();
            QTimer::singleShot(_reconnectGraceDelayMs + 100, this, &AccountState::checkConnectivity);
            return;
        }
        const qint64 elapsed = now() - _reconnectGraceStart;
        if (elapsed < _reconnectGraceDelayMs) {
            qCInfo(lcAccountState) << "AccountState reconnection: only" << elapsed << "ms have passed";
            return;
        }
    }

    if (_connectionStatus != status) {
        qCInfo(lcAccountState) << "AccountState connection status change: " << statusName(_connectionStatus) << "->" << statusName(status);
        _connectionStatus = status;
        Q_EMIT stateChanged(_state);
    }
    _connectionErrors = errors;

    switch (status) {
    case ConnectionValidator::Undefined:
    case ConnectionValidator::NotConfigured:
        setState(Disconnected);
        countFailure();
        break;
    case ConnectionValidator::Connected:
        if (_state != Connected) {
            setState(Connected);
            resetFailures();
            fetchNavigationApps();
            _account->trySetupPushNotifications();
        }
        break;
    case ConnectionValidator::ServerVersionMismatch:
        setState(ConfigurationError);
        break;
    case ConnectionValidator::CredentialsNotReady:
        handleInvalidCredentials();
        break;
    case ConnectionValidator::CredentialsWrong:
        if (!isSignedOut() && !_waitingForNewCredentials)
            noteRejectedCredentials();
        handleInvalidCredentials();
        break;
    case ConnectionValidator::SslError:
        setState(SignedOut);
        break;
    case ConnectionValidator::StatusNotFound:
    case ConnectionValidator::Timeout:
        setState(NetworkError);
        countFailure();
        break;
    case ConnectionValidator::StatusRedirect:
        _reconnectGraceStart = -1;
        setState(RedirectDetected);
        break;
    case ConnectionValidator::ServiceUnavailable:
        _reconnectGraceStart = -1;
        setState(ServiceUnavailable);
        break;
    case ConnectionValidator::MaintenanceMode:
        _reconnectGraceStart = -1;
        setState(MaintenanceMode);
        break;
    case ConnectionValidator::NeedToSignTermsOfService:
        setState(NeedToSignTermsOfService);
        break;
    }

    if (status == ConnectionValidator::Connected && previousValidatorStatus == ConnectionValidator::NeedToSignTermsOfService) {
        Q_EMIT termsOfServiceChanged(_account, Connected);
    } else if (status == ConnectionValidator::NeedToSignTermsOfService && previousValidatorStatus != ConnectionValidator::NeedToSignTermsOfService) {
        Q_EMIT termsOfServiceChanged(_account, NeedToSignTermsOfService);
    }
}

void AccountState::setState(State state)
{
    if (_state == state) {
        Q_EMIT stateChanged(_state);
        return;
    }

    qCInfo(lcAccountState) << "AccountState state change: " << stateString(_state) << "->" << stateString(state);
    const State oldState = _state;
    _state = state;

    if (_state == SignedOut) {
        _connectionStatus = ConnectionValidator::Undefined;
        if (oldState == Disconnected) {
            qCInfo(lcAccountState) << "Invalid credentials for" << _account->url().toString() << "login needed";
            setState(AskingCredentials);
        }
    } else if (oldState == SignedOut && _state == Disconnected) {
        checkConnectivity();
    } else if (_state == ServiceUnavailable || _state == RedirectDetected) {
        // The validator that reported this is about to delete itself: look again with a fresh one.
        _connectionValidator.clear();
        checkConnectivity();
    }

    if (oldState == Connected || _state == Connected) {
        Q_EMIT isConnectedChanged();
        if (_state == Connected) {
            _retryCount = 0;
            _credentialsRejected = false;
        }
    }

    Q_EMIT stateChanged(_state);
}

void AccountState::fetchNavigationApps()
{
    auto *job = new OcsNavigationAppsJob(_account);
    job->addRawHeader("If-None-Match", _navigationAppsEtagResponseHeader);
    connect(job, &OcsNavigationAppsJob::appsJobFinished, this, &AccountState::slotNavigationAppsFetched);
    connect(job, &OcsJob::etagResponseHeaderReceived, this, &AccountState::slotEtagResponseHeaderReceived);
    connect(job, &OcsJob::ocsError, this, &AccountState::slotOcsError);
    job->getNavigationApps();
}

RemoteWipe *AccountState::remoteWipe() const
{
    return _remoteWipe.data();
}

AccountApp *AccountState::findApp(const QString &appId) const
{
    return AccountApp::find(_apps, appId);
}

void AccountState::slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode)
{
    if (statusCode == 200) {
        qCDebug(lcAccountState) << "New navigation apps ETag Response Header received " << value;
        setNavigationAppsEtagResponseHeader(value);
    }
}

void AccountState::slotNavigationAppsFetched(const QJsonDocument &reply, int statusCode)
{
    if (!_account) {
        return;
    }
    if (statusCode == 304) {
        qCWarning(lcAccountState) << "Status code " << statusCode << " Not Modified - No new navigation apps.";
        return;
    }

    // Readers reload on the signal below; the list they read before stays valid until the next
    // replacement.
    qDeleteAll(_retiredApps);
    _retiredApps = std::exchange(_apps, AccountApp::listFromReply(reply));
    Q_EMIT hasFetchedNavigationApps();
}

void AccountState::slotOcsError(int statusCode, const QString &message)
{
    qCWarning(lcAccountState) << "Error " << statusCode << " while fetching new navigation apps: " << message;
}

void AccountState::slotCheckServerAvailibility()
{
    // While the credentials are still being read, a request would go out without them, and the
    // refusal would count as wrong credentials.
    if (_state == SignedOut || _state == Connected || _state == MaintenanceMode || _state == AskingCredentials
        || _waitingForNewCredentials) {
        qCInfo(lcAccountState) << "Skipping server availability check for account" << _account->davUser() << "with state" << int(_state);
        return;
    }

    qCInfo(lcAccountState) << "Checking server availability for account" << _account->davUser();
    auto *job = _account->sendRequest("GET", Utility::concatUrlPath(_account->url(), QStringLiteral("/index.php/204")));
    connect(job, &SimpleNetworkJob::finishedSignal, this, [this](QNetworkReply *reply) {
        if (!reply || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 204) {
            return;
        }
        qCInfo(lcAccountState) << "Server is now available for account" << _account->davUser();
        _backoffStart = -1;
        _retryCount = 0;
        QMetaObject::invokeMethod(this, &AccountState::slotCheckConnection, Qt::QueuedConnection);
    });
}

void AccountState::slotCredentialsFetched(AbstractCredentials *)
{
    qCInfo(lcAccountState) << "Fetched credentials for" << _account->url().toString() << "attempting to connect";
    _waitingForNewCredentials = false;
    ConfigFile config;
    if (config.isMigrationInProgress()) {
        config.setMigrationPhase(ConfigFile::Done);
    }
    checkConnectivity();
}

void AccountState::slotCredentialsAsked(AbstractCredentials *credentials)
{
    const bool ready = credentials && credentials->ready();
    qCInfo(lcAccountState) << "Credentials asked for" << _account->url().toString() << "are they ready?" << (ready ? "true" : "false");
    _waitingForNewCredentials = false;

    if (!ready) {
        setState(SignedOut);
        return;
    }

    if (_connectionValidator) {
        // A check with the old credentials is running: its answer no longer matters.
        _connectionValidator->deleteLater();
        _connectionValidator.clear();
    }
    checkConnectivity();
}

void AccountState::handleInvalidCredentials()
{
    if (isSignedOut() || _waitingForNewCredentials) {
        return;
    }

    qCInfo(lcAccountState) << "Invalid credentials for" << _account->url().toString() << "asking user";
    _waitingForNewCredentials = true;
    setState(AskingCredentials);

    if (auto *credentials = _account->credentials()) {
        if (credentials->ready()) {
            credentials->invalidateToken();
        }
        credentials->askFromUser();
    }
}

void AccountState::noteRejectedCredentials()
{
    _credentialsRejected = true;
    Q_EMIT credentialsRejectedByServer();
}

void AccountState::slotHandleRemoteWipeCheck()
{
    if (_account->isPublicShareLink()) {
        // A public share has no app password that a remote wipe could be checked with, and no
        // "Log in" to leave the signed-out state: it asks for its share password at once.
        handleInvalidCredentials();
        return;
    }
    noteRejectedCredentials();
    signOutByUi();
    qCInfo(lcAccountState) << "Invalid credentials for" << _account->url().toString() << "checking for remote wipe request";
}

void AccountState::slotPushNotificationsReady()
{
    if (_state != Connected) {
        setState(Connected);
    }
}

void AccountState::slotServerUserStatusChanged()
{
    const auto connector = _account->userStatusConnector();
    if (!connector) {
        return;
    }
    setDesktopNotificationsAllowed(connector->userStatus().state() != UserStatus::OnlineStatus::DoNotDisturb);
}

} // namespace Vyn
