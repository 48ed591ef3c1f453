#pragma once

#include "abstractcredentials.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>

namespace QKeychain {
class Job;
}

namespace Vyn {

namespace KeychainChunk {
    class ReadJob;
}

/**
 * User name and password, sent as HTTP Basic authentication to the account's own server only,
 * optionally with a TLS client certificate (a PKCS#12 bundle and its password). The password
 * and the certificate live in the keychain; the user name in the account's credential
 * settings. This base class never asks the user: askFromUser() reports asked() at once.
 */
class HttpCredentials : public AbstractCredentials
{
    Q_OBJECT
public:
    HttpCredentials();
    HttpCredentials(const QString &user, const QString &password, const QByteArray &clientCertBundle = QByteArray(),
                    const QByteArray &clientCertPassword = QByteArray());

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

    QSslCertificate clientSslCertificate() const { return _clientSslCertificate; }
    QSslKey clientSslKey() const { return _clientSslKey; }
    /// The "Authorization" value for these credentials, empty without a password.
    QByteArray authorizationHeader() const;

protected:
    QString passwordKey(bool oldForm) const;
    bool unpackClientCertBundle();
    void fetchPassword();
    void slotReadPasswordJobDone(QKeychain::Job *job);
    void emitFetched();

    QString _user;
    QString _password;
    /// The password before the last invalidation, offered again when asking.
    QString _previousPassword;
    /// Error text of the last keychain read; empty when it succeeded.
    QString _fetchErrorString;
    bool _ready = false;
    bool _keychainMigration = false;
    QString _keychainAppName;
    QByteArray _clientCertBundle;
    QByteArray _clientCertPassword;
    QSslKey _clientSslKey;
    QSslCertificate _clientSslCertificate;
    QList<QSslCertificate> _clientSslCaCertificates;
};

} // namespace Vyn
