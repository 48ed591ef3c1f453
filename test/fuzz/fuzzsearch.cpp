// One search provider's answer to a search (OCS JSON), read into results as the search reads it.

#include "fuzzapplication.h"
#include "search/unifiedsearchresultslistmodel.h"

#include <QUrl>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Vyn::Fuzz::startApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using Model = Vyn::UnifiedSearchResultsListModel;
    static const QUrl accountUrl(QStringLiteral("https://cloud.example.org/holvane"));
    Model::UnifiedSearchProvider provider;
    provider._id = QStringLiteral("files");
    provider._name = QStringLiteral("Files");
    provider._order = 5;
    const QVariantList entries = Vyn::Fuzz::ocsData(data, size).toObject().value(QLatin1String("entries")).toVariant().toList();
    (void)Model::readResults(entries, provider, accountUrl);
    return 0;
}
