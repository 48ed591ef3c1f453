/*
 * Sends one request to a link and with a verb that the caller sets through setLinkAndVerb() before
 * start(). When the reply arrives, finished() decodes its body, picks out the status code and
 * passes both on in a signal.
 */
#include "notificationconfirmjob.h"

#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QRegularExpression>

namespace Vyn {

static Q_LOGGING_CATEGORY(lcNotificationsJob, "holvane.gui.notifications", QtInfoMsg)

NotificationConfirmJob::NotificationConfirmJob(const AccountPtr &account, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
{
    setIgnoreCredentialFailure(true);
}

void NotificationConfirmJob::setLinkAndVerb(const QUrl &link, const QByteArray &verb)
{
    _link = link;
    _verb = verb;
}

void NotificationConfirmJob::start()
{
    // A job that was never given a link ends here too, since a default QUrl is invalid.
    if (!_link.isValid()) {
        qCWarning(lcNotificationsJob) << "Attempt to trigger invalid URL: " << _link.toString();
        return;
    }
    QNetworkRequest req;
    req.setRawHeader("Ocs-APIREQUEST", "true");
    req.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
    // The base job sends the account's credentials only to the account's own origin.
    sendRequest(_verb, _link, req);
    AbstractNetworkJob::start();
}

int NotificationConfirmJob::statusCodeFromReply(const QString &body)
{
    // The XML declaration must appear exactly like this. In such a body
    // "<statuscode>200</statuscode>" gives 200; a missing element, or digits too large for an int,
    // give 0.
    if (!body.contains(QLatin1String("<?xml version=\"1.0\"?>")))
        return 0;
    static const QRegularExpression statusCode(QStringLiteral("<statuscode>(\\d+)</statuscode>"));
    const auto match = statusCode.match(body);
    if (!match.hasMatch())
        return 0;
    bool ok = false;
    const int code = match.captured(1).toInt(&ok);
    return ok ? code : 0;
}

bool NotificationConfirmJob::finished()
{
    const QString body = QString::fromUtf8(replyBody());
    Q_EMIT jobFinished(body, statusCodeFromReply(body));
    return true;
}

} // namespace Vyn
