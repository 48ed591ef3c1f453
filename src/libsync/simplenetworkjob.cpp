/*
 * Stores a request with prepareRequest() and sends it in start(), with the body taken from a
 * device or from a byte array, whichever the last prepareRequest() named.
 */
#include "simplenetworkjob.h"

namespace Vyn {

SimpleNetworkJob::SimpleNetworkJob(const AccountPtr &account, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
{
    setErrorAfterFinished(true);
}

void SimpleNetworkJob::prepareRequest(const QByteArray &verb, const QUrl &url, const QNetworkRequest &req, QIODevice *requestBody)
{
    _verb = verb;
    _url = url;
    _request = req;
    // Only the pointer is kept, so the device must still exist when start() uses it.
    _requestBody = requestBody;
    _hasRequestData = false;
}

void SimpleNetworkJob::prepareRequest(const QByteArray &verb, const QUrl &url, const QNetworkRequest &req, const QByteArray &requestBody)
{
    // This call resets the flag, so the flag is set after it; in the reverse order start() would
    // send the null device.
    prepareRequest(verb, url, req, nullptr);
    _requestData = requestBody;
    _hasRequestData = true;
}

void SimpleNetworkJob::start()
{
    if (_hasRequestData)
        sendRequest(_verb, _url, _request, _requestData);
    else
        sendRequest(_verb, _url, _request, _requestBody);
    AbstractNetworkJob::start();
}

bool SimpleNetworkJob::finished()
{
    Q_EMIT finishedSignal(reply());
    return true;
}

} // namespace Vyn
