/*
 * Plays a task processing service from memory: handle() routes a request by endpoint and method,
 * and scheduling, listing and deleting all work on the shared m_tasks. No timer or thread moves a
 * task on; only a listing that covers it does, so a client's polling drives it to its end.
 * setAnswer() has to come before the schedule request it is meant for, because the answer is
 * copied into the task at that moment.
 */
#include "assistantbackend.h"

#include "httprequest.h"
#include "httpresponse.h"
#include "testserver.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace Vyn::Test {

namespace {

const QString assistantTaskProcessingPrefix = QStringLiteral("/ocs/v2.php/taskprocessing/");

HttpResponse assistantOcs(int status, const QString &message, const QJsonValue &data = QJsonObject())
{
    return TestServer::ocsResponse(status, message, data, status);
}

} // namespace

void AssistantBackend::setAnswer(const QJsonValue &output, const QString &finalStatus, int runningListings)
{
    m_output = output;
    m_finalStatus = finalStatus;
    m_runningListings = runningListings;
}

void AssistantBackend::addTask(const QJsonObject &task)
{
    // The count of 0 sends the task straight to the finished branch of listTasks(), which writes
    // back the output and status taken from the record here.
    m_tasks.append(Task{task, task.value(QStringLiteral("output")), task.value(QStringLiteral("status")).toString(), 0});
    // Keeps scheduled ids clear of added ones: adding id 7 first makes the next id 8, and adding
    // id 3 after that leaves it at 8.
    m_nextId = std::max(m_nextId, task.value(QStringLiteral("id")).toInteger() + 1);
}

QList<QJsonObject> AssistantBackend::tasks() const
{
    QList<QJsonObject> result;
    for (const Task &task : m_tasks)
        result.append(task.record);
    return result;
}

bool AssistantBackend::handles(const QString &path)
{
    return path.startsWith(assistantTaskProcessingPrefix);
}

HttpResponse AssistantBackend::handle(const HttpRequest &request)
{
    // Cuts by length without comparing, so the path must have passed handles().
    const QString endpoint = request.path.mid(assistantTaskProcessingPrefix.size());
    if (endpoint == QLatin1String("tasktypes") && request.method == "GET") {
        QJsonObject types;
        for (const QString &type : std::as_const(m_taskTypes))
            types.insert(type, QJsonObject{{QStringLiteral("name"), type}});
        return assistantOcs(200, QStringLiteral("OK"), QJsonObject{{QStringLiteral("types"), types}});
    }
    if (endpoint == QLatin1String("schedule") && request.method == "POST")
        return schedule(request);
    if (endpoint == QLatin1String("tasks") && request.method == "GET")
        return listTasks(request);
    if (endpoint.startsWith(QLatin1String("task/")) && request.method == "DELETE")
        return deleteTask(endpoint.mid(5));
    // A known endpoint asked with another method ends here too, as 404.
    return assistantOcs(404, QStringLiteral("Not found"));
}

HttpResponse AssistantBackend::schedule(const HttpRequest &request)
{
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QString type = body.value(QStringLiteral("type")).toString();
    // A body that is not a JSON object yields an empty type, which is refused here unless the
    // empty string was set as a type.
    if (!m_taskTypes.contains(type))
        return assistantOcs(400, QStringLiteral("Unknown task type"));
    Task task;
    task.record = {
        {QStringLiteral("id"), m_nextId++},
        {QStringLiteral("type"), type},
        {QStringLiteral("status"), QStringLiteral("STATUS_SCHEDULED")},
        {QStringLiteral("appId"), body.value(QStringLiteral("appId"))},
        {QStringLiteral("customId"), body.value(QStringLiteral("customId"))},
        {QStringLiteral("input"), body.value(QStringLiteral("input"))},
        {QStringLiteral("output"), QJsonValue::Null},
    };
    // The task keeps its own copy of the answer, so a later setAnswer() leaves it alone; the
    // record shows a null output until listTasks() fills it in.
    task.output = m_output;
    task.finalStatus = m_finalStatus;
    task.runningListings = m_runningListings;
    m_tasks.append(task);
    return assistantOcs(200, QStringLiteral("OK"), QJsonObject{{QStringLiteral("task"), task.record}});
}

HttpResponse AssistantBackend::listTasks(const HttpRequest &request)
{
    // Decoded in full so that "core%3Atext2text%3Achat" matches the stored type with its colons.
    // Without the parameter the type is empty and tasks of every type are listed.
    const QString type = request.query.queryItemValue(QStringLiteral("taskType"), QUrl::FullyDecoded);
    QJsonArray list;
    for (Task &task : m_tasks) {
        if (!type.isEmpty() && task.record.value(QStringLiteral("type")).toString() != type)
            continue;
        // With a count of 2, the first two listings show the task running (2 to 1, 1 to 0) and the
        // third shows it finished. The count then rests at 0, so further listings repeat the
        // result; a negative count is never touched. Tasks skipped by the type filter do not count
        // down.
        if (task.runningListings > 0) {
            --task.runningListings;
            task.record.insert(QStringLiteral("status"), QStringLiteral("STATUS_RUNNING"));
        } else if (task.runningListings == 0) {
            task.record.insert(QStringLiteral("status"), task.finalStatus);
            task.record.insert(QStringLiteral("output"), task.output);
        } else {
            task.record.insert(QStringLiteral("status"), QStringLiteral("STATUS_RUNNING"));
        }
        list.append(task.record);
    }
    return assistantOcs(200, QStringLiteral("OK"), QJsonObject{{QStringLiteral("tasks"), list}});
}

HttpResponse AssistantBackend::deleteTask(const QString &id)
{
    // Text that is no number becomes 0, which schedule() never hands out as ids start at 1.
    const qint64 taskId = id.toLongLong();
    const auto it = std::find_if(m_tasks.begin(), m_tasks.end(),
        [taskId](const Task &task) { return task.record.value(QStringLiteral("id")).toInteger() == taskId; });
    if (it == m_tasks.end())
        return assistantOcs(404, QStringLiteral("Task not found"));
    m_tasks.erase(it);
    m_deleted.append(taskId);
    return assistantOcs(200, QStringLiteral("OK"));
}

} // namespace Vyn::Test
