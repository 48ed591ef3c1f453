#include "syncfixture.h"
#include "testregistry.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace Vyn;
using namespace Vyn::Test;

/**
 * A sync folder on a disk that fills up or turns read-only: the runs say what is wrong, nothing
 * is held back for a while because of it, and once the disk is fine again the next run brings
 * everything. The disk is a small file system of its own, mounted in a private namespace; the
 * runs go in that namespace, through the one-run program.
 */
class TestDiskFaults : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncFixture> f;
    QTemporaryDir m_mountPoint;

    /**
     * Runs @p script with sh in a private mount namespace, a 1 MiB disk mounted at "$1", "$2"
     * the one-run program and "$3" to "$5" the server, user and password it takes; further
     * arguments follow as "$6" and on. Skips the test where no such disk can be had. Gives what
     * the script printed, split at its lines "run N".
     */
    QStringList runsOnOwnDisk(const QString &script, const QStringList &arguments = {})
    {
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (unshare.isEmpty() || QProcess::execute(unshare, {QStringLiteral("-Urm"), QStringLiteral("true")}) != 0)
            return {QStringLiteral("no namespace")};
        const QString mount = QStringLiteral("mount -t tmpfs -o size=1m tmpfs \"$1\" && mkdir \"$1/sync\" || exit 3\n");
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        QSignalSpy finished(&process, &QProcess::finished);
        process.start(unshare, QStringList{QStringLiteral("-Urm"), QStringLiteral("sh"), QStringLiteral("-c"), mount + script,
                                           QStringLiteral("sh"), m_mountPoint.path(), QStringLiteral(SYNC_FOLDER_ONCE),
                                           f->server.baseUrl().toString(), f->login.user, f->login.password}
                                   + arguments);
        // The test server answers from this event loop while the runs go.
        if (!finished.wait(60000)) {
            process.kill();
            process.waitForFinished();
            return {};
        }
        if (process.exitCode() == 3)
            return {QStringLiteral("no disk")};
        const QString output = QString::fromLocal8Bit(process.readAll());
        return output.split(QRegularExpression(QStringLiteral("^run \\d\\n"), QRegularExpression::MultilineOption),
                            Qt::SkipEmptyParts);
    }

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<SyncFixture>();
        QVERIFY(m_mountPoint.isValid());
    }
    void cleanup() { f.reset(); }

    void downloadsOntoAFullDiskSaySoAndGoOnOnceThereIsSpace()
    {
        f->writeRemote(QStringLiteral("one.bin"), QByteArray(150 * 1024, 'a'));
        f->writeRemote(QStringLiteral("two.bin"), QByteArray(150 * 1024, 'b'));
        f->writeRemote(QStringLiteral("small.txt"), "small");
        QTemporaryDir expected;
        QVERIFY(expected.isValid());
        const QString one = expected.filePath(QStringLiteral("one.bin"));
        const QString two = expected.filePath(QStringLiteral("two.bin"));
        QVERIFY(writeFile(one, QByteArray(150 * 1024, 'a')));
        QVERIFY(writeFile(two, QByteArray(150 * 1024, 'b')));

        // The disk nearly filled by a file beside the sync folder; two runs while it is full, a
        // third once that file is gone.
        const QStringList runs = runsOnOwnDisk(QStringLiteral("head -c 720000 /dev/zero > \"$1/filler\" || exit 3\n"
                                                              "for run in 1 2 3; do\n"
                                                              "  [ $run = 3 ] && rm \"$1/filler\"\n"
                                                              "  echo \"run $run\"\n"
                                                              "  \"$2\" \"$3\" \"$4\" \"$5\" \"$1/sync\"\n"
                                                              "  echo \"exit $?\"\n"
                                                              "done\n"
                                                              "cmp -s \"$1/sync/one.bin\" \"$6\" && cmp -s \"$1/sync/two.bin\" \"$7\" "
                                                              "&& echo \"both complete\"\n"),
                                               {one, two});
        if (runs.size() == 1 && runs.first().startsWith(QLatin1String("no ")))
            QSKIP("No small disk of its own can be mounted here");
        QCOMPARE(runs.size(), 3);
        const QString all = runs.join(QString());
        for (int run = 0; run < 2; ++run) {
            // Said for the run, and nothing waits out a back-off for it.
            QVERIFY2(runs.at(run).contains(QLatin1String("exit 1")), qPrintable(all));
            QVERIFY2(runs.at(run).contains(QLatin1String("error: There is no space left on the disk for the files to download")),
                     qPrintable(all));
            QVERIFY2(!runs.at(run).contains(QLatin1String("skipped after an earlier failure")), qPrintable(all));
        }
        QVERIFY2(runs.at(2).contains(QLatin1String("exit 0")), qPrintable(all));
        QVERIFY2(runs.at(2).contains(QLatin1String("both complete")), qPrintable(all));
    }

    void aFolderOnAReadOnlyDiskSaysSo()
    {
        f->writeRemote(QStringLiteral("a.txt"), "a");
        // A first run syncs; the disk turns read-only before the second.
        const QStringList runs = runsOnOwnDisk(QStringLiteral("for run in 1 2; do\n"
                                                              "  [ $run = 2 ] && { mount -o remount,ro \"$1\" || exit 3; }\n"
                                                              "  echo \"run $run\"\n"
                                                              "  \"$2\" \"$3\" \"$4\" \"$5\" \"$1/sync\"\n"
                                                              "  echo \"exit $?\"\n"
                                                              "done\n"));
        if (runs.size() == 1 && runs.first().startsWith(QLatin1String("no ")))
            QSKIP("No small disk of its own can be mounted here");
        QCOMPARE(runs.size(), 2);
        const QString all = runs.join(QString());
        QVERIFY2(runs.at(0).contains(QLatin1String("exit 0")), qPrintable(all));
        QVERIFY2(runs.at(1).contains(QLatin1String("exit 1")), qPrintable(all));
        QVERIFY2(runs.at(1).contains(QLatin1String("error: The sync journal cannot be written: the sync folder or its journal "
                                                   "file is read-only.")),
                 qPrintable(all));
    }
};

VYN_TEST_CLASS(TestDiskFaults)
#include "testdiskfaults.moc"
