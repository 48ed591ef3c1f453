/*
 * Checks that LockWatcher holds back a file while it is locked and signals it once when it is
 * free. Paths enter through addFile. A pass, run by hand through checkFiles or by the watcher's
 * timer, emits fileUnlocked for the files it finds free and drops them. HeldLock plays the other
 * program within the same process.
 */
#include "gui/lockwatcher.h"
#include "testregistry.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Vyn;
using namespace std::chrono_literals;

namespace {

/// Holds an exclusive advisory lock on a file, as an office program would.
class HeldLock
{
public:
    explicit HeldLock(const QString &path)
        : _fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        // An flock lock belongs to the open file description, so it conflicts with a lock tried
        // through a separate open of the same path, even within one process.
        if (_fd >= 0)
            ::flock(_fd, LOCK_EX);
    }
    ~HeldLock() { release(); }
    // Closing the descriptor drops the lock. Setting _fd to -1 lets the destructor call this again
    // without closing a foreign descriptor.
    void release()
    {
        if (_fd >= 0)
            ::close(_fd);
        _fd = -1;
    }

private:
    int _fd;
};

} // namespace

class TestLockWatcher : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    QString touch(const QString &name)
    {
        const QString path = _dir.filePath(name);
        QFile file(path);
        // QVERIFY returns without a value on failure, so it needs a void lambda inside a function
        // that returns QString.
        [&] { QVERIFY(file.open(QIODevice::WriteOnly)); }();
        return path;
    }

private Q_SLOTS:
    void releasedFilesAreReportedOnceAndForgotten()
    {
        LockWatcher watcher;
        QSignalSpy unlocked(&watcher, &LockWatcher::fileUnlocked);
        const QString free1 = touch(QStringLiteral("a.odt"));
        const QString free2 = touch(QStringLiteral("b.odt"));
        const QString held = touch(QStringLiteral("c.odt"));
        HeldLock lock(held);

        watcher.addFile(free1);
        watcher.addFile(free2);
        // A path added twice must still give one signal, hence the count of 2 after the first
        // pass.
        watcher.addFile(free2);
        watcher.addFile(held);
        QVERIFY(watcher.contains(held));
        QCOMPARE(unlocked.count(), 0); // nothing happens before the next pass

        watcher.checkFiles();
        QCOMPARE(unlocked.count(), 2);
        const QStringList reported = {unlocked.at(0).at(0).toString(), unlocked.at(1).at(0).toString()};
        QVERIFY(reported.contains(free1));
        QVERIFY(reported.contains(free2));
        QVERIFY(!watcher.contains(free1));
        QVERIFY(watcher.contains(held));

        // still locked: asked again on every pass
        watcher.checkFiles();
        QCOMPARE(unlocked.count(), 2);

        lock.release();
        watcher.checkFiles();
        QCOMPARE(unlocked.count(), 3);
        QCOMPARE(unlocked.last().at(0).toString(), held);
        QVERIFY(!watcher.contains(held));

        watcher.checkFiles();
        QCOMPARE(unlocked.count(), 3);
    }

    void timerDrivesThePasses()
    {
        LockWatcher watcher;
        QSignalSpy unlocked(&watcher, &LockWatcher::fileUnlocked);
        watcher.addFile(touch(QStringLiteral("d.odt")));
        QElapsedTimer clock;
        clock.start();
        watcher.setCheckInterval(50ms);
        QVERIFY(unlocked.wait(2000));
        // Allows a 50 ms timer to fire a little early, but not at once.
        QVERIFY(clock.elapsed() >= 40);
        QCOMPARE(unlocked.count(), 1);
    }
};

VYN_TEST_CLASS(TestLockWatcher)
#include "testlockwatcher.moc"
