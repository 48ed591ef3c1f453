/*
 * Probes the server with two credential-free requests in a row. start() sends the PROPFIND, then
 * finished() runs once per answer, with _step telling which one it is reading. The first answer
 * normally just sets _basicOffered; the second picks the result.
 */
#include "determineauthtypejob.h"

#include "account.h"

#include <QLoggingCategory>

namespace Vyn {

namespace {
    Q_LOGGING_CATEGORY(lcDetermineAuthType, "holvane.sync.networkjob.determineauthtype", QtInfoMsg)

    QNetworkRequest anonymousRequest()
    {
        QNetworkRequest request;
        request.setAttribute(QNetworkRequest::User, true); // never send credentials while probing
        return request;
    }
}

DetermineAuthTypeJob::DetermineAuthTypeJob(const AccountPtr &account, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
{
    setIgnoreCredentialFailure(true);
    // The probe expects refusals; authType tells every outcome.
    setReportNetworkErrors(false);
}

void DetermineAuthTypeJob::start()
{
    _step = Step::Propfind;
    QNetworkRequest request = anonymousRequest();
    // Depth 0 asks about the root itself, not its children.
    request.setRawHeader("Depth", "0");
    sendRequest("PROPFIND", makeAccountUrl(QStringLiteral("remote.php/dav/")), request);
    AbstractNetworkJob::start();
}

bool DetermineAuthTypeJob::finished()
{
    const int status = httpStatusCode();
    if (_step == Step::Propfind) {
        if (status == 0 || timedOut()) {
            qCWarning(lcDetermineAuthType) << "The server did not answer:" << reply()->error();
            Q_EMIT authType(NoAuthType);
            return true;
        }
        _basicOffered = status == 401 && reply()->rawHeader("WWW-Authenticate").toLower().contains("basic");
        // Must change before the next answer comes in, or finished() would read that as another
        // PROPFIND and send the GET again.
        _step = Step::LoginFlow;
        sendRequest("GET", makeAccountUrl(QStringLiteral("index.php/login/v2")), anonymousRequest());
        return false; // the next answer ends the job
    }

    AuthType result = NoAuthType;
    // Any status but 404 counts as an offer: 200 and 405 both give LoginFlowV2, even with Basic
    // offered. A 404 or a timeout falls back to Basic.
    if (status != 0 && status != 404 && !timedOut())
        result = LoginFlowV2;
    else if (_basicOffered)
        result = Basic;
    qCInfo(lcDetermineAuthType) << "Auth type for" << account()->url().host() << "is" << result;
    Q_EMIT authType(result);
    return true;
}

} // namespace Vyn
