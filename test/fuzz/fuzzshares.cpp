// The shares of a file (OCS JSON), read as the share dialog reads them.

#include "fuzzaccount.h"
#include "fuzzapplication.h"
#include "sharemanager.h"
#include "share.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Vyn::Fuzz::startApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Vyn::ShareManager manager(Vyn::Fuzz::account());
    const QList<Vyn::SharePtr> shares = manager.parseShares(QJsonDocument::fromJson(Vyn::Fuzz::inputBytes(data, size)));
    for (const Vyn::SharePtr &share : shares) {
        (void)share->getShareWith();
        (void)share->getPermissions();
    }
    return 0;
}
