// activitybenchmark: the cost of a long sync run's results in an account's activity list, on the
// GUI thread, as the tray gets them: every completed file goes through the account's user (its
// row, its file-type preview) into the activity list, which the activities window shows through
// its display-order proxy.
//
//   activitybenchmark [--results 10000]
//
// Prints the GUI thread's CPU time and the wall time for all results, the time per result, the
// rows the list keeps, and the peak memory of the process. The goal: 10,000 results in under 1 s
// of GUI-thread time. Not a test: the numbers depend on the machine; build in Release to measure.

#include "folderfixture.h"

#include "activity/activitylistmodel.h"
#include "activity/sortedactivitylistmodel.h"
#include "libsync/configfile.h"
#include "libsync/syncfileitem.h"
#include "tray/user.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>
#include <sys/resource.h>

using namespace Vyn;

namespace {

double threadCpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1.0e6;
}

double peakMemoryMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

SyncFileItemPtr uploadedFile(const QString &name)
{
    SyncFileItemPtr item(new SyncFileItem);
    item->_file = name;
    item->_originalFile = name;
    item->_instruction = InstructionNew;
    item->_direction = SyncFileItem::Up;
    item->_status = SyncFileItem::Success;
    item->_type = ItemTypeFile;
    return item;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The GUI thread's cost of a sync run's results in the activity list."));
    parser.addHelpOption();
    const QCommandLineOption resultsOption(QStringLiteral("results"), QStringLiteral("Completed files to report."),
                                           QStringLiteral("count"), QStringLiteral("10000"));
    parser.addOption(resultsOption);
    parser.process(app);
    const int results = parser.value(resultsOption).toInt();

    QTemporaryDir dir;
    if (!dir.isValid() || !ConfigFile::setConfDir(dir.filePath(QStringLiteral("config")))) {
        std::fprintf(stderr, "Cannot make a configuration directory\n");
        return 1;
    }
    // The files exist, as after a run: each row gets the file-type icon of its file. They are
    // there before the folder, whose watcher would otherwise report them during the measurement.
    const QString local = dir.filePath(QStringLiteral("Sync"));
    QDir(local).mkpath(QStringLiteral("Documents"));
    QStringList names;
    for (int i = 0; i < results; ++i) {
        names.append(QStringLiteral("Documents/report-%1.%2").arg(i).arg(i % 3 == 0 ? QStringLiteral("pdf") : QStringLiteral("txt")));
        QFile file(local + QLatin1Char('/') + names.last());
        if (!file.open(QIODevice::WriteOnly) || file.write("content\n") < 0) {
            std::fprintf(stderr, "Cannot write %s\n", qPrintable(file.fileName()));
            return 1;
        }
    }
    auto *state = Test::registerConnectedAccount(QStringLiteral("benchmark"));
    Folder *folder = Test::addFolder(Test::makeDefinition(dir, QStringLiteral("bench"), QStringLiteral("Sync")), state);
    if (!folder) {
        std::fprintf(stderr, "Cannot make the sync folder\n");
        return 1;
    }

    User user{AccountStatePtr(state)};
    SortedActivityListModel shown;
    shown.setSourceModel(user.getActivityModel());

    QCoreApplication::processEvents();
    const double cpuBefore = threadCpuMilliseconds();
    QElapsedTimer wall;
    wall.start();
    for (const QString &name : std::as_const(names))
        user.slotItemCompleted(folder->alias(), uploadedFile(name));
    QCoreApplication::processEvents();
    const double cpu = threadCpuMilliseconds() - cpuBefore;
    const qint64 wallMs = wall.elapsed();

    std::printf("%d sync results added to the activity list\n", results);
    std::printf("  GUI thread CPU time: %.0f ms (goal: under 1000 ms for 10000), %.1f us per result\n", cpu,
                results > 0 ? cpu * 1000.0 / results : 0.0);
    std::printf("  wall time:           %lld ms\n", static_cast<long long>(wallMs));
    std::printf("  rows kept:           %d of the list, %d shown (synced-file rows kept: at most %d)\n",
                user.getActivityModel()->rowCount(), shown.rowCount(), ActivityListModel::maxSyncedFileRows);
    std::printf("  peak memory:         %.1f MiB\n", peakMemoryMiB());

    FolderMan::resetInstance();
    AccountManager::instance()->removeAccountState(state);
    return 0;
}
