#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>

#include <memory>
#include <optional>

/**
 * General helpers of the sync libraries: texts for sizes, durations and ages, URL and path
 * helpers, conflict-file names, the user agent, launching on start-up (XDG autostart) and the
 * holders of sandboxed file access (always valid here: there is no sandbox).
 *
 * The program adds helpers of its own to this namespace.
 */
namespace Vyn::Utility {

// --- Texts ---

/// Makes @p text safe inside rich-text messages.
[[nodiscard]] QString escape(const QString &text);
/// A size with a unit ("512 B", "1.5 KB", "12 MB"), 1024-based.
[[nodiscard]] QString octetsToString(qint64 octets);
/// A duration in its largest whole unit ("3 hours", "1 minute"), rounded to the nearest.
[[nodiscard]] QString durationToDescriptiveString1(quint64 msecs);
/// How long ago @p dateTime was, seen from @p from (invalid: now).
[[nodiscard]] QString timeAgoInWords(const QDateTime &dateTime, const QDateTime &from = QDateTime());
/// A hex digest shown in pairs, separated by ":" or (when @p colonSeparated is false) by spaces.
[[nodiscard]] QString formatFingerprint(const QByteArray &hexDigest, bool colonSeparated = true);
[[nodiscard]] QByteArray userAgentString();
[[nodiscard]] QString platformName();
[[nodiscard]] QString getCurrentUserName();
[[nodiscard]] QString getRealHomeDirectory();

// --- URLs and paths ---

/// @p url with @p concatPath appended to its path (exactly one "/" at the join) and, when given,
/// @p queryItems as its query.
[[nodiscard]] QUrl concatUrlPath(const QUrl &url, const QString &concatPath, const QUrlQuery &queryItems = {});
[[nodiscard]] QUrl concatUrlPath(const QString &url, const QString &concatPath, const QUrlQuery &queryItems = {});
[[nodiscard]] QString trailingSlashPath(const QString &path);
[[nodiscard]] QString noLeadingSlashPath(const QString &path);
[[nodiscard]] QString noTrailingSlashPath(const QString &path);
/// The folder part of the slash-separated relative @p path; empty for a name at the top.
[[nodiscard]] QString parentPath(const QString &path);
/// @p name inside the slash-separated relative @p folder; just @p name when the folder is the top.
[[nodiscard]] QString joinPath(const QString &folder, const QString &name);
/// How many folders deep the slash-separated relative @p path lies: 0 for a name at the top.
[[nodiscard]] int pathDepth(const QString &path);
/// The server path @p fullRemotePath relative to the folder root @p remoteSyncRoot (which ends in "/").
[[nodiscard]] QString fullRemotePathToRemoteSyncRootRelative(const QString &fullRemotePath, const QString &remoteSyncRoot);
[[nodiscard]] bool fsCasePreserving();
[[nodiscard]] bool fileNamesEqual(const QString &a, const QString &b);
[[nodiscard]] bool isPathWindowsDrivePartitionRoot(const QString &path);
/// Sorts @p fileNames in place the way file managers do (case-insensitive, numbers by value).
void sortFilenames(QStringList &fileNames);
/// Splits "--option=value" into "--option" and "value"; everything else is kept as it is.
[[nodiscard]] QStringList expandCommandLineOptionValues(const QStringList &arguments);

// --- Conflict files ---

/// The name of a conflict copy of @p fileName made at @p dateTime for @p user.
[[nodiscard]] QString makeConflictFileName(const QString &fileName, const QDateTime &dateTime, const QString &user);
/// A conflict copy name for @p fileName (relative to @p root, which ends with '/') that nothing
/// under @p root has yet: made at @p dateTime, or a second later for each name already taken.
[[nodiscard]] QString freeConflictFileName(const QString &root, const QString &fileName, const QDateTime &dateTime,
                                           const QString &user);
[[nodiscard]] bool isConflictFile(const QString &path);
/**
 * The name of the local copy of @p fileName, a server file whose name differs only in letter
 * case from a local one, made at @p dateTime: "name (case clash from <time>).ext".
 */
[[nodiscard]] QString makeCaseClashConflictFileName(const QString &fileName, const QDateTime &dateTime);
/// The path of the file a conflict copy belongs to; empty when @p conflictPath is no conflict copy.
[[nodiscard]] QByteArray conflictFileBaseNameFromPattern(const QByteArray &conflictPath);

// --- Numbers from a server ---

/// The largest size in bytes taken from a server (a pebibyte): a larger one is unknown.
inline constexpr qint64 maxServerSize = qint64(1) << 50;
/// The latest time taken from a server, in seconds since the epoch (the end of the year 9999).
inline constexpr qint64 maxServerTime = 253402300799;
/**
 * A whole number a server sent, as decimal text (" 42 " too) or a JSON number (without its
 * fraction): nullopt when it is none, or not within [@p min, @p max]. A size, a time or a count
 * out of its range is unknown to the client, never a value to compute with.
 */
[[nodiscard]] std::optional<qint64> serverInteger(QStringView text, qint64 min, qint64 max);
[[nodiscard]] inline std::optional<qint64> serverInteger(const QString &text, qint64 min, qint64 max)
{
    return serverInteger(QStringView(text), min, max);
}
[[nodiscard]] std::optional<qint64> serverInteger(const QVariant &value, qint64 min, qint64 max);

// --- Process ---

/// The system's text for the error number @p error.
[[nodiscard]] QString errnoText(int error);
void sleep(int seconds);
[[noreturn]] void crash();

// --- Desktop integration ---

/// The autostart entry of @p appName for the current user.
[[nodiscard]] QString launchOnStartupEntryPath(const QString &appName);
[[nodiscard]] bool hasLaunchOnStartup(const QString &appName);
[[nodiscard]] bool hasSystemLaunchOnStartup(const QString &appName);
void setLaunchOnStartup(const QString &appName, const QString &guiName, bool enable);
[[nodiscard]] bool launchOnStartupRequiresApproval();
/// Sidebar entries for sync folders are left to the file manager here.
void setupFavLink(const QString &folder);
void removeFavLink(const QString &folder);
/// The "hv" URL scheme is registered by the program's desktop entry here.
void registerUriHandlerForLocalEditing();

// --- Sandboxed access (always granted here) ---

[[nodiscard]] QByteArray createSecurityScopedBookmarkData(const QString &path);

/// Access to a user-chosen location that lasts as long as the object.
class MacSandboxSecurityScopedAccess
{
public:
    [[nodiscard]] static std::unique_ptr<MacSandboxSecurityScopedAccess> create(const QUrl &url);
    [[nodiscard]] bool isValid() const { return true; }
    [[nodiscard]] QUrl url() const { return _url; }

private:
    explicit MacSandboxSecurityScopedAccess(const QUrl &url);
    QUrl _url;
};

/// Lasting access to a folder, restored from bookmark data; lasts as long as the object.
class MacSandboxPersistentAccess
{
public:
    [[nodiscard]] static std::unique_ptr<MacSandboxPersistentAccess> createFromBookmarkData(const QByteArray &data);
    [[nodiscard]] bool isValid() const { return true; }
    [[nodiscard]] bool isStale() const { return false; }
    [[nodiscard]] QString path() const { return _path; }

private:
    explicit MacSandboxPersistentAccess(const QString &path);
    QString _path;
};

} // namespace Vyn::Utility
