/*
 * Runs the sync engine against a test server that each test bends to its needs, then checks the
 * local files, the server's files, the journal and the requests the server logged. A test first
 * sets up files, then installs a route, a fault or a listener on arriving requests, and then calls
 * sync(), since these must be in place before the run they are meant to affect. Many tests sync a
 * second time to show that the journal left by the first run leads to no needless work, or to the
 * right follow-up. The request log and the arrival times serve as evidence of order, so tests
 * clear the log before a run whose requests they count.
 */
#include "csync/utility.h"
#include "davhandler.h"
#include "libsync/abstractnetworkjob.h"
#include "libsync/networkerrortext.h"
#include "libsync/webdavxml.h"
#include "serverfault.h"
#include "syncfixture.h"
#include "testregistry.h"

#include <QElapsedTimer>
#include <QHash>

using namespace Vyn;
using namespace Vyn::Test;
using namespace std::chrono_literals;

namespace {

// Edits the list in place and drops each header of that name, whatever its case; a name that isn't
// there leaves the list as it was.
void removeHeader(QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &name)
{
    headers.removeIf([&name](const QPair<QByteArray, QByteArray> &header) {
        return header.first.compare(name, Qt::CaseInsensitive) == 0;
    });
}

/**
 * Answers uploads as a plain WebDAV server does: the file gets the server's own modification
 * time, and the answer names no ETag (unless @p withEtag) and no file id.
 */
void answerUploadsLikeAPlainServer(SyncFixture &f, bool withEtag = false)
{
    // The route outlives this function, so the lambda shares ownership of the handler instead of
    // pointing at a local one.
    auto handler = std::make_shared<DavHandler>(f.server.davBackend(), f.server.davPrefix());
    f.server.setPrefixRoute("PUT", f.server.davPrefix(), [handler, withEtag](const HttpRequest &request) {
        // The request arrives const, so the header is taken from a copy. Without it the handler
        // doesn't learn the client's modification time and can't apply it to the file.
        HttpRequest plain = request;
        removeHeader(plain.headers, "X-OC-MTime");
        HttpResponse response = handler->handle(plain);
        if (!withEtag) {
            removeHeader(response.headers, "ETag");
            removeHeader(response.headers, "OC-ETag");
        }
        // Outside the condition on purpose: the file id is missing in both variants, so a caller
        // asking for the ETag still tests an incomplete answer.
        removeHeader(response.headers, "OC-FileId");
        return response;
    });
}

// Keeps the order of the given paths, which lets a caller tell the copies apart by position.
QStringList conflictCopies(const QStringList &paths)
{
    QStringList copies;
    for (const auto &path : paths) {
        if (path.contains(QLatin1String("(conflicted copy")))
            copies.append(path);
    }
    return copies;
}

} // namespace

/**
 * How a run deals with what the server answers, or leaves out: uploads answered without an
 * ETag, files on both sides that the journal does not know, server files changed between
 * discovery and their removal, and new server folders whose creation is answered late or
 * refused.
 */
class TestServerAnswers : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncFixture> f;

    // Matches on the folder's path plus a slash. For "a/b" that takes in "a/b/y.txt" and "a/b/c",
    // but neither a request for "a/b" itself nor one for a sibling such as "a/bc".
    [[nodiscard]] QList<HttpRequest> requestsBelow(const QString &folder) const
    {
        QList<HttpRequest> below;
        const QString prefix = f->server.davPrefix() + folder + QLatin1Char('/');
        for (const auto &request : f->server.requests()) {
            if (request.path.startsWith(prefix))
                below.append(request);
        }
        return below;
    }

    [[nodiscard]] int requestCount(const QByteArray &method) const { return f->requestCount(method); }

    /// Syncs while the server answers each folder creation @p delay late; whether the run
    /// succeeded. @p arrived gets when each request came ("METHOD path", in ms from the start).
    bool syncWithSlowFolderCreation(std::chrono::milliseconds delay, QHash<QString, qint64> *arrived)
    {
        // The prefix form hits the creation of folders at any depth, so nested folders are each
        // delayed in their own right.
        f->server.addFault(ServerFault::delayed(delay).onPrefix("MKCOL", f->server.davPrefix()));
        QElapsedTimer clock;
        clock.start();
        const QString prefix = f->server.davPrefix();
        // The time is taken when a request arrives, not when it is answered, so the gap between
        // two entries shows whether the second one waited for the first one's answer. A repeated
        // method and path overwrites the earlier time.
        connect(&f->server, &TestServer::requestReceived, this, [&](const HttpRequest &request) {
            arrived->insert(QString::fromLatin1(request.method) + u' ' + request.path.mid(prefix.size()), clock.elapsed());
        });
        const bool synced = f->sync();
        // The lambda holds references to the clock and the prefix on this stack frame, so it must
        // be disconnected before the function returns. The null slot argument drops all
        // connections from this signal to this object.
        disconnect(&f->server, &TestServer::requestReceived, this, nullptr);
        return synced;
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and again for each data row, so no files,
    // journal entries, routes or faults carry over from one case to the next.
    void init() { f = std::make_unique<SyncFixture>(); }
    void cleanup() { f.reset(); }

    void uploadAnsweredWithoutEtagIsNotDownloadedAgain_data()
    {
        QTest::addColumn<bool>("withEtag");
        QTest::newRow("no ETag, no file id") << false;
        QTest::newRow("ETag but no file id") << true;
    }
    void uploadAnsweredWithoutEtagIsNotDownloadedAgain()
    {
        QFETCH(bool, withEtag);
        answerUploadsLikeAPlainServer(*f, withEtag);
        f->writeLocal(QStringLiteral("a.txt"), "alpha");
        f->writeLocal(QStringLiteral("docs/b.txt"), "bravo");
        f->writeLocal(QStringLiteral("docs/c.txt"), "charlie");
        QVERIFY(f->sync());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        // The upload answers lacked at least the file id, yet the journal must hold the same
        // values as the server's own entry. An empty or made-up value would make the file look
        // changed in the next run.
        for (const QString &path : {QStringLiteral("a.txt"), QStringLiteral("docs/b.txt")}) {
            SyncJournalFileRecord record;
            QVERIFY(f->journal->getFileRecord(path, &record));
            QVERIFY(record.isValid());
            QCOMPARE(record._etag, f->remote().entry(path)->etag);
            QCOMPARE(record._fileId, f->remote().entry(path)->instanceFileId);
        }

        // The state after the upload is the baseline: the second run may neither add nor remove a
        // path nor touch a modification time.
        const QStringList paths = f->localPaths();
        QHash<QString, qint64> modtimes;
        for (const auto &path : paths)
            modtimes.insert(path, FileSystem::getModTime(f->localFile(path)));
        // From here on the log covers the second run alone; otherwise the uploads of the first
        // would be counted below.
        f->server.clearRequests();
        QVERIFY(f->sync());

        QCOMPARE(requestCount("GET"), 0);
        QCOMPARE(requestCount("PUT"), 0);
        QCOMPARE(f->localPaths(), paths);
        for (const auto &path : paths)
            QCOMPARE(qint64(FileSystem::getModTime(f->localFile(path))), modtimes.value(path));
    }

    void uploadsWithoutEtagAreListedOncePerFolder()
    {
        answerUploadsLikeAPlainServer(*f);
        QStringList files;
        // Gives ten files, five at the top and five in docs, so that one listing per file would
        // show up clearly against the two listings expected.
        for (int i = 0; i < 5; ++i)
            files << QStringLiteral("top%1.txt").arg(i) << QStringLiteral("docs/doc%1.txt").arg(i);
        for (const QString &path : std::as_const(files))
            f->writeLocal(path, path.toUtf8());
        QVERIFY(f->sync());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));

        // No request per file: each folder is listed once, after the last upload into it.
        const QString prefix = f->server.davPrefix();
        const QList<HttpRequest> requests = f->server.requests();
        // Maps each folder to the position of its last upload in the log. A PUT of "docs/doc3.txt"
        // is filed under "docs", one of "top3.txt" under the empty string; later uploads overwrite
        // earlier positions.
        QHash<QString, qsizetype> lastUpload;
        qsizetype firstUpload = -1;
        for (qsizetype i = 0; i < requests.size(); ++i) {
            if (requests.at(i).method != "PUT")
                continue;
            lastUpload.insert(Utility::parentPath(requests.at(i).path.mid(prefix.size())), i);
            if (firstUpload < 0)
                firstUpload = i;
        }
        QStringList listedAfterUploads;
        for (qsizetype i = 0; i < requests.size(); ++i) {
            const HttpRequest &request = requests.at(i);
            if (request.method != "PROPFIND")
                continue;
            QVERIFY2(request.header("Depth") == "1", qPrintable(request.path));
            // Listings before the first upload belong to discovery and say nothing about how the
            // missing ETags were fetched.
            if (i < firstUpload)
                continue;
            // For the top folder, cutting the trailing slash leaves a path one character shorter
            // than the prefix; mid() past the end then gives an empty string, the same key the
            // top-level uploads are filed under.
            const QString listed = WebDav::withoutTrailingSlash(request.path).mid(prefix.size());
            // A folder that got no upload falls back to the size of the log, which no position
            // exceeds, so listing such a folder fails the check too.
            QVERIFY2(i > lastUpload.value(listed, requests.size()), qPrintable(request.path));
            listedAfterUploads << listed;
        }
        // The order in which the folders are listed is left open, hence the sort. Duplicates stay
        // in the list, so a folder listed twice makes the comparison fail.
        listedAfterUploads.sort();
        QCOMPARE(listedAfterUploads, (QStringList{QString(), QStringLiteral("docs")}));
        for (const QString &path : std::as_const(files)) {
            SyncJournalFileRecord record;
            QVERIFY(f->journal->getFileRecord(path, &record));
            QCOMPARE(record._etag, f->remote().entry(path)->etag);
        }
    }

    void equalFilesUnknownToTheJournalAreNoConflict_data()
    {
        QTest::addColumn<bool>("afterUpload");
        QTest::newRow("fresh journal, files on both sides") << false;
        QTest::newRow("journal lost after uploading to a plain server") << true;
    }
    void equalFilesUnknownToTheJournalAreNoConflict()
    {
        QFETCH(bool, afterUpload);
        const QList<QPair<QString, QByteArray>> equal = {{QStringLiteral("a.txt"), "same a"},
                                                         {QStringLiteral("docs/b.txt"), "same b"},
                                                         {QStringLiteral("empty.txt"), ""}};
        for (const auto &[path, content] : equal)
            f->writeLocal(path, content);
        if (afterUpload) {
            // The server sets its own modification times; then the journal is lost, as after a
            // crash of the program before it wrote down what it had uploaded.
            answerUploadsLikeAPlainServer(*f);
            QVERIFY(f->sync());
            // Ends the plain server's behaviour, so that the run under test meets the usual
            // answers and only the lost journal and the differing times remain.
            f->server.clearRoutes();
            f->engine.reset();
            // The path has to be read while the journal object still exists, and that object has
            // to go before its files are deleted.
            const QString db = f->journal->databaseFilePath();
            f->journal.reset();
            // SQLite keeps recent writes in the -wal file, with -shm as its index. Removing only
            // the main file could leave old records behind for the new database.
            for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
                QFile::remove(db + suffix);
            f->journal = std::make_unique<SyncJournalDb>(db);
            f->makeEngine(SyncOptions());
        } else {
            for (const auto &[path, content] : equal)
                f->writeRemote(path, content); // the same bytes with another modification time
        }
        // Same size, other bytes; and another size.
        f->writeLocal(QStringLiteral("sameSize.txt"), "local!");
        // Both contents are six bytes long, so comparing sizes can't tell them apart; only the
        // bytes themselves reveal the conflict.
        f->writeRemote(QStringLiteral("sameSize.txt"), "server");
        // Five bytes here against fourteen on the server: here the size alone shows the
        // difference.
        f->writeLocal(QStringLiteral("otherSize.txt"), "local");
        f->writeRemote(QStringLiteral("otherSize.txt"), "server version");

        QHash<QString, qint64> modtimes;
        for (const auto &[path, content] : equal)
            modtimes.insert(path, FileSystem::getModTime(f->localFile(path)));
        f->server.clearRequests();
        QVERIFY(f->sync());

        // The equal files are recorded as they are: no copy, no upload, the local time kept.
        for (const auto &[path, content] : equal) {
            QCOMPARE(f->localContent(path), content);
            QCOMPARE(f->remote().content(path), content);
            QCOMPARE(qint64(FileSystem::getModTime(f->localFile(path))), modtimes.value(path));
            SyncJournalFileRecord record;
            QVERIFY(f->journal->getFileRecord(path, &record));
            QVERIFY(record.isValid());
            QCOMPARE(record._etag, f->remote().entry(path)->etag);
            // The journal must take the local time although the server's differs. With the
            // server's time recorded, the untouched local file would look edited in the next run.
            QCOMPARE(record._modtime, modtimes.value(path));
        }
        // Counts the whole run, so it also shows that the conflict copies made in it are not
        // uploaded.
        QCOMPARE(requestCount("PUT"), 0);
        // The files that differ are conflicts as before: the local version is kept beside.
        const QStringList copies = conflictCopies(f->localPaths());
        // Exactly two copies also rules out one for any of the equal files. The checks by position
        // rely on the paths coming in name order, with "otherSize" ahead of "sameSize".
        QCOMPARE(copies.size(), 2);
        QVERIFY(copies.first().startsWith(QLatin1String("otherSize (conflicted copy")));
        QVERIFY(copies.last().startsWith(QLatin1String("sameSize (conflicted copy")));
        QCOMPARE(f->localContent(copies.last()), QByteArray("local!"));
        QCOMPARE(f->localContent(QStringLiteral("sameSize.txt")), QByteArray("server"));

        // Nothing left to do.
        f->server.clearRequests();
        QVERIFY(f->sync());
        QCOMPARE(requestCount("GET"), 0);
        // Still two: the copies from the run before must not lead to further copies.
        QCOMPARE(conflictCopies(f->localPaths()).size(), 2);
    }

    void serverFileChangedBeforeItsRemovalIsKept()
    {
        f->writeLocal(QStringLiteral("gone.txt"), "v1");
        f->writeLocal(QStringLiteral("dir/x.txt"), "x");
        f->writeLocal(QStringLiteral("keep.txt"), "keep");
        QVERIFY(f->sync());

        // Removed here; changed on the server between discovery and the removal.
        QVERIFY(QFile::remove(f->localFile(QStringLiteral("gone.txt"))));
        QVERIFY(QDir(f->localFile(QStringLiteral("dir"))).removeRecursively());
        const QString prefix = f->server.davPrefix();
        // The listener makes its change as the DELETE comes in, after the client has decided on
        // the removal. This is what puts the change into the gap the test is about.
        connect(&f->server, &TestServer::requestReceived, this, [this, prefix](const HttpRequest &request) {
            if (request.method != "DELETE")
                return;
            if (request.path == prefix + QStringLiteral("gone.txt"))
                f->writeRemote(QStringLiteral("gone.txt"), "v2 from another client");
            // Waits for the DELETE of the file inside the folder, so the test depends on the
            // folder's contents being removed one by one. A single DELETE for "dir" would never
            // create new.txt, and the check for it below would fail.
            if (request.path == prefix + QStringLiteral("dir/x.txt"))
                f->writeRemote(QStringLiteral("dir/new.txt"), "new from another client");
        });
        // The outcome of this run is not asserted; what counts is the state it leaves and the
        // follow-up it asks for.
        f->sync();
        disconnect(&f->server, &TestServer::requestReceived, this, nullptr);

        QCOMPARE(f->remote().content(QStringLiteral("gone.txt")), QByteArray("v2 from another client"));
        QCOMPARE(f->remote().content(QStringLiteral("dir/new.txt")), QByteArray("new from another client"));
        QVERIFY(!f->remote().contains(QStringLiteral("dir/x.txt"))); // unchanged: removed
        // Without this request for another run, the versions kept on the server would not be
        // fetched until something else started a sync.
        QCOMPARE(f->engine->isAnotherSyncNeeded(), SyncEngine::ImmediateFollowUp);

        // The follow-up brings the server's versions here.
        QVERIFY(f->sync());
        QCOMPARE(f->localContent(QStringLiteral("gone.txt")), QByteArray("v2 from another client"));
        QCOMPARE(f->localContent(QStringLiteral("dir/new.txt")), QByteArray("new from another client"));
        // The folder removed here comes back because it holds a new file on the server, but
        // without x.txt, whose removal went through.
        QCOMPARE(f->localPaths(), (QStringList{QStringLiteral("dir/"), QStringLiteral("dir/new.txt"),
                                               QStringLiteral("gone.txt"), QStringLiteral("keep.txt")}));
    }

    void removalRefusedForAnEtagOfAnotherFormIsCheckedAgain()
    {
        // A server whose ETags never match (weak ones): the file is still the one seen.
        f->writeLocal(QStringLiteral("gone.txt"), "v1");
        f->writeLocal(QStringLiteral("folder/y.txt"), "y");
        f->writeLocal(QStringLiteral("keep.txt"), "keep");
        QVERIFY(f->sync());
        QVERIFY(QFile::remove(f->localFile(QStringLiteral("gone.txt"))));
        QVERIFY(QDir(f->localFile(QStringLiteral("folder"))).removeRecursively());
        auto handler = std::make_shared<DavHandler>(f->server.davBackend(), f->server.davPrefix());
        // Refuses each conditional removal whatever its ETag, and passes the others on. A file can
        // therefore only disappear through a DELETE sent without If-Match, and the run must still
        // count as a success despite the 412 answers.
        f->server.setPrefixRoute("DELETE", f->server.davPrefix(), [handler](const HttpRequest &request) {
            if (request.hasHeader("If-Match"))
                return HttpResponse::text(412, "Precondition Failed");
            return handler->handle(request);
        });

        QVERIFY(f->sync());
        QVERIFY(!f->remote().contains(QStringLiteral("gone.txt")));
        QVERIFY(!f->remote().contains(QStringLiteral("folder")));
        // The complete list shows that the removals took nothing else with them.
        QCOMPARE(f->remote().paths(), QStringList{QStringLiteral("keep.txt")});
    }

    void transfersIntoANewFolderWaitForItsCreation()
    {
        f->writeLocal(QStringLiteral("a/x.txt"), "x");
        f->writeLocal(QStringLiteral("a/b/y.txt"), "y");
        f->writeLocal(QStringLiteral("a/b/c/z.txt"), "z");
        f->writeLocal(QStringLiteral("top.txt"), "top");
        // Long enough to stand out from ordinary request times. The checks below allow for 95 % of
        // it: 300 * 95 / 100 is 285 ms.
        constexpr auto delay = 300ms;
        QHash<QString, qint64> arrived;
        QVERIFY(syncWithSlowFolderCreation(delay, &arrived));

        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        for (const QString &path : {QStringLiteral("a/x.txt"), QStringLiteral("a/b/y.txt"), QStringLiteral("a/b/c/z.txt")}) {
            QCOMPARE(f->remote().content(path), f->localContent(path));
            // Sent only once the server had answered the creation of the file's folder (a
            // timer may end up to 5 % early).
            const QString folder = QFileInfo(path).path();
            // A missing entry would read as 0 and make the wait look long, so the creation has to
            // be checked for first. A missing PUT needs no such check: it gives a wait of zero or
            // less, which fails.
            QVERIFY(arrived.contains(QStringLiteral("MKCOL ") + folder));
            const qint64 waited = arrived.value(QStringLiteral("PUT ") + path) - arrived.value(QStringLiteral("MKCOL ") + folder);
            QVERIFY2(waited >= qint64(delay.count() * 95 / 100), qPrintable(QStringLiteral("%1 after %2 ms").arg(path).arg(waited)));
        }
        // So is the creation of a folder inside it.
        for (const auto &[parent, child] : {std::pair{QStringLiteral("a"), QStringLiteral("a/b")}, std::pair{QStringLiteral("a/b"), QStringLiteral("a/b/c")}}) {
            // The waits add up along the chain: if "a" is requested at 10 ms, "a/b" may come at
            // 295 ms at the earliest and "a/b/c" 285 ms after that.
            const qint64 waited = arrived.value(QStringLiteral("MKCOL ") + child) - arrived.value(QStringLiteral("MKCOL ") + parent);
            QVERIFY2(waited >= qint64(delay.count() * 95 / 100), qPrintable(QStringLiteral("%1 after %2 ms").arg(child).arg(waited)));
        }
    }

    void newSiblingFoldersAreCreatedSideBySide()
    {
        // Three siblings and one nested folder, so one run shows both what may overlap and what
        // has to wait.
        const QStringList folders{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three"), QStringLiteral("one/inner")};
        for (const QString &folder : folders)
            f->writeLocal(folder + QStringLiteral("/file.txt"), folder.toUtf8());
        constexpr auto delay = 300ms;
        QHash<QString, qint64> requests;
        QVERIFY(syncWithSlowFolderCreation(delay, &requests));
        QHash<QString, qint64> arrived; // of the folder creations, by path
        for (auto it = requests.cbegin(); it != requests.cend(); ++it) {
            // "MKCOL " is six characters long, so "MKCOL one/inner" becomes "one/inner"; uploads
            // and listings are left out.
            if (it.key().startsWith(QStringLiteral("MKCOL ")))
                arrived.insert(it.key().mid(6), it.value());
        }

        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        for (const QString &folder : folders)
            QCOMPARE(f->remote().content(folder + QStringLiteral("/file.txt")), folder.toUtf8());
        // Guards the lookups below, where a folder that was never requested would read as 0 ms.
        QCOMPARE(arrived.size(), folders.size());
        // The top-level folders went up before the server had answered any of them; the one
        // inside a new folder only once the server had answered its creation.
        const qint64 first = std::min({arrived.value(QStringLiteral("one")), arrived.value(QStringLiteral("two")),
                                       arrived.value(QStringLiteral("three"))});
        for (const QString &folder : {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")})
            QVERIFY2(arrived.value(folder) - first < qint64(delay.count() * 95 / 100),
                     qPrintable(QStringLiteral("%1 came %2 ms after the first").arg(folder).arg(arrived.value(folder) - first)));
        // Measured from the parent's own request, not from the earliest sibling, since only the
        // parent's answer has to be awaited.
        const qint64 innerWaited = arrived.value(QStringLiteral("one/inner")) - arrived.value(QStringLiteral("one"));
        QVERIFY2(innerWaited >= qint64(delay.count() * 95 / 100), qPrintable(QStringLiteral("one/inner after %1 ms").arg(innerWaited)));
    }

    void nothingIsSentBelowAFolderThatCouldNotBeCreated()
    {
        f->writeLocal(QStringLiteral("a/x.txt"), "x");
        f->writeLocal(QStringLiteral("a/b/y.txt"), "y");
        f->writeLocal(QStringLiteral("a/b/c/z.txt"), "z");
        f->writeLocal(QStringLiteral("other.txt"), "other");
        // Only this exact path is refused. Its parent "a" can still be created, which separates
        // the blocked branch from the uploads that must go through.
        f->server.addFault(ServerFault::status(403).on("MKCOL", f->server.davPrefix() + QStringLiteral("a/b")));

        // One refused folder makes the whole run count as failed, yet the files outside that
        // branch are still uploaded.
        QVERIFY(!f->sync());
        QCOMPARE(f->remote().content(QStringLiteral("a/x.txt")), QByteArray("x"));
        QCOMPARE(f->remote().content(QStringLiteral("other.txt")), QByteArray("other"));
        // The refused MKCOL itself isn't counted, as its path has no slash after "a/b".
        QCOMPARE(requestsBelow(QStringLiteral("a/b")).size(), 0);
        QCOMPARE(f->completedItem(QStringLiteral("a/b"))->_status, SyncFileItem::NormalError);
        // Items below the refused folder are reported too, though nothing was sent for them. Their
        // softer status sets them apart from the folder that actually failed.
        for (const QString &path : {QStringLiteral("a/b/y.txt"), QStringLiteral("a/b/c"), QStringLiteral("a/b/c/z.txt")}) {
            const auto item = f->completedItem(path);
            QVERIFY2(item, qPrintable(path));
            QCOMPARE(item->_status, SyncFileItem::SoftError);
        }

        // Nothing below it was recorded: once the server lets it be created, all of it goes up.
        f->server.clearFaults();
        // Lifting the fault is not enough on its own: errors remembered in the journal could hold
        // the items back in the next run. A negative result means the wipe failed.
        QVERIFY(f->journal->wipeErrorBlacklist() >= 0);
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(QStringLiteral("a/b/c/z.txt")), QByteArray("z"));
    }
    void aTransferTheServerNeverAnswersReadsAsTimedOut_data()
    {
        QTest::addColumn<bool>("qtLayer");
        QTest::addColumn<bool>("upload");
        QTest::newRow("libcurl, download") << false << false;
        QTest::newRow("Qt's layer, download") << true << false;
        QTest::newRow("Qt's layer, upload") << true << true;
    }
    void aTransferTheServerNeverAnswersReadsAsTimedOut()
    {
        QFETCH(bool, qtLayer);
        QFETCH(bool, upload);
        const auto layer = transfersThroughQt(qtLayer);
        const int timeout = AbstractNetworkJob::httpTimeout;
        // The timeout is shared by all network jobs in the process. The guard puts it back on each
        // way out, including the early return of a failed QVERIFY, so later tests don't inherit
        // the short value.
        const auto restore = qScopeGuard([timeout] { AbstractNetworkJob::httpTimeout = timeout; });
        const QString file = QStringLiteral("slow.txt");
        // Runs under the normal timeout and before the file exists, so the next run has just the
        // one transfer to make.
        QVERIFY(f->sync());
        if (upload)
            f->writeLocal(file, "local");
        else
            f->writeRemote(file, "remote");
        AbstractNetworkJob::httpTimeout = 1;
        // Only the transfer of this file hangs. Discovery is still answered, so the timeout
        // strikes the transfer and not the listing before it.
        f->server.addFault(ServerFault::hang().on(upload ? "PUT" : "GET", f->server.davPrefix() + file));

        QVERIFY(!f->sync());
        const auto item = f->completedItem(file);
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QCOMPARE(item->_errorString, NetworkErrorText::timedOut());
        // One timeout must be reported once, not a second time for the run as a whole.
        QCOMPARE(f->errors.size(), 1);
        QVERIFY2(f->errors.first().contains(NetworkErrorText::timedOut()), qPrintable(f->errors.first()));
    }
};

// The moc output is included after the class because a Q_OBJECT class defined in a source file
// needs its meta-object code in the same translation unit.
VYN_TEST_CLASS(TestServerAnswers)
#include "testserveranswers.moc"
