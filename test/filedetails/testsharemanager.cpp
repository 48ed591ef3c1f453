/*
 * Checks how ShareManager turns the server's OCS answers into share objects and how it creates
 * shares, against a test server owned by a SharingFixture. Parsing tests hand JSON straight to the
 * manager and compare what comes back, while the request tests read the outcome from signals
 * recorded by a QSignalSpy. A spy has to exist before the call whose signal it records. Qt Test
 * runs init and cleanup around every data row, so routes, settings and shares made by one row do
 * not reach the next.
 */
#include "folderfixture.h"
#include "sharingfixture.h"
#include "testregistry.h"

#include "sharemanager.h"

#include <QJsonDocument>
#include <QSignalSpy>

// The JSON texts below write a URL's "//" as "\/\/": moc reads "//" in a raw string as the start
// of a comment and then finds no class.

using namespace Vyn;
using namespace Vyn::Test;

/// The share manager: share records from the server's answers, and the creation of shares.
class TestShareManager : public QObject
{
    Q_OBJECT

    std::unique_ptr<SharingFixture> m_fixture;
    // Built with the fixture's account, so it is declared after the fixture and goes away before
    // it.
    std::unique_ptr<ShareManager> m_manager;
    // The listing (GET) and the creation (POST) of shares both use this path, so one replaced
    // route is enough to fake either answer.
    const QString m_sharesPath = QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/shares");

    /// A record as one line: its kind and every field the share model reads.
    static QString describe(const SharePtr &share)
    {
        // The meta-object gives the class of the object itself, not of the pointer, which is how a
        // row can tell a LinkShare from a plain Share. The three owner fields are joined by
        // slashes, so a record without them reads "owner=//".
        QStringList parts{QString::fromLatin1(share->metaObject()->className()).remove(QStringLiteral("Vyn::")),
                          QStringLiteral("id=") + share->getId(), QStringLiteral("type=%1").arg(share->getShareType()),
                          QStringLiteral("owner=%1/%2/%3").arg(share->getUidOwner(), share->getUidFileOwner(), share->getOwnerDisplayName()),
                          QStringLiteral("path=") + share->path(), QStringLiteral("permissions=%1").arg(share->getPermissions().toInt()),
                          QStringLiteral("password=%1").arg(share->isPasswordSet())};
        // Without a recipient object the whole "with=" part is missing, as in the link rows. A
        // recipient object with empty fields still prints, as "with= ()".
        if (const auto recipient = share->getShareWith())
            parts << QStringLiteral("with=%1 (%2)").arg(recipient->format(), recipient->shareWith());
        // objectCast gives null for another class, so a plain Share passes both casts and ends up
        // with neither a note nor an expiry in its text.
        if (const auto link = share.objectCast<LinkShare>()) {
            parts << QStringLiteral("token=") + link->getToken() << QStringLiteral("label=") + link->getLabel()
                  << QStringLiteral("hide=%1").arg(link->getHideDownload()) << QStringLiteral("note=") + link->getNote()
                  << QStringLiteral("expires=") + link->getExpireDate().toString(Qt::ISODate);
        }
        if (const auto recipientShare = share.objectCast<UserGroupShare>()) {
            // An invalid date turns into an empty string, so a share that never expires ends in
            // "expires=" with nothing after it.
            parts << QStringLiteral("note=") + recipientShare->getNote()
                  << QStringLiteral("expires=") + recipientShare->getExpireDate().toString(Qt::ISODate);
        }
        return parts.join(QLatin1Char(' '));
    }

    // Wraps a piece of JSON in the envelope of a successful OCS answer. The piece is pasted in as
    // it is, so it must be valid JSON by itself: "[]" gives
    // {"ocs":{"meta":{"statuscode":200},"data":[]}}.
    static QJsonDocument ocsAnswer(const QByteArray &data)
    {
        return QJsonDocument::fromJson(QByteArray("{\"ocs\":{\"meta\":{\"statuscode\":200},\"data\":") + data + "}}");
    }

    // Asks the test server for the shares of a path and blocks until they are there. An empty list
    // comes back both for an answer without shares and for a wait that timed out, so a caller that
    // expects shares checks the size before taking the first one.
    QList<SharePtr> fetch(const QString &path)
    {
        QSignalSpy fetched(m_manager.get(), &ShareManager::sharesFetched);
        m_manager->fetchShares(path);
        if (!fetched.wait())
            return {};
        // The first call takes the first emission, the second its first argument, which is a
        // QVariant holding the list.
        return fetched.constFirst().constFirst().value<QList<SharePtr>>();
    }

private Q_SLOTS:
    void init()
    {
        // A failed check here makes Qt Test skip the test function, so the tests can use both
        // members without testing them for null.
        m_fixture = std::make_unique<SharingFixture>();
        QVERIFY(m_fixture->start());
        // A default for the tests that do not care about the version. Those that do set another
        // one later, on the same account, and the existing manager has to follow it.
        m_fixture->account->setServerVersion(QStringLiteral("30.0.4"));
        m_manager = std::make_unique<ShareManager>(m_fixture->account);
    }

    void cleanup()
    {
        // The manager goes first because it works on the fixture's account.
        m_manager.reset();
        m_fixture.reset();
    }

    // Each row pairs one share object with the exact text describe gives for it. The JSON is
    // wrapped in QByteArray because a bare literal would be stored as a QString and not match the
    // column's type.
    void parseEveryKind_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("record");

        // Permissions 19 are 16 + 2 + 1. The time of day in the expiration is dropped, and a
        // password that is present but empty counts as not set.
        QTest::newRow("user") << QByteArray(R"({"id":"12","share_type":0,"uid_owner":"admin","uid_file_owner":"carol","displayname_owner":"Admin",)"
            R"("path":"/Documents","permissions":19,"share_with":"bob","share_with_displayname":"Bob","expiration":"2030-05-06 00:00:00",)"
            R"("note":"Hi","password":""})")
                              << "UserGroupShare id=12 type=0 owner=admin/carol/Admin path=/Documents permissions=19 password=0 with=Bob (bob) "
                                 "note=Hi expires=2030-05-06";
        // Fields missing from the JSON come out empty or as 0. The recipient shows twice: first
        // the formatted name with its "(group)" suffix, then the raw id in the parentheses that
        // describe adds.
        QTest::newRow("group") << QByteArray(R"({"id":"13","share_type":1,"share_with":"staff","share_with_displayname":"Staff","permissions":1})")
                               << "UserGroupShare id=13 type=1 owner=// path= permissions=1 password=0 with=Staff (group) (staff) note= expires=";
        // A password text that is not empty sets the flag, whatever the text is, and null for the
        // note or the expiration reads like a missing field.
        QTest::newRow("mail with password") << QByteArray(R"({"id":"14","share_type":4,"share_with":"c@x.org","share_with_displayname":"c@x.org",)"
            R"("password":"$hash","note":null,"expiration":null})")
                                            << "UserGroupShare id=14 type=4 owner=// path= permissions=0 password=1 with=c@x.org (email) (c@x.org) "
                                               "note= expires=";
        QTest::newRow("federated") << QByteArray(R"({"id":"15","share_type":6,"share_with":"d@cloud","share_with_displayname":"D"})")
                                   << "UserGroupShare id=15 type=6 owner=// path= permissions=0 password=0 with=D (remote) (d@cloud) note= expires=";
        QTest::newRow("conversation") << QByteArray(R"({"id":"16","share_type":10,"share_with":"r1","share_with_displayname":"Room"})")
                                      << "UserGroupShare id=16 type=10 owner=// path= permissions=0 password=0 with=Room (conversation) (r1) note= "
                                         "expires=";
        // The note and the expiration are in the JSON but not in the expected text, as only the
        // link and the user or group classes carry them in a record.
        QTest::newRow("team is a plain share") << QByteArray(R"({"id":"17","share_type":7,"share_with":"t","share_with_displayname":"T",)"
            R"("note":"n","expiration":"2030-05-06 00:00:00"})")
                                               << "Share id=17 type=7 owner=// path= permissions=0 password=0 with=T (team) (t)";
        // For a link, share_with does not name a recipient: text in it means that a password is
        // set. Hence password=1 and no "with=" part, although the JSON has no password field.
        QTest::newRow("link") << QByteArray(R"({"id":"18","share_type":3,"uid_owner":"admin","uid_file_owner":"admin","displayname_owner":"Admin",)"
            R"("path":"/Photos","permissions":1,"token":"tok","share_with":"$hash","label":"Family","hide_download":1,"note":"See",)"
            R"("expiration":"2031-01-02 00:00:00","url":"https:\/\/cloud.example/index.php/s/tok"})")
                              << "LinkShare id=18 type=3 owner=admin/admin/Admin path=/Photos permissions=1 password=1 token=tok label=Family hide=1 "
                                 "note=See expires=2031-01-02";
        // The counterpart of the row above: null in share_with means no password.
        QTest::newRow("link without password") << QByteArray(R"({"id":"19","share_type":3,"token":"t","share_with":null,"hide_download":0})")
                                               << "LinkShare id=19 type=3 owner=// path= permissions=0 password=0 token=t label= hide=0 note= "
                                                  "expires=";
        // Only a number switches this on. The JSON value true is not converted to 1, so the result
        // is hide=0.
        QTest::newRow("hide download given as true") << QByteArray(R"({"id":"20","share_type":3,"hide_download":true})")
                                                     << "LinkShare id=20 type=3 owner=// path= permissions=0 password=0 token= label= hide=0 note= "
                                                        "expires=";
        // A type number without a class of its own is kept as it came, in a plain Share. A
        // negative one must not be mistaken for a missing type, which reads as 0.
        QTest::newRow("unknown type -1") << QByteArray(R"({"id":"21","share_type":-1})")
                                         << "Share id=21 type=-1 owner=// path= permissions=0 password=0 with= ()";
        QTest::newRow("unknown type 11") << QByteArray(R"({"id":"22","share_type":11})")
                                         << "Share id=22 type=11 owner=// path= permissions=0 password=0 with= ()";
        // An id sent as a number has to give the same kind of text as one sent as a string.
        QTest::newRow("numeric id") << QByteArray(R"({"id":42,"share_type":0})")
                                    << "UserGroupShare id=42 type=0 owner=// path= permissions=0 password=0 with= () note= expires=";
        // This number is 2^53 + 1, the first whole number a double cannot hold. Reading the id
        // through a double would give a text ending in 992 instead of 993.
        QTest::newRow("64-bit id") << QByteArray(R"({"id":9007199254740993,"share_type":0})")
                                   << "UserGroupShare id=9007199254740993 type=0 owner=// path= permissions=0 password=0 with= () note= expires=";
        // The expiration is accepted only with a time behind the date, so this one counts as no
        // expiry.
        QTest::newRow("date without time") << QByteArray(R"({"id":"23","share_type":0,"expiration":"2030-05-06"})")
                                           << "UserGroupShare id=23 type=0 owner=// path= permissions=0 password=0 with= () note= expires=";
        // No value is converted from another JSON type: the text "31" gives permissions=0, not 31.
        // The type=0 here is the default for an unreadable type, not the number inside the text
        // "0".
        QTest::newRow("wrong types everywhere")
            << QByteArray(R"({"id":[1],"share_type":"0","uid_owner":{"a":1},"path":7,"permissions":"31","share_with":5,"expiration":20300506,)"
                R"("note":["x"],"password":true})")
            << "UserGroupShare id= type=0 owner=// path= permissions=0 password=0 with= () note= expires=";
        // Even an empty object is a share, of type 0. Only elements that are not objects are left
        // out of the list.
        QTest::newRow("nothing") << QByteArray("{}") << "UserGroupShare id= type=0 owner=// path= permissions=0 password=0 with= () note= expires=";
    }

    void parseEveryKind()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, record);

        // The row's object becomes an array of one element, since the manager expects a list under
        // "data".
        const auto shares = m_manager->parseShares(ocsAnswer('[' + json + ']'));
        QCOMPARE(shares.size(), 1);
        QCOMPARE(describe(shares.constFirst()), record);
        QCOMPARE(shares.constFirst()->account(), m_fixture->account);
    }

    void parseKeepsTheServersOrderAndSkipsWhatIsNoShare()
    {
        // Four of the six elements are no objects and are skipped without ending the loop, so the
        // share behind them is still found. The link stays ahead of the user share, so the list is
        // not sorted by type either.
        const auto shares = m_manager->parseShares(ocsAnswer(R"([{"id":"1","share_type":3},7,"x",null,[],{"id":"2","share_type":0}])"));
        QCOMPARE(shares.size(), 2);
        QCOMPARE(shares.at(0)->getId(), QStringLiteral("1"));
        QCOMPARE(shares.at(1)->getId(), QStringLiteral("2"));
        // An answer whose data is no array is treated like one with an empty array.
        for (const QByteArray &data : {QByteArray("{}"), QByteArray("null"), QByteArray("\"shares\""), QByteArray("[]")})
            QVERIFY(m_manager->parseShares(ocsAnswer(data)).isEmpty());
        // A null document has no envelope at all, which is also what a text that failed to parse
        // would leave.
        QVERIFY(m_manager->parseShares(QJsonDocument()).isEmpty());
    }

    void linkByServerVersion_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("link");

        // Without a URL from the server the link has to be built from the token and the account's
        // URL, in a form that depends on the server version.
        const QByteArray withoutUrl = R"({"token":"tok"})";
        // An unknown version gets the same form as the old servers.
        QTest::newRow("unknown version") << QString() << withoutUrl << "https://cloud.example/sub/public.php?service=files&t=tok";
        // With the next row this pins the border: 7.9.9 still gives the public.php form and 8.0.0
        // is the first to give index.php/s.
        QTest::newRow("7.9.9") << "7.9.9" << withoutUrl << "https://cloud.example/sub/public.php?service=files&t=tok";
        QTest::newRow("8.0.0") << "8.0.0" << withoutUrl << "https://cloud.example/sub/index.php/s/tok";
        QTest::newRow("30.0.4") << "30.0.4" << withoutUrl << "https://cloud.example/sub/index.php/s/tok";
        // A URL sent by the server wins over the built one, even for a version that would get the
        // public.php form.
        QTest::newRow("the server's own") << "7.0.0" << QByteArray(R"({"token":"tok","url":"https:\/\/other.example/s/tok"})")
                                          << "https://other.example/s/tok";
        // A URL field of the wrong type still counts as given, so the link is empty and is not
        // built from the token.
        QTest::newRow("the server's own, not text") << "30.0.4" << QByteArray(R"({"token":"tok","url":5})") << QString();
    }

    void linkByServerVersion()
    {
        QFETCH(QString, version);
        QFETCH(QByteArray, json);
        QFETCH(QString, link);

        // The extra path shows that built links keep the directory the server is installed in.
        m_fixture->account->setUrl(QUrl(QStringLiteral("https://cloud.example/sub")));
        m_fixture->account->setServerVersion(version);
        const auto share = m_manager->parseLinkShare(QJsonDocument::fromJson(json).object());
        QCOMPARE(share->getLink().toString(), link);
    }

    void directDownloadLink()
    {
        const auto share = m_manager->parseLinkShare(
            QJsonDocument::fromJson(R"({"token":"tok","url":"https:\/\/cloud.example/index.php/s/a%20b?x=1"})").object());
        // "/download" goes at the end of the path, before the query, so ?x=1 stays last. The space
        // appears because toString decodes %20 for display.
        QCOMPARE(share->getDirectDownloadLink().toString(), QStringLiteral("https://cloud.example/index.php/s/a b/download?x=1"));
    }

    /// A link made is one the server lists afterwards, as the record the manager handed out.
    void createdLinkIsListed()
    {
        QSignalSpy created(m_manager.get(), &ShareManager::linkShareCreated);
        m_manager->createLinkShare(QStringLiteral("/Documents"), QStringLiteral("Team"), QStringLiteral("secret pw"));
        QVERIFY(created.wait());
        const auto link = created.constFirst().constFirst().value<QSharedPointer<LinkShare>>();
        QVERIFY(link);
        QCOMPARE(link->getLabel(), QStringLiteral("Team"));
        QVERIFY(link->isPasswordSet());
        QVERIFY(!link->getToken().isEmpty());
        // The link must lead to the running test server and end in the share's own token.
        QCOMPARE(link->getLink(), m_fixture->server.url(QStringLiteral("/index.php/s/") + link->getToken()));

        const auto shares = fetch(QStringLiteral("/Documents"));
        QCOMPARE(shares.size(), 1);
        // Compares by text and not by pointer, so two separate objects with equal fields pass.
        QCOMPARE(describe(shares.constFirst()), describe(link));
    }

    void secureFileDrop()
    {
        QSignalSpy created(m_manager.get(), &ShareManager::linkShareCreated);
        m_manager->createSecureFileDropShare(QStringLiteral("/Photos"), {}, {});
        QVERIFY(created.wait());
        const auto link = created.constFirst().constFirst().value<QSharedPointer<LinkShare>>();
        // Create is the one permission set. Visitors can therefore upload but not list the files,
        // which is what the next two checks read from the share.
        QCOMPARE(link->getPermissions(), SharePermissions(SharePermissionCreate));
        QVERIFY(link->getPublicUpload());
        QVERIFY(!link->getShowFileListing());
    }

    void linkRequiresPassword()
    {
        m_fixture->sharing()->setLinkPasswordEnforced(true);
        QSignalSpy required(m_manager.get(), &ShareManager::linkShareRequiresPassword);
        QSignalSpy created(m_manager.get(), &ShareManager::linkShareCreated);
        QSignalSpy error(m_manager.get(), &ShareManager::serverError);
        m_manager->createLinkShare(QStringLiteral("/Documents"), {}, {});
        // Waiting for this signal comes first: the checks for no share and no error mean something
        // only once the answer has been handled.
        QVERIFY(required.wait());
        QCOMPARE(required.constFirst().constFirst().toString(), QStringLiteral("Passwords are enforced for link and mail shares"));
        QVERIFY(created.isEmpty());
        QVERIFY(error.isEmpty());
        // Asks the server as well, so a share stored there without a signal would be noticed.
        QVERIFY(fetch(QStringLiteral("/Documents")).isEmpty());
    }

    /// A share on an item others shared with the user asks for no more than they granted.
    void createShareWithinGrantedPermissions_data()
    {
        // All three columns are sums of permission bits: 1 read, 2 update, 4 create, 8 delete and
        // 16 share.
        QTest::addColumn<int>("granted");
        QTest::addColumn<int>("desired");
        QTest::addColumn<int>("requested");

        // Granted 0 stands for an item that nobody shared with the user, not for a share without
        // permissions, so nothing is cut.
        QTest::newRow("not shared with me, all") << 0 << 31 << 31;
        QTest::newRow("not shared with me, some") << 0 << 3 << 3;
        // The request keeps the bits found in both numbers: 17 is 16 + 1, so of the desired 31
        // only 17 remains.
        QTest::newRow("read and share granted, all desired") << 17 << 31 << 17;
        // Of read and update (2 + 1) only read was granted, so 17 & 3 leaves 1.
        QTest::newRow("read and share granted, read and update desired") << 17 << 3 << 1;
        QTest::newRow("everything granted") << 31 << 7 << 7;
    }

    void createShareWithinGrantedPermissions()
    {
        QFETCH(int, granted);
        QFETCH(int, desired);
        QFETCH(int, requested);

        m_fixture->server.davTree()->addFolder(QStringLiteral("Shared"));
        if (granted)
            m_fixture->sharing()->addSharedWithMe(QStringLiteral("/Shared"), QStringLiteral("carol"), granted);
        QSignalSpy created(m_manager.get(), &ShareManager::shareCreated);
        QSignalSpy error(m_manager.get(), &ShareManager::serverError);
        m_manager->createShare(QStringLiteral("/Shared"), Share::TypeUser, QStringLiteral("bob"), SharePermissions::fromInt(uint(desired)),
                               QString());
        QVERIFY(created.wait());
        QVERIFY(error.isEmpty());
        // Looks at what was sent, so a limit applied by the server alone would not be enough. It
        // is read before the fetch below sends another request.
        QVERIFY(m_fixture->lastParams().contains(QStringLiteral("permissions=%1").arg(requested)));
        const auto share = created.constFirst().constFirst().value<SharePtr>();
        QCOMPARE(share->getPermissions().toInt(), requested);
        QCOMPARE(share->getShareWith()->shareWith(), QStringLiteral("bob"));
        QVERIFY(fetch(QStringLiteral("/Shared")).size() >= 1);
    }

    void serverErrors_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("recipient");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");

        // Both rows end in 404, so the message is what tells the two failures apart.
        QTest::newRow("unknown recipient") << "/Documents" << "nobody" << 404 << "Please specify a valid recipient";
        QTest::newRow("no such item") << "/Gone" << "bob" << 404 << "Wrong path, file/folder doesn't exist";
    }

    void serverErrors()
    {
        QFETCH(QString, path);
        QFETCH(QString, recipient);
        QFETCH(int, code);
        QFETCH(QString, message);

        QSignalSpy created(m_manager.get(), &ShareManager::shareCreated);
        QSignalSpy error(m_manager.get(), &ShareManager::serverError);
        m_manager->createShare(path, Share::TypeUser, recipient, SharePermissionAll);
        QVERIFY(error.wait());
        QCOMPARE(error.constFirst().at(0).toInt(), code);
        QCOMPARE(error.constFirst().at(1).toString(), message);
        QVERIFY(created.isEmpty());
    }

    void fetchedAnswers_data()
    {
        QTest::addColumn<HttpResponse>("answer");
        QTest::addColumn<int>("shares");
        // -1 means that no error is expected. The share count matters only in that case.
        QTest::addColumn<int>("errorCode");

        // A path without shares may be answered with 404, which is an empty list here and not a
        // failure.
        QTest::newRow("404 without data") << TestServer::ocsResponse(404, QStringLiteral("No shares"), QJsonValue(), 404) << 0 << -1;
        QTest::newRow("data is an object") << TestServer::ocsResponse(200, {}, QJsonObject{{QStringLiteral("id"), 1}}) << 0 << -1;
        // The number is skipped, while the object counts as a share although its id has the wrong
        // type, so one share remains.
        QTest::newRow("wrong element types") << TestServer::ocsResponse(200, {}, QJsonArray{1, QJsonObject{{QStringLiteral("id"), true}}}) << 1
                                             << -1;
        // The HTTP status was fine, so it is the content that fails. The error still carries that
        // status, 200.
        QTest::newRow("no json") << HttpResponse::text(200, "<html/>") << 0 << 200;
        QTest::newRow("refused") << TestServer::ocsResponse(403, QStringLiteral("No"), QJsonArray(), 403) << 0 << 403;
        QJsonArray many;
        // The <= makes one element more than the limit: a limit of 3 would give the indexes 0 to
        // 3, four objects. Such an answer is refused as a whole and not cut to the limit.
        for (qsizetype i = 0; i <= ShareManager::maxShares; ++i)
            many.append(QJsonObject());
        QTest::newRow("more than the most") << TestServer::ocsResponse(200, {}, many) << 0 << 0;
    }

    void fetchedAnswers()
    {
        QFETCH(HttpResponse, answer);
        QFETCH(int, shares);
        QFETCH(int, errorCode);

        m_fixture->server.setRoute("GET", m_sharesPath, answer);
        // Both lists are read from the same route, so every answer is tried on each of them. The
        // spies live for one pass only and start empty in the next.
        for (const bool sharedWithMe : {false, true}) {
            QSignalSpy fetched(m_manager.get(), sharedWithMe ? &ShareManager::sharedWithMeFetched : &ShareManager::sharesFetched);
            QSignalSpy error(m_manager.get(), &ShareManager::serverError);
            if (sharedWithMe)
                m_manager->fetchSharedWithMe(QStringLiteral("/Documents"));
            else
                m_manager->fetchShares(QStringLiteral("/Documents"));
            // A 404 passes only for the shares of a path.
            const int expectedError = sharedWithMe && errorCode == -1 && answer.status == 404 ? 404 : errorCode;
            // Which signal comes depends on the row, so the wait ends with either of them. Waiting
            // on one spy alone would run into its timeout in the rows where the other one fires.
            QVERIFY(QTest::qWaitFor([&] { return !fetched.isEmpty() || !error.isEmpty(); }, 10000));
            if (expectedError == -1) {
                QCOMPARE(fetched.constFirst().constFirst().value<QList<SharePtr>>().size(), shares);
            } else {
                QCOMPARE(error.constFirst().constFirst().toInt(), expectedError);
                QVERIFY(!error.constFirst().at(1).toString().isEmpty());
                QVERIFY(fetched.isEmpty());
            }
        }
    }

    void creationAnswerWithoutShare()
    {
        // The creation succeeds by its status but brings an empty list where the new share should
        // be, so the manager has nothing to hand out and must report an error.
        m_fixture->server.setRoute("POST", m_sharesPath, TestServer::ocsResponse(200, QStringLiteral("OK"), QJsonArray()));
        QSignalSpy created(m_manager.get(), &ShareManager::linkShareCreated);
        QSignalSpy error(m_manager.get(), &ShareManager::serverError);
        m_manager->createLinkShare(QStringLiteral("/Documents"), {}, {});
        QVERIFY(error.wait());
        QCOMPARE(error.constFirst().at(1).toString(), QStringLiteral("The server's answer could not be read."));
        QVERIFY(created.isEmpty());
    }

    /// This client keeps no encrypted folder's metadata: sharing there fails with a text that
    /// says so, and sends nothing.
    void sharingInAnEncryptedFolder()
    {
        // This test needs a sync folder with encryption, so it uses a fixture and a manager of its
        // own instead of the members.
        FolderFixture folders(QStringLiteral("e2ee"), QStringLiteral("/Secret"));
        ShareManager manager(folders.account());
        const auto sharee = ShareePtr::create(QStringLiteral("bob"), QStringLiteral("Bob"), Sharee::User);
        QSignalSpy error(&manager, &ShareManager::serverError);

        // The first path lies outside the fixture's folder and gets the general message, the
        // second lies inside and gets the specific one.
        manager.createE2EeShareJob(QStringLiteral("/Elsewhere/a.txt"), sharee, SharePermissionRead);
        manager.createE2EeShareJob(QStringLiteral("/Secret/a.txt"), sharee, SharePermissionRead);
        // Checked without waiting, as both errors are emitted during the calls themselves.
        QCOMPARE(error.size(), 2);
        QCOMPARE(error.at(0).at(0).toInt(), 0);
        QCOMPARE(error.at(0).at(1).toString(), QStringLiteral("Failed creating share"));
        QCOMPARE(error.at(1).at(1).toString(), QStringLiteral("Items in end-to-end encrypted folders cannot be shared with this client."));
        QVERIFY(folders.server.requests().isEmpty());
    }
};

VYN_TEST_CLASS(TestShareManager)
#include "testsharemanager.moc"
