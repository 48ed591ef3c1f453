/*
 * Fetches a URL with GET as soon as the job is constructed and reports the body or an error.
 */
#include "iconjob.h"

namespace Vyn {

IconJob::IconJob(const AccountPtr &account, const QUrl &url, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
{
    setErrorAfterFinished(true);
    setIgnoreCredentialFailure(true);
    sendRequest("GET", url);
    AbstractNetworkJob::start();
}

bool IconJob::finished()
{
    const auto replyError = reply()->error();
    // An answer such as 204 is no network error, yet it counts as a failure here.
    if (replyError != QNetworkReply::NoError)
        Q_EMIT error(replyError);
    else if (httpStatusCode() != 200)
        Q_EMIT error(QNetworkReply::UnknownContentError);
    else
        Q_EMIT jobFinished(replyBody());
    return true;
}

} // namespace Vyn
