#pragma once

#include "selfsignedcertificate.h"
#include "serveraccount.h"

#include "libsync/abstractsslerrorhandler.h"
#include "libsync/account.h"
#include "libsync/creds/httpcredentials.h"

#include <QAuthenticator>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QObject>
#include <QStringList>

namespace Vyn::Test {

inline const QString testUser = QStringLiteral("alice");
inline const QString testPassword = QStringLiteral("s3cret-pass");
inline const Login testLogin{testUser, testPassword};

/// Answers the account's questions about certificates as the test says: accepting adds every
/// certificate that caused an error to the account's approved ones.
class ScriptedSslErrorHandler : public AbstractSslErrorHandler
{
public:
    bool accept = false;
    int calls = 0;
    bool handleErrors(QList<QSslError> errors, const QSslConfiguration &, QList<QSslCertificate> *certs, AccountPtr) override
    {
        ++calls;
        if (!accept)
            return false;
        for (const auto &error : errors)
            certs->append(error.certificate());
        return true;
    }
};

/// Password credentials holding a client certificate and key.
class CertifiedCredentials : public HttpCredentials
{
public:
    CertifiedCredentials(const QString &user, const QString &password, const SelfSignedCertificate &certificate)
        : HttpCredentials(user, password)
    {
        _clientSslCertificate = certificate.certificate();
        _clientSslKey = certificate.privateKey();
    }
};

/// Records the names of signals in the order they arrive.
class SignalOrder : public QObject
{
public:
    QStringList events;
    template <typename Sender, typename Signal>
    void record(Sender *sender, Signal signal, const QString &name)
    {
        connect(sender, signal, this, [this, name] { events.append(name); });
    }
};

/// Makes the test server the account's forward proxy, one that asks for credentials, and answers
/// the account's proxy-credential questions with them; `asked` counts the questions.
class TestServerAsProxy : public QObject
{
public:
    inline static const QString user = QStringLiteral("proxyuser");
    inline static const QString password = QStringLiteral("proxypass");
    int asked = 0;

    TestServerAsProxy(TestServer &server, const AccountPtr &account)
    {
        server.setProxyAuth(user, password);
        account->networkAccessManager()->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), server.port()));
        connect(account.data(), &Account::proxyAuthenticationRequired, this, [this](const QNetworkProxy &, QAuthenticator *authenticator) {
            ++asked;
            authenticator->setUser(user);
            authenticator->setPassword(password);
        });
    }
};

} // namespace Vyn::Test
