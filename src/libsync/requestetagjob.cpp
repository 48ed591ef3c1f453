/*
 * Asks for one property of one path with a PROPFIND and turns a readable answer into a signal.
 * start() sends the request first and then hands over to the base class. finished() emits the ETag
 * with a time only if the answer parses to at least one response; otherwise it just logs, so a
 * listener must not count on the signal to learn that the job is over.
 */
#include "requestetagjob.h"

#include "etag.h"
#include "webdavxml.h"

#include <QLoggingCategory>

namespace Vyn {

namespace {
    Q_LOGGING_CATEGORY(lcEtagJob, "holvane.sync.networkjob.etag", QtInfoMsg)
}

RequestEtagJob::RequestEtagJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
    setErrorAfterFinished(true);
}

void RequestEtagJob::start()
{
    QNetworkRequest request;
    request.setRawHeader("Depth", "0");
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/xml; charset=utf-8"));
    sendRequest("PROPFIND", makeDavUrl(path()), request, WebDav::propfindBody({DavProperty::etag}));
    AbstractNetworkJob::start();
}

bool RequestEtagJob::finished()
{
    QList<WebDav::Response> responses;
    // The tests run from left to right, so the body is parsed only for an error-free 207. A 200
    // with a web page is never parsed.
    if (reply()->error() == QNetworkReply::NoError && httpStatusCode() == 207 && WebDav::parseMultiStatus(replyBody(), &responses)
        && !responses.isEmpty()) {
        // Plain WebDAV servers give folders no ETag: the answer says so, rather than nothing.
        const QByteArray etag = normalizedEtag(responses.first().properties.value(DavProperty::etag.key()).toString());
        if (etag.isEmpty())
            qCInfo(lcEtagJob) << "The server names no ETag for" << path();
        QDateTime time = responseQTimestamp();
        if (!time.isValid())
            time = QDateTime::currentDateTimeUtc();
        Q_EMIT etagRetrieved(etag, time);
        return true;
    }
    qCInfo(lcEtagJob) << "No ETag for" << path() << "HTTP" << httpStatusCode() << reply()->error();
    return true;
}

} // namespace Vyn
