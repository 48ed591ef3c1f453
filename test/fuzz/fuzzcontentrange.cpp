// The "Content-Range" of a server's answer to a download that goes on from a kept part.

#include "fuzzapplication.h"
#include "libsync/contentrange.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Vyn::Fuzz::startApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (const auto range = Vyn::ContentRange::parse(Vyn::Fuzz::inputBytes(data, size))) {
        if (range->first < 0 || range->last < range->first || (range->total >= 0 && range->last >= range->total))
            std::abort();
    }
    return 0;
}
