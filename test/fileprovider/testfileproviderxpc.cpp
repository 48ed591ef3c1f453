#include "fileproviderextensionprocess.h"
#include "fileproviderfixture.h"
#include "testregistry.h"

#include "macOS/fileprovider.h"
#include "macOS/fileproviderservice.h"
#include "macOS/fileproviderservicedelegate.h"
#include "macOS/fileproviderxpc.h"
#include "macOS/fileproviderxpcutils.h"
#include "csync/utility.h"
#include "libsync/configfile.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Mac;
using namespace std::chrono_literals;
using Vyn::Test::FileProviderExtensionProcess;
using Vyn::Test::FileProviderFixture;

namespace {
const QString domainA = QStringLiteral("0a9f1c7e-2b6d-4c3e-8f10-5a6b7c8d9e01");
const QString domainB = QStringLiteral("1b8e2d6f-3c5e-4d2f-9e21-6b7c8d9e0f12");
// Registered as a domain in some tests, but no extension is ever started for it.
const QString domainWithoutExtension = QStringLiteral("2c7d3e5a-4d4f-4e1a-8f32-7c8d9e0f1a23");
} // namespace

/// The link to the domains' extensions, against stand-in extension processes.
class TestFileProviderXPC : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        QVERIFY(_stateDirectory.isValid());
        Platform::XpcPeerCheck::setAllowedExecutables({FileProviderExtensionProcess::program()});
        // The last argument is false, so asking for the service does not launch an extension. The
        // tests start their own, apart from the one that passes true to try the launch.
        Platform::FileProviderRegistry::shared()->setExtensionProgram(FileProviderExtensionProcess::program(), {}, false);
        // An extension that never answers costs 300 ms per unanswered call.
        FileProviderXPCUtils::setReplyTimeoutForTesting(300ms);
    }

    void cleanup()
    {
        _extensions.clear();
        _xpc.reset();
        // The timeout and the registry's extension program belong to the whole process and would
        // otherwise carry over into tests that run later.
        FileProviderXPCUtils::setReplyTimeoutForTesting(0ms);
        Platform::FileProviderRegistry::shared()->setExtensionProgram({});
        _fixture.reset();
    }

    void discoveryConfiguresEveryConnectedAccount()
    {
        auto alice = addDomainAccount(QStringLiteral("alice"), domainA);
        addDomainAccount(QStringLiteral("bob"), domainB);
        QVERIFY(Test::registerDomain(FileProviderFixture::registry(), {domainWithoutExtension, QStringLiteral("orphan")}));
        QVERIFY(startExtension(domainA));
        QVERIFY(startExtension(domainB));
        // Created before configureXPC(), so that reports sent as soon as an extension is connected
        // are counted.
        QSignalSpy statuses(FileProvider::instance()->service(), &FileProviderService::syncStateChanged);

        // Developer mode is needed for the configureXPC() call alone. The client it creates stays
        // usable after the mode is switched off again.
        ConfigFile().setFileProviderDeveloperMode(true);
        FileProvider::instance()->configureXPC();
        ConfigFile().setFileProviderDeveloperMode(false);
        FileProviderXPC *xpc = FileProvider::instance()->xpc();
        QVERIFY(xpc);

        auto connected = xpc->connectedDomainIdentifiers();
        // The order in which the domains connect is not fixed, so the list is sorted before it is
        // compared. The orphan domain must be missing from it.
        connected.sort();
        QCOMPARE(connected, (QStringList{domainA, domainB}));
        QJsonObject state;
        // The condition covers the ignore list as well, because an extension can count as
        // configured before that list has reached it.
        QVERIFY(waitForState(domainA, [](const QJsonObject &state) {
            return isConfigured(state) && !state.value(QLatin1String("ignoreList")).toArray().isEmpty();
        }, &state));
        QCOMPARE(state.value(QLatin1String("user")).toString(), QStringLiteral("alice"));
        QCOMPARE(state.value(QLatin1String("userId")).toString(), QStringLiteral("alice"));
        QCOMPARE(state.value(QLatin1String("serverUrl")).toString(), alice->account()->url().toString());
        QVERIFY(state.value(QLatin1String("hasPassword")).toBool());
        QCOMPARE(state.value(QLatin1String("userAgent")).toString(), QString::fromUtf8(Utility::userAgentString()));
        QVERIFY(state.value(QLatin1String("ignoreList")).toArray().contains(QStringLiteral("*.part")));
        QVERIFY(waitForState(domainB, isConfigured, &state));
        QCOMPARE(state.value(QLatin1String("user")).toString(), QStringLiteral("bob"));

        // Each extension reported its status for its own account.
        QTRY_COMPARE(FileProvider::instance()->service()->latestReceivedSyncStatusForAccount(alice->account()), SyncResult::Success);
        QTRY_VERIFY(statuses.size() >= 4);
    }

    void accountStateChangesConfigureAndUnconfigure()
    {
        auto alice = addDomainAccount(QStringLiteral("alice"), domainA);
        QVERIFY(startExtension(domainA));
        auto &xpc = makeClient();
        // Connecting alone does not hand over the account; this call sends it to the extension
        // that is connected.
        xpc.authenticateFileProviderDomains();
        xpc.authenticateFileProviderDomain(domainA); // a second time: still one connection to the state
        QVERIFY(waitForState(domainA, isConfigured));

        alice->setState(AccountState::NetworkError);
        alice->setState(AccountState::SignedOut);
        // Signing out takes the account away from the extension again, including the password
        // checked below.
        QVERIFY(waitForState(domainA, [](const QJsonObject &state) { return !isConfigured(state); }));
        QVERIFY(!extensionState(domainA).value(QLatin1String("hasPassword")).toBool());

        // Nothing is authenticated by hand this time: the client follows the account's state and
        // sends the account again when it is connected.
        alice->setState(AccountState::Connected);
        QVERIFY(waitForState(domainA, isConfigured));
        // A passing trouble leaves the extension its account.
        alice->setState(AccountState::NetworkError);
        QVERIFY(xpc.fileProviderDomainReachable(domainA, false, false)); // everything sent before has arrived
        // Read once and not waited for: the answered call above shows that an order to drop the
        // account, had one been sent, would have been handled by now.
        QVERIFY(extensionState(domainA).value(QLatin1String("configured")).toBool());
    }

    void onlyTheDomainsOwnVerifiedExtensionGetsTheAccount_data()
    {
        // Every row spoils one condition for handing over the account and leaves the others
        // intact, so each check has to hold by itself.
        QTest::addColumn<QStringList>("extensionArguments");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("extensionProgram"); // empty: the one that runs
        // The claimed domain belongs to bob, a real account here, so trusting the extension's own
        // word would give it his data.
        QTest::newRow("claims another domain") << QStringList{QStringLiteral("--claim-domain"), domainB} << true << QString();
        QTest::newRow("executable not on the allow-list") << QStringList{} << false << QString();
        // The running extension passes the allow-list, but the registry names a different program
        // as the domain's extension.
        QTest::newRow("another program of the allow-list") << QStringList{} << true << QStringLiteral("/bin/sh");
        QTest::newRow("answers the identifier with garbage")
            << QStringList{QStringLiteral("--garbage-on"), QStringLiteral("getFileProviderDomainIdentifierWithCompletionHandler:")} << true
            << QString();
        QTest::newRow("dies when asked") << QStringList{QStringLiteral("--die-on"), QStringLiteral("getFileProviderDomainIdentifierWithCompletionHandler:")}
                                         << true << QString();
    }

    void onlyTheDomainsOwnVerifiedExtensionGetsTheAccount()
    {
        QFETCH(QStringList, extensionArguments);
        QFETCH(bool, allowed);
        QFETCH(QString, extensionProgram);
        // Set before the client is created, as the program is compared while connecting.
        if (!extensionProgram.isEmpty())
            Platform::FileProviderRegistry::shared()->setExtensionProgram(extensionProgram, {}, false);
        addDomainAccount(QStringLiteral("alice"), domainA);
        addDomainAccount(QStringLiteral("bob"), domainB);
        QVERIFY(startExtension(domainA, extensionArguments));
        // Emptied after the extension has started and before the client connects, so the process
        // runs normally and is turned away only for its executable.
        if (!allowed)
            Platform::XpcPeerCheck::setAllowedExecutables({});

        auto &xpc = makeClient();
        xpc.authenticateFileProviderDomains();
        // A rejected extension is not kept as a connection, so the reachability check below has
        // nothing to ask and fails.
        QVERIFY(xpc.connectedDomainIdentifiers().isEmpty());
        QVERIFY(!xpc.fileProviderDomainReachable(domainA, false, false));
        QVERIFY(!extensionState(domainA).value(QLatin1String("configured")).toBool());
        QVERIFY(!extensionState(domainA).value(QLatin1String("hasPassword")).toBool());
    }

    void fileIdsAndUnsentChangesAreAskedFor()
    {
        addDomainAccount(QStringLiteral("alice"), domainA);
        addDomainAccount(QStringLiteral("bob"), domainB);
        QVERIFY(startExtension(domainA));
        QVERIFY(startExtension(domainB, {QStringLiteral("--dirty-user-data"), QStringLiteral("--file-ids-unhandled")}));
        auto &xpc = makeClient();

        // The middle id is 2^53 + 1. Handled as a double it would turn into 9007199254740992, so
        // finding it unchanged in the extension's state, as text, shows that ids keep all their
        // digits.
        const QList<qint64> ids{1, 9007199254740993LL, -5};
        QVERIFY(xpc.processFileIdsChanged(domainA, ids));
        // An empty list is sent as well, and the extension records it as a second, empty entry.
        QVERIFY(xpc.processFileIdsChanged(domainA, {}));
        const QJsonArray lists = extensionState(domainA).value(QLatin1String("fileIdLists")).toArray();
        QCOMPARE(lists.size(), 2);
        QCOMPARE(lists.at(0).toArray(), (QJsonArray{QStringLiteral("1"), QStringLiteral("9007199254740993"), QStringLiteral("-5")}));
        QVERIFY(lists.at(1).toArray().isEmpty());
        QVERIFY(!xpc.fileProviderDomainHasDirtyUserData(domainA));

        // This false is an answer and not a failure: domainB's extension was started to say that
        // it did not handle the ids. The next call shows that it still replies.
        QVERIFY(!xpc.processFileIdsChanged(domainB, {7}));
        QVERIFY(xpc.fileProviderDomainHasDirtyUserData(domainB));

        // A domain without a connection is not asked.
        QVERIFY(!xpc.processFileIdsChanged(domainWithoutExtension, {7}));
        QVERIFY(!xpc.fileProviderDomainHasDirtyUserData(domainWithoutExtension));
    }

    void aBrokenExtensionCountsAsNotAnswering_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("hangs") << QStringLiteral("hang");
        QTest::newRow("dies") << QStringLiteral("die");
        QTest::newRow("answers garbage") << QStringLiteral("garbage");
        QTest::newRow("was killed") << QStringLiteral("killed");
    }

    void aBrokenExtensionCountsAsNotAnswering()
    {
        QFETCH(QString, failure);
        addDomainAccount(QStringLiteral("alice"), domainA);
        QStringList arguments;
        // The other failures are switched on by arguments, for example --hang-on followed by the
        // selector. A killed extension needs none, because the test stops it by hand.
        if (failure != QLatin1String("killed")) {
            for (const auto *selector : {"hasDirtyUserDataWithCompletionHandler:", "processFileIdsChanged:completionHandler:"})
                arguments << QStringLiteral("--%1-on").arg(failure) << QString::fromLatin1(selector);
        }
        QVERIFY(startExtension(domainA, arguments));
        auto &xpc = makeClient();
        // The failure is tied to two selectors, so connecting still works and the trouble begins
        // with the first question.
        QCOMPARE(xpc.connectedDomainIdentifiers(), QStringList{domainA});
        if (failure == QLatin1String("killed"))
            _extensions.value(domainA)->stop();

        QVERIFY(!xpc.fileProviderDomainHasDirtyUserData(domainA));
        // Waits until the process has really ended, so the next call meets a dead extension and
        // not one that is about to exit.
        if (failure == QLatin1String("die"))
            QVERIFY(_extensions.value(domainA)->waitForExit());
        QVERIFY(!xpc.processFileIdsChanged(domainA, {1, 2}));
        // Hanging on two selectors leaves the reachability question answered. After a garbage
        // answer the domain is no longer reachable, just as if the process had died.
        const bool alive = failure == QLatin1String("hang");
        QCOMPARE(xpc.fileProviderDomainReachable(domainA, false, false), alive);
    }

    void aFrozenExtensionIsWaitedForBoundedly()
    {
        addDomainAccount(QStringLiteral("alice"), domainA);
        QVERIFY(startExtension(domainA));
        auto &xpc = makeClient();
        // Freezing stops the whole process, unlike the "hangs" row above, so the reachability
        // check goes unanswered too. Each call gives up after the reply timeout.
        _extensions.value(domainA)->freeze();
        QVERIFY(!xpc.fileProviderDomainHasDirtyUserData(domainA));
        QVERIFY(!xpc.fileProviderDomainReachable(domainA, false, false));
        _extensions.value(domainA)->resume();
        // The late answers change nothing; the extension answers again (asked with a retry, which the
        // hold-off of the failed check does not stop).
        QTRY_VERIFY(xpc.fileProviderDomainReachable(domainA, true, false));
    }

    void reachabilityRepairsTheConnectionAndHoldsOff()
    {
        addDomainAccount(QStringLiteral("alice"), domainA);
        QVERIFY(Test::registerDomain(FileProviderFixture::registry(), {domainWithoutExtension, QStringLiteral("orphan")}));
        QVERIFY(startExtension(domainA));
        auto &xpc = makeClient();
        QDateTime now = QDateTime::currentDateTime();
        // The client reads the time through this reference, so moving now forward takes it past
        // the hold-off without any real waiting.
        xpc.setClock([&now] { return now; });
        QVERIFY(xpc.fileProviderDomainReachable(domainA, true, true));

        // The extension restarted: its old connection is gone, the repair opens a new one.
        QVERIFY(startExtension(domainA));
        QVERIFY(xpc.fileProviderDomainReachable(domainA, true, true));
        QVERIFY(xpc.processFileIdsChanged(domainA, {3}));

        // It is gone for good: the failure is recorded, and for a minute only the first probe and the
        // repair run.
        _extensions.value(domainA)->stop();
        QVERIFY(!xpc.fileProviderDomainReachable(domainA, true, true));
        const QString holdOff = QStringLiteral("File provider extension was unreachable less than a minute ago. Not checking again.");
        // Has to be announced before the call. It also acts as a check, since Qt Test fails the
        // test when the expected message is never logged.
        QTest::ignoreMessage(QtInfoMsg, qPrintable(holdOff));
        QVERIFY(!xpc.fileProviderDomainReachable(domainA, true, true));
        // 59 seconds after the recorded failure is still inside the minute. The one second added
        // further down makes it 60, and the hold-off is over.
        now = now.addSecs(59);
        QTest::ignoreMessage(QtInfoMsg, qPrintable(holdOff));
        QVERIFY(!xpc.fileProviderDomainReachable(domainA, false, false));

        // A minute later it is asked again; a repair without a retry only opens a new connection.
        now = now.addSecs(1);
        QVERIFY(startExtension(domainA));
        QVERIFY(!xpc.fileProviderDomainReachable(domainA, false, false)); // the old connection is dead
        // The repair opens the new connection but does not ask again, so this call still returns
        // false. The success after the next 60 seconds is the first use of that connection.
        QVERIFY(!xpc.fileProviderDomainReachable(domainA, false, true));
        now = now.addSecs(60);
        QVERIFY(xpc.fileProviderDomainReachable(domainA, false, false));
        QVERIFY(xpc.fileProviderDomainReachable(domainA, false, false)); // and the failure is forgotten

        // A domain without a connection is not probed.
        QVERIFY(!xpc.fileProviderDomainReachable(domainWithoutExtension, true, true));
    }

    void theExtensionIsStartedWhenItsServiceIsAskedFor()
    {
        // A domain of its own: the started extension lives until the test program's runtime folder
        // is gone.
        const QString domain = QStringLiteral("3d6c4f4b-5e3a-4f0b-9a43-8d9e0f1a2b34");
        addDomainAccount(QStringLiteral("carol"), domain);
        // With true as the last argument the registry launches the program itself. This test never
        // calls startExtension(), so a connected domain proves that asking for the service started
        // it.
        Platform::FileProviderRegistry::shared()->setExtensionProgram(FileProviderExtensionProcess::program(),
            FileProviderExtensionProcess::arguments(_stateDirectory.path()), true);
        auto &xpc = makeClient();
        QCOMPARE(xpc.connectedDomainIdentifiers(), QStringList{domain});
        xpc.authenticateFileProviderDomains();
        QVERIFY(waitForState(domain, isConfigured));
    }

    void reportsOfTheExtensionsReachTheService()
    {
        // Messages as the link delivers them (already checked against the protocol): a missing byte
        // count is null.
        auto *service = FileProvider::instance()->service();
        QSignalSpy quota(service, &FileProviderService::insufficientQuotaForItem);
        QSignalSpy summary(service, &FileProviderService::insufficientQuotaSummary);
        QSignalSpy excluded(service, &FileProviderService::itemExcludedFromSync);
        const auto delegate = service->delegate();
        // One list mixes null and 0 to show that they differ: null becomes -1 in the signal, while
        // 0 stays 0. The second report has them the other way round, with a size of 10 and no
        // available bytes.
        const QCborValue null(QCborValue::Null);
        delegate->handleMessage(QStringLiteral("reportInsufficientQuotaForItem:fileName:fileBytes:availableBytes:forDomainIdentifier:"),
            {QStringLiteral("a/b.txt"), QStringLiteral("b.txt"), null, 0, domainA}, {});
        delegate->handleMessage(QStringLiteral("reportInsufficientQuotaForItem:fileName:fileBytes:availableBytes:forDomainIdentifier:"),
            {QStringLiteral("c"), QStringLiteral("c"), 10, null, domainB}, {});
        delegate->handleMessage(QStringLiteral("reportInsufficientQuotaSummaryForDomainIdentifier:"), {domainB}, {});
        delegate->handleMessage(QStringLiteral("reportItemExcludedFromSync:fileName:reason:forDomainIdentifier:"),
            {QStringLiteral("x/y"), QStringLiteral("y"), null, domainA}, {});
        QTRY_COMPARE(quota.size(), 2);
        QCOMPARE(quota.at(0), (QVariantList{domainA, QStringLiteral("a/b.txt"), QStringLiteral("b.txt"), qint64(-1), qint64(0)}));
        QCOMPARE(quota.at(1), (QVariantList{domainB, QStringLiteral("c"), QStringLiteral("c"), qint64(10), qint64(-1)}));
        QTRY_COMPARE(summary.size(), 1);
        QCOMPARE(summary.at(0).at(0).toString(), domainB);
        QTRY_COMPARE(excluded.size(), 1);
        // A missing reason arrives as an empty string.
        QCOMPARE(excluded.at(0), (QVariantList{domainA, QStringLiteral("x/y"), QStringLiteral("y"), QString()}));
    }

private:
    // A missing key reads as false, so a state that is still empty counts as not configured and
    // can be polled from the start.
    static bool isConfigured(const QJsonObject &state) { return state.value(QLatin1String("configured")).toBool(); }

    Test::ScriptedAccountState::Ptr addDomainAccount(const QString &user, const QString &domain)
    {
        // The account is given its identifier before the domain is registered under the same one,
        // which is what ties the two together. A failed registration is merely logged here and
        // shows up later, when the domain does not connect.
        auto state = _fixture.addAccount(user, QStringLiteral("127.0.0.1:1"), domain);
        if (!Test::registerDomain(FileProviderFixture::registry(), {domain, user}))
            qWarning() << "Could not register domain" << domain;
        return state;
    }

    bool startExtension(const QString &domain, const QStringList &arguments = {})
    {
        // One process object is kept per domain, so a second call restarts the same extension.
        // operator[] inserts a null pointer for a new domain, and the reference lets it be filled
        // in place.
        auto &extension = _extensions[domain];
        if (!extension)
            extension = std::make_shared<FileProviderExtensionProcess>(domain, _stateDirectory.path());
        return extension->start(arguments);
    }

    [[nodiscard]] QJsonObject extensionState(const QString &domain) const
    {
        // A temporary object that is never started is enough to read the state, since the domain
        // and the directory identify it. This also works for an extension that the registry
        // launched or that has already stopped.
        return FileProviderExtensionProcess(domain, _stateDirectory.path()).state();
    }

    /// Waits until the extension's state satisfies @p done; false when it does not in time.
    bool waitForState(const QString &domain, const std::function<bool(const QJsonObject &)> &done, QJsonObject *state = nullptr) const
    {
        QJsonObject last;
        // Up to 2000 tries with 10 ms between them give at least 20 seconds before giving up.
        // qWait() keeps the event loop running, which the client needs to do its work meanwhile.
        for (int attempt = 0; attempt < 2000 && !done(last = extensionState(domain)); ++attempt)
            QTest::qWait(10);
        // Filled in on failure too, with the state read last. The return value judges that same
        // state again without another read.
        if (state)
            *state = last;
        return done(last);
    }

    /// A client connected to every domain's extension.
    FileProviderXPC &makeClient()
    {
        // Replaces an earlier client, so a reference returned before is no longer valid. The new
        // one stays valid until the next call or cleanup().
        _xpc = std::make_unique<FileProviderXPC>();
        _xpc->connectToFileProviderDomains();
        return *_xpc;
    }

    FileProviderFixture _fixture;
    // Created once with the test object and not per test, so the tests share it and an extension's
    // state is told apart by its domain.
    QTemporaryDir _stateDirectory;
    // QHash needs values that can be copied, which rules out unique_ptr here.
    QHash<QString, std::shared_ptr<FileProviderExtensionProcess>> _extensions;
    std::unique_ptr<FileProviderXPC> _xpc;
};

VYN_TEST_CLASS(TestFileProviderXPC)
#include "testfileproviderxpc.moc"
