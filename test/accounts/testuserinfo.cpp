/*
 * Tests how a user record fetched from the server turns into account data, quota signals and the
 * timing of the next request. Each test scripts the record on a local server, sets the connection
 * state by hand, attaches spies and only then calls setActive, since activation can start the
 * first request. The results are read from three places: the signals, the account's user and
 * display name, and the restart timer. The server's request log shows whether a request was made
 * at all. Account and state are rebuilt for each test because fetched records change them.
 */
#include "scriptedaccountstate.h"
#include "temporaryconfigdir.h"
#include "testregistry.h"
#include "serveraccount.h"

#include "accountstate.h"
#include "userinfo.h"

#include "libsync/account.h"
#include "libsync/creds/httpcredentials.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

const auto userPath = QStringLiteral("/ocs/v1.php/cloud/user");

// Builds the user record in the shape the server sends, with used and total nested under "quota".
// The numbers are doubles, as in JSON, so tests can pass fractions and values far beyond 64-bit
// integers.
QJsonObject record(const QString &id, const QString &displayName, double used, double total)
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("display-name"), displayName},
                       {QStringLiteral("quota"), QJsonObject{{QStringLiteral("used"), used}, {QStringLiteral("quota"), total}}}};
}

} // namespace

class TestUserInfo : public QObject
{
    Q_OBJECT
private:
    TemporaryConfigDir m_confDir;
    std::unique_ptr<ServerAccount> m_fixture;
    AccountStatePtr m_state;

    // The cast is valid because init puts nothing but a ScriptedAccountState into m_state. That
    // type gives the tests the setState they use to move between connection states.
    ScriptedAccountState *state() const { return static_cast<ScriptedAccountState *>(m_state.data()); }

    // Counts requests to the user record path only, so requests to other paths do not disturb the
    // numbers.
    int userRequests() const { return int(m_fixture->server.requests("GET", userPath).size()); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_confDir.start());
    }

    void init()
    {
        m_fixture = std::make_unique<ServerAccount>(Login{QStringLiteral("Admin"), QStringLiteral("secret")});
        QVERIFY(m_fixture->start());
        // The login is "Admin" and the account starts with "admin", so a test can tell whether the
        // server's spelling was taken over.
        m_fixture->account->setDavUser(QStringLiteral("admin")); // the server answers with its own letter case
        m_state = AccountStatePtr(new ScriptedAccountState(m_fixture->account));
    }

    void cleanup()
    {
        // The state was built on the fixture's account, so it is released before the fixture that
        // owns the server side.
        m_state.reset();
        m_fixture.reset();
    }

    /// The first record fills the account, reports the quota and arms the 30 s poll.
    void firstRecord()
    {
        m_fixture->server.setUserRecord(record(QStringLiteral("Admin"), QStringLiteral("Ada Admin"), 1024.7, 4096));
        state()->setState(AccountState::Connected);

        // The second argument allows requests while disconnected, and the third asks for the
        // avatar as well. Both are off here, so only the user record is fetched.
        UserInfo info(m_state.data(), false, false);
        QSignalSpy quota(&info, &UserInfo::quotaUpdated);
        QSignalSpy fetched(&info, &UserInfo::fetchedLastInfo);
        info.setActive(true);
        QVERIFY(fetched.wait(10000));

        QCOMPARE(userRequests(), 1);
        QCOMPARE(quota.size(), 1);
        // The signal carries the total first and the used amount second, the reverse of the order
        // in record().
        QCOMPARE(quota.first().at(0).toLongLong(), 4096);
        QCOMPARE(quota.first().at(1).toLongLong(), 1024); // the fraction is dropped
        QCOMPARE(m_fixture->account->davUser(), QStringLiteral("Admin")); // the server's letter case
        QCOMPARE(m_fixture->account->davDisplayName(), QStringLiteral("Ada Admin"));
        QVERIFY(info.restartTimer().isActive());
        QCOMPARE(info.restartTimer().interval(), UserInfo::defaultIntervalMsec);

        // The same numbers again: no quota signal; other numbers: one.
        info.slotFetchInfo();
        QVERIFY(fetched.wait(10000));
        // The fetch signal comes with each good record, but the quota signal needs a change: 4096
        // and 1024 again leave the count at 1.
        QCOMPARE(quota.size(), 1);

        m_fixture->server.setUserRecord(record(QStringLiteral("Admin"), QString(), 2048, 4096));
        info.slotFetchInfo();
        QVERIFY(fetched.wait(10000));
        QCOMPARE(quota.size(), 2);
        // Used went from 1024 to 2048 while the total stayed at 4096, so a change in one of the
        // two numbers is enough.
        QCOMPARE(quota.last().at(1).toLongLong(), 2048);
        QCOMPARE(m_fixture->account->davDisplayName(), QStringLiteral("Ada Admin")); // an empty name changes nothing
    }

    void quotaOutOfRangeIsUnknown_data()
    {
        // Unknown: nothing used, and a total that is not shown (-1); below 0 a total has meanings.
        QTest::addColumn<double>("used");
        QTest::addColumn<double>("total");
        QTest::addColumn<qint64>("reportedUsed");
        QTest::addColumn<qint64>("reportedTotal");
        QTest::newRow("in range") << 10.0 << 100.0 << qint64(10) << qint64(100);
        // -3 is among the negative totals with a meaning and has to arrive unchanged, not be
        // replaced by -1.
        QTest::newRow("unlimited") << 10.0 << -3.0 << qint64(10) << qint64(-3);
        // The two numbers are judged separately: -10 used becomes 0, while the total of 100 is
        // kept.
        QTest::newRow("negative used") << -10.0 << 100.0 << qint64(0) << qint64(100);
        // -4 lies just below the lowest accepted total, so it becomes -1. Together with the -3 row
        // this pins the limit.
        QTest::newRow("total below its meanings") << 10.0 << -4.0 << qint64(10) << qint64(-1);
        // 1e300 does not fit into qint64, and converting such a double is undefined in C++. The
        // range therefore has to be checked on the double before the conversion.
        QTest::newRow("huge") << 1e300 << 1e300 << qint64(0) << qint64(-1);
        QTest::newRow("hugely negative") << -1e300 << -1e300 << qint64(0) << qint64(-1);
    }
    void quotaOutOfRangeIsUnknown()
    {
        QFETCH(double, used);
        QFETCH(double, total);
        m_fixture->server.setUserRecord(record(QStringLiteral("Admin"), QString(), used, total));
        state()->setState(AccountState::Connected);
        UserInfo info(m_state.data(), false, false);
        QSignalSpy quota(&info, &UserInfo::quotaUpdated);
        QSignalSpy fetched(&info, &UserInfo::fetchedLastInfo);
        info.setActive(true);
        QVERIFY(fetched.wait(10000));
        QCOMPARE(quota.size(), 1);
        // QTEST compares with the named column of the current row. Index 0 is the total and index
        // 1 the used amount, although the columns are declared the other way round.
        QTEST(quota.first().at(0).toLongLong(), "reportedTotal");
        QTEST(quota.first().at(1).toLongLong(), "reportedUsed");
    }

    // A first record of 0 used and 0 total must still be signalled. If it were merely compared
    // with a memory that starts at zero, it would look unchanged and listeners would hear nothing.
    void zeroQuotaIsReportedFirst()
    {
        m_fixture->server.setUserRecord(record(QString(), QString(), 0, 0));
        state()->setState(AccountState::Connected);

        UserInfo info(m_state.data(), false, false);
        QSignalSpy quota(&info, &UserInfo::quotaUpdated);
        QSignalSpy fetched(&info, &UserInfo::fetchedLastInfo);
        info.setActive(true);
        QVERIFY(fetched.wait(10000));
        QCOMPARE(quota.size(), 1);
        QCOMPARE(m_fixture->account->davUser(), QStringLiteral("admin")); // an empty id keeps the user
    }

    /// A login as somebody else asks for credentials again and stops polling.
    void wrongUser()
    {
        m_fixture->server.setUserRecord(record(QStringLiteral("mallory"), QStringLiteral("Mallory"), 1, 2));
        state()->setState(AccountState::Connected);

        UserInfo info(m_state.data(), false, false);
        QSignalSpy quota(&info, &UserInfo::quotaUpdated);
        QSignalSpy fetched(&info, &UserInfo::fetchedLastInfo);
        // This spy is the one to wait on, because a refused record does not lead to
        // fetchedLastInfo.
        QSignalSpy asked(m_fixture->account.data(), &Account::credentialsAsked);
        info.setActive(true);
        QVERIFY(asked.wait(10000));

        // The record is refused as a whole: its quota, id and display name must not reach
        // listeners or the account. In contrast to "Admin" for "admin", "mallory" differs in more
        // than letter case.
        QCOMPARE(quota.size(), 0);
        QCOMPARE(fetched.size(), 0);
        QCOMPARE(m_fixture->account->davUser(), QStringLiteral("admin"));
        QVERIFY(m_fixture->account->davDisplayName().isEmpty());
        QVERIFY(!info.restartTimer().isActive());
    }

    void whenItAsks_data()
    {
        // The state is stored as an int and cast back to the enum in the test, so the enum needs
        // no metatype registration for the column.
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("allowDisconnected");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("publicLink");
        QTest::addColumn<bool>("canGetInfo");

        QTest::newRow("connected, active") << int(AccountState::Connected) << false << true << false << true;
        QTest::newRow("connected, inactive") << int(AccountState::Connected) << false << false << false << false;
        QTest::newRow("disconnected") << int(AccountState::Disconnected) << false << true << false << false;
        // Differs from the row above only in the permission flag, so that flag alone turns the
        // answer from no to yes.
        QTest::newRow("disconnected, allowed") << int(AccountState::Disconnected) << true << true << false << true;
        // A public link overrules the rest: connected and active are not enough.
        QTest::newRow("public share link") << int(AccountState::Connected) << false << true << true << false;
    }

    void whenItAsks()
    {
        QFETCH(int, state);
        QFETCH(bool, allowDisconnected);
        QFETCH(bool, active);
        QFETCH(bool, publicLink);
        QFETCH(bool, canGetInfo);

        m_fixture->server.setUserRecord(record(QStringLiteral("admin"), QString(), 1, 2));
        // The fetched variable hides the method of the same name, hence the explicit this.
        this->state()->setState(AccountState::State(state));
        m_fixture->account->setIsPublicShareLink(publicLink);

        UserInfo info(m_state.data(), allowDisconnected, false);
        QSignalSpy fetched(&info, &UserInfo::fetchedLastInfo);
        info.setActive(active);
        QCOMPARE(info.canGetInfo(), canGetInfo);
        // wait() returns false when the time runs out, so one comparison serves both outcomes. A
        // request that should come gets 10 s, and one that should not is given up after 300 ms to
        // keep the rows quick.
        QCOMPARE(fetched.wait(canGetInfo ? 10000 : 300), canGetInfo);
        QCOMPARE(userRequests(), canGetInfo ? 1 : 0);
    }

    /// Leaving the connected state stops the poll; returning before 30 s waits for the rest.
    void stateChangesReevaluate()
    {
        m_fixture->server.setUserRecord(record(QStringLiteral("admin"), QString(), 1, 2));
        state()->setState(AccountState::Connected);

        UserInfo info(m_state.data(), false, false);
        QSignalSpy fetched(&info, &UserInfo::fetchedLastInfo);
        info.setActive(true);
        QVERIFY(fetched.wait(10000));

        state()->setState(AccountState::NetworkError);
        // Checked without waiting: the timer has to stop within the setState call itself.
        QVERIFY(!info.restartTimer().isActive());

        state()->setState(AccountState::Connected);
        QVERIFY(info.restartTimer().isActive());
        // The rest of the 30 s, not a new request.
        QVERIFY(info.restartTimer().interval() <= UserInfo::defaultIntervalMsec);
        // If 1 s has passed since the last record, about 29 s remain. The lower bound leaves 10 s
        // of slack for slow machines, and still rules out the short retry interval.
        QVERIFY(info.restartTimer().interval() > UserInfo::defaultIntervalMsec - 10000);
        QCOMPARE(userRequests(), 1);
    }

    /// A network error clears the quota memory and retries after 5 s.
    void networkErrorRetriesSoon()
    {
        m_fixture->server.setUserRecord(record(QStringLiteral("admin"), QString(), 10, 20));
        state()->setState(AccountState::Connected);

        UserInfo info(m_state.data(), false, false);
        QSignalSpy quota(&info, &UserInfo::quotaUpdated);
        QSignalSpy fetched(&info, &UserInfo::fetchedLastInfo);
        info.setActive(true);
        QVERIFY(fetched.wait(10000));
        QCOMPARE(quota.size(), 1);

        // This route takes the place of the scripted record, which stays stored and is served
        // again once the route is removed.
        m_fixture->server.setRoute("GET", userPath, HttpResponse::text(500, "broken"));
        info.slotFetchInfo();
        // A failed request is recognised by the timer's changed interval, since the test cannot
        // count on fetchedLastInfo here.
        QVERIFY(QTest::qWaitFor([&info] { return info.restartTimer().interval() == UserInfo::failIntervalMsec; }, 10000));
        QVERIFY(info.restartTimer().isActive());

        // The next good record differs from the cleared memory (0, 0): reported again.
        m_fixture->server.removeRoute("GET", userPath);
        const auto before = quota.size();
        info.slotFetchInfo();
        // Both conditions are needed. The first record already had a total of 20, so the size
        // check excludes that old signal, and the check for 20 ignores a signal that carries other
        // numbers.
        QVERIFY(QTest::qWaitFor([&] { return quota.size() > before && quota.last().at(0).toLongLong() == 20; }, 10000));
    }

    void avatarFollowsRecord()
    {
        m_fixture->server.setUserRecord(record(QStringLiteral("admin"), QString(), 1, 2));
        state()->setState(AccountState::Connected);

        // With the third argument set, the avatar is fetched after the record, and fetchedLastInfo
        // is held back until then.
        UserInfo info(m_state.data(), false, true);
        QSignalSpy fetched(&info, &UserInfo::fetchedLastInfo);
        info.setActive(true);
        QVERIFY(fetched.wait(10000));
        // The avatar request came before the signal.
        bool avatarAsked = false;
        // Searches the whole log by path, because the avatar is requested from a different address
        // than the user record.
        for (const auto &request : m_fixture->server.requests()) {
            avatarAsked = avatarAsked || request.path.contains(QLatin1String("avatar"));
        }
        QVERIFY(avatarAsked);
    }
};

// As Q_OBJECT is used in a .cpp, the generated moc code is included after the class, where the
// full definition is visible.
VYN_TEST_CLASS(TestUserInfo)
#include "testuserinfo.moc"
