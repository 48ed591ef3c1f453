#pragma once

#include <QLoggingCategory>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

namespace Vyn {

class LoggerPrivate;

/// Messages of this category also go to the permanent-deletion log.
const QLoggingCategory &lcPermanentLog();

/**
 * Writes the program's categorised Qt messages to log files and carries messages meant for the
 * user's notification area.
 *
 * Either one log file (setLogFile) or a log directory (setLogDir) in which every log type keeps
 * a current file that enterNextLogFile() rotates: the previous file is compressed with gzip and
 * kept until it is older than the expiry. Log files are readable by the user only.
 */
class Logger : public QObject
{
    Q_OBJECT

public:
    enum LogType { MainLog = 0, PermanentDeleteLog = 1 };
    Q_ENUM(LogType)

    static Logger *instance();
    ~Logger() override;

    /// Writes to this one file ("-" for standard error); an empty name closes it.
    void setLogFile(const QString &name);
    [[nodiscard]] QString logFile() const;
    /// Writes each log type to its own rotating file in this folder; empty: no folder.
    void setLogDir(const QString &dir);
    [[nodiscard]] QString logDir() const;
    /// Rotated files older than this are removed; 0 keeps them.
    void setLogExpire(int hours);
    void setLogFlush(bool flush);
    /// Also writes debug messages of the program's categories.
    void setLogDebug(bool debug);
    [[nodiscard]] bool logDebug() const;
    [[nodiscard]] bool isLoggingToFile() const;

    /// Starts the next file of @p type named @p baseName in the log directory.
    void enterNextLogFile(const QString &baseName, LogType type);
    void enterNextLogFile(const QString &baseName, int type) { enterNextLogFile(baseName, LogType(type)); }

    /// Logs into a per-user folder below the temporary directory.
    void setupTemporaryFolderLogDir();
    /// Creates the temporary log folder, readable by this user alone; false when it is missing or
    /// not a folder of this user.
    [[nodiscard]] bool makeTemporaryFolderLogDir() const;
    void disableTemporaryFolderLogDir();
    [[nodiscard]] QString temporaryFolderLogDirPath() const;

    /// Writes one message (used by the message handler, callable directly).
    void doLog(QtMsgType type, const QMessageLogContext &context, const QString &message);

    /// Shows @p message to the user as a desktop notification (through guiLog).
    void postGuiLog(const QString &title, const QString &message);

    /// The name a rotated log file gets, for @p baseName rotated at @p time.
    [[nodiscard]] static QString rotatedFileName(const QString &baseName, const QDateTime &time);

Q_SIGNALS:
    void guiLog(const QString &title, const QString &message);
    void guiMessage(const QString &title, const QString &message);

private:
    Logger();

    std::unique_ptr<LoggerPrivate> d;
};

} // namespace Vyn
