/*
 * Reads the assistant's JSON replies, looking under ocs.data for the task type to use, the id of a
 * scheduled task or the output of an ended one. Nothing is kept between calls, and a missing or
 * mistyped part reads as empty and does not fail.
 */
#include "assistantreply.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcAssistantReply, "holvane.gui.assistant.reply", QtInfoMsg)

const QString assistantChatTaskType = QStringLiteral("core:text2text:chat");
const QString assistantPlainTaskType = QStringLiteral("core:text2text");

QJsonObject assistantReplyData(const QJsonDocument &reply)
{
    return reply.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
}

// Any status but the two final ones counts as running, including one that is unknown here.
bool assistantTaskStillRunning(const QJsonObject &task)
{
    const QString status = task.value(QStringLiteral("status")).toString();
    qCDebug(lcAssistantReply) << "Assistant task status" << status;
    return status != QLatin1String("STATUS_FAILED") && status != QLatin1String("STATUS_SUCCESSFUL");
}

/// The text of a task's output, which servers give as a text or nested in objects.
QString assistantTaskOutputText(const QJsonObject &task)
{
    const QJsonValue output = task.value(QStringLiteral("output"));
    if (output.isString())
        return output.toString();
    if (!output.isObject())
        return {};
    // Looks from the inside out: output.output as text, then the text or answer inside it, then
    // the text or answer beside it. A task with {"output":{"output":{"text":"Hi"}}} gives "Hi".
    const QJsonObject outer = output.toObject();
    const QJsonValue inner = outer.value(QStringLiteral("output"));
    if (inner.isString())
        return inner.toString();
    if (inner.isObject()) {
        const QJsonObject innerObject = inner.toObject();
        if (innerObject.value(QStringLiteral("text")).isString())
            return innerObject.value(QStringLiteral("text")).toString();
        if (innerObject.value(QStringLiteral("answer")).isString())
            return innerObject.value(QStringLiteral("answer")).toString();
    }
    if (outer.value(QStringLiteral("text")).isString())
        return outer.value(QStringLiteral("text")).toString();
    if (outer.value(QStringLiteral("answer")).isString())
        return outer.value(QStringLiteral("answer")).toString();
    return {};
}

qint64 assistantTaskIdOf(const QJsonObject &task)
{
    // An id that is no whole number of its range is no id.
    const QJsonValue id = task.value(QStringLiteral("id"));
    // 12 gives 12, while 7.5 or the text "12" gives -1.
    return id.isDouble() ? id.toInteger(-1) : -1;
}
} // namespace

// The chat type wins over the plain one whatever the order of the keys, which is why the plain one
// is only remembered while the loop goes on. With neither, the result is a null string.
QString AssistantReply::taskTypeId(const QJsonDocument &reply)
{
    const QJsonObject types = assistantReplyData(reply).value(QStringLiteral("types")).toObject();
    QString plain;
    for (auto it = types.constBegin(); it != types.constEnd(); ++it) {
        if (it.key() == assistantPlainTaskType) {
            qCDebug(lcAssistantReply) << "Found assistant task type" << it.key() << it.value().toObject();
            plain = it.key();
        } else if (it.key() == assistantChatTaskType) {
            qCDebug(lcAssistantReply) << "Found assistant task type" << it.key() << it.value().toObject();
            return it.key();
        }
    }
    return plain;
}

qint64 AssistantReply::scheduledTaskId(const QJsonDocument &reply)
{
    return assistantTaskIdOf(assistantReplyData(reply).value(QStringLiteral("task")).toObject());
}

// No value means not ended or not listed; an ended task, a failed one included, gives a string,
// which is empty when no text was found.
std::optional<QString> AssistantReply::endedTaskOutput(const QJsonDocument &reply, qint64 taskId)
{
    const QJsonArray tasks = assistantReplyData(reply).value(QStringLiteral("tasks")).toArray();
    QString output;
    for (const QJsonValue &value : tasks) {
        const QJsonObject task = value.toObject();
        if (assistantTaskIdOf(task) != taskId)
            continue;
        output = assistantTaskOutputText(task);
        // An entry without a status is not taken as ended; the search goes on to later entries
        // with the same id.
        if (task.contains(QStringLiteral("status")) && !assistantTaskStillRunning(task))
            return output;
    }
    return std::nullopt;
}

} // namespace Vyn
