// The update-info document the update server answers with.

#include "fuzzapplication.h"
#include "updater/updateinfo.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Vyn::Fuzz::startApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    bool ok = false;
    // Bytes that are not valid UTF-8 become replacement characters. The getters below run whatever
    // ok says, so the result of a failed parse is read too.
    const Vyn::UpdateInfo info = Vyn::UpdateInfo::parseString(QString::fromUtf8(Vyn::Fuzz::inputBytes(data, size)), &ok);
    (void)info.version();
    (void)info.downloadUrl();
    return 0;
}
