// The assistant's answers (OCS JSON): the task types, the task scheduled and the tasks polled.

#include "fuzzapplication.h"
#include "tray/assistantreply.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Vyn::Fuzz::startApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using Vyn::AssistantReply;
    const QJsonDocument reply = QJsonDocument::fromJson(Vyn::Fuzz::inputBytes(data, size));
    (void)AssistantReply::taskTypeId(reply);
    const qint64 id = AssistantReply::scheduledTaskId(reply);
    (void)AssistantReply::endedTaskOutput(reply, id > 0 ? id : 42);
    return 0;
}
