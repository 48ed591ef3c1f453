/*
 * Tests how server JSON and an account become an Activity, and how the finished record behaves as
 * a value. The tests parse a small JSON sample, pass it with an account to
 * Activity::fromActivityJson and compare the resulting fields. The account supplies the display
 * name, the id, the login that marks own activities, and the address that links and icons are
 * built from. The last tests leave JSON aside and cover the icon lookup by MIME type, identity,
 * sort order, and use through QVariant and the meta-object.
 */
#include "testaccount.h"
#include "testregistry.h"
#include "activitytestutils.h"

#include "activity/activitydata.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QTest>

using namespace Vyn;

namespace {

// The JSON samples write "/" in URLs as "\/": moc would take a "//" in a raw string for a comment.
AccountPtr serverAccount(const QString &url = QStringLiteral("https://cloud.example.org:8443/sub"))
{
    // The login name "ann" is what the "user" field of the samples is compared with. The default
    // address has both a port and a path, so tests can see which parts of it end up in a link.
    auto account = Test::makeAccount(QUrl(url), Test::Login{QStringLiteral("ann"), QStringLiteral("pw")});
    // The id is set by hand so that the tests have a known value to find in accountId.
    account->setId(QStringLiteral("7"));
    return account;
}

} // namespace

// The class has no data members, so the tests share no state and each can be run alone.
class TestActivityRecord : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void mapsTheActivityFields()
    {
        const auto account = serverAccount();
        const Activity a = Activity::fromActivityJson(Test::parseJsonObject(R"({
            "activity_id": 9000000000, "type": "file_created", "object_type": "files", "object_id": 42,
            "object_name": "/Docs/a.txt", "subject": "You created a.txt", "message": "msg",
            "user": "ann", "datetime": "2026-03-01T10:20:30+00:00", "icon": "https:\/\/cloud.example.org/add-color.svg",
            "link": "https:\/\/cloud.example.org/f/42"})"),
            account);
        QCOMPARE(a.type, Activity::ActivityType);
        // The id is larger than 32 bits can hold (the signed limit is 2147483647), so storing or
        // reading it as int would change it.
        QCOMPARE(a.id, Q_INT64_C(9000000000));
        QCOMPARE(a.activityKind, QStringLiteral("file_created"));
        QCOMPARE(a.objectType, QStringLiteral("files"));
        QCOMPARE(a.objectId, 42);
        QCOMPARE(a.objectName, QStringLiteral("/Docs/a.txt"));
        // A single JSON value, "object_name", fills both objectName and filePath.
        QCOMPARE(a.filePath, QStringLiteral("/Docs/a.txt"));
        QCOMPARE(a.subject, QStringLiteral("You created a.txt"));
        QCOMPARE(a.message, QStringLiteral("msg"));
        // The account's name and id come from the account object, as the JSON has no fields for
        // them.
        QCOMPARE(a.accountDisplayName, account->displayName());
        QCOMPARE(a.accountId, QStringLiteral("7"));
        QCOMPARE(a.dateTime, QDateTime(QDate(2026, 3, 1), QTime(10, 20, 30), Qt::UTC));
        // Without previews the server's icon stays as sent.
        QCOMPARE(a.icon, QStringLiteral("https://cloud.example.org/add-color.svg"));
        // This needs both the object type "files" and a user equal to the login. The comparison is
        // case-sensitive: "Ann" does not match "ann" below.
        QVERIFY(a.isCurrentUserFileActivity);
        QVERIFY(a.richSubjectTemplate.isEmpty());
        QVERIFY(a.links.isEmpty());

        // Another user's file activity, or the same user on another object type, is not "own".
        QVERIFY(!Activity::fromActivityJson(Test::parseJsonObject(R"({"object_type": "files", "user": "Ann"})"), account).isCurrentUserFileActivity);
        QVERIFY(!Activity::fromActivityJson(Test::parseJsonObject(R"({"object_type": "calendar", "user": "ann"})"), account).isCurrentUserFileActivity);

        // Missing or mistyped values give the defaults.
        const Activity empty = Activity::fromActivityJson(Test::parseJsonObject(R"({"object_id": "x", "datetime": "yesterday"})"), account);
        // The text "x" is not converted or rejected: a value of the wrong type counts as missing
        // and gives 0. An unreadable date likewise gives an invalid QDateTime and not the current
        // time, so callers have to check isValid().
        QCOMPARE(empty.objectId, 0);
        QCOMPARE(empty.id, 0);
        QVERIFY(!empty.dateTime.isValid());
        QVERIFY(empty.link.isEmpty());
        // These two defaults are not zero values: a record notifies unless told otherwise, and -1
        // stands in when no expiry is given.
        QVERIFY(empty.shouldNotify);
        QCOMPARE(empty.expiryMsecs, -1);
    }

    void resolvesLinksAgainstTheAccount_data()
    {
        QTest::addColumn<QString>("accountUrl");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("expected");

        // The "/sub" of the account is left out: "/index.php/f/1" is put directly behind the host
        // and port.
        QTest::newRow("bare path takes scheme, host and port, not the account's path")
            << "https://cloud.example.org:8443/sub" << "/index.php/f/1" << "https://cloud.example.org:8443/index.php/f/1";
        // The port is filled in even though the host differs from the account's, because the link
        // names none itself.
        QTest::newRow("own host kept, account port added")
            << "https://cloud.example.org:8443" << "https://other.example.org/x" << "https://other.example.org:8443/x";
        // A link with its own port is left alone entirely, including its http scheme, although the
        // account uses https.
        QTest::newRow("own host and port kept")
            << "https://cloud.example.org:8443" << "http://other.example.org:81/x" << "http://other.example.org:81/x";
        QTest::newRow("account without port") << "https://cloud.example.org" << "/x" << "https://cloud.example.org/x";
        // An empty link has to stay empty. Completing it like a bare path would turn "no link"
        // into the address of the server.
        QTest::newRow("empty") << "https://cloud.example.org" << "" << "";
        // Text that can't be parsed as a URL ends as an empty link and is not mistaken for a
        // relative path.
        QTest::newRow("does not parse") << "https://cloud.example.org" << "ht tp://x" << "";
    }

    void resolvesLinksAgainstTheAccount()
    {
        QFETCH(QString, accountUrl);
        QFETCH(QString, link);
        QFETCH(QString, expected);
        // Building the object directly spares the rows any JSON escaping, and fields other than
        // the link can be absent because they have defaults.
        QJsonObject json{{QStringLiteral("link"), link}};
        const Activity a = Activity::fromActivityJson(json, serverAccount(accountUrl));
        QCOMPARE(a.link.toString(), expected);
    }

    void fillsRichSubjects_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("keys");

        // "subject_rich" is an array of two: the template, then an object with the parameters. The
        // expected keys are in sorted order, not in the order of the JSON or the template.
        QTest::newRow("two parameters")
            << R"({"subject_rich": ["{user} shared {file}", {"user": {"type": "user", "id": "ann", "name": "Ann"},
                   "file": {"type": "file", "id": "3", "name": "a.txt", "path": "/Docs/a.txt"}}]})"
            << "Ann shared a.txt" << QStringList{"file", "user"};
        // A placeholder needs a name longer than one letter, so "{x}" stays in the text. The
        // parameter is still stored under its key.
        QTest::newRow("one-letter key is no placeholder")
            << R"({"subject_rich": ["{x} changed", {"x": {"name": "X"}}]})" << "{x} changed" << QStringList{"x"};
        // A placeholder without a parameter vanishes from the text but leaves its leading blank,
        // and the lookup leaves an entry behind. The key list can thus be longer than what the
        // server sent.
        QTest::newRow("missing key becomes empty and is added")
            << R"({"subject_rich": ["{missing} changed", {}]})" << " changed" << QStringList{"missing"};
        QTest::newRow("repeated placeholder")
            << R"({"subject_rich": ["{user} and {user}", {"user": {"name": "Bo"}}]})" << "Bo and Bo" << QStringList{"user"};
        // Without the second element the whole rich subject is ignored, template included, so no
        // raw placeholders can reach the display.
        QTest::newRow("one element only") << R"({"subject_rich": ["{user} shared"]})" << "" << QStringList{};
    }

    void fillsRichSubjects()
    {
        QFETCH(QString, json);
        QFETCH(QString, text);
        QFETCH(QStringList, keys);
        // The byte array made by toUtf8() lives until the end of this statement, so the pointer
        // into it is valid while the text is parsed. Keeping that pointer for a later line would
        // leave it dangling.
        const Activity a = Activity::fromActivityJson(Test::parseJsonObject(json.toUtf8().constData()), serverAccount());
        QCOMPARE(a.richSubjectText, text);
        QCOMPARE(a.subjectRichParameters.keys(), keys);
        if (keys.isEmpty())
            QVERIFY(a.richSubjectTemplate.isEmpty());
    }

    void richParametersKeepTheirFields()
    {
        const Activity a = Activity::fromActivityJson(Test::parseJsonObject(R"({"object_type": "calendar", "subject_rich": ["{cal} {actor} {event}", {
            "event": {"type": "event", "link": "/c"},
            "cal": {"type": "calendar", "link": "/b", "name": "Work"},
            "actor": {"type": "user", "id": "ann", "name": "Ann"}}]})"),
            serverAccount());
        // The map holds QVariants, so a parameter has to be taken out with its exact type. Another
        // type would give a default-constructed value instead of an error.
        const auto b = a.subjectRichParameters.value(QStringLiteral("cal")).value<RichSubjectParameter>();
        QCOMPARE(b.type, QStringLiteral("calendar"));
        QCOMPARE(b.name, QStringLiteral("Work"));
        // Links inside parameters are completed with the account's address in the same way as the
        // main link.
        QCOMPARE(b.link, QUrl(QStringLiteral("https://cloud.example.org:8443/b")));
        QVERIFY(b.path.isEmpty());
        // A calendar activity without link takes the first link in key order ("actor" has none).
        QCOMPARE(a.link, QUrl(QStringLiteral("https://cloud.example.org:8443/b")));
        // The event has no name, so its placeholder becomes empty and the blank before it remains.
        // The text is not trimmed at this stage.
        QCOMPARE(a.richSubjectText, QStringLiteral("Work Ann "));
    }

    void mapsPreviewsAndIcons()
    {
        // This address has no port or path, which keeps the expected icon addresses short.
        const auto account = serverAccount(QStringLiteral("https://cloud.example.org"));
        const Activity a = Activity::fromActivityJson(Test::parseJsonObject(R"({"icon": "https:\/\/cloud.example.org/img/add-color.svg", "previews": [
            {"source": "https:\/\/s/text", "link": "https:\/\/l/1", "mimeType": "text/plain", "fileId": 11, "view": "files",
             "isMimeTypeIcon": false, "filename": "a.txt"},
            {"source": "https:\/\/s/img", "link": "https:\/\/l/2", "mimeType": "image/png", "fileId": 12, "isMimeTypeIcon": false,
             "filename": "b.png"},
            {"source": "https:\/\/s/pdf", "mimeType": "application/pdf", "isMimeTypeIcon": false}]})"),
            account);
        QCOMPARE(a.previews.size(), 3);
        // The preview of a text file is swapped for the server's file type icon, although the JSON
        // says "isMimeTypeIcon" is false. The flag is then set to true to match the new source,
        // while file id, view and name stay as sent.
        QCOMPARE(a.previews.at(0).source, QStringLiteral("https://cloud.example.org/index.php/apps/theming/img/core/filetypes/text.svg"));
        QVERIFY(a.previews.at(0).isMimeTypeIcon);
        QCOMPARE(a.previews.at(0).fileId, 11);
        QCOMPARE(a.previews.at(0).view, QStringLiteral("files"));
        QCOMPARE(a.previews.at(0).filename, QStringLiteral("a.txt"));
        // An image is the exception here: it keeps its own source, and the flag stays false.
        QCOMPARE(a.previews.at(1).source, QStringLiteral("https://s/img"));
        QVERIFY(!a.previews.at(1).isMimeTypeIcon);
        QCOMPARE(a.previews.at(2).source, QStringLiteral("https://cloud.example.org/index.php/apps/theming/img/core/filetypes/application-pdf.svg"));
        // Once there are previews, a known icon is replaced by a local one: "add-color.svg"
        // becomes "add.svg" behind the image provider prefix.
        QCOMPARE(a.icon, QStringLiteral("image://svgimage-custom-color/add.svg"));

        const Activity deleted = Activity::fromActivityJson(Test::parseJsonObject(R"({"icon": "x/delete.svg", "previews": [{"mimeType": "image/png"}]})"), account);
        QCOMPARE(deleted.icon, QStringLiteral("image://svgimage-custom-color/delete.svg"));
        // An empty preview object is enough to trigger the replacement, so what counts is that the
        // list has an entry.
        const Activity changed = Activity::fromActivityJson(Test::parseJsonObject(R"({"icon": "x/change.svg", "previews": [{}]})"), account);
        QCOMPARE(changed.icon, QStringLiteral("image://svgimage-custom-color/change.svg"));
        // An icon name that is not recognised stays as sent, even with previews present.
        const Activity other = Activity::fromActivityJson(Test::parseJsonObject(R"({"icon": "x/other.svg", "previews": [{}]})"), account);
        QCOMPARE(other.icon, QStringLiteral("x/other.svg"));
    }

    void mapsActions()
    {
        const Activity a = Activity::fromActivityJson(Test::parseJsonObject(R"({"actions": [
            {"label": "Mark%20read", "link": "https:\/\/cloud.example.org/x", "type": "POST", "primary": true},
            {"label": "Open", "type": "WEB"}]})"),
            serverAccount());
        QCOMPARE(a.links.size(), 2);
        // Labels arrive percent-encoded and are decoded: "Mark%20read" becomes "Mark read".
        QCOMPARE(a.links.at(0).label, QStringLiteral("Mark read"));
        QCOMPARE(a.links.at(0).link, QStringLiteral("https://cloud.example.org/x"));
        QCOMPARE(a.links.at(0).verb, QByteArrayLiteral("POST"));
        QVERIFY(a.links.at(0).primary);
        // A missing "primary" means false, and a missing link stays an empty string instead of
        // becoming the server address.
        QVERIFY(!a.links.at(1).primary);
        QVERIFY(a.links.at(1).link.isEmpty());
        QVERIFY(a.links.at(0).imageSource.isEmpty());
    }

    void fileTypeIcons_data()
    {
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QString>("icon");
        // QMimeDatabase returns an invalid type for an unknown name, and that has to give the
        // generic icon.
        QTest::newRow("invalid") << "no/such-type" << "file.svg";
        QTest::newRow("text") << "text/plain" << "text.svg";
        QTest::newRow("text subtype") << "text/x-csrc" << "text.svg";
        QTest::newRow("image") << "image/png" << "image.svg";
        QTest::newRow("audio") << "audio/mpeg" << "audio.svg";
        QTest::newRow("video") << "video/mp4" << "video.svg";
        // Office formats are sorted into document, drawing and presentation. Excel files share the
        // document icon, so they have no icon of their own here.
        QTest::newRow("odt") << "application/vnd.oasis.opendocument.text" << "x-office-document.svg";
        QTest::newRow("odg") << "application/vnd.oasis.opendocument.graphics" << "x-office-drawing.svg";
        QTest::newRow("pptx") << "application/vnd.openxmlformats-officedocument.presentationml.presentation" << "x-office-presentation.svg";
        QTest::newRow("xls") << "application/vnd.ms-excel" << "x-office-document.svg";
        // PDF has its own icon, whereas another application type such as zip falls back to the
        // generic one.
        QTest::newRow("pdf") << "application/pdf" << "application-pdf.svg";
        QTest::newRow("zip") << "application/zip" << "file.svg";
    }

    void fileTypeIcons()
    {
        QFETCH(QString, mimeType);
        QFETCH(QString, icon);
        // The result is a path without a host. It starts with a slash, so the address of an
        // account can be put in front of it.
        QCOMPARE(Activity::relativeServerFileTypeIconPath(QMimeDatabase().mimeTypeForName(mimeType)),
            QStringLiteral("/index.php/apps/theming/img/core/filetypes/") + icon);
    }

    void identityAndOrder()
    {
        Activity a;
        a.type = Activity::NotificationType;
        a.id = 5;
        a.accountId = QStringLiteral("1");
        a.accountDisplayName = QStringLiteral("ann@cloud");
        a.subject = QStringLiteral("one");
        // The copy differs in its subject and still counts as equal, so equality must not be used
        // to detect changed content.
        Activity b = a;
        b.subject = QStringLiteral("two");
        QVERIFY(a == b);

        // Two accounts of the same display name are told apart by their ids.
        Activity otherAccount = a;
        otherAccount.accountId = QStringLiteral("2");
        QVERIFY(a != otherAccount);
        // ident() has to tell the accounts apart as well, or code that uses it as a key would
        // merge their entries.
        QVERIFY(a.ident() != otherAccount.ident());
        Activity otherType = a;
        otherType.type = Activity::ActivityType;
        QVERIFY(a != otherType);

        // Both times derive from one reading of the clock, so they are exactly 60 seconds apart
        // however slowly the test runs.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        Activity older;
        older.dateTime = now.addSecs(-60);
        Activity newer;
        newer.dateTime = now;
        // The order is reversed in time: the newer activity is the smaller one, so an ascending
        // sort puts the newest first. The opposite comparison must be false, because std::sort
        // needs a strict order.
        QVERIFY(newer < older);
        QVERIFY(!(older < newer));
        QVERIFY(older > newer);
        // The list starts with the older entry, so the check below passes only if the sort really
        // swaps the two.
        ActivityList list{older, newer};
        std::sort(list.begin(), list.end());
        QCOMPARE(list.first().dateTime, now);
    }

    void isAQmlAndVariantValue()
    {
        Activity a;
        a.type = Activity::SyncFileItemType;
        a.murmelNotificationData.conversationToken = QStringLiteral("tok");
        // The nested notification data has to survive the trip into a QVariant and back, not just
        // the plain fields.
        const QVariant v = QVariant::fromValue(a);
        QCOMPARE(v.value<Activity>().murmelNotificationData.conversationToken, QStringLiteral("tok"));
        const QMetaObject &mo = Activity::staticMetaObject;
        // The property is looked up by its name as text at run time, so the compiler would not
        // notice if it were renamed. readOnGadget() is used because the object is read through a
        // plain pointer and is not a QObject.
        QCOMPARE(mo.property(mo.indexOfProperty("type")).readOnGadget(&a).toInt(), int(Activity::SyncFileItemType));
    }
};

// The class has Q_OBJECT but is defined in a source file, so its moc output is included here, once
// the definition is complete.
VYN_TEST_CLASS(TestActivityRecord)
#include "testactivityrecord.moc"
