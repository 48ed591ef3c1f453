/*
 * Checks the debug archive by filling a temporary configuration folder with logs, a sync journal
 * and domain data, creating the zip and reading it back with QuaZip. The helpers turn the zip into
 * an ordered list of name and content pairs, so a test can compare the order of entries as well as
 * their bytes, and SQLite opens the extracted journal to count its rows. The logger, the FolderMan
 * and the AccountManager are shared by the whole process, so state set in one test has to be
 * undone before the next. The command line text is tested alone, from a table of arguments and
 * expected results.
 */
#include "debugarchive.h"
#include "folderfixture.h"

#include "csync/syncjournaldb.h"
#include "libsync/logger.h"
#include "libsync/theme.h"

#include "dialogdriver.h"
#include "testfiles.h"
#include "temporaryconfigdir.h"
#include "testregistry.h"

#include <QTest>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

#include <sqlite3.h>

#include <memory>

using namespace Vyn;
using Vyn::Test::TemporaryConfigDir;
using Vyn::Test::readFile;
using Vyn::Test::writeFile;

namespace {

/// Every entry of the zip at @p path, by name, with its contents; entries of the same name are
/// listed once each in the order of the archive.
QList<QPair<QString, QByteArray>> readArchive(const QString &path)
{
    QList<QPair<QString, QByteArray>> entries;
    QuaZip zip(path);
    // An archive that cannot be opened gives an empty list, so the caller's comparisons fail
    // instead of this helper reporting an error.
    if (!zip.open(QuaZip::mdUnzip))
        return entries;
    // A QuaZipFile built on an open QuaZip reads the entry the archive is currently positioned on.
    // The name and the data therefore belong together only while the position stays put, and each
    // entry is closed before moving to the next. An entry that cannot be opened is left out of the
    // list.
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFile file(&zip);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        entries.append({zip.getCurrentFileName(), file.readAll()});
        file.close();
    }
    return entries;
}

// Returns the contents of the first entry with this name. A missing entry and an empty one both
// compare equal to an empty QByteArray, so presence has to be checked through the list of names.
QByteArray entry(const QList<QPair<QString, QByteArray>> &entries, const QString &name)
{
    for (const auto &pair : entries) {
        if (pair.first == name)
            return pair.second;
    }
    return {};
}

QStringList namesOf(const QList<QPair<QString, QByteArray>> &entries)
{
    QStringList names;
    for (const auto &pair : entries)
        names.append(pair.first);
    return names;
}

/// The number of rows in the "metadata" table of the database at @p path.
int metadataRows(const QString &path)
{
    sqlite3 *db = nullptr;
    // Opening read-only means a missing file is an error and is not created as an empty database.
    // SQLite can hand back a handle even when opening fails, so it is closed on that path too;
    // closing a null handle does nothing.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return -1;
    }
    sqlite3_stmt *statement = nullptr;
    // Stays -1 if the table is missing or the query fails, which keeps a broken database apart
    // from a readable one with 0 rows.
    int rows = -1;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM metadata", -1, &statement, nullptr) == SQLITE_OK
        && sqlite3_step(statement) == SQLITE_ROW) {
        rows = sqlite3_column_int(statement, 0);
    }
    // The statement goes before the connection, because sqlite3_close refuses to close while a
    // statement is still open. Finalizing a null statement, left by a failed prepare, does
    // nothing.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

} // namespace

// Qt Test runs init and cleanup around each test slot, and around each row of a slot that has a
// matching _data slot.
class TestDebugArchive : public QObject
{
    Q_OBJECT

    TemporaryConfigDir _dir;

    QString path(const QString &name) const { return _dir.filePath(name); }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_dir.start());
        // The settings file is the first entry of the archive, so the tests that check positions
        // and counts depend on it being there.
        ConfigFile().setMonoIcons(true); // the settings file exists
    }

    // The log paths and the folders point into the temporary directory, so they are let go before
    // the directory itself is reset.
    void cleanup()
    {
        Logger::instance()->setLogDir(QString());
        Logger::instance()->setLogFile(QString());
        FolderMan::resetInstance();
        _dir.reset();
    }

    // The flag stays in the text but its value does not, whether the value is the next argument or
    // follows an equals sign. With "--apppassword", "s3cret", "--userid", "ann" just the one
    // argument after the flag is dropped, giving "--apppassword --userid ann". The last row has
    // the flag with nothing after it, so skipping the value must not run past the end of the list.
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("text");

        QTest::newRow("program only") << QStringList{QStringLiteral("/usr/bin/holvane")} << QStringLiteral("/usr/bin/holvane");
        QTest::newRow("options") << QStringList{QStringLiteral("holvane"), QStringLiteral("--logdebug"), QStringLiteral("--confdir"), QStringLiteral("/c")}
                                 << QStringLiteral("holvane --logdebug --confdir /c");
        QTest::newRow("app password value") << QStringList{QStringLiteral("holvane"), QStringLiteral("--apppassword"), QStringLiteral("s3cret"), QStringLiteral("--userid"), QStringLiteral("ann")}
                                            << QStringLiteral("holvane --apppassword --userid ann");
        QTest::newRow("app password with equals sign") << QStringList{QStringLiteral("holvane"), QStringLiteral("--apppassword=s3cret"), QStringLiteral("--userid=ann")}
                                                       << QStringLiteral("holvane --apppassword --userid=ann");
        QTest::newRow("app password last") << QStringList{QStringLiteral("holvane"), QStringLiteral("--apppassword")}
                                           << QStringLiteral("holvane --apppassword");
    }

    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, text);
        QCOMPARE(DebugArchive::commandLineText(arguments), text);
    }

    void entries()
    {
        // Logs: only files directly in the log folder, as "logs/<name>", in name order ignoring case.
        const QString logDir = path(QStringLiteral("logs"));
        QVERIFY(writeFile(logDir + QStringLiteral("/b.log"), "bee"));
        QVERIFY(writeFile(logDir + QStringLiteral("/A.log"), "ay"));
        QVERIFY(writeFile(logDir + QStringLiteral("/old/c.log"), "sea"));
        Logger::instance()->setLogDir(logDir);

        // A folder whose journal holds rows that still sit in its write-ahead log.
        auto *state = Vyn::Test::registerAccount(QStringLiteral("archive"));
        Folder *folder = Vyn::Test::newFolder(_dir.dir(), state);
        SyncJournalDb &journal = folder->journalDb();
        SyncJournalFileRecord record;
        record._path = "a.txt";
        record._etag = "e1";
        record._type = ItemTypeFile;
        QVERIFY(journal.setFileRecord(record));
        const QString journalPath = journal.databaseFilePath();
        // Makes sure the case is a real one: without a write-ahead log here, a plain copy of the
        // main database file would also pass the row count below.
        QVERIFY(QFile::exists(journalPath + QStringLiteral("-wal")));

        // File Provider domain data: databases and logs, at any depth.
        const QString domains = qEnvironmentVariable("XDG_STATE_HOME") + QStringLiteral("/holvane/File Provider Domains");
        QVERIFY(writeFile(domains + QStringLiteral("/A/B/data.realm"), "realm"));
        // The capitals in the suffix check that the match ignores case, while other.txt below must
        // stay out.
        QVERIFY(writeFile(domains + QStringLiteral("/A/log.JSONL"), "log"));
        QVERIFY(writeFile(domains + QStringLiteral("/A/other.txt"), "no"));
        // A failing QVERIFY or QCOMPARE returns from the slot at once, so the domain data is
        // removed by a guard and not by a last statement.
        const auto removeDomains = qScopeGuard([&] { QDir(domains).removeRecursively(); });

        const QString archive = path(QStringLiteral("out/debug.zip"));
        QVERIFY(QDir().mkpath(path(QStringLiteral("out"))));
        QVERIFY(writeFile(archive, "an older archive"));
        QVERIFY(DebugArchive::create(archive));

        const auto contents = readArchive(archive);
        const QString journalName = QFileInfo(journalPath).fileName();
        // The archived journal alone is the whole database, write-ahead log included.
        const QString extracted = path(QStringLiteral("extracted.db"));
        // SQLite needs a file to open, and this copy has no write-ahead log beside it, so the row
        // is found only if it is in the archived database itself.
        QVERIFY(writeFile(extracted, entry(contents, journalName)));
        QCOMPARE(metadataRows(extracted), 1);

        QStringList names = namesOf(contents);
        const QStringList domainEntries = names.filter(QStringLiteral("File Provider Domains/"));
        QCOMPARE(names.mid(0, 4), (QStringList{QFileInfo(ConfigFile::configFile()).fileName(), QStringLiteral("logs/A.log"),
                                             QStringLiteral("logs/b.log"), journalName}));
        // Compared as sets because the order among the domain entries is not part of the contract.
        // Their place is: after the first four names and before the last two.
        QCOMPARE(QSet<QString>(domainEntries.cbegin(), domainEntries.cend()),
                 (QSet<QString>{QStringLiteral("File Provider Domains/A/B/data.realm"), QStringLiteral("File Provider Domains/A/log.JSONL")}));
        QCOMPARE(names.mid(names.size() - 2), (QStringList{QStringLiteral("_client_parameters.txt"), QStringLiteral("_client_buildinfo.txt")}));
        // Here 4 + 2 + 2 = 8 entries. Anything beyond these groups, such as logs/old/c.log or a
        // separate write-ahead log, would break the sum.
        QCOMPARE(names.size(), 4 + domainEntries.size() + 2);
        QCOMPARE(entry(contents, QStringLiteral("logs/A.log")), QByteArray("ay"));
        QCOMPARE(entry(contents, QStringLiteral("_client_parameters.txt")),
                 DebugArchive::commandLineText(QCoreApplication::arguments()).toUtf8());
        QCOMPARE(entry(contents, QStringLiteral("_client_buildinfo.txt")),
                 (Theme::instance()->aboutInfo() + QStringLiteral("\n\n") + Theme::instance()->aboutDetails()).toUtf8());

        // The archive replaced the older one, only its owner can read it, and nothing is left beside it.
        QCOMPARE(QFile::permissions(archive) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
        QCOMPARE(QDir(path(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("debug.zip")});
        // cleanup resets the FolderMan but not the AccountManager, so the test takes its account
        // out itself.
        AccountManager::instance()->deleteAccount(state);
    }

    // With a single log file and no log folder, the file is stored under its bare name, without
    // the "logs/" prefix. It is entry 1 because the settings file is entry 0; no account is
    // registered, so no journal follows.
    void logFileWithoutLogFolder()
    {
        const QString logFile = path(QStringLiteral("single.log"));
        QVERIFY(writeFile(logFile, "one file"));
        Logger::instance()->setLogFile(logFile);
        const QList<DebugArchiveEntry> entries = DebugArchive::collectEntries();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(1).sourcePath, logFile);
        QCOMPARE(entries.at(1).archivePath, QStringLiteral("single.log"));
    }

    // The archive is never written under a fixed name in the shared temporary folder, where
    // another user could have put a link to a file of ours.
    void sharedTemporaryNameIsNotUsed()
    {
        const QString victim = path(QStringLiteral("victim.txt"));
        QVERIFY(writeFile(victim, "keep me"));
        const QString trap = QDir::temp().filePath(QStringLiteral("holvane-debug-archive-temp.zip"));
        // QFile::link does not overwrite, so a leftover from an interrupted run would make it
        // fail. Removing the path takes away the link, not the file it points to.
        QFile::remove(trap);
        QVERIFY(QFile::link(victim, trap));
        const auto removeTrap = qScopeGuard([&] { QFile::remove(trap); });

        QVERIFY(DebugArchive::create(path(QStringLiteral("debug.zip"))));
        // Writing through the link would have changed this file, so its unchanged contents show
        // that the fixed name was not used.
        QCOMPARE(readFile(victim), QByteArray("keep me"));
    }

    void unwritableDestination()
    {
        Vyn::Test::DialogDriver driver;
        // The answer is arranged before the call that fails, since that call brings up the message
        // box. The box is then waited for before its title and text are read.
        driver.clickNext(QStringLiteral("OK"));
        QVERIFY(!DebugArchive::create(path(QStringLiteral("missing/debug.zip"))));
        QVERIFY(driver.waitUntilAnswered());
        QCOMPARE(driver.seen().first().title, QStringLiteral("Failed to create debug archive"));
        QCOMPARE(driver.seen().first().text, QStringLiteral("Could not create debug archive in selected location!"));
        // A missing parent folder is reported and not created along the way.
        QVERIFY(!QFile::exists(path(QStringLiteral("missing"))));
    }
};

VYN_TEST_CLASS(TestDebugArchive)
#include "testdebugarchive.moc"
