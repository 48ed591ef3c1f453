#pragma once

#include "termsofservicechecker.h"

#include "libsync/accountfwd.h"

#include <QExplicitlySharedDataPointer>
#include <QObject>
#include <QStringList>

#include <functional>

class QJsonDocument;
class QJsonObject;
class QNetworkProxy;
class QNetworkReply;

namespace Vyn {

class AccountState;
class UserInfo;
using AccountStatePtr = QExplicitlySharedDataPointer<AccountState>;

/**
 * One connection check of one account: can the account be used now, and if not, why.
 *
 * The full check (checkServerAndAuth) walks proxy look-up, redirect probe, server status,
 * an authenticated PROPFIND, capabilities, terms of service, the user record and the
 * end-to-end-encryption set-up, and stops at the first failing step. The credentials-only check
 * (checkAuthentication) makes the authenticated request alone. Either way the validator emits
 * connectionResult() exactly once and then deletes itself.
 */
class ConnectionValidator : public QObject
{
    Q_OBJECT
public:
    enum Status {
        Undefined,
        Connected,
        NotConfigured,
        ServerVersionMismatch,
        CredentialsNotReady,
        CredentialsWrong,
        SslError,
        StatusNotFound,
        StatusRedirect,
        ServiceUnavailable,
        MaintenanceMode,
        Timeout,
        NeedToSignTermsOfService,
    };
    Q_ENUM(Status)

    /// Local-network check: URL, context object, callback with "denied".
    using LocalNetworkCheck = std::function<void(const QUrl &, QObject *, std::function<void(bool)>)>;

    explicit ConnectionValidator(AccountStatePtr accountState, const QStringList &previousErrors = QStringList(), QObject *parent = nullptr);
    ~ConnectionValidator() override;

    /// Every request of the check gives up after this long.
    static constexpr int timeoutToUseMsec = 57000;

    /// Whether a status document found at `to` may move an account from `from`: only within
    /// the same host, and never from https to http.
    static bool isAcceptableStatusRedirect(const QUrl &from, const QUrl &to);

    /// Replaces the local-network check (the default asks LocalNetworkPermission).
    void setLocalNetworkCheck(LocalNetworkCheck check) { _localNetworkCheck = std::move(check); }

public Q_SLOTS:
    void checkServerAndAuth();
    void checkAuthentication();
    void systemProxyLookupDone(const QNetworkProxy &proxy);

Q_SIGNALS:
    void connectionResult(Vyn::ConnectionValidator::Status status, const QStringList &errors);

protected Q_SLOTS:
    void slotCheckRedirectCostFreeUrl();
    void slotCheckRedirectCostFreeUrlFinished(int statusCode);
    void slotCheckServerAndAuth();
    void slotStatusFound(const QUrl &url, const QJsonObject &info);
    void slotNoStatusFound(QNetworkReply *reply);
    void slotJobTimeout(const QUrl &url);
    void slotAuthSuccess();
    void slotAuthFailed(QNetworkReply *reply);
    void slotCapabilitiesRecieved(const QJsonDocument &json);
    void slotUserFetched(Vyn::UserInfo *userInfo);
    void reportConnected();

private:
    void checkServerCapabilities();
    void checkServerTermsOfService();
    void termsOfServiceCheckDone();
    void fetchUser();
    void initializeEncryption();
    void reportResult(Status status);
    bool setAndCheckServerVersion(const QString &version);

    QStringList _previousErrors;
    QStringList _errors;
    AccountStatePtr _accountState;
    AccountPtr _account;
    TermsOfServiceChecker _termsOfServiceChecker;
    LocalNetworkCheck _localNetworkCheck;
    bool _isCheckingServerAndAuth = false;
    bool _reported = false;
};

} // namespace Vyn

