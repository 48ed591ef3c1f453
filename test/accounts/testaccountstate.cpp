/*
 * Checks how an account state reacts to connection reports, sign-out, timers and credentials. Most
 * tests hand a validator result straight to slotConnectionValidatorResult() and read back the
 * state, retry count, errors and signals at once, without a server. They use a subclass that only
 * counts checks, and where time matters a clock moved by hand decides when a back-off or grace
 * period has passed. The probe tests add a test server, and two tests run the real class against
 * one, from reading the credentials to being connected.
 */
#include "temporaryconfigdir.h"
#include "testregistry.h"
#include "serveraccount.h"

#include "accountstate.h"

#include "libsync/account.h"
#include "libsync/creds/dummycredentials.h"
#include "libsync/creds/httpcredentials.h"

#include <QSignalSpy>
#include <QTest>

using namespace Vyn;
using Vyn::Test::TemporaryConfigDir;
using namespace std::chrono_literals;

namespace {

/// An account state whose connection checks are only counted, so that the state rules can be
/// driven report by report.
class CountingAccountState : public AccountState
{
public:
    using AccountState::AccountState;
    using AccountState::setState;

    // The base version is not called, so no validator starts here. A timer tick or signIn() only
    // raises the counter, and the connection result has to come from the test.
    void checkConnectivity() override { ++checks; }

    // Some reports trigger a check themselves, so tests clear this or remember its value just
    // before the step they measure.
    int checks = 0;
};

/// Credentials whose keychain read answers only when the test says so, like a keychain that is
/// slow to start.
class LateKeychainCredentials : public HttpCredentials
{
public:
    // The password is kept apart from the inherited one, so the credentials have a user but no
    // usable password until answer() is called.
    LateKeychainCredentials(const QString &user, const QString &storedPassword)
        : _storedPassword(storedPassword)
    {
        // An inherited member cannot be set in the initializer list, so it is assigned in the
        // body.
        _user = user;
    }

    // Records the request but emits nothing, which leaves the account state waiting for the read
    // to finish.
    void fetchFromKeychain(const QString &) override { _wasFetched = true; }

    void answer()
    {
        // Password and ready flag are set before the signal, because directly connected slots run
        // inside the emit and must already find both in place.
        _password = _storedPassword;
        _ready = true;
        Q_EMIT fetched();
    }

private:
    QString _storedPassword;
};

// The function returned by clock() holds a pointer to this object, so the clock must outlive the
// account state using it. Tests declare the clock first, which makes it the last to be destroyed.
struct ManualClock
{
    qint64 now = 1'000'000;
    AccountState::Clock clock()
    {
        return [this] { return now; };
    }
};

/// An account whose credentials never become ready on their own.
AccountPtr dummyAccount(const QUrl &url = Test::unreachableUrl())
{
    // The default address suits tests that feed in reports by hand. Tests that watch the
    // availability probe pass the address of their own server instead.
    auto account = Test::makeAccount(url);
    account->setCredentials(new DummyCredentials);
    return account;
}

} // namespace

// Qt Test calls initTestCase() first, and runs a slot once for every row filled in by the slot of
// the same name ending in _data. Tests that need an account state build their own, so only the
// configuration directory is shared.
class TestAccountState : public QObject
{
    Q_OBJECT
private:
    TemporaryConfigDir m_confDir;

private Q_SLOTS:
    void initTestCase()
    {
        // If this fails, Qt Test runs none of the test functions.
        QVERIFY(m_confDir.start());
    }

    void stateString_data()
    {
        // States are given as plain numbers, so the rows fix the enum's values as well as the
        // texts. If maintenance mode moved away from 5, its row would fail.
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("text");
        QTest::newRow("signed out") << 0 << "Signed out";
        QTest::newRow("disconnected") << 1 << "Disconnected";
        QTest::newRow("connected") << 2 << "Connected";
        QTest::newRow("maintenance") << 5 << "Maintenance mode";
        QTest::newRow("asking") << 8 << "Asking Credentials";
        QTest::newRow("terms") << 9 << "Need the user to accept the terms of service";
        // A number without a text of its own must still give a readable string.
        QTest::newRow("unknown") << 10 << "Unknown account state";
    }
    void stateString()
    {
        QFETCH(int, state);
        QFETCH(QString, text);
        QCOMPARE(AccountState::stateString(static_cast<AccountState::State>(state)), text);
    }

    void backoffInterval_data()
    {
        // The interval is 62000 ms times the retry count, with the count held between 1 and 8. So
        // 0 and 1 both give 62000, 3 gives 3 * 62000 = 186000, 8 gives 496000, and 50 still gives
        // 496000.
        QTest::addColumn<int>("retryCount");
        QTest::addColumn<qint64>("intervalMs");
        QTest::newRow("0") << 0 << qint64(62000);
        QTest::newRow("1") << 1 << qint64(62000);
        QTest::newRow("3") << 3 << qint64(186000);
        QTest::newRow("7") << 7 << qint64(434000);
        QTest::newRow("8") << 8 << qint64(496000);
        QTest::newRow("50") << 50 << qint64(496000);
    }
    void backoffInterval()
    {
        QFETCH(int, retryCount);
        QFETCH(qint64, intervalMs);
        QCOMPARE(AccountState::backoffInterval(retryCount).count(), intervalMs);
    }

    void newStateStartsDisconnectedWithBothTimers()
    {
        AccountStatePtr state(new CountingAccountState(dummyAccount()));
        QCOMPARE(state->state(), AccountState::Disconnected);
        QCOMPARE(state->connectionCheckTimerInterval(), 62000ms);
        // The delay is only checked against a range, 60000 ms up to but not including 300000 ms.
        // Tests that depend on its length set it themselves.
        QVERIFY(state->reconnectGraceDelay() >= 60000 && state->reconnectGraceDelay() < 300000);
    }

    void validatorReport_data()
    {
        // Each row starts from a fresh, disconnected state. In this table the retry count rises
        // only where the report ends in Disconnected or NetworkError; the other outcomes leave it
        // at 0.
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("expectedState");
        QTest::addColumn<int>("expectedRetryCount");
        QTest::newRow("undefined") << int(ConnectionValidator::Undefined) << int(AccountState::Disconnected) << 1;
        QTest::newRow("not configured") << int(ConnectionValidator::NotConfigured) << int(AccountState::Disconnected) << 1;
        QTest::newRow("connected") << int(ConnectionValidator::Connected) << int(AccountState::Connected) << 0;
        QTest::newRow("version mismatch") << int(ConnectionValidator::ServerVersionMismatch) << int(AccountState::ConfigurationError) << 0;
        QTest::newRow("credentials wrong") << int(ConnectionValidator::CredentialsWrong) << int(AccountState::AskingCredentials) << 0;
        QTest::newRow("credentials not ready") << int(ConnectionValidator::CredentialsNotReady) << int(AccountState::AskingCredentials) << 0;
        // A refused TLS handshake signs out; from Disconnected that turns into asking for credentials.
        QTest::newRow("ssl error") << int(ConnectionValidator::SslError) << int(AccountState::AskingCredentials) << 0;
        QTest::newRow("not found") << int(ConnectionValidator::StatusNotFound) << int(AccountState::NetworkError) << 1;
        QTest::newRow("timeout") << int(ConnectionValidator::Timeout) << int(AccountState::NetworkError) << 1;
        QTest::newRow("redirect") << int(ConnectionValidator::StatusRedirect) << int(AccountState::RedirectDetected) << 0;
        QTest::newRow("unavailable") << int(ConnectionValidator::ServiceUnavailable) << int(AccountState::ServiceUnavailable) << 0;
        QTest::newRow("maintenance") << int(ConnectionValidator::MaintenanceMode) << int(AccountState::MaintenanceMode) << 0;
        QTest::newRow("terms") << int(ConnectionValidator::NeedToSignTermsOfService) << int(AccountState::NeedToSignTermsOfService) << 0;
    }
    void validatorReport()
    {
        QFETCH(int, status);
        QFETCH(int, expectedState);
        QFETCH(int, expectedRetryCount);

        auto *raw = new CountingAccountState(dummyAccount());
        AccountStatePtr state(raw);
        state->slotConnectionValidatorResult(static_cast<ConnectionValidator::Status>(status), {QStringLiteral("oops")});

        // The state is read before the event loop runs again. This matters for the rows expecting
        // AskingCredentials, since the dummy credentials' later answer moves the state on to
        // SignedOut.
        QCOMPARE(int(state->state()), expectedState);
        QCOMPARE(state->retryCount(), expectedRetryCount);
        QCOMPARE(int(state->lastConnectionStatus()), status);
        QCOMPARE(state->connectionErrors(), QStringList{QStringLiteral("oops")});
    }

    void unavailableAndRedirectStartAFreshCheckAtOnce()
    {
        auto *raw = new CountingAccountState(dummyAccount());
        AccountStatePtr state(raw);
        state->slotConnectionValidatorResult(ConnectionValidator::ServiceUnavailable, {});
        // The counter is read with no event loop turn in between, so the check must be started
        // inside the report itself. Maintenance mode, by contrast, leaves the counter alone.
        QCOMPARE(raw->checks, 1);
        state->slotConnectionValidatorResult(ConnectionValidator::StatusRedirect, {});
        QCOMPARE(raw->checks, 2);
        state->slotConnectionValidatorResult(ConnectionValidator::MaintenanceMode, {});
        QCOMPARE(raw->checks, 2);
    }

    void reportWhileSignedOutChangesNothing()
    {
        auto *raw = new CountingAccountState(dummyAccount());
        AccountStatePtr state(raw);
        // The account has to be connected first: signing out from Disconnected ends in
        // AskingCredentials, not in SignedOut.
        state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        state->signOutByUi();
        QCOMPARE(state->state(), AccountState::SignedOut);
        // Signing out resets the current status but keeps the last reported one, which is why
        // lastConnectionStatus() still gives Connected below.
        QCOMPARE(state->connectionStatus(), ConnectionValidator::Undefined);

        QSignalSpy changed(state.data(), &AccountState::stateChanged);
        state->slotConnectionValidatorResult(ConnectionValidator::Timeout, {QStringLiteral("x")});
        QCOMPARE(state->state(), AccountState::SignedOut);
        // The timeout is dropped completely: neither its status nor its error text is stored.
        QCOMPARE(state->lastConnectionStatus(), ConnectionValidator::Connected);
        QVERIFY(state->connectionErrors().isEmpty());
        QCOMPARE(changed.count(), 0);
    }

    void signOutWhileDisconnectedAsksForCredentials()
    {
        AccountStatePtr state(new CountingAccountState(dummyAccount()));
        QSignalSpy changed(state.data(), &AccountState::stateChanged);
        state->signOutByUi();
        QCOMPARE(state->state(), AccountState::AskingCredentials);
        // One call gives two signals, both carrying AskingCredentials. Listeners never see
        // SignedOut here and have to cope with the same state arriving twice.
        QCOMPARE(changed.count(), 2);
        QCOMPARE(changed.at(0).at(0).value<AccountState::State>(), AccountState::AskingCredentials);
        QCOMPARE(changed.at(1).at(0).value<AccountState::State>(), AccountState::AskingCredentials);
    }

    void signOutWhileConnectedLeavesConnected()
    {
        AccountStatePtr state(new CountingAccountState(dummyAccount()));
        state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        // Created after the connected report, so it counts only the change away from Connected.
        QSignalSpy connectedChanged(state.data(), &AccountState::isConnectedChanged);
        state->signOutByUi();
        QCOMPARE(state->state(), AccountState::SignedOut);
        QCOMPARE(connectedChanged.count(), 1);

        // Signing in again checks at once.
        auto *raw = static_cast<CountingAccountState *>(state.data());
        const int checksBefore = raw->checks;
        state->signIn();
        // Signing in does not restore the connection by itself. The state waits in Disconnected
        // for the result of the check it has just started.
        QCOMPARE(state->state(), AccountState::Disconnected);
        QCOMPARE(raw->checks, checksBefore + 1);
    }

    void repeatedConnectedReportOnlyUpdatesErrors()
    {
        AccountStatePtr state(new CountingAccountState(dummyAccount()));
        state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        QSignalSpy connectedChanged(state.data(), &AccountState::isConnectedChanged);
        state->slotConnectionValidatorResult(ConnectionValidator::Connected, {QStringLiteral("later")});
        QCOMPARE(state->state(), AccountState::Connected);
        // A report that confirms the current state must not announce a change, yet its error list
        // still replaces the old one.
        QCOMPARE(connectedChanged.count(), 0);
        QCOMPARE(state->connectionErrors(), QStringList{QStringLiteral("later")});
    }

    void backoffSkipsTicksUntilTheIntervalHasPassed()
    {
        ManualClock clock;
        auto *raw = new CountingAccountState(dummyAccount());
        AccountStatePtr state(raw);
        state->setClockForTesting(clock.clock());

        // Three timeouts bring the retry count to 3, which makes the back-off 3 * 62000 = 186000
        // ms.
        for (int i = 0; i < 3; ++i) {
            state->slotConnectionValidatorResult(ConnectionValidator::Timeout, {});
        }
        QCOMPARE(state->retryCount(), 3);
        raw->checks = 0;

        // From now on the timer ticks every millisecond; the back-off alone decides which tick checks.
        state->setCheckIntervalForTesting(1ms);
        // One millisecond short of the 186000 ms back-off. The wait lets real timer ticks arrive
        // while the manual clock stands still, so each of them must be skipped.
        clock.now += 185999;
        QTest::qWait(50);
        QCOMPARE(raw->checks, 0);

        // Exactly 186000 ms have now passed, and that is enough. The test asks for more than 0
        // checks because several ticks may get through before the counter is read.
        clock.now += 1;
        QTRY_VERIFY(raw->checks > 0);
    }

    void reconnectGraceAfterMaintenance()
    {
        ManualClock clock;
        auto *raw = new CountingAccountState(dummyAccount());
        AccountStatePtr state(raw);
        state->setClockForTesting(clock.clock());
        // A fixed delay replaces the one that otherwise varies, so the limit can be tested to the
        // millisecond.
        state->setReconnectGraceDelayForTesting(120000);

        state->slotConnectionValidatorResult(ConnectionValidator::MaintenanceMode, {});
        QCOMPARE(state->state(), AccountState::MaintenanceMode);

        QSignalSpy connectedChanged(state.data(), &AccountState::isConnectedChanged);
        // The first good report after maintenance only starts the grace period. The state and
        // connectionStatus() stay at maintenance, while lastConnectionStatus() already records
        // what was reported.
        state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        QCOMPARE(state->state(), AccountState::MaintenanceMode);
        QCOMPARE(state->connectionStatus(), ConnectionValidator::MaintenanceMode);
        QCOMPARE(state->lastConnectionStatus(), ConnectionValidator::Connected);

        // At 119999 ms of 120000 the report is still held back; one more millisecond lets the next
        // one through.
        clock.now += 119999;
        state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        QCOMPARE(state->state(), AccountState::MaintenanceMode);

        clock.now += 1;
        state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        QCOMPARE(state->state(), AccountState::Connected);
        QCOMPARE(connectedChanged.count(), 1);

        // A later maintenance period starts the grace again.
        state->slotConnectionValidatorResult(ConnectionValidator::MaintenanceMode, {});
        // Although 500000 ms is far more than the 120000 ms delay, the next good report is held
        // back. The grace period therefore runs from the first Connected report after maintenance,
        // not from the maintenance report.
        clock.now += 500000;
        state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        QCOMPARE(state->state(), AccountState::MaintenanceMode);
    }

    void reconnectGraceSchedulesACheck()
    {
        auto *raw = new CountingAccountState(dummyAccount());
        AccountStatePtr state(raw);
        state->setReconnectGraceDelayForTesting(10);
        state->slotConnectionValidatorResult(ConnectionValidator::ServiceUnavailable, {});
        // The ServiceUnavailable report has already counted a check of its own, which must not be
        // mistaken for the scheduled one.
        raw->checks = 0;
        state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        QTRY_COMPARE_WITH_TIMEOUT(raw->checks, 1, 2000);
    }

    void termsOfServiceChanges()
    {
        AccountStatePtr state(new CountingAccountState(dummyAccount()));
        QSignalSpy terms(state.data(), &AccountState::termsOfServiceChanged);

        state->slotConnectionValidatorResult(ConnectionValidator::NeedToSignTermsOfService, {});
        QCOMPARE(terms.count(), 1);
        // The signal carries the new state as its second argument, hence index 1.
        QCOMPARE(terms.at(0).at(1).value<AccountState::State>(), AccountState::NeedToSignTermsOfService);
        QVERIFY(state->needsToSignTermsOfService());

        state->slotConnectionValidatorResult(ConnectionValidator::NeedToSignTermsOfService, {});
        QCOMPARE(terms.count(), 1);

        // Leaving the terms state is signalled too, and unlike after maintenance there is no grace
        // period: the first good report connects.
        state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        QCOMPARE(terms.count(), 2);
        QCOMPARE(terms.at(1).at(1).value<AccountState::State>(), AccountState::Connected);
        QCOMPARE(state->state(), AccountState::Connected);
    }

    void pushReadyConnectsFromAnyState_data()
    {
        QTest::addColumn<int>("startReport");
        QTest::newRow("asking credentials") << int(ConnectionValidator::CredentialsWrong);
        QTest::newRow("network error") << int(ConnectionValidator::Timeout);
    }
    void pushReadyConnectsFromAnyState()
    {
        QFETCH(int, startReport);
        AccountStatePtr state(new CountingAccountState(dummyAccount()));
        state->slotConnectionValidatorResult(static_cast<ConnectionValidator::Status>(startReport), {});
        QVERIFY(state->state() != AccountState::Connected);
        // Emitted by hand in place of a real push connection. The state is compared directly
        // afterwards, so the account state has to react within the emit, without a validator
        // report.
        Q_EMIT state->account()->pushNotificationsReady(state->account());
        QCOMPARE(state->state(), AccountState::Connected);
    }

    void credentialsNotReadyAfterAskingSignsOut()
    {
        auto account = dummyAccount();
        AccountStatePtr state(new CountingAccountState(account));
        state->slotConnectionValidatorResult(ConnectionValidator::CredentialsWrong, {});
        QCOMPARE(state->state(), AccountState::AskingCredentials);
        // Holds from the report until the credentials answer, which happens only once the event
        // loop runs in the QTRY_COMPARE below.
        QVERIFY(state->isAwaitingCredentials());

        // DummyCredentials answer the question without becoming ready.
        QTRY_COMPARE(state->state(), AccountState::SignedOut);
        QVERIFY(!state->isAwaitingCredentials());
    }

    void firstTickReadsCredentialsThenChecksTheServer()
    {
        Test::ServerAccount fixture;
        QVERIFY(fixture.start());
        Test::TestServer &server = fixture.server;
        // The real class is used here, and nothing calls checkConnectivity() before the first
        // wait: the account state has to start by itself once the event loop runs.
        AccountStatePtr state(new AccountState(fixture.account));

        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::Connected, 10000);
        QVERIFY(!server.requests("GET", QStringLiteral("/status.php")).isEmpty());
        QVERIFY(!server.requests("PROPFIND", server.davPrefix()).isEmpty());
        QCOMPARE(state->connectionStatus(), ConnectionValidator::Connected);
        // The state can turn Connected while the validator is still around. Without this wait, the
        // checks of hasRunningValidator() below could see the first run instead of the one they
        // are about.
        QTRY_VERIFY(!state->hasRunningValidator());

        // Connected, with a sync folder's ETag request just done: no check needed.
        state->tagLastSuccessfullETagRequest(QDateTime::currentDateTimeUtc());
        state->checkConnectivity();
        QVERIFY(!state->hasRunningValidator());

        // An old ETag success: only the authenticated request runs.
        server.clearRequests();
        state->tagLastSuccessfullETagRequest(QDateTime::currentDateTimeUtc().addSecs(-3600));
        state->checkConnectivity();
        QVERIFY(state->hasRunningValidator());
        QTRY_VERIFY(!state->hasRunningValidator());
        QCOMPARE(state->state(), AccountState::Connected);
        QVERIFY(server.requests("GET", QStringLiteral("/status.php")).isEmpty());
        QCOMPARE(server.requests("PROPFIND", server.davPrefix()).size(), 1);
    }

    void availabilityProbeResetsBackoff()
    {
        Test::TestServer server;
        QVERIFY(server.listen());

        auto *raw = new CountingAccountState(dummyAccount(server.baseUrl()));
        AccountStatePtr state(raw);
        state->slotConnectionValidatorResult(ConnectionValidator::Timeout, {});
        state->slotConnectionValidatorResult(ConnectionValidator::Timeout, {});
        // Two timeouts mean a back-off of 2 * 62000 = 124000 ms, far longer than this test waits.
        QCOMPARE(state->retryCount(), 2);
        raw->checks = 0;

        // The probe's timer fires at once; the back-off would hold the connection checks for minutes.
        state->setCheckIntervalForTesting(1ms);
        // The counting check never reports a result, so the count can only return to 0 through the
        // probe reaching the server.
        QTRY_COMPARE(state->retryCount(), 0);
        QVERIFY(!server.requests("GET", QStringLiteral("/index.php/204")).isEmpty());
        // Checks go on without waiting for the back-off.
        QTRY_VERIFY(raw->checks > 0);
    }

    /// While the keychain has not answered yet, the account's timers send nothing: a request
    /// without credentials would be refused, and the refusal would sign the account out.
    void nothingIsSentWhileTheCredentialsAreRead()
    {
        Test::TestServer server;
        QVERIFY(server.listen());
        // With a login required, a request sent too early would be refused instead of passing
        // unnoticed.
        server.setBasicAuth(QStringLiteral("kim"), QStringLiteral("secret"));

        auto account = Test::makeAccount(server.baseUrl());
        account->setDavUser(QStringLiteral("kim"));
        auto *credentials = new LateKeychainCredentials(QStringLiteral("kim"), QStringLiteral("secret"));
        account->setCredentials(credentials);
        AccountStatePtr state(new AccountState(account));
        state->setCheckIntervalForTesting(20ms);

        // The quiet period has to begin after the read was requested; otherwise it would not show
        // that a pending read holds the timers back.
        QTRY_VERIFY(credentials->wasFetched());
        QVERIFY(state->isAwaitingCredentials());
        // Both timers tick several times before the keychain answers.
        QTest::qWait(300);
        const auto early = server.requests();
        // The message names the first request that slipped out. The condition in it keeps first()
        // from being called on an empty list.
        QVERIFY2(early.isEmpty(), early.isEmpty() ? "" : qPrintable(early.first().path));

        // Restores the normal interval before the keychain answers, so the rest does not run under
        // ticks every 20 ms.
        state->setCheckIntervalForTesting(AccountState::checkInterval);
        credentials->answer();
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::Connected, 10000);
        const auto probes = server.requests("GET", QStringLiteral("/index.php/204"));
        QVERIFY(!probes.isEmpty());
        // Looking at the first probe shows that none went out earlier without the user and
        // password.
        QCOMPARE(probes.first().basicCredentials(), qMakePair(QStringLiteral("kim"), QStringLiteral("secret")));
    }

    void availabilityProbeSkippedWhileConnected()
    {
        Test::TestServer server;
        QVERIFY(server.listen());
        AccountStatePtr state(new CountingAccountState(dummyAccount(server.baseUrl())));
        state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        state->setCheckIntervalForTesting(1ms);
        // With the same 1 ms interval the probe does reach the server in
        // availabilityProbeResetsBackoff(), so the silence here is due to the connected state.
        QTest::qWait(100);
        QVERIFY(server.requests("GET", QStringLiteral("/index.php/204")).isEmpty());
    }
};

// The moc output is included below because a class with Q_OBJECT is defined in this source file
// rather than in a header.
VYN_TEST_CLASS(TestAccountState)
#include "testaccountstate.moc"
