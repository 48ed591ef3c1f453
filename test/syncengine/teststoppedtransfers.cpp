#include "serverfault.h"
#include "syncfixture.h"
#include "testregistry.h"

#include "libsync/propagator.h"

using namespace Vyn;
using namespace Vyn::Test;

/**
 * A run stopped (the program killed, or the sync paused) after a transfer went through but
 * before the journal took its record: the next run knows the transfer as its own, so that what
 * changed since on either side is a change like any other. The user's newest edit stays at its
 * name; no conflict copy holds what only the client moved.
 */
class TestStoppedTransfers : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncFixture> f;
    int _commitInterval = 0;

    const QString doc = QStringLiteral("dir/doc.txt");
    /// A transfer that never ends, so that the run is still going when it is stopped.
    const QString held = QStringLiteral("dir/held.bin");

    /**
     * Starts a run that brings @p path up (@p upload) or down beside the held transfer, and
     * kills the program once the item of @p path is done, before its record is committed.
     */
    void killAfterTransferOf(const QString &path, bool upload)
    {
        if (upload)
            f->writeLocal(held, "held");
        else
            f->writeRemote(held, "held");
        f->server.addFault(ServerFault::hang().on(upload ? "PUT" : "GET", f->server.davPrefix() + held));
        bool done = false;
        connect(f->engine.get(), &SyncEngine::itemCompleted, f->engine.get(),
                [&done, path](const SyncFileItemPtr &item) { done = done || item->_file == path; });
        f->engine->startSync();
        QVERIFY(QTest::qWaitFor([&done] { return done; }, 20000));
        f->killEngine();
        f->server.clearFaults();
        f->makeEngine(SyncOptions());
    }

    [[nodiscard]] QStringList conflictCopies() const
    {
        return f->localPaths().filter(QStringLiteral("(conflicted copy"));
    }

    /// The requests of this method for @p path since the last clearRequests().
    [[nodiscard]] qsizetype requests(const QByteArray &method, const QString &path) const
    {
        return f->server.requests(method, f->server.davPrefix() + path).size();
    }

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<SyncFixture>();
        // Nothing but the end of a run commits what its items recorded.
        _commitInterval = std::exchange(Propagator::journalCommitIntervalMs, 3600 * 1000);
    }
    void cleanup()
    {
        f.reset();
        Propagator::journalCommitIntervalMs = _commitInterval;
    }

    void aTransferWhoseRecordWasLostIsKnownAfterAKill_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<bool>("newFile");
        QTest::addColumn<QString>("after"); ///< "", "local" or "server": where the file changes after the kill
        QTest::addColumn<QByteArray>("copy"); ///< what a conflict copy holds; empty: there is none
        const QByteArray none;
        QTest::newRow("upload, edited here after") << true << false << QStringLiteral("local") << none;
        QTest::newRow("upload of a new file, edited here after") << true << true << QStringLiteral("local") << none;
        QTest::newRow("upload, nothing after") << true << false << QString() << none;
        QTest::newRow("download, changed on the server after") << false << false << QStringLiteral("server") << none;
        QTest::newRow("download of a new file, changed on the server after")
            << false << true << QStringLiteral("server") << none;
        QTest::newRow("download, nothing after") << false << false << QString() << none;
        // The edit may have been made to the file as it was before the download (whose end the
        // journal lost), beside the server's version: that version is kept, as a copy, while the
        // newer edit keeps the name.
        QTest::newRow("download, edited here after")
            << false << false << QStringLiteral("local") << QByteArray("brought down");
    }
    void aTransferWhoseRecordWasLostIsKnownAfterAKill()
    {
        QFETCH(bool, upload);
        QFETCH(bool, newFile);
        QFETCH(QString, after);
        QFETCH(QByteArray, copy);
        if (!newFile) {
            f->writeRemote(doc, "first");
            QVERIFY(f->sync());
        }
        if (upload)
            f->writeLocal(doc, "sent by this client");
        else
            f->writeRemote(doc, "brought down");
        killAfterTransferOf(doc, upload);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(upload ? f->remote().content(doc) : f->localContent(doc),
                 QByteArray(upload ? "sent by this client" : "brought down"));

        QByteArray newest = upload ? "sent by this client" : "brought down";
        if (after == QLatin1String("local")) {
            newest = "the user's newest edit";
            f->writeLocal(doc, newest);
        } else if (after == QLatin1String("server")) {
            newest = "the server's newest version";
            f->writeRemote(doc, newest);
        }
        f->server.clearRequests();
        QVERIFY2(f->sync(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        QCOMPARE(f->localContent(doc), newest);
        QCOMPARE(f->remote().content(doc), newest);
        const QStringList copies = conflictCopies();
        QCOMPARE(f->conflictCopiesReported(), copies);
        if (copy.isEmpty()) {
            QCOMPARE(copies, QStringList());
            // Only the change made since travels.
            QCOMPARE(requests("PUT", doc), after == QLatin1String("local") ? 1 : 0);
            QCOMPARE(requests("GET", doc), after == QLatin1String("server") ? 1 : 0);
        } else {
            QCOMPARE(copies.size(), 1);
            QCOMPARE(f->localContent(copies.first()), copy);
            QVERIFY(f->sync());
        }
        SyncJournalFileRecord record;
        QVERIFY(f->journal->getFileRecord(doc, &record) && record.isValid());
        QCOMPARE(record._etag, f->remote().entry(doc)->etag);
        QCOMPARE(f->journal->transfersInFlight().value_or(QList<SyncJournalDb::TransferInFlight>()).size(), 0);

        // The record is right: nothing is left to do.
        QVERIFY(f->sync());
        for (const SyncFileItemPtr &item : std::as_const(f->completed))
            QVERIFY2(SyncFixture::isStandingConflict(*item), qPrintable(item->_file));
    }

    void aTransferKnownAfterAKillStaysKnownThroughTheNextKill_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::newRow("upload") << true;
        QTest::newRow("download") << false;
    }
    void aTransferKnownAfterAKillStaysKnownThroughTheNextKill()
    {
        // The run after the first kill knows the transfer for the client's own, and starts the
        // next one of the file, which a second kill stops before it is done.
        QFETCH(bool, upload);
        f->writeRemote(doc, "first");
        QVERIFY(f->sync());
        const auto change = [this, upload](const QByteArray &content) {
            if (upload)
                f->writeLocal(doc, content);
            else
                f->writeRemote(doc, content);
        };
        change("second");
        killAfterTransferOf(doc, upload);
        if (QTest::currentTestFailed())
            return;

        change("third");
        f->server.addFault(ServerFault::hang().on(upload ? "PUT" : "GET", f->server.davPrefix() + doc));
        f->server.clearRequests();
        f->engine->startSync();
        QVERIFY(QTest::qWaitFor([this, upload] { return requests(upload ? "PUT" : "GET", doc) > 0; }, 20000));
        f->killEngine();
        f->server.clearFaults();
        f->makeEngine(SyncOptions());

        change("fourth");
        QVERIFY2(f->sync(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        QCOMPARE(f->localContent(doc), QByteArray("fourth"));
        QCOMPARE(f->remote().content(doc), QByteArray("fourth"));
        QCOMPARE(conflictCopies(), QStringList());
    }

    void aConflictCopyMadeJustBeforeAKillIsKnownForOne()
    {
        // Both sides changed without any stop before: the server's version keeps the name, and
        // the copy made of the local one stays a conflict copy for the run after the kill.
        f->writeRemote(doc, "first");
        QVERIFY(f->sync());
        f->writeLocal(doc, "edited here");
        f->writeRemote(doc, "changed on the server");
        killAfterTransferOf(doc, false);
        if (QTest::currentTestFailed())
            return;
        const QStringList copies = conflictCopies();
        QCOMPARE(copies.size(), 1);

        QVERIFY2(f->sync(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        QCOMPARE(conflictCopies(), copies);
        QCOMPARE(f->journal->conflictRecord(copies.first().toUtf8()).initialBasePath, doc.toUtf8());
        QCOMPARE(f->conflictCopiesReported(), copies);
        QCOMPARE(f->localContent(doc), QByteArray("changed on the server"));
        QCOMPARE(f->remote().content(doc), QByteArray("changed on the server"));
        QCOMPARE(f->remote().content(copies.first()), QByteArray("edited here"));
    }

    void aFileFreedUpJustBeforeAKillStaysOnTheServer()
    {
        // The file becomes a placeholder, and the program is killed before the journal took
        // the placeholder's record: the file is not taken for one the user removed.
        QSharedPointer<Vfs> vfs;
        f->makeEngineWithVirtualFiles(vfs);
        f->writeRemote(doc, "kept on the server");
        f->writeRemote(held, "held");
        // Not every file goes (the user would be asked first).
        f->writeRemote(QStringLiteral("other.txt"), "other");
        QVERIFY(vfs->setItemPinState(QStringLiteral("other.txt"), PinState::AlwaysLocal));
        QVERIFY(vfs->setItemPinState(doc, PinState::AlwaysLocal));
        QVERIFY(f->sync());
        QCOMPARE(f->localContent(doc), QByteArray("kept on the server"));

        QVERIFY(vfs->setItemPinState(doc, PinState::OnlineOnly));
        // A hydration that never ends keeps the run going.
        QVERIFY(vfs->setItemPinState(held, PinState::AlwaysLocal));
        f->server.addFault(ServerFault::hang().on("GET", f->server.davPrefix() + held));
        bool freed = false;
        connect(f->engine.get(), &SyncEngine::itemCompleted, f->engine.get(),
                [&freed, this](const SyncFileItemPtr &item) { freed = freed || item->_file == doc; });
        f->engine->startSync();
        QVERIFY(QTest::qWaitFor([&freed] { return freed; }, 20000));
        QVERIFY(QFileInfo::exists(f->localFile(doc) + vfs->fileSuffix()));
        f->killEngine();
        f->server.clearFaults();
        f->makeEngineWithVirtualFiles(vfs);

        QVERIFY2(f->sync(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        QCOMPARE(f->remote().content(doc), QByteArray("kept on the server"));
        QVERIFY(QFileInfo::exists(f->localFile(doc) + vfs->fileSuffix()));
        QVERIFY(!QFileInfo::exists(f->localFile(doc)));
    }

    void anUploadTheServerTookBeforeAStopIsKnownAsTheClientsOwn()
    {
        // The server stores the upload, but its answer comes late: the user pauses the sync
        // before it comes, and edits the file.
        f->writeRemote(doc, "first");
        QVERIFY(f->sync());
        f->writeLocal(doc, "sent by this client");
        f->server.addFault(ServerFault::delayed(std::chrono::hours(1)).on("PUT", f->server.davPrefix() + doc));
        QSignalSpy finished(f->engine.get(), &SyncEngine::finished);
        f->engine->startSync();
        QVERIFY(QTest::qWaitFor([this] { return f->remote().content(doc) == "sent by this client"; }, 20000));
        f->engine->abort();
        QVERIFY(finished.wait());
        f->server.clearFaults();

        f->writeLocal(doc, "the user's newest edit");
        QVERIFY2(f->sync(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        QCOMPARE(f->localContent(doc), QByteArray("the user's newest edit"));
        QCOMPARE(f->remote().content(doc), QByteArray("the user's newest edit"));
        QCOMPARE(conflictCopies(), QStringList());
    }

    void aNewFileComingDownEarlyKeepsTheEntryOfItsDownload()
    {
        // A new server file's download is stopped by a kill, its entry committed (with the
        // download of another file). The next run fetches it again as soon as its folder is
        // listed, and is killed once it is in place: the entry of that download, written before
        // the run had looked at the entries left from before, is what tells the run after it
        // that the file is the client's own download.
        const QString other = QStringLiteral("dir/other.txt");
        f->writeRemote(doc, "brought down");
        f->writeRemote(other, "other");
        f->server.addFault(ServerFault::hang().on("GET", f->server.davPrefix() + doc));
        killAfterTransferOf(other, false);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!QFileInfo::exists(f->localFile(doc)));

        // Its answer comes once the run has settled what the earlier one left.
        f->server.addFault(ServerFault::delayed(std::chrono::seconds(2)).on("GET", f->server.davPrefix() + doc));
        killAfterTransferOf(doc, false);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(f->localContent(doc), QByteArray("brought down"));

        f->writeRemote(doc, "the server's newest version");
        QVERIFY2(f->sync(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        QCOMPARE(f->localContent(doc), QByteArray("the server's newest version"));
        QCOMPARE(conflictCopies(), QStringList());
    }

    void everyUploadIsOnDiskBeforeItIsSent()
    {
        // More uploads than run at once: most go with entries written ahead with an earlier
        // upload's. One of them, queued behind those that start at once, changes after its entry
        // was written ahead: its entry is written again, with what it sends.
        const int count = 40;
        QStringList files;
        for (int i = 0; i < count; ++i) {
            files.append(QStringLiteral("dir/file%1.txt").arg(i));
            f->writeLocal(files.last(), "content " + QByteArray::number(i));
        }
        const QString editedLate = files.at(15);
        const QByteArray edit = "edited while the first uploads went";
        // What a killed program would have left: only what is committed.
        SyncJournalDb onDisk(f->journal->databaseFilePath());
        QStringList faults;
        int puts = 0;
        connect(&f->server, &TestServer::requestReceived, this, [&](const HttpRequest &request) {
            if (request.method != "PUT")
                return;
            if (puts++ == 0)
                f->writeLocal(editedLate, edit);
            const QString file = request.path.mid(f->server.davPrefix().size());
            const auto entries = onDisk.transfersInFlight();
            const auto entry = std::find_if(entries->cbegin(), entries->cend(),
                                            [&file](const SyncJournalDb::TransferInFlight &e) { return e._file == file; });
            if (entry == entries->cend())
                faults.append(file + QStringLiteral(" sent without an entry"));
            else if (!entry->_upload || QByteArray::number(entry->_size) != request.header("Content-Length"))
                faults.append(file + QStringLiteral(" sent with another entry"));
        });
        QVERIFY2(f->sync(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        QCOMPARE(puts, count);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
        QCOMPARE(f->journal->transfersInFlight()->size(), 0);
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(editedLate), edit);
        QCOMPARE(conflictCopies(), QStringList());
    }

    void entriesWrittenAheadGoWhenTheirUploadsNeverStart()
    {
        // The server asks for a pause at the first upload: the queued uploads never start, and
        // their entries, written ahead, tell nothing. Only the refused upload's entry stays (it
        // may have reached the server).
        for (int i = 0; i < 40; ++i)
            f->writeLocal(QStringLiteral("dir/file%1.txt").arg(i), "content");
        f->server.addFault(ServerFault::unavailable(std::chrono::seconds(30)).onPrefix("PUT", f->server.davPrefix()));
        QSet<QString> sent;
        connect(&f->server, &TestServer::requestReceived, this, [&](const HttpRequest &request) {
            if (request.method == "PUT")
                sent.insert(request.path.mid(f->server.davPrefix().size()));
        });
        QVERIFY(!f->sync());
        const auto entries = f->journal->transfersInFlight();
        QVERIFY(entries && !entries->isEmpty());
        QVERIFY2(sent.size() < 40, qPrintable(QString::number(sent.size())));
        for (const SyncJournalDb::TransferInFlight &entry : *entries)
            QVERIFY2(sent.contains(entry._file), qPrintable(entry._file));

        f->server.clearFaults();
        QVERIFY2(f->sync(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        QCOMPARE(f->journal->transfersInFlight()->size(), 0);
        QCOMPARE(conflictCopies(), QStringList());
    }

    void aConflictAfterAKillKeepsTheNewerVersionAtTheName_data()
    {
        QTest::addColumn<bool>("localNewer");
        QTest::newRow("edited here last") << true;
        QTest::newRow("changed on the server last") << false;
    }
    void aConflictAfterAKillKeepsTheNewerVersionAtTheName()
    {
        // After the upload whose record was lost, another client changes the file on the server
        // and the user edits it here: both changed since, a conflict. The newer version keeps
        // the name; the older goes into the copy, and nothing is lost.
        QFETCH(bool, localNewer);
        f->writeRemote(doc, "first");
        QVERIFY(f->sync());
        f->writeLocal(doc, "sent by this client");
        killAfterTransferOf(doc, true);
        if (QTest::currentTestFailed())
            return;
        const QByteArray local = "edited here";
        const QByteArray server = "changed on the server";
        if (localNewer) {
            f->writeRemote(doc, server);
            f->writeLocal(doc, local);
        } else {
            f->writeLocal(doc, local);
            f->writeRemote(doc, server);
        }
        QVERIFY2(f->sync(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        const QStringList copies = conflictCopies();
        QCOMPARE(copies.size(), 1);
        QCOMPARE(f->localContent(doc), localNewer ? local : server);
        QCOMPARE(f->remote().content(doc), localNewer ? local : server);
        QCOMPARE(f->localContent(copies.first()), localNewer ? server : local);
        QCOMPARE(f->conflictCopiesReported(), copies);
        QCOMPARE(f->journal->conflictRecord(copies.first().toUtf8()).initialBasePath, doc.toUtf8());
        // The copy goes up as a conflict copy.
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(copies.first()), localNewer ? server : local);
    }
};

VYN_TEST_CLASS(TestStoppedTransfers)
#include "teststoppedtransfers.moc"
