/*
 * Turns the reply to an API request into a JSON document and one status code and emits both. A
 * body that is empty or does not parse gives a null document, and the HTTP status then stands in
 * for the one in the body.
 */
#include "jsonapijob.h"

#include <QJsonObject>
#include <QLoggingCategory>

namespace Vyn {

namespace {
    Q_LOGGING_CATEGORY(lcJsonApiJob, "holvane.sync.networkjob.jsonapi", QtInfoMsg)
}

JsonApiJob::JsonApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : SimpleApiJob(account, path, parent)
{
}

QUrlQuery JsonApiJob::extraQueryItems() const
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    return query;
}

int JsonApiJob::statusCodeFromBody(const QJsonDocument &json, int httpStatusCode)
{
    const auto meta = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("meta")).toObject();
    const auto statusCode = meta.value(QStringLiteral("statuscode"));
    // A key missing on the way gives an undefined value, and a status sent as a string is no
    // double either: both fall back to the HTTP status. With HTTP 200 and a statuscode of 404 in
    // the body, the result is 404.
    if (statusCode.isDouble())
        return statusCode.toInt();
    return httpStatusCode;
}

bool JsonApiJob::finished()
{
    const int httpStatus = httpStatusCode();
    const QByteArray body = replyBody();

    QJsonDocument json;
    if (!body.isEmpty()) {
        QJsonParseError error;
        json = QJsonDocument::fromJson(body, &error);
        if (error.error != QJsonParseError::NoError) {
            qCInfo(lcJsonApiJob) << "Reply is not JSON:" << error.errorString() << "HTTP" << httpStatus;
            json = QJsonDocument();
        }
    }
    const int statusCode = statusCodeFromBody(json, httpStatus);
    const QByteArray etag = reply() ? reply()->rawHeader("ETag") : QByteArray();

    Q_EMIT etagResponseHeaderReceived(etag, statusCode);
    Q_EMIT jsonReceived(json, statusCode);
    return true;
}

} // namespace Vyn
