/*
 * Takes a user from typing a server address to a registered account with a sync folder. Control
 * runs through asynchronous jobs whose signals call the next method: address check, choice of
 * sign-in, user record, an authenticated WebDAV request, sync options, remote folder check,
 * registration. The jobs work on one shared `_account`, which is created on demand and swapped for
 * a fresh one on completion. `_currentStep` decides which page is shown and which late results
 * still count, while `_busy` blocks repeated submits, so it has to be cleared before a follow-up
 * step such as finish() can run.
 */
#include "accountwizardcontroller.h"

#include "accountmanager.h"
#include "accountstate.h"
#include "creds/credentialsfactory.h"
#include "creds/httpcredentialsgui.h"
#include "creds/webflowcredentials.h"
#include "folder.h"
#include "folderdefinition.h"
#include "folderman.h"
#include "guiutility.h"
#include "macOS/fileprovider.h"
#include "selectivesyncdialog.h"

#include "csync/filesystem.h"
#include "csync/syncjournaldb.h"
#include "csync/utility.h"
#include "csync/vfs.h"
#include "libsync/account.h"
#include "libsync/avatarjob.h"
#include "libsync/checkserverjob.h"
#include "libsync/clientproxy.h"
#include "libsync/configfile.h"
#include "libsync/creds/abstractcredentials.h"
#include "libsync/davproperties.h"
#include "libsync/determineauthtypejob.h"
#include "libsync/entityexistsjob.h"
#include "libsync/jsonapijob.h"
#include "libsync/mkcoljob.h"
#include "libsync/propfindjob.h"
#include "libsync/simplenetworkjob.h"
#include "libsync/theme.h"
#include "localnetwork/localnetworkpermission.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QStorageInfo>
#include <QTimer>

namespace Vyn {

namespace {
    Q_LOGGING_CATEGORY(lcAccountWizardController, "holvane.gui.accountwizardcontroller", QtInfoMsg)

    const QString ellipsis = QStringLiteral("\u2026");

    // The server maker's pages that the server step's footer opens.
    const QUrl signupUrl(QStringLiteral("https://holvane.com/sign-up/?flow=V3"));
    const QUrl selfHostedGuideUrl(QStringLiteral("https://docs.holvane.com/server/latest/admin_manual/installation/#installation"));

    // A URL brought to the form in which a login link and a branded server are compared.
    QUrl comparableUrl(QUrl url)
    {
        url.setUserInfo({});
        url.setQuery(QString());
        url.setFragment(QString());
        url = url.adjusted(QUrl::StripTrailingSlash | QUrl::NormalizePathSegments);
        url.setScheme(url.scheme().toLower());
        url.setHost(url.host().toLower());
        // port() is -1 when the address names none, so an explicit default port is turned into -1
        // too. The scheme has to be lower-cased before this comparison.
        if ((url.scheme() == QLatin1String("http") && url.port() == 80) || (url.scheme() == QLatin1String("https") && url.port() == 443))
            url.setPort(-1);
        if (url.path() == QLatin1String("/"))
            url.setPath(QString());
        return url;
    }

    // Hidden is not among the filters, so a folder holding nothing but dot files counts as empty
    // on Unix. System is included, which makes things like broken links and sockets count as
    // content. A folder that does not exist yields false.
    bool hasVisibleEntries(const QString &path)
    {
        const QDir dir(path);
        return dir.exists() && !dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty();
    }
}

// initialiseAccount() comes first because it can put configured overrides on the theme, and
// canUseVirtualFiles() asks the theme further down. The start values are written straight to the
// members, so no change signals are emitted and no folder validation runs here.
AccountWizardController::AccountWizardController(QObject *parent)
    : QObject(parent)
    , _localNetworkCheck([](const QUrl &url, QObject *context, std::function<void(bool)> callback) {
        LocalNetworkPermission::checkDeniedForConnection(url, context, std::move(callback));
    })
{
    initialiseAccount();
    const ConfigFile config;
    const auto bigFolderLimit = config.newBigFolderSizeLimit();
    _askBeforeLargeFolders = bigFolderLimit.first;
    // The configured limit is wider than the int member, so it is clamped rather than cut off: -1
    // becomes 0 and 3000000000 becomes 2147483647.
    _largeFolderThresholdMb = int(qBound(qint64(0), qint64(bigFolderLimit.second), qint64(std::numeric_limits<int>::max())));
    _askBeforeExternalStorage = config.confirmExternalStorage();
    // File Provider's virtual files are the first choice; the suffix plug-in's are experimental and
    // chosen by the user, unless the branding enforces them.
    if (canUseVirtualFiles() && (isUsingFileProvider() || Theme::instance()->enforceVirtualFilesSyncFolder()))
        _syncMode = VirtualFiles;
}

AccountWizardController::~AccountWizardController()
{
    // The login flow is a child of this object and was given a raw pointer to the account. Left to
    // QObject's own cleanup, it would be destroyed after the members, `_account` among them, are
    // gone.
    delete _flow2Auth;
}

// --- construction and branded servers ------------------------------------------------------------

void AccountWizardController::initialiseAccount()
{
    Theme *theme = Theme::instance();
    const ConfigFile config;
    const QString configuredOverride = config.overrideServerUrl();
    // An address in the configuration makes the client behave like a branded one: the address is
    // forced and the login flow is allowed to start by itself. This has to happen before the theme
    // is queried below.
    if (!configuredOverride.isEmpty()) {
        theme->setOverrideServerUrl(configuredOverride);
        theme->setForceOverrideServerUrl(true);
        theme->setVfsEnabled(config.isVfsEnabled());
        theme->setStartLoginFlowAutomatically(true);
    }

    // Fills `_overrideServerUrls`, which both the choice of address and the editability below
    // depend on.
    initialiseOverrideServerChoices();

    // With a list, the selected entry is used; with a single branded server, the theme's address.
    // When several servers are announced but none was usable, the address stays empty, because the
    // theme's string is then a JSON text and not a URL.
    QString address;
    if (!_overrideServerUrls.isEmpty())
        address = _overrideServerUrls.value(_overrideServerIndex);
    else if (!theme->multipleOverrideServers())
        address = theme->overrideServerUrl();

    _remoteFolder = theme->defaultServerFolder();
    setServerUrl(address);

    // A single forced address locks the field. Otherwise it is locked as long as there is a list
    // to choose from, and free when there is none.
    if (theme->forceOverrideServerUrl() && !address.isEmpty() && !theme->multipleOverrideServers())
        setServerUrlEditable(false);
    else
        setServerUrlEditable(_overrideServerUrls.isEmpty());
}

void AccountWizardController::initialiseOverrideServerChoices()
{
    const Theme *theme = Theme::instance();
    if (!theme->forceOverrideServerUrl() || !theme->multipleOverrideServers())
        return;
    const QJsonDocument document = QJsonDocument::fromJson(theme->overrideServerUrl().toUtf8());
    const QJsonArray servers = document.array();
    for (const QJsonValue &value : servers) {
        const QJsonObject server = value.toObject();
        const QString name = server.value(QStringLiteral("name")).toString();
        const QString url = server.value(QStringLiteral("url")).toString();
        // Entries lacking a name or an address are dropped whole, which keeps the two lists the
        // same length: index i stands for the same server in both.
        if (name.isEmpty() || url.isEmpty())
            continue;
        _overrideServerNames.append(name);
        _overrideServerUrls.append(url);
    }
    if (!_overrideServerUrls.isEmpty())
        _overrideServerIndex = 0;
}

void AccountWizardController::setOverrideServerIndex(int index)
{
    // Repeating the current index is a no-op here, so it does not restore an address that was
    // changed in the meantime; setServerUrlForLoginFlow() handles that case itself.
    if (index < 0 || index >= _overrideServerUrls.size() || index == _overrideServerIndex)
        return;
    _overrideServerIndex = index;
    // The address changes before the selection signal goes out, so whoever reacts to the signal
    // already reads the matching address.
    setServerUrl(_overrideServerUrls.at(index));
    Q_EMIT overrideServerSelectionChanged();
}

// Accepts the address of a login link. If there is a list of branded servers, the link has to
// match one of them; otherwise false is returned and nothing is changed. Without a list, the
// link's address is taken as it is.
bool AccountWizardController::setServerUrlForLoginFlow(const QUrl &url)
{
    if (!_overrideServerUrls.isEmpty()) {
        const QUrl wanted = comparableUrl(url);
        for (int i = 0; i < _overrideServerUrls.size(); ++i) {
            if (comparableUrl(QUrl(_overrideServerUrls.at(i))) == wanted) {
                setOverrideServerIndex(i);
                // Needed when the matching server is already selected, since
                // setOverrideServerIndex() then returns early. The list's own spelling is stored,
                // not the link's.
                setServerUrl(_overrideServerUrls.at(i));
                return true;
            }
        }
        return false;
    }
    setServerUrl(url.toString());
    return true;
}

// With several servers the user has to choose one first, so the automatic start is limited to a
// single forced address that is not empty.
bool AccountWizardController::startLoginFlowAutomatically() const
{
    const Theme *theme = Theme::instance();
    return theme->startLoginFlowAutomatically() && theme->forceOverrideServerUrl() && !_serverUrl.isEmpty()
        && !theme->multipleOverrideServers() && _overrideServerUrls.isEmpty();
}

// Creates the account on first need and keeps it over later attempts, so a second submit reuses
// the same object. The "dummy" credentials stand in until a sign-in method supplies its own.
void AccountWizardController::ensureAccount()
{
    if (_account)
        return;
    _account = AccountManager::createAccount();
    _account->setCredentials(CredentialsFactory::create(QStringLiteral("dummy")));
}

// --- File Provider rules -------------------------------------------------------------------------

bool AccountWizardController::isUsingFileProvider() const
{
    // Both conditions are asked on each call and not cached in the controller.
    return Mac::FileProvider::available() && ConfigFile().macFileProviderModeEnabled();
}

bool AccountWizardController::canUseVirtualFiles() const
{
    const Theme *theme = Theme::instance();
    // A theme that disables virtual files overrules File Provider as well, so this test comes
    // first.
    if (theme->disableVirtualFilesSyncFolder())
        return false;
    // Without File Provider, a sync folder of the virtual-files plug-in (the suffix mode).
    return isUsingFileProvider() || (theme->showVirtualFilesOption() && bestAvailableVfsMode() != Vfs::Off);
}

// Enforced virtual files rule out classic sync just where they can be used. If they are enforced
// but unavailable, classic sync stays open, which leaves the user a mode to pick.
bool AccountWizardController::canUseClassicSync() const
{
    return !(Theme::instance()->enforceVirtualFilesSyncFolder() && canUseVirtualFiles());
}

bool AccountWizardController::showLargeFolderConfirmation() const
{
    return !Theme::instance()->wizardHideFolderSizeLimitCheckbox();
}

bool AccountWizardController::showExternalStorageConfirmation() const
{
    return !Theme::instance()->wizardHideExternalStorageConfirmationCheckbox();
}

QString AccountWizardController::appName() const
{
    return Theme::instance()->appNameGUI();
}

QString AccountWizardController::serverUrlPlaceholder() const
{
    return Theme::instance()->wizardUrlHint();
}

// --- plain setters -------------------------------------------------------------------------------

void AccountWizardController::setServerUrl(const QString &url)
{
    // This setter and those below return early on an unchanged value, so a binding that writes
    // back what it has read does not set off another round of signals.
    if (_serverUrl == url)
        return;
    _serverUrl = url;
    Q_EMIT serverUrlChanged();
    // showProxyLocalhostWarning() is computed from the server address, so a new address can change
    // what the proxy page shows.
    Q_EMIT proxySettingsChanged();
}

void AccountWizardController::setServerUrlEditable(bool editable)
{
    if (_serverUrlEditable == editable)
        return;
    _serverUrlEditable = editable;
    Q_EMIT serverUrlEditableChanged();
}

void AccountWizardController::setCurrentStep(Step step)
{
    if (_currentStep == step)
        return;
    _currentStep = step;
    Q_EMIT currentStepChanged();
    // Arriving at the sync options is one of two triggers for the first folder prompt, the other
    // being a change of sync mode. On other steps the call returns without effect.
    promptForInitialLocalSyncFolderIfNeeded();
}

void AccountWizardController::setBusy(bool busy)
{
    if (_busy == busy)
        return;
    _busy = busy;
    Q_EMIT busyChanged();
}

void AccountWizardController::setAuthPolling(bool polling)
{
    if (_authPolling == polling)
        return;
    _authPolling = polling;
    Q_EMIT authPollingChanged();
}

void AccountWizardController::setErrorText(const QString &text)
{
    if (_errorText == text)
        return;
    _errorText = text;
    Q_EMIT errorTextChanged();
}

void AccountWizardController::setLoginUrl(const QUrl &url)
{
    if (_loginUrl == url)
        return;
    _loginUrl = url;
    Q_EMIT loginUrlChanged();
}

void AccountWizardController::setAuthStatusText(const QString &text)
{
    if (_authStatusText == text)
        return;
    _authStatusText = text;
    Q_EMIT authStatusTextChanged();
}

void AccountWizardController::setUserDisplayName(const QString &name)
{
    if (_userDisplayName == name)
        return;
    _userDisplayName = name;
    Q_EMIT userDisplayNameChanged();
}

void AccountWizardController::setServerDisplayName(const QString &name)
{
    if (_serverDisplayName == name)
        return;
    _serverDisplayName = name;
    Q_EMIT serverDisplayNameChanged();
}

void AccountWizardController::setAvatarUrl(const QString &url)
{
    if (_avatarUrl == url)
        return;
    _avatarUrl = url;
    Q_EMIT avatarUrlChanged();
}

void AccountWizardController::setPublicShareSetup(bool publicShare)
{
    if (_publicShareSetup == publicShare)
        return;
    _publicShareSetup = publicShare;
    Q_EMIT publicShareSetupChanged();
}

void AccountWizardController::setBasicAuthUser(const QString &user)
{
    if (_basicAuthUser == user)
        return;
    _basicAuthUser = user;
    Q_EMIT basicAuthChanged();
}

void AccountWizardController::setBasicAuthPassword(const QString &password)
{
    if (_basicAuthPassword == password)
        return;
    _basicAuthPassword = password;
    Q_EMIT basicAuthChanged();
}

void AccountWizardController::setClientCertificatePassword(const QString &password)
{
    if (_clientCertificatePassword == password)
        return;
    _clientCertificatePassword = password;
    Q_EMIT clientCertificateChanged();
}

void AccountWizardController::setNeedsSyncOptions(bool needs)
{
    if (_needsSyncOptions == needs)
        return;
    _needsSyncOptions = needs;
    Q_EMIT needsSyncOptionsChanged();
}

void AccountWizardController::setSyncEverythingDescription(const QString &text)
{
    if (_syncEverythingDescription == text)
        return;
    _syncEverythingDescription = text;
    Q_EMIT syncEverythingDescriptionChanged();
}

// An empty text means that the size of the server's root folder is unknown, and the general
// wording is shown. fetchRootFolderSize() sets it back to empty when its request fails.
QString AccountWizardController::syncEverythingDescription() const
{
    return _syncEverythingDescription.isEmpty() ? tr("Will require local storage") : _syncEverythingDescription;
}

// The folder is stored with forward slashes; the platform's separators are for display and are
// converted back in setLocalSyncFolder().
QString AccountWizardController::localSyncFolderDisplay() const
{
    return QDir::toNativeSeparators(_localSyncFolder);
}

// --- proxy settings ------------------------------------------------------------------------------

int AccountWizardController::proxyMode() const
{
    // The mode is derived from `_proxyType` and has no field of its own: 1 is the default proxy, 2
    // a manual one of either kind, and 0 the remaining types, NoProxy among them.
    switch (_proxyType) {
    case QNetworkProxy::DefaultProxy:
        return 1;
    case QNetworkProxy::HttpProxy:
    case QNetworkProxy::Socks5Proxy:
        return 2;
    default:
        return 0;
    }
}

void AccountWizardController::setProxyMode(int mode)
{
    // Choosing the manual mode while it is active keeps the chosen kind. Coming from another mode,
    // it starts with HTTP, so going from SOCKS5 to mode 0 and back to 2 ends at HTTP.
    QNetworkProxy::ProxyType type = QNetworkProxy::NoProxy;
    if (mode == 1)
        type = QNetworkProxy::DefaultProxy;
    else if (mode == 2)
        type = (_proxyType == QNetworkProxy::HttpProxy || _proxyType == QNetworkProxy::Socks5Proxy) ? _proxyType : QNetworkProxy::HttpProxy;
    if (_proxyType == type)
        return;
    _proxyType = type;
    Q_EMIT proxySettingsChanged();
}

void AccountWizardController::setManualProxyType(int type)
{
    // The kind shares its field with the mode. Setting it outside the manual mode would switch the
    // mode to 2 as a side effect, so the call is ignored there.
    if (proxyMode() != 2)
        return;
    const auto newType = type == 1 ? QNetworkProxy::Socks5Proxy : QNetworkProxy::HttpProxy;
    if (_proxyType == newType)
        return;
    _proxyType = newType;
    Q_EMIT proxySettingsChanged();
}

void AccountWizardController::setProxyHost(const QString &host)
{
    if (_proxyHost == host)
        return;
    _proxyHost = host;
    Q_EMIT proxySettingsChanged();
}

void AccountWizardController::setProxyPort(int port)
{
    // Clamps before narrowing to 16 bits: 0 becomes 1 and 70000 becomes 65535 instead of wrapping
    // round to 4464.
    const auto clamped = quint16(qBound(1, port, 65535));
    if (_proxyPort == clamped)
        return;
    _proxyPort = clamped;
    Q_EMIT proxySettingsChanged();
}

void AccountWizardController::setProxyAuthenticationRequired(bool required)
{
    // The stored number is the reverse of the flag: 0 stands for authentication required, 1 for
    // none.
    const int value = required ? 0 : 1;
    if (_proxyAuthentication == value)
        return;
    _proxyAuthentication = value;
    Q_EMIT proxySettingsChanged();
}

void AccountWizardController::setProxyUser(const QString &user)
{
    if (_proxyUser == user)
        return;
    _proxyUser = user;
    Q_EMIT proxySettingsChanged();
}

void AccountWizardController::setProxyPassword(const QString &password)
{
    if (_proxyPassword == password)
        return;
    _proxyPassword = password;
    Q_EMIT proxySettingsChanged();
}

// Modes without manual entries have nothing to fill in and are valid. A manual proxy needs a host,
// and if authentication is on, both a user and a password. The port needs no test because its
// setter clamps it.
bool AccountWizardController::proxySettingsValid() const
{
    if (proxyMode() != 2)
        return true;
    if (_proxyHost.isEmpty())
        return false;
    return !proxyAuthenticationRequired() || (!_proxyUser.isEmpty() && !_proxyPassword.isEmpty());
}

bool AccountWizardController::showProxyLocalhostWarning() const
{
    if (proxyMode() != 2)
        return false;
    // fromUserInput() also finds the host in text without a scheme, as the user may still be
    // typing: "localhost:8080" yields "localhost". An IPv6 host comes back without its brackets,
    // hence the plain "::1".
    const QString host = QUrl::fromUserInput(_serverUrl).host();
    return host == QLatin1String("localhost") || host.startsWith(QLatin1String("127.")) || host == QLatin1String("::1");
}

void AccountWizardController::openProxySettings()
{
    Q_EMIT proxySettingsRequested();
}

// --- step machine --------------------------------------------------------------------------------

void AccountWizardController::cancel()
{
    // The argument of finished() is the outcome: 0 for leaving without an account, 1 for a
    // completed setup.
    Q_EMIT finished(0);
}

void AccountWizardController::goBack()
{
    // The error is cleared even on a step from which there is no way back, where the rest of the
    // method is skipped.
    setErrorText({});
    if (_currentStep != BrowserAuthStep && _currentStep != BasicAuthStep && _currentStep != SyncOptionsStep)
        return;
    // The login flow goes before the step changes, so a result already queued finds neither the
    // flow nor the browser step and is dropped in slotFlow2AuthResult().
    discardFlow2Auth();
    setPublicShareSetup(false);
    setCurrentStep(ServerStep);
    setBusy(false);
    setAuthStatusText({});
}

// --- server step ---------------------------------------------------------------------------------

QString AccountWizardController::normalizeServerUrlInput(const QString &input, const QString &davPath)
{
    QString text = input.simplified();
    if (!text.isEmpty() && !text.contains(QLatin1String("://")))
        text.prepend(QLatin1String("https://"));
    if (text.endsWith(QLatin1String("index.php")))
        text.chop(9);
    if (!davPath.isEmpty() && text.endsWith(davPath))
        text.chop(davPath.size());
    // The path may have been typed without its final slash, which the comparison above does not
    // catch.
    if (davPath.endsWith(QLatin1Char('/'))) {
        const QString withoutSlash = davPath.chopped(1);
        if (!withoutSlash.isEmpty() && text.endsWith(withoutSlash))
            text.chop(withoutSlash.size());
    }
    return text;
}

void AccountWizardController::submitServerUrl()
{
    if (_busy)
        return;
    if (!proxySettingsValid()) {
        setErrorText(tr("Proxy settings are incomplete."));
        return;
    }
    // This first pass works without the WebDAV path, as there may be no account yet to ask for it.
    // Invalid text is turned away before an account is created. Strict parsing rejects illegal
    // characters where the default mode would try to repair them.
    const QUrl parsed(normalizeServerUrlInput(_serverUrl, {}), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty()) {
        setErrorText(tr("Server address does not seem to be valid"));
        return;
    }
    ensureAccount();
    // What the address stands for is decided anew: setting a link to a public share as the
    // account's address makes it a public-share-link account again (Account::setUrl).
    _account->setIsPublicShareLink(false);
    setPublicShareSetup(false);
    // User and password entered for an earlier address are not carried over to this one.
    setBasicAuthUser({});
    setBasicAuthPassword({});
    // The account now exists and supplies its WebDAV path, so an address copied from a WebDAV
    // client is cut down to the base address. The result is written back to the field for the user
    // to see.
    const QUrl url(normalizeServerUrlInput(_serverUrl, _account->davPath()), QUrl::StrictMode);
    setServerUrl(url.toString());
    startServerCheck(url);
}

// Starts a check for a new address, for a retry over plain HTTP and for a newly imported client
// certificate. The account must exist. Proxy, TLS settings and credentials are set up again on
// each call, so a retry picks up what changed since the last one.
void AccountWizardController::startServerCheck(const QUrl &url)
{
    _account->setUrl(url);
    // An earlier attempt may have left real credentials on the account; the check begins again
    // with the "dummy" ones.
    _account->setCredentials(CredentialsFactory::create(QStringLiteral("dummy")));

    _account->setProxyType(_proxyType);
    if (_proxyType == QNetworkProxy::HttpProxy || _proxyType == QNetworkProxy::Socks5Proxy) {
        _account->setProxyHostName(_proxyHost);
        _account->setProxyPort(_proxyPort);
        _account->setProxyNeedsAuth(proxyAuthenticationRequired());
        if (_account->proxyNeedsAuth()) {
            _account->setProxyUser(_proxyUser);
            _account->setProxyPassword(_proxyPassword);
        }
        // The settings go to two places: the account keeps them, and the access manager uses them
        // for the requests that follow. User and password are passed just when authentication is
        // on, so values left over in the fields are not used.
        _account->networkAccessManager()->setProxy(QNetworkProxy(_proxyType, _proxyHost, _proxyPort,
            proxyAuthenticationRequired() ? _proxyUser : QString(), proxyAuthenticationRequired() ? _proxyPassword : QString()));
    } else {
        // A temporary state: it holds until the lookup below delivers its proxy or the default
        // proxy is set in its place.
        _account->networkAccessManager()->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    }

    _account->setSslConfiguration(QSslConfiguration::defaultConfiguration());
    QSslConfiguration sslConfiguration = _account->getOrCreateSslConfig();
    // Filled once submitClientCertificate() has imported a bundle. setCaCertificates() replaces
    // the whole list, so the system's certificates are added to the bundle's; otherwise servers
    // with a publicly issued certificate would no longer verify.
    if (!_clientCertificate.isNull()) {
        sslConfiguration.setLocalCertificate(_clientCertificate);
        sslConfiguration.setPrivateKey(_clientKey);
        sslConfiguration.setCaCertificates(QSslConfiguration::systemCaCertificates() + _caCertificates);
    }
    _account->setSslConfiguration(sslConfiguration);
    // Existing connections were made with the previous proxy and TLS settings. Dropping them makes
    // the next request connect anew with the current ones.
    _account->networkAccessManager()->clearConnectionCache();

    setErrorText({});
    setBusy(true);
    setAuthStatusText(tr("Checking server address") + ellipsis);

    if (ClientProxy::isUsingSystemDefault() || _account->proxyType() == QNetworkProxy::DefaultProxy) {
        // The slot is given as text, with the leading 1 that Qt's SLOT() macro adds. Renaming the
        // slot therefore still compiles and fails at run time; the same goes for the name in the
        // invokeMethod() calls below.
        ClientProxy::lookupSystemProxyAsync(_account->url(), this, "1slotSystemProxyLookupDone(QNetworkProxy)");
    } else if (_proxyType != QNetworkProxy::HttpProxy && _proxyType != QNetworkProxy::Socks5Proxy) {
        // No manual proxy: the application's own default decides.
        _account->networkAccessManager()->setProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
        // Queued, so the check starts after this method has returned, as it also does when a proxy
        // lookup comes first.
        QMetaObject::invokeMethod(this, "slotFindServer", Qt::QueuedConnection);
    } else {
        QMetaObject::invokeMethod(this, "slotFindServer", Qt::QueuedConnection);
    }
}

void AccountWizardController::slotSystemProxyLookupDone(const QNetworkProxy &proxy)
{
    if (_account)
        _account->networkAccessManager()->setProxy(proxy);
    slotFindServer();
}

void AccountWizardController::slotFindServer()
{
    startCheckServerJob(false);
}

// Up to two checks are made per address. If the first finds no server, the redirect probe runs and
// then calls this again with true; a second failure is final. The flag is what keeps check and
// probe from calling each other without end.
void AccountWizardController::startCheckServerJob(bool afterRedirectProbe)
{
    if (!_account)
        return;
    auto *job = new CheckServerJob(_account, this);
    job->setIgnoreCredentialFailure(true);
    connect(job, &CheckServerJob::instanceFound, this, &AccountWizardController::slotFoundServer);
    if (afterRedirectProbe)
        connect(job, &CheckServerJob::instanceNotFound, this, &AccountWizardController::slotNoServerFound);
    else
        connect(job, &CheckServerJob::instanceNotFound, this, &AccountWizardController::slotFindServerBehindRedirect);
    // A timeout ends the attempt at once in both rounds, without a redirect probe.
    connect(job, &CheckServerJob::timeout, this, &AccountWizardController::slotNoServerFoundTimeout);
    job->setTimeout(_account->url().scheme() == QLatin1String("https") ? _httpsCheckTimeoutMs : _otherCheckTimeoutMs);
    job->start();
}

bool AccountWizardController::isSafeAccountUrlChange(const QUrl &target) const
{
    if (!_account)
        return false;
    const QUrl current = _account->url();
    if (current.scheme() == QLatin1String("https") && target.scheme() != QLatin1String("https"))
        return false;
    return current.host().compare(target.host(), Qt::CaseInsensitive) == 0;
}

void AccountWizardController::slotFindServerBehindRedirect()
{
    if (!_account)
        return;
    auto *job = _account->sendRequest("GET", _account->url());
    // This can shorten the job's own timeout but not lengthen it.
    job->setTimeout(qMin<qint64>(job->timeoutMsec(), _redirectProbeTimeoutMs));
    // Where the server is, also at another origin (http to https), is what the probe finds out.
    job->setFollowRedirectsToOtherOrigins(true);
    // Counts the redirects accepted so far. It is shared with the lambda, which is still called
    // after this method has returned.
    auto followed = std::make_shared<int>(0);
    connect(job, &AbstractNetworkJob::redirected, this, [this, followed](QNetworkReply *reply, const QUrl &target, int redirectCount) {
        // With redirectCount being 1 for the first redirect, the answers 301, 302, 301 run like
        // this: the first is accepted and the counter becomes 1, the second is refused for its
        // status, and the third is refused because 3 - 1 is not 1. The address thus stays at the
        // last permanent target.
        const int status = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
        // Only an unbroken chain of permanent redirects from the first one moves the address.
        if (redirectCount - 1 != *followed || (status != 301 && status != 308))
            return;
        if (!isSafeAccountUrlChange(target)) {
            qCWarning(lcAccountWizardController) << "Not following the redirect of" << _account->url().toString() << "to"
                                                 << target.toString() << "to another host or an unencrypted address";
            // The counter is not raised, so later redirects of the same chain are refused as well.
            return;
        }
        qCInfo(lcAccountWizardController) << _account->url().toString() << "was redirected to" << target.toString();
        _account->setUrl(target);
        ++*followed;
    });
    // The second check follows whatever the outcome of the probe, and uses the account's address
    // as the probe left it.
    connect(job, &SimpleNetworkJob::finishedSignal, this, [this] { startCheckServerJob(true); });
}

void AccountWizardController::slotFoundServer(const QUrl &url, const QJsonObject &info)
{
    if (!_account)
        return;
    _account->setServerVersion(CheckServerJob::version(info));
    // The check may have ended at another address than it started from. One that fails the host
    // and scheme rule stops the setup with an error before credentials are asked for or sent.
    if (url != _account->url()) {
        if (!isSafeAccountUrlChange(url)) {
            qCWarning(lcAccountWizardController) << "The server check ended at" << url.toString() << "which is not"
                                                 << _account->url().toString();
            setBusy(false);
            setAuthStatusText({});
            setErrorText(tr("The server at %1 sent the client on to %2, which is another host or an unencrypted address.")
                             .arg(_account->url().toString(), url.toString()));
            return;
        }
        _account->setUrl(url);
        setServerUrl(url.toString());
    }
    setServerDisplayName(url.host());
    setAuthStatusText(tr("Preparing browser login") + ellipsis);

    // The account can have recognised its address as a link to a public share, which needs no
    // choice of sign-in method. The user comes from the link, and the page asks for at most a
    // password.
    if (_account->isPublicShareLink()) {
        setPublicShareSetup(true);
        setBasicAuthUser(_account->davUser());
        setBasicAuthPassword({});
        // submitBasicAuth() returns at once while busy, so this has to be cleared before the
        // deferred call below runs.
        setBusy(false);
        setAuthStatusText({});
        setCurrentStep(BasicAuthStep);
        // Tries the share with an empty password first. A share without a password then needs no
        // typing; one with a password brings the error back to the page that is already open.
        QTimer::singleShot(0, this, &AccountWizardController::submitBasicAuth);
        return;
    }
    slotDetermineAuthType();
}

void AccountWizardController::slotNoServerFoundTimeout(const QUrl &url)
{
    setBusy(false);
    setErrorText(tr("Timeout while trying to connect to %1 at %2.").arg(Utility::escape(appName()), Utility::escape(url.toString())));
    // There is no reply to judge the failure by, so a retry over plain HTTP is not recommended.
    handleFailedServerConnection(url, false);
}

void AccountWizardController::slotNoServerFound(QNetworkReply *reply)
{
    QString message;
    if (_account && _account->url().isValid()) {
        // sender() is set just while a signal is calling this slot. If the slot is called in
        // another way, the message appears without the job's error text.
        const auto *job = qobject_cast<CheckServerJob *>(sender());
        message = tr("Failed to connect to %1 at %2:\n%3").arg(appName(), _account->url().toString(), job ? job->errorString() : QString());
    } else {
        message = tr("Invalid URL");
    }
    setBusy(false);
    setErrorText(message);
    if (_account) {
        _account->resetRejectedCertificates();
        handleFailedServerConnection(_account->url(), checkDowngradeAdvised(reply));
    }
}

// Tells whether a plain HTTP retry could help after a failure over HTTPS. Not for an unknown host,
// which fails the same way over HTTP, nor for success, 404 or 401, where the server did answer
// over TLS. A Strict-Transport-Security header also rules it out, since with it the server insists
// on HTTPS.
bool AccountWizardController::checkDowngradeAdvised(QNetworkReply *reply) const
{
    if (!reply || reply->url().scheme() != QLatin1String("https"))
        return false;
    switch (reply->error()) {
    case QNetworkReply::NoError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
        return false;
    default:
        break;
    }
    return !reply->hasRawHeader("Strict-Transport-Security");
}

// Before TLS is suspected, this finds out whether the system denied access to the local network.
// In that case the error shown so far is replaced and no retry is offered, as neither HTTP nor a
// certificate would help.
void AccountWizardController::handleFailedServerConnection(const QUrl &url, bool retryHttpOnly)
{
    _localNetworkCheck(url, this, [this, url, retryHttpOnly](bool denied) {
        // The answer comes later. If the account has moved to another address by then, it concerns
        // an old attempt and is dropped.
        if (_account && _account->url() != url)
            return;
        if (denied) {
            setErrorText(LocalNetworkPermission::deniedError());
            return;
        }
        handleSecureConnectionFailure(nullptr, retryHttpOnly);
    });
}

void AccountWizardController::handleSecureConnectionFailure(QNetworkReply *reply, bool retryHttpOnly)
{
    const QUrl url = _account ? _account->url() : (reply ? reply->url() : QUrl());
    // The offers behind the signal are plain HTTP and a client certificate, both of which make
    // sense after a failed HTTPS attempt. For an HTTP address the error text already set is all
    // the user gets.
    if (url.scheme() != QLatin1String("https") || !_account)
        return;
    _pendingSecureUrl = url;
    Q_EMIT secureConnectionFailed(url.host(), retryHttpOnly);
}

void AccountWizardController::retrySecureConnectionWithoutTls()
{
    // The pending address is cleared once used, so a second call finds an empty scheme and does
    // nothing.
    if (!_account || _pendingSecureUrl.scheme() != QLatin1String("https"))
        return;
    QUrl url = _pendingSecureUrl;
    url.setScheme(QStringLiteral("http"));
    _pendingSecureUrl.clear();
    setServerUrl(url.toString());
    startServerCheck(url);
}

void AccountWizardController::useClientCertificateForSecureConnection()
{
    if (!_account)
        return;
    // Choosing the certificate drops the pending address, so a later request for plain HTTP has no
    // effect until another failure sets it again.
    _pendingSecureUrl.clear();
    Q_EMIT clientCertificateDialogRequested();
}

void AccountWizardController::chooseClientCertificate()
{
    const QUrl file = QFileDialog::getOpenFileUrl(nullptr, tr("Select a certificate"), QUrl(), tr("Certificate files (*.p12 *.pfx)"));
    if (file.isEmpty())
        return;
    // If access is refused, the path chosen earlier stays as it was and the error is set beside
    // it.
    const auto access = Utility::MacSandboxSecurityScopedAccess::create(file);
    if (access && access->isValid()) {
        _clientCertificatePath = file.toLocalFile();
        _clientCertificateError.clear();
    } else {
        _clientCertificateError = tr("Could not access the selected certificate file.");
    }
    Q_EMIT clientCertificateChanged();
}

// Returns true when the bundle was read and a new check has begun, not when the server has
// accepted it. On failure the error text is set, the input stays for another try, and a
// certificate imported earlier remains in use.
bool AccountWizardController::submitClientCertificate()
{
    if (!_account)
        return false;
    QFile file(_clientCertificatePath);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcAccountWizardController) << "Failed to open certificate file:" << _clientCertificatePath;
        _clientCertificateError = tr("Could not access the selected certificate file.");
        Q_EMIT clientCertificateChanged();
        return false;
    }
    const QByteArray bundle = file.readAll();
    const QByteArray passphrase = _clientCertificatePassword.toLocal8Bit();
    QBuffer buffer;
    buffer.setData(bundle);
    buffer.open(QIODevice::ReadOnly);
    // The import writes to local variables, so a wrong password cannot leave the members half
    // replaced.
    QSslKey key;
    QSslCertificate certificate;
    QList<QSslCertificate> caCertificates;
    if (!QSslCertificate::importPkcs12(&buffer, &key, &certificate, &caCertificates, passphrase)) {
        _clientCertificateError = tr("Could not load certificate. Maybe wrong password?");
        Q_EMIT clientCertificateChanged();
        return false;
    }
    _clientKey = key;
    _clientCertificate = certificate;
    _caCertificates = caCertificates;
    // The raw bundle and its passphrase are kept beside the parsed parts because the two sign-in
    // methods need different forms: HttpCredentialsGui takes the bundle, WebFlowCredentials the
    // certificate and key.
    _clientCertificateBundle = bundle;
    _clientCertificatePassphrase = passphrase;
    clearClientCertificateInput();
    // The address is unchanged; the difference is that startServerCheck() now finds a certificate
    // to put into the TLS configuration.
    startServerCheck(_account->url());
    return true;
}

void AccountWizardController::clearClientCertificateInput()
{
    _clientCertificatePath.clear();
    _clientCertificatePassword.clear();
    _clientCertificateError.clear();
    Q_EMIT clientCertificateChanged();
}

void AccountWizardController::openSignup()
{
    (void)Utility::openBrowser(signupUrl);
}

void AccountWizardController::openSelfHostedServerGuide()
{
    (void)Utility::openBrowser(selfHostedGuideUrl);
}

// --- sign-in step --------------------------------------------------------------------------------

void AccountWizardController::slotDetermineAuthType()
{
    // The server's answer picks the page: the browser login for LoginFlowV2, the password page for
    // Basic and also for NoAuthType. The busy state is lifted on the password page because
    // submitBasicAuth() refuses to run otherwise.
    auto *job = new DetermineAuthTypeJob(_account, this);
    connect(job, &DetermineAuthTypeJob::authType, this, [this](DetermineAuthTypeJob::AuthType type) {
        switch (type) {
        case DetermineAuthTypeJob::NoAuthType:
        case DetermineAuthTypeJob::Basic:
            setBusy(false);
            setAuthStatusText({});
            setErrorText({});
            setCurrentStep(BasicAuthStep);
            break;
        case DetermineAuthTypeJob::LoginFlowV2:
            startFlow2Auth();
            break;
        }
    });
    job->start();
}

void AccountWizardController::discardFlow2Auth()
{
    if (_flow2Auth) {
        // Deletion waits for the event loop, but the pointer is cleared right away. This is what
        // lets slotFlow2AuthResult() recognise a queued result as outdated.
        _flow2Auth->deleteLater();
        _flow2Auth.clear();
    }
    setAuthPolling(false);
}

void AccountWizardController::startFlow2Auth()
{
    _account->setCredentials(CredentialsFactory::create(QStringLiteral("http")));
    // A flow from an earlier attempt has to go before the pointer is overwritten, or it would
    // carry on polling beside the new one.
    discardFlow2Auth();
    _flow2Auth = new Flow2Auth(_account.data(), this);
    if (_browserOpener)
        _flow2Auth->setBrowserOpenerForTesting(_browserOpener);
    // The result is queued, so it is handled after the flow's own code has returned. Status
    // changes come directly and update the page at once.
    connect(_flow2Auth, &Flow2Auth::result, this, &AccountWizardController::slotFlow2AuthResult, Qt::QueuedConnection);
    connect(_flow2Auth, &Flow2Auth::statusChanged, this, &AccountWizardController::slotFlow2StatusChanged);
    setBusy(false);
    setErrorText({});
    // The step has to be set before the flow starts, since results that arrive on another step are
    // ignored.
    setCurrentStep(BrowserAuthStep);
    _flow2Auth->start();
}

void AccountWizardController::slotFlow2StatusChanged(Flow2Auth::PollStatus status, int secondsLeft)
{
    Q_UNUSED(secondsLeft)
    if (_flow2Auth)
        setLoginUrl(_flow2Auth->authorisationLink());
    // While the user is busy in the browser, the page is polling but not busy, so its buttons stay
    // usable. Fetching the token is the short phase in which it is blocked.
    switch (status) {
    case Flow2Auth::PollCountdown:
    case Flow2Auth::PollNow:
        setAuthPolling(true);
        setBusy(false);
        setAuthStatusText(tr("Waiting for authorization") + ellipsis);
        break;
    case Flow2Auth::FetchingToken:
        setAuthPolling(false);
        setBusy(true);
        setAuthStatusText(tr("Starting authorization") + ellipsis);
        break;
    case Flow2Auth::LinkCopied:
        setAuthPolling(true);
        setBusy(false);
        setAuthStatusText(tr("Link copied to clipboard."));
        break;
    }
}

void AccountWizardController::slotFlow2AuthResult(Flow2Auth::Result result, const QString &errorString, const QString &user, const QString &appPassword)
{
    // A result queued before the user went back belongs to a login flow that is gone.
    if (!_flow2Auth || _currentStep != BrowserAuthStep)
        return;
    switch (result) {
    case Flow2Auth::Error:
        setAuthPolling(false);
        setBusy(false);
        setErrorText(errorString);
        break;
    case Flow2Auth::LoggedIn:
        setAuthPolling(false);
        connectToAuthenticatedAccount(_account->url().toString(), user, appPassword);
        break;
    // Polling is not stopped and the flow is kept, so the user can copy the link, sign in
    // elsewhere and still complete this login.
    case Flow2Auth::NotSupported:
        setErrorText(tr("Unable to open the Browser, please copy the link to your Browser."));
        break;
    }
}

void AccountWizardController::openBrowserLogin()
{
    if (!_flow2Auth)
        return;
    setErrorText({});
    _flow2Auth->openBrowser();
}

void AccountWizardController::copyLoginLink()
{
    if (!_flow2Auth)
        return;
    setErrorText({});
    _flow2Auth->copyLinkToClipboard();
}

void AccountWizardController::pollNow()
{
    if (_flow2Auth)
        _flow2Auth->slotPollNow();
}

void AccountWizardController::connectToAuthenticatedAccount(const QString &serverUrl, const QString &user, const QString &appPassword)
{
    setBusy(true);
    setErrorText({});
    setAuthStatusText(tr("Checking account access") + ellipsis);
    // The user and app password from the browser login replace the "http" credentials set when the
    // flow started. A client certificate imported earlier goes along, or is null if there was
    // none.
    auto *credentials = new WebFlowCredentials(user, appPassword, _clientCertificate, _clientKey, _caCertificates);
    _account->setCredentials(credentials);
    credentials->persist();
    fetchUserRecord(serverUrl);
}

void AccountWizardController::submitBasicAuth()
{
    if (_busy || !_account)
        return;
    if (_basicAuthUser.isEmpty()) {
        setErrorText(tr("Username must not be empty."));
        return;
    }
    setBusy(true);
    setErrorText({});
    setAuthStatusText(tr("Checking account access") + ellipsis);
    auto *credentials = new HttpCredentialsGui(_basicAuthUser, _basicAuthPassword, _clientCertificateBundle, _clientCertificatePassphrase);
    _account->setCredentials(credentials);
    credentials->persist();
    // Session cookies from an earlier sign-in could otherwise answer for the new user name and
    // password, and a wrong password would go unnoticed.
    _account->clearCookieJar();
    // A public share has no user account to ask about, so the link's user serves as the WebDAV
    // user and display name, and the WebDAV test follows directly.
    if (_account->isPublicShareLink()) {
        _account->setDavUser(_basicAuthUser);
        _account->setDavDisplayName(_basicAuthUser);
        setUserDisplayName(_account->prettyName());
        setServerDisplayName(_account->url().host());
        testQuorralConnect();
        return;
    }
    // The empty argument leaves the address field as it is; the browser login passes its address
    // instead.
    fetchUserRecord({});
}

void AccountWizardController::fetchUserRecord(const QString &serverUrlAfterBrowserLogin)
{
    auto *job = new JsonApiJob(_account, QStringLiteral("/ocs/v1.php/cloud/user"), this);
    connect(job, &JsonApiJob::jsonReceived, this, [this, job, serverUrlAfterBrowserLogin](const QJsonDocument &json, int statusCode) {
        // 100 is the OCS success code. Another code is logged and the setup goes on, since the
        // signed-in user can stand in for a missing record.
        if (statusCode != 100)
            qCWarning(lcAccountWizardController) << "Could not fetch username.";
        job->deleteLater();
        // Missing or mistyped members give empty objects, so an unexpected answer ends as an empty
        // id and is handled by the fallback below.
        const QJsonObject data = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
        QString id = data.value(QStringLiteral("id")).toString();
        // Without the user record the user who signed in is the account's user: the WebDAV
        // paths are named after it, and an empty one would check and create the wrong folder.
        if (id.isEmpty() && _account->credentials())
            id = _account->credentials()->user();
        const QString displayName = data.value(QStringLiteral("display-name")).toString();
        // Has to come before the two calls below: the avatar is requested for this user, and the
        // WebDAV test relies on the paths named after it.
        _account->setDavUser(id);
        _account->setDavDisplayName(displayName);
        setUserDisplayName(displayName.isEmpty() ? id : displayName);
        if (!serverUrlAfterBrowserLogin.isEmpty())
            setServerUrl(serverUrlAfterBrowserLogin);
        // Removes the picture of a previous sign-in. The new one is loaded alongside the WebDAV
        // test, and a failed or slow download does not hold up the setup.
        setAvatarUrl({});
        fetchUserAvatar();
        testQuorralConnect();
    });
    job->start();
}

void AccountWizardController::fetchUserAvatar()
{
    if (!_account || _account->davUser().isEmpty() || _account->isPublicShareLink())
        return;
    auto *job = new AvatarJob(_account, _account->davUser(), Theme::instance()->isHidpi() ? 160 : 80, this);
    job->setTimeout(20000);
    connect(job, &AvatarJob::avatarPixmap, this, [this](const QImage &image) {
        if (image.isNull() || !_account)
            return;
        // The account gets the picture as received; the circular version is made for the page.
        _account->setAvatar(image);
        const QImage circular = AvatarJob::makeCircularAvatar(image);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        circular.save(&buffer, "PNG");
        // The image is handed over inside the URL itself, so the page can show it without a file
        // or another request.
        setAvatarUrl(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64()));
    });
    job->start();
}

// Asks for a single property of the root folder with the new credentials: if the server answers,
// the sign-in works. This is the gate to completeAuthentication() for both sign-in methods.
void AccountWizardController::testQuorralConnect()
{
    auto *job = new PropfindJob(_account, QStringLiteral("/"), this);
    job->setIgnoreCredentialFailure(true);
    // Redirects are left to slotAuthError(), which can tell a moved server from a wrong address
    // and correct the account's URL.
    job->setFollowRedirects(false);
    job->setProperties({DavProperty::lastModified});
    connect(job, &PropfindJob::result, this, &AccountWizardController::completeAuthentication);
    connect(job, &PropfindJob::finishedWithError, this, &AccountWizardController::slotAuthError);
    job->start();
}

// Sorts out why the authenticated request failed. Two cases are not failures: a missing root
// folder, and a redirect that shows the server's right address. The others end with a message on a
// sign-in page.
void AccountWizardController::slotAuthError(QNetworkReply *reply)
{
    if (!reply) {
        setBusy(false);
        setErrorText(tr("There was an invalid response to an authenticated WebDAV request"));
        return;
    }
    QString message;
    const QUrl redirection = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (redirection.isEmpty()) {
        // The server let the user in but has no such folder. The credentials have proved
        // themselves, so the setup goes on.
        if (reply->error() == QNetworkReply::ContentNotFoundError) {
            completeAuthentication();
            return;
        }
        if (reply->error() == QNetworkReply::NoError) {
            message = tr("There was an invalid response to an authenticated WebDAV request");
        } else if (_account->credentials() && !_account->credentials()->stillValid(reply)) {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status == 401 && _currentStep == BasicAuthStep) {
                // The password page: what was typed is what the server refused.
                message = _publicShareSetup ? tr("The password is wrong.") : tr("The username or password is wrong.");
            } else {
                message = tr("Access forbidden by server. To verify that you have proper access, open the service in your browser.");
            }
        } else if (auto *job = qobject_cast<PropfindJob *>(sender())) {
            message = job->errorStringParsingBody();
        }
    } else {
        // A redirect target may be relative, so it is resolved against the request's address
        // before it is compared.
        const QUrl target = reply->url().resolved(redirection);
        const QString davPath = _account->davPath();
        const QString suffix = QLatin1Char('/') + (davPath.startsWith(QLatin1Char('/')) ? davPath.mid(1) : davPath);
        QString path = target.path();
        // Works with and without the final slash. For a davPath of "/dav/anna/", the targets
        // "/cloud/dav/anna/" and "/cloud/dav/anna" both leave "/cloud" as the server's path.
        const QString ending = path.endsWith(QLatin1Char('/')) ? suffix : suffix.chopped(1);
        if (path.endsWith(ending) && isSafeAccountUrlChange(target)) {
            path.chop(ending.size());
            QUrl corrected = target;
            corrected.setPath(path);
            qCInfo(lcAccountWizardController) << "The authenticated request was redirected, the account URL becomes" << corrected.toString();
            _account->setUrl(corrected);
            // Runs the same test again at the corrected address, which then decides between
            // success and failure.
            testQuorralConnect();
            return;
        }
        message = tr("The authenticated request to the server was redirected to \"%1\". The URL is bad, the server is misconfigured.")
                      .arg(Utility::escape(target.toString()));
    }
    setBusy(false);
    // The message needs a page that shows sign-in errors; from steps other than the two sign-in
    // pages, the browser page is opened for it.
    if (_currentStep != BrowserAuthStep && _currentStep != BasicAuthStep)
        setCurrentStep(BrowserAuthStep);
    setErrorText(message);
}

void AccountWizardController::completeAuthentication()
{
    // finish() returns while busy, and it may be called from here.
    setBusy(false);
    setAuthStatusText(tr("Account connected."));
    // The folder has to be set before the sync options open, because arriving there prompts for
    // one unless it is already confirmed.
    initialiseLocalSyncFolder();
    fetchRootFolderSize();
    // File Provider's virtual files need no local folder, hence no options.
    setNeedsSyncOptions(!(canUseVirtualFiles() && isUsingFileProvider()));
    if (!_needsSyncOptions) {
        finish();
        return;
    }
    // With a forced server and a configured folder there is nothing left to ask, so the options
    // page is skipped and finish() runs from the event loop.
    if (Theme::instance()->forceOverrideServerUrl() && !ConfigFile().overrideLocalDir().isEmpty()) {
        QTimer::singleShot(0, this, &AccountWizardController::finish);
        return;
    }
    setCurrentStep(SyncOptionsStep);
    const Theme *theme = Theme::instance();
    // This is the negation of canUseClassicSync(), written inside out: openSelectiveSync() would
    // refuse where classic sync is ruled out.
    if (theme->wizardSelectiveSyncDefaultNothing() && !(theme->enforceVirtualFilesSyncFolder() && canUseVirtualFiles())) {
        // "/" leaves out the whole tree. It is set before the dialog is created, which takes this
        // list as its starting selection.
        _selectiveSyncBlockList = {QStringLiteral("/")};
        QTimer::singleShot(0, this, &AccountWizardController::openSelectiveSync);
    }
}

// --- sync options --------------------------------------------------------------------------------

QUrl AccountWizardController::localFolderServerUrl() const
{
    if (!_account)
        return {};
    QUrl url = _account->url();
    // With the user name in it, two accounts on the same server give different URLs.
    url.setUserName(_account->credentials() ? _account->credentials()->user() : QString());
    return url;
}

void AccountWizardController::initialiseLocalSyncFolder()
{
    const QString overrideDirectory = ConfigFile().overrideLocalDir();
    _localSyncFolderFromOverride = !overrideDirectory.isEmpty();
    QString folder;
    if (!overrideDirectory.isEmpty())
        folder = FolderMan::instance()->findGoodPathForNewSyncFolder(overrideDirectory, localFolderServerUrl(), FolderMan::AcceptExistingPath);
    // Without a configured folder the path becomes empty and unconfirmed, unless one was confirmed
    // earlier: the confirmation is not taken back.
    setLocalSyncFolder(folder, !overrideDirectory.isEmpty());
}

void AccountWizardController::fetchRootFolderSize()
{
    if (!_account)
        return;
    auto *job = new PropfindJob(_account, _remoteFolder, this);
    job->setProperties({DavProperty::size});
    connect(job, &PropfindJob::result, this, [this](const QVariantMap &values) {
        const QVariant value = values.value(DavProperty::size.key());
        bool ok = false;
        // The size may arrive as text in floating-point form. "1.5e9" is no valid integer and is
        // read through double as 1500000000; text that is no number at all leaves the size
        // unknown.
        qint64 size = value.toLongLong(&ok);
        if (!ok) {
            const double floating = value.toDouble(&ok);
            if (!ok)
                return;
            size = qint64(floating);
        }
        if (size < 0)
            return;
        _rootFolderSize = size;
        setSyncEverythingDescription(tr("Will require %1 of storage").arg(Utility::octetsToString(size)));
        // The space needed has just become known, so a folder accepted before may now turn out too
        // small.
        validateLocalSyncFolder();
    });
    connect(job, &PropfindJob::finishedWithError, this, [this] {
        // -1 means unknown and switches off the space check instead of failing it.
        _rootFolderSize = -1;
        setSyncEverythingDescription({});
        validateLocalSyncFolder();
    });
    job->start();
}

void AccountWizardController::setLocalSyncFolder(const QString &path, bool confirmed)
{
    const QString folder = QDir::fromNativeSeparators(path);
    // Once confirmed, the folder stays confirmed; passing false later does not undo it.
    const bool newConfirmed = confirmed || _localSyncFolderConfirmed;
    if (folder != _localSyncFolder || newConfirmed != _localSyncFolderConfirmed) {
        _localSyncFolder = folder;
        _localSyncFolderConfirmed = newConfirmed;
        Q_EMIT localSyncFolderChanged();
    }
    // Runs for an unchanged path too, since free space or the folder's contents may be different
    // by now.
    validateLocalSyncFolder();
}

qint64 AccountWizardController::availableLocalSpace() const
{
    if (_localSyncFolder.isEmpty())
        return -1;
    const QString folder = FolderDefinition::prepareLocalPath(_localSyncFolder);
    const QString home = Utility::getRealHomeDirectory();
    QString measured = folder;
    // A folder that does not exist yet has no storage of its own to measure, so the home
    // directory's is used if the path contains it: for "/home/anna/Sync/" that is "/home/anna".
    if (!QFileInfo::exists(folder) && folder.contains(home))
        measured = home;
    const QStorageInfo storage(QDir::toNativeSeparators(measured));
    return storage.isValid() ? storage.bytesAvailable() : -1;
}

// Returns -1 where no amount is known or needed, and the caller then skips the space check.
// Virtual files are downloaded when opened, so they ask for no space up front.
qint64 AccountWizardController::requiredLocalSpace() const
{
    switch (_syncMode) {
    case SyncEverything:
        return _rootFolderSize;
    case SelectiveSync:
        return _selectiveSyncEstimatedSize;
    case VirtualFiles:
        break;
    }
    return -1;
}

// Recomputes free space, error text and validity together and signals what changed. canFinish() is
// read before and after, so its signal is sent just when the answer flips.
void AccountWizardController::validateLocalSyncFolder()
{
    const bool couldFinish = canFinish();
    QString freeSpace;
    if (localSyncFolderRequired()) {
        const qint64 available = availableLocalSpace();
        //: %1 gets replaced with the size and a matching unit. Example: 3 MB or 5 GB
        if (available >= 0)
            freeSpace = tr("%1 free space").arg(Utility::octetsToString(available));
    }
    QString error = FolderMan::instance()->checkPathValidityForNewFolder(_localSyncFolder, localFolderServerUrl()).second;
    // If the mode needs no local folder, this stays true whatever the path check reported.
    bool valid = true;
    if (localSyncFolderRequired()) {
        const qint64 required = requiredLocalSpace();
        const qint64 available = availableLocalSpace();
        // Space that is just enough is refused as well: 5 GB free for 5 GB of files is an error,
        // so the disk is not filled to the last byte.
        if (error.isEmpty() && required >= 0 && available >= 0 && available <= required)
            error = tr("There isn't enough free space in the local folder!");
        // While the first folder dialog is open, the user is answering the very question the error
        // would raise. The text is held back, yet the folder does not count as valid.
        if (_localSyncFolderDialogOpen)
            error.clear();
        if (!_localSyncFolderConfirmed) {
            if (!_localSyncFolderDialogOpen)
                error = tr("Please choose a local sync folder.");
        } else if (!_localSyncFolderFromOverride && error.isEmpty() && hasVisibleEntries(_localSyncFolder)) {
            // Syncing into a folder with files in it would mix them with the server's. A folder
            // set by the configuration is exempt.
            error = tr("Please choose an empty local sync folder.");
        }
        valid = !_localSyncFolderDialogOpen && error.isEmpty();
    }
    if (_localSyncFolderFreeSpace != freeSpace) {
        _localSyncFolderFreeSpace = freeSpace;
        Q_EMIT localSyncFolderFreeSpaceChanged();
    }
    if (_localSyncFolderError != error) {
        _localSyncFolderError = error;
        Q_EMIT localSyncFolderErrorChanged();
    }
    _localSyncFolderValid = valid;
    if (couldFinish != canFinish())
        Q_EMIT canFinishChanged();
}

void AccountWizardController::setSyncMode(int mode)
{
    if (mode < 0 || mode > 2 || mode == _syncMode)
        return;
    const auto newMode = SyncMode(mode);
    // The condition picks the rule for the requested mode: virtual files have to be available, and
    // the two classic modes have to be allowed.
    if (newMode == VirtualFiles ? !canUseVirtualFiles() : !canUseClassicSync())
        return;
    const bool couldFinish = canFinish();
    const bool folderWasRequired = localSyncFolderRequired();
    _syncMode = newMode;
    Q_EMIT syncModeChanged();
    if (folderWasRequired != localSyncFolderRequired())
        Q_EMIT localSyncFolderRequiredChanged();
    validateLocalSyncFolder();
    // validateLocalSyncFolder() takes its own "before" value after the mode has already changed,
    // so it misses a flip caused by the mode itself. The value saved above covers that.
    if (couldFinish != canFinish())
        Q_EMIT canFinishChanged();
    promptForInitialLocalSyncFolderIfNeeded();
}

void AccountWizardController::promptForInitialLocalSyncFolderIfNeeded()
{
    if (_initialLocalSyncFolderPrompted || _localSyncFolderConfirmed || _currentStep != SyncOptionsStep || !localSyncFolderRequired())
        return;
    // Set when the prompt is scheduled, not when it is shown, so a second trigger before the timer
    // fires does not queue another dialog. The prompt comes once per controller.
    _initialLocalSyncFolderPrompted = true;
    QTimer::singleShot(0, this, &AccountWizardController::runInitialLocalSyncFolderPrompt);
}

void AccountWizardController::runInitialLocalSyncFolderPrompt()
{
    // Checked again because step, mode or folder can change between the scheduling and this call.
    if (_currentStep != SyncOptionsStep || _localSyncFolderConfirmed || !localSyncFolderRequired())
        return;
    // A modal dialog runs its own event loop, so the size request may finish and validate the
    // folder while it is open. The flag suppresses the error during that time.
    _localSyncFolderDialogOpen = true;
    validateLocalSyncFolder();
    const QString chosen = openLocalSyncFolderDialog(true);
    // Has to be cleared before validation; if the user cancelled, it is this validation that
    // brings up the request to choose a folder.
    _localSyncFolderDialogOpen = false;
    if (!chosen.isEmpty())
        setLocalSyncFolder(chosen, true);
    else
        validateLocalSyncFolder();
}

void AccountWizardController::chooseLocalSyncFolder()
{
    const QString chosen = openLocalSyncFolderDialog(false);
    if (chosen.isEmpty())
        return;
    // A folder picked by hand loses the exemption of a configured one and has to be empty.
    _localSyncFolderFromOverride = false;
    setLocalSyncFolder(chosen, true);
}

QString AccountWizardController::openLocalSyncFolderDialog(bool initialPrompt) const
{
    const QString home = Utility::getRealHomeDirectory();
    const QString start = initialPrompt || _localSyncFolder.isEmpty() ? home : _localSyncFolder;
    if (_folderChooser)
        return _folderChooser(start, initialPrompt);
    return QFileDialog::getExistingDirectory(nullptr, tr("Local Sync Folder"), start, QFileDialog::ShowDirsOnly);
}

void AccountWizardController::openSelectiveSync()
{
    if (!_account || !canUseClassicSync())
        return;
    // Mode, list and estimate are remembered by value so that rejecting the dialog restores the
    // state from before it opened.
    const SyncMode previousMode = _syncMode;
    const QStringList previousBlockList = _selectiveSyncBlockList;
    const qint64 previousEstimate = _selectiveSyncEstimatedSize;
    setSyncMode(SelectiveSync);
    if (!_selectiveSyncDialog) {
        auto *dialog = new SelectiveSyncDialog(_account, _remoteFolder, _selectiveSyncBlockList, nullptr, Qt::Dialog | Qt::FramelessWindowHint);
        _selectiveSyncDialog = dialog;
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::ApplicationModal);
        connect(dialog, &QDialog::finished, this, [this, dialog, previousMode, previousBlockList, previousEstimate](int result) {
            // Closed, the dialog deletes itself once control returns to the event loop: it is no
            // longer alive, and opening it again before then makes a new one (reopening this one
            // would show a dialog that vanishes unanswered, with the remembered values of the
            // earlier opening).
            if (_selectiveSyncDialog == dialog)
                _selectiveSyncDialog.clear();
            if (result == QDialog::Accepted) {
                _selectiveSyncBlockList = dialog->createBlackList();
                _selectiveSyncEstimatedSize = dialog->estimatedSize();
                // If nothing was left out, the choice amounts to syncing everything, and the mode
                // says so.
                setSyncMode(_selectiveSyncBlockList.isEmpty() ? SyncEverything : SelectiveSync);
            } else {
                _selectiveSyncBlockList = previousBlockList;
                _selectiveSyncEstimatedSize = previousEstimate;
                setSyncMode(previousMode);
            }
            // setSyncMode() returns early when the mode stays the same, but the estimated size may
            // have changed, and with it the space needed.
            validateLocalSyncFolder();
        });
    }
    _selectiveSyncDialog->open();
}

void AccountWizardController::openAdvancedOptions()
{
    if (hasAdvancedOptions())
        Q_EMIT advancedOptionsRequested();
}

void AccountWizardController::setAskBeforeLargeFolders(bool ask)
{
    if (_askBeforeLargeFolders == ask)
        return;
    _askBeforeLargeFolders = ask;
    Q_EMIT askBeforeLargeFoldersChanged();
}

void AccountWizardController::setLargeFolderThresholdMb(int mb)
{
    const int value = qMax(mb, 0);
    if (_largeFolderThresholdMb == value)
        return;
    _largeFolderThresholdMb = value;
    Q_EMIT largeFolderThresholdMbChanged();
}

void AccountWizardController::setAskBeforeExternalStorage(bool ask)
{
    if (_askBeforeExternalStorage == ask)
        return;
    _askBeforeExternalStorage = ask;
    Q_EMIT askBeforeExternalStorageChanged();
}

// --- completion ----------------------------------------------------------------------------------

QString AccountWizardController::sanitizedRemoteFolderEntityPath() const
{
    if (!_account)
        return {};
    const auto trimSlashes = [](QString text) {
        while (text.startsWith(QLatin1Char('/')))
            text.remove(0, 1);
        while (text.endsWith(QLatin1Char('/')))
            text.chop(1);
        return text;
    };
    // For "/dav/anna/" and "/Docs/" this gives "dav/anna/Docs". A remote folder of "/" trims to
    // nothing and leaves "dav/anna/".
    return trimSlashes(_account->davPath()) + QLatin1Char('/') + trimSlashes(_remoteFolder);
}

void AccountWizardController::finish()
{
    if (_busy)
        return;
    if (!_account) {
        Q_EMIT finished(0);
        return;
    }
    // Without a local folder there is no folder pair to set up, so the remote folder is not
    // checked either and the account is registered directly.
    if (!localSyncFolderRequired()) {
        completeRemoteFolderCheck();
        return;
    }
    // The folder may have been filled, or the disk used up, since it was last checked.
    validateLocalSyncFolder();
    if (!_localSyncFolderValid)
        return;
    if (!ensureLocalSyncFolder())
        return;
    // These limits apply when new folders are synced without a selection; in the other modes the
    // saved settings are left alone.
    if (_syncMode == SyncEverything) {
        const ConfigFile config;
        config.setNewBigFolderSizeLimit(_askBeforeLargeFolders, _largeFolderThresholdMb);
        config.setConfirmExternalStorage(_askBeforeExternalStorage);
    }
    startRemoteFolderCheck();
}

bool AccountWizardController::ensureLocalSyncFolder()
{
    const QString path = FolderDefinition::prepareLocalPath(_localSyncFolder);
    QDir dir(path);
    if (!dir.exists()) {
        qCInfo(lcAccountWizardController) << "Creating local sync folder" << path;
        // mkpath(".") creates the directory itself along with missing parents.
        if (!dir.mkpath(QStringLiteral("."))) {
            setErrorText(tr("Could not create local folder %1").arg(Utility::escape(QDir::toNativeSeparators(path))));
            return false;
        }
    }
    FileSystem::setFolderMinimumPermissions(path);
    Utility::setupFavLink(path);
    return true;
}

void AccountWizardController::startRemoteFolderCheck()
{
    setBusy(true);
    setErrorText({});
    setAuthStatusText(tr("Checking remote folder") + ellipsis);
    auto *job = new EntityExistsJob(_account, sanitizedRemoteFolderEntityPath(), this);
    connect(job, &EntityExistsJob::exists, this, &AccountWizardController::slotRemoteFolderExists);
    job->start();
}

void AccountWizardController::slotRemoteFolderExists(QNetworkReply *reply)
{
    auto *job = qobject_cast<EntityExistsJob *>(sender());
    // Not found leads to creating the folder, success to registration. What remains, a null reply
    // included, is reported as an error and ends the attempt.
    if (reply && reply->error() == QNetworkReply::ContentNotFoundError) {
        if (!_remoteFolder.isEmpty()) {
            createRemoteFolder();
        } else {
            setBusy(false);
            setErrorText(tr("No remote folder specified!"));
        }
        return;
    }
    if (reply && reply->error() == QNetworkReply::NoError) {
        completeRemoteFolderCheck();
        return;
    }
    setBusy(false);
    setErrorText(tr("Error: %1").arg(job ? job->errorString() : QString()));
}

void AccountWizardController::createRemoteFolder()
{
    setAuthStatusText(tr("Creating remote folder") + ellipsis);
    // This job is given the remote folder itself, whereas the existence check was given a path
    // with the WebDAV path in front.
    auto *job = new MkColJob(_account, _remoteFolder, this);
    connect(job, &MkColJob::finishedWithError, this, &AccountWizardController::slotCreateRemoteFolderFinished);
    connect(job, &MkColJob::finishedWithoutError, this, &AccountWizardController::completeRemoteFolderCheck);
    job->start();
}

void AccountWizardController::slotCreateRemoteFolderFinished(QNetworkReply *reply)
{
    const auto error = reply ? reply->error() : QNetworkReply::UnknownNetworkError;
    const int status = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    // A 2xx status means that the folder was made, even though the reply came in through the error
    // signal.
    if (status >= 200 && status <= 299) {
        completeRemoteFolderCheck();
        return;
    }
    setBusy(false);
    // A status of 0 means that no HTTP answer arrived, so the network error is the one worth
    // reporting.
    if (status >= 1)
        setErrorText(tr("The folder creation resulted in HTTP error code %1").arg(status));
    else if (error == QNetworkReply::OperationCanceledError)
        setErrorText(tr("The remote folder creation failed because the provided credentials are wrong. Please go back and check your credentials."));
    else
        setErrorText(tr("Remote folder %1 creation failed with error <tt>%2</tt>.").arg(Utility::escape(_remoteFolder)).arg(int(error)));
}

AccountState *AccountWizardController::applyAccountChanges()
{
    AccountState *state = AccountManager::instance()->addAccount(_account);
    AccountManager::instance()->saveAccount(_account);
    return state;
}

bool AccountWizardController::createSyncFolder(AccountState *accountState)
{
    if (!accountState) {
        setErrorText(tr("Account setup failed while creating the sync folder."));
        return false;
    }
    FolderDefinition definition;
    definition.localPath = FolderDefinition::prepareLocalPath(_localSyncFolder);
    definition.targetPath = FolderDefinition::prepareTargetPath(_remoteFolder);
    definition.ignoreHiddenFiles = FolderMan::instance()->ignoreHiddenFiles();
    const bool virtualFiles = _syncMode == VirtualFiles;
    if (virtualFiles)
        definition.virtualFilesMode = bestAvailableVfsMode();

    FolderMan *folderMan = FolderMan::instance();
    folderMan->setSyncEnabled(false);
    Folder *folder = folderMan->addFolder(accountState, definition);
    // Switched back on before the result is tested, so that a failed addition does not leave
    // syncing off for the other folders.
    folderMan->setSyncEnabled(true);
    if (!folder) {
        setErrorText(tr("Could not create the sync folder."));
        return false;
    }
    // Placeholders for everything, downloaded when opened; nothing is left out.
    if (virtualFiles)
        folder->setRootPinState(PinState::OnlineOnly);
    // A selection made before switching to virtual files is not written for them. A failed write
    // here or below is logged and does not undo the folder.
    if (!folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList,
                                                  virtualFiles ? QStringList() : _selectiveSyncBlockList))
        qCWarning(lcAccountWizardController) << "Could not write the block list of" << definition.localPath;
    // "/" approves the whole tree in advance. The list stays empty just when everything is synced
    // and at least one of the two questions is switched on, so that such folders are still asked
    // about.
    QStringList allowList;
    if (_syncMode != SyncEverything || (!_askBeforeLargeFolders && !_askBeforeExternalStorage))
        allowList = {QStringLiteral("/")};
    if (!folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, allowList))
        qCWarning(lcAccountWizardController) << "Could not write the allow list of" << definition.localPath;
    // Scheduled last, after the pin state and both lists have been written.
    folderMan->scheduleAllFolders();
    return true;
}

void AccountWizardController::completeRemoteFolderCheck()
{
    AccountState *state = applyAccountChanges();
    // The account has to be registered first because the folder is added to its state. If the
    // folder fails, the registration is taken back, while `_account` is kept so that the user can
    // correct the folder and try again.
    if (localSyncFolderRequired() && !createSyncFolder(state)) {
        if (state)
            AccountManager::instance()->removeAccountState(state);
        setBusy(false);
        return;
    }
    // The finished account now belongs to the AccountManager. The controller moves on to a fresh
    // one, so later calls cannot alter the registered account.
    _account = AccountManager::createAccount();
    setBusy(false);
    clearOneShotOverrides();
    setCurrentStep(CompletedStep);
    Q_EMIT finished(1);
}

// Registers the account without a sync folder. Local folder, remote folder and sync mode are not
// looked at.
void AccountWizardController::skipFolderConfiguration()
{
    if (!_account) {
        Q_EMIT finished(0);
        return;
    }
    AccountManager::instance()->addAccount(_account);
    AccountManager::instance()->saveAccount(_account);
    _account = AccountManager::createAccount();
    clearOneShotOverrides();
    setCurrentStep(CompletedStep);
    Q_EMIT finished(1);
}

// The configured server and folder apply to a single setup. Removing them after success keeps the
// next one from being forced to the same values; a cancelled setup leaves them in place.
void AccountWizardController::clearOneShotOverrides()
{
    const ConfigFile config;
    config.setOverrideServerUrl({});
    config.setOverrideLocalDir({});
}

} // namespace Vyn
