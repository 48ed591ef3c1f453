/*
 * Checks how the folder manager judges local paths: whether one may become a sync folder, which
 * folder holds it, where a new folder could go, and where a remote file lies locally. The tests
 * lay out directories below one temporary root, add folders through newFolder() where needed, and
 * compare verdicts, messages and paths. Only the manager is reset between tests; the directories
 * and journals stay on disk, so each test keeps to directory names of its own. The permission test
 * works in a separate directory.
 */
#include "foldersetuptestutils.h"
#include "testregistry.h"
#include "unprivilegedfileaccess.h"

#include "csync/vfs.h"
#include "libsync/creds/abstractcredentials.h"

#include <QFile>
#include <QScopeGuard>
#include <QTest>

#include <sys/stat.h>

using namespace Vyn;
using namespace Vyn::Test;

/// Which local paths may become sync folders, and which folder holds a path.
class TestFolderPaths : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    ScriptedAccountState *_account = nullptr;
    // Not reset between tests or data rows: the files in the journals directory stay, and a
    // repeated alias would open the journal of an earlier folder.
    int _counter = 0;

    // The expected paths are built from this, and folders report canonical paths, so a symbolic
    // link in the temporary path must be resolved first.
    QString root() const { return canonical(_dir.path()); }

    /// A folder on root()/name whose journal lies outside it when @p journalInside is false.
    Folder *newFolder(const QString &name, bool journalInside = true, const QString &target = QStringLiteral("/"))
    {
        const QString alias = QStringLiteral("f%1").arg(++_counter);
        FolderDefinition definition = makeDefinition(_dir, alias, name, target);
        // A journal in the folder's root makes that path unusable at once. Moving it out lets a
        // test reach the checks that come into play for a path without one.
        if (!journalInside)
            definition.journalPath = root() + QStringLiteral("/journals/.sync_%1.db").arg(alias);
        // The directory has to exist before addFolder() opens a journal there, since SQLite
        // creates a database file but not its parent directories.
        QDir().mkpath(root() + QStringLiteral("/journals"));
        return addFolder(definition, _account);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        _account = registerAccount(QStringLiteral("paths"));
    }

    void cleanup()
    {
        FolderMan::resetInstance();
        // The variable holds for the whole process; left set, it would change how later tests
        // compare paths.
        qunsetenv("HOLVANE_TEST_FS_CASE_PRESERVING");
    }

    // Verdict 0 goes with an empty message and means usable; 1 is a refusal, whose message tells
    // the reasons apart.
    void usability_data()
    {
        QTest::addColumn<QString>("relativePath");
        QTest::addColumn<int>("verdict");
        QTest::addColumn<QString>("message"); // %1: the path named in the message

        QTest::newRow("empty") << QString() << 1 << QStringLiteral("Please choose a different location. The selected folder isn't valid.");
        QTest::newRow("existing folder") << QStringLiteral("free") << 0 << QString();
        QTest::newRow("missing inside a writable folder") << QStringLiteral("free/new/deeper") << 0 << QString();
        QTest::newRow("a file") << QStringLiteral("file.txt") << 1
                                << QStringLiteral("Please choose a different location. The path %1 isn't a folder.");
        QTest::newRow("folder with a journal") << QStringLiteral("journaled") << 1
                                               << QStringLiteral("Please choose a different location. %1 is already being used as a sync folder.");
        // The journal lies in the nearest existing ancestor, which is enough to refuse a path that
        // does not exist yet.
        QTest::newRow("missing below a journal") << QStringLiteral("journaled/new") << 1
                                                 << QStringLiteral("Please choose a different location. %1 is already being used as a sync folder.");
        QTest::newRow("old journal name, any letter case") << QStringLiteral("oldjournal") << 1
                                                           << QStringLiteral("Please choose a different location. %1 is already being used as a sync folder.");
    }

    void usability()
    {
        QFETCH(QString, relativePath);
        QFETCH(int, verdict);
        QFETCH(QString, message);

        // The whole layout is made for each row, whichever path the row asks about. Making a
        // directory that already exists is no error for mkpath().
        QDir(root()).mkpath(QStringLiteral("free"));
        QVERIFY(writeFile(root() + QStringLiteral("/file.txt")));
        QVERIFY(writeFile(root() + QStringLiteral("/journaled/.sync_abc.db")));
        // Prefix and extension are in mixed case, so a case-sensitive search for "._sync_" or
        // ".db" would overlook this file.
        QVERIFY(writeFile(root() + QStringLiteral("/oldjournal/._SYNC_old.DB")));

        // The empty row must stay empty: joined to the root it would name an existing directory
        // and test something else.
        const QString path = relativePath.isEmpty() ? QString() : root() + QLatin1Char('/') + relativePath;
        const auto result = FolderMan::instance()->checkPathValidityForNewFolder(path);
        QCOMPARE(int(result.first), verdict);
        // a missing path is judged, and named, by its nearest existing ancestor
        QString named = path;
        // For "journaled/new" the loop steps up once and names "journaled". For an empty path it
        // does not run at all.
        while (!named.isEmpty() && !QFileInfo::exists(named))
            named = QFileInfo(named).path();
        // Calling arg() on a text without a placeholder makes Qt print a warning, so it is applied
        // only where %1 occurs.
        QCOMPARE(result.second, message.contains(QLatin1String("%1")) ? message.arg(QDir::toNativeSeparators(named)) : message);
    }

    // Folders the user cannot make files in, whether the permission bits say so or not (a folder
    // without search permission can be "writable"): the sync journal could not be made there.
    void unwritableFolders_data()
    {
        QTest::addColumn<QString>("relativePath");
        QTest::addColumn<int>("permissions");
        // 0500 lets the owner list and enter the directory but not write, so the missing folder
        // "new" could not be created in it.
        QTest::newRow("read-only ancestor of a missing folder") << QStringLiteral("new") << 0500;
        // 0200 sets the write bit only. Without the search bit nothing inside can be opened or
        // created, so a look at the write bit alone would accept the directory.
        QTest::newRow("writable by its bits, without search permission") << QString() << 0200;
    }
    void unwritableFolders()
    {
        QFETCH(QString, relativePath);
        QFETCH(int, permissions);
        SharedTemporaryDir shared;
        QVERIFY(shared.isValid());
        const QString locked = shared.filePath(QStringLiteral("locked"));
        QVERIFY(QDir().mkpath(locked));
        // The modes used here give rights to the owner only, so it matters who owns the directory,
        // and this is settled before the mode is set.
        QVERIFY(UnprivilegedFileAccess::own(locked));
        QVERIFY(::chmod(QFile::encodeName(locked).constData(), mode_t(permissions)) == 0);
        // Guards and objects are destroyed in reverse order, so the directory is accessible again
        // before the temporary directory around it is removed.
        const auto restore = qScopeGuard([&locked] { ::chmod(QFile::encodeName(locked).constData(), 0700); });

        QPair<FolderMan::PathValidityResult, QString> result;
        {
            // Root is not held back by permission bits, so the check has to run without such
            // rights. The block ends this state before the results are compared, which is why
            // result is declared outside it.
            UnprivilegedFileAccess unprivileged;
            QVERIFY(unprivileged.isValid());
            result = FolderMan::instance()->checkPathValidityForNewFolder(
                relativePath.isEmpty() ? locked : locked + QLatin1Char('/') + relativePath);
        }
        QCOMPARE(int(result.first), int(FolderMan::PathNotUsable));
        QCOMPARE(result.second, QStringLiteral("Please choose a different location. You don't have enough permissions to write to %1.")
                                    .arg(locked));
        // However the check finds out whether it can write, it must not leave a trace. Hidden
        // entries are listed too, because a name with a leading dot would otherwise go unnoticed.
        QVERIFY2(QDir(locked).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty(), "nothing left behind");
    }

    void overlapWithSyncFolders()
    {
        auto *folderMan = FolderMan::instance();
        // Only "outer/Sync" is a sync folder, so "outer" is a plain directory without a journal
        // and is refused solely for what it contains.
        newFolder(QStringLiteral("outer/Sync"));

        const QString outer = root() + QStringLiteral("/outer");
        auto result = folderMan->checkPathValidityForNewFolder(outer);
        QCOMPARE(int(result.first), int(FolderMan::PathContainsSyncFolder));
        QCOMPARE(result.second, QStringLiteral("Please choose a different location. %1 is already being used as a sync folder.").arg(outer));

        // With "sub" present, the nearest existing ancestor of the tested path is "sub" and not
        // the folder's root. The root holds the journal and would lead to the general refusal
        // checked at the end.
        QVERIFY(QDir(outer).mkpath(QStringLiteral("Sync/sub")));
        const QString inside = outer + QStringLiteral("/Sync/sub/new");
        result = folderMan->checkPathValidityForNewFolder(inside);
        QCOMPARE(int(result.first), int(FolderMan::PathInsideSyncFolder));
        // Here the message names the path as given, although it does not exist, and not its
        // nearest existing ancestor.
        QCOMPARE(result.second,
                 QStringLiteral("Please choose a different location. %1 is already contained in a folder used as a sync folder.").arg(inside));

        // a sibling whose name merely begins with the folder's name is unrelated
        QCOMPARE(int(folderMan->checkPathValidityForNewFolder(outer + QStringLiteral("/Sync2")).first), int(FolderMan::PathUsable));

        // the root of a folder holds its journal
        QCOMPARE(int(folderMan->checkPathValidityForNewFolder(outer + QStringLiteral("/Sync")).first), int(FolderMan::PathNotUsable));
    }

    // The same local folder may be connected again for a different server or user. Only the
    // combination that is already synced there is refused.
    void sameFolderForAServer()
    {
        auto *folderMan = FolderMan::instance();
        Folder *folder = newFolder(QStringLiteral("shared"), false);
        QVERIFY(QFile::exists(folder->journalDb().databaseFilePath()));
        // Confirms the setup: were the journal inside, the folder would be refused before the
        // server mattered.
        QVERIFY(!folder->journalDb().databaseFilePath().startsWith(folder->path()));

        const QString path = root() + QStringLiteral("/shared");
        // Without a server there is nothing to compare with, so the existing connection is no
        // obstacle.
        QCOMPARE(int(folderMan->checkPathValidityForNewFolder(path, QUrl()).first), int(FolderMan::PathUsable));
        QCOMPARE(int(folderMan->checkPathValidityForNewFolder(path, QUrl(QStringLiteral("http://other.example/"))).first),
                 int(FolderMan::PathUsable));
        // The same server and user: the account's URL with its user name.
        QUrl sameServer = _account->account()->url();
        sameServer.setUserName(_account->account()->credentials()->user());
        const auto result = folderMan->checkPathValidityForNewFolder(path, sameServer);
        QCOMPARE(int(result.first), int(FolderMan::PathAlreadySyncedForServer));
        QCOMPARE(result.second, QStringLiteral("Please choose a different location. %1 is already being used as a sync folder for %2.")
                                    .arg(path, sameServer.toString()));
    }

    void letterCaseFollowsTheFileSystem_data()
    {
        QTest::addColumn<bool>("casePreserving");
        QTest::newRow("case-sensitive") << false;
        QTest::newRow("case-preserving") << true;
    }

    void letterCaseFollowsTheFileSystem()
    {
        QFETCH(bool, casePreserving);
        // Set before the folder is added and looked up, so that all comparisons in the row follow
        // the same rule.
        if (casePreserving)
            qputenv("HOLVANE_TEST_FS_CASE_PRESERVING", "1");
        auto *folderMan = FolderMan::instance();
        Folder *folder = newFolder(QStringLiteral("Case/Sync"), false);

        // Differs from "Case/Sync" in letter case only. In the case-sensitive row it is an
        // unrelated path, which is held by no folder and free for a new one.
        const QString otherCase = root() + QStringLiteral("/case/SYNC");
        QCOMPARE(folderMan->folderForPath(otherCase + QStringLiteral("/a.txt")), casePreserving ? folder : nullptr);
        const auto verdict = folderMan->checkPathValidityForNewFolder(otherCase + QStringLiteral("/inner")).first;
        QCOMPARE(int(verdict), int(casePreserving ? FolderMan::PathInsideSyncFolder : FolderMan::PathUsable));
    }

    // The expected column holds a label that the test maps to a folder, and an empty one means no
    // folder. The files named here are never created, so the lookup must work on the path text
    // alone.
    void folderForPath_data()
    {
        QTest::addColumn<QString>("relativePath");
        QTest::addColumn<QString>("expectedFolder");

        QTest::newRow("the root") << QStringLiteral("a/Sync") << QStringLiteral("Sync");
        QTest::newRow("the root with a slash") << QStringLiteral("a/Sync/") << QStringLiteral("Sync");
        QTest::newRow("a file inside") << QStringLiteral("a/Sync/x/y.txt") << QStringLiteral("Sync");
        QTest::newRow("uncleaned path") << QStringLiteral("a/Sync/x/../y.txt") << QStringLiteral("Sync");
        QTest::newRow("sibling with a longer name") << QStringLiteral("a/Sync2/y.txt") << QString();
        QTest::newRow("the parent") << QStringLiteral("a") << QString();
        QTest::newRow("nested folder") << QStringLiteral("a/Sync2/inner/z") << QStringLiteral("inner");
    }

    void folderForPath()
    {
        QFETCH(QString, relativePath);
        QFETCH(QString, expectedFolder);
        Folder *sync = newFolder(QStringLiteral("a/Sync"));
        Folder *inner = newFolder(QStringLiteral("a/Sync2/inner"));
        QDir(root()).mkpath(QStringLiteral("a/Sync2"));

        Folder *found = FolderMan::instance()->folderForPath(root() + QLatin1Char('/') + relativePath);
        // Any label other than the two known ones, including the empty one, stands for no folder.
        Folder *expected = expectedFolder == QLatin1String("Sync") ? sync : expectedFolder == QLatin1String("inner") ? inner : nullptr;
        QCOMPARE(found, expected);
    }

    void goodPathForNewFolder()
    {
        auto *folderMan = FolderMan::instance();
        const QString base = root() + QStringLiteral("/good/Sync");
        QDir().mkpath(base);

        // The base exists, so a missing path is found by appending a number, and numbering starts
        // at 2: "Sync" leads to "Sync2". The next call accepts the existing directory unchanged.
        QCOMPARE(folderMan->findGoodPathForNewSyncFolder(base, QUrl(), FolderMan::RequireMissingPath), base + QLatin1Char('2'));
        QCOMPARE(folderMan->findGoodPathForNewSyncFolder(base, QUrl(), FolderMan::AcceptExistingPath), base);

        // nothing up to Sync100 is usable: the base path comes back
        const QString crowded = root() + QStringLiteral("/crowded/Sync");
        QVERIFY(writeFile(crowded + QStringLiteral("/.sync_x.db")));
        // Together with the base this blocks 100 directories: "Sync" itself and "Sync2" to
        // "Sync100".
        for (int i = 2; i <= 100; ++i)
            QVERIFY(writeFile(crowded + QString::number(i) + QStringLiteral("/.sync_x.db")));
        QCOMPARE(folderMan->findGoodPathForNewSyncFolder(crowded, QUrl(), FolderMan::AcceptExistingPath), crowded);

        // inside an existing sync folder no candidate is tried
        Folder *folder = newFolder(QStringLiteral("good/Existing"));
        const QString inside = folder->cleanPath() + QStringLiteral("/Sync");
        // Any numbered sibling would lie in the same sync folder and be refused as well, so the
        // path comes back unchanged even though it is not usable.
        QCOMPARE(folderMan->findGoodPathForNewSyncFolder(inside, QUrl(), FolderMan::RequireMissingPath), inside);
    }

    // Maps a remote path to the local files of the folders whose remote root contains it. One
    // remote file can be found twice, as here, where one folder syncs /Photos and the other the
    // whole tree.
    void fileInLocalFolders()
    {
        auto *folderMan = FolderMan::instance();
        Folder *photos = newFolder(QStringLiteral("loc/photos"), true, QStringLiteral("/Photos"));
        Folder *all = newFolder(QStringLiteral("loc/all"), true, QStringLiteral("/"));
        QVERIFY(writeFile(photos->cleanPath() + QStringLiteral("/a.jpg")));
        QVERIFY(writeFile(all->cleanPath() + QStringLiteral("/Photos/a.jpg")));

        // The leading slash may be left out. For the first folder /Photos is cut off and "a.jpg"
        // remains; for the second the whole path is appended.
        QCOMPARE(folderMan->findFileInLocalFolders(QStringLiteral("Photos/a.jpg"), {}),
                 (QStringList{photos->cleanPath() + QStringLiteral("/a.jpg"), all->cleanPath() + QStringLiteral("/Photos/a.jpg")}));
        // the remote root without its slash is not inside the folder of that root
        QCOMPARE(folderMan->findFileInLocalFolders(QStringLiteral("/Photos"), {}),
                 QStringList{all->cleanPath() + QStringLiteral("/Photos")});
        // An empty path means the remote root, which only the folder syncing "/" contains; its
        // local root is returned with a trailing slash.
        QCOMPARE(folderMan->findFileInLocalFolders(QString(), {}), QStringList{all->cleanPath() + QLatin1Char('/')});
        // Only files that exist locally are reported, even if a folder covers the remote path.
        QCOMPARE(folderMan->findFileInLocalFolders(QStringLiteral("/Photos/missing.jpg"), {}), QStringList());
        // An account limits the search to its own folders, and this new one has none.
        QCOMPARE(folderMan->findFileInLocalFolders(QStringLiteral("/Photos/a.jpg"), makeAccount()),
                 QStringList());
    }

    void hiddenFilesAndSharedFolders()
    {
        auto *folderMan = FolderMan::instance();
        QVERIFY(!folderMan->ignoreHiddenFiles());
        Folder *first = newFolder(QStringLiteral("hidden/one"));
        Folder *second = newFolder(QStringLiteral("hidden/two"));
        // Applied to the folders that exist at this moment and saved as well, as the lookup for
        // the second folder below confirms.
        folderMan->setIgnoreHiddenFiles(true);
        QVERIFY(folderMan->ignoreHiddenFiles());
        QVERIFY(first->ignoreHiddenFiles() && second->ignoreHiddenFiles());
        auto settings = accountSettings();
        QCOMPARE(settings->value(QStringLiteral("paths/Folders/%1/ignoreHiddenFiles").arg(second->alias())).toBool(), true);

        const QString shared = root() + QStringLiteral("/twojournals");
        QVERIFY(writeFile(shared + QStringLiteral("/.sync_one.db")));
        QVERIFY(folderMan->unsupportedConfiguration(shared).isValid());
        QVERIFY(folderMan->checkVfsAvailability(shared, Vfs::Off));
        // The second journal uses the other prefix, so both naming styles must count towards the
        // number of journals in a directory.
        QVERIFY(writeFile(shared + QStringLiteral("/._sync_two.db")));
        const auto unsupported = folderMan->unsupportedConfiguration(shared);
        QVERIFY(!unsupported.isValid());
        QVERIFY(unsupported.error().startsWith(QStringLiteral("The folder %1 is linked to multiple accounts.\n").arg(shared)));
        // The path stands once in the opening line checked above and twice more in the rest of the
        // message.
        QCOMPARE(unsupported.error().count(shared), 3);
        // Refused although no virtual files are asked for: two journals rule the directory out
        // whatever the mode, while the same call passed with one.
        QVERIFY(!folderMan->checkVfsAvailability(shared, Vfs::Off));
    }
};

VYN_TEST_CLASS(TestFolderPaths)
#include "testfolderpaths.moc"
