/*
 * Turns each assistant operation into one JSON request below a common task processing path. Every
 * call creates its own job as a child of the connector, connects to its answer and then starts it,
 * so several calls can be under way at once. The answer handler checks the status first and emits
 * either requestError with the request's path or the operation's own signal. No result is kept
 * here: the JSON document is handed on unparsed.
 */
#include "ocsassistantconnector.h"

#include "jsonapijob.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>

namespace Vyn {

namespace {
    Q_LOGGING_CATEGORY(lcAssistant, "holvane.sync.ocsassistantconnector", QtInfoMsg)

    const QString taskProcessingPath = QStringLiteral("ocs/v2.php/taskprocessing");

    // Accepts 200 to 299, so 204 is a success while 199 and 300 are not.
    bool isHttpSuccess(int statusCode)
    {
        return statusCode >= 200 && statusCode < 300;
    }
}

OcsAssistantConnector::OcsAssistantConnector(const AccountPtr &account, QObject *parent)
    : QObject(parent)
    , _account(account)
{
}

void OcsAssistantConnector::fetchTaskTypes()
{
    const QString path = taskProcessingPath + QStringLiteral("/tasktypes");
    auto *job = new JsonApiJob(_account, path, this);
    // The path is captured by value because the handler runs after this method has returned;
    // requestError passes it on so that receivers can tell which operation failed.
    connect(job, &JsonApiJob::jsonReceived, this, [this, path](const QJsonDocument &json, int statusCode) {
        if (!isHttpSuccess(statusCode)) {
            qCWarning(lcAssistant) << "Fetching the task types failed with status" << statusCode;
            Q_EMIT requestError(path, statusCode);
            return;
        }
        Q_EMIT taskTypesFetched(json, statusCode);
    });
    job->start();
}

void OcsAssistantConnector::scheduleTask(const QString &input, const QString &taskType, const QStringList &history, const QString &appId,
                                         const QString &customId)
{
    const QString path = taskProcessingPath + QStringLiteral("/schedule");
    // The text sits in an object of its own inside the body: input "Hi" without history gives
    // {"input":{"input":"Hi"},"type":...}. The history goes into that inner object too, and its
    // key is left out when the list is empty.
    QJsonObject inputObject{{QStringLiteral("input"), input}};
    if (!history.isEmpty())
        inputObject.insert(QStringLiteral("history"), QJsonArray::fromStringList(history));
    const QJsonObject body{
        {QStringLiteral("input"), inputObject},
        {QStringLiteral("type"), taskType},
        {QStringLiteral("appId"), appId},
        {QStringLiteral("customId"), customId},
    };

    auto *job = new JsonApiJob(_account, path, this);
    job->setVerb(SimpleApiJob::Verb::Post);
    job->setBody(QJsonDocument(body).toJson(QJsonDocument::Compact), QByteArrayLiteral("application/json"));
    connect(job, &JsonApiJob::jsonReceived, this, [this, path](const QJsonDocument &json, int statusCode) {
        if (!isHttpSuccess(statusCode)) {
            qCWarning(lcAssistant) << "Scheduling a task failed with status" << statusCode;
            Q_EMIT requestError(path, statusCode);
            return;
        }
        Q_EMIT taskScheduled(json, statusCode);
    });
    job->start();
}

void OcsAssistantConnector::fetchTasks(const QString &taskType)
{
    const QString path = taskProcessingPath + QStringLiteral("/tasks");
    auto *job = new JsonApiJob(_account, path, this);
    // An empty type sends no filter at all rather than an empty taskType parameter.
    if (!taskType.isEmpty()) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("taskType"), taskType);
        job->addQueryParams(query);
    }
    connect(job, &JsonApiJob::jsonReceived, this, [this, path](const QJsonDocument &json, int statusCode) {
        if (!isHttpSuccess(statusCode)) {
            qCWarning(lcAssistant) << "Fetching the tasks failed with status" << statusCode;
            Q_EMIT requestError(path, statusCode);
            return;
        }
        Q_EMIT tasksFetched(json, statusCode);
    });
    job->start();
}

void OcsAssistantConnector::deleteTask(qint64 taskId)
{
    // The id is part of the path, so a failed deletion of task 42 reports a path ending in
    // "/task/42".
    const QString path = taskProcessingPath + QStringLiteral("/task/%1").arg(taskId);
    auto *job = new JsonApiJob(_account, path, this);
    job->setVerb(SimpleApiJob::Verb::Delete);
    // The answer's document is ignored; the status alone decides, and taskDeleted does not carry
    // the id.
    connect(job, &JsonApiJob::jsonReceived, this, [this, path](const QJsonDocument &, int statusCode) {
        if (!isHttpSuccess(statusCode)) {
            qCWarning(lcAssistant) << "Deleting a task failed with status" << statusCode;
            Q_EMIT requestError(path, statusCode);
            return;
        }
        Q_EMIT taskDeleted(statusCode);
    });
    job->start();
}

} // namespace Vyn
