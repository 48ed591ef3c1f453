#include "csync/utility.h"
#include "serverfault.h"
#include "syncfixture.h"
#include "testregistry.h"

#include <sys/stat.h>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

quint64 inodeOf(const QString &path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    return static_cast<quint64>(status.st_ino);
}

} // namespace

/**
 * Renames and moves on either side travel as renames: a MOVE on the server for a local one, a
 * local rename for one on the server; never a removal plus a new transfer.
 */
class TestRenames : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncFixture> f;

    [[nodiscard]] int requestCount(const QByteArray &method) const { return f->requestCount(method); }

    /// Syncs until a run has nothing left to do (at most a few runs).
    bool syncUntilQuiet()
    {
        for (int run = 0; run < 4; ++run) {
            if (!f->sync())
                return false;
            bool changed = false;
            for (const auto &item : std::as_const(f->completed))
                changed = changed || (item->_instruction != InstructionUpdateMetadata && !SyncFixture::isStandingConflict(*item));
            if (!changed)
                return true;
        }
        return false;
    }

    /// Checks that both sides hold the same entries and the same contents; `holding` gets the
    /// files whose content is `content`.
    void verifySameTreeOnBothSides(const QByteArray &content, QStringList *holding)
    {
        QStringList local;
        for (QString path : f->localPaths()) {
            if (path.endsWith(QLatin1Char('/'))) {
                path.chop(1);
            } else {
                QCOMPARE(f->remote().content(path), f->localContent(path));
                if (f->localContent(path) == content)
                    holding->append(path);
            }
            local.append(path);
        }
        QCOMPARE(f->remote().paths(), local);
    }

private Q_SLOTS:
    void init() { f = std::make_unique<SyncFixture>(); }
    void cleanup() { f.reset(); }

    void localFolderRenameIsOneMove()
    {
        QStringList files;
        for (int i = 0; i < 120; ++i) {
            const QString path = QStringLiteral("big/sub%1/file%2.txt").arg(i % 6).arg(i);
            f->writeLocal(path, "content " + QByteArray::number(i));
            files << path.mid(4);
        }
        QVERIFY(f->sync());
        const QByteArray folderId = f->remote().entry(QStringLiteral("big"))->instanceFileId;

        QVERIFY(QDir(f->localPath()).rename(QStringLiteral("big"), QStringLiteral("renamed")));
        f->server.clearRequests();
        QVERIFY(f->sync());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));

        QCOMPARE(requestCount("MOVE"), 1);
        QCOMPARE(requestCount("PUT"), 0);
        QCOMPARE(requestCount("GET"), 0);
        QCOMPARE(requestCount("DELETE"), 0);
        QCOMPARE(requestCount("MKCOL"), 0);
        QVERIFY(!f->remote().contains(QStringLiteral("big")));
        QCOMPARE(f->remote().entry(QStringLiteral("renamed"))->instanceFileId, folderId);
        for (const QString &file : std::as_const(files))
            QCOMPARE(f->remote().content(QStringLiteral("renamed/") + file), f->localContent(QStringLiteral("renamed/") + file));
        const auto item = f->completedItem(QStringLiteral("big"));
        QVERIFY(item);
        QCOMPARE(item->_instruction, InstructionRename);
        QCOMPARE(item->_renameTarget, QStringLiteral("renamed"));
        QCOMPARE(item->_status, SyncFileItem::Success);

        // The journal knows the files under their new names: nothing more to do.
        SyncJournalFileRecord rec;
        QVERIFY(f->journal->getFileRecord(QStringLiteral("renamed/") + files.first(), &rec));
        QVERIFY(rec.isValid());
        QVERIFY(f->journal->getFileRecord(QStringLiteral("big/") + files.first(), &rec));
        QVERIFY(!rec.isValid());
        f->server.clearRequests();
        QVERIFY(f->sync());
        for (const auto &done : std::as_const(f->completed))
            QVERIFY2(done->_instruction == InstructionUpdateMetadata, qPrintable(done->_file));
        QCOMPARE(requestCount("PUT") + requestCount("GET") + requestCount("MOVE") + requestCount("DELETE"), 0);
    }

    void aMoveCarriedOutButNotRecordedIsKnownAsDone_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("edited");
        QTest::newRow("folder") << QStringLiteral("old") << QStringLiteral("new") << QStringLiteral("new/a.txt");
        QTest::newRow("file") << QStringLiteral("old/a.txt") << QStringLiteral("old/c.txt") << QStringLiteral("old/c.txt");
    }
    void aMoveCarriedOutButNotRecordedIsKnownAsDone()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, edited);
        f->writeLocal(QStringLiteral("old/a.txt"), "a");
        f->writeLocal(QStringLiteral("old/sub/b.txt"), "b");
        QVERIFY(f->sync());

        // The client stopped right after the server's answer to its MOVE: both sides show the
        // move, the journal still knows the old path. The user then edits a moved file.
        QVERIFY(QDir(f->localPath()).rename(from, to));
        QVERIFY(f->remote().move(from, to));
        f->writeLocal(edited, "edited after the move");
        const QStringList serverPaths = f->remote().paths();
        f->server.clearRequests();
        QVERIFY(syncUntilQuiet());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));

        // The edit goes up as an edit: no conflict copy, nothing moved, removed or fetched again.
        QCOMPARE(f->remote().content(edited), QByteArray("edited after the move"));
        QCOMPARE(f->remote().paths(), serverPaths);
        QCOMPARE(f->localPaths().size(), serverPaths.size());
        for (const QString &path : f->localPaths())
            QVERIFY2(!path.contains(QStringLiteral("conflicted copy")), qPrintable(path));
        QCOMPARE(requestCount("PUT"), 1);
        QCOMPARE(requestCount("MOVE") + requestCount("DELETE") + requestCount("GET") + requestCount("MKCOL"), 0);
        SyncJournalFileRecord rec;
        QVERIFY(f->journal->getFileRecord(edited, &rec));
        QCOMPARE(rec._etag, f->remote().entry(edited)->etag);
        QVERIFY(f->journal->getFileRecord(QStringLiteral("old/a.txt"), &rec));
        QVERIFY(!rec.isValid());
    }

    void aPlaceholderMoveCarriedOutButNotRecordedIsKnownAsDone_data()
    {
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("plain");
        QTest::newRow("renamed") << QStringLiteral("docs/c.txt") << false;
        QTest::newRow("moved into another folder") << QStringLiteral("other/a.txt") << false;
        QTest::newRow("renamed to a plain name") << QStringLiteral("docs/c.txt") << true;
    }
    void aPlaceholderMoveCarriedOutButNotRecordedIsKnownAsDone()
    {
        // The client moved a placeholder on the server and on disk, and stopped before it recorded
        // that: the placeholder's name on disk has the suffix (or none: the user took it off to
        // have the file), the server file's has not.
        QFETCH(QString, to);
        QFETCH(bool, plain);
        QSharedPointer<Vfs> vfs;
        f->makeEngineWithVirtualFiles(vfs);
        f->writeRemote(QStringLiteral("docs/a.txt"), "a");
        f->writeRemote(QStringLiteral("other/o.txt"), "o");
        QVERIFY(f->sync());
        const QString suffix = vfs->fileSuffix();
        const QString from = QStringLiteral("docs/a.txt");
        QVERIFY(QFileInfo::exists(f->localFile(from + suffix)));

        QVERIFY(QDir(f->localPath()).rename(from + suffix, plain ? to : to + suffix));
        QVERIFY(f->remote().move(from, to));
        const QStringList localPaths = f->localPaths();
        f->server.clearRequests();
        QVERIFY(syncUntilQuiet());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));

        // Nothing is uploaded, removed, moved or made again: only the journal follows. A
        // placeholder given a plain name asked for its file, which comes down.
        QCOMPARE(f->localPaths(), localPaths);
        QCOMPARE(f->remote().content(to), QByteArray("a"));
        QCOMPARE(requestCount("PUT") + requestCount("MOVE") + requestCount("DELETE"), 0);
        QCOMPARE(requestCount("GET"), plain ? 1 : 0);
        SyncJournalFileRecord rec;
        QVERIFY(f->journal->getFileRecord(plain ? to : to + suffix, &rec));
        QVERIFY(rec.isValid());
        QCOMPARE(rec._type, plain ? ItemTypeFile : ItemTypeVirtualFile);
        QCOMPARE(rec._fileId, f->remote().entry(to)->instanceFileId);
        if (plain)
            QCOMPARE(f->localContent(to), QByteArray("a"));
        QVERIFY(f->journal->getFileRecord(from + suffix, &rec));
        QVERIFY(!rec.isValid());
    }

    void localMovesWithChangesAround()
    {
        f->writeLocal(QStringLiteral("docs/a.txt"), "a");
        f->writeLocal(QStringLiteral("docs/gone.txt"), "gone");
        f->writeLocal(QStringLiteral("docs/edited.txt"), "old");
        f->writeLocal(QStringLiteral("docs/inner/deep.txt"), "deep");
        f->writeLocal(QStringLiteral("loose.txt"), "loose");
        QVERIFY(f->sync());
        const QByteArray looseId = f->remote().entry(QStringLiteral("loose.txt"))->instanceFileId;

        // The folder moves into a new folder and is renamed; inside it a file is removed, one is
        // replaced by a new file, one is added and one renamed; a file moves into it.
        QVERIFY(QDir().mkpath(f->localFile(QStringLiteral("archive"))));
        QVERIFY(QDir(f->localPath()).rename(QStringLiteral("docs"), QStringLiteral("archive/papers")));
        QVERIFY(QFile::remove(f->localFile(QStringLiteral("archive/papers/gone.txt"))));
        QVERIFY(QFile::remove(f->localFile(QStringLiteral("archive/papers/edited.txt"))));
        f->writeLocal(QStringLiteral("archive/papers/edited.txt"), "new content");
        f->writeLocal(QStringLiteral("archive/papers/added.txt"), "added");
        QVERIFY(QDir(f->localPath()).rename(QStringLiteral("archive/papers/a.txt"), QStringLiteral("archive/papers/b.txt")));
        QVERIFY(QDir(f->localPath()).rename(QStringLiteral("loose.txt"), QStringLiteral("archive/papers/inner/loose.txt")));
        f->server.clearRequests();
        QVERIFY(syncUntilQuiet());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));

        QCOMPARE(requestCount("GET"), 0);
        QCOMPARE(requestCount("MOVE"), 3);
        QCOMPARE(requestCount("PUT"), 2); // the replaced file and the new one
        QCOMPARE(f->remote().paths().filter(QStringLiteral("docs")), QStringList());
        QCOMPARE(f->remote().content(QStringLiteral("archive/papers/b.txt")), QByteArray("a"));
        QCOMPARE(f->remote().content(QStringLiteral("archive/papers/edited.txt")), QByteArray("new content"));
        QCOMPARE(f->remote().content(QStringLiteral("archive/papers/added.txt")), QByteArray("added"));
        QCOMPARE(f->remote().content(QStringLiteral("archive/papers/inner/deep.txt")), QByteArray("deep"));
        QVERIFY(!f->remote().contains(QStringLiteral("archive/papers/gone.txt")));
        QCOMPARE(f->remote().entry(QStringLiteral("archive/papers/inner/loose.txt"))->instanceFileId, looseId);
    }

    void removalsInsideAFolderRenamedOnTheOtherSide_data()
    {
        QTest::addColumn<bool>("renamedHere");
        QTest::newRow("renamed here, removed on the server") << true;
        QTest::newRow("renamed on the server, removed here") << false;
    }
    void removalsInsideAFolderRenamedOnTheOtherSide()
    {
        // While one side renames a big folder, the other removes a file and a sub-folder in it,
        // and edits one file that the first side removes. The removals go on under the new name;
        // nothing unchanged comes back, and no edit is lost.
        QFETCH(bool, renamedHere);
        for (int i = 0; i < 60; ++i)
            f->writeRemote(QStringLiteral("big/sub%1/file%2.txt").arg(i % 6).arg(i), "content");
        QVERIFY(f->sync());
        QCOMPARE(f->localPaths().size(), 67);

        if (renamedHere)
            QVERIFY(QDir(f->localPath()).rename(QStringLiteral("big"), QStringLiteral("renamed")));
        else
            QVERIFY(f->remote().move(QStringLiteral("big"), QStringLiteral("renamed")));
        const auto removeThere = [&](const QString &path) {
            if (renamedHere)
                QVERIFY(f->remote().remove(QStringLiteral("big/") + path));
            else if (const QString local = f->localFile(QStringLiteral("big/") + path); QFileInfo(local).isDir())
                QVERIFY(QDir(local).removeRecursively());
            else
                QVERIFY(QFile::remove(local));
        };
        removeThere(QStringLiteral("sub1/file1.txt"));
        removeThere(QStringLiteral("sub2"));
        // Edited on the renaming side, removed on the other: the edit stays.
        if (renamedHere)
            f->writeLocal(QStringLiteral("renamed/sub3/file3.txt"), "edited here");
        else
            f->writeRemote(QStringLiteral("renamed/sub3/file3.txt"), "edited on the server");
        removeThere(QStringLiteral("sub3/file3.txt"));
        f->server.clearRequests();
        QVERIFY(syncUntilQuiet());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));

        QVERIFY(!f->remote().contains(QStringLiteral("big")));
        QVERIFY(!QFileInfo::exists(f->localFile(QStringLiteral("big"))));
        for (const QString &gone : {QStringLiteral("renamed/sub1/file1.txt"), QStringLiteral("renamed/sub2")}) {
            QVERIFY2(!f->remote().contains(gone), qPrintable(gone));
            QVERIFY2(!QFileInfo::exists(f->localFile(gone)), qPrintable(gone));
        }
        const QByteArray edit = renamedHere ? QByteArray("edited here") : QByteArray("edited on the server");
        QCOMPARE(f->remote().content(QStringLiteral("renamed/sub3/file3.txt")), edit);
        QCOMPARE(f->localContent(QStringLiteral("renamed/sub3/file3.txt")), edit);
        QCOMPARE(f->localPaths().size(), 67 - 1 - 11);
        QCOMPARE(f->remote().paths().size(), 67 - 1 - 11);
        // Nothing was transferred but the edit.
        QCOMPARE(requestCount("PUT") + requestCount("GET"), 1);
    }

    void renamesOnBothSidesMeetUnderOneName_data()
    {
        // Each side's renames as "from>to"; the paths both sides hold afterwards (folders end
        // with "/"); where the file first at docs/a.txt is then; how many MOVEs that takes.
        QTest::addColumn<QStringList>("localRenames");
        QTest::addColumn<QStringList>("serverRenames");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("moves");
        const QStringList other = {"other/", "other/deeper/", "other/deeper/d.txt", "other/o.txt"};
        const QStringList misc = {"misc/", "misc/deeper/", "misc/deeper/d.txt", "misc/o.txt"};
        QTest::newRow("file renamed here, its folder on the server")
            << QStringList{"docs/a.txt>docs/c.txt"} << QStringList{"docs>papers"}
            << QStringList{"papers/", "papers/b.txt", "papers/c.txt"} + other << "papers/c.txt" << 1;
        QTest::newRow("file renamed on the server, its folder here")
            << QStringList{"docs>papers"} << QStringList{"docs/a.txt>docs/c.txt"}
            << QStringList{"papers/", "papers/b.txt", "papers/c.txt"} + other << "papers/c.txt" << 1;
        QTest::newRow("file moved here out of a folder renamed on the server")
            << QStringList{"docs/a.txt>other/a.txt"} << QStringList{"docs>papers"}
            << QStringList{"other/a.txt", "papers/", "papers/b.txt"} + other << "other/a.txt" << 1;
        QTest::newRow("file moved here into a folder renamed on the server")
            << QStringList{"docs/a.txt>other/a.txt"} << QStringList{"other>misc"}
            << QStringList{"docs/", "docs/b.txt", "misc/a.txt"} + misc << "misc/a.txt" << 1;
        QTest::newRow("file moved on the server out of a folder renamed here")
            << QStringList{"docs>papers"} << QStringList{"docs/a.txt>other/a.txt"}
            << QStringList{"other/a.txt", "papers/", "papers/b.txt"} + other << "other/a.txt" << 1;
        QTest::newRow("file moved on the server into a folder renamed here")
            << QStringList{"other>misc"} << QStringList{"docs/a.txt>other/a.txt"}
            << QStringList{"docs/", "docs/b.txt", "misc/a.txt"} + misc << "misc/a.txt" << 1;
        // Two places for one entry: the server's wins, as the server's version does in a conflict
        // of contents; nothing is copied.
        QTest::newRow("file moved here, renamed on the server")
            << QStringList{"docs/a.txt>other/a.txt"} << QStringList{"docs/a.txt>docs/c.txt"}
            << QStringList{"docs/", "docs/b.txt", "docs/c.txt"} + other << "docs/c.txt" << 0;
        QTest::newRow("file moved deeper here, renamed on the server")
            << QStringList{"docs/a.txt>other/deeper/a.txt"} << QStringList{"docs/a.txt>docs/c.txt"}
            << QStringList{"docs/", "docs/b.txt", "docs/c.txt"} + other << "docs/c.txt" << 0;
        QTest::newRow("file moved deeper on the server, renamed here")
            << QStringList{"docs/a.txt>docs/c.txt"} << QStringList{"docs/a.txt>other/deeper/a.txt"}
            << QStringList{"docs/", "docs/b.txt", "other/deeper/a.txt"} + other << "other/deeper/a.txt" << 0;
        QTest::newRow("folder renamed on both sides")
            << QStringList{"docs>mine"} << QStringList{"docs>theirs"}
            << QStringList{"theirs/", "theirs/a.txt", "theirs/b.txt"} + other << "theirs/a.txt" << 0;
        QTest::newRow("file renamed on both sides")
            << QStringList{"docs/a.txt>docs/mine.txt"} << QStringList{"docs/a.txt>docs/theirs.txt"}
            << QStringList{"docs/", "docs/b.txt", "docs/theirs.txt"} + other << "docs/theirs.txt" << 0;
        QTest::newRow("folder and file renamed on both sides")
            << QStringList{"docs/a.txt>docs/c.txt", "docs>mine"} << QStringList{"docs>theirs"}
            << QStringList{"theirs/", "theirs/b.txt", "theirs/c.txt"} + other << "theirs/c.txt" << 1;
    }
    void renamesOnBothSidesMeetUnderOneName()
    {
        // An entry renamed or moved on one side while the other renamed a folder around it (or
        // the entry itself) is one entry under one name: moved on the server and renamed here,
        // never copied, transferred or removed.
        QFETCH(QStringList, localRenames);
        QFETCH(QStringList, serverRenames);
        QFETCH(QStringList, expected);
        QFETCH(QString, file);
        QFETCH(int, moves);
        expected.sort();
        f->writeRemote(QStringLiteral("docs/a.txt"), "a");
        f->writeRemote(QStringLiteral("docs/b.txt"), "b");
        f->writeRemote(QStringLiteral("other/o.txt"), "o");
        f->writeRemote(QStringLiteral("other/deeper/d.txt"), "d");
        QVERIFY(f->sync());
        const quint64 inode = inodeOf(f->localFile(QStringLiteral("docs/a.txt")));
        const QByteArray fileId = f->remote().entry(QStringLiteral("docs/a.txt"))->instanceFileId;

        for (const QString &rename : std::as_const(localRenames))
            QVERIFY(QDir(f->localPath()).rename(rename.section(QLatin1Char('>'), 0, 0), rename.section(QLatin1Char('>'), 1)));
        for (const QString &rename : std::as_const(serverRenames))
            QVERIFY(f->remote().move(rename.section(QLatin1Char('>'), 0, 0), rename.section(QLatin1Char('>'), 1)));
        f->server.clearRequests();
        QVERIFY(f->sync());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));

        QCOMPARE(f->localPaths(), expected);
        QStringList serverPaths;
        for (const QString &path : f->remote().paths())
            serverPaths << (f->remote().entry(path)->isCollection ? path + QLatin1Char('/') : path);
        QCOMPARE(serverPaths, expected);
        QCOMPARE(f->localContent(file), QByteArray("a"));
        QCOMPARE(inodeOf(f->localFile(file)), inode);
        QCOMPARE(f->remote().entry(file)->instanceFileId, fileId);
        QCOMPARE(requestCount("MOVE"), moves);
        QCOMPARE(requestCount("PUT") + requestCount("GET") + requestCount("DELETE") + requestCount("MKCOL"), 0);

        // The journal knows everything where it is: the next run has nothing to do.
        f->server.clearRequests();
        QVERIFY(f->sync());
        for (const auto &done : std::as_const(f->completed))
            QVERIFY2(done->_instruction == InstructionUpdateMetadata, qPrintable(done->_file));
        QCOMPARE(requestCount("PUT") + requestCount("GET") + requestCount("MOVE") + requestCount("DELETE"), 0);
    }

    void aFileTakesTheNameOfOneMovedAway_data()
    {
        // Each side's changes: "from>to" a move, "path=content" a write. The file first at
        // docs/x.txt moves away, and another file takes its name; where x ends up; what
        // docs/x.txt then holds.
        QTest::addColumn<QStringList>("localChanges");
        QTest::addColumn<QStringList>("serverChanges");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("taken");
        QTest::addColumn<QByteArray>("conflictCopy"); // what a conflict copy beside it holds, if any
        const QString here = QStringLiteral("docs/x.txt>here/x.txt");
        const QString there = QStringLiteral("docs/x.txt>there/x.txt");
        const QString moveY = QStringLiteral("docs/y.txt>docs/x.txt");
        const QString write = QStringLiteral("docs/x.txt=new");
        QTest::newRow("moved on both sides, another file moved into its name here")
            << QStringList{here, moveY} << QStringList{there} << "there/x.txt" << QByteArray("y") << QByteArray();
        QTest::newRow("moved on both sides, a new file under its name here")
            << QStringList{here, write} << QStringList{there} << "there/x.txt" << QByteArray("new") << QByteArray();
        QTest::newRow("moved on both sides, another file moved into its name on the server")
            << QStringList{here} << QStringList{there, moveY} << "there/x.txt" << QByteArray("y") << QByteArray();
        QTest::newRow("moved on both sides, a new file under its name on the server")
            << QStringList{here} << QStringList{there, write} << "there/x.txt" << QByteArray("new") << QByteArray();
        // The new files meet under the name as new files on both sides do: the server's keeps
        // it, the local one becomes a conflict copy.
        QTest::newRow("moved on both sides, new files under its name on both")
            << QStringList{here, QStringLiteral("docs/x.txt=mine")} << QStringList{there, QStringLiteral("docs/x.txt=theirs")}
            << "there/x.txt" << QByteArray("theirs") << QByteArray("mine");
        QTest::newRow("moved here, another file moved into its name here")
            << QStringList{here, moveY} << QStringList{} << "here/x.txt" << QByteArray("y") << QByteArray();
        QTest::newRow("moved on the server, another file moved into its name there")
            << QStringList{} << QStringList{there, moveY} << "there/x.txt" << QByteArray("y") << QByteArray();
    }
    void aFileTakesTheNameOfOneMovedAway()
    {
        // The moved file keeps its identity (inode here, id on the server) at its new place;
        // the file that took its old name is another one, which stays under that name on both
        // sides. Nothing is moved onto the wrong name, copied or lost.
        QFETCH(QStringList, localChanges);
        QFETCH(QStringList, serverChanges);
        QFETCH(QString, file);
        QFETCH(QByteArray, taken);
        QFETCH(QByteArray, conflictCopy);
        f->writeRemote(QStringLiteral("docs/x.txt"), "x");
        f->writeRemote(QStringLiteral("docs/y.txt"), "y");
        f->writeRemote(QStringLiteral("here/h.txt"), "h");
        f->writeRemote(QStringLiteral("there/t.txt"), "t");
        QVERIFY(f->sync());
        const quint64 inode = inodeOf(f->localFile(QStringLiteral("docs/x.txt")));
        const QByteArray fileId = f->remote().entry(QStringLiteral("docs/x.txt"))->instanceFileId;

        const auto change = [this](const QString &what, bool local) {
            if (const qsizetype equals = what.indexOf(QLatin1Char('=')); equals > 0) {
                const QString path = what.left(equals);
                const QByteArray content = what.mid(equals + 1).toUtf8();
                local ? f->writeLocal(path, content) : f->writeRemote(path, content);
                return true;
            }
            const QString from = what.section(QLatin1Char('>'), 0, 0);
            const QString to = what.section(QLatin1Char('>'), 1);
            return local ? QDir(f->localPath()).rename(from, to) : f->remote().move(from, to);
        };
        for (const QString &what : std::as_const(localChanges))
            QVERIFY2(change(what, true), qPrintable(what));
        for (const QString &what : std::as_const(serverChanges))
            QVERIFY2(change(what, false), qPrintable(what));
        QVERIFY(syncUntilQuiet());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));

        QStringList holdingX;
        verifySameTreeOnBothSides("x", &holdingX);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(holdingX, QStringList{file});
        QCOMPARE(inodeOf(f->localFile(file)), inode);
        QCOMPARE(f->remote().entry(file)->instanceFileId, fileId);
        QCOMPARE(f->localContent(QStringLiteral("docs/x.txt")), taken);
        QCOMPARE(f->localPaths().contains(QStringLiteral("docs/y.txt")), taken != "y");
        const QStringList copies = f->localPaths().filter(QStringLiteral("conflicted copy"));
        QCOMPARE(copies.size(), conflictCopy.isEmpty() ? 0 : 1);
        if (!conflictCopy.isEmpty())
            QCOMPARE(f->localContent(copies.first()), conflictCopy);
        QCOMPARE(f->localPaths().size(), 7 + (taken != "y" ? 1 : 0) + copies.size());
    }

    void aFileUnderTheNameOfAMovedFolderFailsAndComesNextTime_data()
    {
        QTest::addColumn<bool>("movedHere");
        QTest::newRow("moved on the server, the download fails") << false;
        QTest::newRow("moved here, the upload fails") << true;
    }
    void aFileUnderTheNameOfAMovedFolderFailsAndComesNextTime()
    {
        // One side moves a folder away and makes a file under its old name. The move goes
        // through, the file's transfer does not: the folder above the file is not taken for
        // known, and the next run brings the file across.
        QFETCH(bool, movedHere);
        f->writeRemote(QStringLiteral("v/j/a.txt"), "a");
        f->writeRemote(QStringLiteral("v/other.txt"), "o");
        QVERIFY(f->sync());
        if (movedHere) {
            QVERIFY(QDir(f->localPath()).rename(QStringLiteral("v/j"), QStringLiteral("x")));
            f->writeLocal(QStringLiteral("v/j"), "new file");
        } else {
            QVERIFY(f->remote().move(QStringLiteral("v/j"), QStringLiteral("x")));
            f->writeRemote(QStringLiteral("v/j"), "new file");
        }
        f->server.addFault(movedHere ? ServerFault::status(500).onPrefix("PUT", f->server.davPrefix())
                                     : ServerFault::dropReply(3).onPrefix("GET", f->server.davPrefix()));
        QVERIFY(!f->sync());
        QVERIFY(f->completedItem(QStringLiteral("v/j")));

        f->server.clearFaults();
        QVERIFY(f->journal->wipeErrorBlacklist() >= 0);
        QVERIFY(syncUntilQuiet());
        QStringList holding;
        verifySameTreeOnBothSides("new file", &holding);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(holding, QStringList{QStringLiteral("v/j")});
        QCOMPARE(f->localContent(QStringLiteral("x/a.txt")), QByteArray("a"));
    }

    void aServerMoveOutOfAFolderMovedHereWaitsForTheFailedMove_data()
    {
        QTest::addColumn<QString>("moved"); // on the server, out of the folder moved here
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("file"); // where the content "a" ends up
        QTest::newRow("folder") << "f/s" << "n/deeper/s2" << "n/deeper/s2/a.txt";
        QTest::newRow("file") << "f/s/a.txt" << "n/deeper/b.txt" << "n/deeper/b.txt";
    }
    void aServerMoveOutOfAFolderMovedHereWaitsForTheFailedMove()
    {
        // The folder is moved here while the server moves something out of it into another
        // folder; the server refuses the MOVE of the folder, so the move out of it cannot come
        // down either. Nothing of the server's side is taken for known until it did: the next
        // runs carry both moves out, and nothing is lost or removed.
        QFETCH(QString, moved);
        QFETCH(QString, target);
        QFETCH(QString, file);
        f->writeRemote(QStringLiteral("f/s/a.txt"), "a");
        f->writeRemote(QStringLiteral("f/c.txt"), "c");
        f->writeRemote(QStringLiteral("n/deeper/d.txt"), "d");
        QVERIFY(f->sync());
        QVERIFY(QDir(f->localPath()).rename(QStringLiteral("f"), QStringLiteral("g")));
        QVERIFY(f->remote().move(moved, target));
        f->server.addFault(ServerFault::status(500).onPrefix("MOVE", f->server.davPrefix()));
        QVERIFY(!f->sync());
        QVERIFY(f->remote().contains(QStringLiteral("f")));

        f->server.clearFaults();
        QVERIFY(f->journal->wipeErrorBlacklist() >= 0);
        QVERIFY(syncUntilQuiet());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        QStringList holding;
        verifySameTreeOnBothSides("a", &holding);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(holding, QStringList{file});
        QVERIFY(!f->remote().contains(QStringLiteral("f")));
        QCOMPARE(f->remote().content(QStringLiteral("g/c.txt")), QByteArray("c"));
        QCOMPARE(f->remote().content(QStringLiteral("n/deeper/d.txt")), QByteArray("d"));
    }

    void removalsInsideAFolderRenamedOnBothSides()
    {
        // Each side renames the folder, to its own name, and removes a file in it: both removals
        // go on under the name the folder keeps (the server's), and nothing comes back.
        f->writeRemote(QStringLiteral("docs/a.txt"), "a");
        f->writeRemote(QStringLiteral("docs/b.txt"), "b");
        f->writeRemote(QStringLiteral("docs/c.txt"), "c");
        QVERIFY(f->sync());
        QVERIFY(QDir(f->localPath()).rename(QStringLiteral("docs"), QStringLiteral("mine")));
        QVERIFY(QFile::remove(f->localFile(QStringLiteral("mine/a.txt"))));
        QVERIFY(f->remote().move(QStringLiteral("docs"), QStringLiteral("theirs")));
        QVERIFY(f->remote().remove(QStringLiteral("theirs/b.txt")));
        f->server.clearRequests();
        QVERIFY(syncUntilQuiet());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));

        QCOMPARE(f->localPaths(), QStringList({QStringLiteral("theirs/"), QStringLiteral("theirs/c.txt")}));
        QCOMPARE(f->remote().paths(), QStringList({QStringLiteral("theirs"), QStringLiteral("theirs/c.txt")}));
        QCOMPARE(requestCount("PUT") + requestCount("GET") + requestCount("MOVE"), 0);
    }

    void folderMovedAwayWithAFileMadeUnderItsName_data()
    {
        QTest::addColumn<bool>("movedHere");
        QTest::newRow("moved here, a file in it edited on the server") << true;
        QTest::newRow("moved on the server, a file in it edited here") << false;
    }
    void folderMovedAwayWithAFileMadeUnderItsName()
    {
        // One side moves a folder away and makes a file under its old name; the other edits a
        // file in the folder. The folder moves as a whole, the new file goes to the other side
        // under that name, the edit follows the folder: one copy of everything.
        QFETCH(bool, movedHere);
        f->writeRemote(QStringLiteral("s/x.txt"), "x");
        f->writeRemote(QStringLiteral("s/y/z.txt"), "z");
        f->writeRemote(QStringLiteral("p/keep.txt"), "k");
        QVERIFY(f->sync());
        if (movedHere) {
            QVERIFY(QDir(f->localPath()).rename(QStringLiteral("s"), QStringLiteral("p/q")));
            f->writeLocal(QStringLiteral("s"), "new file");
            f->writeRemote(QStringLiteral("s/x.txt"), "edited");
        } else {
            QVERIFY(f->remote().move(QStringLiteral("s"), QStringLiteral("p/q")));
            f->writeRemote(QStringLiteral("s"), "new file");
            f->writeLocal(QStringLiteral("s/x.txt"), "edited");
        }
        f->server.clearRequests();
        QVERIFY(syncUntilQuiet());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));

        const QStringList expected = {QStringLiteral("p"), QStringLiteral("p/keep.txt"), QStringLiteral("p/q"),
                                      QStringLiteral("p/q/x.txt"), QStringLiteral("p/q/y"), QStringLiteral("p/q/y/z.txt"),
                                      QStringLiteral("s")};
        QCOMPARE(f->remote().paths(), expected);
        QStringList local = f->localPaths();
        for (QString &path : local) {
            if (path.endsWith(QLatin1Char('/')))
                path.chop(1);
        }
        QCOMPARE(local, expected);
        for (const QString &path : {QStringLiteral("s"), QStringLiteral("p/q/x.txt"), QStringLiteral("p/q/y/z.txt")})
            QCOMPARE(f->localContent(path), f->remote().content(path));
        QCOMPARE(f->localContent(QStringLiteral("s")), QByteArray("new file"));
        QCOMPARE(f->localContent(QStringLiteral("p/q/x.txt")), QByteArray("edited"));
        QCOMPARE(requestCount("MOVE"), movedHere ? 1 : 0);
        QCOMPARE(requestCount("DELETE"), 0);
    }

    void foldersMovedIntoEachOtherLoseNothing()
    {
        // Here one folder moves into the other, on the server the other way round: no place
        // satisfies both. Whatever the result, every file is still there on both sides.
        f->writeRemote(QStringLiteral("one/a.txt"), "a");
        f->writeRemote(QStringLiteral("two/b.txt"), "b");
        QVERIFY(f->sync());
        QVERIFY(QDir(f->localPath()).rename(QStringLiteral("two"), QStringLiteral("one/two")));
        QVERIFY(f->remote().move(QStringLiteral("one"), QStringLiteral("two/one")));
        QVERIFY(syncUntilQuiet());

        QStringList contents;
        for (const QString &path : f->localPaths()) {
            if (!path.endsWith(QLatin1Char('/'))) {
                contents << QString::fromUtf8(f->localContent(path));
                QCOMPARE(f->remote().content(path), f->localContent(path));
            }
        }
        QVERIFY2(contents.contains(QStringLiteral("a")) && contents.contains(QStringLiteral("b")),
                 qPrintable(f->localPaths().join(QLatin1Char(','))));
    }

    void aFolderMovedIntoOneMovedOutOfItMovesOnTheServer_data()
    {
        QTest::addColumn<bool>("virtualFiles");
        QTest::addColumn<int>("stopAfter"); // items; 0: the run goes to its end
        for (int stopAfter : {0, 1, 2}) {
            const QByteArray stop = stopAfter ? QByteArray(", stopped after ") + QByteArray::number(stopAfter) : QByteArray();
            QTest::newRow("files" + stop) << false << stopAfter;
            QTest::newRow("placeholders" + stop) << true << stopAfter;
        }
    }
    void aFolderMovedIntoOneMovedOutOfItMovesOnTheServer()
    {
        QFETCH(bool, virtualFiles);
        QFETCH(int, stopAfter);
        QSharedPointer<Vfs> vfs;
        const auto makeEngine = [&] {
            if (virtualFiles)
                f->makeEngineWithVirtualFiles(vfs);
            else
                f->makeEngine(SyncOptions());
        };
        makeEngine();
        // With virtual files a.txt and b.txt are placeholders, whose content is only on the server.
        f->writeRemote(QStringLiteral("outer/a.txt"), "a");
        f->writeRemote(QStringLiteral("outer/inner/b.txt"), "b");
        f->writeLocal(QStringLiteral("outer/c.txt"), "c");
        f->writeLocal(QStringLiteral("kept.txt"), "kept");
        QVERIFY(f->sync());
        const QByteArray outerId = f->remote().entry(QStringLiteral("outer"))->instanceFileId;
        const QByteArray innerId = f->remote().entry(QStringLiteral("outer/inner"))->instanceFileId;

        // The inner folder moves to the top, then the outer one into it.
        QVERIFY(QDir(f->localPath()).rename(QStringLiteral("outer/inner"), QStringLiteral("top")));
        QVERIFY(QDir(f->localPath()).rename(QStringLiteral("outer"), QStringLiteral("top/sub")));
        const QStringList localPaths = f->localPaths();
        f->server.clearRequests();
        if (stopAfter) {
            // The client ends without a word after a few items and starts again.
            int completed = 0;
            connect(f->engine.get(), &SyncEngine::itemCompleted, f->engine.get(), [&completed] { ++completed; });
            QSignalSpy finished(f->engine.get(), &SyncEngine::finished);
            f->engine->startSync();
            QVERIFY(QTest::qWaitFor([&] { return completed >= stopAfter || !finished.isEmpty(); }, 5000));
            f->engine.reset();
            makeEngine();
        }
        QVERIFY(syncUntilQuiet());

        // Two moves, the inner folder's first: nothing is removed, nothing uploaded again.
        QCOMPARE(f->localPaths(), localPaths);
        QCOMPARE(f->remote().paths(), QStringList({QStringLiteral("kept.txt"), QStringLiteral("top"), QStringLiteral("top/b.txt"),
                                                   QStringLiteral("top/sub"), QStringLiteral("top/sub/a.txt"),
                                                   QStringLiteral("top/sub/c.txt")}));
        QCOMPARE(f->remote().content(QStringLiteral("top/b.txt")), QByteArray("b"));
        QCOMPARE(f->remote().content(QStringLiteral("top/sub/a.txt")), QByteArray("a"));
        QCOMPARE(f->remote().content(QStringLiteral("top/sub/c.txt")), QByteArray("c"));
        QCOMPARE(f->remote().entry(QStringLiteral("top"))->instanceFileId, innerId);
        QCOMPARE(f->remote().entry(QStringLiteral("top/sub"))->instanceFileId, outerId);
        QCOMPARE(requestCount("MOVE"), 2);
        QCOMPARE(requestCount("DELETE") + requestCount("PUT"), 0);
    }

    void newFolderWithTheInodeOfARemovedOneIsNoRename()
    {
        f->writeLocal(QStringLiteral("shared/a.txt"), "a");
        f->writeLocal(QStringLiteral("shared/b.txt"), "b");
        f->writeLocal(QStringLiteral("kept.txt"), "kept");
        QVERIFY(f->sync());
        const QByteArray oldId = f->remote().entry(QStringLiteral("shared"))->instanceFileId;

        // The folder is removed and a new one made, which the file system gives the freed inode
        // (as it often does at once); its files are new.
        QVERIFY(QDir(f->localFile(QStringLiteral("shared"))).removeRecursively());
        f->writeLocal(QStringLiteral("private/c.txt"), "c");
        SyncJournalFileRecord rec;
        QVERIFY(f->journal->getFileRecord(QStringLiteral("shared"), &rec) && rec.isValid());
        rec._inode = inodeOf(f->localFile(QStringLiteral("private")));
        QVERIFY(f->journal->setFileRecord(rec));
        f->server.clearRequests();
        QVERIFY(syncUntilQuiet());

        // The server's folder, with its id (and what hangs on it, such as shares), is not handed
        // over to the new one.
        QCOMPARE(requestCount("MOVE"), 0);
        QVERIFY(!f->remote().contains(QStringLiteral("shared")));
        QCOMPARE(f->remote().content(QStringLiteral("private/c.txt")), QByteArray("c"));
        QVERIFY(f->remote().entry(QStringLiteral("private"))->instanceFileId != oldId);
        QCOMPARE(f->remote().paths(), QStringList({QStringLiteral("kept.txt"), QStringLiteral("private"), QStringLiteral("private/c.txt")}));
    }

    void renamedFolderWithItsFilesRenamedOrReplacedStaysARename()
    {
        f->writeLocal(QStringLiteral("docs/a.txt"), "a");
        f->writeLocal(QStringLiteral("docs/b.txt"), "b");
        QVERIFY(f->sync());
        const QByteArray folderId = f->remote().entry(QStringLiteral("docs"))->instanceFileId;

        // Of the old files one is left, under another name; the other is replaced.
        QVERIFY(QDir(f->localPath()).rename(QStringLiteral("docs"), QStringLiteral("papers")));
        QVERIFY(QDir(f->localPath()).rename(QStringLiteral("papers/a.txt"), QStringLiteral("papers/renamed.txt")));
        QVERIFY(QFile::remove(f->localFile(QStringLiteral("papers/b.txt"))));
        f->writeLocal(QStringLiteral("papers/new.txt"), "new");
        QVERIFY(syncUntilQuiet());

        QCOMPARE(f->remote().entry(QStringLiteral("papers"))->instanceFileId, folderId);
        QCOMPARE(f->remote().paths(), QStringList({QStringLiteral("papers"), QStringLiteral("papers/new.txt"),
                                                   QStringLiteral("papers/renamed.txt")}));
    }

    void renamedFolderOfPlaceholdersIsOneMove()
    {
        QSharedPointer<Vfs> vfs;
        f->makeEngineWithVirtualFiles(vfs);
        f->writeRemote(QStringLiteral("docs/a.txt"), "a");
        f->writeRemote(QStringLiteral("docs/b.txt"), "b");
        f->writeRemote(QStringLiteral("kept.txt"), "kept");
        QVERIFY(f->sync());
        const QByteArray folderId = f->remote().entry(QStringLiteral("docs"))->instanceFileId;

        QVERIFY(QDir(f->localPath()).rename(QStringLiteral("docs"), QStringLiteral("papers")));
        f->server.clearRequests();
        QVERIFY(syncUntilQuiet());

        QCOMPARE(requestCount("DELETE"), 0);
        QCOMPARE(f->remote().entry(QStringLiteral("papers"))->instanceFileId, folderId);
        QCOMPARE(f->remote().content(QStringLiteral("papers/a.txt")), QByteArray("a"));
        QCOMPARE(f->remote().content(QStringLiteral("papers/b.txt")), QByteArray("b"));
    }

    void serverRenamesAreLocalRenames()
    {
        f->writeRemote(QStringLiteral("photos/2024/one.jpg"), "one");
        f->writeRemote(QStringLiteral("photos/2024/two.jpg"), "two");
        f->writeRemote(QStringLiteral("note.txt"), "note");
        QVERIFY(f->sync());
        const quint64 oneInode = inodeOf(f->localFile(QStringLiteral("photos/2024/one.jpg")));
        const quint64 noteInode = inodeOf(f->localFile(QStringLiteral("note.txt")));

        QVERIFY(f->remote().move(QStringLiteral("photos"), QStringLiteral("pictures")));
        f->remote().addFolder(QStringLiteral("notes"));
        QVERIFY(f->remote().move(QStringLiteral("note.txt"), QStringLiteral("notes/renamed.txt")));
        // Meanwhile a file is added locally to the folder the server renamed.
        f->writeLocal(QStringLiteral("photos/2024/three.jpg"), "three");
        f->server.clearRequests();
        QVERIFY(syncUntilQuiet());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));

        QCOMPARE(requestCount("GET"), 0);
        QCOMPARE(requestCount("DELETE"), 0);
        QCOMPARE(f->localPaths(), QStringList({QStringLiteral("notes/"), QStringLiteral("notes/renamed.txt"),
                                               QStringLiteral("pictures/"), QStringLiteral("pictures/2024/"),
                                               QStringLiteral("pictures/2024/one.jpg"), QStringLiteral("pictures/2024/three.jpg"),
                                               QStringLiteral("pictures/2024/two.jpg")}));
        QCOMPARE(inodeOf(f->localFile(QStringLiteral("pictures/2024/one.jpg"))), oneInode);
        QCOMPARE(inodeOf(f->localFile(QStringLiteral("notes/renamed.txt"))), noteInode);
        QCOMPARE(f->remote().content(QStringLiteral("pictures/2024/three.jpg")), QByteArray("three"));
    }

    void serverRenameWithAnEditBringsTheNewContent_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("edited"); // the file edited on the server, under its new name
        QTest::newRow("file into a new folder") << "note.txt" << "notes/renamed.txt" << "notes/renamed.txt";
        QTest::newRow("file into an existing folder") << "note.txt" << "old/deeper/renamed.txt" << "old/deeper/renamed.txt";
        QTest::newRow("file within its folder") << "old/kept.txt" << "old/renamed.txt" << "old/renamed.txt";
        QTest::newRow("folder, a file in it") << "old" << "archive/older" << "archive/older/deeper/inner.txt";
    }

    void serverRenameWithAnEditBringsTheNewContent()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, edited);
        f->writeRemote(QStringLiteral("note.txt"), "note v1");
        f->writeRemote(QStringLiteral("old/kept.txt"), "kept v1");
        f->writeRemote(QStringLiteral("old/deeper/inner.txt"), "inner v1");
        QVERIFY(f->sync());

        // Renamed on the server, and edited there before the client saw the rename.
        const QString parent = QFileInfo(to).path();
        if (parent != QLatin1String(".") && !f->remote().contains(parent))
            f->remote().addFolder(parent);
        QVERIFY(f->remote().move(from, to));
        f->writeRemote(edited, "edited on the server after the rename");
        QVERIFY(syncUntilQuiet());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));

        QVERIFY(!QFileInfo::exists(f->localFile(from)));
        QCOMPARE(f->localContent(edited), QByteArray("edited on the server after the rename"));
        QCOMPARE(f->localPaths(), [this] {
            QStringList paths;
            for (const QString &path : f->remote().paths())
                paths << (f->remote().entry(path)->isCollection ? path + QLatin1Char('/') : path);
            paths.sort();
            return paths;
        }());
    }

    void renameAndEditOnTheOtherSideKeepsBoth()
    {
        f->writeLocal(QStringLiteral("report/draft.txt"), "v1");
        QVERIFY(f->sync());

        // The server renames the folder while the file in it is edited locally.
        QVERIFY(f->remote().move(QStringLiteral("report"), QStringLiteral("final")));
        f->writeLocal(QStringLiteral("report/draft.txt"), "v2 local edit");
        QVERIFY(syncUntilQuiet());

        QCOMPARE(f->localContent(QStringLiteral("final/draft.txt")), QByteArray("v2 local edit"));
        QCOMPARE(f->remote().content(QStringLiteral("final/draft.txt")), QByteArray("v2 local edit"));
        QVERIFY(!QFileInfo::exists(f->localFile(QStringLiteral("report"))));
    }

    void failedMoveLosesNothing()
    {
        f->writeLocal(QStringLiteral("folder/a.txt"), "a");
        f->writeLocal(QStringLiteral("folder/b.txt"), "b");
        QVERIFY(f->sync());

        QVERIFY(QDir(f->localPath()).rename(QStringLiteral("folder"), QStringLiteral("moved")));
        f->writeLocal(QStringLiteral("moved/new.txt"), "new");
        QVERIFY(QFile::remove(f->localFile(QStringLiteral("moved/b.txt"))));
        f->server.addFault(ServerFault::status(500).onPrefix("MOVE", f->server.davPrefix()));
        f->server.clearRequests();
        f->sync();

        // Neither side lost anything, and nothing was sent below the names the move was for.
        QCOMPARE(requestCount("DELETE"), 0);
        QCOMPARE(requestCount("PUT"), 0);
        QCOMPARE(requestCount("MKCOL"), 0);
        QCOMPARE(f->remote().content(QStringLiteral("folder/a.txt")), QByteArray("a"));
        QCOMPARE(f->remote().content(QStringLiteral("folder/b.txt")), QByteArray("b"));
        QCOMPARE(f->localContent(QStringLiteral("moved/a.txt")), QByteArray("a"));
        QCOMPARE(f->localContent(QStringLiteral("moved/new.txt")), QByteArray("new"));
        const auto item = f->completedItem(QStringLiteral("folder"));
        QVERIFY(item);
        QVERIFY(item->hasErrorStatus());

        // Once the server takes it, the move goes through.
        f->server.clearFaults();
        QVERIFY(f->journal->wipeErrorBlacklist() >= 0);
        QVERIFY(syncUntilQuiet());
        QVERIFY(!f->remote().contains(QStringLiteral("folder")));
        QCOMPARE(f->remote().content(QStringLiteral("moved/a.txt")), QByteArray("a"));
        QCOMPARE(f->remote().content(QStringLiteral("moved/new.txt")), QByteArray("new"));
        QVERIFY(!f->remote().contains(QStringLiteral("moved/b.txt")));
    }

    void localRenameOntoNameTakenOnServer()
    {
        f->writeLocal(QStringLiteral("a.txt"), "mine");
        f->writeLocal(QStringLiteral("other.txt"), "other");
        QVERIFY(f->sync());
        // Renamed locally to a name a new server file took meanwhile.
        QVERIFY(QDir(f->localPath()).rename(QStringLiteral("a.txt"), QStringLiteral("b.txt")));
        f->writeRemote(QStringLiteral("b.txt"), "theirs");
        QVERIFY(syncUntilQuiet());

        // No version is lost: the server's file stays, the local one is kept as well.
        QStringList contents;
        for (const QString &path : f->localPaths())
            contents << QString::fromUtf8(f->localContent(path));
        QVERIFY2(contents.contains(QStringLiteral("mine")), qPrintable(contents.join(QLatin1Char(','))));
        QVERIFY2(contents.contains(QStringLiteral("theirs")), qPrintable(contents.join(QLatin1Char(','))));
    }

    void moveIntoAFolderWhoseNameTheServerGaveAFile_data()
    {
        QTest::addColumn<QString>("moved");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("taken"); // the local folder's name, a new file on the server
        QTest::newRow("folder moved onto the name") << QStringLiteral("a") << QStringLiteral("b") << QStringLiteral("b");
        QTest::newRow("file moved into a new folder of the name")
            << QStringLiteral("a/f.txt") << QStringLiteral("c/f.txt") << QStringLiteral("c");
    }
    void moveIntoAFolderWhoseNameTheServerGaveAFile()
    {
        // The local folder meets the server's file: it goes aside as a conflict copy with what
        // was moved into it, the server's file comes down. The moved content is then where the
        // conflict copy is on both sides, and nowhere else: not back under its old name.
        QFETCH(QString, moved);
        QFETCH(QString, target);
        QFETCH(QString, taken);
        f->writeLocal(QStringLiteral("a/f.txt"), "mine");
        f->writeLocal(QStringLiteral("other.txt"), "other");
        QVERIFY(f->sync());
        if (const QString folder = Utility::parentPath(target); !folder.isEmpty())
            QVERIFY(QDir(f->localPath()).mkpath(folder));
        QVERIFY(QDir(f->localPath()).rename(moved, target));
        f->writeRemote(taken, "theirs");
        QVERIFY(syncUntilQuiet());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));

        QStringList mine;
        verifySameTreeOnBothSides("mine", &mine);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(f->localContent(taken), QByteArray("theirs"));
        QCOMPARE(mine.size(), 1);
        QVERIFY2(mine.first().startsWith(taken + QStringLiteral(" (conflicted copy ")), qPrintable(mine.first()));
        QVERIFY(!f->remote().contains(QStringLiteral("a/f.txt")));
    }

    void moveOntoANameTheServerTookInAFolderItMoved_data()
    {
        QTest::addColumn<QString>("moved");
        QTest::addColumn<QString>("target"); // into the folder "d", which the server moves to "e"
        QTest::addColumn<QString>("taken"); // a new server file there
        QTest::newRow("file") << QStringLiteral("a/f.txt") << QStringLiteral("d/f.txt") << QStringLiteral("e/f.txt");
        QTest::newRow("folder") << QStringLiteral("a") << QStringLiteral("d/a") << QStringLiteral("e/a/g.txt");
    }
    void moveOntoANameTheServerTookInAFolderItMoved()
    {
        // Here something is moved into a folder the server moves, where the server made an entry
        // of the same name meanwhile: no MOVE can go there. The moved entry meets the server's
        // under that name as a new one would, and leaves its old path on both sides.
        QFETCH(QString, moved);
        QFETCH(QString, target);
        QFETCH(QString, taken);
        f->writeLocal(QStringLiteral("a/f.txt"), "mine");
        f->writeLocal(QStringLiteral("d/x.txt"), "x");
        QVERIFY(f->sync());
        QVERIFY(QDir(f->localPath()).rename(moved, target));
        QVERIFY(f->remote().move(QStringLiteral("d"), QStringLiteral("e")));
        f->writeRemote(taken, "theirs");
        QVERIFY(syncUntilQuiet());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));

        QStringList mine;
        verifySameTreeOnBothSides("mine", &mine);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(f->localContent(taken), QByteArray("theirs"));
        QCOMPARE(f->localContent(QStringLiteral("e/x.txt")), QByteArray("x"));
        QCOMPARE(mine.size(), 1);
        QVERIFY2(mine.first().startsWith(QStringLiteral("e/")), qPrintable(mine.first()));
        QVERIFY(!f->remote().contains(QStringLiteral("a/f.txt")));
    }
};

VYN_TEST_CLASS(TestRenames)
#include "testrenames.moc"
