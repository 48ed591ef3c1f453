/*
 * Fills the profile menu from hovercards served by a local server and checks its entries, their
 * icons and the links they open. Creating a menu starts the request, so each case sets its route
 * first and then waits for a signal of the menu's connector. A triggered entry goes through the
 * desktop services, where a recorder registered for https catches the link. The server is new in
 * each case, while the recorder lives as long as the test class and is emptied in between.
 */
#include "serveraccount.h"
#include "testregistry.h"

#include "tray/profilepagemenu.h"

#include <QBuffer>
#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

// The last path segment is the user id, so the menus below have to be made for bob to reach this
// route.
const auto profileMenuHovercardPath = QStringLiteral("/ocs/v2.php/hovercard/v1/bob");

// Encodes a small image in memory, so the icon request gets real PNG bytes and the test needs no
// image file on disk.
QByteArray profileMenuPng()
{
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::green);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

/// Records the links handed to the desktop instead of opening a browser.
class ProfileMenuUrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url); }
};

QStringList profileMenuTitles(ProfilePageMenu &menu)
{
    // The texts keep the order of the menu's actions, so comparing the list checks the order as
    // well as the titles.
    QStringList titles;
    const auto actions = menu.menu()->actions();
    for (const QAction *action : actions)
        titles.append(action->text());
    return titles;
}

} // namespace

/// The profile menu of a server user, filled from the user's hovercard on the test server.
class TestProfilePageMenu : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerAccount> _fixture;
    ProfileMenuUrlRecorder _recorder;

    void serveHovercard(const QJsonArray &actions)
    {
        // Setting the route again replaces the earlier answer, which lets a case change the
        // hovercard between two fetches.
        _fixture->server.setRoute("GET", profileMenuHovercardPath,
            TestServer::ocsResponse(200, QStringLiteral("OK"), QJsonObject{{QStringLiteral("userId"), QStringLiteral("bob")},
                                                                   {QStringLiteral("actions"), actions}}));
    }

    static QJsonObject action(const QString &title, const QString &icon, const QString &link)
    {
        // An empty icon text stands for an entry without an icon.
        return QJsonObject{{QStringLiteral("title"), title}, {QStringLiteral("icon"), icon}, {QStringLiteral("hyperlink"), link}};
    }

private Q_SLOTS:
    // The handler is process-wide and names its slot by text, so the recorder must be a QObject
    // with a slot called open that takes a URL. It is removed again after the last case, before
    // the recorder is destroyed.
    void initTestCase() { QDesktopServices::setUrlHandler(QStringLiteral("https"), &_recorder, "open"); }
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }

    void init()
    {
        _fixture = std::make_unique<ServerAccount>();
        QVERIFY(_fixture->start());
        _fixture->server.setRoute("GET", QStringLiteral("/icons/profile.png"), HttpResponse::text(200, profileMenuPng(), "image/png"));
        _recorder.urls.clear();
    }

    void cleanup() { _fixture.reset(); }

    void entriesFollowTheHovercard()
    {
        // Only the middle entry has an icon. An icon put on the wrong entry would therefore show
        // up at index 0.
        serveHovercard({action(QStringLiteral("Email"), QString(), QStringLiteral("https://cloud.example/mail/bob")),
            action(QStringLiteral("Profile"), _fixture->server.url(QStringLiteral("/icons/profile.png")).toString(),
                QStringLiteral("https://cloud.example/u/bob")),
            action(QStringLiteral("Talk"), QString(), QStringLiteral("https://cloud.example/call/bob"))});

        ProfilePageMenu menu(_fixture->account, QStringLiteral("bob"));
        QVERIFY(menu.menu()->actions().isEmpty()); // nothing before the server answers
        // The spies come after the constructor but before the event loop runs again. The answer
        // needs that loop, so no signal can be missed.
        QSignalSpy fetched(menu.profileConnector(), &OcsProfileConnector::hovercardFetched);
        QSignalSpy iconLoaded(menu.profileConnector(), &OcsProfileConnector::iconLoaded);
        QVERIFY(fetched.wait(5000));
        QCOMPARE(profileMenuTitles(menu), (QStringList{QStringLiteral("Email"), QStringLiteral("Profile"), QStringLiteral("Talk")}));
        // The entries are there as soon as the hovercard is, without waiting for the icon
        // download.
        QVERIFY(menu.menu()->actions().at(1)->icon().isNull());

        // The icon arrives later and goes to its own entry only.
        QVERIFY(iconLoaded.wait(5000));
        QVERIFY(!menu.menu()->actions().at(1)->icon().isNull());
        QVERIFY(menu.menu()->actions().at(0)->icon().isNull());

        menu.menu()->actions().at(1)->trigger();
        QCOMPARE(_recorder.urls, QList<QUrl>{QUrl(QStringLiteral("https://cloud.example/u/bob"))});

        // An icon notice for an entry the menu does not have changes nothing.
        Q_EMIT menu.profileConnector()->iconLoaded(5);
        QCOMPARE(menu.menu()->actions().size(), 3);
    }

    void aNewHovercardReplacesTheEntries()
    {
        serveHovercard({action(QStringLiteral("Email"), QString(), QStringLiteral("https://cloud.example/mail/bob")),
            action(QStringLiteral("Profile"), QString(), QStringLiteral("https://cloud.example/u/bob"))});
        ProfilePageMenu menu(_fixture->account, QStringLiteral("bob"));
        QTRY_COMPARE(menu.menu()->actions().size(), 2);
        // A QPointer turns null when its object is destroyed, which tells a deleted action from
        // one merely taken out of the menu.
        QPointer<QAction> old = menu.menu()->actions().at(0);

        serveHovercard({action(QStringLiteral("Status"), QString(), QStringLiteral("https://cloud.example/status/bob"))});
        // Made after the first hovercard has arrived, so the wait below can only be ended by the
        // second one.
        QSignalSpy fetched(menu.profileConnector(), &OcsProfileConnector::hovercardFetched);
        menu.profileConnector()->fetchHovercard(QStringLiteral("bob"));
        QVERIFY(fetched.wait(5000));
        QCOMPARE(profileMenuTitles(menu), QStringList{QStringLiteral("Status")});
        QVERIFY(old.isNull()); // the old entries are gone, not only hidden
        menu.menu()->actions().at(0)->trigger();
        // Exactly one link: the new entry opens its own, and the replaced ones have left no
        // connection behind that opens theirs.
        QCOMPARE(_recorder.urls, QList<QUrl>{QUrl(QStringLiteral("https://cloud.example/status/bob"))});
    }

    void noAnswerLeavesTheMenuEmpty()
    {
        _fixture->server.setRoute("GET", profileMenuHovercardPath, HttpResponse::text(500, "broken"));
        ProfilePageMenu menu(_fixture->account, QStringLiteral("bob"));
        QSignalSpy failed(menu.profileConnector(), &OcsProfileConnector::error);
        QVERIFY(failed.wait(5000));
        QVERIFY(menu.menu()->actions().isEmpty());

        // Shown empty, it still closes and returns.
        QTimer::singleShot(0, menu.menu(), &QMenu::close);
        menu.exec(QPoint(10, 10));
        QVERIFY(!menu.menu()->isVisible());
    }
};

VYN_TEST_CLASS(TestProfilePageMenu)
#include "testprofilepagemenu.moc"
