/*
 * Builds the debug archive in one pass: create() packs the files listed by collectEntries(), then
 * snapshots of the journals, then the File Provider files, and last two generated text entries.
 * They all go into a temporary zip that is renamed onto the destination at the end. A source file
 * that can't be packed is left out, whereas failing to open, finish or move the zip shows a
 * message box and returns false. addFile() and addData() write one entry each and close it before
 * they return, because the zip takes one open entry at a time.
 */
#include "debugarchive.h"

#include "folder.h"
#include "folderman.h"
#include "csync/sqlitebackup.h"
#include "csync/syncjournaldb.h"
#include "libsync/configfile.h"
#include "libsync/logger.h"
#include "libsync/theme.h"
#include "macOS/fileproviderutils.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <cstdio>

namespace Vyn {

Q_LOGGING_CATEGORY(lcDebugArchive, "holvane.gui.debugarchive", QtInfoMsg)

namespace {

const QString appPasswordOption = QStringLiteral("--apppassword");

void showFailure(const QString &text)
{
    QMessageBox::critical(nullptr, QObject::tr("Failed to create debug archive"), text, QMessageBox::Ok);
}

// Copies in blocks of 64 KiB, so a large log or database is never held in memory whole. The entry
// is closed before the status is read, because closing writes its remaining data and can itself
// fail.
bool addFile(QuaZip &zip, const QString &sourcePath, const QString &archivePath)
{
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    QuaZipFile entry(&zip);
    if (!entry.open(QIODevice::WriteOnly, QuaZipNewInfo(archivePath, sourcePath)))
        return false;
    char buffer[64 * 1024];
    qint64 read = 0;
    while ((read = source.read(buffer, sizeof(buffer))) > 0) {
        if (entry.write(buffer, read) != read)
            break;
    }
    entry.close();
    return entry.getZipError() == ZIP_OK;
}

bool addData(QuaZip &zip, const QString &archivePath, const QByteArray &data)
{
    QuaZipNewInfo info(archivePath);
    // There is no source file to take a mode from, so 0644 is set by hand for the unpacked text
    // file.
    info.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    QuaZipFile entry(&zip);
    if (!entry.open(QIODevice::WriteOnly, info))
        return false;
    entry.write(data);
    entry.close();
    return entry.getZipError() == ZIP_OK;
}

/// A journal is copied through SQLite, so that the archive holds one consistent state of it, also
/// while its folder syncs, and the write-ahead log's contents are part of the copy.
void addJournal(QuaZip &zip, const QTemporaryDir &scratch, const QString &journalPath, int index)
{
    const QString fileName = QFileInfo(journalPath).fileName();
    // The index keeps snapshots apart in the shared scratch directory even if two journals have
    // the same file name: "0-x.db" and "1-x.db".
    const QString snapshot = scratch.filePath(QString::number(index) + QLatin1Char('-') + fileName);
    QString error;
    if (!SqliteBackup::copy(journalPath, snapshot, &error)) {
        qCWarning(lcDebugArchive) << "Could not copy the journal" << journalPath << "because of error:" << error;
        return;
    }
    if (!addFile(zip, snapshot, fileName))
        qCWarning(lcDebugArchive) << "Could not add the journal" << journalPath;
}

} // namespace

// The option's name stays visible while its value is dropped in both spellings: "app --apppassword
// abc --x" and "app --apppassword=abc --x" both become "app --apppassword --x". If the option
// comes last, there is no value to skip and the loop just ends.
QString DebugArchive::commandLineText(const QStringList &arguments)
{
    QStringList kept;
    bool skipNext = false;
    for (const QString &argument : arguments) {
        if (skipNext) {
            skipNext = false;
            continue;
        }
        if (argument == appPasswordOption) {
            kept.append(argument);
            skipNext = true;
        } else if (argument.startsWith(appPasswordOption + QLatin1Char('='))) {
            kept.append(appPasswordOption);
        } else {
            kept.append(argument);
        }
    }
    return kept.join(QLatin1Char(' '));
}

// Lists paths without checking that they exist; addFile() finds that out when it opens them.
QList<DebugArchiveEntry> DebugArchive::collectEntries()
{
    QList<DebugArchiveEntry> entries;
    const QString configFile = ConfigFile::configFile();
    entries.append({configFile, QFileInfo(configFile).fileName()});

    const Logger *logger = Logger::instance();
    const QString logDir = logger->logDir();
    // A log directory takes precedence: the single log file is looked at only if no directory is
    // set.
    if (!logDir.isEmpty()) {
        const QFileInfoList logs = QDir(logDir).entryInfoList(QDir::Files, QDir::Name | QDir::IgnoreCase);
        for (const QFileInfo &log : logs)
            entries.append({log.absoluteFilePath(), QStringLiteral("logs/") + log.fileName()});
    } else if (!logger->logFile().isEmpty()) {
        entries.append({logger->logFile(), QFileInfo(logger->logFile()).fileName()});
    }
    return entries;
}

bool DebugArchive::create(const QString &destination)
{
    const QList<DebugArchiveEntry> entries = collectEntries();

    // The archive holds the settings and logs: it is written to a file only the user can read,
    // made beside the destination under a name nobody else can choose, and renamed into place.
    const QFileInfo destinationInfo(destination);
    // The X's are replaced by random characters on open(). Sharing the destination's directory
    // keeps the final rename on one file system, which rename() needs. While auto-remove is on,
    // each early return below also deletes the partial file.
    QTemporaryFile temporary(destinationInfo.absolutePath() + QStringLiteral("/.") + destinationInfo.fileName()
                             + QStringLiteral(".XXXXXX"));
    QuaZip zip;
    if (temporary.open()) {
        zip.setIoDevice(&temporary);
        // Without this, zip.close() would close the temporary file as well, before the flush()
        // that follows it.
        zip.setAutoClose(false);
    }
    if (!temporary.isOpen() || !zip.open(QuaZip::mdCreate)) {
        qCWarning(lcDebugArchive) << "Failed to open debug archive for writing:" << temporary.fileName()
                                  << "because of error:" << (temporary.isOpen() ? QString::number(zip.getZipError()) : temporary.errorString());
        showFailure(QObject::tr("Could not create debug archive in selected location!"));
        return false;
    }

    for (const DebugArchiveEntry &entry : entries) {
        if (!addFile(zip, entry.sourcePath, entry.archivePath))
            qCDebug(lcDebugArchive) << "Could not add" << entry.sourcePath;
    }

    QTemporaryDir scratch;
    int index = 0;
    const auto folders = FolderMan::instance()->map();
    for (Folder *folder : folders) {
        addJournal(zip, scratch, folder->journalDb().databaseFilePath(), index++);
    }

    qCDebug(lcDebugArchive) << "Trying to add file provider domain database and log files...";
    const QDir domains = Mac::FileProviderUtils::fileProviderDomainsSupportDirectory();
    if (domains.exists()) {
        QDirIterator it(domains.absolutePath(), {QStringLiteral("*.jsonl"), QStringLiteral("*.realm")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // The path below the domains directory is kept, so files with equal names from
            // different domains get separate entries.
            if (addFile(zip, path, QStringLiteral("File Provider Domains/") + domains.relativeFilePath(path)))
                qCDebug(lcDebugArchive) << "Added file from" << path;
        }
    } else {
        qCWarning(lcDebugArchive) << "file provider domain container log directory not found at" << domains.absolutePath();
    }

    const Theme *theme = Theme::instance();
    if (!addData(zip, QStringLiteral("_client_parameters.txt"), commandLineText(QCoreApplication::arguments()).toUtf8())
        || !addData(zip, QStringLiteral("_client_buildinfo.txt"),
                    (theme->aboutInfo() + QStringLiteral("\n\n") + theme->aboutDetails()).toUtf8())) {
        qCWarning(lcDebugArchive) << "Could not write the client's parameters or build information";
    }

    // Closing writes the zip's central directory, without which the archive can't be read, so the
    // result is judged only afterwards. The flush then hands Qt's buffered bytes to the file
    // before the rename puts it in place.
    zip.close();
    const bool written = zip.getZipError() == ZIP_OK && temporary.flush();
    temporary.close();

    if (!written || !QFileInfo::exists(temporary.fileName())) {
        qCWarning(lcDebugArchive) << "Temporary debug archive file does not exist:" << temporary.fileName();
        showFailure(QObject::tr("Could not create debug archive in temporary location!"));
        return false;
    }
    // rename() replaces an existing destination in one step.
    if (std::rename(QFile::encodeName(temporary.fileName()).constData(), QFile::encodeName(destination).constData()) != 0) {
        qCWarning(lcDebugArchive) << "Failed to move debug archive from" << temporary.fileName() << "to" << destination;
        showFailure(QObject::tr("Could not move debug archive to selected location!"));
        return false;
    }
    // The file now lives under the destination's name, so the temporary object has nothing left to
    // delete.
    temporary.setAutoRemove(false);
    return true;
}

} // namespace Vyn
