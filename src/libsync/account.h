#pragma once

#include "accountfwd.h"
#include "capabilities.h"
#include "creds/abstractcredentials.h"
#include "updatechannel.h"

#include <QAuthenticator>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QObject>
#include <QSharedPointer>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslError>
#include <QUrl>
#include <QVariantMap>

#include <memory>

class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;

namespace Vyn {

class AbstractSslErrorHandler;
class AccountManager;
class ClientSideEncryption;
class CurlTransfers;
class PushNotifications;
class SimpleNetworkJob;
class SyncJournalDb;
class UserStatusConnector;

/**
 * One server account: where the server is, who the user is, how requests authenticate, what the
 * server offers and how the account reaches it (proxy, bandwidth limits, TLS).
 *
 * Made only by create() and shared as AccountPtr; accounts are compared by pointer identity.
 * Lives on the GUI thread together with its network access manager.
 */
class Account : public QObject
{
    Q_OBJECT
public:
    /// Transfer-limit setting of an account, stored as its number.
    enum class AccountNetworkTransferLimitSetting {
        GlobalLimit = -2, ///< follow the application-wide limit
        LegacyGlobalLimit = -1, ///< the former automatic limit; read as NoLimit
        NoLimit = 0,
        ManualLimit = 1, ///< the account's own limit in kB/s
    };
    Q_ENUM(AccountNetworkTransferLimitSetting)

    /// Who holds a file lock.
    enum class LockOwnerType { UserLock = 0, AppLock = 1, TokenLock = 2 };
    Q_ENUM(LockOwnerType)

    /// Lock request: 1 locks, 0 unlocks.
    enum class LockStatus { UnlockedItem = 0, LockedItem = 1 };
    Q_ENUM(LockStatus)

    static AccountPtr create();
    ~Account() override;

    AccountPtr sharedFromThis();

    // --- identity and addresses -----------------------------------------------------------
    /// Decimal id text ("0", "1", ...); also the name of the account's settings group.
    QString id() const { return _id; }
    void setId(const QString &id) { _id = id; }

    QUrl url() const { return _url; }
    /// Sets the server address. A link to a public share ("<server>/s/<token>" or
    /// "<server>/index.php/s/<token>") makes this a public-share-link account: the link is kept as
    /// publicShareLinkUrl(), the address becomes the server's, and the token the DAV user.
    /// Any other address leaves the public-share-link flag as it is.
    void setUrl(const QUrl &url);

    /// "/remote.php/dav/files/<user>/": the WebDAV path of the user's files, below url();
    /// "/public.php/webdav/" for a public-share-link account.
    QString davPath() const;
    /// url() with davPath() appended.
    QUrl davUrl() const;

    QString davUser() const { return _davUser; }
    void setDavUser(const QString &user);
    QString davDisplayName() const { return _davDisplayName; }
    void setDavDisplayName(const QString &name);

    /// "user@host[:port]": tells accounts apart; the key of look-ups by name.
    QString displayName() const;
    /// The name to show in texts: the display name, else the user id.
    QString prettyName() const;
    /// Short name for side bars and File Provider domains.
    QString shortcutName() const;
    /// DAV user, "@", host, then ":port" unless the port is 80 or 443.
    QString userIdAtHostWithPort() const;

    /// The link of a file by its numeric id, in the server's old link form.
    QUrl deprecatedPrivateLinkUrl(const QByteArray &numericFileId) const;

    // --- server data ----------------------------------------------------------------------
    QString serverVersion() const { return _serverVersion; }
    void setServerVersion(const QString &version);
    /// major * 65536 + minor * 256 + patch; 0 when unknown.
    int serverVersionInt() const;
    static constexpr int makeServerVersion(int major, int minor, int patch) { return (major << 16) + (minor << 8) + patch; }
    /// True for a known version below the oldest server this client supports (20.0.0).
    bool serverVersionUnsupported() const;

    bool serverHasIntegration() const;
    bool serverHasMountRootProperty() const;
    bool secureFileDropSupported() const;
    bool isUsernamePrefillSupported() const;
    QString userFromCredentials() const;

    bool isPublicShareLink() const { return _isPublicShareLink; }
    void setIsPublicShareLink(bool publicShareLink) { _isPublicShareLink = publicShareLink; }
    QUrl publicShareLinkUrl() const { return _publicShareLinkUrl; }
    void setPublicShareLinkUrl(const QUrl &url) { _publicShareLinkUrl = url; }

    QImage avatar() const { return _avatarImg; }
    void setAvatar(const QImage &image);

    QColor headerColor() const;
    QColor headerTextColor() const;
    QColor accentColor() const;
    void setServerColor(const QColor &color) { _serverColor = color; }
    void setServerTextColor(const QColor &color) { _serverTextColor = color; }

    bool serverHasValidSubscription() const { return _serverHasValidSubscription; }
    void setServerHasValidSubscription(bool valid) { _serverHasValidSubscription = valid; }
    UpdateChannel enterpriseUpdateChannel() const { return _enterpriseUpdateChannel; }
    void setEnterpriseUpdateChannel(const UpdateChannel &channel) { _enterpriseUpdateChannel = channel; }

    QByteArray encryptionCertificateFingerprint() const { return _encryptionCertificateFingerprint; }
    void setEncryptionCertificateFingerprint(const QByteArray &fingerprint) { _encryptionCertificateFingerprint = fingerprint; }

    QString fileProviderDomainIdentifier() const { return _fileProviderDomainIdentifier; }
    void setFileProviderDomainIdentifier(const QString &identifier) { _fileProviderDomainIdentifier = identifier; }

    bool skipE2eeMetadataChecksumValidation() const { return _skipE2eeMetadataChecksumValidation; }
    void setSkipE2eeMetadataChecksumValidation(bool skip) { _skipE2eeMetadataChecksumValidation = skip; }

    QByteArray lastRootETag() const { return _lastRootETag; }
    void setLastRootETag(const QByteArray &etag) { _lastRootETag = etag; }

    /// Reports the quota of the user's root folder; emits rootFolderQuotaChanged when it changed.
    void setRootFolderQuota(qint64 usedBytes, qint64 availableBytes);

    // --- credentials ----------------------------------------------------------------------
    /// Null when the account has none.
    AbstractCredentials *credentials() const { return _credentials.get(); }
    /// Takes ownership; the account then authenticates through a fresh network access manager.
    void setCredentials(AbstractCredentials *credentials);

    QVariant credentialSetting(const QString &key) const;
    void setCredentialSetting(const QString &key, const QVariant &value);
    /// The stored settings map (keys carry the auth type and "_" in front).
    QVariantMap settingsMap() const { return _settingsMap; }
    void setSettingsMap(const QVariantMap &map) { _settingsMap = map; }

    /// Revokes the app token on the server (fire and forget).
    void deleteAppToken();
    /// The account's own keychain copy of its app password, under appPasswordKeychainKey().
    void writeAppPasswordOnce(const QString &appPassword);
    /// Deletes the keychain copy, also one kept under an older key.
    void deleteAppPassword();
    /// Reads the keychain copy of the app password; emits appPasswordRetrieved when one is stored.
    /// A copy found under an older key is moved to the current one.
    void retrieveAppPassword();
    /// The keychain key of the app password: the login user with "_app-password", the URL and
    /// the account id, like every other entry of the account; empty without user or URL.
    QString appPasswordKeychainKey() const;

    bool isRemoteWipeRequested() const { return _isRemoteWipeRequested; }
    void setRemoteWipeRequested(bool requested) { _isRemoteWipeRequested = requested; }

    // --- network access -------------------------------------------------------------------
    QNetworkAccessManager *networkAccessManager();
    QSharedPointer<QNetworkAccessManager> sharedNetworkAccessManager();
    /// Replaces the network access manager by a fresh one (cookies and cached connections dropped).
    void resetNetworkAccessManager();
    /// Drops cached connections and authentication of the network layer.
    void clearQNAMCache();

    QString cookieJarPath() const;
    void clearCookieJar();

    /// Sends a request as a job; the job is already started and ends with finishedSignal.
    SimpleNetworkJob *sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req = QNetworkRequest(), QIODevice *data = nullptr);
    SimpleNetworkJob *sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, const QByteArray &data);
    /// Sends a request directly; the caller deletes the reply.
    QNetworkReply *sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req = QNetworkRequest(), QIODevice *data = nullptr);

    /// The network access manager for the next file transfer (download, upload, chunk, move).
    /// One manager moves all its requests on one network thread, which many small transfers keep
    /// busy: transfers spread over the account's own manager and a few more set up like it (same
    /// credentials, cookie jar, proxy, TLS handling), the one with the fewest replies running
    /// chosen. The others follow the account's own: replaced with it, and like it deleted only
    /// once their replies have ended. Through a proxy every transfer takes the account's own, so
    /// that a proxy asking for credentials asks once.
    QNetworkAccessManager *transferAccessManager();
    /// How many managers transfers spread over, the account's own one included (at least 1).
    int transferAccessManagerCount() const { return _transferAccessManagerCount; }
    void setTransferAccessManagerCount(int count);
    /// Sends a file transfer (a download, an upload, a chunk, its move, ...). To the account's own
    /// server, reached without a proxy and with no client certificate in play, it goes through
    /// libcurl (which trusts the certificates the user approved beside the system's, where each
    /// names the server: CurlTransfers::canTrust()), which moves many small and large transfers
    /// with far less work than Qt's HTTP layer; with the same headers, credentials and cookies,
    /// redirect rules and transfer timeout. Else, and once libcurl refused the server's TLS
    /// certificate (so that the user is asked as for any other request), it goes like
    /// sendRawRequest() through transferAccessManager(). VYN_QT_TRANSFERS=1 in the environment
    /// sends every transfer through Qt.
    QNetworkReply *sendTransferRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QIODevice *data = nullptr);
    /// Whether sendTransferRequest() sends a transfer to @p url through libcurl now.
    [[nodiscard]] bool sendsTransfersThroughCurl(const QUrl &url);

    /// Whether a URL has this account's scheme, host and port: only such requests carry credentials.
    bool isOwnOrigin(const QUrl &url) const;

    // --- TLS ------------------------------------------------------------------------------
    void setSslConfiguration(const QSslConfiguration &config);
    QSslConfiguration getOrCreateSslConfig();
    void setSslErrorHandler(AbstractSslErrorHandler *handler);
    QList<QSslCertificate> approvedCerts() const { return _approvedCerts; }
    void setApprovedCerts(const QList<QSslCertificate> &certs);
    void addApprovedCerts(const QList<QSslCertificate> &certs);
    void resetRejectedCertificates();

    QSslCipher sessionCipher() const { return _sessionCipher; }
    void setSessionCipher(const QSslCipher &cipher) { _sessionCipher = cipher; }
    QByteArray sessionTicket() const { return _sessionTicket; }
    void setSessionTicket(const QByteArray &ticket) { _sessionTicket = ticket; }
    /// The chain the server presented, leaf first.
    QList<QSslCertificate> peerCertificateChain() const { return _peerCertificateChain; }
    void setPeerCertificateChain(const QList<QSslCertificate> &chain) { _peerCertificateChain = chain; }
    bool isHttp2Supported() const { return _http2Supported; }
    void setHttp2Supported(bool supported) { _http2Supported = supported; }

    // --- proxy and bandwidth --------------------------------------------------------------
    QNetworkProxy::ProxyType proxyType() const { return _proxyType; }
    void setProxyType(QNetworkProxy::ProxyType type) { _proxyType = type; }
    QString proxyHostName() const { return _proxyHostName; }
    void setProxyHostName(const QString &host) { _proxyHostName = host; }
    int proxyPort() const { return _proxyPort; }
    void setProxyPort(int port) { _proxyPort = port; }
    bool proxyNeedsAuth() const { return _proxyNeedsAuth; }
    void setProxyNeedsAuth(bool needsAuth) { _proxyNeedsAuth = needsAuth; }
    QString proxyUser() const { return _proxyUser; }
    void setProxyUser(const QString &user) { _proxyUser = user; }
    QString proxyPassword() const { return _proxyPassword; }
    void setProxyPassword(const QString &password) { _proxyPassword = password; }
    void setProxySettings(QNetworkProxy::ProxyType type, const QString &host, int port, bool needsAuth, const QString &user,
                          const QString &password);

    AccountNetworkTransferLimitSetting uploadLimitSetting() const { return _uploadLimitSetting; }
    void setUploadLimitSetting(AccountNetworkTransferLimitSetting setting) { _uploadLimitSetting = setting; }
    AccountNetworkTransferLimitSetting downloadLimitSetting() const { return _downloadLimitSetting; }
    void setDownloadLimitSetting(AccountNetworkTransferLimitSetting setting) { _downloadLimitSetting = setting; }
    /// kB/s
    unsigned int uploadLimit() const { return _uploadLimit; }
    void setUploadLimit(unsigned int kbytesPerSecond) { _uploadLimit = kbytesPerSecond; }
    unsigned int downloadLimit() const { return _downloadLimit; }
    void setDownloadLimit(unsigned int kbytesPerSecond) { _downloadLimit = kbytesPerSecond; }

    // --- capabilities and services --------------------------------------------------------
    const Capabilities &capabilities() const { return _capabilities; }
    /// Takes "ocs"/"data"/"capabilities" of the capabilities reply; emits capabilitiesChanged.
    void setCapabilities(const QVariantMap &capabilities);
    /// Fetches the server's direct editors unless the ETag says they are unchanged.
    void fetchDirectEditors(const QUrl &directEditingUrl, const QString &directEditingETag);

    /// May be null (counts as not set up).
    ClientSideEncryption *e2e() const { return _e2e; }
    void setE2eEncryptionKeysGenerationAllowed(bool allowed) { _e2eEncryptionKeysGenerationAllowed = allowed; }
    bool e2eEncryptionKeysGenerationAllowed() const { return _e2eEncryptionKeysGenerationAllowed; }
    void setAskUserForMnemonic(bool ask) { _e2eAskUserForMnemonic = ask; }
    bool askUserForMnemonic() const { return _e2eAskUserForMnemonic; }

    /// Null when the account has no push connection.
    PushNotifications *pushNotifications() const { return _pushNotifications; }
    /// Opens the push connection when the server offers one and none is open.
    void trySetupPushNotifications();
    /// Interval before a lost push connection is tried again (tests shorten it).
    void setPushNotificationsReconnectInterval(int msecs) { _pushReconnectInterval = msecs; }

    QSharedPointer<UserStatusConnector> userStatusConnector() const { return _userStatusConnector; }

    // --- file locks -----------------------------------------------------------------------
    /// Sends a lock (lockStatus 1) or unlock (0) request; the outcome comes as lockFileSuccess or lockFileError.
    void setLockFileState(const QString &serverRelativePath, const QString &remoteSyncPathWithTrailingSlash, const QString &localSyncPath,
                          const QString &etag, SyncJournalDb *journal, LockStatus lockStatus, LockOwnerType lockOwnerType);
    /// 1 locked, 0 unlocked, as the journal remembers it.
    LockStatus fileLockStatus(SyncJournalDb *journal, const QString &folderRelativePath) const;
    bool fileCanBeUnlocked(SyncJournalDb *journal, const QString &folderRelativePath) const;

public Q_SLOTS:
    void slotHandleSslErrors(QNetworkReply *reply, const QList<QSslError> &errors);

Q_SIGNALS:
    void wantsAccountSaved(Vyn::AccountPtr account);
    void wantsFoldersSynced();
    void invalidCredentials();
    void credentialsFetched(Vyn::AbstractCredentials *credentials);
    void credentialsAsked(Vyn::AbstractCredentials *credentials);
    void appPasswordRetrieved(const QString &appPassword);
    void proxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator);
    void termsOfServiceNeedToBeChecked();
    void pushNotificationsReady(Vyn::AccountPtr account);
    void pushNotificationsDisabled(Vyn::AccountPtr account);
    void serverUserStatusChanged();
    void userStatusChanged();
    void accountChangedDisplayName();
    void accountChangedAvatar();
    void capabilitiesChanged();
    void rootFolderQuotaChanged(qint64 usedBytes, qint64 availableBytes);
    void userCertificateNeedsMigrationChanged();
    void serverVersionChanged(Vyn::AccountPtr account, const QString &newVersion, const QString &oldVersion);
    void lockFileSuccess();
    void lockFileError(const QString &errorMessage);

private:
    friend class AccountManager;
    Account(QObject *parent = nullptr);

    void setSharedThis(const AccountPtr &sharedThis) { _sharedThis = sharedThis.toWeakRef(); }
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
    QNetworkReply *sendThroughCurl(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QIODevice *data);
    void setupUserStatusConnector();
    void onPushNotificationsLost(bool authenticationFailed);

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
    qint64 _quotaUsed = -1;
    qint64 _quotaAvailable = -1;
    bool _isPublicShareLink = false;
    QUrl _publicShareLinkUrl;
    bool _isRemoteWipeRequested = false;

    std::unique_ptr<AbstractCredentials> _credentials;
    QVariantMap _settingsMap;
    QString _writtenAppPassword;
    bool _appPasswordReadPending = false;
    /// A deletion asked for while a read was pending: runs once the read has answered.
    bool _appPasswordDeletionPending = false;

    QSharedPointer<QNetworkAccessManager> _networkAccessManager;
    /// The transfer managers besides the account's own (declared after it: they go first).
    QList<QSharedPointer<QNetworkAccessManager>> _transferAccessManagers;
    int _transferAccessManagerCount = 3;
    int _nextTransferAccessManager = 0;
    QSslConfiguration _sslConfiguration;
    bool _hasSslConfiguration = false;
    std::unique_ptr<AbstractSslErrorHandler> _sslErrorHandler;
    QList<QSslCertificate> _approvedCerts;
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
    AccountNetworkTransferLimitSetting _uploadLimitSetting = AccountNetworkTransferLimitSetting::NoLimit;
    AccountNetworkTransferLimitSetting _downloadLimitSetting = AccountNetworkTransferLimitSetting::NoLimit;
    unsigned int _uploadLimit = 0;
    unsigned int _downloadLimit = 0;

    Capabilities _capabilities;
    QString _lastDirectEditingETag;
    ClientSideEncryption *_e2e = nullptr;
    bool _e2eEncryptionKeysGenerationAllowed = false;
    bool _e2eAskUserForMnemonic = false;
    PushNotifications *_pushNotifications = nullptr;
    int _pushReconnectInterval = 20 * 1000;
    bool _pushReconnectPending = false;
    QSharedPointer<UserStatusConnector> _userStatusConnector;
};

} // namespace Vyn

Q_DECLARE_METATYPE(Vyn::AccountPtr)
