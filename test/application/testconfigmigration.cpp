/*
 * Tests how ConfigMigration moves an old configuration directory to the current place, and what it
 * does to stored settings when the client version changes. init() starts a temporary configuration
 * directory before each test and cleanup() resets it. The settings tests write keys with
 * setValue(), run the migration, and look at the same INI file again through contains() or
 * ConfigFile. The question to the user is played by a lambda: its answer steers migrateVersion(),
 * and its captured variables show whether it was asked.
 */
#include "configmigration.h"
#include "libsync/configfile.h"
#include "libsync/theme.h"
#include "testfiles.h"
#include "temporaryconfigdir.h"
#include "testregistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTest>

#include <memory>

using Vyn::ConfigFile;
using Vyn::ConfigMigration;
using Vyn::Test::TemporaryConfigDir;
using Vyn::Test::readFile;
using Vyn::Test::writeFile;

class TestConfigMigration : public QObject
{
    Q_OBJECT

    TemporaryConfigDir _dir;
    QString _confDir;

    // The QSettings object lives only for this call and its destructor writes the change to disk,
    // so the migration finds the value when it opens the file. Slashes in the key make groups:
    // "Accounts/0/url" is url in group Accounts/0.
    void setValue(const QString &key, const QVariant &value)
    {
        QSettings settings(ConfigFile::configFile(), QSettings::IniFormat);
        settings.setValue(key, value);
    }

    [[nodiscard]] bool contains(const QString &key) const
    {
        QSettings settings(ConfigFile::configFile(), QSettings::IniFormat);
        return settings.contains(key);
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_dir.start());
        _confDir = _dir.confDir();
    }

    void cleanup() { _dir.reset(); }

    void wholeDirectoryMovesAndLeavesALink()
    {
        QVERIFY(QDir(_confDir).removeRecursively()); // the new place does not exist yet
        const QString old = _dir.path() + QStringLiteral("/tessvel");
        QVERIFY(QDir().mkpath(old));
        QVERIFY(writeFile(old + QStringLiteral("/holvane.cfg"), "[General]\na=1\n"));

        // The old path is passed with a trailing slash, yet the link is expected at the path
        // without it. The next test passes no slash at all, so both forms must work.
        ConfigMigration::moveConfigDirectory(old + QLatin1Char('/'));

        QCOMPARE(readFile(_confDir + QStringLiteral("/holvane.cfg")), QByteArray("[General]\na=1\n"));
        const QFileInfo link(old);
        QVERIFY(link.isSymLink());
        // Both sides are made canonical, since the temporary directory may itself lie behind a
        // link. A missing path would give an empty string, but the file read above shows that
        // _confDir exists.
        QCOMPARE(QFileInfo(link.symLinkTarget()).canonicalFilePath(), QFileInfo(_confDir).canonicalFilePath());
    }

    void existingDirectoryGetsTheFilesOneByOne()
    {
        QVERIFY(QDir().mkpath(_confDir));
        QVERIFY(writeFile(_confDir + QStringLiteral("/holvane.cfg"), "new"));
        const QString old = _dir.path() + QStringLiteral("/appdata");
        QVERIFY(QDir().mkpath(old));
        QVERIFY(writeFile(old + QStringLiteral("/holvane.cfg"), "old"));
        QVERIFY(writeFile(old + QStringLiteral("/exclude.lst"), "*.tmp\n"));

        ConfigMigration::moveConfigDirectory(old);

        QCOMPARE(readFile(_confDir + QStringLiteral("/holvane.cfg")), QByteArray("new")); // never overwritten
        QCOMPARE(readFile(old + QStringLiteral("/holvane.cfg")), QByteArray("old")); // stays where it was
        QCOMPARE(readFile(_confDir + QStringLiteral("/exclude.lst")), QByteArray("*.tmp\n"));
        QVERIFY(!QFileInfo::exists(old + QStringLiteral("/exclude.lst")));
        // The old directory still holds its own holvane.cfg, so it must stay a real directory; a
        // link there would hide that file.
        QVERIFY(!QFileInfo(old).isSymLink());
    }

    void missingOldDirectoryDoesNothing()
    {
        ConfigMigration::moveConfigDirectory(_dir.path() + QStringLiteral("/nothing-here"));
        QVERIFY(!QFileInfo::exists(_dir.path() + QStringLiteral("/nothing-here")));
    }

    // Each row gives stored values and the keys expected back. Version 13 is accepted for the
    // account list, an account and a folder, while 14 is too new. A list that is too new goes to
    // deleteKeys as a whole group; a single account or folder goes to ignoreKeys.
    void settingsKeys_data()
    {
        QTest::addColumn<QVariantMap>("values");
        QTest::addColumn<QStringList>("deleteKeys");
        QTest::addColumn<QStringList>("ignoreKeys");
        QTest::newRow("nothing") << QVariantMap() << QStringList() << QStringList();
        QTest::newRow("current") << QVariantMap{{"Accounts/version", 13}, {"Accounts/0/version", 13}, {"Accounts/0/url", "https://a"}}
                                 << QStringList() << QStringList();
        // Account 0 has version 99 but is not listed as well: the Accounts entry already covers
        // it.
        QTest::newRow("accounts too new") << QVariantMap{{"Accounts/version", 14}, {"Accounts/0/version", 99}}
                                          << QStringList{"Accounts"} << QStringList();
        // Account 1 has no version key and is not reported.
        QTest::newRow("one account too new")
            << QVariantMap{{"Accounts/version", 13}, {"Accounts/0/version", 14}, {"Accounts/1/url", "https://b"}}
            << QStringList() << QStringList{"Accounts/0"};
        QTest::newRow("folder list too new")
            << QVariantMap{{"Accounts/version", 13}, {"Accounts/0/Folders/version", 2}, {"Accounts/0/Folders/f1/version", 99}}
            << QStringList{"Accounts/0/Folders"} << QStringList();
        // No Accounts/version is stored here, yet the folders are still checked one by one: f1 at
        // 14 is reported, f2 at 13 is not.
        QTest::newRow("one folder too new")
            << QVariantMap{{"Accounts/0/FoldersWithPlaceholders/f1/version", 14}, {"Accounts/0/FoldersWithPlaceholders/f2/version", 13},
                   {"Accounts/0/Multifolders/m/version", 1}}
            << QStringList() << QStringList{"Accounts/0/FoldersWithPlaceholders/f1"};
    }

    void settingsKeys()
    {
        QFETCH(QVariantMap, values);
        QFETCH(QStringList, deleteKeys);
        QFETCH(QStringList, ignoreKeys);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            setValue(it.key(), it.value());

        const auto keys = ConfigMigration::backwardMigrationSettingsKeys();
        QCOMPARE(keys.deleteKeys, deleteKeys);
        QCOMPARE(keys.ignoreKeys, ignoreKeys);
    }

    void sameVersionIsNoMigration()
    {
        const ConfigFile config;
        config.setClientVersionString(Vyn::Theme::instance()->version());
        setValue(QStringLiteral("Accounts/version"), 14);
        bool asked = false;
        // The assignment inside return both records the call and answers yes, so an unexpected
        // question shows up in asked.
        QVERIFY(ConfigMigration::migrateVersion([&](const QString &) { return asked = true; }));
        QVERIFY(!asked);
        QCOMPARE(config.migrationPhase(), int(ConfigFile::Done));
        QVERIFY(contains(QStringLiteral("Accounts/version"))); // nothing removed
    }

    void downgradeAsksBeforeDeleting_data()
    {
        QTest::addColumn<bool>("continueAnyway");
        QTest::newRow("continue") << true;
        QTest::newRow("quit") << false;
    }

    // The stored client version 99.0.0 makes the running one a downgrade. Answering yes removes
    // the accounts and stores the running version; answering no makes migrateVersion() return
    // false and leaves both the keys and 99.0.0 in place.
    void downgradeAsksBeforeDeleting()
    {
        QFETCH(bool, continueAnyway);
        const ConfigFile config;
        config.setClientVersionString(QStringLiteral("99.0.0"));
        setValue(QStringLiteral("Accounts/version"), 14);
        // The url has no version of its own; it goes because the whole Accounts group is too new.
        // Its host name is also what the backup is searched for.
        setValue(QStringLiteral("Accounts/0/url"), QStringLiteral("https://cloud.example.org"));

        QString text;
        const bool result = ConfigMigration::migrateVersion([&](const QString &boxText) {
            text = boxText;
            return continueAnyway;
        });
        QCOMPARE(result, continueAnyway);
        QVERIFY(text.startsWith(QStringLiteral("Some settings were configured in newer versions of this client")));
        QVERIFY(text.contains(QStringLiteral("Continuing will mean <b>deleting these settings</b>")));

        // The backup was made before asking, and it holds the accounts.
        const QStringList backups = QDir(_confDir).entryList({QStringLiteral("holvane.cfg.backup*")}, QDir::Files);
        QCOMPARE(backups.size(), 1);
        QVERIFY(text.contains(backups.first()));
        QVERIFY(readFile(_confDir + QLatin1Char('/') + backups.first()).contains("cloud.example.org"));

        QCOMPARE(contains(QStringLiteral("Accounts/0/url")), !continueAnyway);
        QCOMPARE(config.clientVersionString(), continueAnyway ? Vyn::Theme::instance()->version() : QStringLiteral("99.0.0"));
    }

    void upgradeKeepsAccounts()
    {
        const ConfigFile config;
        config.setClientVersionString(QStringLiteral("3.0.0"));
        setValue(QStringLiteral("Accounts/version"), 13);
        setValue(QStringLiteral("Accounts/0/url"), QStringLiteral("https://cloud.example.org"));
        bool asked = false;
        QVERIFY(ConfigMigration::migrateVersion([&](const QString &) { return asked = true; }));
        QVERIFY(!asked);
        QVERIFY(contains(QStringLiteral("Accounts/0/url")));
        QCOMPARE(config.clientVersionString(), Vyn::Theme::instance()->version());
        QVERIFY(!config.promptDeleteFiles());
    }

    // With both flags false the text speaks of older versions and of ignoring; the downgrade test
    // above sees the wording for newer versions and deleting. Several backup paths are joined with
    // line-break tags inside one italic element.
    void warningText()
    {
        QCOMPARE(ConfigMigration::dataLossWarningText(false, false, {QStringLiteral("/a.bak"), QStringLiteral("/b.bak")}),
            QStringLiteral("Some settings were configured in older versions of this client and use features that are not available "
                           "in this version.<br><br>Continuing will mean <b>ignoring these settings</b>.<br><br>The current "
                           "configuration file was already backed up to <i>/a.bak<br>/b.bak</i>."));
    }
};

VYN_TEST_CLASS(TestConfigMigration)
#include "testconfigmigration.moc"
