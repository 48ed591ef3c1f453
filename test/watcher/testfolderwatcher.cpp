/*
 * Drives the folder watcher through a real temporary directory and checks what it emits, from raw
 * inotify bytes up to the public signals. Some tests hand paths straight to changeDetected(),
 * others build a FolderWatcherPrivate and feed it made-up events, and the rest change files on
 * disk after init() and wait for the signals. Signal spies record the results, and two helpers
 * turn them into path lists or wait for one path. The directory and a process-wide watch fault
 * hook are shared by the test functions, so cleanup() resets both between runs. Expected lists are
 * often compared sorted, because the order of a directory listing is not fixed.
 */
#include "gui/accountstate.h"
#include "gui/folderwatcher.h"
#include "gui/folderwatcher_mac.h"
#include "libsync/account.h"
#include "libsync/capabilities.h"
#include "platform/fsevents/fseventstream.h"
#include "testregistry.h"
#include "testfiles.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/inotify.h>

#include <cerrno>

using namespace Vyn;
using Vyn::Test::appendFile;
using Vyn::Test::writeFile;
using namespace std::chrono_literals;

namespace {

// Takes the first argument of each recorded emission, in order and with repeats kept. The spied
// signal must have at least one argument, since constFirst() needs a non-empty list.
QStringList emittedPaths(const QSignalSpy &spy)
{
    QStringList paths;
    for (const QList<QVariant> &arguments : spy) {
        paths.append(arguments.constFirst().toString());
    }
    return paths;
}

// Waits until `path` was emitted by the pathChanged spy.
bool waitForPath(QSignalSpy &spy, const QString &path)
{
    // One deadline covers the whole loop, so a run of unrelated paths cannot stretch the wait much
    // beyond 5 s. A path that is already recorded ends the loop before the first wait.
    QDeadlineTimer deadline(5000);
    while (!emittedPaths(spy).contains(path) && !deadline.hasExpired()) {
        // wait() returns on the next emission, whichever path it carries, hence the loop. The
        // deadline can run out between the loop test and this call, so the timeout is held at 1 ms
        // or more.
        spy.wait(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    return emittedPaths(spy).contains(path);
}

// Builds the record inotify queues when events were lost: watch descriptor -1 and no name. Value
// initialisation leaves len at 0, so the header alone is a complete event. The QByteArray copies
// the bytes, so the local may go out of scope.
QByteArray overflowEvent()
{
    inotify_event header{};
    header.wd = -1;
    header.mask = IN_Q_OVERFLOW;
    return QByteArray(reinterpret_cast<const char *>(&header), sizeof(header));
}

} // namespace

// Each test function, and each data row, starts with an empty directory at the same path. Most
// build a watcher of their own, so no remembered notification carries over from one to the next.
class TestFolderWatcher : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    // Has no trailing slash; tests add one where they want to feed that form to the watcher.
    QString root() const { return _dir.path(); }
    // Plain joining without clean-up: an empty name would give the root with a trailing slash,
    // which is why the data-driven tests map an empty name to root() instead.
    QString at(const QString &relative) const { return root() + QLatin1Char('/') + relative; }

    // The visible entries below the root are a, a/b, a/b/two.txt, a/one.txt and top.txt, and
    // several tests expect exactly these five. The hidden folder and the hidden file are there to
    // be left out, so adding an entry here means updating those lists.
    void makeTree()
    {
        QVERIFY(QDir(root()).mkpath(QStringLiteral("a/b")));
        QVERIFY(QDir(root()).mkpath(QStringLiteral(".hiddendir")));
        QVERIFY(writeFile(at(QStringLiteral("a/one.txt")), "1"));
        QVERIFY(writeFile(at(QStringLiteral("a/b/two.txt")), "2"));
        QVERIFY(writeFile(at(QStringLiteral("a/.hidden")), "h"));
        QVERIFY(writeFile(at(QStringLiteral("top.txt")), "t"));
    }

private Q_SLOTS:
    void init() { QVERIFY(_dir.isValid()); }

    // Qt Test runs this after each data row too, also when the row failed.
    void cleanup()
    {
        // The hook is static and would outlive the watcher it was set for, failing watches in
        // later tests. One of the hooks also captures the fixture.
        FSEventStream::setAddWatchFaultForTesting({});
        QDir(root()).removeRecursively();
        // removeRecursively() takes the root away as well, so it is made again under the same path
        // and root() stays valid for the next test.
        QDir().mkpath(root());
    }

    // Pins the edge of the repeat window: the same set is dropped at 999 ms and let through at
    // exactly 1000 ms. A different set passes even with no time in between.
    void repeatFilter_data()
    {
        QTest::addColumn<bool>("sameSet");
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<bool>("dropped");
        QTest::newRow("same set at once") << true << qint64(0) << true;
        QTest::newRow("same set after 999 ms") << true << qint64(999) << true;
        QTest::newRow("same set after 1000 ms") << true << qint64(1000) << false;
        QTest::newRow("same set much later") << true << qint64(60000) << false;
        QTest::newRow("other set at once") << false << qint64(0) << false;
    }

    void repeatFilter()
    {
        QFETCH(bool, sameSet);
        QFETCH(qint64, elapsedMs);
        QFETCH(bool, dropped);
        // The elapsed time is an argument, so the edge can be tested without sleeping.
        QCOMPARE(FolderWatcher::isRepeatedNotification(sameSet, elapsedMs), dropped);
    }

    // State of a watcher without an account and before init(). The watch count of -1 tells
    // "nothing set up" apart from a real count, which is at least 1 once the root is watched.
    void defaults()
    {
        FolderWatcher watcher;
        QVERIFY(watcher.isReliable());
        QVERIFY(watcher.canSetPermissions());
        QVERIFY(!watcher.shouldWatchForFileUnlocking());
        QCOMPARE(watcher.lockChangeDebouncingTimout(), 500);
        QCOMPARE(watcher.testLinuxWatchCount(), -1);
        QVERIFY(watcher.pathIsIgnored(QString()));
        QVERIFY(!watcher.pathIsIgnored(QStringLiteral("/x")));
    }

    // The watcher is not touched between the capability changes, so its flag has to follow the
    // account by itself, both when locking appears and when it goes away.
    void unlockingFollowsTheAccountsCapabilities()
    {
        const AccountPtr account = Account::create();
        const AccountStatePtr accountState(new AccountState(account));
        FolderWatcher watcher(nullptr, accountState.data());
        QVERIFY(!watcher.shouldWatchForFileUnlocking());
        account->setCapabilities({{QStringLiteral("files"), QVariantMap{{QStringLiteral("locking"), QStringLiteral("1.0")}}}});
        QVERIFY(account->capabilities().filesLockAvailable());
        QVERIFY(watcher.shouldWatchForFileUnlocking());
        account->setCapabilities({});
        QVERIFY(!watcher.shouldWatchForFileUnlocking());

        // Already available when the watcher is made.
        account->setCapabilities({{QStringLiteral("files"), QVariantMap{{QStringLiteral("locking"), QStringLiteral("1.0")}}}});
        // A watcher that only reacted to later capability changes would stay off here; it must
        // also take up what the account offers at construction.
        FolderWatcher later(nullptr, accountState.data());
        QVERIFY(later.shouldWatchForFileUnlocking());
    }

    void pathListIsFilteredAndDeduplicated()
    {
        FolderWatcher watcher;
        QSignalSpy spy(&watcher, &FolderWatcher::pathChanged);
        // Four entries become two: the empty one is ignored and the second /r/a is folded into the
        // first. The comparison is unsorted, so the order of first appearance counts.
        watcher.changeDetected(QStringList{QStringLiteral("/r/a"), QString(), QStringLiteral("/r/b"), QStringLiteral("/r/a")});
        QCOMPARE(emittedPaths(spy), QStringList({QStringLiteral("/r/a"), QStringLiteral("/r/b")}));

        // The same set again, in another order, at once: dropped.
        watcher.changeDetected(QStringList{QStringLiteral("/r/b"), QStringLiteral("/r/a"), QString()});
        // Still the two from the first call. This relies on both calls falling within the
        // one-second repeat window.
        QCOMPARE(spy.size(), 2);
        // Any other set is taken.
        watcher.changeDetected(QStringList{QStringLiteral("/r/a")});
        // {/r/a} is a subset of the remembered {/r/a, /r/b}, but only an equal set counts as a
        // repeat.
        QCOMPARE(spy.size(), 3);
        // An empty list counts as a notification of its own: the next repeat of /r/a is new again.
        watcher.changeDetected(QStringList{});
        // Without the empty call before it, this would repeat the previous {/r/a} and be dropped.
        // The empty list emitted nothing, yet it replaced the remembered set.
        watcher.changeDetected(QStringList{QStringLiteral("/r/a")});
        QCOMPARE(spy.size(), 4);
    }

    void folderPathIsWidened()
    {
        makeTree();
        FolderWatcher watcher;
        QSignalSpy spy(&watcher, &FolderWatcher::pathChanged);
        // The overload for a single path: given a folder, it reports the folder and what lies
        // below it.
        watcher.changeDetected(at(QStringLiteral("a")));
        QStringList paths = emittedPaths(spy);
        QCOMPARE(paths.constFirst(), at(QStringLiteral("a")));
        // Parents before their children; hidden entries are left out.
        QVERIFY(paths.indexOf(at(QStringLiteral("a/b"))) < paths.indexOf(at(QStringLiteral("a/b/two.txt"))));
        // Sorting destroys the emitted order, so the checks on order have to come before it. It is
        // needed because siblings such as a/b and a/one.txt may be listed either way round.
        paths.sort();
        QCOMPARE(paths,
            QStringList({at(QStringLiteral("a")), at(QStringLiteral("a/b")), at(QStringLiteral("a/b/two.txt")),
                at(QStringLiteral("a/one.txt"))}));
    }

    void subPathsDoNotFollowLinks()
    {
        makeTree();
        // The link points at the root, which contains a, which contains the link: following it
        // would go round in circles.
        QVERIFY(QFile::link(root(), at(QStringLiteral("a/loop"))));
        QStringList paths;
        // Appends what is below the folder but not the folder itself, so "a" is missing from the
        // expected list. The link is listed as an entry, with nothing beneath it.
        FolderWatcher::appendSubPaths(QDir(at(QStringLiteral("a"))), paths);
        paths.sort();
        QCOMPARE(paths,
            QStringList({at(QStringLiteral("a/b")), at(QStringLiteral("a/b/two.txt")), at(QStringLiteral("a/loop")),
                at(QStringLiteral("a/one.txt"))}));
    }

    void lockFileDetectedExternallyIsAChange()
    {
        FolderWatcher watcher;
        QSignalSpy spy(&watcher, &FolderWatcher::pathChanged);
        // The document is never created on disk, so the path is passed on without the file having
        // to exist.
        watcher.slotLockFileDetectedExternally(at(QStringLiteral("doc.odt")));
        QCOMPARE(emittedPaths(spy), QStringList{at(QStringLiteral("doc.odt"))});
    }

    // Whether the lock file exists when the debounce interval ends decides the outcome: present
    // means imposed, gone means released. The document name comes from the lock name, so
    // ".~lock.doc.odt#" gives "doc.odt" and "~$report.docx" gives "report.docx".
    void lockFiles_data()
    {
        QTest::addColumn<bool>("watchUnlocking");
        QTest::addColumn<QStringList>("lockFilesPresent"); // after the changes
        QTest::addColumn<QStringList>("released");
        QTest::addColumn<QStringList>("imposed");
        // Imposed locks are reported even with unlock watching off; that flag only holds back
        // releases, as the third row shows.
        QTest::newRow("locked") << false << QStringList{QStringLiteral(".~lock.doc.odt#")} << QStringList{}
                                << QStringList{QStringLiteral("doc.odt")};
        QTest::newRow("office locked") << true << QStringList{QStringLiteral("~$report.docx")} << QStringList{}
                                       << QStringList{QStringLiteral("report.docx")};
        QTest::newRow("released, unlocking not watched") << false << QStringList{} << QStringList{} << QStringList{};
        QTest::newRow("released") << true << QStringList{} << QStringList{QStringLiteral("doc.odt")} << QStringList{};
    }

    void lockFiles()
    {
        QFETCH(bool, watchUnlocking);
        QFETCH(QStringList, lockFilesPresent);
        QFETCH(QStringList, released);
        QFETCH(QStringList, imposed);

        FolderWatcher watcher;
        // Shortens the 500 ms default to keep the rows quick. init() is not called, so writing the
        // lock files triggers nothing and the changes are reported by hand below.
        watcher.setLockChangeDebouncingIntervalForTesting(20ms);
        watcher.setShouldWatchForFileUnlocking(watchUnlocking);
        QSignalSpy releasedSpy(&watcher, &FolderWatcher::filesLockReleased);
        QSignalSpy imposedSpy(&watcher, &FolderWatcher::filesLockImposed);
        QSignalSpy foundSpy(&watcher, &FolderWatcher::lockedFilesFound);
        QSignalSpy pathSpy(&watcher, &FolderWatcher::pathChanged);

        QStringList changed;
        for (const QString &name : lockFilesPresent) {
            QVERIFY(writeFile(at(name), "lock"));
            changed.append(at(name));
        }
        if (lockFilesPresent.isEmpty()) {
            changed.append(at(QStringLiteral(".~lock.doc.odt#"))); // reported, and gone
        }
        watcher.changeDetected(changed);
        // Checked without waiting: the paths go out during changeDetected() itself, and only the
        // lock signals are debounced.
        QCOMPARE(emittedPaths(pathSpy), changed); // lock files are changes too

        if (!imposed.isEmpty()) {
            // filesLockImposed is read further down without a wait of its own, so it must have
            // been emitted by the time this wait ends.
            QVERIFY(foundSpy.wait(2000));
        } else if (!released.isEmpty()) {
            QVERIFY(releasedSpy.wait(2000));
        } else {
            // There is no signal to wait for, so 100 ms, five times the interval, gives an
            // unwanted release time to show up.
            QVERIFY(!releasedSpy.wait(100));
        }
        // The signals carry full paths as a set, while the rows hold bare names.
        auto expected = [this](const QStringList &names) {
            QSet<QString> result;
            for (const QString &name : names) {
                result.insert(at(name));
            }
            return result;
        };
        // One emission carries the whole set, however many files it holds.
        QCOMPARE(releasedSpy.size(), released.isEmpty() ? 0 : 1);
        if (!released.isEmpty()) {
            QCOMPARE(releasedSpy.constFirst().constFirst().value<QSet<QString>>(), expected(released));
        }
        QCOMPARE(imposedSpy.size(), imposed.isEmpty() ? 0 : 1);
        QCOMPARE(foundSpy.size(), imposedSpy.size());
        if (!imposed.isEmpty()) {
            QCOMPARE(imposedSpy.constFirst().constFirst().value<QSet<QString>>(), expected(imposed));
            QCOMPARE(foundSpy.constFirst().constFirst().value<QSet<QString>>(), expected(imposed));
        }
    }

    // Two locks are queued together and one is removed before the interval ends, so a single
    // expiry has to sort them into released and imposed.
    void lockReleasedWithinTheWindowIsOnlyReleased()
    {
        FolderWatcher watcher;
        watcher.setLockChangeDebouncingIntervalForTesting(50ms);
        watcher.setShouldWatchForFileUnlocking(true);
        QSignalSpy releasedSpy(&watcher, &FolderWatcher::filesLockReleased);
        QSignalSpy imposedSpy(&watcher, &FolderWatcher::filesLockImposed);
        const QString lock = at(QStringLiteral(".~lock.a.odt#"));
        const QString otherLock = at(QStringLiteral(".~lock.b.odt#"));
        QVERIFY(writeFile(lock, "x"));
        QVERIFY(writeFile(otherLock, "x"));
        watcher.changeDetected(QStringList{lock, otherLock});
        QVERIFY(QFile::remove(lock));
        // {lock} differs from the {lock, otherLock} just sent, so the repeat filter lets it
        // through although it follows at once.
        watcher.changeDetected(QStringList{lock});
        QVERIFY(releasedSpy.wait(2000));
        QCOMPARE(releasedSpy.constFirst().constFirst().value<QSet<QString>>(), QSet<QString>{at(QStringLiteral("a.odt"))});
        // Reported after the release, in the same expiry.
        QCOMPARE(imposedSpy.size(), 1);
        // a.odt was locked and released within the window, so it must not appear here as well;
        // only b.odt still has its lock file.
        QCOMPARE(imposedSpy.constFirst().constFirst().value<QSet<QString>>(), QSet<QString>{at(QStringLiteral("b.odt"))});
    }

    void permissionsTest()
    {
        FolderWatcher watcher;
        const QString probe = at(QStringLiteral(".holvanepermissions.log"));
        watcher.performSetPermissionsTest(probe);
        QVERIFY(watcher.canSetPermissions());
        // The probe is a real file in the synced folder and has to be gone again when the test
        // returns.
        QVERIFY(!QFileInfo::exists(probe));

        // A probe that cannot be created leaves the flag as it is.
        watcher.performSetPermissionsTest(at(QStringLiteral("missing/.holvanepermissions.log")));
        // The parent folder "missing" does not exist, so creation fails. That says nothing about
        // permissions, so the flag keeps its earlier value.
        QVERIFY(watcher.canSetPermissions());
    }

    // Both calls must leave no probe file behind and must not touch the reliability flag, even on
    // an initialised watcher.
    void notificationTestDoesNothing()
    {
        FolderWatcher watcher;
        QSignalSpy unreliable(&watcher, &FolderWatcher::becameUnreliable);
        watcher.init(root());
        watcher.startNotificatonTest(at(QStringLiteral(".holvanesync.log")));
        watcher.startNotificationTestWhenReady();
        QVERIFY(!QFileInfo::exists(at(QStringLiteral(".holvanesync.log"))));
        QVERIFY(watcher.isReliable());
        QVERIFY(unreliable.isEmpty());
    }

    void reportsRealChanges()
    {
        // Made before init(), so it has to be found by the initial scan and not through a creation
        // event.
        QVERIFY(QDir(root()).mkdir(QStringLiteral("existing")));
        FolderWatcher watcher;
        QSignalSpy spy(&watcher, &FolderWatcher::pathChanged);
        // The trailing slash is deliberate: the paths expected below have single slashes, so the
        // watcher must not double them.
        watcher.init(root() + QLatin1Char('/'));
        QTRY_VERIFY(watcher.isReady());
        // inotify does not watch recursively, so each folder needs a watch of its own: the root
        // and "existing" make 2.
        QCOMPARE(watcher.testLinuxWatchCount(), 2);

        const QString file = at(QStringLiteral("existing/file.txt"));
        QVERIFY(writeFile(file, "1"));
        QVERIFY(waitForPath(spy, file));
        // Another change in between, or the repeat of the same path within a second is dropped.
        QVERIFY(writeFile(at(QStringLiteral("other.txt")), "o"));
        QVERIFY(waitForPath(spy, at(QStringLiteral("other.txt"))));
        // waitForPath() searches everything recorded so far, so without clearing it would find the
        // path from the first write and prove nothing.
        spy.clear();
        QVERIFY(appendFile(file, "2"));
        QVERIFY(waitForPath(spy, file));
        spy.clear();
        // A rename within the tree has to surface as two paths, the one that vanished and the one
        // that appeared. Either may come first, as both waits look at the whole record.
        QVERIFY(QFile::rename(file, at(QStringLiteral("renamed.txt"))));
        QVERIFY(waitForPath(spy, file));
        QVERIFY(waitForPath(spy, at(QStringLiteral("renamed.txt"))));
        spy.clear();
        QVERIFY(QFile::remove(at(QStringLiteral("renamed.txt"))));
        QVERIFY(waitForPath(spy, at(QStringLiteral("renamed.txt"))));
    }

    void reportsNewTreesAndRemovedFolders()
    {
        FolderWatcher watcher;
        QSignalSpy spy(&watcher, &FolderWatcher::pathChanged);
        watcher.init(root());

        // Built outside and moved in at once, like a folder dropped in from elsewhere.
        QTemporaryDir outside;
        QVERIFY(QDir(outside.path()).mkpath(QStringLiteral("tree/sub")));
        QVERIFY(writeFile(outside.filePath(QStringLiteral("tree/sub/f.txt")), "f"));
        QVERIFY(writeFile(outside.filePath(QStringLiteral("tree/.hidden")), "h"));
        // The move raises an event for "tree" alone. Its contents were written elsewhere, so sub
        // and f.txt can only be found by walking the new folder.
        QVERIFY(QDir().rename(outside.filePath(QStringLiteral("tree")), at(QStringLiteral("tree"))));
        QVERIFY(waitForPath(spy, at(QStringLiteral("tree"))));
        QVERIFY(waitForPath(spy, at(QStringLiteral("tree/sub"))));
        QVERIFY(waitForPath(spy, at(QStringLiteral("tree/sub/f.txt"))));
        QVERIFY(!emittedPaths(spy).contains(at(QStringLiteral("tree/.hidden"))));
        // Root, tree and tree/sub. The count is retried because the paths may be seen before the
        // watches are all in place.
        QTRY_COMPARE(watcher.testLinuxWatchCount(), 3);

        // mkdir -p and files written right away.
        spy.clear();
        // q and r can exist before p has a watch, in which case inotify never tells of them. New
        // folders therefore have to be scanned as well as watched.
        QVERIFY(QDir(root()).mkpath(QStringLiteral("p/q/r")));
        QVERIFY(writeFile(at(QStringLiteral("p/q/r/deep.txt")), "d"));
        QVERIFY(waitForPath(spy, at(QStringLiteral("p/q/r/deep.txt"))));
        // The 3 from before plus p, p/q and p/q/r.
        QTRY_COMPARE(watcher.testLinuxWatchCount(), 6);

        // A file in the new tree after the fact.
        spy.clear();
        // Reported only if the nested folder p/q got a live watch and was not merely listed once.
        QVERIFY(writeFile(at(QStringLiteral("p/q/later.txt")), "l"));
        QVERIFY(waitForPath(spy, at(QStringLiteral("p/q/later.txt"))));

        // Moved out: reported as itself, and no longer watched.
        spy.clear();
        // An inotify watch follows the folder and not its path, so tree would go on raising events
        // from its new place unless its watches are removed. Dropping tree and tree/sub takes the
        // count from 6 to 4.
        QVERIFY(QDir().rename(at(QStringLiteral("tree")), outside.filePath(QStringLiteral("back"))));
        QVERIFY(waitForPath(spy, at(QStringLiteral("tree"))));
        QTRY_COMPARE(watcher.testLinuxWatchCount(), 4);

        // Removed: reported, watches dropped.
        spy.clear();
        QVERIFY(QDir(at(QStringLiteral("p"))).removeRecursively());
        QVERIFY(waitForPath(spy, at(QStringLiteral("p"))));
        // p, p/q and p/q/r are gone, which leaves the root.
        QTRY_COMPARE(watcher.testLinuxWatchCount(), 1);
    }

    // Shows an absence without sleeping: the marker is written last and inotify keeps the order of
    // events, so once the marker arrives the earlier files have been handled.
    void ownFilesAreNeverReported()
    {
        FolderWatcher watcher;
        QSignalSpy spy(&watcher, &FolderWatcher::pathChanged);
        watcher.init(root());
        const QStringList own{QStringLiteral(".sync_0123456789ab.db"), QStringLiteral(".sync_0123456789ab.db-wal"),
            QStringLiteral(".sync_0123456789ab.db-shm"), QStringLiteral("._sync_abc.db")};
        for (const QString &name : own) {
            QVERIFY(writeFile(at(name), "journal"));
        }
        watcher.performSetPermissionsTest(at(QStringLiteral(".holvanepermissions.log")));
        QVERIFY(writeFile(at(QStringLiteral("marker")), "m"));
        QVERIFY(waitForPath(spy, at(QStringLiteral("marker"))));
        const QStringList paths = emittedPaths(spy);
        for (const QString &path : paths) {
            // The marker may be reported more than once, so each path is compared instead of the
            // list.
            QCOMPARE(path, at(QStringLiteral("marker")));
        }
    }

    // A name is internal only directly below the root and only if the whole pattern fits:
    // "notes.db-wal" lacks the prefix, ".sync_abcdef.txt" lacks the database suffix, and the same
    // names in a subfolder are ordinary files.
    void internalFiles_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<bool>("internal");
        QTest::newRow("journal") << ".sync_abcdef.db" << true;
        QTest::newRow("wal") << ".sync_abcdef.db-wal" << true;
        QTest::newRow("shm") << ".sync_abcdef.db-shm" << true;
        QTest::newRow("rollback journal") << ".sync_abcdef.db-journal" << true;
        QTest::newRow("older journal name") << "._sync_abcdef.db" << true;
        QTest::newRow("permissions probe") << ".holvanepermissions.log" << true;
        QTest::newRow("notification probe") << ".holvanesync.log" << true;
        QTest::newRow("write probe") << ".holvane-write-probe-Ab12Cd" << true;
        QTest::newRow("journal in a subfolder") << "sub/.sync_abcdef.db" << false;
        QTest::newRow("probe in a subfolder") << "sub/.holvanepermissions.log" << false;
        QTest::newRow("not a database") << ".sync_abcdef.txt" << false;
        QTest::newRow("other wal") << "notes.db-wal" << false;
        QTest::newRow("ordinary file") << "a.txt" << false;
        QTest::newRow("root itself") << "" << false;
    }

    void internalFiles()
    {
        QFETCH(QString, relative);
        QFETCH(bool, internal);
        const QString path = relative.isEmpty() ? root() : at(relative);
        // The root is passed with a trailing slash, so in the empty-name row the path is one
        // character shorter than the root it is compared with.
        QCOMPARE(FolderWatcherPrivate::isInternalFile(root() + QLatin1Char('/'), path), internal);
        // The same path seen from another root is never internal, whatever its name.
        QCOMPARE(FolderWatcherPrivate::isInternalFile(QStringLiteral("/elsewhere"), path), false);
    }

    // "notified" says whether the events led to a notification at all, which is not the same as
    // reporting paths: an empty one still resets the repeat filter. "lost" says whether
    // lostChanges is expected.
    void eventTranslation_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QList<quint32>>("flags");
        QTest::addColumn<QStringList>("reported");
        QTest::addColumn<bool>("notified");
        QTest::addColumn<bool>("lost");
        const quint32 file = FSEventStream::ItemIsFile;
        QTest::newRow("created") << QStringList{QStringLiteral("top.txt")} << QList<quint32>{FSEventStream::ItemCreated | file}
                                 << QStringList{QStringLiteral("top.txt")} << true << false;
        QTest::newRow("every content flag")
            << QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("5")}
            << QList<quint32>{FSEventStream::ItemRemoved, FSEventStream::ItemInodeMetaMod, FSEventStream::ItemRenamed,
                   FSEventStream::ItemModified, FSEventStream::ItemCloned}
            << QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("5")}
            << true << false;
        QTest::newRow("non-content only: an empty notification")
            << QStringList{QStringLiteral("top.txt")} << QList<quint32>{file} << QStringList{} << true << false;
        QTest::newRow("folder widened")
            << QStringList{QStringLiteral("a")} << QList<quint32>{FSEventStream::ItemCreated | FSEventStream::ItemIsDir}
            << QStringList{QStringLiteral("a"), QStringLiteral("a/b"), QStringLiteral("a/b/two.txt"), QStringLiteral("a/one.txt")}
            << true << false;
        // makeTree() creates no "gone", so there is nothing on disk to widen and the path stands
        // alone.
        QTest::newRow("removed folder is itself")
            << QStringList{QStringLiteral("gone")} << QList<quint32>{FSEventStream::ItemRemoved | FSEventStream::ItemIsDir}
            << QStringList{QStringLiteral("gone")} << true << false;
        QTest::newRow("own files only: nothing at all")
            << QStringList{QStringLiteral(".sync_abc.db"), QStringLiteral(".sync_abc.db-wal")}
            << QList<quint32>{FSEventStream::ItemModified, FSEventStream::ItemModified} << QStringList{} << false << false;
        QTest::newRow("own files left out")
            << QStringList{QStringLiteral(".sync_abc.db"), QStringLiteral("top.txt")}
            << QList<quint32>{FSEventStream::ItemModified, FSEventStream::ItemModified} << QStringList{QStringLiteral("top.txt")}
            << true << false;
        // The hidden entries are missing, and so is the root itself.
        const QStringList everything{QStringLiteral("a"), QStringLiteral("a/b"), QStringLiteral("a/b/two.txt"),
            QStringLiteral("a/one.txt"), QStringLiteral("top.txt")};
        for (const quint32 dropped : {FSEventStream::MustScanSubDirs, FSEventStream::UserDropped, FSEventStream::KernelDropped}) {
            // The drop flag sits on the second event, yet the first path "x" is not among the
            // expected ones: one such flag in the batch replaces the single paths with the whole
            // tree.
            QTest::addRow("dropped 0x%x anywhere: whole tree", dropped)
                << QStringList{QStringLiteral("x"), QString()} << QList<quint32>{FSEventStream::ItemCreated, dropped}
                << everything << true << true;
        }
    }

    void eventTranslation()
    {
        QFETCH(QStringList, names);
        QFETCH(QList<quint32>, flags);
        QFETCH(QStringList, reported);
        QFETCH(bool, notified);
        QFETCH(bool, lost);
        // Runs before the backend exists, so these writes are not among the changes it sees.
        makeTree();

        FolderWatcher watcher;
        // Built directly instead of through init(), so that made-up events can be handed to
        // handleEvents() and the results read as soon as it returns.
        FolderWatcherPrivate backend(&watcher, root());
        QSignalSpy pathSpy(&watcher, &FolderWatcher::pathChanged);
        QSignalSpy lostSpy(&watcher, &FolderWatcher::lostChanges);

        // A notification ahead, so that an empty one shows by letting the same set through again.
        watcher.changeDetected(QStringList{at(QStringLiteral("probe"))});
        pathSpy.clear();

        FSEventStream::EventList events;
        for (int i = 0; i < names.size(); ++i) {
            // An empty name stands for the root itself.
            events.append({names.at(i).isEmpty() ? root() : at(names.at(i)), flags.at(i)});
        }
        backend.handleEvents(events);

        QStringList expected;
        for (const QString &name : reported) {
            expected.append(at(name));
        }
        QStringList emitted = emittedPaths(pathSpy);
        QVERIFY(!emitted.contains(root() + QStringLiteral("/.")));
        // A directory listing can contain "." and "..", which would show up as paths with these
        // endings.
        for (const QString &path : std::as_const(emitted)) {
            QVERIFY2(!path.endsWith(QLatin1String("/.")) && !path.endsWith(QLatin1String("/..")), qPrintable(path));
        }
        emitted.sort();
        expected.sort();
        QCOMPARE(emitted, expected);
        QCOMPARE(lostSpy.size(), lost ? 1 : 0);

        pathSpy.clear();
        // The probe set was also the last one sent before the events. If they led to any
        // notification, even an empty one, the set is new again and gives 1; if not, it is a
        // repeat within a second and gives 0.
        watcher.changeDetected(QStringList{at(QStringLiteral("probe"))});
        QCOMPARE(pathSpy.size(), notified ? 1 : 0);
    }

    void notifyAllListsTheTreeWithoutDotEntries()
    {
        makeTree();
        FolderWatcher watcher;
        // With a trailing slash here, the listed paths must still come out with single slashes.
        FolderWatcherPrivate backend(&watcher, root() + QLatin1Char('/'));
        QSignalSpy spy(&watcher, &FolderWatcher::pathChanged);
        backend.notifyAll();
        QStringList paths = emittedPaths(spy);
        paths.sort();
        QCOMPARE(paths,
            QStringList({at(QStringLiteral("a")), at(QStringLiteral("a/b")), at(QStringLiteral("a/b/two.txt")),
                at(QStringLiteral("a/one.txt")), at(QStringLiteral("top.txt"))}));
    }

    void overflowAsksForFullDiscovery()
    {
        makeTree();
        FolderWatcher watcher;
        FolderWatcherPrivate backend(&watcher, root());
        QSignalSpy pathSpy(&watcher, &FolderWatcher::pathChanged);
        QSignalSpy lostSpy(&watcher, &FolderWatcher::lostChanges);
        QVERIFY(backend.stream());
        // Goes in as raw bytes, so the parsing of the overflow record is covered without having to
        // fill the kernel's queue. The results are read right after, with no wait.
        backend.stream()->injectRawEventsForTesting(overflowEvent());
        QCOMPARE(lostSpy.size(), 1);
        QStringList paths = emittedPaths(pathSpy);
        paths.sort();
        QCOMPARE(paths,
            QStringList({at(QStringLiteral("a")), at(QStringLiteral("a/b")), at(QStringLiteral("a/b/two.txt")),
                at(QStringLiteral("a/one.txt")), at(QStringLiteral("top.txt"))}));
        // An overflow loses events but no watches, so a rescan makes up for it and the watcher
        // stays reliable. Running out of watches is the case that does not.
        QVERIFY(watcher.isReliable());
    }

    void watchLimitMakesTheWatcherUnreliable()
    {
        QVERIFY(QDir(root()).mkpath(QStringLiteral("one/two")));
        QVERIFY(QDir(root()).mkpath(QStringLiteral("three")));
        // Returns the errno that adding the watch should fail with, 0 for no fault. ENOSPC is what
        // inotify gives when the user's watch limit is reached. It has to be set before init(),
        // which adds the first watches.
        FSEventStream::setAddWatchFaultForTesting([this](const QString &directory) {
            return directory == at(QStringLiteral("one/two")) || directory == at(QStringLiteral("three")) ? ENOSPC : 0;
        });
        FolderWatcher watcher;
        QSignalSpy unreliable(&watcher, &FolderWatcher::becameUnreliable);
        watcher.init(root());
        QTRY_VERIFY(watcher.isReady());
        QVERIFY(!watcher.isReliable());
        QCOMPARE(unreliable.size(), 1); // told once, however many folders are left out
        // The message has to name the kernel setting, so the user can tell which limit to raise.
        QVERIFY(unreliable.constFirst().constFirst().toString().contains(QLatin1String("max_user_watches")));

        // Later folders hitting the limit say nothing new.
        QSignalSpy pathSpy(&watcher, &FolderWatcher::pathChanged);
        FSEventStream::setAddWatchFaultForTesting([](const QString &) { return ENOSPC; });
        QVERIFY(QDir(root()).mkdir(QStringLiteral("four")));
        // "four" gets no watch of its own, but its creation is seen through the watch on the root,
        // so it is still reported.
        QVERIFY(waitForPath(pathSpy, at(QStringLiteral("four"))));
        QCOMPARE(unreliable.size(), 1);
    }

    // The folder moved away, then one made at its place: until it is watched the watcher is not
    // to be trusted, and both ends ask for a full local discovery; the new folder is reported
    // whole, the one that went never.
    void rootMovedAwayAndMadeAgain()
    {
        makeTree();
        QTemporaryDir outside;
        const QString away = outside.filePath(QStringLiteral("away"));
        FolderWatcher watcher;
        // Built directly to get at the root state and the stream, which the test has to prod by
        // hand further down.
        FolderWatcherPrivate backend(&watcher, root() + QLatin1Char('/'));
        QTRY_VERIFY(backend._ready);
        QVERIFY(backend.isWatchingRoot());
        QSignalSpy pathSpy(&watcher, &FolderWatcher::pathChanged);
        QSignalSpy lostSpy(&watcher, &FolderWatcher::lostChanges);

        QVERIFY(QDir().rename(root(), away));
        // The first of the two lostChanges, for the folder going away.
        QVERIFY(lostSpy.wait(5000));
        QVERIFY(!backend.isWatchingRoot());
        // Watches left on the old folder would follow it to its new place and report this write.
        QVERIFY(writeFile(away + QStringLiteral("/a/moved.txt"), "m"));

        QVERIFY(QDir().mkpath(at(QStringLiteral("fresh"))));
        QVERIFY(writeFile(at(QStringLiteral("fresh/new.txt")), "n"));
        // Looks for the root again at once instead of waiting for the stream to do so. The new
        // folder and its file are already there, so they can only be found by a scan.
        backend.stream()->checkPaths();
        QVERIFY(backend.isWatchingRoot());
        QCOMPARE(lostSpy.size(), 2);
        QVERIFY(emittedPaths(pathSpy).contains(at(QStringLiteral("fresh/new.txt"))));

        // Shows that the new root has a live watch and was not just scanned once.
        QVERIFY(writeFile(at(QStringLiteral("later.txt")), "l"));
        QVERIFY(waitForPath(pathSpy, at(QStringLiteral("later.txt"))));
        for (const QString &path : emittedPaths(pathSpy)) {
            // The prefix catches reports under the new location. The two file names catch reports
            // of the old tree under the root's path, where the prefix would not match.
            QVERIFY2(!path.startsWith(away) && !path.endsWith(QLatin1String("moved.txt")) && !path.endsWith(QLatin1String("one.txt")),
                qPrintable(path));
        }
    }

    void reinitReplacesTheWatch()
    {
        QTemporaryDir other;
        FolderWatcher watcher;
        QSignalSpy spy(&watcher, &FolderWatcher::pathChanged);
        watcher.init(root());
        // No events are handled between the two calls, so the second has to replace a watch that
        // was only just set up.
        watcher.init(other.path());
        QVERIFY(writeFile(at(QStringLiteral("old.txt")), "o"));
        QVERIFY(writeFile(other.filePath(QStringLiteral("new.txt")), "n"));
        QVERIFY(waitForPath(spy, other.filePath(QStringLiteral("new.txt"))));
        // old.txt was written first, so a leftover watch on the first folder would have had its
        // event queued before new.txt existed.
        QVERIFY(!emittedPaths(spy).contains(at(QStringLiteral("old.txt"))));
    }
};

// The class uses Q_OBJECT inside a .cpp file, so its moc output has to be included here, after the
// class definition.
VYN_TEST_CLASS(TestFolderWatcher)
#include "testfolderwatcher.moc"
