/*
 * Runs the scheduler's first tick against a local HTTP server and checks what is announced and how
 * many requests go out. The cases share one server and the process-wide updater, so they build on
 * each other in order. The first runs with checks off, while the updater still knows nothing, the
 * second makes the one real check, and the third relies on its result being kept. The scheduler
 * itself is new in each case.
 */
#include "updater/passiveupdatenotifier.h"
#include "updater/updaterscheduler.h"

#include "libsync/configfile.h"
#include "libsync/configfilekeys.h"

#include "testregistry.h"
#include "testserver.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;
using Vyn::Updater;
using Vyn::UpdaterScheduler;
using Vyn::Test::HttpResponse;
using Vyn::Test::TestServer;

class TestUpdaterScheduler : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_server.listen());
        _server.setRoute("GET", QStringLiteral("/client/"),
            HttpResponse::text(200, "<quorralclient><version>34.2.0.0</version><versionstring>Holvane 34.2</versionstring>"
                                    "<web>https://example.org/download</web></quorralclient>"));

        // Off /Applications the process-wide updater is the passive notifier; point it at the
        // local server.
        QCOMPARE(Updater::instance(), Updater::instance());
        // The cast doubles as the check of which updater was chosen: it gives null for another
        // kind, and the next line then stops the setup.
        _updater = qobject_cast<Vyn::PassiveUpdateNotifier *>(Updater::instance());
        QVERIFY(_updater);
        _updater->setUpdateUrl(_server.url(QStringLiteral("/client/")));
    }

    void firstTickSkipsWhenChecksAreOff()
    {
        Vyn::ConfigFile().setAutoUpdateCheck(false);
        QTest::ignoreMessage(QtInfoMsg, "Skipping update check because of config file");
        UpdaterScheduler scheduler(nullptr, 10ms);
        // Far longer than the 10 ms delay, so zero requests means that the tick came and skipped.
        // The message expected above must also arrive, or Qt fails the case.
        QTest::qWait(500);
        QCOMPARE(_server.requests().size(), 0);
        QCOMPARE(_updater->downloadState(), Vyn::QUUpdater::Unknown);
        // The setting lives in the config file, not in the scheduler, and the next case needs
        // checks on.
        Vyn::ConfigFile().setAutoUpdateCheck(true);
    }

    void firstTickChecksAndAnnounces()
    {
        UpdaterScheduler scheduler(nullptr, 10ms);
        QCOMPARE(scheduler.checkInterval(), Vyn::ConfigFile().updateCheckInterval());
        QSignalSpy announced(&scheduler, &UpdaterScheduler::updaterAnnouncement);
        QVERIFY(announced.wait());
        QCOMPARE(announced.first().at(0).toString(), QStringLiteral("Update Check"));
        QCOMPARE(announced.first().at(1).toString(),
                 QStringLiteral("New Holvane 34.2 is available. Please open https://example.org/download to download the update."));
        QCOMPARE(announced.first().at(2).toUrl(), QUrl(QStringLiteral("https://example.org/download")));
        QCOMPARE(_server.requests("GET", QStringLiteral("/client/")).size(), 1);
    }

    void tickRereadsInterval()
    {
        UpdaterScheduler scheduler(nullptr, 50ms);
        const auto before = scheduler.checkInterval();
        const auto changed = before + 10min;
        {
            // The inner scope destroys the QSettings object, which writes the new value to the
            // file before the wait for the tick begins.
            QSettings settings(Vyn::ConfigFile::configFile(), QSettings::IniFormat);
            settings.setValue(Vyn::ConfigKeys::updateCheckInterval, qint64(changed.count()));
        }
        QTRY_COMPARE(scheduler.checkInterval(), std::chrono::milliseconds(changed));
        // The update is known already: the tick made no second request.
        QCOMPARE(_server.requests("GET", QStringLiteral("/client/")).size(), 1);
    }

private:
    TestServer _server;
    Vyn::PassiveUpdateNotifier *_updater = nullptr;
};

VYN_TEST_CLASS(TestUpdaterScheduler)
#include "testupdaterscheduler.moc"
