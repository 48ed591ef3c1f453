/*
 * Installs a Qt message handler that formats messages as lines, appends them to log files and then
 * passes them on to the handler installed before. A single file set by setLogFile() takes
 * precedence; without it, lines go to the main log in the log directory, and messages of the
 * permanent category are also copied to a log of their own. enterNextLogFile() compresses the
 * current file of a log type, drops expired archives and opens the next file. It and setLogDir()
 * may come in either order, because base names are remembered until a folder is known. The
 * settings and open files sit in LoggerPrivate behind one recursive mutex.
 */
#include "logger.h"

#include "theme.h"

#include "csync/filesystem.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QThread>

#include <array>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcLogger, "holvane.sync.logger", QtInfoMsg)

constexpr int logTypeCount = 2;
constexpr int temporaryFolderExpireHours = 4;
constexpr auto userOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Set per thread while doLog() runs, so that a message raised inside it is not logged again, which
// could recurse without end. Other threads go on logging meanwhile.
thread_local bool insideLogger = false;
QtMessageHandler previousHandler = nullptr;

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (!insideLogger) {
        insideLogger = true;
        Logger::instance()->doLog(type, context, message);
        insideLogger = false;
    }
    // Nested messages get here too: what the guard keeps out of the log files still reaches the
    // previous handler.
    if (previousHandler) {
        previousHandler(type, context, message);
    }
}

const char *typeName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    return "unknown";
}

// Compresses @p source into @p target (created user-only, never overwritten).
bool gzipFile(const QString &source, const QString &target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        return false;
    }
    const int fd = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    // On success gzdopen() takes over the descriptor and gzclose() closes it, so only the failure
    // branch closes it by hand.
    gzFile out = gzdopen(fd, "wb");
    if (!out) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    // An empty read before the end means a read error and ends the loop as a failure, as does a
    // short gzwrite(). An empty source skips the loop and gives a valid, empty archive.
    while (ok && !in.atEnd()) {
        const QByteArray block = in.read(64 * 1024);
        ok = !block.isEmpty() && gzwrite(out, block.constData(), unsigned(block.size())) == int(block.size());
    }
    // gzclose() stands before "&& ok" so that it runs even after a failed write. It also writes
    // out the last compressed data, so the archive is complete only when it succeeds.
    ok = gzclose(out) == Z_OK && ok;
    if (!ok) {
        QFile::remove(target);
    }
    return ok;
}
} // namespace

const QLoggingCategory &lcPermanentLog()
{
    // doLog() recognises the category by this name, which is what routes a message into the
    // permanent-deletion log.
    static const QLoggingCategory category("holvane.log.permanent", QtInfoMsg);
    return category;
}

class LoggerPrivate
{
public:
    // Recursive because setLogDir() and enterNextLogFile() lock again under a caller's lock, and a
    // warning logged with the lock held comes back through the message handler into doLog() on the
    // same thread.
    mutable QRecursiveMutex mutex;
    QString logFileName;
    QFile logFile;
    QString logDir;
    int expireHours = 0;
    bool flush = false;
    bool debug = false;
    bool temporaryFolder = false;
    // Kept even while no folder is set, so that setLogDir() can start these logs later. An empty
    // name marks a type that was never started.
    std::array<QString, logTypeCount> baseNames;
    std::array<std::unique_ptr<QFile>, logTypeCount> typeFiles;

    void write(QFile &file, const QByteArray &line, bool important)
    {
        if (!file.isOpen()) {
            return;
        }
        file.write(line);
        // Without a flush the line may wait in the buffer of QFile and be lost if the process
        // crashes.
        if (flush || important) {
            file.flush();
        }
    }

    void closeTypeFiles()
    {
        for (auto &file : typeFiles) {
            file.reset();
        }
    }

    // Compares modification times with now minus the expiry: with 4 hours, at 12:00 an archive
    // last modified at 07:59 goes and one from 08:00 stays. The current file does not end in ".gz"
    // and is not matched.
    void removeExpired(const QString &baseName) const
    {
        if (expireHours <= 0 || logDir.isEmpty()) {
            return;
        }
        const QDateTime limit = QDateTime::currentDateTime().addSecs(-qint64(expireHours) * 3600);
        QDir dir(logDir);
        const auto rotated = dir.entryInfoList({baseName + QStringLiteral(".*.gz")}, QDir::Files);
        for (const auto &info : rotated) {
            if (info.lastModified() < limit) {
                QFile::remove(info.absoluteFilePath());
            }
        }
    }
};

Logger *Logger::instance()
{
    static Logger *logger = new Logger; // lives for the whole process
    return logger;
}

Logger::Logger()
    : d(std::make_unique<LoggerPrivate>())
{
    qRegisterMetaType<QtMsgType>("QtMsgType");
    previousHandler = qInstallMessageHandler(messageHandler);
}

Logger::~Logger()
{
    qInstallMessageHandler(previousHandler);
}

void Logger::setLogFile(const QString &name)
{
    const QMutexLocker lock(&d->mutex);
    if (d->logFile.isOpen()) {
        d->logFile.close();
    }
    d->logFileName = name;
    if (name.isEmpty()) {
        return;
    }
    bool opened = false;
    if (name == QLatin1String("-")) {
        opened = d->logFile.open(stderr, QIODevice::WriteOnly);
    } else {
        d->logFile.setFileName(name);
        // Append keeps what the file already holds. The permissions given to open() count only
        // when it creates the file, so an existing one is restricted by the separate call below.
        opened = d->logFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text, userOnly);
        if (opened) {
            d->logFile.setPermissions(userOnly);
        }
    }
    if (!opened) {
        postGuiLog(tr("Error"), tr("<nobr>File \"%1\"<br/>cannot be opened for writing.<br/><br/>"
                                   "The log output <b>cannot</b> be saved!</nobr>")
                                    .arg(name.toHtmlEscaped()));
    }
}

QString Logger::logFile() const
{
    const QMutexLocker lock(&d->mutex);
    return d->logFileName;
}

void Logger::setLogDir(const QString &dir)
{
    const QMutexLocker lock(&d->mutex);
    if (dir == d->logDir) {
        return;
    }
    d->closeTypeFiles();
    d->logDir = dir;
    // setupTemporaryFolderLogDir() sets this again after its call to this method; for a folder set
    // directly it stays false.
    d->temporaryFolder = false;
    if (dir.isEmpty()) {
        return;
    }
    // Continue every log type that was started in the previous folder in the new one.
    for (int type = 0; type < logTypeCount; ++type) {
        if (!d->baseNames[type].isEmpty()) {
            enterNextLogFile(d->baseNames[type], LogType(type));
        }
    }
}

QString Logger::logDir() const
{
    const QMutexLocker lock(&d->mutex);
    return d->logDir;
}

void Logger::setLogExpire(int hours)
{
    const QMutexLocker lock(&d->mutex);
    d->expireHours = qMax(0, hours);
}

void Logger::setLogFlush(bool flush)
{
    const QMutexLocker lock(&d->mutex);
    d->flush = flush;
}

void Logger::setLogDebug(bool debug)
{
    {
        const QMutexLocker lock(&d->mutex);
        if (d->debug == debug) {
            return;
        }
        d->debug = debug;
    }
    // Done after the mutex is released. The empty text withdraws the debug rule, and categories
    // declared with QtInfoMsg fall back to that threshold.
    QLoggingCategory::setFilterRules(debug ? QStringLiteral("holvane.*.debug=true") : QString());
}

bool Logger::logDebug() const
{
    const QMutexLocker lock(&d->mutex);
    return d->debug;
}

bool Logger::isLoggingToFile() const
{
    const QMutexLocker lock(&d->mutex);
    if (d->logFile.isOpen()) {
        return true;
    }
    return std::any_of(d->typeFiles.cbegin(), d->typeFiles.cend(), [](const auto &file) { return file && file->isOpen(); });
}

QString Logger::rotatedFileName(const QString &baseName, const QDateTime &time)
{
    // For "main.log" at 10:20:30.123 on 1 May 2024 this gives "main.log.20240501_102030_123.gz", a
    // form that the pattern in removeExpired() matches.
    return QStringLiteral("%1.%2.gz").arg(baseName, time.toString(QStringLiteral("yyyyMMdd_HHmmss_zzz")));
}

void Logger::enterNextLogFile(const QString &baseName, LogType type)
{
    const int index = int(type);
    // The int overload casts whatever number it gets, so the range is checked before the value
    // indexes the arrays. A name with a slash would lead out of the log folder itself.
    if (index < 0 || index >= logTypeCount || baseName.isEmpty() || baseName.contains(QLatin1Char('/'))) {
        return;
    }
    const QMutexLocker lock(&d->mutex);
    d->baseNames[index] = baseName;
    if (d->logDir.isEmpty()) {
        return;
    }
    QDir dir(d->logDir);
    // The logs name the user's files and servers.
    if (QString error; !FileSystem::makePrivateFolder(d->logDir, &error)) {
        // A folder that exists but could not be made private is still used, with a warning; a
        // missing one ends the attempt.
        if (!dir.exists()) {
            qCWarning(lcLogger) << "Could not create the log directory" << d->logDir << error;
            return;
        }
        qCWarning(lcLogger) << "The log directory stays as it is:" << error;
    }
    // Closing the old file writes out its buffered lines, so that gzipFile() reads the complete
    // log.
    d->typeFiles[index].reset();

    const QString current = dir.filePath(baseName);
    if (QFileInfo(current).size() > 0) {
        QDateTime time = QDateTime::currentDateTime();
        QString rotated = dir.filePath(rotatedFileName(baseName, time));
        // gzipFile() refuses an existing target, so a taken name moves on by a millisecond: after
        // "_123" comes "_124".
        while (QFileInfo::exists(rotated)) {
            time = time.addMSecs(1);
            rotated = dir.filePath(rotatedFileName(baseName, time));
        }
        // The plain log goes only once its archive is complete. Otherwise it stays, is continued
        // by the Append below and is tried again at the next rotation.
        if (gzipFile(current, rotated)) {
            QFile::remove(current);
        } else {
            qCWarning(lcLogger) << "Could not compress the log file" << current;
        }
    }
    d->removeExpired(baseName);

    auto file = std::make_unique<QFile>(current);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text, userOnly)) {
        qCWarning(lcLogger) << "Could not open the log file" << current << file->errorString();
        return;
    }
    file->setPermissions(userOnly);
    d->typeFiles[index] = std::move(file);
}

QString Logger::temporaryFolderLogDirPath() const
{
    // The user id keeps the folders of several users apart in a shared temporary directory.
    return QDir::tempPath() + QLatin1Char('/') + Theme::instance()->appName() + QStringLiteral("-logdir-")
        + QString::number(::getuid());
}

bool Logger::makeTemporaryFolderLogDir() const
{
    // The logs name the user's files and servers, and the temporary directory is shared between
    // users: only a private folder that is really ours will do.
    const QString path = temporaryFolderLogDirPath();
    QString error;
    if (!FileSystem::makePrivateFolder(path, &error)) {
        qCWarning(lcLogger) << "Not logging to" << path << ":" << error;
        return false;
    }
    return true;
}

void Logger::setupTemporaryFolderLogDir()
{
    const QString path = temporaryFolderLogDirPath();
    if (!makeTemporaryFolderLogDir())
        return;
    const QMutexLocker lock(&d->mutex);
    // Logs in the temporary folder are for diagnosing a problem at hand: keep a couple of hours.
    if (d->expireHours <= 0 || d->expireHours > temporaryFolderExpireHours) {
        // No expiry (0) and 48 hours both become 4, while 2 stays 2. This has to precede
        // setLogDir(), which may already remove expired archives through enterNextLogFile().
        d->expireHours = temporaryFolderExpireHours;
    }
    setLogDir(path);
    // Has to follow setLogDir(), which clears the flag when it changes the folder.
    d->temporaryFolder = true;
}

void Logger::disableTemporaryFolderLogDir()
{
    {
        const QMutexLocker lock(&d->mutex);
        // A different folder chosen since through setLogDir() has cleared the flag and is left in
        // use.
        if (!d->temporaryFolder) {
            return;
        }
    }
    setLogDir(QString());
}

void Logger::doLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // QtInfoMsg has the highest number in QtMsgType (4, against 1 for QtWarningMsg), so the first
    // comparison alone would flush after every info message.
    const bool important = type >= QtWarningMsg && type != QtInfoMsg;
    QByteArray line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss:zzz")).toUtf8();
    line += " [ ";
    line += typeName(type);
    line += ' ';
    line += context.category ? context.category : "default";
    line += " ]";
    if (context.file) {
        line += ' ';
        line += context.file;
        line += ':';
        line += QByteArray::number(context.line);
    }
    if (context.function) {
        line += ' ';
        line += context.function;
    }
    line += ":\t";
    line += message.toUtf8();
    line += '\n';

    // Taken only now, so that threads wait for each other while writing and not while the line is
    // put together.
    const QMutexLocker lock(&d->mutex);
    if (d->logFile.isOpen()) {
        d->write(d->logFile, line, important);
    } else if (const auto &main = d->typeFiles[MainLog]) {
        d->write(*main, line, important);
    }
    if (context.category && qstrcmp(context.category, lcPermanentLog().categoryName()) == 0) {
        if (const auto &deletions = d->typeFiles[PermanentDeleteLog]) {
            // Flushed whatever setLogFlush() says, so that the record of a deletion does not wait
            // in the buffer.
            d->write(*deletions, line, true);
        }
    }
}

void Logger::postGuiLog(const QString &title, const QString &message)
{
    Q_EMIT guiLog(title, message);
}

} // namespace Vyn
