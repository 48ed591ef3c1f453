/*
 * Appends the course of sync runs to a text log that belongs to one folder. start() picks the
 * file, rotates it when it is too large and writes the opening line; logItem() and logLap() add
 * lines during the run; finish() writes the closing line and drops the stream. _out doubles as the
 * sign that a run is open: without it those three return at once. The escaped folder path in the
 * first line lets a later start() find the same log again.
 */
#include "syncrunfilelog.h"

#include "csync/filesystem.h"
#include "libsync/syncfileitem.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTextStream>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcSyncRunFileLog, "holvane.gui.syncrunfilelog", QtInfoMsg)

QString timeStampColumn(const QByteArray &responseTimeStamp)
{
    const QString text = QString::fromLatin1(responseTimeStamp);
    // Keeps just the time of day: "Wed, 10:11:12 GMT" becomes "10:11:12". A text of six characters
    // or fewer, or one without such a time, is written as it is.
    if (text.size() > 6) {
        static const QRegularExpression timeOfDay(QStringLiteral("(\\d\\d:\\d\\d:\\d\\d)"));
        const auto match = timeOfDay.match(text);
        if (match.hasMatch())
            return match.captured(1);
    }
    return text;
}

QString nowStr()
{
    return SyncRunFileLog::dateTimeStr(QDateTime::currentDateTimeUtc());
}

} // namespace

const QString SyncRunFileLog::header = QStringLiteral(
    "# timestamp | duration | file | instruction | dir | modtime | etag | size | fileId | status | errorString | "
    "http result code | other size | other modtime | X-Request-ID");

SyncRunFileLog::SyncRunFileLog() = default;
SyncRunFileLog::~SyncRunFileLog() = default;

QString SyncRunFileLog::dateTimeStr(const QDateTime &dateTime)
{
    return dateTime.toString(Qt::ISODate);
}

// Keeps a value inside its column and its line: a|b becomes a\|b, and a line break becomes a
// backslash and a letter. The backslash itself is doubled, so that an escape cannot be confused
// with the same characters in the text.
QString SyncRunFileLog::escape(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'\\':
            escaped += QLatin1String("\\\\");
            break;
        case u'|':
            escaped += QLatin1String("\\|");
            break;
        case u'\n':
            escaped += QLatin1String("\\n");
            break;
        case u'\r':
            escaped += QLatin1String("\\r");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

QString SyncRunFileLog::logDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString SyncRunFileLog::chooseLogFile(const QString &logDirectory, const QString &folderPath)
{
    const QStringList parts = folderPath.split(QLatin1Char('/'));
    // For "/home/a/Sync/" the parts are "", "home", "a", "Sync" and "", so n is 5 and the first
    // candidate is Sync_sync.log. If that is taken, a_Sync, home_a_Sync and _home_a_Sync follow;
    // once depth passes n, each further try appends "_1".
    const qsizetype n = parts.size();
    // The folder path ends in "/": the last part is empty, the one before it the folder's name.
    QString name = parts.value(n - 2);
    const auto candidate = [&] { return logDirectory + QLatin1Char('/') + name + QLatin1String("_sync.log"); };
    const QString firstLine = escape(folderPath);

    QString fileName = candidate();
    qsizetype depth = 2;
    while (QFileInfo::exists(fileName)) {
        QFile existing(fileName);
        QString existingFirstLine;
        if (existing.open(QIODevice::ReadOnly | QIODevice::Text)) {
            existingFirstLine = QString::fromUtf8(existing.readLine());
            if (existingFirstLine.endsWith(QLatin1Char('\n')))
                existingFirstLine.chop(1);
        } else {
            qCWarning(lcSyncRunFileLog) << "error while opening the file" << fileName;
        }
        // The log belongs to this folder. For a non-empty path, an empty or unreadable file does
        // not match, so it is left alone and the next name is tried.
        if (existingFirstLine == firstLine)
            break;

        ++depth;
        if (depth <= n)
            name = parts.value(n - depth) + QLatin1Char('_') + name;
        else
            name += QLatin1String("_1");
        fileName = candidate();
    }
    return fileName;
}

void SyncRunFileLog::start(const QString &folderPath)
{
    const QString directory = logDirectory();
    // The log names the user's files: it and its folder are the user's alone.
    if (QString error; !FileSystem::makePrivateFolder(directory, &error))
        qCWarning(lcSyncRunFileLog) << "could not make the log directory private:" << error;

    const QString fileName = chooseLogFile(directory, folderPath);

    bool isNew = true;
    const QFileInfo info(fileName);
    if (info.exists()) {
        isNew = false;
        if (info.size() > maxLogSize) {
            // One older log is kept. The previous one is removed first, because QFile::rename()
            // does not overwrite an existing file.
            const QString rotated = fileName + QLatin1String(".1");
            QFile::remove(rotated);
            QFile::rename(fileName, rotated);
            isNew = true;
        }
    }

    // The stream points to the old file, so it must go before that file is replaced.
    _out.reset();
    _file = std::make_unique<QFile>(fileName);
    if (!_file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        qCWarning(lcSyncRunFileLog) << "error while opening the file" << fileName;
    else
        FileSystem::makePrivateFile(fileName);
    _out = std::make_unique<QTextStream>(_file.get());

    if (isNew) {
        writeLine(escape(folderPath));
        writeLine(header);
        FileSystem::setFileHidden(fileName, true);
    }

    _totalDuration.start();
    _lapDuration.start();
    writeLine(QLatin1String("#=#=#=# Syncrun started ") + nowStr());
}

void SyncRunFileLog::logItem(const SyncFileItem &item)
{
    if (!_out || item._direction == SyncFileItem::None || item._instruction == InstructionIgnore)
        return;

    const QString file = item._instruction == InstructionRename
        ? item._file + QLatin1String(" -> ") + item._renameTarget
        : item.destination();

    // The order and number of entries must match the header; the empty second one holds the place
    // of the duration.
    const QStringList columns = {
        timeStampColumn(item._responseTimeStamp),
        QString(),
        file,
        QString::number(quint32(item._instruction)),
        QString::number(int(item._direction)),
        QString::number(item._modtime),
        QString::fromUtf8(item._etag),
        QString::number(item._size),
        QString::fromUtf8(item._fileId),
        QString::number(int(item._status)),
        item._errorString,
        QString::number(item._httpErrorCode),
        QString::number(item._previousSize),
        QString::number(item._previousModtime),
        QString::fromUtf8(item._requestId),
    };
    QString line;
    for (const QString &column : columns) {
        line += escape(column);
        line += QLatin1Char('|');
    }
    writeLine(line);
}

void SyncRunFileLog::logLap(const QString &name)
{
    if (!_out)
        return;
    // Restarting makes each lap cover one step, while _totalDuration keeps running from start().
    const qint64 lap = _lapDuration.restart();
    writeLine(QStringLiteral("#=#=#=#=# %1 %2 (last step: %3 msec, total: %4 msec)")
                  .arg(escape(name), nowStr())
                  .arg(lap)
                  .arg(_totalDuration.elapsed()));
}

void SyncRunFileLog::finish()
{
    if (!_out)
        return;
    writeLine(QStringLiteral("#=#=#=# Syncrun finished %1 (last step: %2 msec, total: %3 msec)")
                  .arg(nowStr())
                  .arg(_lapDuration.elapsed())
                  .arg(_totalDuration.elapsed()));
    // Ends the run for the other calls. The stream goes first, while its file is still open; _file
    // stays, so fileName() still answers.
    _out.reset();
    _file->close();
}

QString SyncRunFileLog::fileName() const
{
    return _file ? _file->fileName() : QString();
}

void SyncRunFileLog::writeLine(const QString &line)
{
    *_out << line << '\n';
    // Flushed after each line, so that the lines so far are in the file if the process ends
    // abruptly.
    _out->flush();
}

} // namespace Vyn
