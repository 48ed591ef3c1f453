#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>

namespace Vyn {

/**
 * Decides which paths below one root the sync leaves alone.
 *
 * Patterns come from exclude files (the system and the user file, registered with
 * addExcludeFilePath()), from addManualExclude(), and from a built-in set that always
 * excludes the folder's journal files and probe files.
 *
 * Exclude file format: one pattern per UTF-8 line; "#" starts a comment ("\#" is a
 * literal "#"); a leading "]" marks matches that may be deleted when their folder is
 * removed; a trailing "/" limits the pattern to directories. A pattern without "/" is
 * matched against every path component; a pattern with "/" against the path from the
 * root ("/" at its start anchors it there). "*", "?" and "[...]" never match "/".
 *
 * Matching works on the text of the path relative to the base; the path need not exist.
 */
class ExcludedFiles
{
public:
    enum class Match {
        NotExcluded,
        Excluded,
        ExcludedAndDeletable, ///< matched a "]" pattern
    };

    explicit ExcludedFiles(const QString &localPath = QStringLiteral("/"));

    /// Registers an exclude file; it is read by the next reloadExcludeFiles().
    void addExcludeFilePath(const QString &path);
    [[nodiscard]] QStringList excludeFilePaths() const { return _excludeFiles; }
    [[nodiscard]] QString localPath() const { return _localPath; }
    /// Adds a pattern that holds until clearManualExcludes(); effective at once.
    void addManualExclude(const QString &pattern);
    void clearManualExcludes();

    /**
     * Reads the registered exclude files again. False when one of them is missing or
     * cannot be read; the patterns of the readable ones are in force anyway.
     */
    [[nodiscard]] bool reloadExcludeFiles();

    /**
     * Whether @p filePath is excluded relative to @p basePath. Paths outside the base are
     * not the sync's business and count as excluded. With @p excludeHidden, any path
     * component below the base that starts with "." excludes the path. A path ending in
     * "/" is a directory; otherwise an existing local directory is one.
     */
    [[nodiscard]] bool isExcluded(const QString &filePath, const QString &basePath, bool excludeHidden) const;
    /// The match of a path relative to the root (no leading "/").
    [[nodiscard]] Match classify(const QString &relativePath, bool isDirectory) const;

    /// Every pattern in force, built-in ones first, as they were written.
    [[nodiscard]] QStringList activeExcludePatterns() const;

    /// The patterns that are always in force.
    static QStringList builtInPatterns();

private:
    struct Pattern
    {
        QString text; ///< as written, "]" included
        QRegularExpression regex;
        /// The pattern split at its "*" when it has no other wildcard and no "/": matched
        /// without the regular expression, which costs much more per name.
        QStringList starParts;
        bool simple = false;
        bool directoryOnly = false;
        bool matchesFullPath = false;
        bool deletable = false;
    };

    static std::optional<Pattern> parsePattern(const QString &line);
    static bool matchOne(const Pattern &pattern, QStringView relativePath, bool isDirectory);
    static bool matchSubject(const Pattern &pattern, QStringView subject);

    QString _localPath;
    QStringList _excludeFiles;
    QList<Pattern> _builtIn;
    QList<Pattern> _filePatterns;
    QList<Pattern> _manualPatterns;
};

} // namespace Vyn
