#include "accessmanager.h"

#include "csync/utility.h"

#include <QLoggingCategory>
#include <QNetworkRequest>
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

QNetworkReply *AccessManager::createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData)
{
    QNetworkRequest newRequest(request);
    if (!newRequest.hasRawHeader(QByteArrayLiteral("User-Agent"))) {
        newRequest.setRawHeader(QByteArrayLiteral("User-Agent"), Utility::userAgentString());
    }
    if (!newRequest.hasRawHeader(requestIdHeader)) {
        newRequest.setRawHeader(requestIdHeader, generateRequestId());
    }
    qCDebug(lcAccessManager) << op << newRequest.url().toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)
                             << requestIdHeader << newRequest.rawHeader(requestIdHeader);
    return QNetworkAccessManager::createRequest(op, newRequest, outgoingData);
}

} // namespace Vyn
