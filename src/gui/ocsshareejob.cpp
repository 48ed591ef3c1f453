/*
 * Sends one page of a recipient search as an OCS GET and forwards the accepted answer; failures
 * surface only as the inherited ocsError.
 */
#include "ocsshareejob.h"

namespace Vyn {

OcsShareeJob::OcsShareeJob(const AccountPtr &account)
    : OcsJob(account)
{
    setPath(QStringLiteral("ocs/v2.php/apps/files_sharing/api/v1/sharees"));
    connect(this, &OcsJob::jobFinished, this, &OcsShareeJob::jobDone);
}

void OcsShareeJob::getSharees(const QString &search, const QString &itemType, int page, int perPage, bool lookup)
{
    setVerb("GET");
    addParam(QStringLiteral("search"), search);
    addParam(QStringLiteral("itemType"), itemType);
    addParam(QStringLiteral("page"), QString::number(page));
    addParam(QStringLiteral("perPage"), QString::number(perPage));
    addParam(QStringLiteral("lookup"), lookup ? QStringLiteral("true") : QStringLiteral("false"));
    start();
}

// Qt drops the signal's trailing status code for this shorter slot; a 304, whose reply may hold no
// JSON, is forwarded too.
void OcsShareeJob::jobDone(const QJsonDocument &reply)
{
    Q_EMIT shareeJobFinished(reply);
}

} // namespace Vyn
