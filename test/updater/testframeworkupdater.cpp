/*
 * Tests the framework-based updater in two settings: a program outside /Applications, and one that
 * APPIMAGE places directly inside it. Most tests either hand reports straight to the updater's
 * delegate or let a check run against a local test server, then read back the updater's state,
 * status text and feed URL. Outside /Applications the framework has to be started by hand before a
 * check can go out; inside, the updater's own entry points are enough. The switches in the
 * configuration file are shared by both classes, so tests that change them put them back.
 */
#include "updater/frameworkupdater.h"
#include "updater/passiveupdatenotifier.h"

#include "libsync/configfile.h"
#include "libsync/configfilekeys.h"
#include "platform/softwareupdate/softwareupdater.h"
#include "platform/softwareupdate/softwareupdaterdelegate.h"

#include "testregistry.h"
#include "testserver.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <functional>

using Vyn::FrameworkUpdater;
using Vyn::Platform::SoftwareUpdateError;
using Vyn::Platform::SoftwareUpdateItem;
using Vyn::Platform::SoftwareUpdaterDelegate;
using Vyn::Test::HttpResponse;
using Vyn::Test::TestServer;

using Report = std::function<void(SoftwareUpdaterDelegate *)>;
// Test data columns travel through Qt's meta-type system, which has to know this std::function
// type. The macro must stand at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(Report)

namespace {
const SoftwareUpdateItem item{QStringLiteral("34.1.0.0"), QStringLiteral("34.1")};
const SoftwareUpdateError error{SoftwareUpdateError::FeedUnreachable, QStringLiteral("The server is gone.")};

QByteArray feed(const QByteArray &version)
{
    return "<feed><item><version>" + version + "</version><displayversion>" + version + " beta</displayversion></item></feed>";
}
} // namespace

// Covers the updater where in-place updates are not allowed. Without a permitted location, tests
// reach deeper behaviour by calling the delegate directly or by starting the framework themselves.
class TestFrameworkUpdater : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void applicationsRule_data()
    {
        QTest::addColumn<QString>("bundlePath");
        QTest::addColumn<bool>("allowed");

        // The one accepted shape is an absolute path with exactly one component below
        // /Applications. The rows below each break that once: an extra level, another parent, a
        // trailing slash, different case, no leading slash.
        QTest::newRow("directly in /Applications") << "/Applications/Holvane.app" << true;
        QTest::newRow("sub-folder") << "/Applications/Sub/Holvane.app" << false;
        QTest::newRow("home Applications") << "/Users/me/Applications/Holvane.app" << false;
        QTest::newRow("other Applications") << "/Volumes/Disk/Applications/Holvane.app" << false;
        QTest::newRow("trailing slash") << "/Applications/Holvane.app/" << false;
        QTest::newRow("case differs") << "/applications/Holvane.app" << false;
        QTest::newRow("relative") << "Applications/Holvane.app" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("linux prefix") << "/usr/bin" << false;
    }

    void applicationsRule()
    {
        QFETCH(QString, bundlePath);
        QTEST(FrameworkUpdater::isDirectlyInApplications(bundlePath), "allowed");
    }

    void notAllowedHere()
    {
        // The test program does not lie in /Applications: no framework update, and checks only log.
        QVERIFY(!FrameworkUpdater::autoUpdaterAllowed());
        // The feed offers a version far above the running one, so a check that slipped through
        // would show up both as a request and as a changed state.
        TestServer server;
        QVERIFY(server.listen());
        server.setRoute("GET", QStringLiteral("/feed"), HttpResponse::text(200, feed("99.0.0.0")));
        FrameworkUpdater updater(server.url(QStringLiteral("/feed")));
        QVERIFY(!updater.handleStartup());
        updater.checkForUpdate();
        updater.backgroundCheckForUpdate();
        // There is no signal to wait for when nothing should happen. Running the event loop for
        // 100 ms gives a wrongly started request time to reach the server.
        QTest::qWait(100);
        QCOMPARE(server.requests().size(), 0);
        // Unknown is the state before any report has arrived, which goes with an empty status
        // text.
        QCOMPARE(updater.state(), FrameworkUpdater::Unknown);
        QVERIFY(updater.statusString().isEmpty());
    }

    void reportTexts_data()
    {
        QTest::addColumn<Report>("report");
        QTest::addColumn<FrameworkUpdater::State>("state");
        QTest::addColumn<QString>("text");

        using S = FrameworkUpdater::State;
        // Each lambda is wrapped in Report because the data stream takes the static type of the
        // value, and that type has to match the column's.
        QTest::newRow("found") << Report([](auto *d) { d->didFindValidUpdate(item); }) << S::AwaitingUserInput
                               << "Found a valid update: version 34.1";
        QTest::newRow("none") << Report([](auto *d) { d->didNotFindUpdate(); }) << S::Idle << "No valid update found.";
        QTest::newRow("install") << Report([](auto *d) { d->willInstallUpdate(item); }) << S::Working
                                 << "About to install version 34.1 update.";
        QTest::newRow("abort") << Report([](auto *d) { d->didAbortWithError(error); }) << S::Idle << "The server is gone.";
        QTest::newRow("feed loaded") << Report([](auto *d) { d->didFinishLoadingFeed(); }) << S::Working
                                     << "Finished loading appcast.";
        // The user's choice arrives as a plain number: 0 skips, 1 installs, 2 dismisses. All of
        // them lead to Idle, even the install choice; Working comes with willInstallUpdate.
        QTest::newRow("skip") << Report([](auto *d) { d->userDidMakeChoice(0, item); }) << S::Idle
                              << "Update version 34.1 will not be applied as it was chosen to be skipped.";
        QTest::newRow("install choice") << Report([](auto *d) { d->userDidMakeChoice(1, item); }) << S::Idle
                                        << "Update version 34.1 will be installed.";
        QTest::newRow("dismiss") << Report([](auto *d) { d->userDidMakeChoice(2, item); }) << S::Idle
                                 << "Update version 34.1 will not be applied as it was dismissed.";
        // A number outside 0 to 2 still ends in Idle and still notifies, but leaves the text
        // empty.
        QTest::newRow("other choice") << Report([](auto *d) { d->userDidMakeChoice(3, item); }) << S::Idle << "";
        QTest::newRow("will download") << Report([](auto *d) { d->willDownloadUpdate(item); }) << S::Working
                                       << "Downloading version 34.1 update.";
        QTest::newRow("downloaded") << Report([](auto *d) { d->didDownloadUpdate(item); }) << S::Working
                                    << "Downloaded version 34.1 update.";
        // This report carries both an item and an error, and the text joins the display version
        // with the error's description.
        QTest::newRow("download failed") << Report([](auto *d) { d->failedToDownloadUpdate(item, error); }) << S::Idle
                                         << "Error downloading version 34.1 update: The server is gone.";
        QTest::newRow("will extract") << Report([](auto *d) { d->willExtractUpdate(item); }) << S::Working
                                      << "Extracting version 34.1 update.";
        QTest::newRow("extracted") << Report([](auto *d) { d->didExtractUpdate(item); }) << S::Working
                                   << "Extracted version 34.1 update.";
        QTest::newRow("cancelled") << Report([](auto *d) { d->userDidCancelDownload(); }) << S::Idle
                                   << "Update download cancelled.";
    }

    void reportTexts()
    {
        QFETCH(Report, report);

        FrameworkUpdater updater(QUrl(QStringLiteral("https://example.org/feed")));
        // A previous report is overwritten, whatever it said.
        updater.updaterDelegate()->didFindValidUpdate(SoftwareUpdateItem{QStringLiteral("1"), QStringLiteral("1")});
        // The spy is created after the first report, so the count of 1 below belongs to the report
        // under test alone.
        QSignalSpy changed(&updater, &FrameworkUpdater::statusChanged);

        report(updater.updaterDelegate());
        QCOMPARE(changed.count(), 1);
        QTEST(updater.state(), "state");
        QTEST(updater.statusString(), "text");
        // Reads the text through the meta-object system as well, so that the property and the
        // getter cannot drift apart.
        QCOMPARE(updater.property("statusString").toString(), updater.statusString());
    }

    // Notification follows the report, not a change of value: the second report leaves state and
    // text as they were, yet listeners still hear of it.
    void sameReportTwiceNotifiesTwice()
    {
        FrameworkUpdater updater(QUrl(QStringLiteral("https://example.org/feed")));
        QSignalSpy changed(&updater, &FrameworkUpdater::statusChanged);
        updater.updaterDelegate()->didNotFindUpdate();
        updater.updaterDelegate()->didNotFindUpdate();
        QCOMPARE(changed.count(), 2);
    }

    void permissionFollowsSettings_data()
    {
        QTest::addColumn<bool>("skip");
        QTest::addColumn<bool>("autoCheck");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("default") << false << true << true;
        QTest::newRow("automatic checks off") << false << false << false;
        // The skip switch wins: with automatic checks left on, the answer is still no.
        QTest::newRow("skipped") << true << true << false;
    }

    void permissionFollowsSettings()
    {
        QFETCH(bool, skip);
        QFETCH(bool, autoCheck);
        QFETCH(bool, allowed);
        setSkipUpdateCheck(skip);
        Vyn::ConfigFile().setAutoUpdateCheck(autoCheck);

        FrameworkUpdater updater(QUrl(QStringLiteral("https://example.org/feed")));
        auto *delegate = updater.updaterDelegate();
        QCOMPARE(delegate->mayPerformUpdateCheck(Vyn::Platform::SoftwareUpdateCheck::Background), allowed);
        // User-initiated checks obey the same switches.
        QCOMPARE(delegate->mayPerformUpdateCheck(Vyn::Platform::SoftwareUpdateCheck::UserInitiated), allowed);

        // Both switches live in the configuration file and outlast this row. Tests such as
        // frameworkCheckAgainstServer need checks to be permitted, so the defaults are written
        // back.
        setSkipUpdateCheck(false);
        Vyn::ConfigFile().setAutoUpdateCheck(true);
    }

    // The delegate must hand out the current URL, query included, and not one fixed at
    // construction; otherwise a channel change would not reach the next check.
    void feedUrlFollowsSetUpdateUrl()
    {
        FrameworkUpdater updater(QUrl(QStringLiteral("https://example.org/client/?channel=stable")));
        QCOMPARE(updater.updaterDelegate()->updateFeedUrl(), QStringLiteral("https://example.org/client/?channel=stable"));
        updater.setUpdateUrl(QUrl(QStringLiteral("https://example.org/client/?channel=beta")));
        QCOMPARE(updater.updaterDelegate()->updateFeedUrl(), QStringLiteral("https://example.org/client/?channel=beta"));
    }

    void frameworkCheckAgainstServer_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<FrameworkUpdater::State>("state");
        QTest::addColumn<QString>("text");

        QTest::newRow("newer") << 200 << feed("34.1.0.0") << FrameworkUpdater::AwaitingUserInput
                               << "Found a valid update: version 34.1.0.0 beta";
        QTest::newRow("equal") << 200 << feed("34.0.4.0") << FrameworkUpdater::Idle << "No valid update found.";
        QTest::newRow("older") << 200 << feed("34.0.3") << FrameworkUpdater::Idle << "No valid update found.";
        QTest::newRow("empty feed") << 200 << QByteArray("<feed/>") << FrameworkUpdater::Idle << "No valid update found.";
        // An empty text column means that the check fails with an error whose wording is not fixed
        // here; the test then asks just for some description.
        QTest::newRow("malformed") << 200 << QByteArray("<feed><item>") << FrameworkUpdater::Idle << "";
        // The document is well-formed, about 700,000 bytes with 100,000 levels of <x>, so what
        // fails must be the depth limit and not the syntax.
        QTest::newRow("nested too deep")
            << 200 << QByteArray("<feed><item>" + QByteArray("<x>").repeated(100000) + QByteArray("</x>").repeated(100000) + "</item></feed>")
            << FrameworkUpdater::Idle << "";
        QTest::newRow("HTTP 500") << 500 << QByteArray("oops") << FrameworkUpdater::Idle << "";
    }

    void frameworkCheckAgainstServer()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);

        TestServer server;
        QVERIFY(server.listen());
        server.setRoute("GET", QStringLiteral("/feed"), HttpResponse::text(status, body, "application/xml"));
        FrameworkUpdater updater(server.url(QStringLiteral("/feed")));
        auto *framework = updater.softwareUpdater();
        // Not in /Applications, so the framework was not started; start it to drive a check.
        QVERIFY(!framework->isStarted());
        framework->start();
        // The spy has to exist before the check begins. wait() then runs the event loop until
        // checkFinished arrives and returns false if it times out.
        QSignalSpy finished(framework, &Vyn::Platform::SoftwareUpdater::checkFinished);

        framework->checkForUpdates();
        QVERIFY(finished.wait());
        QTEST(updater.state(), "state");
        if (text.isEmpty()) {
            QVERIFY(!updater.statusString().isEmpty()); // the error's description
            // An error alone would not show why the feed was rejected, so this row also looks for
            // the wording of the depth limit.
            if (QTest::currentDataTag() == QLatin1String("nested too deep"))
                QVERIFY2(updater.statusString().contains(QLatin1String("nested more than")), qPrintable(updater.statusString()));
        } else {
            QCOMPARE(updater.statusString(), text);
        }
        // Holds for the failing rows too: an HTTP 500 or an unreadable feed does not lead to a
        // second request.
        QCOMPARE(server.requests("GET", QStringLiteral("/feed")).size(), 1);
        QVERIFY(!server.lastRequest().header("user-agent").isEmpty());
    }

    void frameworkRefusedCheckSendsNothing()
    {
        TestServer server;
        QVERIFY(server.listen());
        server.setRoute("GET", QStringLiteral("/feed"), HttpResponse::text(200, feed("34.1.0.0")));
        // The framework is started below and the feed has a newer version, which leaves this
        // setting as the reason for no request going out. It covers the explicit and the
        // background check alike.
        Vyn::ConfigFile().setAutoUpdateCheck(false);

        FrameworkUpdater updater(server.url(QStringLiteral("/feed")));
        updater.softwareUpdater()->start();
        updater.softwareUpdater()->checkForUpdates();
        updater.softwareUpdater()->checkForUpdatesInBackground();
        QTest::qWait(100);
        QCOMPARE(server.requests().size(), 0);
        QCOMPARE(updater.state(), FrameworkUpdater::Unknown);
        Vyn::ConfigFile().setAutoUpdateCheck(true);
    }

    void versionComparison_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        QTest::newRow("equal") << "34.0.4.0" << "34.0.4" << 0;
        QTest::newRow("build") << "34.0.4.1" << "34.0.4.0" << 1;
        // As text, "10" would sort before "9"; compared part by part as numbers, 10 is greater and
        // the result is 1.
        QTest::newRow("numeric, not text") << "34.0.10" << "34.0.9" << 1;
        QTest::newRow("older") << "33.9" << "34" << -1;
    }

    void versionComparison()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        const int result = Vyn::Platform::SoftwareUpdater::compareVersions(a, b);
        // Only the sign of the result matters. The expression reduces it to -1, 0 or 1: a result
        // of 5 gives 1 - 0 = 1, and -3 gives 0 - 1 = -1.
        QCOMPARE((result > 0) - (result < 0), order);
    }

private:
    static void setSkipUpdateCheck(bool skip)
    {
        // The settings window never writes this switch; administrators set it in the file.
        QSettings settings(Vyn::ConfigFile::configFile(), QSettings::IniFormat);
        // The QSettings object is destroyed on return, which writes the pending change to the file
        // before the caller goes on.
        settings.setValue(Vyn::ConfigKeys::skipUpdateCheck, skip);
    }
};

/// An application image that lies directly in /Applications may be updated by the framework.
class TestFrameworkUpdaterInApplications : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this before each test function and each data row. The variable has to be set
    // before an updater is created or asked for permission, because the location decides both.
    void init()
    {
        qputenv("APPIMAGE", "/Applications/Holvane.AppImage");
        QVERIFY(_server.listen());
        _server.setRoute("GET", QStringLiteral("/feed"), HttpResponse::text(200, feed("34.1.0.0")));
    }

    // Runs after each test function or row, even when a check in it failed, so changed switches do
    // not leak. The environment belongs to the whole process and would otherwise affect tests that
    // expect updates to be forbidden.
    void cleanup()
    {
        qunsetenv("APPIMAGE");
        Vyn::ConfigFile().setAutoUpdateCheck(true);
        setSkipUpdateCheck(false);
        _server.close();
        // The server object outlives the single test, and backgroundCheckGates counts requests
        // from zero for each of its rows.
        _server.clearRequests();
    }

    void factoryAndUrl()
    {
        QVERIFY(FrameworkUpdater::autoUpdaterAllowed());
        const QList<QPair<QString, QString>> items = QUrlQuery(Vyn::Updater::updateUrl()).queryItems();
        // The size is compared first because the positions 10 and 11 read below must exist. With
        // the framework forbidden, skippedChecksForbidTheFramework expects one parameter fewer.
        QCOMPARE(items.size(), 12);
        QCOMPARE(items.at(10), qMakePair(QStringLiteral("inplaceupdate"), QStringLiteral("true")));
        QCOMPARE(items.at(11), qMakePair(QStringLiteral("fileprovider"), QStringLiteral("true")));

        std::unique_ptr<Vyn::Updater> updater(Probe::create());
        auto *framework = qobject_cast<FrameworkUpdater *>(updater.get());
        QVERIFY(framework);
        // Nothing here calls start(), so the updater must come out of the factory with its
        // framework already running.
        QVERIFY(framework->softwareUpdater()->isStarted());
        QCOMPARE(framework->updaterDelegate()->updateFeedUrl(), Vyn::Updater::updateUrl().toString(QUrl::FullyEncoded));
    }

    void skippedChecksForbidTheFramework()
    {
        // The location still qualifies; the switch alone turns permission off, and the factory
        // then falls back to the passive notifier.
        setSkipUpdateCheck(true);
        QVERIFY(!FrameworkUpdater::autoUpdaterAllowed());
        QCOMPARE(QUrlQuery(Vyn::Updater::updateUrl()).queryItems().size(), 11);
        std::unique_ptr<Vyn::Updater> updater(Probe::create());
        QVERIFY(qobject_cast<Vyn::PassiveUpdateNotifier *>(updater.get()));
    }

    void explicitCheckReachesTheFeed()
    {
        FrameworkUpdater updater(_server.url(QStringLiteral("/feed")));
        QSignalSpy finished(updater.softwareUpdater(), &Vyn::Platform::SoftwareUpdater::checkFinished);
        // Unlike frameworkCheckAgainstServer, no start() is needed first: in a permitted location
        // this call gets to the feed by itself.
        updater.checkForUpdate();
        QVERIFY(finished.wait());
        QCOMPARE(updater.state(), FrameworkUpdater::AwaitingUserInput);
        QCOMPARE(updater.statusString(), QStringLiteral("Found a valid update: version 34.1.0.0 beta"));
    }

    void backgroundCheckGates_data()
    {
        QTest::addColumn<bool>("skip");
        QTest::addColumn<bool>("autoCheck");
        QTest::addColumn<bool>("frameworkAutomatic");
        QTest::addColumn<bool>("checks");

        // A background check needs all three conditions at once. Each of the other rows turns off
        // a single one, so a gate that is ignored makes exactly its own row fail.
        QTest::newRow("all on") << false << true << true << true;
        QTest::newRow("skipped") << true << true << true << false;
        QTest::newRow("automatic checks off") << false << false << true << false;
        QTest::newRow("framework's own switch off") << false << true << false << false;
    }

    void backgroundCheckGates()
    {
        QFETCH(bool, skip);
        QFETCH(bool, autoCheck);
        QFETCH(bool, frameworkAutomatic);
        QFETCH(bool, checks);

        FrameworkUpdater updater(_server.url(QStringLiteral("/feed")));
        // The switches are written after the updater was constructed, so they must be honoured at
        // the time of the check and not remembered from the start.
        setSkipUpdateCheck(skip);
        Vyn::ConfigFile().setAutoUpdateCheck(autoCheck);
        updater.softwareUpdater()->setAutomaticallyChecksForUpdates(frameworkAutomatic);
        QSignalSpy finished(updater.softwareUpdater(), &Vyn::Platform::SoftwareUpdater::checkFinished);

        updater.backgroundCheckForUpdate();
        if (checks) {
            QVERIFY(finished.wait());
            QCOMPARE(updater.state(), FrameworkUpdater::AwaitingUserInput);
        } else {
            QTest::qWait(100);
            QCOMPARE(updater.state(), FrameworkUpdater::Unknown);
        }
        // Checks the server's side as well: a blocked check must send nothing, rather than send a
        // request and drop the answer.
        QCOMPARE(_server.requests().size(), checks ? 1 : 0);
    }

private:
    // Makes the factory callable from the tests through the using declaration. It is used for its
    // static call and is not instantiated.
    class Probe : public Vyn::Updater
    {
    public:
        using Vyn::Updater::create;
    };

    static void setSkipUpdateCheck(bool skip)
    {
        QSettings settings(Vyn::ConfigFile::configFile(), QSettings::IniFormat);
        settings.setValue(Vyn::ConfigKeys::skipUpdateCheck, skip);
    }

    // Shared by the tests of this class; init() opens it and sets the route, cleanup() closes it
    // and forgets the requests.
    TestServer _server;
};

// Both classes use Q_OBJECT inside a .cpp file, so the moc output is included below, after their
// definitions.
VYN_TEST_CLASS(TestFrameworkUpdater)
VYN_TEST_CLASS(TestFrameworkUpdaterInApplications)
#include "testframeworkupdater.moc"
