/*
 * Opens the activities window's QML over a real ActivityListModel and checks both directions: what
 * rows, texts and buttons show of the list, and what clicks and replies send back to the list, the
 * desktop or the server. QtTest runs init() and cleanup() around each test, so each gets its own
 * server, account, list and window fixture. A test usually fills the list, calls open() and then
 * polls rows(), since row items may appear only after the window is up. One test goes through the
 * hub and the tray instead and has to find the window among the application's top-level windows.
 */
#include "activitybackend.h"
#include "scriptedaccountstate.h"
#include "serveraccount.h"
#include "quickwindowfixture.h"
#include "openedurls.h"
#include "testregistry.h"
#include "activitytestutils.h"

#include "folderfixture.h"

#include "accountmanager.h"
#include "accountstate.h"
#include "activity/activitylistmodel.h"
#include "macOS/foregroundbackground.h"
#include "qmltypes.h"
#include "quorralgui.h"
#include "systray.h"
#include "tray/user.h"
#include "tray/usermodel.h"

#include <QFile>
#include <QFileInfo>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using namespace Vyn;
using Vyn::Test::firstQuickItemNamed;
using Vyn::Test::quickItemsNamed;
using Vyn::Test::QuickWindowFixture;
using Vyn::Test::ScriptedAccountState;
using Vyn::Test::ServerAccount;

class TestActivitiesWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerAccount> _fixture;
    // The list gets this state as a bare pointer, so the state has to outlive _model.
    AccountStatePtr _state;
    // Handed to the window as a bare pointer in open(). A test that wants another list has to
    // replace this one before that call.
    std::unique_ptr<ActivityListModel> _model;
    std::unique_ptr<QuickWindowFixture> _quick;

    // The account id comes from the fixture's account because the list shows nothing for a row
    // whose account it can't find. The time is the moment of the call, so a test that depends on
    // age sets dateTime itself.
    Activity row(Activity::Type type, qint64 id, const QString &subject) const
    {
        Activity a;
        a.type = type;
        a.id = id;
        a.subject = subject;
        a.accountId = _fixture->account->id();
        a.dateTime = QDateTime::currentDateTime();
        return a;
    }

    // Binds the window to the list that _model holds at this moment. Rows added to that list later
    // still reach the window, which the tests that open it first rely on.
    [[nodiscard]] bool open()
    {
        return _quick->open(QUrl(QStringLiteral("qrc:/qml/src/gui/activity/qml/ActivitiesWindow.qml")), {
            {QStringLiteral("account"), QVariantMap{{QStringLiteral("name"), QStringLiteral("Ann")}, {QStringLiteral("avatar"), QString()}}},
            {QStringLiteral("activityModel"), QVariant::fromValue(_model.get())},
        });
    }

    QQuickItem *child(const QString &name) const { return _quick->item(name); }

    // The row items in display order (top to bottom).
    QList<QQuickItem *> rows() const
    {
        QList<QQuickItem *> items;
        for (QQuickItem *item : _quick->items(QStringLiteral("activityItem"))) {
            // Hidden items and items without a parent are left out, so the size of the result
            // counts only the rows on screen.
            if (item->isVisible() && item->parentItem())
                items.append(item);
        }
        // Items are found in no promised order, hence the sort by position. y is relative to the
        // parent item, so the comparison holds for rows under one common parent.
        std::sort(items.begin(), items.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
        return items;
    }

    static QString titleOf(QQuickItem *row) { return firstQuickItemNamed(row, QStringLiteral("activityTitle"))->property("text").toString(); }

private Q_SLOTS:
    void initTestCase()
    {
        // The QML engine has to know the types before the first window is loaded; once for the
        // whole class is enough.
        QmlTypes::registerAll();
    }

    void init()
    {
        _fixture = std::make_unique<ServerAccount>();
        QVERIFY(_fixture->start());
        // Set before any row is made, since row() copies this id into each activity.
        _fixture->account->setId(QStringLiteral("4"));
        _state = ScriptedAccountState::connected(_fixture->account);
        _model = std::make_unique<ActivityListModel>(_state.data());
        _quick = std::make_unique<QuickWindowFixture>();
    }

    void cleanup()
    {
        // Users go before what they use: the window points to the list, the list to the state, and
        // the state belongs to the fixture's account.
        _quick.reset();
        _model.reset();
        _state.reset();
        _fixture.reset();
    }

    void showsTheRowsInDisplayOrder()
    {
        Activity plain = row(Activity::ActivityType, 1, QStringLiteral("Ann changed a.txt"));
        Activity invitation = row(Activity::NotificationType, 2, QStringLiteral("Bob invites you"));
        // A whole day older and still expected on top: a row that asks for an action goes before a
        // newer plain one. With equal ages the test could not tell the two rules apart.
        invitation.dateTime = plain.dateTime.addDays(-1);
        invitation.links = {Test::makeActivityLink(QStringLiteral("Accept"), "POST"), Test::makeActivityLink(QStringLiteral("Decline"), "DELETE")};
        _model->addEntriesToActivityList({plain, invitation});
        QVERIFY(open());

        QTRY_COMPARE(rows().size(), 2);
        QCOMPARE(titleOf(rows().at(0)), QStringLiteral("Bob invites you"));
        QCOMPARE(titleOf(rows().at(1)), QStringLiteral("Ann changed a.txt"));
        QVERIFY(!child(QStringLiteral("emptyListPlaceholder"))->isVisible());
        QCOMPARE(child(QStringLiteral("accountName"))->property("text").toString(), QStringLiteral("Ann"));
        // The action buttons of the invitation: "Accept" only, as a "DELETE" is no button outside remote shares.
        const auto buttons = quickItemsNamed(rows().at(0), QStringLiteral("actionButton"));
        QCOMPARE(buttons.size(), 1);
        QCOMPARE(buttons.first()->property("text").toString(), QStringLiteral("Accept"));
    }

    void emptyListShowsItsPlaceholderButNotWhileFetching()
    {
        QVERIFY(open());
        QVERIFY(child(QStringLiteral("emptyListPlaceholder"))->isVisible());
        // On an empty list the flag adds a placeholder row of its own, so one row appears and the
        // empty-list text has to give way to it.
        _model->setAndRefreshCurrentlyFetching(true);
        QTRY_COMPARE(rows().size(), 1);
        QCOMPARE(titleOf(rows().first()), QStringLiteral("Fetching activities …"));
        QVERIFY(!child(QStringLiteral("emptyListPlaceholder"))->isVisible());
    }

    // Source order and display order are opposite here, so a click that passed on its display row
    // instead of the source row would hit the wrong entry.
    void rowClicksAndButtonsReachTheList()
    {
        QSignalSpy settings(_model.get(), &ActivityListModel::showSettingsDialog);
        QSignalSpy requests(_model.get(), &ActivityListModel::sendNotificationRequest);
        Activity older = row(Activity::OpenSettingsNotificationType, 1, QStringLiteral("Open the settings"));
        older.dateTime = older.dateTime.addSecs(-60);
        Activity withAction = row(Activity::NotificationType, 2, QStringLiteral("Shared with you"));
        withAction.links = {Test::makeActivityLink(QStringLiteral("Accept"), "POST")};
        _model->addEntriesToActivityList({older, withAction});
        QVERIFY(open());
        QTRY_COMPARE(rows().size(), 2);

        // The lower row is the settings row, source row 0.
        QVERIFY(QMetaObject::invokeMethod(rows().at(1), "clicked"));
        QCOMPARE(settings.size(), 1);
        QVERIFY(QMetaObject::invokeMethod(firstQuickItemNamed(rows().at(0), QStringLiteral("actionButton")), "clicked"));
        QCOMPARE(requests.size(), 1);
        // The signal carries account id, link, verb and activity in this order, so argument 2 is
        // the verb and argument 3 the activity.
        QCOMPARE(requests.first().at(2).toByteArray(), QByteArrayLiteral("POST"));
        QCOMPARE(requests.first().at(3).value<Activity>().id, 2);
    }

    void rowClickOpensTheLocalFileWhateverItsName()
    {
        // Characters that mean something in a URL: the file's URL must name this file, not
        // another one, a query or a fragment.
        const QString name = QStringLiteral("plan #2 ?draft 100%.txt");
        // A sync folder with an account of its own; the account from init() has no folder in which
        // a file could be opened.
        Test::FolderFixture fx;
        QVERIFY(fx.folder);
        QFile file(fx.local(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // Replaces the list from init(), because the row's folder and account belong to fx and
        // have to be found through its state.
        _model = std::make_unique<ActivityListModel>(fx.state);
        Activity synced;
        synced.type = Activity::SyncFileItemType;
        synced.objectType = QStringLiteral("files");
        synced.subject = QStringLiteral("You created %1").arg(name);
        synced.accountId = fx.account()->id();
        synced.folderAlias = fx.folder->alias();
        synced.filePath = name;
        synced.isCurrentUserFileActivity = true;
        synced.dateTime = QDateTime::currentDateTime();
        _model->addEntriesToActivityList({synced});
        QVERIFY(open());
        QTRY_COMPARE(rows().size(), 1);

        const Test::OpenedUrls opened({QStringLiteral("file")});
        QVERIFY(QMetaObject::invokeMethod(rows().first(), "clicked"));
        QCOMPARE(opened.urls.size(), 1);
        QVERIFY2(opened.urls.first().isLocalFile(), qPrintable(opened.urls.first().toString()));
        // Comparing the decoded path catches wrong escaping: were the name pasted into a URL as it
        // is, everything from the first # would be the fragment and the path would end at "plan ".
        QCOMPARE(opened.urls.first().toLocalFile(), QFileInfo(file).absoluteFilePath());
        // The list uses fx.state, and fx ends with this function, before cleanup() runs. So the
        // window and then the list have to go here.
        _quick.reset();
        _model.reset();
    }

    void repliesToAChat()
    {
        Activity chat = row(Activity::NotificationType, 7, QStringLiteral("Ann wrote"));
        chat.objectType = QStringLiteral("chat");
        chat.murmelNotificationData.conversationToken = QStringLiteral("tok");
        chat.murmelNotificationData.messageId = QStringLiteral("57");
        chat.links = {Test::makeActivityLink(QStringLiteral("Reply"), "REPLY")};
        _model->addNotificationToActivityList(chat);
        QVERIFY(open());
        QTRY_COMPARE(rows().size(), 1);
        QQuickItem *item = rows().first();
        QQuickItem *field = firstQuickItemNamed(item, QStringLiteral("replyField"));
        QVERIFY(field);
        QVERIFY(!field->isVisible());

        QVERIFY(QMetaObject::invokeMethod(firstQuickItemNamed(item, QStringLiteral("actionButton")), "clicked"));
        QTRY_VERIFY(field->isVisible());
        // Setting the text and then raising the field's accepted signal stands for typing and
        // pressing Enter.
        field->setProperty("text", QStringLiteral("On my way"));
        QVERIFY(QMetaObject::invokeMethod(field, "accepted"));

        QTRY_COMPARE(_fixture->server.activityBackend()->chatMessages().size(), 1);
        // The reply has to name the message it answers, and that id comes from the row's
        // messageId, not from its activity id 7.
        QCOMPARE(_fixture->server.activityBackend()->chatMessages().first().replyTo, QStringLiteral("57"));
        QQuickItem *sent = firstQuickItemNamed(item, QStringLiteral("messageSent"));
        QTRY_COMPARE(sent->property("text").toString(), QStringLiteral("On my way"));
        QVERIFY(!field->isVisible());
    }

    void theTrayOpensItForTheUsersList()
    {
        // The program's own way in: the hub's tray engine loads the window for a user's row.
        auto hub = std::make_unique<QuorralGui>(nullptr);
        auto *state = Test::registerConnectedAccount(QStringLiteral("activities-tray"));
        Q_EMIT AccountManager::instance()->accountListInitialized();
        const int userIndex = UserModel::instance()->findUserIdForAccount(state);
        User *user = UserModel::instance()->user(userIndex);
        QVERIFY(user);
        Activity a = row(Activity::ActivityType, 1, QStringLiteral("Ann changed Budget.ods"));
        // row() has put in the id of the fixture's account, but this list belongs to the account
        // registered above. With the wrong id the row would show nothing.
        a.accountId = state->account()->id();
        user->getActivityModel()->addEntriesToActivityList({a});

        Systray::instance()->showActivitiesWindow(userIndex);
        QQuickWindow *window = nullptr;
        for (QWindow *candidate : QGuiApplication::topLevelWindows()) {
            auto *quick = qobject_cast<QQuickWindow *>(candidate);
            // The tray doesn't return the window it opens, so it is recognised by its list. A
            // window without this property yields a null pointer and doesn't match.
            if (quick && quick->property("activityModel").value<ActivityListModel *>() == user->getActivityModel())
                window = quick;
        }
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(Systray::instance()->isActivitySurfaceVisible());
        QCOMPARE(firstQuickItemNamed(window->contentItem(), QStringLiteral("accountName"))->property("text").toString(), user->name());
        QTRY_COMPARE(quickItemsNamed(window->contentItem(), QStringLiteral("activityItem")).size(), 1);
        QCOMPARE(titleOf(quickItemsNamed(window->contentItem(), QStringLiteral("activityItem")).first()), QStringLiteral("Ann changed Budget.ods"));
        // The window's show and close filter goes with the window, not with the tray.
        QCOMPARE(window->findChildren<ForegroundBackground *>(Qt::FindDirectChildrenOnly).size(), 1);
        QVERIFY(Systray::instance()->findChildren<ForegroundBackground *>().isEmpty());

        // The window still points to the user's list, so it goes first, then the hub, and the
        // account last.
        delete window;
        hub.reset();
        AccountManager::instance()->removeAccountState(state);
    }

    // Covers the case at the top of the list: a notification that arrives while the window is
    // already open is in view at once, so no button has to point to it.
    void newActivitiesButtonOnlyBelowTheTop()
    {
        QVERIFY(open());
        Activity n = row(Activity::NotificationType, 1, QStringLiteral("New"));
        n.links = {Test::makeActivityLink(QStringLiteral("Open"), "WEB")};
        _model->addNotificationToActivityList(n);
        QTRY_COMPARE(rows().size(), 1);
        QVERIFY(!child(QStringLiteral("newActivitiesButton"))->isVisible());
    }
};

// The class uses Q_OBJECT inside a source file, so the .moc include has to come after the class
// definition.
VYN_TEST_CLASS(TestActivitiesWindow)
#include "testactivitieswindow.moc"
