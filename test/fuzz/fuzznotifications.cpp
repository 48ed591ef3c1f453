// The server notifications (OCS JSON), read as the notification handler reads them.

#include "fuzzaccount.h"
#include "fuzzapplication.h"
#include "activity/notificationhandler.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Vyn::Fuzz::startApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QJsonDocument json = QJsonDocument::fromJson(Vyn::Fuzz::inputBytes(data, size));
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    (void)Vyn::ServerNotificationHandler::readNotifications(json, Vyn::Fuzz::account(), now);
    return 0;
}
