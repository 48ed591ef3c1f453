/*
 * Free functions with no common object behind them: they word sizes and times for the user, join
 * and split paths, name conflict copies, parse numbers from the server and manage the desktop's
 * autostart entry. Both makers of copy names pass through one helper that inserts a marker before
 * the extension; the recognisers search for the conflict marker, so writer and reader must change
 * together. The autostart functions share one name check and one entry path, and the reader looks
 * for the key that the writer sets. Almost nothing is kept between calls, apart from constants and
 * the user agent, which is built once.
 */
#include "utility.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <pwd.h>
#include <unistd.h>

#ifndef VYN_VERSION_STRING
#define VYN_VERSION_STRING "34.0.4"
#endif

namespace Vyn::Utility {

namespace {
Q_LOGGING_CATEGORY(lcUtility, "holvane.sync.utility", QtInfoMsg)

QString tr(const char *text)
{
    // The context must equal the one in the QT_TRANSLATE_NOOP marks below, or the marked texts are
    // looked up in vain and stay English.
    return QCoreApplication::translate("Utility", text);
}

// Picks the singular or plural English form; both are translatable.
QString countText(qint64 count, const char *one, const char *many)
{
    // Zero takes the plural, as in "0 seconds". The singular text carries its own "1" and has no
    // placeholder to fill.
    return count == 1 ? tr(one) : tr(many).arg(count);
}

// Left without the closing parenthesis, so that it matches whatever user name and time follow.
// makeConflictFileName() has to begin its marker with exactly this text.
const QLatin1StringView conflictMarker{" (conflicted copy"};
const QLatin1StringView legacyConflictMarker{"_conflict-"};

// The longest file name (one path component) most file systems take, in UTF-8 bytes.
constexpr qsizetype conflictNameMaxBytes = 255;

// Puts @p marker into the last component of @p path, before its extension but not into a dot
// file's leading dot. A name that would grow too long for the file system loses characters at the
// end of its stem (then of its extension), so that a copy can be made of every file.
QString conflictNameWithMarker(const QString &path, const QString &marker)
{
    // Without a slash this is -1, and slash + 1 below is then 0, the start of the name.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // Besides a dot file, this catches a name with no dot (-1) and a dot that belongs to a folder:
    // in "a.b/readme" the dot is at 1 and the slash at 3. The extension is then empty and the
    // marker goes to the end.
    if (dot <= slash + 1) {
        dot = path.size();
    }
    QString stem = path.mid(slash + 1, dot - slash - 1);
    QString extension = path.mid(dot);
    // Counted in UTF-8 because the limit is in bytes: an "é" is one QChar but takes two of the
    // 255.
    const auto tooLong = [&] {
        return stem.toUtf8().size() + marker.toUtf8().size() + extension.toUtf8().size() > conflictNameMaxBytes;
    };
    // A character outside the basic plane takes two QChars. Cutting only one would leave half a
    // pair, which has no valid UTF-8 form.
    const auto chopCharacter = [](QString &text) {
        const bool pair = text.size() > 1 && text.back().isLowSurrogate() && text.at(text.size() - 2).isHighSurrogate();
        text.chop(pair ? 2 : 1);
    };
    // The marker itself is never shortened. The longest one from makeConflictFileName() fits: 18
    // bytes of text, at most 150 for 50 QChars of user name, a space, 17 for a four-digit-year
    // time and the parenthesis make 187.
    while (!stem.isEmpty() && tooLong()) {
        chopCharacter(stem);
    }
    while (!extension.isEmpty() && tooLong()) {
        chopCharacter(extension);
    }
    return path.left(slash + 1) + stem + marker + extension;
}
} // namespace

// --- Texts ---

QString escape(const QString &text)
{
    return text.toHtmlEscaped();
}

// Counts in steps of 1024. Negative numbers take the first branch and come out as plain bytes.
QString octetsToString(qint64 octets)
{
    constexpr qint64 kb = 1024;
    if (octets < kb) {
        return tr("%L1 B").arg(octets);
    }
    static const char *const units[] = {QT_TRANSLATE_NOOP("Utility", "%L1 KB"), QT_TRANSLATE_NOOP("Utility", "%L1 MB"),
        QT_TRANSLATE_NOOP("Utility", "%L1 GB"), QT_TRANSLATE_NOOP("Utility", "%L1 TB")};
    double value = double(octets) / kb;
    int unit = 0;
    // Stops at index 3, the last unit, so that larger values stay in TB instead of running past
    // the table.
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    // One decimal below ten, where it says something; whole numbers above.
    const QString text = tr(units[unit]);
    // The rounded value is tested again so that "10.0" never appears: 10200 bytes are 9.96 KB,
    // which rounds to 10.0, fails the second test and is printed as "10 KB" below.
    if (value < 10.0) {
        const double rounded = qRound(value * 10.0) / 10.0;
        if (rounded < 10.0) {
            return text.arg(rounded, 0, 'f', 1);
        }
    }
    return text.arg(qRound64(value));
}

QString durationToDescriptiveString1(quint64 msecs)
{
    struct Period
    {
        const char *one;
        const char *many;
        quint64 msecs;
    };
    // Ordered from longest to shortest because the loop takes the first period that fits. A month
    // counts as 30 days and a year as 365.
    static const Period periods[] = {
        {QT_TRANSLATE_NOOP("Utility", "1 year"), QT_TRANSLATE_NOOP("Utility", "%1 years"), 365ULL * 24 * 3600 * 1000},
        {QT_TRANSLATE_NOOP("Utility", "1 month"), QT_TRANSLATE_NOOP("Utility", "%1 months"), 30ULL * 24 * 3600 * 1000},
        {QT_TRANSLATE_NOOP("Utility", "1 day"), QT_TRANSLATE_NOOP("Utility", "%1 days"), 24ULL * 3600 * 1000},
        {QT_TRANSLATE_NOOP("Utility", "1 hour"), QT_TRANSLATE_NOOP("Utility", "%1 hours"), 3600ULL * 1000},
        {QT_TRANSLATE_NOOP("Utility", "1 minute"), QT_TRANSLATE_NOOP("Utility", "%1 minutes"), 60ULL * 1000},
        {QT_TRANSLATE_NOOP("Utility", "1 second"), QT_TRANSLATE_NOOP("Utility", "%1 seconds"), 1000ULL},
    };
    for (const auto &period : periods) {
        if (msecs >= period.msecs) {
            // Adding half a period rounds to the nearest count: 90 s gives (90000 + 30000) / 60000
            // = 2 minutes, 89 s still gives 1.
            const quint64 count = (msecs + period.msecs / 2) / period.msecs;
            return countText(qint64(count), period.one, period.many);
        }
    }
    // Reached only below 1000 ms. The index names the seconds row, so it must follow if rows are
    // added or removed.
    return countText(0, periods[5].one, periods[5].many);
}

QString timeAgoInWords(const QDateTime &dateTime, const QDateTime &from)
{
    const QDateTime now = from.isValid() ? from : QDateTime::currentDateTimeUtc();
    const qint64 seconds = dateTime.secsTo(now);
    // A time up to 60 seconds ahead falls through to "Less than a minute ago", which absorbs small
    // differences between clocks. An invalid dateTime ends there too, since secsTo() then returns
    // 0.
    if (seconds < -60) {
        return tr("in the future");
    }
    if (seconds < 60) {
        return tr("Less than a minute ago");
    }
    // These divisions cut off instead of rounding: 119 seconds are "1 minute ago", and 47 hours
    // are "1 day ago".
    const qint64 minutes = seconds / 60;
    if (minutes < 60) {
        return countText(minutes, "1 minute ago", "%1 minutes ago");
    }
    const qint64 hours = minutes / 60;
    if (hours < 24) {
        return countText(hours, "1 hour ago", "%1 hours ago");
    }
    return countText(hours / 24, "1 day ago", "%1 days ago");
}

QString formatFingerprint(const QByteArray &hexDigest, bool colonSeparated)
{
    QStringList pairs;
    const QString digest = QString::fromLatin1(hexDigest.trimmed());
    // "a1b2c3" becomes "a1:b2:c3" or "a1 b2 c3". With an odd number of digits the last group holds
    // a single one.
    for (qsizetype i = 0; i < digest.size(); i += 2) {
        pairs.append(digest.mid(i, 2));
    }
    return pairs.join(colonSeparated ? QLatin1Char(':') : QLatin1Char(' '));
}

// The values are filled in by one arg() call, which replaces all places in a single pass; with
// chained calls, a "%" and digit inside a system name could be taken for a placeholder.
QByteArray userAgentString()
{
    // Every request carries it, and the system facts behind it do not change while the program runs.
    static const QByteArray userAgent = QStringLiteral("Mozilla/5.0 (%1) HolvaneDesktop/%2 (Holvane, %3-%4 ClientArchitecture: %5 OsArchitecture: %6)")
        .arg(QSysInfo::kernelType() == QLatin1String("linux") ? QStringLiteral("Linux") : QSysInfo::kernelType(),
            QStringLiteral(VYN_VERSION_STRING), QSysInfo::productType(), QSysInfo::productVersion(),
            QSysInfo::buildCpuArchitecture(), QSysInfo::currentCpuArchitecture())
        .toUtf8();
    return userAgent;
}

QString platformName()
{
    return QSysInfo::prettyProductName();
}

QString getCurrentUserName()
{
    QString name = qEnvironmentVariable("USER");
    if (name.isEmpty()) {
        // Used when the environment has no USER. The entry lies in storage that a later lookup may
        // overwrite, so the name is copied at once. The result stays empty if this fails as well.
        if (const passwd *entry = ::getpwuid(::getuid())) {
            name = QString::fromLocal8Bit(entry->pw_name);
        }
    }
    return name;
}

QString getRealHomeDirectory()
{
    return QDir::homePath();
}

// --- URLs and paths ---

QUrl concatUrlPath(const QUrl &url, const QString &concatPath, const QUrlQuery &queryItems)
{
    // path() and setPath() both work on the decoded form by default, so concatPath must be given
    // unencoded: a "%" in it is a literal character of the name.
    QString path = url.path();
    if (!concatPath.isEmpty()) {
        if (!path.endsWith(QLatin1Char('/'))) {
            path.append(QLatin1Char('/'));
        }
        // Keeps a single slash at the seam: "/dav/" and "/a" give "/dav/a". An empty concatPath
        // leaves the path as it was, with no slash added.
        path.append(concatPath.startsWith(QLatin1Char('/')) ? concatPath.mid(1) : concatPath);
    }
    QUrl result = url;
    result.setPath(path);
    // Items given here replace the query of the URL instead of being merged with it; without
    // items, the URL keeps its own.
    if (!queryItems.isEmpty()) {
        result.setQuery(queryItems);
    }
    return result;
}

QUrl concatUrlPath(const QString &url, const QString &concatPath, const QUrlQuery &queryItems)
{
    return concatUrlPath(QUrl(url), concatPath, queryItems);
}

QString trailingSlashPath(const QString &path)
{
    // An empty path becomes "/", which fullRemotePathToRemoteSyncRootRelative() relies on to
    // recognise the whole server tree.
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

QString noLeadingSlashPath(const QString &path)
{
    return path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
}

QString noTrailingSlashPath(const QString &path)
{
    // Takes off one slash only, so "/" becomes empty.
    return path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path;
}

int pathDepth(const QString &path)
{
    // Counts separators, not names: "a" is 0 and "a/b" is 1. A leading or trailing slash counts as
    // well.
    return static_cast<int>(path.count(QLatin1Char('/')));
}

QString parentPath(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // A name without a slash lies in the root, whose path is empty. joinPath() is the counterpart
    // and adds no slash to an empty folder, so relative paths stay relative.
    return slash < 0 ? QString() : path.left(slash);
}

QString joinPath(const QString &folder, const QString &name)
{
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

QString fullRemotePathToRemoteSyncRootRelative(const QString &fullRemotePath, const QString &remoteSyncRoot)
{
    // The trailing slash keeps a sibling with the same beginning out: for the root "/Docs" the
    // prefix is "Docs/", which "/Docs/a/" matches (giving "a") and "/Docs2/a" does not.
    const QString root = trailingSlashPath(noLeadingSlashPath(remoteSyncRoot));
    const QString full = noLeadingSlashPath(fullRemotePath);
    if (root == QLatin1String("/")) {
        return noTrailingSlashPath(full);
    }
    // The root itself may come without its slash; mid() then starts past the end and the result is
    // empty. A path outside the root is returned as it came, leading slash included, so a caller
    // cannot tell from an empty text that it did not match.
    if (!full.startsWith(root) && full != noTrailingSlashPath(root)) {
        return fullRemotePath;
    }
    return noTrailingSlashPath(full.mid(root.size()));
}

bool fsCasePreserving()
{
    // Read anew on every call. Unset or not a number counts as 0, and fileNamesEqual() then
    // compares case-sensitively.
    return qEnvironmentVariableIntValue("HOLVANE_TEST_FS_CASE_PRESERVING") != 0;
}

bool fileNamesEqual(const QString &a, const QString &b)
{
    // cleanPath() works on the text alone: "a//b/../c" becomes "a/c", but symbolic links are not
    // followed and the files need not exist.
    const QString cleanA = QDir::cleanPath(a);
    const QString cleanB = QDir::cleanPath(b);
    return cleanA.compare(cleanB, fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
}

bool isPathWindowsDrivePartitionRoot(const QString &path)
{
    Q_UNUSED(path)
    return false; // there are no drive letters here
}

void sortFilenames(QStringList &fileNames)
{
    QCollator collator;
    // Compares runs of digits as numbers, so "file2" comes before "file10".
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Names that the collator holds to be equal, such as those differing only in letter case, keep
    // the order they came in.
    std::stable_sort(fileNames.begin(), fileNames.end(), collator);
}

QStringList expandCommandLineOptionValues(const QStringList &arguments)
{
    QStringList expanded;
    expanded.reserve(arguments.size());
    for (const QString &argument : arguments) {
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        // Splits at the first "=" only: "--file=a=b" gives "--file" and "a=b". An index above 2
        // demands a name after the dashes, so "--=x" passes through whole, as does "-x=1".
        if (argument.startsWith(QLatin1String("--")) && equals > 2) {
            expanded.append(argument.left(equals));
            expanded.append(argument.mid(equals + 1));
        } else {
            expanded.append(argument);
        }
    }
    return expanded;
}

// --- Conflict files ---

QString makeConflictFileName(const QString &fileName, const QDateTime &dateTime, const QString &user)
{
    // For "docs/a.txt" and the user "ann" the result is "docs/a (conflicted copy ann yyyy-MM-dd
    // hhmmss).txt", with the time filled in.
    QString marker = QStringLiteral(" (conflicted copy ");
    if (!user.isEmpty()) {
        // Path separators must not leak from the user name into the file name.
        QString safeUser = user.left(50);
        safeUser.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
        marker += safeUser + QLatin1Char(' ');
    }
    marker += dateTime.toString(QStringLiteral("yyyy-MM-dd hhmmss")) + QLatin1Char(')');
    return conflictNameWithMarker(fileName, marker);
}

QString freeConflictFileName(const QString &root, const QString &fileName, const QDateTime &dateTime, const QString &user)
{
    QString name = makeConflictFileName(fileName, dateTime, user);
    // A taken name moves the time on by a second (n = 2 adds 1, n = 3 adds 2, counted from the
    // original time) instead of adding a number, so the result keeps the usual pattern. root is
    // put directly in front of the name and must therefore end with a slash.
    for (int n = 2; QFileInfo::exists(root + name); ++n)
        name = makeConflictFileName(fileName, dateTime.addSecs(n - 1), user);
    return name;
}

QString makeCaseClashConflictFileName(const QString &fileName, const QDateTime &dateTime)
{
    // This marker does not contain the conflict marker, so isConflictFile() does not report a
    // case-clash copy because of it.
    return conflictNameWithMarker(
        fileName, QStringLiteral(" (case clash from %1)").arg(dateTime.toString(QStringLiteral("yyyy-MM-dd hhmmss"))));
}

bool isConflictFile(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // Only the last component is searched, so ordinary files inside a folder that is named like a
    // conflict copy are not taken for copies.
    const QStringView name = QStringView(path).mid(slash + 1);
    return name.contains(conflictMarker) || name.contains(legacyConflictMarker);
}

QByteArray conflictFileBaseNameFromPattern(const QByteArray &conflictPath)
{
    const qsizetype slash = conflictPath.lastIndexOf('/');
    const QByteArray marker(conflictMarker.data(), conflictMarker.size());
    qsizetype start = conflictPath.indexOf(marker, slash + 1);
    if (start >= 0) {
        // Cutting from the marker through this parenthesis turns "docs/a (conflicted copy ann
        // ...).txt" back into "docs/a.txt". Without a closing parenthesis the name does not follow
        // the pattern, and the empty result says that no base is known. Characters that were cut
        // to keep the copy's name short cannot be recovered here.
        const qsizetype end = conflictPath.indexOf(')', start);
        if (end < 0) {
            return QByteArray();
        }
        return conflictPath.left(start) + conflictPath.mid(end + 1);
    }
    // Older form: "name_conflict-YYYYMMDD-HHMMSS.ext"
    const QByteArray legacy(legacyConflictMarker.data(), legacyConflictMarker.size());
    start = conflictPath.indexOf(legacy, slash + 1);
    if (start < 0) {
        return QByteArray();
    }
    qsizetype end = start + legacy.size();
    // The cast is needed because bytes of non-ASCII UTF-8 text may be negative as char, for which
    // isdigit() is undefined.
    while (end < conflictPath.size() && (std::isdigit(static_cast<unsigned char>(conflictPath.at(end))) || conflictPath.at(end) == '-')) {
        ++end;
    }
    return conflictPath.left(start) + conflictPath.mid(end);
}

// --- Process ---

std::optional<qint64> serverInteger(QStringView text, qint64 min, qint64 max)
{
    bool ok = false;
    // Text that is not wholly a decimal number, or that does not fit 64 bits, clears ok. Both
    // bounds are inclusive, and a value outside them is refused, not clamped.
    const qint64 value = text.trimmed().toLongLong(&ok);
    if (!ok || value < min || value > max)
        return std::nullopt;
    return value;
}

std::optional<qint64> serverInteger(const QVariant &value, qint64 min, qint64 max)
{
    // Chosen by stored type, because a plain toLongLong() would turn true into 1 and a missing
    // value into 0. Such types end in the default branch and give nothing.
    switch (value.typeId()) {
    case QMetaType::QString:
        return serverInteger(value.toString(), min, max);
    case QMetaType::QByteArray:
        // The temporary string outlives the call, so the view made from it stays valid throughout
        // the parsing.
        return serverInteger(QString::fromLatin1(value.toByteArray()), min, max);
    case QMetaType::Double: {
        // Only a number that fits is cast (a cast of one out of range is undefined); its
        // fraction goes.
        const double number = std::trunc(value.toDouble());
        constexpr double limit = 9223372036854775808.0; // 2^63
        // The upper test is strict because 2^63 is exact as a double but one more than qint64
        // holds. Written as a negation so that NaN, which fails every comparison, is refused too.
        if (!(number >= -limit && number < limit))
            return std::nullopt;
        const auto whole = static_cast<qint64>(number);
        // The bounds apply after the fraction is gone: with min 1, a value of 0.9 becomes 0 and is
        // refused.
        if (whole < min || whole > max)
            return std::nullopt;
        return whole;
    }
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short: {
        const qint64 number = value.toLongLong();
        if (number < min || number > max)
            return std::nullopt;
        return number;
    }
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const quint64 number = value.toULongLong();
        // Compared as unsigned before any cast: 2^64 - 1 would otherwise turn into -1 and could
        // pass a negative min.
        if (number > quint64(std::numeric_limits<qint64>::max()) || qint64(number) < min || qint64(number) > max)
            return std::nullopt;
        return qint64(number);
    }
    default:
        return std::nullopt;
    }
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

void sleep(int seconds)
{
    // A negative number cast to unsigned long would become an enormous wait, so it is raised to 0
    // first. The calling thread blocks for the whole time.
    QThread::sleep(static_cast<unsigned long>(qMax(0, seconds)));
}

void crash()
{
    qCCritical(lcUtility) << "Crashing on purpose";
    // Ends the process at once: no destructors run and nothing buffered is flushed.
    std::abort();
}

// --- Desktop integration ---

namespace {
bool isSafeAppName(const QString &appName)
{
    // The name becomes part of a file path and the Icon value of the entry. Slashes do not match,
    // so it cannot name another folder; an empty name is refused as well.
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9._-]+$"));
    return valid.match(appName).hasMatch() && !appName.startsWith(QLatin1Char('.'));
}

// Quotes a program path for the Exec key of a desktop entry.
QString quoteExecArgument(const QString &argument)
{
    QString quoted;
    // Quoting has to come before the doubling below, which must also cover the backslashes added
    // here: "$" becomes "\$" and then "\\$", and a literal backslash ends up as four.
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')) {
            quoted += QLatin1Char('\\');
        }
        quoted += c;
    }
    // The desktop-entry string escaping comes on top of the Exec quoting; "%" starts a field code.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

bool entryIsEnabled(const QString &path)
{
    QFile file(path);
    // A missing or unreadable entry counts as not enabled. One that opens is enabled unless a line
    // in its main group turns it off.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return false;
    }
    bool inEntry = false;
    bool enabled = true;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Files may hold further groups, such as actions, whose keys say nothing about the
            // autostart.
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inEntry) {
            continue;
        }
        if (line == QLatin1String("Hidden=true") || line == QLatin1String("X-GNOME-Autostart-enabled=false")) {
            enabled = false;
        }
    }
    return enabled;
}
} // namespace

QString launchOnStartupEntryPath(const QString &appName)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/")
        + appName + QStringLiteral(".desktop");
}

bool hasLaunchOnStartup(const QString &appName)
{
    return isSafeAppName(appName) && entryIsEnabled(launchOnStartupEntryPath(appName));
}

bool hasSystemLaunchOnStartup(const QString &appName)
{
    if (!isSafeAppName(appName)) {
        return false;
    }
    const QString relative = QStringLiteral("autostart/") + appName + QStringLiteral(".desktop");
    const QString userEntry = launchOnStartupEntryPath(appName);
    const auto locations = QStandardPaths::locateAll(QStandardPaths::GenericConfigLocation, relative);
    // locateAll() also finds the user's own entry, which hasLaunchOnStartup() answers for; leaving
    // it out limits the result to entries from the other configuration folders.
    return std::any_of(locations.cbegin(), locations.cend(),
        [&userEntry](const QString &path) { return path != userEntry && entryIsEnabled(path); });
}

void setLaunchOnStartup(const QString &appName, const QString &guiName, bool enable)
{
    if (!isSafeAppName(appName)) {
        qCWarning(lcUtility) << "Not a usable application name for an autostart entry:" << appName;
        return;
    }
    const QString path = launchOnStartupEntryPath(appName);
    if (!enable) {
        // Only the user's own entry is removed, so a system-wide one stays in force. An entry that
        // is already gone is no error.
        if (QFileInfo::exists(path) && !QFile::remove(path)) {
            qCWarning(lcUtility) << "Could not remove the autostart entry" << path;
        }
        return;
    }
    // Inside an AppImage the program runs from a temporary mount that disappears when it exits, so
    // the entry must name the image file itself.
    const QString appImage = qEnvironmentVariable("APPIMAGE");
    const QString executable = appImage.isEmpty() ? QCoreApplication::applicationFilePath() : appImage;
    QString name = guiName;
    // Each key of the entry takes one line, and a line break in a value would begin a new key. The
    // display name can lose it harmlessly; a program path cannot, as it would then name another
    // file, so the check below gives up instead.
    name.remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
    if (executable.isEmpty() || executable.contains(QLatin1Char('\n')) || executable.contains(QLatin1Char('\r'))) {
        qCWarning(lcUtility) << "Cannot start" << executable << "from an autostart entry";
        return;
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        qCWarning(lcUtility) << "Could not create the autostart folder for" << path;
        return;
    }
    // Writes to a temporary file that replaces the entry only on commit(), so a failure leaves the
    // earlier entry intact. A failed write() also shows up there, which is why its result is not
    // checked. The folder must exist beforehand.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        qCWarning(lcUtility) << "Could not write the autostart entry" << path << file.errorString();
        return;
    }
    QString entry;
    entry += QStringLiteral("[Desktop Entry]\n");
    entry += QStringLiteral("Type=Application\n");
    entry += QStringLiteral("Name=%1\n").arg(name);
    entry += QStringLiteral("GenericName=%1\n").arg(tr("File Synchronizer"));
    entry += QStringLiteral("Exec=%1 --background\n").arg(quoteExecArgument(executable));
    entry += QStringLiteral("Icon=%1\n").arg(appName);
    entry += QStringLiteral("Terminal=false\n");
    entry += QStringLiteral("StartupNotify=false\n");
    entry += QStringLiteral("Categories=Network;\n");
    // entryIsEnabled() treats the value "false" of this key as switched off.
    entry += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
    entry += QStringLiteral("X-GNOME-Autostart-Delay=10\n");
    file.write(entry.toUtf8());
    if (!file.commit()) {
        qCWarning(lcUtility) << "Could not write the autostart entry" << path << file.errorString();
    }
}

bool launchOnStartupRequiresApproval()
{
    return false;
}

void setupFavLink(const QString &folder)
{
    Q_UNUSED(folder)
}

void removeFavLink(const QString &folder)
{
    Q_UNUSED(folder)
}

void registerUriHandlerForLocalEditing()
{
}

// --- Sandboxed access ---

QByteArray createSecurityScopedBookmarkData(const QString &path)
{
    if (path.isEmpty()) {
        return QByteArray();
    }
    // The data is simply the absolute path in UTF-8, which createFromBookmarkData() turns back
    // into a path. A relative path is resolved against the current directory now, so later changes
    // of directory do not matter.
    return QFileInfo(path).absoluteFilePath().toUtf8();
}

MacSandboxSecurityScopedAccess::MacSandboxSecurityScopedAccess(const QUrl &url)
    : _url(url)
{
}

std::unique_ptr<MacSandboxSecurityScopedAccess> MacSandboxSecurityScopedAccess::create(const QUrl &url)
{
    // The object merely keeps the URL; nothing is requested from the system, and the result is
    // never null.
    return std::unique_ptr<MacSandboxSecurityScopedAccess>(new MacSandboxSecurityScopedAccess(url));
}

MacSandboxPersistentAccess::MacSandboxPersistentAccess(const QString &path)
    : _path(path)
{
}

std::unique_ptr<MacSandboxPersistentAccess> MacSandboxPersistentAccess::createFromBookmarkData(const QByteArray &data)
{
    // The data is taken as a path without any check; empty data gives an object with an empty
    // path, not a null pointer.
    return std::unique_ptr<MacSandboxPersistentAccess>(new MacSandboxPersistentAccess(QString::fromUtf8(data)));
}

} // namespace Vyn::Utility
