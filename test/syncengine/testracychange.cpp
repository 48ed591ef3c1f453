#include "syncfixture.h"
#include "testregistry.h"

#include "libsync/localdiscoveryenums.h"
#include "racyedit.h"

#include <QCryptographicHash>

using namespace Vyn;
using namespace Vyn::Test;

/**
 * A file edited in the very clock tick in which the journal recorded it keeps its size, time to
 * the nanosecond and inode: only its content tells. Files modified that close to a run are
 * compared by content; all others by what the file system says of them.
 */
class TestRacyChange : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncFixture> f;

    void useChecksums(bool on)
    {
        f->server.setChecksumTypes(on ? QStringList{QStringLiteral("SHA1")} : QStringList());
        f->account->setCapabilities(f->server.capabilities().toVariantMap());
    }

    [[nodiscard]] SyncJournalFileRecord record(const QString &path) const
    {
        SyncJournalFileRecord rec;
        if (!f->journal->getFileRecord(path, &rec))
            qWarning() << "Could not read the record of" << path;
        return rec;
    }

    /// Writes the file now, as an editor does; with @p wholeSeconds as a file system without
    /// sub-second times keeps it.
    [[nodiscard]] bool writeNow(const QString &name, const QByteArray &content, bool wholeSeconds) const
    {
        if (!writeFile(f->localFile(name), content))
            return false;
        if (!wholeSeconds)
            return true;
        struct timespec time = racyStatus(f->localFile(name)).st_mtim;
        time.tv_nsec = 0;
        return racySetModificationTime(f->localFile(name), time);
    }

private Q_SLOTS:
    void init() { f = std::make_unique<SyncFixture>(); }
    void cleanup() { f.reset(); }

    void editInTheRecordedTickIsUploaded_data()
    {
        QTest::addColumn<bool>("checksums");
        QTest::addColumn<bool>("wholeSeconds");
        QTest::addColumn<bool>("reportedByWatcher");
        QTest::addColumn<int>("padding"); ///< bytes before the version text
        QTest::newRow("same nanosecond, checksums") << true << false << false << 0;
        QTest::newRow("whole-second file system, checksums") << true << true << false << 0;
        QTest::newRow("same nanosecond, checksums, reported by the watcher") << true << false << true << 0;
        // The server keeps no checksum: the client keeps one of its own for files it recorded
        // within the tick of their last edit.
        QTest::newRow("same nanosecond, no checksums") << false << false << false << 0;
        QTest::newRow("whole-second file system, no checksums") << false << true << false << 0;
        // Big enough for its checksum to be worked out on another thread.
        QTest::newRow("same nanosecond, no checksums, big file") << false << false << false << 2 * 1024 * 1024;
        QTest::newRow("same nanosecond, no checksums, reported by the watcher") << false << false << true << 0;
        QTest::newRow("whole-second file system, no checksums, reported by the watcher") << false << true << true << 0;
    }

    void editInTheRecordedTickIsUploaded()
    {
        QFETCH(bool, checksums);
        QFETCH(bool, wholeSeconds);
        QFETCH(bool, reportedByWatcher);
        QFETCH(int, padding);
        const QByteArray version1 = QByteArray(padding, 'x') + "version 1";
        const QByteArray version2 = QByteArray(padding, 'x') + "version 2";
        useChecksums(checksums);
        const QString path = f->localFile(QStringLiteral("doc.txt"));
        QVERIFY(writeNow(QStringLiteral("doc.txt"), version1, wholeSeconds));
        QVERIFY(f->sync());
        QVERIFY(f->remote().content(QStringLiteral("doc.txt")) == version1);

        // The editor saves again within the same clock tick: nothing the file system tells of
        // the file differs from the record.
        const struct stat before = racyStatus(path);
        QVERIFY(racyOverwrite(path, version2));
        QVERIFY(racySetModificationTime(path, before.st_mtim));
        const struct stat after = racyStatus(path);
        const SyncJournalFileRecord rec = record(QStringLiteral("doc.txt"));
        QCOMPARE(rec._fileSize, qint64(after.st_size));
        QCOMPARE(rec._modtime, qint64(after.st_mtim.tv_sec));
        QCOMPARE(rec._modtimeNsec, qint64(after.st_mtim.tv_nsec));
        QCOMPARE(rec._inode, quint64(after.st_ino));

        if (reportedByWatcher) {
            f->engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle::DatabaseAndFilesystem,
                                                {QStringLiteral("doc.txt")});
        }
        QVERIFY(f->sync());
        QVERIFY(f->remote().content(QStringLiteral("doc.txt")) == version2);
        QVERIFY(f->localContent(QStringLiteral("doc.txt")) == version2);
        QVERIFY(f->completedItem(QStringLiteral("doc.txt")));
        QCOMPARE(f->completedItem(QStringLiteral("doc.txt"))->_direction, SyncFileItem::Up);
    }

    void editDuringItsUploadInTheSameTickGoesUpNext_data()
    {
        QTest::addColumn<bool>("checksums");
        QTest::addColumn<bool>("chunks");
        QTest::newRow("checksums") << true << false;
        // The checksum kept for the client alone is of the content sent, not of the edit.
        QTest::newRow("no checksums") << false << false;
        // ... also where it is worked out while the chunks go: never of content newer than a chunk.
        QTest::newRow("no checksums, in chunks") << false << true;
    }

    void editDuringItsUploadInTheSameTickGoesUpNext()
    {
        QFETCH(bool, checksums);
        QFETCH(bool, chunks);
        useChecksums(checksums);
        if (chunks) {
            SyncOptions options;
            options.setMinChunkSize(1024);
            options.setInitialChunkSize(4096);
            options.setMaxChunkSize(4096);
            options.setTargetChunkUploadDuration(std::chrono::milliseconds(0));
            options.setParallelNetworkJobs(2);
            f->makeEngine(options);
        }
        // In chunks, each version differs from the others in every chunk.
        const auto version = [chunks](char number) {
            const QByteArray text = QByteArrayLiteral("version ") + number;
            return chunks ? text.repeated(3 * 4096 / int(text.size()) + 1) : text;
        };
        const QString path = f->localFile(QStringLiteral("doc.txt"));
        QVERIFY(writeNow(QStringLiteral("doc.txt"), version('1'), false));
        QVERIFY(f->sync());
        QVERIFY(racyOverwrite(path, version('2')));
        const struct stat sent = racyStatus(path);

        // Once the (first) body is sent, the file is saved again within the same clock tick: the
        // upload cannot tell, and records what it sent.
        bool edited = false;
        QObject::connect(&f->server, &TestServer::requestReceived, f->engine.get(), [&](const HttpRequest &request) {
            if (request.method == "PUT" && !edited)
                edited = racyOverwrite(path, version('3')) && racySetModificationTime(path, sent.st_mtim);
        });
        QVERIFY(f->sync());
        QVERIFY(edited);
        // Chunks read after the edit hold the new version.
        if (!chunks)
            QCOMPARE(f->remote().content(QStringLiteral("doc.txt")), version('2'));

        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(QStringLiteral("doc.txt")), version('3'));
    }

    void onlyRecentlyModifiedFilesAreCompared_data()
    {
        QTest::addColumn<bool>("checksums");
        QTest::newRow("checksums") << true;
        QTest::newRow("no checksums") << false;
    }

    void onlyRecentlyModifiedFilesAreCompared()
    {
        QFETCH(bool, checksums);
        useChecksums(checksums);
        f->writeLocal(QStringLiteral("old.txt"), "written long ago"); // a time far in the past
        QVERIFY(writeNow(QStringLiteral("recent.txt"), "just written", false));
        QVERIFY(f->sync());
        f->server.clearRequests();

        QVERIFY(f->sync());
        // A file modified long before the last run is never read again, nor sent.
        QVERIFY(!f->completedItem(QStringLiteral("old.txt")));
        QVERIFY(f->server.requests("PUT", f->server.davPrefix() + QStringLiteral("old.txt")).isEmpty());
        // One modified just now is compared by its content, and found unchanged.
        QVERIFY(!f->completedItem(QStringLiteral("recent.txt")));
        QVERIFY(f->server.requests("PUT", f->server.davPrefix() + QStringLiteral("recent.txt")).isEmpty());
        QCOMPARE(f->remote().content(QStringLiteral("recent.txt")), QByteArray("just written"));
        QCOMPARE(f->requestCount("GET"), 0);

        // The watcher reports a file touched but not changed: modified long ago, its time is trusted.
        f->engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle::DatabaseAndFilesystem,
                                            {QStringLiteral("old.txt")});
        QVERIFY(f->sync());
        QVERIFY(!f->completedItem(QStringLiteral("old.txt")));
        QCOMPARE(f->requestCount("PUT") + f->requestCount("GET"), 0);
    }

    void checksumKeptOnlyForFilesRecordedWithinTheirEditTick()
    {
        // The server takes no checksum: none is sent, and the client keeps one of its own only
        // for a file that could be edited again without its time moving.
        useChecksums(false);
        f->writeLocal(QStringLiteral("old.txt"), "written long ago");
        QVERIFY(writeNow(QStringLiteral("recent.txt"), "just written", false));
        QVERIFY(f->sync());
        for (const QString &name : {QStringLiteral("old.txt"), QStringLiteral("recent.txt")}) {
            const auto puts = f->server.requests("PUT", f->server.davPrefix() + name);
            QCOMPARE(puts.size(), 1);
            QVERIFY2(puts.first().header("OC-Checksum").isEmpty(), puts.first().header("OC-Checksum").constData());
        }
        QCOMPARE(record(QStringLiteral("old.txt"))._checksumHeader, QByteArray());
        QCOMPARE(record(QStringLiteral("recent.txt"))._checksumHeader,
                 "SHA1:" + QCryptographicHash::hash("just written", QCryptographicHash::Sha1).toHex());

        // Once the server takes checksums, the kept one stands for what it holds: a file only
        // touched is recorded again without being sent.
        useChecksums(true);
        struct timespec earlier = racyStatus(f->localFile(QStringLiteral("recent.txt"))).st_mtim;
        earlier.tv_sec -= 60;
        QVERIFY(racySetModificationTime(f->localFile(QStringLiteral("recent.txt")), earlier));
        f->server.clearRequests();
        QVERIFY(f->sync());
        QCOMPARE(f->requestCount("PUT"), 0);
        QCOMPARE(record(QStringLiteral("recent.txt"))._modtime, qint64(earlier.tv_sec));
    }

    void serverChangeOfAnUnchangedRecentFile_data()
    {
        QTest::addColumn<bool>("removed");
        QTest::newRow("edited on the server") << false;
        QTest::newRow("removed on the server") << true;
    }

    void serverChangeOfAnUnchangedRecentFile()
    {
        // The content compares equal with the record's checksum: the local file is unchanged,
        // and the server's change comes down as for any other file, without a conflict.
        QFETCH(bool, removed);
        useChecksums(true);
        QVERIFY(writeNow(QStringLiteral("doc.txt"), "version 1", false));
        f->writeLocal(QStringLiteral("other.txt"), "stays"); // not every file goes
        QVERIFY(f->sync());
        if (removed)
            QVERIFY(f->remote().remove(QStringLiteral("doc.txt")));
        else
            f->writeRemote(QStringLiteral("doc.txt"), "server version");

        QVERIFY(f->sync());
        const QStringList copies = QDir(f->localPath()).entryList({QStringLiteral("doc (conflicted copy *).txt")});
        QVERIFY2(copies.isEmpty(), qPrintable(copies.join(u' ')));
        if (removed) {
            QVERIFY(!QFile::exists(f->localFile(QStringLiteral("doc.txt"))));
            QVERIFY(!f->remote().entry(QStringLiteral("doc.txt")));
        } else {
            QCOMPARE(f->localContent(QStringLiteral("doc.txt")), QByteArray("server version"));
        }
    }
};

VYN_TEST_CLASS(TestRacyChange)
#include "testracychange.moc"
