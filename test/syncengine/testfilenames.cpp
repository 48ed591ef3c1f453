#include "syncfixture.h"
#include "testregistry.h"

#include "csync/utility.h"
#include "libsync/caseclashconflictsolver.h"

using namespace Vyn;
using namespace Vyn::Test;

/**
 * Names the local file system cannot hold, or that the client does not take as they are, and
 * names that differ only in letter case where the file system ignores case: each becomes an item
 * that the invalid-name and case-clash dialogs resolve, and nothing is lost on either side.
 */
class TestFileNames : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncFixture> f;

    /// The run's items of this status, by path.
    [[nodiscard]] QStringList pathsWithStatus(SyncFileItem::Status status) const
    {
        QStringList paths;
        for (const auto &item : std::as_const(f->completed)) {
            if (item->_status == status)
                paths.append(item->_file);
        }
        paths.sort();
        return paths;
    }

private Q_SLOTS:
    void init() { f = std::make_unique<SyncFixture>(); }
    void cleanup() { f.reset(); }

    void serverNamesThisSystemCannotHold_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("restricted");
        QTest::newRow("too long") << QString(300, QLatin1Char('n')) + QStringLiteral(".txt") << false;
        QTest::newRow("too long in bytes") << QString(130, QChar(0xe9)) << false;
        QTest::newRow("colon, restricted file system") << QStringLiteral("a:b.txt") << true;
        QTest::newRow("final dot, restricted file system") << QStringLiteral("name.") << true;
        QTest::newRow("folder, restricted file system") << QStringLiteral("what?") << true;
    }

    void serverNamesThisSystemCannotHold()
    {
        QFETCH(QString, name);
        QFETCH(bool, restricted);
        f->engine->setRestrictedFileNames(restricted);
        const bool folder = name.endsWith(QLatin1Char('?'));
        const QString path = QStringLiteral("dir/") + name;
        f->writeRemote(folder ? path + QStringLiteral("/inside.txt") : path, "content");
        f->writeRemote(QStringLiteral("dir/fine.txt"), "fine");

        for (int run = 0; run < 2; ++run) {
            f->sync();
            // Reported in every run, so that it can be renamed; the rest of the folder syncs.
            QCOMPARE(pathsWithStatus(SyncFileItem::FileNameInvalid), QStringList{path});
            QVERIFY(!f->completedItem(path)->_errorString.isEmpty());
            QCOMPARE(f->localContent(QStringLiteral("dir/fine.txt")), QByteArray("fine"));
            QCOMPARE(f->localPaths(), (QStringList{QStringLiteral("dir/"), QStringLiteral("dir/fine.txt")}));
            QVERIFY(f->remote().contains(path));
        }

        // Renamed on the server (as the dialog does): it comes down.
        QVERIFY(f->remote().move(path, QStringLiteral("dir/renamed")));
        QVERIFY(f->sync());
        QVERIFY(pathsWithStatus(SyncFileItem::FileNameInvalid).isEmpty());
        QVERIFY(QFile::exists(f->localFile(QStringLiteral("dir/renamed"))));
    }

    void newLocalNamesWithBlanksWaitForTheUser_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("leading") << QStringLiteral(" lead.txt") << QStringLiteral("Filename contains leading spaces.");
        QTest::newRow("trailing") << QStringLiteral("trail.txt ") << QStringLiteral("Filename contains trailing spaces.");
        QTest::newRow("both") << QStringLiteral(" both ") << QStringLiteral("Filename contains leading and trailing spaces.");
    }

    void newLocalNamesWithBlanksWaitForTheUser()
    {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        f->writeLocal(name, "mine");
        f->sync();
        const auto item = f->completedItem(name);
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::FileNameInvalid);
        QCOMPARE(item->_errorString, reason);
        QVERIFY(!f->remote().contains(name));
        QCOMPARE(f->localContent(name), QByteArray("mine"));

        // "Use invalid name" in the dialog hands the absolute path to the engine.
        f->engine->addAcceptedInvalidFileName(f->localFile(name));
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(name), QByteArray("mine"));
    }

    void newNamesTheServerRefusesWaitForTheUser_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("character") << QStringLiteral("what?.txt") << QStringLiteral("The server does not allow \"?\" in names.");
        QTest::newRow("basename") << QStringLiteral("Con.tar.gz") << QStringLiteral("The server does not allow names that begin with \"Con\".");
        QTest::newRow("name") << QStringLiteral("Reserved.Name") << QStringLiteral("The server does not allow the name \"Reserved.Name\".");
        QTest::newRow("extension") << QStringLiteral("draft.BAD") << QStringLiteral("The server does not allow names that end in \".bad\".");
        QTest::newRow("folder") << QStringLiteral("con") << QStringLiteral("The server does not allow names that begin with \"con\".");
    }

    void newNamesTheServerRefusesWaitForTheUser()
    {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        const QVariantMap files{{QStringLiteral("forbidden_filename_characters"), QStringList{QStringLiteral("?")}},
                                {QStringLiteral("forbidden_filename_basenames"), QStringList{QStringLiteral("con")}},
                                {QStringLiteral("forbidden_filenames"), QStringList{QStringLiteral("reserved.name")}},
                                {QStringLiteral("forbidden_filename_extensions"), QStringList{QStringLiteral(".bad")}}};
        f->account->setCapabilities(QVariantMap{{QStringLiteral("files"), files}});
        const bool folder = !name.contains(QLatin1Char('.'));
        f->writeLocal(folder ? name + QStringLiteral("/inside.txt") : name, "local");
        f->writeLocal(QStringLiteral("fine.txt"), "fine");
        // Names that come from the server are the server's own business.
        f->writeRemote(QStringLiteral("server?.txt"), "from the server");

        for (int run = 0; run < 2; ++run) {
            f->sync();
            QCOMPARE(pathsWithStatus(SyncFileItem::FileNameInvalidOnServer), QStringList{name});
            QCOMPARE(f->completedItem(name)->_errorString, reason);
            QVERIFY(!f->remote().contains(name));
            QCOMPARE(f->remote().content(QStringLiteral("fine.txt")), QByteArray("fine"));
            QCOMPARE(f->localContent(QStringLiteral("server?.txt")), QByteArray("from the server"));
        }

        // Kept as it is at the user's word (as the dialog does): it goes up.
        f->engine->addAcceptedInvalidFileName(name);
        QVERIFY(f->sync());
        QVERIFY(f->remote().contains(name));
    }

    void renamedToABlankNameStaysOnTheServer()
    {
        f->writeLocal(QStringLiteral("a.txt"), "a");
        f->writeLocal(QStringLiteral("dir/b.txt"), "b");
        f->writeLocal(QStringLiteral("other.txt"), "other");
        QVERIFY(f->sync());
        QVERIFY(QFile::rename(f->localFile(QStringLiteral("a.txt")), f->localFile(QStringLiteral(" a.txt"))));
        QVERIFY(QFile::rename(f->localFile(QStringLiteral("dir")), f->localFile(QStringLiteral("dir "))));

        // Reported, and not taken for removed: the server keeps both until the names are put right.
        for (int run = 0; run < 2; ++run) {
            f->sync();
            QCOMPARE(pathsWithStatus(SyncFileItem::FileNameInvalid), (QStringList{QStringLiteral(" a.txt"), QStringLiteral("dir ")}));
            QCOMPARE(f->remote().content(QStringLiteral("a.txt")), QByteArray("a"));
            QCOMPARE(f->remote().content(QStringLiteral("dir/b.txt")), QByteArray("b"));
            QCOMPARE(f->requestCount("DELETE"), 0);
        }

        // Renamed again, to names that sync: the server's entries are moved along.
        QVERIFY(QFile::rename(f->localFile(QStringLiteral(" a.txt")), f->localFile(QStringLiteral("c.txt"))));
        QVERIFY(QFile::rename(f->localFile(QStringLiteral("dir ")), f->localFile(QStringLiteral("folder"))));
        QVERIFY(f->sync());
        QCOMPARE(f->remote().paths(), (QStringList{QStringLiteral("c.txt"), QStringLiteral("folder"), QStringLiteral("folder/b.txt"),
                                                   QStringLiteral("other.txt")}));
        QCOMPARE(f->remote().content(QStringLiteral("c.txt")), QByteArray("a"));
        QCOMPARE(f->requestCount("PUT"), 3);
    }

    void caseClashKeepsTheServerFileApart()
    {
        f->engine->setCaseSensitiveFileSystem(false);
        f->writeLocal(QStringLiteral("docs/report.txt"), "local report");
        QVERIFY(f->sync());

        f->writeRemote(QStringLiteral("docs/Report.txt"), "server Report");
        f->sync();
        const auto item = f->completedItem(QStringLiteral("docs/Report.txt"));
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::FileNameClash);
        QVERIFY(!item->_errorString.isEmpty());

        // The server file lies under a name of its own, which the journal records for the dialog.
        const CaseClashConflictRecord record = f->journal->caseConflictRecordByBasePath(QStringLiteral("docs/Report.txt"));
        QVERIFY(record.isValid());
        const QString copy = QString::fromUtf8(record.path);
        QCOMPARE(item->_originalFile, copy);
        QVERIFY2(copy.startsWith(QLatin1String("docs/Report (case clash from ")), qPrintable(copy));
        QCOMPARE(f->localContent(copy), QByteArray("server Report"));
        QCOMPARE(f->localContent(QStringLiteral("docs/report.txt")), QByteArray("local report"));
        QVERIFY(!QFile::exists(f->localFile(QStringLiteral("docs/Report.txt"))));

        // The next run reports it again without another download, and never uploads the copy.
        f->server.clearRequests();
        f->sync();
        QCOMPARE(pathsWithStatus(SyncFileItem::FileNameClash), QStringList{QStringLiteral("docs/Report.txt")});
        QVERIFY(f->server.requests("GET", f->server.davPrefix() + QStringLiteral("docs/Report.txt")).isEmpty());
        QVERIFY(!f->remote().contains(copy));

        // Renamed through the dialog's solver: both files sync under their names.
        CaseClashConflictSolver solver(f->localFile(QStringLiteral("docs/Report.txt")), f->localFile(copy), QStringLiteral("/"),
                                       f->localPath(), f->account, f->journal.get());
        QSignalSpy done(&solver, &CaseClashConflictSolver::done);
        solver.solveConflict(QStringLiteral("docs/Report from the server.txt"));
        QVERIFY(done.wait());
        QVERIFY(f->sync());
        QVERIFY(pathsWithStatus(SyncFileItem::FileNameClash).isEmpty());
        QCOMPARE(f->localContent(QStringLiteral("docs/Report from the server.txt")), QByteArray("server Report"));
        QCOMPARE(f->remote().content(QStringLiteral("docs/report.txt")), QByteArray("local report"));
        QVERIFY(!f->journal->caseConflictRecordByBasePath(QStringLiteral("docs/Report.txt")).isValid());
        QCOMPARE(f->localPaths(), (QStringList{QStringLiteral("docs/"), QStringLiteral("docs/Report from the server.txt"),
                                               QStringLiteral("docs/report.txt")}));
    }

    void keptCopyIsSynchronisedOnceTheClashIsGone()
    {
        f->engine->setCaseSensitiveFileSystem(false);
        f->writeLocal(QStringLiteral("report.txt"), "local");
        QVERIFY(f->sync());
        f->writeRemote(QStringLiteral("Report.txt"), "server");
        f->sync();
        const QString copy = QString::fromUtf8(f->journal->caseConflictRecordByBasePath(QStringLiteral("Report.txt")).path);
        QVERIFY(!copy.isEmpty());
        // The user edits the copy; the server file goes away. The copy is an ordinary file then:
        // nothing of it is lost.
        f->writeLocal(copy, "edited copy");
        QVERIFY(f->remote().remove(QStringLiteral("Report.txt")));
        QVERIFY(f->sync());
        QVERIFY(!f->journal->caseConflictRecordByBasePath(QStringLiteral("Report.txt")).isValid());
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(copy), QByteArray("edited copy"));
        QCOMPARE(f->remote().content(QStringLiteral("report.txt")), QByteArray("local"));
    }

    void caseClashBetweenServerNames()
    {
        f->engine->setCaseSensitiveFileSystem(false);
        f->writeRemote(QStringLiteral("A.txt"), "upper");
        f->writeRemote(QStringLiteral("a.txt"), "lower");
        f->writeRemote(QStringLiteral("Photos/p.jpg"), "p");
        f->writeRemote(QStringLiteral("photos/q.jpg"), "q");
        f->sync();
        // One of each pair takes the name; the other file is kept apart, the other folder left alone.
        QCOMPARE(pathsWithStatus(SyncFileItem::FileNameClash), (QStringList{QStringLiteral("a.txt"), QStringLiteral("photos")}));
        QCOMPARE(f->localContent(QStringLiteral("A.txt")), QByteArray("upper"));
        QCOMPARE(f->localContent(QStringLiteral("Photos/p.jpg")), QByteArray("p"));
        QVERIFY(!QFile::exists(f->localFile(QStringLiteral("photos"))));
        const QString copy = QString::fromUtf8(f->journal->caseConflictRecordByBasePath(QStringLiteral("a.txt")).path);
        QCOMPARE(f->localContent(copy), QByteArray("lower"));
        QVERIFY(f->remote().contains(QStringLiteral("photos/q.jpg")));
    }

    void caseClashBesideUnlistedFolders()
    {
        // The end of the discovery takes the entries of unchanged server folders from the
        // journal and looks for clashes in one go: both must come out of it.
        f->engine->setCaseSensitiveFileSystem(false);
        f->writeRemote(QStringLiteral("a/x.txt"), "x");
        f->writeRemote(QStringLiteral("b/y.txt"), "y");
        f->writeRemote(QStringLiteral("notes.txt"), "notes");
        QVERIFY(f->sync());

        f->writeRemote(QStringLiteral("Notes.txt"), "server Notes");
        f->writeLocal(QStringLiteral("a/x.txt"), "x, edited here");
        QVERIFY(QFile::remove(f->localFile(QStringLiteral("b/y.txt"))));
        f->server.clearRequests();
        f->sync();
        QCOMPARE(f->listedFolders(), QStringList{QString()});
        QCOMPARE(pathsWithStatus(SyncFileItem::FileNameClash), QStringList{QStringLiteral("Notes.txt")});
        QCOMPARE(f->remote().content(QStringLiteral("a/x.txt")), QByteArray("x, edited here"));
        QVERIFY(!f->remote().contains(QStringLiteral("b/y.txt")));
        QCOMPARE(f->localContent(QStringLiteral("notes.txt")), QByteArray("notes"));
        QCOMPARE(f->remote().content(QStringLiteral("Notes.txt")), QByteArray("server Notes"));
    }

    void caseSensitiveFileSystemHasNoClash()
    {
        // Found out from the file system itself (this one tells case apart).
        f->writeLocal(QStringLiteral("report.txt"), "lower");
        f->writeRemote(QStringLiteral("Report.txt"), "upper");
        QVERIFY(f->sync());
        QVERIFY(pathsWithStatus(SyncFileItem::FileNameClash).isEmpty());
        QCOMPARE(f->localContent(QStringLiteral("Report.txt")), QByteArray("upper"));
        QCOMPARE(f->remote().content(QStringLiteral("report.txt")), QByteArray("lower"));
    }
};

VYN_TEST_CLASS(TestFileNames)
#include "testfilenames.moc"
