/*
 * Keeps the installer updater's state under one group of the client's INI configuration file. The
 * constructor opens that file and enters the group, so the other methods use bare key names.
 * Getters yield an empty string or false for a key that is not there, and the methods that change
 * keys call sync() before they return.
 */
#include "updatersettings.h"

#include "libsync/configfile.h"

#include <QSettings>

namespace {
const auto groupC = QStringLiteral("Updater");
const auto updateAvailableC = QStringLiteral("updateAvailable");
const auto updateTargetVersionC = QStringLiteral("updateTargetVersion");
const auto updateTargetVersionStringC = QStringLiteral("updateTargetVersionString");
const auto updateTargetSha256C = QStringLiteral("updateTargetSha256");
const auto autoUpdateAttemptedC = QStringLiteral("autoUpdateAttempted");
} // namespace

namespace Vyn {

UpdaterSettings::UpdaterSettings()
    : _settings(std::make_unique<QSettings>(ConfigFile().configFile(), QSettings::IniFormat))
{
    _settings->beginGroup(groupC);
}

// Defined here because the header only forward-declares QSettings, and unique_ptr needs the
// complete type to delete it.
UpdaterSettings::~UpdaterSettings() = default;

QString UpdaterSettings::availableInstaller() const
{
    return _settings->value(updateAvailableC).toString();
}

QString UpdaterSettings::targetVersion() const
{
    return _settings->value(updateTargetVersionC).toString();
}

QString UpdaterSettings::targetVersionString() const
{
    return _settings->value(updateTargetVersionStringC).toString();
}

QString UpdaterSettings::targetSha256() const
{
    return _settings->value(updateTargetSha256C).toString();
}

bool UpdaterSettings::autoUpdateAttempted() const
{
    return _settings->value(autoUpdateAttemptedC, false).toBool();
}

void UpdaterSettings::setAutoUpdateAttempted(bool attempted)
{
    _settings->setValue(autoUpdateAttemptedC, attempted);
    _settings->sync();
}

void UpdaterSettings::storeDownload(const QString &version, const QString &versionString, const QString &installerPath,
                                    const QString &sha256)
{
    // The attempted flag is not touched here: a value left from an earlier installer stays until
    // setAutoUpdateAttempted() or clear() changes it.
    _settings->setValue(updateTargetVersionC, version);
    _settings->setValue(updateTargetVersionStringC, versionString);
    _settings->setValue(updateTargetSha256C, sha256);
    _settings->setValue(updateAvailableC, installerPath);
    _settings->sync();
}

void UpdaterSettings::clear()
{
    _settings->remove(updateAvailableC);
    _settings->remove(updateTargetVersionC);
    _settings->remove(updateTargetVersionStringC);
    _settings->remove(updateTargetSha256C);
    _settings->remove(autoUpdateAttemptedC);
    _settings->sync();
}

} // namespace Vyn
