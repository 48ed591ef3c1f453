/*
 * Creates a folder by sending MKCOL with any extra headers set before start(), and emits exactly
 * one of its two result signals when the reply is in.
 */
#include "mkcoljob.h"

namespace Vyn {

MkColJob::MkColJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
    setErrorAfterFinished(true);
}

void MkColJob::start()
{
    QNetworkRequest request;
    for (auto it = _extraHeaders.cbegin(); it != _extraHeaders.cend(); ++it)
        request.setRawHeader(it.key(), it.value());
    sendRequest("MKCOL", makeDavUrl(path()), request);
    AbstractNetworkJob::start();
}

bool MkColJob::finished()
{
    // A reply without a network error still fails outside 200-299, for example with 304.
    const int status = httpStatusCode();
    if (reply()->error() == QNetworkReply::NoError && status >= 200 && status < 300)
        Q_EMIT finishedWithoutError();
    else
        Q_EMIT finishedWithError(reply());
    return true;
}

} // namespace Vyn
