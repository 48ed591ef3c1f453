#pragma once

#include <QElapsedTimer>
#include <QString>

#include <memory>

class QDateTime;
class QFile;
class QTextStream;

namespace Vyn {

class SyncFileItem;

/**
 * The plain-text log of one folder's sync runs, for people who diagnose sync problems.
 *
 * The file lies in the application's data directory and is named after the folder
 * ("Sync_sync.log"); folders of the same name get their parent names in front. Its first line
 * is the folder path, its second the column header; each run adds a start marker, one line per
 * completed item, lap markers and a finish marker. A file above 10 MiB is moved aside to
 * ".1" when the next run starts.
 *
 * Texts inside a line are escaped ("\\", "\|", "\n", "\r") so that a file name can never
 * break a line or a column.
 */
class SyncRunFileLog
{
public:
    /// A file larger than this is rotated at the start of the next run.
    static constexpr qint64 maxLogSize = 10 * 1024 * 1024;
    /// The second line of every log file.
    static const QString header;

    SyncRunFileLog();
    ~SyncRunFileLog();
    SyncRunFileLog(const SyncRunFileLog &) = delete;
    SyncRunFileLog &operator=(const SyncRunFileLog &) = delete;

    /// Starts a run of the folder at @p folderPath (ending in "/"): chooses and opens the file.
    void start(const QString &folderPath);
    /// Logs one completed item; items without direction and ignored items are left out.
    void logItem(const SyncFileItem &item);
    /// Logs the end of a step and starts timing the next one.
    void logLap(const QString &name);
    /// Logs the end of the run and closes the file.
    void finish();

    /// The file of the current or last run; empty before the first start.
    [[nodiscard]] QString fileName() const;

    /// @p dateTime in ISO 8601 form.
    static QString dateTimeStr(const QDateTime &dateTime);
    /// The log file of the folder at @p folderPath in the directory @p logDirectory.
    static QString chooseLogFile(const QString &logDirectory, const QString &folderPath);
    /// @p text with backslash, "|" and line breaks escaped.
    static QString escape(const QString &text);
    /// The directory of the logs.
    static QString logDirectory();

private:
    void writeLine(const QString &line);

    std::unique_ptr<QFile> _file;
    std::unique_ptr<QTextStream> _out;
    QElapsedTimer _totalDuration;
    QElapsedTimer _lapDuration;
};

} // namespace Vyn
