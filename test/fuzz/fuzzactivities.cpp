// The activities the server answers with (OCS JSON), read as the activity list reads them.

#include "fuzzaccount.h"
#include "fuzzapplication.h"
#include "activity/activitydata.h"

#include <QJsonArray>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Vyn::Fuzz::startApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QJsonArray activities = Vyn::Fuzz::ocsData(data, size).toArray();
    for (const QJsonValue &value : activities) {
        const Vyn::Activity activity = Vyn::Activity::fromActivityJson(value.toObject(), Vyn::Fuzz::account());
        (void)Vyn::Activity::richSubjectPreviewParameters(activity.subjectRichParameters);
    }
    return 0;
}
