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

QString NetworkErrorText::ofReply(const QNetworkReply *reply)
{
    switch (reply->error()) {
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        if (reply->property(redirectRefusedProperty).toBool())
            return tr("The server redirected the request to an address it may not go to");
        return timedOut();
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
