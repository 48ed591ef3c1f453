/*
 * Exercises the process-wide Logger through real files: rotation with compression, expiry, the
 * separate deletion log, moving the log folder, single-file logging and the temporary folder.
 * Cases emit lines through Qt logging categories or drive the logger directly, then read the
 * results back from disk. As the Logger is a singleton, its settings outlive a case, so init()
 * supplies a fresh folder and cleanup() puts the file settings back to neutral values. Cases that
 * read a log while it is still open turn flushing on first, since otherwise the text could still
 * sit in a buffer.
 */
#include "libsync/logger.h"
#include "testregistry.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <zlib.h>

using namespace Vyn;

namespace {
// The threshold is info: qCInfo lines pass by default while debug is off, which debugSwitch()
// takes as its starting point.
Q_LOGGING_CATEGORY(lcLoggerTest, "holvane.test.logger", QtInfoMsg)

QByteArray readAll(const QString &path)
{
    // A file that cannot be opened reads as empty, so a contains() check fails but a negated one
    // passes. Pair a negated check with a positive one on the same file.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray gunzip(const QString &path)
{
    QByteArray content;
    gzFile in = gzopen(QFile::encodeName(path).constData(), "rb");
    if (!in) {
        return content;
    }
    char buffer[4096];
    int read = 0;
    // gzread() returns the number of decompressed bytes, 0 at the end and -1 on error. Both of the
    // latter end the loop, so damaged input yields whatever was decoded before the error.
    while ((read = gzread(in, buffer, sizeof(buffer))) > 0) {
        content.append(buffer, read);
    }
    gzclose(in);
    return content;
}

// Mode 0600. Qt also reports the rights of the current user as ReadUser and WriteUser, so the
// comparisons mask those two out before testing for equality.
constexpr auto userOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
} // namespace

class TestLogger : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> _dir;

private Q_SLOTS:
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
    }

    // Qt Test runs this after a failed case too, so one failure does not leave a log file or
    // folder set for the next case. It also detaches the logger from _dir before the next init()
    // replaces that object and thereby deletes the old folder.
    void cleanup()
    {
        Logger *logger = Logger::instance();
        logger->setLogFile(QString());
        logger->setLogDir(QString());
        logger->setLogExpire(0);
        logger->setLogFlush(false);
    }

    void rotation()
    {
        Logger *logger = Logger::instance();
        logger->setLogFlush(true);
        logger->setLogDir(_dir->path());
        QCOMPARE(logger->logDir(), _dir->path());
        // Choosing a folder opens nothing by itself; logging to file starts with
        // enterNextLogFile().
        QVERIFY(!logger->isLoggingToFile());
        logger->enterNextLogFile(QStringLiteral("holvane.log"), Logger::MainLog);
        QVERIFY(logger->isLoggingToFile());

        qCInfo(lcLoggerTest) << "first run";
        const QString current = _dir->filePath(QStringLiteral("holvane.log"));
        QVERIFY(readAll(current).contains("first run"));
        QVERIFY(readAll(current).contains("holvane.test.logger"));
        QCOMPARE(QFile::permissions(current) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), userOnly);

        // The next sync run continues in a new file; the previous one is kept compressed.
        logger->enterNextLogFile(QStringLiteral("holvane.log"), 0);
        qCInfo(lcLoggerTest) << "second run";
        // The pattern needs a suffix after "holvane.log.", so the current holvane.log is not
        // counted.
        const auto rotated = QDir(_dir->path()).entryList({QStringLiteral("holvane.log.*.gz")}, QDir::Files);
        QCOMPARE(rotated.size(), 1);
        const QString rotatedPath = _dir->filePath(rotated.first());
        QVERIFY(gunzip(rotatedPath).contains("first run"));
        // The positive check above has already shown that the archive can be read; an unreadable
        // one would give empty content and satisfy this line.
        QVERIFY(!gunzip(rotatedPath).contains("second run"));
        QCOMPARE(QFile::permissions(rotatedPath) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), userOnly);
        QVERIFY(readAll(current).contains("second run"));
        QVERIFY(!readAll(current).contains("first run"));

        // An empty current file is not rotated.
        logger->enterNextLogFile(QStringLiteral("holvane.log"), 0);
        logger->enterNextLogFile(QStringLiteral("holvane.log"), 0);
        QCOMPARE(QDir(_dir->path()).entryList({QStringLiteral("holvane.log.*.gz")}, QDir::Files).size(), 2);
    }

    // Both archive names carry the same date in 2000, so only the modification time can tell them
    // apart: with a limit of 2 hours, the one aged 3 hours goes and the one just written stays.
    // notes.txt is just as old but survives because its name is not that of a log.
    void expiry()
    {
        Logger *logger = Logger::instance();
        QDir dir(_dir->path());
        const QDateTime old = QDateTime::currentDateTime().addSecs(-3 * 3600);
        const QString expired = dir.filePath(QStringLiteral("holvane.log.20000101_000000_000.gz"));
        const QString recent = dir.filePath(QStringLiteral("holvane.log.20000101_000000_001.gz"));
        const QString unrelated = dir.filePath(QStringLiteral("notes.txt"));
        for (const QString &path : {expired, recent, unrelated}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("x");
            file.close();
        }
        // Ageing is a separate pass because writing would set the modification time to now again.
        // setFileTime() needs an open file.
        for (const QString &path : {expired, unrelated}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
        }
        logger->setLogExpire(2);
        logger->setLogDir(_dir->path());
        logger->enterNextLogFile(QStringLiteral("holvane.log"), Logger::MainLog);
        QVERIFY(!QFile::exists(expired));
        QVERIFY(QFile::exists(recent));
        QVERIFY(QFile::exists(unrelated));

        // Expiry 0 keeps everything.
        logger->setLogExpire(0);
        logger->enterNextLogFile(QStringLiteral("holvane.log"), Logger::MainLog);
        QVERIFY(QFile::exists(recent));
    }

    // Lines of lcPermanentLog reach both files, while lines of other categories reach only the
    // main log. Both files must be entered before the lines are written.
    void permanentDeleteLog()
    {
        Logger *logger = Logger::instance();
        logger->setLogFlush(true);
        logger->setLogDir(_dir->path());
        logger->enterNextLogFile(QStringLiteral("holvane.log"), Logger::MainLog);
        logger->enterNextLogFile(QStringLiteral("permanent_delete.log"), Logger::PermanentDeleteLog);
        qCInfo(lcPermanentLog) << "removed Documents/old.txt";
        qCInfo(lcLoggerTest) << "ordinary line";
        const QByteArray deletions = readAll(_dir->filePath(QStringLiteral("permanent_delete.log")));
        QVERIFY(deletions.contains("removed Documents/old.txt"));
        QVERIFY(!deletions.contains("ordinary line"));
        QVERIFY(readAll(_dir->filePath(QStringLiteral("holvane.log"))).contains("removed Documents/old.txt"));
    }

    void logDirMoveContinuesLogs()
    {
        Logger *logger = Logger::instance();
        logger->setLogFlush(true);
        // Neither subfolder exists beforehand; the logger has to create them.
        logger->setLogDir(_dir->filePath(QStringLiteral("first")));
        logger->enterNextLogFile(QStringLiteral("holvane.log"), Logger::MainLog);
        const QString second = _dir->filePath(QStringLiteral("second"));
        // No enterNextLogFile() follows: changing the folder while a log is open must reopen it
        // there under the same name.
        logger->setLogDir(second);
        qCInfo(lcLoggerTest) << "after the move";
        QVERIFY(readAll(second + QStringLiteral("/holvane.log")).contains("after the move"));
        logger->setLogDir(QString());
        QVERIFY(!logger->isLoggingToFile());
    }

    void singleLogFile()
    {
        Logger *logger = Logger::instance();
        const QString path = _dir->filePath(QStringLiteral("single.log"));
        logger->setLogFlush(true);
        logger->setLogFile(path);
        QCOMPARE(logger->logFile(), path);
        QVERIFY(logger->isLoggingToFile());
        qCWarning(lcLoggerTest) << "to the single file";
        QVERIFY(readAll(path).contains("to the single file"));
        // Neither the message nor the category name contains this word, so it has to come from the
        // severity the logger writes.
        QVERIFY(readAll(path).contains("warning"));
        QCOMPARE(QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), userOnly);
        logger->setLogFile(QString());
        QVERIFY(!logger->isLoggingToFile());

        // A file that cannot be opened is reported to the user.
        QSignalSpy spy(logger, &Logger::guiLog);
        logger->setLogFile(_dir->filePath(QStringLiteral("missing/folder/x.log")));
        QCOMPARE(spy.count(), 1);
        QVERIFY(!logger->isLoggingToFile());
    }

    void temporaryFolder()
    {
        Logger *logger = Logger::instance();
        const QString path = logger->temporaryFolderLogDirPath();
        QVERIFY(path.startsWith(QDir::tempPath()));
        logger->setupTemporaryFolderLogDir();
        QCOMPARE(logger->logDir(), path);
        // The masked bits must all be clear: group and others cannot list the folder, and others
        // cannot write to it.
        QCOMPARE(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther), QFileDevice::Permissions());
        logger->disableTemporaryFolderLogDir();
        QVERIFY(logger->logDir().isEmpty());

        // Disabling leaves a folder the user chose alone.
        logger->setLogDir(_dir->path());
        logger->disableTemporaryFolderLogDir();
        QCOMPARE(logger->logDir(), _dir->path());
    }

    void temporaryFolderOfAnotherUserIsRefused()
    {
        // Someone else's link at the expected place must not redirect the logs.
        Logger *logger = Logger::instance();
        const QString path = logger->temporaryFolderLogDirPath();
        // A folder left by temporaryFolder() would occupy the name, and QFile::link() does not
        // replace an existing entry.
        QDir(path).removeRecursively();
        QVERIFY(QFile::link(_dir->path(), path));
        logger->setupTemporaryFolderLogDir();
        // Refusal shows as an empty logDir(), which is conclusive only because cleanup() emptied
        // it before this case.
        QVERIFY(logger->logDir().isEmpty());
        // Removes the link itself, not the folder it points to, so later runs find the place free.
        QVERIFY(QFile::remove(path));
    }

    void postGuiLog()
    {
        QSignalSpy spy(Logger::instance(), &Logger::guiLog);
        Logger::instance()->postGuiLog(QStringLiteral("Title"), QStringLiteral("Message"));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("Title"));
        QCOMPARE(spy.at(0).at(1).toString(), QStringLiteral("Message"));
    }

    void debugSwitch()
    {
        Logger *logger = Logger::instance();
        // lcLoggerTest() returns the category object, whose state follows setLogDebug() at run
        // time, although the category was declared with an info threshold.
        QVERIFY(!lcLoggerTest().isDebugEnabled());
        logger->setLogDebug(true);
        QVERIFY(logger->logDebug());
        QVERIFY(lcLoggerTest().isDebugEnabled());
        logger->setLogDebug(false);
        QVERIFY(!lcLoggerTest().isDebugEnabled());
    }
};

// The moc output is included after the class because a Q_OBJECT class defined in a .cpp file needs
// its generated code in the same translation unit.
VYN_TEST_CLASS(TestLogger)
#include "testlogger.moc"
