#include "syncfixture.h"
#include "testregistry.h"

#include "csync/excludedfiles.h"
#include "libsync/discoveryphase.h"

#include <QLocalServer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Vyn;
using namespace Vyn::Test;

/**
 * The local side of discovery: partial walks of the paths the watcher reported, the walk on a
 * worker thread (and an abort while it runs), office lock files and symbolic links.
 */
class TestLocalDiscovery : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncFixture> f;

    [[nodiscard]] QStringList absolute(const QStringList &paths) const
    {
        QStringList result;
        for (const QString &path : paths)
            result.append(QDir(f->localPath()).filePath(path));
        result.sort();
        return result;
    }

    static QStringList sortedFirstArguments(const QSignalSpy &spy)
    {
        QStringList result;
        for (const auto &arguments : spy)
            result.append(arguments.first().toString());
        result.sort();
        return result;
    }

private Q_SLOTS:
    void init() { f = std::make_unique<SyncFixture>(); }
    void cleanup()
    {
        DiscoveryPhase::setLocalFaultForTesting({});
        f.reset();
    }

    void partialDiscoveryReadsTheReportedPathsOnly()
    {
        f->writeLocal(QStringLiteral("a/one.txt"), "1");
        f->writeLocal(QStringLiteral("b/two.txt"), "2");
        QVERIFY(f->sync());

        f->writeLocal(QStringLiteral("a/one.txt"), "1, edited");
        f->writeLocal(QStringLiteral("b/two.txt"), "2, edited");
        f->writeLocal(QStringLiteral("c/new/three.txt"), "3");
        f->engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle::DatabaseAndFilesystem,
                                            {QStringLiteral("a/one.txt"), QStringLiteral("c")});
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(QStringLiteral("a/one.txt")), QByteArray("1, edited"));
        QCOMPARE(f->remote().content(QStringLiteral("c/new/three.txt")), QByteArray("3"));
        // Not reported: what the journal knows stands for it, and nothing changes.
        QCOMPARE(f->remote().content(QStringLiteral("b/two.txt")), QByteArray("2"));
        QVERIFY(!f->completedItem(QStringLiteral("b/two.txt")));

        // Nothing reported at all: no folder is read.
        f->engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle::DatabaseAndFilesystem, {});
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(QStringLiteral("b/two.txt")), QByteArray("2"));

        // A full walk finds everything.
        f->engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly);
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(QStringLiteral("b/two.txt")), QByteArray("2, edited"));
    }

    void walkRunsOffTheGuiThreadAndCanBeAborted()
    {
        f->writeLocal(QStringLiteral("a/one.txt"), "1");
        f->writeRemote(QStringLiteral("fromServer.txt"), "s");
        // Shared with the walk, which may still be inside the fault when this function returns.
        struct Gate
        {
            QSemaphore open;
            std::atomic<bool> walking = false;
            std::atomic<QThread *> walkThread = nullptr;
        };
        const auto gate = std::make_shared<Gate>();
        DiscoveryPhase::setLocalFaultForTesting([gate](DiscoveryPhase::LocalAccess access, const QString &path) {
            if (access == DiscoveryPhase::LocalAccess::List && path.isEmpty()) {
                gate->walkThread = QThread::currentThread();
                gate->walking = true;
                // Bounded, so that a failed check below never leaves the walk waiting for good.
                (void)gate->open.tryAcquire(1, 60000);
            }
            return 0;
        });
        QSignalSpy finished(f->engine.get(), &SyncEngine::finished);
        f->engine->startSync();

        // The walk waits; the GUI thread goes on meanwhile: the server is listed.
        QTRY_VERIFY(gate->walking);
        QVERIFY(gate->walkThread.load() != QThread::currentThread());
        QTRY_VERIFY(!f->listedFolders().isEmpty());
        QVERIFY(finished.isEmpty());

        // Aborted in the middle of the walk, the run ends at once, and does nothing.
        f->engine->abort();
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        gate->open.release();
        f->engine.reset();
        QVERIFY(!QFile::exists(f->localFile(QStringLiteral("fromServer.txt"))));
        QVERIFY(!f->remote().contains(QStringLiteral("a/one.txt")));
        QVERIFY(f->server.requests("PUT", f->server.davPrefix() + QStringLiteral("a/one.txt")).isEmpty());
    }

    void officeLockFilesAreReportedWhenTheyComeAndGo()
    {
        // As the folder's exclude list does, lock files are excluded: reported, never uploaded.
        f->engine->excludedFiles().addManualExclude(QStringLiteral("]~$*"));
        f->engine->excludedFiles().addManualExclude(QStringLiteral("].~lock.*"));
        f->writeLocal(QStringLiteral("docs/report.docx"), "document");
        f->writeLocal(QStringLiteral("docs/~$report.docx"), "lock");
        f->writeLocal(QStringLiteral(".~lock.notes.odt#"), "lock");
        QSignalSpy detected(f->engine.get(), &SyncEngine::lockFileDetected);

        QVERIFY(f->sync());
        QCOMPARE(sortedFirstArguments(detected),
                 absolute({QStringLiteral("docs/~$report.docx"), QStringLiteral(".~lock.notes.odt#")}));
        QCOMPARE(f->remote().paths(), (QStringList{QStringLiteral("docs"), QStringLiteral("docs/report.docx")}));

        // Still there, unchanged: not reported again by every run.
        detected.clear();
        QVERIFY(f->sync());
        QVERIFY(detected.isEmpty());

        // Gone (the document was closed): reported once more, so that its lock is released.
        QVERIFY(QFile::remove(f->localFile(QStringLiteral("docs/~$report.docx"))));
        QVERIFY(f->sync());
        QCOMPARE(sortedFirstArguments(detected), absolute({QStringLiteral("docs/~$report.docx")}));
    }

    void symbolicLinksAreListedAsIgnored()
    {
        f->writeLocal(QStringLiteral("target.txt"), "target");
        f->writeLocal(QStringLiteral("was.txt"), "a file before");
        QVERIFY(QDir().mkpath(f->localFile(QStringLiteral("dir"))));
        QVERIFY(f->sync());

        QVERIFY(QFile::link(f->localFile(QStringLiteral("target.txt")), f->localFile(QStringLiteral("link.txt"))));
        QVERIFY(QFile::link(f->localFile(QStringLiteral("dir")), f->localFile(QStringLiteral("dirlink"))));
        QVERIFY(QFile::remove(f->localFile(QStringLiteral("was.txt"))));
        QVERIFY(QFile::link(f->localFile(QStringLiteral("target.txt")), f->localFile(QStringLiteral("was.txt"))));
        QVERIFY(f->sync());

        for (const QString &path : {QStringLiteral("link.txt"), QStringLiteral("dirlink"), QStringLiteral("was.txt")}) {
            const auto item = f->completedItem(path);
            QVERIFY2(item, qPrintable(path));
            QCOMPARE(item->_status, SyncFileItem::FileIgnored);
            QCOMPARE(item->_instruction, InstructionIgnore);
            QVERIFY2(item->_errorString.contains(QStringLiteral("Symbolic links")), qPrintable(item->_errorString));
        }
        // Neither uploaded nor taken for a removal of the file that was there before.
        QVERIFY(!f->remote().contains(QStringLiteral("link.txt")));
        QVERIFY(!f->remote().contains(QStringLiteral("dirlink")));
        QCOMPARE(f->remote().content(QStringLiteral("was.txt")), QByteArray("a file before"));
    }

    void pipesAndSocketsAreListedAsIgnored()
    {
        f->writeLocal(QStringLiteral("was.txt"), "a file before");
        QVERIFY(f->sync());
        QVERIFY(QFile::remove(f->localFile(QStringLiteral("was.txt"))));
        // Each pipe has a writer with something in it: opening a pipe without one waits for ever,
        // and this test is to fail, not to hang, where pipes are taken for files.
        std::vector<int> writers;
        const auto closeWriters = qScopeGuard([&writers] {
            for (const int writer : writers)
                ::close(writer);
        });
        for (const QString &path : {QStringLiteral("pipe"), QStringLiteral("was.txt")}) {
            const QByteArray name = QFile::encodeName(f->localFile(path));
            QCOMPARE(::mkfifo(name.constData(), 0600), 0);
            writers.push_back(::open(name.constData(), O_RDWR | O_NONBLOCK));
            QVERIFY(writers.back() >= 0);
            QCOMPARE(::write(writers.back(), "data", 4), 4);
        }
        QLocalServer socket;
        QVERIFY(socket.listen(f->localFile(QStringLiteral("socket"))));
        QVERIFY(f->sync());

        for (const QString &path : {QStringLiteral("pipe"), QStringLiteral("socket"), QStringLiteral("was.txt")}) {
            const auto item = f->completedItem(path);
            QVERIFY2(item, qPrintable(path));
            QCOMPARE(item->_status, SyncFileItem::FileIgnored);
            QVERIFY2(item->_errorString.contains(QStringLiteral("Pipes, sockets")), qPrintable(item->_errorString));
        }
        // Neither uploaded nor taken for a removal of the file that was there before.
        QVERIFY(!f->remote().contains(QStringLiteral("pipe")));
        QVERIFY(!f->remote().contains(QStringLiteral("socket")));
        QCOMPARE(f->remote().content(QStringLiteral("was.txt")), QByteArray("a file before"));
    }
};

VYN_TEST_CLASS(TestLocalDiscovery)
#include "testlocaldiscovery.moc"
