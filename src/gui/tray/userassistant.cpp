// The assistant chat of User: a question goes to the server as a text-processing task with the
// earlier turns as its history, the task is polled until it has finished, and its output becomes
// the assistant's turn of the conversation.

#include "user.h"

#include "assistantreply.h"

#include "libsync/account.h"
#include "libsync/capabilities.h"
#include "libsync/ocsassistantconnector.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcUserAssistant, "holvane.gui.assistant", QtInfoMsg)

constexpr std::chrono::milliseconds assistantDefaultPollInterval{2000};
// The end that marks a failed request's context as a look at the task list. The slash belongs to
// the match: "x/tasks" fits, the bare "tasks" does not.
const QString assistantTasksPathEnd = QStringLiteral("/tasks");

bool assistantReplySucceeded(int statusCode)
{
    // Both ends of the range count: 200 and 299 succeed, while 199, 302 and 0 do not.
    return statusCode >= 200 && statusCode <= 299;
}

/// The conversation as the history of a new task: one compact JSON object per non-empty message.
QStringList assistantHistoryFromMessages(const QVariantList &messages)
{
    QStringList history;
    for (const QVariant &message : messages) {
        const QVariantMap map = message.toMap();
        const QString text = map.value(QStringLiteral("text")).toString();
        if (text.isEmpty())
            continue;
        // The conversation stores "user" and "assistant", a task's history takes "human" and
        // "assistant". Whatever is not exactly "assistant" becomes "human", a missing role
        // included. A user turn "Hi" ends up as {"content":"Hi","role":"human"}.
        const QString role = map.value(QStringLiteral("role")).toString() == QLatin1String("assistant") ? QStringLiteral("assistant")
                                                                                                        : QStringLiteral("human");
        const QJsonObject entry{{QStringLiteral("role"), role}, {QStringLiteral("content"), text}};
        history.append(QString::fromUtf8(QJsonDocument(entry).toJson(QJsonDocument::Compact)));
    }
    return history;
}

} // namespace

// Has to run once, before the first task is polled. Without it a started timer would reach no
// slot; a second call would connect the timeout twice, and one timeout would then run
// slotAssistantPoll twice.
void User::setupAssistant()
{
    // One look at the task at a time: the timer starts again once the previous look was answered.
    _assistantPollTimer.setInterval(assistantDefaultPollInterval);
    _assistantPollTimer.setSingleShot(true);
    connect(&_assistantPollTimer, &QTimer::timeout, this, &User::slotAssistantPoll);
}

void User::setAssistantError(const QString &error)
{
    _assistantError = error;
    Q_EMIT assistantErrorChanged();
}

void User::setAssistantRequestInProgress(bool inProgress)
{
    _assistantRequestInProgress = inProgress;
    Q_EMIT assistantRequestInProgressChanged();
}

// Starts a new turn. The refusals come before the conversation is touched: a blank question is
// dropped silently, the other two leave an error text. An accepted question is scheduled directly
// when the task type is known; otherwise the types are fetched first and
// slotAssistantTaskTypesFetched does the scheduling.
void User::submitAssistantQuestion(const QString &question)
{
    const QString trimmed = question.trimmed();
    if (trimmed.isEmpty())
        return;
    if (!isHvAssistantEnabled()) {
        setAssistantError(tr("Assistant is not available for this account."));
        return;
    }
    if (_assistantRequestInProgress) {
        setAssistantError(tr("Assistant is already processing a request."));
        return;
    }

    // Made with the first accepted question and kept for later ones. The connections are made
    // together with it, so a reply reaches its slot once however many questions follow.
    if (!_assistantConnector) {
        _assistantConnector = new OcsAssistantConnector(account(), this);
        connect(_assistantConnector, &OcsAssistantConnector::taskTypesFetched, this, &User::slotAssistantTaskTypesFetched);
        connect(_assistantConnector, &OcsAssistantConnector::taskScheduled, this, &User::slotAssistantTaskScheduled);
        connect(_assistantConnector, &OcsAssistantConnector::tasksFetched, this, &User::slotAssistantTasksFetched);
        connect(_assistantConnector, &OcsAssistantConnector::taskDeleted, this, &User::slotAssistantTaskDeleted);
        connect(_assistantConnector, &OcsAssistantConnector::requestError, this, &User::slotAssistantRequestError);
    }

    // Taken before the question is appended below, so on the direct path the history holds the
    // earlier turns and the question travels as the task's own text. After one question and one
    // answer, the next task gets two history entries.
    const QStringList history = assistantHistoryFromMessages(_assistantMessages);

    _assistantQuestion = trimmed;
    Q_EMIT assistantQuestionChanged();
    _assistantError.clear();
    Q_EMIT assistantErrorChanged();
    _assistantResponse = tr("Sending your request\u00a0…");
    Q_EMIT assistantResponseChanged();
    _assistantMessages.append(QVariantMap{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("text"), trimmed}});
    Q_EMIT assistantMessagesChanged();
    setAssistantRequestInProgress(true);
    _assistantPollAttempts = 0;
    // Until the new task has its id, slotAssistantTasksFetched drops the answer to a look that was
    // sent for an earlier task.
    _assistantTaskId = -1;

    if (!_assistantTaskType.isEmpty())
        _assistantConnector->scheduleTask(trimmed, _assistantTaskType, history, QStringLiteral("assistant"), QString());
    else
        _assistantConnector->fetchTaskTypes();
}

void User::slotAssistantTaskTypesFetched(const QJsonDocument &reply, int statusCode)
{
    if (!assistantReplySucceeded(statusCode)) {
        slotAssistantRequestError(QStringLiteral("taskTypes"), statusCode);
        return;
    }
    // Kept for later questions, which then skip this fetch. An empty result ends the request, and
    // the next question asks for the types again.
    _assistantTaskType = AssistantReply::taskTypeId(reply);
    if (_assistantTaskType.isEmpty()) {
        setAssistantError(tr("No supported assistant task types were returned."));
        setAssistantRequestInProgress(false);
        return;
    }
    // The conversation now holds the question too: the first task's history carries it.
    if (_assistantConnector) {
        _assistantConnector->scheduleTask(_assistantQuestion, _assistantTaskType, assistantHistoryFromMessages(_assistantMessages),
            QStringLiteral("assistant"), QString());
    }
}

void User::slotAssistantTaskScheduled(const QJsonDocument &reply, int statusCode)
{
    if (!assistantReplySucceeded(statusCode)) {
        slotAssistantRequestError(QStringLiteral("schedule"), statusCode);
        return;
    }
    _assistantTaskId = AssistantReply::scheduledTaskId(reply);
    // Usable ids start at 1. Zero and below, the reset value -1 included, mean that there is no
    // task to poll or delete.
    if (_assistantTaskId <= 0) {
        // Without the task's id its answer cannot be told from other tasks of the same type.
        _assistantPollTimer.stop();
        setAssistantRequestInProgress(false);
        setAssistantError(tr("The assistant did not accept the request."));
        qCWarning(lcUserAssistant) << "Assistant request error: the scheduled task has no id";
        return;
    }
    _assistantResponse = tr("Waiting for the assistant response…");
    Q_EMIT assistantResponseChanged();
    _assistantPollAttempts = 0;
    // A look sent for an earlier task may still be unanswered. The timer then stays off here, and
    // the handling of that answer starts it, so that two looks do not overlap.
    if (!_assistantPollTimer.isActive() && _assistantPollsInFlight == 0)
        _assistantPollTimer.start();
}

bool User::isAssistantPolling() const
{
    // The timer is off while a look waits for its answer, so the timer alone would report a pause
    // in the middle of polling. The second part covers that gap and leaves out looks whose request
    // has ended or was cleared.
    return _assistantPollTimer.isActive() || (_assistantPollsInFlight > 0 && _assistantRequestInProgress && _assistantTaskId > 0);
}

void User::slotAssistantPoll()
{
    if (!_assistantConnector || _assistantTaskType.isEmpty() || _assistantTaskId <= 0) {
        _assistantPollTimer.stop();
        return;
    }
    _assistantPollTimer.stop();
    // A look still unanswered (also one of an earlier task) is waited for: its answer starts the
    // timer again.
    if (_assistantPollsInFlight > 0)
        return;
    // The count starts at 0 for a scheduled task and rises before the look is sent. With a maximum
    // of 3, three timeouts send looks and the fourth gives the task up.
    if (_assistantPollAttempts < _assistantPollMaxAttempts) {
        ++_assistantPollAttempts;
        ++_assistantPollsInFlight;
        _assistantConnector->fetchTasks(_assistantTaskType);
        return;
    }

    // Giving up: the server need not keep working on a task nobody waits for.
    _assistantPollTimer.stop();
    // Kept aside because the member is reset before the deletion is sent. The reset makes a late
    // answer count as stale.
    const qint64 abandonedTaskId = _assistantTaskId;
    _assistantTaskId = -1;
    setAssistantRequestInProgress(false);
    if (_assistantResponse.isEmpty()) {
        _assistantResponse = tr("No response yet. Please try again later.");
        Q_EMIT assistantResponseChanged();
    }
    qCInfo(lcUserAssistant) << "Giving up on assistant task" << abandonedTaskId << "after" << _assistantPollAttempts << "polls";
    _assistantConnector->deleteTask(abandonedTaskId);
}

void User::slotAssistantTasksFetched(const QJsonDocument &reply, int statusCode)
{
    // A look counts as answered whatever its status, so the count drops before the status is
    // examined. Left raised, it would make slotAssistantPoll return without sending another look.
    // The check keeps it from going below zero.
    if (_assistantPollsInFlight > 0)
        --_assistantPollsInFlight;
    if (!assistantReplySucceeded(statusCode)) {
        slotAssistantRequestError(QStringLiteral("tasks"), statusCode);
        return;
    }
    // A late answer for a task given up, cleared or replaced by a newer question.
    if (!_assistantRequestInProgress || _assistantTaskId <= 0)
        return;

    // No value means that polling goes on. A value ends the task, even when its text is empty.
    const std::optional<QString> output = AssistantReply::endedTaskOutput(reply, _assistantTaskId);
    if (!output) {
        if (!_assistantPollTimer.isActive())
            _assistantPollTimer.start();
        return;
    }

    _assistantPollTimer.stop();
    // The output is announced as the response first, then becomes a turn of the conversation, and
    // the response is emptied. Afterwards the text stands in one place, not in two.
    _assistantResponse = *output;
    Q_EMIT assistantResponseChanged();
    _assistantMessages.append(QVariantMap{{QStringLiteral("role"), QStringLiteral("assistant")}, {QStringLiteral("text"), _assistantResponse}});
    Q_EMIT assistantMessagesChanged();
    _assistantResponse.clear();
    Q_EMIT assistantResponseChanged();
    setAssistantRequestInProgress(false);
    const qint64 finishedTaskId = _assistantTaskId;
    _assistantTaskId = -1;
    if (_assistantConnector)
        _assistantConnector->deleteTask(finishedTaskId);
}

void User::slotAssistantTaskDeleted(int statusCode)
{
    if (!assistantReplySucceeded(statusCode))
        slotAssistantRequestError(QStringLiteral("deleteTask"), statusCode);
}

void User::slotAssistantRequestError(const QString &context, int statusCode)
{
    // Lowers the count for contexts ending in "/tasks". The slots of this class that pass their
    // failures here use names without that ending, so a failed look that slotAssistantTasksFetched
    // has already counted is not counted a second time.
    if (context.endsWith(assistantTasksPathEnd) && _assistantPollsInFlight > 0)
        --_assistantPollsInFlight;
    _assistantPollTimer.stop();
    setAssistantRequestInProgress(false);
    setAssistantError(tr("Assistant request failed (%1).").arg(statusCode));
    qCWarning(lcUserAssistant) << "Assistant request error:" << context << statusCode;
}

void User::clearAssistantResponse()
{
    // Worked out before anything is reset. Clearing a chat that is already empty then emits none
    // of the four change signals below.
    const bool hadConversation = !_assistantQuestion.isEmpty() || !_assistantResponse.isEmpty() || !_assistantError.isEmpty()
        || !_assistantMessages.isEmpty();

    if (_assistantPollTimer.isActive())
        _assistantPollTimer.stop();
    // The id is put aside and reset first, so an answer still on its way is ignored. The number
    // itself is needed at the end to delete the task on the server.
    const qint64 runningTaskId = _assistantTaskId;
    _assistantTaskId = -1;
    if (_assistantRequestInProgress)
        setAssistantRequestInProgress(false);

    if (hadConversation) {
        // The four values are emptied before the first signal goes out, so a listener that reads
        // several of them does not see a half-cleared chat.
        _assistantQuestion.clear();
        _assistantResponse.clear();
        _assistantError.clear();
        _assistantMessages.clear();
        Q_EMIT assistantQuestionChanged();
        Q_EMIT assistantResponseChanged();
        Q_EMIT assistantErrorChanged();
        Q_EMIT assistantMessagesChanged();
    }

    if (_assistantConnector && runningTaskId > 0)
        _assistantConnector->deleteTask(runningTaskId);
}

} // namespace Vyn
