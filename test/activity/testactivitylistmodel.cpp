/*
 * Tests ActivityListModel directly, without a window: paging from a test server, adding and
 * removing rows, the data behind each role, the actions of a row, the repair dialogs, the preview
 * lists and the order of the sorting proxy. QtTest calls init() before each test, which builds a
 * sync folder with its account and server, a list on a hand-driven clock and a model tester that
 * watches every row change. Tests feed the list either through the server's activity backend and
 * pageUntilDone() or by adding Activity values made by row() and syncItem(), then read it back
 * through roleOf().
 */
#include "activitybackend.h"
#include "folderfixture.h"
#include "openedurls.h"
#include "testfiles.h"
#include "testregistry.h"
#include "activitytestutils.h"

#include "activity/activitylistmodel.h"
#include "activity/sortedactivitylistmodel.h"
#include "caseclashfilenamedialog.h"
#include "conflictdialog.h"
#include "invalidfilenamedialog.h"
#include "libsync/progressdispatcher.h"
#include "libsync/syncfileitem.h"
#include "systray.h"
#include "tray/user.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace Vyn;
using Vyn::Test::FolderFixture;
using Vyn::Test::HttpRequest;
using Vyn::Test::HttpResponse;

namespace {

// Serves both to replace the server's route and to count the requests for it, so it has to be
// exactly the path that the list asks for.
const QString activityPath = QStringLiteral("/ocs/v2.php/apps/activity/api/v2/activity");

template <typename Dialog>
QList<Dialog *> openDialogs()
{
    QList<Dialog *> result;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        // Only visible dialogs count: one that has been closed but not yet deleted is still a
        // top-level widget and would spoil the "exactly one dialog" checks.
        if (auto *dialog = qobject_cast<Dialog *>(widget); dialog && dialog->isVisible())
            result.append(dialog);
    }
    return result;
}

} // namespace

class TestActivityListModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderFixture> _fixture;
    // Holds the fixture's account state as a bare pointer, so it has to be destroyed before
    // _fixture.
    std::unique_ptr<ActivityListModel> _model;
    // Checks the model's signals and indexes against Qt's rules on every change and reports a
    // violation as a failure of the running test.
    std::unique_ptr<QAbstractItemModelTester> _tester;
    // The time that the list's clock reads, in milliseconds. It moves only when a test adds to it,
    // so waiting periods of minutes cost no real time.
    qint64 _clockMs = 0;

    // Rows belong to the fixture's account by id; under an unknown id the roles would come back
    // invalid. The time is the moment of the call, so tests about order set it themselves.
    Activity row(Activity::Type type, qint64 id) const
    {
        Activity a;
        a.type = type;
        a.id = id;
        a.accountId = _fixture->account()->id();
        a.accountDisplayName = _fixture->account()->displayName();
        a.dateTime = QDateTime::currentDateTime();
        return a;
    }

    // The folder alias and the path relative to that folder together lead to the local file. The
    // status decides how the row acts: in the tests below 4 opens the conflict dialog, 8 and 9 the
    // rename dialog and 10 the case clash dialog.
    Activity syncItem(qint64 id, int status, const QString &path = {}) const
    {
        Activity a = row(Activity::SyncFileItemType, id);
        a.syncItemStatus = status;
        a.folderAlias = _fixture->folder->alias();
        a.filePath = path;
        a.objectType = QStringLiteral("files");
        a.activityKind = QStringLiteral("file_changed");
        return a;
    }

    QVariant roleOf(int r, int role) const { return _model->data(_model->index(r, 0), role); }

    Test::ActivityBackend *backend() const { return _fixture->server.activityBackend(); }

    QList<HttpRequest> pageRequests() const { return _fixture->server.requests("GET", activityPath); }

    // Ids rise while times fall, so the first id gets the newest time. The backend hands out the
    // highest id first: of 160 activities the first page holds 160 to 111.
    void addActivities(int count, qint64 firstId = 1)
    {
        for (int i = 0; i < count; ++i) {
            backend()->addActivity({{"activity_id", firstId + i}, {"type", "file_changed"}, {"object_type", "files"},
                {"subject", QStringLiteral("Activity %1").arg(firstId + i)},
                {"datetime", QDateTime::currentDateTimeUtc().addSecs(-i).toString(Qt::ISODate)}});
        }
    }

    // Pulls pages as a view does, until the list is done.
    void pageUntilDone()
    {
        // The bound ends the loop even if the list kept asking for more. The largest case here
        // needs only a few rounds.
        for (int guard = 0; guard < 20; ++guard) {
            // Has to come before canFetchMore(), which also says no while a page is on its way;
            // without the wait the loop would take that for the end of the list.
            QTRY_VERIFY(!_model->currentlyFetching());
            if (!_model->canFetchMore({}))
                return;
            _model->fetchMore({});
        }
    }

private Q_SLOTS:
    void init()
    {
        _fixture = std::make_unique<FolderFixture>();
        QVERIFY(_fixture->folder);
        // Connected before the list is made, so that no test starts with time already counted as
        // disconnected.
        _fixture->state->setState(AccountState::Connected);
        _clockMs = 0;
        _model = std::make_unique<ActivityListModel>(_fixture->state);
        // The lambda reads the member on each call, so a test moves the clock just by changing
        // _clockMs.
        _model->setClockForTesting([this] { return _clockMs; });
        // The tester pulls a page at once; the server gets its activity app only afterwards.
        _tester = std::make_unique<QAbstractItemModelTester>(_model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        _fixture->account()->setCapabilities({{QStringLiteral("activity"), QVariantMap{{QStringLiteral("apiv2"), QStringList{"filters"}}}}});
        // The list lets views pull pages only while an activity surface is visible. With the tray
        // closed, canFetchMore() would be false and pageUntilDone() would pull nothing.
        Systray::instance()->setIsOpen(true);
    }

    void cleanup()
    {
        // Repair dialogs are top-level windows that can outlast the list. Left open, they would be
        // counted by openDialogs() in the next test.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog *>(widget))
                delete widget;
        }
        // The tray object is shared by the whole process, so its open flag has to be put back for
        // the tests that follow.
        Systray::instance()->setIsOpen(false);
        // The tester watches the list and the list uses the fixture's account state, hence this
        // order.
        _tester.reset();
        _model.reset();
        _fixture.reset();
    }

    // --- placeholder rows and paging ------------------------------------------------------------

    void fetchingPlaceholderShowsUntilTheReply()
    {
        // The delay keeps the request running long enough to look at the list in its fetching
        // state; an immediate answer could remove the placeholder too early.
        _fixture->server.setRoute("GET", activityPath, Test::TestServer::ocsResponse(200, QStringLiteral("OK"), QJsonArray()).withDelay(std::chrono::milliseconds(200)));
        _model->slotRefreshActivity();
        QVERIFY(_model->currentlyFetching());
        QCOMPARE(_model->rowCount(), 1);
        QCOMPARE(roleOf(0, ActivityListModel::ActivityRole).value<Activity>().type, Activity::DummyFetchingActivityType);
        QCOMPARE(roleOf(0, ActivityListModel::ActionTextRole).toString(), QStringLiteral("Fetching activities …"));
        QCOMPARE(roleOf(0, ActivityListModel::ActionRole).toString(), QStringLiteral("Activity"));
        QCOMPARE(roleOf(0, ActivityListModel::ActionTextColorRole).toString(), QStringLiteral("#222"));
        QVERIFY(!roleOf(0, ActivityListModel::PointInTimeRole).toString().isEmpty());
        // Its icon names the SVG provider itself and is not handed to the tray image provider.
        QCOMPARE(roleOf(0, ActivityListModel::IconRole).toString(), QStringLiteral("image://svgimage-custom-color/change-bordered.svg/"));

        // A second start while the page runs sends nothing.
        _model->slotRefreshActivityInitial();
        // fetchMore() is called directly, past canFetchMore(), to show that it checks for a
        // running page itself. A second request would show up in the count below.
        _model->fetchMore({});
        QVERIFY(!_model->canFetchMore({}));

        // Created before the event loop runs again, so the reply's signal can't be missed.
        QSignalSpy status(_model.get(), &ActivityListModel::activityJobStatusCode);
        QVERIFY(status.wait());
        QCOMPARE(status.first().first().toInt(), 200);
        // The placeholder goes with the reply, and as the page was empty nothing takes its place.
        QCOMPARE(_model->rowCount(), 0);
        QCOMPARE(pageRequests().size(), 1);
        const QUrlQuery query = pageRequests().first().query;
        QCOMPARE(query.queryItemValue("previews"), QStringLiteral("true"));
        // The first page starts from 0; the following ones start from the last id received, as
        // pagesUntilTheServerHasNoMore() shows.
        QCOMPARE(query.queryItemValue("since"), QStringLiteral("0"));
        QCOMPARE(query.queryItemValue("limit"), QStringLiteral("50"));
        // An empty page ends paging.
        QVERIFY(!_model->canFetchMore({}));
    }

    // The placeholder is only for an empty list. With a notification already there the flag may
    // change but the row count has to stay at 1.
    void fetchingFlagOnAFilledListAddsNoPlaceholder()
    {
        _model->addNotificationToActivityList(row(Activity::NotificationType, 1));
        _model->setAndRefreshCurrentlyFetching(true);
        QCOMPARE(_model->rowCount(), 1);
        QCOMPARE(roleOf(0, ActivityListModel::ActivityRole).value<Activity>().type, Activity::NotificationType);
    }

    void pagesUntilTheServerHasNoMore()
    {
        addActivities(60);
        _model->slotRefreshActivity();
        pageUntilDone();
        QCOMPARE(_model->rowCount(), 60);
        const auto pages = pageRequests();
        // 60 activities in pages of 50: ids 60 to 11, then 10 to 1, then an empty page. The short
        // second page doesn't end the paging, only the empty third one does.
        QCOMPARE(pages.size(), 3);
        // Each page continues below the last id of the one before it: 11 after the first page and
        // 1 after the second.
        QCOMPARE(pages.at(1).query.queryItemValue("since"), QStringLiteral("11"));
        QCOMPARE(pages.at(2).query.queryItemValue("since"), QStringLiteral("1"));
        // No more-activities row: the list ended by itself.
        QCOMPARE(roleOf(59, ActivityListModel::ActivityRole).value<Activity>().type, Activity::ActivityType);

        // Paging is pulled only while an activity surface is visible.
        _model->slotRefreshActivity();
        // The page has to be finished before the tray closes; otherwise canFetchMore() would be
        // false because of the running request, and the check would prove nothing about
        // visibility.
        QTRY_VERIFY(!_model->currentlyFetching());
        Systray::instance()->setIsOpen(false);
        QVERIFY(!_model->canFetchMore({}));
    }

    void stopsAtOneHundredActivities()
    {
        addActivities(160);
        _model->slotRefreshActivity();
        pageUntilDone();
        // 50 + 50: the 100th id stays, the rest of its page is dropped, and one more-activities row follows.
        QCOMPARE(pageRequests().size(), 2);
        // Ids 160 to 111 and 110 to 61 make 100 rows, and the row that points to the Activity app
        // is number 101.
        QCOMPARE(_model->rowCount(), 101);
        const Activity more = roleOf(100, ActivityListModel::ActivityRole).value<Activity>();
        QCOMPARE(more.type, Activity::DummyMoreActivitiesAvailableType);
        // The added row is no server activity, so it carries an id that isn't one of the server's.
        QCOMPARE(more.id, -1);
        QCOMPARE(roleOf(100, ActivityListModel::ActionTextRole).toString(), QStringLiteral("For more activities please open the Activity app."));
        QCOMPARE(roleOf(100, ActivityListModel::ActionTextColorRole).toString(), QStringLiteral("#808080"));
        QCOMPARE(roleOf(100, ActivityListModel::PointInTimeRole).toString(), QString());
        QCOMPARE(roleOf(99, ActivityListModel::ActivityRole).value<Activity>().id, 61);

        // A page that brings nothing new adds no second more-activities row.
        _model->slotRefreshActivity();
        QTRY_VERIFY(!_model->currentlyFetching());
        // The refresh delivers ids that are listed already. They are dropped by id, and with no
        // new row there is no reason for another closing row.
        QCOMPARE(_model->rowCount(), 101);

        // Later pages add at most their first unseen activity.
        addActivities(3, 1000);
        _model->slotRefreshActivity();
        QTRY_VERIFY(!_model->currentlyFetching());
        // Ids 1000 to 1002 are new, but the list is already at its limit. Only the first unseen
        // one, 1002, is added, with a closing row behind it: 101 + 2 = 103.
        QCOMPARE(_model->rowCount(), 103);
        QCOMPARE(roleOf(101, ActivityListModel::ActivityRole).value<Activity>().id, 1002);
        QCOMPARE(roleOf(102, ActivityListModel::ActivityRole).value<Activity>().type, Activity::DummyMoreActivitiesAvailableType);
    }

    // The old activity is the third of five. When old ones are hidden it is still listed itself,
    // and nothing after it is.
    void stopsAtTheFirstOldActivity_data()
    {
        QTest::addColumn<bool>("hideOld");
        QTest::addColumn<int>("rows");
        QTest::newRow("hidden") << true << 4; // 3 activities and the more row
        QTest::newRow("shown") << false << 5;
    }

    void stopsAtTheFirstOldActivity()
    {
        QFETCH(bool, hideOld);
        QFETCH(int, rows);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Given in server order: ids 100 to 96 with these ages. Only id 98, at 31 days, counts as
        // old, although younger ones follow it.
        const QList<int> ageDays{0, 1, 31, 2, 3};
        for (int i = 0; i < ageDays.size(); ++i)
            backend()->addActivity({{"activity_id", 100 - i}, {"subject", "x"}, {"datetime", now.addDays(-ageDays.at(i)).toString(Qt::ISODate)}});
        // Set before the refresh, since the limit is applied while a page is being added.
        _model->setHideOldActivities(hideOld);
        _model->slotRefreshActivity();
        pageUntilDone();
        QCOMPARE(_model->rowCount(), rows);
    }

    void noActivitiesWithoutTheCapability()
    {
        // The account has capabilities, just none for activities, so it is the missing entry that
        // stops the refresh and not an empty set.
        _fixture->account()->setCapabilities({{QStringLiteral("core"), QVariantMap{{QStringLiteral("pollinterval"), 60}}}});
        _model->slotRefreshActivity();
        QVERIFY(!_model->currentlyFetching());
        QVERIFY(!_model->canFetchMore({}));
        // Gives a request that was sent by mistake the time to reach the server, so that the empty
        // check below means something.
        QTest::qWait(20);
        QVERIFY(pageRequests().isEmpty());
    }

    // --- entries ---------------------------------------------------------------------------------

    void notificationsAreListedOncePerId()
    {
        // Tells whether the second, identical notification caused any work: it must add no row and
        // send no further signal.
        QSignalSpy changed(_model.get(), &ActivityListModel::activityListChanged);
        QSignalSpy interactive(_model.get(), &ActivityListModel::interactiveActivityReceived);
        Activity n = row(Activity::NotificationType, 42);
        n.links = {Test::makeActivityLink("Open", "WEB"), Test::makeActivityLink("Accept", "POST"), Test::makeActivityLink("Delete", "DELETE")};
        _model->addNotificationToActivityList(n);
        QCOMPARE(interactive.size(), 2);
        _model->addNotificationToActivityList(n);
        QCOMPARE(_model->rowCount(), 1);
        QCOMPARE(changed.size(), 1);

        _model->removeActivityFromActivityList(n);
        QCOMPARE(_model->rowCount(), 0);
        // Removing a notification also forgets its id. If the id were still remembered, a
        // notification that comes back would be dropped as a duplicate.
        _model->addNotificationToActivityList(n);
        QCOMPARE(_model->rowCount(), 1);
    }

    void conflictsAreTracked()
    {
        // The signal follows the flag and not the rows: it comes when the first conflict arrives
        // and when the last one leaves, but not for the ordinary item added in between.
        QSignalSpy conflicts(_model.get(), &ActivityListModel::hasSyncConflictsChanged);
        const Activity conflict = syncItem(7, 4, QStringLiteral("a (conflicted copy).txt"));
        _model->addSyncFileItemToActivityList(conflict);
        QVERIFY(_model->hasSyncConflicts());
        QCOMPARE(conflicts.size(), 1);
        QCOMPARE(_model->allConflicts().size(), 1);
        _model->addSyncFileItemToActivityList(syncItem(8, 13));
        QCOMPARE(conflicts.size(), 1);
        _model->removeActivityFromActivityList(conflict);
        QVERIFY(!_model->hasSyncConflicts());
        QCOMPARE(conflicts.size(), 2);
    }

    void removingAnUnlistedRecordOnlyForgetsIt()
    {
        // An error lives in two places, the visible rows and errorsList(). Removing it by its row
        // has to clear both.
        Activity error = row(Activity::SyncResultType, 3);
        _model->addErrorToActivityList(error, ActivityListModel::SyncError);
        QCOMPARE(_model->errorsList().size(), 1);
        _model->removeActivityFromActivityList(0);
        QCOMPARE(_model->errorsList().size(), 0);

        QSignalSpy changed(_model.get(), &ActivityListModel::activityListChanged);
        QSignalSpy notifications(_model.get(), &ActivityListModel::notificationPreviewDataChanged);
        // This notification was never added. The call has to end without signals, or every view
        // and preview would be rebuilt for nothing.
        _model->removeActivityFromActivityList(row(Activity::NotificationType, 99));
        QVERIFY(changed.isEmpty());
        QVERIFY(notifications.isEmpty());
        // Bad rows are ignored.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Couldn't remove activity at index 5")));
        // The list has no row 5, so the call only warns. QtTest fails the test if the message
        // announced above doesn't come.
        _model->removeActivityFromActivityList(5);
    }

    // The argument is the set of notifications that are still current. Rows of other kinds are not
    // judged by it, even though they are missing from the set.
    void removesOutdatedNotificationsOnly()
    {
        const Activity kept = row(Activity::NotificationType, 1);
        _model->addNotificationToActivityList(kept);
        _model->addNotificationToActivityList(row(Activity::NotificationType, 2));
        _model->addSyncFileItemToActivityList(syncItem(3, 13));
        _model->addEntriesToActivityList({row(Activity::ActivityType, 4)});
        _model->removeOutdatedNotifications({kept});
        // Four rows were added and only notification 2 is missing from the set, which leaves
        // three.
        QCOMPARE(_model->rowCount(), 3);
        // An empty set means that no notification is current, so the last one goes too; the sync
        // item and the plain activity stay.
        _model->removeOutdatedNotifications({});
        QCOMPARE(_model->rowCount(), 2);
        for (int r = 0; r < 2; ++r)
            QVERIFY(roleOf(r, ActivityListModel::ActivityRole).value<Activity>().type != Activity::NotificationType);
    }

    void networkErrorsAfterThreeMinutesDisconnected()
    {
        // The list made for the account follows its connection by itself.
        Activity error = row(Activity::SyncResultType, 9);
        // Gives the row a failed sync run, as a real network error would have. The row is held
        // back because of the connection and not because of this value.
        error.syncRunStatus = 7;
        _model->addErrorToActivityList(error, ActivityListModel::NetworkError);
        // Still connected, so the error counts as passing and isn't listed.
        QCOMPARE(_model->rowCount(), 0);

        _fixture->state->setState(AccountState::Disconnected);
        // Two minutes without a connection are below the limit of three, so the error is still
        // held back; the second step makes it four and the error is listed.
        _clockMs += 2 * 60 * 1000;
        _model->addErrorToActivityList(error, ActivityListModel::NetworkError);
        QCOMPARE(_model->rowCount(), 0);
        _clockMs += 2 * 60 * 1000;
        _model->addErrorToActivityList(error, ActivityListModel::NetworkError);
        QCOMPARE(_model->rowCount(), 1);
        QCOMPARE(roleOf(0, ActivityListModel::ActionTextRole).toString(), QStringLiteral("Network error occurred: client will retry syncing."));

        // Connected again: the clock stops.
        _fixture->state->setState(AccountState::Connected);
        // A new id, so that the missing row can't be explained by the error that is listed
        // already.
        error.id = 10;
        _model->addErrorToActivityList(error, ActivityListModel::NetworkError);
        QCOMPARE(_model->rowCount(), 1);
    }

    void fileProviderQuotaIds()
    {
        // The id is computed from the domain name: the same name gives the same id, which lets a
        // later call find the row again.
        const qint64 a = ActivityListModel::fileProviderQuotaSummaryActivityId(QStringLiteral("dom"));
        QCOMPARE(ActivityListModel::fileProviderQuotaSummaryActivityId(QStringLiteral("dom")), a);
        QVERIFY(ActivityListModel::fileProviderQuotaSummaryActivityId(QStringLiteral("other")) != a);

        Activity summary = row(Activity::NotificationType, a);
        Activity item = row(Activity::SyncFileItemType, ActivityListModel::fileProviderQuotaItemActivityId("dom", "k", "f"));
        // The item is tied to the domain by its folder alias, while the summary above has nothing
        // but its id to link it to "dom".
        item.syncItemStatus = 11;
        item.folderAlias = QStringLiteral("dom");
        _model->addEntriesToActivityList({summary, item, row(Activity::ActivityType, 5)});
        // An empty domain matches nothing. Taken as "any domain" it would wipe out rows that
        // belong to others.
        _model->removeFileProviderQuotaActivitiesForDomain(QString());
        QCOMPARE(_model->rowCount(), 3);
        _model->removeFileProviderQuotaActivitiesForDomain(QStringLiteral("dom"));
        // Summary and item are gone, 3 - 2 = 1; the plain activity has nothing to do with the
        // domain.
        QCOMPARE(_model->rowCount(), 1);
    }

    void removingTheAccountEmptiesTheList()
    {
        addActivities(3);
        _model->slotRefreshActivity();
        pageUntilDone();
        _model->addErrorToActivityList(row(Activity::SyncResultType, 1), ActivityListModel::SyncError);
        _model->slotRemoveAccount();
        QCOMPARE(_model->rowCount(), 0);
        // Only the visible rows are emptied. The recorded error remains in errorsList().
        QCOMPARE(_model->errorsList().size(), 1);
        // The same activities can be listed again.
        _model->slotRefreshActivity();
        pageUntilDone();
        // The ids seen before were forgotten along with the rows; otherwise the same three
        // activities would be dropped as duplicates and the list would stay empty.
        QCOMPARE(_model->rowCount(), 3);
    }

    void renamesAndMovesOfASyncRunShowAsSuch_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("message");
        QTest::newRow("rename") << "Docs/a.txt" << "Docs/b.txt" << "You renamed a.txt";
        QTest::newRow("move") << "Docs/a.txt" << "Archive/a.txt" << "You moved a.txt";
        // If both folder and name change, the move wins. The message names the file as it was
        // before, which is how the user knows it.
        QTest::newRow("move and rename") << "a.txt" << "Archive/b.txt" << "You moved a.txt";
    }

    void renamesAndMovesOfASyncRunShowAsSuch()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, message);
        // The file exists only under its new name, as after a finished run, so a path built from
        // the old name would find nothing.
        QVERIFY(Test::writeFile(_fixture->local(to)));
        // Has to exist before the signal below: the user passes the dispatcher's results on to its
        // own list, and a result sent earlier would be lost.
        User user(AccountStatePtr(_fixture->state));
        auto item = SyncFileItemPtr::create();
        item->_file = from;
        item->_originalFile = from;
        item->_renameTarget = to;
        item->_instruction = InstructionRename;
        item->_direction = SyncFileItem::Up;
        item->_status = SyncFileItem::Success;
        Q_EMIT ProgressDispatcher::instance()->itemCompleted(_fixture->folder->alias(), item, ErrorCategory::NoError);

        ActivityListModel *list = user.getActivityModel();
        const ActivityList rows = list->activityList();
        // Searched by type, because the user's list may hold other rows and the position isn't
        // fixed.
        const auto found = std::find_if(rows.cbegin(), rows.cend(), [](const Activity &a) { return a.type == Activity::SyncFileItemType; });
        QVERIFY(found != rows.cend());
        QCOMPARE(found->message, message);
        // The row opens the file where it is now.
        const QModelIndex index = list->index(int(found - rows.cbegin()), 0);
        QCOMPARE(index.data(ActivityListModel::PathRole).toString(), _fixture->local(to));
        QVERIFY(index.data(ActivityListModel::ShowFileDetailsRole).toBool());
    }

    // --- row data --------------------------------------------------------------------------------

    void rolesPerRowKind_data()
    {
        QTest::addColumn<Activity>("activity");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<bool>("dismissable");

        Activity n;
        n.type = Activity::NotificationType;
        // Without links there is nothing to dismiss on the server, so the row offers no dismissal.
        QTest::newRow("notification without links") << n << "Notification" << "image://svgimage-custom-color/activity.svg" << false;
        n.icon = QStringLiteral("https://cloud/x.svg");
        n.links = {Test::makeActivityLink("Open", "WEB")};
        // An icon from the server goes through the tray's image provider, and a link makes the
        // notification dismissable.
        QTest::newRow("notification with icon") << n << "Notification" << "image://tray-image-provider/https://cloud/x.svg" << true;
        n.murmelNotificationData.userAvatar = QStringLiteral("https://cloud/avatar");
        // Still has the icon set above, yet the chat symbol wins as soon as there is a user
        // avatar.
        QTest::newRow("chat") << n << "Notification" << "image://svgimage-custom-color/murmel-bordered.svg" << true;

        Activity settings;
        settings.type = Activity::OpenSettingsNotificationType;
        QTest::newRow("settings") << settings << "Notification" << "image://svgimage-custom-color/activity.svg" << false;
        Activity result;
        result.type = Activity::SyncResultType;
        QTest::newRow("sync result") << result << "Sync" << "image://svgimage-custom-color/error.svg" << false;

        const QList<QPair<int, QString>> items{{3, "warning.svg"}, {4, "warning.svg"}, {10, "warning.svg"}, {1, "error.svg"},
            {12, "error.svg"}, {5, "info.svg"}, {0, "change.svg"}, {13, "change.svg"}};
        for (const auto &[status, icon] : items) {
            Activity item;
            item.type = Activity::SyncFileItemType;
            item.syncItemStatus = status;
            // Every item gets a link, so that the status alone decides below whether the row can
            // be dismissed.
            item.links = {Test::makeActivityLink("Fix", "FIX_CONFLICT_LOCALLY")};
            // Rows that have a repair dialog can't be dismissed, as the problem would still be
            // there. Of the statuses in the table this concerns 4 and 10.
            const bool fixable = status == 4 || status == 8 || status == 9 || status == 10;
            QTest::addRow("item status %d", status) << item << "File" << "image://svgimage-custom-color/" + icon << !fixable;
        }
        Activity created;
        created.type = Activity::SyncFileItemType;
        created.activityKind = QStringLiteral("file_created");
        created.previews = {PreviewData{}};
        // A successful item takes its icon from the kind of activity, here created, and the next
        // row changes only the kind and the preview.
        QTest::newRow("created with preview") << created << "File" << "image://svgimage-custom-color/add-bordered.svg" << false;
        created.activityKind = QStringLiteral("file_deleted");
        created.previews.clear();
        QTest::newRow("deleted") << created << "File" << "image://svgimage-custom-color/delete.svg" << false;

        Activity invalid;
        // A value that no enumerator has. It tests the fallback: no action text at all and the
        // general activity icon.
        invalid.type = Activity::Type(7);
        QTest::newRow("no such type") << invalid << "" << "image://svgimage-custom-color/activity.svg" << false;
    }

    void rolesPerRowKind()
    {
        QFETCH(Activity, activity);
        QFETCH(QString, type);
        QFETCH(QString, icon);
        QFETCH(bool, dismissable);
        // Filled in here because QtTest runs the data function before init(), when there is no
        // fixture and so no account id yet.
        activity.id = 1;
        activity.accountId = _fixture->account()->id();
        _model->addEntriesToActivityList({activity});
        QCOMPARE(roleOf(0, ActivityListModel::ActionRole).toString(), type);
        // An unknown type has to give an invalid value and not an empty string, which QML would
        // take for a real text.
        QCOMPARE(roleOf(0, ActivityListModel::ActionRole).isValid(), !type.isEmpty());
        QCOMPARE(roleOf(0, ActivityListModel::IconRole).toString(), icon);
        QCOMPARE(roleOf(0, ActivityListModel::DismissableRole).toBool(), dismissable);
        QCOMPARE(roleOf(0, ActivityListModel::ActivityIndexRole).toInt(), 0);
        QVERIFY(roleOf(0, ActivityListModel::AccountConnectedRole).toBool());
        QVERIFY(!roleOf(0, ActivityListModel::ShareableRole).isValid());
    }

    void thumbnails()
    {
        Activity chat = row(Activity::NotificationType, 1);
        // The avatar is handed on exactly as it is, while the preview of the file below gets the
        // image provider's prefix. isUserAvatar lets the view tell the two apart.
        chat.murmelNotificationData.userAvatar = QStringLiteral("https://cloud/avatar/ann/128");
        Activity file = row(Activity::ActivityType, 2);
        PreviewData preview;
        preview.source = QStringLiteral("https://cloud/preview.png");
        preview.fileId = 12;
        preview.filename = QStringLiteral("a.png");
        file.previews = {preview};
        _model->addEntriesToActivityList({chat, file, row(Activity::ActivityType, 3)});
        const QVariantMap avatar = roleOf(0, ActivityListModel::ThumbnailRole).toMap();
        QCOMPARE(avatar.value("source").toString(), chat.murmelNotificationData.userAvatar);
        QVERIFY(avatar.value("isUserAvatar").toBool());
        const QVariantMap thumbnail = roleOf(1, ActivityListModel::ThumbnailRole).toMap();
        QCOMPARE(thumbnail.value("source").toString(), QStringLiteral("image://tray-image-provider/https://cloud/preview.png"));
        QCOMPARE(thumbnail.value("fileId").toInt(), 12);
        QCOMPARE(thumbnail.value("filename").toString(), QStringLiteral("a.png"));
        QVERIFY(!thumbnail.value("isUserAvatar").toBool());
        // No avatar and no preview: the role is invalid, not an empty map.
        QVERIFY(!roleOf(2, ActivityListModel::ThumbnailRole).isValid());
    }

    void pathsOfSyncedFiles()
    {
        QVERIFY(Test::writeFile(_fixture->local(QStringLiteral("Docs/a.txt"))));
        _model->addSyncFileItemToActivityList(syncItem(1, 13, QStringLiteral("Docs/a.txt")));
        Activity gone = syncItem(2, 13, QStringLiteral("Docs/gone.txt"));
        // A deleted file has no place on disk any more, so the row offers neither a path nor file
        // details, although its filePath is filled.
        gone.activityKind = QStringLiteral("file_deleted");
        _model->addSyncFileItemToActivityList(gone);
        _model->addSyncFileItemToActivityList(syncItem(3, 13, QStringLiteral("top.txt")));
        QVERIFY(Test::writeFile(_fixture->local(QStringLiteral("top.txt"))));

        QCOMPARE(roleOf(0, ActivityListModel::PathRole).toString(), _fixture->local(QStringLiteral("Docs/a.txt")));
        QCOMPARE(roleOf(0, ActivityListModel::OpenablePathRole).toString(), _fixture->local(QStringLiteral("Docs/a.txt")));
        QCOMPARE(roleOf(0, ActivityListModel::DisplayPathRole).toString(), QStringLiteral("Docs/a.txt"));
        // The location is the folder part of the relative path: "Docs" for "Docs/a.txt", and empty
        // for "top.txt" at the top of the sync folder.
        QCOMPARE(roleOf(0, ActivityListModel::DisplayLocationRole).toString(), QStringLiteral("Docs"));
        QVERIFY(roleOf(0, ActivityListModel::ShowFileDetailsRole).toBool());

        QCOMPARE(roleOf(1, ActivityListModel::PathRole).toString(), QString());
        QVERIFY(!roleOf(1, ActivityListModel::ShowFileDetailsRole).toBool());
        QCOMPARE(roleOf(2, ActivityListModel::DisplayLocationRole).toString(), QString());

        // The switch applies to the whole list and beats the row's own state: the file still
        // exists, but its details are no longer offered.
        _model->setDisplayActions(false);
        QVERIFY(!roleOf(0, ActivityListModel::ShowFileDetailsRole).toBool());
    }

    void renamedAndMovedFilesAreFoundUnderTheirNewName()
    {
        QVERIFY(Test::writeFile(_fixture->local(QStringLiteral("Archive/new name.txt"))));
        Activity moved = syncItem(1, 13, QStringLiteral("Docs/old name.txt"));
        moved.activityKind = QStringLiteral("file_renamed");
        // For a renamed file the target takes the place of filePath in all path roles; the old
        // name leads nowhere.
        moved.renameTarget = QStringLiteral("Archive/new name.txt");
        _model->addSyncFileItemToActivityList(moved);
        Activity unknownTarget = moved;
        // A second id keeps the two rows apart. Only the target is missing, so the difference in
        // the checks comes from it alone.
        unknownTarget.id = 2;
        unknownTarget.renameTarget.clear();
        _model->addSyncFileItemToActivityList(unknownTarget);

        QCOMPARE(roleOf(0, ActivityListModel::PathRole).toString(), _fixture->local(QStringLiteral("Archive/new name.txt")));
        QCOMPARE(roleOf(0, ActivityListModel::DisplayPathRole).toString(), QStringLiteral("Archive/new name.txt"));
        QCOMPARE(roleOf(0, ActivityListModel::DisplayLocationRole).toString(), QStringLiteral("Archive"));
        QVERIFY(roleOf(0, ActivityListModel::ShowFileDetailsRole).toBool());
        // Without its new name the row points nowhere: the old name is gone.
        QCOMPARE(roleOf(1, ActivityListModel::PathRole).toString(), QString());
        QVERIFY(!roleOf(1, ActivityListModel::ShowFileDetailsRole).toBool());
    }

    void rowsOfAnotherAccountWithTheSameNameShowNothing()
    {
        // Same display name, another account: the row is not this list's account's.
        Activity foreign = row(Activity::NotificationType, 1);
        // The display name still matches the list's account. Matching by name would show this row
        // as if it were the user's own.
        foreign.accountId = QStringLiteral("someone-else");
        _model->addNotificationToActivityList(foreign);
        _model->addNotificationToActivityList(row(Activity::NotificationType, 2));
        // Nothing is known about the owner, so even the simplest role is invalid.
        QVERIFY(!roleOf(0, ActivityListModel::ActionRole).isValid());
        QCOMPARE(roleOf(1, ActivityListModel::ActionRole).toString(), QStringLiteral("Notification"));

        // A registered account with that id is found by its id.
        auto *other = Test::registerAccount(QStringLiteral("someone-else"));
        // No row was touched in between: the owner is looked up by id each time a role is read.
        QCOMPARE(roleOf(0, ActivityListModel::ActionRole).toString(), QStringLiteral("Notification"));
        // The account manager is shared by all tests, so the extra account has to be taken out
        // again.
        AccountManager::instance()->removeAccountState(other);
        QVERIFY(!_model->data(_model->index(5, 0), ActivityListModel::ActionRole).isValid());
    }

    // --- actions ---------------------------------------------------------------------------------

    void actionButtonsAndMenuEntries()
    {
        Activity a = row(Activity::NotificationType, 1);
        a.objectType = QStringLiteral("remote_share");
        for (int i = 0; i < 5; ++i)
            a.links.append(Test::makeActivityLink(QStringLiteral("L%1").arg(i), i == 1 ? QByteArray("REPLY") : QByteArray("GET")));
        // Would be the button's image if the reply verb didn't bring its own; the check below
        // expects reply.svg.
        a.links[1].imageSource = QStringLiteral("own.svg");
        _model->addNotificationToActivityList(a);
        const QVariantList buttons = roleOf(0, ActivityListModel::ActionsLinksForActionButtonsRole).toList();
        // Five links, but there is room for only four buttons. The full set remains available
        // through ActionsLinksRole.
        QCOMPARE(buttons.size(), 4);
        QCOMPARE(buttons.at(1).toMap().value("imageSource").toString(), QStringLiteral("image://svgimage-custom-color/reply.svg/"));
        QCOMPARE(buttons.at(1).toMap().value("imageSourceHovered").toString(), QStringLiteral("image://svgimage-custom-color/reply.svg/"));
        // The index counts within the activity's links, which is what slotTriggerAction() expects,
        // so a button can pass it on unchanged.
        QCOMPARE(buttons.at(3).toMap().value("actionIndex").toInt(), 3);
        QCOMPARE(buttons.at(3).toMap().value("verb").toString(), QStringLiteral("GET"));
        const QVariantList menu = roleOf(0, ActivityListModel::ActionsLinksContextMenuRole).toList();
        // The menu starts at index 3 and holds L3 and L4. L3 is thus offered both as a button and
        // in the menu.
        QCOMPARE(menu.size(), 2);
        QCOMPARE(menu.at(0).toMap(), (QVariantMap{{"actionIndex", 3}, {"label", "L3"}}));
        QCOMPARE(roleOf(0, ActivityListModel::ActionsLinksRole).toList().size(), 5);
    }

    void actionsGoToTheOwnerWithTheAccountId()
    {
        QSignalSpy requests(_model.get(), &ActivityListModel::sendNotificationRequest);
        Activity notification = row(Activity::NotificationType, 42);
        // These verbs change local files only for rows that name a sync folder. On a notification
        // without a folder alias they are passed on like any other request.
        notification.links = {Test::makeActivityLink("Rename", "RENAME_LOCAL_FILE", "https://x/1"), Test::makeActivityLink("Allow", "WHITELIST_FOLDER", "https://x/2")};
        _model->addNotificationToActivityList(notification);

        _model->slotTriggerAction(0, 0);
        _model->slotTriggerAction(0, 1);
        // Dismissing needs no link of its own: the request is built from the notification's id 42,
        // with DELETE as its verb.
        _model->slotTriggerDismiss(0);
        QCOMPARE(requests.size(), 3);
        QCOMPARE(requests.at(0).at(0).toString(), _fixture->account()->id());
        QCOMPARE(requests.at(0).at(1).toString(), QStringLiteral("https://x/1"));
        QCOMPARE(requests.at(0).at(2).toByteArray(), QByteArrayLiteral("RENAME_LOCAL_FILE"));
        QCOMPARE(requests.at(0).at(3).value<Activity>(), notification);
        QCOMPARE(requests.at(1).at(2).toByteArray(), QByteArrayLiteral("WHITELIST_FOLDER"));
        QCOMPARE(requests.at(2).at(1).toString(), _fixture->server.url(QStringLiteral("/ocs/v2.php/apps/notifications/api/v2/notifications/42")).toString());
        QCOMPARE(requests.at(2).at(2).toByteArray(), QByteArrayLiteral("DELETE"));
        // The row stays until the owner removes it.
        QCOMPARE(_model->rowCount(), 1);

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Couldn't trigger action at index 2")));
        // Only links 0 and 1 exist. A position past the end warns and sends nothing, and the same
        // holds for the rows 1 and -1 tried next.
        _model->slotTriggerAction(0, 2);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Couldn't trigger action on activity at index 1")));
        _model->slotTriggerAction(1, 0);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Couldn't trigger action on activity at index -1")));
        _model->slotTriggerDismiss(-1);
        QCOMPARE(requests.size(), 3);
    }

    void fileProviderRetryIsHandledHere()
    {
        QSignalSpy retry(_model.get(), &ActivityListModel::fileProviderRetryUploadsRequested);
        QSignalSpy requests(_model.get(), &ActivityListModel::sendNotificationRequest);
        Activity summary = row(Activity::NotificationType, ActivityListModel::fileProviderQuotaSummaryActivityId(QStringLiteral("dom")));
        // The link field holds the domain here and not a web address; it becomes the argument of
        // the retry signal.
        summary.links = {Test::makeActivityLink("Retry", ActivityLink::FileProviderRetryUploadsVerb.toUtf8(), QStringLiteral("dom"))};
        _model->addNotificationToActivityList(summary);
        _model->slotTriggerAction(0, 0);
        QCOMPARE(retry.size(), 1);
        QCOMPARE(retry.first().first().toString(), QStringLiteral("dom"));
        QVERIFY(requests.isEmpty());
        // Unlike a request to the owner, the retry is finished at once, so the list takes the row
        // away itself.
        QCOMPARE(_model->rowCount(), 0);
    }

    void settingsRowOpensTheSettings()
    {
        QSignalSpy settings(_model.get(), &ActivityListModel::showSettingsDialog);
        _model->addNotificationToActivityList(row(Activity::OpenSettingsNotificationType, 1));
        _model->slotTriggerDefaultAction(0);
        QCOMPARE(settings.size(), 1);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Couldn't trigger default action at index 3")));
        // Past the end of the list: a warning instead of a click on some other row.
        _model->slotTriggerDefaultAction(3);
    }

    void chatReplyLandsOnItsRow()
    {
        Activity first = row(Activity::NotificationType, 1);
        Activity chat = row(Activity::NotificationType, 2);
        chat.murmelNotificationData.conversationToken = QStringLiteral("tok");
        _model->addNotificationToActivityList(first);
        _model->addNotificationToActivityList(chat);

        // Without a text there is nothing to send, and in the next call there is no conversation
        // to send it to.
        _model->sendReplyMessage(1, QStringLiteral("tok"), QString(), QStringLiteral("5"));
        _model->sendReplyMessage(1, QString(), QStringLiteral("x"), QStringLiteral("5"));
        // Time for a message sent by mistake to arrive, so that the empty list of messages is a
        // real result.
        QTest::qWait(20);
        QVERIFY(backend()->chatMessages().isEmpty());

        QSignalSpy changed(_model.get(), &QAbstractItemModel::dataChanged);
        _model->sendReplyMessage(1, QStringLiteral("tok"), QStringLiteral("On my way"), QStringLiteral("5"));
        // The row above goes before the answer arrives: the text still lands on the chat row.
        _model->removeActivityFromActivityList(first);
        // The chat row has moved from row 1 to row 0 while the request was running. The answer has
        // to be matched to the entry, since row 1 no longer exists.
        QTRY_COMPARE(changed.size(), 1);
        // Only the role that changed is announced, so a view needn't read the rest of the row
        // again.
        QCOMPARE(changed.first().at(2).value<QList<int>>(), QList<int>{ActivityListModel::MurmelNotificationMessageSentRole});
        QCOMPARE(_model->rowCount(), 1);
        QCOMPARE(roleOf(0, ActivityListModel::MurmelNotificationMessageSentRole).toString(), QStringLiteral("On my way"));
        QCOMPARE(backend()->chatMessages().size(), 1);
    }

    // --- repair dialogs --------------------------------------------------------------------------

    void conflictRowsOpenTheConflictDialog()
    {
        // Both versions have to be on disk, since the dialog compares the conflict copy with the
        // file it came from.
        QVERIFY(Test::writeFile(_fixture->local(QStringLiteral("a.txt")), "server"));
        QVERIFY(Test::writeFile(_fixture->local(QStringLiteral("a (conflicted copy).txt")), "local"));
        ConflictRecord record;
        // The journal links the conflict copy to its base file. The row knows only the copy's path
        // and finds the other one through this record.
        record.path = "a (conflicted copy).txt";
        record.initialBasePath = "a.txt";
        QVERIFY(_fixture->folder->journalDb().setConflictRecord(record));

        _model->addSyncFileItemToActivityList(syncItem(1, 4, QStringLiteral("a (conflicted copy).txt")));
        _model->slotTriggerDefaultAction(0);
        QCOMPARE(openDialogs<ConflictDialog>().size(), 1);

        // Clicking again replaces the dialog rather than adding a second one.
        _model->slotTriggerDefaultAction(0);
        // Polled, because the dialog being replaced may disappear only when the event loop runs
        // again.
        QTRY_COMPARE(openDialogs<ConflictDialog>().size(), 1);
    }

    void invalidNameRowsOpenOneRenameDialog()
    {
        QVERIFY(Test::writeFile(_fixture->local(QStringLiteral("bad:1.txt"))));
        QVERIFY(Test::writeFile(_fixture->local(QStringLiteral("bad:2.txt"))));
        _model->addSyncFileItemToActivityList(syncItem(1, 8, QStringLiteral("bad:1.txt")));
        _model->addSyncFileItemToActivityList(syncItem(2, 9, QStringLiteral("bad:2.txt")));
        _model->slotTriggerDefaultAction(0);
        QCOMPARE(openDialogs<InvalidFilenameDialog>().size(), 1);
        // The fix verb of the row leads to the same dialog.
        Activity third = syncItem(3, 8, QStringLiteral("bad:1.txt"));
        // On a sync item the same verb is carried out here, unlike on the plain notification in
        // actionsGoToTheOwnerWithTheAccountId().
        third.links = {Test::makeActivityLink("Rename", "RENAME_LOCAL_FILE")};
        _model->addSyncFileItemToActivityList(third);
        _model->slotTriggerAction(2, 0);
        _model->slotTriggerDefaultAction(1);
        // Three triggers for three different rows must still leave a single dialog open, the
        // latest one.
        QTRY_COMPARE(openDialogs<InvalidFilenameDialog>().size(), 1);
    }

    void caseClashRowsOpenTheCaseClashDialog()
    {
        QVERIFY(Test::writeFile(_fixture->local(QStringLiteral("Readme.md"))));
        QVERIFY(Test::writeFile(_fixture->local(QStringLiteral("Readme (case clash).md"))));
        CaseClashConflictRecord record;
        // The path is the renamed local copy and the base path the name that clashed. The row
        // carries the base name, so the record is searched by that and not by the copy's path.
        record.path = "Readme (case clash).md";
        record.initialBasePath = "README.md";
        QVERIFY(_fixture->folder->journalDb().setCaseConflictRecord(record));
        _model->addSyncFileItemToActivityList(syncItem(1, 10, QStringLiteral("README.md")));
        _model->slotTriggerDefaultAction(0);
        QCOMPARE(openDialogs<CaseClashFilenameDialog>().size(), 1);
    }

    // --- paths from the server -----------------------------------------------------------------

    void serverPathsLeadingOutOfTheFolderOpenNothing_data()
    {
        QTest::addColumn<QString>("objectName");
        QTest::newRow("parent") << "../outside/secret.txt";
        QTest::newRow("server form") << "/../outside/secret.txt";
        // "Docs/.." leads back to the folder itself and the second ".." leaves it, so a look at
        // the start of the path alone isn't enough.
        QTest::newRow("climbs out midway") << "/Docs/../../outside/secret.txt";
        // Comparing path beginnings without a closing slash would take "sync2" for a part of
        // "sync".
        QTest::newRow("folder next to it, same name as prefix") << "/../sync2/x.txt";
        // The path has no ".." in it and looks as if it were inside. Only following the link shows
        // that the file isn't.
        QTest::newRow("through a link out") << "/linkOut/secret.txt";
    }
    void serverPathsLeadingOutOfTheFolderOpenNothing()
    {
        QFETCH(QString, objectName);
        const QDir dir(_fixture->dir.path());
        // The targets really exist, so a path that comes back empty was refused and not merely not
        // found.
        QVERIFY(Test::writeFile(dir.filePath(QStringLiteral("outside/secret.txt"))));
        QVERIFY(Test::writeFile(dir.filePath(QStringLiteral("sync2/x.txt"))));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("outside")), _fixture->local(QStringLiteral("linkOut"))));
        QVERIFY(Test::writeFile(_fixture->local(QStringLiteral("Docs/a.txt"))));
        // Paths from the server begin with a slash that stands for the top of the sync folder, not
        // of the disk: "/Docs/a.txt" is Docs/a.txt in the folder.
        const auto fileActivity = [this](qint64 id, const QString &name) {
            Activity a = row(Activity::ActivityType, id);
            a.objectType = QStringLiteral("files");
            a.objectName = name;
            a.filePath = name;
            return a;
        };
        _model->addEntriesToActivityList({fileActivity(1, QStringLiteral("/Docs/a.txt")), fileActivity(2, objectName)});
        Test::OpenedUrls opened;

        // The file inside is found and opened; the other path is not even offered.
        QCOMPARE(roleOf(0, ActivityListModel::OpenablePathRole).toString(), _fixture->local(QStringLiteral("Docs/a.txt")));
        QCOMPARE(roleOf(1, ActivityListModel::PathRole).toString(), QString());
        QCOMPARE(roleOf(1, ActivityListModel::OpenablePathRole).toString(), QString());
        QVERIFY(!roleOf(1, ActivityListModel::ShowFileDetailsRole).toBool());
        // Triggered before the good row, so that the list of opened addresses is still empty if
        // the refusal works.
        _model->slotTriggerDefaultAction(1);
        QVERIFY(opened.urls.isEmpty());
        _model->slotTriggerDefaultAction(0);
        QCOMPARE(opened.urls, QList<QUrl>{QUrl::fromLocalFile(_fixture->local(QStringLiteral("Docs/a.txt")))});
    }

    void repairDialogsOpenOnlyFilesInsideTheFolder()
    {
        QVERIFY(Test::writeFile(_fixture->dir.filePath(QStringLiteral("outside.txt")), "not synced"));
        QVERIFY(Test::writeFile(_fixture->local(QStringLiteral("a (conflicted copy).txt")), "local"));
        ConflictRecord conflict;
        conflict.path = "a (conflicted copy).txt";
        // The copy lies inside the folder but its base file outside, so both paths of a record
        // have to be checked before the dialog opens.
        conflict.initialBasePath = "../outside.txt";
        QVERIFY(_fixture->folder->journalDb().setConflictRecord(conflict));
        CaseClashConflictRecord caseClash;
        // Here it is the other way round: the file that would be renamed is the one outside the
        // folder.
        caseClash.path = "../outside.txt";
        caseClash.initialBasePath = "README.md";
        QVERIFY(_fixture->folder->journalDb().setCaseConflictRecord(caseClash));

        _model->addSyncFileItemToActivityList(syncItem(1, 4, QStringLiteral("a (conflicted copy).txt")));
        _model->addSyncFileItemToActivityList(syncItem(2, 10, QStringLiteral("README.md")));
        // The third case needs no record, as the row's own path leads out.
        _model->addSyncFileItemToActivityList(syncItem(3, 8, QStringLiteral("../outside.txt")));
        for (int r = 0; r < 3; ++r)
            _model->slotTriggerDefaultAction(r);
        QVERIFY(openDialogs<ConflictDialog>().isEmpty());
        QVERIFY(openDialogs<CaseClashFilenameDialog>().isEmpty());
        QVERIFY(openDialogs<InvalidFilenameDialog>().isEmpty());
        // "not synced" has 10 characters. An unchanged size shows that no dialog replaced the
        // file.
        QCOMPARE(QFile(_fixture->dir.filePath(QStringLiteral("outside.txt"))).size(), qint64(10));
    }

    void onlyTheClientsOwnNoticesChangeWhatIsSynced()
    {
        QVERIFY(QDir().mkpath(_fixture->local(QStringLiteral("Big"))));
        // Read from the journal on each call, since that is where the folder keeps its choice of
        // what to sync.
        const auto whitelist = [this] {
            bool ok = false;
            return _fixture->folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok);
        };
        // A server notification with the notice's verb and a path of ours: no folder of its own.
        Activity fromServer = row(Activity::NotificationType, 1);
        fromServer.filePath = _fixture->local(QStringLiteral("Big/"));
        fromServer.links = {Test::makeActivityLink(QStringLiteral("Keep syncing"), "WHITELIST_FOLDER")};
        // A notice that names its folder, with a path leading out of it.
        Activity leadingOut = fromServer;
        leadingOut.id = 2;
        // The path alone gives no right to change anything; the alias ties the notice to a sync
        // folder. It is also the only thing besides the id that sets the third row apart from the
        // first.
        leadingOut.folderAlias = _fixture->folder->alias();
        leadingOut.filePath = _fixture->local(QStringLiteral("../elsewhere/"));
        Activity notice = leadingOut;
        notice.id = 3;
        notice.filePath = _fixture->local(QStringLiteral("Big/"));
        _model->addEntriesToActivityList({fromServer, leadingOut, notice});

        _model->slotTriggerAction(0, 0);
        _model->slotTriggerAction(1, 0);
        QCOMPARE(whitelist(), QStringList());
        // The refused rows stay listed, as nothing has been done for them.
        QCOMPARE(_model->rowCount(), 3);
        _model->slotTriggerAction(2, 0);
        // The absolute path of the notice is stored relative to the sync folder, with its closing
        // slash.
        QCOMPARE(whitelist(), QStringList{QStringLiteral("Big/")});
        QCOMPARE(_model->rowCount(), 2);
    }

    // --- preview data ----------------------------------------------------------------------------

    // "Less than a minute ago" becomes "5 minutes ago" as time goes by, without the row changing.
    void relativeTimesFollowTheClock()
    {
        QDateTime now = QDateTime::currentDateTimeUtc();
        // Captured by reference, so changing the local variable moves the list's time. This is the
        // clock for displayed times, separate from the one for periods without a connection.
        _model->setWallClockForTesting([&now] { return now; });
        Activity a = row(Activity::ActivityType, 1);
        a.dateTime = now;
        _model->addEntriesToActivityList({a, row(Activity::ActivityType, 2)});
        QCOMPARE(roleOf(0, ActivityListModel::PointInTimeRole).toString(), QStringLiteral("Less than a minute ago"));

        QSignalSpy changed(_model.get(), &ActivityListModel::dataChanged);
        now = now.addSecs(5 * 60);
        // A refresh every millisecond instead of the usual interval, so that the wait below is
        // short.
        _model->setRelativeTimeRefreshIntervalForTesting(std::chrono::milliseconds(1));
        QVERIFY(changed.wait());
        // One signal covers all rows, from the first to the last, because the passing of time
        // changes them all together.
        QCOMPARE(changed.first().at(0).value<QModelIndex>().row(), 0);
        QCOMPARE(changed.first().at(1).value<QModelIndex>().row(), 1);
        QCOMPARE(changed.first().at(2).value<QList<int>>(), QList<int>{ActivityListModel::PointInTimeRole});
        QCOMPARE(roleOf(0, ActivityListModel::PointInTimeRole).toString(), QStringLiteral("5 minutes ago"));
    }

    void recentPreviewHoldsTheFiveNewest()
    {
        const QDateTime now = QDateTime::currentDateTime();
        QSignalSpy recentChanged(_model.get(), &ActivityListModel::recentActivityPreviewDataChanged);
        ActivityList rows;
        for (int i = 0; i < 7; ++i) {
            Activity a = row(Activity::ActivityType, i + 1);
            a.subject = QStringLiteral("s%1").arg(i + 1);
            a.objectName = QStringLiteral("/f%1.txt").arg(i + 1);
            a.dateTime = now.addSecs(i == 6 ? 5 : i); // the last one shares its time with row 5
            rows.append(a);
        }
        // The newest of all, but without a subject or a file name it has nothing to show and must
        // not take one of the five places.
        Activity untitled = row(Activity::ActivityType, 100);
        untitled.dateTime = now.addSecs(60);
        rows.append(untitled);
        _model->addEntriesToActivityList(rows);
        // Eight rows were added in one call, and the preview is announced once, not once per row.
        QCOMPARE(recentChanged.size(), 1);
        const QVariantList recent = _model->recentActivityPreviewData();
        QCOMPARE(recent.size(), 5);
        QStringList titles;
        for (const QVariant &entry : recent)
            titles.append(entry.toMap().value("title").toString());
        // f6 and f7 share their time, so they keep their order in the list; f5, f4 and f3 follow
        // by age, and f2 and f1 no longer fit.
        QCOMPARE(titles, (QStringList{"f6.txt", "f7.txt", "f5.txt", "f4.txt", "f3.txt"}));
        // The entry names the row in the list, here 5 for f6, so that a click on the preview can
        // be led back to it.
        QCOMPARE(recent.first().toMap().value("activityIndex").toInt(), 5);
        QCOMPARE(recent.first().toMap().value("systemIconName").toString(), QStringLiteral("doc"));
        QCOMPARE(_model->recentActivityPreviewData(3).size(), 3);
        // Asking for three entries returns a shorter copy and leaves the stored five as they are.
        QCOMPARE(_model->recentActivityPreviewData().size(), 5);

        // A row that is no candidate changes nothing.
        QSignalSpy notificationsChanged(_model.get(), &ActivityListModel::notificationPreviewDataChanged);
        // A sync result belongs to neither preview, so no signal may be sent for it.
        _model->addErrorToActivityList(row(Activity::SyncResultType, 1), ActivityListModel::SyncError);
        QCOMPARE(recentChanged.size(), 1);
        QVERIFY(notificationsChanged.isEmpty());
    }

    // The previews follow each added or removed row from the rows they showed; whatever the
    // order of the changes, they are what a build over the whole list gives.
    void previewsFollowEachChange()
    {
        const QDateTime now = QDateTime::currentDateTime();
        const auto activity = [&](qint64 id, int secs) {
            Activity a = row(Activity::ActivityType, id);
            a.subject = QStringLiteral("s%1").arg(id);
            a.objectName = QStringLiteral("/f%1.txt").arg(id);
            a.dateTime = now.addSecs(secs);
            return a;
        };
        const auto notification = [&](qint64 id, int secs) {
            Activity a = row(Activity::NotificationType, id);
            a.subject = QStringLiteral("n%1").arg(id);
            a.dateTime = now.addSecs(secs);
            return a;
        };
        const auto synced = [&](qint64 id, int secs) {
            Activity a = syncItem(id, SyncFileItem::Success, QStringLiteral("file%1.txt").arg(id));
            a.message = QStringLiteral("Synced file%1.txt").arg(id);
            a.dateTime = now.addSecs(secs);
            return a;
        };
        // The build functions work from the whole list and serve as the reference; the other two
        // return what was kept up to date step by step.
        const auto previewsMatchTheWholeList = [this] {
            return _model->recentActivityPreviewData() == _model->buildRecentActivityPreviewData(5)
                && _model->notificationPreviewData() == _model->buildNotificationPreviewData();
        };

        // Older and newer rows, rows of the same time, rows that are no candidate.
        const QList<ActivityList> additions{
            {activity(1, 10), notification(2, 5)},
            {synced(3, 20), synced(4, 20), activity(5, -30)},
            {activity(6, 15), notification(7, 50), notification(8, -5), activity(9, 1), activity(10, 2)},
            {row(Activity::SyncResultType, 11), synced(12, 40)},
            {activity(13, 0)},
        };
        for (const ActivityList &added : additions) {
            // Compared after every batch, so a mistake shows at the change that caused it and
            // isn't hidden by a later one.
            _model->addEntriesToActivityList(added);
            QVERIFY(previewsMatchTheWholeList());
        }
        // Nine rows could be shown here, the activities 1, 5, 6, 9, 10 and 13 and the synced files
        // 3, 4 and 12, but the preview stops at five.
        QCOMPARE(_model->recentActivityPreviewData().size(), 5);
        QCOMPARE(_model->notificationPreviewData().size(), 3);

        // A row before the shown ones, a shown one, the newest, one that is no candidate.
        for (const qint64 id : {5, 12, 3, 2, 11, 7, 1}) {
            // Searched anew by id each time, because every removal shifts the rows behind it.
            int found = -1;
            for (int r = 0; r < _model->rowCount(); ++r) {
                if (roleOf(r, ActivityListModel::ActivityRole).value<Activity>().id == id)
                    found = r;
            }
            QVERIFY(found >= 0);
            _model->removeActivityFromActivityList(found);
            QVERIFY2(previewsMatchTheWholeList(), qPrintable(QString::number(id)));
        }
        // Of the notifications 2, 7 and 8 only 8 is left after the loop.
        QCOMPARE(_model->notificationPreviewData().size(), 1);
    }

    // A long run syncs thousands of files: their rows are bounded, the newest kept; other rows stay.
    void syncedFileRowsKeepTheNewest()
    {
        // This row and the failed item below are not synced files, so the limit must neither count
        // them nor push them out.
        _model->addEntriesToActivityList({row(Activity::ActivityType, 1)});
        Activity failed = syncItem(-7, SyncFileItem::NormalError, QStringLiteral("failed.txt"));
        _model->addErrorToActivityList(failed, ActivityListModel::SyncError);
        // Three more than fit, so exactly file0, file1 and file2 have to go.
        const int total = ActivityListModel::maxSyncedFileRows + 3;
        for (int i = 0; i < total; ++i) {
            // All these rows have id 0 and are still listed one by one: unlike notifications,
            // synced files aren't dropped as duplicates by id.
            Activity a = syncItem(0, SyncFileItem::Success, QStringLiteral("file%1.txt").arg(i));
            a.message = QStringLiteral("Synced file%1.txt").arg(i);
            _model->addSyncFileItemToActivityList(a);
        }
        QCOMPARE(_model->rowCount(), ActivityListModel::maxSyncedFileRows + 2);
        QStringList paths;
        for (int r = 0; r < _model->rowCount(); ++r)
            paths.append(roleOf(r, ActivityListModel::ActivityRole).value<Activity>().filePath);
        QCOMPARE(paths.at(1), QStringLiteral("failed.txt"));
        // Rows 0 and 1 are the two added first, so the oldest synced file that is kept stands at
        // row 2.
        QCOMPARE(paths.at(2), QStringLiteral("file3.txt"));
        QCOMPARE(paths.last(), QStringLiteral("file%1.txt").arg(total - 1));
        QVERIFY(!paths.contains(QStringLiteral("file2.txt")));
        QCOMPARE(_model->errorsList().size(), 1);
        QCOMPARE(_model->recentActivityPreviewData(), _model->buildRecentActivityPreviewData(5));

        // Many at once, older ones among them: the newest arrivals stay.
        ActivityList batch;
        for (int i = 0; i < 10; ++i) {
            Activity a = syncItem(0, SyncFileItem::Success, QStringLiteral("batch%1.txt").arg(i));
            a.message = QStringLiteral("Synced batch%1.txt").arg(i);
            // Even ones are an hour older, odd ones an hour newer. If age decided what goes, the
            // older half of the batch would be lost; it is the order of arrival that counts.
            a.dateTime = a.dateTime.addSecs(i % 2 == 0 ? -3600 : 3600);
            batch.append(a);
        }
        _model->addEntriesToActivityList(batch);
        // Ten rows came in at once, and ten earlier synced files had to make room for them.
        QCOMPARE(_model->rowCount(), ActivityListModel::maxSyncedFileRows + 2);
        QCOMPARE(roleOf(_model->rowCount() - 1, ActivityListModel::ActivityRole).value<Activity>().filePath, QStringLiteral("batch9.txt"));
        // The dropped rows may have been in the preview, and all later rows have moved, so the
        // stored entries are compared with a full build again.
        QCOMPARE(_model->recentActivityPreviewData(), _model->buildRecentActivityPreviewData(5));
        QCOMPARE(_model->notificationPreviewData(), _model->buildNotificationPreviewData());
    }

    void notificationPreviewEntries()
    {
        QSignalSpy changed(_model.get(), &ActivityListModel::notificationPreviewDataChanged);
        RichSubjectParameter ann;
        ann.name = QStringLiteral("Ann");
        Activity chat = row(Activity::NotificationType, 1);
        chat.objectType = QStringLiteral("chat");
        chat.subject = QStringLiteral("Ann wrote");
        chat.message = QStringLiteral("Lunch?");
        // The sender's name is taken from this parameter and becomes the title of the entry;
        // without it, as in the room below, the subject is the title.
        chat.subjectRichParameters = {{QStringLiteral("user"), QVariant::fromValue(ann)}};
        chat.links = {Test::makeActivityLink("Reply", "REPLY")};
        Activity room = row(Activity::NotificationType, 2);
        room.objectType = QStringLiteral("room");
        room.subject = QStringLiteral("Invited");
        // The three times fall in steps of ten seconds, which fixes the order of the entries:
        // chat, room, settings.
        room.dateTime = chat.dateTime.addSecs(-10);
        Activity settings = row(Activity::OpenSettingsNotificationType, 3);
        settings.message = QStringLiteral("Open settings");
        settings.dateTime = chat.dateTime.addSecs(-20);
        _model->addEntriesToActivityList({chat, room, settings});

        const QVariantList entries = _model->notificationPreviewData();
        QCOMPARE(entries.size(), 3);
        const QVariantMap first = entries.at(0).toMap();
        QCOMPARE(first.value("title").toString(), QStringLiteral("Ann"));
        QCOMPARE(first.value("subtitle").toString(), QStringLiteral("Lunch?"));
        QCOMPARE(first.value("systemIconName").toString(), QStringLiteral("message"));
        QVERIFY(first.value("canDismiss").toBool());
        QCOMPARE(first.value("actions").toList().size(), 2);
        const QVariantMap second = entries.at(1).toMap();
        QCOMPARE(second.value("title").toString(), QStringLiteral("Invited"));
        // The subject is already the title and there is no message, so the subtitle stays empty
        // instead of repeating it.
        QCOMPARE(second.value("subtitle").toString(), QString());
        QCOMPARE(second.value("systemIconName").toString(), QStringLiteral("message"));
        QVERIFY(entries.at(2).toMap().value("opensSettings").toBool());

        // The settings row is no server notification: it outlives the outdated ones and stays in
        // the preview until it is removed itself.
        changed.clear();
        _model->removeOutdatedNotifications({});
        QCOMPARE(_model->notificationPreviewData().size(), 1);
        QVERIFY(_model->notificationPreviewData().first().toMap().value("opensSettings").toBool());
        // The chat and the room are gone. Each removal changes the preview and announces it by
        // itself.
        QCOMPARE(changed.size(), 2); // one per removed row
        // Removing the last one empties the preview with one more signal.
        _model->removeActivityFromActivityList(settings);
        QVERIFY(_model->notificationPreviewData().isEmpty());
        QCOMPARE(changed.size(), 3);
    }

    // --- display order ---------------------------------------------------------------------------

    void displayOrder()
    {
        const QDateTime now = QDateTime::currentDateTime();
        // Takes the age in seconds; a negative one gives a time in the future. The id doubles as
        // the subject, which makes the expected order easy to read.
        auto make = [&](qint64 id, Activity::Type type, int secsAgo) {
            Activity a = row(type, id);
            a.subject = QString::number(id);
            a.dateTime = now.addSecs(-secsAgo);
            return a;
        };
        Activity plainOld = make(1, Activity::ActivityType, 100);
        // The oldest row of the first batch, but a security notice: it has to come before the sync
        // errors and everything that is merely newer.
        Activity security = make(2, Activity::ActivityType, 500);
        security.activityKind = QStringLiteral("security");
        Activity web = make(3, Activity::NotificationType, 0);
        web.links = {Test::makeActivityLink("Open", "WEB")};
        // Same time as the reply row below, so age can't decide between the two and they keep the
        // order in which they were added.
        Activity post = make(4, Activity::NotificationType, 50);
        post.links = {Test::makeActivityLink("Accept", "POST")};
        Activity reply = make(5, Activity::NotificationType, 50);
        reply.links = {Test::makeActivityLink("Open", "WEB"), Test::makeActivityLink("Reply", "REPLY")};
        Activity replyDelete = make(6, Activity::NotificationType, 40);
        replyDelete.links = {Test::makeActivityLink("Reply", "REPLY"), Test::makeActivityLink("x", "DELETE")};
        Activity syncError = make(7, Activity::SyncResultType, 30);
        syncError.syncRunStatus = 7;
        Activity failedItem = make(8, Activity::SyncFileItemType, 20);
        failedItem.syncItemStatus = 4;
        Activity syncedItem = make(9, Activity::SyncFileItemType, 10);
        syncedItem.syncItemStatus = 13;
        Activity plainNew = make(10, Activity::ActivityType, 1);

        _model->addEntriesToActivityList({plainOld, security, web, post, reply, replyDelete, syncError, failedItem, syncedItem, plainNew});
        _model->setAndRefreshCurrentlyFetching(true); // list not empty: no placeholder
        _model->setAndRefreshCurrentlyFetching(false);
        // Its time lies 100 seconds ahead, so sorting by age alone would put it first. It has to
        // close the list instead.
        _model->addEntriesToActivityList({make(-1, Activity::DummyMoreActivitiesAvailableType, -100)});

        SortedActivityListModel sorted;
        sorted.setSourceModel(_model.get());
        QStringList order;
        for (int r = 0; r < sorted.rowCount(); ++r)
            order.append(sorted.index(r, 0).data(ActivityListModel::ActivityRole).value<Activity>().subject);
        // The kind goes before the age: notifications with actions, the one with only a web link,
        // security, sync errors, files, then plain activities. So 9, ten seconds old, stands above
        // 10, which is one second old; within the plain ones the newer 10 comes before 1.
        QCOMPARE(order, (QStringList{"4", "5", "6", "3", "2", "7", "8", "9", "10", "1", "-1"}));

        // The fetching placeholder goes on top even above rows asking for action.
        Activity fetching = make(-2, Activity::DummyFetchingActivityType, 1000);
        _model->addEntriesToActivityList({fetching});
        QCOMPARE(sorted.index(0, 0).data(ActivityListModel::ActivityRole).value<Activity>().subject, QStringLiteral("-2"));
        QCOMPARE(sorted.index(sorted.rowCount() - 1, 0).data(ActivityListModel::ActivityRole).value<Activity>().subject, QStringLiteral("-1"));
        // The row a view hands back is the source row.
        QCOMPARE(sorted.index(0, 0).data(ActivityListModel::ActivityIndexRole).toInt(), 11);
    }
};

// The class uses Q_OBJECT in a source file, so the .moc include has to follow its definition.
VYN_TEST_CLASS(TestActivityListModel)
#include "testactivitylistmodel.moc"
