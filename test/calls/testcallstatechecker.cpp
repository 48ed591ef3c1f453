/*
 * Runs a CallStateChecker against a test server and judges it by its stop signal, its checking
 * flag and the number of requests that arrive. A test first scripts the server's answer, then
 * calls startChecker(), then lets the event loop run until a signal or a request count is reached.
 * The server version decides what is asked and read: actorId under api/v4 for version 22 and
 * later, userId under api/v1 for version 21. The checker uses the account state, which in turn
 * belongs to the fixture's account, so they are taken down in that order.
 */
#include "activitybackend.h"
#include "callstatechecker.h"
#include "scriptedaccountstate.h"
#include "serveraccount.h"
#include "testregistry.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace Vyn;
using namespace Vyn::Test;
using namespace std::chrono_literals;

namespace {

// Builds one entry per id and names the user under the given key. This lets a row put the right
// user under a key that its server version does not read. No ids give an empty array.
QJsonArray callCheckerParticipants(const QString &key, const QStringList &ids)
{
    QJsonArray participants;
    for (const QString &id : ids)
        participants.append(QJsonObject{{key, id}, {QStringLiteral("inCall"), 7}});
    return participants;
}

} // namespace

// The call-state checker against the test server: a call the user joined or that everybody left
// stops the ringing at the next check; anything else only the time limit does.
class TestCallStateChecker : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerAccount> _fixture;
    // The order of these members matters: the checker is destroyed first, then the state, then the
    // fixture with its account.
    ScriptedAccountState::Ptr _state;
    std::unique_ptr<CallStateChecker> _checker;

    // For example, api/v4 and room1 give /ocs/v2.php/apps/kolvet/api/v4/call/room1.
    QString callPath(const QString &api, const QString &token) const
    {
        return QStringLiteral("/ocs/v2.php/apps/kolvet/%1/call/%2").arg(api, token);
    }

    // The call-state requests the server has seen (the account asks other things on its own).
    qsizetype callRequests() const
    {
        const auto requests = _fixture->server.requests();
        // Counts by prefix, whatever the API version or token. When this equals the count for one
        // exact path, no request went to another one.
        return std::count_if(requests.begin(), requests.end(),
            [](const HttpRequest &request) { return request.path.startsWith(QLatin1String("/ocs/v2.php/apps/kolvet/")); });
    }

    // Keeps the event loop running until the count is reached, and gives false after ten seconds.
    // More requests than asked for may have arrived by then.
    [[nodiscard]] bool waitForCallRequests(qsizetype count)
    {
        return QTest::qWaitFor([&] { return callRequests() >= count; }, 10000);
    }

    // A checker for the call, checking every 20 ms; the time limit as given.
    void startChecker(const QString &token, std::chrono::milliseconds limit = 60s)
    {
        _checker = std::make_unique<CallStateChecker>();
        _checker->setStatusCheckInterval(20ms);
        _checker->setNotificationTimeout(limit);
        // The checker gets a bare pointer, so the state has to stay alive for as long as the
        // checker does.
        _checker->setAccountState(_state.data());
        // Comes last because setting the token starts the checking; interval, limit and account
        // state are in place by then.
        _checker->setToken(token);
    }

private Q_SLOTS:
    void init()
    {
        _fixture = std::make_unique<ServerAccount>();
        QVERIFY(_fixture->start());
        _fixture->account->setServerVersion(QStringLiteral("28.0.1"));
        _state = ScriptedAccountState::connected(_fixture->account);
    }

    void cleanup()
    {
        _checker.reset();
        _state.reset();
        _fixture.reset();
    }

    void stopsWhenTheCallNoLongerNeedsTheUser_data()
    {
        QTest::addColumn<QString>("serverVersion");
        QTest::addColumn<QJsonArray>("participants");
        QTest::addColumn<QString>("api");

        const QString admin = Login().user;
        // The user stands behind bob, so the whole list has to be searched and not just its first
        // entry.
        QTest::newRow("joined, version 22 by actorId") << QStringLiteral("22.0.0")
            << callCheckerParticipants(QStringLiteral("actorId"), {QStringLiteral("bob"), admin}) << QStringLiteral("api/v4");
        QTest::newRow("joined, version 21 by userId") << QStringLiteral("21.0.9")
            << callCheckerParticipants(QStringLiteral("userId"), {admin}) << QStringLiteral("api/v1");
        // An existing call without participants counts as abandoned, unlike the missing call in
        // the other table.
        QTest::newRow("abandoned") << QStringLiteral("28.0.1") << QJsonArray() << QStringLiteral("api/v4");
    }
    void stopsWhenTheCallNoLongerNeedsTheUser()
    {
        QFETCH(QString, serverVersion);
        QFETCH(QJsonArray, participants);
        QFETCH(QString, api);
        _fixture->account->setServerVersion(serverVersion);
        _fixture->server.activityBackend()->setCallParticipants(QStringLiteral("room1"), participants);

        startChecker(QStringLiteral("room1"));
        QVERIFY(_checker->checking());
        // The answer can come in only while wait() runs the event loop, so a spy made after the
        // start misses nothing.
        QSignalSpy stopped(_checker.get(), &CallStateChecker::stopNotifying);
        QVERIFY(stopped.wait(10000));

        QCOMPARE(stopped.size(), 1);
        QVERIFY(!_checker->checking());
        const auto requests = _fixture->server.requests("GET", callPath(api, QStringLiteral("room1")));
        // One request on the expected path and one in total: the checker neither asked twice nor
        // tried the other API version.
        QCOMPARE(requests.size(), 1);
        QCOMPARE(callRequests(), 1);
    }

    void goesOnWhileOthersTalkOrTheServerFails_data()
    {
        QTest::addColumn<QString>("serverVersion");
        QTest::addColumn<bool>("callExists");
        QTest::addColumn<QJsonArray>("participants");
        QTest::addColumn<QString>("api");

        const QString admin = Login().user;
        // Neither bob nor ADMIN is taken for the user, so the ringing goes on.
        QTest::newRow("others only") << QStringLiteral("28.0.1") << true
            << callCheckerParticipants(QStringLiteral("actorId"), {QStringLiteral("bob"), QStringLiteral("ADMIN")}) << QStringLiteral("api/v4");
        // A server before version 22 names the user in "userId" only.
        QTest::newRow("version 21 ignores actorId") << QStringLiteral("21.0.0") << true
            << callCheckerParticipants(QStringLiteral("actorId"), {admin}) << QStringLiteral("api/v1");
        // No participants are set for the room, so the server does not know the call. An error
        // answer must not be read as an abandoned call.
        QTest::newRow("no such call (404)") << QStringLiteral("28.0.1") << false << QJsonArray() << QStringLiteral("api/v4");
    }
    void goesOnWhileOthersTalkOrTheServerFails()
    {
        QFETCH(QString, serverVersion);
        QFETCH(bool, callExists);
        QFETCH(QJsonArray, participants);
        QFETCH(QString, api);
        _fixture->account->setServerVersion(serverVersion);
        if (callExists)
            _fixture->server.activityBackend()->setCallParticipants(QStringLiteral("room2"), participants);

        startChecker(QStringLiteral("room2"));
        QSignalSpy stopped(_checker.get(), &CallStateChecker::stopNotifying);
        // Requests go out one at a time, so a third one shows that two earlier answers did not
        // stop the checker.
        QVERIFY(waitForCallRequests(3));
        // Delivers what is still queued, so that a stop signal on its way would be counted below.
        QCoreApplication::processEvents();

        QCOMPARE(stopped.size(), 0);
        QVERIFY(_checker->checking());
        QCOMPARE(_fixture->server.requests("GET", callPath(api, QStringLiteral("room2"))).size(), callRequests());
    }

    void theTimeLimitEndsTheRinging()
    {
        _fixture->server.activityBackend()->setCallParticipants(QStringLiteral("room3"),
            callCheckerParticipants(QStringLiteral("actorId"), {QStringLiteral("bob")}));
        // The limit of 300 ms leaves room for about fifteen checks, so the server is asked before
        // the limit ends the ringing.
        startChecker(QStringLiteral("room3"), 300ms);
        QSignalSpy stopped(_checker.get(), &CallStateChecker::stopNotifying);
        QSignalSpy checkingChanges(_checker.get(), &CallStateChecker::checkingChanged);
        QVERIFY(stopped.wait(10000));
        QCOMPARE(stopped.size(), 1);
        QVERIFY(!_checker->checking());
        QVERIFY(callRequests() > 0);
        // Checking has ended: no further request goes out (one sent just before the end may
        // still be on its way to the server).
        QTest::qWait(100);
        // Counted only after the pause, when a late request has had time to arrive. The next 300
        // ms, fifteen intervals, must add none.
        const qsizetype sent = callRequests();
        QTest::qWait(300);
        QCOMPARE(callRequests(), sent);
        QVERIFY(!checkingChanges.isEmpty());
    }

    void aCheckerThatCannotAskOnlyWaitsForTheTimeLimit_data()
    {
        // The state travels through the table as an int and is cast back to the enum in the test.
        QTest::addColumn<int>("accountState");
        QTest::addColumn<QString>("token");
        QTest::newRow("disconnected") << int(AccountState::Disconnected) << QStringLiteral("room4");
        QTest::newRow("no token") << int(AccountState::Connected) << QString();
    }
    void aCheckerThatCannotAskOnlyWaitsForTheTimeLimit()
    {
        QFETCH(int, accountState);
        QFETCH(QString, token);
        _state->setState(AccountState::State(accountState));
        // An empty call would stop the ringing at the first answer. With no request counted, the
        // stop can only have come from the time limit.
        _fixture->server.activityBackend()->setCallParticipants(QStringLiteral("room4"), QJsonArray());

        startChecker(token, 300ms);
        QSignalSpy stopped(_checker.get(), &CallStateChecker::stopNotifying);
        QVERIFY(stopped.wait(10000));
        QCOMPARE(stopped.size(), 1);
        QCOMPARE(callRequests(), 0);
    }

    void asksOneAtATime()
    {
        // The server never answers: the first request stays in flight and no second one starts.
        _fixture->server.addFault(ServerFault::hang().onPrefix("GET", QStringLiteral("/ocs/v2.php/apps/kolvet/")));
        startChecker(QStringLiteral("room5"));
        QVERIFY(waitForCallRequests(1));
        QTest::qWait(200); // ten check intervals
        QCOMPARE(callRequests(), 1);
        QVERIFY(_checker->checking());

        // Turning checking off forgets the request: the next tick asks again.
        _checker->setChecking(false);
        _checker->setChecking(true);
        // The count rises from one to two although the server still answers nothing, so the
        // hanging request no longer blocks the checker.
        QVERIFY(waitForCallRequests(2));
    }

    void aNewTokenStartsOver()
    {
        _fixture->server.activityBackend()->setCallParticipants(QStringLiteral("room6"), QJsonArray());
        startChecker(QStringLiteral("room6"));
        QSignalSpy stopped(_checker.get(), &CallStateChecker::stopNotifying);
        QVERIFY(stopped.wait(10000));
        QVERIFY(!_checker->checking());

        // Whatever checking was, a token (or account state) set again starts it.
        QSignalSpy tokenChanges(_checker.get(), &CallStateChecker::tokenChanged);
        _checker->setToken(QStringLiteral("room6"));
        // Setting the same token again is not ignored: the change is signalled and the checking
        // starts anew.
        QCOMPARE(tokenChanges.size(), 1);
        QVERIFY(_checker->checking());
        QVERIFY(stopped.wait(10000));
        // One request for each start, as both times the first answer shows an empty call and ends
        // the checking.
        QCOMPARE(callRequests(), 2);
    }
};

VYN_TEST_CLASS(TestCallStateChecker)
#include "testcallstatechecker.moc"
