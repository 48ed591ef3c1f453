/*
 * Checks how accounts and general settings from an older client's settings file reach the current
 * configuration. A test typically writes the legacy file into a temporary configuration directory,
 * queues an answer on a DialogDriver where a dialog may appear, runs the import directly or
 * through AccountManager::restore, and then compares accounts, ConfigFile values and the recorded
 * legacy path. AccountManager, Theme and the recorded path keep their state from one test to the
 * next, so init sets known values first and cleanup shuts the accounts down afterwards.
 */
#include "temporaryconfigdir.h"
#include "testregistry.h"
#include "dialogdriver.h"

#include "accountmanager.h"
#include "legacyaccountselectiondialog.h"
#include "legacyconfigimport.h"

#include "libsync/account.h"
#include "libsync/configfile.h"
#include "libsync/theme.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

struct LegacyAccount
{
    QString id;
    QString user;
    QString url;
};

/// Writes a legacy settings file as an older client left it.
void writeLegacyConfig(const QString &path, const QList<LegacyAccount> &accounts)
{
    QSettings legacy(path, QSettings::IniFormat);
    // These values must match the expectations in forcedImportAsksNothing, which reads them back
    // after the import.
    legacy.setValue(ConfigFile::clientVersionC, QStringLiteral("3.16.4"));
    legacy.setValue(ConfigFile::moveToTrashC, true);
    legacy.setValue(ConfigFile::promptDeleteC, false);
    legacy.setValue(QStringLiteral("%1/%2").arg(ConfigFile::unbrandedAppName, ConfigFile::autoUpdateCheckC), false);
    legacy.beginGroup(QStringLiteral("Accounts"));
    legacy.setValue(QStringLiteral("version"), 2);
    for (const auto &account : accounts) {
        // Groups nest, so the keys of the account with id 1 end up as Accounts/1/url and so on.
        // Without the matching endGroup the next account would land in Accounts/1/0.
        legacy.beginGroup(account.id);
        legacy.setValue(QStringLiteral("url"), account.url);
        legacy.setValue(QStringLiteral("displayName"), account.user);
        legacy.setValue(QStringLiteral("dav_user"), account.user);
        legacy.setValue(QStringLiteral("authType"), QStringLiteral("webflow"));
        legacy.setValue(QStringLiteral("webflow_user"), account.user);
        legacy.endGroup();
    }
    legacy.endGroup();
    legacy.sync();
}

// Sorted, so a comparison does not depend on the order in which accounts were registered:
// twoAccounts lists bob before alice, yet the result is /a before /b.
QStringList accountUrls()
{
    QStringList urls;
    for (const auto &state : AccountManager::instance()->accounts()) {
        urls << state->account()->url().toString();
    }
    urls.sort();
    return urls;
}

} // namespace

class TestLegacyImport : public QObject
{
    Q_OBJECT
private:
    TemporaryConfigDir m_confDir;

    // The import is not told this path. It finds the file because a quorral.cfg beside the current
    // configuration file is one of the candidates.
    QString legacyPath() const { return m_confDir.confDir() + QStringLiteral("/quorral.cfg"); }

    const QList<LegacyAccount> twoAccounts{
        {QStringLiteral("1"), QStringLiteral("bob"), QStringLiteral("http://127.0.0.1:1/b")},
        {QStringLiteral("0"), QStringLiteral("alice"), QStringLiteral("http://127.0.0.1:1/a")},
    };

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_confDir.start());
        // The path is static and would otherwise carry over from a test that imported something;
        // oneAccountQuestion and nothingFound rely on it being empty.
        ConfigFile::setDiscoveredLegacyConfigPath(QString());
        AccountManager::instance()->setForceLegacyImport(false);
        Theme::instance()->setSwitch(Theme::Switch::DisplayLegacyImportDialog, true);
        Theme::instance()->setSwitch(Theme::Switch::IsBranded, false);
    }

    void cleanup()
    {
        AccountManager::instance()->shutdown();
        AccountManager::instance()->setForceLegacyImport(false);
        Theme::instance()->setSwitch(Theme::Switch::DisplayLegacyImportDialog, true);
        m_confDir.reset();
    }

    void candidates()
    {
        // Works on the path passed in, so no such file has to exist. An unbranded client gives 4
        // candidates; a branded one has the two holvane.cfg paths at positions 4 and 5 as well,
        // making 6.
        const auto unbranded = LegacyConfigImport::candidatePaths(QStringLiteral("/home/u/.config/Holvane/holvane.cfg"), false);
        QCOMPARE(unbranded.size(), 4);
        QCOMPARE(unbranded.at(0), QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Quorral/quorral.cfg"));
        QVERIFY(unbranded.at(1).endsWith(QStringLiteral("/Quorral/quorral.cfg")));
        QCOMPARE(unbranded.at(2), QStringLiteral("/home/u/.config/Holvane/quorral.cfg"));
        QCOMPARE(unbranded.at(3), QStringLiteral("/home/u/.config/Quorral/quorral.cfg"));

        const auto branded = LegacyConfigImport::candidatePaths(QStringLiteral("/home/u/.config/Brand/brand.cfg"), true);
        QCOMPARE(branded.size(), 6);
        QCOMPARE(branded.at(4), QStringLiteral("/home/u/.config/Brand/holvane.cfg"));
        QCOMPARE(branded.at(5), QStringLiteral("/home/u/.config/Holvane/holvane.cfg"));
    }

    void selectionDialogOrdersById()
    {
        LegacyAccountSelectionDialog dialog({{QStringLiteral("b"), QStringLiteral("Bob - http://b")},
                                             {QStringLiteral("a"), QStringLiteral("Alice - http://a")},
                                             {QStringLiteral("c"), QStringLiteral("Carol - http://c")}});
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Legacy import"));
        // The boxes start ticked. The ids come back sorted although the dialog was given b, a, c;
        // the boxes themselves keep the given order, so the first one is Bob and unticking it
        // leaves a and c.
        QCOMPARE(dialog.selectedAccountIds(), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));

        const auto boxes = dialog.findChildren<QCheckBox *>();
        QCOMPARE(boxes.size(), 3);
        QCOMPARE(boxes.first()->text(), QStringLiteral("Bob - http://b")); // shown in the given order
        boxes.first()->setChecked(false);
        QCOMPARE(dialog.selectedAccountIds(), (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
    }

    /// A start without accounts imports through the registry's restore; a start that may not
    /// import (a server URL is enforced) finds nothing.
    void restoreImportsWhenThereIsNoAccount()
    {
        writeLegacyConfig(legacyPath(), twoAccounts);
        AccountManager::instance()->setForceLegacyImport(true);

        // The refused restore comes first, on the same file, and must leave it usable for the
        // permitted one. The forced import set above keeps the restore from opening a dialog.
        QCOMPARE(AccountManager::instance()->restore(false), AccountManager::AccountsNotFound);
        QVERIFY(AccountManager::instance()->accounts().isEmpty());

        QCOMPARE(AccountManager::instance()->restore(true), AccountManager::AccountsRestoreSuccessFromLegacyVersion);
        QCOMPARE(accountUrls(), (QStringList{QStringLiteral("http://127.0.0.1:1/a"), QStringLiteral("http://127.0.0.1:1/b")}));
    }

    /// Forced: no question at all, every account and the general settings are taken over.
    void forcedImportAsksNothing()
    {
        writeLegacyConfig(legacyPath(), twoAccounts);
        AccountManager::instance()->setForceLegacyImport(true);

        DialogDriver driver;
        driver.rejectNext(); // would end a question the import must not ask
        QVERIFY(LegacyConfigImport::restoreFromLegacySettings(*AccountManager::instance()));
        QCOMPARE(driver.seen().size(), 0);

        QCOMPARE(accountUrls(), (QStringList{QStringLiteral("http://127.0.0.1:1/a"), QStringLiteral("http://127.0.0.1:1/b")}));
        // The directory of the legacy file is recorded, not the file itself. canonicalPath
        // resolves symbolic links, which the path of a temporary directory may contain.
        QCOMPARE(ConfigFile::discoveredLegacyConfigPath(), QDir(m_confDir.confDir()).canonicalPath());

        const ConfigFile config;
        QCOMPARE(config.clientPreviousVersionString(), QStringLiteral("3.16.4"));
        QCOMPARE(config.migrationPhase(), 2);
        QVERIFY(config.moveToTrash());
        QVERIFY(!config.promptDeleteFiles());
        QVERIFY(!config.autoUpdateCheck(QString()));
    }

    void oneAccountQuestion_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("imported");
        QTest::newRow("import") << QStringLiteral("Import") << true;
        QTest::newRow("skip") << QStringLiteral("Skip") << false;
    }

    void oneAccountQuestion()
    {
        QFETCH(QString, button);
        QFETCH(bool, imported);
        writeLegacyConfig(legacyPath(), {twoAccounts.first()});

        DialogDriver driver;
        // The import returns the outcome of the question, so the click has to be queued before the
        // call. A single account leads to this two-button question, several to the selection
        // dialog.
        driver.clickNext(button);
        QCOMPARE(LegacyConfigImport::restoreFromLegacySettings(*AccountManager::instance()), imported);
        QVERIFY(driver.waitUntilAnswered());
        QCOMPARE(driver.seen().size(), 1);
        QCOMPARE(driver.seen().first().title, QStringLiteral("Legacy import"));
        QCOMPARE(driver.seen().first().text, QStringLiteral("An account was detected from a legacy desktop client.\nShould the account be imported?"));
        QCOMPARE(driver.seen().first().buttons, (QStringList{QStringLiteral("Import"), QStringLiteral("Skip")}));

        QCOMPARE(AccountManager::instance()->accounts().size(), imported ? 1 : 0);
        // Skipping writes nothing: no path recorded, no migration phase.
        QCOMPARE(ConfigFile::discoveredLegacyConfigPath().isEmpty(), !imported);
        QCOMPARE(ConfigFile().migrationPhase() == 2, imported);
    }

    void severalAccountsSelection_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<int>("imported");
        QTest::newRow("ok") << true << 2;
        QTest::newRow("cancel") << false << 0;
    }

    void severalAccountsSelection()
    {
        QFETCH(bool, accept);
        QFETCH(int, imported);
        writeLegacyConfig(legacyPath(), twoAccounts);

        DialogDriver driver;
        accept ? driver.acceptNext() : driver.rejectNext();
        // True stands for at least one imported account. Accepting takes both, as the boxes start
        // ticked; cancelling takes none and gives false.
        QCOMPARE(LegacyConfigImport::restoreFromLegacySettings(*AccountManager::instance()), imported > 0);
        QVERIFY(driver.waitUntilAnswered());
        QCOMPARE(driver.seen().size(), 1);
        QCOMPARE(driver.seen().first().title, QStringLiteral("Legacy import"));
        QVERIFY(driver.seen().first().text.contains(QStringLiteral("Select the accounts to import from the legacy configuration:")));
        // The driver lists the check boxes among the buttons, with a label made of user and URL.
        QVERIFY(driver.seen().first().buttons.contains(QStringLiteral("alice - http://127.0.0.1:1/a")));
        QCOMPARE(AccountManager::instance()->accounts().size(), imported);
    }

    /// A legacy file without accounts is still the source of the general settings; nothing is asked.
    void fileWithoutAccounts()
    {
        {
            // The inner block ends the life of the QSettings object, whose destructor writes the
            // file before the import reads it.
            QSettings legacy(legacyPath(), QSettings::IniFormat);
            legacy.setValue(ConfigFile::moveToTrashC, true);
        }
        DialogDriver driver;
        driver.rejectNext();
        // The result is about accounts, so it is false here even though the settings were taken
        // over and the legacy path was recorded.
        QVERIFY(!LegacyConfigImport::restoreFromLegacySettings(*AccountManager::instance()));
        QCOMPARE(driver.seen().size(), 0);
        QVERIFY(ConfigFile().moveToTrash());
        QCOMPARE(ConfigFile::discoveredLegacyConfigPath(), QDir(m_confDir.confDir()).canonicalPath());
    }

    // No legacy file is written here, so the import must report false and leave the path that init
    // emptied as it is.
    void nothingFound()
    {
        QVERIFY(!LegacyConfigImport::restoreFromLegacySettings(*AccountManager::instance()));
        QVERIFY(ConfigFile::discoveredLegacyConfigPath().isEmpty());
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
    }
};

VYN_TEST_CLASS(TestLegacyImport)
#include "testlegacyimport.moc"
