/*
 * Feeds hand-written capability maps to Capabilities and compares what its getters return, with no
 * server and no event loop. sample() builds a full map by the same path a JSON answer takes, from
 * text to QJsonDocument to QVariantMap, and the tests for validity, getters and file actions share
 * it. The chunk-number and default-permission tests build small maps of their own, so that one key
 * or its absence decides the result. Each test constructs its own Capabilities, so no state passes
 * between them and their order does not matter.
 */
#include "testregistry.h"

#include "libsync/capabilities.h"

#include <QJsonDocument>
#include <QMimeDatabase>
#include <QTest>

using namespace Vyn;

namespace {

// A capabilities object as a server sends it, inside "ocs"/"data"/"capabilities".
QVariantMap sample()
{
    // The three context-menu entries differ in their filter on purpose of fileActionsByMimeType():
    // a type prefix, no filter key, and a comma-separated list with a space in it. Changing their
    // order or names changes the lists expected there.
    const auto json = QJsonDocument::fromJson(
        "{"
        "\"core\": {\"pollinterval\": 60},"
        "\"files\": {"
        "\"locking\": \"1.0\","
        "\"api-feature-lock-type\": true,"
        "\"chunked_upload\": {\"max_size\": 104857600, \"max_parallel_count\": 5},"
        "\"forbidden_filename_characters\": [\"<\", \">\"],"
        "\"forbidden_filename_basenames\": [\"con\"],"
        "\"forbidden_filenames\": [\".htaccess\"],"
        "\"forbidden_filename_extensions\": [\".part\"],"
        "\"directEditing\": {\"url\": \"https://cloud.example/ocs/v2.php/apps/files/api/v1/directEditing\", \"etag\": \"abc\"}"
        "},"
        "\"files_sharing\": {"
        "\"api_enabled\": true,"
        "\"resharing\": true,"
        "\"default_permissions\": 15,"
        "\"public\": {"
        "\"enabled\": true,"
        "\"password\": {\"enforced\": true, \"askForOptionalPassword\": false},"
        "\"expire_date\": {\"enabled\": true, \"enforced\": true, \"days\": 7},"
        "\"expire_date_internal\": {\"enforced\": false, \"days\": 3},"
        "\"expire_date_remote\": {\"enforced\": true, \"days\": 14}"
        "},"
        "\"sharebymail\": {\"password\": {\"enforced\": true}}"
        "},"
        "\"notifications\": {\"ocs-endpoints\": [\"list\", \"get\", \"delete\"]},"
        "\"activity\": {\"apiv2\": [\"filters\"]},"
        "\"user_status\": {\"enabled\": true, \"supports_emoji\": true, \"supports_busy\": false},"
        "\"notify_push\": {\"type\": [\"files\", \"notifications\"], \"endpoints\": {\"websocket\": \"wss://cloud.example/push/ws\"}},"
        "\"groupfolders\": {\"hasGroupFolders\": true},"
        "\"assistant\": {\"enabled\": true},"
        "\"governance\": {\"enabled\": false},"
        "\"end-to-end-encryption\": {\"enabled\": true, \"api-version\": \"1.2\"},"
        "\"client_integration\": {"
        "\"files\": {\"context-menu\": ["
        "{\"name\": \"Summarize\", \"url\": \"/ocs/v2.php/apps/x/summarize\", \"method\": \"POST\", \"mimetype_filters\": \"text/\", \"icon\": \"/i.svg\", \"params\": {\"fileId\": \"{fileId}\"}},"
        "{\"name\": \"Everywhere\", \"url\": \"/ocs/v2.php/apps/x/any\", \"method\": \"GET\"},"
        "{\"name\": \"Images\", \"url\": \"/ocs/v2.php/apps/x/img\", \"method\": \"GET\", \"mimetype_filters\": \"image/png, image/jpeg\"}"
        "]}"
        "}"
        "}");
    // Text that does not parse would give a null document and so an empty map here. The last check
    // of invalidWhenEmpty() would then fail, since an empty map is not valid.
    return json.toVariant().toMap();
}

} // namespace

/// What the client reads from a server's capabilities.
class TestCapabilities : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A default-constructed object and one made from an empty map both count as invalid, and the
    // getters still answer on it, with false or 0.
    void invalidWhenEmpty()
    {
        const Capabilities none;
        QVERIFY(!none.isValid());
        QVERIFY(!none.shareAPI());
        QCOMPARE(none.availablePushNotifications(), 0);
        QCOMPARE(none.maxChunkSize(), 0);
        QVERIFY(!Capabilities(QVariantMap()).isValid());
        QVERIFY(Capabilities(sample()).isValid());
    }

    // Neighbouring keys hold different values, such as 7, 3 and 14 for the three expiry periods,
    // so a getter that reads the wrong sibling fails.
    void getters()
    {
        const Capabilities caps(sample());
        QVERIFY(caps.shareAPI());
        QVERIFY(caps.sharePublicLink());
        QVERIFY(caps.shareResharing());
        QVERIFY(caps.sharePublicLinkEnforcePassword());
        QVERIFY(!caps.sharePublicLinkAskOptionalPassword());
        QVERIFY(caps.shareEmailPasswordEnforced());
        QVERIFY(caps.sharePublicLinkEnforceExpireDate());
        QCOMPARE(caps.sharePublicLinkExpireDateDays(), 7);
        // The day count is reported whether or not expiry is enforced: the internal entry has
        // enforced false and still gives 3.
        QVERIFY(!caps.shareInternalEnforceExpireDate());
        QCOMPARE(caps.shareInternalExpireDateDays(), 3);
        QVERIFY(caps.shareRemoteEnforceExpireDate());
        QCOMPARE(caps.shareRemoteExpireDateDays(), 14);
        QCOMPARE(caps.shareDefaultPermissions(), 15);
        QVERIFY(caps.notificationsAvailable());
        QVERIFY(caps.hasActivities());
        QVERIFY(caps.userStatus());
        QVERIFY(caps.userStatusSupportsEmoji());
        QVERIFY(!caps.userStatusSupportsBusy());
        // The comparison is exact, so the two listed types must set their two flags and no further
        // bit may be set.
        QCOMPARE(caps.availablePushNotifications(), Capabilities::PushFiles | Capabilities::PushNotifications);
        QCOMPARE(caps.pushNotificationsWebSocketUrl(), QUrl(QStringLiteral("wss://cloud.example/push/ws")));
        QVERIFY(caps.groupFoldersAvailable());
        QVERIFY(caps.hvAssistantEnabled());
        QVERIFY(!caps.governanceAvailable());
        QVERIFY(caps.clientSideEncryptionAvailable());
        QCOMPARE(caps.maxConcurrentChunkUploads(), 5);
        // 104857600 is 100 * 1024 * 1024. Here the limits come from "chunked_upload" under
        // "files", while the chunk-number test below gives them under "dav".
        QCOMPARE(caps.maxChunkSize(), 104857600);
        QVERIFY(caps.filesLockAvailable());
        QVERIFY(caps.filesLockTypeAvailable());
        QCOMPARE(caps.forbiddenFilenameCharacters(), QStringList({"<", ">"}));
        QCOMPARE(caps.forbiddenFilenameBasenames(), QStringList({"con"}));
        QCOMPARE(caps.forbiddenFilenames(), QStringList({".htaccess"}));
        QCOMPARE(caps.forbiddenFilenameExtensions(), QStringList({".part"}));
        QCOMPARE(caps.directEditingEtag(), QStringLiteral("abc"));
        QVERIFY(caps.hasClientIntegration());
    }

    void chunkNumbersOutOfRangeAreUnknown_data()
    {
        // As the server's JSON gives them: unknown is 0, and the client's own settings hold.
        QTest::addColumn<QByteArray>("value");
        // The two expected columns are separate because the same input can be too large as a count
        // of uploads and still be a usable chunk size, as in the row with 1000000.
        QTest::addColumn<int>("uploads");
        QTest::addColumn<qint64>("chunkSize");
        QTest::newRow("numbers") << QByteArray("4") << 4 << qint64(4);
        QTest::newRow("numbers as text") << QByteArray("\"4\"") << 4 << qint64(4);
        QTest::newRow("negative") << QByteArray("-1") << 0 << qint64(0);
        QTest::newRow("huge") << QByteArray("1e300") << 0 << qint64(0);
        QTest::newRow("more uploads than sensible") << QByteArray("1000000") << 0 << qint64(1000000);
        QTest::newRow("not a number") << QByteArray("\"many\"") << 0 << qint64(0);
        // This is the largest qint64, 2^63 - 1, so it fits the type and must be turned down by the
        // range check: a pebibyte is 2^50, or 1125899906842624.
        QTest::newRow("beyond a pebibyte") << QByteArray("9223372036854775807") << 0 << qint64(0);
    }
    void chunkNumbersOutOfRangeAreUnknown()
    {
        QFETCH(QByteArray, value);
        // The value is pasted in as raw JSON, so the quotes in a row decide its type: 4 becomes a
        // number and "4" a string. Both keys get the same value.
        const auto json = QJsonDocument::fromJson("{\"dav\": {\"chunking\": \"1.0\", \"maxConcurrentChunkUploads\": " + value
                                                  + ", \"maxChunkSize\": " + value + "}}");
        // Without this check a row with broken JSON would give an empty map, read as 0 and pass
        // wherever 0 is expected.
        QVERIFY(json.isObject());
        const Capabilities caps(json.toVariant().toMap());
        QTEST(caps.maxConcurrentChunkUploads(), "uploads");
        QTEST(caps.maxChunkSize(), "chunkSize");
    }

    void defaultSharePermissions()
    {
        // The "core" entry makes the map non-empty while leaving out the sharing section, so 31 is
        // the fallback. It differs from the 15 in sample(), which shows the two cases apart.
        QCOMPARE(Capabilities({{QStringLiteral("core"), QVariantMap()}}).shareDefaultPermissions(), 31);
    }

    void fileActionsByMimeType_data()
    {
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QStringList>("names");
        // An action without a filter applies to every type here, "text/" matches by its beginning,
        // and the image list matches image/png as one of its items. The names keep the order of
        // the server's list.
        QTest::newRow("text") << "text/plain" << QStringList({"Summarize", "Everywhere"});
        QTest::newRow("png") << "image/png" << QStringList({"Everywhere", "Images"});
        QTest::newRow("pdf") << "application/pdf" << QStringList({"Everywhere"});
    }
    void fileActionsByMimeType()
    {
        QFETCH(QString, mimeType);
        QFETCH(QStringList, names);
        const Capabilities caps(sample());
        const auto actions = caps.fileActionsByMimeType(QMimeDatabase().mimeTypeForName(mimeType));
        QStringList found;
        for (const auto &action : actions)
            found.append(action.value(QStringLiteral("name")).toString());
        // Comparing whole lists checks the order as well as which actions were chosen.
        QCOMPARE(found, names);
        // Only this row has "Summarize" in front, the one entry with an icon and params. Its
        // "{fileId}" must come through as it stands, because no file is known yet at this point.
        if (mimeType == QLatin1String("text/plain")) {
            const auto first = actions.first();
            QCOMPARE(first.value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
            QCOMPARE(first.value(QStringLiteral("icon")).toString(), QStringLiteral("/i.svg"));
            QCOMPARE(first.value(QStringLiteral("params")).toMap().value(QStringLiteral("fileId")).toString(), QStringLiteral("{fileId}"));
        }
    }
};

VYN_TEST_CLASS(TestCapabilities)
#include "testcapabilities.moc"
