/*
 * Builds one HTTP request from a verb, a path and named parameters, and boils its answer down to a
 * success or an error signal. The verb, parameters, extra headers and accepted codes have to be
 * set before start(), which encodes them and sends the request. While the answer arrives,
 * newReplyHook() watches its size; finished() then judges the body. The two share _replyTooLarge,
 * which tells finished() that the body was cut off and must not be parsed.
 */
#include "ocsjob.h"

#include "csync/utility.h"
#include "libsync/account.h"

#include <QBuffer>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QUrl>
#include <QUrlQuery>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcOcs, "holvane.gui.sharing.ocs", QtInfoMsg)

// Every byte outside the unreserved characters of RFC 3986 becomes %XX.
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

void OcsJob::appendPath(const QString &segment)
{
    // The slash is added here, so the segment comes without one, and the base path has to be set
    // first.
    setPath(path() + QLatin1Char('/') + segment);
}

void OcsJob::addRawHeader(const QByteArray &headerName, const QByteArray &value)
{
    // A null value would remove the header; an empty one is sent as it is.
    _request.setRawHeader(headerName, value.isNull() ? QByteArray("") : value);
}

void OcsJob::start()
{
    // Set last, so these two replace values a caller gave for the same header names.
    addRawHeader("Ocs-APIREQUEST", "true");
    addRawHeader("Content-Type", "application/x-www-form-urlencoded");

    // Owned by the job, because the body has to stay readable for as long as the request is being
    // sent.
    _body = new QBuffer(this);

    QUrlQuery query;
    if (_verb == "GET") {
        for (auto it = _params.cbegin(); it != _params.cend(); ++it) {
            // Encoded beforehand because QUrlQuery leaves a plus sign alone, which form decoding
            // reads as a space: "a+b" has to travel as "a%2Bb".
            query.addQueryItem(percentEncoded(it.key()), percentEncoded(it.value()));
        }
    } else if (_verb == "POST" || _verb == "PUT") {
        QByteArray body;
        for (auto it = _params.cbegin(); it != _params.cend(); ++it) {
            // The separator goes before each pair but the first: path "/a b" and shareType "3"
            // give "path=%2Fa%20b&shareType=3", in whichever order the hash yields them.
            if (!body.isEmpty()) {
                body.append('&');
            }
            body.append(QUrl::toPercentEncoding(it.key()));
            body.append('=');
            body.append(QUrl::toPercentEncoding(it.value()));
        }
        _body->setData(body);
    }
    _body->open(QIODevice::ReadOnly);
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));

    const QUrl url = Utility::concatUrlPath(account()->url(), path(), query);
    sendRequest(_verb, url, _request, _body);
    AbstractNetworkJob::start();
}

void OcsJob::newReplyHook(QNetworkReply *reply)
{
    // The answers are small documents: one past the limit is broken off, not buffered.
    connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 received, qint64 total) {
        // Progress of a reply that is no longer the job's current one is ignored. An unknown total
        // arrives as -1 and passes, so the received count has to catch that case; an announced
        // total above 8388608 bytes aborts at the first report.
        if (reply != this->reply() || (received <= maxReplySize && total <= maxReplySize)) {
            return;
        }
        // Set before abort(), which finishes the reply and may lead into finished() right away.
        _replyTooLarge = true;
        reply->abort();
    });
}

bool OcsJob::finished()
{
    const int httpStatus = httpStatusCode();
    if (_replyTooLarge) {
        qCWarning(lcOcs) << "Reply to" << describeRequest() << "is larger than" << maxReplySize << "bytes";
        Q_EMIT ocsError(httpStatus, tr("The server's answer is too large."));
        return true;
    }

    const QByteArray replyData = replyBody();
    QJsonParseError error{};
    const auto json = QJsonDocument::fromJson(replyData, &error);

    int statusCode = 0;
    QString message;
    if (error.error != QJsonParseError::NoError) {
        // Without JSON the HTTP status stands in for the OCS one. An HTML page sent with 200 thus
        // yields 200, an accepted code, and is turned down below because isOcsAnswer is false.
        statusCode = httpStatus;
        if (statusCode != 304) {
            qCWarning(lcOcs) << "Could not parse reply to" << describeRequest() << error.errorString() << ":" << describeReply(replyData.size());
        }
    } else {
        statusCode = getJsonReturnCode(json, message);
    }

    // Only a 304 answer goes without a document; any other answer must be OCS JSON.
    const bool isOcsAnswer = error.error == QJsonParseError::NoError && statusCode != 0;
    if (_passStatusCodes.contains(statusCode) && (isOcsAnswer || statusCode == 304)) {
        // Emitted before jobFinished, so a receiver knows the ETag by the time it handles the
        // document.
        if (reply() && reply()->hasRawHeader("ETag")) {
            Q_EMIT etagResponseHeaderReceived(reply()->rawHeader("ETag"), statusCode);
        }
        Q_EMIT jobFinished(json, statusCode);
        return true;
    }

    qCWarning(lcOcs) << "Reply to" << describeRequest() << "has unexpected status code:" << statusCode << describeReply(replyData.size());
    if (!isOcsAnswer) {
        // No server message to pass on: say what went wrong instead, without the request's URL.
        if (httpStatus >= 300) {
            message = tr("Server replied \"%1 %2\"").arg(httpStatus).arg(reply() ? reply()->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString() : QString());
        } else if (reply() && reply()->error() != QNetworkReply::NoError) {
            message = errorString();
        } else {
            message = tr("The server's answer could not be read.");
        }
    }
    Q_EMIT ocsError(statusCode, message);
    return true;
}

int OcsJob::getJsonReturnCode(const QJsonDocument &json, QString &message)
{
    // A missing level yields an empty object, so the chain needs no checks and ends in 0 and an
    // empty message.
    const auto meta = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("meta")).toObject();
    message = meta.value(QLatin1String("message")).toString();
    return meta.value(QLatin1String("statuscode")).toInt();
}

QString OcsJob::describeRequest() const
{
    const QUrl url = Utility::concatUrlPath(account()->url(), path());
    return QStringLiteral("%1 %2 %3")
        .arg(QString::fromLatin1(_verb), url.toDisplayString(QUrl::RemoveUserInfo), QStringList(_params.keys()).join(QLatin1Char(',')));
}

QString OcsJob::describeReply(qsizetype bodySize) const
{
    const QString type = reply() ? reply()->header(QNetworkRequest::ContentTypeHeader).toString().left(100) : QString();
    return QStringLiteral("(HTTP %1, %2 bytes of %3)").arg(httpStatusCode()).arg(bodySize).arg(type.isEmpty() ? QStringLiteral("no type") : type);
}

} // namespace Vyn
