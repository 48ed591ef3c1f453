/*
 * Checks the list of users that mirrors the account manager, and the image provider that serves
 * avatars by account or by server user. Both the account manager and the user list are
 * process-wide singletons, so each test starts by emptying them and clearing the stored selection.
 * Tests usually register scripted accounts first and then build the model, which picks up the
 * existing accounts. Account ids start at 1 and rows at 0, so the account "2" normally stands at
 * row 1; many checks depend on keeping the two apart. The provider tests compare whole images,
 * partly against pictures served by a local test server.
 */
#include "testregistry.h"

#include "accountmanager.h"
#include "dialogdriver.h"
#include "folderfixture.h"
#include "scriptedaccountstate.h"
#include "testserver.h"
#include "tray/avatarimageprovider.h"
#include "tray/user.h"
#include "tray/usermodel.h"

#include "libsync/account.h"
#include "libsync/avatarjob.h"
#include "libsync/configfile.h"
#include "libsync/theme.h"
#include "csync/syncjournaldb.h"
#include "activity/activitylistmodel.h"

#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QQuickImageResponse>
#include <QQuickTextureFactory>
#include <QSignalSpy>
#include <QSvgRenderer>
#include <QPainter>
#include <QTest>
#include <QThread>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

void removeAllAccounts()
{
    // The list is copied because removal changes the manager's own list. The shared pointers in
    // the copy also keep each state alive until the loop is over.
    const auto accounts = AccountManager::instance()->accounts();
    for (const AccountStatePtr &state : accounts)
        AccountManager::instance()->removeAccountState(state.data());
}

/// A fresh user list with a model tester watching it.
UserModel *freshModel()
{
    // The reset forces the next instance() to build a new list from the accounts registered by
    // then, so whatever a test wants present at the start must be set up before this call.
    UserModel::resetInstance();
    UserModel *model = UserModel::instance();
    // The model is the tester's parent, so the tester goes away with it. In this mode a broken
    // model rule, such as a wrong row count after a removal, is reported as a test failure.
    new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::QtTest, model);
    return model;
}

QImage imageOf(QQuickImageResponse *response)
{
    // The caller owns the factory that a response returns. A null factory means there is no
    // picture, either not yet or not at all, and becomes a null image that tests can check.
    const std::unique_ptr<QQuickTextureFactory> texture(response->textureFactory());
    return texture ? texture->image() : QImage();
}

QImage solidImage(const QColor &color, int size = 40)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

} // namespace

/// The user list: its start, current-user rules, roles and removal, and the avatar provider.
class TestUserModel : public QObject
{
    Q_OBJECT

    /// Registers account states with ids "1".."n" with the account manager.
    QList<ScriptedAccountState *> addAccounts(int n, const QUrl &url = unreachableUrl())
    {
        // The returned list has the order of registration, so states.at(i) has the id i + 1 and
        // belongs to row i until something is removed.
        QList<ScriptedAccountState *> states;
        for (int i = 1; i <= n; ++i)
            states.append(registerAccount(QString::number(i), url));
        return states;
    }

private Q_SLOTS:
    void init()
    {
        // The stored selection is reset last, so nothing written while the old accounts and the
        // old list go away is left over. No account made by addAccounts has the id 0, so the start
        // falls back to the first row.
        removeAllAccounts();
        UserModel::resetInstance();
        ConfigFile().setLastSelectedAccount(0);
    }

    void cleanupTestCase()
    {
        // The singletons outlive this class, so accounts of its last test would otherwise still be
        // registered for whatever runs next in the process.
        removeAllAccounts();
        UserModel::resetInstance();
    }

    void initialUserFromConfiguration_data()
    {
        QTest::addColumn<uint>("stored");
        QTest::addColumn<int>("current");
        // The stored value is an account id and the expected one a row: id 2 is row 1. An id that
        // matches no account falls back to row 0.
        QTest::newRow("the second") << 2u << 1;
        QTest::newRow("no such account") << 99u << 0;
    }
    void initialUserFromConfiguration()
    {
        QFETCH(uint, stored);
        QFETCH(int, current);
        addAccounts(3);
        // Has to be written before the model is built, because the current user is chosen while
        // the list is being filled.
        ConfigFile().setLastSelectedAccount(stored);
        UserModel *model = freshModel();
        QCOMPARE(model->rowCount(), 3);
        QCOMPARE(model->currentUserId(), current);
        for (int row = 0; row < 3; ++row)
            QCOMPARE(model->user(row)->isCurrentUser(), row == current);
    }

    void restoredAccountsAppearTogether()
    {
        // Here the model exists before the accounts. Registering them adds no rows until the
        // manager announces that its list is complete.
        UserModel *model = freshModel();
        addAccounts(3);
        QCOMPARE(model->rowCount(), 0);
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        Q_EMIT AccountManager::instance()->accountListInitialized();
        QCOMPARE(model->rowCount(), 3);
        // Three separate insertions, one for each row, and not one insertion covering a range.
        QCOMPARE(inserted.count(), 3);
        QCOMPARE(model->currentUserId(), 0);

        // The same account object again adds nothing; a new one is added, not current.
        QSignalSpy currentChanged(model, &UserModel::currentUserChanged);
        Q_EMIT AccountManager::instance()->accountAdded(AccountManager::instance()->accounts().first().data());
        QCOMPARE(model->rowCount(), 3);
        QCOMPARE(currentChanged.count(), 0);
        registerAccount(QStringLiteral("4"));
        QCOMPARE(model->rowCount(), 4);
        QCOMPARE(model->currentUserId(), 0);
        // The current row is still 0, yet the signal was emitted once: adding a user announces it
        // even when the selection stays. Listeners cannot take the signal as proof of a different
        // user.
        QCOMPARE(currentChanged.count(), 1);

        // Without a current user, the next account becomes current.
        model->setCurrentUserId(-1);
        registerAccount(QStringLiteral("5"));
        QCOMPARE(model->currentUserId(), 4);
        QVERIFY(model->user(4)->isCurrentUser());
    }

    void currentUserAfterRemoval_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("removed");
        QTest::addColumn<int>("expected");
        // The expected value is a row after the removal. If the current user goes, the selection
        // stays at its row or moves to the new last one; if another user goes, the selection
        // follows the current user, so its row drops by one when the removed row was above it.
        QTest::newRow("current first of three") << 3 << 0 << 0 << 0;
        QTest::newRow("current last of three") << 3 << 2 << 2 << 1;
        QTest::newRow("before the current") << 3 << 2 << 0 << 1;
        QTest::newRow("after the current") << 3 << 0 << 2 << 0;
        QTest::newRow("one of two") << 2 << 1 << 0 << 0;
        QTest::newRow("the only one") << 1 << 0 << 0 << -1;
    }
    void currentUserAfterRemoval()
    {
        QFETCH(int, rows);
        QFETCH(int, current);
        QFETCH(int, removed);
        QFETCH(int, expected);
        const auto states = addAccounts(rows);
        UserModel *model = freshModel();
        model->setCurrentUserId(current);
        // Turns the expected row after the removal into the row before it, since rows from the
        // removed one on move up by one. With current 2, removed 0 and expected 1, the user now at
        // row 2 is meant, id "3"; with current 2, removed 2 and expected 1 it is row 1, id "2". It
        // must be read while that user is still at its old row.
        const QString expectedAccount = expected >= 0 ? model->user(expected < removed ? expected : expected + 1)->account()->id() : QString();
        const uint storedBefore = ConfigFile().lastSelectedAccount();

        AccountManager::instance()->removeAccountState(states.at(removed));
        QCOMPARE(model->rowCount(), rows - 1);
        QCOMPARE(model->currentUserId(), expected);
        if (expected >= 0) {
            QCOMPARE(model->currentUser()->account()->id(), expectedAccount);
            QVERIFY(model->currentUser()->isCurrentUser());
        } else {
            QVERIFY(!model->currentUser());
        }
        // Of the data rows, "current first of three" is the one that meets this condition: the
        // selection stays at row 0 while another account moves into it, and the configuration is
        // left as it was.
        if (removed == current && current == 0 && rows > 1)
            QCOMPARE(ConfigFile().lastSelectedAccount(), storedBefore); // the row index did not change
    }

    void setCurrentUserIdWritesOnRealChange()
    {
        addAccounts(2);
        UserModel *model = freshModel();
        QSignalSpy changed(model, &UserModel::currentUserChanged);
        // Row 0 is already current after the start, so setting it again must not emit the signal.
        model->setCurrentUserId(0);
        QCOMPARE(changed.count(), 0);
        model->setCurrentUserId(1);
        QCOMPARE(changed.count(), 1);
        // What is stored is the account id, 2, not the row, 1.
        QCOMPARE(ConfigFile().lastSelectedAccount(), 2u);
        // A row beyond the end is ignored: the selection stays and no signal is emitted.
        model->setCurrentUserId(5);
        QCOMPARE(model->currentUserId(), 1);
        QCOMPARE(changed.count(), 1);
    }

    void removeAccountAsksAndRemovesTheChosenOne()
    {
        const auto states = addAccounts(3);
        UserModel *model = freshModel();
        // Holding the shared pointer keeps the account object alive after its removal, so the
        // comparison at the end cannot match a new object at the same address.
        const AccountPtr chosen = model->user(1)->account();

        // Cancel keeps everything.
        {
            // The block ends this driver before the next one is made, so each of them sees one
            // dialog.
            DialogDriver driver;
            driver.clickNext(QStringLiteral("Cancel"));
            model->removeAccount(1);
            QCOMPARE(model->rowCount(), 3);
            QCOMPARE(driver.seen().size(), 1);
            QCOMPARE(driver.seen().first().title, UserModel::tr("Confirm Account Removal"));
        }

        // While the question is open, the first account goes away and the rows move up: the
        // account asked about is removed, not the one that now stands at its row.
        DialogDriver driver;
        driver.clickNext(QStringLiteral("Remove connection"));
        // Queued before removeAccount() because that call returns after the dialog is answered.
        // The timer fires in the event loop that runs while the dialog is open.
        QTimer::singleShot(0, this, [&states] { AccountManager::instance()->removeAccountState(states.at(0)); });
        model->removeAccount(1);
        QCOMPARE(driver.seen().size(), 1);
        // Of ids 1, 2 and 3, the first goes during the question and the second by the answer,
        // leaving "3". Had the row been looked up again after the question, row 1 would have been
        // "3" by then, and "2" would be left.
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(model->user(0)->account()->id(), QStringLiteral("3"));
        const auto remaining = AccountManager::instance()->accounts();
        QVERIFY(std::none_of(remaining.cbegin(), remaining.cend(), [&chosen](const AccountStatePtr &s) { return s->account() == chosen; }));
    }

    void rolesAndRefreshedRoleSets()
    {
        auto states = addAccounts(2);
        states.at(1)->account()->setIsPublicShareLink(true);
        UserModel *model = freshModel();
        // The roles run from 257, one above Qt::UserRole, to 276, which makes 20. The literal
        // numbers pin the values down, so inserting a role in the middle fails here.
        QCOMPARE(model->roleNames().size(), 20);
        QCOMPARE(model->roleNames().value(257), QByteArray("name"));
        QCOMPARE(model->roleNames().value(276), QByteArray("accountAlert"));
        const QModelIndex first = model->index(0);
        const QModelIndex second = model->index(1);
        QCOMPARE(model->data(second, UserModel::IdRole).toInt(), 1);
        QCOMPARE(model->data(first, UserModel::RemoveAccountTextRole).toString(), UserModel::tr("Remove account"));
        QCOMPARE(model->data(second, UserModel::RemoveAccountTextRole).toString(), UserModel::tr("Leave share"));
        QVERIFY(!model->data(second, UserModel::CanLogoutRole).toBool());
        // One past the last role gives an invalid value.
        QVERIFY(!model->data(first, 277).isValid());
        QVERIFY(!model->data(first, UserModel::IsConnectedRole).toBool());

        // Each change signal of a user refreshes exactly its roles, at the user's row.
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        User *user = model->user(1);
        // The role lists are compared as they stand, order included, so a role that is added to a
        // refresh has to be added here too. The avatar case starts at the account and not at the
        // user, which also covers the forwarding in between.
        const QList<QPair<std::function<void()>, QList<int>>> cases{
            {[user] { Q_EMIT user->serverHasUserStatusChanged(); }, {259}},
            {[user] { Q_EMIT user->statusChanged(); }, {260, 261, 262, 263}},
            {[user] { Q_EMIT user->desktopNotificationsAllowedChanged(); }, {264}},
            {[&states] { states.at(1)->account()->setAvatar(solidImage(Qt::blue)); }, {265}},
            {[user] { Q_EMIT user->accountStateChanged(); }, {267}},
            {[user] { Q_EMIT user->syncStatusChanged(); }, {271, 272}},
            {[user] { Q_EMIT user->recentActivitiesChanged(); }, {273}},
            {[user] { Q_EMIT user->assistantStateChanged(); }, {274}},
            {[user] { Q_EMIT user->trayNotificationsChanged(); }, {275}},
            {[user] { Q_EMIT user->accountAlertChanged(); }, {276}},
        };
        for (const auto &[trigger, roles] : cases) {
            changed.clear();
            trigger();
            // One dataChanged carries the whole set of roles; one signal for each role would fail,
            // and so would a refresh of further rows through extra signals.
            QCOMPARE(changed.count(), 1);
            QCOMPARE(changed.first().at(0).toModelIndex(), second);
            QCOMPARE(changed.first().at(2).value<QList<int>>(), roles);
        }
        // The address carries the account id, 2, although the user stands at row 1, so it stays
        // valid when rows move.
        QCOMPARE(model->data(second, UserModel::AvatarRole).toString(), QStringLiteral("image://avatars/2"));

        // After the first row left, the user's signals refresh its new row.
        AccountManager::instance()->removeAccountState(states.at(0));
        changed.clear();
        Q_EMIT user->accountAlertChanged();
        // The indexes taken earlier are not persistent and no longer fit after the removal, so the
        // expected index is fetched again.
        QCOMPARE(changed.first().at(0).toModelIndex(), model->index(0));
    }

    void grownFolderOffersKeepAndStop_data()
    {
        QTest::addColumn<bool>("stopSyncing");
        QTest::addColumn<QStringList>("actions");
        QTest::newRow("may be stopped") << false << QStringList{Folder::tr("Keep syncing"), Folder::tr("Stop syncing")};
        QTest::newRow("stopped already") << true << QStringList{Folder::tr("Keep syncing")};
    }
    void grownFolderOffersKeepAndStop()
    {
        QFETCH(bool, stopSyncing);
        QFETCH(QStringList, actions);
        // Both settings are in place before the folder reports its growth; the first decides which
        // actions are offered, and the 500 of the second appears in the message text.
        ConfigFile().setStopSyncingExistingFoldersOverLimit(stopSyncing);
        ConfigFile().setNewBigFolderSizeLimit(true, 500);
        const auto states = addAccounts(2);
        UserModel *model = freshModel();
        QTemporaryDir dir;
        Folder *folder = newFolder(dir, states.at(1));
        // Runs on every way out, including a failed comparison that returns early. It is declared
        // after the directory, so the folders are released before the directory is deleted.
        const auto reset = qScopeGuard([] { FolderMan::resetInstance(); });
        ActivityListModel *list = model->user(1)->getActivityModel();
        // Reads the list anew at each call, so the same helper shows the state before and after
        // the action. Activities of other types are left out, because the folder may add some of
        // its own.
        const auto grownRows = [list] {
            ActivityList rows;
            for (const Activity &row : list->activityList()) {
                if (row.type == Activity::NotificationType)
                    rows.append(row);
            }
            return rows;
        };

        folder->postExistingFolderNowBigActivity(QStringLiteral("media/videos"));
        folder->postExistingFolderNowBigActivity(QStringLiteral("media/videos")); // offered once
        QCOMPARE(grownRows().size(), 1);
        // The folder belongs to the second account, so nothing may turn up for the first user.
        QVERIFY(model->user(0)->getActivityModel()->activityList().isEmpty());
        const Activity row = grownRows().first();
        QStringList labels;
        for (const ActivityLink &link : row.links)
            labels.append(link.label);
        QCOMPARE(labels, actions);
        QCOMPARE(row.subject, Folder::tr("The folder %1 has surpassed the set folder size limit of %2MB.")
                                  .arg(QStringLiteral("media/videos"), QStringLiteral("500")));
        QCOMPARE(row.filePath, folder->cleanPath() + QStringLiteral("/media/videos/"));

        // "Keep syncing" puts the folder on the allow list and the offer goes.
        list->slotTriggerAction(list->rowOf(row), 0);
        bool ok = false;
        // The allow list holds the path with a trailing slash, although it was reported without
        // one.
        QCOMPARE(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok),
            QStringList{QStringLiteral("media/videos/")});
        QVERIFY(grownRows().isEmpty());
    }

    void avatarsAndIcons()
    {
        auto states = addAccounts(2);
        states.at(1)->account()->setAvatar(solidImage(Qt::green));
        UserModel *model = freshModel();
        // avatarById() takes an account id, while the functions ending in ForRow take a row. Id 1
        // exists but has no avatar, id 9 does not exist, and both give a null image.
        QCOMPARE(model->avatarById(2), AvatarJob::makeCircularAvatar(solidImage(Qt::green)));
        QVERIFY(model->avatarById(1).isNull());
        QVERIFY(model->avatarById(9).isNull());
        QVERIFY(model->avatarForRow(5).isNull());
        QCOMPARE(model->syncStatusIconForRow(0).size(), QSize(18, 18)); // the theme's icons are resources
        QVERIFY(model->syncStatusIconForRow(3).isNull());
    }

    void avatarProviderLocalIds()
    {
        auto states = addAccounts(1);
        states.at(0)->account()->setAvatar(solidImage(Qt::red));
        // Builds the user list, through which the provider finds the avatar of an account id.
        UserModel::instance();
        ImageProvider provider;

        // The requested 16 by 16 is not applied to the fallback picture, which comes out at 128 by
        // 128.
        std::unique_ptr<QQuickImageResponse> white(provider.requestImageResponse(QStringLiteral("fallbackWhite"), QSize(16, 16)));
        QImage expected(128, 128, QImage::Format_ARGB32);
        expected.fill(Qt::transparent);
        {
            // The block ends the painter before the image is read for the comparison.
            QPainter painter(&expected);
            QSvgRenderer(QStringLiteral(":/client/theme/white/user.svg")).render(&painter);
        }
        QCOMPARE(imageOf(white.get()).convertToFormat(QImage::Format_ARGB32), expected);
        // Had the resource been missing, both images could be fully transparent and still equal; a
        // white pixel inside the figure rules that out.
        QCOMPARE(expected.pixelColor(64, 44), QColor(Qt::white)); // the built-in picture was drawn

        // An account id; the lower-case fallback name is read as the id 0, which no account has.
        std::unique_ptr<QQuickImageResponse> own(provider.requestImageResponse(QStringLiteral("1"), QSize()));
        QCOMPARE(imageOf(own.get()), AvatarJob::makeCircularAvatar(solidImage(Qt::red)));
        std::unique_ptr<QQuickImageResponse> lower(provider.requestImageResponse(QStringLiteral("fallbackwhite"), QSize()));
        QVERIFY(imageOf(lower.get()).isNull());
    }

    void avatarOfAnAccountIsReadOnTheGuiThread()
    {
        auto states = addAccounts(1);
        states.at(0)->account()->setAvatar(solidImage(Qt::red));
        UserModel::instance();
        ImageProvider provider;

        // The engine asks on its image thread: the user list is not read there, the answer comes
        // once the GUI thread has looked.
        QThread imageThread;
        QObject onImageThread;
        onImageThread.moveToThread(&imageThread);
        imageThread.start();
        QQuickImageResponse *response = nullptr;
        // Starts as true so that the check below also fails if the call on the other thread did
        // not run.
        bool finishedAtOnce = true;
        // The blocking call makes it safe for the lambda to write to these locals, which are read
        // after it returns. It also keeps the GUI thread waiting, so the lookup there cannot have
        // happened while finishedAtOnce is determined.
        QMetaObject::invokeMethod(
            &onImageThread,
            [&] {
                response = provider.requestImageResponse(QStringLiteral("1"), QSize());
                finishedAtOnce = !imageOf(response).isNull();
            },
            Qt::BlockingQueuedConnection);
        QVERIFY(response);
        QVERIFY(!finishedAtOnce);
        // Waiting here runs the GUI thread's event loop, which is what lets the queued lookup take
        // place.
        QTRY_COMPARE(imageOf(response), AvatarJob::makeCircularAvatar(solidImage(Qt::red)));
        // The response was created on the image thread and belongs to it, so it is deleted there,
        // while that thread's event loop is still running.
        QMetaObject::invokeMethod(&onImageThread, [response] { delete response; },
            Qt::BlockingQueuedConnection);
        imageThread.quit();
        // A QThread must not be destroyed while it is running, so the test waits for its end
        // before the locals go out of scope.
        imageThread.wait();
    }

    void avatarsOfServerUsers_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("path"); // empty: no request
        // A requested width of 0 leads to a request for 64 pixels; a positive width is passed on,
        // as the next row shows with 200. The %1 is replaced by the display name of the registered
        // account.
        QTest::newRow("user of the account") << "user-id=alice/local-account:%1" << 0 << "/index.php/avatar/alice/64";
        QTest::newRow("requested width") << "user-id=alice/local-account:%1" << 200 << "/index.php/avatar/alice/200";
        QTest::newRow("equals sign in the user") << "user-id=a=b/local-account:%1" << 0 << "/index.php/avatar/b/64";
        QTest::newRow("unknown account") << "user-id=alice/local-account:nobody" << 0 << "";
    }
    void avatarsOfServerUsers()
    {
        QFETCH(QString, id);
        QFETCH(int, width);
        QFETCH(QString, path);
        TestServer server;
        // The server must be listening before its base URL is handed to the account.
        QVERIFY(server.listen());
        auto states = addAccounts(1, server.baseUrl());
        QImage served = solidImage(Qt::yellow, 32);
        QByteArray png;
        {
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            served.save(&buffer, "PNG");
        }
        server.setRoute("GET", QStringLiteral("/index.php/avatar/alice/64"), HttpResponse::text(200, png, "image/png"));
        server.setRoute("GET", QStringLiteral("/index.php/avatar/alice/200"), HttpResponse::text(200, png, "image/png"));
        server.setRoute("GET", QStringLiteral("/index.php/avatar/b/64"), HttpResponse::text(200, png, "image/png"));

        ImageProvider provider;
        // The expected warning has to be announced before the request that causes it. Qt Test also
        // fails the test if the message does not come.
        if (path.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, "Invalid account: \"nobody\"");
        std::unique_ptr<QQuickImageResponse> response(
            provider.requestImageResponse(id.arg(states.at(0)->account()->displayName()), QSize(width, width)));
        if (path.isEmpty()) {
            QVERIFY(imageOf(response.get()).isNull());
            // An unknown account ends without a picture and without any request to the server.
            QVERIFY(server.requests().isEmpty());
            return;
        }
        // The spy can be set up after the request because the reply is delivered by the event
        // loop, which does not run until the wait below.
        QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
        QVERIFY(finished.wait(10000));
        QCOMPARE(server.requests().last().path, path);
        // PNG is lossless, so the served pixels come back unchanged and can be compared exactly
        // once they are in the same format and cropped to a circle.
        QCOMPARE(imageOf(response.get()), AvatarJob::makeCircularAvatar(served.convertToFormat(QImage::Format_ARGB32)));
    }

    void avatarResponseEndsWhenTheServerDoesNotAnswer()
    {
        TestServer server;
        QVERIFY(server.listen());
        auto states = addAccounts(1, server.baseUrl());
        server.setRoute("GET", QStringLiteral("/index.php/avatar/alice/64"), HttpResponse::hang());
        // The timeout is shared by all responses, so the guard below restores the default even if
        // a check fails; otherwise later tests would give up after 100 ms.
        ImageProvider::setResponseTimeoutForTesting(std::chrono::milliseconds(100));
        const auto restore = qScopeGuard([] { ImageProvider::setResponseTimeoutForTesting(ImageProvider::defaultResponseTimeout); });

        ImageProvider provider;
        std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(
            QStringLiteral("user-id=alice/local-account:") + states.at(0)->account()->displayName(), QSize()));
        QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
        // The wait of 10 s is an upper bound; the response has to report its end by itself, and
        // without a picture, although the server keeps the connection open.
        QVERIFY(finished.wait(10000));
        QVERIFY(imageOf(response.get()).isNull());
        // Leaves time for a second finished signal, for example from the request being ended after
        // the timeout; the engine must be told once.
        QTest::qWait(50);
        QCOMPARE(finished.count(), 1);
    }
};

VYN_TEST_CLASS(TestUserModel)
#include "testusermodel.moc"
