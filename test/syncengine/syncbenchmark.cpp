// syncbenchmark: measures the sync engine against the standalone test server on loopback (with
// --apache, the transfers against Apache mod_dav started on loopback), beside curl moving the same
// data over reused connections in the same run.
//
//   syncbenchmark [--files 2000] [--folders 20] [--file-size 4096] [--big-mib 200] [--fakeserver PATH]
//                 [--apache] [--downloads-only] [--idle-files 20000] [--idle-folders 200] [--local-files 100000]
//                 [--local-folders 1000] [--only transfers,idle,local]
//                 [--server-arg=ARG]... [--runs 1] [--transfer-managers N]
//
// Prints files/s and MB/s for small files and for one big file, up and down, each beside curl's
// and the share of curl's rate it has to reach (small files: all of it; the big file: 0.9); with
// --runs N the comparison is made N times on fresh data and closes with the medians, since a
// shared machine makes single figures vary widely; the client and curl take turns at going first
// (the first meets a freshly started server, the second one warmed by the first). The CPU time the server spent on each side
// shows how far its own work bounds a figure. Each run of the client says where its time went, per
// item: its stages (discovery, reconcile, propagation), the GUI thread's CPU time and the journal's
// share of it. Also whether a second run after the uploads
// downloads anything (it must not), and the peak memory of this process (the engine runs inside
// it; e.g. --files 20000 --big-mib 0 for the memory goal), with after each run of the client the
// peak so far, what is resident, and how much of the heap is in use and how much freed memory the
// allocator keeps (in one arena per thread that allocates, up to a limit). TMPDIR=/dev/shm keeps
// the disk out of the figures (both sides write there). Then a second start with everything synced and nothing
// changed: the requests the server logged and the time from the start to the end of the run,
// beside curl listing the same folder once. Then a local discovery of many files with a warm
// cache: its time beside find(1) examining the same files, and how long the GUI thread was held
// up meanwhile (the lateness of a timer ticking on it). Not a test: the numbers depend on the machine.

#include "csync/excludedfiles.h"
#include "csync/syncjournaldb.h"
#include "libsync/account.h"
#include "libsync/capabilities.h"
#include "libsync/checksums.h"
#include "libsync/curltransfers.h"
#include "libsync/creds/httpcredentials.h"
#include "libsync/syncengine.h"
#include "libsync/syncoptions.h"
#include "libsync/uploaddevice.h"

#include "apachedav.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <malloc.h>
#include <algorithm>
#include <functional>
#include <memory>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

using namespace Vyn;

namespace {
/// Wall time of the SQLite statements run on the GUI thread (the journal's work there), in ns.
std::atomic<qint64> guiThreadSqliteNs{0};
Qt::HANDLE guiThread = nullptr;
} // namespace

/**
 * Counts the time of each SQLite statement that runs on the GUI thread, around SQLite's own
 * sqlite3_step() (the program's definition takes the place of the library's for the journal's
 * calls): the journal's share of the GUI thread, including its commits.
 */
extern "C" int sqlite3_step(sqlite3_stmt *statement)
{
    using Step = int (*)(sqlite3_stmt *);
    static const auto libraryStep = reinterpret_cast<Step>(::dlsym(RTLD_NEXT, "sqlite3_step"));
    if (QThread::currentThreadId() != guiThread)
        return libraryStep(statement);
    timespec before{};
    timespec after{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    const int result = libraryStep(statement);
    clock_gettime(CLOCK_MONOTONIC, &after);
    guiThreadSqliteNs += qint64(after.tv_sec - before.tv_sec) * 1000000000 + (after.tv_nsec - before.tv_nsec);
    return result;
}

namespace {

const QString benchUser = QStringLiteral("bench");
const QString benchPassword = QStringLiteral("bench-pass");
/// How long the local discovery's measurement goes on after the run, for what it left to the event loop.
constexpr int afterRunMs = 3000;

void print(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

/// Starts the peak memory over (Linux resets VmHWM when 5 is written to clear_refs): each
/// round's figure is then the client's own, not what an earlier round's measurements of the
/// network layers alone held.
void resetPeakMemory()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

/// A figure in KiB of /proc/self/status, e.g. "VmHWM" (the peak) or "VmRSS" (resident now); -1 when unknown.
qint64 memoryStatusKiB(QByteArrayView field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const auto lines = status.readAll().split('\n');
    for (const auto &line : lines) {
        if (line.startsWith(field) && line.mid(field.size()).startsWith(':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

/// What the allocator holds now, e.g. "heap 22.1 MiB in use, 15.3 MiB freed but kept, in 5 arenas":
/// freed memory that an arena keeps still counts as resident.
QString heapSummary()
{
    char *text = nullptr;
    size_t length = 0;
    FILE *stream = open_memstream(&text, &length);
    if (!stream)
        return QStringLiteral("heap unknown");
    malloc_info(0, stream);
    std::fclose(stream);
    const QByteArray info(text, qsizetype(length));
    std::free(text);
    const struct mallinfo2 totals = mallinfo2();
    const double mib = 1024.0 * 1024.0;
    return QStringLiteral("heap %1 MiB in use, %2 MiB freed but kept, in %3 arenas")
        .arg(double(totals.uordblks + totals.hblkhd) / mib, 0, 'f', 1)
        .arg(double(totals.fordblks) / mib, 0, 'f', 1)
        .arg(info.count("<heap nr="));
}

void writeFile(const QString &path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("Cannot write %s", qPrintable(path));
    QByteArray chunk(qMin<qint64>(size, 1 << 20), Qt::Uninitialized);
    for (qint64 written = 0; written < size; written += chunk.size()) {
        for (auto &c : chunk)
            c = char(QRandomGenerator::global()->bounded(256));
        file.write(chunk.constData(), qMin<qint64>(chunk.size(), size - written));
    }
    // Data a user puts into the folder is at least SyncEngine::minimumFileAgeForUpload old when
    // the folder's run starts; data written a moment before its upload would get an extra read
    // for a checksum of its own (an edit within the same clock tick must not go unseen).
    file.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
}

/// CPU time so far of this process (RUSAGE_SELF: all its threads) or of the child processes it
/// waited for (RUSAGE_CHILDREN: curl).
double cpuSeconds(int who = RUSAGE_SELF)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

/// CPU time of the calling thread so far.
double threadCpuSeconds()
{
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return double(time.tv_sec) + double(time.tv_nsec) / 1e9;
}

/// CPU seconds of the process or thread whose /proc "stat" file is @p statPath; -1 when unknown.
double procStatCpuSeconds(const QString &statPath)
{
    QFile file(statPath);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = file.readAll();
    // The fields after the command name, which is in parentheses and may hold blanks.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) / double(::sysconf(_SC_CLK_TCK));
}

/// CPU seconds so far of each thread of this process that libcurl transfers run on, by thread id.
QHash<QString, double> transferThreadCpuSeconds()
{
    QHash<QString, double> seconds;
    const QString tasks = QStringLiteral("/proc/self/task/");
    const auto ids = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &id : ids) {
        QFile comm(tasks + id + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "curltransfers")
            seconds.insert(id, procStatCpuSeconds(tasks + id + QStringLiteral("/stat")));
    }
    return seconds;
}

/// The CPU time the transfer threads spent since @p before was taken.
double transferThreadCpuSince(const QHash<QString, double> &before)
{
    const QHash<QString, double> now = transferThreadCpuSeconds();
    double spent = 0;
    for (auto it = now.cbegin(); it != now.cend(); ++it)
        spent += it.value() - before.value(it.key(), 0);
    return spent;
}

struct Measure
{
    QString what;
    qint64 files = 0;
    qint64 bytes = 0;
    qint64 ms = 1;
    double serverCpu = -1; ///< seconds of CPU the server spent meanwhile; -1 when not measured
    double ownCpu = -1; ///< seconds of CPU the side measured spent (the client or curl); -1 when not measured
    [[nodiscard]] double filesPerSecond() const { return files * 1000.0 / qMax<qint64>(ms, 1); }
    [[nodiscard]] double megabytesPerSecond() const { return bytes / 1e6 * 1000.0 / qMax<qint64>(ms, 1); }
};

/// One sync of @p localPath with the server folder @p remotePath, with a journal of its own; the
/// files it downloaded go to @p downloaded.
qint64 timedSync(const AccountPtr &account, const QString &localPath, const QString &remotePath, bool *ok,
                 int *downloaded = nullptr)
{
    SyncJournalDb journal(localPath + QStringLiteral("/.sync_bench.db"));
    SyncOptions options;
    SyncEngine engine(account, localPath + QLatin1Char('/'), options, remotePath, &journal);
    int errors = 0;
    int down = 0;
    QObject::connect(&engine, &SyncEngine::itemCompleted, &engine, [&errors, &down](const SyncFileItemPtr &item) {
        if (item->_direction == SyncFileItem::Down && !item->isDirectory())
            ++down;
        if (item->hasErrorStatus()) {
            ++errors;
            print(QStringLiteral("  error: %1: %2").arg(item->_file, item->_errorString));
        }
    });
    QObject::connect(&engine, &SyncEngine::syncError, &engine,
                     [](const QString &message) { print(QStringLiteral("  sync error: %1").arg(message)); });
    QEventLoop loop;
    bool success = false;
    QObject::connect(&engine, &SyncEngine::finished, &loop, [&](bool result) {
        success = result;
        loop.quit();
    });
    QElapsedTimer timer;
    // The stages of the run, by the progress it reports: the discovery ends where the reconcile
    // begins (downloads of new server files may already run), the propagation takes the rest.
    qint64 reconcileAt = -1;
    qint64 propagationAt = -1;
    int items = 0;
    QObject::connect(&engine, &SyncEngine::transmissionProgress, &engine, [&](const ProgressInfo &progress) {
        if (reconcileAt < 0 && progress.status() == ProgressInfo::Reconcile)
            reconcileAt = timer.elapsed();
        if (propagationAt < 0 && progress.status() == ProgressInfo::Propagation)
            propagationAt = timer.elapsed();
    });
    QObject::connect(&engine, &SyncEngine::itemCompleted, &engine, [&items] { ++items; });
    timer.start();
    const double cpuBefore = cpuSeconds();
    const double guiCpuBefore = threadCpuSeconds();
    const qint64 journalNsBefore = guiThreadSqliteNs.load();
    const QHash<QString, double> transferCpuBefore = transferThreadCpuSeconds();
    QMetaObject::invokeMethod(&engine, &SyncEngine::startSync, Qt::QueuedConnection);
    loop.exec();
    const qint64 ms = timer.elapsed();
    const double guiCpu = threadCpuSeconds() - guiCpuBefore;
    const double journalSeconds = double(guiThreadSqliteNs.load() - journalNsBefore) / 1e9;
    print(QStringLiteral("  %1: %2 ms, %3 s of CPU in this process, %4 s of it on the GUI thread, %5 s on the transfer thread")
              .arg(remotePath)
              .arg(ms)
              .arg(cpuSeconds() - cpuBefore, 0, 'f', 2)
              .arg(guiCpu, 0, 'f', 2)
              .arg(transferThreadCpuSince(transferCpuBefore), 0, 'f', 2));
    if (items > 0) {
        const double perItem = 1000.0 / items; // ms over the run -> microseconds per item
        const qint64 discovery = reconcileAt >= 0 ? reconcileAt : ms;
        const qint64 reconcile = propagationAt > discovery ? propagationAt - discovery : 0;
        print(QStringLiteral("  per item (%1): %2 us; discovery %3 us, reconcile %4 us, propagation %5 us;"
                             " GUI thread busy %6 us, %7 us of it in the journal (SQLite)")
                  .arg(items)
                  .arg(double(ms) * perItem, 0, 'f', 0)
                  .arg(double(discovery) * perItem, 0, 'f', 0)
                  .arg(double(reconcile) * perItem, 0, 'f', 0)
                  .arg(double(ms - discovery - reconcile) * perItem, 0, 'f', 0)
                  .arg(guiCpu * 1000.0 * perItem, 0, 'f', 0)
                  .arg(journalSeconds * 1000.0 * perItem, 0, 'f', 0));
    }
    print(QStringLiteral("  memory after it: peak so far %1 MiB, resident %2 MiB; %3")
              .arg(memoryStatusKiB("VmHWM") / 1024.0, 0, 'f', 1)
              .arg(memoryStatusKiB("VmRSS") / 1024.0, 0, 'f', 1)
              .arg(heapSummary()));
    *ok = success && errors == 0;
    if (downloaded)
        *downloaded = down;
    return ms;
}

/**
 * GETs @p paths, each sent by @p send, @p inFlight at a time, reading and dropping the bodies as
 * they come; the time it took. @p ok turns false when one failed.
 */
qint64 timedGets(const QStringList &paths, int inFlight, const std::function<QNetworkReply *(const QString &)> &send, bool *ok)
{
    QEventLoop loop;
    qsizetype next = 0;
    qsizetype finished = 0;
    *ok = true;
    std::function<void()> startOne = [&] {
        if (next >= paths.size())
            return;
        QNetworkReply *reply = send(paths.at(next++));
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply] { reply->readAll(); });
        QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply] {
            reply->readAll();
            *ok = *ok && reply->error() == QNetworkReply::NoError;
            reply->deleteLater();
            if (++finished == paths.size())
                loop.quit();
            else
                startOne();
        });
    };
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < inFlight; ++i)
        startOne();
    if (!paths.isEmpty())
        loop.exec();
    return timer.elapsed();
}

/**
 * The same small downloads through the account's network access managers for transfers alone,
 * @p inFlight at a time, the data dropped: what the Qt network layer allows before the engine
 * does any work.
 */
qint64 timedPlainGets(const AccountPtr &account, const QString &davBase, const QStringList &paths, int inFlight)
{
    // Through Qt's layer, which the account would otherwise leave to libcurl.
    qputenv("VYN_QT_TRANSFERS", "1");
    bool ok = false;
    const qint64 ms = timedGets(
        paths, inFlight, [&](const QString &path) { return account->sendTransferRequest("GET", QUrl(davBase + path), QNetworkRequest()); }, &ok);
    qunsetenv("VYN_QT_TRANSFERS");
    return ms;
}

/// GETs @p paths through the libcurl transfer path alone, @p inFlight at a time, reading and
/// dropping the bodies; the time it took.
qint64 timedCurlPathGets(const QString &davBase, const QStringList &paths, int inFlight, bool *ok)
{
    CurlTransfers transfers;
    const QByteArray authorization = "Basic " + (benchUser + QLatin1Char(':') + benchPassword).toUtf8().toBase64();
    return timedGets(
        paths, inFlight,
        [&](const QString &path) {
            QNetworkRequest request(QUrl(davBase + path));
            request.setRawHeader("Authorization", authorization);
            return transfers.send("GET", request);
        },
        ok);
}

/// PUTs the file @p localPath to @p url through the libcurl transfer path alone, read as the
/// engine reads an upload (without a limit); the time it took.
qint64 timedCurlPathPut(const QString &localPath, const QUrl &url, bool *ok)
{
    CurlTransfers transfers;
    UploadDevice file(localPath, 0, QFileInfo(localPath).size(), nullptr);
    *ok = file.open(QIODevice::ReadOnly);
    if (!*ok)
        return 1;
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Basic " + (benchUser + QLatin1Char(':') + benchPassword).toUtf8().toBase64());
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    std::unique_ptr<QNetworkReply> reply(transfers.send("PUT", request, &file));
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    *ok = reply->error() == QNetworkReply::NoError;
    return timer.elapsed();
}

/// Runs curl with @p arguments; the time it took.
qint64 timedCurl(const QStringList &arguments, bool *ok)
{
    QProcess curl;
    curl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    curl.start(QStringLiteral("curl"), arguments);
    curl.waitForFinished(-1);
    const qint64 ms = timer.elapsed();
    *ok = curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0;
    return ms;
}

/**
 * curl sending the file @p localPath with the client's protocol for a big file: MKCOL of a
 * transfer folder in the upload area, the chunks of @p chunkSize bytes, @p parallel at a time,
 * then the MOVE of its ".file" onto @p destination; the time these took (three curl runs). The chunks are cut
 * into files of their own beforehand (not timed), since curl sends only whole files.
 */
qint64 timedCurlChunked(const QString &localPath, const QString &chunkFolder, const QUrl &baseUrl, const QString &destination,
                        qint64 chunkSize, int parallel, const QStringList &common, bool *ok)
{
    *ok = false;
    QFile source(localPath);
    if (!source.open(QIODevice::ReadOnly) || !QDir().mkpath(chunkFolder))
        return 1;
    const QString upload = baseUrl.toString(QUrl::StripTrailingSlash) + QStringLiteral("/remote.php/dav/uploads/") + benchUser
        + QStringLiteral("/curl-chunked");
    const QString listPath = chunkFolder + QStringLiteral("/chunks.txt");
    QFile list(listPath);
    if (!list.open(QIODevice::WriteOnly))
        return 1;
    QTextStream listStream(&list);
    for (int number = 1; !source.atEnd(); ++number) {
        const QString name = QStringLiteral("%1").arg(number, 5, 10, QLatin1Char('0'));
        QFile chunk(chunkFolder + QLatin1Char('/') + name);
        if (!chunk.open(QIODevice::WriteOnly))
            return 1;
        for (qint64 left = chunkSize; left > 0 && !source.atEnd();) {
            const QByteArray piece = source.read(qMin<qint64>(left, 1 << 20));
            chunk.write(piece);
            left -= piece.size();
        }
        listStream << "url = \"" << upload << '/' << name << "\"\nupload-file = \"" << chunk.fileName() << "\"\n";
    }
    listStream.flush();
    list.close();
    const QString destinationHeader = QStringLiteral("Destination: ") + destination;
    bool step = false;
    qint64 ms = timedCurl(common + QStringList{QStringLiteral("-X"), QStringLiteral("MKCOL"), QStringLiteral("-H"), destinationHeader, upload}, &step);
    *ok = step;
    ms += timedCurl(common + QStringList{QStringLiteral("--parallel"), QStringLiteral("--parallel-max"), QString::number(parallel),
                                         QStringLiteral("-K"), listPath},
                    &step);
    *ok = *ok && step;
    ms += timedCurl(common + QStringList{QStringLiteral("-X"), QStringLiteral("MOVE"), QStringLiteral("-H"), destinationHeader,
                                         QStringLiteral("-H"), QStringLiteral("OC-Total-Length: %1").arg(source.size()),
                                         QStringLiteral("-o"), QStringLiteral("/dev/null"), upload + QStringLiteral("/.file")},
                    &step);
    *ok = *ok && step;
    return ms;
}

QString verdict(double client, double reference, double needed)
{
    if (reference <= 0)
        return QStringLiteral("n/a");
    const double ratio = client / reference;
    return QStringLiteral("%1 of curl (%2 %3)")
        .arg(ratio, 0, 'f', 2)
        .arg(ratio >= needed ? QStringLiteral("meets") : QStringLiteral("FALLS SHORT of"))
        .arg(needed, 0, 'f', 1);
}

/// A fakeserver process serving @p root; empty URL when it did not start.
struct ServerProcess
{
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QUrl baseUrl;
    qint64 loggedRequests = 0; ///< request lines the server printed so far (without --quiet)

    bool start(const QString &program, const QString &root, bool quiet, const QStringList &extraArguments = {})
    {
        process->setProcessChannelMode(QProcess::SeparateChannels);
        QStringList arguments{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--user"), benchUser,
                              QStringLiteral("--password"), benchPassword, QStringLiteral("--root"), root};
        if (quiet)
            arguments << QStringLiteral("--quiet");
        process->start(program, arguments + extraArguments);
        if (!process->waitForStarted())
            return false;
        while (baseUrl.isEmpty() && process->waitForReadyRead(10000)) {
            while (process->canReadLine()) {
                const QString line = QString::fromUtf8(process->readLine()).trimmed();
                const auto match = QRegularExpression(QStringLiteral("^Listening on (\\S+)")).match(line);
                if (match.hasMatch()) {
                    QString url = match.captured(1);
                    while (url.endsWith(QLatin1Char('/')))
                        url.chop(1);
                    baseUrl = QUrl(url);
                }
            }
        }
        return !baseUrl.isEmpty();
    }

    /// Reads what the server printed since the last call; the number of requests among it.
    qint64 drainRequests()
    {
        qint64 count = 0;
        const auto readLines = [&] {
            while (process->canReadLine()) {
                const QByteArray line = process->readLine();
                if (QRegularExpression(QStringLiteral("^[A-Z]+ /")).match(QString::fromUtf8(line)).hasMatch())
                    ++count;
            }
        };
        readLines();
        // The server prints each request as it comes; let what is in the pipe arrive.
        while (process->waitForReadyRead(300))
            readLines();
        loggedRequests += count;
        return count;
    }

    void stop()
    {
        process->terminate();
        process->waitForFinished(5000);
    }
};

/// The longest time a timer on the GUI thread had to wait beyond its interval while it ran.
class GuiLatenessProbe
{
public:
    GuiLatenessProbe()
    {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(5);
        QObject::connect(&_timer, &QTimer::timeout, &_timer, [this] {
            const qint64 now = _clock.nsecsElapsed();
            _maxLatenessNs = qMax(_maxLatenessNs, now - _lastTickNs - qint64(_timer.interval()) * 1000000);
            _lastTickNs = now;
        });
    }
    void start()
    {
        _maxLatenessNs = 0;
        _clock.start();
        _lastTickNs = 0;
        _timer.start();
    }
    /// The worst lateness so far, in milliseconds.
    [[nodiscard]] double maxLatenessMs() const
    {
        // The time since the last tick counts too: the thread may be held right now.
        const qint64 pending = _clock.nsecsElapsed() - _lastTickNs - qint64(_timer.interval()) * 1000000;
        return double(qMax(_maxLatenessNs, pending)) / 1e6;
    }
    void stop() { _timer.stop(); }

private:
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _lastTickNs = 0;
    qint64 _maxLatenessNs = 0;
};

/// Small files with a content of their own each, in @p folders folders below @p root.
void writeSmallTree(const QString &root, int files, int folders)
{
    for (int i = 0; i < files; ++i) {
        const QString path = root + QStringLiteral("/folder%1/file%2.txt").arg(i % folders).arg(i);
        if (i < folders)
            QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::number(i).repeated(16)) < 0)
            qFatal("Cannot write %s", qPrintable(path));
    }
}

/// Runs find(1) examining every entry below @p root (as discovery does): the time it took.
qint64 timedFind(const QString &root)
{
    QProcess find;
    find.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    find.start(QStringLiteral("find"), {root, QStringLiteral("-printf"), QStringLiteral("%s %T@ %i\\n")});
    find.waitForFinished(-1);
    return timer.elapsed();
}

/**
 * A second start with everything synced: a fresh journal object and engine on the journal of an
 * earlier run, as after a restart of the program. Nothing changed since.
 */
void benchmarkIdleStart(const QString &serverProgram, const QString &work, int fileCount, int folderCount)
{
    print(QString());
    print(QStringLiteral("Second start with %1 synced files in %2 folders, nothing changed").arg(fileCount).arg(folderCount));
    const QString serverRoot = work + QStringLiteral("/idle-server");
    const QString local = work + QStringLiteral("/idle-local");
    writeSmallTree(serverRoot + QStringLiteral("/idle"), fileCount, folderCount);
    QDir().mkpath(local);

    ServerProcess server;
    if (!server.start(serverProgram, serverRoot, false)) {
        print(QStringLiteral("  cannot start %1").arg(serverProgram));
        return;
    }
    auto account = Account::create();
    account->setUrl(server.baseUrl);
    account->setDavUser(benchUser);
    account->setCredentials(new HttpCredentials(benchUser, benchPassword));

    bool ok = false;
    print(QStringLiteral("  first run (downloads everything):"));
    malloc_trim(0);
    resetPeakMemory();
    timedSync(account, local, QStringLiteral("/idle"), &ok);
    if (!ok) {
        print(QStringLiteral("  the first run failed; no figures"));
        server.stop();
        return;
    }
    const double peakMiB = memoryStatusKiB("VmHWM") / 1024.0;
    print(QStringLiteral("  peak memory of the client while the first run synced %1 files: %2 MiB (%3 80 MiB)")
              .arg(fileCount)
              .arg(peakMiB, 0, 'f', 1)
              .arg(peakMiB < 80 ? QStringLiteral("under") : QStringLiteral("OVER")));
    server.drainRequests();

    GuiLatenessProbe probe;
    probe.start();
    print(QStringLiteral("  second start:"));
    const qint64 ms = timedSync(account, local, QStringLiteral("/idle"), &ok);
    const double blocked = probe.maxLatenessMs();
    probe.stop();
    const qint64 requests = server.drainRequests();

    const QString davBase = server.baseUrl.toString() + QStringLiteral("/remote.php/dav/files/") + benchUser;
    bool curlOk = false;
    const qint64 curlMs = timedCurl({QStringLiteral("-sS"), QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                     QStringLiteral("-u"), benchUser + QLatin1Char(':') + benchPassword,
                                     QStringLiteral("-X"), QStringLiteral("PROPFIND"), QStringLiteral("-H"),
                                     QStringLiteral("Depth: 1"), davBase + QStringLiteral("/idle/")},
                                    &curlOk);
    server.drainRequests();
    server.stop();

    print(QStringLiteral("  requests: %1 (%2 at most 5); time from start to end of the run: %3 ms (%4 1000 ms)")
              .arg(requests)
              .arg(requests <= 5 ? QStringLiteral("meets") : QStringLiteral("FALLS SHORT of"))
              .arg(ms)
              .arg(ms < 1000 ? QStringLiteral("meets") : QStringLiteral("FALLS SHORT of")));
    print(QStringLiteral("  curl listing the folder once (PROPFIND, depth 1): %1 ms%2")
              .arg(curlMs)
              .arg(curlOk ? QString() : QStringLiteral(" (failed)")));
    print(QStringLiteral("  longest hold-up of the GUI thread during the run: %1 ms").arg(blocked, 0, 'f', 1));
    if (!ok)
        print(QStringLiteral("  the second run failed; the figures are not meaningful"));
}

/**
 * A local discovery of many files with a warm cache, the journal knowing them all (as after a
 * sync). The server folder is empty, so the run would remove everything on the server: it asks
 * first, and is told to keep the files, which ends it without changes.
 */
void benchmarkLocalDiscovery(const QString &serverProgram, const QString &work, int fileCount, int folderCount)
{
    print(QString());
    print(QStringLiteral("Local discovery of %1 files in %2 folders, warm cache").arg(fileCount).arg(folderCount));
    const QString serverRoot = work + QStringLiteral("/local-server");
    const QString local = work + QStringLiteral("/local-files");
    QDir().mkpath(serverRoot + QStringLiteral("/local"));
    writeSmallTree(local, fileCount, folderCount);

    const QString journalPath = local + QStringLiteral("/.sync_bench.db");
    {
        SyncJournalDb journal(journalPath);
        if (!journal.beginTransaction())
            qFatal("Cannot write the journal");
        QDirIterator it(local, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            const QFileInfo info = it.fileInfo();
            const QString relative = QDir(local).relativeFilePath(it.filePath());
            if (relative.startsWith(QLatin1String(".sync_")))
                continue;
            SyncJournalFileRecord record;
            record._path = relative.toUtf8();
            record._type = info.isDir() ? ItemTypeDirectory : ItemTypeFile;
            record._fileSize = info.isDir() ? 0 : info.size();
            record._modtime = info.lastModified().toSecsSinceEpoch();
            record._etag = "e";
            if (!journal.setFileRecord(record))
                qFatal("Cannot write the journal");
        }
        if (!journal.commitTransaction())
            qFatal("Cannot write the journal");
    }

    ServerProcess server;
    if (!server.start(serverProgram, serverRoot, true)) {
        print(QStringLiteral("  cannot start %1").arg(serverProgram));
        return;
    }
    auto account = Account::create();
    account->setUrl(server.baseUrl);
    account->setDavUser(benchUser);
    account->setCredentials(new HttpCredentials(benchUser, benchPassword));

    // Warm the cache, then time find(1) for the same work.
    timedFind(local);
    const qint64 findMs = timedFind(local);

    SyncJournalDb journal(journalPath);
    SyncEngine engine(account, local + QLatin1Char('/'), SyncOptions(), QStringLiteral("/local"), &journal);
    QElapsedTimer timer;
    qint64 discoveredMs = -1;
    double blockedDuringDiscovery = -1;
    GuiLatenessProbe probe;
    QObject::connect(&engine, &SyncEngine::transmissionProgress, &engine, [&](const ProgressInfo &progress) {
        if (discoveredMs < 0 && progress.status() == ProgressInfo::Reconcile) {
            discoveredMs = timer.elapsed();
            blockedDuringDiscovery = probe.maxLatenessMs();
        }
    });
    QObject::connect(&engine, &SyncEngine::aboutToRemoveAllFiles, &engine,
                     [](SyncFileItem::Direction, const std::function<void(bool)> &keep) { keep(true); });
    QEventLoop loop;
    QObject::connect(&engine, &SyncEngine::finished, &loop, &QEventLoop::quit);
    probe.start();
    timer.start();
    QMetaObject::invokeMethod(&engine, "startSync", Qt::QueuedConnection);
    loop.exec();
    const qint64 runMs = timer.elapsed();
    const double blockedDuringRun = probe.maxLatenessMs();
    // What the run leaves to the event loop (announcements of file states, clean-up) counts too.
    QEventLoop after;
    QTimer::singleShot(afterRunMs, &after, &QEventLoop::quit);
    after.exec();
    const double blockedAfterRun = probe.maxLatenessMs();
    probe.stop();
    server.stop();

    print(QStringLiteral("  discovery (both sides) done after %1 ms (%2 2000 ms); find(1) examining the same files: %3 ms")
              .arg(discoveredMs)
              .arg(discoveredMs >= 0 && discoveredMs < 2000 ? QStringLiteral("meets") : QStringLiteral("FALLS SHORT of"))
              .arg(findMs));
    print(QStringLiteral("  longest hold-up of the GUI thread during the discovery: %1 ms (%2 50 ms)")
              .arg(blockedDuringDiscovery, 0, 'f', 1)
              .arg(blockedDuringDiscovery >= 0 && blockedDuringDiscovery <= 50 ? QStringLiteral("meets")
                                                                                : QStringLiteral("FALLS SHORT of")));
    print(QStringLiteral("  the whole run (journal read, discovery, matching %1 paths): %2 ms, GUI thread held up at most %3 ms")
              .arg(fileCount + folderCount)
              .arg(runMs)
              .arg(blockedDuringRun, 0, 'f', 1));
    print(QStringLiteral("  the run and the %1 ms after it: GUI thread held up at most %2 ms (%3 100 ms)")
              .arg(afterRunMs)
              .arg(blockedAfterRun, 0, 'f', 1)
              .arg(blockedAfterRun <= 100 ? QStringLiteral("meets") : QStringLiteral("FALLS SHORT of")));
}

/// What the transfer comparison measures, as given on the command line.
struct TransferSettings
{
    QString serverProgram;
    QStringList serverArguments;
    int fileCount = 0;
    int folderCount = 0;
    qint64 fileSize = 0;
    qint64 bigSize = 0;
    bool downloadsOnly = false;
    bool apache = false; ///< against Apache mod_dav in place of the test server
    int transferManagers = 0; ///< network access managers transfers spread over; 0: the account's default
    /// curl goes first in this round. The first side meets a server that has just started, and
    /// whoever comes second one that has served the other's requests: the rounds take turns.
    bool curlFirst = false;
};

/// One comparison of the client with curl, on fresh data and a fresh server.
struct TransferRound
{
    QList<Measure> client;
    QList<Measure> reference; ///< curl's, in the same order
    Measure plain; ///< small downloads through the Qt network layer alone
    Measure curlPath; ///< the same through the libcurl transfer path alone
    Measure curlPathBig; ///< the big file down through the libcurl transfer path alone
    Measure curlPathBigUp; ///< the big file up through the libcurl transfer path alone
    Measure curlChunked; ///< curl sending the big file in the client's chunks
    qint64 peakKiB = -1;
    qint64 startKiB = -1; ///< resident when the round began: what earlier rounds left
    int downloadedAgain = -1; ///< files a second run after the uploads downloaded; -1 when not measured
    bool ok = false;
};

/// What each transfer has to reach, as a share of curl's rate: small files count in files per second.
double neededShareOfCurl(const Measure &measure)
{
    return measure.files > 1 ? 1.0 : 0.9;
}

double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype middle = values.size() / 2;
    return values.size() % 2 ? values.at(middle) : (values.at(middle - 1) + values.at(middle)) / 2;
}

TransferRound benchmarkTransfers(const TransferSettings &settings)
{
    const int fileCount = settings.fileCount;
    const int folderCount = settings.folderCount;
    const qint64 fileSize = settings.fileSize;
    const qint64 bigSize = settings.bigSize;
    const bool downloadsOnly = settings.downloadsOnly;
    TransferRound round;

    QTemporaryDir work;
    // The test server serving a real directory, or Apache mod_dav serving one of its own.
    ServerProcess server;
    ApacheDav apache;
    QString serverRoot;
    QUrl baseUrl;
    qint64 serverPid = 0;
    if (settings.apache) {
        if (!apache.start(benchUser, benchPassword)) {
            print(QStringLiteral("Cannot start Apache: %1").arg(apache.errorString()));
            return round;
        }
        serverRoot = apache.folder();
        baseUrl = apache.baseUrl();
        serverPid = apache.processId();
    } else {
        serverRoot = work.filePath(QStringLiteral("server"));
        QDir().mkpath(serverRoot);
        if (!server.start(settings.serverProgram, serverRoot, true, settings.serverArguments)) {
            print(QStringLiteral("Cannot start %1").arg(settings.serverProgram));
            return round;
        }
        baseUrl = server.baseUrl;
        serverPid = server.process->processId();
    }
    const QString davBase = baseUrl.toString(QUrl::StripTrailingSlash) + QStringLiteral("/remote.php/dav/files/")
        + benchUser + QLatin1Char('/');
    print(QStringLiteral("Server: %1").arg(davBase));

    auto account = Account::create();
    account->setUrl(baseUrl);
    account->setDavUser(benchUser);
    account->setCredentials(new HttpCredentials(benchUser, benchPassword));
    if (settings.transferManagers > 0)
        account->setTransferAccessManagerCount(settings.transferManagers);
    print(QStringLiteral("Network access managers for transfers: %1").arg(account->transferAccessManagerCount()));
    // What the server announces (chunked uploads, their size and number, checksums), as the
    // connection check hands it to the account.
    {
        QEventLoop loop;
        QNetworkReply *reply = account->sendRawRequest(
            "GET", QUrl(baseUrl.toString() + QStringLiteral("/ocs/v2.php/cloud/capabilities?format=json")), QNetworkRequest());
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const QVariantMap capabilities = QJsonDocument::fromJson(reply->readAll())
                                             .object()
                                             .value(QStringLiteral("ocs"))
                                             .toObject()
                                             .value(QStringLiteral("data"))
                                             .toObject()
                                             .value(QStringLiteral("capabilities"))
                                             .toObject()
                                             .toVariantMap();
        reply->deleteLater();
        account->setCapabilities(capabilities);
        print(QStringLiteral("Chunked uploads: %1; checksums: %2")
                  .arg(account->capabilities().chunkingNg() ? QStringLiteral("yes") : QStringLiteral("no"),
                       QString::fromUtf8(Checksums::uploadType(account->capabilities()))));
    }

    // The data.
    const QString smallUp = work.filePath(QStringLiteral("small-up"));
    const QString bigUp = work.filePath(QStringLiteral("big-up"));
    QStringList smallFiles;
    for (int i = 0; i < fileCount; ++i) {
        const QString relative = QStringLiteral("folder%1/file%2.bin").arg(i % folderCount).arg(i);
        smallFiles.append(relative);
        writeFile(smallUp + QLatin1Char('/') + relative, fileSize);
    }
    if (bigSize > 0)
        writeFile(bigUp + QStringLiteral("/big.bin"), bigSize);
    print(QStringLiteral("Data: %1 files of %2 bytes in %3 folders; a big file of %4 MiB")
              .arg(fileCount)
              .arg(fileSize)
              .arg(folderCount)
              .arg(bigSize >> 20));

    QList<Measure> client;
    QList<Measure> reference;
    // The server serves both sides (the test server on one thread): what it spends on each shows
    // how far the server's own work bounds a figure (the client's includes its folder listings).
    const QString serverStat = QStringLiteral("/proc/%1/stat").arg(serverPid);
    // The side's own CPU time too: the client runs in this process, curl in a child of it.
    const auto withServerCpu = [&serverStat](Measure measure, const std::function<qint64()> &run) {
        const double before = procStatCpuSeconds(serverStat);
        const double ownBefore = cpuSeconds() + cpuSeconds(RUSAGE_CHILDREN);
        measure.ms = run();
        measure.ownCpu = cpuSeconds() + cpuSeconds(RUSAGE_CHILDREN) - ownBefore;
        const double after = procStatCpuSeconds(serverStat);
        measure.serverCpu = before >= 0 && after >= 0 ? after - before : -1;
        return measure;
    };
    bool allOk = true;
    bool ok = false;
    const qint64 smallBytes = fileCount * fileSize;

    // The client's folders on the server, and in downloads-only mode the data for both sides,
    // which the server serves from a plain directory; not timed.
    timedCurl({QStringLiteral("-sS"), QStringLiteral("-u"), benchUser + QLatin1Char(':') + benchPassword,
               QStringLiteral("-X"), QStringLiteral("MKCOL"), davBase + QStringLiteral("client-small"),
               QStringLiteral("--next"), QStringLiteral("-sS"), QStringLiteral("-u"),
               benchUser + QLatin1Char(':') + benchPassword, QStringLiteral("-X"), QStringLiteral("MKCOL"),
               davBase + QStringLiteral("client-big")},
              &ok);
    if (downloadsOnly) {
        for (const auto &relative : std::as_const(smallFiles)) {
            for (const QString &top : {QStringLiteral("/client-small/"), QStringLiteral("/curl-small/")}) {
                QDir().mkpath(QFileInfo(serverRoot + top + relative).absolutePath());
                QFile::copy(smallUp + QLatin1Char('/') + relative, serverRoot + top + relative);
            }
        }
        if (bigSize > 0) {
            QFile::copy(bigUp + QStringLiteral("/big.bin"), serverRoot + QStringLiteral("/client-big/big.bin"));
            QFile::copy(bigUp + QStringLiteral("/big.bin"), serverRoot + QStringLiteral("/curl-big.bin"));
        }
        apache.adopt();
        // A server knows the ETags and sizes of its folders before anyone asks (it keeps them as
        // files arrive); this one works them out for files put straight on its disk when it is
        // first asked: that is done here, not in the first side's time.
        timedCurl({QStringLiteral("-sS"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-u"),
                   benchUser + QLatin1Char(':') + benchPassword, QStringLiteral("-X"), QStringLiteral("PROPFIND"),
                   QStringLiteral("-H"), QStringLiteral("Depth: 0"), davBase},
                  &ok);
    }

    // The client: up, then down into empty folders.
    qint64 peakKiB = -1;
    const auto measureClient = [&] {
        // Each round is measured on its own: what the allocator kept of earlier rounds' freed memory
        // goes back to the system first.
        malloc_trim(0);
        resetPeakMemory();
        round.startKiB = memoryStatusKiB("VmRSS");
        if (!downloadsOnly) {
            client.append(withServerCpu({QStringLiteral("small files up"), fileCount, smallBytes},
                                        [&] { return timedSync(account, smallUp, QStringLiteral("/client-small"), &ok); }));
            allOk &= ok;
            // The client's own uploads are on the server now: a second run has nothing to fetch.
            int downloaded = 0;
            print(QStringLiteral("  again, nothing changed:"));
            timedSync(account, smallUp, QStringLiteral("/client-small"), &ok, &downloaded);
            allOk &= ok;
            round.downloadedAgain = downloaded;
        }
        const QString smallDown = work.filePath(QStringLiteral("small-down"));
        QDir().mkpath(smallDown);
        client.append(withServerCpu({QStringLiteral("small files down"), fileCount, smallBytes},
                                    [&] { return timedSync(account, smallDown, QStringLiteral("/client-small"), &ok); }));
        allOk &= ok;
        if (bigSize > 0) {
            if (!downloadsOnly) {
                client.append({QStringLiteral("big file up"), 1, bigSize,
                               timedSync(account, bigUp, QStringLiteral("/client-big"), &ok)});
                allOk &= ok;
            }
            const QString bigDown = work.filePath(QStringLiteral("big-down"));
            QDir().mkpath(bigDown);
            client.append({QStringLiteral("big file down"), 1, bigSize,
                           timedSync(account, bigDown, QStringLiteral("/client-big"), &ok)});
            allOk &= ok;
        }
        peakKiB = memoryStatusKiB("VmHWM");
    };
    // curl over reused connections, the same data.
    const auto measureCurl = [&] {
        const QString credentials = benchUser + QLatin1Char(':') + benchPassword;
        // Folders through the server itself (it keeps its own view of the tree); not timed.
        QStringList mkcol{QStringLiteral("-sS"), QStringLiteral("-u"), credentials, QStringLiteral("-X"),
                          QStringLiteral("MKCOL"), davBase + QStringLiteral("curl-small")};
        for (int i = 0; i < folderCount; ++i)
            mkcol << QStringLiteral("--next") << QStringLiteral("-sS") << QStringLiteral("-u") << credentials
                  << QStringLiteral("-X") << QStringLiteral("MKCOL") << davBase + QStringLiteral("curl-small/folder%1").arg(i);
        if (!downloadsOnly)
            timedCurl(mkcol, &ok);
        const QString upList = work.filePath(QStringLiteral("curl-up.txt"));
        const QString downList = work.filePath(QStringLiteral("curl-down.txt"));
        const QString curlDown = work.filePath(QStringLiteral("curl-down"));
        {
            QFile up(upList);
            QFile down(downList);
            if (!up.open(QIODevice::WriteOnly) || !down.open(QIODevice::WriteOnly))
                return false;
            QTextStream upStream(&up);
            QTextStream downStream(&down);
            for (const auto &relative : std::as_const(smallFiles)) {
                const QString url = QUrl(davBase + QStringLiteral("curl-small/") + relative).toString(QUrl::FullyEncoded);
                upStream << "url = \"" << url << "\"\nupload-file = \"" << smallUp << '/' << relative << "\"\n";
                downStream << "url = \"" << url << "\"\noutput = \"" << curlDown << '/' << relative << "\"\n";
            }
        }
        const QStringList common{QStringLiteral("-sS"), QStringLiteral("--no-progress-meter"), QStringLiteral("-f"), QStringLiteral("-u"), credentials};
        if (!downloadsOnly) {
            reference.append(withServerCpu({QStringLiteral("small files up"), fileCount, smallBytes}, [&] {
                return timedCurl(common + QStringList{QStringLiteral("--parallel"), QStringLiteral("--parallel-max"), QStringLiteral("6"),
                                                      QStringLiteral("-K"), upList},
                                 &ok);
            }));
            allOk &= ok;
        }
        reference.append(withServerCpu({QStringLiteral("small files down"), fileCount, smallBytes}, [&] {
            return timedCurl(common + QStringList{QStringLiteral("--parallel"), QStringLiteral("--parallel-max"), QStringLiteral("6"),
                                                  QStringLiteral("--create-dirs"), QStringLiteral("-K"), downList},
                             &ok);
        }));
        allOk &= ok;
        if (bigSize > 0) {
            const QString url = davBase + QStringLiteral("curl-big.bin");
            if (!downloadsOnly) {
                reference.append({QStringLiteral("big file up"), 1, bigSize,
                                  timedCurl(common + QStringList{QStringLiteral("-T"), bigUp + QStringLiteral("/big.bin"), url},
                                            &ok)});
                allOk &= ok;
                // The same protocol as the client's, in chunks of the engine's initial chunk size all
                // through (the client's grow once the first shows the rate), as many at a time.
                if (account->capabilities().chunkingNg()) {
                    const SyncOptions defaults;
                    round.curlChunked = {QStringLiteral("big file up"), 1, bigSize,
                                         timedCurlChunked(bigUp + QStringLiteral("/big.bin"), work.filePath(QStringLiteral("curl-chunks")),
                                                          baseUrl, davBase + QStringLiteral("curl-chunked-big.bin"),
                                                          defaults.initialChunkSize(), defaults.parallelNetworkJobs(), common, &ok)};
                    allOk &= ok;
                }
            }
            reference.append({QStringLiteral("big file down"), 1, bigSize,
                              timedCurl(common + QStringList{QStringLiteral("-o"), work.filePath(QStringLiteral("curl-big.bin")), url},
                                        &ok)});
            allOk &= ok;
        }
        return true;
    };

    if (settings.curlFirst) {
        if (!measureCurl())
            return round;
        measureClient();
    } else {
        measureClient();
        if (!measureCurl())
            return round;
    }
    // The bound the network layer sets for small downloads, as the engine uses it: six at once,
    // twelve through a single manager (which queues six of them on its six connections).
    QStringList clientSmallPaths;
    for (const auto &relative : std::as_const(smallFiles))
        clientSmallPaths.append(QStringLiteral("client-small/") + relative);
    const Measure plain{QStringLiteral("small files down"), fileCount, smallBytes,
                        timedPlainGets(account, davBase, clientSmallPaths,
                                       account->transferAccessManagerCount() > 1 ? 6 : 12)};
    const Measure curlPath{QStringLiteral("small files down"), fileCount, smallBytes, timedCurlPathGets(davBase, clientSmallPaths, 6, &ok)};
    allOk &= ok;
    Measure curlPathBig{QStringLiteral("big file down"), 1, bigSize, 0};
    Measure curlPathBigUp{QStringLiteral("big file up"), 1, bigSize, 0};
    if (bigSize > 0 && !downloadsOnly) {
        curlPathBigUp.ms = timedCurlPathPut(bigUp + QStringLiteral("/big.bin"), QUrl(davBase + QStringLiteral("curl-path-big.bin")), &ok);
        allOk &= ok;
    }
    if (bigSize > 0) {
        curlPathBig.ms = timedCurlPathGets(davBase, {QStringLiteral("client-big/big.bin")}, 1, &ok);
        allOk &= ok;
    }

    server.stop();
    apache.stop();

    round.client = client;
    round.reference = reference;
    round.plain = plain;
    round.curlPath = curlPath;
    round.curlPathBig = curlPathBig;
    round.curlPathBigUp = curlPathBigUp;
    round.peakKiB = peakKiB;
    round.ok = allOk;
    return round;
}

/// The table of one round: each transfer's rates beside curl's.
void printRound(const TransferRound &round, bool downloadsOnly)
{
    print(QString());
    print(QStringLiteral("%1 %2 %3 %4 %5  %6")
              .arg(QStringLiteral("transfer"), -18)
              .arg(QStringLiteral("client files/s"), 15)
              .arg(QStringLiteral("client MB/s"), 12)
              .arg(QStringLiteral("curl files/s"), 13)
              .arg(QStringLiteral("curl MB/s"), 10)
              .arg(QStringLiteral("result")));
    for (qsizetype i = 0; i < round.client.size() && i < round.reference.size(); ++i) {
        const Measure &c = round.client.at(i);
        const Measure &r = round.reference.at(i);
        const bool small = c.files > 1;
        print(QStringLiteral("%1 %2 %3 %4 %5  %6")
                  .arg(c.what, -18)
                  .arg(c.filesPerSecond(), 15, 'f', 1)
                  .arg(c.megabytesPerSecond(), 12, 'f', 1)
                  .arg(r.filesPerSecond(), 13, 'f', 1)
                  .arg(r.megabytesPerSecond(), 10, 'f', 1)
                  .arg(small ? verdict(c.filesPerSecond(), r.filesPerSecond(), neededShareOfCurl(c))
                             : verdict(c.megabytesPerSecond(), r.megabytesPerSecond(), neededShareOfCurl(c))));
    }
    for (qsizetype i = 0; i < round.client.size() && i < round.reference.size(); ++i) {
        const Measure &c = round.client.at(i);
        const Measure &r = round.reference.at(i);
        if (c.ownCpu >= 0 && r.ownCpu >= 0)
            print(QStringLiteral("CPU time per file for %1: %2 us in the client, %3 us in curl")
                      .arg(c.what)
                      .arg(c.ownCpu * 1e6 / double(qMax<qint64>(c.files, 1)), 0, 'f', 0)
                      .arg(r.ownCpu * 1e6 / double(qMax<qint64>(r.files, 1)), 0, 'f', 0));
        if (c.serverCpu >= 0 && r.serverCpu >= 0)
            print(QStringLiteral("The server's CPU time for %1: %2 s for the client (its folder listings included), %3 s for curl")
                      .arg(c.what)
                      .arg(c.serverCpu, 0, 'f', 2)
                      .arg(r.serverCpu, 0, 'f', 2));
    }
    if (round.peakKiB >= 0 && round.startKiB >= 0)
        print(QStringLiteral("Peak memory of the client in this round: %1 MiB, of which %2 MiB were resident when it began")
                  .arg(round.peakKiB / 1024.0, 0, 'f', 1)
                  .arg(round.startKiB / 1024.0, 0, 'f', 1));
    const qsizetype smallDown = downloadsOnly ? 0 : 1;
    if (smallDown < round.client.size() && smallDown < round.reference.size()) {
        const Measure &curlSmallDown = round.reference.at(smallDown);
        const Measure &clientSmallDown = round.client.at(smallDown);
        // The first sync of a folder that holds many small files may take half as long again as curl.
        const double timeShare = double(clientSmallDown.ms) / double(qMax<qint64>(curlSmallDown.ms, 1));
        print(QStringLiteral("The first sync of the %1 small files took %2 of curl's time (%3 1.5)")
                  .arg(clientSmallDown.files)
                  .arg(timeShare, 0, 'f', 2)
                  .arg(timeShare <= 1.5 ? QStringLiteral("within") : QStringLiteral("BEYOND")));
        print(QStringLiteral("Small downloads through the Qt network layer alone (nothing written): %1 files/s, %2 of curl;"
                             " the client reaches %3 of that")
                  .arg(round.plain.filesPerSecond(), 0, 'f', 1)
                  .arg(round.plain.filesPerSecond() / qMax(curlSmallDown.filesPerSecond(), 1e-9), 0, 'f', 2)
                  .arg(clientSmallDown.filesPerSecond() / qMax(round.plain.filesPerSecond(), 1e-9), 0, 'f', 2));
    }
    if (smallDown < round.reference.size() && round.curlPath.ms > 0)
        print(QStringLiteral("Small downloads through the libcurl transfer path alone (nothing written): %1 files/s, %2 of curl")
                  .arg(round.curlPath.filesPerSecond(), 0, 'f', 1)
                  .arg(round.curlPath.filesPerSecond() / qMax(round.reference.at(smallDown).filesPerSecond(), 1e-9), 0, 'f', 2));
    if (round.curlPathBigUp.ms > 0 && round.reference.size() >= 2)
        print(QStringLiteral("The big file up through the libcurl transfer path alone: %1 MB/s, %2 of curl")
                  .arg(round.curlPathBigUp.megabytesPerSecond(), 0, 'f', 1)
                  .arg(round.curlPathBigUp.megabytesPerSecond() / qMax(round.reference.at(round.reference.size() - 2).megabytesPerSecond(), 1e-9), 0, 'f', 2));
    if (round.curlChunked.files > 0 && round.client.size() >= 3)
        print(QStringLiteral("curl sending the big file in chunks of the initial size (MKCOL, chunk PUTs, MOVE): %1 MB/s, %2 of"
                             " curl's single PUT; the client reaches %3 of it")
                  .arg(round.curlChunked.megabytesPerSecond(), 0, 'f', 1)
                  .arg(round.curlChunked.megabytesPerSecond() / qMax(round.reference.at(round.reference.size() - 2).megabytesPerSecond(), 1e-9), 0, 'f', 2)
                  .arg(round.client.at(round.client.size() - 2).megabytesPerSecond() / qMax(round.curlChunked.megabytesPerSecond(), 1e-9), 0, 'f', 2));
    if (round.curlPathBig.ms > 0 && !round.reference.isEmpty())
        print(QStringLiteral("The big file down through the libcurl transfer path alone (nothing written): %1 MB/s, %2 of curl")
                  .arg(round.curlPathBig.megabytesPerSecond(), 0, 'f', 1)
                  .arg(round.curlPathBig.megabytesPerSecond() / qMax(round.reference.constLast().megabytesPerSecond(), 1e-9), 0, 'f', 2));
    if (round.downloadedAgain >= 0)
        print(QStringLiteral("Files a second run downloaded after the client's own uploads: %1 (%2)")
                  .arg(round.downloadedAgain)
                  .arg(round.downloadedAgain == 0 ? QStringLiteral("meets 0") : QStringLiteral("FALLS SHORT of 0")));
    if (!round.ok)
        print(QStringLiteral("Some transfers failed; the numbers above are not meaningful."));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    guiThread = QThread::currentThreadId();
    QLoggingCategory::setFilterRules(QStringLiteral("holvane.*.info=false"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Sync engine benchmark against the standalone test server"));
    parser.addHelpOption();
    const QCommandLineOption filesOption(QStringLiteral("files"), QStringLiteral("Small files."), QStringLiteral("N"),
                                         QStringLiteral("2000"));
    const QCommandLineOption foldersOption(QStringLiteral("folders"), QStringLiteral("Folders for them."),
                                           QStringLiteral("N"), QStringLiteral("20"));
    const QCommandLineOption sizeOption(QStringLiteral("file-size"), QStringLiteral("Bytes per small file."),
                                        QStringLiteral("N"), QStringLiteral("4096"));
    const QCommandLineOption bigOption(QStringLiteral("big-mib"), QStringLiteral("MiB of the big file (0: none)."),
                                       QStringLiteral("N"), QStringLiteral("200"));
    const QCommandLineOption serverOption(QStringLiteral("fakeserver"), QStringLiteral("The test server program."),
                                          QStringLiteral("PATH"),
                                          QCoreApplication::applicationDirPath() + QStringLiteral("/fakeserver"));
    const QCommandLineOption downOnlyOption(
        QStringLiteral("downloads-only"),
        QStringLiteral("Measure downloads only: the data is put into the served directory directly."));
    const QCommandLineOption idleFilesOption(QStringLiteral("idle-files"),
                                             QStringLiteral("Synced files of the second start."), QStringLiteral("N"),
                                             QStringLiteral("20000"));
    const QCommandLineOption idleFoldersOption(QStringLiteral("idle-folders"), QStringLiteral("Folders for them."),
                                               QStringLiteral("N"), QStringLiteral("200"));
    const QCommandLineOption localFilesOption(QStringLiteral("local-files"),
                                              QStringLiteral("Files of the local discovery."), QStringLiteral("N"),
                                              QStringLiteral("100000"));
    const QCommandLineOption localFoldersOption(QStringLiteral("local-folders"), QStringLiteral("Folders for them."),
                                                QStringLiteral("N"), QStringLiteral("1000"));
    const QCommandLineOption onlyOption(QStringLiteral("only"),
                                        QStringLiteral("What to measure: transfers, idle, local (comma-separated)."),
                                        QStringLiteral("LIST"), QStringLiteral("transfers,idle,local"));
    const QCommandLineOption serverArgOption(
        QStringLiteral("server-arg"),
        QStringLiteral("An argument for the test server, e.g. --server-arg=--no-chunking or --server-arg=--checksums=SHA1."),
        QStringLiteral("ARG"));
    const QCommandLineOption apacheOption(
        QStringLiteral("apache"),
        QStringLiteral("Compare the transfers against Apache mod_dav, started on loopback, in place of the test server."));
    const QCommandLineOption runsOption(
        QStringLiteral("runs"),
        QStringLiteral("Rounds of the transfer comparison, each on fresh data; the medians of the rounds close it."),
        QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption managersOption(
        QStringLiteral("transfer-managers"),
        QStringLiteral("Network access managers the transfers spread over (default: the account's own choice)."),
        QStringLiteral("N"), QStringLiteral("0"));
    parser.addOptions({filesOption, foldersOption, sizeOption, bigOption, serverOption, downOnlyOption, idleFilesOption,
                       idleFoldersOption, localFilesOption, localFoldersOption, onlyOption, serverArgOption, runsOption,
                       managersOption, apacheOption});
    parser.process(app);
    const QStringList only = parser.value(onlyOption).split(QLatin1Char(','), Qt::SkipEmptyParts);
    {
        QTemporaryDir scenarios;
        if (only.contains(QStringLiteral("idle")))
            benchmarkIdleStart(parser.value(serverOption), scenarios.path(), qMax(1, parser.value(idleFilesOption).toInt()),
                               qMax(1, parser.value(idleFoldersOption).toInt()));
        if (only.contains(QStringLiteral("local")))
            benchmarkLocalDiscovery(parser.value(serverOption), scenarios.path(),
                                    qMax(1, parser.value(localFilesOption).toInt()),
                                    qMax(1, parser.value(localFoldersOption).toInt()));
    }
    if (!only.contains(QStringLiteral("transfers")))
        return 0;
    TransferSettings settings;
    settings.serverProgram = parser.value(serverOption);
    settings.serverArguments = parser.values(serverArgOption);
    settings.fileCount = qMax(1, parser.value(filesOption).toInt());
    settings.folderCount = qMax(1, parser.value(foldersOption).toInt());
    settings.fileSize = qMax(1, parser.value(sizeOption).toInt());
    settings.bigSize = qMax(0, parser.value(bigOption).toInt()) * qint64(1024 * 1024);
    settings.downloadsOnly = parser.isSet(downOnlyOption);
    settings.apache = parser.isSet(apacheOption);
    settings.transferManagers = qMax(0, parser.value(managersOption).toInt());
    const int runs = qMax(1, parser.value(runsOption).toInt());

    QList<TransferRound> rounds;
    bool allOk = true;
    for (int run = 1; run <= runs; ++run) {
        print(QString());
        if (runs > 1)
            print(QStringLiteral("Round %1 of %2").arg(run).arg(runs));
        settings.curlFirst = run % 2 == 0;
        if (runs > 1)
            print(settings.curlFirst ? QStringLiteral("curl goes first") : QStringLiteral("The client goes first"));
        rounds.append(benchmarkTransfers(settings));
        printRound(rounds.last(), settings.downloadsOnly);
        allOk &= rounds.last().ok;
    }
    if (runs > 1) {
        print(QString());
        print(QStringLiteral("Medians of %1 rounds").arg(runs));
        for (qsizetype i = 0; i < rounds.first().client.size(); ++i) {
            QList<double> client;
            QList<double> curl;
            QList<double> ratio;
            const Measure &first = rounds.first().client.at(i);
            const bool small = first.files > 1;
            for (const TransferRound &round : std::as_const(rounds)) {
                if (i >= round.client.size() || i >= round.reference.size())
                    continue;
                const Measure &c = round.client.at(i);
                const Measure &r = round.reference.at(i);
                client.append(small ? c.filesPerSecond() : c.megabytesPerSecond());
                curl.append(small ? r.filesPerSecond() : r.megabytesPerSecond());
                ratio.append(curl.last() > 0 ? client.last() / curl.last() : 0);
            }
            const double needed = neededShareOfCurl(first);
            print(QStringLiteral("%1 client %2 %3, curl %4 %3: %5 of curl (%6 %7)")
                      .arg(first.what, -18)
                      .arg(median(client), 0, 'f', 1)
                      .arg(small ? QStringLiteral("files/s") : QStringLiteral("MB/s"))
                      .arg(median(curl), 0, 'f', 1)
                      .arg(median(ratio), 0, 'f', 2)
                      .arg(median(ratio) >= needed ? QStringLiteral("meets") : QStringLiteral("FALLS SHORT of"))
                      .arg(needed, 0, 'f', 1));
        }
    }
    qint64 peakKiB = -1;
    for (const TransferRound &round : std::as_const(rounds))
        peakKiB = qMax(peakKiB, round.peakKiB);
    const double peakMiB = peakKiB / 1024.0;
    print(QStringLiteral("Peak memory of the client while syncing %1 files: %2 MiB (%3 80 MiB)")
              .arg(settings.fileCount)
              .arg(peakMiB, 0, 'f', 1)
              .arg(peakMiB < 80 ? QStringLiteral("under") : QStringLiteral("OVER")));
    return allOk ? 0 : 1;
}
