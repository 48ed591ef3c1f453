#include "multistatus.h"
#include "syncfixture.h"
#include "testregistry.h"

#include <fcntl.h>
#include <sys/stat.h>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

struct timespec modificationTime(const QString &path)
{
    struct stat status {};
    ::lstat(QFile::encodeName(path).constData(), &status);
    return status.st_mtim;
}

bool setModificationTime(const QString &path, struct timespec time)
{
    const struct timespec times[2] = {{0, UTIME_OMIT}, time};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

quint64 inode(const QString &path)
{
    struct stat status {};
    ::lstat(QFile::encodeName(path).constData(), &status);
    return status.st_ino;
}

/// Overwrites the file in place with content of the same size, keeping its second of
/// modification: only the nanoseconds tell the edit.
bool editWithinTheSameSecond(const QString &path, const QByteArray &content)
{
    struct timespec time = modificationTime(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || file.size() != content.size() || file.write(content) != content.size())
        return false;
    file.close();
    time.tv_nsec = (time.tv_nsec + 123456789) % 1000000000;
    return setModificationTime(path, time);
}

} // namespace

/**
 * What counts as a local change: size, the modification time to the nanosecond and the inode,
 * also for edits made while the file is transferred, and content checksums where the server
 * gives them.
 */
class TestChangeDetection : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncFixture> f;

    [[nodiscard]] SyncJournalFileRecord record(const QString &path) const
    {
        SyncJournalFileRecord rec;
        if (!f->journal->getFileRecord(path, &rec))
            qWarning() << "Could not read the record of" << path;
        return rec;
    }

private Q_SLOTS:
    void init() { f = std::make_unique<SyncFixture>(); }
    void cleanup() { f.reset(); }

    void sameSizeEditWithinTheSameSecondIsUploaded_data()
    {
        QTest::addColumn<bool>("replaced");
        QTest::newRow("edited in place") << false;
        QTest::newRow("replaced by another file of the same size and time") << true;
    }

    void sameSizeEditWithinTheSameSecondIsUploaded()
    {
        QFETCH(bool, replaced);
        const QString path = f->localFile(QStringLiteral("doc.txt"));
        f->writeLocal(QStringLiteral("doc.txt"), "version 1");
        QVERIFY(f->sync());
        QCOMPARE(record(QStringLiteral("doc.txt"))._modtimeNsec, qint64(modificationTime(path).tv_nsec));

        if (replaced) {
            // Another file takes the name with the very same size and time: only the inode differs.
            const QString other = f->localFile(QStringLiteral("other.tmp"));
            QFile file(other);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("version 2");
            file.close();
            QVERIFY(setModificationTime(other, modificationTime(path)));
            const quint64 before = inode(path);
            QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) == 0);
            QVERIFY(inode(path) != before);
        } else {
            QVERIFY(editWithinTheSameSecond(path, "version 2"));
        }
        QCOMPARE(qint64(modificationTime(path).tv_sec), record(QStringLiteral("doc.txt"))._modtime);

        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(QStringLiteral("doc.txt")), QByteArray("version 2"));
        QCOMPARE(f->completedItem(QStringLiteral("doc.txt"))->_direction, SyncFileItem::Up);
    }

    void editsOnBothSidesWithinOneSecond_data()
    {
        QTest::addColumn<QByteArray>("localEdit");
        QTest::newRow("different content") << QByteArray("local edit");
        QTest::newRow("the same content") << QByteArray("same edit!");
    }

    void editsOnBothSidesWithinOneSecond()
    {
        QFETCH(QByteArray, localEdit);
        const QString path = f->localFile(QStringLiteral("doc.txt"));
        f->writeLocal(QStringLiteral("doc.txt"), "the base!!");
        QVERIFY(f->sync());

        // Both sides change the file to the same size, in the same second.
        QVERIFY(editWithinTheSameSecond(path, localEdit));
        const struct timespec localTime = modificationTime(path);
        f->remote().addFile(QStringLiteral("doc.txt"), "same edit!", QDateTime::fromSecsSinceEpoch(localTime.tv_sec));

        QVERIFY(f->sync());
        QCOMPARE(f->localContent(QStringLiteral("doc.txt")), QByteArray("same edit!"));
        const QStringList copies = QDir(f->localPath()).entryList({QStringLiteral("doc (conflicted copy *).txt")});
        if (localEdit == "same edit!") {
            // Nothing differs: no conflict copy.
            QVERIFY2(copies.isEmpty(), qPrintable(copies.join(u' ')));
            QCOMPARE(f->completedItem(QStringLiteral("doc.txt"))->_status, SyncFileItem::Success);
        } else {
            // Never taken for the same content: the local edit is kept beside the server's.
            QCOMPARE(copies.size(), 1);
            QCOMPARE(f->localContent(copies.first()), localEdit);
            QCOMPARE(f->completedItem(QStringLiteral("doc.txt"))->_status, SyncFileItem::Success);
            QCOMPARE(f->conflictCopiesReported(), copies);
            // The copy is a new local file; the engine asks for the run that uploads it.
            QCOMPARE(f->engine->isAnotherSyncNeeded(), SyncEngine::ImmediateFollowUp);
            QVERIFY(f->sync());
            QCOMPARE(f->remote().content(copies.first()), localEdit);
        }
    }

    void fileChangedDuringItsUploadIsUploadedAgain()
    {
        const QString path = f->localFile(QStringLiteral("doc.txt"));
        f->writeLocal(QStringLiteral("doc.txt"), "version 1");
        QVERIFY(f->sync());
        f->writeLocal(QStringLiteral("doc.txt"), "version 2");

        // The whole body has been read and sent when the server gets the request; the file is
        // changed then, before the answer, to the same size within the same second.
        bool edited = false;
        QObject::connect(&f->server, &TestServer::requestReceived, f->engine.get(), [&](const HttpRequest &request) {
            if (request.method == "PUT" && !edited)
                edited = editWithinTheSameSecond(path, "version 3");
        });
        QVERIFY(f->sync());
        QVERIFY(edited);
        QCOMPARE(f->remote().content(QStringLiteral("doc.txt")), QByteArray("version 2"));
        QCOMPARE(f->engine->isAnotherSyncNeeded(), SyncEngine::ImmediateFollowUp);
        // The record holds what was uploaded, not the file as it is now.
        QVERIFY(record(QStringLiteral("doc.txt"))._modtimeNsec != qint64(modificationTime(path).tv_nsec));

        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(QStringLiteral("doc.txt")), QByteArray("version 3"));
        QCOMPARE(f->localContent(QStringLiteral("doc.txt")), QByteArray("version 3"));
        QCOMPARE(f->engine->isAnotherSyncNeeded(), SyncEngine::NoFollowUpSync);
    }

    void fileChangedDuringItsDownloadIsKept()
    {
        const QString path = f->localFile(QStringLiteral("doc.txt"));
        f->writeLocal(QStringLiteral("doc.txt"), "version 1");
        QVERIFY(f->sync());
        f->writeRemote(QStringLiteral("doc.txt"), "server v2");

        // While the server's version is on its way, the local file is edited in place.
        bool edited = false;
        QObject::connect(&f->server, &TestServer::requestReceived, f->engine.get(), [&](const HttpRequest &request) {
            if (request.method == "GET" && !edited)
                edited = editWithinTheSameSecond(path, "local v2!");
        });
        f->sync();
        QVERIFY(edited);
        QCOMPARE(f->completedItem(QStringLiteral("doc.txt"))->_status, SyncFileItem::SoftError);
        QCOMPARE(f->localContent(QStringLiteral("doc.txt")), QByteArray("local v2!"));
        QCOMPARE(f->engine->isAnotherSyncNeeded(), SyncEngine::ImmediateFollowUp);

        // The follow-up finds both sides changed and keeps both.
        QVERIFY(f->sync());
        QCOMPARE(f->localContent(QStringLiteral("doc.txt")), QByteArray("server v2"));
        const QStringList copies = QDir(f->localPath()).entryList({QStringLiteral("doc (conflicted copy *).txt")});
        QCOMPARE(copies.size(), 1);
        QCOMPARE(f->localContent(copies.first()), QByteArray("local v2!"));
    }

    void fileMadeWhileTheServersNewOneComesIsKept()
    {
        f->writeRemote(QStringLiteral("new.txt"), "server's");
        // While the server's file is on its way, the user makes one of the same name.
        bool made = false;
        QObject::connect(&f->server, &TestServer::requestReceived, f->engine.get(), [&](const HttpRequest &request) {
            if (request.method == "GET" && !made)
                made = writeFile(f->localFile(QStringLiteral("new.txt")), "the user's");
        });
        f->sync();
        QVERIFY(made);
        QCOMPARE(f->completedItem(QStringLiteral("new.txt"))->_status, SyncFileItem::SoftError);
        QCOMPARE(f->localPaths(), QStringList{QStringLiteral("new.txt")}); // no temporary file left
        QCOMPARE(f->localContent(QStringLiteral("new.txt")), QByteArray("the user's"));
        QCOMPARE(f->engine->isAnotherSyncNeeded(), SyncEngine::ImmediateFollowUp);

        // The follow-up finds a file on both sides and keeps both.
        QVERIFY(f->sync());
        QCOMPARE(f->localContent(QStringLiteral("new.txt")), QByteArray("server's"));
        const QStringList copies = QDir(f->localPath()).entryList({QStringLiteral("new (conflicted copy *).txt")});
        QCOMPARE(copies.size(), 1);
        QCOMPARE(f->localContent(copies.first()), QByteArray("the user's"));
    }

    void recordsOfOlderVersionsCompareBySeconds()
    {
        const QString path = f->localFile(QStringLiteral("doc.txt"));
        f->writeLocal(QStringLiteral("doc.txt"), "version 1");
        QVERIFY(f->sync());
        // A record written by an older version: whole seconds only.
        SyncJournalFileRecord old = record(QStringLiteral("doc.txt"));
        old._modtimeNsec = -1;
        QVERIFY(f->journal->setFileRecord(old));
        struct timespec time = modificationTime(path);
        time.tv_nsec = 5000;
        QVERIFY(setModificationTime(path, time));

        // Nothing to upload: the seconds agree. The record learns the nanoseconds.
        f->server.clearRequests();
        QVERIFY(f->sync());
        QVERIFY(f->server.requests("PUT", f->server.davPrefix() + QStringLiteral("doc.txt")).isEmpty());
        QCOMPARE(record(QStringLiteral("doc.txt"))._modtimeNsec, qint64(5000));

        // From now on an edit within the same second shows.
        QVERIFY(editWithinTheSameSecond(path, "version 2"));
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(QStringLiteral("doc.txt")), QByteArray("version 2"));
    }

    void differingServerChecksumIsAChange()
    {
        const QString oc = QString::fromLatin1(MultiStatus::ocNs);
        f->writeRemote(QStringLiteral("doc.txt"), "content");
        f->remote().setProperty(QStringLiteral("doc.txt"), oc, QStringLiteral("checksums"), QStringLiteral("SHA1:1111 MD5:aaaa"));
        QVERIFY(f->sync());
        QCOMPARE(record(QStringLiteral("doc.txt"))._checksumHeader, QByteArray("SHA1:1111 MD5:aaaa"));

        // The same ETag, but the server says the content is another: read it again.
        f->remote().setProperty(QStringLiteral("doc.txt"), oc, QStringLiteral("checksums"), QStringLiteral("SHA1:2222"));
        f->server.clearRequests();
        QVERIFY(f->sync());
        QCOMPARE(f->server.requests("GET", f->server.davPrefix() + QStringLiteral("doc.txt")).size(), 1);
        QCOMPARE(record(QStringLiteral("doc.txt"))._checksumHeader, QByteArray("SHA1:2222"));

        // A checksum of another type, or none, tells nothing.
        f->remote().setProperty(QStringLiteral("doc.txt"), oc, QStringLiteral("checksums"), QStringLiteral("MD5:bbbb"));
        f->server.clearRequests();
        QVERIFY(f->sync());
        QVERIFY(f->server.requests("GET", f->server.davPrefix() + QStringLiteral("doc.txt")).isEmpty());
    }
};

VYN_TEST_CLASS(TestChangeDetection)
#include "testchangedetection.moc"
