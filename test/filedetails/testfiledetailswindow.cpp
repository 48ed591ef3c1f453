/*
 * Loads the window's QML with an account state and a local path, then inspects it from outside:
 * items are found by object name, their properties read, and mouse clicks sent to the window.
 * init() prepares a locked, tagged file with one activity on the fixture before each test opens
 * the window. Tab changes are driven both by clicks and by signals emitted on the tray object.
 * cleanup() turns any QML warning collected during a test into a failure.
 */
#include "filedetailsfixture.h"
#include "quickwindowfixture.h"
#include "testregistry.h"

#include "qmltypes.h"
#include "systray.h"
#include "tray/trayimageprovider.h"

#include <QQuickItem>

using namespace Vyn;
using namespace Vyn::Test;

/// The file-details window as the tray opens it for a synced file: its header, its tabs and the
/// file's activities, against the test server, without a QML warning.
class TestFileDetailsWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<FileDetailsFixture> f;
    // Declared after the fixture so that it is destroyed first: the window uses the account state
    // that the fixture holds.
    std::unique_ptr<QuickWindowFixture> quick;
    QString path;

    // The image provider must be registered before the QML loads, because the file's icon address
    // points to it. The engine takes ownership of the provider.
    [[nodiscard]] bool open(const QString &localPath)
    {
        quick->engine->addImageProvider(QStringLiteral("tray-image-provider"), new TrayImageProvider);
        return quick->open(QUrl(QStringLiteral("qrc:/qml/src/gui/filedetails/FileDetailsWindow.qml")),
                           {{QStringLiteral("accountState"), QVariant::fromValue(f->state.data())},
                            {QStringLiteral("localPath"), localPath}});
    }

    // Index 0 is the activity tab and 1 the sharing tab.
    [[nodiscard]] int currentTab() const { return quick->item(QStringLiteral("fileDetailsSwipeView"))->property("currentIndex").toInt(); }

    // Hidden items are left out, so the size of the result is the number of texts a user can see.
    [[nodiscard]] QStringList texts(const QString &objectName) const
    {
        QStringList result;
        for (QQuickItem *item : quick->items(objectName)) {
            if (item->isVisible())
                result.append(item->property("text").toString());
        }
        return result;
    }

    // Clicks the middle of the item, converted to scene coordinates for the window. A failed check
    // in here returns from this helper only, and the calling test goes on.
    void click(const QString &objectName) const
    {
        QQuickItem *item = quick->item(objectName);
        QVERIFY(item);
        const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        QTest::mouseClick(quick->window.get(), Qt::LeftButton, Qt::NoModifier, centre);
    }

private Q_SLOTS:
    // The types have to be known to QML before the first window is loaded. Once for the whole
    // class is enough.
    void initTestCase() { QmlTypes::registerAll(); }

    void init()
    {
        f = std::make_unique<FileDetailsFixture>();
        QVERIFY(f->start());
        SyncJournalFileLockInfo lock;
        lock._locked = true;
        lock._lockOwnerDisplayName = QStringLiteral("Ann");
        // This test sets no clock for the window, so the lock starts at the real present. That is
        // why the tests compare only the beginning of the lock text.
        lock._lockTime = QDateTime::currentSecsSinceEpoch();
        lock._lockTimeout = 1800;
        path = f->addSyncedFile(QStringLiteral("Documents/report.txt"), QByteArray(3000, 'r'), lock);
        QVERIFY(!path.isEmpty());
        // Three user tags and two system tags, two more than the header has room for.
        f->server.davTree()->setTags(QStringLiteral("Documents/report.txt"),
                                     {QStringLiteral("<b>draft</b>"), QStringLiteral("q4"), QStringLiteral("finance")},
                                     {QStringLiteral("Reviewed"), QStringLiteral("Archived")});
        // The title carries markup so that the activity test can tell plain text from rendered
        // text.
        f->addFileActivity(QStringLiteral("Documents/report.txt"), QStringLiteral("<i>Ann</i> changed report.txt"));
        quick = std::make_unique<QuickWindowFixture>();
    }

    void cleanup()
    {
        // Read before the reset below, since the collected warnings belong to the window fixture.
        QVERIFY2(quick->warnings.isEmpty(), quick->warningText().constData());
        quick.reset();
        f.reset();
    }

    void headerShowsTheFileLockAndTags()
    {
        QVERIFY(open(path));
        QCOMPARE(texts(QStringLiteral("fileNameLabel")), QStringList{QStringLiteral("report.txt")});
        QVERIFY(quick->window->title().startsWith(QStringLiteral("File details of report.txt · ")));
        const QString details = texts(QStringLiteral("fileDetailsLabel")).value(0);
        // The file was written moments ago, so its age is still in seconds. A separator stands
        // between the facts on this line.
        QVERIFY2(details.contains(QStringLiteral(" · ")) && details.endsWith(QStringLiteral("second(s) ago")), qPrintable(details));
        QVERIFY(texts(QStringLiteral("fileLockLabel")).value(0).startsWith(QStringLiteral("Locked by Ann - Expires in ")));

        // Three tags as plain text, and "+2" for the two that do not fit.
        QVERIFY(QTest::qWaitFor([this] { return texts(QStringLiteral("fileTag")).size() == 3; }, 10000));
        QCOMPARE(texts(QStringLiteral("fileTag")), (QStringList{QStringLiteral("<b>draft</b>"), QStringLiteral("q4"), QStringLiteral("finance")}));
        // With plain text the tag shows its angle brackets; as rich text it would turn bold.
        QCOMPARE(quick->item(QStringLiteral("fileTag"))->property("textFormat").toInt(), int(Qt::PlainText));
        QCOMPARE(texts(QStringLiteral("overflowTag")), QStringList{QStringLiteral("+2")});
        QVERIFY(!quick->shown(QStringLiteral("closeButton")));
    }

    void activityTabListsTheFilesActivities()
    {
        QVERIFY(open(path));
        QCOMPARE(currentTab(), 0);
        const QStringList expected{QStringLiteral("<i>Ann</i> changed report.txt")};
        // Activities arrive after the window is open. The whole list is compared, so an extra row
        // would keep the wait from succeeding.
        QVERIFY(QTest::qWaitFor([&] { return texts(QStringLiteral("activityTitle")) == expected; }, 10000));
        QCOMPARE(quick->item(QStringLiteral("activityTitle"))->property("textFormat").toInt(), int(Qt::PlainText));
    }

    void tabsFollowClicksAndTheTraysRequests()
    {
        QVERIFY(open(path));
        QVERIFY(quick->shown(QStringLiteral("sharingTabButton")));
        click(QStringLiteral("sharingTabButton"));
        QCOMPARE(currentTab(), 1);
        // The button's checked state has to move with the page, not just the page itself.
        QVERIFY(quick->item(QStringLiteral("sharingTabButton"))->property("checked").toBool());
        click(QStringLiteral("activityTabButton"));
        QCOMPARE(currentTab(), 0);

        // Another file's request leaves this window alone.
        Q_EMIT Systray::instance()->showFileDetailsPage(f->localPath(QStringLiteral("Photos")), Systray::FileDetailsPage::Sharing);
        // The request goes to a shared tray object, so an open window has to compare the path with
        // its own before it reacts.
        QCOMPARE(currentTab(), 0);
        // The tab is read straight after the signal, so the window must react while the signal is
        // being emitted.
        Q_EMIT Systray::instance()->showFileDetailsPage(path, Systray::FileDetailsPage::Sharing);
        QCOMPARE(currentTab(), 1);
        Q_EMIT Systray::instance()->showFileDetailsPage(path, Systray::FileDetailsPage::Activity);
        QCOMPARE(currentTab(), 0);
    }

    void withoutSharingThereIsNoSharingTab()
    {
        // Set before the window opens, so that it is built without sharing from the start.
        f->account->setCapabilities({{QStringLiteral("files_sharing"), QVariantMap{{QStringLiteral("api_enabled"), false}}}});
        QVERIFY(open(path));
        QVERIFY(!quick->shown(QStringLiteral("sharingTabButton")));
        // A hidden button alone is not enough: the loader must stay inactive so that the sharing
        // view is not created.
        QVERIFY(!quick->item(QStringLiteral("shareViewLoader"))->property("active").toBool());
        // The path matches this time, but there is no sharing tab to go to, so the request is
        // dropped.
        Q_EMIT Systray::instance()->showFileDetailsPage(path, Systray::FileDetailsPage::Sharing);
        QCOMPARE(currentTab(), 0);
    }
};

VYN_TEST_CLASS(TestFileDetailsWindow)
#include "testfiledetailswindow.moc"
