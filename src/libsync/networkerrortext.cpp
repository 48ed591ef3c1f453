#include "networkerrortext.h"

#include <QNetworkReply>

namespace Vyn {

namespace {
/// Set on a reply aborted because of where it was redirected.
constexpr char redirectRefusedProperty[] = "holvaneRedirectRefused";
} // namespace

QString NetworkErrorText::timedOut()
{
    return tr("Connection timed out");
}

QString NetworkErrorText::connectionClosed(const QNetworkReply *reply)
{
    switch (reply->operation()) {
    case QNetworkAccessManager::GetOperation:
        return tr("The connection closed before the whole file arrived.");
    case QNetworkAccessManager::PutOperation:
        return tr("The connection closed before the upload was complete.");
    default:
        return tr("The connection closed before the server's whole answer arrived.");
    }
}

QString NetworkErrorText::ofReply(const QNetworkReply *reply)
{
    switch (reply->error()) {
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        if (reply->property(redirectRefusedProperty).toBool())
            return tr("The server redirected the request to an address it may not go to");
        return timedOut();
    case QNetworkReply::RemoteHostClosedError:
        return connectionClosed(reply);
    default:
        return reply->errorString();
    }
}

void NetworkErrorText::refuseRedirect(QNetworkReply *reply)
{
    reply->setProperty(redirectRefusedProperty, true);
    reply->abort();
}

} // namespace Vyn
