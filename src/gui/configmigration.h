#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace Vyn {

/**
 * Bringing the configuration of an older (or newer) installation into shape before the accounts
 * are read: moving an old configuration directory into place and migrating the settings file
 * between program versions.
 */
class ConfigMigration
{
public:
    /// The settings written by newer versions: groups to remove and groups to leave alone.
    struct SettingsKeys
    {
        QStringList deleteKeys;
        QStringList ignoreKeys;
    };

    /// Asked before settings of another version are dropped; gets the box text and returns true to continue.
    using ConfirmDataLoss = std::function<bool(const QString &text)>;

    /// The application-data directory of older installations.
    [[nodiscard]] static QString applicationDataDirectory();
    /// The "tessvel" directory in the generic configuration location.
    [[nodiscard]] static QString legacyDirectory();

    /**
     * Moves @p oldDirectory to the configuration directory. When the directory itself cannot be
     * renamed (the new one exists already), its files are moved one by one; a file whose name
     * already exists in the configuration directory stays where it is. After a whole-directory
     * move a symbolic link at the old place points to the new one.
     */
    static void moveConfigDirectory(const QString &oldDirectory);

    /// The settings groups written by a newer version, of the accounts and of their folders.
    [[nodiscard]] static SettingsKeys backwardMigrationSettingsKeys();

    /**
     * Migrates the settings file to this program version. Backs up the "*.cfg" files, and, when
     * settings would be dropped, asks @p confirm. False when the user chose not to continue; the
     * settings of the other version are then kept.
     */
    [[nodiscard]] static bool migrateVersion(const ConfirmDataLoss &confirm);

    /// The text of the box that asks before settings of another version are dropped.
    [[nodiscard]] static QString dataLossWarningText(bool downgrade, bool deleting, const QStringList &backupFiles);
};

} // namespace Vyn
