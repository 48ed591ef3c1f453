// The user status and the predefined statuses the server answers with (OCS JSON).

#include "fuzzapplication.h"
#include "libsync/ocsuserstatusconnector.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Vyn::Fuzz::startApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using Vyn::OcsUserStatusConnector;
    const QJsonValue payload = QJsonDocument::fromJson(Vyn::Fuzz::inputBytes(data, size))
                                   .object()
                                   .value(QLatin1String("ocs"))
                                   .toObject()
                                   .value(QLatin1String("data"));
    // A single status is wrapped so that one loop serves both shapes. Without a "data" value the
    // array holds one null, which toObject() below turns into an empty object, so the readers
    // still run once; an empty array gives no pass at all.
    const QJsonArray statuses = payload.isArray() ? payload.toArray() : QJsonArray{payload};
    // A fixed time rather than the clock, so that an input which fails does so again when it is
    // replayed.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    for (const QJsonValue &value : statuses) {
        const QJsonObject object = value.toObject();
        const Vyn::UserStatus status = OcsUserStatusConnector::userStatusFromJson(object);
        (void)status.message();
        (void)OcsUserStatusConnector::clearAtToTimestamp(OcsUserStatusConnector::clearAtFromJson(object.value(QLatin1String("clearAt"))), now);
    }
    return 0;
}
