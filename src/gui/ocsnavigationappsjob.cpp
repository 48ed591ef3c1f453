/*
 * Requests the navigation apps as an OCS GET and passes accepted answers on; failures surface only
 * as the inherited ocsError.
 */
#include "ocsnavigationappsjob.h"

namespace Vyn {

OcsNavigationAppsJob::OcsNavigationAppsJob(const AccountPtr &account)
    : OcsJob(account)
{
    setPath(QStringLiteral("ocs/v2.php/core/navigation/apps"));
    connect(this, &OcsJob::jobFinished, this, &OcsNavigationAppsJob::jobDone);
}

void OcsNavigationAppsJob::getNavigationApps()
{
    setVerb("GET");
    addParam(QStringLiteral("absolute"), QStringLiteral("true"));
    start();
}

void OcsNavigationAppsJob::jobDone(const QJsonDocument &reply, int statusCode)
{
    // A 304 also lands here, and its reply may hold no JSON.
    Q_EMIT appsJobFinished(reply, statusCode);
}

} // namespace Vyn
