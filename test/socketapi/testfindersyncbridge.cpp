#include "finderextensionstandin.h"
#include "logcapture.h"
#include "socketapifixture.h"
#include "testbroker.h"
#include "testregistry.h"

#include "macOS/findersyncbrokeridentity.h"
#include "macOS/findersyncbrokerregistrar.h"
#include "macOS/findersyncservice.h"
#include "macOS/findersyncxpc.h"
#include "platform/loginitems/loginitem.h"
#include "platform/xpc/xpcerror.h"
#include "platform/xpc/xpcpeercheck.h"

#include <QCborMap>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;
using Registrar = Mac::FinderSyncBrokerRegistrar;

namespace {
// Read during static initialization, before a test swaps the program, so that init() can put this
// path back after tests that used a missing program or /bin/true.
const QString brokerProgram = TestBroker::program();

// Built from the same service name as the login item, so the tests read, plant and look for the
// file the registrar itself works on.
QString autostartEntry()
{
    return Platform::LoginItem(Mac::FinderSyncBrokerIdentity::brokerServiceName()).desktopEntryPath();
}

// Joins code and description so that one compare covers both: code 3 with "No paths provided"
// gives "3 No paths provided". The error's domain is not part of the text and has to be compared
// separately.
QString errorText(const QCborValue &error)
{
    const auto decoded = Platform::XpcError::fromCbor(error);
    return QStringLiteral("%1 %2").arg(decoded.code).arg(decoded.description);
}
} // namespace

/// The broker's login item through XDG autostart.
class TestFinderSyncBroker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Tests below point the broker at other programs. Without this reset the next test would
        // start with whatever the last one chose.
        TestBroker::use(brokerProgram);
    }

    // Qt Test calls this after a failed test as well. A stop at the end of a test body would be
    // skipped, because a failing QCOMPARE returns early.
    void cleanup() { TestBroker::stop(); }

    void identitiesNameTheThreeProgramsAndTwoSignings()
    {
        using namespace Mac::FinderSyncBrokerIdentity;
        // macOS lets a sandboxed process look up Mach services named under its app group, so the
        // group identifier has to stay the prefix of the broker's name.
        QCOMPARE(brokerServiceName(), appGroupIdentifier() + QStringLiteral(".FinderSyncBroker"));
        // The parentheses carry meaning: one of three identifiers must match and, separately, one
        // of two certificate conditions. In this language "and" binds tighter than "or", so losing
        // a pair would change which parts belong together.
        QCOMPARE(peerRequirement(),
            QStringLiteral("anchor apple generic and (identifier \"com.holvane.desktopclient\" or identifier "
                           "\"com.holvane.desktopclient.FinderSyncExt\" or identifier \"%1\") and (certificate "
                           "leaf[field.1.2.840.113635.100.6.1.9] or (certificate 1[field.1.2.840.113635.100.6.2.6] and certificate "
                           "leaf[field.1.2.840.113635.100.6.1.13] and certificate leaf[subject.OU] = \"%2\"))")
                .arg(brokerServiceName(), teamIdentifier()));
    }

    void registeringWritesTheEntryAndStartsTheBroker()
    {
        QCOMPARE(Registrar::status(), Registrar::Status::NotRegistered);
        QCOMPARE(Registrar::ensureRegistered(), Registrar::Status::Enabled);
        QFile entry(autostartEntry());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QByteArray text = entry.readAll();
        // Program and argument are quoted one by one, as the Exec key allows, so a path with
        // spaces still arrives as a single word.
        QVERIFY(text.contains("Exec=\"" + QFile::encodeName(brokerProgram) + "\" \"--service\""));
        QCOMPARE(Registrar::status(), Registrar::Status::Enabled);

        FinderExtensionStandIn extension;
        QVERIFY(!extension.connectThroughBroker(Mac::FinderSyncBrokerIdentity::brokerServiceName())); // the broker answers: no endpoint yet

        // enabled: not registered again
        const auto written = QFileInfo(autostartEntry()).lastModified();
        QCOMPARE(Registrar::ensureRegistered(), Registrar::Status::Enabled);
        // The modification time stands in for "not rewritten": a second write of the same text
        // would leave the contents equal but move the time.
        QCOMPARE(QFileInfo(autostartEntry()).lastModified(), written);
    }

    void anItemTheUserSwitchedOffStaysOff_data()
    {
        // Two keys can switch an autostart entry off, the standard Hidden and the one GNOME
        // writes. The registrar has to honour both.
        QTest::addColumn<QByteArray>("switchedOff");
        QTest::newRow("hidden") << QByteArray("Hidden=true");
        QTest::newRow("gnome") << QByteArray("X-GNOME-Autostart-enabled=false");
    }

    void anItemTheUserSwitchedOffStaysOff()
    {
        QFETCH(QByteArray, switchedOff);
        // The entry is planted before the registrar runs, so it meets an item that exists but is
        // off. It must report that and leave the file alone, which the last check proves by
        // finding the key still there.
        QVERIFY(writeFile(autostartEntry(), "[Desktop Entry]\nType=Application\nExec=x\n" + switchedOff + "\n"));
        // An expected message has to be announced before the call that logs it. Qt Test also fails
        // the test if it does not come, so this line checks the warning too.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^FinderSync broker login item is switched off")));
        QCOMPARE(Registrar::ensureRegistered(), Registrar::Status::RequiresApproval);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Not restarting the FinderSync broker login item")));
        // Compared straight after the call with no event loop turned in between, so the count
        // shows that the callback ran inside reregisterAsync(). The lambda holds a reference to
        // this local and must not outlive the test.
        int calls = 0;
        Registrar::reregisterAsync([&calls](Registrar::Status status) {
            // A failing QCOMPARE returns from the lambda and not from the test. It then skips the
            // increment, so the count below fails as well.
            QCOMPARE(status, Registrar::Status::RequiresApproval);
            ++calls;
        });
        QCOMPARE(calls, 1); // at once
        QVERIFY(readFile(autostartEntry()).contains(switchedOff));
    }

    void aMissingProgramIsUnknownToTheSystem()
    {
        // With no program at the path the status is NotFound, as opposed to NotRegistered for one
        // that merely has no entry. The failed registration must not leave an autostart file
        // behind either.
        TestBroker::use(QStringLiteral("/nonexistent/holvane-findersync-broker"));
        QCOMPARE(Registrar::status(), Registrar::Status::NotFound);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Could not register the FinderSync broker login item:")));
        QCOMPARE(Registrar::ensureRegistered(), Registrar::Status::NotFound);
        QVERIFY(!QFileInfo::exists(autostartEntry()));
        // The cast gives a value without a text of its own, which must still yield a description.
        QCOMPARE(Registrar::describe(static_cast<Registrar::Status>(7)), QStringLiteral("unknown"));
        QCOMPARE(Registrar::describe(Registrar::Status::RequiresApproval), QStringLiteral("switched off in System Settings"));
    }

    void restartingStopsTheBrokerAndStartsAFreshOne()
    {
        QCOMPARE(Registrar::ensureRegistered(), Registrar::Status::Enabled);
        // The broker's pid file sits in the socket directory under the service name. Its content
        // is put into a /proc path unchanged, so it has to be the bare number without a newline.
        const QString pidFile = Platform::XpcPeerCheck::socketDirectory() + QLatin1Char('/') + Mac::FinderSyncBrokerIdentity::brokerServiceName()
            + QStringLiteral(".pid");
        const QByteArray firstPid = readFile(pidFile);
        QVERIFY(!firstPid.isEmpty());
        // The link exists while a process with this number does, so the pid belongs to something
        // running and is not a leftover.
        QVERIFY(QFileInfo::exists(QStringLiteral("/proc/%1/exe").arg(QString::fromLatin1(firstPid))));

        // A list instead of a flag, so that a callback delivered twice before the check shows as
        // two entries.
        QList<Registrar::Status> results;
        Registrar::reregisterAsync([&results](Registrar::Status status) { results.append(status); });
        QTRY_COMPARE(results, QList<Registrar::Status>{Registrar::Status::Enabled});
        QVERIFY(readFile(pidFile) != firstPid);
        // Compares the link's target, not its existence: the old number may be taken by another
        // process. Once the process is gone the target is empty, which differs from the broker's
        // path too.
        QTRY_VERIFY(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(QString::fromLatin1(firstPid))) != brokerProgram);
        QVERIFY(QFileInfo::exists(autostartEntry()));
    }
};

/// The application's end of the bridge with the broker and an extension, through the socket API.
class TestFinderSyncBridge : public QObject
{
    Q_OBJECT

    std::unique_ptr<SocketApiFixture> _fixture;
    std::unique_ptr<Mac::FinderSyncService> _service;
    // Gets a raw pointer to the service in startEndpoint() and so has to go first. Members are
    // destroyed in reverse order of declaration, which agrees with the order in cleanup().
    std::unique_ptr<Mac::FinderSyncXPC> _endpoint;

    /// Starts the endpoint with quick self-heal steps.
    void startEndpoint(int answerTimeoutMs = 2000)
    {
        _endpoint = std::make_unique<Mac::FinderSyncXPC>();
        // Set before startListener(), so that the first publish attempt already runs with these
        // times. The 20 ms delay keeps a whole self-heal sequence short enough for a test.
        _endpoint->setPublishIntervals(answerTimeoutMs, 20);
        // A failure here leaves this helper but not the calling test, which carries on and then
        // fails at its own wait for the endpoint.
        QVERIFY(_endpoint->startListener(_service.get()));
    }

    std::unique_ptr<FinderExtensionStandIn> connectedExtension()
    {
        auto extension = std::make_unique<FinderExtensionStandIn>();
        if (!extension->connectThroughBroker(Mac::FinderSyncBrokerIdentity::brokerServiceName()))
            return {};
        return extension;
    }

private Q_SLOTS:
    void init()
    {
        TestBroker::use(brokerProgram);
        _fixture = std::make_unique<SocketApiFixture>();
        QVERIFY(_fixture->isValid());
        _service = std::make_unique<Mac::FinderSyncService>();
        // Set after the fixture is up, so that the service answers from the socket API with this
        // test's folder in it.
        _service->setSocketApi(SocketApiFixture::api());
    }

    void cleanup()
    {
        // Users go before what they use: the endpoint points to the service, and the service to
        // the socket API. The broker stops last, so the endpoint still has its peer while it
        // closes.
        _endpoint.reset();
        _service.reset();
        _fixture.reset();
        TestBroker::stop();
    }

    void anExtensionIsAnsweredThroughTheBridge()
    {
        QCOMPARE(Registrar::ensureRegistered(), Registrar::Status::Enabled);
        startEndpoint();
        // Created after startEndpoint() and still in time: the broker's answer comes in through
        // the event loop, which first turns in the QTRY_COMPARE below.
        QSignalSpy reachable(_endpoint.get(), &Mac::FinderSyncXPC::brokerReachableChanged);
        QSignalSpy connected(_endpoint.get(), &Mac::FinderSyncXPC::extensionConnected);
        QTRY_COMPARE(reachable.size(), 1);
        QCOMPARE(reachable.at(0).at(0).toBool(), true);

        QVERIFY(_fixture->writeSynced({QStringLiteral("synced.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")}));
        auto extension = connectedExtension();
        QVERIFY(extension);
        QTRY_COMPARE(connected.size(), 1);
        QVERIFY(_endpoint->hasActiveConnections());

        // This reply is a pair of result and error, and a null in second place means success.
        const auto status = extension->request(QStringLiteral("retrieveFileStatusForPath:completionHandler:"), {_fixture->local(QStringLiteral("synced.txt"))});
        QCOMPARE(status, (QCborArray{QStringLiteral("OK"), QCborValue(QCborValue::Null)}));
        // A path outside the sync folder is no error. It gets the status NOP with a null error.
        const auto outside = extension->request(QStringLiteral("retrieveFolderStatusForPath:completionHandler:"), {QStringLiteral("/tmp")});
        QCOMPARE(outside, (QCborArray{QStringLiteral("NOP"), QCborValue(QCborValue::Null)}));

        const auto strings = extension->request(QStringLiteral("getLocalizedStringsWithCompletionHandler:"), {});
        QVERIFY(strings.at(0).toMap().contains(QStringLiteral("CONTEXT_MENU_TITLE")));
        const auto items = extension->request(QStringLiteral("getMenuItemsForPaths:completionHandler:"),
            {QCborValue(QCborArray{_fixture->local(QStringLiteral("synced.txt"))})});
        QVERIFY(!items.at(0).toArray().isEmpty());
        // Comparing the whole key list also catches an additional key, which a check with
        // contains() would let through.
        for (const QCborValue &item : items.at(0).toArray())
            QCOMPARE(item.toMap().keys(), (QList<QCborValue>{QStringLiteral("command"), QStringLiteral("flags"), QStringLiteral("text")}));
        // An empty selection is answered with an error, not with an empty menu. The error is at
        // index 1 here because index 0 holds the result.
        const auto noPaths = extension->request(QStringLiteral("getMenuItemsForPaths:completionHandler:"), {QCborValue(QCborArray{})});
        QCOMPARE(errorText(noPaths.at(1)), QStringLiteral("3 No paths provided"));
        QCOMPARE(Platform::XpcError::fromCbor(noPaths.at(1)).domain, Mac::FinderSyncService::errorDomain());

        // a command with several paths runs its handler once with all of them
        QSignalSpy moved(SocketApiFixture::api(), &SocketApi::fileActivityCommandReceived);
        const auto ran = extension->request(QStringLiteral("executeMenuCommand:forPaths:completionHandler:"),
            {QStringLiteral("MAKE_ONLINE_ONLY"), QCborArray{_fixture->local(QStringLiteral("b.txt")), _fixture->local(QStringLiteral("c.txt"))}});
        // This call has no result, so the error is the sole element of the reply and is read at
        // index 0 below.
        QCOMPARE(ran, QCborArray{QCborValue(QCborValue::Null)});
        // The two refusals come from different checks. "share" is not an allowed command name and
        // gives code 5, while COPYASPATH is allowed but has no handler and gives code 4.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Rejected disallowed command: \"share\"")));
        const auto lowerCase = extension->request(QStringLiteral("executeMenuCommand:forPaths:completionHandler:"), {QStringLiteral("share"), QCborArray{}});
        QCOMPARE(errorText(lowerCase.at(0)), QStringLiteral("5 Command not allowed"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Command execution failed \\(method not found\\): \"COPYASPATH\"")));
        const auto noHandler = extension->request(QStringLiteral("executeMenuCommand:forPaths:completionHandler:"), {QStringLiteral("COPYASPATH"), QCborArray{}});
        QCOMPARE(errorText(noHandler.at(0)), QStringLiteral("4 Command method not found"));

        // pushes reach the extension; the last four arguments keep their order
        _endpoint->registerPath(_fixture->folder()->cleanPath());
        _endpoint->setStatusResult(QStringLiteral("SYNC"), _fixture->local(QStringLiteral("b.txt")));
        // The C++ call takes the key first and the selector takes the value first, so ("KEY",
        // "value") arrives as "value KEY".
        _endpoint->setLocalizedString(QStringLiteral("KEY"), QStringLiteral("value"));
        // Comparing the whole list fixes the order of arrival as well: the pushes must come in the
        // order they were made.
        QTRY_COMPARE(extension->pushes(),
            (QStringList{QStringLiteral("registerPath: ") + _fixture->folder()->cleanPath(),
                QStringLiteral("setStatusResult:forPath: SYNC ") + _fixture->local(QStringLiteral("b.txt")),
                QStringLiteral("setLocalizedString:forKey: value KEY")}));
    }

    void theSocketApisPushesReachTheExtension()
    {
        QCOMPARE(Registrar::ensureRegistered(), Registrar::Status::Enabled);
        startEndpoint();
        // the broker has no endpoint to hand out before the application published it
        QTRY_VERIFY(_endpoint->isEndpointPublished());
        auto extension = connectedExtension();
        QVERIFY(extension);
        // the socket API finds the endpoint through the application object's property
        SocketApiFixture::api()->broadcastStatusPushMessage(_fixture->local(QStringLiteral("a.txt")), SyncFileStatus(SyncFileStatus::StatusSync));
        // The a.txt message above was broadcast while the property was unset, so it has no way to
        // the extension. From here on the API finds the endpoint.
        qApp->setProperty("finderSyncXPC", QVariant::fromValue(_endpoint.get()));
        SocketApiFixture::api()->broadcastStatusPushMessage(_fixture->local(QStringLiteral("b.txt")), SyncFileStatus(SyncFileStatus::StatusSync));
        // The property holds a plain pointer. It is cleared before cleanup() destroys the
        // endpoint, or a later broadcast would follow it.
        qApp->setProperty("finderSyncXPC", QVariant());
        // a.txt was sent first and would be first in the list, so waiting for exactly b.txt also
        // shows that the earlier message was dropped.
        QTRY_COMPARE(extension->pushes(), QStringList{QStringLiteral("setStatusResult:forPath: SYNC ") + _fixture->local(QStringLiteral("b.txt"))});
    }

    void extensionsAreNumberedAndForgottenWhenTheyGo()
    {
        QCOMPARE(Registrar::ensureRegistered(), Registrar::Status::Enabled);
        startEndpoint();
        QTRY_VERIFY(_endpoint->isEndpointPublished());
        auto first = connectedExtension();
        QVERIFY(first);
        // Declared between the two connections because the text must match exactly. The number 2
        // shows that counting starts at 1 for this endpoint.
        QTest::ignoreMessage(QtInfoMsg, "Storing FinderSync extension proxy with ID: \"FinderSyncConnection_2\"");
        auto second = connectedExtension();
        QVERIFY(second);
        QTRY_COMPARE(_endpoint->currentProxies().size(), 2);
        _endpoint->updateViewAtPath(QStringLiteral("/a"));
        QTRY_COMPARE(first->pushes(), QStringList{QStringLiteral("updateViewAtPath: /a")});
        QTRY_COMPARE(second->pushes(), QStringList{QStringLiteral("updateViewAtPath: /a")});

        // Covers both ways to leave, an orderly disconnect and the loss of the peer. The count
        // goes from 2 to 1 and then to none.
        first->disconnect();
        QTRY_COMPARE(_endpoint->currentProxies().size(), 1);
        second.reset(); // the extension's process goes away
        QTRY_VERIFY(!_endpoint->hasActiveConnections());
    }

    void anExtensionWithoutServiceIsRefused()
    {
        QCOMPARE(Registrar::ensureRegistered(), Registrar::Status::Enabled);
        _endpoint = std::make_unique<Mac::FinderSyncXPC>();
        QVERIFY(_endpoint->startListener(nullptr));
        // Waits for the publish because a broker without an endpoint would make the connection
        // fail too, and the refusal by the application would go untested.
        QTRY_VERIFY(_endpoint->isEndpointPublished());
        QTest::ignoreMessage(QtWarningMsg, "No FinderSyncService available, rejecting connection");
        FinderExtensionStandIn extension;
        QVERIFY(!extension.connectThroughBroker(Mac::FinderSyncBrokerIdentity::brokerServiceName()));
        QVERIFY(!_endpoint->hasActiveConnections());
    }

    void anAbsentBrokerIsRegisteredByTheSelfHeal()
    {
        // nothing registered: three attempts fail, then the login item is registered and the
        // fourth attempt is accepted
        startEndpoint();
        QSignalSpy reachable(_endpoint.get(), &Mac::FinderSyncXPC::brokerReachableChanged);
        QTRY_VERIFY_WITH_TIMEOUT(_endpoint->isEndpointPublished(), 20000);
        // One signal for the accepted publish. The three failed attempts before it are not
        // announced, since the broker was not reachable to begin with.
        QCOMPARE(reachable.size(), 1);
        QCOMPARE(Registrar::status(), Registrar::Status::Enabled);
        // Success puts the self-heal back at its first stage, plain retries, although it had gone
        // on to register the login item.
        QCOMPARE(_endpoint->selfHealStep(), Mac::FinderSyncXPC::RetryPublish);
        QVERIFY(connectedExtension());
    }

    void aBrokerThatCannotBeFoundEndsInGivingUp()
    {
        TestBroker::use(QStringLiteral("/nonexistent/holvane-findersync-broker"));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^The FinderSync login item cannot be resolved")));
        startEndpoint();
        QTRY_COMPARE_WITH_TIMEOUT(_endpoint->selfHealStep(), Mac::FinderSyncXPC::GaveUp, 20000);
        QVERIFY(!_endpoint->isEndpointPublished());
    }

    void aBrokerThatNeverAnswersIsRestartedOnceThenLeftAlone()
    {
        // the login item is enabled and its program runs, but it never serves the broker's name
        TestBroker::use(QStringLiteral("/bin/true"));
        QCOMPARE(Registrar::ensureRegistered(), Registrar::Status::Enabled);
        const QString failed = QStringLiteral("Could not publish our endpoint to the FinderSync broker:");
        // The last two prefixes do not occur in the expected list. They are watched so that such a
        // line, if logged, makes the comparison fail.
        const QStringList watched{failed, QStringLiteral("Retrying the endpoint publish"), QStringLiteral("Endpoint publish keeps failing"),
            QStringLiteral("Restarting the FinderSync broker"), QStringLiteral("Broker restart budget"), QStringLiteral("Broker login item is")};
        // the self-heal's own steps, one line for each run of failures
        const auto steps = [&] {
            QStringList lines = LogCapture::linesStartingWith(watched);
            // std::unique merges neighbours only: failed, failed, "Retrying" becomes failed,
            // "Retrying", while failures with another step between them stay apart.
            lines.erase(std::unique(lines.begin(), lines.end(),
                            [&](const QString &a, const QString &b) { return a.startsWith(failed) && b.startsWith(failed); }),
                lines.end());
            // What follows the prefix is the reason for the failure, which may differ between
            // attempts, so it is cut off before comparing.
            for (QString &line : lines) {
                if (line.startsWith(failed))
                    line = failed;
            }
            return lines;
        };
        // Eight lines: attempt one fails with one retry left, attempt two with none left, attempt
        // three leads to the look at the login item and its restart, and attempt four fails.
        const QStringList expected{failed, QStringLiteral("Retrying the endpoint publish; 1 attempt(s) left before touching the login item"), failed,
            QStringLiteral("Retrying the endpoint publish; 0 attempt(s) left before touching the login item"), failed,
            QStringLiteral("Endpoint publish keeps failing; login item is enabled"), QStringLiteral("Restarting the FinderSync broker login item"),
            failed};

        // Starts after the registration above, so the captured lines belong to the self-heal
        // alone.
        LogCapture log;
        // A connection to a name nobody serves fails only once the wait for the service to start
        // is over; the answer time-out must be longer, or the two race and the steps interleave.
        startEndpoint(20000);
        QSignalSpy reachable(_endpoint.get(), &Mac::FinderSyncXPC::brokerReachableChanged);
        // three attempts, the login item examined and restarted once, a fourth attempt that fails too
        QTRY_COMPARE_WITH_TIMEOUT(steps().size(), expected.size(), 30000);
        // then nothing more: well past the failure delay, the self-heal has stopped
        QTest::qWait(500);
        QCOMPARE(steps(), expected);
        QCOMPARE(_endpoint->selfHealStep(), Mac::FinderSyncXPC::GaveUp);
        QVERIFY(!_endpoint->isEndpointPublished());
        // Nothing was published, so there was no change to announce, not even a signal carrying
        // false.
        QCOMPARE(reachable.size(), 0);
    }

    void aBrokerOfAnotherVersionIsRestartedOnce()
    {
        TestBroker::use(brokerProgram, {QStringLiteral("--version-string"), QStringLiteral("1.0.0")});
        QCOMPARE(Registrar::ensureRegistered(), Registrar::Status::Enabled);
        QTest::ignoreMessage(QtInfoMsg, "Restarting the FinderSync broker login item");
        // The restarted program gets the same arguments and reports 1.0.0 again. Without a limit
        // for each version this would restart it for ever, so the endpoint has to settle for the
        // broker it finds.
        QTest::ignoreMessage(QtWarningMsg, "Already restarted the broker for version \"1.0.0\" and it came back the same; leaving it alone");
        startEndpoint();
        QSignalSpy reachable(_endpoint.get(), &Mac::FinderSyncXPC::brokerReachableChanged);
        // published, withdrawn by the restart, published to the fresh broker
        QTRY_COMPARE_WITH_TIMEOUT(reachable.size(), 3, 20000);
        QVERIFY(_endpoint->isEndpointPublished());
        QVERIFY(connectedExtension());
    }
};

// Q_OBJECT classes defined in a .cpp file need moc's output included after their definitions,
// hence the include at the very end.
VYN_TEST_CLASS(TestFinderSyncBroker)
VYN_TEST_CLASS(TestFinderSyncBridge)
#include "testfindersyncbridge.moc"
