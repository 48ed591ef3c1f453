#include "davdirectory.h"
#include "testregistry.h"
#include "programenvironment.h"
#include "testfiles.h"
#include "testserver.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using namespace Vyn::Test;

namespace {

const QString clientSyncUser = QStringLiteral("alice");
const QString clientSyncAppPassword = QStringLiteral("app-secret");

} // namespace

// Runs the real program: an account and sync folder set up from the command line, then the
// client started normally, against the test server serving a real directory. Checks that
// files travel both ways, at start and while the client runs.
class TestClientSync : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _home;
    std::unique_ptr<TestServer> _server;
    std::unique_ptr<QProcess> _client;
    QByteArray _clientOutput;

    QString serverRoot() const { return _home->path() + QStringLiteral("/served"); }
    QString localDir() const { return _home->path() + QStringLiteral("/Sync"); }
    QString confDir() const { return _home->path() + QStringLiteral("/conf"); }

    QProcessEnvironment environment() const
    {
        return programEnvironment(_home->path());
    }

    // Runs the program to its end while this process keeps serving; its exit code, or a
    // negative number when it did not end normally.
    int run(const QStringList &arguments, QByteArray *output)
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.setProcessChannelMode(QProcess::MergedChannels);
        QSignalSpy finished(&process, &QProcess::finished);
        process.start(QStringLiteral(HOLVANE_BINARY), QStringList{QStringLiteral("--confdir"), confDir()} + arguments);
        if (!finished.wait(30000)) {
            process.kill();
            process.waitForFinished();
            *output = process.readAll();
            return -1;
        }
        *output = process.readAll();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    }

    bool startClient()
    {
        _clientOutput.clear();
        _client = std::make_unique<QProcess>();
        _client->setProcessEnvironment(environment());
        _client->setProcessChannelMode(QProcess::MergedChannels);
        connect(_client.get(), &QProcess::readyRead, this, [this] { _clientOutput += _client->readAll(); });
        _client->start(QStringLiteral(HOLVANE_BINARY), {QStringLiteral("--confdir"), confDir()});
        return _client->waitForStarted(5000);
    }

    // Polls @p condition while the event loop (and so the test server) keeps running.
    static bool waitFor(const std::function<bool()> &condition, int timeoutMs = 30000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() > timeoutMs)
                return false;
            QTest::qWait(50);
        }
        return true;
    }

    QByteArray clientLogTail() const { return _clientOutput.right(4000); }

private Q_SLOTS:
    void init()
    {
        _home = std::make_unique<QTemporaryDir>();
        QVERIFY(_home->isValid());
        QVERIFY(QDir().mkpath(confDir()));
        QVERIFY(QDir().mkpath(serverRoot()));
        _server = std::make_unique<TestServer>();
        _server->setDavUser(clientSyncUser);
        _server->setBasicAuth(clientSyncUser, clientSyncAppPassword);
        _server->setUserRecord({{QStringLiteral("id"), clientSyncUser}, {QStringLiteral("display-name"), QStringLiteral("Alice Liddell")}});
        _server->setDavBackend(std::make_unique<DavDirectory>(serverRoot()));
        QVERIFY(_server->listen());
    }

    void cleanup()
    {
        if (_client && _client->state() != QProcess::NotRunning) {
            _client->kill();
            _client->waitForFinished();
        }
        _client.reset();
        _server.reset();
        _home.reset();
    }

    void testFolderSetUpFromCommandLineSyncsBothWays()
    {
        // Already on the server before the account exists: a file at the top and one deeper down.
        const QDateTime serverTime = QDateTime::currentDateTimeUtc().addDays(-3).addMSecs(-1234);
        QVERIFY(writeFile(serverRoot() + QStringLiteral("/from-server.txt"), "made on the server\n", serverTime));
        QVERIFY(writeFile(serverRoot() + QStringLiteral("/Documents/report.txt"), "a report\n"));

        QByteArray output;
        const int setUp = run({QStringLiteral("--userid"), clientSyncUser, QStringLiteral("--apppassword"), clientSyncAppPassword,
                               QStringLiteral("--serverurl"), _server->baseUrl().toString(),
                               QStringLiteral("--localdirpath"), localDir()},
                              &output);
        QVERIFY2(setUp == 0, output.right(4000).constData());
        QVERIFY2(output.contains("setup from command line success."), output.right(4000).constData());
        QVERIFY(QFileInfo(localDir()).isDir());

        // Made locally while the client was not running.
        QVERIFY(writeFile(localDir() + QStringLiteral("/from-client.txt"), "made on this computer\n"));

        QVERIFY(startClient());
        const QString downloaded = localDir() + QStringLiteral("/from-server.txt");
        const QString uploaded = serverRoot() + QStringLiteral("/from-client.txt");
        QVERIFY2(waitFor([&] { return readFile(downloaded) == "made on the server\n"; }), clientLogTail().constData());
        QVERIFY2(waitFor([&] { return readFile(localDir() + QStringLiteral("/Documents/report.txt")) == "a report\n"; }),
                 clientLogTail().constData());
        QVERIFY2(waitFor([&] { return readFile(uploaded) == "made on this computer\n"; }), clientLogTail().constData());
        // The download carries the server's modification time.
        QCOMPARE(QFileInfo(downloaded).lastModified().toSecsSinceEpoch(), serverTime.toSecsSinceEpoch());
        // No partial download stays behind.
        const QStringList leftovers = QDir(localDir()).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
        QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(QLatin1Char(' '))));

        // While the client runs, a new local file reaches the server through the folder watcher.
        QVERIFY(writeFile(localDir() + QStringLiteral("/Documents/later.txt"), "written while running\n"));
        QVERIFY2(waitFor([&] { return readFile(serverRoot() + QStringLiteral("/Documents/later.txt")) == "written while running\n"; }),
                 clientLogTail().constData());

        // A normal quit through a second start.
        QCOMPARE(run({QStringLiteral("-q")}, &output), 0);
        QSignalSpy finished(_client.get(), &QProcess::finished);
        QVERIFY(_client->state() == QProcess::NotRunning || finished.wait(20000));
        QCOMPARE(_client->exitStatus(), QProcess::NormalExit);
        QCOMPARE(_client->exitCode(), 0);
        // Nothing was lost on either side.
        QCOMPARE(readFile(localDir() + QStringLiteral("/from-client.txt")), QByteArray("made on this computer\n"));
        QCOMPARE(readFile(serverRoot() + QStringLiteral("/from-server.txt")), QByteArray("made on the server\n"));
    }
};

VYN_TEST_CLASS(TestClientSync)
#include "testclientsync.moc"
