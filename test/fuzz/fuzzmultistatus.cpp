// A WebDAV multistatus answer, as a folder listing or a PROPFIND of one item brings it.

#include "fuzzapplication.h"
#include "libsync/webdavxml.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Vyn::Fuzz::startApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QList<Vyn::WebDav::Response> responses;
    QString error;
    if (Vyn::WebDav::parseMultiStatus(Vyn::Fuzz::inputBytes(data, size), &responses, &error)) {
        for (const auto &response : std::as_const(responses))
            (void)Vyn::WebDav::withoutTrailingSlash(response.href);
    }
    return 0;
}
