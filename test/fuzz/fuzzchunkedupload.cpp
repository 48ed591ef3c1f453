// The server's listing of the upload folder of a chunked upload that is resumed: which chunks
// are there already.

#include "fuzzaccount.h"
#include "fuzzapplication.h"
#include "libsync/chunkedupload.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Vyn::Fuzz::startApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Vyn::ChunkedUpload::Parameters parameters;
    parameters.file = QStringLiteral("big.bin");
    parameters.size = 95;
    parameters.chunkSize = 10;
    Vyn::ChunkedUpload upload(Vyn::Fuzz::account(), nullptr, nullptr, parameters);
    (void)upload.takeChunksOnServer(Vyn::Fuzz::inputBytes(data, size));
    return 0;
}
