// The server's capabilities (OCS JSON), read into an account as a connection check does.

#include "fuzzapplication.h"
#include "libsync/capabilities.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>

// Runs once, before the first input, so the application object is there for the calls that follow.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Vyn::Fuzz::startApplication();
    return 0;
}

// The getters' results are dropped: a run fails only by crashing, hanging or tripping a check, not
// by a wrong value. Calling the getters matters because a value of an unexpected type may do no
// harm until it is converted.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Broken JSON, a missing key or a value of another type gives an empty object at that step, so
    // the chain needs no checks. For {"ocs":5}, toObject() turns the 5 into an empty object and
    // caps is built from an empty map.
    const QJsonObject capabilities = QJsonDocument::fromJson(Vyn::Fuzz::inputBytes(data, size))
                                         .object()
                                         .value(QLatin1String("ocs"))
                                         .toObject()
                                         .value(QLatin1String("data"))
                                         .toObject()
                                         .value(QLatin1String("capabilities"))
                                         .toObject();
    const Vyn::Capabilities caps(capabilities.toVariantMap());
    (void)caps.isValid();
    (void)caps.shareAPI();
    (void)caps.sharePublicLinkExpireDateDays();
    (void)caps.shareRemoteExpireDateDays();
    (void)caps.shareInternalExpireDateDays();
    (void)caps.shareDefaultPermissions();
    (void)caps.notificationsAvailable();
    (void)caps.userStatusSupportsEmoji();
    (void)caps.userStatusSupportsBusy();
    (void)caps.availablePushNotifications();
    (void)caps.pushNotificationsWebSocketUrl();
    (void)caps.clientSideEncryptionVersion();
    (void)caps.maxConcurrentChunkUploads();
    (void)caps.maxChunkSize();
    (void)caps.chunkingNg();
    (void)caps.supportedChecksumTypes();
    (void)caps.preferredUploadChecksumType();
    (void)caps.forbiddenFilenameCharacters();
    (void)caps.forbiddenFilenameBasenames();
    (void)caps.forbiddenFilenames();
    (void)caps.forbiddenFilenameExtensions();
    (void)caps.directEditingUrl();
    // Static, so the MIME database is searched on the first input only.
    static const QMimeType textType = QMimeDatabase().mimeTypeForName(QStringLiteral("text/plain"));
    (void)caps.fileActionsByMimeType(textType);
    return 0;
}
