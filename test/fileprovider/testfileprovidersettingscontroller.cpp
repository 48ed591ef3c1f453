/*
 * Drives the FileProviderSettingsController singleton through its mode switch, its per-account
 * switch and its reset, and checks the outcome in the configuration, the registered domains, the
 * classic folders and the message boxes. A request that is accepted sets the busy state and a
 * message at once and finishes later, so the tests wait for a signal or for idle before they check
 * results. Spies and planned dialog clicks are set up before the call they observe. Because the
 * controller outlives each test, init() stores a known mode and cleanup() waits for idle before it
 * takes accounts and folders away.
 */
#include "dialogdriver.h"
#include "fileproviderfixture.h"
#include "folderfixture.h"
#include "testregistry.h"

#include "accountmanager.h"
#include "folderman.h"
#include "macOS/fileprovider.h"
#include "macOS/fileprovidersettingscontroller.h"
#include "libsync/account.h"
#include "libsync/configfile.h"
#include "libsync/theme.h"
#include "platform/fileprovider/fileproviderregistry.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Platform;
using Vyn::Mac::FileProviderSettingsController;
using Vyn::Test::DialogDriver;
using Vyn::Test::accountKey;
using Vyn::Test::newDomainIdentifier;
using Vyn::Test::registeredIdentifiers;
using Vyn::Test::FileProviderFixture;
using Vyn::Test::ScriptedAccountState;

namespace {

/// The next domain cannot be registered.
void refuseNextDomain()
{
    // The failure is used up by one attempt to add a domain. With several accounts it hits the
    // first one handled, and a second try for the same account succeeds.
    FileProviderFixture::registry()->failNext(FileProviderRegistry::Operation::AddDomain,
        FileProviderError::make(FileProviderError::StorageFailure, QStringLiteral("refused")));
}

// Returns the first argument of each recorded emission in the order of emission, which for
// vfsEnabledForAccountChanged is the account key.
QStringList argumentsOf(const QSignalSpy &spy)
{
    QStringList values;
    for (const auto &arguments : spy)
        values.append(arguments.constFirst().toString());
    return values;
}

} // namespace

/// The mode switches: one operation at a time in the background, with the user told what failed.
class TestFileProviderSettingsController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        // Developer mode makes File Provider count as available here; without it the controller
        // refuses to enable the mode.
        ConfigFile().setFileProviderDeveloperMode(true);
        _controller = FileProviderSettingsController::instance();
        // Written straight to the configuration and not through the controller, so that no
        // operation starts. The check below confirms that the test begins idle.
        ConfigFile().setMacFileProviderModeEnabled(false);
        QVERIFY(!_controller->isOperationInProgress());
    }

    void cleanup()
    {
        // Has to come first: an operation still running could be using the accounts and folders
        // that are removed below.
        QTRY_VERIFY(!_controller->isOperationInProgress());
        DialogDriver::closeMessageBoxes();
        // The loop runs over a copy of the map, since removeFolder() takes entries out of the
        // manager's own map.
        const auto folders = FolderMan::instance()->map();
        for (Folder *folder : folders)
            FolderMan::instance()->removeFolder(folder);
        _fixture.reset();
        ConfigFile().setFileProviderDeveloperMode(false);
    }

    void askingForTheStoredModeOnlyEchoesIt()
    {
        QSignalSpy mode(_controller, &FileProviderSettingsController::fileProviderModeEnabledChanged);
        QSignalSpy busy(_controller, &FileProviderSettingsController::operationInProgressChanged);
        // init() stored false, so this asks for what is already set. The value is signalled once
        // more and no operation starts, hence the empty busy spy.
        _controller->setFileProviderModeEnabled(false);
        QCOMPARE(mode.size(), 1);
        QCOMPARE(mode.first().first().toBool(), false);
        QVERIFY(busy.isEmpty());
        QVERIFY(!_controller->fileProviderModeEnabled());
    }

    void enablingIsRefusedWhereFileProviderIsUnavailable()
    {
        // Undoes what init() set. The refusal is silent: no signal, no stored change and no
        // operation.
        ConfigFile().setFileProviderDeveloperMode(false);
        QSignalSpy mode(_controller, &FileProviderSettingsController::fileProviderModeEnabledChanged);
        _controller->setFileProviderModeEnabled(true);
        QVERIFY(mode.isEmpty());
        QVERIFY(!_controller->fileProviderModeEnabled());
        QVERIFY(!_controller->isOperationInProgress());
    }

    void enablingKeepsClassicFoldersWhenAnAccountFails()
    {
        QTemporaryDir dir;
        const auto failing = _fixture.addAccount(QStringLiteral("ann"));
        const auto bob = _fixture.addAccount(QStringLiteral("bob"));
        const auto cid = _fixture.addAccount(QStringLiteral("cid"));
        // The classic folder belongs to bob, whose own domain is set up without trouble. That it
        // is still there at the end shows that one failing account keeps the folders of the others
        // as well.
        QVERIFY(Test::newFolder(dir, bob.data()));
        // Accounts are handled in the order they were added, so the refusal falls on ann, while
        // bob and cid go through.
        refuseNextDomain();

        QSignalSpy changed(_controller, &FileProviderSettingsController::vfsEnabledForAccountChanged);
        QSignalSpy finished(_controller, &FileProviderSettingsController::fileProviderModeApplyFinished);
        QSignalSpy message(_controller, &FileProviderSettingsController::operationMessageChanged);
        DialogDriver driver;
        // Planned before the operation starts, because the box can open while the test is still
        // inside finished.wait().
        driver.clickNext(QStringLiteral("OK"));
        _controller->setFileProviderModeEnabled(true);
        // The call returns with the work still to be done, but the busy state and the message are
        // already set.
        QVERIFY(_controller->isOperationInProgress());
        QCOMPARE(_controller->operationMessage(), QStringLiteral("Setting up…"));

        QVERIFY(finished.wait());
        QVERIFY(driver.waitUntilAnswered());
        // The first argument is the mode that was applied, true even though one account failed.
        // The second lists the keys of the accounts that failed.
        QCOMPARE(finished.first().at(0).toBool(), true);
        QCOMPARE(finished.first().at(1).toStringList(), QStringList{accountKey(failing)});
        QCOMPARE(argumentsOf(changed), (QStringList{accountKey(bob), accountKey(cid)}));
        QCOMPARE(driver.seen().size(), 1);
        QCOMPARE(driver.seen().first().title, QStringLiteral("File Provider could not be enabled for all accounts"));
        // The failed account's key stands on a line of its own, followed by an empty line, so a
        // second key in the list would break this check.
        QVERIFY(driver.seen().first().text.contains(QStringLiteral(":\n") + accountKey(failing) + QStringLiteral("\n\n")));
        QVERIFY(driver.seen().first().text.contains(Theme::instance()->appNameGUI()));

        // A partial failure does not roll back: the mode stays on, bob and cid keep their domains,
        // and ann is left without one.
        QVERIFY(_controller->fileProviderModeEnabled());
        QCOMPARE(FolderMan::instance()->map().size(), 1);
        QVERIFY(!_controller->vfsEnabledForAccount(accountKey(failing)));
        QCOMPARE(_controller->vfsEnabledAccounts(), (QStringList{accountKey(bob), accountKey(cid)}));
        QCOMPARE(registeredIdentifiers().size(), 2);
        QVERIFY(!_controller->isOperationInProgress());
        QVERIFY(_controller->operationMessage().isEmpty());
        // One operation changes the message twice, first to its text and then back to empty.
        QCOMPARE(message.size(), 2);
    }

    void enablingWithoutFailuresRemovesClassicFolders_data()
    {
        QTest::addColumn<bool>("withAccount");
        // With no account there is no domain to make. The operation still finishes and reports no
        // failures, but it shows no box.
        QTest::newRow("one account") << true;
        QTest::newRow("no account") << false;
    }

    void enablingWithoutFailuresRemovesClassicFolders()
    {
        QFETCH(bool, withAccount);
        QTemporaryDir dir;
        QString localPath;
        if (withAccount) {
            const auto ann = _fixture.addAccount(QStringLiteral("ann"));
            Folder *folder = Test::newFolder(dir, ann.data());
            QVERIFY(folder);
            // The path is copied now because the Folder object is gone once the operation has
            // removed it.
            localPath = folder->path();
        }
        QSignalSpy finished(_controller, &FileProviderSettingsController::fileProviderModeApplyFinished);
        DialogDriver driver;
        if (withAccount)
            driver.clickNext(QStringLiteral("OK"));
        _controller->setFileProviderModeEnabled(true);
        QVERIFY(finished.wait());
        // In the row without an account no click is planned, so there is nothing to wait for and
        // the call still returns true.
        QVERIFY(driver.waitUntilAnswered());

        QCOMPARE(finished.first().at(1).toStringList(), QStringList());
        QVERIFY(FolderMan::instance()->map().isEmpty());
        QCOMPARE(driver.seen().size(), withAccount ? 1 : 0);
        if (withAccount) {
            QCOMPARE(driver.seen().first().title, QStringLiteral("File Provider enabled"));
            // The folder is dropped from the folder manager, but its directory on disk stays.
            QVERIFY(QFileInfo::exists(localPath));
        }
    }

    void disablingTheModeRemovesEveryDomainWithoutABox()
    {
        const auto ann = _fixture.addAccount(QStringLiteral("ann"));
        const auto bob = _fixture.addAccount(QStringLiteral("bob"));
        // The mode is stored directly and the apply step is then called by itself, which brings
        // both accounts to the enabled state this test starts from.
        ConfigFile().setMacFileProviderModeEnabled(true);
        QSignalSpy finished(_controller, &FileProviderSettingsController::fileProviderModeApplyFinished);
        DialogDriver driver;
        driver.clickNext(QStringLiteral("OK"));
        _controller->applyFileProviderModeToAllAccounts(true);
        QVERIFY(finished.wait());
        QCOMPARE(registeredIdentifiers().size(), 2);

        // Created after the enabling, so it records the changes of the disabling alone. The
        // finished spy has seen both runs, which is why its last entry is read below.
        QSignalSpy changed(_controller, &FileProviderSettingsController::vfsEnabledForAccountChanged);
        _controller->setFileProviderModeEnabled(false);
        QCOMPARE(_controller->operationMessage(), QStringLiteral("Cleaning up…"));
        QVERIFY(finished.wait());
        QCOMPARE(finished.last().at(0).toBool(), false);
        QCOMPARE(argumentsOf(changed), (QStringList{accountKey(ann), accountKey(bob)}));
        QVERIFY(registeredIdentifiers().isEmpty());
        QVERIFY(_controller->vfsEnabledAccounts().isEmpty());
        QVERIFY(!ConfigFile().macFileProviderModeEnabled());
        QCOMPARE(driver.seen().size(), 1); // only the enabling's box
    }

    void oneOperationAtATime()
    {
        const auto ann = _fixture.addAccount(QStringLiteral("ann"));
        const auto bob = _fixture.addAccount(QStringLiteral("bob"));
        QSignalSpy changed(_controller, &FileProviderSettingsController::vfsEnabledForAccountChanged);
        QSignalSpy mode(_controller, &FileProviderSettingsController::fileProviderModeEnabledChanged);

        // This operation keeps the controller busy during the next four calls. They are dropped
        // and not queued: once it is idle again, bob has no domain and ann's has not been reset.
        _controller->setVfsEnabledForAccount(accountKey(ann), true);
        QCOMPARE(_controller->operationMessage(), QStringLiteral("Setting up…"));
        _controller->setVfsEnabledForAccount(accountKey(bob), true);
        _controller->resetVfsForAccount(accountKey(ann));
        _controller->setFileProviderModeEnabled(true);
        _controller->applyFileProviderModeToAllAccounts(true);
        // A mode change that arrives while busy is not even echoed, unlike a request for the
        // stored mode when idle, and the configuration stays as it was.
        QVERIFY(mode.isEmpty());
        QVERIFY(!ConfigFile().macFileProviderModeEnabled());

        QTRY_VERIFY(!_controller->isOperationInProgress());
        QCOMPARE(argumentsOf(changed), QStringList{accountKey(ann)});
        QVERIFY(_controller->vfsEnabledForAccount(accountKey(ann)));
        QVERIFY(!_controller->vfsEnabledForAccount(accountKey(bob)));
        QCOMPARE(registeredIdentifiers(), QStringList{ann->account()->fileProviderDomainIdentifier()});
    }

    void perAccountSwitchReportsOnlyChanges()
    {
        const auto ann = _fixture.addAccount(QStringLiteral("ann"));
        QSignalSpy changed(_controller, &FileProviderSettingsController::vfsEnabledForAccountChanged);
        QSignalSpy message(_controller, &FileProviderSettingsController::operationMessageChanged);

        // Nothing to disable, an unknown account, and a domain that cannot be made: no change.
        _controller->setVfsEnabledForAccount(accountKey(ann), false);
        // An operation runs and shows its message even though there is no domain to remove. The
        // account's state stays the same, so no change is signalled.
        QCOMPARE(_controller->operationMessage(), QStringLiteral("Cleaning up…"));
        QTRY_VERIFY(!_controller->isOperationInProgress());
        _controller->setVfsEnabledForAccount(QStringLiteral("nobody@nowhere"), true);
        QTRY_VERIFY(!_controller->isOperationInProgress());
        refuseNextDomain();
        _controller->setVfsEnabledForAccount(accountKey(ann), true);
        QTRY_VERIFY(!_controller->isOperationInProgress());
        QVERIFY(changed.isEmpty());
        // The failed attempt leaves no identifier behind in the account.
        QVERIFY(ann->account()->fileProviderDomainIdentifier().isEmpty());
        // Three operations with two message changes each make six, so the request for an unknown
        // account went through a whole operation too.
        QCOMPARE(message.size(), 6);

        // The same call as before now succeeds, because the refusal was used up by the previous
        // attempt.
        _controller->setVfsEnabledForAccount(accountKey(ann), true);
        QTRY_COMPARE(changed.size(), 1);
        const QString identifier = ann->account()->fileProviderDomainIdentifier();
        QCOMPARE(registeredIdentifiers(), QStringList{identifier});
        // The account, the registry and the controller must name the same domain.
        QCOMPARE(_controller->fileProviderDomainIdentifierForAccount(accountKey(ann)), identifier);

        _controller->setVfsEnabledForAccount(accountKey(ann), false);
        QTRY_COMPARE(changed.size(), 2);
        QVERIFY(registeredIdentifiers().isEmpty());
        QVERIFY(!_controller->vfsEnabledForAccount(accountKey(ann)));
    }

    void resetMakesANewDomain()
    {
        const auto ann = _fixture.addAccount(QStringLiteral("ann"));
        _controller->setVfsEnabledForAccount(accountKey(ann), true);
        QTRY_VERIFY(_controller->vfsEnabledForAccount(accountKey(ann)));
        // The account can read as enabled before the operation has ended. Without this second wait
        // the reset below might be refused for being busy, and the test would no longer show that
        // the mode is the reason.
        QTRY_VERIFY(!_controller->isOperationInProgress());
        const QString before = ann->account()->fileProviderDomainIdentifier();

        // Refused while the mode is off, even when idle.
        QSignalSpy busy(_controller, &FileProviderSettingsController::operationInProgressChanged);
        _controller->resetVfsForAccount(accountKey(ann));
        QVERIFY(busy.isEmpty());

        ConfigFile().setMacFileProviderModeEnabled(true);
        QSignalSpy changed(_controller, &FileProviderSettingsController::vfsEnabledForAccountChanged);
        _controller->resetVfsForAccount(accountKey(ann));
        QCOMPARE(_controller->operationMessage(), QStringLiteral("Resetting…"));
        // A reset signals a change even though the account is enabled both before and after it,
        // since its domain is a different one.
        QVERIFY(changed.wait());
        const QString after = ann->account()->fileProviderDomainIdentifier();
        QVERIFY(!after.isEmpty());
        QVERIFY(after != before);
        // Exactly one identifier is registered, so the old domain was removed and not left beside
        // the new one.
        QCOMPARE(registeredIdentifiers(), QStringList{after});
    }

    void aFailedResetLeavesTheAccountDisabledAndSaysSo()
    {
        const auto ann = _fixture.addAccount(QStringLiteral("ann"));
        _controller->setVfsEnabledForAccount(accountKey(ann), true);
        QTRY_VERIFY(_controller->vfsEnabledForAccount(accountKey(ann)));
        QTRY_VERIFY(!_controller->isOperationInProgress());
        ConfigFile().setMacFileProviderModeEnabled(true);

        // Set after ann's first domain was made, so the refusal falls on the one the reset tries
        // to add. By then the old domain has been removed, which is why none is registered at the
        // end.
        refuseNextDomain();
        QSignalSpy changed(_controller, &FileProviderSettingsController::vfsEnabledForAccountChanged);
        DialogDriver driver;
        driver.clickNext(QStringLiteral("OK"));
        _controller->resetVfsForAccount(accountKey(ann));
        QVERIFY(driver.waitUntilAnswered());
        QCOMPARE(driver.seen().first().title, QStringLiteral("File Provider reset failed"));
        QVERIFY(driver.seen().first().text.contains(Theme::instance()->appNameGUI()));
        // The single change stands for the move from enabled to disabled.
        QCOMPARE(changed.size(), 1);
        QVERIFY(!_controller->vfsEnabledForAccount(accountKey(ann)));
        QVERIFY(registeredIdentifiers().isEmpty());
    }

    void anAccountAddedInFileProviderModeGetsADomainWhenIdle()
    {
        // Has to be stored before the account is added, since adding it is what starts the setup;
        // the test itself never calls the switch.
        ConfigFile().setMacFileProviderModeEnabled(true);
        const auto ann = _fixture.addAccount(QStringLiteral("ann"));
        QCOMPARE(_controller->operationMessage(), QStringLiteral("Setting up…"));
        // Added while that runs: refused, set up at the next start.
        const auto bob = _fixture.addAccount(QStringLiteral("bob"));
        QTRY_VERIFY(!_controller->isOperationInProgress());
        QVERIFY(_controller->vfsEnabledForAccount(accountKey(ann)));
        QVERIFY(!_controller->vfsEnabledForAccount(accountKey(bob)));
    }

private:
    FileProviderFixture _fixture;
    // Borrowed from instance() and not deleted here. The same object serves the whole class.
    FileProviderSettingsController *_controller = nullptr;
};

#include "testfileprovidersettingscontroller.moc"

VYN_TEST_CLASS(TestFileProviderSettingsController)
