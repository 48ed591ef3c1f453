// Status requests per second over the socket API for a folder of many files, and the GUI
// thread's longest hold-up while a file manager floods it with requests.
//
//     cmake --build build-release --target socketapibenchmark
//     test/support/isolated.sh build-release/bin/socketapibenchmark [--files 100000] [--requests 200000]
//
// A client thread pipelines status requests for the folder's files (as a file manager does when
// it shows a large folder) and reads the answers; the GUI thread serves them and a 1 ms timer on
// it measures how long the thread was held up between two of its ticks.

#include "folderfixture.h"

#include "csync/syncjournaldb.h"
#include "csync/syncjournalfilerecord.h"
#include "socketapi/socketapi.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <thread>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

struct FloodResult
{
    qint64 answered = 0;
    qint64 elapsedNs = 0;
};

/// Sends @p requests status requests for @p paths, at most @p window unanswered at a time.
FloodResult flood(const QString &socketPath, const QStringList &paths, qint64 requests, qint64 window)
{
    FloodResult result;
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(5000))
        return result;
    QElapsedTimer timer;
    timer.start();
    qint64 sent = 0;
    QByteArray pending;
    while (result.answered < requests) {
        while (sent < requests && sent - result.answered < window) {
            pending += "RETRIEVE_FILE_STATUS:" + paths.at(sent % paths.size()).toUtf8() + '\n';
            ++sent;
        }
        if (!pending.isEmpty()) {
            socket.write(pending);
            pending.clear();
        }
        socket.waitForBytesWritten(0);
        if (!socket.canReadLine() && !socket.waitForReadyRead(5000))
            break;
        while (socket.canReadLine()) {
            if (socket.readLine().startsWith("STATUS:"))
                ++result.answered;
        }
    }
    result.elapsedNs = timer.nsecsElapsed();
    return result;
}
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("files"), QStringLiteral("Files in the sync folder."), QStringLiteral("n"), QStringLiteral("100000")});
    parser.addOption({QStringLiteral("requests"), QStringLiteral("Status requests to send."), QStringLiteral("n"), QStringLiteral("200000")});
    parser.addOption({QStringLiteral("window"), QStringLiteral("Requests in flight at most."), QStringLiteral("n"), QStringLiteral("256")});
    parser.process(app);
    const qint64 fileCount = parser.value(QStringLiteral("files")).toLongLong();
    const qint64 requests = parser.value(QStringLiteral("requests")).toLongLong();
    const qint64 window = parser.value(QStringLiteral("window")).toLongLong();

    FolderFixture fixture;
    if (!fixture.folder) {
        std::fprintf(stderr, "could not set up the sync folder\n");
        return 1;
    }
    new SocketApi(FolderMan::instance());
    FolderMan::instance()->setSyncEnabled(false);
    fixture.folder->disconnectFolderWatcher();
    fixture.state->setState(AccountState::Connected);

    // The folder: files on disk in directories of 1000, each known to the journal as synced.
    QStringList paths;
    paths.reserve(fileCount);
    SyncJournalDb &journal = fixture.folder->journalDb();
    if (!journal.beginTransaction())
        return 1;
    for (qint64 i = 0; i < fileCount; ++i) {
        const QString relative = QStringLiteral("d%1/file%2.txt").arg(i / 1000).arg(i);
        if (i % 1000 == 0)
            QDir(fixture.folder->path()).mkpath(QStringLiteral("d%1").arg(i / 1000));
        QFile file(fixture.local(relative));
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        SyncJournalFileRecord record;
        record._path = relative.toUtf8();
        record._type = ItemTypeFile;
        record._etag = "etag";
        record._fileId = QByteArray::number(i).rightJustified(8, '0') + "ocid";
        if (!journal.setFileRecord(record).isValid())
            return 1;
        paths << fixture.local(relative);
    }
    if (!journal.commitTransaction())
        return 1;

    QTemporaryDir runtime;
    const QString socketPath = runtime.filePath(QStringLiteral("holvane/socket"));
    if (!FolderMan::instance()->socketApi()->listen(socketPath))
        return 1;

    // What making the folder left behind (the watcher's reports of 100,000 new files) is not the
    // flood's: it is handled first.
    QElapsedTimer settling;
    settling.start();
    while (!settling.hasExpired(3000))
        app.processEvents(QEventLoop::AllEvents, 50);

    // The GUI thread's hold-ups: the longest gap between two ticks of a 1 ms timer.
    QElapsedTimer sinceTick;
    qint64 longestGapNs = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, &app, [&] {
        longestGapNs = std::max(longestGapNs, sinceTick.nsecsElapsed());
        sinceTick.restart();
    });

    std::atomic<bool> done = false;
    FloodResult result;
    std::thread client([&] {
        result = flood(socketPath, paths, requests, window);
        done = true;
    });
    sinceTick.start();
    ticker.start();
    while (!done)
        app.processEvents(QEventLoop::AllEvents, 50);
    ticker.stop();
    client.join();

    if (result.answered < requests) {
        std::fprintf(stderr, "only %lld of %lld requests were answered\n", static_cast<long long>(result.answered),
                     static_cast<long long>(requests));
        return 1;
    }
    const double seconds = static_cast<double>(result.elapsedNs) / 1e9;
    std::printf("files in the folder:             %lld\n", static_cast<long long>(fileCount));
    std::printf("status requests answered:        %lld in %.2f s\n", static_cast<long long>(result.answered), seconds);
    std::printf("status requests per second:      %.0f\n", static_cast<double>(result.answered) / seconds);
    std::printf("GUI thread's longest hold-up:    %.1f ms (goal: under 16 ms)\n", static_cast<double>(longestGapNs) / 1e6);
    return 0;
}
