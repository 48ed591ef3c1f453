#pragma once

#include "accountfwd.h"
#include "updatechannel.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QObject>
#include <QSharedPointer>
#include <QUrl>
#include <QVariantMap>

#include <memory>

class QAuthenticator;
class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;
class QSslCertificate;
class QSslCipher;
class QSslConfiguration;
class QSslError;

// The meta-object code registers the types of the signals' and slots' arguments.
Q_MOC_INCLUDE(<QAuthenticator>)
Q_MOC_INCLUDE(<QSslError>)
Q_MOC_INCLUDE("creds/abstractcredentials.h")

namespace Vyn {

class AbstractCredentials;
class AbstractSslErrorHandler;
class AccountPrivate;
class Capabilities;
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
    QString id() const;
    void setId(const QString &id);

    QUrl url() const;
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

    QString davUser() const;
    void setDavUser(const QString &user);
    QString davDisplayName() const;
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
    QString serverVersion() const;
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

    bool isPublicShareLink() const;
    void setIsPublicShareLink(bool publicShareLink);
    QUrl publicShareLinkUrl() const;
    void setPublicShareLinkUrl(const QUrl &url);

    QImage avatar() const;
    void setAvatar(const QImage &image);

    QColor headerColor() const;
    QColor headerTextColor() const;
    QColor accentColor() const;
    void setServerColor(const QColor &color);
    void setServerTextColor(const QColor &color);

    bool serverHasValidSubscription() const;
    void setServerHasValidSubscription(bool valid);
    UpdateChannel enterpriseUpdateChannel() const;
    void setEnterpriseUpdateChannel(const UpdateChannel &channel);

    QByteArray encryptionCertificateFingerprint() const;
    void setEncryptionCertificateFingerprint(const QByteArray &fingerprint);

    QString fileProviderDomainIdentifier() const;
    void setFileProviderDomainIdentifier(const QString &identifier);

    bool skipE2eeMetadataChecksumValidation() const;
    void setSkipE2eeMetadataChecksumValidation(bool skip);

    QByteArray lastRootETag() const;
    void setLastRootETag(const QByteArray &etag);

    /// Reports the quota of the user's root folder; emits rootFolderQuotaChanged when it changed.
    void setRootFolderQuota(qint64 usedBytes, qint64 availableBytes);

    // --- credentials ----------------------------------------------------------------------
    /// Null when the account has none.
    AbstractCredentials *credentials() const;
    /// Takes ownership; the account then authenticates through a fresh network access manager.
    void setCredentials(AbstractCredentials *credentials);

    QVariant credentialSetting(const QString &key) const;
    void setCredentialSetting(const QString &key, const QVariant &value);
    /// The stored settings map (keys carry the auth type and "_" in front).
    QVariantMap settingsMap() const;
    void setSettingsMap(const QVariantMap &map);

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

    bool isRemoteWipeRequested() const;
    void setRemoteWipeRequested(bool requested);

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
    int transferAccessManagerCount() const;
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
    QList<QSslCertificate> approvedCerts() const;
    void setApprovedCerts(const QList<QSslCertificate> &certs);
    void addApprovedCerts(const QList<QSslCertificate> &certs);
    void resetRejectedCertificates();

    QSslCipher sessionCipher() const;
    void setSessionCipher(const QSslCipher &cipher);
    QByteArray sessionTicket() const;
    void setSessionTicket(const QByteArray &ticket);
    /// The chain the server presented, leaf first.
    QList<QSslCertificate> peerCertificateChain() const;
    void setPeerCertificateChain(const QList<QSslCertificate> &chain);
    bool isHttp2Supported() const;
    void setHttp2Supported(bool supported);

    // --- proxy and bandwidth --------------------------------------------------------------
    QNetworkProxy::ProxyType proxyType() const;
    void setProxyType(QNetworkProxy::ProxyType type);
    QString proxyHostName() const;
    void setProxyHostName(const QString &host);
    int proxyPort() const;
    void setProxyPort(int port);
    bool proxyNeedsAuth() const;
    void setProxyNeedsAuth(bool needsAuth);
    QString proxyUser() const;
    void setProxyUser(const QString &user);
    QString proxyPassword() const;
    void setProxyPassword(const QString &password);
    void setProxySettings(QNetworkProxy::ProxyType type, const QString &host, int port, bool needsAuth, const QString &user,
                          const QString &password);

    AccountNetworkTransferLimitSetting uploadLimitSetting() const;
    void setUploadLimitSetting(AccountNetworkTransferLimitSetting setting);
    AccountNetworkTransferLimitSetting downloadLimitSetting() const;
    void setDownloadLimitSetting(AccountNetworkTransferLimitSetting setting);
    /// kB/s
    unsigned int uploadLimit() const;
    void setUploadLimit(unsigned int kbytesPerSecond);
    unsigned int downloadLimit() const;
    void setDownloadLimit(unsigned int kbytesPerSecond);

    // --- capabilities and services --------------------------------------------------------
    const Capabilities &capabilities() const;
    /// Takes "ocs"/"data"/"capabilities" of the capabilities reply; emits capabilitiesChanged.
    void setCapabilities(const QVariantMap &capabilities);
    /// Fetches the server's direct editors unless the ETag says they are unchanged.
    void fetchDirectEditors(const QUrl &directEditingUrl, const QString &directEditingETag);

    /// May be null (counts as not set up).
    ClientSideEncryption *e2e() const;
    void setE2eEncryptionKeysGenerationAllowed(bool allowed);
    bool e2eEncryptionKeysGenerationAllowed() const;
    void setAskUserForMnemonic(bool ask);
    bool askUserForMnemonic() const;

    /// Null when the account has no push connection.
    PushNotifications *pushNotifications() const;
    /// Opens the push connection when the server offers one and none is open.
    void trySetupPushNotifications();
    /// Interval before a lost push connection is tried again (tests shorten it).
    void setPushNotificationsReconnectInterval(int msecs);

    QSharedPointer<UserStatusConnector> userStatusConnector() const;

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
    friend class AccountPrivate;
    Account(QObject *parent = nullptr);

    std::unique_ptr<AccountPrivate> d;
};

} // namespace Vyn

Q_DECLARE_METATYPE(Vyn::AccountPtr)
