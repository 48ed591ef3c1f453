/*
 * Plays the start of the program over stored File Provider state and checks what is left in the
 * configuration, the accounts and the domain registry. Each test stores a situation first and then
 * calls restartedController(), because the new controller does its migration and clean-up while it
 * is created. performStartupReconciliation() is a second, separate step that registers domains or
 * asks the user to choose. The configuration, the controller and the folder manager are shared by
 * all tests, so cleanup() has to bring them back to a neutral state.
 */
#include "dialogdriver.h"
#include "fileproviderfixture.h"
#include "folderfixture.h"
#include "testregistry.h"

#include "accountmanager.h"
#include "folderman.h"
#include "macOS/fileprovidersettingscontroller.h"
#include "libsync/account.h"
#include "libsync/configfile.h"
#include "libsync/theme.h"

#include <QApplication>
#include <QMessageBox>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace Vyn;
using namespace Vyn::Platform;
using Vyn::Mac::FileProviderSettingsController;
using Vyn::Test::DialogDriver;
using Vyn::Test::accountKey;
using Vyn::Test::newDomainIdentifier;
using Vyn::Test::registeredIdentifiers;
using Vyn::Test::FileProviderFixture;
using Vyn::Test::registerDomain;
using Vyn::Test::ScriptedAccountState;

namespace {

/// Where the program kept its legacy list of File Provider accounts.
std::unique_ptr<QSettings> legacyPreferences()
{
    // Each call opens the same store anew. QSettings objects on one store within a process see
    // each other's changes at once, so a value written through one temporary is found by the next.
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, Theme::instance()->appName());
}

/// The controller of a new run of the program: its start-up work runs again.
FileProviderSettingsController *restartedController()
{
    // Pointers to the controller taken before this call are dangling afterwards, so tests must go
    // on with the returned one.
    delete FileProviderSettingsController::instance();
    return FileProviderSettingsController::instance();
}

int visibleReconciliationDialogs()
{
    const auto widgets = QApplication::topLevelWidgets();
    return int(std::count_if(widgets.cbegin(), widgets.cend(), [](const QWidget *widget) {
        // A closed dialog can still be among the top-level widgets, hence the test for visibility.
        return widget->isVisible() && widget->objectName() == QLatin1String("fileProviderReconciliationDialog");
    }));
}

} // namespace

/// The start-up pass over the stored File Provider state, and the choice between File Provider
/// and classic sync folders.
class TestFileProviderReconciliation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        // File Provider counts as available through this switch. With it off, a restart removes
        // the domains and clears the mode, as whereFileProviderIsUnavailableEveryDomainGoes()
        // shows.
        ConfigFile().setFileProviderDeveloperMode(true);
    }

    void cleanup()
    {
        // An operation still running would work on the folders and domains that are removed below.
        QTRY_VERIFY(!FileProviderSettingsController::instance()->isOperationInProgress());
        DialogDriver::closeMessageBoxes();
        // A copy of the map, because removeFolder() changes the manager's own map during the loop.
        const auto folders = FolderMan::instance()->map();
        for (Folder *folder : folders)
            FolderMan::instance()->removeFolder(folder);
        legacyPreferences()->remove(QString());
        _fixture.reset();
        ConfigFile().setFileProviderDeveloperMode(false);
    }

    void theFirstStartMigratesTheLegacyAccountList()
    {
        const QString stale = newDomainIdentifier();
        // A domain from before the migration that no account refers to.
        QVERIFY(registerDomain(FileProviderFixture::registry(), {stale, QStringLiteral("old"), true}));
        const auto ann = _fixture.addAccount(QStringLiteral("ann"));
        const auto bob = _fixture.addAccount(QStringLiteral("bob"));
        // The list names bob alone, so ann must come out of the migration without an identifier.
        legacyPreferences()->setValue(QStringLiteral("enabledAccounts"), QStringList{accountKey(bob)});

        auto *controller = restartedController();
        // The migration drops the registered domains and gives bob an identifier, but registers
        // nothing under it yet.
        QVERIFY(registeredIdentifiers().isEmpty());
        QVERIFY(ann->account()->fileProviderDomainIdentifier().isEmpty());
        const QString temporary = bob->account()->fileProviderDomainIdentifier();
        // The length of a UUID in text form without braces: 32 hexadecimal digits and 4 hyphens.
        QCOMPARE(temporary.size(), 36);
        QVERIFY(!legacyPreferences()->contains(QStringLiteral("enabledAccounts")));
        QVERIFY(ConfigFile().fileProviderDomainsAppSandboxMigrationCompleted());
        QVERIFY(ConfigFile().macFileProviderModeEnabled());

        // Mode on and no classic folder: every account gets a registered domain.
        controller->performStartupReconciliation();
        const QString restored = bob->account()->fileProviderDomainIdentifier();
        // Registering makes a new identifier, so the one from the migration must not be kept
        // anywhere as bob's lasting one.
        QVERIFY(restored != temporary);
        QVERIFY(!ann->account()->fileProviderDomainIdentifier().isEmpty());
        QCOMPARE(registeredIdentifiers().size(), 2);
        QVERIFY(registeredIdentifiers().contains(restored));
    }

    void laterStartsKeepOwnedDomainsAndRemoveOrphans()
    {
        // Marks the migration as done. Without it the restart would count as a first start and
        // remove the owned domain too.
        ConfigFile().setFileProviderDomainsAppSandboxMigrationCompleted(true);
        const QString owned = newDomainIdentifier();
        const QString orphan = newDomainIdentifier();
        QVERIFY(registerDomain(FileProviderFixture::registry(), {owned, QStringLiteral("ann"), true}));
        QVERIFY(registerDomain(FileProviderFixture::registry(), {orphan, QStringLiteral("gone"), true}));
        // The account carries the identifier of the first domain. Nobody carries that of the
        // second, which makes it the orphan.
        const auto ann = _fixture.addAccount(QStringLiteral("ann"), QStringLiteral("127.0.0.1:1"), owned);

        restartedController();
        QCOMPARE(registeredIdentifiers(), QStringList{owned});
        QCOMPARE(ann->account()->fileProviderDomainIdentifier(), owned);
    }

    void theModeFlagIsInitialisedOnce_data()
    {
        QTest::addColumn<bool>("withAccount");
        QTest::addColumn<bool>("withIdentifier");
        QTest::addColumn<int>("stored"); // -1: never stored
        QTest::addColumn<bool>("expected");
        // Stored as off and yet expected on: without accounts the stored value is overwritten.
        QTest::newRow("no accounts: follows the theme, whatever was stored") << false << false << 0 << true;
        QTest::newRow("never stored, an account with a domain") << true << true << -1 << true;
        QTest::newRow("never stored, no account with a domain") << true << false << -1 << false;
        // Differs from the second row only in the stored value. There the account's domain
        // switches the mode on; here the stored "off" wins.
        QTest::newRow("stored before: kept") << true << true << 0 << false;
    }

    void theModeFlagIsInitialisedOnce()
    {
        QFETCH(bool, withAccount);
        QFETCH(bool, withIdentifier);
        QFETCH(int, stored);
        QFETCH(bool, expected);
        ConfigFile().setFileProviderDomainsAppSandboxMigrationCompleted(true);
        // With -1 nothing is written, so the setting stays unset and the restart has to choose a
        // value itself.
        if (stored >= 0)
            ConfigFile().setMacFileProviderModeEnabled(stored == 1);
        // The identifier is set on the account but never registered. For the mode flag, an account
        // that has one is enough.
        if (withAccount)
            _fixture.addAccount(QStringLiteral("ann"), QStringLiteral("127.0.0.1:1"), withIdentifier ? newDomainIdentifier() : QString());

        restartedController();
        QVERIFY(ConfigFile().macFileProviderModeEnabledIsSet());
        QCOMPARE(ConfigFile().macFileProviderModeEnabled(), expected);
    }

    void whereFileProviderIsUnavailableEveryDomainGoes()
    {
        ConfigFile().setFileProviderDomainsAppSandboxMigrationCompleted(true);
        ConfigFile().setMacFileProviderModeEnabled(true);
        const QString identifier = newDomainIdentifier();
        QVERIFY(registerDomain(FileProviderFixture::registry(), {identifier, QStringLiteral("ann"), true}));
        const auto ann = _fixture.addAccount(QStringLiteral("ann"), QStringLiteral("127.0.0.1:1"), identifier);
        // Switched off after the set-up and before the restart, whose start-up work depends on it.
        ConfigFile().setFileProviderDeveloperMode(false);

        auto *controller = restartedController();
        QVERIFY(ann->account()->fileProviderDomainIdentifier().isEmpty());
        QVERIFY(registeredIdentifiers().isEmpty());
        QVERIFY(!ConfigFile().macFileProviderModeEnabled());

        // Nor is anything reconciled there.
        QTemporaryDir dir;
        // A classic folder with the mode on is what brings up the dialog in the tests below, so
        // its absence here is due to File Provider being unavailable.
        QVERIFY(Test::newFolder(dir, ann.data()));
        ConfigFile().setMacFileProviderModeEnabled(true);
        controller->performStartupReconciliation();
        QCOMPARE(visibleReconciliationDialogs(), 0);
    }

    void theUserChoosesWhenBothAreConfigured_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<bool>("modeAfter");
        QTest::addColumn<bool>("folderAfter");
        // This is ann's domain. What becomes of bob's is derived from the choice in the test
        // itself.
        QTest::addColumn<bool>("domainAfter");
        QTest::newRow("keep File Provider") << QStringLiteral("Keep File Provider") << true << false << true;
        QTest::newRow("keep classic sync folders") << QStringLiteral("Keep classic sync folders") << false << true << false;
        QTest::newRow("decide later") << QStringLiteral("Decide later") << true << true << true;
    }

    void theUserChoosesWhenBothAreConfigured()
    {
        QFETCH(QString, choice);
        QFETCH(bool, modeAfter);
        QFETCH(bool, folderAfter);
        QFETCH(bool, domainAfter);
        const auto ann = _fixture.addAccount(QStringLiteral("ann"));
        const auto bob = _fixture.addAccount(QStringLiteral("bob"));
        QTemporaryDir dir;
        // The folder belongs to bob and the domain to ann: the conflict is one of the whole
        // program, not of a single account.
        QVERIFY(Test::newFolder(dir, bob.data()));
        auto *controller = restartedController();
        // Set after the restart, which would otherwise choose the flag itself: with accounts but
        // no domain, an unset flag becomes off.
        ConfigFile().setMacFileProviderModeEnabled(true);
        controller->setVfsEnabledForAccount(accountKey(ann), true);
        QTRY_VERIFY(!controller->isOperationInProgress());

        controller->performStartupReconciliation();
        // The second call comes while the question is still open and must not open another.
        controller->performStartupReconciliation();
        QCOMPARE(visibleReconciliationDialogs(), 1);

        // Created before the click, so a signal sent while the dialogs are being answered is not
        // missed.
        QSignalSpy finished(controller, &FileProviderSettingsController::fileProviderModeApplyFinished);
        DialogDriver driver;
        driver.clickNext(choice);
        // This choice leads to a second box that has to be confirmed; the other two are done after
        // one click.
        if (choice == QLatin1String("Keep File Provider"))
            driver.clickNext(QStringLiteral("OK"));
        QVERIFY(driver.waitUntilAnswered());
        // "Decide later" applies nothing, so waiting for the signal would time out. The size is
        // checked first because wait() returns true only for a further emission.
        if (choice != QLatin1String("Decide later"))
            QVERIFY(finished.size() == 1 || finished.wait());
        QTRY_VERIFY(!controller->isOperationInProgress());

        const auto first = driver.seen().constFirst();
        QCOMPARE(first.title, QStringLiteral("Choose how to sync your files"));
        QCOMPARE(first.buttons, (QStringList{QStringLiteral("Keep File Provider"), QStringLiteral("Keep classic sync folders"),
                                            QStringLiteral("Decide later")}));
        // Two blank lines, which makes three paragraphs.
        QCOMPARE(first.text.count(QStringLiteral("\n\n")), 2);
        QCOMPARE(ConfigFile().macFileProviderModeEnabled(), modeAfter);
        QCOMPARE(FolderMan::instance()->map().size(), folderAfter ? 1 : 0);
        QCOMPARE(controller->vfsEnabledForAccount(accountKey(ann)), domainAfter);
        // bob started without a domain and gets one only when File Provider is kept, in place of
        // his folder.
        QCOMPARE(controller->vfsEnabledForAccount(accountKey(bob)), choice == QLatin1String("Keep File Provider"));

        // The question comes again only while both are still configured.
        controller->performStartupReconciliation();
        // Keeping File Provider removed the folder and keeping classic folders switched the mode
        // off, so after either there is no conflict left to ask about.
        QCOMPARE(visibleReconciliationDialogs(), choice == QLatin1String("Decide later") ? 1 : 0);
    }

    void aChoiceOutdatedByTheSettingsIsDropped()
    {
        const auto ann = _fixture.addAccount(QStringLiteral("ann"));
        QTemporaryDir dir;
        QVERIFY(Test::newFolder(dir, ann.data()));
        auto *controller = restartedController();
        ConfigFile().setMacFileProviderModeEnabled(true);
        controller->performStartupReconciliation();
        QCOMPARE(visibleReconciliationDialogs(), 1);

        // Changed behind the open dialog, which still offers a choice made for the old settings.
        ConfigFile().setMacFileProviderModeEnabled(false);
        QSignalSpy busy(controller, &FileProviderSettingsController::operationInProgressChanged);
        DialogDriver driver;
        driver.clickNext(QStringLiteral("Keep File Provider"));
        QVERIFY(driver.waitUntilAnswered());
        // No operation was even started, so there is nothing to wait for before the folder and the
        // domain are checked.
        QVERIFY(busy.isEmpty());
        QCOMPARE(FolderMan::instance()->map().size(), 1);
        QVERIFY(!controller->vfsEnabledForAccount(accountKey(ann)));
    }

private:
    FileProviderFixture _fixture;
};

#include "testfileproviderreconciliation.moc"

VYN_TEST_CLASS(TestFileProviderReconciliation)
