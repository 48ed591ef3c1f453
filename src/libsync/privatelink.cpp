/*
 * Asks the server for a file's private link property with an asynchronous PROPFIND and hands the
 * result to a callback, falling back to a link built locally from the file id.
 */
#include "privatelink.h"

#include "account.h"
#include "propfindjob.h"
#include "davproperties.h"

namespace Vyn {

void fetchPrivateLinkUrl(const AccountPtr &account, const QString &remotePath, const QByteArray &numericFileId, QObject *target,
                         const std::function<void(const QString &url)> &targetFun)
{
    QString fallback;
    if (!numericFileId.isEmpty())
        fallback = account->deprecatedPrivateLinkUrl(numericFileId).toString(QUrl::FullyEncoded);

    auto *job = new PropfindJob(account, remotePath);
    job->setProperties({DavProperty::privateLink});
    job->setTimeout(10 * 1000);
    // The lambdas hold copies of the callback and fallback because they run after this function
    // has returned.
    QObject::connect(job, &PropfindJob::result, target, [targetFun, fallback](const QVariantMap &values) {
        const QString link = values.value(DavProperty::privateLink.key()).toString();
        targetFun(link.isEmpty() ? fallback : link);
    });
    QObject::connect(job, &PropfindJob::finishedWithError, target, [targetFun, fallback](QNetworkReply *) { targetFun(fallback); });
    job->start();
}

} // namespace Vyn
