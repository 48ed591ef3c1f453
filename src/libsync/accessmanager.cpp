/*
 * Completes each request on its way to Qt's network layer. createRequest() passes it through the
 * virtual prepareRequest(), where a subclass can add an account's login with addCredentials(),
 * then checks the resulting headers and either sends it or answers with a RefusedReply.
 */
#include "accessmanager.h"

#include "account.h"
#include "csync/utility.h"
#include "networkerrortext.h"
#include "refusedreply.h"

#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QUuid>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcAccessManager, "holvane.sync.accessmanager", QtInfoMsg)
const QByteArray requestIdHeader = QByteArrayLiteral("X-Request-ID");
} // namespace

AccessManager::AccessManager(QObject *parent)
    : QNetworkAccessManager(parent)
{
}

QByteArray AccessManager::generateRequestId()
{
    return QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
}

void AccessManager::addCredentials(QNetworkRequest &request, const Account *account, const QByteArray &authorization,
                                   const QSslCertificate &certificate, const QSslKey &key,
                                   const std::optional<QList<QSslCertificate>> &caCertificates)
{
    if (!account || !account->isOwnOrigin(request.url()))
        return;
    // AbstractNetworkJob::sendRequest() sets the User attribute for other origins; a caller can
    // set it to go without the header on the own origin too. The certificate below does not depend
    // on it.
    if (!authorization.isEmpty() && !request.attribute(QNetworkRequest::User).toBool())
        request.setRawHeader(QByteArrayLiteral("Authorization"), authorization);
    if (certificate.isNull() || key.isNull())
        return;
    QSslConfiguration configuration = request.sslConfiguration();
    configuration.setLocalCertificate(certificate);
    configuration.setPrivateKey(key);
    // setCaCertificates() replaces the whole list, so the system's certificates have to be put in
    // again. Without a value the request's list stays as it is.
    if (caCertificates)
        configuration.setCaCertificates(QSslConfiguration::systemCaCertificates() + *caCertificates);
    request.setSslConfiguration(configuration);
}

QNetworkRequest AccessManager::prepareRequest(const QNetworkRequest &request) const
{
    QNetworkRequest newRequest(request);
    if (!newRequest.hasRawHeader(QByteArrayLiteral("User-Agent"))) {
        newRequest.setRawHeader(QByteArrayLiteral("User-Agent"), Utility::userAgentString());
    }
    // An id already present is kept, so a request prepared earlier by another caller does not
    // change its id when it passes through here again.
    if (!newRequest.hasRawHeader(requestIdHeader)) {
        newRequest.setRawHeader(requestIdHeader, generateRequestId());
    }
    return newRequest;
}

QNetworkReply *AccessManager::createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData)
{
    const QNetworkRequest newRequest = prepareRequest(request);
    // Checked after prepareRequest(), so that headers added there are covered as well. A request
    // with such a header never reaches Qt's createRequest(); the caller still gets a reply object.
    if (const QByteArray header = RefusedReply::unsafeHeader(newRequest); !header.isEmpty())
        return new RefusedReply(op, newRequest, header, this);
    qCDebug(lcAccessManager) << op << newRequest.url().toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)
                             << requestIdHeader << newRequest.rawHeader(requestIdHeader);
    QNetworkReply *reply = QNetworkAccessManager::createRequest(op, newRequest, outgoingData);
    if (outgoingData)
        NetworkErrorText::watchBody(reply);
    return reply;
}

} // namespace Vyn
