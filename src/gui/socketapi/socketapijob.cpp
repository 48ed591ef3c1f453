/*
 * Writes the answer to an asynchronous request back to the client that sent it: both outcomes join
 * a verb, the job's id and the text with "|", and a JSON object takes the same way as plain text.
 */
#include "socketapijob.h"

#include "socketlistener.h"

#include <QJsonDocument>

namespace Vyn {

SocketApiJob::SocketApiJob(const QString &jobId, const QSharedPointer<SocketListener> &listener, const QJsonObject &arguments)
    : _jobId(jobId)
    , _listener(listener)
    , _arguments(arguments)
{
}

void SocketApiJob::resolve(const QString &response)
{
    _listener->sendMessage(QStringLiteral("RESOLVE|") + _jobId + QLatin1Char('|') + response);
}

void SocketApiJob::resolve(const QJsonObject &response)
{
    resolve(QString::fromUtf8(QJsonDocument(response).toJson(QJsonDocument::Compact)));
}

void SocketApiJob::reject(const QString &response)
{
    _listener->sendMessage(QStringLiteral("REJECT|") + _jobId + QLatin1Char('|') + response);
}

} // namespace Vyn
