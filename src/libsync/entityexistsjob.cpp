/*
 * Sends one HEAD request and hands the reply on as it is, leaving its error for the receiver to
 * read.
 */
#include "entityexistsjob.h"

namespace Vyn {

EntityExistsJob::EntityExistsJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
    setErrorAfterFinished(true);
}

void EntityExistsJob::start()
{
    sendRequest("HEAD", makeAccountUrl(path()));
    AbstractNetworkJob::start();
}

bool EntityExistsJob::finished()
{
    Q_EMIT exists(reply());
    return true;
}

} // namespace Vyn
