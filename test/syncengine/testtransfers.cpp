#include "davchecksum.h"
#include "libsync/checksums.h"
#include "serverfault.h"
#include "syncfixture.h"
#include "testregistry.h"

#include <QJsonObject>

using namespace Vyn;
using namespace Vyn::Test;

/**
 * Checksums of transfers: the type the server asks for, sent with uploads and kept in the
 * journal; downloads checked against the server's checksum, a corrupted one never put in place.
 */
class TestTransfers : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncFixture> f;

    /// The account takes what the test server announces, as the connection check would.
    void takeServerCapabilities() { f->account->setCapabilities(f->server.capabilities().toVariantMap()); }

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
        f->journal->wipeErrorBlacklist();
        QVERIFY(f->sync());
        QCOMPARE(f->localContent(QStringLiteral("good.txt")), QByteArray("corrupted"));
    }
};

VYN_TEST_CLASS(TestTransfers)
#include "testtransfers.moc"
