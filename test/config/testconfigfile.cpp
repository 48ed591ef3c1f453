/*
 * Tests ConfigFile, which keeps its settings in an ini file inside a configuration directory that
 * is shared by the whole process. Before each test init() points that directory at a new temporary
 * folder, so no test sees another's settings. Many tests write through ConfigFile and read with
 * plain QSettings, or the other way round, which pins down the key names as well as the values.
 * Others cover rules that lie above the stored values, such as fallbacks, migration phases and
 * update channels.
 */
#include "libsync/configfile.h"
#include "libsync/theme.h"
#include "csync/excludedfiles.h"
#include "testregistry.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QWidget>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace Vyn;
using namespace std::chrono_literals;

class TestConfigFile : public QObject
{
    Q_OBJECT

private:
    // Owns the folder on disk: replacing or resetting it deletes the former folder and its files.
    std::unique_ptr<QTemporaryDir> _dir;

    // Looks into the file without ConfigFile's defaults or checks, so it shows what was really
    // stored. A key that is absent gives an invalid QVariant.
    static QVariant rawValue(const QString &key)
    {
        QSettings settings(ConfigFile::configFile(), QSettings::IniFormat);
        return settings.value(key);
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and, for tests with data, before each row.
    void init()
    {
        // Every test starts with its own, empty configuration directory.
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        QVERIFY(ConfigFile::setConfDir(_dir->path()));
    }

    // Leaves the shared directory pointing at the user's location; the next init() moves it back
    // to a temporary one.
    void defaultLocation()
    {
        // Without --confdir the directory lies in the user's configuration location, apart from
        // the application-data directory that start-up moves into it.
        _dir.reset();
        const QString defaultPath = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/holvane/");
        // The expected path already ends in a slash, as configPath() does.
        QVERIFY(ConfigFile::setConfDir(defaultPath));
        QCOMPARE(ConfigFile::configPath(), defaultPath);
        QVERIFY(ConfigFile::configPath() != QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QLatin1Char('/'));
    }

    void confDir()
    {
        // The canonical form is compared because the temporary folder may be reached through a
        // symbolic link, which setConfDir() resolves.
        QCOMPARE(ConfigFile::configPath(), QDir(_dir->path()).canonicalPath() + QLatin1Char('/'));
        QCOMPARE(ConfigFile::configFile(), ConfigFile::configPath() + QStringLiteral("holvane.cfg"));
        // Choosing a directory does not create the settings file; the first setter does.
        QVERIFY(!ConfigFile().exists());
        ConfigFile().setLanguage(QStringLiteral("de"));
        QVERIFY(ConfigFile().exists());

        // A missing folder is created; a file or an empty text is refused and changes nothing.
        const QString nested = _dir->filePath(QStringLiteral("a/b"));
        // Neither "a" nor "b" exists yet, so both levels have to be created.
        QVERIFY(ConfigFile::setConfDir(nested));
        QVERIFY(QFileInfo(nested).isDir());
        QCOMPARE(ConfigFile::configPath(), QFileInfo(nested).canonicalFilePath() + QLatin1Char('/'));
        QFile plain(_dir->filePath(QStringLiteral("plain")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        QVERIFY(!ConfigFile::setConfDir(plain.fileName()));
        QVERIFY(!ConfigFile::setConfDir(QString()));
        // Still the nested folder: the two refused calls left the last valid directory in place.
        QCOMPARE(ConfigFile::configPath(), QFileInfo(nested).canonicalFilePath() + QLatin1Char('/'));
    }

    // Values a user gets from an empty directory. Since the file does not exist, each of them
    // comes from the code and not from storage.
    void defaults()
    {
        const ConfigFile config;
        QCOMPARE(config.remotePollInterval(), std::chrono::milliseconds(30s));
        QCOMPARE(config.forceSyncInterval(), std::chrono::milliseconds(2h));
        QCOMPARE(config.fullLocalDiscoveryInterval(), std::chrono::milliseconds(1h));
        QCOMPARE(config.notificationRefreshInterval(), std::chrono::milliseconds(5min));
        QCOMPARE(config.updateCheckInterval(), std::chrono::milliseconds(10h));
        // The first half says whether the limit is on, the second is its size.
        QCOMPARE(config.newBigFolderSizeLimit(), qMakePair(true, qint64(500)));
        QCOMPARE(config.timeout(), 300);
        QCOMPARE(config.proxyType(), QNetworkProxy::DefaultProxy);
        // The chunk sizes are checked only for their order, so the defaults may change as long as
        // minimum, current and maximum do not cross.
        QVERIFY(config.minChunkSize() <= config.chunkSize());
        QVERIFY(config.chunkSize() <= config.maxChunkSize());
        QCOMPARE(config.migrationPhase(), int(ConfigFile::NotStarted));
        QVERIFY(config.overrideServerUrl().isEmpty());
        QCOMPARE(config.currentUpdateChannel(), QStringLiteral("stable"));
        // Reading never creates the file.
        QVERIFY(!config.exists());
    }

    void roundTrips()
    {
        // Each setter writes through to the file before returning: a second ConfigFile and a
        // plain QSettings on the file see the value at once.
        const ConfigFile writer;
        writer.setRemotePollInterval(45s);
        // Larger than 32 bits can hold, so a narrowing anywhere on the way to the file and back
        // would show.
        writer.setNewBigFolderSizeLimit(false, 6000000000LL);
        writer.setUseUploadLimit(1);
        writer.setUploadLimit(250);
        writer.setLastSelectedAccount(7);
        writer.setOverrideServerUrl(QStringLiteral("https://cloud.example.com"));
        writer.setMacFileProviderModeEnabled(true);
        writer.setAutoUpdateCheck(false);
        writer.setShowChatNotifications(false);

        const ConfigFile reader;
        QCOMPARE(reader.remotePollInterval(), std::chrono::milliseconds(45s));
        QCOMPARE(reader.newBigFolderSizeLimit(), qMakePair(false, qint64(6000000000LL)));
        QCOMPARE(reader.useUploadLimit(), 1);
        QCOMPARE(reader.uploadLimit(), 250);
        QCOMPARE(reader.lastSelectedAccount(), 7U);
        QCOMPARE(reader.overrideServerUrl(), QStringLiteral("https://cloud.example.com"));
        QVERIFY(reader.macFileProviderModeEnabled());
        // Tells a stored choice from a default, which the plain getter cannot.
        QVERIFY(reader.macFileProviderModeEnabledIsSet());
        QVERIFY(!reader.autoUpdateCheck());
        QVERIFY(!reader.showChatNotifications());

        QCOMPARE(rawValue(QString(ConfigFile::uploadLimitC)).toInt(), 250);
        QCOMPARE(rawValue(QString(ConfigFile::newBigFolderSizeLimitC)).toLongLong(), 6000000000LL);

        // Clearing a one-shot override with an empty text.
        writer.setOverrideServerUrl(QString());
        // The reader was created before this change and still sees it, so it keeps no copy of the
        // value.
        QVERIFY(reader.overrideServerUrl().isEmpty());
    }

    void legacyKeyConstants_data()
    {
        // The legacy import writes these keys into a settings file; the getters must read them.
        QTest::addColumn<QString>("key");
        // Index into the getters array of legacyKeyConstants(). Row order and array order must
        // stay in step: "trash" carries 11 and has to meet moveToTrash at position 11.
        QTest::addColumn<int>("getter");
        QTest::newRow("vfs") << QString(ConfigFile::isVfsEnabledC) << 0;
        QTest::newRow("launch") << QString(ConfigFile::launchOnSystemStartupC) << 1;
        QTest::newRow("mono") << QString(ConfigFile::monoIconsC) << 2;
        QTest::newRow("optional notifications") << QString(ConfigFile::optionalServerNotificationsC) << 3;
        QTest::newRow("prompt delete") << QString(ConfigFile::promptDeleteC) << 4;
        QTest::newRow("call notifications") << QString(ConfigFile::showCallNotificationsC) << 5;
        QTest::newRow("chat notifications") << QString(ConfigFile::showChatNotificationsC) << 6;
        QTest::newRow("navigation pane") << QString(ConfigFile::showInExplorerNavigationPaneC) << 7;
        QTest::newRow("big folder limit on") << QString(ConfigFile::useNewBigFolderSizeLimitC) << 8;
        QTest::newRow("notify over limit") << QString(ConfigFile::notifyExistingFoldersOverLimitC) << 9;
        QTest::newRow("external storage") << QString(ConfigFile::confirmExternalStorageC) << 10;
        QTest::newRow("trash") << QString(ConfigFile::moveToTrashC) << 11;
        QTest::newRow("auto update") << QString(ConfigFile::autoUpdateCheckC) << 12;
    }
    void legacyKeyConstants()
    {
        QFETCH(QString, key);
        QFETCH(int, getter);
        // One signature for all getters lets the row pick by number. The entry for the folder
        // limit is a lambda because that getter returns a pair, of which only the on/off half is
        // compared.
        const std::function<bool(const ConfigFile &)> getters[] = {
            &ConfigFile::isVfsEnabled,
            &ConfigFile::launchOnSystemStartup,
            &ConfigFile::monoIcons,
            &ConfigFile::optionalServerNotifications,
            &ConfigFile::promptDeleteFiles,
            &ConfigFile::showCallNotifications,
            &ConfigFile::showChatNotifications,
            &ConfigFile::showInExplorerNavigationPane,
            [](const ConfigFile &c) { return c.newBigFolderSizeLimit().first; },
            &ConfigFile::notifyExistingFoldersOverLimit,
            &ConfigFile::confirmExternalStorage,
            &ConfigFile::moveToTrash,
            [](const ConfigFile &c) { return c.autoUpdateCheck(); },
        };
        const ConfigFile config;
        // Both values are tried because one of them equals the getter's default; a getter reading
        // some other key would pass with that one and fail with the other.
        for (const bool value : {true, false}) {
            {
                // The inner scope matters: destroying the QSettings writes the value to the file
                // before the getter reads it.
                QSettings settings(ConfigFile::configFile(), QSettings::IniFormat);
                settings.setValue(key, value);
            }
            QCOMPARE(getters[getter](config), value);
        }
    }

    // Same idea for keys that are not plain switches: the import's key constants are written
    // directly and each getter must find its value.
    void legacyStringAndNumberKeys()
    {
        {
            QSettings settings(ConfigFile::configFile(), QSettings::IniFormat);
            settings.setValue(ConfigFile::clientVersionC, QStringLiteral("3.1.0"));
            settings.setValue(ConfigFile::updateChannelC, QStringLiteral("beta"));
            settings.setValue(ConfigFile::newBigFolderSizeLimitC, 1234);
            // A negative mode must survive as it is and not be turned into zero or a positive
            // number.
            settings.setValue(ConfigFile::useDownloadLimitC, -1);
            settings.setValue(ConfigFile::downloadLimitC, 90);
            settings.setValue(ConfigFile::stopSyncingExistingFoldersOverLimitC, true);
            settings.setValue(ConfigFile::notifyExistingFoldersOverLimitC, true);
        }
        const ConfigFile config;
        QCOMPARE(config.clientVersionString(), QStringLiteral("3.1.0"));
        QCOMPARE(config.currentUpdateChannel(), QStringLiteral("beta"));
        QCOMPARE(config.newBigFolderSizeLimit().second, qint64(1234));
        QCOMPARE(config.useDownloadLimit(), -1);
        QCOMPARE(config.downloadLimit(), 90);
        QVERIFY(config.stopSyncingExistingFoldersOverLimit());
        QVERIFY(ConfigFile::unbrandedAppName != ConfigFile::legacyAppName);
    }

    void settingsWithGroup()
    {
        {
            const auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
            QCOMPARE(settings->fileName(), ConfigFile::configFile());
            QCOMPARE(settings->group(), QStringLiteral("Accounts"));
            settings->setValue(QStringLiteral("version"), 13);
            // The group is opened by settingsWithGroup() and can be closed by the caller, who is
            // then at the top level of the same file.
            settings->endGroup();
            QVERIFY(settings->group().isEmpty());
        }
        // Destroying the object wrote the file.
        QCOMPARE(rawValue(QStringLiteral("Accounts/version")).toInt(), 13);
        // ConfigFile's own keys stay out of the groups other parts of the program own.
        const ConfigFile config;
        config.setRemotePollInterval(60s);
        config.setProxyType(QNetworkProxy::HttpProxy, QStringLiteral("proxy"), 3128, true, QStringLiteral("u"));
        QSettings settings(ConfigFile::configFile(), QSettings::IniFormat);
        for (const QString &group : {QStringLiteral("Accounts"), QStringLiteral("Proxy/Credentials"), QStringLiteral("Updater"),
                 Theme::instance()->appName()}) {
            settings.beginGroup(group);
            // childKeys() lists only keys directly in the group. "Accounts" may hold just the
            // version written above; the other groups must have none, although poll interval and
            // proxy were set a moment ago.
            QVERIFY2(group == QLatin1String("Accounts") ? settings.childKeys() == QStringList{"version"} : settings.childKeys().isEmpty(),
                qPrintable(group));
            settings.endGroup();
        }
    }

    // Whether a migration is running depends on the phases that came before, not only on the
    // current one. SetupUsers after Done is an ordinary start, while SetupUsers after
    // SetupConfigFile is part of a migration.
    void migrationPhases()
    {
        // Start-up writes phase 2 on every start; after a finished (or no) migration that must
        // not count as a migration in progress.
        const ConfigFile config;
        config.setMigrationPhase(ConfigFile::Done);
        config.setMigrationPhase(ConfigFile::SetupUsers);
        // The phase is stored as given even though it does not count as progress.
        QCOMPARE(config.migrationPhase(), int(ConfigFile::SetupUsers));
        QVERIFY(!config.isMigrationInProgress());

        // This phase opens a migration; from here each later phase counts as in progress until
        // Done is set.
        config.setMigrationPhase(ConfigFile::SetupConfigFile);
        QVERIFY(config.isMigrationInProgress());
        config.setMigrationPhase(ConfigFile::SetupUsers);
        QVERIFY(config.isMigrationInProgress());
        config.setMigrationPhase(ConfigFile::SetupFolders);
        QVERIFY(config.isMigrationInProgress());
        config.setMigrationPhase(ConfigFile::Done);
        QVERIFY(!config.isMigrationInProgress());
        QVERIFY(!config.isUnbrandedToBrandedMigrationInProgress());
        QVERIFY(!config.shouldTryUnbrandedToBrandedMigration());
    }

    void versions_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<bool>("downgrade");
        QTest::newRow("none recorded") << QString() << true << false;
        QTest::newRow("same") << Theme::instance()->version() << false << false;
        // This row and the next assume that the program's version is not below 33.0.9 and is below
        // 34.1.0. They have to be adjusted when the version leaves that range.
        QTest::newRow("older") << QStringLiteral("33.0.9") << true << false;
        QTest::newRow("newer") << QStringLiteral("34.1.0") << true << true;
        // Compared as text, "100" would sort before "34" and look older, so this row requires a
        // comparison by number.
        QTest::newRow("much newer") << QStringLiteral("100.0.0") << true << true;
    }
    void versions()
    {
        QFETCH(QString, stored);
        QFETCH(bool, changed);
        QFETCH(bool, downgrade);
        const ConfigFile config;
        // An empty text stands for a file in which no version was recorded: that counts as a
        // change, but never as a downgrade.
        config.setClientVersionString(stored);
        QCOMPARE(config.hasVersionChanged(), changed);
        QCOMPARE(config.shouldTryToMigrate(), changed);
        QCOMPARE(config.isDowngrade(), downgrade);
        // The backup warning follows the downgrade and not the mere change, so the "older" row
        // expects no warning while it still expects a migration attempt.
        QCOMPARE(config.showConfigBackupWarning(), downgrade);
        config.setClientPreviousVersionString(stored);
        QCOMPARE(config.clientPreviousVersionString(), stored);
    }

    void cleanUpdaterConfiguration()
    {
        {
            QSettings settings(ConfigFile::configFile(), QSettings::IniFormat);
            for (const char *key : {"updateAvailable", "updateTargetVersion", "updateTargetVersionString", "autoUpdateAttempted"}) {
                settings.setValue(QStringLiteral("Updater/") + QLatin1String(key), QStringLiteral("x"));
            }
            // A key from another group, to show that the cleanup touches nothing but the updater's
            // entries.
            settings.setValue(QStringLiteral("Accounts/version"), 13);
        }
        ConfigFile().cleanUpdaterConfiguration();
        QSettings settings(ConfigFile::configFile(), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Updater"));
        // allKeys() also looks into subgroups, so nothing may be left at any depth.
        QVERIFY(settings.allKeys().isEmpty());
        settings.endGroup();
        QCOMPARE(settings.value(QStringLiteral("Accounts/version")).toInt(), 13);
    }

    void backup()
    {
        const ConfigFile config;
        // Makes sure there is a file to copy, since an untouched configuration has none.
        config.setLanguage(QStringLiteral("fr"));
        const QString copy = config.backup(QStringLiteral("holvane.cfg"));
        QVERIFY(!copy.isEmpty());
        QVERIFY(copy.startsWith(ConfigFile::configPath()));
        // The copy is not itself a "*.cfg" file that a later migration would pick up.
        QVERIFY(!copy.endsWith(QStringLiteral(".cfg")));
        QFile original(ConfigFile::configFile());
        QFile backupFile(copy);
        QVERIFY(original.open(QIODevice::ReadOnly));
        QVERIFY(backupFile.open(QIODevice::ReadOnly));
        QCOMPARE(backupFile.readAll(), original.readAll());
        // Two backups in a row do not overwrite each other.
        const QString second = config.backup(QStringLiteral("holvane.cfg"));
        QVERIFY(!second.isEmpty());
        // The second call follows at once, so the names must differ even when both backups are
        // made within the same moment.
        QVERIFY(second != copy);
        // Nothing to copy gives an empty path instead of the name of a file that was never made.
        QVERIFY(config.backup(QStringLiteral("missing.cfg")).isEmpty());
    }

    // The cleanup returns the global proxy and bandwidth settings to their defaults and leaves the
    // rest alone. The values are read back first, so the later checks cannot pass just because
    // nothing was stored.
    void globalNetworkCleanup()
    {
        const ConfigFile config;
        config.setProxyType(QNetworkProxy::Socks5Proxy, QStringLiteral("socks.example"), 1080, true, QStringLiteral("bob"));
        config.setUseDownloadLimit(1);
        config.setDownloadLimit(42);
        config.setLanguage(QStringLiteral("nl"));
        QCOMPARE(config.proxyType(), QNetworkProxy::Socks5Proxy);
        QCOMPARE(config.proxyHostName(), QStringLiteral("socks.example"));
        QCOMPARE(config.proxyPort(), 1080);
        QVERIFY(config.proxyNeedsAuth());
        QCOMPARE(config.proxyUser(), QStringLiteral("bob"));

        config.cleanupGlobalNetworkConfiguration();
        // The same type that defaults() expects from an empty configuration.
        QCOMPARE(config.proxyType(), QNetworkProxy::DefaultProxy);
        QVERIFY(config.proxyHostName().isEmpty());
        QCOMPARE(config.useDownloadLimit(), 0);
        // Language stands for the settings that have nothing to do with the network.
        QCOMPARE(config.language(), QStringLiteral("nl"));
    }

    void intervalLimits()
    {
        const ConfigFile config;
        config.setRemotePollInterval(2s);
        // A value that is too small gives the default of 30 seconds; it is not raised to the
        // smallest allowed one. That one can be at most 10 seconds, as the 10 seconds further down
        // are accepted.
        QCOMPARE(config.remotePollInterval(), std::chrono::milliseconds(30s));
        config.setRemotePollInterval(999999s);
        QCOMPARE(config.remotePollInterval(), std::chrono::milliseconds(999999s));
        // A forced run is never more frequent than the poll.
        QCOMPARE(config.forceSyncInterval(), std::chrono::milliseconds(999999s));
        // A connection has values of its own.
        config.setRemotePollInterval(10s, QStringLiteral("conn"));
        QCOMPARE(config.remotePollInterval(QStringLiteral("conn")), std::chrono::milliseconds(10s));
        // Setting the connection's interval left the global one as it was.
        QCOMPARE(config.remotePollInterval(), std::chrono::milliseconds(999999s));
    }

    void updateChannels()
    {
        const ConfigFile config;
        QCOMPARE(config.validUpdateChannels(), (QStringList{"stable", "beta", "daily"}));
        // An unknown name is not reported as an error; reading falls back to the default channel.
        config.setUpdateChannel(QStringLiteral("bogus"));
        QCOMPARE(config.currentUpdateChannel(), QStringLiteral("stable"));

        // A valid subscription adds "enterprise" to the end of the list, which makes that channel
        // selectable.
        config.setServerHasValidSubscription(true);
        QCOMPARE(config.validUpdateChannels(), (QStringList{"stable", "beta", "daily", "enterprise"}));
        config.setDesktopEnterpriseChannel(QStringLiteral("enterprise"));
        // With the subscription, the channel named by the server's setting becomes the default in
        // place of "stable".
        QCOMPARE(config.defaultUpdateChannel(), QStringLiteral("enterprise"));
        config.setUpdateChannel(QStringLiteral("enterprise"));
        QCOMPARE(config.currentUpdateChannel(), QStringLiteral("enterprise"));

        // Without the subscription the stored enterprise channel no longer applies.
        config.setServerHasValidSubscription(false);
        QCOMPARE(config.currentUpdateChannel(), QStringLiteral("stable"));
    }

    void windowGeometry()
    {
        const ConfigFile config;
        // The length is given because the data contains a zero byte, at which a constructor
        // without a length would stop after four of the six bytes.
        const QByteArray geometry("\x01\xd9\xd0\xcb\x00\x03", 6);
        QVERIFY(config.windowGeometry(QStringLiteral("Settings")).isEmpty());
        config.setWindowGeometry(QStringLiteral("Settings"), geometry);
        QCOMPARE(config.windowGeometry(QStringLiteral("Settings")), geometry);
        // A window that was never stored gives an empty array, even when another window has an
        // entry.
        QVERIFY(config.windowGeometry(QStringLiteral("LogBrowser")).isEmpty());
        // Each window's geometry is a key of the group "Geometry", named after the window.
        QSettings settings(ConfigFile::configFile(), QSettings::IniFormat);
        QCOMPARE(settings.value(QStringLiteral("Geometry/Settings")).toByteArray(), geometry);
    }

    void excludeFiles()
    {
        const ConfigFile config;
        QCOMPARE(config.excludeFile(ConfigFile::UserScope), ConfigFile::configPath() + QStringLiteral("sync-exclude.lst"));
        const QString system = config.excludeFile(ConfigFile::SystemScope);
        // The system list must really exist where the test runs, since the exclusion checks below
        // load it.
        QVERIFY(QFile::exists(system));
        QVERIFY(system != config.excludeFile(ConfigFile::UserScope));

        ExcludedFiles withoutUserList;
        ConfigFile::setupDefaultExcludeFilePaths(withoutUserList);
        // The user's list does not exist yet, so its path is left out.
        QCOMPARE(withoutUserList.excludeFilePaths(), QStringList{system});
        QVERIFY(withoutUserList.reloadExcludeFiles());
        QVERIFY(withoutUserList.isExcluded(QStringLiteral("/root/file.part"), QStringLiteral("/root/"), false));

        // Created only now, after the first check, so the same setup call is seen both without and
        // with a user list.
        QFile user(config.excludeFile(ConfigFile::UserScope));
        QVERIFY(user.open(QIODevice::WriteOnly));
        user.write("*.secret\n");
        // Closing writes the pattern to disk before the lists are loaded.
        user.close();
        ExcludedFiles withUserList;
        ConfigFile::setupDefaultExcludeFilePaths(withUserList);
        // The system list comes first and the user's list after it.
        QCOMPARE(withUserList.excludeFilePaths(), (QStringList{system, user.fileName()}));
        QVERIFY(withUserList.reloadExcludeFiles());
        QVERIFY(withUserList.isExcluded(QStringLiteral("/root/a.secret"), QStringLiteral("/root/"), false));
    }

    void discoveredLegacyPath()
    {
        QVERIFY(ConfigFile::discoveredLegacyConfigPath().isEmpty());
        ConfigFile::setDiscoveredLegacyConfigPath(QStringLiteral("/legacy"));
        QCOMPARE(ConfigFile::discoveredLegacyConfigPath(), QStringLiteral("/legacy"));
        // The path is static and would outlast this test, so it is put back to the empty value
        // that the first check expects.
        ConfigFile::setDiscoveredLegacyConfigPath(QString());
    }
};

VYN_TEST_CLASS(TestConfigFile)
#include "testconfigfile.moc"
