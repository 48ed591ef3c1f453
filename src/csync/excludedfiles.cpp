/*
 * Turns lines of exclude text into Pattern values and tests paths against them. Whatever its
 * source, a line goes through parsePattern(); the results sit in three lists, for built-in, file
 * and manual patterns. isExcluded() cuts the base off a path and hands the rest to classify(),
 * which runs the lists through matchOne(), and that offers each component or leading part of the
 * path to matchSubject(). The file list changes only in reloadExcludeFiles(), so a newly
 * registered file has no effect before that call, while the manual list changes at once.
 */
#include "excludedfiles.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcExcludes, "holvane.sync.excludes", QtInfoMsg)
} // namespace

ExcludedFiles::ExcludedFiles(const QString &localPath)
    : _localPath(localPath)
{
    // Parsed once here; neither reloadExcludeFiles() nor clearManualExcludes() touches this list,
    // which keeps these patterns in force for the object's lifetime.
    for (const auto &text : builtInPatterns()) {
        if (auto pattern = parsePattern(text))
            _builtIn.append(*pattern);
    }
}

QStringList ExcludedFiles::builtInPatterns()
{
    // The folder's journal with its companions, and the files with which the folder watcher
    // probes the file system: the sync must never upload or delete them.
    return {
        QStringLiteral("]/.sync_*.db*"),
        QStringLiteral("]/._sync_*.db*"),
        QStringLiteral("]/.csync_journal.db*"),
        QStringLiteral("]/.holvanesync.log"),
        QStringLiteral("]/.holvanepermissions.log"),
    };
}

void ExcludedFiles::addExcludeFilePath(const QString &path)
{
    // A path registered twice would be read twice and its patterns tested twice.
    if (!_excludeFiles.contains(path))
        _excludeFiles.append(path);
}

void ExcludedFiles::addManualExclude(const QString &pattern)
{
    // Blank, comment and invalid lines yield no pattern and are dropped; the caller is not told.
    if (auto parsed = parsePattern(pattern))
        _manualPatterns.append(*parsed);
}

void ExcludedFiles::clearManualExcludes()
{
    _manualPatterns.clear();
}

bool ExcludedFiles::reloadExcludeFiles()
{
    // Cleared before reading, so a file that has become unreadable contributes nothing afterwards
    // instead of keeping its old patterns.
    _filePatterns.clear();
    bool success = true;
    for (const auto &path : std::as_const(_excludeFiles)) {
        QFile file(path);
        if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
            qCWarning(lcExcludes) << "Exclude file could not be read:" << path;
            success = false;
            // The remaining files are still read; the failure shows only in the return value.
            continue;
        }
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine());
            if (auto pattern = parsePattern(line))
                _filePatterns.append(*pattern);
        }
    }
    return success;
}

std::optional<ExcludedFiles::Pattern> ExcludedFiles::parsePattern(const QString &line)
{
    QString text = line;
    // Only the line end is cut. Other white space belongs to the pattern, so "foo " matches a name
    // that ends in a space.
    while (!text.isEmpty() && (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r'))))
        text.chop(1);
    // trimmed() serves the blank test alone; a line with a space before its "#" is therefore a
    // pattern, not a comment.
    if (text.trimmed().isEmpty() || text.startsWith(QLatin1Char('#')))
        return std::nullopt;

    Pattern pattern;
    pattern.text = text;
    QString body = text;
    // The markers come off from the outside in, and the order matters: "]/build/" becomes
    // "/build/" (deletable), then "/build" (directories only), then "build" (matched from the
    // root).
    if (body.startsWith(QLatin1Char(']'))) {
        pattern.deletable = true;
        body.remove(0, 1);
    }
    if (body.startsWith(QLatin1String("\\#")))
        body.remove(0, 1);
    // This must precede the search for an inner "/", or "build/" would count as a path from the
    // root instead of a name at any depth.
    if (body.endsWith(QLatin1Char('/'))) {
        pattern.directoryOnly = true;
        body.chop(1);
    }
    if (body.startsWith(QLatin1Char('/'))) {
        pattern.matchesFullPath = true;
        body.remove(0, 1);
    } else if (body.contains(QLatin1Char('/'))) {
        pattern.matchesFullPath = true;
    }
    // Lines such as "]" or "/" consist of markers only and leave nothing to match.
    if (body.isEmpty())
        return std::nullopt;

    // The expression produced is anchored at both ends, so "*.tmp" does not match "a.tmp.txt".
    pattern.regex = QRegularExpression(QRegularExpression::wildcardToRegularExpression(body));
    if (!pattern.regex.isValid()) {
        qCWarning(lcExcludes) << "Ignoring invalid exclude pattern" << text;
        return std::nullopt;
    }
    // Most patterns are names with "*" in them: those are compared as text.
    static const QRegularExpression otherSyntax(QStringLiteral("[?\\[\\]\\\\/]"));
    if (!body.contains(otherSyntax)) {
        pattern.simple = true;
        // "*.tmp" gives "" and ".tmp", "a*b*c" gives "a", "b" and "c", and a name without a star
        // gives one part.
        pattern.starParts = body.split(QLatin1Char('*'));
    }
    return pattern;
}

bool ExcludedFiles::matchSubject(const Pattern &pattern, QStringView subject)
{
    if (!pattern.simple)
        return pattern.regex.match(subject).hasMatch();
    // Neither the text nor a "*" of a simple pattern matches "/".
    if (subject.contains(QLatin1Char('/')))
        return false;
    const QStringList &parts = pattern.starParts;
    if (parts.size() == 1)
        return subject == parts.first();
    const QString &first = parts.first();
    const QString &last = parts.last();
    // The length test keeps both ends from sharing characters: "ab*ba" must not match "aba", which
    // starts with "ab" and ends with "ba" but has 3 characters, not 4.
    if (subject.size() < first.size() + last.size() || !subject.startsWith(first) || !subject.endsWith(last))
        return false;
    // The texts between the stars, each at its first place after the one before: any later
    // place would leave the stars less room, never more.
    const QStringView middle = subject.first(subject.size() - last.size());
    // For "a*b*c" and "aXbc" the search covers "aXb" from position 1, finds "b" at 2 and succeeds.
    qsizetype position = first.size();
    for (qsizetype i = 1; i < parts.size() - 1; ++i) {
        const QString &part = parts.at(i);
        // Neighbouring stars, as in "a**b", leave an empty part that demands nothing.
        if (part.isEmpty())
            continue;
        const qsizetype found = middle.indexOf(part, position);
        if (found < 0)
            return false;
        position = found + part.size();
    }
    return true;
}

bool ExcludedFiles::matchOne(const Pattern &pattern, QStringView relativePath, bool isDirectory)
{
    // Check the path and every folder above it: a match on a folder excludes its contents.
    // The path has no empty components here (see classify()).
    for (qsizetype start = 0; start < relativePath.size();) {
        qsizetype end = relativePath.indexOf(QLatin1Char('/'), start);
        if (end < 0)
            end = relativePath.size();
        const bool last = end == relativePath.size();
        // A component with another one after it must be a directory, so isDirectory matters for
        // the last one only. That is how "build/" also excludes the file "build/x.o".
        const bool dir = !last || isDirectory;
        if (!pattern.directoryOnly || dir) {
            // In the second round for "a/b/c" this is "a/b" for a pattern tied to the root and "b"
            // for any other.
            const QStringView subject = pattern.matchesFullPath ? relativePath.first(end)
                                                                : relativePath.sliced(start, end - start);
            if (matchSubject(pattern, subject))
                return true;
        }
        start = end + 1;
    }
    return false;
}

ExcludedFiles::Match ExcludedFiles::classify(const QString &relativePath, bool isDirectory) const
{
    // Empty components ("a//b", a leading or trailing "/") do not count.
    QString normalized;
    QStringView path = relativePath;
    if (path.startsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('/')) || path.contains(QLatin1String("//"))) {
        // path is only a view, so the joined text lives in a variable that outlasts this block.
        normalized = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
        path = normalized;
    }
    Match result = Match::NotExcluded;
    for (const auto *list : {&_builtIn, &_filePatterns, &_manualPatterns}) {
        for (const auto &pattern : *list) {
            if (!matchOne(pattern, path, isDirectory))
                continue;
            // A plain pattern settles the result, while a "]" match is only noted, because a later
            // pattern may still forbid deletion. With both "]*.tmp" and "*.tmp" in force, "a.tmp"
            // is Excluded.
            if (!pattern.deletable)
                return Match::Excluded;
            result = Match::ExcludedAndDeletable;
        }
    }
    return result;
}

bool ExcludedFiles::isExcluded(const QString &filePath, const QString &basePath, bool excludeHidden) const
{
    QString relative;
    if (basePath.isEmpty() || basePath == QLatin1String("/")) {
        relative = filePath;
    } else if (filePath.startsWith(basePath)) {
        relative = filePath.mid(basePath.size());
        if (!basePath.endsWith(QLatin1Char('/')) && !relative.isEmpty() && !relative.startsWith(QLatin1Char('/')))
            return true; // "/a/bc" is not below "/a/b"
    } else {
        return true;
    }
    while (relative.startsWith(QLatin1Char('/')))
        relative.remove(0, 1);
    // The base itself is not excluded, whatever its own name is.
    if (relative.isEmpty())
        return false;

    // Read before the trailing slashes are removed, since they carry the answer.
    bool isDirectory = relative.endsWith(QLatin1Char('/'));
    while (relative.endsWith(QLatin1Char('/')))
        relative.chop(1);
    // The disk is asked for absolute paths only; a relative one without a trailing "/" counts as a
    // file. isDir() follows links, so a link to a folder counts as a directory.
    if (!isDirectory && filePath.startsWith(QLatin1Char('/')))
        isDirectory = QFileInfo(filePath).isDir();

    // Only components below the base are tested, so a base that itself lies in a hidden folder
    // does not exclude its contents.
    if (excludeHidden) {
        const auto parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (const auto &part : parts) {
            if (part.startsWith(QLatin1Char('.')))
                return true;
        }
    }
    return classify(relative, isDirectory) != Match::NotExcluded;
}

QStringList ExcludedFiles::activeExcludePatterns() const
{
    QStringList result;
    for (const auto *list : {&_builtIn, &_filePatterns, &_manualPatterns}) {
        for (const auto &pattern : *list)
            result.append(pattern.text);
    }
    return result;
}

} // namespace Vyn
