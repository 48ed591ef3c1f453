#include "csync/syncjournaldb.h"
#include "csync/syncjournalfilerecord.h"
#include "libsync/configfile.h"
#include "libsync/logger.h"
#include "testregistry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Vyn;

namespace {

/// The permission bits of @p path; -1 when there is no such path.
int modeOf(const QString &path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

void makeWide(const QString &path, int mode)
{
    QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0);
}

/// Where the client keeps what it writes.
enum class Store { Configuration, Logs, Journal };

} // namespace

Q_DECLARE_METATYPE(Store)

/**
 * What the client writes for itself names the user's servers, accounts and files: its folders
 * are the user's alone (0700) and its files too (0600), also when an earlier version left them
 * open to others. A sync folder is the user's and keeps its mode.
 */
class TestPrivateFiles : public QObject
{
    Q_OBJECT

    QString _confDirBefore;

private Q_SLOTS:
    void initTestCase() { _confDirBefore = ConfigFile::configPath(); }
    void cleanupTestCase() { QVERIFY(ConfigFile::setConfDir(_confDirBefore)); }

    void storesArePrivate_data()
    {
        QTest::addColumn<Store>("store");
        QTest::addColumn<bool>("existedOpen");
        for (const bool existed : {false, true}) {
            const char *when = existed ? "left open before" : "new";
            QTest::addRow("configuration, %s", when) << Store::Configuration << existed;
            QTest::addRow("logs, %s", when) << Store::Logs << existed;
            QTest::addRow("journal, %s", when) << Store::Journal << existed;
        }
    }
    void storesArePrivate()
    {
        QFETCH(Store, store);
        QFETCH(bool, existedOpen);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // Folders missing on the way are made private too.
        const QString folder = root.filePath(QStringLiteral("outer/inner"));
        QStringList files;
        switch (store) {
        case Store::Configuration:
            files = {QStringLiteral("holvane.cfg")};
            break;
        case Store::Logs:
            files = {QStringLiteral("holvane.log"), QStringLiteral("permanent_delete.log")};
            break;
        case Store::Journal:
            files = {QStringLiteral(".sync_test.db"), QStringLiteral(".sync_test.db-wal"), QStringLiteral(".sync_test.db-shm")};
            break;
        }
        const QString journalPath = folder + QStringLiteral("/.sync_test.db");
        if (existedOpen) {
            QVERIFY(QDir().mkpath(folder));
            makeWide(root.filePath(QStringLiteral("outer")), 0755);
            makeWide(folder, 0755);
            for (const QString &name : std::as_const(files)) {
                QFile file(folder + QLatin1Char('/') + name);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.close();
                makeWide(file.fileName(), 0644);
            }
            if (store == Store::Journal) {
                // A journal an earlier version made: a database, not empty files.
                for (const QString &name : std::as_const(files))
                    QVERIFY(QFile::remove(folder + QLatin1Char('/') + name));
                {
                    SyncJournalDb journal(journalPath);
                    QVERIFY(journal.open());
                }
                makeWide(journalPath, 0644);
            }
        }

        switch (store) {
        case Store::Configuration:
            QVERIFY(ConfigFile::setConfDir(folder));
            ConfigFile().setLogExpire(3);
            QCOMPARE(ConfigFile().logExpire(), 3);
            break;
        case Store::Logs: {
            Logger *logger = Logger::instance();
            logger->setLogDir(folder);
            logger->enterNextLogFile(QStringLiteral("holvane.log"), Logger::MainLog);
            logger->enterNextLogFile(QStringLiteral("permanent_delete.log"), Logger::PermanentDeleteLog);
            logger->setLogDir(QString());
            break;
        }
        case Store::Journal: {
            QVERIFY(QDir().mkpath(folder));
            const int folderMode = modeOf(folder);
            SyncJournalDb journal(journalPath);
            QVERIFY(journal.open());
            SyncJournalFileRecord record;
            record._path = "a.txt";
            record._etag = "e1";
            QVERIFY(journal.setFileRecord(record));
            // SQLite removes its companions when the journal closes: they are looked at now.
            for (const QString &name : std::as_const(files))
                QCOMPARE(modeOf(folder + QLatin1Char('/') + name), 0600);
            // A sync folder is the user's: the journal leaves its mode alone.
            QCOMPARE(modeOf(folder), folderMode);
            return;
        }
        }

        QCOMPARE(modeOf(folder), 0700);
        QCOMPARE(modeOf(root.filePath(QStringLiteral("outer"))), existedOpen ? 0755 : 0700);
        for (const QString &name : std::as_const(files))
            QCOMPARE(modeOf(folder + QLatin1Char('/') + name), 0600);
    }
};

VYN_TEST_CLASS(TestPrivateFiles)
#include "testprivatefiles.moc"
