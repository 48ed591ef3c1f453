/*
 * Sends a chat reply as a POST through a JsonApiJob and turns the answer into one replyMessageSent
 * signal. The job is a child of the reply object, so the object has to outlive the request; it
 * schedules its own deletion after the signal.
 */
#include "murmelreply.h"

#include "accountstate.h"
#include "libsync/jsonapijob.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QUrlQuery>

namespace Vyn {

static Q_LOGGING_CATEGORY(lcMurmelReply, "holvane.gui.murmelreply", QtInfoMsg)

MurmelReply::MurmelReply(AccountState *accountState, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
{
}

void MurmelReply::sendReplyMessage(const QString &token, const QString &message, const QString &replyTo)
{
    if (!_accountState || !_accountState->account()) {
        qCWarning(lcMurmelReply) << "No account to send the reply with";
        return;
    }
    auto *job = new JsonApiJob(_accountState->account(),
        QStringLiteral("ocs/v2.php/apps/kolvet/api/v1/chat/%1").arg(token), this);
    connect(job, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        if (statusCode != 200)
            qCWarning(lcMurmelReply) << "Status code" << statusCode;
        // A missing key at any level yields an empty object or string, so a failed request without
        // this data still emits, with empty text.
        const QString sent = json.object()
                                 .value(QStringLiteral("ocs"))
                                 .toObject()
                                 .value(QStringLiteral("data"))
                                 .toObject()
                                 .value(QStringLiteral("message"))
                                 .toString();
        Q_EMIT replyMessageSent(sent);
        // Deferred, because this runs inside a signal of the job, which is a child of this object.
        deleteLater();
    });

    QUrlQuery params;
    params.addQueryItem(QStringLiteral("message"), message);
    params.addQueryItem(QStringLiteral("replyTo"), replyTo);
    job->addQueryParams(params);
    job->setVerb(SimpleApiJob::Verb::Post);
    job->start();
}

} // namespace Vyn
