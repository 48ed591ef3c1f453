#pragma once

#include "libsync/creds/abstractcredentials.h"

#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>

class QAuthenticator;

namespace QKeychain {
class Job;
}

namespace Vyn {

class ReAuthPrompt;

namespace KeychainChunk {
    class ReadJob;
    class WriteJob;
}

/**
 * The credentials of an account that logged in through the browser: the login name, an app
 * password issued by the server and, optionally, a TLS client certificate with its key and up to
 * ten CA certificates.
 *
 * The secrets live in the keychain (the app password under the key made of the account URL, the
 * user name and the account id; the certificate material under "<user>_clientCertificatePEM",
 * "<user>_clientKeyPEM" and "<user>_clientCaCertificatePEM<n>"); the user name lives in the
 * account's credential settings. A rejected app password opens the re-login window (ReAuthPrompt).
 */
class WebFlowCredentials : public AbstractCredentials
{
    Q_OBJECT
public:
    /// The most CA certificates stored with a client certificate.
    static constexpr int maxClientCaCertificates = 10;

    WebFlowCredentials();
    WebFlowCredentials(const QString &user, const QString &password, const QSslCertificate &certificate = QSslCertificate(),
                       const QSslKey &key = QSslKey(), const QList<QSslCertificate> &caCertificates = QList<QSslCertificate>());
    ~WebFlowCredentials() override;

    void setAccount(Account *account) override;
    QString authType() const override;
    QString user() const override { return _user; }
    QString password() const override { return _password; }
    QNetworkAccessManager *createQNAM() const override;
    bool ready() const override { return _ready; }
    void fetchFromKeychain(const QString &appName = QString()) override;
    void askFromUser() override;
    bool stillValid(QNetworkReply *reply) override;
    void persist() override;
    void invalidateToken() override;
    void forgetSensitiveData() override;
    /// Removes every keychain entry of these credentials: the app password and all the client
    /// certificate material, whatever is loaded. For an account that is deleted for good.
    /// Ends with keychainEntriesDeleted().
    void deleteAllKeychainEntries();

    QSslCertificate clientSslCertificate() const { return _clientSslCertificate; }
    QSslKey clientSslKey() const { return _clientSslKey; }
    QList<QSslCertificate> clientSslCaCertificates() const { return _clientSslCaCertificates; }
    bool isKeychainMigration() const { return _keychainMigration; }

Q_SIGNALS:
    void keychainEntriesDeleted();

public Q_SLOTS:
    void slotAuthentication(QNetworkReply *reply, QAuthenticator *authenticator);
    void slotFinished(QNetworkReply *reply);
    void slotAskFromUserCredentialsProvided(const QString &user, const QString &pass);
    void slotAskFromUserCancelled();

private Q_SLOTS:
    void slotReadClientCertPEMJobDone(Vyn::KeychainChunk::ReadJob *readJob);
    void slotReadClientKeyPEMJobDone(Vyn::KeychainChunk::ReadJob *readJob);
    void slotReadClientCaCertsPEMJobDone(Vyn::KeychainChunk::ReadJob *readJob);
    void slotReadPasswordJobDone(QKeychain::Job *incomingJob);
    void slotWriteClientCertPEMJobDone(Vyn::KeychainChunk::WriteJob *writeJob);
    void slotWriteClientKeyPEMJobDone(Vyn::KeychainChunk::WriteJob *writeJob);
    void slotWriteClientCaCertsPEMJobDone(Vyn::KeychainChunk::WriteJob *writeJob);
    void slotWriteJobDone(QKeychain::Job *job);

private:
    void fetchFromKeychainHelper();
    void readSingleClientCaCertPEM();
    void writeSingleClientCaCertPEM();
    void deleteKeychainEntries(bool oldKeychainEntries);
    QString fetchUser();
    KeychainChunk::ReadJob *makeReadJob(const QString &key);
    QString passwordKeychainKey(const QString &accountId, const QString &appName) const;

    QList<QSslCertificate> _clientSslCaCertificatesWriteQueue;
    QString _user;
    QString _password;
    QSslKey _clientSslKey;
    QSslCertificate _clientSslCertificate;
    QList<QSslCertificate> _clientSslCaCertificates;
    bool _ready = false;
    bool _credentialsValid = false;
    bool _keychainMigration = false;
    QString _keychainAppName;
    QPointer<ReAuthPrompt> _askDialog;
};

} // namespace Vyn
