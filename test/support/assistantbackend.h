#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

namespace Vyn::Test {

struct HttpRequest;
struct HttpResponse;

/**
 * The test server's assistant (task processing), as OCS v2 JSON endpoints under
 * "/ocs/v2.php/taskprocessing/":
 *  - GET "tasktypes": {"types": {<id>: {"name": <id>}, ...}} for the task types set;
 *  - POST "schedule" with a JSON body {"input": {"input", "history"}, "type", "appId",
 *    "customId"}: stores a task with the next id (from 1) and answers {"task": {...}};
 *    an unknown type gets 400;
 *  - GET "tasks" with "taskType": {"tasks": [...]}, every stored task of that type in the order
 *    scheduled. Each listing counts down the running listings of the tasks in it; a task whose
 *    count reached 0 shows its final status and output (see setAnswer);
 *  - DELETE "task/<id>": removes the task (404 for an unknown id).
 *
 *     server.assistantBackend()->setTaskTypes({"core:text2text:chat"});
 *     server.assistantBackend()->setAnswer("Hello!", "STATUS_SUCCESSFUL", 2);
 */
class AssistantBackend
{
public:
    void setTaskTypes(const QStringList &types) { m_taskTypes = types; }
    /// What tasks scheduled from now on end with: their "output", the final "status", and the
    /// number of task listings that still show them running ("STATUS_RUNNING", no output) before
    /// (-1: they never finish).
    void setAnswer(const QJsonValue &output, const QString &finalStatus = QStringLiteral("STATUS_SUCCESSFUL"),
                   int runningListings = 1);
    /// Stores a task as it stands (it must carry "id" and "type"); it never changes.
    void addTask(const QJsonObject &task);
    /// The stored tasks (deleted ones are gone), with the request's "input" object as "input".
    QList<QJsonObject> tasks() const;
    /// Ids of the tasks deleted so far.
    QList<qint64> deletedTaskIds() const { return m_deleted; }

    /// Whether the path belongs to one of the endpoints above.
    static bool handles(const QString &path);
    HttpResponse handle(const HttpRequest &request);

private:
    struct Task
    {
        QJsonObject record;
        QJsonValue output;
        QString finalStatus;
        int runningListings = 0;
    };

    HttpResponse schedule(const HttpRequest &request);
    HttpResponse listTasks(const HttpRequest &request);
    HttpResponse deleteTask(const QString &id);

    QStringList m_taskTypes;
    QJsonValue m_output = QStringLiteral("Done.");
    QString m_finalStatus = QStringLiteral("STATUS_SUCCESSFUL");
    int m_runningListings = 1;
    QList<Task> m_tasks;
    QList<qint64> m_deleted;
    qint64 m_nextId = 1;
};

} // namespace Vyn::Test
