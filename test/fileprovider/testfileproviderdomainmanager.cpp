/*
 * Tests how FileProviderDomainManager keeps one registered domain per account, against the
 * program's real registry and folders on disk. A test makes accounts through the fixture, acts
 * through the manager or the account manager, then reads the outcome from the registry, the stored
 * settings or the file system. Failures are injected with the registry's failNext(), and a second
 * registry over the same storage directory shows what another run would find. Registry operations
 * complete asynchronously, so the helpers wait before they read.
 */
#include "fileproviderfixture.h"
#include "testregistry.h"

#include "accountmanager.h"
#include "macOS/fileproviderdomainmanager.h"
#include "macOS/fileproviderutils.h"
#include "libsync/account.h"
#include "platform/fileprovider/fileprovidermanager.h"
#include "platform/fileprovider/fileproviderregistry.h"

#include <QSettings>
#include <QTest>
#include <QThread>
#include <QUuid>

using namespace Vyn;
using namespace Vyn::Platform;
using Vyn::Mac::FileProviderDomainManager;
using Vyn::Test::domainsOf;
using Vyn::Test::FileProviderFixture;
using Vyn::Test::newDomainIdentifier;
using Vyn::Test::registerDomain;
using Vyn::Test::ScriptedAccountState;
using Vyn::Test::writeFile;

namespace {

// Reads what the registry holds for a domain. An unknown domain gives a default state instead of
// an error, so tests about removal ask domainState() themselves.
FileProviderRegistry::DomainState stateOf(const QString &identifier)
{
    // Operations started by the manager may still be under way; without this wait the state could
    // be read before they land.
    FileProviderFixture::registry()->waitForIdle();
    return FileProviderFixture::registry()->domainState(identifier).value_or(FileProviderRegistry::DomainState{});
}

// Disconnects the domain past the domain manager, with a reason the test picks. If that reason is
// still there later, the manager left the domain alone.
void disconnectDirectly(const QString &identifier, const QString &reason)
{
    const auto manager = FileProviderFixture::registry()->managerForDomain({identifier, {}, true});
    // A failed check in a helper leaves only the helper; the calling test goes on, with the
    // failure recorded.
    QVERIFY(manager);
    waitForCompletion<bool>([&](const std::function<void(bool)> &done) {
        manager->disconnect(reason, 1, [done](const FileProviderError &) { done(true); });
    });
}

// Reads the settings file itself, which proves that the identifier was saved and not merely set on
// the account in memory.
QString storedIdentifierInSettings()
{
    QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Accounts"));
    const QStringList keys = settings.allKeys();
    for (const QString &key : keys) {
        // allKeys() puts the names of subgroups in front of the key, so only the end is compared.
        // The first match wins, which suits a test with a single account.
        if (key.endsWith(QLatin1String("fileProviderDomainIdentifier")))
            return settings.value(key).toString();
    }
    return {};
}

} // namespace

/// One File Provider domain per account: added, removed with its data, renamed and connected as
/// the account goes.
class TestFileProviderDomainManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { QVERIFY(_fixture.start()); }
    // Runs after a failed check as well, so the accounts of a broken test do not stay in the
    // process-wide account manager.
    void cleanup() { _fixture.reset(); }

    void addingRegistersOneDomainPerAccountAndStoresItsIdentifier()
    {
        const auto alice = _fixture.addAccount(QStringLiteral("alice"));
        FileProviderDomainManager manager;
        QVERIFY(!manager.domainForAccount(alice->account().data()));

        const QString identifier = manager.addDomainForAccount(alice.data());
        QVERIFY(Mac::FileProviderUtils::isDomainIdentifier(identifier));
        // isDomainIdentifier() accepts upper-case UUIDs too, so the lower case of a new identifier
        // needs its own check.
        QCOMPARE(identifier, identifier.toLower());
        QCOMPARE(alice->account()->fileProviderDomainIdentifier(), identifier);
        QCOMPARE(storedIdentifierInSettings(), identifier);

        // Asked again, the account keeps its domain.
        QCOMPARE(manager.addDomainForAccount(alice.data()), identifier);

        // Another run sees the one domain, named after the account.
        FileProviderRegistry nextRun(FileProviderFixture::registry()->storageDirectory());
        // This registry object took no part in the registration, so it can know the domain only
        // from the shared storage directory.
        const auto domains = domainsOf(&nextRun);
        QCOMPARE(domains.size(), 1);
        QCOMPARE(domains.first().identifier, identifier);
        QCOMPARE(domains.first().displayName, alice->account()->shortcutName());
        QCOMPARE(manager.domainForAccount(alice->account().data())->identifier, identifier);
    }

    void aStaleIdentifierIsReplacedAndAFailedAddKeepsIt()
    {
        const QString stale = newDomainIdentifier();
        // The stale identifier is well formed, but no domain is registered under it. The account
        // then counts as having no domain.
        const auto alice = _fixture.addAccount(QStringLiteral("alice"), QStringLiteral("127.0.0.1:1"), stale);
        FileProviderDomainManager manager;
        QVERIFY(!manager.domainForAccount(alice->account().data()));

        // The injected error hits one add only: the first call below returns an empty string and
        // leaves the stale identifier on the account, the second succeeds and replaces it.
        FileProviderFixture::registry()->failNext(FileProviderRegistry::Operation::AddDomain, FileProviderError::make(-1, QStringLiteral("no")));
        QVERIFY(manager.addDomainForAccount(alice.data()).isEmpty());
        QCOMPARE(alice->account()->fileProviderDomainIdentifier(), stale);
        QVERIFY(domainsOf(FileProviderFixture::registry()).isEmpty());

        const QString fresh = manager.addDomainForAccount(alice.data());
        QVERIFY(!fresh.isEmpty());
        QVERIFY(fresh != stale);
        QCOMPARE(alice->account()->fileProviderDomainIdentifier(), fresh);
    }

    void addingFromAWorkerStoresTheIdentifierOnTheAccountsThread()
    {
        const auto alice = _fixture.addAccount(QStringLiteral("alice"));
        FileProviderDomainManager manager;
        QString identifier;
        std::unique_ptr<QThread> worker(QThread::create([&] { identifier = manager.addDomainForAccount(alice.data()); }));
        worker->start();
        // Keeps the main thread's event loop running while the worker is busy. A blocking wait()
        // would leave calls handed over to this thread unhandled, and a worker waiting for one
        // would never finish. The identifier is read only after the thread has ended.
        QTRY_VERIFY(worker->isFinished());
        QVERIFY(!identifier.isEmpty());
        QCOMPARE(alice->account()->fileProviderDomainIdentifier(), identifier);
    }

    // Each row expects one of three outcomes: the domain is reconnected and enumerated once, it is
    // disconnected with the authentication reason, or it keeps the reason "earlier" because the
    // state changes nothing.
    void theAccountStateConnectsTheDomain_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("enumerations");
        const QString earlier = QStringLiteral("earlier");
        const QString authentication = FileProviderDomainManager::authenticationReason();
        QTest::newRow("signed out") << int(AccountState::SignedOut) << false << authentication << 0;
        QTest::newRow("disconnected") << int(AccountState::Disconnected) << false << earlier << 0;
        QTest::newRow("connected") << int(AccountState::Connected) << true << QString() << 1;
        QTest::newRow("service unavailable") << int(AccountState::ServiceUnavailable) << false << earlier << 0;
        QTest::newRow("redirect") << int(AccountState::RedirectDetected) << false << authentication << 0;
        QTest::newRow("maintenance") << int(AccountState::MaintenanceMode) << false << earlier << 0;
        QTest::newRow("network error") << int(AccountState::NetworkError) << false << earlier << 0;
        QTest::newRow("configuration error") << int(AccountState::ConfigurationError) << false << earlier << 0;
        QTest::newRow("asking credentials") << int(AccountState::AskingCredentials) << false << authentication << 0;
        QTest::newRow("terms of service") << int(AccountState::NeedToSignTermsOfService) << false << authentication << 0;
    }

    void theAccountStateConnectsTheDomain()
    {
        QFETCH(int, state);
        QFETCH(bool, connected);
        QFETCH(QString, reason);
        QFETCH(int, enumerations);
        const auto alice = _fixture.addAccount(QStringLiteral("alice"));
        FileProviderDomainManager manager;
        const QString identifier = manager.addDomainForAccount(alice.data());
        // Has to come after the domain exists and before the state changes, so that every row
        // starts from the same disconnected domain.
        disconnectDirectly(identifier, QStringLiteral("earlier"));

        // The manager's start() is not called in this test; making the manager and adding the
        // domain is enough for it to follow the account's state.
        alice->setState(AccountState::State(state));

        const auto domainState = stateOf(identifier);
        QCOMPARE(domainState.connected, connected);
        QCOMPARE(domainState.disconnectionReason, reason);
        QCOMPARE(domainState.enumerationSignals, enumerations);
        // A "%1" left in the text would mean that its placeholder was never filled in.
        QVERIFY(reason.isEmpty() || !reason.contains(QLatin1String("%1")));
    }

    void aFailedReconnectionStillEnumerates()
    {
        const auto alice = _fixture.addAccount(QStringLiteral("alice"));
        FileProviderDomainManager manager;
        const QString identifier = manager.addDomainForAccount(alice.data());
        disconnectDirectly(identifier, QStringLiteral("earlier"));

        // Only the reconnection fails. The enumeration is a separate operation and must still be
        // signalled, so the count is 1 although the domain stays disconnected.
        FileProviderFixture::registry()->failNext(FileProviderRegistry::Operation::Reconnect, FileProviderError::make(-1, QStringLiteral("busy")));
        alice->setState(AccountState::Connected);
        QVERIFY(!stateOf(identifier).connected);
        QCOMPARE(stateOf(identifier).enumerationSignals, 1);

        // Changed file ids that no extension takes re-enumerate the working set, too.
        manager.slotHandleFileIdsChanged(alice->account().data(), {4711});
        // The count adds up over the test: 1 after the failed reconnection, 2 after the changed
        // file ids, 3 after reconnectAll().
        QCOMPARE(stateOf(identifier).enumerationSignals, 2);

        // reconnectAll mends it.
        manager.reconnectAll();
        QVERIFY(stateOf(identifier).connected);
        QCOMPARE(stateOf(identifier).enumerationSignals, 3);
    }

    void removingAnAccountRemovesItsDomainAndExitDisconnectsTheRest()
    {
        const auto alice = _fixture.addAccount(QStringLiteral("alice"));
        const auto bob = _fixture.addAccount(QStringLiteral("bob"));
        FileProviderDomainManager manager;
        // Here the manager learns of removals through the account manager alone, with no direct
        // call to remove a domain.
        manager.start();
        const QString aliceDomain = manager.addDomainForAccount(alice.data());
        const QString bobDomain = manager.addDomainForAccount(bob.data());

        AccountManager::instance()->removeAccountState(alice.data());
        QCOMPARE(domainsOf(FileProviderFixture::registry()).size(), 1);
        // Asks the registry directly, since stateOf() would turn a missing domain into a default
        // state.
        QVERIFY(!FileProviderFixture::registry()->domainState(aliceDomain));

        // At exit the account manager lets go of every account.
        Q_EMIT AccountManager::instance()->accountRemoved(bob.data());
        // Only the signal was sent, so Bob is still in the account manager's list. That is the
        // difference from Alice, and his domain is disconnected instead of removed.
        const auto state = stateOf(bobDomain);
        QVERIFY(!state.connected);
        QCOMPARE(state.disconnectionReason, FileProviderDomainManager::applicationClosedReason());
        QVERIFY(!state.disconnectionReason.contains(QLatin1String("%1")));
    }

    void removalPreservesUnsyncedItemsAndDeletesTheDomainData()
    {
        const auto alice = _fixture.addAccount(QStringLiteral("alice"));
        FileProviderDomainManager manager;
        const QString identifier = manager.addDomainForAccount(alice.data());
        const QString root = manager.userVisibleUrlForDomainIdentifier(identifier);
        QVERIFY(QFileInfo(root).isDir());
        // Written straight into the domain's visible folder, so it stands for an item that was
        // never uploaded. Removal must hand it back in the folder it returns.
        QVERIFY(writeFile(root + QStringLiteral("/unsent.txt")));
        const QString support = FileProviderFixture::domainsDirectory() + QLatin1Char('/') + identifier;
        QVERIFY(writeFile(support + QStringLiteral("/Logs/extension.log")));
        QVERIFY(writeFile(support + QStringLiteral("/database.db")));

        const QString preserved = manager.removeDomainByAccount(alice.data());
        QVERIFY(QFileInfo::exists(preserved + QStringLiteral("/unsent.txt")));
        QVERIFY(!QFileInfo::exists(support));
        QVERIFY(domainsOf(FileProviderFixture::registry()).isEmpty());
        // The account keeps its identifier until File Provider is switched off for it.
        QCOMPARE(alice->account()->fileProviderDomainIdentifier(), identifier);
        // The account still carries the identifier, but no domain answers to it any more, so there
        // is nothing to preserve and the result is empty.
        QVERIFY(manager.removeDomainByAccount(alice.data()).isEmpty());
    }

    void aFailedRemovalKeepsTheDomainData()
    {
        const auto alice = _fixture.addAccount(QStringLiteral("alice"));
        FileProviderDomainManager manager;
        const QString identifier = manager.addDomainForAccount(alice.data());
        const QString log = FileProviderFixture::domainsDirectory() + QLatin1Char('/') + identifier + QStringLiteral("/Logs/extension.log");
        QVERIFY(writeFile(log));

        FileProviderFixture::registry()->failNext(FileProviderRegistry::Operation::RemoveDomain, FileProviderError::make(-1, QStringLiteral("busy")));
        // An empty result is also what removing a missing domain gives. The surviving log and the
        // domain count below show that this was a failure.
        QVERIFY(manager.removeDomainByAccount(alice.data()).isEmpty());
        QVERIFY(QFileInfo::exists(log));
        QCOMPARE(domainsOf(FileProviderFixture::registry()).size(), 1);
    }

    void namesFollowTheAccountsAndOrphansAreRemovable()
    {
        const QString aliceDomain = newDomainIdentifier();
        const QString orphan = newDomainIdentifier();
        // What an earlier run left: Alice's domain under an old name, and a domain of no account.
        QVERIFY(registerDomain(FileProviderFixture::registry(), {aliceDomain, QStringLiteral("old name"), true}));
        QVERIFY(registerDomain(FileProviderFixture::registry(), {orphan, QStringLiteral("gone"), true}));
        QVERIFY(writeFile(FileProviderFixture::domainsDirectory() + QLatin1Char('/') + orphan + QStringLiteral("/Logs/x.log")));
        // The account is given the identifier of the domain registered above, which is what ties
        // the two together when names are reconciled.
        const auto alice = _fixture.addAccount(QStringLiteral("alice"), QStringLiteral("127.0.0.1:1"), aliceDomain);

        FileProviderDomainManager manager;
        manager.reconcileDomainDisplayNames();
        FileProviderRegistry nextRun(FileProviderFixture::registry()->storageDirectory());
        auto domains = domainsOf(&nextRun);
        QCOMPARE(domains.size(), 2);
        // Relies on the registry listing domains in the order they were registered: Alice's first,
        // the orphan second. The orphan has no account to take a name from and keeps its own.
        QCOMPARE(domains.at(0).displayName, alice->account()->shortcutName());
        QCOMPARE(domains.at(1).displayName, QStringLiteral("gone"));

        for (const auto &domain : manager.getDomains()) {
            // No account carries the orphan's identifier, so the lookup comes back null and only
            // that domain is removed.
            if (!AccountManager::instance()->accountFromFileProviderDomainIdentifier(domain.identifier))
                manager.removeDomain(domain);
        }
        // The same registry object is asked again and must see a removal made through another one,
        // so it cannot answer from its earlier list.
        domains = domainsOf(&nextRun);
        QCOMPARE(domains.size(), 1);
        QCOMPARE(domains.first().identifier, aliceDomain);
        QVERIFY(!QFileInfo::exists(FileProviderFixture::domainsDirectory() + QLatin1Char('/') + orphan));
    }

    void domainDataOutsideTheDomainsFolderIsNeverDeleted_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("linkedFolder");
        QTest::addColumn<bool>("supportFolderRemoved");
        // The registry takes any file name; only a UUID names a folder of ours.
        QTest::newRow("identifier not a UUID") << QStringLiteral("not-a-uuid") << QString() << false;
        QTest::newRow("identifier a braced UUID") << QStringLiteral("{6f1c2a44-6b0e-4bde-9c55-1e2f3a4b5c6d}") << QString() << false;
        // One character too many: a check that matched only the beginning of the text would take
        // this for a UUID.
        QTest::newRow("identifier almost a UUID") << QStringLiteral("6f1c2a44-6b0e-4bde-9c55-1e2f3a4b5c6dX") << QString() << false;
        QTest::newRow("support folder a link out") << newDomainIdentifier() << QStringLiteral(".") << false;
        // The support folder is a real one and goes, together with the link in it, while the
        // folder the link points to must keep its files.
        QTest::newRow("log folder a link out") << newDomainIdentifier() << QStringLiteral("Logs") << true;
    }

    void domainDataOutsideTheDomainsFolderIsNeverDeleted()
    {
        QFETCH(QString, identifier);
        QFETCH(QString, linkedFolder);
        QFETCH(bool, supportFolderRemoved);
        const QString outside = _fixture.config().filePath(QStringLiteral("outside"));
        QVERIFY(writeFile(outside + QStringLiteral("/precious.txt")));
        QVERIFY(writeFile(outside + QStringLiteral("/Logs/precious.log")));
        const QString support = FileProviderFixture::domainsDirectory() + QLatin1Char('/') + identifier;
        // The column selects the set-up: "." makes the support folder itself a link, a name puts a
        // link of that name inside a real support folder, and empty text means no link at all.
        if (linkedFolder == QLatin1String(".")) {
            QVERIFY(QFile::link(outside, support));
        } else if (!linkedFolder.isEmpty()) {
            // Writing a file first creates the support folder, without which the link could not be
            // placed in it.
            QVERIFY(writeFile(support + QStringLiteral("/database.db")));
            QVERIFY(QFile::link(outside, support + QLatin1Char('/') + linkedFolder));
        } else {
            QVERIFY(writeFile(support + QStringLiteral("/database.db")));
        }
        const Platform::FileProviderDomain domain{identifier, QStringLiteral("hostile"), true};
        QVERIFY(registerDomain(FileProviderFixture::registry(), domain));

        FileProviderDomainManager manager;
        manager.removeDomain(domain);
        // The registration goes in every row, even where the data on disk is left alone.
        QVERIFY(domainsOf(FileProviderFixture::registry()).isEmpty());

        QVERIFY(QFileInfo::exists(outside + QStringLiteral("/precious.txt")));
        QVERIFY(QFileInfo::exists(outside + QStringLiteral("/Logs/precious.log")));
        // exists() follows links and is false for a dangling one, so isSymLink() is asked too: the
        // support folder counts as removed only when no link is left either.
        QCOMPARE(!QFileInfo(support).exists() && !QFileInfo(support).isSymLink(), supportFolderRemoved);
        QVERIFY(QFileInfo::exists(FileProviderFixture::domainsDirectory()));
    }

    void unknownDomainsGiveNoFolderAndNoQuotaClearing()
    {
        FileProviderDomainManager manager;
        QVERIFY(manager.userVisibleUrlForDomainIdentifier({}).isEmpty());
        QVERIFY(manager.userVisibleUrlForDomainIdentifier(newDomainIdentifier()).isEmpty());
        // These two calls return nothing to check. The test shows that they come back for an
        // unknown identifier and register no domain for it.
        manager.openFileViewerForDomainIdentifier(newDomainIdentifier());
        manager.clearInsufficientQuotaErrorAndEnumerate(newDomainIdentifier());
        QVERIFY(domainsOf(FileProviderFixture::registry()).isEmpty());
    }

    void clearingTheQuotaErrorEnumeratesEvenWhenClearingFails()
    {
        const auto alice = _fixture.addAccount(QStringLiteral("alice"));
        FileProviderDomainManager manager;
        const QString identifier = manager.addDomainForAccount(alice.data());

        manager.clearInsufficientQuotaErrorAndEnumerate(identifier);
        QCOMPARE(stateOf(identifier).resolvedErrors, 1);
        QCOMPARE(stateOf(identifier).enumerationSignals, 1);

        FileProviderFixture::registry()->failNext(FileProviderRegistry::Operation::SignalErrorResolved, FileProviderError::make(-1, QStringLiteral("no")));
        manager.clearInsufficientQuotaErrorAndEnumerate(identifier);
        // The failed clearing adds nothing to the resolved errors, which stay at 1, while the
        // enumerations still rise from 1 to 2.
        QCOMPARE(stateOf(identifier).resolvedErrors, 1);
        QCOMPARE(stateOf(identifier).enumerationSignals, 2);
    }

private:
    FileProviderFixture _fixture;
};

// The classes with Q_OBJECT are declared in this source file and not in a header, so the moc
// output has to be included after them.
VYN_TEST_CLASS(TestFileProviderDomainManager)
#include "testfileproviderdomainmanager.moc"
