// The user record the server answers with (OCS JSON): id, display name and quota.

#include "fuzzapplication.h"
#include "userinfo.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Vyn::Fuzz::startApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto record = Vyn::UserInfo::readRecord(QJsonDocument::fromJson(Vyn::Fuzz::inputBytes(data, size)));
    if (record.quotaUsed < 0 || record.quotaTotal < -3)
        std::abort();
    return 0;
}
