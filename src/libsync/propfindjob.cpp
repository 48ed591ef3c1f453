/*
 * Asks the server for chosen properties of one path and hands them over as typed values. start()
 * sends the request, finished() parses the answer, and convertValues() turns the parsed values
 * into the types listeners expect. One of two signals then ends the job.
 */
#include "propfindjob.h"

#include "webdavxml.h"

#include "csync/utility.h"

#include <QLoggingCategory>

namespace Vyn {

namespace {
    Q_LOGGING_CATEGORY(lcPropfindJob, "holvane.sync.networkjob.propfind", QtInfoMsg)

    void convertValues(QVariantMap *values)
    {
        // Values are replaced in place and no key is added or removed, so the iterator and the
        // reference to its key stay valid. Properties not named below keep what the parser gave.
        for (auto it = values->begin(); it != values->end(); ++it) {
            const QString &name = it.key();
            if (name == DavProperty::fileId.key()) {
                *it = it->toString().toUtf8();
            } else if (name == DavProperty::size.key() || name == DavProperty::contentLength.key()
                       || name == DavProperty::quotaUsedBytes.key() || name == DavProperty::quotaAvailableBytes.key()) {
                // Below 0, only the available quota has meanings ("unknown", "unlimited"); a
                // number out of range is unknown: 0, as one the server did not give.
                const qint64 min = name == DavProperty::quotaAvailableBytes.key() ? -3 : 0;
                *it = Utility::serverInteger(it->toString(), min, Utility::maxServerSize).value_or(0);
            } else if (name == DavProperty::tags.key()) {
                // An empty element (no tags) reads as an empty text, which is no tag at all.
                *it = it->toString().isEmpty() && it->typeId() == QMetaType::QString ? QStringList() : it->toStringList();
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
    // The body is built here, so setProperties() has to come before start().
    sendRequest("PROPFIND", makeDavUrl(path()), request, WebDav::propfindBody(_properties));
    AbstractNetworkJob::start();
}

bool PropfindJob::finished()
{
    const int status = httpStatusCode();
    // Only 207 (Multi-Status) counts as success; a plain 200 goes to finishedWithError.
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
    // Also reached when a 207 body can't be parsed or holds no response, so the reply's own error
    // may be NoError here.
    Q_EMIT finishedWithError(reply());
    return true;
}

} // namespace Vyn
