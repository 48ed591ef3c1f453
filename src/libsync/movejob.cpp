/*
 * Sends MOVE with the target as an absolute URL in the Destination header and leaves judging the
 * reply to the receiver of finishedSignal.
 */
#include "movejob.h"

#include "account.h"

namespace Vyn {

MoveJob::MoveJob(const AccountPtr &account, const QString &path, const QString &destination, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _destination(destination)
{
    setErrorAfterFinished(true);
}

void MoveJob::start()
{
    QUrl destinationUrl = account()->url();
    // Decoded mode takes a percent sign literally, so "/100%" goes out as "/100%25".
    destinationUrl.setPath(_destination, QUrl::DecodedMode);
    destinationUrl.setQuery(QString());
    QNetworkRequest request;
    request.setRawHeader("Destination", destinationUrl.toEncoded());
    sendRequest("MOVE", makeDavUrl(path()), request);
    AbstractNetworkJob::start();
}

bool MoveJob::finished()
{
    Q_EMIT finishedSignal();
    return true;
}

} // namespace Vyn
