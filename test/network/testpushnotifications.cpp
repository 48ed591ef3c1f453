/*
 * Checks how an account opens, uses and drops its push connection, with a local WebSocket server
 * in the role of the push service. The tests that connect install the login handler with
 * acceptLogins, then build an account with makePushAccount, whose capabilities start the
 * connection. Signal spies then wait while the event loop carries the login. Sockets and texts
 * that reach the server collect in _clients and _received, which show what the account really
 * sent. QtTest runs init and cleanup around every test function and data row, so each starts with
 * a new server.
 */
#include "networktestutils.h"
#include "testregistry.h"

#include "libsync/pushnotifications.h"

#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

using namespace Vyn;
using namespace Vyn::Test;

/// The push connection against a local WebSocket server.
class TestPushNotifications : public QObject
{
    Q_OBJECT

private:
    QWebSocketServer *_server = nullptr;
    // The sockets are children of _server, so these pointers dangle once cleanup has deleted it,
    // until init clears the list.
    QList<QWebSocket *> _clients;
    // Texts from all connections in order of arrival; a reconnect appends its login again.
    QStringList _received;

    // The bits of types choose the offered kinds: 1 files, 2 activities, 4 notifications. The
    // default 7 offers all three, while 5 would offer files and notifications. The server must
    // already be listening, as its port goes into the account's URL.
    AccountPtr makePushAccount(const QString &webSocketUrl, int types = 7)
    {
        auto account = makeAccount(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(_server->serverPort())), testLogin);
        // Set before the capabilities, which start the connection. The short interval lets a
        // reconnect fit well within the tests' timeouts.
        account->setPushNotificationsReconnectInterval(100);
        QVariantList typeNames;
        if (types & 1)
            typeNames << QStringLiteral("files");
        if (types & 2)
            typeNames << QStringLiteral("activities");
        if (types & 4)
            typeNames << QStringLiteral("notifications");
        account->setCapabilities({{QStringLiteral("notify_push"),
                                   QVariantMap{{QStringLiteral("type"), typeNames},
                                               {QStringLiteral("endpoints"), QVariantMap{{QStringLiteral("websocket"), webSocketUrl}}}}}});
        return account;
    }

    QString ownEndpoint() const { return QStringLiteral("ws://127.0.0.1:%1/push/ws").arg(_server->serverPort()); }

    // Answers the login like the push server: "authenticated" for the right credentials.
    void acceptLogins(bool accept)
    {
        connect(_server, &QWebSocketServer::newConnection, this, [this, accept] {
            auto *client = _server->nextPendingConnection();
            client->setParent(_server); // handed over without an owner: it goes with the server
            _clients.append(client);
            // One list per connection, kept alive by the lambda that captures it. Counting in
            // _received would not work: after a reconnect it already holds the first login, so the
            // second would never be answered.
            auto messages = std::make_shared<QStringList>();
            connect(client, &QWebSocket::textMessageReceived, this, [this, client, messages, accept](const QString &message) {
                _received.append(message);
                messages->append(message);
                // The user name comes first and the password second, so the answer goes out on the
                // second text. Later texts are recorded but not answered.
                if (messages->size() == 2) {
                    const bool ok = accept && messages->at(0) == testUser && messages->at(1) == testPassword;
                    client->sendTextMessage(ok ? QStringLiteral("authenticated") : QStringLiteral("err: Invalid credentials"));
                }
            });
        });
    }

private Q_SLOTS:
    void init()
    {
        _server = new QWebSocketServer(QStringLiteral("push"), QWebSocketServer::NonSecureMode, this);
        // With no port given, the system picks a free one, which serverPort() then reports.
        QVERIFY(_server->listen(QHostAddress::LocalHost));
        _clients.clear();
        _received.clear();
    }

    void cleanup()
    {
        delete _server;
        _server = nullptr;
    }

    void readyAndMessages()
    {
        acceptLogins(true);
        auto account = makePushAccount(ownEndpoint());
        // The login needs the event loop, which has not run since the account was made, so the spy
        // cannot miss the signal.
        QSignalSpy ready(account.data(), &Account::pushNotificationsReady);
        account->trySetupPushNotifications(); // already set up by the capabilities: no second connection
        QVERIFY(ready.wait(5000));
        QCOMPARE(ready.first().at(0).value<AccountPtr>(), account);
        QCOMPARE(_clients.size(), 1);
        auto *push = account->pushNotifications();
        QVERIFY(push && push->isReady());
        QCOMPARE(_received.mid(0, 2), QStringList({testUser, testPassword}));

        QSignalSpy files(push, &PushNotifications::filesChanged);
        QSignalSpy fileIds(push, &PushNotifications::fileIdsChanged);
        QSignalSpy activities(push, &PushNotifications::activitiesChanged);
        QSignalSpy notifications(push, &PushNotifications::notificationsChanged);
        auto *client = _clients.first();
        client->sendTextMessage(QStringLiteral("notify_file"));
        client->sendTextMessage(QStringLiteral("notify_activity"));
        client->sendTextMessage(QStringLiteral("notify_notification"));
        client->sendTextMessage(QStringLiteral("notify_file_id [12,34]"));
        // Sent last on purpose: messages on one socket keep their order, so once this one has
        // raised filesChanged the other four have been handled and their counts can be compared
        // without waiting.
        client->sendTextMessage(QStringLiteral("notify_file_id garbage"));
        QTRY_COMPARE(files.count(), 2); // the plain message and the unreadable id list
        QCOMPARE(fileIds.count(), 1);
        QCOMPARE(activities.count(), 1);
        QCOMPARE(notifications.count(), 1);
        QCOMPARE(files.first().at(0).value<Account *>(), account.data());
        QCOMPARE(fileIds.first().at(1).value<QList<qint64>>(), QList<qint64>({12, 34}));
    }

    void refusedCredentials()
    {
        acceptLogins(false);
        auto account = makePushAccount(ownEndpoint());
        QSignalSpy disabled(account.data(), &Account::pushNotificationsDisabled);
        QSignalSpy ready(account.data(), &Account::pushNotificationsReady);
        QVERIFY(disabled.wait(5000));
        QVERIFY(!account->pushNotifications());
        QTest::qWait(300); // no retry with refused credentials
        // The wait spans three reconnect intervals of 100 ms, so a retry would have shown up as a
        // second client.
        QCOMPARE(_clients.size(), 1);
        QCOMPARE(ready.count(), 0);
    }

    void credentialsOnlyToTheAccountsServer_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::newRow("other host") << "ws://localhost:%1/push/ws";
        QTest::newRow("other port") << "ws://127.0.0.1:1/push/ws";
        QTest::newRow("other scheme") << "wss://127.0.0.1:%1/push/ws";
    }
    void credentialsOnlyToTheAccountsServer()
    {
        QFETCH(QString, endpoint);
        acceptLogins(true);
        // The "other port" row has no placeholder, and QString::arg would print a warning for it.
        auto account = makePushAccount(endpoint.contains(QLatin1String("%1")) ? endpoint.arg(_server->serverPort()) : endpoint);
        QSignalSpy disabled(account.data(), &Account::pushNotificationsDisabled);
        // The spy is created after the capabilities were set and wait() needs a new emission, so
        // this also requires the refusal to be announced later from the event loop, not from
        // within setCapabilities.
        QVERIFY(disabled.wait(5000));
        QTest::qWait(100);
        QVERIFY(_received.isEmpty());
        QVERIFY(_clients.isEmpty());
    }

    void endpointMatchesAccount_data()
    {
        QTest::addColumn<QString>("webSocket");
        QTest::addColumn<QString>("account");
        QTest::addColumn<bool>("matches");
        QTest::newRow("wss for https") << "wss://cloud.example/push/ws" << "https://cloud.example" << true;
        // 443 is the default port of both wss and https, so naming it changes nothing, and the
        // differing paths play no part in the match.
        QTest::newRow("explicit port") << "wss://cloud.example:443/push/ws" << "https://cloud.example/nc" << true;
        QTest::newRow("ws for https") << "ws://cloud.example/push/ws" << "https://cloud.example" << false;
        QTest::newRow("other host") << "wss://push.example/ws" << "https://cloud.example" << false;
        QTest::newRow("ws for http") << "ws://cloud.example:8080/ws" << "http://cloud.example:8080" << true;
    }
    void endpointMatchesAccount()
    {
        QFETCH(QString, webSocket);
        QFETCH(QString, account);
        QFETCH(bool, matches);
        QCOMPARE(PushNotifications::endpointMatchesAccount(QUrl(webSocket), QUrl(account)), matches);
    }

    void reconnectsAfterLoss()
    {
        acceptLogins(true);
        auto account = makePushAccount(ownEndpoint());
        QSignalSpy ready(account.data(), &Account::pushNotificationsReady);
        QSignalSpy disabled(account.data(), &Account::pushNotificationsDisabled);
        QVERIFY(ready.wait(5000));
        _clients.first()->close();
        QVERIFY(disabled.wait(5000));
        // Holds between the loss and the next successful login: the account gives out no push
        // object while it waits to reconnect.
        QVERIFY(!account->pushNotifications());
        // The spy still holds the first login, so a count of 2 means one reconnect.
        QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 2, 5000);
        QCOMPARE(_clients.size(), 2);
    }

    void disabledWhenTheServerStopsOffering()
    {
        acceptLogins(true);
        auto account = makePushAccount(ownEndpoint());
        QSignalSpy ready(account.data(), &Account::pushNotificationsReady);
        QVERIFY(ready.wait(5000));
        QSignalSpy disabled(account.data(), &Account::pushNotificationsDisabled);
        account->setCapabilities({{QStringLiteral("core"), QVariantMap()}});
        // No event loop runs in between, so the signal has to come from within setCapabilities
        // itself.
        QCOMPARE(disabled.count(), 1);
        QVERIFY(!account->pushNotifications());
    }
};

VYN_TEST_CLASS(TestPushNotifications)
#include "testpushnotifications.moc"
