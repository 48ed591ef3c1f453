// The "Retry-After" of a server that asks the client to wait.

#include "fuzzapplication.h"
#include "libsync/retryafter.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Vyn::Fuzz::startApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QDateTime now(QDate(2025, 1, 1), QTime(12, 0), Qt::UTC);
    if (const auto wait = Vyn::RetryAfter::parse(Vyn::Fuzz::inputBytes(data, size), now)) {
        if (wait->count() < 0 || *wait > Vyn::RetryAfter::longest)
            std::abort();
    }
    return 0;
}
