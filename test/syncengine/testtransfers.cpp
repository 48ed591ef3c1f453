#include "davbackend.h"
#include "davchecksum.h"
#include "libsync/abstractnetworkjob.h"
#include "libsync/bandwidthmanager.h"
#include "libsync/capabilities.h"
#include "libsync/checksums.h"
#include "libsync/chunkedupload.h"
#include "libsync/discoveryphase.h"
#include "libsync/staleuploadremover.h"
#include "libsync/propagator.h"
#include "libsync/uploaddevice.h"
#include "serverfault.h"
#include "syncfixture.h"
#include "testregistry.h"

#include <QJsonObject>

#include <algorithm>
#include <numeric>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Vyn;
using namespace Vyn::Test;

/**
 * Transfers: checksums of the type the server asks for, sent with uploads and kept in the
 * journal, downloads checked against them (a corrupted one never put in place); big files
 * uploaded in chunks that an interrupted upload does not send again, with chunk sizes that
 * follow the rate.
 */
class TestTransfers : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncFixture> f;

    /// The account takes what the test server announces, as the connection check would.
    void takeServerCapabilities() { f->account->setCapabilities(f->server.capabilities().toVariantMap()); }

    /// A new engine whose uploads go in chunks of @p initial bytes (at most @p maximum), three at a time.
    void useChunks(qint64 initial, qint64 maximum, int parallelJobs = 3)
    {
        SyncOptions options;
        options.setMinChunkSize(1024);
        options.setInitialChunkSize(initial);
        options.setMaxChunkSize(maximum);
        options.setTargetChunkUploadDuration(std::chrono::milliseconds(0));
        options.setParallelNetworkJobs(parallelJobs);
        f->makeEngine(options);
    }

    /// Bytes that differ from chunk to chunk, so that a chunk out of place shows.
    static QByteArray pattern(int size, int seed = 1)
    {
        QByteArray data(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            data[i] = char((i * 31 + seed * 7 + i / 251) & 0xff);
        return data;
    }

    /// Requests to the upload area ("*": of any verb), in the order they came.
    [[nodiscard]] QList<HttpRequest> requestsInUploads(const QByteArray &method) const
    {
        QList<HttpRequest> result;
        for (const auto &request : f->server.requests()) {
            if (request.path.startsWith(f->server.uploadsPrefix()) && (method == "*" || request.method == method))
                result.append(request);
        }
        return result;
    }

    /// The sizes of the chunks sent, in the order they arrived.
    [[nodiscard]] QList<qint64> chunkSizesSent() const
    {
        QList<qint64> sizes;
        for (const auto &request : requestsInUploads("PUT"))
            sizes.append(request.bodySize());
        return sizes;
    }

    [[nodiscard]] static QList<qint64> largestFirst(QList<qint64> sizes)
    {
        std::sort(sizes.begin(), sizes.end(), std::greater<>());
        return sizes;
    }

    /**
     * Starts a sync whose chunked upload of @p path stops as a killed client's would: once its
     * chunks are on the server, before they are put together. Returns the transfer folder's id.
     */
    QString interruptUpload(const QString &path)
    {
        f->server.addFault(ServerFault::hang().onPrefix("MOVE", f->server.uploadsPrefix()));
        bool joining = false;
        QObject context;
        connect(&f->server, &TestServer::requestReceived, &context, [this, &joining](const HttpRequest &request) {
            joining = joining || (request.method == "MOVE" && request.path.startsWith(f->server.uploadsPrefix()));
        });
        f->engine->startSync();
        [&] { QTRY_VERIFY_WITH_TIMEOUT(joining, 20000); }();
        f->engine.reset();
        f->server.clearFaults();
        f->server.clearRequests();
        const SyncJournalDb::UploadInfo info = f->journal->getUploadInfo(path);
        return info._valid ? info._transferId : QString();
    }

    [[nodiscard]] SyncJournalFileRecord record(const QString &path) const
    {
        SyncJournalFileRecord rec;
        if (!f->journal->getFileRecord(path, &rec))
            return {};
        return rec;
    }

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<SyncFixture>();
        QVERIFY(f->account);
    }
    void cleanup() { f.reset(); }

    void checksumValues_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("sha1") << QByteArray("SHA1") << QByteArray("SHA1:a9993e364706816aba3e25717850c26c9cd0d89d");
        QTest::newRow("md5, lower-case type") << QByteArray("md5") << QByteArray("MD5:900150983cd24fb0d6963f7d28e17f72");
        QTest::newRow("sha256") << QByteArray("SHA256")
                                << QByteArray("SHA256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        QTest::newRow("adler32, leading zero kept") << QByteArray("ADLER32") << QByteArray("ADLER32:024d0127");
        QTest::newRow("unknown") << QByteArray("CRC64") << QByteArray();
    }
    void checksumValues()
    {
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, expected);
        Checksums sum(type);
        QCOMPARE(sum.isValid(), !expected.isEmpty());
        sum.addData("a");
        sum.addData("bc");
        QCOMPARE(sum.result(), expected);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("abc"));
        QVERIFY(writeFile(path, "abc"));
        QCOMPARE(Checksums::ofFile(path, type), expected);
    }

    void checksumHeaders()
    {
        const QByteArray header = "CRC64:77 md5:900150983cd24fb0d6963f7d28e17f72, SHA1:A9993E36";
        QCOMPARE(Checksums::find(header, "SHA1"), QByteArray("SHA1:A9993E36"));
        QCOMPARE(Checksums::find(header, "ADLER32"), QByteArray());
        // The first entry of a known type, whatever the separator.
        QCOMPARE(Checksums::firstSupported(header), QByteArray("md5:900150983cd24fb0d6963f7d28e17f72"));
        QCOMPARE(Checksums::firstSupported("CRC64:77"), QByteArray());
        QVERIFY(Checksums::equal("SHA1:A9993E36", "sha1:a9993e36"));
        QVERIFY(!Checksums::equal("SHA1:a9993e36", "SHA1:a9993e37"));
        QVERIFY(!Checksums::equal({}, {}));
    }

    void uploadTypeFollowsTheServer_data()
    {
        QTest::addColumn<QStringList>("serverTypes");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("none") << QStringList() << QByteArray();
        QTest::newRow("preferred first") << QStringList{QStringLiteral("MD5"), QStringLiteral("SHA1")} << QByteArray("MD5");
        QTest::newRow("unknown preferred: first known")
            << QStringList{QStringLiteral("CRC64"), QStringLiteral("SHA256")} << QByteArray("SHA256");
        QTest::newRow("nothing known") << QStringList{QStringLiteral("CRC64")} << QByteArray();
    }
    void uploadTypeFollowsTheServer()
    {
        QFETCH(QStringList, serverTypes);
        QFETCH(QByteArray, expected);
        f->server.setChecksumTypes(serverTypes);
        takeServerCapabilities();
        QCOMPARE(Checksums::uploadType(f->account->capabilities()), expected);
    }

    void uploadsSendTheChecksumAndTheJournalKeepsIt()
    {
        f->server.setChecksumTypes({QStringLiteral("SHA1")});
        takeServerCapabilities();
        f->writeLocal(QStringLiteral("a.txt"), "hello");
        QVERIFY(f->sync());

        const QByteArray expected = DavChecksum::of("SHA1", "hello");
        const auto puts = f->server.requests("PUT", f->server.davPrefix() + QStringLiteral("a.txt"));
        QCOMPARE(puts.size(), 1);
        QCOMPARE(puts.first().header("OC-Checksum"), expected);
        QCOMPARE(f->remote().entry(QStringLiteral("a.txt"))->checksum, expected);
        QCOMPARE(record(QStringLiteral("a.txt"))._checksumHeader, expected);

        // A server without checksums gets none, and the journal keeps no stale one.
        f->server.setChecksumTypes({});
        takeServerCapabilities();
        f->writeLocal(QStringLiteral("a.txt"), "hello again");
        QVERIFY(f->sync());
        const auto second = f->server.requests("PUT", f->server.davPrefix() + QStringLiteral("a.txt"));
        QCOMPARE(second.size(), 2);
        QVERIFY(second.last().header("OC-Checksum").isEmpty());
        QVERIFY(record(QStringLiteral("a.txt"))._checksumHeader.isEmpty());
    }

    void aFileTouchedButNotChangedIsNotUploadedAgain()
    {
        f->server.setChecksumTypes({QStringLiteral("SHA1")});
        takeServerCapabilities();
        f->writeLocal(QStringLiteral("a.txt"), "same");
        QVERIFY(f->sync());
        f->server.clearRequests();

        // The same content with a new time: only the record changes.
        f->writeLocal(QStringLiteral("a.txt"), "same");
        QVERIFY(f->sync());
        QCOMPARE(f->server.requests("PUT", f->server.davPrefix() + QStringLiteral("a.txt")).size(), 0);
        QCOMPARE(record(QStringLiteral("a.txt"))._modtime, QFileInfo(f->localFile(QStringLiteral("a.txt"))).lastModified().toSecsSinceEpoch());
        f->server.clearRequests();
        QVERIFY(f->sync());
        QVERIFY(f->completed.isEmpty());

        // The same size with other bytes is uploaded.
        f->writeLocal(QStringLiteral("a.txt"), "diff");
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(QStringLiteral("a.txt")), QByteArray("diff"));
    }

    void downloadsAreCheckedAgainstTheServersChecksum()
    {
        f->writeRemote(QStringLiteral("good.txt"), "good");
        f->server.setChecksum(QStringLiteral("good.txt"), DavChecksum::of("MD5", "good"));
        QVERIFY(f->sync());
        QCOMPARE(f->localContent(QStringLiteral("good.txt")), QByteArray("good"));
        QCOMPARE(record(QStringLiteral("good.txt"))._checksumHeader, DavChecksum::of("MD5", "good"));

        // The server's bytes do not match its checksum: fetched once more, then an item error;
        // the local version stays as it is and no partial file is left.
        f->writeRemote(QStringLiteral("good.txt"), "corrupted");
        f->server.setChecksum(QStringLiteral("good.txt"), DavChecksum::of("SHA1", "what it should be"));
        f->server.clearRequests();
        QVERIFY(!f->sync());
        QCOMPARE(f->server.requests("GET", f->server.davPrefix() + QStringLiteral("good.txt")).size(), 2);
        const auto item = f->completedItem(QStringLiteral("good.txt"));
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QCOMPARE(f->localContent(QStringLiteral("good.txt")), QByteArray("good"));
        QCOMPARE(f->localPaths(), QStringList{QStringLiteral("good.txt")});
        QCOMPARE(record(QStringLiteral("good.txt"))._checksumHeader, DavChecksum::of("MD5", "good"));

        // A checksum of a type this client does not know is not checked.
        f->server.setChecksum(QStringLiteral("good.txt"), "CRC64:1234");
        QVERIFY(f->journal->wipeErrorBlacklist() >= 0);
        QVERIFY(f->sync());
        QCOMPARE(f->localContent(QStringLiteral("good.txt")), QByteArray("corrupted"));
    }

    void nextChunkSize_data()
    {
        QTest::addColumn<qint64>("current");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<int>("durationMs");
        QTest::addColumn<int>("targetMs");
        QTest::addColumn<qint64>("expected");
        // Halfway from the current size to the one that takes the target time at the rate seen.
        QTest::newRow("fast: grows") << qint64(1000) << qint64(1000) << 100 << 1000 << qint64(4500);
        QTest::newRow("slow: shrinks") << qint64(1000) << qint64(1000) << 1000 << 100 << qint64(550);
        QTest::newRow("on target: stays") << qint64(1000) << qint64(1000) << 500 << 500 << qint64(1000);
        QTest::newRow("not above the maximum") << qint64(8000) << qint64(1000) << 1 << 60000 << qint64(8000);
        QTest::newRow("not below the minimum") << qint64(100) << qint64(10) << 60000 << 1 << qint64(100);
        QTest::newRow("no target: fixed") << qint64(1000) << qint64(1000) << 1 << 0 << qint64(1000);
        QTest::newRow("a chunk in no time") << qint64(1000) << qint64(1000) << 0 << 1000 << qint64(4500);
    }
    void nextChunkSize()
    {
        QFETCH(qint64, current);
        QFETCH(qint64, bytes);
        QFETCH(int, durationMs);
        QFETCH(int, targetMs);
        QFETCH(qint64, expected);
        QCOMPARE(Propagator::nextChunkSize(current, bytes, std::chrono::milliseconds(durationMs),
                                           std::chrono::milliseconds(targetMs), 100, 8000),
                 expected);
    }

    void bigFilesGoUpInChunks()
    {
        f->server.setChecksumTypes({QStringLiteral("SHA1")});
        takeServerCapabilities();
        useChunks(4096, 4096);
        const QByteArray big = pattern(10000);
        f->writeLocal(QStringLiteral("dir/big.bin"), big);
        f->writeLocal(QStringLiteral("small.bin"), pattern(4096));
        QVERIFY(f->sync());

        QCOMPARE(f->remote().content(QStringLiteral("dir/big.bin")), big);
        QCOMPARE(f->remote().entry(QStringLiteral("dir/big.bin"))->checksum, DavChecksum::of("SHA1", big));
        QCOMPARE(f->server.requests("PUT", f->server.davPrefix() + QStringLiteral("dir/big.bin")).size(), 0);
        const auto mkcols = requestsInUploads("MKCOL");
        QCOMPARE(mkcols.size(), 1);
        QCOMPARE(QUrl(QString::fromUtf8(mkcols.first().header("Destination"))).path(),
                 f->server.davPrefix() + QStringLiteral("dir/big.bin"));
        QCOMPARE(largestFirst(chunkSizesSent()), (QList<qint64>{4096, 4096, 1808}));
        const auto moves = requestsInUploads("MOVE");
        QCOMPARE(moves.size(), 1);
        QVERIFY(moves.first().path.endsWith(QLatin1String("/.file")));
        QCOMPARE(moves.first().header("OC-Total-Length"), QByteArray("10000"));
        QCOMPARE(moves.first().header("OC-Checksum"), DavChecksum::of("SHA1", big));
        QCOMPARE(moves.first().header("X-OC-MTime"),
                 QByteArray::number(QFileInfo(f->localFile(QStringLiteral("dir/big.bin"))).lastModified().toSecsSinceEpoch()));
        // A file of one chunk goes in one PUT; nothing is left in the upload area or the journal.
        QCOMPARE(f->server.requests("PUT", f->server.davPrefix() + QStringLiteral("small.bin")).size(), 1);
        QVERIFY(f->server.davBackend()->uploads().isEmpty());
        QCOMPARE(f->journal->uploadInfoCount(), 0);
        QCOMPARE(record(QStringLiteral("dir/big.bin"))._checksumHeader, DavChecksum::of("SHA1", big));

        // Uploaded again over the server's version: only that version is replaced.
        f->server.clearRequests();
        const QByteArray changed = pattern(9000, 7);
        f->writeLocal(QStringLiteral("dir/big.bin"), changed);
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(QStringLiteral("dir/big.bin")), changed);
        QVERIFY(!requestsInUploads("MOVE").first().header("If-Match").isEmpty());
    }

    void aBigFileGetsItsChecksumWhileItsChunksGo()
    {
        // Above a megabyte the checksum is worked out on a worker thread while the chunks go: the
        // MOVE carries it, whichever of the two ends first.
        f->server.setChecksumTypes({QStringLiteral("SHA1")});
        takeServerCapabilities();
        useChunks(256 * 1024, 256 * 1024);
        const QByteArray big = pattern(3 * 1024 * 1024 + 5);
        f->writeLocal(QStringLiteral("big.bin"), big);
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(QStringLiteral("big.bin")), big);
        const auto moves = requestsInUploads("MOVE");
        QCOMPARE(moves.size(), 1);
        QCOMPARE(moves.first().header("OC-Checksum"), DavChecksum::of("SHA1", big));
        QCOMPARE(record(QStringLiteral("big.bin"))._checksumHeader, DavChecksum::of("SHA1", big));

        // Touched with the same content: its checksum is compared before anything is sent.
        f->server.clearRequests();
        f->writeLocal(QStringLiteral("big.bin"), big);
        QVERIFY(f->sync());
        QVERIFY(requestsInUploads("*").isEmpty());
        QCOMPARE(f->server.requests("PUT", f->server.davPrefix() + QStringLiteral("big.bin")).size(), 0);

        // Changed: sent again in chunks, with the new checksum.
        const QByteArray changed = pattern(3 * 1024 * 1024 + 5, 3);
        f->writeLocal(QStringLiteral("big.bin"), changed);
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(QStringLiteral("big.bin")), changed);
        QCOMPARE(requestsInUploads("MOVE").last().header("OC-Checksum"), DavChecksum::of("SHA1", changed));
    }

    void aBigFileJustWrittenKeepsAChecksumOfItsOwnWorkedOutWhileItsChunksGo()
    {
        // The server takes no checksums; the file was written within the tick of its upload, so
        // the record keeps a checksum for this client alone, worked out while the chunks go.
        takeServerCapabilities();
        useChunks(256 * 1024, 256 * 1024);
        const QByteArray big = pattern(3 * 1024 * 1024 + 5);
        QVERIFY(writeFile(f->localFile(QStringLiteral("big.bin")), big)); // modified now
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(QStringLiteral("big.bin")), big);
        QCOMPARE(chunkSizesSent().size(), 13);
        const auto moves = requestsInUploads("MOVE");
        QCOMPARE(moves.size(), 1);
        QVERIFY(moves.first().header("OC-Checksum").isEmpty());
        QCOMPARE(record(QStringLiteral("big.bin"))._checksumHeader, DavChecksum::of("SHA1", big));
    }

    void withoutServerChunkingOnePut()
    {
        f->server.setCapability(QStringLiteral("dav.chunking"), QJsonValue::Undefined);
        takeServerCapabilities();
        useChunks(4096, 4096);
        f->writeLocal(QStringLiteral("big.bin"), pattern(10000));
        QVERIFY(f->sync());
        QCOMPARE(f->server.requests("PUT", f->server.davPrefix() + QStringLiteral("big.bin")).size(), 1);
        QVERIFY(requestsInUploads("*").isEmpty());
    }

    void aFileTurnedIntoAPipeIsNotReadForItsUpload()
    {
        // A regular file when discovery sees it, a named pipe when its upload starts. The pipe
        // has a writer with something in it, so that opening it as a file does not wait for
        // ever: this test is to fail, not to hang, where the pipe is read as the file.
        const QString path = QStringLiteral("a.txt");
        f->writeLocal(path, "hello");
        int writer = -1;
        const auto closeWriter = qScopeGuard([&writer] {
            if (writer >= 0)
                ::close(writer);
        });
        QObject context;
        connect(f->engine.get(), &SyncEngine::aboutToPropagate, &context, [this, &path, &writer] {
            const QByteArray name = QFile::encodeName(f->localFile(path));
            QVERIFY(QFile::remove(f->localFile(path)));
            QCOMPARE(::mkfifo(name.constData(), 0600), 0);
            writer = ::open(name.constData(), O_RDWR | O_NONBLOCK);
            QVERIFY(writer >= 0);
            QCOMPARE(::write(writer, "data", 4), 4);
        });
        QVERIFY(f->sync());
        QVERIFY(writer >= 0);
        const SyncFileItemPtr item = f->completedItem(path);
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QVERIFY2(item->_errorString.contains(QStringLiteral("not a regular file")), qPrintable(item->_errorString));
        QVERIFY(!f->remote().contains(path));
        QVERIFY(f->server.requests("PUT", f->server.davPrefix() + path).isEmpty());
        QVERIFY(f->engine->isAnotherSyncNeeded() != SyncEngine::NoFollowUpSync);

        // The upload's own open refuses it as well: the file may turn into a pipe after that check.
        UploadDevice device(f->localFile(path), 0, 0, nullptr);
        QVERIFY(!device.open(QIODevice::ReadOnly));
        QVERIFY2(device.errorString().contains(QStringLiteral("not a regular file")), qPrintable(device.errorString()));
    }

    void anInterruptedUploadGoesOnAfterARestart()
    {
        takeServerCapabilities();
        useChunks(4096, 4096);
        const QByteArray big = pattern(20000);
        f->writeLocal(QStringLiteral("big.bin"), big);
        // Every chunk arrives, but the server cannot put the file together (yet).
        f->server.addFault(ServerFault::status(503).onPrefix("MOVE", f->server.uploadsPrefix()));
        QVERIFY(!f->sync());
        QCOMPARE(f->completedItem(QStringLiteral("big.bin"))->_status, SyncFileItem::NormalError);
        QCOMPARE(chunkSizesSent().size(), 5);
        QCOMPARE(f->journal->uploadInfoCount(), 1);
        QVERIFY(!f->remote().contains(QStringLiteral("big.bin")));

        // A new engine (the program started again) on the same journal sends no chunk again.
        f->server.clearFaults();
        f->server.clearRequests();
        useChunks(4096, 4096);
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(QStringLiteral("big.bin")), big);
        QCOMPARE(chunkSizesSent().size(), 0);
        QCOMPARE(requestsInUploads("MKCOL").size(), 0);
        QCOMPARE(requestsInUploads("MOVE").size(), 1);
        QCOMPARE(f->journal->uploadInfoCount(), 0);
    }

    void aFinalMoveRefusedForAChangedTargetKeepsItsChunks_data()
    {
        QTest::addColumn<bool>("removed");
        QTest::newRow("removed on the server meanwhile: put in place by the next run") << true;
        QTest::newRow("changed on the server meanwhile: a conflict, the chunks removed") << false;
    }
    void aFinalMoveRefusedForAChangedTargetKeepsItsChunks()
    {
        QFETCH(bool, removed);
        takeServerCapabilities();
        useChunks(4096, 4096);
        f->writeLocal(QStringLiteral("big.bin"), "v1");
        QVERIFY(f->sync());
        const QByteArray big = pattern(20000);
        f->writeLocal(QStringLiteral("big.bin"), big);
        // Another client changes the file while its chunks go: the MOVE's If-Match no longer holds.
        QObject context;
        connect(&f->server, &TestServer::requestReceived, &context, [this, removed](const HttpRequest &request) {
            if (request.method != "PUT" || !request.path.startsWith(f->server.uploadsPrefix()) || !f->remote().contains(QStringLiteral("big.bin"))
                || f->remote().content(QStringLiteral("big.bin")) != "v1")
                return;
            if (removed)
                QVERIFY(f->remote().remove(QStringLiteral("big.bin")));
            else
                f->writeRemote(QStringLiteral("big.bin"), "v2 from another client");
        });
        f->server.clearRequests();
        f->sync();
        context.disconnect();
        QCOMPARE(requestsInUploads("MOVE").size(), 1);
        QCOMPARE(f->completedItem(QStringLiteral("big.bin"))->_status, SyncFileItem::SoftError);
        QCOMPARE(f->engine->isAnotherSyncNeeded(), SyncEngine::ImmediateFollowUp);
        QCOMPARE(f->remote().contains(QStringLiteral("big.bin")), !removed);
        QCOMPARE(f->server.davBackend()->uploads().size(), 1);

        f->server.clearRequests();
        QVERIFY(f->sync());
        QVERIFY(f->server.davBackend()->uploads().isEmpty());
        QCOMPARE(f->journal->uploadInfoCount(), 0);
        if (removed) {
            // The same file to the same place: only put together.
            QCOMPARE(f->remote().content(QStringLiteral("big.bin")), big);
            QCOMPARE(chunkSizesSent().size(), 0);
            QCOMPARE(requestsInUploads("MOVE").size(), 1);
            return;
        }
        // The server's version stays and comes here; the local one is a conflict copy, which
        // goes up in chunks of its own (an upload folder serves one target only).
        QCOMPARE(f->completedItem(QStringLiteral("big.bin"))->_status, SyncFileItem::Success);
        QCOMPARE(f->conflictCopiesReported().size(), 1);
        QCOMPARE(f->localContent(QStringLiteral("big.bin")), QByteArray("v2 from another client"));
        const QStringList copies = QDir(f->localPath()).entryList({QStringLiteral("big (conflicted copy *")});
        QCOMPARE(copies.size(), 1);
        QCOMPARE(f->localContent(copies.first()), big);
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(QStringLiteral("big.bin")), QByteArray("v2 from another client"));
        QCOMPARE(f->remote().content(copies.first()), big);
        QVERIFY(f->server.davBackend()->uploads().isEmpty());
    }

    void anUploadWhoseLoginIsRefusedKeepsItsChunks()
    {
        takeServerCapabilities();
        useChunks(4096, 4096);
        const QByteArray big = pattern(20000);
        f->writeLocal(QStringLiteral("big.bin"), big);
        // The login is refused when the chunks are to be put together, run after run, for as
        // long as the user takes to sign in again: that says nothing about the chunks.
        f->server.addFault(ServerFault::status(401).onPrefix("MOVE", f->server.uploadsPrefix()));
        QSignalSpy refused(f->account.data(), &Account::invalidCredentials);
        for (int run = 0; run <= ChunkedUpload::maxErrorCount; ++run) {
            QVERIFY(!f->sync());
            QCOMPARE(f->errors.size(), 1);
            QCOMPARE(f->journal->getUploadInfo(QStringLiteral("big.bin"))._errorCount, 0);
        }
        QCOMPARE(refused.size(), ChunkedUpload::maxErrorCount + 1);
        QCOMPARE(chunkSizesSent().size(), 5);

        f->server.clearFaults();
        f->server.clearRequests();
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(QStringLiteral("big.bin")), big);
        QCOMPARE(chunkSizesSent().size(), 0);
        QCOMPARE(f->journal->uploadInfoCount(), 0);
    }

    void aRecordedUploadResumesOnlyForTheSameFile_data()
    {
        QTest::addColumn<bool>("fileChanged");
        QTest::addColumn<bool>("withinTheSecond"); ///< the change shows only in the nanoseconds
        QTest::addColumn<int>("firstChunks");
        QTest::newRow("same file: missing and cut chunks are sent") << false << false << 0;
        QTest::newRow("file changed since: starts over") << true << false << 0;
        // Saved again in the second its upload began, with the same size: its chunks are of the
        // earlier version.
        QTest::newRow("saved again within the second: starts over") << true << true << 0;
        // A record no upload of this file could have written: its chunks are not trusted.
        QTest::newRow("grown chunks beyond the file: starts over") << false << false << 4;
    }
    void aRecordedUploadResumesOnlyForTheSameFile()
    {
        QFETCH(bool, fileChanged);
        QFETCH(bool, withinTheSecond);
        QFETCH(int, firstChunks);
        takeServerCapabilities();
        useChunks(4096, 4096);
        const QByteArray big = pattern(14000);
        f->writeLocal(QStringLiteral("big.bin"), big);
        const QFileInfo local(f->localFile(QStringLiteral("big.bin")));

        // What an earlier run left: chunks 1 and 2 in full, chunk 3 cut off.
        const QString id = QStringLiteral("earlier");
        DavBackend *backend = f->server.davBackend();
        QVERIFY(backend->createUpload(id, f->server.davPrefix() + QStringLiteral("big.bin")));
        QVERIFY(backend->writeChunk(id, QStringLiteral("00001"), big.mid(0, 4096)));
        QVERIFY(backend->writeChunk(id, QStringLiteral("00002"), big.mid(4096, 4096)));
        QVERIFY(backend->writeChunk(id, QStringLiteral("00003"), big.mid(8192, 1000)));
        SyncJournalDb::UploadInfo info;
        info._file = QStringLiteral("big.bin");
        info._transferId = id;
        info._chunkSize = 4096;
        info._firstChunks = firstChunks;
        info._laterChunkSize = firstChunks > 0 ? 8192 : 0;
        struct stat status {};
        QCOMPARE(::lstat(QFile::encodeName(local.filePath()).constData(), &status), 0);
        info._size = fileChanged && !withinTheSecond ? local.size() - 1 : local.size();
        info._modtime = local.lastModified().toSecsSinceEpoch();
        info._modtimeNsec = (status.st_mtim.tv_nsec + (withinTheSecond ? 1 : 0)) % 1000000000;
        info._inode = status.st_ino;
        info._valid = true;
        QVERIFY(f->journal->setUploadInfo(info._file, info));

        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(QStringLiteral("big.bin")), big);
        QCOMPARE(f->journal->uploadInfoCount(), 0);
        QVERIFY(backend->uploads().isEmpty());
        if (fileChanged || firstChunks > 0) {
            QCOMPARE(f->server.requests("DELETE", f->server.uploadsPrefix() + id).size(), 1);
            QCOMPARE(requestsInUploads("MKCOL").size(), 1);
            QCOMPARE(largestFirst(chunkSizesSent()), (QList<qint64>{4096, 4096, 4096, 1712}));
        } else {
            QCOMPARE(requestsInUploads("MKCOL").size(), 0);
            QCOMPARE(largestFirst(chunkSizesSent()), (QList<qint64>{4096, 1712}));
            QCOMPARE(requestsInUploads("MOVE").first().path, f->server.uploadsPrefix() + id + QStringLiteral("/.file"));
        }
    }

    void anInterruptedUploadThatCannotGoOnIsRemoved_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("uploaded"); // where the file's content ends up on the server
        QTest::newRow("file deleted") << QStringLiteral("delete") << QString();
        QTest::newRow("file moved to another folder") << QStringLiteral("move") << QStringLiteral("sub/big.bin");
        QTest::newRow("replaced by a file of one chunk") << QStringLiteral("small") << QStringLiteral("big.bin");
        QTest::newRow("changed, still in chunks") << QStringLiteral("change") << QStringLiteral("big.bin");
    }
    void anInterruptedUploadThatCannotGoOnIsRemoved()
    {
        QFETCH(QString, change);
        QFETCH(QString, uploaded);
        takeServerCapabilities();
        useChunks(4096, 4096);
        f->writeLocal(QStringLiteral("big.bin"), pattern(20000));
        const QString id = interruptUpload(QStringLiteral("big.bin"));
        QVERIFY(!id.isEmpty());
        QVERIFY(f->server.davBackend()->upload(id).has_value());

        QByteArray content;
        if (change == QLatin1String("delete")) {
            QVERIFY(QFile::remove(f->localFile(QStringLiteral("big.bin"))));
        } else if (change == QLatin1String("move")) {
            QVERIFY(QDir(f->localPath()).mkpath(QStringLiteral("sub")));
            QVERIFY(QFile::rename(f->localFile(QStringLiteral("big.bin")), f->localFile(QStringLiteral("sub/big.bin"))));
            content = pattern(20000);
        } else {
            content = change == QLatin1String("small") ? pattern(1000, 5) : pattern(18000, 5);
            f->writeLocal(QStringLiteral("big.bin"), content);
        }
        useChunks(4096, 4096);
        QVERIFY(f->sync());

        QCOMPARE(f->server.requests("DELETE", f->server.uploadsPrefix() + id).size(), 1);
        QVERIFY(f->server.davBackend()->uploads().isEmpty());
        QCOMPARE(f->journal->uploadInfoCount(), 0);
        if (!uploaded.isEmpty())
            QCOMPARE(f->remote().content(uploaded), content);
        if (uploaded != QLatin1String("big.bin"))
            QVERIFY(!f->remote().contains(QStringLiteral("big.bin")));

        // Nothing is left for the next run to do.
        f->server.clearRequests();
        QVERIFY(f->sync());
        QVERIFY(requestsInUploads("*").isEmpty());
    }

    void leftoverChunksTheServerWillNotRemoveAreTriedAgain()
    {
        takeServerCapabilities();
        useChunks(4096, 4096);
        f->writeLocal(QStringLiteral("big.bin"), pattern(20000));
        const QString id = interruptUpload(QStringLiteral("big.bin"));
        QVERIFY(!id.isEmpty());
        QVERIFY(QFile::remove(f->localFile(QStringLiteral("big.bin"))));

        // The server cannot remove the folder now: the run ends as it would, the record stays.
        f->server.addFault(ServerFault::status(503).onPrefix("DELETE", f->server.uploadsPrefix()));
        useChunks(4096, 4096);
        QVERIFY(f->sync());
        QCOMPARE(f->server.requests("DELETE", f->server.uploadsPrefix() + id).size(), 1);
        QVERIFY(f->server.davBackend()->upload(id).has_value());
        QCOMPARE(f->journal->getUploadInfo(QStringLiteral("big.bin"))._transferId, id);

        f->server.clearFaults();
        QVERIFY(f->sync());
        QVERIFY(f->server.davBackend()->uploads().isEmpty());
        QCOMPARE(f->journal->uploadInfoCount(), 0);
    }

    void theChunksOfAChangedFileTheServerWillNotRemoveAreTriedAgain()
    {
        takeServerCapabilities();
        useChunks(4096, 4096);
        f->writeLocal(QStringLiteral("big.bin"), pattern(20000));
        const QString id = interruptUpload(QStringLiteral("big.bin"));
        QVERIFY(!id.isEmpty());
        const QByteArray changed = pattern(18000, 5);
        f->writeLocal(QStringLiteral("big.bin"), changed);

        // The new version goes up in a folder of its own; the earlier one stays on the server
        // and in the journal while the server refuses to remove it.
        f->server.addFault(ServerFault::status(503).onPrefix("DELETE", f->server.uploadsPrefix()));
        useChunks(4096, 4096);
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(QStringLiteral("big.bin")), changed);
        QVERIFY(!f->server.requests("DELETE", f->server.uploadsPrefix() + id).isEmpty());
        QCOMPARE(requestsInUploads("MKCOL").size(), 1);
        QVERIFY(!requestsInUploads("MKCOL").first().path.endsWith(id));
        QCOMPARE(f->server.davBackend()->uploads().size(), 1);
        QVERIFY(f->server.davBackend()->upload(id).has_value());
        QCOMPARE(StaleUploadRemover::foldersKeptForRemoval(*f->journal), QStringList{id});

        f->server.clearFaults();
        f->server.clearRequests();
        QVERIFY(f->sync());
        QCOMPARE(f->server.requests("DELETE", f->server.uploadsPrefix() + id).size(), 1);
        QVERIFY(f->server.davBackend()->uploads().isEmpty());
        QCOMPARE(f->journal->uploadInfoCount(), 0);
        QVERIFY(StaleUploadRemover::foldersKeptForRemoval(*f->journal).isEmpty());
        QCOMPARE(f->remote().content(QStringLiteral("big.bin")), changed);
    }

    void aNewUploadBesideAFolderTheServerWillNotRemoveGoesOnAfterARestart()
    {
        takeServerCapabilities();
        useChunks(4096, 4096);
        f->writeLocal(QStringLiteral("big.bin"), pattern(20000));
        const QString earlier = interruptUpload(QStringLiteral("big.bin"));
        QVERIFY(!earlier.isEmpty());
        const QByteArray changed = pattern(18000, 5);
        f->writeLocal(QStringLiteral("big.bin"), changed);

        // While the server refuses to remove the earlier folder, the new version's chunks all
        // go up, and the program is killed before they are put together.
        f->server.addFault(ServerFault::status(503).onPrefix("DELETE", f->server.uploadsPrefix()));
        useChunks(4096, 4096);
        const QString id = interruptUpload(QStringLiteral("big.bin"));
        QVERIFY(!id.isEmpty());
        QVERIFY(id != earlier);
        QCOMPARE(f->server.davBackend()->chunks(id).size(), 5);

        // After the restart the new upload goes on where it stopped, and the earlier folder goes.
        useChunks(4096, 4096);
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(QStringLiteral("big.bin")), changed);
        QCOMPARE(chunkSizesSent().size(), 0);
        QCOMPARE(requestsInUploads("MOVE").first().path, f->server.uploadsPrefix() + id + QStringLiteral("/.file"));
        QCOMPARE(f->server.requests("DELETE", f->server.uploadsPrefix() + earlier).size(), 1);
        QVERIFY(f->server.davBackend()->uploads().isEmpty());
        QCOMPARE(f->journal->uploadInfoCount(), 0);
        QVERIFY(StaleUploadRemover::foldersKeptForRemoval(*f->journal).isEmpty());
    }

    void anUploadGivenUpKeepsTrackOfItsChunksUntilTheServerRemovesThem_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::newRow("file changed while it went up") << QStringLiteral("change");
        QTest::newRow("a chunk found broken") << QStringLiteral("chunk");
        QTest::newRow("the final MOVE found broken") << QStringLiteral("move");
    }
    void anUploadGivenUpKeepsTrackOfItsChunksUntilTheServerRemovesThem()
    {
        QFETCH(QString, cause);
        takeServerCapabilities();
        useChunks(4096, 4096);
        f->writeLocal(QStringLiteral("big.bin"), pattern(20000));
        QObject context;
        if (cause == QLatin1String("change")) {
            bool changed = false;
            connect(&f->server, &TestServer::requestReceived, &context, [this, changed](const HttpRequest &request) mutable {
                if (changed || request.method != "PUT" || !request.path.startsWith(f->server.uploadsPrefix()))
                    return;
                changed = true;
                f->writeLocal(QStringLiteral("big.bin"), pattern(20000, 3));
            });
        } else if (cause == QLatin1String("chunk")) {
            f->server.addFault(ServerFault::status(409).onPrefix("PUT", f->server.uploadsPrefix()).times(1));
        } else {
            f->server.addFault(ServerFault::status(400).onPrefix("MOVE", f->server.uploadsPrefix()));
        }
        // The server cannot remove the upload folder now: its record stays.
        f->server.addFault(ServerFault::status(503).onPrefix("DELETE", f->server.uploadsPrefix()));
        f->sync();
        QVERIFY(!f->remote().contains(QStringLiteral("big.bin")));
        const QString id = f->journal->getUploadInfo(QStringLiteral("big.bin"))._transferId;
        QVERIFY(!id.isEmpty());
        QVERIFY(!f->server.requests("DELETE", f->server.uploadsPrefix() + id).isEmpty());
        QVERIFY(f->server.davBackend()->upload(id).has_value());

        // Later runs remove the folder once, never go on in it, and then drop the record.
        f->server.clearFaults();
        f->server.clearRequests();
        f->sync();
        QVERIFY(f->server.davBackend()->uploads().isEmpty());
        QCOMPARE(f->journal->uploadInfoCount(), 0);
        QVERIFY(f->journal->wipeErrorBlacklist() >= 0);
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(QStringLiteral("big.bin")), f->localContent(QStringLiteral("big.bin")));
        QVERIFY(f->server.davBackend()->uploads().isEmpty());
        QCOMPARE(f->journal->uploadInfoCount(), 0);
        // A resume would list the folder first, and put the file together from it.
        QCOMPARE(f->server.requests("DELETE", f->server.uploadsPrefix() + id).size(), 1);
        for (const auto &request : requestsInUploads("*")) {
            if (request.path.startsWith(f->server.uploadsPrefix() + id))
                QVERIFY2(request.method != "PROPFIND" && request.method != "MOVE", request.method.constData());
        }
    }

    void anUploadFolderTheServerLetGoStartsOverAtOnce_data()
    {
        QTest::addColumn<bool>("everyTime");
        QTest::newRow("once: the file goes up in a new folder") << false;
        QTest::newRow("again and again: one new start, then the item fails") << true;
    }
    void anUploadFolderTheServerLetGoStartsOverAtOnce()
    {
        // The server removes an unfinished upload's folder, as servers do after a while, just as
        // a chunk for it comes in: the chunk finds it gone (404).
        QFETCH(bool, everyTime);
        takeServerCapabilities();
        useChunks(4096, 4096);
        const QByteArray big = pattern(20000);
        f->writeLocal(QStringLiteral("big.bin"), big);
        int removed = 0;
        QObject context;
        connect(&f->server, &TestServer::requestReceived, &context, [&](const HttpRequest &request) {
            if (request.method != "PUT" || !request.path.startsWith(f->server.uploadsPrefix()) || (removed > 0 && !everyTime))
                return;
            const QString id = request.path.mid(f->server.uploadsPrefix().size()).section(QLatin1Char('/'), 0, 0);
            if (f->server.davBackend()->upload(id) && f->server.davBackend()->removeUpload(id))
                ++removed;
        });
        const bool synced = f->sync();
        QCOMPARE(requestsInUploads("MKCOL").size(), 2);
        QCOMPARE(removed, 2 - int(!everyTime));
        const SyncFileItemPtr item = f->completedItem(QStringLiteral("big.bin"));
        QVERIFY(item);
        if (everyTime) {
            QVERIFY(!synced);
            QCOMPARE(item->_status, SyncFileItem::NormalError);
            QVERIFY(!f->remote().contains(QStringLiteral("big.bin")));
            return;
        }
        QVERIFY2(synced, qPrintable(item->_errorString));
        QCOMPARE(item->_status, SyncFileItem::Success);
        QCOMPARE(f->remote().content(QStringLiteral("big.bin")), big);
        QVERIFY(f->server.davBackend()->uploads().isEmpty());
        QCOMPARE(f->journal->uploadInfoCount(), 0);
    }

    void aChunkRefusedForWantOfSpaceFailsTheItemUntilItsBackOffPassed()
    {
        // 507: the quota is used up. The item fails with the server's word and waits for its
        // back-off instead of being sent again and again; the chunks on the server stay for then.
        // One chunk at a time: a chunk sent beside the refused one could reach the server only
        // while the next run is on, and look like a request of that run.
        takeServerCapabilities();
        useChunks(4096, 4096, 1);
        const QByteArray big = pattern(20000);
        f->writeLocal(QStringLiteral("big.bin"), big);
        f->server.addFault(ServerFault::status(507).onPrefix("PUT", f->server.uploadsPrefix()).times(1));
        QVERIFY(!f->sync());
        SyncFileItemPtr item = f->completedItem(QStringLiteral("big.bin"));
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QVERIFY2(item->_errorString.contains(QStringLiteral("507")), qPrintable(item->_errorString));
        QCOMPARE(f->journal->errorBlacklistEntry(QStringLiteral("big.bin"))._errorCategory,
                 SyncJournalErrorBlacklistRecord::Category::InsufficientRemoteStorage);
        const QString id = f->journal->getUploadInfo(QStringLiteral("big.bin"))._transferId;
        QVERIFY(!id.isEmpty());

        f->server.clearRequests();
        f->sync();
        item = f->completedItem(QStringLiteral("big.bin"));
        QCOMPARE(item->_status, SyncFileItem::BlacklistedError);
        QVERIFY(requestsInUploads("*").isEmpty());

        // Once the back-off has passed, the upload goes on in its folder.
        QVERIFY(f->journal->wipeErrorBlacklist() >= 0);
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(QStringLiteral("big.bin")), big);
        QCOMPARE(requestsInUploads("MKCOL").size(), 0);
        QCOMPARE(requestsInUploads("MOVE").first().path, f->server.uploadsPrefix() + id + QStringLiteral("/.file"));
    }

    void anInterruptedUploadOfAnUnchangedFileIsKeptUntilItGoesOn()
    {
        takeServerCapabilities();
        useChunks(4096, 4096);
        const QByteArray big = pattern(20000);
        f->writeLocal(QStringLiteral("big.bin"), big);
        const QString id = interruptUpload(QStringLiteral("big.bin"));
        QVERIFY(!id.isEmpty());

        // Runs that do not get the file through leave its chunks: one whose upload fails, and
        // one that skips the file after that failure.
        f->server.addFault(ServerFault::status(403).onPrefix("PROPFIND", f->server.uploadsPrefix()));
        useChunks(4096, 4096);
        QVERIFY(!f->sync());
        QCOMPARE(f->completedItem(QStringLiteral("big.bin"))->_status, SyncFileItem::NormalError);
        f->server.clearFaults();
        f->sync();
        QCOMPARE(f->completedItem(QStringLiteral("big.bin"))->_status, SyncFileItem::BlacklistedError);
        QCOMPARE(f->server.requests("DELETE", f->server.uploadsPrefix() + id).size(), 0);
        QCOMPARE(f->journal->getUploadInfo(QStringLiteral("big.bin"))._transferId, id);

        QVERIFY(f->journal->wipeErrorBlacklist() >= 0);
        f->server.clearRequests();
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(QStringLiteral("big.bin")), big);
        QCOMPARE(chunkSizesSent().size(), 0);
        QCOMPARE(requestsInUploads("MOVE").first().path, f->server.uploadsPrefix() + id + QStringLiteral("/.file"));
        QCOMPARE(f->journal->uploadInfoCount(), 0);
    }

    void uploadRecordsNamingNoTransferFolderTouchNothingOnTheServer()
    {
        f->writeRemote(QStringLiteral("keep.txt"), "kept");
        QVERIFY(f->sync());
        for (const QString &id : {QStringLiteral(".."), QStringLiteral("../../files/alice/keep.txt"), QString()}) {
            SyncJournalDb::UploadInfo info;
            info._file = QStringLiteral("gone-%1.bin").arg(qHash(id));
            info._transferId = id;
            info._chunkSize = 4096;
            info._size = 20000;
            info._valid = true;
            QVERIFY(f->journal->setUploadInfo(info._file, info));
        }
        f->server.clearRequests();
        QVERIFY(f->sync());
        QCOMPARE(f->requestCount("DELETE"), 0);
        QCOMPARE(f->remote().content(QStringLiteral("keep.txt")), QByteArray("kept"));
        QCOMPARE(f->journal->uploadInfoCount(), 0);
    }

    void aFileChangedWhileItGoesUpIsNotPutTogether()
    {
        takeServerCapabilities();
        useChunks(4096, 4096);
        f->writeLocal(QStringLiteral("big.bin"), pattern(20000));
        // The file changes once the first chunk reaches the server.
        bool changed = false;
        QObject context;
        connect(&f->server, &TestServer::requestReceived, &context, [this, &changed](const HttpRequest &request) {
            if (changed || request.method != "PUT" || !request.path.startsWith(f->server.uploadsPrefix()))
                return;
            changed = true;
            f->writeLocal(QStringLiteral("big.bin"), pattern(20000, 3));
        });
        QVERIFY(f->sync());
        QVERIFY(!f->remote().contains(QStringLiteral("big.bin")));
        QCOMPARE(f->completedItem(QStringLiteral("big.bin"))->_status, SyncFileItem::SoftError);
        QCOMPARE(requestsInUploads("MOVE").size(), 0);
        QCOMPARE(f->journal->uploadInfoCount(), 0);
        QVERIFY(f->engine->isAnotherSyncNeeded() != SyncEngine::NoFollowUpSync);
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(QStringLiteral("big.bin")), pattern(20000, 3));
    }

    void aServerVersionMadeWhileTheChunksGoIsNotOverwritten_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::newRow("the file changed on the server") << true;
        QTest::newRow("a file of that name made on the server") << false;
    }
    void aServerVersionMadeWhileTheChunksGoIsNotOverwritten()
    {
        QFETCH(bool, existing);
        takeServerCapabilities();
        useChunks(4096, 4096);
        if (existing) {
            f->writeRemote(QStringLiteral("big.bin"), pattern(20000));
            QVERIFY(f->sync());
        }
        const QByteArray local = pattern(20000, 2);
        const QByteArray server = pattern(15000, 3);
        f->writeLocal(QStringLiteral("big.bin"), local);
        // Another client writes the file once the first chunk reaches the server.
        bool written = false;
        QObject context;
        connect(&f->server, &TestServer::requestReceived, &context, [&](const HttpRequest &request) {
            if (written || request.method != "PUT" || !request.path.startsWith(f->server.uploadsPrefix()))
                return;
            written = true;
            f->writeRemote(QStringLiteral("big.bin"), server);
        });
        f->sync();
        QVERIFY(written);
        QCOMPARE(requestsInUploads("MOVE").size(), 1); // refused: not the version the run saw
        QCOMPARE(f->remote().content(QStringLiteral("big.bin")), server);
        QVERIFY(f->engine->isAnotherSyncNeeded() != SyncEngine::NoFollowUpSync);

        // The next run keeps both: the server's version under the name, the local one beside it.
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(QStringLiteral("big.bin")), server);
        QCOMPARE(f->localContent(QStringLiteral("big.bin")), server);
        const QStringList paths = f->localPaths();
        QCOMPARE(paths.size(), 2);
        const QString copy = paths.at(paths.at(0) == QLatin1String("big.bin") ? 1 : 0);
        QCOMPARE(f->localContent(copy), local);
        // The refused chunks are of no further use: they go from the server and the journal.
        QVERIFY(f->server.davBackend()->uploads().isEmpty());
        QCOMPARE(f->journal->uploadInfoCount(), 0);
    }

    void chunksGrowTowardTheTargetDuration()
    {
        takeServerCapabilities();
        SyncOptions options;
        options.setMinChunkSize(1024);
        options.setInitialChunkSize(4096);
        options.setMaxChunkSize(64 * 1024);
        options.setTargetChunkUploadDuration(std::chrono::hours(1));
        options.setParallelNetworkJobs(1);
        f->makeEngine(options);
        f->writeLocal(QStringLiteral("a.bin"), pattern(16384));
        f->writeLocal(QStringLiteral("b.bin"), pattern(200000));
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(QStringLiteral("a.bin")), pattern(16384));
        QCOMPARE(f->remote().content(QStringLiteral("b.bin")), pattern(200000));
        const QList<qint64> sizes = chunkSizesSent();
        // a.bin's first chunk has the initial size; the rate it showed lets the rest go in one.
        QCOMPARE(sizes.mid(0, 2), (QList<qint64>{4096, 12288}));
        // b.bin starts from what a.bin's chunks showed and grows up to the maximum.
        QVERIFY2(sizes.size() > 2 && sizes.at(2) > 4096, qPrintable(QString::number(sizes.value(2))));
        QVERIFY(*std::max_element(sizes.cbegin(), sizes.cend()) <= 64 * 1024);
        QCOMPARE(std::accumulate(sizes.cbegin() + 2, sizes.cend(), qint64(0)), qint64(200000));
    }

    void chunkUploadsKeepToTheRunsParallelJobs_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("jobs");
        QTest::newRow("more files than jobs") << 4 << 2;
        QTest::newRow("one file takes every place") << 1 << 3;
    }
    void chunkUploadsKeepToTheRunsParallelJobs()
    {
        // Every chunk's answer comes a moment late, so that the requests of the run overlap: the
        // server sees no more of them at once than the run's parallel jobs, and no fewer than two
        // where chunks can go side by side.
        QFETCH(int, files);
        QFETCH(int, jobs);
        takeServerCapabilities();
        SyncOptions options;
        options.setMinChunkSize(1024);
        options.setInitialChunkSize(4096);
        options.setMaxChunkSize(4096);
        options.setTargetChunkUploadDuration(std::chrono::milliseconds(0));
        options.setParallelNetworkJobs(jobs);
        f->makeEngine(options);
        for (int i = 0; i < files; ++i)
            f->writeLocal(QStringLiteral("big%1.bin").arg(i), pattern(3 * 4096, i));
        f->server.addFault(ServerFault::delayed(std::chrono::milliseconds(100)).onPrefix("PUT", f->server.uploadsPrefix()));
        f->server.clearRequests();
        QVERIFY(f->sync());
        for (int i = 0; i < files; ++i)
            QCOMPARE(f->remote().content(QStringLiteral("big%1.bin").arg(i)), pattern(3 * 4096, i));
        QCOMPARE(chunkSizesSent().size(), 3 * files);
        QVERIFY2(f->server.mostRequestsAtOnce() <= jobs, qPrintable(QString::number(f->server.mostRequestsAtOnce())));
        QVERIFY2(f->server.mostRequestsAtOnce() > 1, qPrintable(QString::number(f->server.mostRequestsAtOnce())));
    }

    void aChunkWaitingForAConnectionCountsFromItsSending()
    {
        // Seven chunks at once over the six connections to one server: one waits until a delayed
        // answer frees a connection. The duration the chunk size adapts to counts from the
        // moment a chunk goes out, so the one that waited took no longer than from that answer to
        // its own end. Counted from the moment it was handed over, every chunk would have taken
        // at least the delay.
        f->account->setTransferAccessManagerCount(1);
        f->writeLocal(QStringLiteral("big.bin"), pattern(7 * 4096));
        const QFileInfo info(f->localFile(QStringLiteral("big.bin")));
        ChunkedUpload::Parameters parameters;
        parameters.localFile = info.filePath();
        parameters.file = QStringLiteral("big.bin");
        parameters.destination = joinUrlPath(f->account->davUrl(), QStringLiteral("/big.bin"));
        parameters.size = info.size();
        parameters.modtime = info.lastModified().toSecsSinceEpoch();
        parameters.chunkSize = 4096;
        parameters.parallelChunks = 7;
        constexpr qint64 delayMs = 300;
        f->server.addFault(ServerFault::delayed(std::chrono::milliseconds(delayMs)).onPrefix("PUT", f->server.uploadsPrefix()).times(6));
        QElapsedTimer clock;
        qint64 firstChunkIn = -1;
        QObject context;
        connect(&f->server, &TestServer::requestReceived, &context, [&](const HttpRequest &request) {
            if (firstChunkIn < 0 && request.method == "PUT" && request.path.startsWith(f->server.uploadsPrefix()))
                firstChunkIn = clock.elapsed();
        });
        ChunkedUpload upload(f->account, nullptr, nullptr, parameters);
        QList<std::pair<qint64, qint64>> chunks; // duration, and when it was reported
        connect(&upload, &ChunkedUpload::chunkSent, &context, [&](qint64, std::chrono::milliseconds duration) {
            chunks.append({duration.count(), clock.elapsed()});
        });
        QSignalSpy finished(&upload, &ChunkedUpload::finished);
        clock.start();
        upload.start();
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.first().first().value<QNetworkReply *>()->error(), QNetworkReply::NoError);
        QCOMPARE(f->remote().content(QStringLiteral("big.bin")), pattern(7 * 4096));
        QCOMPARE(chunks.size(), 7);
        // No answer left the server before the delay had passed since the first chunk came in
        // (2 ms for the rounding of the two clocks).
        const qint64 firstAnswer = firstChunkIn + delayMs;
        QVERIFY2(std::any_of(chunks.cbegin(), chunks.cend(),
                             [&](const auto &chunk) { return chunk.first <= chunk.second - firstAnswer + 2; }),
                 qPrintable(QStringLiteral("first chunk in at %1 ms").arg(firstChunkIn)));
    }

    /// A new engine whose uploads start with chunks of 4 KiB, three at a time, that grow at once.
    void useGrowingChunks()
    {
        SyncOptions options;
        options.setMinChunkSize(1024);
        options.setInitialChunkSize(4096);
        options.setMaxChunkSize(1024 * 1024);
        options.setTargetChunkUploadDuration(std::chrono::hours(1));
        options.setParallelNetworkJobs(3);
        f->makeEngine(options);
    }

    void grownChunksShareTheRestAmongTheChunksInFlight()
    {
        takeServerCapabilities();
        useGrowingChunks();
        const QByteArray big = pattern(100000);
        f->writeLocal(QStringLiteral("big.bin"), big);
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(QStringLiteral("big.bin")), big);
        // The three chunks that went first keep their size; the rest, however fast, is spread
        // over the three that go at a time instead of one big chunk that the others wait for.
        QCOMPARE(largestFirst(chunkSizesSent()), (QList<qint64>{29238, 29238, 29236, 4096, 4096, 4096}));
        QCOMPARE(requestsInUploads("MOVE").first().header("OC-Total-Length"), QByteArray("100000"));
        QCOMPARE(f->journal->uploadInfoCount(), 0);
    }

    void anInterruptedUploadOfGrownChunksGoesOnAfterARestart()
    {
        takeServerCapabilities();
        useGrowingChunks();
        const QByteArray big = pattern(100000);
        f->writeLocal(QStringLiteral("big.bin"), big);
        // The fifth chunk, one of the grown ones, is refused once: the upload stops there.
        QObject context;
        connect(&f->server, &TestServer::requestReceived, &context, [this](const HttpRequest &request) {
            if (request.method == "MKCOL" && request.path.startsWith(f->server.uploadsPrefix()))
                f->server.addFault(ServerFault::status(500).on("PUT", request.path + QStringLiteral("/00005")).times(1));
        });
        QVERIFY(!f->sync());
        QVERIFY(!f->remote().contains(QStringLiteral("big.bin")));
        const SyncJournalDb::UploadInfo info = f->journal->getUploadInfo(QStringLiteral("big.bin"));
        QVERIFY(info._valid);
        QCOMPARE(info._chunkSize, qint64(4096));
        QCOMPARE(info._firstChunks, 3);
        QCOMPARE(info._laterChunkSize, qint64(29238));
        const int onServer = int(f->server.davBackend()->chunks(info._transferId).size());
        QVERIFY(onServer >= 3 && onServer < 6);

        // Started again: the chunks are found where the record says they are; only the missing
        // ones go, each with the size of its place.
        f->server.clearRequests();
        QVERIFY(f->journal->wipeErrorBlacklist() >= 0);
        useGrowingChunks();
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(QStringLiteral("big.bin")), big);
        QCOMPARE(requestsInUploads("MKCOL").size(), 0);
        const auto puts = requestsInUploads("PUT");
        QCOMPARE(puts.size(), 6 - onServer);
        for (const auto &put : puts) {
            QVERIFY2(!put.path.endsWith(QLatin1String("/00001")), qPrintable(put.path));
            QCOMPARE(put.bodySize(), put.path.endsWith(QLatin1String("/00006")) ? qint64(29236) : qint64(29238));
        }
        QCOMPARE(f->journal->uploadInfoCount(), 0);
    }

    void aBrokenDownloadGoesOnWhereItStopped_data()
    {
        QTest::addColumn<bool>("serverChanged");
        QTest::newRow("same version: only the rest comes") << false;
        QTest::newRow("new version: it comes whole") << true;
    }
    void aBrokenDownloadGoesOnWhereItStopped()
    {
        QFETCH(bool, serverChanged);
        const QString path = f->server.davPrefix() + QStringLiteral("big.bin");
        const QByteArray big = pattern(3 * 1024 * 1024);
        f->writeRemote(QStringLiteral("big.bin"), big);
        f->server.setChecksum(QStringLiteral("big.bin"), DavChecksum::of("SHA1", big));
        f->server.addFault(ServerFault::dropReply(2 * 1024 * 1024).on("GET", path).times(1));
        QVERIFY(!f->sync());
        QVERIFY(!QFileInfo::exists(f->localFile(QStringLiteral("big.bin"))));
        QCOMPARE(f->journal->downloadInfoCount(), 1);
        const QStringList partial = f->localPaths();
        QCOMPARE(partial.size(), 1); // the kept part, hidden from the sync
        QCOMPARE(QFileInfo(f->localFile(partial.first())).size(), 2 * 1024 * 1024);

        QByteArray expected = big;
        if (serverChanged) {
            expected = pattern(3 * 1024 * 1024, 5);
            f->writeRemote(QStringLiteral("big.bin"), expected);
        }
        // The program starts again: a new engine on the same journal.
        f->makeEngine(SyncOptions());
        f->server.clearRequests();
        QVERIFY(f->sync());
        QCOMPARE(f->localContent(QStringLiteral("big.bin")), expected);
        QCOMPARE(f->localPaths(), QStringList{QStringLiteral("big.bin")});
        QCOMPARE(f->journal->downloadInfoCount(), 0);
        const auto gets = f->server.requests("GET", path);
        QCOMPARE(gets.size(), 1);
        QCOMPARE(gets.first().header("Range"), serverChanged ? QByteArray() : QByteArray("bytes=2097152-"));
    }

    void aRangeAnsweredWithAnotherPartBringsTheFileWhole()
    {
        // A server (or a proxy before it) that answers the range asked for with another part of
        // the file: appended to the kept bytes, that part would make a file of neither version.
        const QString path = f->server.davPrefix() + QStringLiteral("big.bin");
        const QByteArray big = pattern(3 * 1024 * 1024);
        f->writeRemote(QStringLiteral("big.bin"), big);
        f->server.addFault(ServerFault::dropReply(2 * 1024 * 1024).on("GET", path).times(1));
        QVERIFY(!f->sync());
        QCOMPARE(f->journal->downloadInfoCount(), 1);

        // The whole file, said to be so, for the one ranged request; then the server as it is.
        TestServer *server = &f->server;
        const QByteArray whole = "bytes 0-" + QByteArray::number(big.size() - 1) + '/' + QByteArray::number(big.size());
        server->setRoute("GET", path, [server, path, big, whole](const HttpRequest &) {
            QMetaObject::invokeMethod(server, [server, path] { server->removeRoute("GET", path); }, Qt::QueuedConnection);
            HttpResponse answer = HttpResponse::text(206, big, "application/octet-stream");
            answer.setHeader("Content-Range", whole);
            return answer;
        });
        f->makeEngine(SyncOptions());
        f->server.clearRequests();
        QVERIFY(f->sync());
        QCOMPARE(f->localContent(QStringLiteral("big.bin")), big);
        QCOMPARE(f->localPaths(), QStringList{QStringLiteral("big.bin")});
        QCOMPARE(f->journal->downloadInfoCount(), 0);
        const auto gets = f->server.requests("GET", path);
        QCOMPARE(gets.size(), 2);
        QCOMPARE(gets.at(0).header("Range"), QByteArray("bytes=2097152-"));
        QCOMPARE(gets.at(1).header("Range"), QByteArray());
    }

    void smallDownloadsKeepToTheParallelNumber_data()
    {
        QTest::addColumn<int>("managers");
        QTest::newRow("spread over three managers") << 3;
        QTest::newRow("one manager, which queues the rest") << 1;
    }
    void smallDownloadsKeepToTheParallelNumber()
    {
        // The server never answers: what reaches it is what runs at once.
        QFETCH(int, managers);
        f->account->setTransferAccessManagerCount(managers);
        for (int i = 0; i < 20; ++i)
            f->writeRemote(QStringLiteral("small%1.txt").arg(i), "small");
        f->server.addFault(ServerFault::hang().onPrefix("GET", f->server.davPrefix()));
        QSignalSpy finished(f->engine.get(), &SyncEngine::finished);
        f->engine->startSync();
        const auto gets = [this] {
            int count = 0;
            for (const auto &request : f->server.requests())
                count += request.method == "GET" ? 1 : 0;
            return count;
        };
        QTRY_COMPARE(gets(), 6);
        QTest::qWait(200); // time for any further request to arrive
        QCOMPARE(gets(), 6);
        f->engine->abort();
        QVERIFY(finished.wait());
    }

    void downloadsUnderALimitShareIt()
    {
        const QByteArray first = pattern(2 * 1024 * 1024);
        const QByteArray second = pattern(2 * 1024 * 1024, 5);
        f->writeRemote(QStringLiteral("a.bin"), first);
        f->writeRemote(QStringLiteral("b.bin"), second);
        f->engine->setNetworkLimits(0, 200000);
        QSignalSpy finished(f->engine.get(), &SyncEngine::finished);
        f->engine->startSync();
        const auto received = [this] {
            QList<qint64> sizes;
            for (const QString &path : f->localPaths())
                sizes.append(QFileInfo(f->localFile(path)).size());
            std::sort(sizes.begin(), sizes.end());
            return sizes;
        };
        // Once a quarter of the whole has come, neither file is left without its share.
        QVERIFY(QTest::qWaitFor([&] {
            const auto sizes = received();
            return sizes.size() == 2 && sizes.first() + sizes.last() >= first.size() / 2;
        }, 30000));
        QVERIFY2(received().first() >= first.size() / 8, qPrintable(QString::number(received().first())));
        f->engine->abort();
        QVERIFY(finished.wait());
    }

    void aDownloadCutOffByAKillGoesOnAfterARestart()
    {
        const QByteArray big = pattern(3 * 1024 * 1024);
        const QByteArray small = pattern(512 * 1024, 3);
        f->writeRemote(QStringLiteral("big.bin"), big);
        f->writeRemote(QStringLiteral("small.bin"), small);
        // Slow enough that the program is killed part-way through both files.
        f->engine->setNetworkLimits(0, 100000);
        f->engine->startSync();
        const auto partials = [this] {
            QStringList found;
            for (const QString &path : f->localPaths()) {
                if (QFileInfo(f->localFile(path)).size() > 0)
                    found.append(path);
            }
            return found;
        };
        QTRY_COMPARE_WITH_TIMEOUT(partials().size(), 2, 20000);

        // What a killed program leaves: the temporary files as they are and the journal as
        // committed (seen through a connection of its own). The big file's download is
        // recorded; the small one's is not worth a journal write.
        const QString bigPartial = partials().filter(QStringLiteral("big.bin")).value(0);
        QVERIFY(!bigPartial.isEmpty());
        const QByteArray kept = f->localContent(bigPartial);
        QVERIFY(kept.size() > 0 && kept.size() < big.size());
        QList<SyncJournalDb::DownloadInfo> committed;
        {
            SyncJournalDb onDisk(f->journal->databaseFilePath());
            committed = onDisk.downloadInfos();
            onDisk.close();
        }
        QCOMPARE(committed.size(), 1);
        QCOMPARE(committed.first()._file, QStringLiteral("big.bin"));
        QCOMPARE(committed.first()._tmpfile, bigPartial);

        // An ending the program goes through would tidy up; a kill does not, so its state is
        // put back after it.
        f->engine.reset();
        f->writeLocal(bigPartial, kept);
        QVERIFY(f->journal->setDownloadInfo(committed.first()._file, committed.first()));

        f->makeEngine(SyncOptions());
        f->server.clearRequests();
        QVERIFY(f->sync());
        QCOMPARE(f->localContent(QStringLiteral("big.bin")), big);
        QCOMPARE(f->localContent(QStringLiteral("small.bin")), small);
        QCOMPARE(f->localPaths(), (QStringList{QStringLiteral("big.bin"), QStringLiteral("small.bin")}));
        QCOMPARE(f->journal->downloadInfoCount(), 0);
        const auto gets = f->server.requests("GET", f->server.davPrefix() + QStringLiteral("big.bin"));
        QCOMPARE(gets.size(), 1);
        QCOMPARE(gets.first().header("Range"), "bytes=" + QByteArray::number(kept.size()) + '-');
    }

    void aDownloadStoppedEarlyGoesOnAsAfterAKill()
    {
        // Big enough that a kill would leave its part to go on with, whatever came of it.
        const QByteArray big = pattern(3 * 1024 * 1024);
        f->writeRemote(QStringLiteral("big.bin"), big);
        f->engine->setNetworkLimits(0, 100000);
        const auto partialSize = [this]() -> qint64 {
            for (const QString &path : f->localPaths()) {
                if (DiscoveryPhase::isTemporaryFileName(QFileInfo(path).fileName()))
                    return QFileInfo(f->localFile(path)).size();
            }
            return -1;
        };
        // Stopped (paused, or the program quit) after little of it came, more often than a
        // download may break off: each stop keeps the part, and the next run goes on from it.
        qint64 kept = 0;
        for (int stop = 0; stop <= 3; ++stop) {
            f->server.clearRequests();
            QSignalSpy finished(f->engine.get(), &SyncEngine::finished);
            f->engine->startSync();
            QTRY_VERIFY_WITH_TIMEOUT(partialSize() > kept, 20000);
            f->engine->abort();
            QVERIFY(finished.wait());
            const auto gets = f->server.requests("GET", f->server.davPrefix() + QStringLiteral("big.bin"));
            QCOMPARE(gets.size(), 1);
            QCOMPARE(gets.first().header("Range"), kept > 0 ? "bytes=" + QByteArray::number(kept) + '-' : QByteArray());
            const qint64 now = partialSize();
            QVERIFY2(now > kept, qPrintable(QString::number(now)));
            QVERIFY2(stop > 0 || now < 1024 * 1024, qPrintable(QString::number(now)));
            QCOMPARE(f->journal->downloadInfoCount(), 1);
            kept = now;
        }

        f->engine->setNetworkLimits(0, 0);
        f->server.clearRequests();
        QVERIFY(f->sync());
        QCOMPARE(f->localContent(QStringLiteral("big.bin")), big);
        QCOMPARE(f->localPaths(), QStringList{QStringLiteral("big.bin")});
        QCOMPARE(f->journal->downloadInfoCount(), 0);
        const auto gets = f->server.requests("GET", f->server.davPrefix() + QStringLiteral("big.bin"));
        QCOMPARE(gets.size(), 1);
        QCOMPARE(gets.first().header("Range"), "bytes=" + QByteArray::number(kept) + '-');
    }

    void aDownloadPutInPlaceWhileTheNextStarts_data()
    {
        QTest::addColumn<bool>("abortOnNext");
        QTest::newRow("the run waits for it") << false;
        QTest::newRow("aborted meanwhile: no partial file") << true;
    }
    void aDownloadPutInPlaceWhileTheNextStarts()
    {
        // One transfer at a time: the next item starts as soon as a.txt's answer is in, before
        // a.txt is put in place. The next one (b.txt, waiting after an earlier failure) is done
        // at once, and may abort the run right there.
        QFETCH(bool, abortOnNext);
        SyncOptions options;
        options.setParallelNetworkJobs(1);
        f->makeEngine(options);
        f->writeRemote(QStringLiteral("a.txt"), "first");
        f->writeRemote(QStringLiteral("b.txt"), "refused");
        f->server.setRoute("GET", f->server.davPrefix() + QStringLiteral("b.txt"), HttpResponse::text(403, "Forbidden"));
        QVERIFY(!f->sync());
        QCOMPARE(f->localContent(QStringLiteral("a.txt")), QByteArray("first"));

        f->writeRemote(QStringLiteral("a.txt"), "second");
        QStringList order;
        connect(f->engine.get(), &SyncEngine::itemCompleted, this, [&](const SyncFileItemPtr &item) {
            order.append(item->_file);
            if (item->_file == QLatin1String("b.txt") && abortOnNext)
                f->engine->abort();
        });
        connect(f->engine.get(), &SyncEngine::finished, this, [&] { order.append(QStringLiteral("finished")); });
        QCOMPARE(f->sync(), !abortOnNext); // an item waiting after a failure fails no run
        if (abortOnNext) {
            // Either version of a.txt, whole, and nothing else: the temporary file is gone.
            QVERIFY(f->localContent(QStringLiteral("a.txt")) == "first" || f->localContent(QStringLiteral("a.txt")) == "second");
            QCOMPARE(f->localPaths(), QStringList{QStringLiteral("a.txt")});
        } else {
            QCOMPARE(order, (QStringList{QStringLiteral("b.txt"), QStringLiteral("a.txt"), QStringLiteral("finished")}));
            QCOMPARE(f->localContent(QStringLiteral("a.txt")), QByteArray("second"));
            QCOMPARE(f->completedItem(QStringLiteral("b.txt"))->_status, SyncFileItem::BlacklistedError);
        }
        disconnect(f->engine.get(), nullptr, this, nullptr);
        f->server.removeRoute("GET", f->server.davPrefix() + QStringLiteral("b.txt"));
        QCOMPARE(f->journal->wipeErrorBlacklist(), 1);
        QVERIFY(f->sync());
        QCOMPARE(f->localContent(QStringLiteral("a.txt")), QByteArray("second"));
        QCOMPARE(f->localContent(QStringLiteral("b.txt")), QByteArray("refused"));
    }

    void aDownloadCutOffSaysSoNotTheStatusItBeganWith()
    {
        f->writeRemote(QStringLiteral("cut.bin"), pattern(64 * 1024));
        f->server.addFault(ServerFault::dropReply(100).on("GET", f->server.davPrefix() + QStringLiteral("cut.bin")));
        QVERIFY(!f->sync());
        const auto item = f->completedItem(QStringLiteral("cut.bin"));
        QVERIFY(item);
        QVERIFY(item->hasErrorStatus());
        // The answer began with "200 OK"; the connection closing part-way is the reason, in
        // words the user understands, the same through either network layer.
        QCOMPARE(item->_errorString, QStringLiteral("The connection closed before the whole file arrived."));
        QVERIFY(!QFileInfo::exists(f->localFile(QStringLiteral("cut.bin"))));
    }

    void aDownloadTheDiskCannotHoldSaysWhy()
    {
        const QByteArray big = pattern(3 * 1024 * 1024);
        f->writeRemote(QStringLiteral("big.bin"), big);
        // A file size limit stands in for a disk that fills up part-way: the system takes
        // part of a write and refuses the rest.
        rlimit before{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &before), 0);
        rlimit limited = before;
        limited.rlim_cur = 1024 * 1024 + 1000; // not at a boundary of what the server sends in one piece
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        const bool synced = f->sync();
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &before), 0);
        std::signal(SIGXFSZ, previousHandler);

        QVERIFY(!synced);
        const auto item = f->completedItem(QStringLiteral("big.bin"));
        QVERIFY(item);
        QVERIFY2(item->_errorString.contains(QString::fromLocal8Bit(std::strerror(EFBIG))), qPrintable(item->_errorString));
        QCOMPARE(f->localPaths(), QStringList());

        // With room again the file comes whole.
        (void)f->journal->wipeErrorBlacklist();
        QVERIFY(f->sync());
        QCOMPARE(f->localContent(QStringLiteral("big.bin")), big);
    }

    void aKeptPartOfAFileNoLongerWantedIsRemoved()
    {
        const QByteArray big = pattern(2 * 1024 * 1024);
        f->writeRemote(QStringLiteral("big.bin"), big);
        f->server.addFault(ServerFault::dropReply(1536 * 1024).on("GET", f->server.davPrefix() + QStringLiteral("big.bin")));
        QVERIFY(!f->sync());
        QCOMPARE(f->journal->downloadInfoCount(), 1);

        f->server.clearFaults();
        QVERIFY(f->remote().remove(QStringLiteral("big.bin")));
        QVERIFY(f->sync());
        QCOMPARE(f->journal->downloadInfoCount(), 0);
        QCOMPARE(f->localPaths(), QStringList());
    }

    void aStaleDownloadRecordRemovesOnlyAPartBesideItsFile()
    {
        // Records of downloads this run does not make: only the part beside its file is ours.
        // The one outside the folder has a name of this fixture's own beside its folder.
        const QString outsideName = QStringLiteral(".~sync-%1.1.part").arg(QFileInfo(f->localDir.path()).fileName());
        const struct {
            QString file;
            QString part;
            bool removed;
        } records[] = {
            {QStringLiteral("gone.txt"), QStringLiteral(".~sync-gone.txt.1.part"), true},
            {QStringLiteral("away.txt"), QStringLiteral("sub/.~sync-away.txt.2.part"), false}, // not beside its file
            {QStringLiteral("out.txt"), QStringLiteral("../") + outsideName, false}, // outside the folder
        };
        for (const auto &record : records) {
            SyncJournalDb::DownloadInfo info;
            info._file = record.file;
            info._tmpfile = record.part;
            info._etag = "etag";
            info._valid = true;
            QVERIFY(f->journal->setDownloadInfo(info._file, info));
        }
        f->writeLocal(QStringLiteral(".~sync-gone.txt.1.part"), "part");
        f->writeLocal(QStringLiteral("sub/.~sync-away.txt.2.part"), "kept");
        const QString outside = f->localPath() + records[2].part;
        QFile file(outside);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("kept") == 4);
        file.close();
        const auto removeOutside = qScopeGuard([&outside] { QFile::remove(outside); });

        QVERIFY(f->sync());
        QCOMPARE(f->journal->downloadInfoCount(), 0);
        for (const auto &record : records)
            QVERIFY2(QFile::exists(f->localPath() + record.part) == !record.removed, qPrintable(record.part));
    }

    void bandwidthFixedLimits()
    {
        BandwidthManager manager;
        QSignalSpy upQuota(&manager, &BandwidthManager::uploadQuotaAvailable);
        manager.setLimits(10000, 0);
        // A tenth of the rate per tick; downloads have no limit.
        QCOMPARE(manager.takeUpload(5000), 1000);
        QCOMPARE(manager.takeUpload(5000), 0);
        QCOMPARE(manager.takeDownload(5000), 5000);
        QVERIFY(upQuota.wait());
        QCOMPARE(manager.takeUpload(300), 300);
        QCOMPARE(manager.takeUpload(5000), 700);

        // A lifted limit lets waiting transfers go on at once.
        upQuota.clear();
        manager.setLimits(0, 0);
        QCOMPARE(upQuota.size(), 1);
        QCOMPARE(manager.takeUpload(5000), 5000);
    }

    void bandwidthAutomaticLimit()
    {
        BandwidthManager manager;
        QSignalSpy downQuota(&manager, &BandwidthManager::downloadQuotaAvailable);
        manager.setLimits(0, -1);
        // First it measures, without a limit ...
        QCOMPARE(manager.takeDownload(400000), 400000);
        QCOMPARE(manager.automaticDownloadRate(), 0);
        // ... then holds three quarters of what it saw.
        QTRY_VERIFY_WITH_TIMEOUT(manager.automaticDownloadRate() > 0, 5000);
        QVERIFY(manager.automaticDownloadRate() <= 300000);
        QVERIFY(manager.automaticDownloadRate() >= 1024);
        QVERIFY(downQuota.wait());
        QVERIFY(manager.takeDownload(1000000) <= manager.automaticDownloadRate() / 10);
    }

    void aLimitHoldsRunningTransfersBackUntilLifted_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<int>("files");
        QTest::newRow("download") << false << 1;
        QTest::newRow("upload") << true << 1;
        // Several files go over several network access managers at once: the limit holds for
        // all of them together.
        QTest::newRow("downloads") << false << 4;
        QTest::newRow("uploads") << true << 4;
    }
    void aLimitHoldsRunningTransfersBackUntilLifted()
    {
        QFETCH(bool, upload);
        QFETCH(int, files);
        takeServerCapabilities();
        const QByteArray big = pattern(files == 1 ? 2 * 1024 * 1024 : 512 * 1024);
        const auto name = [](int i) { return QStringLiteral("big%1.bin").arg(i); };
        for (int i = 0; i < files; ++i) {
            if (upload)
                f->writeLocal(name(i), big);
            else
                f->writeRemote(name(i), big);
        }
        const qint64 total = big.size() * files;
        // At 20 kB/s the files would take more than a minute and a half.
        f->engine->setNetworkLimits(upload ? 20000 : 0, upload ? 0 : 20000);
        QSignalSpy finished(f->engine.get(), &SyncEngine::finished);
        f->engine->startSync();
        QTRY_VERIFY_WITH_TIMEOUT(f->engine->progressInfo()->completedSize() > 0, 10000);
        QTest::qWait(500);
        QVERIFY(finished.isEmpty());
        QVERIFY2(f->engine->progressInfo()->completedSize() < total / 4,
                 qPrintable(QString::number(f->engine->progressInfo()->completedSize())));

        f->engine->setNetworkLimits(0, 0);
        QVERIFY(finished.wait(20000));
        QVERIFY(finished.first().first().toBool());
        for (int i = 0; i < files; ++i)
            QCOMPARE(upload ? f->remote().content(name(i)) : f->localContent(name(i)), big);
    }
};

VYN_TEST_CLASS(TestTransfers)
#include "testtransfers.moc"
