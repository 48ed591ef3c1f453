// A sync journal read from a damaged database file: the input is the file, which the journal then
// opens and reads as a sync run does.

#include "fuzzapplication.h"
#include "csync/syncjournaldb.h"
#include "csync/syncjournalfilerecord.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Vyn::Fuzz::startApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // In memory where there is a tmpfs: the journal syncs its file on every commit.
    static const QTemporaryDir journalDir(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/fuzz-journal-XXXXXX")
                                                                                    : QDir::temp().filePath(QStringLiteral("fuzz-journal-XXXXXX")));
    using Vyn::SyncJournalDb;
    QDir dir(journalDir.path());
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden))
        dir.remove(name);
    const QString path = dir.filePath(QStringLiteral(".sync_fuzz.db"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            std::abort();
        file.write(Vyn::Fuzz::inputBytes(data, size));
    }
    SyncJournalDb journal(path);
    if (!journal.open())
        return 0;
    (void)journal.getFilesBelowPath(QByteArray(), [](const Vyn::SyncJournalFileRecord &record) { (void)record.path(); });
    Vyn::SyncJournalFileRecord record;
    (void)journal.getFileRecord(QByteArrayLiteral("a/b.txt"), &record);
    bool ok = false;
    (void)journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    (void)journal.uploadInfos();
    (void)journal.downloadInfos();
    (void)journal.transfersInFlight();
    (void)journal.errorBlacklistNextRetryTime(0);
    (void)journal.errorBlacklistEntry(QStringLiteral("a/b.txt"));
    for (const QByteArray &conflict : journal.conflictRecordPaths())
        (void)journal.conflictRecord(conflict);
    (void)journal.caseClashConflictRecordPaths();
    (void)journal.keyValueStoreGetInt(QStringLiteral("fuzz"), 0);
    journal.close();
    (void)SyncJournalDb::readFileRecordsByPath(path);
    return 0;
}
