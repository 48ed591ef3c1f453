/*
 * Compares the folder ETags and sizes from a long-lived DavDirectory with those from a new one on
 * the same tree, which has nothing kept from earlier and so serves as the reference.
 * folderStatesOf() walks the served tree into a map that can be compared as a whole. The
 * data-driven test makes one change per row, either on the disk behind the backend's back or
 * through its own methods. The second test covers the opposite: folders that did not change must
 * keep their ETags. Each test works in a temporary directory of its own.
 */
#include "davdirectory.h"
#include "testregistry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include <sys/stat.h>

using Vyn::Test::DavDirectory;
using Vyn::Test::DavEntry;

namespace {
using FolderChange = std::function<bool(DavDirectory &served, const QDir &root)>;

// WriteOnly alone empties an existing file first; rows that need the old content kept pass another
// mode. The file is closed on return, so the content is on the disk before the next look at the
// folders.
bool folderStatesWrite(const QString &path, const QByteArray &content, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile file(path);
    return file.open(mode) && file.write(content) == content.size();
}

/// Every folder's ETag and size as `served` reports them, by path ("" the root).
QMap<QString, QPair<QByteArray, qint64>> folderStatesOf(const DavDirectory &served, const QString &folder = QString())
{
    // Calls itself for each child folder and merges the results, so one map covers the whole tree.
    // Files have no entries of their own; they count only through the folders above them. A path
    // that is missing or is no folder gives an empty map, which also ends the walk should a folder
    // vanish.
    QMap<QString, QPair<QByteArray, qint64>> result;
    const auto self = served.entry(folder);
    if (!self || !self->isCollection) {
        return result;
    }
    result.insert(folder, {self->etag, self->size});
    for (const DavEntry &child : served.children(folder)) {
        if (child.isCollection) {
            result.insert(folderStatesOf(served, child.path));
        }
    }
    return result;
}
} // namespace

/// Folders' ETags and sizes kept between requests by the directory backend: whatever changes
/// below a folder, through the server or on the disk, it reports what a backend that keeps
/// nothing reports for the same tree.
class TestDavFolderStates : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each row holds a function that makes one change and returns whether it succeeded, so a
    // change that could not be made fails the test instead of passing as one unseen. The functions
    // start from the tree built in the test: A/B/f.txt with "fff", A/g.txt and C/h.txt.
    void changesBelowAFolder_data()
    {
        QTest::addColumn<FolderChange>("change");
        // Captured by value below, because the functions run after this method has returned and
        // its locals are gone.
        const auto at = [](const QDir &root, const char *path) { return root.filePath(QString::fromUtf8(path)); };
        // ReadWrite does not empty the file, so three bytes replace three bytes. Neither the size
        // nor the list of names in the folder changes, and only the file itself can show the
        // difference.
        QTest::newRow("file rewritten in place, same size")
            << FolderChange([at](DavDirectory &, const QDir &root) {
                   return folderStatesWrite(at(root, "A/B/f.txt"), "FFF", QIODevice::ReadWrite);
               });
        // Grows f.txt from 3 to 7 bytes. Appending leaves the directory's own modification time
        // alone, so looking at that alone would miss it.
        QTest::newRow("file grown") << FolderChange([at](DavDirectory &, const QDir &root) {
            return folderStatesWrite(at(root, "A/B/f.txt"), "more", QIODevice::Append);
        });
        QTest::newRow("file made on the disk") << FolderChange([at](DavDirectory &, const QDir &root) {
            return folderStatesWrite(at(root, "A/B/new.txt"), "new");
        });
        QTest::newRow("file removed on the disk")
            << FolderChange([at](DavDirectory &, const QDir &root) { return QFile::remove(at(root, "A/B/f.txt")); });
        // The content and total size stay the same; only the name differs.
        QTest::newRow("file renamed on the disk") << FolderChange([at](DavDirectory &, const QDir &root) {
            return QFile::rename(at(root, "A/B/f.txt"), at(root, "A/B/e.txt"));
        });
        // A chmod touches neither the content nor the modification time, just the file's status
        // change time.
        QTest::newRow("mode changed") << FolderChange([at](DavDirectory &, const QDir &root) {
            return ::chmod(QFile::encodeName(at(root, "A/B/f.txt")).constData(), 0600) == 0;
        });
        // The time set lies far in the past, so a check for files newer than the last look would
        // not notice it.
        QTest::newRow("modification time set") << FolderChange([at](DavDirectory &, const QDir &root) {
            QFile file(at(root, "A/B/f.txt"));
            return file.open(QIODevice::ReadWrite)
                && file.setFileTime(QDateTime::fromSecsSinceEpoch(1000000000), QFileDevice::FileModificationTime);
        });
        QTest::newRow("folder made on the disk")
            << FolderChange([at](DavDirectory &, const QDir &root) { return QDir().mkdir(at(root, "A/B/D")); });
        QTest::newRow("folder removed on the disk")
            << FolderChange([at](DavDirectory &, const QDir &root) { return QDir(at(root, "A/B")).removeRecursively(); });
        // Both the old parent A and the new parent C change, while the files inside B are
        // untouched.
        QTest::newRow("folder moved on the disk") << FolderChange([at](DavDirectory &, const QDir &root) {
            return QDir().rename(at(root, "A/B"), at(root, "C/B"));
        });
        // The states are read between the move and the write, so that B is already known at its
        // new place when the file in it changes. The write must then be noticed under C/B, not
        // under the path where B was first seen.
        QTest::newRow("folder moved on the disk, then written in") << FolderChange([at](DavDirectory &served, const QDir &root) {
            if (!QDir().rename(at(root, "A/B"), at(root, "C/B")))
                return false;
            (void)folderStatesOf(served); // its new place is read and kept
            return folderStatesWrite(at(root, "C/B/f.txt"), "moved and written");
        });
        // Here a new folder takes over the path of the one moved away. States kept for the old A/B
        // must not be reported for the new one, nor must its changes be credited to C/B.
        QTest::newRow("folder moved away, then written in at its old name")
            << FolderChange([at](DavDirectory &served, const QDir &root) {
                   if (!QDir().rename(at(root, "A/B"), at(root, "C/B")))
                       return false;
                   (void)folderStatesOf(served);
                   return QDir().mkdir(at(root, "A/B")) && folderStatesWrite(at(root, "A/B/f.txt"), "another");
               });
        // From here on the changes go through the backend's own methods, which leave the root
        // directory argument unused.
        QTest::newRow("PUT") << FolderChange([](DavDirectory &served, const QDir &) {
            return served.write(QStringLiteral("A/B/new.txt"), QByteArray("through the server"), {});
        });
        // The new content has the same length as the old, so the folder sizes cannot give the
        // change away.
        QTest::newRow("PUT over a file") << FolderChange([](DavDirectory &served, const QDir &) {
            return served.write(QStringLiteral("A/B/f.txt"), QByteArray("fff"), {});
        });
        QTest::newRow("MKCOL")
            << FolderChange([](DavDirectory &served, const QDir &) { return served.makeCollection(QStringLiteral("A/B/D")); });
        QTest::newRow("MOVE of a folder") << FolderChange([](DavDirectory &served, const QDir &) {
            return served.move(QStringLiteral("A/B"), QStringLiteral("C/B2"));
        });
        // Removes A with everything below it, so the states of A and A/B have to disappear from
        // the map as well.
        QTest::newRow("DELETE of a folder")
            << FolderChange([](DavDirectory &served, const QDir &) { return served.remove(QStringLiteral("A")); });
        // Goes through a whole chunked upload: open it, store two chunks, then write the target
        // from them. Each chunk's content is its own name, so the joined file has 5 + 5 = 10
        // bytes.
        QTest::newRow("chunks joined") << FolderChange([](DavDirectory &served, const QDir &) {
            QList<Vyn::Test::DavChunk> chunks;
            if (!served.createUpload(QStringLiteral("u1"), QString()))
                return false;
            for (const char *name : {"00001", "00002"}) {
                if (!served.writeChunk(QStringLiteral("u1"), QString::fromLatin1(name), QByteArray(name)))
                    return false;
            }
            return served.write(QStringLiteral("A/B/joined.bin"),
                                Vyn::Test::DavContent::fromChunks(QStringLiteral("u1"), served.chunks(QStringLiteral("u1"))), {});
        });
    }

    // The order matters: the states are read once before the change so that the backend has
    // something kept that could be out of date afterwards.
    void changesBelowAFolder()
    {
        QFETCH(FolderChange, change);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QDir root(dir.path());
        QVERIFY(root.mkpath(QStringLiteral("A/B")) && root.mkpath(QStringLiteral("C")));
        QVERIFY(folderStatesWrite(root.filePath(QStringLiteral("A/B/f.txt")), "fff"));
        QVERIFY(folderStatesWrite(root.filePath(QStringLiteral("A/g.txt")), "gg"));
        QVERIFY(folderStatesWrite(root.filePath(QStringLiteral("C/h.txt")), "h"));

        DavDirectory served(root.path());
        const auto before = folderStatesOf(served); // worked out and kept
        // Makes sure that both backends agree before anything changes; otherwise a difference
        // later would say nothing about the change.
        QCOMPARE(before, folderStatesOf(DavDirectory(root.path())));
        QVERIFY(change(served, root));
        // The change is seen at the next request, with no event loop between.
        const auto after = folderStatesOf(served);
        // A new DavDirectory works everything out from the disk, so equality means that no
        // outdated ETag or size was reported.
        QCOMPARE(after, folderStatesOf(DavDirectory(root.path())));
        // Every row changes something below the root, so the root's ETag must differ. This catches
        // a change that both backends overlook, which the comparison above would let pass.
        QVERIFY(after.value(QString()).first != before.value(QString()).first);
    }

    void unchangedFoldersKeepTheirETags()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QDir root(dir.path());
        QVERIFY(root.mkpath(QStringLiteral("A/B")) && root.mkpath(QStringLiteral("C")));
        QVERIFY(folderStatesWrite(root.filePath(QStringLiteral("A/B/f.txt")), "fff"));
        QVERIFY(folderStatesWrite(root.filePath(QStringLiteral("C/h.txt")), "h"));
        DavDirectory served(root.path());
        const auto before = folderStatesOf(served);
        // Reading a file changes nothing.
        QCOMPARE(served.read(QStringLiteral("A/B/f.txt")).value_or(QByteArray()), QByteArray("fff"));
        // Neither the read nor the repeated walk may alter an ETag or a size.
        QCOMPARE(folderStatesOf(served), before);
        // Four bytes replace three, so each folder above the file grows by exactly one.
        QVERIFY(served.write(QStringLiteral("A/B/f.txt"), QByteArray("ffff"), {}));
        const auto after = folderStatesOf(served);
        // C lies beside the change, not above it, so its ETag and size stay the same.
        QCOMPARE(after.value(QStringLiteral("C")), before.value(QStringLiteral("C")));
        // A does not hold the file directly: its size includes what lies in the folders below it.
        QCOMPARE(after.value(QStringLiteral("A")).second, before.value(QStringLiteral("A")).second + 1);
        // The root, A and A/B are all the folders on the way to the file; a client that compares
        // ETags from the top down needs each of them to change to find it.
        for (const QString &changed : {QString(), QStringLiteral("A"), QStringLiteral("A/B")}) {
            QVERIFY2(after.value(changed).first != before.value(changed).first, qPrintable(changed));
        }
    }
};

VYN_TEST_CLASS(TestDavFolderStates)
#include "testdavfolderstates.moc"
