/*
 * Runs a connection check as a chain of asynchronous steps: a step starts a job or look-up and
 * returns, and the signal that ends it calls the slot for the next one. Along the way the account
 * itself is updated with the proxy, address, server version and capabilities that were found.
 * Messages gather in _errors, and outcomes leave through reportResult(), which emits them and
 * schedules the object's deletion. A validator therefore serves one check, and a new check needs a
 * new object.
 */
#include "connectionvalidator.h"

#include "accountstate.h"
#include "userinfo.h"

#include "libsync/clientproxy.h"
#include "libsync/clientsideencryption.h"
#include "libsync/creds/abstractcredentials.h"
#include "libsync/davproperties.h"
#include "libsync/jsonapijob.h"
#include "libsync/checkredirectcostfreeurljob.h"
#include "libsync/checkserverjob.h"
#include "libsync/propfindjob.h"
#include "platform/localnetwork/localnetworkpermission.h"
#include "libsync/account.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTimer>

namespace Vyn {

namespace {
    Q_LOGGING_CATEGORY(lcConnectionValidator, "holvane.sync.connectionvalidator", QtInfoMsg)

    const auto termsNotSignedException = QStringLiteral("QUA\\TermsOfService\\TermsNotSignedException");
}

// The account is read from the _accountState member, not from the parameter, which has been moved
// from by then. This relies on _accountState being declared before _account in the class. A null
// state is allowed and gives a null account, which the entry points report as NotConfigured.
ConnectionValidator::ConnectionValidator(AccountStatePtr accountState, const QStringList &previousErrors, QObject *parent)
    : QObject(parent)
    , _previousErrors(previousErrors)
    , _accountState(std::move(accountState))
    , _account(_accountState ? _accountState->account() : AccountPtr())
    , _termsOfServiceChecker(_account)
    , _localNetworkCheck([](const QUrl &url, QObject *context, std::function<void(bool)> callback) {
        LocalNetworkPermission::checkDeniedForConnection(url, context, std::move(callback));
    })
{
    connect(&_termsOfServiceChecker, &TermsOfServiceChecker::done, this, &ConnectionValidator::termsOfServiceCheckDone);
}

ConnectionValidator::~ConnectionValidator() = default;

// Connect to connectionResult() before calling this: without an account the result is emitted
// before the call returns.
void ConnectionValidator::checkServerAndAuth()
{
    if (!_account) {
        _errors << tr("No %1 account configured", "The placeholder will be the application name. Please keep it").arg(QStringLiteral("Tessvel"));
        reportResult(NotConfigured);
        return;
    }
    qCDebug(lcConnectionValidator) << "Checking server and authentication";
    // Makes slotAuthSuccess() go on to the capabilities instead of ending the check there.
    _isCheckingServerAndAuth = true;

    if (ClientProxy::isUsingSystemDefault() || _account->proxyType() == QNetworkProxy::DefaultProxy) {
        qCDebug(lcConnectionValidator) << "Trying to look up system proxy";
        // The slot is named in a string that is resolved at run time, so a renamed
        // systemProxyLookupDone() must be changed here by hand; the compiler will not notice.
        ClientProxy::lookupSystemProxyAsync(_account->url(), this, SLOT(systemProxyLookupDone(QNetworkProxy)));
    } else {
        // The application-wide proxy applies.
        _account->networkAccessManager()->setProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
        // Queued, so the first request starts from the event loop after the caller has returned.
        QMetaObject::invokeMethod(this, &ConnectionValidator::slotCheckRedirectCostFreeUrl, Qt::QueuedConnection);
    }
}

void ConnectionValidator::systemProxyLookupDone(const QNetworkProxy &proxy)
{
    if (!_account) {
        return;
    }
    if (proxy.type() == QNetworkProxy::NoProxy) {
        qCInfo(lcConnectionValidator) << "No system proxy set by OS";
    } else {
        qCInfo(lcConnectionValidator) << "Setting QNAM proxy to be system proxy" << ClientProxy::printQNetworkProxy(proxy);
    }
    _account->networkAccessManager()->setProxy(proxy);
    slotCheckRedirectCostFreeUrl();
}

void ConnectionValidator::slotCheckRedirectCostFreeUrl()
{
    auto *job = new CheckRedirectCostFreeUrlJob(_account, this);
    job->setTimeout(timeoutToUseMsec);
    // The requests made before the PROPFIND ignore credential failures; CredentialsWrong is
    // reported only from slotAuthFailed().
    job->setIgnoreCredentialFailure(true);
    connect(job, &CheckRedirectCostFreeUrlJob::timeout, this, &ConnectionValidator::slotJobTimeout);
    connect(job, &CheckRedirectCostFreeUrlJob::jobFinished, this, &ConnectionValidator::slotCheckRedirectCostFreeUrlFinished);
    job->start();
}

void ConnectionValidator::slotCheckRedirectCostFreeUrlFinished(int statusCode)
{
    // Both ends are included, so 301 and 307 stop the check, while an answer such as 200 or 204
    // leads on to the status request.
    if (statusCode >= 301 && statusCode <= 307) {
        qCInfo(lcConnectionValidator) << "Redirect probe answered" << statusCode;
        reportResult(StatusRedirect);
        return;
    }
    slotCheckServerAndAuth();
}

void ConnectionValidator::slotCheckServerAndAuth()
{
    auto *job = new CheckServerJob(_account, this);
    job->setTimeout(timeoutToUseMsec);
    job->setIgnoreCredentialFailure(true);
    connect(job, &CheckServerJob::instanceFound, this, &ConnectionValidator::slotStatusFound);
    connect(job, &CheckServerJob::instanceNotFound, this, &ConnectionValidator::slotNoStatusFound);
    connect(job, &CheckServerJob::timeout, this, &ConnectionValidator::slotJobTimeout);
    job->start();
}

void ConnectionValidator::slotStatusFound(const QUrl &url, const QJsonObject &info)
{
    const QString version = CheckServerJob::version(info);
    qCInfo(lcConnectionValidator) << "** Application: Holvane found: " << url << " with version " << CheckServerJob::versionString(info) << "("
                                  << version << ")";

    // An accepted new address is stored before anything else is requested, so the PROPFIND and the
    // later steps already use it.
    if (url != _account->url()) {
        if (isAcceptableStatusRedirect(_account->url(), url)) {
            qCInfo(lcConnectionValidator) << "status.php was redirected to" << url.toString();
            _account->setUrl(url);
            Q_EMIT _account->wantsAccountSaved(_account);
        } else {
            // Moving the account to another server, or from https to http, is not something a
            // status redirect may do on its own: report it and let the user decide.
            qCWarning(lcConnectionValidator) << "status.php was redirected to" << url.toString() << "which is not accepted for"
                                             << _account->url().toString();
            reportResult(StatusRedirect);
            return;
        }
    }

    // A status document without a version does not fail the check; the capabilities may still
    // supply one later.
    if (!version.isEmpty()) {
        if (!setAndCheckServerVersion(version)) {
            return;
        }
    }

    // Going through QVariant accepts a JSON boolean as well as a string: "true" counts as true,
    // "false" as false, and a missing key as false.
    if (info.value(QLatin1String("maintenance")).toVariant().toBool()) {
        reportResult(MaintenanceMode);
        return;
    }

    // Runs in a later turn of the event loop, once the handling of the status job's signal has
    // returned.
    QTimer::singleShot(0, this, &ConnectionValidator::checkAuthentication);
}

// Only host and scheme are compared, not port or path. On the same host, http to https passes and
// http to http with another path passes, but https to http is refused.
bool ConnectionValidator::isAcceptableStatusRedirect(const QUrl &from, const QUrl &to)
{
    if (!to.isValid() || to.host().compare(from.host(), Qt::CaseInsensitive) != 0) {
        return false;
    }
    const bool fromHttps = from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const bool toHttps = to.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    return !(fromHttps && !toHttps);
}

void ConnectionValidator::slotNoStatusFound(QNetworkReply *reply)
{
    // sender() is meaningful only during the direct signal call, so the job is fetched here and
    // not inside the callback further down.
    auto *job = qobject_cast<CheckServerJob *>(sender());
    if (reply) {
        qCWarning(lcConnectionValidator) << reply->error() << reply->errorString() << (job ? job->errorString() : QString()) << reply->peek(1024);
    }

    // Handled first, so a failed TLS handshake is reported as such and never reaches the
    // local-network check.
    if (reply && reply->error() == QNetworkReply::SslHandshakeFailedError) {
        const QString hsts = AbstractNetworkJob::hstsErrorStringFromReply(reply);
        if (!hsts.isEmpty()) {
            _errors.append(hsts);
        }
        reportResult(SslError);
        return;
    }

    // Without a reply or credentials there is nothing to disprove, so the login counts as valid.
    // This selects only the message; the status is StatusNotFound either way.
    const bool stillValid = !reply || !_account->credentials() || _account->credentials()->stillValid(reply);
    // Built now and captured by value, because job and reply may be gone by the time the callback
    // runs.
    const QString errorText = stillValid ? (job ? job->errorString() : tr("Server not found"))
                                         : tr("Authentication error: Either username or password are wrong.");
    _localNetworkCheck(_account->url(), this, [this, errorText](bool denied) {
        _errors.append(denied ? LocalNetworkPermission::deniedError() : errorText);
        reportResult(StatusNotFound);
    });
}

void ConnectionValidator::slotJobTimeout(const QUrl &url)
{
    // Shared by the redirect probe and the status request. A denied local-network permission
    // replaces the message, but the status stays Timeout.
    _localNetworkCheck(url, this, [this](bool denied) {
        _errors.append(denied ? LocalNetworkPermission::deniedError() : tr("Timeout"));
        reportResult(Timeout);
    });
}

// Both an entry point of its own and the step after the status request. Called directly, it leaves
// _isCheckingServerAndAuth false, so a successful PROPFIND ends the check.
void ConnectionValidator::checkAuthentication()
{
    if (!_account) {
        _errors << tr("No %1 account configured", "The placeholder will be the application name. Please keep it").arg(QStringLiteral("Tessvel"));
        reportResult(NotConfigured);
        return;
    }
    auto *credentials = _account->credentials();
    if (!credentials || !credentials->ready()) {
        reportResult(CredentialsNotReady);
        return;
    }

    qCDebug(lcConnectionValidator) << "# Check whether authenticated propfind works.";
    // Only the success or failure of this request counts: slotAuthSuccess() takes no arguments and
    // ignores the property returned.
    auto *job = new PropfindJob(_account, QStringLiteral("/"), this);
    job->setTimeout(timeoutToUseMsec);
    job->setProperties({DavProperty::lastModified});
    connect(job, &PropfindJob::result, this, &ConnectionValidator::slotAuthSuccess);
    connect(job, &PropfindJob::finishedWithError, this, &ConnectionValidator::slotAuthFailed);
    job->start();
}

void ConnectionValidator::slotAuthFailed(QNetworkReply *reply)
{
    auto *job = qobject_cast<PropfindJob *>(sender());
    // Also the fallback for failures that get no status of their own below. An HTTP 500, for
    // example, is reported as Timeout together with the message parsed from its body.
    Status status = Timeout;

    if (!reply) {
        reportResult(status);
        return;
    }

    if (reply->error() == QNetworkReply::SslHandshakeFailedError) {
        _errors << (job ? job->errorStringParsingBody() : reply->errorString());
        // An authentication error from the network layer is enough, and so is the credentials
        // object rejecting the reply, whatever its error code.
        status = SslError;
    } else if (reply->error() == QNetworkReply::AuthenticationRequiredError
               || (_account->credentials() && !_account->credentials()->stillValid(reply))) {
        qCWarning(lcConnectionValidator) << "******** Password is wrong!" << reply->error() << (job ? job->errorString() : reply->errorString());
        _errors << tr("The provided credentials are not correct");
        status = CredentialsWrong;
    } else if (reply->error() != QNetworkReply::NoError) {
        QByteArray body;
        // This call also fills body, which the 403 branch needs to recognise the exception name.
        // Without a job, body stays empty and a 403 remains a Timeout.
        _errors << (job ? job->errorStringParsingBody(&body) : reply->errorString());
        const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (httpStatus == 403) {
            if (AbstractNetworkJob::errorStringParsingBodyException(body) == termsNotSignedException) {
                qCInfo(lcConnectionValidator) << "The terms of service need to be signed";
                status = NeedToSignTermsOfService;
            }
        } else if (httpStatus == 503) {
            // Drops the message just added, so ServiceUnavailable is reported without error text.
            _errors.clear();
            status = ServiceUnavailable;
        }
    }

    reportResult(status);
}

void ConnectionValidator::slotAuthSuccess()
{
    _errors.clear();
    if (!_isCheckingServerAndAuth) {
        reportResult(Connected);
        return;
    }
    checkServerCapabilities();
}

void ConnectionValidator::checkServerCapabilities()
{
    auto *job = new JsonApiJob(_account, QStringLiteral("ocs/v1.php/cloud/capabilities"), this);
    job->setTimeout(timeoutToUseMsec);
    connect(job, &JsonApiJob::jsonReceived, this, &ConnectionValidator::slotCapabilitiesRecieved);
    job->start();
}

void ConnectionValidator::slotCapabilitiesRecieved(const QJsonDocument &json)
{
    // A missing level yields an empty object, so an unexpected answer ends in empty capabilities
    // rather than in an error.
    const QJsonObject caps =
        json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject().value(QLatin1String("capabilities")).toObject();
    qCInfo(lcConnectionValidator) << "Server capabilities" << caps;
    _account->setCapabilities(caps.toVariantMap());

    const QString serverVersion =
        caps.value(QLatin1String("core")).toObject().value(QLatin1String("status")).toObject().value(QLatin1String("version")).toString();
    // When the capabilities carry no version, the one taken from the status document stays in
    // place.
    if (!serverVersion.isEmpty() && !setAndCheckServerVersion(serverVersion)) {
        return;
    }

    const QJsonObject directEditing = caps.value(QLatin1String("files")).toObject().value(QLatin1String("directEditing")).toObject();
    _account->fetchDirectEditors(QUrl(directEditing.value(QLatin1String("url")).toString()), directEditing.value(QLatin1String("etag")).toString());

    checkServerTermsOfService();

    // Needed because fetchUser() does nothing for such an account: with no terms to sign, the
    // check would otherwise never report a result.
    if (_account->isPublicShareLink()) {
        // The user record is never fetched for a public share link: the encryption set-up ends the check.
        initializeEncryption();
    }
}

void ConnectionValidator::checkServerTermsOfService()
{
    _termsOfServiceChecker.checkServerTermsOfService();
}

void ConnectionValidator::termsOfServiceCheckDone()
{
    if (_termsOfServiceChecker.needToSign()) {
        reportResult(NeedToSignTermsOfService);
        return;
    }
    fetchUser();
}

void ConnectionValidator::fetchUser()
{
    if (_account->isPublicShareLink()) {
        // Never asked for such an account: the encryption set-up ends the check.
        return;
    }
    auto *userInfo = new UserInfo(_accountState.data(), true, true, this);
    // Connected before activation, so the signal cannot be missed if it comes early.
    connect(userInfo, &UserInfo::fetchedLastInfo, this, &ConnectionValidator::slotUserFetched);
    userInfo->setActive(true);
}

void ConnectionValidator::slotUserFetched(UserInfo *userInfo)
{
    if (userInfo) {
        userInfo->setActive(false);
        // Deferred because this slot runs inside a signal of that very object. Whatever the fetch
        // returned, even a null pointer, the check moves on to the encryption set-up.
        userInfo->deleteLater();
    }
    initializeEncryption();
}

void ConnectionValidator::initializeEncryption()
{
    auto *e2e = _account->e2e();
    if (!e2e) {
        reportConnected();
        return;
    }
    // Connected before initialize(), in case that finishes at once. UniqueConnection keeps a
    // single connection if this method runs again on the same validator. The end of the set-up is
    // all that is awaited, and it is reported as Connected.
    connect(e2e, &ClientSideEncryption::initializationFinished, this, &ConnectionValidator::reportConnected, Qt::UniqueConnection);
    e2e->initialize(nullptr);
}

void ConnectionValidator::reportConnected()
{
    reportResult(Connected);
}

// Both callers stop without reporting when this returns false, so a version check added here must
// call reportResult() itself before returning false.
bool ConnectionValidator::setAndCheckServerVersion(const QString &version)
{
    qCInfo(lcConnectionValidator) << _account->url() << "has server version" << version;
    _account->setServerVersion(version);

    // Works because both callers are slots invoked directly by a network job, which makes sender()
    // that job. In any other context the account's HTTP/2 flag is left as it was.
    if (auto *job = qobject_cast<AbstractNetworkJob *>(sender())) {
        if (auto *reply = job->reply()) {
            _account->setHttp2Supported(reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool());
        }
    }
    // No minimum server version is enforced.
    return true;
}

void ConnectionValidator::reportResult(Status status)
{
    if (_reported) {
        // One check, one answer: a late second path (terms or encryption) changes nothing.
        qCDebug(lcConnectionValidator) << "Result already reported, dropping" << status;
        return;
    }
    // Set before the signal, so a receiver that triggers another report from within its slot is
    // already turned away.
    _reported = true;

    // Members are still read after this, so a receiver must not delete the validator outright.
    Q_EMIT connectionResult(status, _errors);

    // Errors identical to those of the previous check are not logged again, which keeps repeated
    // checks of an unreachable server from filling the log.
    if (!_errors.isEmpty() && _errors != _previousErrors) {
        qCWarning(lcConnectionValidator) << "Connection issues:" << _errors;
    }
    // Deferred because this is usually reached from a signal of a child job, which would be
    // destroyed along with the validator while still emitting.
    deleteLater();
}

} // namespace Vyn
