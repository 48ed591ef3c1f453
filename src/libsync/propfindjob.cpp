#include "propfindjob.h"

#include "webdavxml.h"

#include <QLoggingCategory>

namespace Vyn {

namespace {
    Q_LOGGING_CATEGORY(lcPropfindJob, "holvane.sync.networkjob.propfind", QtInfoMsg)

    void convertValues(QVariantMap *values)
    {
        for (auto it = values->begin(); it != values->end(); ++it) {
            const QString &name = it.key();
            if (name == QLatin1String("fileid")) {
                *it = it->toString().toUtf8();
            } else if (name == QLatin1String("size") || name == QLatin1String("getcontentlength")
                       || name == QLatin1String("quota-used-bytes") || name == QLatin1String("quota-available-bytes")) {
                *it = it->toString().toLongLong();
            } else if (name == QLatin1String("tags")) {
                *it = it->toStringList();
            }
        }
    }
}

PropfindJob::PropfindJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
    setErrorAfterFinished(true);
}

void PropfindJob::start()
{
    QNetworkRequest request;
    request.setRawHeader("Depth", "0");
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/xml; charset=utf-8"));
    sendRequest("PROPFIND", makeDavUrl(path()), request, WebDav::propfindBody(_properties));
    AbstractNetworkJob::start();
}

bool PropfindJob::finished()
{
    const int status = httpStatusCode();
    if (reply()->error() == QNetworkReply::NoError && status == 207) {
        QList<WebDav::Response> responses;
        if (WebDav::parseMultiStatus(replyBody(), &responses) && !responses.isEmpty()) {
            QVariantMap values = responses.first().properties;
            convertValues(&values);
            Q_EMIT result(values);
            return true;
        }
        qCWarning(lcPropfindJob) << "Could not read the PROPFIND answer";
    }
    Q_EMIT finishedWithError(reply());
    return true;
}

} // namespace Vyn
