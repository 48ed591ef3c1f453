/*
 * Sends a single GET to a fixed page below the account URL and reports the plain HTTP status, or
 * the URL when the request timed out.
 */
#include "checkredirectcostfreeurljob.h"

namespace Vyn {

CheckRedirectCostFreeUrlJob::CheckRedirectCostFreeUrlJob(const AccountPtr &account, QObject *parent)
    : AbstractNetworkJob(account, QStringLiteral("index.php/204"), parent)
{
    // Following a redirect would hide the very status this job reports.
    setFollowRedirects(false);
    setIgnoreCredentialFailure(true);
    setErrorAfterFinished(true);
}

void CheckRedirectCostFreeUrlJob::start()
{
    sendRequest("GET", makeAccountUrl(path()));
    AbstractNetworkJob::start();
}

bool CheckRedirectCostFreeUrlJob::finished()
{
    if (timedOut())
        Q_EMIT timeout(reply()->url());
    else
        Q_EMIT jobFinished(httpStatusCode());
    return true;
}

} // namespace Vyn
