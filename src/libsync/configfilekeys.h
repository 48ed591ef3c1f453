/*
 * Nothing here reads or writes settings; these are compile-time constants, inline so that many
 * source files can include them without duplicate definitions. A slash in a key separates the
 * group from the entry, so "Logging/logDir" is the entry logDir in the section [Logging]. The
 * strings are what is stored on disk: if one changes, values saved under the old text are no
 * longer found and the default takes over. Chrono defaults carry their unit in the type, while the
 * plain numbers named Hours, KBs or MB must be scaled by the code that uses them. Some constants
 * name a group, an application or a file instead of a key.
 */
#pragma once

#include <QLatin1StringView>

#include <chrono>

/**
 * Every key of the settings file that ConfigFile owns, and every default value it answers with
 * while a key is absent, in one place.
 *
 * Keys without a group live in the file's [General] section. Nothing of ConfigFile's own goes under
 * "Accounts", "Proxy/Credentials" or "Updater" (other parts of the program own those), nor directly
 * into a group named after the application, which the legacy import would take as an import source.
 */
namespace Vyn::ConfigKeys {

using namespace std::chrono_literals;

// Versions and migration
inline constexpr QLatin1StringView clientVersion{"clientVersion"};
// These views own no memory. They point at string literals, which live as long as the program, so
// copying them is cheap and they cannot dangle.
inline constexpr QLatin1StringView clientPreviousVersion{"clientPreviousVersion"};
inline constexpr QLatin1StringView migrationPhase{"migrationPhase"};
inline constexpr QLatin1StringView migrationBegun{"migrationBegun"};

// Logging
inline constexpr QLatin1StringView logDir{"Logging/logDir"};
inline constexpr QLatin1StringView logExpire{"Logging/logExpire"};
inline constexpr QLatin1StringView logFlush{"Logging/logFlush"};
inline constexpr QLatin1StringView logDebug{"Logging/logDebug"};
inline constexpr QLatin1StringView automaticLogDir{"Logging/automaticLogDir"};
// A plain int, so the compiler does not check the unit: 24 hours must be converted by hand before
// it is compared with seconds or milliseconds.
inline constexpr int defaultLogExpireHours = 24;

// Interface
inline constexpr QLatin1StringView language{"language"};
// A group name, not a complete key: an entry name has to follow it.
inline constexpr QLatin1StringView geometryGroup{"Geometry"};
inline constexpr QLatin1StringView monoIcons{"monoIcons"};
inline constexpr QLatin1StringView showMainDialogAsNormalWindow{"showMainDialogAsNormalWindow"};
inline constexpr QLatin1StringView launchOnSystemStartup{"launchOnSystemStartup"};
inline constexpr QLatin1StringView lastSelectedAccount{"lastSelectedAccount"};
inline constexpr QLatin1StringView showExperimentalOptions{"showExperimentalOptions"};
inline constexpr QLatin1StringView showInExplorerNavigationPane{"showInExplorerNavigationPane"};
// The stored text is longer than the constant's name, so search for both when tracing this
// setting.
inline constexpr QLatin1StringView promptDelete{"promptDeleteAllFiles"};
inline constexpr bool defaultLaunchOnSystemStartup = true;
inline constexpr bool defaultPromptDelete = true;

// Notifications
inline constexpr QLatin1StringView optionalServerNotifications{"optionalServerNotifications"};
inline constexpr QLatin1StringView showChatNotifications{"showChatNotifications"};
inline constexpr QLatin1StringView showCallNotifications{"showCallNotifications"};
inline constexpr QLatin1StringView showQuotaWarningNotifications{"showQuotaWarningNotifications"};

// Network
inline constexpr QLatin1StringView timeout{"timeout"};
// Held in seconds, unlike the millisecond intervals further down: count() gives 300 here, and
// 300000 only after conversion to milliseconds.
inline constexpr std::chrono::seconds defaultTimeout = 300s;
// Remove these entries one by one. QSettings::remove on the whole "Proxy" group would also delete
// "Proxy/Credentials" beneath it, which other code owns.
inline constexpr QLatin1StringView proxyType{"Proxy/type"};
inline constexpr QLatin1StringView proxyHost{"Proxy/host"};
inline constexpr QLatin1StringView proxyPort{"Proxy/port"};
inline constexpr QLatin1StringView proxyNeedsAuth{"Proxy/needsAuth"};
inline constexpr QLatin1StringView proxyUser{"Proxy/user"};
// The switch and the number are separate entries, so writing one leaves the stored value of the
// other alone.
inline constexpr QLatin1StringView useUploadLimit{"BWLimit/useUploadLimit"};
inline constexpr QLatin1StringView uploadLimit{"BWLimit/uploadLimit"};
inline constexpr QLatin1StringView useDownloadLimit{"BWLimit/useDownloadLimit"};
inline constexpr QLatin1StringView downloadLimit{"BWLimit/downloadLimit"};
inline constexpr int defaultTransferLimitKBs = 80;

// Synchronisation
inline constexpr QLatin1StringView newBigFolderSizeLimit{"newBigFolderSizeLimit"};
inline constexpr QLatin1StringView useNewBigFolderSizeLimit{"useNewBigFolderSizeLimit"};
// Counted in megabytes but 64 bits wide, so that scaling to bytes does not overflow: 3000 MB is
// 3000000000 bytes, beyond the 2147483647 that a 32-bit int holds.
inline constexpr qint64 defaultNewBigFolderSizeLimitMB = 500;
inline constexpr bool defaultUseNewBigFolderSizeLimit = true;
inline constexpr QLatin1StringView notifyExistingFoldersOverLimit{"notifyExistingFoldersOverLimit"};
inline constexpr QLatin1StringView stopSyncingExistingFoldersOverLimit{"stopSyncingExistingFoldersOverLimit"};
inline constexpr QLatin1StringView confirmExternalStorage{"confirmExternalStorage"};
inline constexpr QLatin1StringView moveToTrash{"moveToTrash"};
inline constexpr QLatin1StringView minChunkSize{"minChunkSize"};
inline constexpr QLatin1StringView maxChunkSize{"maxChunkSize"};
inline constexpr QLatin1StringView chunkSize{"chunkSize"};
// The three defaults are ordered minimum, default, maximum: 5000000 <= 10000000 <= 5000000000
// bytes. Keep that order when changing one of them.
inline constexpr qint64 defaultMinChunkSize = 5LL * 1000 * 1000; // bytes
// The LL on the first factor makes the whole product 64-bit. With plain ints, 5000000000 would
// overflow.
inline constexpr qint64 defaultMaxChunkSize = 5LL * 1000 * 1000 * 1000;
inline constexpr qint64 defaultChunkSize = 10LL * 1000 * 1000;
inline constexpr QLatin1StringView fullLocalDiscoveryInterval{"fullLocalDiscoveryInterval"};
// Chrono converts the literal without loss, 1h becoming 3600000 ms. The opposite direction,
// milliseconds into hours, compiles only with an explicit duration_cast.
inline constexpr std::chrono::milliseconds defaultFullLocalDiscoveryInterval = 1h;
inline constexpr QLatin1StringView remotePollInterval{"remotePollInterval"};
inline constexpr std::chrono::milliseconds defaultRemotePollInterval = 30s;
inline constexpr QLatin1StringView forceSyncInterval{"forceSyncInterval"};
inline constexpr std::chrono::milliseconds defaultForceSyncInterval = 2h;
inline constexpr QLatin1StringView notificationRefreshInterval{"notificationRefreshInterval"};
inline constexpr std::chrono::milliseconds defaultNotificationRefreshInterval = 5min;
inline constexpr QLatin1StringView isVfsEnabled{"isVfsEnabled"};
inline constexpr QLatin1StringView macFileProviderModeEnabled{"FileProvider/modeEnabled"};
inline constexpr QLatin1StringView fileProviderDomainsAppSandboxMigrationCompleted{"FileProvider/appSandboxMigrationCompleted"};
inline constexpr QLatin1StringView fileProviderDomainMapping{"FileProvider/domainMapping"};
inline constexpr QLatin1StringView fileProviderDeveloperMode{"FileProvider/developerMode"};

// Command-line overrides
inline constexpr QLatin1StringView overrideServerUrl{"overrideServerUrl"};
inline constexpr QLatin1StringView overrideLocalDir{"overrideLocalDir"};

// Updates
inline constexpr QLatin1StringView updateCheckInterval{"updateCheckInterval"};
// 36000000 ms, which still fits a 32-bit int; that type ends at 2147483647 ms, a little under 25
// days.
inline constexpr std::chrono::milliseconds defaultUpdateCheckInterval = 10h;
inline constexpr QLatin1StringView skipUpdateCheck{"skipUpdateCheck"};
inline constexpr QLatin1StringView autoUpdateCheck{"autoUpdateCheck"};
inline constexpr QLatin1StringView updateChannel{"updateChannel"};
inline constexpr QLatin1StringView serverHasValidSubscription{"serverHasValidSubscription"};
inline constexpr QLatin1StringView desktopEnterpriseChannel{"desktopEnterpriseChannel"};
inline constexpr QLatin1StringView updaterGroup{"Updater"}; // owned by the installer updater; cleaned here only

// Application names used while importing older configurations
inline constexpr QLatin1StringView unbrandedAppName{"holvane"};
inline constexpr QLatin1StringView legacyAppName{"Quorral"};

// Exclude lists
inline constexpr QLatin1StringView userExcludeFileName{"sync-exclude.lst"};

} // namespace Vyn::ConfigKeys
