/*
 * Exercises the FileSystem helpers on real files, links and folders, and checks both what they
 * return and what is left on disk. The slots share one temporary directory and keep apart by using
 * names of their own; slots that need a fresh tree for each run create a further temporary
 * directory. Table-driven slots read their rows from the _data method of the same name. Names that
 * stand for an absent file must stay uncreated in the shared directory, because several slots rely
 * on them. Slots that expect the system to deny a write skip themselves for the superuser.
 */
#include "csync/filesystem.h"
#include "testfiles.h"
#include "testregistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Vyn;

using Vyn::Test::writeFile;
using Vyn::Test::readFile;

class TestFileSystem : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object and is then deleted with its contents. What one slot leaves
    // behind, such as a.txt after renames(), is still there for the next, so a new slot needs
    // names that are not yet taken.
    QTemporaryDir _dir;

private Q_SLOTS:
    void existenceAndType()
    {
        const QString file = _dir.filePath(QStringLiteral("exists.txt"));
        QVERIFY(writeFile(file));
        QVERIFY(FileSystem::fileExists(file));
        QVERIFY(FileSystem::isFile(file));
        QVERIFY(!FileSystem::isDir(file));
        QVERIFY(FileSystem::isDir(_dir.path()));
        QVERIFY(FileSystem::isReadable(file));
        QVERIFY(!FileSystem::fileExists(_dir.filePath(QStringLiteral("missing"))));
        // A dangling link still exists as an entry.
        const QString link = _dir.filePath(QStringLiteral("dangling"));
        // The link's target is never created, so a check that follows links would find nothing
        // here. The next line therefore holds only if the entry itself is looked at.
        QVERIFY(QFile::link(_dir.filePath(QStringLiteral("nowhere")), link));
        QVERIFY(FileSystem::fileExists(link));
        // A file info for another path is not used.
        QVERIFY(!FileSystem::fileExists(_dir.filePath(QStringLiteral("missing")), QFileInfo(file)));
    }

    void readOnlyProbe()
    {
        // Create, make read-only, test, make writable, test: how the folder decides whether
        // permissions can be relied on.
        const QString probe = _dir.filePath(QStringLiteral(".probe"));
        QVERIFY(writeFile(probe));
        FileSystem::setFileReadOnly(probe, true);
        QVERIFY(!FileSystem::isWritable(probe));
        FileSystem::setFileReadOnly(probe, false);
        QVERIFY(FileSystem::isWritable(probe));
        QVERIFY(FileSystem::remove(probe));
        // With the file gone the answer has to turn to false, so a path that does not exist never
        // counts as writable.
        QVERIFY(!FileSystem::isWritable(probe));
    }

    // Takes a real flock on the file and asks the helper about it. Such a lock belongs to one
    // opening of the file, so it also conflicts with a second opening in the same process, and no
    // helper process is needed.
    void fileLocks()
    {
        const QString file = _dir.filePath(QStringLiteral("locked.odt"));
        QVERIFY(writeFile(file));
        QVERIFY(!FileSystem::isFileLocked(file, FileSystem::LockMode::SharedRead));

        const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        // A shared lock tells the modes apart: another Shared lock can coexist with it and reports
        // the file as free, while SharedRead and Exclusive both report it as locked.
        QCOMPARE(::flock(fd, LOCK_SH), 0);
        QVERIFY(FileSystem::isFileLocked(file, FileSystem::LockMode::SharedRead));
        QVERIFY(FileSystem::isFileLocked(file, FileSystem::LockMode::Exclusive));
        QVERIFY(!FileSystem::isFileLocked(file, FileSystem::LockMode::Shared));
        ::close(fd);
        // Closing the descriptor drops the lock, since no duplicate of it exists. The file must
        // then be free again without an explicit unlock.
        QVERIFY(!FileSystem::isFileLocked(file, FileSystem::LockMode::SharedRead));
        // A missing file is reported as not locked rather than as an error.
        QVERIFY(!FileSystem::isFileLocked(_dir.filePath(QStringLiteral("missing")), FileSystem::LockMode::SharedRead));
    }

    // Each row gives a file name, the prefix that marks it as an office lock file, and the
    // document it belongs to. An empty pattern means the name is not a lock file.
    void lockFilePatterns_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("target");
        // Both ends are cut off here: ".~lock.report.odt#" loses the prefix ".~lock." and the
        // closing "#", which leaves "report.odt".
        QTest::newRow("libreoffice") << ".~lock.report.odt#" << ".~lock." << "report.odt";
        QTest::newRow("ms office") << "~$report.docx" << "~$" << "report.docx";
        QTest::newRow("plain file") << "report.odt" << "" << "";
        // Without the closing "#" the prefix alone is not enough to match.
        QTest::newRow("incomplete libreoffice") << ".~lock.report.odt" << "" << "";
        // Nothing follows the prefix, so there is no document to point at and the name must not
        // match.
        QTest::newRow("prefix only") << "~$" << "" << "";
    }
    void lockFilePatterns()
    {
        QFETCH(QString, name);
        QFETCH(QString, pattern);
        QFETCH(QString, target);
        const QString lockFile = _dir.filePath(name);
        QCOMPARE(FileSystem::filePathLockFilePatternMatch(lockFile), pattern);
        // For a name that is no lock file there is no target to look up, so these rows end here.
        if (pattern.isEmpty()) {
            return;
        }
        QVERIFY(writeFile(lockFile));
        // The same call is made with the lock file present and again after its removal. The target
        // path is the same both times, so it comes from the name, while the type follows from
        // whether the lock file is on disk.
        auto info = FileSystem::lockFileTargetFilePath(lockFile, pattern);
        QCOMPARE(info.path, _dir.filePath(target));
        QCOMPARE(info.type, FileSystem::FileLockingInfo::Type::Locked);
        QVERIFY(QFile::remove(lockFile));
        info = FileSystem::lockFileTargetFilePath(lockFile, pattern);
        QCOMPARE(info.path, _dir.filePath(target));
        QCOMPARE(info.type, FileSystem::FileLockingInfo::Type::Unlocked);
    }

    void modificationTimes()
    {
        const QString file = _dir.filePath(QStringLiteral("mtime.txt"));
        // Five bytes, which is the size that the fileChanged() calls below compare with.
        QVERIFY(writeFile(file, QByteArrayLiteral("12345")));
        const time_t stamp = 1700000000;
        QVERIFY(FileSystem::setModTime(file, stamp));
        QCOMPARE(FileSystem::getModTime(file), stamp);
        // The caller passes the size and time it remembers. The file counts as unchanged only when
        // both match: 6 instead of 5 bytes, or a time one second later, is each enough to report a
        // change.
        QVERIFY(!FileSystem::fileChanged(file, 5, stamp));
        QVERIFY(FileSystem::fileChanged(file, 6, stamp));
        QVERIFY(FileSystem::fileChanged(file, 5, stamp + 1));
        // A file that has vanished counts as changed, and its modification time reads as -1, so
        // callers must not take that value for a real time.
        QVERIFY(FileSystem::fileChanged(_dir.filePath(QStringLiteral("gone")), 5, stamp));
        QCOMPARE(FileSystem::getModTime(_dir.filePath(QStringLiteral("gone"))), time_t(-1));
    }

    void folderPermissions()
    {
        // Root may write into a read-only folder, so the opens below that have to fail would
        // succeed.
        if (::geteuid() == 0) {
            QSKIP("the superuser is never denied");
        }
        const QString folder = _dir.filePath(QStringLiteral("perm"));
        QVERIFY(QDir().mkpath(folder));
        bool changed = true;
        QVERIFY(FileSystem::setFolderPermissions(folder, FileSystem::FolderPermissions::ReadOnly, &changed));
        QVERIFY(changed);
        QVERIFY(!QFile(folder + QStringLiteral("/x")).open(QIODevice::WriteOnly));
        {
            // The guard gives write access for this block and puts the earlier permissions back
            // when it is destroyed. It is declared before the file, so the file is closed first
            // and the folder becomes read-only afterwards.
            const FileSystem::FilePermissionsRestore restore(folder, FileSystem::FolderPermissions::ReadWrite);
            QFile inside(folder + QStringLiteral("/x"));
            QVERIFY(inside.open(QIODevice::WriteOnly));
        }
        // Back to read-only when the guard ended.
        QVERIFY(!QFile(folder + QStringLiteral("/y")).open(QIODevice::WriteOnly));
        FileSystem::setFolderMinimumPermissions(folder);
        // Uses the new name "y" because "x" exists by now. Opening an existing file for writing
        // depends on the file's own bits, while creating one needs write access to the folder,
        // which is what is tested.
        QVERIFY(QFile(folder + QStringLiteral("/y")).open(QIODevice::WriteOnly));
    }

    // Reads the mode bits instead of trying to write, so it gives the same result for the
    // superuser and needs no skip.
    void permissionBitsAsSeen()
    {
        // Independent of the user: the bits themselves change.
        const QString folder = _dir.filePath(QStringLiteral("bits"));
        QVERIFY(QDir().mkpath(folder));
        bool changed = false;
        QVERIFY(FileSystem::setFolderPermissions(folder, FileSystem::FolderPermissions::ReadOnly, &changed));
        QVERIFY(!(QFile::permissions(folder) & QFileDevice::WriteOwner));
        {
            const FileSystem::FilePermissionsRestore restore(folder, FileSystem::FolderPermissions::ReadWrite);
            QVERIFY(QFile::permissions(folder) & QFileDevice::WriteOwner);
        }
        QVERIFY(!(QFile::permissions(folder) & QFileDevice::WriteOwner));
        QVERIFY(FileSystem::setFolderPermissions(folder, FileSystem::FolderPermissions::ReadWrite, &changed));
        QVERIFY(changed);
        // Asking for permissions the folder already has still succeeds but reports no change, so a
        // caller can tell whether it has something to undo.
        QVERIFY(FileSystem::setFolderPermissions(folder, FileSystem::FolderPermissions::ReadWrite, &changed));
        QVERIFY(!changed);
    }

    // Removes a tree that holds nested folders, a hidden file and a link leading out of it, then
    // checks that what the link points at survived.
    void removeRecursivelyKeepsLinkTargets()
    {
        const QString outside = _dir.filePath(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(writeFile(outside + QStringLiteral("/precious.txt")));

        const QString tree = _dir.filePath(QStringLiteral("tree"));
        QVERIFY(QDir().mkpath(tree + QStringLiteral("/a/b")));
        QVERIFY(writeFile(tree + QStringLiteral("/a/b/file.txt")));
        // A listing that leaves out dot files would miss this one, and the folder could then not
        // be removed because it is not empty.
        QVERIFY(writeFile(tree + QStringLiteral("/.hidden")));
        // Points at a folder, which is the risky case: a walk that follows it would delete
        // precious.txt. The link itself has to go, its target has to stay.
        QVERIFY(QFile::link(outside, tree + QStringLiteral("/a/link")));

        QStringList removed;
        QStringList errors;
        // The callback collects the path of each removed entry; its second argument is not needed
        // here.
        QVERIFY(FileSystem::removeRecursively(tree, [&removed](const QString &path, bool) { removed.append(path); }, &errors));
        QVERIFY(errors.isEmpty());
        QVERIFY(!QFileInfo::exists(tree));
        QVERIFY(QFile::exists(outside + QStringLiteral("/precious.txt")));
        QVERIFY(removed.contains(tree + QStringLiteral("/a/b/file.txt")));
        QVERIFY(removed.contains(tree));
        // A folder can be removed only once it is empty, so the root of the tree has to be
        // reported last.
        QCOMPARE(removed.last(), tree);
    }

    void removeRecursivelyReportsErrors()
    {
        if (::geteuid() == 0) {
            QSKIP("the superuser is never denied");
        }
        const QString tree = _dir.filePath(QStringLiteral("stuck"));
        QVERIFY(QDir().mkpath(tree + QStringLiteral("/sub")));
        QVERIFY(writeFile(tree + QStringLiteral("/sub/file.txt")));
        // Deleting an entry needs write access to the folder that holds it. With "sub" read-only,
        // file.txt cannot go, so neither can "sub" nor the tree above it.
        QVERIFY(FileSystem::setFolderPermissions(tree + QStringLiteral("/sub"), FileSystem::FolderPermissions::ReadOnly));
        QStringList errors;
        // No callback is given, which the helper has to accept. The failure shows in both the
        // return value and the error list.
        QVERIFY(!FileSystem::removeRecursively(tree, nullptr, &errors));
        QVERIFY(!errors.isEmpty());
        QVERIFY(QFile::exists(tree + QStringLiteral("/sub/file.txt")));
        // With write access back, the same call succeeds. This also leaves nothing behind that
        // would hinder the cleanup of the temporary directory.
        QVERIFY(FileSystem::setFolderPermissions(tree + QStringLiteral("/sub"), FileSystem::FolderPermissions::ReadWrite));
        QVERIFY(FileSystem::removeRecursively(tree));
    }

    void renames()
    {
        const QString a = _dir.filePath(QStringLiteral("a.txt"));
        const QString b = _dir.filePath(QStringLiteral("b.txt"));
        QVERIFY(writeFile(a, QByteArrayLiteral("A")));
        QVERIFY(writeFile(b, QByteArrayLiteral("B")));

        QString error;
        // The plain rename refuses an existing destination and explains why; b.txt must still hold
        // "B" afterwards.
        QVERIFY(!FileSystem::rename(a, b, &error));
        QVERIFY(!error.isEmpty());
        QFile bFile(b);
        QVERIFY(bFile.open(QIODevice::ReadOnly));
        QCOMPARE(bFile.readAll(), QByteArrayLiteral("B"));
        bFile.close();

        error.clear();
        QVERIFY(!FileSystem::rename(_dir.filePath(QStringLiteral("missing")), _dir.filePath(QStringLiteral("c.txt")), &error));
        QVERIFY(!error.isEmpty());

        // This variant does replace the destination: a.txt disappears and b.txt now holds "A". The
        // file object is opened anew below so that it reads the file now at that path.
        QVERIFY(FileSystem::uncheckedRenameReplace(a, b, &error));
        QVERIFY(!QFile::exists(a));
        QVERIFY(bFile.open(QIODevice::ReadOnly));
        QCOMPARE(bFile.readAll(), QByteArrayLiteral("A"));
        bFile.close();

        // The way back works with the plain rename, because the step before freed the name a.txt.
        QVERIFY(FileSystem::rename(b, a));
        QVERIFY(QFile::exists(a));

        QString removeError;
        // Removing something that is not there is a failure with a message, not a silent success.
        QVERIFY(!FileSystem::remove(_dir.filePath(QStringLiteral("missing")), &removeError));
        QVERIFY(!removeError.isEmpty());
    }

    void renamesUnlessSomethingIsThere_data()
    {
        QTest::addColumn<QString>("existing"); // what is at the destination beforehand
        QTest::addColumn<int>("expected");
        QTest::newRow("nothing") << QString() << int(FileSystem::RenameResult::Renamed);
        QTest::newRow("a file") << QStringLiteral("file") << int(FileSystem::RenameResult::DestinationExists);
        // A check that follows links would call this destination free, and a POSIX rename would
        // then replace the link. It has to count as taken.
        QTest::newRow("a link to nowhere") << QStringLiteral("link") << int(FileSystem::RenameResult::DestinationExists);
        QTest::newRow("a folder") << QStringLiteral("folder") << int(FileSystem::RenameResult::DestinationExists);
    }
    void renamesUnlessSomethingIsThere()
    {
        QFETCH(QString, existing);
        QFETCH(int, expected);
        // Each row gets a directory of its own, with the X characters replaced by a unique suffix,
        // so that new.part and new.txt from an earlier row cannot affect the result.
        QTemporaryDir dir(_dir.filePath(QStringLiteral("rename-XXXXXX")));
        const QString source = dir.filePath(QStringLiteral("new.part"));
        const QString target = dir.filePath(QStringLiteral("new.txt"));
        QVERIFY(writeFile(source, QByteArrayLiteral("downloaded")));
        if (existing == u"file")
            QVERIFY(writeFile(target, QByteArrayLiteral("the user's")));
        else if (existing == u"link")
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("missing")), target));
        else if (existing == u"folder")
            QVERIFY(QDir().mkdir(target));

        QString error;
        QCOMPARE(int(FileSystem::renameUnlessExists(source, target, &error)), expected);
        if (expected == int(FileSystem::RenameResult::Renamed)) {
            QVERIFY(!QFile::exists(source));
            QCOMPARE(readFile(target), QByteArrayLiteral("downloaded"));
            return;
        }
        // Nothing at the destination is touched, and the source stays.
        QVERIFY(!error.isEmpty());
        QCOMPARE(readFile(source), QByteArrayLiteral("downloaded"));
        // How the destination is checked depends on what was put there: a file by its content, a
        // link by still being a link, and a folder by not having turned into one.
        if (existing == u"file")
            QCOMPARE(readFile(target), QByteArrayLiteral("the user's"));
        else
            QCOMPARE(QFileInfo(target).isSymLink(), existing == u"link");
    }

    void renameUnlessExistsSaysWhenItFails()
    {
        QString error;
        // A missing source gives Failed and not DestinationExists, so callers can tell a real
        // error from a name that is taken.
        QCOMPARE(FileSystem::renameUnlessExists(_dir.filePath(QStringLiteral("missing")), _dir.filePath(QStringLiteral("c.txt")), &error),
                 FileSystem::RenameResult::Failed);
        QVERIFY(!error.isEmpty());
    }

    void modificationTimeOfAnOpenFile()
    {
        const QString path = _dir.filePath(QStringLiteral("open.txt"));
        QFile file(path);
        // Unbuffered, so the seven bytes reach the file at the write. Buffered data would be
        // written out on close, after the time was set, and would move it to the present.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        QCOMPARE(file.write("content"), qint64(7));
        QVERIFY(FileSystem::setModTime(file.handle(), 1600000000));
        file.close();
        QCOMPARE(FileSystem::getModTime(path), time_t(1600000000));
        // An invalid descriptor has to be reported as a failure.
        QVERIFY(!FileSystem::setModTime(-1, 1600000000));
    }

    // A folder "Sync" with a file, a folder "Sync2" next to it (the same name as a prefix), a
    // folder "outside", and links from inside the folder out of it, within it and to nowhere.
    void pathsFromOutsideStayInsideTheirFolder_data()
    {
        QTest::addColumn<QString>("relativePath");
        QTest::addColumn<QString>("resolved"); // relative to the folder; "." the folder itself; empty: refused

        QTest::newRow("file") << "docs/a.txt" << "docs/a.txt";
        QTest::newRow("server form, leading slash") << "/docs/a.txt" << "docs/a.txt";
        // The leading slash is dropped rather than honoured, so "/etc/passwd" becomes etc/passwd
        // below the folder.
        QTest::newRow("absolute path is taken inside") << "/etc/passwd" << "etc/passwd";
        QTest::newRow("dot-dot that stays inside") << "docs/../docs/./a.txt" << "docs/a.txt";
        QTest::newRow("not there yet") << "new/b.txt" << "new/b.txt";
        QTest::newRow("the folder itself") << "" << ".";
        // The link is followed to decide whether the target is inside, yet the result keeps the
        // path as given: linkIn/a.txt, not docs/a.txt.
        QTest::newRow("link within the folder") << "linkIn/a.txt" << "linkIn/a.txt";
        QTest::newRow("backslashes are a name here") << "..\\..\\outside\\secret.txt" << "..\\..\\outside\\secret.txt";
        QTest::newRow("parent") << "../outside/secret.txt" << QString();
        // The dot-dots are counted along the way: "docs" goes one level down, the first ".."
        // returns to the folder and the second leaves it.
        QTest::newRow("climbs out midway") << "docs/../../outside/secret.txt" << QString();
        QTest::newRow("climbs out from the root") << "/../../etc/passwd" << QString();
        // "Sync2" begins with "Sync", so a bare string prefix comparison would wrongly accept it.
        QTest::newRow("sibling with the folder's name as prefix") << "../Sync2/x.txt" << QString();
        QTest::newRow("through a link out") << "linkOut/secret.txt" << QString();
        // The file does not exist yet, so it cannot be resolved itself; the link in the part of
        // the path that does exist has to decide.
        QTest::newRow("a new file through a link out") << "linkOut/new.txt" << QString();
        QTest::newRow("a link out itself") << "fileLinkOut" << QString();
        QTest::newRow("a link to nowhere") << "dangling" << QString();
        // A system call would stop at the NUL and see only docs/a.txt. The full string has two
        // names followed by three dot-dots, so it leads out of the folder.
        QTest::newRow("NUL") << QStringLiteral("docs/a.txt%1/../../../outside").arg(QChar(0)) << QString();
    }
    void pathsFromOutsideStayInsideTheirFolder()
    {
        QFETCH(QString, relativePath);
        QFETCH(QString, resolved);

        QTemporaryDir root;
        const QDir dir(root.path());
        const QString folder = dir.filePath(QStringLiteral("Sync"));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("Sync/docs/a.txt"))));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("Sync2/x.txt"))));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("outside/secret.txt"))));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("outside")), dir.filePath(QStringLiteral("Sync/linkOut"))));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("outside/secret.txt")), dir.filePath(QStringLiteral("Sync/fileLinkOut"))));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("Sync/docs")), dir.filePath(QStringLiteral("Sync/linkIn"))));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("outside/missing")), dir.filePath(QStringLiteral("Sync/dangling"))));

        // For "." cleanPath() reduces the joined path to the folder itself. An empty entry stays
        // empty, which is how the helper signals a refusal.
        const QString expected = resolved.isEmpty() ? QString() : QDir::cleanPath(folder + QLatin1Char('/') + resolved);
        QCOMPARE(FileSystem::resolvedPathInside(folder, relativePath), expected);
        // The same answer for the absolute path, and for the folder reached through a link to it.
        const QString absolute = folder + QLatin1Char('/') + relativePath;
        QCOMPARE(FileSystem::isResolvedPathInside(folder, absolute), !resolved.isEmpty());
        // Reaching the folder through a link must not change the verdict. Only acceptance or
        // refusal is compared here, not the spelling of the returned path.
        QVERIFY(QFile::link(folder, dir.filePath(QStringLiteral("SyncLink"))));
        QCOMPARE(FileSystem::resolvedPathInside(dir.filePath(QStringLiteral("SyncLink")), relativePath).isEmpty(), resolved.isEmpty());
    }

    void absolutePathsOutsideTheFolder()
    {
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("Sync"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(!FileSystem::isResolvedPathInside(folder, QStringLiteral("/etc/passwd")));
        QVERIFY(!FileSystem::isResolvedPathInside(folder, root.filePath(QStringLiteral("Sync2/x"))));
        // A relative path is not inside, even though it starts with the folder's own name.
        QVERIFY(!FileSystem::isResolvedPathInside(folder, QStringLiteral("Sync/x")));
        QVERIFY(FileSystem::isResolvedPathInside(folder, folder + QStringLiteral("/x")));
        // Nothing is inside a folder that is not there.
        QVERIFY(FileSystem::resolvedPathInside(root.filePath(QStringLiteral("Gone")), QStringLiteral("x")).isEmpty());
    }
};

VYN_TEST_CLASS(TestFileSystem)
#include "testfilesystem.moc"
