#include "serverfault.h"
#include "syncfixture.h"
#include "testregistry.h"

#include "csync/vfs.h"
#include "libsync/localdiscoveryenums.h"

using namespace Vyn;
using namespace Vyn::Test;

/**
 * A folder with virtual files of the suffix kind: server files arrive as placeholders, follow
 * their pin states, are hydrated when opened or pinned and dehydrated when set online only.
 */
class TestPlaceholders : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncFixture> f;
    QSharedPointer<Vfs> vfs;

    static QString suffix() { return QStringLiteral(".Tessvel_virtual"); }

    [[nodiscard]] int requestCount(const QByteArray &method) const { return f->requestCount(method); }

    SyncJournalFileRecord record(const QString &path) const
    {
        SyncJournalFileRecord rec;
        if (!f->journal->getFileRecord(path, &rec))
            return {};
        return rec;
    }

    /// What opening a placeholder asks for (as the folder does): its record marked for download.
    void markForDownload(const QString &path)
    {
        SyncJournalFileRecord rec = record(path + suffix());
        QVERIFY(rec.isValid());
        rec._type = ItemTypeVirtualFileDownload;
        QVERIFY(f->journal->setFileRecord(rec).isValid());
    }

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<SyncFixture>();
        f->makeEngineWithVirtualFiles(vfs);
    }
    void cleanup()
    {
        f.reset();
        vfs.reset();
    }

    void serverFilesArriveAsPlaceholders()
    {
        const QDateTime time = QDateTime::fromSecsSinceEpoch(1700000000);
        f->remote().addFile(QStringLiteral("a.txt"), QByteArray(100, 'a'), time);
        f->remote().addFile(QStringLiteral("dir/b.txt"), "bb", time);
        QVERIFY(f->sync());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));

        QCOMPARE(f->localPaths(), QStringList({QStringLiteral("a.txt") + suffix(), QStringLiteral("dir/"),
                                               QStringLiteral("dir/b.txt") + suffix()}));
        QCOMPARE(requestCount("GET"), 0);
        QCOMPARE(QFileInfo(f->localFile(QStringLiteral("a.txt") + suffix())).size(), 0);
        QCOMPARE(qint64(FileSystem::getModTime(f->localFile(QStringLiteral("a.txt") + suffix()))), time.toSecsSinceEpoch());
        // The journal knows the placeholder with the server file's size and time.
        const auto rec = record(QStringLiteral("a.txt") + suffix());
        QCOMPARE(rec._type, ItemTypeVirtualFile);
        QCOMPARE(rec._fileSize, qint64(100));
        QCOMPARE(rec._modtime, time.toSecsSinceEpoch());
        QCOMPARE(rec._etag, f->remote().entry(QStringLiteral("a.txt"))->etag);
        QVERIFY(!record(QStringLiteral("a.txt")).isValid());
        QCOMPARE(vfs->availability(QString()).get(), VfsItemAvailability::AllDehydrated);

        // Nothing to do again, and a placeholder is never uploaded.
        f->server.clearRequests();
        QVERIFY(f->sync());
        for (const auto &item : std::as_const(f->completed))
            QVERIFY2(item->_instruction == InstructionUpdateMetadata, qPrintable(item->_file));
        QCOMPARE(requestCount("PUT"), 0);

        // A change on the server updates the placeholder; a removal removes it.
        f->remote().addFile(QStringLiteral("a.txt"), QByteArray(300, 'x'), time.addSecs(60));
        QVERIFY(f->remote().remove(QStringLiteral("dir/b.txt")));
        f->server.clearRequests();
        QVERIFY(f->sync());
        QCOMPARE(requestCount("GET"), 0);
        QCOMPARE(requestCount("PUT"), 0);
        QCOMPARE(record(QStringLiteral("a.txt") + suffix())._fileSize, qint64(300));
        QCOMPARE(qint64(FileSystem::getModTime(f->localFile(QStringLiteral("a.txt") + suffix()))),
                 time.addSecs(60).toSecsSinceEpoch());
        QCOMPARE(f->localPaths(), QStringList({QStringLiteral("a.txt") + suffix(), QStringLiteral("dir/")}));
        QVERIFY(!record(QStringLiteral("dir/b.txt") + suffix()).isValid());
    }

    void placeholderHydratedOnOpen()
    {
        f->writeRemote(QStringLiteral("docs/report.odt"), "the report");
        QVERIFY(vfs->setItemPinState(QStringLiteral("docs"), PinState::OnlineOnly));
        QVERIFY(f->sync());
        QVERIFY(QFileInfo::exists(f->localFile(QStringLiteral("docs/report.odt") + suffix())));

        // Opening marks the record for download and lifts the online-only pin of the file.
        markForDownload(QStringLiteral("docs/report.odt"));
        QVERIFY(vfs->setItemPinState(QStringLiteral("docs/report.odt") + suffix(), PinState::Unspecified));
        f->server.clearRequests();
        QVERIFY(f->sync());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));

        QCOMPARE(requestCount("GET"), 1);
        QCOMPARE(f->localContent(QStringLiteral("docs/report.odt")), QByteArray("the report"));
        QCOMPARE(f->localPaths(), QStringList({QStringLiteral("docs/"), QStringLiteral("docs/report.odt")}));
        QCOMPARE(record(QStringLiteral("docs/report.odt"))._type, ItemTypeFile);
        QVERIFY(!record(QStringLiteral("docs/report.odt") + suffix()).isValid());

        // It stays: the folder's online-only pin no longer applies to it.
        f->server.clearRequests();
        QVERIFY(f->sync());
        QCOMPARE(f->localContent(QStringLiteral("docs/report.odt")), QByteArray("the report"));
        QCOMPARE(requestCount("GET") + requestCount("PUT"), 0);
    }

    void pinStatesHydrateAndDehydrate()
    {
        f->writeRemote(QStringLiteral("music/one.mp3"), "one");
        f->writeRemote(QStringLiteral("music/two.mp3"), "two");
        QVERIFY(f->sync());

        // Always local: hydrated, and new files arrive whole.
        QVERIFY(vfs->setItemPinState(QStringLiteral("music"), PinState::AlwaysLocal));
        f->writeRemote(QStringLiteral("music/three.mp3"), "three");
        QVERIFY(f->sync());
        QCOMPARE(f->localPaths(), QStringList({QStringLiteral("music/"), QStringLiteral("music/one.mp3"),
                                               QStringLiteral("music/three.mp3"), QStringLiteral("music/two.mp3")}));
        QCOMPARE(f->localContent(QStringLiteral("music/three.mp3")), QByteArray("three"));
        QCOMPARE(vfs->availability(QStringLiteral("music")).get(), VfsItemAvailability::AlwaysLocal);

        // Online only: unchanged files become placeholders; a file changed locally is uploaded
        // first and only then freed.
        f->writeLocal(QStringLiteral("music/two.mp3"), "two, edited");
        QVERIFY(vfs->setItemPinState(QStringLiteral("music"), PinState::OnlineOnly));
        f->server.clearRequests();
        QVERIFY(f->sync());
        QCOMPARE(requestCount("GET"), 0);
        QCOMPARE(f->remote().content(QStringLiteral("music/two.mp3")), QByteArray("two, edited"));
        QVERIFY(QFileInfo::exists(f->localFile(QStringLiteral("music/one.mp3") + suffix())));
        QVERIFY(!QFileInfo::exists(f->localFile(QStringLiteral("music/one.mp3"))));
        QCOMPARE(record(QStringLiteral("music/one.mp3") + suffix())._type, ItemTypeVirtualFile);
        QCOMPARE(record(QStringLiteral("music/one.mp3") + suffix())._fileSize, qint64(3));
        QVERIFY(!record(QStringLiteral("music/one.mp3")).isValid());
        QVERIFY(f->sync());
        QCOMPARE(f->localPaths(), QStringList({QStringLiteral("music/"), QStringLiteral("music/one.mp3") + suffix(),
                                               QStringLiteral("music/three.mp3") + suffix(),
                                               QStringLiteral("music/two.mp3") + suffix()}));
        QCOMPARE(f->remote().content(QStringLiteral("music/two.mp3")), QByteArray("two, edited"));
        QCOMPARE(vfs->availability(QStringLiteral("music")).get(), VfsItemAvailability::OnlineOnly);
    }

    void failedHydrationIsReported()
    {
        f->writeRemote(QStringLiteral("big.iso"), "content");
        QVERIFY(f->sync());
        markForDownload(QStringLiteral("big.iso"));
        f->server.addFault(ServerFault::status(403).onPrefix("GET", f->server.davPrefix()));
        QSignalSpy failures(vfs.data(), &Vfs::failureHydrating);
        f->sync();

        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures.first().at(1).toInt(), 403);
        QVERIFY(!failures.first().at(2).toString().isEmpty());
        QCOMPARE(failures.first().at(3).toString(), QStringLiteral("big.iso"));
        // The placeholder stays, still marked for download.
        QCOMPARE(f->localPaths(), QStringList({QStringLiteral("big.iso") + suffix()}));
        QCOMPARE(record(QStringLiteral("big.iso") + suffix())._type, ItemTypeVirtualFileDownload);

        // Runs that leave it alone until its next try send nothing and report nothing again: each
        // report opens a dialog.
        f->server.clearRequests();
        f->sync();
        f->sync();
        QCOMPARE(requestCount("GET"), 0);
        QCOMPARE(failures.size(), 1);
    }

    void aHydrationTheLoginIsRefusedForIsReported()
    {
        f->writeRemote(QStringLiteral("big.iso"), "content");
        QVERIFY(f->sync());
        markForDownload(QStringLiteral("big.iso"));
        f->server.addFault(ServerFault::status(401).onPrefix("GET", f->server.davPrefix()));
        QSignalSpy failures(vfs.data(), &Vfs::failureHydrating);
        QVERIFY(!f->sync());

        // The run stops for the login, and still says why the file the user waits for did not come.
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures.first().at(1).toInt(), 401);
        QVERIFY2(failures.first().at(2).toString().contains(QLatin1String("credentials")),
                 qPrintable(failures.first().at(2).toString()));
        QCOMPARE(failures.first().at(3).toString(), QStringLiteral("big.iso"));
        QCOMPARE(record(QStringLiteral("big.iso") + suffix())._type, ItemTypeVirtualFileDownload);
    }

    void failedHydrationsOfARunAreReportedOnce()
    {
        const QStringList files = {QStringLiteral("photos/a.jpg"), QStringLiteral("photos/b.jpg"),
                                   QStringLiteral("photos/c.jpg")};
        for (const QString &file : files)
            f->writeRemote(file, "picture");
        QVERIFY(f->sync());

        // Pinned while the server breaks off every download: each file fails, the run says so once.
        QVERIFY(vfs->setItemPinState(QStringLiteral("photos"), PinState::AlwaysLocal));
        f->server.addFault(ServerFault::dropRequest().onPrefix("GET", f->server.davPrefix()));
        QSignalSpy failures(vfs.data(), &Vfs::failureHydrating);
        QVERIFY(!f->sync());
        QCOMPARE(failures.size(), 1);
        // Downloads run side by side: the first to fail is named.
        QVERIFY(files.contains(failures.first().at(3).toString()));
        QVERIFY2(failures.first().at(2).toString().contains(QLatin1String("2 more file")),
                 qPrintable(failures.first().at(2).toString()));
        // Nothing is hidden: every file is still an error of the run, and keeps its placeholder.
        for (const QString &file : files) {
            QVERIFY(f->completedItem(file)->hasErrorStatus());
            QVERIFY(QFileInfo::exists(f->localFile(file + suffix())));
        }

        // The next try fails again and says so again, once.
        QVERIFY(!f->sync());
        QCOMPARE(failures.size(), 2);
    }

    void aPlaceholderRemovedOrRenamedWhileItIsHydratedIsNotBroughtBack_data()
    {
        QTest::addColumn<QString>("renamedTo"); ///< empty: removed
        QTest::newRow("removed") << QString();
        QTest::newRow("renamed") << QStringLiteral("renamed.odt");
    }
    void aPlaceholderRemovedOrRenamedWhileItIsHydratedIsNotBroughtBack()
    {
        QFETCH(QString, renamedTo);
        f->writeRemote(QStringLiteral("report.odt"), "the report");
        QVERIFY(f->sync());
        markForDownload(QStringLiteral("report.odt"));

        // The user opened it, and removes or renames its placeholder while it comes down.
        const QString placeholder = QStringLiteral("report.odt") + suffix();
        bool changed = false;
        connect(&f->server, &TestServer::requestReceived, f->engine.get(), [&](const HttpRequest &request) {
            if (request.method != "GET" || changed)
                return;
            changed = renamedTo.isEmpty() ? QFile::remove(f->localFile(placeholder))
                                          : QDir(f->localPath()).rename(placeholder, renamedTo + suffix());
        });
        f->sync();
        QVERIFY(changed);
        QVERIFY(!QFileInfo::exists(f->localFile(QStringLiteral("report.odt"))));

        // The next run carries the change out on the server; the file does not come back under
        // its old name. Opened, it comes down under its new one.
        QVERIFY(f->sync());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        if (renamedTo.isEmpty()) {
            QCOMPARE(f->remote().paths(), QStringList());
        } else {
            QCOMPARE(f->remote().paths(), QStringList{renamedTo});
            QCOMPARE(f->remote().content(renamedTo), QByteArray("the report"));
            QVERIFY(f->sync());
            QCOMPARE(f->localContent(renamedTo), QByteArray("the report"));
        }
        QCOMPARE(f->localPaths(), renamedTo.isEmpty() ? QStringList() : QStringList{renamedTo});
        QVERIFY(f->sync());
        for (const auto &item : std::as_const(f->completed))
            QVERIFY2(item->_instruction == InstructionUpdateMetadata, qPrintable(item->_file));
    }

    void placeholdersInAFolderMovedIntoAConflictKeepTheirFiles_data()
    {
        QTest::addColumn<bool>("editedOnServer");
        QTest::newRow("left alone on the server") << false;
        QTest::newRow("edited on the server") << true;
    }
    void placeholdersInAFolderMovedIntoAConflictKeepTheirFiles()
    {
        // A folder with a placeholder is moved here to a name where the server put a file
        // meanwhile: the folder goes aside as a conflict copy. Its placeholders stand for files
        // the server still has under their old names: they are moved into the copy there (or
        // stay, edited), never lost, and no placeholder is left standing for nothing.
        QFETCH(bool, editedOnServer);
        f->writeRemote(QStringLiteral("old/inside.txt"), "inside");
        f->writeRemote(QStringLiteral("target/keep.txt"), "keep");
        QVERIFY(f->sync());
        QVERIFY(QDir(f->localPath()).rename(QStringLiteral("old"), QStringLiteral("target/moved")));
        f->writeRemote(QStringLiteral("target/moved"), "a server file");
        if (editedOnServer)
            f->writeRemote(QStringLiteral("old/inside.txt"), "inside, edited");
        // Removing every file on the server would be asked first; the answer is no.
        connect(f->engine.get(), &SyncEngine::aboutToRemoveAllFiles, f->engine.get(),
                [](SyncFileItem::Direction, const std::function<void(bool)> &callback) { callback(true); });
        for (int run = 0; run < 3; ++run)
            QVERIFY(f->sync());

        QStringList inside;
        for (const QString &path : f->remote().paths()) {
            if (f->remote().content(path).startsWith("inside"))
                inside.append(path);
        }
        QCOMPARE(inside.size(), 1);
        QCOMPARE(f->remote().content(inside.first()), editedOnServer ? QByteArray("inside, edited") : QByteArray("inside"));
        for (const QString &path : f->localPaths()) {
            if (path.endsWith(suffix()))
                QVERIFY2(f->remote().contains(path.chopped(suffix().size())), qPrintable(path));
        }
        QVERIFY(f->localPaths().contains(inside.first() + suffix()));
        QCOMPARE(f->remote().content(QStringLiteral("target/moved")), QByteArray("a server file"));
        QVERIFY(f->sync());
        for (const auto &item : std::as_const(f->completed))
            QVERIFY2(item->_instruction == InstructionUpdateMetadata || SyncFixture::isStandingConflict(*item), qPrintable(item->_file));
    }

    void placeholdersInAFolderMovedOutOfAFolderTheServerMovedAreKept()
    {
        // A folder is moved here out of a folder that the server moves elsewhere meanwhile: its
        // placeholders moved with it stand for files the server still has, under the other
        // folder's new name. They are not taken for placeholders of removed files, which would
        // remove the files on the server.
        f->writeRemote(QStringLiteral("p/q/virtual.txt"), "virtual");
        f->writeRemote(QStringLiteral("p/q/local.txt"), "local");
        f->writeRemote(QStringLiteral("b/keep.txt"), "keep");
        QVERIFY(vfs->setItemPinState(QStringLiteral("p/q/local.txt"), PinState::AlwaysLocal));
        QVERIFY(f->sync());
        QVERIFY(f->remote().move(QStringLiteral("p"), QStringLiteral("b/p2")));
        QVERIFY(QDir(f->localPath()).rename(QStringLiteral("p/q"), QStringLiteral("b/q")));
        // (Removing every file here would be asked first; the answer is no.)
        connect(f->engine.get(), &SyncEngine::aboutToRemoveAllFiles, f->engine.get(),
                [](SyncFileItem::Direction, const std::function<void(bool)> &callback) { callback(true); });
        QVERIFY(f->sync());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        QVERIFY(f->sync());

        const QStringList remote{QStringLiteral("b"), QStringLiteral("b/keep.txt"), QStringLiteral("b/p2"), QStringLiteral("b/q"),
                                 QStringLiteral("b/q/local.txt"), QStringLiteral("b/q/virtual.txt")};
        QCOMPARE(f->remote().paths(), remote);
        QCOMPARE(f->remote().content(QStringLiteral("b/q/virtual.txt")), QByteArray("virtual"));
        QCOMPARE(f->localPaths(), QStringList({QStringLiteral("b/"), QStringLiteral("b/keep.txt") + suffix(), QStringLiteral("b/p2/"),
                                               QStringLiteral("b/q/"), QStringLiteral("b/q/local.txt"),
                                               QStringLiteral("b/q/virtual.txt") + suffix()}));
        QCOMPARE(record(QStringLiteral("b/q/virtual.txt") + suffix())._etag, f->remote().entry(QStringLiteral("b/q/virtual.txt"))->etag);
        QVERIFY(f->sync());
        for (const auto &item : std::as_const(f->completed))
            QVERIFY2(item->_instruction == InstructionUpdateMetadata, qPrintable(item->_file));
    }

    void aRenamedPlaceholderIsNoNewFile_data()
    {
        QTest::addColumn<QString>("renamed");
        QTest::addColumn<QString>("inItsPlace"); ///< what the user puts under its old name
        QTest::addColumn<QString>("serverChange");
        QTest::addColumn<QStringList>("remoteAfter");
        QTest::addColumn<QStringList>("localAfter");
        const QString plain = QStringLiteral("local.txt");
        const QString moved = QStringLiteral("server.txt");
        const QString other = QStringLiteral("a.txt");
        QTest::newRow("to a plain name, the server moves it")
            << plain << QString() << QStringLiteral("move") << QStringList{moved} << QStringList{moved + suffix()};
        QTest::newRow("to a plain name, a new file in its place, the server moves it")
            << plain << QStringLiteral("new") << QStringLiteral("move") << QStringList{other, moved}
            << QStringList{other, moved + suffix()};
        QTest::newRow("to a plain name, another file moved into its place, the server moves it")
            << plain << QStringLiteral("moved") << QStringLiteral("move") << QStringList{other, moved}
            << QStringList{other, moved + suffix()};
        QTest::newRow("a new file in its place, the server moves it")
            << plain + suffix() << QStringLiteral("new") << QStringLiteral("move") << QStringList{other, moved}
            << QStringList{other, moved + suffix()};
        // Renamed here only: the server file is renamed, and brought under the plain name.
        QTest::newRow("to a plain name, a new file in its place")
            << plain << QStringLiteral("new") << QString() << QStringList{other, plain} << QStringList{other, plain};
        QTest::newRow("to a plain name, a new file in its place, the server removes it")
            << plain << QStringLiteral("new") << QStringLiteral("remove") << QStringList{other} << QStringList{other};
    }
    void aRenamedPlaceholderIsNoNewFile()
    {
        // The placeholder renamed here, perhaps to a plain name, while the server moves or removes
        // its file: the empty file is no new file of the user's to upload. The server's name wins,
        // as for any placeholder. A file the user puts under the old name is a file of its own,
        // and goes up as such.
        QFETCH(QString, renamed);
        QFETCH(QString, inItsPlace);
        QFETCH(QString, serverChange);
        QFETCH(QStringList, remoteAfter);
        QFETCH(QStringList, localAfter);
        f->writeRemote(QStringLiteral("a.txt"), "content");
        if (inItsPlace == QLatin1String("moved"))
            f->writeLocal(QStringLiteral("other.txt"), "another file");
        QVERIFY(f->sync());
        QVERIFY(QDir(f->localPath()).rename(QStringLiteral("a.txt") + suffix(), renamed));
        if (inItsPlace == QLatin1String("new"))
            f->writeLocal(QStringLiteral("a.txt"), "another file");
        else if (inItsPlace == QLatin1String("moved"))
            QVERIFY(QDir(f->localPath()).rename(QStringLiteral("other.txt"), QStringLiteral("a.txt")));
        if (serverChange == QLatin1String("move"))
            QVERIFY(f->remote().move(QStringLiteral("a.txt"), QStringLiteral("server.txt")));
        else if (serverChange == QLatin1String("remove"))
            QVERIFY(f->remote().remove(QStringLiteral("a.txt")));
        // (Removing every file here would be asked first; the answer is yes.)
        connect(f->engine.get(), &SyncEngine::aboutToRemoveAllFiles, f->engine.get(),
                [](SyncFileItem::Direction, const std::function<void(bool)> &callback) { callback(false); });
        f->server.clearRequests();
        QVERIFY(f->sync());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        QVERIFY(f->sync());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        // Only the file in its place goes up (the one moved there perhaps anew, leaving its old name).
        QVERIFY(requestCount("PUT") <= (inItsPlace.isEmpty() ? 0 : 1));
        QCOMPARE(f->remote().paths(), remoteAfter);
        QCOMPARE(f->localPaths(), localAfter);
        for (const QString &path : std::as_const(remoteAfter)) {
            const QByteArray content = path == QLatin1String("a.txt") ? QByteArray("another file") : QByteArray("content");
            QCOMPARE(f->remote().content(path), content);
            if (localAfter.contains(path))
                QCOMPARE(f->localContent(path), content);
        }
        if (serverChange == QLatin1String("move"))
            QCOMPARE(record(QStringLiteral("server.txt") + suffix())._etag, f->remote().entry(QStringLiteral("server.txt"))->etag);

        // Nothing left to do.
        f->server.clearRequests();
        QVERIFY(f->sync());
        QCOMPARE(requestCount("GET") + requestCount("PUT") + requestCount("DELETE") + requestCount("MOVE"), 0);
        for (const auto &item : std::as_const(f->completed))
            QVERIFY2(item->_instruction == InstructionUpdateMetadata, qPrintable(item->_file));
    }

    void aFileWhereTheJournalKnowsAPlaceholderIsNotTakenForIt_data()
    {
        QTest::addColumn<bool>("usersOwn");
        // The user saved a file of their own under the name of a placeholder.
        QTest::newRow("the user's own file") << true;
        // A hydration whose record was lost (the client was killed before the journal took it).
        QTest::newRow("hydrated, not recorded") << false;
    }
    void aFileWhereTheJournalKnowsAPlaceholderIsNotTakenForIt()
    {
        QFETCH(bool, usersOwn);
        const QDateTime time = QDateTime::fromSecsSinceEpoch(1700000000);
        f->remote().addFile(QStringLiteral("report.odt"), "server report", time);
        QVERIFY(f->sync());
        QVERIFY(QFileInfo::exists(f->localFile(QStringLiteral("report.odt") + suffix())));

        if (usersOwn) {
            f->writeLocal(QStringLiteral("report.odt"), "my own report");
        } else {
            QVERIFY(writeFile(f->localFile(QStringLiteral("report.odt")), "server report"));
            FileSystem::setModTime(f->localFile(QStringLiteral("report.odt")), time.toSecsSinceEpoch());
            QVERIFY(QFile::remove(f->localFile(QStringLiteral("report.odt") + suffix())));
        }
        f->server.clearRequests();
        QVERIFY(f->sync());

        // The server's version, which the user never saw, is not replaced.
        QCOMPARE(requestCount("PUT"), 0);
        QCOMPARE(f->remote().content(QStringLiteral("report.odt")), QByteArray("server report"));
        QCOMPARE(f->localContent(QStringLiteral("report.odt")), QByteArray("server report"));
        if (usersOwn) {
            // The user's file is kept beside it as a conflict copy.
            QCOMPARE(f->completedItem(QStringLiteral("report.odt"))->_status, SyncFileItem::Success);
            const QStringList copies = QDir(f->localPath()).entryList({QStringLiteral("report (conflicted copy *).odt")});
            QCOMPARE(copies.size(), 1);
            QCOMPARE(f->conflictCopiesReported(), copies);
            QCOMPARE(f->localContent(copies.first()), QByteArray("my own report"));
        } else {
            // Equal to the server's version: only recorded, nothing transferred.
            QCOMPARE(requestCount("GET"), 0);
        }
        QCOMPARE(record(QStringLiteral("report.odt"))._type, ItemTypeFile);
    }

    void aPlaceholderBesideItsFileGoesWhenItHoldsNothing_data()
    {
        QTest::addColumn<QString>("placeholder");
        QTest::addColumn<bool>("goes");
        QTest::newRow("empty and unchanged") << QString() << true;
        QTest::newRow("written into") << QStringLiteral("written") << false;
        QTest::newRow("touched since") << QStringLiteral("touched") << false;
    }
    void aPlaceholderBesideItsFileGoesWhenItHoldsNothing()
    {
        QFETCH(QString, placeholder);
        QFETCH(bool, goes);
        const QString name = QStringLiteral("report.odt") + suffix();
        f->writeRemote(QStringLiteral("report.odt"), "server report");
        QVERIFY(f->sync());
        QVERIFY(QFileInfo::exists(f->localFile(name)));

        // The user saved a file of their own under the plain name; the placeholder is still there.
        f->writeLocal(QStringLiteral("report.odt"), "my own report");
        if (placeholder == QLatin1String("written"))
            QVERIFY(writeFile(f->localFile(name), "typed into the placeholder"));
        else if (placeholder == QLatin1String("touched"))
            FileSystem::setModTime(f->localFile(name), FileSystem::getModTime(f->localFile(name)) + 60);
        QVERIFY(f->sync());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        QCOMPARE(f->localContent(QStringLiteral("report.odt")), QByteArray("server report"));

        QCOMPARE(QFileInfo::exists(f->localFile(name)), !goes);
        QCOMPARE(record(name).isValid(), !goes);
        if (placeholder == QLatin1String("written"))
            QCOMPARE(f->localContent(name), QByteArray("typed into the placeholder"));
        // Nothing of it reaches the server.
        QVERIFY(f->sync());
        QVERIFY(!f->remote().contains(name));
        QCOMPARE(f->remote().content(QStringLiteral("report.odt")), QByteArray("server report"));
    }

    void aRenamedPlaceholderOfARemovedFileGoes_data()
    {
        QTest::addColumn<bool>("writtenInto");
        QTest::addColumn<bool>("folderInItsPlace");
        QTest::addColumn<bool>("plainName"); ///< the suffix taken off too
        QTest::addColumn<bool>("stoppedFirst"); ///< a run stops before anything is done
        QTest::addColumn<bool>("folderMoved"); ///< the server moves the folder that holds it
        QTest::newRow("empty") << false << false << false << false << false;
        QTest::newRow("written into") << true << false << false << false << false;
        QTest::newRow("empty, a server folder in its place") << false << true << false << false << false;
        QTest::newRow("empty, to a plain name") << false << false << true << false << false;
        QTest::newRow("empty, to a plain name, a server folder in its place") << false << true << true << false << false;
        QTest::newRow("empty, to a plain name, a run stopped first") << false << false << true << true << false;
        QTest::newRow("empty, its folder moved") << false << false << false << false << true;
        QTest::newRow("empty, to a plain name, its folder moved") << false << false << true << false << true;
        QTest::newRow("empty, to a plain name, a server folder in its place, its folder moved")
            << false << true << true << false << true;
        QTest::newRow("written into, its folder moved") << true << false << false << false << true;
    }
    void aRenamedPlaceholderOfARemovedFileGoes()
    {
        QFETCH(bool, writtenInto);
        QFETCH(bool, folderInItsPlace);
        QFETCH(bool, plainName);
        QFETCH(bool, stoppedFirst);
        QFETCH(bool, folderMoved);
        const QString folder = folderMoved ? QStringLiteral("folder/") : QString();
        f->writeRemote(folder + QStringLiteral("old name.txt"), "removed on the server");
        f->writeRemote(folder + QStringLiteral("other.txt"), "stays");
        QVERIFY(f->sync());

        // Renamed here while the server file was removed.
        const QString renamed = plainName ? QStringLiteral("new name.txt") : QStringLiteral("new name.txt") + suffix();
        QVERIFY(QDir(f->localPath()).rename(folder + QStringLiteral("old name.txt") + suffix(), folder + renamed));
        if (writtenInto)
            QVERIFY(writeFile(f->localFile(folder + renamed), "typed into the placeholder"));
        QVERIFY(f->remote().remove(folder + QStringLiteral("old name.txt")));
        if (folderInItsPlace)
            f->writeRemote(folder + QStringLiteral("old name.txt/inside.txt"), "inside");
        // The placeholder goes where its folder went, which the server moved meanwhile.
        const QString after = folderMoved ? QStringLiteral("moved/") : folder;
        if (folderMoved)
            QVERIFY(f->remote().move(QStringLiteral("folder"), QStringLiteral("moved")));
        QStringList expected;
        if (folderMoved)
            expected << after;
        if (folderInItsPlace)
            expected << after + QStringLiteral("old name.txt/") << after + QStringLiteral("old name.txt/inside.txt") + suffix();
        expected << after + QStringLiteral("other.txt") + suffix();
        if (stoppedFirst) {
            const auto stop = connect(f->engine.get(), &SyncEngine::aboutToPropagate, f->engine.get(), &SyncEngine::abort);
            QVERIFY(!f->sync());
            disconnect(stop);
        }
        f->server.clearRequests();
        QVERIFY(f->sync());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));

        QCOMPARE(requestCount("PUT") + requestCount("MOVE") + requestCount("DELETE"), 0);
        QVERIFY(!f->remote().contains(after + QStringLiteral("new name.txt")));
        QVERIFY(!record(after + renamed).isValid());
        if (writtenInto) {
            // What the user wrote stays.
            QCOMPARE(f->localContent(after + renamed), QByteArray("typed into the placeholder"));
            return;
        }
        QCOMPARE(f->localPaths(), expected);

        // Nothing left to do; the old record, kept until the placeholder went, goes too.
        f->server.clearRequests();
        QVERIFY(f->sync());
        QCOMPARE(requestCount("PUT") + requestCount("MOVE") + requestCount("DELETE"), 0);
        QVERIFY(!f->remote().contains(after + QStringLiteral("new name.txt")));
        QCOMPARE(f->localPaths(), expected);
        QVERIFY(!record(folder + QStringLiteral("old name.txt") + suffix()).isValid());
        QVERIFY(!record(after + QStringLiteral("old name.txt") + suffix()).isValid());
        for (const auto &item : std::as_const(f->completed))
            QVERIFY2(item->_instruction == InstructionUpdateMetadata, qPrintable(item->_file));
    }

    void aPlaceholderRenamedToAPlainNameBringsTheFile_data()
    {
        QTest::addColumn<QString>("newName");
        QTest::addColumn<bool>("onlyChangedPaths");
        QTest::newRow("its file's name") << QStringLiteral("docs/report.odt") << false;
        QTest::newRow("another name") << QStringLiteral("docs/final report.odt") << false;
        // As the folder runs after a change it was told of: only the changed paths are read from
        // disk, and the server folder, unchanged, is known from the journal. The folder is online
        // only, which no longer applies to a file the user asked for.
        QTest::newRow("its file's name, changed paths") << QStringLiteral("docs/report.odt") << true;
        QTest::newRow("another name, changed paths") << QStringLiteral("docs/final report.odt") << true;
    }
    void aPlaceholderRenamedToAPlainNameBringsTheFile()
    {
        // The user takes the suffix off a placeholder, perhaps renaming it too: the empty file is
        // not the file's new content, nor a new file; the server's file is renamed if need be, and
        // comes down under the new name.
        QFETCH(QString, newName);
        QFETCH(bool, onlyChangedPaths);
        f->writeRemote(QStringLiteral("docs/report.odt"), "the report");
        f->writeRemote(QStringLiteral("docs/other.odt"), "other");
        if (onlyChangedPaths)
            QVERIFY(vfs->setItemPinState(QStringLiteral("docs"), PinState::OnlineOnly));
        QVERIFY(f->sync());
        const QByteArray fileId = f->remote().entry(QStringLiteral("docs/report.odt"))->instanceFileId;
        QStringList serverPaths{QStringLiteral("docs"), newName, QStringLiteral("docs/other.odt")};
        serverPaths.sort();
        QStringList localPaths{QStringLiteral("docs/"), newName, QStringLiteral("docs/other.odt") + suffix()};
        localPaths.sort();

        const QString placeholderName = QStringLiteral("docs/report.odt") + suffix();
        QVERIFY(QDir(f->localPath()).rename(placeholderName, newName));
        if (onlyChangedPaths)
            f->engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle::DatabaseAndFilesystem,
                                                {placeholderName, newName});
        f->server.clearRequests();
        QVERIFY(f->sync());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        QCOMPARE(requestCount("PUT") + requestCount("DELETE"), 0);
        QCOMPARE(f->remote().content(newName), QByteArray("the report"));
        QCOMPARE(f->remote().entry(newName)->instanceFileId, fileId);
        QCOMPARE(f->remote().paths(), serverPaths);
        // A rename asks for the run that downloads the file under its new name.
        if (newName != QLatin1String("docs/report.odt")) {
            QCOMPARE(f->engine->isAnotherSyncNeeded(), SyncEngine::ImmediateFollowUp);
            if (onlyChangedPaths)
                f->engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle::DatabaseAndFilesystem, {newName});
            QVERIFY(f->sync());
        }
        QCOMPARE(f->localContent(newName), QByteArray("the report"));
        QCOMPARE(record(newName)._type, ItemTypeFile);
        QCOMPARE(f->localPaths(), localPaths);

        // Nothing left to do.
        f->engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly);
        f->server.clearRequests();
        QVERIFY(f->sync());
        QCOMPARE(requestCount("GET") + requestCount("PUT") + requestCount("DELETE") + requestCount("MOVE"), 0);
        QCOMPARE(f->remote().paths(), serverPaths);
        QCOMPARE(f->localPaths(), localPaths);
    }

    void aPlaceholderRenamedToItsFileFollowsWhatTheServerDidMeanwhile_data()
    {
        QTest::addColumn<QString>("serverChange");
        QTest::addColumn<QStringList>("localAfter");
        QTest::addColumn<QStringList>("remoteAfter");
        QTest::newRow("file moved") << QStringLiteral("move")
                                    << QStringList{QStringLiteral("docs/"), QStringLiteral("docs/moved.odt") + suffix()}
                                    << QStringList{QStringLiteral("docs"), QStringLiteral("docs/moved.odt")};
        QTest::newRow("file removed") << QStringLiteral("remove file") << QStringList{QStringLiteral("docs/")}
                                      << QStringList{QStringLiteral("docs")};
        QTest::newRow("folder removed") << QStringLiteral("remove folder") << QStringList() << QStringList();
    }
    void aPlaceholderRenamedToItsFileFollowsWhatTheServerDidMeanwhile()
    {
        // The user takes the suffix off a placeholder to have its file while the server moves
        // or removes it: the empty file is no content of the user's. It follows the move, or
        // goes, instead of a run that finds no placeholder to move (run after run), or an empty
        // file uploaded in the place of the removed one.
        QFETCH(QString, serverChange);
        QFETCH(QStringList, localAfter);
        QFETCH(QStringList, remoteAfter);
        f->writeRemote(QStringLiteral("docs/report.odt"), "the report");
        QVERIFY(f->sync());
        QVERIFY(QDir(f->localPath()).rename(QStringLiteral("docs/report.odt") + suffix(), QStringLiteral("docs/report.odt")));
        if (serverChange == QLatin1String("move"))
            QVERIFY(f->remote().move(QStringLiteral("docs/report.odt"), QStringLiteral("docs/moved.odt")));
        else
            QVERIFY(f->remote().remove(serverChange == QLatin1String("remove file") ? QStringLiteral("docs/report.odt") : QStringLiteral("docs")));
        // (Removing every file here would be asked first; the answer is yes.)
        connect(f->engine.get(), &SyncEngine::aboutToRemoveAllFiles, f->engine.get(),
                [](SyncFileItem::Direction, const std::function<void(bool)> &callback) { callback(false); });
        f->server.clearRequests();
        QVERIFY(f->sync());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        QCOMPARE(requestCount("PUT") + requestCount("DELETE") + requestCount("MOVE") + requestCount("MKCOL"), 0);
        QCOMPARE(f->localPaths(), localAfter);
        if (serverChange == QLatin1String("move"))
            QCOMPARE(record(QStringLiteral("docs/moved.odt") + suffix())._etag, f->remote().entry(QStringLiteral("docs/moved.odt"))->etag);
        QVERIFY(!record(QStringLiteral("docs/report.odt") + suffix()).isValid());

        f->server.clearRequests();
        QVERIFY(f->sync());
        QCOMPARE(requestCount("GET") + requestCount("PUT") + requestCount("DELETE") + requestCount("MOVE") + requestCount("MKCOL"), 0);
        for (const auto &item : std::as_const(f->completed))
            QVERIFY2(item->_instruction == InstructionUpdateMetadata, qPrintable(item->_file));
        QCOMPARE(f->remote().paths(), remoteAfter);
        QCOMPARE(f->localPaths(), localAfter);
    }

    void placeholdersNotReadFromDiskAreLeftAlone()
    {
        // A run that reads only the changed paths from disk takes the other placeholders from the
        // journal, as the empty files they are: nothing is done to them.
        for (int i = 0; i < 5; ++i)
            f->writeRemote(QStringLiteral("music/song%1.mp3").arg(i), "a song");
        QVERIFY(f->sync());
        f->writeLocal(QStringLiteral("notes.txt"), "notes");
        f->engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle::DatabaseAndFilesystem,
                                            {QStringLiteral("notes.txt")});
        QVERIFY(f->sync());
        QCOMPARE(f->completed.size(), 1);
        QCOMPARE(f->completed.first()->_file, QStringLiteral("notes.txt"));
        QCOMPARE(f->remote().content(QStringLiteral("notes.txt")), QByteArray("notes"));
    }

    void contentWrittenIntoAPlaceholderIsKept_data()
    {
        QTest::addColumn<QString>("then");
        QTest::newRow("nothing else changes") << QString();
        QTest::newRow("the server changes the file") << QStringLiteral("server change");
        QTest::newRow("the file is pinned always local") << QStringLiteral("pin");
    }
    void contentWrittenIntoAPlaceholderIsKept()
    {
        QFETCH(QString, then);
        const QString file = QStringLiteral("notes/todo.txt");
        f->writeRemote(file, "server todo");
        QVERIFY(f->sync());

        // The user opened the placeholder in an editor and saved text into it.
        QVERIFY(writeFile(f->localFile(file + suffix()), "typed into the placeholder"));
        if (then == QLatin1String("server change"))
            f->writeRemote(file, "server todo, changed");
        else if (then == QLatin1String("pin"))
            QVERIFY(vfs->setItemPinState(file, PinState::AlwaysLocal));
        QVERIFY(f->sync());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));

        // The text is kept beside the file under a name of its own; the placeholder (or the file)
        // is back in place.
        const QStringList copies = QDir(f->localFile(QStringLiteral("notes")))
                                       .entryList({QStringLiteral("todo (conflicted copy *).txt")});
        QCOMPARE(copies.size(), 1);
        const QString copy = QStringLiteral("notes/") + copies.first();
        QCOMPARE(f->localContent(copy), QByteArray("typed into the placeholder"));
        QCOMPARE(f->conflictCopiesReported(), QStringList{copy});
        const QByteArray server = f->remote().content(file);
        const QString placeholderOrFile = then == QLatin1String("pin") ? file : file + suffix();
        if (then == QLatin1String("pin")) {
            QCOMPARE(f->localContent(file), server);
            QVERIFY(!QFileInfo::exists(f->localFile(file + suffix())));
        } else {
            QCOMPARE(QFileInfo(f->localFile(file + suffix())).size(), 0);
        }
        QCOMPARE(record(placeholderOrFile)._etag, f->remote().entry(file)->etag);
        // Like every conflict copy, it is tied to its file, so that the conflict lists find it.
        const ConflictRecord conflict = f->journal->conflictRecord(copy.toUtf8());
        QVERIFY(conflict.isValid());
        QCOMPARE(conflict.initialBasePath, file.toUtf8());
        QCOMPARE(conflict.baseEtag, f->remote().entry(file)->etag);
        QVERIFY(!conflict.baseFileId.isEmpty());
        QCOMPARE(conflict.baseFileId, record(placeholderOrFile)._fileId);

        // The copy goes up to the server, and then nothing is left to do.
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(copy), QByteArray("typed into the placeholder"));
        QCOMPARE(f->remote().content(file), server);
        // Uploaded, the copy is still a conflict for the user to settle.
        QCOMPARE(f->conflictCopiesReported(), QStringList{copy});
        f->server.clearRequests();
        QVERIFY(f->sync());
        QCOMPARE(requestCount("GET") + requestCount("PUT"), 0);
        for (const auto &item : std::as_const(f->completed)) {
            if (item->_file == copy) // still there: told again as a standing conflict
                QVERIFY(SyncFixture::isStandingConflict(*item));
            else
                QVERIFY2(item->_instruction == InstructionUpdateMetadata, qPrintable(item->_file));
        }
    }

    void contentWrittenIntoThePlaceholderOfARemovedFileIsUploaded()
    {
        const QString file = QStringLiteral("notes/todo.txt");
        f->writeRemote(file, "server todo");
        f->writeRemote(QStringLiteral("notes/other.txt"), "other");
        QVERIFY(f->sync());

        // The user saves text into the placeholder while the server's file is removed.
        QVERIFY(writeFile(f->localFile(file + suffix()), "typed into the placeholder"));
        QVERIFY(f->remote().remove(file));
        QVERIFY(f->sync());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));

        // The text is the user's own file now, under the plain name, and goes up with the next run.
        QCOMPARE(f->localContent(file), QByteArray("typed into the placeholder"));
        QVERIFY(!QFileInfo::exists(f->localFile(file + suffix())));
        QVERIFY(!record(file + suffix()).isValid());
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(file), QByteArray("typed into the placeholder"));
        QCOMPARE(record(file)._type, ItemTypeFile);
        QCOMPARE(f->localPaths(), QStringList({QStringLiteral("notes/"), QStringLiteral("notes/other.txt") + suffix(), file}));

        f->server.clearRequests();
        QVERIFY(f->sync());
        QVERIFY(f->completed.isEmpty());
        QCOMPARE(requestCount("GET") + requestCount("PUT") + requestCount("DELETE"), 0);
    }

    void contentWrittenIntoAPlaceholderStaysTheUsersWhenVirtualFilesAreSwitchedOff_data()
    {
        QTest::addColumn<bool>("serverKeepsFile");
        QTest::newRow("the server keeps the file") << true;
        QTest::newRow("the server removed the file") << false;
    }
    void contentWrittenIntoAPlaceholderStaysTheUsersWhenVirtualFilesAreSwitchedOff()
    {
        QFETCH(bool, serverKeepsFile);
        const QString file = QStringLiteral("notes/todo.txt");
        f->writeRemote(file, "server todo");
        QVERIFY(f->sync());
        QVERIFY(writeFile(f->localFile(file + suffix()), "typed into the placeholder"));
        if (!serverKeepsFile)
            QVERIFY(f->remote().remove(file));

        SyncEngine::wipeVirtualFiles(f->localPath(), *f->journal, *vfs);
        f->makeEngine(SyncOptions());
        QVERIFY(f->sync());
        QVERIFY(f->sync());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));

        // Nothing goes up under the placeholder's name, and the server's file is not replaced.
        for (const QString &path : f->remote().paths())
            QVERIFY2(!path.endsWith(suffix()), qPrintable(path));
        for (const QString &path : f->localPaths())
            QVERIFY2(!path.endsWith(suffix()), qPrintable(path));
        QString typedInto = file;
        if (serverKeepsFile) {
            QCOMPARE(f->remote().content(file), QByteArray("server todo"));
            QCOMPARE(f->localContent(file), QByteArray("server todo"));
            const QStringList copies = QDir(f->localFile(QStringLiteral("notes")))
                                           .entryList({QStringLiteral("todo (conflicted copy *).txt")});
            QCOMPARE(copies.size(), 1);
            typedInto = QStringLiteral("notes/") + copies.first();
        }
        // The text is an ordinary file of the user's, on both sides.
        QCOMPARE(f->localContent(typedInto), QByteArray("typed into the placeholder"));
        QCOMPARE(f->remote().content(typedInto), QByteArray("typed into the placeholder"));
    }

    void aServerFileNamedLikeAPlaceholderIsLeftOut_data()
    {
        QTest::addColumn<bool>("pinned");
        QTest::newRow("virtual") << false;
        // Downloaded whole, the next run would take it for a placeholder and miss the file.
        QTest::newRow("always local") << true;
    }
    void aServerFileNamedLikeAPlaceholderIsLeftOut()
    {
        QFETCH(bool, pinned);
        if (pinned)
            QVERIFY(vfs->setItemPinState(QString(), PinState::AlwaysLocal));
        const QString odd = QStringLiteral("odd") + suffix();
        f->writeRemote(odd, "a server file of that name");
        f->writeRemote(QStringLiteral("plain.txt"), "plain");
        for (int run = 0; run < 2; ++run) {
            QVERIFY(f->sync());
            QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));
            const auto item = f->completedItem(odd);
            QVERIFY(item);
            QCOMPARE(item->_status, SyncFileItem::FileIgnored);
            QVERIFY(item->_errorString.contains(suffix()));
            QVERIFY(!QFileInfo::exists(f->localFile(odd)));
            QVERIFY(!QFileInfo::exists(f->localFile(odd + suffix())));
            QVERIFY(!record(odd).isValid());
            QVERIFY(!record(odd + suffix()).isValid());
            QCOMPARE(f->remote().content(odd), QByteArray("a server file of that name"));
            // Listed again when its folder changes, and still nothing is written for it.
            f->writeRemote(QStringLiteral("plain.txt"), "plain, changed");
        }
        QCOMPARE(f->localPaths(), QStringList({pinned ? QStringLiteral("plain.txt") : QStringLiteral("plain.txt") + suffix()}));

        // A placeholder of it, as an earlier version made in a folder not pinned, goes with its
        // record, and nothing else is touched.
        if (pinned)
            return;
        QVERIFY(writeFile(f->localFile(odd + suffix()), QByteArray()));
        SyncJournalFileRecord leftover;
        leftover._path = (odd + suffix()).toUtf8();
        leftover._type = ItemTypeVirtualFile;
        leftover._etag = f->remote().entry(odd)->etag;
        leftover._fileSize = 26;
        leftover._modtime = FileSystem::getModTime(f->localFile(odd + suffix()));
        QVERIFY(f->journal->setFileRecord(leftover).isValid());
        f->writeRemote(QStringLiteral("plain.txt"), "plain, changed again");
        f->server.clearRequests();
        QVERIFY(f->sync());
        QCOMPARE(requestCount("DELETE"), 0);
        QVERIFY(!QFileInfo::exists(f->localFile(odd + suffix())));
        QVERIFY(!record(odd + suffix()).isValid());
        QCOMPARE(f->remote().content(odd), QByteArray("a server file of that name"));
    }

    void aServerFileNamedLikeThePlaceholderBesideItIsLeftOut()
    {
        // The server holds a file under the very name of another file's placeholder: it is left
        // out as any such file, run after run, and never taken for the placeholder's file.
        const QString name = QStringLiteral("report.odt") + suffix();
        f->writeRemote(QStringLiteral("report.odt"), "the report");
        QVERIFY(f->sync());
        f->writeRemote(name, "a server file of that name");
        for (int run = 0; run < 3; ++run) {
            QVERIFY(f->sync());
            QCOMPARE(f->completed.size(), 1);
            QCOMPARE(f->completed.first()->_file, name);
            QCOMPARE(f->completed.first()->_status, SyncFileItem::FileIgnored);
            QCOMPARE(f->localPaths(), QStringList{name});
            QCOMPARE(record(name)._type, ItemTypeVirtualFile);
            QCOMPARE(record(name)._fileId, f->remote().entry(QStringLiteral("report.odt"))->instanceFileId);
            QVERIFY(!record(name + suffix()).isValid());
        }
        QCOMPARE(f->remote().content(name), QByteArray("a server file of that name"));
    }

    void aPlaceholderGivesWayToAFolderOfItsName()
    {
        f->writeRemote(QStringLiteral("Notes"), "a file first");
        QVERIFY(f->sync());
        QVERIFY(QFileInfo::exists(f->localFile(QStringLiteral("Notes") + suffix())));

        // On the server the file became a folder of the same name.
        QVERIFY(f->remote().remove(QStringLiteral("Notes")));
        f->writeRemote(QStringLiteral("Notes/monday.txt"), "monday");
        QVERIFY(f->sync());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        QCOMPARE(f->localPaths(), QStringList({QStringLiteral("Notes/"), QStringLiteral("Notes/monday.txt") + suffix()}));
        QVERIFY(!record(QStringLiteral("Notes") + suffix()).isValid());
        QCOMPARE(record(QStringLiteral("Notes"))._type, ItemTypeDirectory);

        // Nothing left to do.
        f->server.clearRequests();
        QVERIFY(f->sync());
        for (const auto &item : std::as_const(f->completed))
            QVERIFY2(item->_instruction == InstructionUpdateMetadata, qPrintable(item->_file));
    }

    void aPlaceholderRecordLeftBesideItsFileIsNoServerFile()
    {
        // The user takes the suffix off a placeholder and writes into the file while the server
        // moves it away: the file is the user's own, and the placeholder's record stands for
        // nothing any more.
        f->writeRemote(QStringLiteral("dir/file.txt"), "content");
        QVERIFY(f->sync());
        const QString placeholder = QStringLiteral("dir/file.txt") + suffix();
        QVERIFY(QDir(f->localPath()).rename(placeholder, QStringLiteral("dir/file.txt")));
        f->writeLocal(QStringLiteral("dir/file.txt"), "mine");
        QVERIFY(f->remote().move(QStringLiteral("dir/file.txt"), QStringLiteral("moved.txt")));
        QVERIFY(f->sync());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        QCOMPARE(f->remote().content(QStringLiteral("dir/file.txt")), QByteArray("mine"));
        QVERIFY(!record(placeholder).isValid());

        // Freed up, it becomes one placeholder, and stays one: with the server folder unchanged,
        // its entries come from the journal, where no record is taken for a server file of the
        // placeholder's name.
        QVERIFY(vfs->setItemPinState(QStringLiteral("dir/file.txt"), PinState::OnlineOnly));
        QVERIFY(f->sync());
        const QStringList expected{QStringLiteral("dir/"), placeholder, QStringLiteral("moved.txt") + suffix()};
        QCOMPARE(f->localPaths(), expected);
        f->server.clearRequests();
        QVERIFY(f->sync());
        QCOMPARE(f->localPaths(), expected);
        for (const auto &item : std::as_const(f->completed))
            QVERIFY2(item->_instruction == InstructionUpdateMetadata, qPrintable(item->_file));
        QCOMPARE(record(placeholder)._type, ItemTypeVirtualFile);
        QCOMPARE(record(placeholder)._etag, f->remote().entry(QStringLiteral("dir/file.txt"))->etag);
        QCOMPARE(f->remote().paths(), QStringList({QStringLiteral("dir"), QStringLiteral("dir/file.txt"), QStringLiteral("moved.txt")}));
    }

    void aPlaceholderRenamedToTheNameOfANewServerFileBringsThatFile_data()
    {
        QTest::addColumn<QString>("folder"); ///< where the folder is after the user's changes
        QTest::newRow("in its folder") << QStringLiteral("docs");
        // The folder moved here too: the server's new file is under the folder's old name.
        QTest::newRow("in a folder moved here") << QStringLiteral("moved docs");
    }

    void aPlaceholderRenamedToTheNameOfANewServerFileBringsThatFile()
    {
        // The user takes the suffix off a placeholder under another name, which the server gives
        // a new file meanwhile: the empty file is no content of the user's, and the server's
        // file it stood for is not removed for it.
        QFETCH(QString, folder);
        f->writeRemote(QStringLiteral("docs/report.odt"), "the report");
        QVERIFY(f->sync());
        QVERIFY(QDir(f->localPath()).rename(QStringLiteral("docs/report.odt") + suffix(), QStringLiteral("docs/final.odt")));
        f->writeRemote(QStringLiteral("docs/final.odt"), "the final one");
        const bool moved = folder != QLatin1String("docs");
        if (moved)
            QVERIFY(QDir(f->localPath()).rename(QStringLiteral("docs"), folder));
        f->server.clearRequests();
        QVERIFY(f->sync());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        QCOMPARE(requestCount("PUT") + requestCount("DELETE"), 0);
        QCOMPARE(requestCount("MOVE"), moved ? 1 : 0);
        const QStringList serverPaths{folder, folder + QStringLiteral("/final.odt"), folder + QStringLiteral("/report.odt")};
        QCOMPARE(f->remote().paths(), serverPaths);
        QCOMPARE(f->remote().content(folder + QStringLiteral("/report.odt")), QByteArray("the report"));
        QCOMPARE(f->remote().content(folder + QStringLiteral("/final.odt")), QByteArray("the final one"));
        const QStringList localPaths{folder + QLatin1Char('/'), folder + QStringLiteral("/final.odt"),
                                     folder + QStringLiteral("/report.odt") + suffix()};
        QCOMPARE(f->localPaths(), localPaths);
        QCOMPARE(f->localContent(folder + QStringLiteral("/final.odt")), QByteArray("the final one"));

        // Nothing left to do.
        f->server.clearRequests();
        QVERIFY(f->sync());
        for (const auto &item : std::as_const(f->completed))
            QVERIFY2(item->_instruction == InstructionUpdateMetadata, qPrintable(item->_file));
        QCOMPARE(requestCount("GET") + requestCount("PUT") + requestCount("DELETE") + requestCount("MOVE"), 0);
        QCOMPARE(f->localPaths(), localPaths);
        QCOMPARE(f->remote().paths(), serverPaths);
        QCOMPARE(record(folder + QStringLiteral("/report.odt") + suffix())._type, ItemTypeVirtualFile);
        QCOMPARE(record(folder + QStringLiteral("/final.odt"))._type, ItemTypeFile);
    }

    void aPlaceholderRenamedInAFolderMovedHereBringsItsFile_data()
    {
        QTest::addColumn<bool>("stopped"); ///< the first run stops after its first item
        QTest::newRow("one run") << false;
        QTest::newRow("stopped after the folder's move") << true;
    }

    void aPlaceholderRenamedInAFolderMovedHereBringsItsFile()
    {
        // The user takes the suffix off a placeholder and moves its folder: the empty file is the
        // placeholder's file, under the folder's new name, even when a run stops half-way.
        QFETCH(bool, stopped);
        f->writeRemote(QStringLiteral("docs/report.odt"), "the report");
        QVERIFY(f->sync());
        QVERIFY(QDir(f->localPath()).rename(QStringLiteral("docs/report.odt") + suffix(), QStringLiteral("docs/report.odt")));
        QVERIFY(QDir(f->localPath()).rename(QStringLiteral("docs"), QStringLiteral("moved")));
        if (stopped) {
            const auto stop = connect(f->engine.get(), &SyncEngine::itemCompleted, f->engine.get(), &SyncEngine::abort);
            f->sync();
            disconnect(stop);
        }
        f->server.clearRequests();
        for (int run = 0; run < 2; ++run) {
            QVERIFY(f->sync());
            QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        }
        QCOMPARE(requestCount("PUT") + requestCount("DELETE"), 0);
        QCOMPARE(f->remote().paths(), QStringList({QStringLiteral("moved"), QStringLiteral("moved/report.odt")}));
        QCOMPARE(f->remote().content(QStringLiteral("moved/report.odt")), QByteArray("the report"));
        QCOMPARE(f->localPaths(), QStringList({QStringLiteral("moved/"), QStringLiteral("moved/report.odt")}));
        QCOMPARE(f->localContent(QStringLiteral("moved/report.odt")), QByteArray("the report"));
    }

    void aPlaceholderRenamedToTheNameOfANewServerFolderKeepsItsFile()
    {
        // The user takes the suffix off a placeholder under a name where the server makes a
        // folder meanwhile: the empty file gives way to the folder, and the server file it stood
        // for is neither removed nor joined by an empty copy.
        f->writeRemote(QStringLiteral("docs/report.odt"), "the report");
        QVERIFY(f->sync());
        QVERIFY(QDir(f->localPath()).rename(QStringLiteral("docs/report.odt") + suffix(), QStringLiteral("docs/final.odt")));
        f->writeRemote(QStringLiteral("docs/final.odt/inside.txt"), "inside");
        const QStringList serverPaths = f->remote().paths();
        f->server.clearRequests();
        for (int run = 0; run < 2; ++run)
            f->sync();
        QCOMPARE(requestCount("PUT") + requestCount("DELETE") + requestCount("MOVE"), 0);
        QCOMPARE(f->remote().paths(), serverPaths);
        QCOMPARE(f->remote().content(QStringLiteral("docs/report.odt")), QByteArray("the report"));
        const QStringList localPaths{QStringLiteral("docs/"), QStringLiteral("docs/final.odt/"),
                                     QStringLiteral("docs/final.odt/inside.txt") + suffix(), QStringLiteral("docs/report.odt") + suffix()};
        QCOMPARE(f->localPaths(), localPaths);

        // Nothing left to do.
        f->server.clearRequests();
        QVERIFY(f->sync());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        QCOMPARE(requestCount("GET") + requestCount("PUT") + requestCount("DELETE") + requestCount("MOVE"), 0);
        QCOMPARE(f->localPaths(), localPaths);
        QCOMPARE(record(QStringLiteral("docs/report.odt") + suffix())._type, ItemTypeVirtualFile);
    }

    void aPlaceholderRenamedToTheNameOfAFileRemovedOnBothSidesBringsItsFile()
    {
        // The user removes a file, which the server removes too, and gives a placeholder its
        // name: the journal's record of the removed file does not make the empty placeholder
        // that file's new content.
        f->writeRemote(QStringLiteral("docs/report.odt"), "the report");
        f->writeLocal(QStringLiteral("docs/old.odt"), "old");
        f->writeLocal(QStringLiteral("kept.txt"), "kept");
        QVERIFY(f->sync());
        const QByteArray fileId = f->remote().entry(QStringLiteral("docs/report.odt"))->instanceFileId;
        QVERIFY(QFile::remove(f->localFile(QStringLiteral("docs/old.odt"))));
        QVERIFY(f->remote().remove(QStringLiteral("docs/old.odt")));
        QVERIFY(QDir(f->localPath()).rename(QStringLiteral("docs/report.odt") + suffix(), QStringLiteral("docs/old.odt")));
        f->server.clearRequests();
        for (int run = 0; run < 2; ++run) {
            QVERIFY(f->sync());
            QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        }
        QCOMPARE(requestCount("PUT") + requestCount("DELETE"), 0);
        const QStringList serverPaths{QStringLiteral("docs"), QStringLiteral("docs/old.odt"), QStringLiteral("kept.txt")};
        QCOMPARE(f->remote().paths(), serverPaths);
        QCOMPARE(f->remote().content(QStringLiteral("docs/old.odt")), QByteArray("the report"));
        QCOMPARE(f->remote().entry(QStringLiteral("docs/old.odt"))->instanceFileId, fileId);
        QCOMPARE(f->localContent(QStringLiteral("docs/old.odt")), QByteArray("the report"));

        // Nothing left to do.
        f->server.clearRequests();
        QVERIFY(f->sync());
        QCOMPARE(requestCount("GET") + requestCount("PUT") + requestCount("DELETE") + requestCount("MOVE"), 0);
        QCOMPARE(f->remote().paths(), serverPaths);
        QCOMPARE(f->localPaths(), QStringList({QStringLiteral("docs/"), QStringLiteral("docs/old.odt"), QStringLiteral("kept.txt")}));
    }

    void userActionsOnPlaceholders()
    {
        f->writeRemote(QStringLiteral("gone.txt"), "gone");
        f->writeRemote(QStringLiteral("old name.txt"), "renamed");
        f->writeRemote(QStringLiteral("keep.txt"), "keep");
        QVERIFY(f->sync());
        const QByteArray renamedId = f->remote().entry(QStringLiteral("old name.txt"))->instanceFileId;

        // Deleting a placeholder deletes the file; renaming it renames the file, without a
        // transfer; a file of the user's that only looks like a placeholder is never uploaded.
        QVERIFY(QFile::remove(f->localFile(QStringLiteral("gone.txt") + suffix())));
        QVERIFY(QDir(f->localPath()).rename(QStringLiteral("old name.txt") + suffix(), QStringLiteral("new name.txt") + suffix()));
        QVERIFY(writeFile(f->localFile(QStringLiteral("mine.txt") + suffix()), "not a placeholder"));
        f->server.clearRequests();
        QVERIFY(f->sync());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));

        QVERIFY(!f->remote().contains(QStringLiteral("gone.txt")));
        QVERIFY(!f->remote().contains(QStringLiteral("old name.txt")));
        QCOMPARE(f->remote().entry(QStringLiteral("new name.txt"))->instanceFileId, renamedId);
        QCOMPARE(requestCount("GET") + requestCount("PUT"), 0);
        QCOMPARE(record(QStringLiteral("new name.txt") + suffix())._type, ItemTypeVirtualFile);
        QCOMPARE(f->localContent(QStringLiteral("mine.txt") + suffix()), QByteArray("not a placeholder"));

        // A rename on the server renames the placeholder.
        QVERIFY(f->remote().move(QStringLiteral("keep.txt"), QStringLiteral("kept.txt")));
        QVERIFY(f->sync());
        QVERIFY(QFileInfo::exists(f->localFile(QStringLiteral("kept.txt") + suffix())));
        QVERIFY(!QFileInfo::exists(f->localFile(QStringLiteral("keep.txt") + suffix())));
        QCOMPARE(record(QStringLiteral("kept.txt") + suffix())._type, ItemTypeVirtualFile);
        QCOMPARE(requestCount("GET") + requestCount("PUT"), 0);
    }
};

VYN_TEST_CLASS(TestPlaceholders)
#include "testplaceholders.moc"
