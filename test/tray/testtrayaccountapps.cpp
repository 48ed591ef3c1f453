/*
 * Drives the model behind the tray's apps list against a local test server. The data goes from
 * _apps through the server's reply into the account state when refetch() runs, and from there into
 * the model when setUserId() is called; without that call the model keeps its old rows. Accounts,
 * server and link handler are set up once and shared, while the app list, the model and its tester
 * are renewed for each test. Signal spies then check how the model announces a change, not just
 * what it holds at the end.
 */
#include "folderfixture.h"
#include "testregistry.h"

#include "accountapp.h"
#include "tray/trayaccountappsmodel.h"

#include <QAbstractItemModelTester>
#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

const auto trayAppsPath = QStringLiteral("/ocs/v2.php/core/navigation/apps");

QJsonObject trayAppsEntry(const QString &id, const QString &name)
{
    return QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("name"), name},
        {QStringLiteral("href"), QStringLiteral("https://cloud.example/apps/%1/").arg(id)},
        {QStringLiteral("icon"), QStringLiteral("https://cloud.example/apps/%1/img/app.svg").arg(id)}};
}

/// Records the links handed to the desktop instead of opening a browser.
class TrayAppsUrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    // Has to be a slot that takes a QUrl, because QDesktopServices calls the handler by its name.
    void open(const QUrl &url) { urls.append(url); }
};

/// Reaches the model's index factory, for rows the model itself never hands out.
class TrayAppsModelProbe : public TrayAccountAppsModel
{
public:
    using TrayAccountAppsModel::createIndex;
};

} // namespace

/// The server apps of an account, as the tray's apps list reads them.
class TestTrayAccountApps : public QObject
{
    Q_OBJECT

    TestServer _server;
    // What the server answers with. A change reaches the account only with the next refetch().
    QJsonArray _apps;
    ScriptedAccountState *_withApps = nullptr;
    // On the same server as the other account, but no test calls refetch() for it, which leaves
    // its list empty.
    ScriptedAccountState *_withoutApps = nullptr;
    std::unique_ptr<TrayAppsModelProbe> _model;
    // Watches _model, so it is declared after it and goes first, here as in cleanup().
    std::unique_ptr<QAbstractItemModelTester> _tester;
    TrayAppsUrlRecorder _recorder;

    // The model's user id is a position in the account manager's list. It is looked up for each
    // use, as positions shift when accounts are removed; an unknown state gives -1, which the
    // model treats as no account.
    static int indexOf(AccountState *state)
    {
        const auto accounts = AccountManager::instance()->accounts();
        for (int i = 0; i < accounts.size(); ++i) {
            if (accounts.at(i).data() == state)
                return i;
        }
        return -1;
    }

    /// Makes the account fetch its apps from the server again and waits for the new list.
    [[nodiscard]] bool refetch(AccountState *state)
    {
        // Set up before the request, so the signal can't be missed.
        QSignalSpy fetched(state, &AccountState::hasFetchedNavigationApps);
        state->fetchNavigationApps();
        // Counts only a signal that arrives while it waits, up to ten seconds. On a timeout it
        // gives false, which the callers pass to QVERIFY.
        return fetched.wait(10000);
    }

    // Reads through index() and data() as a view does, so the result also shows the order of the
    // rows.
    static QStringList names(const QAbstractItemModel &model)
    {
        QStringList result;
        for (int row = 0; row < model.rowCount(); ++row)
            result.append(model.index(row, 0).data(TrayAccountAppsModel::NameRole).toString());
        return result;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_server.listen());
        // Each request gets a fresh ETag, so every fetch replaces the account's app objects.
        _server.setRoute("GET", trayAppsPath, [this](const HttpRequest &) {
            // Reads _apps when the request comes in, not when the route is set, so a test can
            // change the list in between.
            return TestServer::ocsResponse(200, QStringLiteral("OK"), _apps);
        });
        _withApps = registerAccount(QStringLiteral("apps"), _server.baseUrl());
        _withoutApps = registerAccount(QStringLiteral("no-apps"), _server.baseUrl());
        // Holds for the whole process and for https links only; other schemes don't reach the
        // recorder.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &_recorder, "open");
    }

    void cleanupTestCase()
    {
        // The recorder dies with this object, so the desktop services must not keep a pointer to
        // it.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        AccountManager::instance()->removeAccountState(_withApps);
        AccountManager::instance()->removeAccountState(_withoutApps);
    }

    void init()
    {
        _apps = QJsonArray{trayAppsEntry(QStringLiteral("files"), QStringLiteral("Files")),
            trayAppsEntry(QStringLiteral("activity"), QStringLiteral("Activity")),
            trayAppsEntry(QStringLiteral("talk"), QStringLiteral("Talk"))};
        // Comes before the model is made, so the account already has the three default apps when a
        // test first calls setUserId().
        QVERIFY(refetch(_withApps));
        _model = std::make_unique<TrayAppsModelProbe>();
        // Checks the model's signals and indexes during each change and reports a broken rule as a
        // test failure.
        _tester = std::make_unique<QAbstractItemModelTester>(_model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        _recorder.urls.clear();
    }

    void cleanup()
    {
        // The tester goes before the model it watches.
        _tester.reset();
        _model.reset();
    }

    void showsTheServersAppsInOrder()
    {
        QSignalSpy count(_model.get(), &TrayAccountAppsModel::countChanged);
        _model->setUserId(indexOf(_withApps));
        // One signal for the step from 0 to 3, not one for each app.
        QCOMPARE(count.size(), 1);
        QCOMPARE(_model->property("count").toInt(), 3);
        QCOMPARE(names(*_model), (QStringList{QStringLiteral("Files"), QStringLiteral("Activity"), QStringLiteral("Talk")}));

        const QModelIndex second = _model->index(1, 0);
        QCOMPARE(second.data(TrayAccountAppsModel::UrlRole), QVariant(QUrl(QStringLiteral("https://cloud.example/apps/activity/"))));
        const QVariant icon = second.data(TrayAccountAppsModel::IconUrlRole);
        // The link is a QUrl but the icon a string. The type is checked apart because toString()
        // would turn a QUrl into the same text.
        QCOMPARE(icon.metaType(), QMetaType::fromType<QString>());
        QCOMPARE(icon.toString(), QStringLiteral("https://cloud.example/apps/activity/img/app.svg"));

        // What QML sees: exactly the three names, none of the standard roles.
        const auto roles = _model->roleNames();
        QCOMPARE(roles.size(), 3);
        // Qt::UserRole is 256, so the model's own roles start one above it. The literal numbers
        // pin them down.
        QCOMPARE(roles.value(257), QByteArray("appName"));
        QCOMPARE(roles.value(258), QByteArray("appUrl"));
        QCOMPARE(roles.value(259), QByteArray("appIconUrl"));
    }

    void outsideRowsAndRolesAreEmpty()
    {
        _model->setUserId(indexOf(_withApps));
        // One past the last role.
        QVERIFY(!_model->index(0, 0).data(TrayAccountAppsModel::IconUrlRole + 1).isValid());
        QVERIFY(!_model->index(0, 0).data(Qt::DisplayRole).isValid());
        // The valid rows are 0 to 2. index() would give an invalid index for row 3 or -1, so the
        // probe's createIndex() is used to bring such rows to data().
        QVERIFY(!_model->data(_model->createIndex(3, 0), TrayAccountAppsModel::NameRole).isValid());
        QVERIFY(!_model->data(_model->createIndex(-1, 0), TrayAccountAppsModel::NameRole).isValid());
        // A row of a flat list has no children; any other answer would make it look like a tree.
        QCOMPARE(_model->rowCount(_model->index(0, 0)), 0);
    }

    void sameAppsSendNoNotification()
    {
        _model->setUserId(indexOf(_withApps));
        QSignalSpy removed(_model.get(), &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(_model.get(), &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(_model.get(), &QAbstractItemModel::modelReset);
        QSignalSpy count(_model.get(), &TrayAccountAppsModel::countChanged);
        _model->setUserId(indexOf(_withApps));
        // Sizes can't be negative, so a sum of 0 means that each of the four signals stayed
        // silent.
        QCOMPARE(removed.size() + inserted.size() + reset.size() + count.size(), 0);
    }

    /// A new reply gives new app objects: the rows are replaced even when the count stays.
    void newListFromTheServerReplacesTheRows()
    {
        _model->setUserId(indexOf(_withApps));
        _apps = QJsonArray{trayAppsEntry(QStringLiteral("mail"), QStringLiteral("Mail")),
            trayAppsEntry(QStringLiteral("files"), QStringLiteral("Files")),
            trayAppsEntry(QStringLiteral("deck"), QStringLiteral("Deck"))};
        QVERIFY(refetch(_withApps));

        // Not watched: the old rows stay until the popup asks again.
        QCOMPARE(names(*_model).constFirst(), QStringLiteral("Files"));

        QSignalSpy removed(_model.get(), &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(_model.get(), &QAbstractItemModel::rowsInserted);
        QSignalSpy count(_model.get(), &TrayAccountAppsModel::countChanged);
        _model->setUserId(indexOf(_withApps));
        QCOMPARE(removed.size(), 1);
        // The signal's arguments are parent, first and last: rows 0 to 2 leave in one step, and
        // then rows up to 2 come in.
        QCOMPARE(removed.constFirst().at(1).toInt(), 0);
        QCOMPARE(removed.constFirst().at(2).toInt(), 2);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted.constFirst().at(2).toInt(), 2);
        // The list has three apps before and after, so no change of count is sent although all
        // rows were replaced.
        QCOMPARE(count.size(), 0);
        QCOMPARE(names(*_model), (QStringList{QStringLiteral("Mail"), QStringLiteral("Files"), QStringLiteral("Deck")}));
    }

    void accountsWithoutApps_data()
    {
        QTest::addColumn<int>("userId");
        QTest::newRow("account without apps") << -2; // replaced by the account's index below
        // The size is the first index past the end. Data functions run after initTestCase(), so
        // both accounts are already counted.
        QTest::newRow("past the last account") << int(AccountManager::instance()->accounts().size());
        QTest::newRow("negative") << -1;
    }
    void accountsWithoutApps()
    {
        QFETCH(int, userId);
        if (userId == -2)
            userId = indexOf(_withoutApps);
        // Starts from a filled model, so that the step from 3 rows to 0 can be seen as one change
        // of count without an insertion.
        _model->setUserId(indexOf(_withApps));
        QSignalSpy inserted(_model.get(), &QAbstractItemModel::rowsInserted);
        QSignalSpy count(_model.get(), &TrayAccountAppsModel::countChanged);
        _model->setUserId(userId);
        QCOMPARE(_model->rowCount(), 0);
        // The id is kept as given, even where no account has that index.
        QCOMPARE(_model->userId(), userId);
        QCOMPARE(count.size(), 1);
        QCOMPARE(inserted.size(), 0);

        // Empty stays empty without notifications.
        _model->setUserId(userId);
        QCOMPARE(count.size(), 1);
    }

    void openAppUrlOpensOnlyWebLinks()
    {
        _model->openAppUrl(QUrl(QStringLiteral("https://cloud.example/apps/talk/")));
        // Has to stand before the call that warns. The test also fails if the warning doesn't
        // come, and that is how the refusal of the file link is checked.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("scheme is not allowed")));
        _model->openAppUrl(QUrl(QStringLiteral("file:///etc/passwd")));
        QCOMPARE(_recorder.urls, QList<QUrl>{QUrl(QStringLiteral("https://cloud.example/apps/talk/"))});
    }

    void instanceIsOneForTheProcess()
    {
        QCOMPARE(TrayAccountAppsModel::instance(), TrayAccountAppsModel::instance());
        // Without a parent, no other QObject takes the shared model down with it. The other tests
        // use models of their own and leave this one alone.
        QVERIFY(!TrayAccountAppsModel::instance()->parent());
    }
};

VYN_TEST_CLASS(TestTrayAccountApps)
#include "testtrayaccountapps.moc"
