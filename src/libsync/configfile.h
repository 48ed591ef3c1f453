#pragma once

#include "configfilekeys.h"

#include <QNetworkProxy>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <memory>

class QObject;
class QSettings;

namespace Vyn {

class ExcludedFiles;

/**
 * Typed access to the client's settings file, one INI file ("holvane.cfg") in the configuration
 * directory.
 *
 * A ConfigFile keeps no state of its own: every getter reads the file and every setter writes it
 * before returning, so any number of ConfigFile objects (and QSettings objects opened on
 * configFile()) see the same values. Secrets never go into this file; they live in the keychain.
 *
 * Settings scoped to a connection take a connection name; an empty name is the client-wide value.
 */
class ConfigFile
{
public:
    enum Scope { UserScope = 0, SystemScope = 1 };

    /// Where a configuration migration stands (stored as a number in the settings file).
    enum MigrationPhase {
        NotStarted = 0,
        SetupConfigFile = 1, // a migration has begun
        SetupUsers = 2, // settings are in place, accounts are about to be restored
        SetupFolders = 3, // at least one account was restored
        Done = 4,
    };

    // Keys that the legacy configuration import reads from older settings files.
    static constexpr QLatin1StringView clientVersionC = ConfigKeys::clientVersion;
    static constexpr QLatin1StringView isVfsEnabledC = ConfigKeys::isVfsEnabled;
    static constexpr QLatin1StringView launchOnSystemStartupC = ConfigKeys::launchOnSystemStartup;
    static constexpr QLatin1StringView monoIconsC = ConfigKeys::monoIcons;
    static constexpr QLatin1StringView optionalServerNotificationsC = ConfigKeys::optionalServerNotifications;
    static constexpr QLatin1StringView promptDeleteC = ConfigKeys::promptDelete;
    static constexpr QLatin1StringView showCallNotificationsC = ConfigKeys::showCallNotifications;
    static constexpr QLatin1StringView showChatNotificationsC = ConfigKeys::showChatNotifications;
    static constexpr QLatin1StringView showInExplorerNavigationPaneC = ConfigKeys::showInExplorerNavigationPane;
    static constexpr QLatin1StringView newBigFolderSizeLimitC = ConfigKeys::newBigFolderSizeLimit;
    static constexpr QLatin1StringView useNewBigFolderSizeLimitC = ConfigKeys::useNewBigFolderSizeLimit;
    static constexpr QLatin1StringView notifyExistingFoldersOverLimitC = ConfigKeys::notifyExistingFoldersOverLimit;
    static constexpr QLatin1StringView stopSyncingExistingFoldersOverLimitC = ConfigKeys::stopSyncingExistingFoldersOverLimit;
    static constexpr QLatin1StringView confirmExternalStorageC = ConfigKeys::confirmExternalStorage;
    static constexpr QLatin1StringView moveToTrashC = ConfigKeys::moveToTrash;
    static constexpr QLatin1StringView updateChannelC = ConfigKeys::updateChannel;
    static constexpr QLatin1StringView autoUpdateCheckC = ConfigKeys::autoUpdateCheck;
    static constexpr QLatin1StringView useUploadLimitC = ConfigKeys::useUploadLimit;
    static constexpr QLatin1StringView uploadLimitC = ConfigKeys::uploadLimit;
    static constexpr QLatin1StringView useDownloadLimitC = ConfigKeys::useDownloadLimit;
    static constexpr QLatin1StringView downloadLimitC = ConfigKeys::downloadLimit;

    /// Application names of older clients whose configuration can be taken over.
    static constexpr QLatin1StringView unbrandedAppName = ConfigKeys::unbrandedAppName;
    static constexpr QLatin1StringView legacyAppName = ConfigKeys::legacyAppName;

    ConfigFile() = default;

    // --- File and directory ---

    /// Uses @p folder as configuration directory from now on (created when missing). False when
    /// it is empty or cannot be used as a directory.
    [[nodiscard]] static bool setConfDir(const QString &folder);
    /// The configuration directory, with a trailing "/".
    [[nodiscard]] static QString configPath();
    /// The full path of the settings file.
    [[nodiscard]] static QString configFile();
    /// Whether the settings file exists.
    [[nodiscard]] bool exists() const;
    /// A QSettings on the settings file with @p group open; destroying it writes the file.
    [[nodiscard]] static std::unique_ptr<QSettings> settingsWithGroup(const QString &group, QObject *parent = nullptr);

    /// The folder in which the legacy configuration import found its file during this run (empty: none).
    [[nodiscard]] static QString discoveredLegacyConfigPath();
    static void setDiscoveredLegacyConfigPath(const QString &folder);

    /// Copies the file @p fileName of the configuration directory to a backup next to it and
    /// returns the copy's path (empty on failure). The copy's name does not end in ".cfg", so that
    /// it is never taken for a settings file itself.
    [[nodiscard]] QString backup(const QString &fileName) const;
    /// Log file of the Windows installer updater; never created on this platform.
    [[nodiscard]] QString msiLogFilePath() const;

    // --- Versions and migration ---

    [[nodiscard]] bool shouldTryToMigrate() const;
    void setMigrationPhase(int phase) const;
    [[nodiscard]] int migrationPhase() const;
    [[nodiscard]] bool isMigrationInProgress() const;
    [[nodiscard]] bool isUnbrandedToBrandedMigrationInProgress() const;
    [[nodiscard]] bool shouldTryUnbrandedToBrandedMigration() const;
    [[nodiscard]] bool hasVersionChanged() const;
    [[nodiscard]] bool isDowngrade() const;
    [[nodiscard]] bool showConfigBackupWarning() const;
    void cleanUpdaterConfiguration() const;
    [[nodiscard]] QString clientVersionString() const;
    void setClientVersionString(const QString &version) const;
    [[nodiscard]] QString clientPreviousVersionString() const;
    void setClientPreviousVersionString(const QString &version) const;

    // --- Logging ---

    [[nodiscard]] QString logDir() const;
    void setLogDir(const QString &dir) const;
    [[nodiscard]] int logExpire() const; // hours
    void setLogExpire(int hours) const;
    [[nodiscard]] bool logFlush() const;
    void setLogFlush(bool enabled) const;
    [[nodiscard]] bool logDebug() const;
    void setLogDebug(bool enabled) const;
    [[nodiscard]] bool automaticLogDir() const;
    void setAutomaticLogDir(bool enabled) const;

    // --- Interface ---

    [[nodiscard]] QString language() const;
    void setLanguage(const QString &language) const;
    /// The geometry stored for the window of that object name (as QWidget::saveGeometry gives
    /// it); empty when none is. The user interface's Utility::saveGeometry keeps it.
    [[nodiscard]] QByteArray windowGeometry(const QString &windowName) const;
    void setWindowGeometry(const QString &windowName, const QByteArray &geometry) const;
    [[nodiscard]] bool monoIcons() const;
    void setMonoIcons(bool enabled) const;
    [[nodiscard]] bool showMainDialogAsNormalWindow() const;
    [[nodiscard]] bool launchOnSystemStartup() const;
    void setLaunchOnSystemStartup(bool enabled) const;
    [[nodiscard]] unsigned lastSelectedAccount() const;
    void setLastSelectedAccount(unsigned accountId) const;
    [[nodiscard]] bool showExperimentalOptions() const;
    [[nodiscard]] bool showInExplorerNavigationPane() const;
    void setShowInExplorerNavigationPane(bool show) const;
    [[nodiscard]] bool promptDeleteFiles() const;
    void setPromptDeleteFiles(bool prompt) const;

    // --- Notifications ---

    [[nodiscard]] bool optionalServerNotifications() const;
    void setOptionalServerNotifications(bool show) const;
    [[nodiscard]] bool showChatNotifications() const;
    void setShowChatNotifications(bool show) const;
    [[nodiscard]] bool showCallNotifications() const;
    void setShowCallNotifications(bool show) const;
    [[nodiscard]] bool showQuotaWarningNotifications() const;
    void setShowQuotaWarningNotifications(bool show) const;

    // --- Network ---

    /// Network timeout in seconds.
    [[nodiscard]] int timeout() const;
    [[nodiscard]] QNetworkProxy::ProxyType proxyType() const;
    [[nodiscard]] QString proxyHostName() const;
    [[nodiscard]] int proxyPort() const;
    [[nodiscard]] bool proxyNeedsAuth() const;
    [[nodiscard]] QString proxyUser() const;
    /// Stores the global proxy. Its password is not stored here: it belongs to the keychain.
    void setProxyType(QNetworkProxy::ProxyType proxyType, const QString &host = QString(), int port = 0, bool needsAuth = false,
        const QString &user = QString()) const;
    /// Bandwidth modes: 0 unlimited, 1 limited to the given KB/s, -1 automatic.
    [[nodiscard]] int useUploadLimit() const;
    [[nodiscard]] int uploadLimit() const; // KB/s
    [[nodiscard]] int useDownloadLimit() const;
    [[nodiscard]] int downloadLimit() const;
    void setUseUploadLimit(int mode) const;
    void setUploadLimit(int kbytes) const;
    void setUseDownloadLimit(int mode) const;
    void setDownloadLimit(int kbytes) const;
    /// Removes the global proxy and bandwidth settings once they were moved into the accounts.
    void cleanupGlobalNetworkConfiguration() const;

    // --- Synchronisation ---

    /// Whether new remote folders above a size need confirmation, and that size in MB.
    [[nodiscard]] QPair<bool, qint64> newBigFolderSizeLimit() const;
    void setNewBigFolderSizeLimit(bool enabled, qint64 limitMB) const;
    [[nodiscard]] bool notifyExistingFoldersOverLimit() const;
    void setNotifyExistingFoldersOverLimit(bool notify) const;
    [[nodiscard]] bool stopSyncingExistingFoldersOverLimit() const;
    void setStopSyncingExistingFoldersOverLimit(bool stop) const;
    [[nodiscard]] bool confirmExternalStorage() const;
    void setConfirmExternalStorage(bool confirm) const;
    [[nodiscard]] bool moveToTrash() const;
    void setMoveToTrash(bool enabled) const;
    [[nodiscard]] qint64 minChunkSize() const; // bytes
    [[nodiscard]] qint64 maxChunkSize() const;
    [[nodiscard]] qint64 chunkSize() const;
    /// Negative: never.
    [[nodiscard]] std::chrono::milliseconds fullLocalDiscoveryInterval() const;
    [[nodiscard]] std::chrono::milliseconds remotePollInterval(const QString &connection = QString()) const;
    void setRemotePollInterval(std::chrono::milliseconds interval, const QString &connection = QString()) const;
    [[nodiscard]] std::chrono::milliseconds forceSyncInterval(const QString &connection = QString()) const;
    [[nodiscard]] std::chrono::milliseconds notificationRefreshInterval(const QString &connection = QString()) const;
    [[nodiscard]] bool isVfsEnabled() const;
    void setVfsEnabled(bool enabled) const;
    [[nodiscard]] bool macFileProviderModeEnabled() const;
    void setMacFileProviderModeEnabled(bool enabled) const;
    [[nodiscard]] bool macFileProviderModeEnabledIsSet() const;
    /// The developer setting that offers File Provider mode on a system without File Provider
    /// domains of its own, served by the platform's stand-in registry. Off by default.
    [[nodiscard]] bool fileProviderDeveloperMode() const;
    void setFileProviderDeveloperMode(bool enabled) const;
    [[nodiscard]] bool fileProviderDomainsAppSandboxMigrationCompleted() const;
    void setFileProviderDomainsAppSandboxMigrationCompleted(bool completed) const;
    void removeFileProviderDomainMapping() const;

    // --- Command-line overrides ---

    [[nodiscard]] QString overrideServerUrl() const;
    void setOverrideServerUrl(const QString &url) const;
    [[nodiscard]] QString overrideLocalDir() const;
    void setOverrideLocalDir(const QString &dir) const;

    // --- Updates ---

    [[nodiscard]] std::chrono::milliseconds updateCheckInterval(const QString &connection = QString()) const;
    [[nodiscard]] bool skipUpdateCheck(const QString &connection = QString()) const;
    [[nodiscard]] bool autoUpdateCheck(const QString &connection = QString()) const;
    void setAutoUpdateCheck(bool enabled, const QString &connection = QString()) const;
    [[nodiscard]] QString currentUpdateChannel() const;
    [[nodiscard]] QString defaultUpdateChannel() const;
    /// "stable", "beta", "daily" and, with a valid subscription, "enterprise", in that order.
    [[nodiscard]] QStringList validUpdateChannels() const;
    void setUpdateChannel(const QString &channel) const;
    [[nodiscard]] bool serverHasValidSubscription() const;
    void setServerHasValidSubscription(bool valid) const;
    [[nodiscard]] QString desktopEnterpriseChannel() const;
    void setDesktopEnterpriseChannel(const QString &channel) const;

    // --- Exclude lists ---

    /// The user's exclude file (UserScope, read and written) or the system one (SystemScope, read only).
    [[nodiscard]] QString excludeFile(Scope scope) const;
    /// Registers the system and user exclude files with @p excludedFiles.
    static void setupDefaultExcludeFilePaths(ExcludedFiles &excludedFiles);

private:
    [[nodiscard]] QVariant getValue(QAnyStringView key, const QVariant &defaultValue = QVariant(),
        const QString &connection = QString()) const;
    void setValue(QAnyStringView key, const QVariant &value, const QString &connection = QString()) const;
    [[nodiscard]] std::chrono::milliseconds getInterval(QAnyStringView key, std::chrono::milliseconds defaultValue,
        const QString &connection) const;
};

} // namespace Vyn
