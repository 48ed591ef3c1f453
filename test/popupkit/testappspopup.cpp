/*
 * Checks the apps submenu and its icon cache against a local HTTP server. A typical test hands
 * accountWithApps() a list of apps, which the server returns to a newly registered account, then
 * fills a popup for that account's index and reads the result back through rows(). The
 * process-wide icon cache and the server's request log live on from test to test. Request counts
 * are therefore compared with an earlier value, or are exact only for paths that no earlier test
 * has fetched, so the order of the tests matters.
 */
#include "folderfixture.h"
#include "testregistry.h"

#include "hvaccountactionspopup.h"
#include "hvactionrow.h"
#include "hvappiconcache.h"
#include "hvappspopup.h"
#include "hvnotificationactionspopup.h"
#include "hvtraypopup.h"
#include "platform/popupkit/imageview.h"
#include "platform/popupkit/label.h"
#include "systray.h"
#include "tray/trayaccountappsmodel.h"
#include "traypopupviewutils.h"

#include <QBuffer>
#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Mac;
using namespace Vyn::Test;

namespace {

// The route that fetchNavigationApps() is answered from.
const auto appsPopupAppsPath = QStringLiteral("/ocs/v2.php/core/navigation/apps");

// Encodes a single-colour image as PNG in memory; the buffer writes straight into bytes, so the
// result is complete once save() returns.
QByteArray appsPopupPng(const QColor &colour)
{
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QImage appsPopupImage(const QColor &colour)
{
    QImage image(18, 18, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

/// Records the links handed to the desktop instead of opening a browser.
class AppsPopupUrlRecorder : public QObject
{
    Q_OBJECT
public:
    // Emptied by init() before each test function.
    QList<QUrl> urls;
public Q_SLOTS:
    // Called by name through QDesktopServices::setUrlHandler(), so it must remain a slot named
    // "open" that takes a QUrl.
    void open(const QUrl &url) { urls.append(url); }
};

// What a popup row showed when rows() ran. A later download does not update it, so tests call
// rows() again. The row pointer belongs to the popup and must not be used after a refill, which
// deletes the old rows.
struct AppsPopupRow
{
    QString title;
    HVActionRow *row = nullptr;
    PopupKit::Image icon;
};

} // namespace

/// The apps submenu: its rows, their icons from local files, the cache and the server, and
/// the process-wide icon cache itself.
class TestAppsPopup : public QObject
{
    Q_OBJECT

    TestServer _server;
    // Read by the server route at the time of each request, so it has to be set before an account
    // fetches its apps.
    QJsonArray _apps;
    // The one account registered at a time; the next accountWithApps() or cleanupTestCase()
    // removes it.
    ScriptedAccountState *_state = nullptr;
    int _accountCounter = 0;
    AppsPopupUrlRecorder _recorder;

    QString iconUrl(const QString &path) const { return _server.url(path).toString(); }

    // One entry in the form the server lists apps. The id "files" gives the name "FILES" and a
    // link ending in /apps/files/, which is what the tests compare with.
    static QJsonObject app(const QString &id, const QString &icon)
    {
        return QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("name"), id.toUpper()},
            {QStringLiteral("href"), QStringLiteral("https://cloud.example/apps/%1/").arg(id)}, {QStringLiteral("icon"), icon}};
    }

    /// Registers a new account (a new account id, so none of its icons is cached yet) and
    /// gives it @p apps from the server; its index in the account list.
    int accountWithApps(const QJsonArray &apps)
    {
        if (_state)
            AccountManager::instance()->removeAccountState(_state);
        _apps = apps;
        _state = registerAccount(QStringLiteral("apps-popup-%1").arg(++_accountCounter), _server.baseUrl());
        // The spy exists before the fetch starts, so the signal cannot be missed.
        QSignalSpy fetched(_state, &AccountState::hasFetchedNavigationApps);
        _state->fetchNavigationApps();
        // A timeout is reported as -1, an index that no account has.
        if (!fetched.wait(10000))
            return -1;
        return int(AccountManager::instance()->accounts().indexOf(AccountStatePtr(_state)));
    }

    // Finds the rows by type and their parts by the object names "title" and "icon". The tests
    // rely on findChildren() listing the rows in the order the apps were given. A missing label or
    // icon yields an empty title or a null image rather than a crash.
    static QList<AppsPopupRow> rows(const HVAppsPopup &popup)
    {
        QList<AppsPopupRow> result;
        const auto actionRows = popup.findChildren<HVActionRow *>();
        for (HVActionRow *row : actionRows) {
            const auto *label = row->findChild<PopupKit::Label *>(QStringLiteral("title"));
            const auto *icon = row->findChild<PopupKit::ImageView *>(QStringLiteral("icon"));
            result.append({label ? label->text() : QString(), row, icon ? icon->image() : PopupKit::Image()});
        }
        return result;
    }

    static bool showsFallback(const AppsPopupRow &row) { return row.icon.symbolName() == QStringLiteral("app"); }
    // Tells a picture made of pixels from a symbol: it has no symbol name but at least one
    // representation. Icons read from a local file pass as well.
    static bool showsDownloaded(const AppsPopupRow &row)
    {
        return !row.icon.isNull() && row.icon.symbolName().isEmpty() && !row.icon.representations().isEmpty() && row.icon.isTemplate();
    }

    // Counts over the whole run, as the log is not cleared between tests.
    qsizetype iconRequests(const QString &path) const { return _server.requests("GET", path).size(); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_server.listen());
        // Captures this rather than a copy of the list, so one route serves whatever _apps holds
        // at the time of the request.
        _server.setRoute("GET", appsPopupAppsPath, [this](const HttpRequest &) {
            return TestServer::ocsResponse(200, QStringLiteral("OK"), _apps);
        });
        _server.setRoute("GET", QStringLiteral("/icons/red.png"), HttpResponse::text(200, appsPopupPng(Qt::red), "image/png"));
        _server.setRoute("GET", QStringLiteral("/icons/blue.png"), HttpResponse::text(200, appsPopupPng(Qt::blue), "image/png"));
        // The two ways a download can fail: this one by its status, and the next by a body that is
        // no image despite status 200 and an image content type.
        _server.setRoute("GET", QStringLiteral("/icons/missing.png"), HttpResponse::text(404, "no such icon"));
        _server.setRoute("GET", QStringLiteral("/icons/garbage.png"), HttpResponse::text(200, "not an image", "image/png"));
        // The handler is global to the process. It takes every https link, which includes all the
        // href values made by app().
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &_recorder, "open");
    }

    // Unregisters the recorder before it is destroyed together with this object.
    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        if (_state)
            AccountManager::instance()->removeAccountState(_state);
    }

    void init() { _recorder.urls.clear(); }

    /// Remote icons show the "app" symbol, then the downloaded icon as a template image; a URL
    /// shared by two apps is downloaded once, and the next fill needs no download.
    void remoteIconsAreDownloadedOnceAndCached()
    {
        const int index = accountWithApps({app(QStringLiteral("files"), iconUrl(QStringLiteral("/icons/red.png"))),
            app(QStringLiteral("photos"), iconUrl(QStringLiteral("/icons/red.png"))),
            app(QStringLiteral("talk"), iconUrl(QStringLiteral("/icons/blue.png")))});
        QVERIFY(index >= 0);

        HVAppsPopup popup;
        QVERIFY(!popup.canBecomeKeyWindow());
        popup.populateForUserIndex(index, nullptr);
        // Read before the event loop runs again, so no download can have finished and every row
        // must still show the symbol.
        auto shown = rows(popup);
        QCOMPARE(shown.size(), 3);
        QCOMPARE(shown.at(0).title, QStringLiteral("FILES"));
        QCOMPARE(shown.at(2).title, QStringLiteral("TALK"));
        for (const auto &row : shown)
            QVERIFY(showsFallback(row));
        QCOMPARE(popup.frame().size.width, HVAppsPopup::width);
        // Two spacers of 8 points around three rows of 26.
        QCOMPARE(popup.frame().size.height, 8.0 + 3 * 26.0 + 8.0);
        // Three apps but two different URLs, since files and photos share red.png.
        QCOMPARE(HVAppIconCache::instance()->downloadsRunning(), 2);

        // Calls rows() afresh on each try, because the icons arrive while QTRY_VERIFY runs the
        // event loop.
        QTRY_VERIFY(showsDownloaded(rows(popup).at(0)) && showsDownloaded(rows(popup).at(1)) && showsDownloaded(rows(popup).at(2)));
        QCOMPARE(iconRequests(QStringLiteral("/icons/red.png")), 1);
        QCOMPARE(iconRequests(QStringLiteral("/icons/blue.png")), 1);
        // Only the opacity at the centre is checked, not the colour, as the icon is now a
        // template.
        const QImage red = rows(popup).at(0).icon.render(QSize(18, 18), QColor());
        QCOMPARE(red.pixelColor(9, 9).alpha(), 255);

        popup.populateForUserIndex(index, nullptr);
        shown = rows(popup);
        QCOMPARE(shown.size(), 3);
        for (const auto &row : shown)
            QVERIFY(showsDownloaded(row));
        QCOMPARE(HVAppIconCache::instance()->downloadsRunning(), 0);
        // Gives a stray request time to reach the server before the count is checked again.
        QTest::qWait(50);
        QCOMPARE(iconRequests(QStringLiteral("/icons/red.png")), 1);
    }

    /// Filled again while the icons are still coming: the new rows wait for the same download
    /// and get the icon; the rows deleted meanwhile are left alone.
    void refillWhileDownloadingJoinsTheDownload()
    {
        const int index = accountWithApps({app(QStringLiteral("deck"), iconUrl(QStringLiteral("/icons/blue.png")))});
        // The previous test already fetched blue.png for another account, so only the increase can
        // be checked.
        const qsizetype before = iconRequests(QStringLiteral("/icons/blue.png"));
        HVAppsPopup popup;
        popup.populateForUserIndex(index, nullptr);
        popup.populateForUserIndex(index, nullptr);
        // Two fills, one download: the second fill did not start its own.
        QCOMPARE(HVAppIconCache::instance()->downloadsRunning(), 1);
        QTRY_VERIFY(showsDownloaded(rows(popup).at(0)));
        QCOMPARE(iconRequests(QStringLiteral("/icons/blue.png")), before + 1);
    }

    /// Icons that cannot be had keep the symbol and are not cached, so the next fill tries again;
    /// icons that need no download never touch the network.
    void iconsThatCannotBeDownloaded()
    {
        QTemporaryDir dir;
        const QString localIcon = dir.filePath(QStringLiteral("local.png"));
        QVERIFY(appsPopupImage(Qt::green).save(localIcon));
        // One app for each case: a 404, a body that cannot be decoded, a URL without a scheme and
        // a local file. Only the first two lead to a request.
        const int index = accountWithApps({app(QStringLiteral("missing"), iconUrl(QStringLiteral("/icons/missing.png"))),
            app(QStringLiteral("garbage"), iconUrl(QStringLiteral("/icons/garbage.png"))),
            app(QStringLiteral("noscheme"), QStringLiteral("icons/red.png")),
            app(QStringLiteral("local"), QUrl::fromLocalFile(localIcon).toString())});
        // Taken after the account is set up, so the request for the app list is not counted.
        const qsizetype requestsBefore = _server.requests().size();

        HVAppsPopup popup;
        popup.populateForUserIndex(index, nullptr);
        QCOMPARE(HVAppIconCache::instance()->downloadsRunning(), 2);
        // Waiting for the counter is necessary: a failed icon looks the same as one still being
        // downloaded.
        QTRY_COMPARE(HVAppIconCache::instance()->downloadsRunning(), 0);
        auto shown = rows(popup);
        QCOMPARE(shown.size(), 4);
        QVERIFY(showsFallback(shown.at(0)));
        QVERIFY(showsFallback(shown.at(1)));
        QVERIFY(showsFallback(shown.at(2)));
        QVERIFY(showsDownloaded(shown.at(3))); // read from the file, drawn as template
        // The total over all paths rises by 2, which shows that the other two apps sent nothing.
        QCOMPARE(_server.requests().size(), requestsBefore + 2);

        popup.populateForUserIndex(index, nullptr);
        QCOMPARE(HVAppIconCache::instance()->downloadsRunning(), 2);
        QTRY_COMPARE(HVAppIconCache::instance()->downloadsRunning(), 0);
        // One request per fill. The exact number works because no other test asks for this path.
        QCOMPARE(iconRequests(QStringLiteral("/icons/missing.png")), 2);
    }

    // Qt Test finds this table by the _data suffix and runs the test below once per row.
    void indexWithoutAccountIsEmpty_data()
    {
        QTest::addColumn<int>("index");
        QTest::newRow("negative") << -1;
        QTest::newRow("past the end") << 1000;
    }
    void indexWithoutAccountIsEmpty()
    {
        QFETCH(int, index);
        HVAppsPopup popup;
        popup.populateForUserIndex(index, nullptr);
        QVERIFY(rows(popup).isEmpty());
        // Just the two spacers of 8, with no rows between them.
        QCOMPARE(popup.frame().size.height, 16.0);
    }

    /// A click closes the tray popup and opens the app's page.
    void clickClosesThePopupsAndOpensTheApp()
    {
        // Apps without an icon URL start no download, so this test depends on neither the cache
        // nor the icon routes.
        const int index = accountWithApps({app(QStringLiteral("files"), QString()), app(QStringLiteral("talk"), QString())});
        HVTrayPopup owner;
        // The owner is shown and the tray marked as open first; otherwise the two checks at the
        // end would pass without the click doing anything.
        owner.orderFront();
        Systray::instance()->setIsOpen(true);
        HVAppsPopup popup;
        popup.populateForUserIndex(index, &owner);
        const auto shown = rows(popup);
        QCOMPARE(shown.size(), 2);
        QVERIFY(showsFallback(shown.at(1)));
        QCOMPARE(HVAppIconCache::instance()->downloadsRunning(), 0);

        popup.show();
        QVERIFY(QTest::qWaitForWindowExposed(&popup));
        // The checks follow without waiting, so the click must have opened the link and closed the
        // tray popup by the time mouseClick() returns.
        QTest::mouseClick(shown.at(1).row, Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(_recorder.urls, QList<QUrl>{QUrl(QStringLiteral("https://cloud.example/apps/talk/"))});
        QVERIFY(!owner.isVisible());
        QVERIFY(!Systray::instance()->isOpen());
    }

    /// The account's side panel opens the apps beside the row, one submenu at a time.
    void sidePanelOpensTheApps()
    {
        const int index = accountWithApps({app(QStringLiteral("files"), QString()), app(QStringLiteral("talk"), QString())});
        HVAccountActionsPopup side;
        side.orderFront();
        // The row only serves as an anchor. Its callback is empty, and the test calls the show
        // functions directly.
        auto *row = new HVActionRow(QStringLiteral("Apps"), HVAccountActionsPopup::width, true, [] { });
        TrayPopupViewUtils::addOwnedArrangedSubview(side.stack(), row);

        side.showAppsPopupFromRow(row, index);
        // The same pointer is used to the end of the test: the submenu is hidden and shown again,
        // not created anew.
        HVAppsPopup *apps = side.appsPopup();
        QVERIFY(apps);
        QVERIFY(apps->isVisible());
        QCOMPARE(rows(*apps).size(), 2);
        QCOMPARE(side.activeSubmenuRow(), row);

        // Opening the other submenu from the same row must hide the apps, and further down the
        // reverse is checked.
        side.showNotificationActionsPopupFromRow(row, index, 0, {QVariantMap{{QStringLiteral("label"), QStringLiteral("Reply")},
                                                                     {QStringLiteral("actionIndex"), 0}}});
        QVERIFY(!apps->isVisible());
        QVERIFY(side.notificationActionsPopup()->isVisible());

        side.showAppsPopupFromRow(row, index);
        QVERIFY(apps->isVisible());
        QVERIFY(!side.notificationActionsPopup()->isVisible());
        // Closing the side panel has to take its open submenu along.
        side.orderOut();
        QVERIFY(!apps->isVisible());
    }

    // Uses its own cache with room for two, so the evictions can be followed by hand: after a and
    // b are inserted and a is read, adding c pushes out b.
    void cacheKeepsTheMostRecentlyUsed()
    {
        HVAppIconCache cache(2);
        cache.insert(QStringLiteral("a"), appsPopupImage(Qt::red));
        cache.insert(QStringLiteral("b"), appsPopupImage(Qt::green));
        QVERIFY(!cache.image(QStringLiteral("a")).isNull()); // a is now newer than b
        cache.insert(QStringLiteral("c"), appsPopupImage(Qt::blue));
        QCOMPARE(cache.size(), 2);
        QVERIFY(cache.contains(QStringLiteral("a")));
        QVERIFY(!cache.contains(QStringLiteral("b")));
        QVERIFY(cache.contains(QStringLiteral("c")));

        // Replacing an entry neither grows the cache nor evicts another.
        cache.insert(QStringLiteral("c"), appsPopupImage(Qt::yellow));
        QCOMPARE(cache.size(), 2);
        QCOMPARE(cache.image(QStringLiteral("c")).pixelColor(0, 0), QColor(Qt::yellow));
        QVERIFY(cache.contains(QStringLiteral("a")));

        // An empty key and a null image are both refused, so the size stays at 2. The lookup of d
        // then returns a null image, the sign of a miss.
        cache.insert(QString(), appsPopupImage(Qt::red));
        cache.insert(QStringLiteral("d"), QImage());
        QCOMPARE(cache.size(), 2);
        QVERIFY(cache.image(QStringLiteral("d")).isNull());
    }

    // Inserts five more entries than fit. With a capacity of 10, keys 0 to 14 go in, 0 must be
    // gone and 14 must be there. This also pushes out icons cached by earlier tests, which
    // disturbs nothing because it runs last.
    void processCacheIsBounded()
    {
        HVAppIconCache *cache = HVAppIconCache::instance();
        for (int i = 0; i < cache->capacity() + 5; ++i)
            cache->insert(QStringLiteral("bound:%1").arg(i), appsPopupImage(Qt::red));
        QCOMPARE(cache->size(), cache->capacity());
        QVERIFY(!cache->contains(QStringLiteral("bound:0")));
        QVERIFY(cache->contains(QStringLiteral("bound:%1").arg(cache->capacity() + 4)));
    }
};

// The moc output is included after this line because classes with Q_OBJECT are defined in this
// .cpp file, and the generated code needs their full definitions.
VYN_TEST_CLASS(TestAppsPopup)
#include "testappspopup.moc"
