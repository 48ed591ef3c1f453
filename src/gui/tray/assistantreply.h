#pragma once

#include <QJsonDocument>
#include <QString>

#include <optional>

namespace Vyn {

/**
 * Reads the server's answers to the assistant chat (OCS JSON): the task types it offers, the
 * task it scheduled for a question and the state of the tasks polled afterwards.
 */
class AssistantReply
{
public:
    /// The chat task type when the server offers it, else the plain text one, else empty.
    [[nodiscard]] static QString taskTypeId(const QJsonDocument &reply);
    /// The id of the task scheduled; -1 when the answer holds none.
    [[nodiscard]] static qint64 scheduledTaskId(const QJsonDocument &reply);
    /// The output of task @p taskId once it has ended (empty when it failed or sent none); none
    /// while it runs or when the answer does not hold it.
    [[nodiscard]] static std::optional<QString> endedTaskOutput(const QJsonDocument &reply, qint64 taskId);
};

} // namespace Vyn
