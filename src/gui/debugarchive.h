#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace Vyn {

/// One file to pack into the debug archive.
struct DebugArchiveEntry
{
    QString sourcePath;  ///< absolute path of the local file
    QString archivePath; ///< path of the entry inside the zip
};

/**
 * The debug archive: one zip file with what describes the client's state (settings file, logs,
 * the sync folders' journals, the File Provider domains' databases and logs, the command line and
 * the build information), for the user to send along with a problem report.
 */
class DebugArchive
{
public:
    /// Writes the archive to @p destination; false after a failure message was shown.
    [[nodiscard]] static bool create(const QString &destination);

    /// The files to pack, in order: the settings file, then the logs, then the sync folders' journals.
    [[nodiscard]] static QList<DebugArchiveEntry> collectEntries();
    /// The command line as it is archived: arguments joined by spaces, without the value of an app
    /// password given on it.
    [[nodiscard]] static QString commandLineText(const QStringList &arguments);
};

} // namespace Vyn
