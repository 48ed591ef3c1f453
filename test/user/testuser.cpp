/*
 * Exercises the user object behind an account: its name and server, notifications, quota warnings,
 * sync results, alerts, file provider reports and team folders. Input comes from a scripted test
 * server, from account state changes and from signals emitted on the progress dispatcher, the
 * folder manager or a folder's engine. Results are read from the user's activity list, its alert
 * and the message log's signal for desktop notifications. Time is moved by hand through two
 * clocks, so throttles and expiry need no real waiting. Each case gets a fresh server, account and
 * state, while the folder manager, account manager and config are process-wide and are put back by
 * the cases.
 */
#include "testregistry.h"

#include "accountmanager.h"
#include "activitybackend.h"
#include "folderfixture.h"
#include "scriptedaccountstate.h"
#include "serveraccount.h"
#include "serverfault.h"
#include "tray/syncstatussummary.h"
#include "tray/trayfolderinfo.h"
#include "tray/user.h"

#include "notificationconfirmjob.h"

#include "csync/syncjournaldb.h"

#include "libsync/account.h"
#include "libsync/configfile.h"
#include "libsync/logger.h"
#include "libsync/progressdispatcher.h"
#include "libsync/propagator.h"
#include "libsync/syncengine.h"
#include "libsync/theme.h"

#include <QAbstractItemModelTester>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

// Serves the list itself, and with an id appended also the removal of a single notification.
const QString notificationsPath = QStringLiteral("/ocs/v2.php/apps/notifications/api/v2/notifications");

/// A clock the test moves by hand.
struct ManualClock
{
    // In milliseconds, so adding 10000 moves the clock by ten seconds.
    qint64 now = 1000000;
    // The returned function keeps a pointer to this clock, not a copy of the time. Later changes
    // to now are seen by the user at once, and the clock has to outlive the user that reads it.
    User::Clock clock()
    {
        return [this] { return now; };
    }
};

Activity notification(qint64 id, const QString &subject, const QString &objectType = QStringLiteral("files"))
{
    // Leaves shouldNotify and the message at their defaults, so by itself it makes a notification
    // that is shown with its subject alone.
    Activity activity;
    activity.type = Activity::NotificationType;
    activity.id = id;
    activity.subject = subject;
    activity.objectType = objectType;
    return activity;
}

} // namespace

/// The per-account user: identity, change signals, notification refresh and desktop
/// notifications, quota warnings, sync results and errors as rows, alert and sync status.
class TestUser : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerAccount> _fixture;
    ScriptedAccountState::Ptr _state;
    // Drives the refresh throttle and the memory of shown notifications. Neither clock is set back
    // between cases, so cases work with differences from the current value, not with fixed times.
    ManualClock _monotonic;
    // Drives the expiry time stamped on error rows, separately from the throttle.
    ManualClock _epoch;

    std::unique_ptr<User> makeUser()
    {
        auto user = std::make_unique<User>(_state);
        user->setClocksForTesting(_monotonic.clock(), _epoch.clock());
        // The tester watches the model's signals and fails the running test when rows are inserted
        // or removed inconsistently. The user is its parent, so it goes away together with the
        // model it watches.
        new QAbstractItemModelTester(user->getActivityModel(), QAbstractItemModelTester::FailureReportingMode::QtTest, user.get());
        return user;
    }

    /// Registers the account with the account manager, for look-ups by id or domain. (A user list
    /// made by an earlier test then lists it too.)
    void registerState() { AccountManager::instance()->addAccountState(_state.data()); }

    ActivityBackend *backend() { return _fixture->server.activityBackend(); }
    // Counts from the start of the case's own server, so the first fetch of a case gives 1.
    qsizetype notificationFetches() const { return _fixture->server.requests("GET", notificationsPath).size(); }

private Q_SLOTS:
    // The id set here turns up again in the avatar URL and in the account look-ups. The three
    // settings are switched on explicitly, since the config is shared and a case that stopped
    // early may have left one off.
    void init()
    {
        _fixture = std::make_unique<ServerAccount>();
        QVERIFY(_fixture->start());
        _fixture->account->setId(QStringLiteral("7"));
        _state = ScriptedAccountState::connected(_fixture->account);
        ConfigFile cfg;
        cfg.setOptionalServerNotifications(true);
        cfg.setShowQuotaWarningNotifications(true);
        cfg.setShowChatNotifications(true);
    }

    void cleanup()
    {
        // Only the cases that registered the account have to take it out again. It has to leave
        // the manager before the state and the account behind it are released.
        if (AccountManager::instance()->accounts().contains(AccountStatePtr(_state)))
            AccountManager::instance()->removeAccountState(_state.data());
        _state.reset();
        _fixture.reset();
    }

    void nameAndServer_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("publicShareLink");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shortened");
        QTest::addColumn<QString>("full");
        QTest::addColumn<bool>("canLogout");

        QTest::newRow("plain") << "https://cloud.example.org/sub" << false << "ann"
                               << "cloud.example.org/sub" << "https://cloud.example.org/sub" << true;
        QTest::newRow("http inside the text too") << "https://cloud.example.org/http://x" << false << "ann"
                                                  << "cloud.example.org/x" << "https://cloud.example.org/http://x" << true;
        // The link makes the account a public-share-link account whose URL is the server address.
        QTest::newRow("public share link") << "https://share@cloud.example.org/s/abc" << true << "Public Share Link"
                                           << "cloud.example.org" << "https://cloud.example.org" << false;
    }
    void nameAndServer()
    {
        QFETCH(QString, url);
        QFETCH(bool, publicShareLink);
        QFETCH(QString, name);
        QFETCH(QString, shortened);
        QFETCH(QString, full);
        QFETCH(bool, canLogout);

        auto account = makeAccount(QUrl(url), Login{QStringLiteral("ann"), QStringLiteral("pw")});
        account->setIsPublicShareLink(publicShareLink);
        // The user is made directly, without the hand-moved clocks, because nothing here depends
        // on time.
        User user(AccountStatePtr(new ScriptedAccountState(account)));
        QCOMPARE(user.name(), name);
        QCOMPARE(user.server(), shortened);
        QCOMPARE(user.server(false), full);
        QCOMPARE(user.canLogout(), canLogout);
    }

    void changeSignals()
    {
        auto user = makeUser();
        QSignalSpy name(user.get(), &User::nameChanged);
        QSignalSpy avatar(user.get(), &User::avatarChanged);
        QSignalSpy header(user.get(), &User::headerColorChanged);
        QSignalSpy headerText(user.get(), &User::headerTextColorChanged);
        QSignalSpy accent(user.get(), &User::accentColorChanged);
        QSignalSpy userStatus(user.get(), &User::serverHasUserStatusChanged);
        QSignalSpy assistant(user.get(), &User::assistantStateChanged);
        QSignalSpy status(user.get(), &User::statusChanged);

        // No picture means an empty URL, so the interface can tell a missing avatar from one that
        // is still to be loaded.
        QVERIFY(user->avatarUrl().isEmpty());
        QImage image(8, 8, QImage::Format_ARGB32);
        image.fill(Qt::red);
        _fixture->account->setAvatar(image);
        QCOMPARE(avatar.count(), 1);
        // The URL names the account by its id and leads to an image provider inside the program,
        // not to the server.
        QCOMPARE(user->avatarUrl(), QStringLiteral("image://avatars/7"));
        // An avatar arriving must not make the interface read the name again.
        QCOMPARE(name.count(), 0);

        // Team folders are fetched with every capabilities change that offers them.
        _fixture->server.setRoute("GET", QStringLiteral("/index.php/apps/groupfolders/folders"),
            HttpResponse::text(200, R"({"ocs": {"data": {}}})", "application/json"));
        // One change of the capabilities touches colours, user status support and the assistant
        // together. Each of the five signals must come exactly once, and the status signal not at
        // all.
        _fixture->account->setCapabilities({{QStringLiteral("groupfolders"), QVariantMap{{QStringLiteral("hasGroupFolders"), true}}}});
        for (const QSignalSpy *spy : {&header, &headerText, &accent, &userStatus, &assistant})
            QCOMPARE(spy->count(), 1);
        QCOMPARE(status.count(), 0);
        QTRY_VERIFY(!_fixture->server.requests("GET", QStringLiteral("/index.php/apps/groupfolders/folders")).isEmpty());
        // The query asks for the folders that apply to this user, in JSON, and the header marks
        // the request as an API call.
        const HttpRequest request = _fixture->server.requests("GET", QStringLiteral("/index.php/apps/groupfolders/folders")).first();
        QCOMPARE(request.header("OCS-APIREQUEST"), QByteArray("true"));
        QCOMPARE(request.query.toString(), QStringLiteral("format=json&applicable=1"));
    }

    // Fetches through slotRefresh are at least 15 seconds apart. With the first at time 0, the
    // refresh at 10 s is dropped, and the one at 15 s goes through, so the limit itself already
    // counts as long enough.
    void notificationRefreshIsThrottled()
    {
        auto user = makeUser();
        user->slotRefresh();
        QCOMPARE(notificationFetches(), 0); // not sent yet: the server answers later
        QTRY_COMPARE(notificationFetches(), 1);
        // A fetch still running could hide the effect of the throttle, so each one is waited for
        // before the clock moves.
        QTRY_VERIFY(!user->isNotificationFetchRunning());

        _monotonic.now += 10000;
        user->slotRefresh();
        // Checked at once, without waiting, because the running flag is set within the call when a
        // fetch starts.
        QVERIFY(!user->isNotificationFetchRunning());

        _monotonic.now += 5000; // 15 s after the first fetch
        user->slotRefresh();
        QVERIFY(user->isNotificationFetchRunning());
        QTRY_COMPARE(notificationFetches(), 2);
        QTRY_VERIFY(!user->isNotificationFetchRunning());

        // Disconnected: nothing is fetched and the throttle is left alone, so the first refresh
        // after reconnecting fetches at once.
        _monotonic.now += 20000;
        _state->setState(AccountState::Disconnected);
        user->slotRefresh();
        QVERIFY(!user->isNotificationFetchRunning());
        _state->setState(AccountState::Connected);
        // The clock has not moved since the refresh while offline. Had that one counted as a
        // fetch, this refresh would be throttled and the third request would never come.
        user->slotRefresh();
        QTRY_COMPARE(notificationFetches(), 3);
    }

    void fetchedNotificationsAreShownOnce()
    {
        backend()->addNotification({{"subject", "First"}, {"object_type", "files"}});
        backend()->addNotification({{"subject", "Second"}, {"object_type", "files"}});
        backend()->addNotification({{"subject", "Third"}, {"object_type", "files"}});
        auto user = makeUser();
        QSignalSpy shown(Logger::instance(), &Logger::guiLog);

        // Fetches directly, past the throttle of slotRefresh, so the clock need not be moved
        // between the two fetches here.
        user->slotRefreshNotifications();
        QTRY_COMPARE(shown.count(), 1);
        // Three notifications make one desktop message: the title gives their number and the text
        // names one on each line.
        QCOMPARE(shown.first().at(0).toString(), User::tr("%n notification(s)", nullptr, 3));
        // What is announced, not only how many.
        const QStringList announced = shown.first().at(1).toString().split(QLatin1Char('\n'));
        // Compared as a set, because the order in which the server lists them is no part of this
        // rule.
        QCOMPARE(QSet<QString>(announced.cbegin(), announced.cend()),
                 (QSet<QString>{QStringLiteral("First"), QStringLiteral("Second"), QStringLiteral("Third")}));
        QTRY_VERIFY(!user->isNotificationFetchRunning());

        // The same notifications again (the server's ETag changed, the ids did not): no new one.
        backend()->setSendNotificationsEtag(false);
        _state->setNotificationsEtagResponseHeader({});
        user->slotRefreshNotifications();
        QTRY_COMPARE(notificationFetches(), 2);
        QTRY_VERIFY(!user->isNotificationFetchRunning());
        QCOMPARE(shown.count(), 1);
    }

    // One user goes through the rules in turn, so the counts of shown messages add up: nothing for
    // the quiet one, 1 after the lone one, 2 after the chat message, and still 2 once
    // notifications are switched off.
    void desktopNotificationRules()
    {
        auto user = makeUser();
        QSignalSpy shown(Logger::instance(), &Logger::guiLog);
        ActivityListModel *list = user->getActivityModel();

        // Not to be notified: neither shown nor remembered.
        Activity quiet = notification(11, QStringLiteral("Quiet"));
        quiet.shouldNotify = false;
        user->slotBuildNotificationDisplay({quiet});
        QCOMPARE(shown.count(), 0);
        QVERIFY(!user->notificationAlreadyShown(11));

        // One notification without actions is shown with its subject, but not listed by this path.
        user->slotBuildNotificationDisplay({notification(12, QStringLiteral("Lone"))});
        QCOMPARE(shown.count(), 1);
        QCOMPARE(shown.last().at(0).toString(), QStringLiteral("Lone"));
        // A row that is not in the list gives -1. Listing is the work of the fetch, so this path
        // must not add a row of its own.
        QCOMPARE(list->rowOf(notification(12, QStringLiteral("Lone"))), -1);

        // A chat message without a message id is a plain notification of subject and message.
        Activity chat = notification(13, QStringLiteral("Bob wrote"), QStringLiteral("chat"));
        chat.message = QStringLiteral("hello");
        user->slotBuildNotificationDisplay({chat});
        QCOMPARE(shown.count(), 2);
        QCOMPARE(shown.last().at(1).toString(), QStringLiteral("hello"));

        // Switched off: nothing at all.
        ConfigFile().setOptionalServerNotifications(false);
        // The setting is read at each call, so a change takes effect on the existing user without
        // a restart.
        user->slotBuildNotificationDisplay({notification(14, QStringLiteral("Off"))});
        QCOMPARE(shown.count(), 2);
        // Id 15 has never been shown, so the refusal comes from the setting and not from the
        // memory of shown ids.
        QVERIFY(!user->canShowNotification(15));
        ConfigFile().setOptionalServerNotifications(true);

        // Shown ids are forgotten an hour after the last desktop notification, at the next check.
        QVERIFY(user->notificationAlreadyShown(12));
        // The limit is exclusive: at exactly the stated age the ids are still known, and one
        // millisecond later they are forgotten. The clock stood still while the notifications
        // above were shown, so this addition gives their exact age.
        _monotonic.now += User::notifiedNotificationsMemoryMsecs;
        QVERIFY(user->notificationAlreadyShown(12));
        _monotonic.now += 1;
        QVERIFY(!user->notificationAlreadyShown(12));
    }

    // At most three notifications are written out, each on a line, followed by the number of the
    // rest: five give three lines and "and 2 more". A notification with a message reads as
    // subject, colon, message, and the others show their subject alone. With several accounts the
    // account's name comes first, on its own line.
    void notificationListText_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("withAccountName");
        QTest::addColumn<QString>("text");
        QTest::newRow("two") << 2 << false << "Share from ann: Do you accept?\nTitle 2";
        QTest::newRow("three, among accounts") << 3 << true << "Ann\nShare from ann: Do you accept?\nTitle 2\nTitle 3";
        QTest::newRow("five") << 5 << false
                              << "Share from ann: Do you accept?\nTitle 2\nTitle 3\n" + User::tr("and %n more", nullptr, 2);
    }
    void notificationListText()
    {
        QFETCH(int, count);
        QFETCH(bool, withAccountName);
        QFETCH(QString, text);
        ActivityList list;
        for (int i = 1; i <= count; ++i) {
            Activity activity = notification(i, QStringLiteral("Title %1").arg(i));
            activity.accountDisplayName = QStringLiteral("Ann");
            list.append(activity);
        }
        // Only the first entry gets a message, so one list covers both ways of writing a line.
        list.first().subject = QStringLiteral("Share from ann");
        list.first().message = QStringLiteral("Do you accept?");
        QCOMPARE(User::notificationListText(list, withAccountName), text);
    }

    // The server no longer takes the account's login: the account says it is signed out and
    // offers to log in, and one desktop notification says so; the user's own sign-out is no news.
    void refusedLoginIsSaidOnce()
    {
        auto user = makeUser();
        QSignalSpy shown(Logger::instance(), &Logger::guiLog);
        // Reads the alert afresh at each call, since it is used for a refused login and again for
        // the user's own sign-out. Both offer the same way back in.
        const auto checkLogInAlert = [&user] {
            const QVariantMap alert = user->accountAlert();
            QCOMPARE(alert.value(QStringLiteral("title")).toString(), User::tr("Signed out"));
            QCOMPARE(alert.value(QStringLiteral("icon")).toUrl(), Theme::instance()->error());
            QCOMPARE(alert.value(QStringLiteral("action")).toString(), QStringLiteral("logIn"));
        };

        Q_EMIT _fixture->account->invalidCredentials();
        // The second signal finds the account already signed out and must not produce a second
        // message, as the count of 1 below shows.
        Q_EMIT _fixture->account->invalidCredentials(); // every refused request says so
        QCOMPARE(_state->state(), AccountState::SignedOut);
        QVERIFY(_state->credentialsRejected());
        checkLogInAlert();
        QCOMPARE(shown.count(), 1);
        QCOMPARE(shown.first().at(0).toString(), User::tr("%1 needs to log in again").arg(user->name()));

        // Logged in again; refused again later: said again.
        _state->setState(AccountState::Connected);
        // Being connected again clears both the mark on the state and the alert, so a later
        // refusal counts as a new one.
        QVERIFY(!_state->credentialsRejected());
        QVERIFY(user->accountAlert().isEmpty());
        // This time the refusal comes from the connection check and not from the account's own
        // signal. Both ways must end in the same mark and one message.
        _state->slotConnectionValidatorResult(ConnectionValidator::CredentialsWrong, {});
        QVERIFY(_state->credentialsRejected());
        QCOMPARE(shown.count(), 2);

        _state->setState(AccountState::Connected);
        // The alert is the same as for a refused login. What sets a sign-out by the user apart is
        // the mark, which stays unset, and the missing desktop message.
        _state->signOutByUi();
        checkLogInAlert();
        QVERIFY(!_state->credentialsRejected());
        QCOMPARE(shown.count(), 2);
    }

    // The row goes only when the server's own status code inside the body reports success, and 100
    // and 202 both do. The third case answers with HTTP 200 but a 403 inside, so trusting the HTTP
    // status alone would remove a row whose action was refused.
    void notificationActionRemovesRowOnSuccess_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<int>("ocsStatus");
        QTest::addColumn<bool>("removed");
        QTest::newRow("accepted") << 200 << 202 << true;
        QTest::newRow("ok") << 200 << 100 << true;
        QTest::newRow("refused") << 200 << 403 << false;
        QTest::newRow("not found") << 404 << 404 << false;
    }
    void notificationActionRemovesRowOnSuccess()
    {
        QFETCH(int, httpStatus);
        QFETCH(int, ocsStatus);
        QFETCH(bool, removed);
        // The request names its account by id, so the account has to be known to the manager
        // before anything can be sent.
        registerState();
        auto user = makeUser();
        ActivityListModel *list = user->getActivityModel();
        Activity row = notification(21, QStringLiteral("Accept the share?"));
        row.accountId = _fixture->account->id();
        list->addNotificationToActivityList(row);
        // Makes sure that the row was there to begin with. Otherwise its absence at the end would
        // prove nothing.
        QVERIFY(list->rowOf(row) >= 0);

        _fixture->server.setRoute("POST", QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/shares/pending/5"),
            HttpResponse::text(httpStatus,
                QStringLiteral("<?xml version=\"1.0\"?><ocs><meta><statuscode>%1</statuscode></meta></ocs>").arg(ocsStatus).toUtf8(),
                "text/xml"));
        // The path starts with a slash of its own, so the one at the end of the base address is
        // taken off to avoid a double one.
        const QString link = _fixture->server.baseUrl().toString(QUrl::StripTrailingSlash)
            + QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/shares/pending/5");
        user->slotSendNotificationRequest(row.accountId, link, "POST", row);
        // Counted as soon as the request is started. The count drives the busy state of the
        // interface, so each request must take it down exactly once.
        QCOMPARE(user->notificationRequestsRunning(), 1);
        QTRY_COMPARE(user->notificationRequestsRunning(), 0);
        // A second report would bring the count below zero, which the check right after this wait
        // would catch.
        QTest::qWait(50); // a second report of the same job would arrive now
        QCOMPARE(user->notificationRequestsRunning(), 0);
        QCOMPARE(list->rowOf(row) < 0, removed);

        // An unknown verb sends nothing.
        user->slotSendNotificationRequest(row.accountId, link, "PATCH", row);
        // The verb is refused before a job is made, so the count never rises and nothing has to be
        // waited for.
        QCOMPARE(user->notificationRequestsRunning(), 0);
    }

    // The request of a notification action is freed once answered, whatever the answer, and
    // with its user when the answer never comes; a link that is no URL starts no request.
    void notificationActionRequestIsFreed_data()
    {
        QTest::addColumn<QString>("outcome");
        QTest::newRow("answered") << QStringLiteral("answered");
        QTest::newRow("server error") << QStringLiteral("server error");
        QTest::newRow("no answer before the user goes") << QStringLiteral("no answer");
        QTest::newRow("invalid link") << QStringLiteral("invalid link");
    }
    void notificationActionRequestIsFreed()
    {
        QFETCH(QString, outcome);
        registerState();
        auto user = makeUser();
        Activity row = notification(22, QStringLiteral("Dismiss me"));
        row.accountId = _fixture->account->id();
        user->getActivityModel()->addNotificationToActivityList(row);

        const QString path = notificationsPath + QStringLiteral("/22");
        // The good answer is set for each outcome. The faults below are laid over it where the
        // case needs another one.
        _fixture->server.setRoute("DELETE", path,
            HttpResponse::text(200, "<?xml version=\"1.0\"?><ocs><meta><statuscode>200</statuscode></meta></ocs>", "text/xml"));
        if (outcome == QLatin1String("server error"))
            _fixture->server.addFault(ServerFault::status(500).on("DELETE", path));
        if (outcome == QLatin1String("no answer"))
            _fixture->server.addFault(ServerFault::hang().on("DELETE", path));
        // The bracket of an IPv6 address is left open, which makes this an invalid URL and not
        // merely an unreachable one.
        const QString link = outcome == QLatin1String("invalid link")
            ? QStringLiteral("http://[::1")
            : _fixture->server.baseUrl().toString(QUrl::StripTrailingSlash) + path;

        user->slotSendNotificationRequest(row.accountId, link, "DELETE", row);
        // The job is a child of the user, which is how the test finds it and why it is destroyed
        // together with the user.
        const auto jobs = user->findChildren<NotificationConfirmJob *>();
        if (outcome == QLatin1String("invalid link")) {
            QVERIFY(jobs.isEmpty());
            QCOMPARE(user->notificationRequestsRunning(), 0);
            return;
        }
        QCOMPARE(jobs.size(), 1);
        // Guards against touching a freed job: the pointer turns null by itself when the job is
        // deleted.
        const QPointer<NotificationConfirmJob> job = jobs.first();
        if (outcome == QLatin1String("no answer")) {
            // Waits until the request has reached the server, so the user is destroyed with a job
            // truly under way and not one still to be sent.
            QTRY_COMPARE(_fixture->server.requests("DELETE", path).size(), 1);
            user.reset();
            QVERIFY(job.isNull());
            return;
        }
        QTRY_COMPARE(user->notificationRequestsRunning(), 0);
        // The count falls first and the job may be deleted a little later by the event loop, so
        // its end is waited for separately.
        QTRY_VERIFY(job.isNull());
        // A failed request gives up its job but keeps the row, so the user can try the action
        // again.
        QCOMPARE(user->getActivityModel()->rowOf(row) < 0, outcome == QLatin1String("answered"));
    }

    // The two arguments are the used and the available bytes, and the level follows from used /
    // (used + available). There are steps at 80, 90 and 95 percent, with at most one warning row
    // at a time.
    void quotaWarnings()
    {
        auto user = makeUser();
        ActivityListModel *list = user->getActivityModel();
        QSignalSpy shown(Logger::instance(), &Logger::guiLog);
        // Quota warnings are the one kind of row here that opens the settings, so the type alone
        // picks them out of the list.
        const auto quotaRows = [list] {
            QStringList subjects;
            for (const Activity &row : list->activityList()) {
                if (row.type == Activity::OpenSettingsNotificationType)
                    subjects.append(row.subject);
            }
            return subjects;
        };
        const auto warning = [](int percent) { return User::tr("Quota Warning - %1 percent or more storage in use").arg(percent); };

        // 796 of 1000 is 79.6 percent, which is rounded to 80 before it is compared with the
        // steps.
        user->slotQuotaChanged(796, 204); // 79.6 % counts as 80
        QCOMPARE(quotaRows(), QStringList{warning(80)});
        QCOMPARE(shown.count(), 1);
        // 85 percent is still on the step of 80, so the row stays as it is and no second one is
        // added.
        user->slotQuotaChanged(85, 15);
        QCOMPARE(quotaRows(), QStringList{warning(80)});
        user->slotQuotaChanged(90, 10);
        QCOMPARE(quotaRows(), QStringList{warning(90)}); // replaces the 80 % row

        // A negative available size drops the row and the level; a jump raises only the highest.
        user->slotQuotaChanged(90, -1);
        QVERIFY(quotaRows().isEmpty());
        // From no level straight to 97 percent: the steps at 80 and 90 are passed over, and only
        // the warning for 95 appears.
        user->slotQuotaChanged(97, 3);
        QCOMPARE(quotaRows(), QStringList{warning(95)});

        // Switched off: nothing, and the level stays; back on at 91 % after a fall to 50 %.
        user->slotQuotaChanged(50, 50);
        ConfigFile().setShowQuotaWarningNotifications(false);
        user->slotQuotaChanged(91, 9);
        QCOMPARE(quotaRows(), QStringList{warning(95)});
        ConfigFile().setShowQuotaWarningNotifications(true);
        // The same numbers as in the call above, which did nothing while warnings were off. Now 91
        // percent gives the row for 90 in place of the one for 95.
        user->slotQuotaChanged(91, 9);
        QCOMPARE(quotaRows(), QStringList{warning(90)});
    }

    void syncErrorsAsRows()
    {
        QTemporaryDir dir;
        Folder *folder = newFolder(dir, _state.data());
        QVERIFY(folder);
        // The user comes after the folder, but it finds folders by their alias when a signal
        // arrives, so the order in which they are made is free.
        auto user = makeUser();
        ActivityListModel *list = user->getActivityModel();

        // Errors of another account's folder are not this user's.
        auto *other = registerAccount(QStringLiteral("other"));
        Folder *otherFolder = newFolder(dir, other);
        // The dispatcher is shared by the whole process and its signal carries only the folder's
        // alias. The user has to look up the folder and compare its account before it lists
        // anything.
        Q_EMIT ProgressDispatcher::instance()->addErrorToGui(otherFolder->alias(), SyncFileItem::NormalError,
            QStringLiteral("boom"), QStringLiteral("a.txt"), ErrorCategory::GenericError);
        QVERIFY(list->errorsList().isEmpty());

        // The same subject and message give the same id; the row expires after ten minutes,
        // looked at every minute, and the check stops once nothing is left.
        Q_EMIT ProgressDispatcher::instance()->addErrorToGui(folder->alias(), SyncFileItem::Conflict,
            QStringLiteral("boom"), QStringLiteral("a.txt"), ErrorCategory::GenericError);
        QCOMPARE(list->errorsList().size(), 1);
        const Activity row = list->errorsList().first();
        QCOMPARE(row.subject, QStringLiteral("a.txt"));
        // The expiry is an absolute time on the epoch clock, fixed when the row is made.
        QCOMPARE(row.expiryMsecs, _epoch.now + User::errorActivityLifetimeMsecs);
        QCOMPARE(row.links.size(), 1);
        QCOMPARE(row.links.first().verb, QByteArray("FIX_CONFLICT_LOCALLY"));
        // The id is worked out from file name and message joined together, here a.txtboom, with a
        // fixed seed of 0. The hash is cut to 32 bits with sign and negated. A repeated error thus
        // gets the same id and can be recognised, which a random seed would prevent.
        QCOMPARE(row.id, -qint64(qint32(qHash(QStringLiteral("a.txtboom"), 0))));

        // One millisecond before its time the row is still there, and at exactly its time it goes,
        // so the limit counts as expired.
        _epoch.now += User::errorActivityLifetimeMsecs - 1;
        user->slotCheckExpiredActivities();
        QCOMPARE(list->errorsList().size(), 1);
        _epoch.now += 1;
        user->slotCheckExpiredActivities();
        QVERIFY(list->errorsList().isEmpty());

        // A folder-level error: a network error row is held back while the account was not
        // disconnected long enough; a full server offers to retry all uploads.
        Q_EMIT ProgressDispatcher::instance()->syncError(folder->alias(), QStringLiteral("Server full"),
            ErrorCategory::InsufficientRemoteStorage);
        QCOMPARE(list->errorsList().size(), 1);
        QCOMPARE(list->errorsList().first().links.first().label, User::tr("Retry all uploads"));
        // -1 means that the row has no expiry time, so the clock never removes it. It has to be
        // cleared by a later sync run or together with its folder.
        QCOMPARE(list->errorsList().first().expiryMsecs, -1);

        // A full local discovery removes the folder's non-expiring rows at reconcile.
        ProgressInfo reconcile;
        // Reconcile comes after the discovery, when a run has seen the whole folder. Errors that
        // still hold are reported again in the same run.
        reconcile.setStatus(ProgressInfo::Reconcile);
        Q_EMIT ProgressDispatcher::instance()->progressInfo(folder->alias(), reconcile);
        QVERIFY(list->errorsList().isEmpty());

        // The rows of a folder connection go with it, and so does the alert they raised.
        Q_EMIT ProgressDispatcher::instance()->syncError(folder->alias(), QStringLiteral("Server full"),
            ErrorCategory::InsufficientRemoteStorage);
        Q_EMIT ProgressDispatcher::instance()->addErrorToGui(folder->alias(), SyncFileItem::NormalError,
            QStringLiteral("boom"), QStringLiteral("b.txt"), ErrorCategory::GenericError);
        // One folder-level row without an expiry time and one file row with one, to show that
        // removing the folder takes both kinds.
        QCOMPARE(list->rowCount(), 2);
        QVERIFY(!user->accountAlert().isEmpty());
        FolderMan::instance()->removeFolder(folder);
        QCOMPARE(list->rowCount(), 0);
        QVERIFY(list->errorsList().isEmpty());
        // The alert is worked out from the rows, so it would stay behind if their removal did not
        // also refresh it.
        QVERIFY(user->accountAlert().isEmpty());

        AccountManager::instance()->removeAccountState(other);
        // Resets the shared folder manager while the temporary directory still exists, so that no
        // folder is left pointing at a deleted path.
        FolderMan::resetInstance();
    }

    // The row's action is carried out on this computer: it clears the back-off of the uploads
    // refused for lack of space, schedules the folder and drops the row. Files held back for
    // another reason keep their back-off.
    void retryAllUploadsRetriesTheRefusedUploads()
    {
        QTemporaryDir dir;
        Folder *folder = newFolder(dir, _state.data());
        QVERIFY(folder);
        // Two uploads the full server refused, waiting out their back-off, and a file that failed
        // for another reason.
        const auto blacklist = [folder](const QString &file, SyncJournalErrorBlacklistRecord::Category category) {
            SyncJournalErrorBlacklistRecord entry;
            entry._file = file;
            entry._errorCategory = category;
            // Tried just now and to be ignored for an hour, so the entries are in force and would
            // not lapse by themselves during the test.
            entry._lastTryTime = QDateTime::currentSecsSinceEpoch();
            entry._ignoreDuration = 3600;
            return folder->journalDb().setErrorBlacklistEntry(entry);
        };
        QVERIFY(blacklist(QStringLiteral("big.iso"), SyncJournalErrorBlacklistRecord::Category::InsufficientRemoteStorage));
        QVERIFY(blacklist(QStringLiteral("video.mp4"), SyncJournalErrorBlacklistRecord::Category::InsufficientRemoteStorage));
        QVERIFY(blacklist(QStringLiteral("locked.doc"), SyncJournalErrorBlacklistRecord::Category::Normal));
        auto user = makeUser();
        ActivityListModel *list = user->getActivityModel();
        Q_EMIT ProgressDispatcher::instance()->syncError(folder->alias(), QStringLiteral("Server full"),
            ErrorCategory::InsufficientRemoteStorage);
        QCOMPARE(list->rowCount(), 1);
        // The folder is not waiting to be synced yet, so finding it in the queue later must be the
        // work of the action.
        QVERIFY(!FolderMan::instance()->scheduleQueue().contains(folder));

        QSignalSpy requests(list, &ActivityListModel::sendNotificationRequest);
        // The first link of the first row, which is the offer to retry all uploads.
        list->slotTriggerAction(0, 0);
        // Other actions are passed on as requests to the server. This one must not be, because the
        // server has no such call.
        QVERIFY(requests.isEmpty());
        QVERIFY(!folder->journalDb().errorBlacklistEntry(QStringLiteral("big.iso")).isValid());
        QVERIFY(!folder->journalDb().errorBlacklistEntry(QStringLiteral("video.mp4")).isValid());
        QVERIFY(folder->journalDb().errorBlacklistEntry(QStringLiteral("locked.doc")).isValid());
        QVERIFY(FolderMan::instance()->scheduleQueue().contains(folder));
        QCOMPARE(list->rowCount(), 0);
        // The journal belongs to the folder, so this comes after the last look at the blacklist.
        FolderMan::resetInstance();
    }

    // A finished item becomes a row of the sync item type only in some cases. An upload counts as
    // the user's own doing and is worded as "You renamed", while a download reads "Synced". A
    // failed download, an ignored file without a text and an unsolvable conflict give no such row.
    void completedItemsAsRows_data()
    {
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("message"); // empty: no row

        QTest::newRow("uploaded rename") << int(SyncFileItem::Up) << int(InstructionRename) << int(SyncFileItem::Success)
                                         << QString() << QStringLiteral("You renamed old.txt");
        QTest::newRow("downloaded new file") << int(SyncFileItem::Down) << int(InstructionNew) << int(SyncFileItem::Success)
                                             << QString() << QStringLiteral("Synced old.txt");
        QTest::newRow("server change") << int(SyncFileItem::Down) << int(InstructionSync) << int(SyncFileItem::NormalError)
                                       << QStringLiteral("failed") << QString();
        QTest::newRow("ignored without text") << int(SyncFileItem::Up) << int(InstructionNew) << int(SyncFileItem::FileIgnored)
                                              << QString() << QString();
        QTest::newRow("unsolvable conflict") << int(SyncFileItem::Up) << int(InstructionSync) << int(SyncFileItem::Conflict)
                                             << QStringLiteral("conflict") << QString();
    }
    void completedItemsAsRows()
    {
        QFETCH(int, direction);
        QFETCH(int, instruction);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(QString, message);

        QTemporaryDir dir;
        Folder *folder = newFolder(dir, _state.data());
        auto user = makeUser();
        // The old and the new name differ, so the expected message shows that the original name is
        // used, and without its directory.
        auto item = SyncFileItemPtr::create();
        item->_file = QStringLiteral("dir/new.txt");
        item->_originalFile = QStringLiteral("dir/old.txt");
        item->_direction = SyncFileItem::Direction(direction);
        item->_instruction = SyncInstruction(instruction);
        item->_status = SyncFileItem::Status(status);
        item->_errorString = error;
        // The signal takes the item as the engine hands it on, with the alias that leads back to
        // this folder and so to its account.
        Q_EMIT ProgressDispatcher::instance()->itemCompleted(folder->alias(), item, ErrorCategory::NoError);

        const ActivityList rows = user->getActivityModel()->activityList();
        // Other kinds of rows may be in the list, so only sync items are looked at and the
        // position does not matter.
        const auto found = std::find_if(rows.cbegin(), rows.cend(), [](const Activity &a) { return a.type == Activity::SyncFileItemType; });
        if (message.isEmpty()) {
            QVERIFY(found == rows.cend());
        } else {
            QVERIFY(found != rows.cend());
            QCOMPARE(found->message, message);
            QCOMPARE(found->folderAlias, folder->alias());
        }
        FolderMan::resetInstance();
    }

    // Follows one conflict through its life: found in a run, reported again by a later run, and
    // gone. The items are emitted on the folder's engine, so they pass through the folder, which
    // counts conflicts, before they reach the user's list.
    void conflictCopyOfARunGivesAResolveRow()
    {
        QTemporaryDir dir;
        Folder *folder = newFolder(dir, _state.data());
        auto user = makeUser();
        ActivityListModel *list = user->getActivityModel();
        // Counts changes of the flag, not conflicts: it must flip once although two items are
        // reported.
        QSignalSpy conflictsChanged(list, &ActivityListModel::hasSyncConflictsChanged);

        // The engine keeps the local version as a copy and reports it under the copy's name;
        // the file itself came down from the server.
        const QString copy = QStringLiteral("dir/report (conflicted copy alice 2026-01-02 030405).txt");
        auto base = SyncFileItemPtr::create();
        base->_file = base->_originalFile = QStringLiteral("dir/report.txt");
        base->_instruction = InstructionConflict;
        base->_direction = SyncFileItem::Down;
        // The file itself counts as a success, since the server's version was downloaded. The
        // conflict is carried by the copy's item alone.
        base->_status = SyncFileItem::Success;
        const SyncFileItemPtr copyItem = Propagator::conflictCopyItem(copy, Propagator::conflictCopyText(base->_file));
        Q_EMIT folder->syncEngine().itemCompleted(copyItem, ErrorCategory::NoError);
        Q_EMIT folder->syncEngine().itemCompleted(base, ErrorCategory::NoError);

        // One conflict, though both the copy and the file were reported. Counting both would give
        // 2.
        QCOMPARE(folder->syncResult().numNewConflictItems(), 1);
        QVERIFY(list->hasSyncConflicts());
        QCOMPARE(conflictsChanged.count(), 1);
        QCOMPARE(list->allConflicts().size(), 1);
        const Activity row = list->allConflicts().first();
        // The row leads to the copy, because that is the file the user has to deal with. The name
        // without the conflict part can be derived from it, but not the other way round.
        QCOMPARE(row.filePath, copy);
        QCOMPARE(row.syncItemStatus, int(SyncFileItem::Conflict));
        QCOMPARE(row.links.size(), 1);
        QCOMPARE(row.links.first().label, User::tr("Resolve conflict"));
        QCOMPARE(row.links.first().verb, QByteArray("FIX_CONFLICT_LOCALLY"));

        // At the end of the run the folder's conflict count covers the rows.
        ProgressInfo finished;
        finished.setStatus(ProgressInfo::Done);
        Q_EMIT ProgressDispatcher::instance()->progressInfo(folder->alias(), finished);
        QVERIFY(folder->syncResult().hasUnresolvedConflicts());
        // The number of new and old conflicts together must match the single row. The split
        // between the two is not fixed here.
        QCOMPARE(folder->syncResult().numNewConflictItems() + folder->syncResult().numOldConflictItems(), 1);

        // A later run that reads the folder again drops the row; the engine tells of the copy
        // again while it is there, and the row is back.
        ProgressInfo reconcile;
        reconcile.setStatus(ProgressInfo::Reconcile);
        Q_EMIT ProgressDispatcher::instance()->progressInfo(folder->alias(), reconcile);
        QVERIFY(!list->hasSyncConflicts());
        QVERIFY(list->allConflicts().isEmpty());
        const SyncFileItemPtr standing = Propagator::conflictCopyItem(copy, Propagator::conflictCopyText(base->_file));
        // In a later run the copy is already known and is not to be synced, so it is reported with
        // the ignore instruction. It must still give a conflict row.
        standing->_instruction = InstructionIgnore;
        Q_EMIT folder->syncEngine().itemCompleted(standing, ErrorCategory::NoError);
        QVERIFY(list->hasSyncConflicts());
        QCOMPARE(list->allConflicts().size(), 1);
        QCOMPARE(list->allConflicts().first().filePath, copy);

        // Once the copy is gone nothing tells of it, and the next reconcile drops the row.
        Q_EMIT ProgressDispatcher::instance()->progressInfo(folder->alias(), reconcile);
        QVERIFY(!list->hasSyncConflicts());
        FolderMan::resetInstance();
    }

    // Only one alert is shown at a time. This case adds a failed item, then puts conflicts on top,
    // and takes both away again.
    void accountAlertPrecedence()
    {
        QTemporaryDir dir;
        Folder *folder = newFolder(dir, _state.data());
        auto user = makeUser();
        QSignalSpy changed(user.get(), &User::accountAlertChanged);
        QVERIFY(user->accountAlert().isEmpty());
        // The alert is still empty after the refresh, and an unchanged alert must not be
        // announced.
        user->refreshAccountAlert();
        QCOMPARE(changed.count(), 0);

        // A failed item row: an error, also while disconnected.
        Activity failed;
        failed.type = Activity::SyncFileItemType;
        failed.syncItemStatus = SyncFileItem::NormalError;
        failed.id = 77;
        failed.accountId = _fixture->account->id();
        // Added straight to the list, without a signal from the dispatcher. The alert is built
        // from what the list holds, whichever way it got there.
        user->getActivityModel()->addErrorToActivityList(failed, ActivityListModel::SyncError);
        QCOMPARE(user->accountAlert().value(QStringLiteral("title")).toString(),
            QCoreApplication::translate("Vyn::SyncStatusSummary", "Some files couldn't be synced!"));
        QCOMPARE(user->accountAlert().value(QStringLiteral("icon")).toUrl(), Theme::instance()->error());
        QCOMPARE(user->accountAlert().value(QStringLiteral("systemIconName")).toString(), QStringLiteral("exclamationmark.triangle"));

        // Sync conflicts win over everything.
        user->getActivityModel()->setHasSyncConflicts(true);
        QCOMPARE(user->accountAlert().value(QStringLiteral("title")).toString(), User::tr("Sync conflicts"));
        QCOMPARE(user->accountAlert().value(QStringLiteral("icon")).toUrl(), Theme::instance()->warning());
        user->getActivityModel()->setHasSyncConflicts(false);
        user->getActivityModel()->removeActivityFromActivityList(failed);
        QVERIFY(user->accountAlert().isEmpty());
        Q_UNUSED(folder)
        FolderMan::resetInstance();
    }

    // A folder in which no file can be made (its journal lives there) is said to be one, in the
    // popup's alert and in the activities window's header, not as files that failed.
    void unwritableFolderIsSaidSo()
    {
        // Keeps the folder manager from starting runs of its own, so that the one run below
        // decides the result.
        FolderMan::instance()->setSyncEnabled(false);
        SharedTemporaryDir shared;
        QVERIFY(shared.isValid());
        Folder *folder = newFolder(shared, _state.data());
        auto user = makeUser();
        // The summary is loaded before the run, so it has to follow the failure through signals
        // and does not simply read it at the start.
        SyncStatusSummary summary;
        summary.loadForAccount(AccountStatePtr(_state.data()));

        QVERIFY(runUnwritable(folder));
        const QString text = QCoreApplication::translate("Vyn::SyncStatusSummary", "The sync folder cannot be written");
        QCOMPARE(user->accountAlert().value(QStringLiteral("title")).toString(), text);
        QCOMPARE(user->accountAlert().value(QStringLiteral("icon")).toUrl(), Theme::instance()->error());
        QCOMPARE(summary.syncStatusString(), text);
        // The detail names the folder's path, so the user can see which directory has the wrong
        // permissions.
        QCOMPARE(summary.syncStatusDetailString(), folder->cleanPath());
        QCOMPARE(summary.syncIcon(), Theme::instance()->error());
        FolderMan::resetInstance();
    }

    // The icon goes from paused to syncing to offline. Only a real change may emit the signal,
    // because the tray redraws on it.
    void syncStatusIcon()
    {
        auto user = makeUser();
        // Connected without any folder: paused, not ok.
        QCOMPARE(user->syncStatusIcon(), Theme::instance()->pause());
        QVERIFY(!user->syncStatusOk());

        QTemporaryDir dir;
        Folder *folder = newFolder(dir, _state.data());
        QSignalSpy changed(user.get(), &User::syncStatusChanged);
        // Adding the folder alone is not what this case tests. The signal makes the user work out
        // its status again.
        Q_EMIT FolderMan::instance()->folderSyncStateChange(folder);
        QCOMPARE(user->syncStatusIcon(), Theme::instance()->sync()); // a folder not yet run counts as syncing
        QCOMPARE(changed.count(), 1);
        user->updateSyncStatus();
        QCOMPARE(changed.count(), 1); // nothing changed, nothing emitted

        // Being offline outranks what the folders report: the folder from above still counts as
        // syncing.
        _state->setState(AccountState::Disconnected);
        QCOMPARE(user->syncStatusIcon(), Theme::instance()->offline());
        QVERIFY(!user->syncStatusOk());
        FolderMan::resetInstance();
    }

    // Reports from the file provider name a domain, not an account, and may be repeated many
    // times. Each item is listed once, and the summary for the domain once, until a retry is asked
    // for.
    void fileProviderReportsAreListedOnce()
    {
        // Set before the account is registered, since the look-up by domain goes through the
        // manager's accounts.
        _fixture->account->setFileProviderDomainIdentifier(QStringLiteral("domain-7"));
        registerState();
        auto user = makeUser();
        ActivityListModel *list = user->getActivityModel();

        // -1 for both sizes means that they are not known, so the message falls back to a general
        // sentence without numbers.
        user->slotFileProviderInsufficientQuotaForItem(QStringLiteral("domain-7"), QStringLiteral("item-1"),
            QStringLiteral("big.iso"), -1, -1);
        user->slotFileProviderInsufficientQuotaForItem(QStringLiteral("domain-7"), QStringLiteral("item-1"),
            QStringLiteral("big.iso"), -1, -1);
        QCOMPARE(list->errorsList().size(), 1);
        QCOMPARE(list->errorsList().first().message, User::tr("Insufficient storage on the server."));

        user->slotFileProviderInsufficientQuotaSummary(QStringLiteral("domain-7"));
        user->slotFileProviderInsufficientQuotaSummary(QStringLiteral("domain-7"));
        // The summary is a row of its own next to the one for the item, and its repetition adds
        // nothing.
        QCOMPARE(list->errorsList().size(), 2);

        // Another account's domain is not this user's.
        user->slotFileProviderItemExcludedFromSync(QStringLiteral("domain-9"), QStringLiteral("x"), QStringLiteral("x"),
            QStringLiteral("no"));
        QCOMPARE(list->errorsList().size(), 2);

        // After a retry, the domain's reports are listed again.
        user->slotFileProviderRetryUploads(QStringLiteral("domain-7"));
        list->removeFileProviderQuotaActivitiesForDomain(QStringLiteral("domain-7"));
        QVERIFY(list->errorsList().isEmpty());
        user->slotFileProviderInsufficientQuotaSummary(QStringLiteral("domain-7"));
        // The same item as before, now with known sizes. It is listed again because the retry
        // cleared the memory, giving two rows with the summary.
        user->slotFileProviderInsufficientQuotaForItem(QStringLiteral("domain-7"), QStringLiteral("item-1"),
            QStringLiteral("big.iso"), 2048, 1024);
        QCOMPARE(list->errorsList().size(), 2);
    }

    // Each reply is compared with the list already held, and the change signal comes only when the
    // result differs. The case counts requests and signals side by side: six fetches lead to four
    // changes.
    void teamFolders()
    {
        QTemporaryDir dir;
        auto user = makeUser();
        QSignalSpy changed(user.get(), &User::groupFoldersChanged);
        const QString route = QStringLiteral("/index.php/apps/groupfolders/folders");
        // Replaces the answer for the fetches that follow, with 200 as the status unless another
        // is given.
        const auto reply = [this, &route](const QByteArray &body, int status = 200) {
            _fixture->server.setRoute("GET", route, HttpResponse::text(status, body, "application/json"));
        };
        const auto fullPaths = [&user] {
            QStringList paths;
            for (const QVariant &entry : user->groupFolders())
                paths.append(entry.value<TrayFolderInfo>().fullPath);
            return paths;
        };

        // Four mount points: one with a doubled slash and one at each end, one without outer
        // slashes, one of slashes only, and an empty one. The doubled slash is reduced to one, the
        // outer ones stay in the full path, and the last two have no name to show and are dropped.
        reply(QByteArrayLiteral("{\"ocs\": {\"data\": {\"1\": {\"mount_point\": \"/Team\x2f/Designs/\"}, "
                                "\"2\": {\"mount_point\": \"Team/Designs\"}, \"3\": {\"mount_point\": \"/\x2f/\"}, "
                                "\"4\": {\"mount_point\": \"\"}}}}"));
        user->slotFetchGroupFolders();
        QTRY_COMPARE(changed.count(), 1);
        QCOMPARE(fullPaths(), QStringList({QStringLiteral("/Team/Designs/"), QStringLiteral("Team/Designs")}));
        for (const QVariant &entry : user->groupFolders()) {
            const auto info = entry.value<TrayFolderInfo>();
            // Both spellings give the same name and parent, because the outer slashes play no part
            // when the path is split.
            QCOMPARE(info.name, QStringLiteral("Designs"));
            QCOMPARE(info.parentPath, QStringLiteral("Team"));
            QVERIFY(info.isGroupFolder());
        }

        // With a sync folder, its entry comes first; the same reply again changes nothing.
        Folder *folder = newFolder(dir, _state.data());
        // The server's answer is the same as before, but the new local entry in front makes the
        // list different, hence the second signal.
        user->slotFetchGroupFolders();
        QTRY_COMPARE(changed.count(), 2);
        const auto local = user->groupFolders().first().value<TrayFolderInfo>();
        QVERIFY(!local.isGroupFolder());
        QCOMPARE(local.fullPath, folder->path());
        QCOMPARE(local.name, folder->shortGuiLocalPath());
        // The first character is cut off because parent paths are shown without their leading
        // slash.
        QCOMPARE(local.parentPath, QDir::cleanPath(dir.path()).mid(1));
        user->slotFetchGroupFolders();
        QTRY_COMPARE(_fixture->server.requests("GET", route).size(), 3);
        // The request count rises when the server gets the request, before the user has dealt with
        // the answer. This wait gives a wrong signal time to arrive.
        QTest::qWait(50);
        QCOMPARE(changed.count(), 2);

        // No team folders: no lone local entry. An HTTP error after a good fetch empties the list.
        reply(R"({"ocs": {"data": {"1": {"mount_point": "/Team/Designs"}}}})");
        user->slotFetchGroupFolders();
        // Two team folders have become one, which is a change even though the remaining one has
        // the same name.
        QTRY_COMPARE(changed.count(), 3);
        reply("oops", 500);
        user->slotFetchGroupFolders();
        // A failed fetch is not ignored: it empties the list, the local entry included, and that
        // counts as a change.
        QTRY_COMPARE(changed.count(), 4);
        QVERIFY(user->groupFolders().isEmpty());
        // Without folders the data is an empty array and not an object, and both have to be read.
        // The list is empty already, so the signal count stays at 4.
        reply(R"({"ocs": {"data": []}})");
        user->slotFetchGroupFolders();
        QTRY_COMPARE(_fixture->server.requests("GET", route).size(), 6);
        QTest::qWait(50);
        QVERIFY(user->groupFolders().isEmpty());
        QCOMPARE(changed.count(), 4);
        FolderMan::resetInstance();
    }
};

VYN_TEST_CLASS(TestUser)
#include "testuser.moc"
