/*
 * Exercises FSEventStream against real inotify events in a temporary folder, with some raw events
 * injected by hand. init() starts a stream over that folder; its callbacks fill a Recorder, which
 * the tests query through waitFor() or has() while the event loop runs. Tests that need another
 * starting state reset the stream, prepare the folders and start a new one. A process-wide hook
 * can refuse or hold up the adding of a watch, so cleanup() has to clear it and free a waiting
 * walk before it destroys the stream, and the Recorder must outlive the stream that points to it.
 */
#include "platform/fsevents/fseventstream.h"
#include "testregistry.h"
#include "testfiles.h"

#include <QDir>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/inotify.h>

#include <atomic>
#include <cerrno>
#include <cstring>

using namespace Vyn;
using Vyn::Test::appendFile;
using Vyn::Test::writeFile;

namespace {

/// Collects what a stream delivers; batchArrived() lets tests wait on a QSignalSpy.
class Recorder : public QObject
{
    Q_OBJECT
public:
    // Grows over all batches until a test clears it. A test that waits for a path and flag it has
    // already seen must clear this first, or the old event satisfies the wait.
    FSEventStream::EventList events;
    QList<QPair<FSEventStream::Error, QString>> errors;
    // Counts deliveries, not events, so that a test can tell one batch of four events from four
    // batches.
    int batches = 0;
    int readies = 0;
    bool deleteStreamInCallback = false;
    // Owned only while deleteStreamInCallback is in use: the test hands its stream over and
    // onEvents() deletes it.
    FSEventStream *ownedStream = nullptr;

    static void onEvents(FSEventStream *, void *info, const FSEventStream::EventList &events)
    {
        auto *self = static_cast<Recorder *>(info);
        ++self->batches;
        // Copied before the possible delete below, because the stream may own the list that the
        // reference points to.
        self->events += events;
        if (self->deleteStreamInCallback) {
            // The pointer is cleared before the destructor runs, so a further call cannot delete
            // the stream twice. From here on only self may be touched, not the stream or the
            // events argument.
            delete std::exchange(self->ownedStream, nullptr);
        }
        // Emitted last, so that whoever waits on the signal finds the events recorded and the
        // stream already deleted.
        Q_EMIT self->batchArrived();
    }
    static void onError(FSEventStream *, void *info, FSEventStream::Error error, const QString &path)
    {
        static_cast<Recorder *>(info)->errors.append({error, path});
    }
    static void onReady(FSEventStream *, void *info) { ++static_cast<Recorder *>(info)->readies; }

    // All bits of flag must be set in one single event; bits spread over two events for the same
    // path do not count. With a flag of 0 the mask test holds for every event, so this then asks
    // whether the path was reported at all.
    bool has(const QString &path, quint32 flag) const
    {
        return std::any_of(events.cbegin(), events.cend(),
            [&](const FSEventStream::Event &e) { return e.path == path && (e.flags & flag) == flag; });
    }

Q_SIGNALS:
    void batchArrived();
};

// Builds one event as read() on an inotify descriptor would return it: the fixed header, then the
// name padded with NULs, with len counting the padded bytes.
QByteArray rawEvent(int wd, quint32 mask, const QByteArray &name = {})
{
    inotify_event header{};
    header.wd = wd;
    header.mask = mask;
    // Pads to the next multiple of 16 with at least one NUL: "x.txt" has 5 bytes and gets 11 more,
    // while a name of 16 bytes would grow to 32. Without a name there is no padding and len is 0.
    const QByteArray padded = name.isEmpty() ? QByteArray() : name + QByteArray(16 - name.size() % 16, '\0');
    header.len = quint32(padded.size());
    return QByteArray(reinterpret_cast<const char *>(&header), sizeof(header)) + padded;
}

} // namespace

// One temporary folder serves all tests; init() and cleanup() give each test a fresh stream, a
// fresh Recorder and an empty root at the same path.
class TestFSEventStream : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Holds no permits between tests. The hook set by startStreamHeldUpInItsWalk() waits on it in
    // the walk's thread, and the test thread releases it.
    QSemaphore _walkGate;
    Recorder *_recorder = nullptr;
    std::unique_ptr<FSEventStream> _stream;

    QString root() const { return _dir.path(); }

    // Waits until the stream reported `flag` for `path`.
    /// Starts a stream over the root whose walk stops at the first folder below the root until
    /// _walkGate is released; true once the walk got there.
    bool startStreamHeldUpInItsWalk()
    {
        // Shared and atomic, since the hook keeps it beyond this call and sets it on the walk's
        // thread while this thread polls it.
        auto heldUp = std::make_shared<std::atomic<bool>>(false);
        FSEventStream::setAddWatchFaultForTesting([this, heldUp](const QString &directory) {
            // The root passes at once, so that it is watched while the walk waits. The exchange
            // lets only the first other folder block; those after it go straight through.
            if (directory != root() && !heldUp->exchange(true))
                _walkGate.tryAcquire(1, 30000);
            // The hook's result stands for an errno value: 0 lets the watch be added, anything
            // else makes adding it fail with that error.
            return 0;
        });
        _stream = std::make_unique<FSEventStream>(QStringList{root()}, &Recorder::onEvents, &Recorder::onError, _recorder);
        // Set before start(), so that readiness cannot come before the callback is in place. The
        // stream made by init() has no such callback, and readies stays 0 there.
        _stream->setReadyCallback(&Recorder::onReady);
        return _stream->start() && QTest::qWaitFor([&heldUp] { return heldUp->load(); });
    }

    // Looks at what is already recorded before it waits, then again after each batch, until the
    // event is there or five seconds in total have passed. Batches about other paths do not extend
    // the deadline.
    bool waitFor(const QString &path, quint32 flag)
    {
        QSignalSpy spy(_recorder, &Recorder::batchArrived);
        QDeadlineTimer deadline(5000);
        while (!_recorder->has(path, flag) && !deadline.hasExpired()) {
            // The deadline may run out between the loop's check and this line; the lower bound of
            // 1 keeps the timeout positive. The wait also runs the event loop that delivers the
            // events.
            spy.wait(int(qMax<qint64>(1, deadline.remainingTime())));
        }
        return _recorder->has(path, flag);
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_dir.isValid());
        _recorder = new Recorder;
        // The trailing slash is deliberate: the tests compare reported paths with root() +
        // "/name", so they also check that the stream drops it.
        _stream = std::make_unique<FSEventStream>(QStringList{root() + QStringLiteral("/")}, &Recorder::onEvents,
            &Recorder::onError, _recorder);
        QVERIFY(_stream->start());
        // A test that changes files at once relies on the walk being over; otherwise it would race
        // with the adding of the first watches.
        QTRY_VERIFY(_stream->isReady());
    }

    void cleanup()
    {
        _walkGate.release(1000); // a walk still held up goes on, so that stopping can end it
        // The hook is static and would otherwise apply to the next test's stream too, with a
        // captured pointer or path from this one.
        FSEventStream::setAddWatchFaultForTesting({});
        _stream.reset();
        // Takes back the permits that no walk used. Left in place, they would let the next held up
        // walk run through without stopping.
        _walkGate.acquire(_walkGate.available());
        // Comes after the stream is gone, because the stream's callbacks hold the Recorder as a
        // plain pointer.
        delete std::exchange(_recorder, nullptr);
        QDir(root()).removeRecursively();
        // removeRecursively() deletes the root itself as well, and the next init() needs it at the
        // same path.
        QDir().mkpath(root());
    }

    // The kind of item comes from IN_ISDIR alone: a mask without it counts as a file, even for the
    // "itself" events. The last three rows concern the queue or the watch rather than an item, so
    // they carry neither kind.
    void flagsForSystemMask_data()
    {
        QTest::addColumn<quint32>("mask");
        QTest::addColumn<quint32>("flags");
        const quint32 file = FSEventStream::ItemIsFile;
        const quint32 dir = FSEventStream::ItemIsDir;
        QTest::newRow("created file") << quint32(IN_CREATE) << (FSEventStream::ItemCreated | file);
        QTest::newRow("created folder") << quint32(IN_CREATE | IN_ISDIR) << (FSEventStream::ItemCreated | dir);
        QTest::newRow("removed") << quint32(IN_DELETE) << (FSEventStream::ItemRemoved | file);
        QTest::newRow("removed itself") << quint32(IN_DELETE_SELF) << (FSEventStream::ItemRemoved | file);
        QTest::newRow("attributes") << quint32(IN_ATTRIB) << (FSEventStream::ItemInodeMetaMod | file);
        QTest::newRow("moved away") << quint32(IN_MOVED_FROM) << (FSEventStream::ItemRenamed | file);
        QTest::newRow("moved in") << quint32(IN_MOVED_TO | IN_ISDIR) << (FSEventStream::ItemRenamed | dir);
        QTest::newRow("moved itself") << quint32(IN_MOVE_SELF) << (FSEventStream::ItemRenamed | file);
        QTest::newRow("written") << quint32(IN_MODIFY) << (FSEventStream::ItemModified | file);
        QTest::newRow("closed after writing") << quint32(IN_CLOSE_WRITE) << (FSEventStream::ItemModified | file);
        QTest::newRow("overflow") << quint32(IN_Q_OVERFLOW) << quint32(FSEventStream::KernelDropped);
        QTest::newRow("watch gone") << quint32(IN_IGNORED) << quint32(FSEventStream::None);
        QTest::newRow("unmounted") << quint32(IN_UNMOUNT) << quint32(FSEventStream::None);
    }

    void flagsForSystemMask()
    {
        QFETCH(quint32, mask);
        QFETCH(quint32, flags);
        QCOMPARE(FSEventStream::flagsForSystemMask(mask), flags);
    }

    void reportsFileChanges()
    {
        const QString path = root() + QStringLiteral("/a.txt");
        QVERIFY(writeFile(path, "one"));
        QVERIFY(waitFor(path, FSEventStream::ItemCreated | FSEventStream::ItemIsFile));
        QVERIFY(appendFile(path, "two"));
        QVERIFY(waitFor(path, FSEventStream::ItemModified));
        QVERIFY(QFile::rename(path, root() + QStringLiteral("/b.txt")));
        QVERIFY(waitFor(path, FSEventStream::ItemRenamed));
        // A rename inside the tree gives two events, one for the old name and one for the new,
        // both flagged ItemRenamed.
        QVERIFY(waitFor(root() + QStringLiteral("/b.txt"), FSEventStream::ItemRenamed));
        QVERIFY(QFile::remove(root() + QStringLiteral("/b.txt")));
        QVERIFY(waitFor(root() + QStringLiteral("/b.txt"), FSEventStream::ItemRemoved));
        QVERIFY(_recorder->errors.isEmpty());
    }

    void watchesExistingAndNewFolders()
    {
        // The stream from init() has to go first, so that the folders below exist before the new
        // one starts and are found by its walk rather than through events.
        _stream.reset();
        QVERIFY(QDir(root()).mkpath(QStringLiteral("old/deep")));
        QVERIFY(QDir(root()).mkpath(QStringLiteral(".hidden")));
        _stream = std::make_unique<FSEventStream>(QStringList{root()}, &Recorder::onEvents, &Recorder::onError, _recorder);
        QVERIFY(_stream->start());
        QTRY_VERIFY(_stream->isReady());
        // The list is compared as a whole, so its order matters too: sorted by path, with the
        // hidden folder included.
        QCOMPARE(_stream->watchedDirectories(),
            QStringList({root(), root() + QStringLiteral("/.hidden"), root() + QStringLiteral("/old"),
                root() + QStringLiteral("/old/deep")}));

        QVERIFY(QDir(root()).mkdir(QStringLiteral("new")));
        QVERIFY(waitFor(root() + QStringLiteral("/new"), FSEventStream::ItemCreated | FSEventStream::ItemIsDir));
        // The creation event may be delivered before the new folder has its own watch. Waiting
        // here makes sure the file below is seen by that watch.
        QTRY_VERIFY(_stream->watchedDirectories().contains(root() + QStringLiteral("/new")));
        const QString inside = root() + QStringLiteral("/new/file");
        QVERIFY(writeFile(inside, "x"));
        QVERIFY(waitFor(inside, FSEventStream::ItemCreated));

        const QString deepFile = root() + QStringLiteral("/old/deep/file");
        QVERIFY(writeFile(deepFile, "x"));
        QVERIFY(waitFor(deepFile, FSEventStream::ItemCreated));
    }

    void dropsWatchesOfRemovedFolders()
    {
        QVERIFY(QDir(root()).mkpath(QStringLiteral("gone/below")));
        QVERIFY(waitFor(root() + QStringLiteral("/gone"), FSEventStream::ItemCreated));
        // Three watches: the root, gone and gone/below. Removing the folders before all are in
        // place would not test that they are dropped.
        QTRY_COMPARE(_stream->watchCount(), 3);
        QVERIFY(QDir(root() + QStringLiteral("/gone")).removeRecursively());
        QVERIFY(waitFor(root() + QStringLiteral("/gone"), FSEventStream::ItemRemoved | FSEventStream::ItemIsDir));
        QTRY_COMPARE(_stream->watchedDirectories(), QStringList{root()});
    }

    void followsFoldersRenamedAndMovedOut()
    {
        QTemporaryDir outside;
        QVERIFY(QDir(root()).mkpath(QStringLiteral("a/sub")));
        QVERIFY(waitFor(root() + QStringLiteral("/a"), FSEventStream::ItemCreated));
        QTRY_COMPARE(_stream->watchCount(), 3);

        QVERIFY(QDir(root()).rename(QStringLiteral("a"), QStringLiteral("b")));
        QVERIFY(waitFor(root() + QStringLiteral("/b"), FSEventStream::ItemRenamed | FSEventStream::ItemIsDir));
        // An inotify watch stays on the directory when its name changes, so the stream has to
        // rename its records for the folder and for everything below it.
        QTRY_COMPARE(_stream->watchedDirectories(),
            QStringList({root(), root() + QStringLiteral("/b"), root() + QStringLiteral("/b/sub")}));
        const QString moved = root() + QStringLiteral("/b/sub/file");
        QVERIFY(writeFile(moved, "x"));
        QVERIFY(waitFor(moved, FSEventStream::ItemCreated));

        // The rename from a to b already recorded ItemRenamed for /b; without clearing, the next
        // wait would end before the move out was noticed.
        _recorder->events.clear();
        QVERIFY(QDir().rename(root() + QStringLiteral("/b"), outside.filePath(QStringLiteral("b"))));
        QVERIFY(waitFor(root() + QStringLiteral("/b"), FSEventStream::ItemRenamed));
        // Checked without retrying: by the time the move is reported, the watches of the folder
        // that left must already be dropped.
        QCOMPARE(_stream->watchedDirectories(), QStringList{root()});
        _recorder->events.clear();
        // A watch left on the moved folder would report this file. The loop at the end catches it
        // under its outside path.
        QVERIFY(writeFile(outside.filePath(QStringLiteral("b/sub/later")), "x"));

        // Moving it back in watches it again, with everything below it.
        QVERIFY(QDir().rename(outside.filePath(QStringLiteral("b")), root() + QStringLiteral("/c")));
        QVERIFY(waitFor(root() + QStringLiteral("/c"), FSEventStream::ItemRenamed | FSEventStream::ItemIsDir));
        QTRY_COMPARE(_stream->watchedDirectories(),
            QStringList({root(), root() + QStringLiteral("/c"), root() + QStringLiteral("/c/sub")}));
        for (const auto &event : std::as_const(_recorder->events)) {
            QVERIFY2(!event.path.startsWith(outside.path()), qPrintable(event.path));
        }
    }

    void folderRenamedAndRenamedBackIsWatchedUnderItsName_data()
    {
        // Without the wait both renames can be queued before the stream handles the first, so it
        // meets an event for a name that no longer exists. With the wait, the watches really
        // change names twice.
        QTest::addColumn<bool>("waitInBetween");
        QTest::newRow("in one go") << false;
        QTest::newRow("watched under the other name in between") << true;
    }
    void folderRenamedAndRenamedBackIsWatchedUnderItsName()
    {
        QFETCH(bool, waitInBetween);
        QVERIFY(QDir(root()).mkpath(QStringLiteral("a/sub")));
        QVERIFY(waitFor(root() + QStringLiteral("/a"), FSEventStream::ItemCreated));
        const QStringList original{root(), root() + QStringLiteral("/a"), root() + QStringLiteral("/a/sub")};
        QTRY_COMPARE(_stream->watchedDirectories(), original);

        QVERIFY(QDir(root()).rename(QStringLiteral("a"), QStringLiteral("b")));
        if (waitInBetween) {
            QTRY_COMPARE(_stream->watchedDirectories(),
                QStringList({root(), root() + QStringLiteral("/b"), root() + QStringLiteral("/b/sub")}));
        }
        QVERIFY(QDir(root()).rename(QStringLiteral("b"), QStringLiteral("a")));
        QVERIFY(waitFor(root() + QStringLiteral("/a"), FSEventStream::ItemRenamed | FSEventStream::ItemIsDir));
        QTRY_COMPARE(_stream->watchedDirectories(), original);

        // The renames themselves rightly mention /b. Only events after this point must not, as
        // they would show a watch still recorded under the other name.
        _recorder->events.clear();
        const QString file = root() + QStringLiteral("/a/sub/file");
        QVERIFY(writeFile(file, "x"));
        QVERIFY(waitFor(file, FSEventStream::ItemCreated));
        for (const auto &event : std::as_const(_recorder->events)) {
            QVERIFY2(!event.path.startsWith(root() + QStringLiteral("/b")), qPrintable(event.path));
        }
    }

    void overflowIsReportedAndWatchesAreRenewed()
    {
        // A folder whose creation went unseen, as when the queue overflows.
        auto refused = std::make_shared<std::atomic<bool>>(false);
        // Refuses the watch for this one folder, leaving it on disk but unknown to the stream. The
        // flag tells the test that the attempt was made, so the hook is not removed too early.
        FSEventStream::setAddWatchFaultForTesting([this, refused](const QString &directory) {
            if (directory != root() + QStringLiteral("/missed"))
                return 0;
            *refused = true;
            return ENOENT;
        });
        QVERIFY(QDir(root()).mkdir(QStringLiteral("missed")));
        QVERIFY(waitFor(root() + QStringLiteral("/missed"), FSEventStream::ItemCreated));
        QTRY_VERIFY(refused->load());
        QCOMPARE(_stream->watchedDirectories(), QStringList{root()});
        FSEventStream::setAddWatchFaultForTesting({});

        _recorder->events.clear();
        const int batches = _recorder->batches;
        // An overflow belongs to no watch, hence the descriptor -1. The injected events are
        // delivered before the call returns, so the counts are compared without waiting.
        _stream->injectRawEventsForTesting(rawEvent(-1, IN_Q_OVERFLOW));
        QCOMPARE(_recorder->batches, batches + 1);
        QCOMPARE(_recorder->events.size(), 1);
        QCOMPARE(_recorder->events.constFirst().path, root());
        QCOMPARE(_recorder->events.constFirst().flags, quint32(FSEventStream::KernelDropped));
        // After an overflow the stream cannot know what it missed, so it goes through the tree
        // again and finds the folder refused before.
        QTRY_COMPARE(_stream->watchedDirectories(), QStringList({root(), root() + QStringLiteral("/missed")}));

        const QString file = root() + QStringLiteral("/missed/file");
        QVERIFY(writeFile(file, "x"));
        QVERIFY(waitFor(file, FSEventStream::ItemCreated));
    }

    void injectedBatchKeepsEventsAroundOverflow()
    {
        const QString root = this->root();
        const int rootWatch = 1; // the first watch of a fresh queue
        // Four raw events: a file created in the root, an overflow, an event for descriptor 9999,
        // which no watch has, and the end of the root's watch. The unknown one must be skipped
        // without disturbing its neighbours.
        QByteArray batch = rawEvent(rootWatch, IN_CREATE, "x.txt") + rawEvent(-1, IN_Q_OVERFLOW)
            + rawEvent(9999, IN_CREATE, "unknown") + rawEvent(rootWatch, IN_IGNORED);
        _stream->injectRawEventsForTesting(batch);
        QCOMPARE(_recorder->batches, 1);
        // One event for x.txt, one for the overflow and two RootChanged, for the root's watch
        // going and for the folder being watched again.
        QCOMPARE(_recorder->events.size(), 4);
        QCOMPARE(_recorder->events.at(0).path, root + QStringLiteral("/x.txt"));
        // The root's watch gone (as when its file system is unmounted), and the folder still
        // there: it is watched afresh.
        QCOMPARE(_recorder->events.at(1).flags, quint32(FSEventStream::RootChanged));
        QCOMPARE(_recorder->events.at(2).flags, quint32(FSEventStream::KernelDropped));
        QCOMPARE(_recorder->events.at(3).flags, quint32(FSEventStream::RootChanged));
        QTRY_COMPARE(_stream->watchedDirectories(), QStringList{root});
        QVERIFY(_stream->unwatchedPaths().isEmpty());

        // A truncated buffer is read up to its last whole event.
        _recorder->events.clear();
        // The whole event takes 32 bytes, 16 of header and 16 of padded name. Cut to 20, the
        // header is complete but only 4 bytes of the name are left, so nothing may be reported.
        _stream->injectRawEventsForTesting(rawEvent(rootWatch, IN_MODIFY, "y").left(20));
        QVERIFY(_recorder->events.isEmpty());
    }

    // The watched folder replaced by another one at its path: the watches followed the folder that
    // went (they follow directories, not names), so they are dropped and nothing done in the tree
    // that went is reported as a change at the path; the folder made at its place is watched.
    void folderReplacedAtTheWatchedPath_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("moved away") << QStringLiteral("moved");
        QTest::newRow("deleted") << QStringLiteral("deleted");
        QTest::newRow("folder above moved") << QStringLiteral("parentMoved");
    }
    void folderReplacedAtTheWatchedPath()
    {
        QFETCH(QString, how);
        _stream.reset();
        const QString top = root() + QStringLiteral("/top");
        const QString watched = top + QStringLiteral("/sync");
        QVERIFY(QDir().mkpath(watched + QStringLiteral("/sub")));
        _stream = std::make_unique<FSEventStream>(QStringList{watched}, &Recorder::onEvents, &Recorder::onError, _recorder);
        QVERIFY(_stream->start());
        QTRY_VERIFY(_stream->isReady());
        // The watched folder and its sub; top and the root lie above the watched path and have no
        // watch.
        QCOMPARE(_stream->watchCount(), 2);

        // Where the watched tree is afterwards.
        QString away;
        if (how == QLatin1String("moved")) {
            away = root() + QStringLiteral("/away");
            QVERIFY(QDir().rename(watched, away));
        } else if (how == QLatin1String("deleted")) {
            QVERIFY(QDir(watched).removeRecursively());
        } else {
            QVERIFY(QDir().rename(top, root() + QStringLiteral("/top2")));
            away = root() + QStringLiteral("/top2/sync");
        }
        if (!away.isEmpty()) {
            // Seen by the watches that followed the tree; a move of a folder above is noticed only so.
            QVERIFY(writeFile(away + QStringLiteral("/sub/after.txt"), "x"));
            QVERIFY(writeFile(away + QStringLiteral("/after.txt"), "x"));
        }
        QVERIFY(waitFor(watched, FSEventStream::RootChanged));
        QCOMPARE(_stream->unwatchedPaths(), QStringList{watched});
        QCOMPARE(_stream->watchCount(), 0);
        // checkPaths() must leave the path on the unwatched list while nothing exists there, so
        // that a later call can still pick it up.
        _stream->checkPaths(); // nothing there yet
        QCOMPARE(_stream->unwatchedPaths(), QStringList{watched});

        // Losing the folder already gave a RootChanged for this path; clearing makes the check
        // after checkPaths() prove a second one.
        _recorder->events.clear();
        // Creates top again as well in the case where the folder above was moved.
        QVERIFY(QDir().mkpath(watched));
        if (!away.isEmpty()) {
            QVERIFY(writeFile(away + QStringLiteral("/sub/later.txt"), "x"));
        }
        _stream->checkPaths();
        QVERIFY(_recorder->has(watched, FSEventStream::RootChanged));
        QVERIFY(_stream->unwatchedPaths().isEmpty());
        // Only the new, empty folder: a sub in this list would be a leftover from the tree that
        // went.
        QTRY_COMPARE(_stream->watchedDirectories(), QStringList{watched});

        const QString inNew = watched + QStringLiteral("/new/file");
        QVERIFY(QDir().mkpath(watched + QStringLiteral("/new")));
        QVERIFY(waitFor(watched + QStringLiteral("/new"), FSEventStream::ItemCreated));
        QTRY_VERIFY(_stream->watchedDirectories().contains(watched + QStringLiteral("/new")));
        QVERIFY(writeFile(inNew, "x"));
        QVERIFY(waitFor(inNew, FSEventStream::ItemCreated));
        // The system's queue is read in order: whatever the tree that went reported came before.
        for (const QString &name : {QStringLiteral("/after.txt"), QStringLiteral("/sub/after.txt"), QStringLiteral("/sub/later.txt")}) {
            // None as the flag matches any event for the path, whatever its kind.
            QVERIFY2(!_recorder->has(watched + name, FSEventStream::None), qPrintable(name));
        }
        for (const auto &event : std::as_const(_recorder->events)) {
            // In the deleted case away is empty, and every path starts with an empty string, so
            // the check has to be skipped there.
            QVERIFY2(away.isEmpty() || !event.path.startsWith(away), qPrintable(event.path));
        }
        QVERIFY(_recorder->errors.isEmpty());
    }

    void missingFolderIsWatchedOnceItIsThere()
    {
        _stream.reset();
        const QString watched = root() + QStringLiteral("/later");
        _stream = std::make_unique<FSEventStream>(QStringList{watched}, &Recorder::onEvents, &Recorder::onError, _recorder);
        QVERIFY(_stream->start());
        QTRY_VERIFY(_stream->isReady());
        // A missing folder is no reason for start() to fail; the stream becomes ready and lists
        // the path as unwatched.
        QCOMPARE(_stream->unwatchedPaths(), QStringList{watched});

        QVERIFY(QDir().mkdir(watched));
        _stream->checkPaths();
        QVERIFY(_recorder->has(watched, FSEventStream::RootChanged));
        QTRY_COMPARE(_stream->watchedDirectories(), QStringList{watched});
        const QString file = watched + QStringLiteral("/file");
        QVERIFY(writeFile(file, "x"));
        QVERIFY(waitFor(file, FSEventStream::ItemCreated));
    }

    // A folder that could not be watched (not readable) is watched once its permissions change.
    void folderWatchedOnceItCanBe()
    {
        const QString locked = root() + QStringLiteral("/locked");
        auto refused = std::make_shared<std::atomic<bool>>(false);
        // The path is captured by value because the hook can outlive this function's variables
        // when a check fails, until cleanup() clears it.
        FSEventStream::setAddWatchFaultForTesting([locked, refused](const QString &directory) {
            if (directory != locked)
                return 0;
            *refused = true;
            return EACCES;
        });
        QVERIFY(QDir().mkdir(locked));
        QVERIFY(waitFor(locked, FSEventStream::ItemCreated));
        QTRY_VERIFY(refused->load());
        QCOMPARE(_stream->watchedDirectories(), QStringList{root()});
        FSEventStream::setAddWatchFaultForTesting({});

        // The change of permissions is seen through the root's watch and makes the stream try
        // again. The hook must be gone by then, or this attempt would be refused too.
        QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(waitFor(locked, FSEventStream::ItemInodeMetaMod | FSEventStream::ItemIsDir));
        QTRY_COMPARE(_stream->watchedDirectories(), QStringList({root(), locked}));
        const QString file = locked + QStringLiteral("/file");
        QVERIFY(writeFile(file, "x"));
        QVERIFY(waitFor(file, FSEventStream::ItemCreated));
    }

    void watchLimitIsReported()
    {
        FSEventStream::setAddWatchFaultForTesting([this](const QString &directory) {
            // ENOSPC is what inotify_add_watch() returns when the user's limit of watches is
            // reached. Both new folders would be refused, yet one error is expected, naming the
            // upper one.
            return directory.startsWith(root() + QStringLiteral("/many")) ? ENOSPC : 0;
        });
        QVERIFY(QDir(root()).mkpath(QStringLiteral("many/more")));
        QVERIFY(waitFor(root() + QStringLiteral("/many"), FSEventStream::ItemCreated));
        QTRY_COMPARE(_recorder->errors.size(), 1);
        QCOMPARE(_recorder->errors.constFirst().first, FSEventStream::Error::WatchLimitReached);
        QCOMPARE(_recorder->errors.constFirst().second, root() + QStringLiteral("/many"));
        QCOMPARE(_stream->watchedDirectories(), QStringList{root()});
    }

    // Thousands of folders: start() returns while the walk is still under way on the stream's own
    // thread (held up here at its first folder below the root), events of the folders watched
    // so far arrive meanwhile, and what changes in folders not watched yet is reported once the
    // walk is done, or watched from then on.
    void startReturnsBeforeTheWalkAndMissesNothing()
    {
        _stream.reset();
        const int tops = 60;
        const int subs = 50;
        for (int top = 0; top < tops; ++top) {
            for (int sub = 0; sub < subs; ++sub)
                QVERIFY(QDir(root()).mkpath(QStringLiteral("d%1/s%2").arg(top).arg(sub)));
        }
        const QString note = root() + QStringLiteral("/d17/s3/note.txt");
        // Written before the stream starts, so the ItemModified expected later can only come from
        // the text appended during the walk.
        QVERIFY(writeFile(note, "first"));

        QVERIFY(startStreamHeldUpInItsWalk());
        QVERIFY(!_stream->isReady());
        QCOMPARE(_recorder->readies, 0);
        // The held up folder does not count as watched yet, so everything below the root is still
        // unknown to the stream.
        QCOMPARE(_stream->watchedDirectories(), QStringList{root()});

        // The event loop runs on: events of the root arrive while the walk is held up.
        const QString early = root() + QStringLiteral("/early.txt");
        QVERIFY(writeFile(early, "x"));
        QVERIFY(waitFor(early, FSEventStream::ItemCreated | FSEventStream::ItemIsFile));

        // Changes in a watched folder and in folders the walk has not reached.
        const QString inRoot = root() + QStringLiteral("/newB");
        const QString unwatched = root() + QStringLiteral("/d42/newA");
        QVERIFY(QDir().mkdir(inRoot));
        QVERIFY(QDir().mkdir(unwatched));
        QVERIFY(writeFile(unwatched + QStringLiteral("/f"), "x"));
        QVERIFY(appendFile(note, "second"));

        _walkGate.release();
        QTRY_VERIFY_WITH_TIMEOUT(_stream->isReady(), 60000);
        QCOMPARE(_recorder->readies, 1);
        QVERIFY(waitFor(inRoot, FSEventStream::ItemCreated | FSEventStream::ItemIsDir));
        // Either report will do: the new folder itself or the file in it tells the receiver that
        // something changed there.
        QVERIFY(_recorder->has(unwatched, FSEventStream::ItemIsDir) || _recorder->has(unwatched + QStringLiteral("/f"), FSEventStream::None));
        QVERIFY(_recorder->has(note, FSEventStream::ItemModified));
        // The root, 60 upper folders, 60 * 50 = 3000 lower ones and the two made during the walk:
        // 3063 watches.
        QTRY_COMPARE(_stream->watchCount(), 1 + tops + tops * subs + 2);

        // Both folders appeared during the walk, one in a watched folder and one in an unwatched
        // one. New files in them show that they are truly watched, not just reported once.
        for (const QString &folder : {inRoot, unwatched}) {
            const QString later = folder + QStringLiteral("/later");
            QVERIFY(writeFile(later, "x"));
            QVERIFY(waitFor(later, FSEventStream::ItemCreated));
        }
        QVERIFY(_recorder->errors.isEmpty());
        QCOMPARE(_recorder->readies, 1);
    }

    void stoppingDuringTheWalkReportsNothing()
    {
        _stream.reset();
        for (int top = 0; top < 20; ++top)
            QVERIFY(QDir(root()).mkpath(QStringLiteral("d%1/s").arg(top)));
        QVERIFY(startStreamHeldUpInItsWalk());
        QVERIFY(writeFile(root() + QStringLiteral("/d3/s/file"), "x"));
        // Released right before stop(), which has to end a walk that is running again. No event
        // loop runs between writing the file and stopping, so nothing can be delivered in between.
        _walkGate.release();
        _stream->stop();
        QVERIFY(!_stream->isReady());
        // Gives calls that the walk's thread may have queued for this thread their chance to
        // arrive; even those must not reach the receiver after stop().
        QCoreApplication::processEvents();
        QCOMPARE(_recorder->batches, 0);
        QCOMPARE(_recorder->readies, 0);
        QCOMPARE(_stream->watchCount(), 0);
    }

    void receiverMayDeleteTheStream()
    {
        _recorder->deleteStreamInCallback = true;
        // Ownership passes to the Recorder, and cleanup() then finds _stream empty and does not
        // delete the stream a second time.
        _recorder->ownedStream = _stream.release();
        QVERIFY(writeFile(root() + QStringLiteral("/a"), "x"));
        // Created after the write without missing anything, since the batch is delivered only once
        // the wait runs the event loop.
        QSignalSpy spy(_recorder, &Recorder::batchArrived);
        QVERIFY(spy.wait(5000));
        QCOMPARE(_recorder->ownedStream, nullptr);
        QVERIFY(writeFile(root() + QStringLiteral("/b"), "x"));
        // With the stream deleted, a further change must not reach the Recorder; the short wait
        // gives a stray delivery time to show up.
        QVERIFY(!spy.wait(100));
    }

    void stoppedStreamIsSilent()
    {
        _stream->stop();
        QVERIFY(!_stream->isRunning());
        // Stopping gives up the watches at once, while the stream object itself stays usable for
        // such queries.
        QCOMPARE(_stream->watchCount(), 0);
        QSignalSpy spy(_recorder, &Recorder::batchArrived);
        QVERIFY(writeFile(root() + QStringLiteral("/a"), "x"));
        QVERIFY(!spy.wait(100));
    }
};

VYN_TEST_CLASS(TestFSEventStream)
#include "testfseventstream.moc"
