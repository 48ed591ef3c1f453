// An "hv://" link handed to the program (by the desktop, a browser or a forwarded command line).

#include "fuzzapplication.h"
#include "editlocallymanager.h"
#include "urischemehandler.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Vyn::Fuzz::startApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QUrl url(QString::fromUtf8(Vyn::Fuzz::inputBytes(data, size)), QUrl::TolerantMode);
    const auto parsed = Vyn::UriSchemeHandler::parseUri(url);
    if (parsed.action == Vyn::UriSchemeHandler::Action::Open)
        (void)Vyn::EditLocallyManager::parseEditLocallyUrl(url);
    return 0;
}
