#include "pushendpoint.h"
#include "scriptedaccountstate.h"
#include "serveraccount.h"
#include "testregistry.h"

#include "tray/user.h"

#include "libsync/account.h"
#include "libsync/configfile.h"
#include "libsync/pushnotifications.h"

#include <QSignalSpy>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;
using namespace std::chrono_literals;

namespace {
const QString userPushNotificationsPath = QStringLiteral("/ocs/v2.php/apps/notifications/api/v2/notifications");
const QStringList userPushAllTypes{QStringLiteral("files"), QStringLiteral("activities"), QStringLiteral("notifications")};
} // namespace

/// A user's notifications switch between polling and push as the account's push connection
/// comes and goes, against the test server and its push endpoint.
class TestUserPush : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerAccount> _fixture;
    std::unique_ptr<PushEndpoint> _push;
    AccountStatePtr _state;
    qint64 _now = 1000000;

    std::unique_ptr<User> makeUser()
    {
        auto user = std::make_unique<User>(_state);
        user->setClocksForTesting([this] { return _now; }, [this] { return _now; });
        return user;
    }

    qsizetype notificationFetches() const { return _fixture->server.requests("GET", userPushNotificationsPath).size(); }

    /// Offers push of @p types and waits until the account's push connection is ready.
    [[nodiscard]] static bool offerPush(const AccountPtr &account, const PushEndpoint &push, const QStringList &types)
    {
        QSignalSpy ready(account.data(), &Account::pushNotificationsReady);
        // The server's notifications app stays there, or no notification would be fetched.
        QVariantMap capabilities = push.capabilities(types);
        capabilities.insert(QStringLiteral("notifications"),
            QVariantMap{{QStringLiteral("ocs-endpoints"), QStringList{QStringLiteral("list")}}});
        account->setCapabilities(capabilities);
        return ready.wait(10000);
    }

    /// Waits until the user's notification fetch ended, so that the next one is not refused.
    [[nodiscard]] static bool fetchEnded(const User &user)
    {
        return QTest::qWaitFor([&user] { return !user.isNotificationFetchRunning(); }, 10000);
    }

private Q_SLOTS:
    void init()
    {
        _fixture = std::make_unique<ServerAccount>();
        QVERIFY(_fixture->start());
        _fixture->account->setId(QStringLiteral("push-user"));
        _fixture->account->setPushNotificationsReconnectInterval(50);
        _push = std::make_unique<PushEndpoint>(_fixture->server, _fixture->login.user, _fixture->login.password);
        _state = ScriptedAccountState::connected(_fixture->account);
    }

    void cleanup()
    {
        _state.reset();
        _push.reset();
        _fixture.reset();
    }

    /// Polling until push is ready; pushed notifications then, without throttle, and refreshes
    /// that fetch none; back to polling when push goes away, with the throttle reset.
    void pollingPushedAndBack()
    {
        auto user = makeUser();
        user->setNotificationRefreshInterval(60s);
        QVERIFY(user->isNotificationPollingActive());
        QVERIFY(!user->checkPushNotificationsAreReady());

        user->slotRefresh();
        QTRY_COMPARE(notificationFetches(), 1);
        QVERIFY(fetchEnded(*user));

        QVERIFY(offerPush(_fixture->account, *_push, userPushAllTypes));
        QVERIFY(!user->isNotificationPollingActive());
        QVERIFY(user->checkPushNotificationsAreReady());
        // An interval change while pushed starts no polling.
        user->setNotificationRefreshInterval(30s);
        QVERIFY(!user->isNotificationPollingActive());

        // A pushed notification is fetched at once, throttle or not.
        _push->send(QStringLiteral("notify_notification"));
        QTRY_COMPARE(notificationFetches(), 2);
        QVERIFY(fetchEnded(*user));

        // Refreshes while pushed fetch no notifications.
        _now += 1000;
        user->slotRefresh();
        QTest::qWait(100);
        QCOMPARE(notificationFetches(), 2);

        // Push lost: polling at the configured interval again, and a refresh two seconds after
        // the last polled fetch is not held back (pushed refreshes reset the throttle).
        QSignalSpy disabled(_fixture->account.data(), &Account::pushNotificationsDisabled);
        QSignalSpy ready(_fixture->account.data(), &Account::pushNotificationsReady);
        _push->closeClients();
        QVERIFY(disabled.wait(10000));
        QVERIFY(user->isNotificationPollingActive());
        _now += 1000;
        user->slotRefresh();
        QVERIFY(user->isNotificationFetchRunning());
        QTRY_COMPARE(notificationFetches(), 3);
        QVERIFY(fetchEnded(*user));

        // The account reconnects by itself: pushed again.
        QVERIFY(ready.count() > 0 || ready.wait(10000));
        QVERIFY(!user->isNotificationPollingActive());
        _push->send(QStringLiteral("notify_notification"));
        QTRY_COMPARE(notificationFetches(), 4);
    }

    /// Push ready from the start: no polling at all.
    void pushReadyBeforeTheUserPolls()
    {
        QVERIFY(offerPush(_fixture->account, *_push, userPushAllTypes));
        auto user = makeUser();
        user->setNotificationRefreshInterval(60s);
        QVERIFY(!user->isNotificationPollingActive());
        _push->send(QStringLiteral("notify_notification"));
        QTRY_COMPARE(notificationFetches(), 1);
    }

    /// Push that does not carry both activities and notifications, ready before the user starts,
    /// leaves the user polling.
    void pushWithoutActivitiesOrNotificationsKeepsPolling_data()
    {
        QTest::addColumn<QStringList>("types");
        QTest::newRow("files only") << QStringList{QStringLiteral("files")};
        QTest::newRow("no activities") << QStringList{QStringLiteral("files"), QStringLiteral("notifications")};
        QTest::newRow("no notifications") << QStringList{QStringLiteral("files"), QStringLiteral("activities")};
    }
    void pushWithoutActivitiesOrNotificationsKeepsPolling()
    {
        QFETCH(QStringList, types);
        QVERIFY(offerPush(_fixture->account, *_push, types));
        auto user = makeUser();
        user->setNotificationRefreshInterval(60s);
        QVERIFY(user->isNotificationPollingActive());
        QVERIFY(!user->checkPushNotificationsAreReady());

        // Refreshes stay throttled as when polling.
        user->slotRefresh();
        QTRY_COMPARE(notificationFetches(), 1);
        QVERIFY(fetchEnded(*user));
        _now += 10000;
        user->slotRefresh();
        QTest::qWait(100);
        QCOMPARE(notificationFetches(), 1);
    }

    /// Another account's push connection never makes this user fetch.
    void otherAccountsPushIsIgnored()
    {
        QVERIFY(offerPush(_fixture->account, *_push, userPushAllTypes));
        auto other = makeAccount(_fixture->server.baseUrl(), _fixture->login);
        other->setId(QStringLiteral("push-other"));
        QVERIFY(offerPush(other, *_push, userPushAllTypes));
        QCOMPARE(_push->clientCount(), 2);

        auto user = makeUser();
        user->setNotificationRefreshInterval(60s);
        QVERIFY(!user->isNotificationPollingActive());

        _push->sendTo(1, QStringLiteral("notify_notification"));
        QSignalSpy otherNotified(other->pushNotifications(), &PushNotifications::notificationsChanged);
        QVERIFY(otherNotified.wait(10000));
        QTest::qWait(100);
        QCOMPARE(notificationFetches(), 0);

        _push->sendTo(0, QStringLiteral("notify_notification"));
        QTRY_COMPARE(notificationFetches(), 1);
    }
};

VYN_TEST_CLASS(TestUserPush)
#include "testuserpush.moc"
