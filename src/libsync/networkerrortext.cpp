#include "networkerrortext.h"

#include <QNetworkReply>

namespace Vyn {

QString NetworkErrorText::timedOut()
{
    return tr("Connection timed out");
}

QString NetworkErrorText::ofReply(const QNetworkReply *reply)
{
    switch (reply->error()) {
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        return timedOut();
    default:
        return reply->errorString();
    }
}

} // namespace Vyn
