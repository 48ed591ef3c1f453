/*
 * Plays both ends of the client's desktop notifications: a fake notification service takes what is
 * posted and sends back clicks and replies, and a local HTTP server takes the chat messages that
 * follow. A test starts the service with the capabilities it needs, posts, fetches the recorded
 * call with waitForNotify() and answers with that call's id. The outcome is read from the URLs
 * opened and the requests received. The tray is set up once for all tests, while service, server
 * and accounts are made anew for each.
 */
#include "scriptedaccountstate.h"
#include "temporaryconfigdir.h"
#include "testregistry.h"
#include "openedurls.h"

#include "fakenotificationservice.h"
#include "testserver.h"
#include "testaccount.h"

#include "accountmanager.h"
#include "accountstate.h"
#include "activity/murmelreply.h"
#include "libsync/account.h"
#include "platform/notifications/usernotificationcenter.h"
#include "platform/notifications/usernotificationcenterdelegate.h"
#include "systray.h"
#include "systray_mac_usernotifications.h"

#include <QDesktopServices>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace Vyn;
using Vyn::Test::TemporaryConfigDir;
using Vyn::Test::ScriptedAccountState;
using Vyn::Test::FakeNotificationService;
using Vyn::Test::HttpRequest;
using Vyn::Test::HttpResponse;
using Vyn::Test::TestServer;

namespace {

// Receives the URLs the desktop is asked to open.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    // Kept by one object for the whole class, so init() has to empty it before each test.
    QList<QUrl> opened;

public Q_SLOTS:
    // QDesktopServices calls this by its name, given as "open" in initTestCase(), so it has to
    // stay a slot that takes a URL.
    void open(const QUrl &url) { opened.append(url); }
};

const QStringList basicCapabilities{QStringLiteral("actions"), QStringLiteral("body")};
// Differs from the basic list by inline-reply alone, which decides whether a chat notification
// gets its reply action.
const QStringList replyCapabilities{QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("inline-reply")};

// The path below an account's base address; accounts with a base path of their own need that put
// in front.
QString chatPath(const QString &token)
{
    return QStringLiteral("/ocs/v2.php/apps/kolvet/api/v1/chat/") + token;
}

} // namespace

class TestUserNotifications : public QObject
{
    Q_OBJECT

    TemporaryConfigDir _confDir;
    // Constructed in init() but not started: each test that needs it calls start() with its own
    // capabilities, and until then the client finds no server.
    std::unique_ptr<FakeNotificationService> _service;
    std::unique_ptr<TestServer> _server;
    UrlRecorder _urls;

    // The last notification the fake server received, after waiting for the n-th one.
    FakeNotificationService::NotifyCall waitForNotify(int count)
    {
        // Runs the event loop while it waits. After a timeout the caller gets an empty call, so
        // the failure shows in the caller's comparisons and not here.
        if (!QTest::qWaitFor([&] { return _service->notifyCalls().size() >= count; }))
            return {};
        // Counts from 1 and over the whole test: waitForNotify(1) gives at(0) even when four calls
        // have arrived by then.
        return _service->notifyCalls().at(count - 1);
    }

    // The path becomes part of the account's address, so several accounts can share one server and
    // still be told apart by their requests.
    AccountState *addAccount(const QString &id, const QString &path)
    {
        auto account = Vyn::Test::makeAccount(_server->url(path), Vyn::Test::Login{QStringLiteral("alice"), QStringLiteral("secret")});
        // Given before the manager gets the account, so that it is known under this id from the
        // start.
        account->setId(id);
        auto *state = new ScriptedAccountState(account);
        AccountManager::instance()->addAccountState(state);
        return state;
    }

    // Answers for any conversation below the prefix and hands the message back in the answer. A
    // test that posts a reply needs this route first, with the same prefix as its account.
    void answerChat(const QString &prefix)
    {
        _server->setPrefixRoute("POST", prefix + QStringLiteral("/ocs/v2.php/apps/kolvet/api/v1/chat/"),
            [](const HttpRequest &request) {
                const QString message = request.formData().queryItemValue(QStringLiteral("message"), QUrl::FullyDecoded);
                return TestServer::ocsResponse(201, QStringLiteral("OK"),
                    QJsonObject{{QStringLiteral("message"), message}}, 201);
            });
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Has to come before the tray is created, so that the tray starts with the temporary
        // configuration in place.
        QVERIFY(_confDir.start());
        // The tray sets the notification centre up: delegate, permission and categories.
        QVERIFY(Systray::instance());
        // Catches https links for the whole class, so that no browser is started and the tests can
        // see what would have opened.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &_urls, "open");
    }

    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }

    void init()
    {
        _urls.opened.clear();
        _service = std::make_unique<FakeNotificationService>();
        _server = std::make_unique<TestServer>();
        _server->setBasicAuth(QStringLiteral("alice"), QStringLiteral("secret"));
        QVERIFY(_server->listen());
    }

    void cleanup()
    {
        // The accounts go while the server they talk to still exists.
        AccountManager::instance()->shutdown();
        _service.reset();
        _server.reset();
    }

    // Whether notifications can be sent follows the service as it comes and goes: no, yes after
    // start(), no again after stop(), all without setting the client up anew.
    void noServerMeansNoCentre()
    {
        QVERIFY(!canOsXSendUserNotification());
        // Posting without a server drops the notification quietly.
        sendOsXUpdateNotification(QStringLiteral("Update"), QStringLiteral("New version"), QUrl());
        QVERIFY(_service->start(basicCapabilities));
        QVERIFY(canOsXSendUserNotification());
        _service->stop();
        QVERIFY(!canOsXSendUserNotification());
    }

    void notificationsCarryTheirCategorysActions_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QVariantMap>("replyHints");

        const QVariantMap noHints;
        QTest::newRow("plain") << "plain" << replyCapabilities << QStringList() << noHints;
        // Actions are a flat list of keys and labels in turn. Here "default" with an empty label
        // stands for a click on the notification itself, and "DOWNLOAD_ACTION" is the button
        // labelled "Download".
        QTest::newRow("update") << "update" << basicCapabilities
                                << QStringList{"default", "", "DOWNLOAD_ACTION", "Download"} << noHints;
        QTest::newRow("chat with reply field")
            << "chat" << replyCapabilities << QStringList{"default", "", "inline-reply", "Reply"}
            << QVariantMap{{"x-kde-reply-placeholder-text", "Send a Holvane Murmel reply"},
                   {"x-kde-reply-submit-button-text", "Reply"}};
        // Replying is all a chat notification offers, so without the capability no action is left,
        // not even the default one.
        QTest::newRow("chat on a server without reply field") << "chat" << basicCapabilities << QStringList() << noHints;
        QTest::newRow("chat without account: plain") << "chat-no-account" << replyCapabilities << QStringList() << noHints;
    }

    void notificationsCarryTheirCategorysActions()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, capabilities);
        QFETCH(QStringList, actions);
        QFETCH(QVariantMap, replyHints);
        QVERIFY(_service->start(capabilities));
        // Added for every row, so that "chat-no-account" tests a message that names no account,
        // not a client that has none.
        AccountState *account = addAccount(QStringLiteral("a1"), QString());

        if (kind == QLatin1String("plain"))
            Systray::instance()->showMessage(QStringLiteral("Title"), QStringLiteral("Body"));
        else if (kind == QLatin1String("update"))
            Systray::instance()->showUpdateMessage(
                QStringLiteral("Title"), QStringLiteral("Body"), QUrl(QStringLiteral("https://example.org/dl")));
        else if (kind == QLatin1String("chat"))
            Systray::instance()->showMurmelMessage(QStringLiteral("Title"), QStringLiteral("Body"),
                QStringLiteral("tok"), QStringLiteral("7"), AccountStatePtr(account));
        else
            Systray::instance()->showMurmelMessage(
                QStringLiteral("Title"), QStringLiteral("Body"), QStringLiteral("tok"), QStringLiteral("7"), {});

        const auto call = waitForNotify(1);
        QCOMPARE(call.summary, QStringLiteral("Title"));
        QCOMPARE(call.body, QStringLiteral("Body"));
        // Zero asks for a new notification, and an expiry of -1 leaves the time to the server.
        QCOMPARE(call.replacesId, 0u);
        QCOMPARE(call.expireTimeout, -1);
        QCOMPARE(call.actions, actions);
        // Compares only the expected hints, so others may be present. Rows that expect none still
        // check below that no reply placeholder was sent.
        for (auto it = replyHints.cbegin(); it != replyHints.cend(); ++it)
            QCOMPARE(call.hints.value(it.key()), it.value());
        if (replyHints.isEmpty())
            QVERIFY(!call.hints.contains(QStringLiteral("x-kde-reply-placeholder-text")));
        // Posting one notification asks for the capabilities once.
        QCOMPARE(_service->capabilityQueries(), 1);
    }

    // Each kind keeps its own last id. The second update takes the place of the first and keeps
    // its id, while the plain text posted next starts with replacesId 0 and gets an id of its own.
    void aNotificationReplacesTheLastOfItsKind()
    {
        QVERIFY(_service->start(basicCapabilities));
        const QUrl url(QStringLiteral("https://example.org/dl"));
        // Posted in a row, without waiting: the second still knows the first one's id.
        sendOsXUpdateNotification(QStringLiteral("Update 1"), QStringLiteral("v1"), url);
        sendOsXUpdateNotification(QStringLiteral("Update 2"), QStringLiteral("v2"), url);
        sendOsXUserNotification(QStringLiteral("Synced"), QStringLiteral("3 files"));
        sendOsXUserNotification(QStringLiteral("Synced"), QStringLiteral("4 files"));

        const auto first = waitForNotify(1);
        const auto second = waitForNotify(2);
        const auto plain = waitForNotify(3);
        // All four were posted before the first was waited for, so numbers 1 to 4 match the order
        // of posting.
        const auto plainAgain = waitForNotify(4);
        QCOMPARE(first.replacesId, 0u);
        QCOMPARE(second.replacesId, first.id);
        QCOMPARE(second.id, first.id);
        QCOMPARE(plain.replacesId, 0u);
        QVERIFY(plain.id != first.id);
        QCOMPARE(plainAgain.replacesId, plain.id);

        // A notification the user closed is not replaced; the next one of its kind is new.
        _service->emitNotificationClosed(plainAgain.id, 2);
        sendOsXUpdateNotification(QStringLiteral("Update 3"), QStringLiteral("v3"), url);
        // Only the plain notification was closed, so the update still replaces its predecessor.
        // The plain one posted after it finds nothing to replace and asks for a new notification.
        QCOMPARE(waitForNotify(5).replacesId, first.id);
        sendOsXUserNotification(QStringLiteral("Synced"), QStringLiteral("5 files"));
        QCOMPARE(waitForNotify(6).replacesId, 0u);
    }

    void clickingAnUpdateOpensItsPage_data()
    {
        QTest::addColumn<QString>("actionKey");
        QTest::addColumn<bool>("opens");
        QTest::newRow("download button") << "DOWNLOAD_ACTION" << true;
        QTest::newRow("click on the notification") << "default" << true;
        QTest::newRow("some other action") << "other" << false;
    }

    void clickingAnUpdateOpensItsPage()
    {
        QFETCH(QString, actionKey);
        QFETCH(bool, opens);
        QVERIFY(_service->start(basicCapabilities));
        // Carries a query, so the comparison at the end also shows that the address comes back
        // whole from the notification.
        const QUrl url(QStringLiteral("https://example.org/download?version=35.0"));
        sendOsXUpdateNotification(QStringLiteral("Update"), QStringLiteral("New version"), url);
        sendOsXUserNotification(QStringLiteral("Plain"), QStringLiteral("Text"));
        const auto update = waitForNotify(1);
        const auto plain = waitForNotify(2);

        _service->emitActionInvoked(update.id, actionKey);
        // A click on a plain notification and one on another application's id come after it and
        // open nothing; the download button at the end always opens the page. The answers are
        // handled in order, but not necessarily in one round of the event loop: the page opened
        // by the first answer may show before the last is handled.
        _service->emitActionInvoked(plain.id, QStringLiteral("default"));
        // An id the service never gave to this client.
        _service->emitActionInvoked(update.id + 100, QStringLiteral("DOWNLOAD_ACTION"));
        _service->emitActionInvoked(update.id, QStringLiteral("DOWNLOAD_ACTION"));
        // The closing download click always adds one. With "default" or "DOWNLOAD_ACTION" the
        // first click adds another, which makes two; with "other" it stays at one.
        QTRY_COMPARE(_urls.opened.size(), opens ? 2 : 1);
        for (const QUrl &opened : std::as_const(_urls.opened))
            QCOMPARE(opened, url);
    }

    // The update server names the page to open: only a web page is opened.
    void anUpdateLinkOpensOnlyAWebPage_data()
    {
        QTest::addColumn<QUrl>("link");
        QTest::addColumn<bool>("opens");
        QTest::newRow("web page") << QUrl(QStringLiteral("https://example.org/download")) << true;
        QTest::newRow("local file") << QUrl(QStringLiteral("file:///etc/passwd")) << false;
        QTest::newRow("network share") << QUrl(QStringLiteral("smb://host/share/setup.exe")) << false;
    }
    // Hands a response straight to the delegate, with no service started, so only the delegate's
    // decision about the link is tested.
    void anUpdateLinkOpensOnlyAWebPage()
    {
        QFETCH(QUrl, link);
        QFETCH(bool, opens);
        // Receives file and smb links, so that one opened by mistake is noticed here instead of
        // reaching the desktop.
        const Test::OpenedUrls others({QStringLiteral("file"), QStringLiteral("smb")});
        // The answer to the download button of an update notification, as the centre reports it.
        Platform::NotificationResponse download;
        download.categoryIdentifier = QStringLiteral("UPDATE");
        download.actionIdentifier = QStringLiteral("DOWNLOAD_ACTION");
        // The link travels as text, so the delegate has to judge it after parsing it again.
        download.userInfo.insert(QStringLiteral("webUrl"), link.toString());
        bool completed = false;
        Platform::UserNotificationCenter::current()->delegate()->didReceiveNotificationResponse(download, [&completed] { completed = true; });
        // The completion handler has to run before the call returns, and also when the link is
        // refused: whoever reported the answer waits for it.
        QVERIFY(completed);
        QCOMPARE(_urls.opened, opens ? QList<QUrl>{link} : QList<QUrl>());
        QVERIFY(others.urls.isEmpty());
    }

    // Follows a reply the whole way: the token chooses the path, the message id comes back as
    // replyTo, and the account supplies the login.
    void inlineReplyReachesTheChatEndpoint()
    {
        QVERIFY(_service->start(replyCapabilities));
        answerChat(QString());
        AccountState *account = addAccount(QStringLiteral("a1"), QString());
        sendOsXMurmelNotification(QStringLiteral("Carol"), QStringLiteral("Lunch?"), QStringLiteral("conv42"),
            QStringLiteral("1001"), AccountStatePtr(account));
        const auto call = waitForNotify(1);

        // A click on the notification itself sends nothing; the reply does.
        _service->emitActionInvoked(call.id, QStringLiteral("default"));
        // The text is full of characters that mean something in a form body. Left unencoded, "&"
        // would cut the message short and "+" would arrive as a space.
        _service->emitNotificationReplied(call.id, QStringLiteral("Yes, at noon & 1+1=2, 100%"));
        QVERIFY(_server->waitForRequests(1));
        // Exactly one: a click that sent something as well would make it two.
        QTRY_COMPARE(_server->requests("POST", chatPath(QStringLiteral("conv42"))).size(), 1);
        const HttpRequest request = _server->requests("POST", chatPath(QStringLiteral("conv42"))).first();
        const QUrlQuery form = request.formData();
        QCOMPARE(form.queryItemValue(QStringLiteral("message"), QUrl::FullyDecoded), QStringLiteral("Yes, at noon & 1+1=2, 100%"));
        QCOMPARE(form.queryItemValue(QStringLiteral("replyTo"), QUrl::FullyDecoded), QStringLiteral("1001"));
        QCOMPARE(request.basicCredentials().first, QStringLiteral("alice"));
        QVERIFY(_urls.opened.isEmpty());
        // The reply sender goes once the server answered.
        QTRY_VERIFY(Systray::instance()->findChildren<MurmelReply *>().isEmpty());
    }

    // Two accounts of the same user on one server show the same name; the reply goes through
    // the account the message came to.
    void replyGoesThroughTheNotifiedAccount()
    {
        QVERIFY(_service->start(replyCapabilities));
        answerChat(QStringLiteral("/first"));
        answerChat(QStringLiteral("/second"));
        AccountState *first = addAccount(QStringLiteral("a1"), QStringLiteral("/first"));
        AccountState *second = addAccount(QStringLiteral("a2"), QStringLiteral("/second"));
        // Makes sure the case is the hard one: with equal names, looking the account up by its
        // name could pick the wrong one.
        QCOMPARE(first->account()->displayName(), second->account()->displayName());

        sendOsXMurmelNotification(QStringLiteral("Dave"), QStringLiteral("Hi"), QStringLiteral("room7"),
            QStringLiteral("5"), AccountStatePtr(second));
        _service->emitNotificationReplied(waitForNotify(1).id, QStringLiteral("Hello"));

        QTRY_COMPARE(_server->requests("POST", QStringLiteral("/second") + chatPath(QStringLiteral("room7"))).size(), 1);
        // Needs no wait of its own, as the single reply has already arrived under /second.
        QCOMPARE(_server->requests("POST", QStringLiteral("/first") + chatPath(QStringLiteral("room7"))).size(), 0);
        QTRY_VERIFY(Systray::instance()->findChildren<MurmelReply *>().isEmpty());
    }

    // The two conversations have different tokens and so different paths, which lets the server's
    // records tell a wrongly sent empty reply from the real one.
    void emptyReplyIsNotSent()
    {
        QVERIFY(_service->start(replyCapabilities));
        answerChat(QString());
        AccountState *account = addAccount(QStringLiteral("a1"), QString());
        sendOsXMurmelNotification(QStringLiteral("Erin"), QStringLiteral("?"), QStringLiteral("empty"),
            QStringLiteral("1"), AccountStatePtr(account));
        const uint emptyId = waitForNotify(1).id;
        _service->emitNotificationReplied(emptyId, QString());
        // Only white space counts as empty too.
        _service->emitNotificationReplied(emptyId, QStringLiteral("  \n "));

        // A later reply in another conversation goes out; the empty ones before it never did.
        sendOsXMurmelNotification(QStringLiteral("Erin"), QStringLiteral("?"), QStringLiteral("full"),
            QStringLiteral("2"), AccountStatePtr(account));
        _service->emitNotificationReplied(waitForNotify(2).id, QStringLiteral("ok"));
        QTRY_COMPARE(_server->requests("POST", chatPath(QStringLiteral("full"))).size(), 1);
        QCOMPARE(_server->requests("POST", chatPath(QStringLiteral("empty"))).size(), 0);
        QTRY_VERIFY(Systray::instance()->findChildren<MurmelReply *>().isEmpty());
    }

    void serverTextsAreNotReadAsMarkup_data()
    {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QString>("body");
        const QString text = QStringLiteral("<b>Tom & Jerry</b> <a href=\"https://evil.example\">open</a>");
        // Every special character is escaped, the quotes included: "<b>" becomes "&lt;b&gt;" and
        // shows as typed instead of turning the text bold.
        QTest::newRow("server reads markup")
            << QStringList{QStringLiteral("body"), QStringLiteral("body-markup")}
            << QStringLiteral("&lt;b&gt;Tom &amp; Jerry&lt;/b&gt; &lt;a href=&quot;https://evil.example&quot;&gt;open&lt;/a&gt;");
        // Without body-markup the text has to go out unchanged, or the user would read "&lt;b&gt;"
        // on the screen.
        QTest::newRow("plain-text server") << QStringList{QStringLiteral("body")} << text;
    }

    void serverTextsAreNotReadAsMarkup()
    {
        QFETCH(QStringList, capabilities);
        QFETCH(QString, body);
        QVERIFY(_service->start(capabilities));
        // The same text as in the data function, where the second row expects it back as it is;
        // the two have to be changed together.
        sendOsXUserNotification(QStringLiteral("A <title>"),
            QStringLiteral("<b>Tom & Jerry</b> <a href=\"https://evil.example\">open</a>"));
        const auto call = waitForNotify(1);
        QCOMPARE(call.body, body);
        // The title is left alone in both rows: it is shown as plain text even by a server that
        // reads markup in the body.
        QCOMPARE(call.summary, QStringLiteral("A <title>"));
    }
};

// The .moc include below is needed because classes with Q_OBJECT, UrlRecorder among them, are
// defined in this source file and not in a header.
VYN_TEST_CLASS(TestUserNotifications)
#include "testusernotifications.moc"
