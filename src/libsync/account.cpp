/*
 * Keeps the state of one server account and carries its network traffic. Account is a thin front
 * over AccountPrivate, which holds the fields; create() sets the weak self pointer that
 * sharedFromThis() and the user status connector depend on. Ordinary requests end in
 * sendRawRequestThrough(), which applies the account's rules on origin, client certificate and
 * redirects, while file transfers try libcurl first and fall back to a small pool of Qt managers
 * sharing one cookie jar. A replaced manager lives on until the replies it carries have ended. New
 * capabilities start or stop push notifications, and app passwords travel to and from the system
 * keychain asynchronously.
 */
#include "account.h"

#include <QAuthenticator>
#include <QCoreApplication>

#include "abstractsslerrorhandler.h"
#include "accessmanager.h"
#include "capabilities.h"
#include "clientsideencryption.h"
#include "configfile.h"
#include "cookiejar.h"
#include "curltransfers.h"
#include "creds/abstractcredentials.h"
#include "directeditor.h"
#include "jsonapijob.h"
#include "networkerrortext.h"
#include "ocsuserstatusconnector.h"
#include "pushnotifications.h"
#include "simplenetworkjob.h"

#include "csync/syncjournaldb.h"
#include "csync/syncjournalfilerecord.h"
#include "csync/utility.h"

#include <qt6keychain/keychain.h>

#include <QDir>
#include <QHstsPolicy>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslError>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <utility>

namespace Vyn {

namespace {
    Q_LOGGING_CATEGORY(lcAccount, "holvane.sync.account", QtInfoMsg)

    int effectivePort(const QUrl &url)
    {
        // An explicit port wins; otherwise the scheme's default fills in. An https address without
        // a port and one with port 443 both give 443, so isOwnOrigin() sees them as equal.
        if (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("wss"))
            return url.port(443);
        if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("ws"))
            return url.port(80);
        // Other schemes have no known default: without an explicit port they give -1.
        return url.port(-1);
    }

    /// The requests of one network access manager that may still be under way. Clearing the
    /// manager's caches ends its worker thread, and with it every request still running, whose
    /// reply would then never finish: the caches are cleared once these have ended.
    class RepliesUnderWay : public QObject
    {
    public:
        // The tracker is found by its object name among the manager's direct children and made on
        // first use, so a manager gets one tracker, which is deleted along with it. The
        // static_cast relies on no other child bearing this name.
        static RepliesUnderWay *of(QNetworkAccessManager *manager)
        {
            const auto name = QStringLiteral("vyn-replies-under-way");
            if (auto *found = manager->findChild<QObject *>(name, Qt::FindDirectChildrenOnly))
                return static_cast<RepliesUnderWay *>(found);
            auto *created = new RepliesUnderWay(manager);
            created->setObjectName(name);
            return created;
        }

        // Pruning on each addition keeps the list from growing with replies that ended long ago.
        void add(QNetworkReply *reply)
        {
            prune();
            replies.append(reply);
        }

        /// The replies still running.
        QList<QNetworkReply *> running()
        {
            prune();
            QList<QNetworkReply *> result;
            for (const auto &reply : std::as_const(replies))
                result.append(reply.data());
            return result;
        }

    private:
        using QObject::QObject;

        void prune()
        {
            // A QPointer turns null when its reply is deleted elsewhere, so a reply its receiver
            // destroyed early counts as ended, just like one that has finished but still exists.
            replies.removeIf([](const QPointer<QNetworkReply> &reply) { return !reply || reply->isFinished(); });
        }

        QList<QPointer<QNetworkReply>> replies;
    };
}

// Members are destroyed in reverse order of declaration, so moving a field changes the teardown:
// the libcurl transfers go before the transfer managers, these before the account's own manager,
// and the credentials after all of them.
class AccountPrivate
{
public:
    explicit AccountPrivate(Account *q)
        : q(q)
    {
    }

    // Takes ownership of the manager and gives it a fresh, empty cookie jar. A caller that wants
    // to keep the old cookies or proxy has to put them back afterwards.
    void setupNetworkAccessManager(QNetworkAccessManager *manager);
    void connectNetworkAccessManager(QNetworkAccessManager *manager);
    QNetworkReply *sendRawRequestThrough(QNetworkAccessManager *manager, const QByteArray &verb, const QUrl &url, QNetworkRequest req,
                                         QIODevice *data);
    /// The account's rules for a request to @p url: no credentials beyond its own origin, its
    /// client certificate, redirects checked by followRedirects() unless the caller chose a
    /// policy (then false is returned).
    bool applyRequestRules(const QUrl &url, QNetworkRequest &req);
    /// Lets @p reply follow a redirect within the account's origin, or anywhere when it carries
    /// no credentials; never from https to anything else.
    void followRedirects(QNetworkReply *reply, bool carriesCredentials);
    // Returns null when libcurl cannot carry the request. The data has not been touched by then,
    // so the caller can still send it through Qt.
    QNetworkReply *sendThroughCurl(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QIODevice *data);
    void setupUserStatusConnector();
    void onPushNotificationsLost(bool authenticationFailed);

    Account *const q;
    // Weak on purpose: a strong pointer held by the account to itself would keep it alive for
    // ever.
    QWeakPointer<Account> _sharedThis;

    QString _id;
    QUrl _url;
    QString _davUser;
    QString _davDisplayName;
    QString _serverVersion;
    QColor _serverColor;
    QColor _serverTextColor;
    bool _serverHasValidSubscription = false;
    UpdateChannel _enterpriseUpdateChannel;
    QByteArray _encryptionCertificateFingerprint;
    QString _fileProviderDomainIdentifier;
    bool _skipE2eeMetadataChecksumValidation = false;
    QByteArray _lastRootETag;
    QImage _avatarImg;
    // Both quota values start at -1, so a first report of zero bytes still counts as a change and
    // is signalled.
    qint64 _quotaUsed = -1;
    qint64 _quotaAvailable = -1;
    bool _isPublicShareLink = false;
    QUrl _publicShareLinkUrl;
    bool _isRemoteWipeRequested = false;

    std::unique_ptr<AbstractCredentials> _credentials;
    QVariantMap _settingsMap;
    // The password last handed to the keychain, remembered so that the same one is not written
    // again. It is cleared when the write fails or the password is to be deleted.
    QString _writtenAppPassword;
    // True from the start of a keychain read until its last key has answered. While it is set,
    // further reads are dropped and deletions wait.
    bool _appPasswordReadPending = false;
    /// A deletion asked for while a read was pending: runs once the read has answered.
    bool _appPasswordDeletionPending = false;

    // Shared with callers of sharedNetworkAccessManager(): one that still holds it keeps a
    // replaced manager alive until it lets go.
    QSharedPointer<QNetworkAccessManager> _networkAccessManager;
    /// The transfer managers besides the account's own (declared after it: they go first).
    QList<QSharedPointer<QNetworkAccessManager>> _transferAccessManagers;
    // Counts the account's own manager too: 3 means that one plus two in _transferAccessManagers.
    int _transferAccessManagerCount = 3;
    // A position in the ring of managers, where 0 is the account's own and n is entry n - 1 of
    // _transferAccessManagers.
    int _nextTransferAccessManager = 0;
    QSslConfiguration _sslConfiguration;
    // Tells a configuration that was set from the default-constructed one, so
    // getOrCreateSslConfig() fills it in just once.
    bool _hasSslConfiguration = false;
    std::unique_ptr<AbstractSslErrorHandler> _sslErrorHandler;
    QList<QSslCertificate> _approvedCerts;
    // Certificates the user refused. They are not asked about again until
    // resetRejectedCertificates() empties the list.
    QList<QSslCertificate> _rejectedCertificates;
    QSslCipher _sessionCipher;
    QByteArray _sessionTicket;
    QList<QSslCertificate> _peerCertificateChain;
    bool _http2Supported = false;
    /// File transfers through libcurl (made on first use).
    std::unique_ptr<CurlTransfers> _curlTransfers;
    /// libcurl refused the server's TLS certificate once: transfers go through Qt's layer.
    bool _curlRefusedTls = false;

    QNetworkProxy::ProxyType _proxyType = QNetworkProxy::DefaultProxy;
    QString _proxyHostName;
    int _proxyPort = 0;
    bool _proxyNeedsAuth = false;
    QString _proxyUser;
    QString _proxyPassword;
    Account::AccountNetworkTransferLimitSetting _uploadLimitSetting = Account::AccountNetworkTransferLimitSetting::NoLimit;
    Account::AccountNetworkTransferLimitSetting _downloadLimitSetting = Account::AccountNetworkTransferLimitSetting::NoLimit;
    unsigned int _uploadLimit = 0;
    unsigned int _downloadLimit = 0;

    Capabilities _capabilities;
    QString _lastDirectEditingETag;
    // Created with the account as its argument in the constructor and never replaced, so it is
    // there for the whole life of the account.
    ClientSideEncryption *_e2e = nullptr;
    bool _e2eEncryptionKeysGenerationAllowed = false;
    bool _e2eAskUserForMnemonic = false;
    // Null while there is no push connection; otherwise connected or still connecting.
    // trySetupPushNotifications() uses this to avoid a second one.
    PushNotifications *_pushNotifications = nullptr;
    int _pushReconnectInterval = 20 * 1000;
    // Set while a reconnect timer runs, so that several losses in a row start a single timer.
    bool _pushReconnectPending = false;
    QSharedPointer<UserStatusConnector> _userStatusConnector;
};

Account::Account(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<AccountPrivate>(this))
{
    // Both spellings are registered so that the type is found by name whether a signature writes
    // it with or without the namespace.
    qRegisterMetaType<AccountPtr>("AccountPtr");
    qRegisterMetaType<AccountPtr>("Vyn::AccountPtr");
    d->_e2e = new ClientSideEncryption(this);
    // Refused credentials make the account report its stored app password, so that the remote
    // wipe can ask the server whether this device is to be wiped.
    connect(this, &Account::invalidCredentials, this, &Account::retrieveAppPassword);
}

Account::~Account() = default;

// The order matters: the user status connector is built from sharedFromThis(), which gives null
// until the weak pointer has been set. Neither step can move into the constructor, since no shared
// pointer exists at that time.
AccountPtr Account::create()
{
    AccountPtr account(new Account);
    account->d->_sharedThis = account.toWeakRef();
    account->d->setupUserStatusConnector();
    return account;
}

// Null for an account not made through create(), and also once the last strong pointer has gone,
// for example while the destructor runs.
AccountPtr Account::sharedFromThis()
{
    return d->_sharedThis.toStrongRef();
}

QString Account::id() const
{
    return d->_id;
}

void Account::setId(const QString &id)
{
    d->_id = id;
}

QUrl Account::url() const
{
    return d->_url;
}

QString Account::davUser() const
{
    return d->_davUser;
}

QString Account::davDisplayName() const
{
    return d->_davDisplayName;
}

QString Account::serverVersion() const
{
    return d->_serverVersion;
}

bool Account::isPublicShareLink() const
{
    return d->_isPublicShareLink;
}

void Account::setIsPublicShareLink(bool publicShareLink)
{
    d->_isPublicShareLink = publicShareLink;
}

QUrl Account::publicShareLinkUrl() const
{
    return d->_publicShareLinkUrl;
}

void Account::setPublicShareLinkUrl(const QUrl &url)
{
    d->_publicShareLinkUrl = url;
}

QImage Account::avatar() const
{
    return d->_avatarImg;
}

void Account::setServerColor(const QColor &color)
{
    d->_serverColor = color;
}

void Account::setServerTextColor(const QColor &color)
{
    d->_serverTextColor = color;
}

bool Account::serverHasValidSubscription() const
{
    return d->_serverHasValidSubscription;
}

void Account::setServerHasValidSubscription(bool valid)
{
    d->_serverHasValidSubscription = valid;
}

UpdateChannel Account::enterpriseUpdateChannel() const
{
    return d->_enterpriseUpdateChannel;
}

void Account::setEnterpriseUpdateChannel(const UpdateChannel &channel)
{
    d->_enterpriseUpdateChannel = channel;
}

QByteArray Account::encryptionCertificateFingerprint() const
{
    return d->_encryptionCertificateFingerprint;
}

void Account::setEncryptionCertificateFingerprint(const QByteArray &fingerprint)
{
    d->_encryptionCertificateFingerprint = fingerprint;
}

QString Account::fileProviderDomainIdentifier() const
{
    return d->_fileProviderDomainIdentifier;
}

void Account::setFileProviderDomainIdentifier(const QString &identifier)
{
    d->_fileProviderDomainIdentifier = identifier;
}

bool Account::skipE2eeMetadataChecksumValidation() const
{
    return d->_skipE2eeMetadataChecksumValidation;
}

void Account::setSkipE2eeMetadataChecksumValidation(bool skip)
{
    d->_skipE2eeMetadataChecksumValidation = skip;
}

QByteArray Account::lastRootETag() const
{
    return d->_lastRootETag;
}

void Account::setLastRootETag(const QByteArray &etag)
{
    d->_lastRootETag = etag;
}

// The account keeps ownership. The pointer must not be stored across setCredentials(), which
// schedules the old object for deletion.
AbstractCredentials *Account::credentials() const
{
    return d->_credentials.get();
}

QVariantMap Account::settingsMap() const
{
    return d->_settingsMap;
}

void Account::setSettingsMap(const QVariantMap &map)
{
    d->_settingsMap = map;
}

bool Account::isRemoteWipeRequested() const
{
    return d->_isRemoteWipeRequested;
}

void Account::setRemoteWipeRequested(bool requested)
{
    d->_isRemoteWipeRequested = requested;
}

// Includes the account's own manager, so it is one more than the number of extra managers that are
// made.
int Account::transferAccessManagerCount() const
{
    return d->_transferAccessManagerCount;
}

QList<QSslCertificate> Account::approvedCerts() const
{
    return d->_approvedCerts;
}

QSslCipher Account::sessionCipher() const
{
    return d->_sessionCipher;
}

void Account::setSessionCipher(const QSslCipher &cipher)
{
    d->_sessionCipher = cipher;
}

QByteArray Account::sessionTicket() const
{
    return d->_sessionTicket;
}

void Account::setSessionTicket(const QByteArray &ticket)
{
    d->_sessionTicket = ticket;
}

QList<QSslCertificate> Account::peerCertificateChain() const
{
    return d->_peerCertificateChain;
}

void Account::setPeerCertificateChain(const QList<QSslCertificate> &chain)
{
    d->_peerCertificateChain = chain;
}

bool Account::isHttp2Supported() const
{
    return d->_http2Supported;
}

void Account::setHttp2Supported(bool supported)
{
    d->_http2Supported = supported;
}

QNetworkProxy::ProxyType Account::proxyType() const
{
    return d->_proxyType;
}

void Account::setProxyType(QNetworkProxy::ProxyType type)
{
    d->_proxyType = type;
}

QString Account::proxyHostName() const
{
    return d->_proxyHostName;
}

void Account::setProxyHostName(const QString &host)
{
    d->_proxyHostName = host;
}

int Account::proxyPort() const
{
    return d->_proxyPort;
}

void Account::setProxyPort(int port)
{
    d->_proxyPort = port;
}

bool Account::proxyNeedsAuth() const
{
    return d->_proxyNeedsAuth;
}

void Account::setProxyNeedsAuth(bool needsAuth)
{
    d->_proxyNeedsAuth = needsAuth;
}

QString Account::proxyUser() const
{
    return d->_proxyUser;
}

void Account::setProxyUser(const QString &user)
{
    d->_proxyUser = user;
}

QString Account::proxyPassword() const
{
    return d->_proxyPassword;
}

void Account::setProxyPassword(const QString &password)
{
    d->_proxyPassword = password;
}

Account::AccountNetworkTransferLimitSetting Account::uploadLimitSetting() const
{
    return d->_uploadLimitSetting;
}

void Account::setUploadLimitSetting(AccountNetworkTransferLimitSetting setting)
{
    d->_uploadLimitSetting = setting;
}

Account::AccountNetworkTransferLimitSetting Account::downloadLimitSetting() const
{
    return d->_downloadLimitSetting;
}

void Account::setDownloadLimitSetting(AccountNetworkTransferLimitSetting setting)
{
    d->_downloadLimitSetting = setting;
}

unsigned int Account::uploadLimit() const
{
    return d->_uploadLimit;
}

void Account::setUploadLimit(unsigned int kbytesPerSecond)
{
    d->_uploadLimit = kbytesPerSecond;
}

unsigned int Account::downloadLimit() const
{
    return d->_downloadLimit;
}

void Account::setDownloadLimit(unsigned int kbytesPerSecond)
{
    d->_downloadLimit = kbytesPerSecond;
}

// A reference into the account's own state: setCapabilities() and a finished fetchDirectEditors()
// change what it shows. Copy it if the values must stay fixed.
const Capabilities &Account::capabilities() const
{
    return d->_capabilities;
}

ClientSideEncryption *Account::e2e() const
{
    return d->_e2e;
}

void Account::setE2eEncryptionKeysGenerationAllowed(bool allowed)
{
    d->_e2eEncryptionKeysGenerationAllowed = allowed;
}

bool Account::e2eEncryptionKeysGenerationAllowed() const
{
    return d->_e2eEncryptionKeysGenerationAllowed;
}

void Account::setAskUserForMnemonic(bool ask)
{
    d->_e2eAskUserForMnemonic = ask;
}

bool Account::askUserForMnemonic() const
{
    return d->_e2eAskUserForMnemonic;
}

// May be null, and the object is replaced after a lost connection, so ask again instead of keeping
// the pointer.
PushNotifications *Account::pushNotifications() const
{
    return d->_pushNotifications;
}

// Read when a reconnect timer starts; a timer already running keeps its old interval.
void Account::setPushNotificationsReconnectInterval(int msecs)
{
    d->_pushReconnectInterval = msecs;
}

QSharedPointer<UserStatusConnector> Account::userStatusConnector() const
{
    return d->_userStatusConnector;
}

// --- identity -----------------------------------------------------------------------------------

void Account::setUrl(const QUrl &url)
{
    // Recognises a public share link by its path. "/cloud/index.php/s/AbC123" gives "/cloud" and
    // the token "AbC123"; the first group is lazy, so that "index.php" does not end up in the
    // server path. The token must be the last segment: "/s/AbC123/download" does not match and is
    // taken as a plain server address.
    static const QRegularExpression shareLink(QStringLiteral("^(.*?)/(?:index\\.php/)?s/([^/]+)/?$"));
    const QRegularExpressionMatch match = shareLink.match(url.path());
    if (!match.hasMatch()) {
        d->_url = url;
        return;
    }
    d->_isPublicShareLink = true;
    d->_publicShareLinkUrl = url;
    QUrl server = url;
    // What is left is the server's base address, to which the DAV paths are joined; the query and
    // fragment belonged to the link alone.
    server.setPath(match.captured(1));
    server.setQuery(QString());
    server.setFragment(QString());
    d->_url = server;
    // The share token takes the place of the user name. This comes last because it may emit a
    // signal, and its receivers should already see the new server address.
    setDavUser(match.captured(2));
}

QString Account::davPath() const
{
    // The public path is the same for all shares and does not contain the token. For an ordinary
    // user "anna" the result is "/remote.php/dav/files/anna/"; both forms end in a slash.
    if (d->_isPublicShareLink)
        return QStringLiteral("/public.php/webdav/");
    return QStringLiteral("/remote.php/dav/files/") + d->_davUser + QLatin1Char('/');
}

QUrl Account::davUrl() const
{
    return joinUrlPath(d->_url, davPath());
}

void Account::setDavUser(const QString &user)
{
    // An unchanged name emits nothing, so calling this with the same value again does not stir up
    // the receivers.
    if (d->_davUser == user)
        return;
    d->_davUser = user;
    Q_EMIT accountChangedDisplayName();
}

void Account::setDavDisplayName(const QString &name)
{
    if (d->_davDisplayName == name)
        return;
    d->_davDisplayName = name;
    Q_EMIT accountChangedDisplayName();
}

QString Account::displayName() const
{
    return userIdAtHostWithPort();
}

// Falls back in steps: the display name, then the DAV user, then the host, so there is something
// to show before the user record has been read.
QString Account::prettyName() const
{
    if (!d->_davDisplayName.isEmpty())
        return d->_davDisplayName;
    if (!d->_davUser.isEmpty())
        return d->_davUser;
    return d->_url.host();
}

QString Account::shortcutName() const
{
    return prettyName();
}

// QUrl::port() gives -1 when the address names no port, and 80 and 443 are left out whatever the
// scheme. User "anna" on "host" with port 8443 becomes "anna@host:8443", with port 443 just
// "anna@host".
QString Account::userIdAtHostWithPort() const
{
    QString result = d->_davUser + QLatin1Char('@') + d->_url.host();
    const int port = d->_url.port();
    if (port > 0 && port != 80 && port != 443)
        result += QLatin1Char(':') + QString::number(port);
    return result;
}

QUrl Account::deprecatedPrivateLinkUrl(const QByteArray &numericFileId) const
{
    return joinUrlPath(d->_url, QStringLiteral("/index.php/f/") + QString::fromLatin1(numericFileId));
}

// --- server data --------------------------------------------------------------------------------

void Account::setServerVersion(const QString &version)
{
    // The signal carries both the new and the old version, so the old one is saved before it is
    // overwritten.
    if (version == d->_serverVersion)
        return;
    const QString oldVersion = d->_serverVersion;
    d->_serverVersion = version;
    Q_EMIT serverVersionChanged(sharedFromThis(), version, oldVersion);
}

int Account::serverVersionInt() const
{
    const auto components = d->_serverVersion.split(QLatin1Char('.'));
    if (d->_serverVersion.isEmpty())
        return 0;
    return makeServerVersion(components.value(0).toInt(), components.value(1).toInt(), components.value(2).toInt());
}

bool Account::serverVersionUnsupported() const
{
    // Without this an account would be reported as unsupported until the server's first answer,
    // since an empty version counts as 0.
    if (d->_serverVersion.isEmpty())
        return false; // unknown yet
    return serverVersionInt() < makeServerVersion(20, 0, 0);
}

bool Account::serverHasIntegration() const
{
    return d->_capabilities.hasClientIntegration();
}

bool Account::serverHasMountRootProperty() const
{
    return serverVersionInt() >= makeServerVersion(20, 0, 0);
}

bool Account::secureFileDropSupported() const
{
    // This asks the encryption version among the capabilities and not the server version, so it
    // can change with each setCapabilities().
    return d->_capabilities.clientSideEncryptionVersion() >= 1.2;
}

bool Account::isUsernamePrefillSupported() const
{
    return serverVersionInt() >= makeServerVersion(16, 0, 0);
}

QString Account::userFromCredentials() const
{
    return d->_credentials ? d->_credentials->user() : QString();
}

void Account::setAvatar(const QImage &image)
{
    d->_avatarImg = image;
    Q_EMIT accountChangedAvatar();
}

QColor Account::headerColor() const
{
    return d->_serverColor;
}

QColor Account::headerTextColor() const
{
    return d->_serverTextColor;
}

// Without a valid server colour the result is an invalid colour, which the caller has to check
// for. The factor 115 divides the brightness by 1.15, so a value of 230 becomes 200.
QColor Account::accentColor() const
{
    if (!d->_serverColor.isValid())
        return {};
    // A slightly darker shade of the server colour, for highlights on the header.
    return d->_serverColor.darker(115);
}

// Signals real changes only; a report that repeats both numbers is dropped.
void Account::setRootFolderQuota(qint64 usedBytes, qint64 availableBytes)
{
    if (usedBytes == d->_quotaUsed && availableBytes == d->_quotaAvailable)
        return;
    d->_quotaUsed = usedBytes;
    d->_quotaAvailable = availableBytes;
    Q_EMIT rootFolderQuotaChanged(usedBytes, availableBytes);
}

// --- credentials --------------------------------------------------------------------------------

void Account::setCredentials(AbstractCredentials *credentials)
{
    // The cookies and the proxy outlive the change of manager. The jar is detached from the old
    // manager first, because as its child it would be deleted together with it.
    QNetworkCookieJar *jar = nullptr;
    QNetworkProxy proxy;
    bool hadManager = false;
    if (d->_networkAccessManager) {
        jar = d->_networkAccessManager->cookieJar();
        jar->setParent(nullptr);
        proxy = d->_networkAccessManager->proxy();
        hadManager = true;
    }

    if (d->_credentials) {
        // Disconnected so that late signals of the old credentials are not passed on as if they
        // came from the new ones. deleteLater() keeps the object alive until control is back in
        // the event loop, in case one of its own signals led here.
        d->_credentials->disconnect(this);
        d->_credentials.release()->deleteLater();
    }
    // The account owns the credentials from here on. Null is allowed and leaves the account with a
    // plain AccessManager.
    d->_credentials.reset(credentials);
    if (!credentials) {
        d->setupNetworkAccessManager(new AccessManager);
    } else {
        credentials->setAccount(this);
        connect(credentials, &AbstractCredentials::fetched, this, [this, credentials] { Q_EMIT credentialsFetched(credentials); });
        connect(credentials, &AbstractCredentials::asked, this, [this, credentials] { Q_EMIT credentialsAsked(credentials); });
        d->setupNetworkAccessManager(credentials->createQNAM());
    }
    // setupNetworkAccessManager() has just installed an empty jar; setCookieJar() deletes that
    // one, as it is the new manager's child, and the saved jar takes its place.
    if (jar) {
        d->_networkAccessManager->setCookieJar(jar);
        jar->setParent(d->_networkAccessManager.data());
    }
    if (hadManager)
        d->_networkAccessManager->setProxy(proxy);
}

// Looks under the key prefixed with the authentication type first, then under the bare key. With
// the type "http", the key "user" is sought as "http_user" and then as "user". Without credentials
// the result is an invalid QVariant.
QVariant Account::credentialSetting(const QString &key) const
{
    if (d->_credentials) {
        const QString prefix = d->_credentials->authType();
        const auto value = d->_settingsMap.value(prefix + QLatin1Char('_') + key);
        if (value.isValid())
            return value;
        return d->_settingsMap.value(key);
    }
    return {};
}

// Writes the prefixed key alone, which from then on hides a bare key of the same name. Without
// credentials there is no prefix and the value is dropped.
void Account::setCredentialSetting(const QString &key, const QVariant &value)
{
    if (d->_credentials)
        d->_settingsMap.insert(d->_credentials->authType() + QLatin1Char('_') + key, value);
}

void Account::deleteAppToken()
{
    auto *job = new JsonApiJob(sharedFromThis(), QStringLiteral("ocs/v2.php/core/apppassword"));
    job->setVerb(SimpleApiJob::Verb::Delete);
    job->setIgnoreCredentialFailure(true);
    // Both codes mean success in OCS: version 2 of the interface answers 200, version 1 answers
    // 100. The outcome is just logged; nothing waits for it.
    connect(job, &JsonApiJob::jsonReceived, this, [](const QJsonDocument &, int statusCode) {
        if (statusCode == 200 || statusCode == 100)
            qCInfo(lcAccount) << "App token revoked on the server";
        else
            qCWarning(lcAccount) << "Revoking the app token failed with status" << statusCode;
    });
    job->start();
}

// The login name comes before the DAV user, because the latter may still be unknown or change.
// With no user at all the key is empty, which the callers take as a sign to leave the keychain
// alone. The key depends on the address, user and account id, so a change of one of these leads to
// another entry.
QString Account::appPasswordKeychainKey() const
{
    QString user = d->_credentials ? d->_credentials->user() : QString();
    if (user.isEmpty())
        user = d->_davUser;
    if (user.isEmpty())
        return {};
    return AbstractCredentials::keychainKey(d->_url.toString(), user + QStringLiteral("_app-password"), d->_id);
}

namespace {
    /// Keys under which earlier versions stored the app password: named after the DAV user of
    /// the moment, which was empty before the user record had been read; and the keys without
    /// account id, under which a new account stores it while it is set up, before it has an id.
    QStringList legacyAppPasswordKeychainKeys(const Account &account)
    {
        // Two ids times three users make six candidates; the current key and repeats are dropped.
        // With id "0" and "anna" as both login and DAV user, at most three remain: no user with id
        // "0", "anna" without an id, and neither. Keys with the account's id come first, so they
        // are also tried first when reading.
        QStringList keys;
        const QString current = account.appPasswordKeychainKey();
        const QString loginUser = account.credentials() ? account.credentials()->user() : QString();
        for (const QString &id : {account.id(), QString()}) {
            for (const QString &user : {loginUser, account.davUser(), QString()}) {
                const QString key = AbstractCredentials::keychainKey(account.url().toString(), user + QStringLiteral("_app-password"), id);
                if (!key.isEmpty() && key != current && !keys.contains(key))
                    keys.append(key);
            }
        }
        return keys;
    }

    void startAppPasswordDeletion(const QString &key)
    {
        // Never parented: the keychain's answer must find the job alive; it deletes itself.
        auto *job = new QKeychain::DeletePasswordJob(AbstractCredentials::keychainServiceName());
        // With the fallback off, a system without a working keychain gives an error instead of the
        // password being kept in plain text.
        job->setInsecureFallback(false);
        job->setKey(key);
        QObject::connect(job, &QKeychain::Job::finished, job, [](QKeychain::Job *finishedJob) {
            // A missing entry is no error here: deletions are also started for older keys under
            // which nothing may ever have been stored.
            if (finishedJob->error() != QKeychain::NoError && finishedJob->error() != QKeychain::EntryNotFound)
                qCWarning(lcAccount) << "Could not delete the app password:" << finishedJob->errorString();
        });
        job->start();
    }
}

void Account::writeAppPasswordOnce(const QString &appPassword)
{
    // Lets callers pass the password whenever they see it without causing a keychain write each
    // time.
    if (appPassword.isEmpty() || appPassword == d->_writtenAppPassword)
        return;
    // No user is known yet. Nothing is remembered either, so a later call with the same password
    // tries again.
    const QString key = appPasswordKeychainKey();
    if (key.isEmpty())
        return;
    // Remembered before the write has ended, so that further calls in the meantime do not start a
    // second job for the same password.
    d->_writtenAppPassword = appPassword;
    auto *job = new QKeychain::WritePasswordJob(AbstractCredentials::keychainServiceName());
    job->setInsecureFallback(false);
    job->setKey(key);
    job->setTextData(appPassword);
    connect(job, &QKeychain::Job::finished, this, [this](QKeychain::Job *finishedJob) {
        if (finishedJob->error() != QKeychain::NoError) {
            qCWarning(lcAccount) << "Could not store the app password:" << finishedJob->errorString();
            // Forgotten again, so that the next call with this password makes another attempt.
            d->_writtenAppPassword.clear();
        }
    });
    job->start();
}

void Account::deleteAppPassword()
{
    // Forgotten at once, even if the deletion itself has to wait: a later sign-in with the same
    // password must write it again.
    d->_writtenAppPassword.clear();
    if (d->_appPasswordReadPending) {
        // Signing out after refused credentials deletes the copy that the read started just
        // before is fetching for the remote-wipe check: let the read answer first.
        d->_appPasswordDeletionPending = true;
        return;
    }
    QStringList keys = legacyAppPasswordKeychainKeys(*this);
    // The list of older keys leaves out the current one, so it is added here and every place the
    // password may lie in gets its own job.
    const QString key = appPasswordKeychainKey();
    if (!key.isEmpty())
        keys.prepend(key);
    for (const QString &each : std::as_const(keys))
        startAppPasswordDeletion(each);
}

// Asks the keychain key by key and reports a password found through appPasswordRetrieved(). When
// nothing is found or the read fails, no signal comes, so callers must not wait for one.
void Account::retrieveAppPassword()
{
    const QString key = appPasswordKeychainKey();
    // Several requests refused at once ask only once.
    if (key.isEmpty() || d->_appPasswordReadPending)
        return;
    d->_appPasswordReadPending = true;

    // The current key first, then the older ones; a copy found under an older key moves.
    QStringList keys = legacyAppPasswordKeychainKeys(*this);
    // Position 0 is the current key. The answer below relies on this: an index above 0 means the
    // password lay under an older key.
    keys.prepend(key);
    auto readFrom = std::make_shared<std::function<void(int)>>();
    // The pending answer holds the function; the function itself only looks it up.
    *readFrom = [this, keys, weakReadFrom = std::weak_ptr(readFrom)](int index) {
        // This cannot fail: on the first call the enclosing method still holds the function, and
        // on later ones the answer that calls it does. A strong pointer captured by the function
        // itself would be a cycle and never be freed.
        auto readFrom = weakReadFrom.lock();
        auto *job = new QKeychain::ReadPasswordJob(AbstractCredentials::keychainServiceName());
        job->setInsecureFallback(false);
        job->setKey(keys.at(index));
        // The account is the context, so an answer that comes after its destruction is dropped
        // instead of touching freed state.
        connect(job, &QKeychain::Job::finished, this, [this, keys, index, readFrom](QKeychain::Job *finishedJob) {
            auto *readJob = static_cast<QKeychain::ReadPasswordJob *>(finishedJob);
            // Only a missing entry leads on to the next key; another error, such as a denied
            // access, ends the search. With three keys the indexes run 0, 1, 2, and a missing
            // entry at 2 falls through to the end with an empty password.
            if (readJob->error() == QKeychain::EntryNotFound && index + 1 < keys.size()) {
                (*readFrom)(index + 1);
                return;
            }
            d->_appPasswordReadPending = false;
            // Both flags are cleared before anything else happens, since the deletion started
            // further down would otherwise see a read pending and put itself off again.
            const bool deletionPending = std::exchange(d->_appPasswordDeletionPending, false);
            const QString appPassword = readJob->error() == QKeychain::NoError ? readJob->textData() : QString();
            if (readJob->error() != QKeychain::NoError && readJob->error() != QKeychain::EntryNotFound)
                qCWarning(lcAccount) << "Could not read the app password:" << readJob->errorString();
            if (index > 0 && !appPassword.isEmpty() && !deletionPending) {
                qCInfo(lcAccount) << "Moving the app password to its current keychain key";
                writeAppPasswordOnce(appPassword);
                startAppPasswordDeletion(keys.at(index));
            }
            // Emitted before the waiting deletion starts: the remote-wipe check needs the password
            // that the deletion is about to remove from the keychain.
            if (!appPassword.isEmpty())
                Q_EMIT appPasswordRetrieved(appPassword);
            if (deletionPending)
                deleteAppPassword();
        });
        job->start();
    };
    (*readFrom)(0);
}

// --- network access -----------------------------------------------------------------------------

namespace {
    /// Deletes a network access manager that the account no longer uses once the replies it
    /// still carries have ended: deleting it earlier would cancel them (a token revocation sent
    /// just before a connection check replaced the manager would never reach the server). While
    /// the application object is being torn down no event can be posted any more (posting then
    /// deadlocks on the event queue's lock), so the manager is deleted at once.
    void retireNetworkAccessManager(QNetworkAccessManager *nam)
    {
        if (QCoreApplication::closingDown() || !QCoreApplication::instance()) {
            delete nam;
            return;
        }
        // Just the replies registered by sendRawRequestThrough() are known here; libcurl transfers
        // do not depend on a Qt manager and need no waiting.
        const auto running = RepliesUnderWay::of(nam)->running();
        if (running.isEmpty()) {
            nam->deleteLater();
            return;
        }
        // A reply may finish or be deleted without finishing, so both signals are watched, and the
        // last one to come finds the list empty. With the manager as context, calls still queued
        // vanish with it, and a repeated deleteLater() does no harm.
        for (QNetworkReply *reply : running) {
            const auto retireWhenDone = [nam] {
                if (RepliesUnderWay::of(nam)->running().isEmpty())
                    nam->deleteLater();
            };
            QObject::connect(reply, &QNetworkReply::finished, nam, retireWhenDone, Qt::QueuedConnection);
            QObject::connect(reply, &QObject::destroyed, nam, retireWhenDone, Qt::QueuedConnection);
        }
    }

    /// Retires a transfer manager. It shares the cookie jar of the account's own manager, which
    /// may go first: the retired manager gets a jar of its own, so that it never reaches a
    /// deleted one.
    void retireTransferAccessManager(QNetworkAccessManager *nam)
    {
        // The shared jar is a child of the account's own manager, so replacing it here does not
        // delete it.
        if (!QCoreApplication::closingDown() && QCoreApplication::instance())
            nam->setCookieJar(new QNetworkCookieJar(nam));
        retireNetworkAccessManager(nam);
    }

    /// Whether requests of @p manager to @p url go to the server without a proxy.
    bool reachesServerDirectly(const QNetworkAccessManager *manager, const QUrl &url)
    {
        // A factory picks the proxy per request, so no general answer is possible; it counts as
        // not direct.
        if (manager->proxyFactory())
            return false;
        QNetworkProxy proxy = manager->proxy();
        // DefaultProxy means the application's setting, which has to be looked up for this
        // address. The first proxy in the answer decides, and an empty answer means none.
        if (proxy.type() == QNetworkProxy::DefaultProxy) {
            const auto proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
            proxy = proxies.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : proxies.first();
        }
        return proxy.type() == QNetworkProxy::NoProxy;
    }
}

// Dropping the old pointer hands the previous manager to retireNetworkAccessManager(), unless
// someone else still shares it. That deleter lets running replies end, so replacing the manager
// does not cancel them.
void AccountPrivate::setupNetworkAccessManager(QNetworkAccessManager *manager)
{
    // The transfer managers were set up like the one replaced: they go with it.
    _transferAccessManagers.clear();
    _networkAccessManager = QSharedPointer<QNetworkAccessManager>(manager, retireNetworkAccessManager);
    manager->setCookieJar(new CookieJar);
    connectNetworkAccessManager(manager);
}

// Used for the account's own manager and for the transfer managers alike, so TLS errors and proxy
// questions reach the same slots whichever connection they come from.
void AccountPrivate::connectNetworkAccessManager(QNetworkAccessManager *manager)
{
    QObject::connect(manager, &QNetworkAccessManager::sslErrors, q, &Account::slotHandleSslErrors);
    QObject::connect(manager, &QNetworkAccessManager::proxyAuthenticationRequired, q, &Account::proxyAuthenticationRequired);
    QObject::connect(manager, &QNetworkAccessManager::encrypted, q, [this](QNetworkReply *reply) {
        // Connections to other hosts, such as the target of a redirect, must not overwrite what is
        // shown as the TLS state of the account's server.
        if (!q->isOwnOrigin(reply->url()))
            return;
        const auto config = reply->sslConfiguration();
        _sessionCipher = config.sessionCipher();
        _peerCertificateChain = config.peerCertificateChain();
        const auto ticket = config.sessionTicket();
        // Not every connection brings a session ticket; an empty one must not wipe out a ticket
        // received earlier.
        if (!ticket.isEmpty())
            _sessionTicket = ticket;
    });
}

// Made on first use, for accounts that send something before setCredentials() was called. The
// returned pointer is good until the next reset or change of credentials; use
// sharedNetworkAccessManager() to keep it longer.
QNetworkAccessManager *Account::networkAccessManager()
{
    if (!d->_networkAccessManager)
        d->setupNetworkAccessManager(d->_credentials ? d->_credentials->createQNAM() : new AccessManager);
    return d->_networkAccessManager.data();
}

QSharedPointer<QNetworkAccessManager> Account::sharedNetworkAccessManager()
{
    // Called for its side effect: it makes sure a manager exists before the shared pointer is
    // returned.
    networkAccessManager();
    return d->_networkAccessManager;
}

// Gives the account fresh connections while it stays signed in with the same cookies and proxy.
// Without credentials or without a manager there is nothing to renew.
void Account::resetNetworkAccessManager()
{
    if (!d->_credentials || !d->_networkAccessManager)
        return;
    qCDebug(lcAccount) << "Resetting the network access manager";
    QNetworkCookieJar *jar = d->_networkAccessManager->cookieJar();
    // Detached before the replacement, as the old manager would otherwise take the jar with it
    // when it is deleted.
    jar->setParent(nullptr);
    const QNetworkProxy proxy = d->_networkAccessManager->proxy();
    d->setupNetworkAccessManager(d->_credentials->createQNAM());
    d->_networkAccessManager->setCookieJar(jar);
    jar->setParent(d->_networkAccessManager.data());
    d->_networkAccessManager->setProxy(proxy);
}

// May do its work later: while requests run it comes back when one of them ends, and it checks
// again each time. Steady traffic can therefore put the clearing off for long.
void Account::clearQNAMCache()
{
    if (!d->_networkAccessManager)
        return;
    // The transfer managers go (once their replies have ended), and with them their caches;
    // fresh ones are set up for the next transfers.
    d->_transferAccessManagers.clear();
    const auto running = RepliesUnderWay::of(d->_networkAccessManager.data())->running();
    if (!running.isEmpty()) {
        // Again when the first of them ends (or goes): a request sent meanwhile is waited for too.
        QNetworkReply *reply = running.first();
        // Both signals are needed because a reply can be deleted without finishing. The unique
        // connection keeps repeated calls from piling up on the same reply.
        connect(reply, &QNetworkReply::finished, this, &Account::clearQNAMCache, Qt::UniqueConnection);
        connect(reply, &QObject::destroyed, this, &Account::clearQNAMCache, Qt::UniqueConnection);
        return;
    }
    d->_networkAccessManager->clearAccessCache();
    d->_networkAccessManager->clearConnectionCache();
}

// Depends on the account id: id "0" gives "cookies0.db". The id must be set before the path is
// used, otherwise all accounts without one would share "cookies.db".
QString Account::cookieJarPath() const
{
    return QDir(ConfigFile::configPath()).filePath(QStringLiteral("cookies%1.db").arg(d->_id));
}

// The transfer managers share this jar, so their cookies go too. A jar of another type is left as
// it is.
void Account::clearCookieJar()
{
    if (!d->_networkAccessManager)
        return;
    if (auto *jar = qobject_cast<CookieJar *>(d->_networkAccessManager->cookieJar()))
        jar->clear();
}

// Compares scheme, host and effective port, never the path. Port 443 spelled out is the same
// origin as https without a port; http on the same host is not. The rules for credentials and
// redirects rest on this answer.
bool Account::isOwnOrigin(const QUrl &url) const
{
    // Until a valid address has been set no request counts as the account's own, so none is
    // treated as one that may carry credentials.
    if (!d->_url.isValid() || !url.isValid())
        return false;
    return url.scheme().compare(d->_url.scheme(), Qt::CaseInsensitive) == 0 && url.host().compare(d->_url.host(), Qt::CaseInsensitive) == 0
        && effectivePort(url) == effectivePort(d->_url);
}

QNetworkAccessManager *Account::transferAccessManager()
{
    QNetworkAccessManager *own = networkAccessManager();
    // Behind a proxy, or with a count of 1, transfers use the account's own manager.
    if (d->_transferAccessManagerCount <= 1 || !reachesServerDirectly(own, d->_url))
        return own;
    while (d->_transferAccessManagers.size() < d->_transferAccessManagerCount - 1) {
        QNetworkAccessManager *manager = d->_credentials ? d->_credentials->createQNAM() : new AccessManager;
        d->_transferAccessManagers.append(QSharedPointer<QNetworkAccessManager>(manager, retireTransferAccessManager));
        d->connectNetworkAccessManager(manager);
        // One jar for all: a cookie the server sets on one connection goes with every request.
        // It stays the account's own manager's.
        QNetworkCookieJar *jar = own->cookieJar();
        // setCookieJar() makes the new manager the jar's parent, so the parent is set back right
        // after. Left that way, deleting this manager would destroy the jar under all the others.
        manager->setCookieJar(jar);
        jar->setParent(own);
        // These settings are copied once, when the manager is made. A later change on the
        // account's own manager reaches the others only after they have been made anew, for
        // instance by clearQNAMCache().
        manager->setRedirectPolicy(own->redirectPolicy());
        manager->setTransferTimeout(own->transferTimeout());
        manager->setStrictTransportSecurityEnabled(own->isStrictTransportSecurityEnabled());
        manager->addStrictTransportSecurityHosts(own->strictTransportSecurityHosts());
    }
    // The fewest replies running; among equals, each in turn.
    const qsizetype count = d->_transferAccessManagers.size() + 1;
    QNetworkAccessManager *chosen = nullptr;
    qsizetype fewest = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype index = (d->_nextTransferAccessManager + i) % count;
        QNetworkAccessManager *manager = index == 0 ? own : d->_transferAccessManagers.at(index - 1).data();
        const qsizetype running = RepliesUnderWay::of(manager)->running().size();
        if (!chosen || running < fewest) {
            chosen = manager;
            fewest = running;
            d->_nextTransferAccessManager = int((index + 1) % count);
        }
    }
    // Someone may have set the proxy of the account's own manager meanwhile (none, or the
    // application's): the others follow.
    if (chosen->proxy() != own->proxy())
        chosen->setProxy(own->proxy());
    return chosen;
}

void Account::setTransferAccessManagerCount(int count)
{
    // At least 1, because the account's own manager always takes part. Zero or a negative count
    // thus means no extra managers.
    d->_transferAccessManagerCount = qMax(1, count);
    // Surplus managers are retired, not cut off: their deleter waits for running replies. Missing
    // ones are made by the next transfer.
    while (d->_transferAccessManagers.size() > d->_transferAccessManagerCount - 1)
        d->_transferAccessManagers.removeLast();
    d->_nextTransferAccessManager = 0;
}

QNetworkReply *Account::sendTransferRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QIODevice *data)
{
    // The request is passed as a copy, since it is needed again when libcurl turns it down and
    // Qt's layer has to send it.
    if (sendsTransfersThroughCurl(url)) {
        if (QNetworkReply *reply = d->sendThroughCurl(verb, url, req, data))
            return reply;
    }
    return d->sendRawRequestThrough(transferAccessManager(), verb, url, std::move(req), data);
}

// Decides by address and account state, not by request: sendThroughCurl() can still decline, for
// example when the credentials bring a client certificate along.
bool Account::sendsTransfersThroughCurl(const QUrl &url)
{
    // A number other than zero in the variable keeps transfers on Qt's layer; unset or not a
    // number reads as 0 and changes nothing. Other origins go through Qt as well.
    if (qEnvironmentVariableIntValue("VYN_QT_TRANSFERS") != 0 || !isOwnOrigin(url))
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) {
        // Client certificates are Qt's to handle, and so are approved certificates that libcurl
        // cannot take as trust anchors for this server.
        if (d->_curlRefusedTls || !CurlTransfers::canTrust(d->_approvedCerts, url.host())
            || !getOrCreateSslConfig().localCertificate().isNull())
            return false;
    } else if (scheme != QLatin1String("http")) {
        return false;
    }
    // Proxies are left to Qt's layer, which can ask for proxy credentials through the manager's
    // signals.
    return reachesServerDirectly(networkAccessManager(), url);
}

QNetworkReply *AccountPrivate::sendThroughCurl(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QIODevice *data)
{
    // The credentials may supply a manager of another class, which offers no prepareRequest(); Qt
    // has to send the request then.
    auto *manager = qobject_cast<AccessManager *>(q->networkAccessManager());
    if (!manager)
        return nullptr;
    const bool ownRedirectPolicy = applyRequestRules(url, req);
    // libcurl bypasses the manager's own sending, so whatever the manager would add to a request
    // has to be put on here, and the cookies just below for the same reason.
    QNetworkRequest prepared = manager->prepareRequest(req);
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 && !prepared.sslConfiguration().localCertificate().isNull())
        return nullptr; // the credentials carry a client certificate
    QNetworkCookieJar *jar = manager->cookieJar();
    // A Cookie header the caller set stays as it is and is not mixed with the jar's cookies.
    if (jar && !prepared.header(QNetworkRequest::CookieHeader).isValid()) {
        const QList<QNetworkCookie> cookies = jar->cookiesForUrl(url);
        if (!cookies.isEmpty())
            prepared.setHeader(QNetworkRequest::CookieHeader, QVariant::fromValue(cookies));
    }

    if (!_curlTransfers)
        _curlTransfers = std::make_unique<CurlTransfers>();
    // Set again before each transfer, so that a timeout changed on the manager or a certificate
    // approved meanwhile takes effect from the next one.
    _curlTransfers->setTransferTimeout(std::chrono::milliseconds(manager->transferTimeout()));
    _curlTransfers->setTrustedCertificates(_approvedCerts);
    QNetworkReply *reply = _curlTransfers->send(verb, prepared, data);
    // Like a reply of Qt's layer, which its manager owns: one its sender left behind (a job
    // deleted while its request was under way) goes with the account at the latest.
    reply->setParent(_curlTransfers.get());

    // Cookies the server sets go into the jar all requests share.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, q, [this, reply] {
        const auto cookies = reply->header(QNetworkRequest::SetCookieHeader).value<QList<QNetworkCookie>>();
        // The manager may have been replaced since the request was sent, so the current jar is
        // looked up now instead of being captured at the start.
        if (cookies.isEmpty() || !_networkAccessManager)
            return;
        if (QNetworkCookieJar *current = _networkAccessManager->cookieJar())
            current->setCookiesFromUrl(cookies, reply->url());
    });
    QObject::connect(reply, &QNetworkReply::errorOccurred, q, [this](QNetworkReply::NetworkError error) {
        if (error != QNetworkReply::SslHandshakeFailedError || _curlRefusedTls)
            return;
        // Qt's layer asks the user about the certificate, and remembers the answer.
        qCWarning(lcAccount) << "The server's certificate was refused on a file transfer; transfers go through Qt's network layer from now on";
        // Nothing sets this back, so it holds as long as the account object lives. The transfer
        // that failed is not repeated here; its sender sees the error.
        _curlRefusedTls = true;
    });
    if (ownRedirectPolicy)
        followRedirects(reply, !req.attribute(QNetworkRequest::User).toBool());
    return reply;
}

QNetworkReply *Account::sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QIODevice *data)
{
    return d->sendRawRequestThrough(networkAccessManager(), verb, url, std::move(req), data);
}

bool AccountPrivate::applyRequestRules(const QUrl &url, QNetworkRequest &req)
{
    // The address argument wins over one already in the request.
    req.setUrl(url);
    if (!q->isOwnOrigin(url)) {
        // The User attribute marks a request without credentials, and the senders read it back to
        // decide how far redirects may lead. A caller can set it too, for a request to the own
        // server that needs no sign-in. An Authorization header set by the caller is taken off.
        req.setAttribute(QNetworkRequest::User, true);
        req.setRawHeader("Authorization", QByteArray());
    }
    if (url.scheme() == QLatin1String("https")) {
        auto config = req.sslConfiguration();
        const auto accountConfig = q->getOrCreateSslConfig();
        // A client certificate the caller put on the request wins. Certificate and key are copied
        // together, as one is useless without the other; the request's remaining TLS settings stay
        // untouched.
        if (!accountConfig.localCertificate().isNull() && config.localCertificate().isNull()) {
            config.setLocalCertificate(accountConfig.localCertificate());
            config.setPrivateKey(accountConfig.privateKey());
        }
        req.setSslConfiguration(config);
    }

    // This policy makes Qt stop at each redirect until redirectAllowed() is emitted, so the caller
    // of this method must connect followRedirects() when true is returned, or a redirected request
    // would hang.
    const bool ownRedirectPolicy = !req.attribute(QNetworkRequest::RedirectPolicyAttribute).isValid();
    if (ownRedirectPolicy)
        req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    return ownRedirectPolicy;
}

void AccountPrivate::followRedirects(QNetworkReply *reply, bool carriesCredentials)
{
    QObject::connect(reply, &QNetworkReply::redirected, reply, [this, reply, carriesCredentials](const QUrl &target) {
        // The server may send a relative address, which has no scheme or host to check until it is
        // resolved against the current one.
        const QUrl resolved = reply->url().resolved(target);
        const bool downgrade = reply->url().scheme() == QLatin1String("https") && resolved.scheme() != QLatin1String("https");
        // A step from https to http is refused even within the same host and without credentials.
        // Another https host is fine for a request without credentials and refused for one that
        // has them.
        if (downgrade || (carriesCredentials && !q->isOwnOrigin(resolved))) {
            qCWarning(lcAccount) << "Refusing a redirect to" << resolved.host() << "of a request with credentials";
            NetworkErrorText::refuseRedirect(reply);
            return;
        }
        Q_EMIT reply->redirectAllowed();
    });
}

QNetworkReply *AccountPrivate::sendRawRequestThrough(QNetworkAccessManager *manager, const QByteArray &verb, const QUrl &url, QNetworkRequest req,
                                              QIODevice *data)
{
    const bool ownRedirectPolicy = applyRequestRules(url, req);

    QNetworkReply *reply = nullptr;
    // Qt's calls for GET, HEAD and DELETE are used when there is no body; with one, these verbs go
    // through sendCustomRequest(), like LOCK or PROPFIND. The data device is read while the
    // request runs, so it must stay open until the reply has finished.
    if (verb == "GET" && !data)
        reply = manager->get(req);
    else if (verb == "HEAD" && !data)
        reply = manager->head(req);
    else if (verb == "POST")
        reply = manager->post(req, data);
    else if (verb == "PUT")
        reply = manager->put(req, data);
    else if (verb == "DELETE" && !data)
        reply = manager->deleteResource(req);
    else
        reply = manager->sendCustomRequest(req, verb, data);
    // Registration is what makes retiring a manager and clearing its caches wait for this reply. A
    // new way of sending through a manager has to register its replies as well.
    RepliesUnderWay::of(manager)->add(reply);

    if (ownRedirectPolicy) {
        // Follow redirects within the account's origin, or anywhere when no credentials ride along.
        followRedirects(reply, !req.attribute(QNetworkRequest::User).toBool());
    }
    return reply;
}

// The job is started before it is returned. Its result comes later through the event loop, so the
// caller can still connect to it straight away.
SimpleNetworkJob *Account::sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QIODevice *data)
{
    auto *job = new SimpleNetworkJob(sharedFromThis());
    job->prepareRequest(verb, url, req, data);
    job->start();
    return job;
}

SimpleNetworkJob *Account::sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, const QByteArray &data)
{
    auto *job = new SimpleNetworkJob(sharedFromThis());
    job->prepareRequest(verb, url, req, data);
    job->start();
    return job;
}

// --- TLS ----------------------------------------------------------------------------------------

void Account::setSslConfiguration(const QSslConfiguration &config)
{
    d->_sslConfiguration = config;
    d->_hasSslConfiguration = true;
}

QSslConfiguration Account::getOrCreateSslConfig()
{
    // The defaults are filled in on the first request and then kept. The caller gets a copy, so
    // changes to it take effect only through setSslConfiguration().
    if (!d->_hasSslConfiguration) {
        d->_sslConfiguration = QSslConfiguration::defaultConfiguration();
        d->_sslConfiguration.setProtocol(QSsl::SecureProtocols);
        d->_hasSslConfiguration = true;
    }
    return d->_sslConfiguration;
}

void Account::setSslErrorHandler(AbstractSslErrorHandler *handler)
{
    // Takes ownership and deletes the previous handler. Null is allowed: TLS errors then stand
    // without a question.
    d->_sslErrorHandler.reset(handler);
}

void Account::setApprovedCerts(const QList<QSslCertificate> &certs)
{
    d->_approvedCerts = certs;
}

// Adds to the list and skips null certificates and those already in it, whereas setApprovedCerts()
// replaces the list unchecked.
void Account::addApprovedCerts(const QList<QSslCertificate> &certs)
{
    for (const auto &cert : certs) {
        if (!cert.isNull() && !d->_approvedCerts.contains(cert))
            d->_approvedCerts.append(cert);
    }
}

void Account::resetRejectedCertificates()
{
    d->_rejectedCertificates.clear();
}

// Settles TLS errors in a fixed order: approved certificates pass, refused ones fail silently, and
// the handler is asked about the rest. The request goes on only if ignoreSslErrors() is called
// before this slot returns, so each early return lets it fail.
void Account::slotHandleSslErrors(QNetworkReply *reply, const QList<QSslError> &errors)
{
    QPointer<QNetworkReply> guard(reply);
    if (!reply || errors.isEmpty())
        return;

    // Each error has to name an approved certificate. One that carries none, such as a missing
    // peer certificate, can never be approved this way.
    const auto allApproved = [this](const QList<QSslError> &list) {
        return std::all_of(list.cbegin(), list.cend(), [this](const QSslError &error) {
            return !error.certificate().isNull() && d->_approvedCerts.contains(error.certificate());
        });
    };
    if (allApproved(errors)) {
        reply->ignoreSslErrors(errors);
        return;
    }

    // One refused certificate among the errors is enough. Without this, each of the many requests
    // of a sync would bring the question up again.
    for (const auto &error : errors) {
        if (!error.certificate().isNull() && d->_rejectedCertificates.contains(error.certificate())) {
            qCInfo(lcAccount) << "Certificate was refused before; not asking again for" << reply->url().host();
            return;
        }
    }

    if (!d->_sslErrorHandler) {
        qCWarning(lcAccount) << "TLS errors for" << reply->url().host() << "and no handler to ask:" << errors;
        return;
    }

    QList<QSslCertificate> certs;
    const auto config = reply->sslConfiguration();
    // The handler may show a modal dialog; the reply can go away meanwhile.
    const bool accepted = d->_sslErrorHandler->handleErrors(errors, config, &certs, sharedFromThis());
    if (!guard)
        return;
    // The accepted certificates are stored and the account is to be saved, so that the question
    // does not return after a restart.
    if (accepted) {
        addApprovedCerts(certs);
        Q_EMIT wantsAccountSaved(sharedFromThis());
        // Checked again because the handler may have approved just some of the certificates; the
        // request goes on only when all the errors are covered.
        if (allApproved(errors))
            reply->ignoreSslErrors(errors);
    } else {
        for (const auto &error : errors) {
            if (!error.certificate().isNull() && !d->_rejectedCertificates.contains(error.certificate()))
                d->_rejectedCertificates.append(error.certificate());
        }
    }
}

// --- proxy --------------------------------------------------------------------------------------

void Account::setProxySettings(QNetworkProxy::ProxyType type, const QString &host, int port, bool needsAuth, const QString &user,
                               const QString &password)
{
    // Records the settings and nothing more: the network access managers are not changed here and
    // no signal is sent.
    d->_proxyType = type;
    d->_proxyHostName = host;
    d->_proxyPort = port;
    d->_proxyNeedsAuth = needsAuth;
    d->_proxyUser = user;
    d->_proxyPassword = password;
}

// --- capabilities and services ------------------------------------------------------------------

void Account::setCapabilities(const QVariantMap &capabilities)
{
    // The editors come from a request of their own and are not part of the map, so they are
    // carried over. Otherwise they would be gone after each refresh of the capabilities until
    // fetched again.
    const auto editors = d->_capabilities.directEditors();
    d->_capabilities = Capabilities(capabilities);
    for (const auto &editor : editors)
        d->_capabilities.addDirectEditor(editor);
    Q_EMIT capabilitiesChanged();
    // Last, because it reads the new capabilities: they may offer push notifications for the first
    // time or no longer.
    trySetupPushNotifications();
}

void Account::fetchDirectEditors(const QUrl &directEditingUrl, const QString &directEditingETag)
{
    if (directEditingUrl.isEmpty())
        return;
    // The ETag spares a request when the list is known to be current. An empty ETag, or an empty
    // list of editors, always leads to a fetch.
    if (!directEditingETag.isEmpty() && directEditingETag == d->_lastDirectEditingETag && !d->_capabilities.directEditors().isEmpty())
        return;

    auto *job = new JsonApiJob(sharedFromThis(), directEditingUrl.toString());
    job->setIgnoreCredentialFailure(true);
    connect(job, &JsonApiJob::jsonReceived, this, [this, directEditingETag](const QJsonDocument &json, int statusCode) {
        // The old editors and the old ETag both stay on failure, so the next call tries again.
        if (statusCode != 200 && statusCode != 100) {
            qCWarning(lcAccount) << "Could not fetch the direct editors, status" << statusCode;
            return;
        }
        // A missing level in the answer gives an empty object instead of an error, so an answer
        // without editors empties the list.
        const auto editors = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject()
                                 .value(QStringLiteral("editors")).toObject();
        d->_capabilities.clearDirectEditors();
        for (const auto &value : editors) {
            const auto object = value.toObject();
            auto editor = QSharedPointer<DirectEditor>::create(object.value(QStringLiteral("id")).toString(),
                                                               object.value(QStringLiteral("name")).toString());
            const auto mimeTypes = object.value(QStringLiteral("mimetypes")).toArray();
            for (const auto &mimeType : mimeTypes)
                editor->addMimetype(mimeType.toString().toLatin1());
            const auto optional = object.value(QStringLiteral("optionalMimetypes")).toArray();
            for (const auto &mimeType : optional)
                editor->addOptionalMimetype(mimeType.toString().toLatin1());
            d->_capabilities.addDirectEditor(editor);
        }
        // Stored only now that the list matches it; storing it when the request starts would make
        // a failed fetch look current.
        d->_lastDirectEditingETag = directEditingETag;
        Q_EMIT capabilitiesChanged();
    });
    job->start();
}

// Can be called at any time: it opens a connection when the server offers one and none exists,
// closes it when the offer has gone, and otherwise changes nothing.
void Account::trySetupPushNotifications()
{
    if (d->_capabilities.availablePushNotifications() == 0 || !d->_capabilities.pushNotificationsWebSocketUrl().isValid()) {
        if (d->_pushNotifications) {
            // Disconnected first, so that closing the connection is not taken for a loss and does
            // not start a reconnect timer.
            d->_pushNotifications->disconnect(this);
            d->_pushNotifications->deleteLater();
            d->_pushNotifications = nullptr;
            Q_EMIT pushNotificationsDisabled(sharedFromThis());
        }
        return;
    }
    if (d->_pushNotifications)
        return; // connected or connecting

    d->_pushNotifications = new PushNotifications(this, this);
    connect(d->_pushNotifications, &PushNotifications::ready, this, [this] { Q_EMIT pushNotificationsReady(sharedFromThis()); });
    connect(d->_pushNotifications, &PushNotifications::connectionLost, this, [this] { d->onPushNotificationsLost(false); });
    connect(d->_pushNotifications, &PushNotifications::authenticationFailed, this, [this] { d->onPushNotificationsLost(true); });
    // Started after the signals are connected, so that even an immediate failure reaches
    // onPushNotificationsLost().
    d->_pushNotifications->setup();
}

void AccountPrivate::onPushNotificationsLost(bool authenticationFailed)
{
    if (_pushNotifications) {
        // The object may be the sender of the signal being handled, so it is not deleted directly.
        // Disconnecting keeps a second signal from it from counting as another loss.
        _pushNotifications->disconnect(q);
        _pushNotifications->deleteLater();
        _pushNotifications = nullptr;
    }
    Q_EMIT q->pushNotificationsDisabled(q->sharedFromThis());
    // Refused credentials would be refused again, so no retry is planned. The next
    // setCapabilities() or direct call to trySetupPushNotifications() makes a new attempt.
    if (authenticationFailed || _pushReconnectPending)
        return;
    _pushReconnectPending = true;
    // With the default interval this is 20 seconds after the loss. The capabilities are looked at
    // again then, and a connection opened in the meantime is left alone. The timer is bound to the
    // account and does not fire after its destruction.
    QTimer::singleShot(_pushReconnectInterval, q, [this] {
        _pushReconnectPending = false;
        q->trySetupPushNotifications();
    });
}

void AccountPrivate::setupUserStatusConnector()
{
    // Needs sharedFromThis(), so create() must have set the weak pointer before.
    _userStatusConnector = QSharedPointer<OcsUserStatusConnector>::create(q->sharedFromThis());
    QObject::connect(_userStatusConnector.data(), &UserStatusConnector::userStatusFetched, q, [this](const UserStatus &) {
        // A fetched status is news from the server and raises both signals; one set or cleared
        // from here raises userStatusChanged() alone.
        Q_EMIT q->userStatusChanged();
        Q_EMIT q->serverUserStatusChanged();
    });
    QObject::connect(_userStatusConnector.data(), &UserStatusConnector::userStatusSet, q, &Account::userStatusChanged);
    QObject::connect(_userStatusConnector.data(), &UserStatusConnector::messageCleared, q, &Account::userStatusChanged);
}

// --- file locks ---------------------------------------------------------------------------------

void Account::setLockFileState(const QString &serverRelativePath, const QString &remoteSyncPathWithTrailingSlash, const QString &localSyncPath,
                               const QString &etag, SyncJournalDb *journal, LockStatus lockStatus, LockOwnerType lockOwnerType)
{
    // The journal learns the new lock state from the sync that follows a successful request. A
    // lock leaves the ETags of the folders above the file as they were: that sync lists them all
    // the same. Marked now, while the journal is sure to be there; a listing too many is harmless.
    Q_UNUSED(localSyncPath)
    Q_UNUSED(etag)
    if (journal
        && !journal->schedulePathForRemoteDiscovery(
            Utility::fullRemotePathToRemoteSyncRootRelative(serverRelativePath, remoteSyncPathWithTrailingSlash)))
        qCWarning(lcAccount) << "Could not mark the folder of" << serverRelativePath << "for listing";
    QNetworkRequest request;
    request.setRawHeader("X-User-Lock", "1");
    // The type of lock is sent only to servers that say they know it; the others get a plain lock
    // request.
    if (d->_capabilities.filesLockTypeAvailable())
        request.setRawHeader("X-User-Lock-Type", QByteArray::number(static_cast<int>(lockOwnerType)));
    request.setRawHeader("OCS-APIREQUEST", "true");
    const QByteArray verb = lockStatus == LockStatus::LockedItem ? QByteArrayLiteral("LOCK") : QByteArrayLiteral("UNLOCK");
    const QUrl url = joinUrlPath(davUrl(), serverRelativePath);

    auto *job = sendRequest(verb, url, request);
    connect(job, &SimpleNetworkJob::finishedSignal, this,
            [this](QNetworkReply *reply) {
                // Without a reply, or without an answer from the server, the status is 0 and so
                // falls outside the accepted range.
                const int status = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
                // A request can end without a network error and still not have done its work: 200
                // and 204 are accepted, while a 302 that was not followed is reported as a
                // failure.
                if (!reply || reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
                    const QString message = reply && reply->error() != QNetworkReply::NoError
                        ? NetworkErrorText::ofReply(reply)
                        : tr("The server answered the lock request with status %1.").arg(status);
                    qCWarning(lcAccount) << "Lock request failed with status" << status;
                    Q_EMIT lockFileError(message);
                    return;
                }
                Q_EMIT lockFileSuccess();
            });
}

// Answers from the journal alone, without asking the server, so a lock changed since the last sync
// is not seen yet. A missing journal, a failed read or an unknown file all count as unlocked.
Account::LockStatus Account::fileLockStatus(SyncJournalDb *journal, const QString &folderRelativePath) const
{
    SyncJournalFileRecord record;
    if (journal && journal->getFileRecord(folderRelativePath, &record) && record.isValid() && record._lockstate._locked)
        return LockStatus::LockedItem;
    return LockStatus::UnlockedItem;
}

bool Account::fileCanBeUnlocked(SyncJournalDb *journal, const QString &folderRelativePath) const
{
    SyncJournalFileRecord record;
    // Unknown means no: without a valid record of a locked file there is nothing to offer for
    // unlocking.
    if (!journal || !journal->getFileRecord(folderRelativePath, &record) || !record.isValid() || !record._lockstate._locked)
        return false;
    // Only the user's own locks can be lifted from here; a lock held by an app through a token
    // belongs to that app.
    return record._lockstate._lockOwnerId == d->_davUser
        && record._lockstate._lockOwnerType != static_cast<qint64>(LockOwnerType::AppLock);
}

} // namespace Vyn
