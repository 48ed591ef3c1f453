#include "folderfixture.h"
#include "accountsetupfromcommandlinejob.h"
#include "creds/webflowcredentials.h"
#include "temporaryconfigdir.h"
#include "testregistry.h"

#include "csync/syncjournaldb.h"
#include "csync/syncjournalfilerecord.h"

#include <QSignalSpy>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;

// The account set-up from the command line, run in this process up to its folder step; the
// refusals, which end the process, are tried on the real program (TestStartupProcess).
class TestAccountSetupJob : public QObject
{
    Q_OBJECT

    TemporaryConfigDir _dir;

    // Nothing listens there: the new account's own connection check fails quietly.
    static QUrl serverUrl() { return QUrl(QStringLiteral("http://127.0.0.1:9")); }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_dir.start());
    }

    void cleanup()
    {
        FolderMan::instance()->unloadAndDeleteAllFolders();
        AccountManager::instance()->shutdown();
        _dir.reset();
    }

    /// A journal left in the folder by an earlier set-up is removed before the folder is added,
    /// so that its records (here of a file that is not there) never count as the new folder's
    /// sync history; the folder list announces the new folder.
    void staleJournalIsRemovedAndTheFolderAnnounced()
    {
        const QString localDir = _dir.filePath(QStringLiteral("Sync"));
        QVERIFY(QDir().mkpath(localDir));

        FolderDefinition expected;
        expected.localPath = FolderDefinition::prepareLocalPath(localDir);
        expected.targetPath = FolderDefinition::prepareTargetPath(QStringLiteral("/"));
        auto namingAccount = Account::create();
        namingAccount->setUrl(serverUrl());
        namingAccount->setCredentials(new WebFlowCredentials(QStringLiteral("alice"), QString()));
        const QString staleJournal = QDir(localDir).filePath(expected.defaultJournalPath(namingAccount));
        {
            SyncJournalDb stale(staleJournal);
            SyncJournalFileRecord record;
            record._path = "gone.txt";
            record._type = ItemTypeFile;
            record._fileId = "00000007ocid";
            record._etag = "\"e1\"";
            QVERIFY(stale.setFileRecord(record).isValid());
            stale.close();
        }
        QVERIFY(QFile::exists(staleJournal));

        QSignalSpy listChanged(FolderMan::instance(), &FolderMan::folderListChanged);
        auto *job = new AccountSetupFromCommandLineJob(QString(), QStringLiteral("alice"), serverUrl(), localDir, false, QString());
        QSignalSpy finished(job, &AccountSetupFromCommandLineJob::finished);
        QVERIFY(job->handleAccountSetupFromCommandLine());
        QVERIFY(finished.wait(20000));
        QVERIFY2(finished.first().at(0).toBool(), qPrintable(finished.first().at(1).toString()));

        QCOMPARE(FolderMan::instance()->map().size(), 1);
        Folder *folder = FolderMan::instance()->map().first();
        QCOMPARE(folder->journalDb().databaseFilePath(), staleJournal);
        SyncJournalFileRecord record;
        QVERIFY(folder->journalDb().getFileRecord(QByteArrayLiteral("gone.txt"), &record));
        QVERIFY(!record.isValid());

        QVERIFY(!listChanged.isEmpty());
        QVERIFY(listChanged.last().at(0).value<Folder::Map>().contains(folder->alias()));
    }
};

VYN_TEST_CLASS(TestAccountSetupJob)
#include "testaccountsetupjob.moc"
