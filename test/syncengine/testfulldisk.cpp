#include "syncfixture.h"
#include "testregistry.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace Vyn;
using namespace Vyn::Test;

/**
 * A sync folder on a disk that fills up: the runs say that the disk is full, nothing is held
 * back for a while because of it, and once there is space the next run brings everything.
 * The disk is a small file system of its own (mounted in a private namespace), and the runs go
 * in that namespace, through the one-run program.
 */
class TestFullDisk : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncFixture> f;

private Q_SLOTS:
    void init() { f = std::make_unique<SyncFixture>(); }
    void cleanup() { f.reset(); }

    void downloadsOntoAFullDiskSaySoAndGoOnOnceThereIsSpace()
    {
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (unshare.isEmpty() || QProcess::execute(unshare, {QStringLiteral("-Urm"), QStringLiteral("true")}) != 0)
            QSKIP("No private mount namespace for a small disk here");
        f->writeRemote(QStringLiteral("one.bin"), QByteArray(150 * 1024, 'a'));
        f->writeRemote(QStringLiteral("two.bin"), QByteArray(150 * 1024, 'b'));
        f->writeRemote(QStringLiteral("small.txt"), "small");
        QTemporaryDir expected;
        QVERIFY(expected.isValid());

        // A disk of 1 MiB, nearly filled by a file beside the sync folder; two runs while it is
        // full, a third once that file is gone. Each run prints its errors and its exit code.
        const QString script = QStringLiteral(
            "mount -t tmpfs -o size=1m tmpfs \"$1\" || exit 3\n"
            "mkdir \"$1/sync\" && head -c 720000 /dev/zero > \"$1/filler\" || exit 3\n"
            "for run in 1 2 3; do\n"
            "  [ $run = 3 ] && rm \"$1/filler\"\n"
            "  echo \"run $run\"\n"
            "  \"$2\" \"$3\" \"$4\" \"$5\" \"$1/sync\"\n"
            "  echo \"exit $?\"\n"
            "done\n"
            "cmp -s \"$1/sync/one.bin\" \"$6\" && cmp -s \"$1/sync/two.bin\" \"$7\" && echo \"both complete\"\n");
        const QString one = expected.filePath(QStringLiteral("one.bin"));
        const QString two = expected.filePath(QStringLiteral("two.bin"));
        QVERIFY(writeFile(one, QByteArray(150 * 1024, 'a')));
        QVERIFY(writeFile(two, QByteArray(150 * 1024, 'b')));
        QTemporaryDir mountPoint;
        QVERIFY(mountPoint.isValid());
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        QSignalSpy finished(&process, &QProcess::finished);
        process.start(unshare, {QStringLiteral("-Urm"), QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh"),
                                mountPoint.path(), QStringLiteral(SYNC_FOLDER_ONCE), f->server.baseUrl().toString(),
                                f->login.user, f->login.password, one, two});
        // The test server answers from this event loop while the runs go.
        QVERIFY(finished.wait(60000));
        const QString output = QString::fromLocal8Bit(process.readAll());
        if (process.exitCode() == 3)
            QSKIP("No small disk can be mounted here");
        const QStringList runs = output.split(QRegularExpression(QStringLiteral("^run \\d\\n"), QRegularExpression::MultilineOption),
                                              Qt::SkipEmptyParts);
        QCOMPARE(runs.size(), 3);
        for (int run = 0; run < 2; ++run) {
            // Said for the run, and nothing waits out a back-off for it.
            QVERIFY2(runs.at(run).contains(QLatin1String("exit 1")), qPrintable(output));
            QVERIFY2(runs.at(run).contains(QLatin1String("error: There is no space left on the disk for the files to download")), qPrintable(output));
            QVERIFY2(!runs.at(run).contains(QLatin1String("skipped after an earlier failure")), qPrintable(output));
        }
        QVERIFY2(runs.at(2).contains(QLatin1String("exit 0")), qPrintable(output));
        QVERIFY2(output.contains(QLatin1String("both complete")), qPrintable(output));
    }
};

VYN_TEST_CLASS(TestFullDisk)
#include "testfulldisk.moc"
