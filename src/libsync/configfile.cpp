/*
 * Reads and writes the client's INI settings file and decides which folder holds it. Plain getters
 * and setters go through getValue() and setValue(), which open a fresh QSettings on configFile();
 * methods that change several keys or remove some open one themselves and sync once. The mutable
 * state shared within the process sits in ProcessState behind a mutex. setConfDir() has to run
 * before settings meant for that folder are read or written, since it moves nothing that exists
 * already. Some getters correct what they read, such as an interval that is too short, and leave
 * the stored value as it was.
 */
#include "configfile.h"

#include "theme.h"

#include "csync/excludedfiles.h"
#include "csync/filesystem.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QSettings>
#include <QStandardPaths>
#include <QVersionNumber>

namespace Vyn {

namespace {

Q_LOGGING_CATEGORY(lcConfigFile, "holvane.sync.configfile", QtInfoMsg)

using namespace std::chrono_literals;
namespace Keys = ConfigKeys;

// Holds what ConfigFile objects share, as they have no members of their own. The mutex guards the
// three strings and is not recursive, so a method has to release it before calling another that
// locks it: configFile() gets its path from configPath() first and enters keepPrivate()
// afterwards.
struct ProcessState
{
    QMutex mutex;
    QString confDir;
    QString discoveredLegacyConfigPath;
    QString privateConfigFile; ///< the settings file once it and its folder were made the user's alone
};

ProcessState &processState()
{
    // Built on the first call, and once even when several threads arrive together, so the mutex
    // exists before it can be locked.
    static ProcessState state;
    return state;
}

// The settings file names the user's accounts, servers and folders: it and its folder are the
// user's alone, also when an earlier version made them readable to others. QSettings writes a
// new file with the usual mode and keeps the mode of the file it replaces, so a file is made
// private once it is there.
void keepPrivate(const QString &file)
{
    auto &state = processState();
    const QMutexLocker lock(&state.mutex);
    // A missing file returns without being remembered, so a later configFile() call does the work
    // once QSettings has written it. One file is remembered at a time: after a switch from folder
    // A to B and back, A is narrowed again.
    if (state.privateConfigFile == file || !QFileInfo::exists(file))
        return;
    // Once for each file: a folder that cannot be narrowed (a link, another user's) stays so.
    state.privateConfigFile = file;
    // A failure here is logged and not reported to the caller; the file's own mode is still dealt
    // with below.
    if (QString error; !FileSystem::makePrivateFolder(QFileInfo(file).path(), &error))
        qCWarning(lcConfigFile) << "The configuration folder stays as it is:" << error;
    FileSystem::makePrivateFile(file);
}

// Callers append a file name straight to the result: "/a/b" becomes "/a/b/", while "/a/b/" stays
// as it is.
QString withTrailingSlash(QString path)
{
    if (!path.endsWith(QLatin1Char('/'))) {
        path.append(QLatin1Char('/'));
    }
    return path;
}

// The order matters: validUpdateChannels() hands out the first three entries to clients without a
// subscription. A new channel open to everyone has to go before "enterprise", and that count has
// to grow with it.
const QStringList &updateChannels()
{
    static const QStringList channels{QStringLiteral("stable"), QStringLiteral("beta"), QStringLiteral("daily"),
        QStringLiteral("enterprise")};
    return channels;
}

} // namespace

// --- File and directory ---

bool ConfigFile::setConfDir(const QString &folder)
{
    if (folder.isEmpty()) {
        return false;
    }
    QFileInfo info(folder);
    if (info.exists() && !info.isDir()) {
        qCWarning(lcConfigFile) << "Configuration directory is not a directory:" << folder;
        return false;
    }
    // This also creates a missing folder. If creation fails the call is refused and the former
    // directory stays in use, whereas an existing folder whose mode cannot be narrowed is accepted
    // with a warning.
    if (QString error; !FileSystem::makePrivateFolder(info.absoluteFilePath(), &error)) {
        if (!info.exists()) {
            qCWarning(lcConfigFile) << "Could not create the configuration directory" << folder << error;
            return false;
        }
        qCWarning(lcConfigFile) << "The configuration directory stays as it is:" << error;
    }
    // QFileInfo caches what it read before the folder was made. Without the refresh,
    // canonicalFilePath() could still take a new folder for missing and return an empty string.
    info.refresh();
    // Links and relative parts are resolved now, so a later change of the working directory does
    // not move the configuration. The absolute path steps in when there is no canonical one.
    const QString path = info.canonicalFilePath().isEmpty() ? info.absoluteFilePath() : info.canonicalFilePath();
    qCInfo(lcConfigFile) << "Using configuration directory" << path;
    auto &state = processState();
    const QMutexLocker lock(&state.mutex);
    state.confDir = path;
    return true;
}

QString ConfigFile::configPath()
{
    auto &state = processState();
    {
        // The inner block ends the lock before the fallback below runs, so Theme and
        // QStandardPaths are called without it.
        const QMutexLocker lock(&state.mutex);
        if (!state.confDir.isEmpty()) {
            return withTrailingSlash(state.confDir);
        }
    }
    // Not QStandardPaths::AppConfigLocation: it depends on the application and organisation names,
    // which are set only part-way through start-up, and it must differ from the application-data
    // directory that start-up moves into it.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // With the base "/home/u/.config" and the application name "App" this gives
    // "/home/u/.config/App/". The folder is not created here.
    return withTrailingSlash(base + QLatin1Char('/') + Theme::instance()->appName());
}

QString ConfigFile::configFile()
{
    // The path is computed anew on every call, so setConfDir() takes effect for the next QSettings
    // opened. Asking for the path also narrows the file's mode, so code that opens the settings
    // should come through here and not join the path itself.
    const QString file = configPath() + Theme::instance()->configFileName();
    keepPrivate(file);
    return file;
}

bool ConfigFile::exists() const
{
    return QFileInfo(configFile()).isFile();
}

std::unique_ptr<QSettings> ConfigFile::settingsWithGroup(const QString &group, QObject *parent)
{
    auto settings = std::make_unique<QSettings>(configFile(), QSettings::IniFormat, parent);
    // The group stays open on the returned object, so its keys are relative: with the group "A",
    // value("b") reads "A/b".
    settings->beginGroup(group);
    return settings;
}

QString ConfigFile::discoveredLegacyConfigPath()
{
    // Held in memory alone: every run starts with an empty path until the setter is called, and
    // the setter does not check that the folder exists.
    auto &state = processState();
    const QMutexLocker lock(&state.mutex);
    return state.discoveredLegacyConfigPath;
}

void ConfigFile::setDiscoveredLegacyConfigPath(const QString &folder)
{
    auto &state = processState();
    const QMutexLocker lock(&state.mutex);
    state.discoveredLegacyConfigPath = folder;
}

QString ConfigFile::backup(const QString &fileName) const
{
    const QString source = configPath() + fileName;
    if (!QFileInfo(source).isFile()) {
        qCWarning(lcConfigFile) << "Nothing to back up at" << source;
        return QString();
    }
    // A settings file that never recorded a version can still be backed up; its copy carries
    // "unknown" in the version's place.
    const QString version = clientVersionString().isEmpty() ? QStringLiteral("unknown") : clientVersionString();
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // Passing the three texts to one arg() call fills them in a single pass, so a "%2" that
    // happens to occur in the path is not taken for a placeholder.
    const QString base = QStringLiteral("%1.backup_%2_%3").arg(source, version, stamp);
    QString target = base;
    // The stamp is no finer than a second and QFile::copy() refuses to overwrite, so a second
    // backup within the same second needs another name. It gets the suffix "_1", a third one "_2";
    // the number is added to base and not to the last target, so suffixes do not pile up.
    for (int i = 1; QFileInfo::exists(target); ++i) {
        target = QStringLiteral("%1_%2").arg(base).arg(i);
    }
    if (!QFile::copy(source, target)) {
        qCWarning(lcConfigFile) << "Could not back up" << source << "to" << target;
        return QString();
    }
    // QFile::copy() hands on the source's permissions, which may be wider than the owner's, while
    // the copy holds the same private settings.
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    qCInfo(lcConfigFile) << "Backed up" << source << "to" << target;
    return target;
}

QString ConfigFile::msiLogFilePath() const
{
    return configPath() + QStringLiteral("msi.log");
}

// --- Raw access ---

QVariant ConfigFile::getValue(QAnyStringView key, const QVariant &defaultValue, const QString &connection) const
{
    // With a connection name the key is sought in that group alone: if it is missing there, the
    // caller gets defaultValue and not the client-wide value. The default covers a missing key,
    // not an unreadable one: the text "abc" stored as the log expiry becomes 0 in the caller's
    // toInt().
    QSettings settings(configFile(), QSettings::IniFormat);
    if (!connection.isEmpty()) {
        settings.beginGroup(connection);
    }
    return settings.value(key, defaultValue);
}

void ConfigFile::setValue(QAnyStringView key, const QVariant &value, const QString &connection) const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    if (!connection.isEmpty()) {
        settings.beginGroup(connection);
    }
    settings.setValue(key, value);
    // The write happens here and not at some later time, so status() below can tell whether it
    // worked. A failure is logged and the setters return nothing, so their callers do not learn of
    // it.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        qCWarning(lcConfigFile) << "Could not write" << key.toString() << "to" << configFile();
    }
}

std::chrono::milliseconds ConfigFile::getInterval(QAnyStringView key, std::chrono::milliseconds defaultValue,
    const QString &connection) const
{
    // A missing key gives an invalid QVariant, which fails to convert just as the text "abc" does,
    // and both lead to the default. Numbers pass unchecked, also 0 and negative ones: "-1" becomes
    // -1 ms, so lower bounds are up to the calling getter.
    bool ok = false;
    const qint64 value = getValue(key, QVariant(), connection).toLongLong(&ok);
    return ok ? std::chrono::milliseconds(value) : defaultValue;
}

// --- Versions and migration ---

bool ConfigFile::shouldTryToMigrate() const
{
    return hasVersionChanged();
}

void ConfigFile::setMigrationPhase(int phase) const
{
    // Phase and marker are changed on one QSettings and reach the file in the same sync. If a
    // start writes just SetupUsers (2), there is no marker and isMigrationInProgress() stays
    // false. After SetupConfigFile (1), phases 2 and 3 count as in progress until Done (4) removes
    // the marker.
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.setValue(Keys::migrationPhase, phase);
    // Only an explicit start opens a migration and only its end (or a reset) closes it: the later
    // phases are written on every start, also when nothing is being migrated.
    if (phase == SetupConfigFile) {
        settings.setValue(Keys::migrationBegun, true);
    } else if (phase == Done || phase == NotStarted) {
        settings.remove(Keys::migrationBegun);
    }
    settings.sync();
}

int ConfigFile::migrationPhase() const
{
    return getValue(Keys::migrationPhase, int(NotStarted)).toInt();
}

bool ConfigFile::isMigrationInProgress() const
{
    const int phase = migrationPhase();
    return getValue(Keys::migrationBegun, false).toBool() && phase > NotStarted && phase < Done;
}

bool ConfigFile::isUnbrandedToBrandedMigrationInProgress() const
{
    return Theme::instance()->isBranded() && isMigrationInProgress();
}

bool ConfigFile::shouldTryUnbrandedToBrandedMigration() const
{
    // Leaves out a branded client that still runs under the unbranded application name.
    return isUnbrandedToBrandedMigrationInProgress() && Theme::instance()->appName() != unbrandedAppName;
}

bool ConfigFile::hasVersionChanged() const
{
    // A file without a version was written by a client that never recorded one (or is new):
    // that counts as a change, so that the current version gets recorded.
    return clientVersionString() != Theme::instance()->version();
}

bool ConfigFile::isDowngrade() const
{
    // Versions are compared number by number, not as text: stored 3.10.0 against running 3.9.2 is
    // a downgrade, though "3.10" sorts before "3.9". Suffixes such as "-beta" are ignored. With no
    // readable stored version the answer is false, while hasVersionChanged() reports a change.
    const auto stored = QVersionNumber::fromString(clientVersionString());
    const auto running = QVersionNumber::fromString(Theme::instance()->version());
    return !stored.isNull() && QVersionNumber::compare(stored, running) > 0;
}

bool ConfigFile::showConfigBackupWarning() const
{
    // Settings written by a newer version may be lost: the user should know where the backup is.
    return isDowngrade();
}

void ConfigFile::cleanUpdaterConfiguration() const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    // Removing a group's name takes all keys below it along.
    settings.remove(Keys::updaterGroup);
    settings.sync();
}

QString ConfigFile::clientVersionString() const
{
    return getValue(Keys::clientVersion).toString();
}

void ConfigFile::setClientVersionString(const QString &version) const
{
    // hasVersionChanged() and isDowngrade() compare with this value, so they have to be asked
    // before the running version is recorded; afterwards both answer false.
    setValue(Keys::clientVersion, version);
}

QString ConfigFile::clientPreviousVersionString() const
{
    return getValue(Keys::clientPreviousVersion).toString();
}

void ConfigFile::setClientPreviousVersionString(const QString &version) const
{
    setValue(Keys::clientPreviousVersion, version);
}

// --- Logging ---

QString ConfigFile::logDir() const
{
    return getValue(Keys::logDir).toString();
}

void ConfigFile::setLogDir(const QString &dir) const
{
    setValue(Keys::logDir, dir);
}

int ConfigFile::logExpire() const
{
    return getValue(Keys::logExpire, Keys::defaultLogExpireHours).toInt();
}

void ConfigFile::setLogExpire(int hours) const
{
    setValue(Keys::logExpire, hours);
}

bool ConfigFile::logFlush() const
{
    // An INI file gives its values back as text. toBool() takes an empty text, "0" and "false" as
    // false and other text as true, so a hand-written "no" switches a setting on.
    return getValue(Keys::logFlush, false).toBool();
}

void ConfigFile::setLogFlush(bool enabled) const
{
    setValue(Keys::logFlush, enabled);
}

bool ConfigFile::logDebug() const
{
    return getValue(Keys::logDebug, false).toBool();
}

void ConfigFile::setLogDebug(bool enabled) const
{
    setValue(Keys::logDebug, enabled);
}

bool ConfigFile::automaticLogDir() const
{
    return getValue(Keys::automaticLogDir, false).toBool();
}

void ConfigFile::setAutomaticLogDir(bool enabled) const
{
    setValue(Keys::automaticLogDir, enabled);
}

// --- Interface ---

QString ConfigFile::language() const
{
    return getValue(Keys::language).toString();
}

void ConfigFile::setLanguage(const QString &language) const
{
    setValue(Keys::language, language);
}

QByteArray ConfigFile::windowGeometry(const QString &windowName) const
{
    // The slash makes the window name a key inside the geometry group. A window finds its geometry
    // again only if it keeps the same object name between runs.
    return getValue(QStringLiteral("%1/%2").arg(Keys::geometryGroup, windowName)).toByteArray();
}

void ConfigFile::setWindowGeometry(const QString &windowName, const QByteArray &geometry) const
{
    setValue(QStringLiteral("%1/%2").arg(Keys::geometryGroup, windowName), geometry);
}

bool ConfigFile::monoIcons() const
{
    return getValue(Keys::monoIcons, false).toBool();
}

void ConfigFile::setMonoIcons(bool enabled) const
{
    setValue(Keys::monoIcons, enabled);
}

bool ConfigFile::showMainDialogAsNormalWindow() const
{
    return getValue(Keys::showMainDialogAsNormalWindow, false).toBool();
}

bool ConfigFile::launchOnSystemStartup() const
{
    // This is the stored choice alone: neither the getter nor the setter touches the system's
    // autostart entries.
    return getValue(Keys::launchOnSystemStartup, Keys::defaultLaunchOnSystemStartup).toBool();
}

void ConfigFile::setLaunchOnSystemStartup(bool enabled) const
{
    setValue(Keys::launchOnSystemStartup, enabled);
}

unsigned ConfigFile::lastSelectedAccount() const
{
    // Gives 0 both for a stored 0 and when nothing was stored, so callers cannot tell the two
    // apart.
    return getValue(Keys::lastSelectedAccount, 0U).toUInt();
}

void ConfigFile::setLastSelectedAccount(unsigned accountId) const
{
    setValue(Keys::lastSelectedAccount, accountId);
}

bool ConfigFile::showExperimentalOptions() const
{
    return getValue(Keys::showExperimentalOptions, false).toBool();
}

bool ConfigFile::showInExplorerNavigationPane() const
{
    return getValue(Keys::showInExplorerNavigationPane, false).toBool();
}

void ConfigFile::setShowInExplorerNavigationPane(bool show) const
{
    setValue(Keys::showInExplorerNavigationPane, show);
}

bool ConfigFile::promptDeleteFiles() const
{
    return getValue(Keys::promptDelete, Keys::defaultPromptDelete).toBool();
}

void ConfigFile::setPromptDeleteFiles(bool prompt) const
{
    setValue(Keys::promptDelete, prompt);
}

// --- Notifications ---

bool ConfigFile::optionalServerNotifications() const
{
    // A missing key counts as on, here and for the three notification switches below.
    return getValue(Keys::optionalServerNotifications, true).toBool();
}

void ConfigFile::setOptionalServerNotifications(bool show) const
{
    setValue(Keys::optionalServerNotifications, show);
}

bool ConfigFile::showChatNotifications() const
{
    return getValue(Keys::showChatNotifications, true).toBool();
}

void ConfigFile::setShowChatNotifications(bool show) const
{
    setValue(Keys::showChatNotifications, show);
}

bool ConfigFile::showCallNotifications() const
{
    return getValue(Keys::showCallNotifications, true).toBool();
}

void ConfigFile::setShowCallNotifications(bool show) const
{
    setValue(Keys::showCallNotifications, show);
}

bool ConfigFile::showQuotaWarningNotifications() const
{
    return getValue(Keys::showQuotaWarningNotifications, true).toBool();
}

void ConfigFile::setShowQuotaWarningNotifications(bool show) const
{
    setValue(Keys::showQuotaWarningNotifications, show);
}

// --- Network ---

int ConfigFile::timeout() const
{
    return getValue(Keys::timeout, int(Keys::defaultTimeout.count())).toInt();
}

QNetworkProxy::ProxyType ConfigFile::proxyType() const
{
    // A theme that forces the system proxy overrides the stored type on reading. setProxyType()
    // still writes its value, which takes effect again when the theme does not force it.
    if (Theme::instance()->forceSystemNetworkProxy()) {
        return QNetworkProxy::DefaultProxy;
    }
    return QNetworkProxy::ProxyType(getValue(Keys::proxyType, int(QNetworkProxy::DefaultProxy)).toInt());
}

QString ConfigFile::proxyHostName() const
{
    return getValue(Keys::proxyHost).toString();
}

int ConfigFile::proxyPort() const
{
    return getValue(Keys::proxyPort, 0).toInt();
}

bool ConfigFile::proxyNeedsAuth() const
{
    return getValue(Keys::proxyNeedsAuth, false).toBool();
}

QString ConfigFile::proxyUser() const
{
    return getValue(Keys::proxyUser).toString();
}

void ConfigFile::setProxyType(QNetworkProxy::ProxyType proxyType, const QString &host, int port, bool needsAuth,
    const QString &user) const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.setValue(Keys::proxyType, int(proxyType));
    // Host, port and user are written just for the two types that use them. Switching to NoProxy
    // changes the type and leaves the old host and port in the file, so proxyHostName() can return
    // a host that is not in use: check proxyType() first.
    if (proxyType == QNetworkProxy::HttpProxy || proxyType == QNetworkProxy::Socks5Proxy) {
        settings.setValue(Keys::proxyHost, host);
        settings.setValue(Keys::proxyPort, port);
        settings.setValue(Keys::proxyNeedsAuth, needsAuth);
        settings.setValue(Keys::proxyUser, user);
    }
    settings.sync();
}

int ConfigFile::useUploadLimit() const
{
    return getValue(Keys::useUploadLimit, 0).toInt();
}

int ConfigFile::uploadLimit() const
{
    // The number is kept apart from the mode in useUploadLimit(), so it is also returned while the
    // mode is 0 and survives switching the limit off and on. The download pair works the same way.
    return getValue(Keys::uploadLimit, Keys::defaultTransferLimitKBs).toInt();
}

int ConfigFile::useDownloadLimit() const
{
    return getValue(Keys::useDownloadLimit, 0).toInt();
}

int ConfigFile::downloadLimit() const
{
    return getValue(Keys::downloadLimit, Keys::defaultTransferLimitKBs).toInt();
}

void ConfigFile::setUseUploadLimit(int mode) const
{
    setValue(Keys::useUploadLimit, mode);
}

void ConfigFile::setUploadLimit(int kbytes) const
{
    setValue(Keys::uploadLimit, kbytes);
}

void ConfigFile::setUseDownloadLimit(int mode) const
{
    setValue(Keys::useDownloadLimit, mode);
}

void ConfigFile::setDownloadLimit(int kbytes) const
{
    setValue(Keys::downloadLimit, kbytes);
}

void ConfigFile::cleanupGlobalNetworkConfiguration() const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    // With the keys gone the getters fall back to their defaults, such as DefaultProxy, port 0 and
    // mode 0 for both directions. A new client-wide proxy or bandwidth key has to be added to this
    // list, or it stays behind.
    for (const auto key : {Keys::proxyType, Keys::proxyHost, Keys::proxyPort, Keys::proxyNeedsAuth, Keys::proxyUser,
             Keys::useUploadLimit, Keys::uploadLimit, Keys::useDownloadLimit, Keys::downloadLimit}) {
        settings.remove(key);
    }
    settings.sync();
}

// --- Synchronisation ---

QPair<bool, qint64> ConfigFile::newBigFolderSizeLimit() const
{
    const qint64 limit = getValue(Keys::newBigFolderSizeLimit, Keys::defaultNewBigFolderSizeLimitMB).toLongLong();
    // A negative size switches the limit off whatever the flag says: -1 with the flag on gives
    // (false, 0), while 500 gives (true, 500). The size returned is thus never negative.
    const bool use = limit >= 0 && getValue(Keys::useNewBigFolderSizeLimit, Keys::defaultUseNewBigFolderSizeLimit).toBool();
    return qMakePair(use, qMax<qint64>(0, limit));
}

void ConfigFile::setNewBigFolderSizeLimit(bool enabled, qint64 limitMB) const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    // The size is stored unchecked; a negative one reads back as a disabled limit even when
    // enabled is true.
    settings.setValue(Keys::newBigFolderSizeLimit, limitMB);
    settings.setValue(Keys::useNewBigFolderSizeLimit, enabled);
    settings.sync();
}

bool ConfigFile::notifyExistingFoldersOverLimit() const
{
    return getValue(Keys::notifyExistingFoldersOverLimit, false).toBool();
}

void ConfigFile::setNotifyExistingFoldersOverLimit(bool notify) const
{
    setValue(Keys::notifyExistingFoldersOverLimit, notify);
}

bool ConfigFile::stopSyncingExistingFoldersOverLimit() const
{
    return getValue(Keys::stopSyncingExistingFoldersOverLimit, false).toBool();
}

void ConfigFile::setStopSyncingExistingFoldersOverLimit(bool stop) const
{
    setValue(Keys::stopSyncingExistingFoldersOverLimit, stop);
}

bool ConfigFile::confirmExternalStorage() const
{
    return getValue(Keys::confirmExternalStorage, true).toBool();
}

void ConfigFile::setConfirmExternalStorage(bool confirm) const
{
    setValue(Keys::confirmExternalStorage, confirm);
}

bool ConfigFile::moveToTrash() const
{
    return getValue(Keys::moveToTrash, false).toBool();
}

void ConfigFile::setMoveToTrash(bool enabled) const
{
    setValue(Keys::moveToTrash, enabled);
}

qint64 ConfigFile::minChunkSize() const
{
    // The three chunk sizes are read separately and not checked against one another, so a
    // hand-edited file can hold a minimum above the maximum.
    return getValue(Keys::minChunkSize, Keys::defaultMinChunkSize).toLongLong();
}

qint64 ConfigFile::maxChunkSize() const
{
    return getValue(Keys::maxChunkSize, Keys::defaultMaxChunkSize).toLongLong();
}

qint64 ConfigFile::chunkSize() const
{
    return getValue(Keys::chunkSize, Keys::defaultChunkSize).toLongLong();
}

std::chrono::milliseconds ConfigFile::fullLocalDiscoveryInterval() const
{
    // No lower bound is applied, unlike for the intervals below, because a negative value has a
    // meaning: a stored -1 comes back as -1 ms.
    return getInterval(Keys::fullLocalDiscoveryInterval, Keys::defaultFullLocalDiscoveryInterval, QString());
}

std::chrono::milliseconds ConfigFile::remotePollInterval(const QString &connection) const
{
    auto interval = getInterval(Keys::remotePollInterval, Keys::defaultRemotePollInterval, connection);
    // A value that is too small gives way to the default and is not raised to the bound: 3000 ms
    // yields the default, 5000 ms is kept. Zero and negative values are caught as well.
    if (interval < 5s) {
        qCWarning(lcConfigFile) << "Remote poll interval below five seconds is not allowed, using the default";
        interval = Keys::defaultRemotePollInterval;
    }
    return interval;
}

void ConfigFile::setRemotePollInterval(std::chrono::milliseconds interval, const QString &connection) const
{
    if (interval < 5s) {
        qCWarning(lcConfigFile) << "Remote poll interval" << interval.count() << "ms is below five seconds, not stored";
        return;
    }
    // Stored as a plain number of milliseconds, the form getInterval() reads back. A refused
    // interval leaves the earlier one in place.
    setValue(Keys::remotePollInterval, qint64(interval.count()), connection);
}

std::chrono::milliseconds ConfigFile::forceSyncInterval(const QString &connection) const
{
    auto interval = getInterval(Keys::forceSyncInterval, Keys::defaultForceSyncInterval, connection);
    // A forced run more often than the remote poll would only add load.
    const auto pollInterval = remotePollInterval(connection);
    // The bound is the poll interval of the same connection, after its own correction. With a poll
    // of 30 s, a stored 10 s becomes 30 s and a stored hour stays.
    if (interval < pollInterval) {
        interval = pollInterval;
    }
    return interval;
}

std::chrono::milliseconds ConfigFile::notificationRefreshInterval(const QString &connection) const
{
    auto interval = getInterval(Keys::notificationRefreshInterval, Keys::defaultNotificationRefreshInterval, connection);
    // Short values are raised to the bound here and do not fall back to the default: 20 s becomes
    // one minute.
    if (interval < 1min) {
        interval = 1min;
    }
    return interval;
}

bool ConfigFile::isVfsEnabled() const
{
    return getValue(Keys::isVfsEnabled, false).toBool();
}

void ConfigFile::setVfsEnabled(bool enabled) const
{
    setValue(Keys::isVfsEnabled, enabled);
}

bool ConfigFile::macFileProviderModeEnabled() const
{
    return getValue(Keys::macFileProviderModeEnabled, false).toBool();
}

void ConfigFile::setMacFileProviderModeEnabled(bool enabled) const
{
    setValue(Keys::macFileProviderModeEnabled, enabled);
}

bool ConfigFile::macFileProviderModeEnabledIsSet() const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    // Tells a stored false from a missing key, which macFileProviderModeEnabled() reports alike.
    return settings.contains(Keys::macFileProviderModeEnabled);
}

bool ConfigFile::fileProviderDeveloperMode() const
{
    return getValue(Keys::fileProviderDeveloperMode, false).toBool();
}

void ConfigFile::setFileProviderDeveloperMode(bool enabled) const
{
    setValue(Keys::fileProviderDeveloperMode, enabled);
}

bool ConfigFile::fileProviderDomainsAppSandboxMigrationCompleted() const
{
    return getValue(Keys::fileProviderDomainsAppSandboxMigrationCompleted, false).toBool();
}

void ConfigFile::setFileProviderDomainsAppSandboxMigrationCompleted(bool completed) const
{
    setValue(Keys::fileProviderDomainsAppSandboxMigrationCompleted, completed);
}

void ConfigFile::removeFileProviderDomainMapping() const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.remove(Keys::fileProviderDomainMapping);
    settings.sync();
}

// --- Command-line overrides ---

QString ConfigFile::overrideServerUrl() const
{
    return getValue(Keys::overrideServerUrl).toString();
}

void ConfigFile::setOverrideServerUrl(const QString &url) const
{
    // Although it comes from the command line, the value goes into the settings file and so
    // outlasts this run until it is overwritten. The local folder below is kept likewise.
    setValue(Keys::overrideServerUrl, url);
}

QString ConfigFile::overrideLocalDir() const
{
    return getValue(Keys::overrideLocalDir).toString();
}

void ConfigFile::setOverrideLocalDir(const QString &dir) const
{
    setValue(Keys::overrideLocalDir, dir);
}

// --- Updates ---

std::chrono::milliseconds ConfigFile::updateCheckInterval(const QString &connection) const
{
    auto interval = getInterval(Keys::updateCheckInterval, Keys::defaultUpdateCheckInterval, connection);
    // Four minutes yields the default, exactly five are kept.
    if (interval < 5min) {
        qCWarning(lcConfigFile) << "Update check interval below five minutes is not allowed, using the default";
        interval = Keys::defaultUpdateCheckInterval;
    }
    return interval;
}

bool ConfigFile::skipUpdateCheck(const QString &connection) const
{
    return getValue(Keys::skipUpdateCheck, false, connection).toBool();
}

bool ConfigFile::autoUpdateCheck(const QString &connection) const
{
    return getValue(Keys::autoUpdateCheck, true, connection).toBool();
}

void ConfigFile::setAutoUpdateCheck(bool enabled, const QString &connection) const
{
    setValue(Keys::autoUpdateCheck, enabled, connection);
}

QString ConfigFile::currentUpdateChannel() const
{
    const QString channel = getValue(Keys::updateChannel, defaultUpdateChannel()).toString();
    // A stored channel may have stopped being valid: "enterprise" chosen under a subscription is
    // left out once serverHasValidSubscription() turns false, and the default takes over. The
    // stored choice stays, so it applies again if the subscription returns.
    return validUpdateChannels().contains(channel) ? channel : defaultUpdateChannel();
}

QString ConfigFile::defaultUpdateChannel() const
{
    if (serverHasValidSubscription()) {
        const QString enterprise = desktopEnterpriseChannel();
        // The stored enterprise channel name counts only if it is one of the four known channels;
        // an empty or unknown name leads to "enterprise".
        if (updateChannels().contains(enterprise)) {
            return enterprise;
        }
        return QStringLiteral("enterprise");
    }
    const QString version = Theme::instance()->version();
    // "daily" is tested first, so a version containing both "daily" and "rc" gets the daily
    // channel. A version such as "4.0.0-rc2" gives "beta", and one with none of the marks gives
    // "stable". The search is case-sensitive.
    if (version.contains(QLatin1String("daily"))) {
        return QStringLiteral("daily");
    }
    if (version.contains(QLatin1String("beta")) || version.contains(QLatin1String("rc"))) {
        return QStringLiteral("beta");
    }
    return QStringLiteral("stable");
}

QStringList ConfigFile::validUpdateChannels() const
{
    if (serverHasValidSubscription()) {
        return updateChannels();
    }
    // Cuts off "enterprise", the fourth and last entry.
    return updateChannels().mid(0, 3);
}

void ConfigFile::setUpdateChannel(const QString &channel) const
{
    // Checked against all four channels, not against validUpdateChannels(): "enterprise" can be
    // stored without a subscription, and currentUpdateChannel() passes over it until there is one.
    if (!updateChannels().contains(channel)) {
        qCWarning(lcConfigFile) << "Ignoring unknown update channel" << channel;
        return;
    }
    setValue(Keys::updateChannel, channel);
}

bool ConfigFile::serverHasValidSubscription() const
{
    return getValue(Keys::serverHasValidSubscription, false).toBool();
}

void ConfigFile::setServerHasValidSubscription(bool valid) const
{
    setValue(Keys::serverHasValidSubscription, valid);
}

QString ConfigFile::desktopEnterpriseChannel() const
{
    return getValue(Keys::desktopEnterpriseChannel).toString();
}

void ConfigFile::setDesktopEnterpriseChannel(const QString &channel) const
{
    setValue(Keys::desktopEnterpriseChannel, channel);
}

// --- Exclude lists ---

QString ConfigFile::excludeFile(Scope scope) const
{
    // The user's path is returned whether or not the file exists, so that it can be created there.
    if (scope == UserScope) {
        return configPath() + Keys::userExcludeFileName;
    }
    // The system list: an administrator's copy in the XDG configuration directories wins over
    // the one installed with the program, which wins over the built-in copy.
    const QString relative = Theme::instance()->appName() + QLatin1Char('/') + Keys::userExcludeFileName;
    const QStringList configDirs = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    for (qsizetype i = 1; i < configDirs.size(); ++i) { // the first is the user's own
        const QString administrator = configDirs.at(i) + QLatin1Char('/') + relative;
        if (QFileInfo(administrator).isFile()) {
            return administrator;
        }
    }
    // Found relative to the program's folder, so an installation under another prefix works: from
    // "/opt/x/bin" it leads to "/opt/x/share/". canonicalFilePath() then removes the "/../" part.
    const QString installed = QCoreApplication::applicationDirPath() + QStringLiteral("/../share/") + relative;
    if (QFileInfo(installed).isFile()) {
        return QFileInfo(installed).canonicalFilePath();
    }
    // The path starting with ":" lies in Qt's resources inside the program, so it needs no file on
    // disk.
    return QStringLiteral(":/client/") + Keys::userExcludeFileName;
}

void ConfigFile::setupDefaultExcludeFilePaths(ExcludedFiles &excludedFiles)
{
    const ConfigFile config;
    // The system list is registered without a check because excludeFile() ends in the built-in
    // copy when no file is found. It goes in before the user's list.
    excludedFiles.addExcludeFilePath(config.excludeFile(SystemScope));
    // The user's list is optional: registering a missing file would make every reload fail.
    const QString userList = config.excludeFile(UserScope);
    if (QFileInfo(userList).isFile()) {
        excludedFiles.addExcludeFilePath(userList);
    }
}

} // namespace Vyn
