#include "ocsjob.h"

#include "csync/utility.h"

#include <QBuffer>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QUrl>
#include <QUrlQuery>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcOcs, "holvane.gui.sharing.ocs", QtInfoMsg)

QString percentEncoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}
} // namespace

OcsJob::OcsJob(const AccountPtr &account)
    : AbstractNetworkJob(account, QString())
{
    // A refused request of ours must not mark the account's credentials as wrong.
    setIgnoreCredentialFailure(true);
}

void OcsJob::addParam(const QString &name, const QString &value)
{
    _params.insert(name, value);
}

void OcsJob::addRawHeader(const QByteArray &headerName, const QByteArray &value)
{
    // A null value would remove the header; an empty one is sent as it is.
    _request.setRawHeader(headerName, value.isNull() ? QByteArray("") : value);
}

void OcsJob::start()
{
    addRawHeader("Ocs-APIREQUEST", "true");
    addRawHeader("Content-Type", "application/x-www-form-urlencoded");

    _body = new QBuffer(this);

    QUrlQuery query;
    if (_verb == "GET") {
        for (auto it = _params.cbegin(); it != _params.cend(); ++it) {
            query.addQueryItem(percentEncoded(it.key()), percentEncoded(it.value()));
        }
    } else if (_verb == "POST" || _verb == "PUT") {
        QByteArray body;
        for (auto it = _params.cbegin(); it != _params.cend(); ++it) {
            if (!body.isEmpty()) {
                body.append('&');
            }
            body.append(QUrl::toPercentEncoding(it.key()));
            body.append('=');
            body.append(QUrl::toPercentEncoding(it.value()));
        }
        _body->setData(body);
    }
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));

    const QUrl url = Utility::concatUrlPath(account()->url(), path(), query);
    sendRequest(_verb, url, _request, _body);
    AbstractNetworkJob::start();
}

bool OcsJob::finished()
{
    const QByteArray replyData = replyBody();

    QJsonParseError error{};
    const auto json = QJsonDocument::fromJson(replyData, &error);

    int statusCode = 0;
    QString message;
    if (error.error != QJsonParseError::NoError) {
        statusCode = httpStatusCode();
        qCWarning(lcOcs) << "Could not parse reply to" << describeRequest() << error.errorString() << ":" << replyData;
    } else {
        statusCode = getJsonReturnCode(json, message);
    }

    if (_passStatusCodes.contains(statusCode)) {
        if (reply() && reply()->hasRawHeader("ETag")) {
            Q_EMIT etagResponseHeaderReceived(reply()->rawHeader("ETag"), statusCode);
        }
        Q_EMIT jobFinished(json, statusCode);
    } else {
        qCWarning(lcOcs) << "Reply to" << describeRequest() << "has unexpected status code:" << statusCode << replyData;
        Q_EMIT ocsError(statusCode, message);
    }
    return true;
}

int OcsJob::getJsonReturnCode(const QJsonDocument &json, QString &message)
{
    const auto meta = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("meta")).toObject();
    message = meta.value(QLatin1String("message")).toString();
    return meta.value(QLatin1String("statuscode")).toInt();
}

QString OcsJob::describeRequest() const
{
    const QUrl url = Utility::concatUrlPath(account()->url(), path());
    return QStringLiteral("%1 %2 %3").arg(QString::fromLatin1(_verb), url.toString(), QStringList(_params.keys()).join(QLatin1Char(',')));
}

} // namespace Vyn
