// The server's answers to a login in the browser: the start of the login, then each poll.

#include "fuzzapplication.h"
#include "creds/flow2auth.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Vyn::Fuzz::startApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QJsonObject answer = QJsonDocument::fromJson(Vyn::Fuzz::inputBytes(data, size)).object();
    (void)Vyn::Flow2Auth::readLoginStart(answer);
    if (const auto grant = Vyn::Flow2Auth::readLoginGrant(answer))
        (void)grant->serverUrl.host();
    return 0;
}
