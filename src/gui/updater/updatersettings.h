#pragma once

#include <QString>

#include <memory>

class QSettings;

namespace Vyn {

/**
 * The installer updater's state in the settings file, group "Updater": the downloaded installer,
 * the version it installs, its verified digest and whether it was started once.
 * Every object reads the file's current state; setters write through at once.
 */
class UpdaterSettings
{
public:
    UpdaterSettings();
    ~UpdaterSettings();

    /// "Updater/updateAvailable": path of the downloaded installer.
    [[nodiscard]] QString availableInstaller() const;
    /// "Updater/updateTargetVersion": version of the downloaded installer.
    [[nodiscard]] QString targetVersion() const;
    /// "Updater/updateTargetVersionString": its version text shown to the user.
    [[nodiscard]] QString targetVersionString() const;
    /// "Updater/updateTargetSha256": the digest the installer was verified against at download.
    [[nodiscard]] QString targetSha256() const;
    /// "Updater/autoUpdateAttempted": true once an installer was started.
    [[nodiscard]] bool autoUpdateAttempted() const;
    void setAutoUpdateAttempted(bool attempted);

    /// Remembers a downloaded and verified installer.
    void storeDownload(const QString &version, const QString &versionString, const QString &installerPath,
                       const QString &sha256);

    /// Removes every updater key.
    void clear();

private:
    std::unique_ptr<QSettings> _settings;
};

} // namespace Vyn
