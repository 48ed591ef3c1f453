#include "configmigration.h"

#include "accountmanager.h"
#include "folderman.h"
#include "csync/utility.h"
#include "libsync/configfile.h"
#include "libsync/theme.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QSettings>
#include <QStandardPaths>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcConfigMigration, "holvane.gui.configmigration", QtInfoMsg)

QString withoutTrailingSlash(QString path)
{
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}
} // namespace

QString ConfigMigration::applicationDataDirectory()
{
    QCoreApplication::setApplicationName(Theme::instance()->appName());
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString ConfigMigration::legacyDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/tessvel");
}

void ConfigMigration::moveConfigDirectory(const QString &oldDirectory)
{
    QCoreApplication::setApplicationName(Theme::instance()->appName());
    const QString oldDir = withoutTrailingSlash(oldDirectory);
    if (!QFileInfo(oldDir).isDir())
        return;

    const QString newDir = withoutTrailingSlash(ConfigFile::configPath());
    qCDebug(lcConfigMigration) << "Migrating old config from" << oldDir << "to" << newDir;

    if (QFile::rename(oldDir, newDir)) {
        if (!QFile::link(newDir, oldDir))
            qCDebug(lcConfigMigration) << "Could not leave a link to" << newDir << "at" << oldDir;
        return;
    }

    qCDebug(lcConfigMigration) << "Failed to move the old config directory to its new location (" << oldDir << "to" << newDir << ")";
    if (!QFileInfo(newDir).isDir() && !QDir().mkdir(newDir)) {
        qCDebug(lcConfigMigration) << "Could not create" << newDir;
        return;
    }
    const QStringList files = QDir(oldDir).entryList(QDir::Files | QDir::Hidden, QDir::NoSort);
    qCDebug(lcConfigMigration) << "Will move the individual files" << files;
    for (const QString &name : files) {
        if (!QFile::rename(oldDir + QLatin1Char('/') + name, newDir + QLatin1Char('/') + name))
            qCDebug(lcConfigMigration) << "Fallback move of " << name << "also failed";
    }
}

ConfigMigration::SettingsKeys ConfigMigration::backwardMigrationSettingsKeys()
{
    SettingsKeys keys;
    AccountManager::backwardMigrationSettingsKeys(&keys.deleteKeys, &keys.ignoreKeys);
    FolderMan::backwardMigrationSettingsKeys(&keys.deleteKeys, &keys.ignoreKeys);
    return keys;
}

QString ConfigMigration::dataLossWarningText(bool downgrade, bool deleting, const QStringList &backupFiles)
{
    const QString versionWord = downgrade ? QCoreApplication::translate("Application", "newer", "newer software version")
                                          : QCoreApplication::translate("Application", "older", "older software version");
    const QString action = deleting ? QCoreApplication::translate("Application", "deleting")
                                    : QCoreApplication::translate("Application", "ignoring");
    return QCoreApplication::translate("Application",
        "Some settings were configured in %1 versions of this client and use features that are not available in this version.<br>"
        "<br>Continuing will mean <b>%2 these settings</b>.<br><br>The current configuration file was already backed up to <i>%3</i>.")
        .arg(versionWord, action, backupFiles.join(QStringLiteral("<br>")));
}

bool ConfigMigration::migrateVersion(const ConfirmDataLoss &confirm)
{
    const ConfigFile configFile;
    if (!configFile.shouldTryToMigrate()) {
        qCInfo(lcConfigMigration) << "This is not an upgrade/downgrade/migration. Proceed to read current application config file.";
        configFile.setMigrationPhase(ConfigFile::Done);
        return true;
    }
    configFile.setMigrationPhase(ConfigFile::SetupConfigFile);

    const SettingsKeys keys = backwardMigrationSettingsKeys();

    configFile.setClientPreviousVersionString(configFile.clientVersionString());
    qCDebug(lcConfigMigration) << "Migration is in progress:" << configFile.isMigrationInProgress();

    if (configFile.hasVersionChanged()) {
        qCInfo(lcConfigMigration) << "Version changed. Removing updater settings from config.";
        configFile.cleanUpdaterConfiguration();
    } else if (keys.deleteKeys.isEmpty()) {
        return true;
    }

    const bool launchOnStartup = configFile.launchOnSystemStartup();
    configFile.setLaunchOnSystemStartup(launchOnStartup);
    Utility::setLaunchOnStartup(Theme::instance()->appName(), Theme::instance()->appNameGUI(), launchOnStartup);

    configFile.setPromptDeleteFiles(false);

    QStringList backupFiles;
    const QFileInfoList settingsFiles = QDir(ConfigFile::configPath()).entryInfoList({QStringLiteral("*.cfg")}, QDir::Files, QDir::NoSort);
    for (const QFileInfo &file : settingsFiles) {
        const QString backupFile = configFile.backup(file.fileName());
        if (!backupFile.isEmpty())
            backupFiles.append(backupFile);
        if (file.absoluteFilePath() != QFileInfo(ConfigFile::configFile()).absoluteFilePath()
            && !QFile::rename(file.absoluteFilePath(), ConfigFile::configFile())) {
            qCWarning(lcConfigMigration) << "Failed to rename configuration file from" << file.absoluteFilePath() << "to"
                                         << ConfigFile::configFile();
        }
    }

    if (configFile.showConfigBackupWarning() && !backupFiles.isEmpty()) {
        const QString text = dataLossWarningText(configFile.isDowngrade(), !keys.deleteKeys.isEmpty(), backupFiles);
        if (!confirm || !confirm(text))
            return false;
    }

    if (!keys.deleteKeys.isEmpty()) {
        const auto settings = ConfigFile::settingsWithGroup(QStringLiteral("foo"));
        settings->endGroup();
        for (const QString &key : keys.deleteKeys) {
            settings->remove(key);
            qCInfo(lcConfigMigration) << "Migration: removed" << key << "key from settings.";
        }
    }

    configFile.setClientPreviousVersionString(configFile.clientVersionString());
    configFile.setClientVersionString(Theme::instance()->version());
    return true;
}

} // namespace Vyn
