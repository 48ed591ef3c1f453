#include "davdirectory.h"
#include "editlocallybackend.h"
#include "fakenotificationservice.h"
#include "httprequest.h"
#include "testregistry.h"
#include "programenvironment.h"
#include "testfiles.h"
#include "testserver.h"
#include "virtualdesktop.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using namespace Vyn::Test;

namespace {

const QString clientSyncUser = QStringLiteral("alice");
const QString clientSyncAppPassword = QStringLiteral("app-secret");

} // namespace

// Runs the real program: an account and sync folder set up from the command line, then the
// client started normally, against the test server serving a real directory. Checks that
// files travel both ways, at start and while the client runs, and that no edit is lost or put
// aside when the client is killed in the middle of a run.
class TestClientSync : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _home;
    std::unique_ptr<TestServer> _server;
    std::unique_ptr<QProcess> _client;
    std::unique_ptr<VirtualDesktop> _desktop;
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

    bool startClient(const QProcessEnvironment &env = {})
    {
        _clientOutput.clear();
        _client = std::make_unique<QProcess>();
        _client->setProcessEnvironment(env.isEmpty() ? environment() : env);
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

    // Sets up the account and the sync folder from the command line, as a user would.
    void setUpFromCommandLine()
    {
        QByteArray output;
        const int setUp = run({QStringLiteral("--userid"), clientSyncUser, QStringLiteral("--apppassword"), clientSyncAppPassword,
                               QStringLiteral("--serverurl"), _server->baseUrl().toString(),
                               QStringLiteral("--localdirpath"), localDir()},
                              &output);
        QVERIFY2(setUp == 0, output.right(4000).constData());
        QVERIFY2(output.contains("setup from command line success."), output.right(4000).constData());
        QVERIFY(QFileInfo(localDir()).isDir());
    }

    // Every file below @p root, relative to it, sorted.
    static QStringList filesBelow(const QString &root)
    {
        QStringList files;
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(QDir(root).relativeFilePath(it.next()));
        files.sort();
        return files;
    }

    // What @p actual holds beyond @p expected, and what it lacks.
    static QString differences(const QStringList &actual, const QStringList &expected)
    {
        const QSet<QString> have(actual.cbegin(), actual.cend());
        const QSet<QString> want(expected.cbegin(), expected.cend());
        QStringList extra = (have - want).values();
        QStringList missing = (want - have).values();
        extra.sort();
        missing.sort();
        return QStringLiteral("extra: %1; missing: %2").arg(extra.join(QLatin1String(", ")), missing.join(QLatin1String(", ")));
    }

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
        _desktop.reset();
        _server.reset();
        _home.reset();
    }

    void testFolderSetUpFromCommandLineSyncsBothWays()
    {
        // Already on the server before the account exists: a file at the top and one deeper down.
        const QDateTime serverTime = QDateTime::currentDateTimeUtc().addDays(-3).addMSecs(-1234);
        QVERIFY(writeFile(serverRoot() + QStringLiteral("/from-server.txt"), "made on the server\n", serverTime));
        QVERIFY(writeFile(serverRoot() + QStringLiteral("/Documents/report.txt"), "a report\n"));

        setUpFromCommandLine();
        if (QTest::currentTestFailed())
            return;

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
        QByteArray output;
        QCOMPARE(run({QStringLiteral("-q")}, &output), 0);
        QSignalSpy finished(_client.get(), &QProcess::finished);
        QVERIFY(_client->state() == QProcess::NotRunning || finished.wait(20000));
        QCOMPARE(_client->exitStatus(), QProcess::NormalExit);
        QCOMPARE(_client->exitCode(), 0);
        // Nothing was lost on either side.
        QCOMPARE(readFile(localDir() + QStringLiteral("/from-client.txt")), QByteArray("made on this computer\n"));
        QCOMPARE(readFile(serverRoot() + QStringLiteral("/from-server.txt")), QByteArray("made on the server\n"));
    }

    void everyEditStaysAtItsPathWhenTheClientIsKilledMidRun()
    {
        // Files edited here and files changed on the server (never the same ones: no edit meets
        // another), changed between runs that the program does not live through: it is killed at
        // a random point, often just after a transfer and before the journal took its record.
        // After a last run every file holds its newest version on both sides, and there is no
        // conflict copy: nothing the user made was put aside, nothing the client moved doubled.
        // VYN_KILLED_CLIENT_ROUNDS runs it longer, VYN_KILLED_CLIENT_SEED repeats a seed.
        bool ok = false;
        int rounds = qEnvironmentVariableIntValue("VYN_KILLED_CLIENT_ROUNDS", &ok);
        if (!ok || rounds <= 0)
            rounds = 4;
        quint32 seed = quint32(qEnvironmentVariableIntValue("VYN_KILLED_CLIENT_SEED", &ok));
        if (!ok)
            seed = QRandomGenerator::global()->generate() % 1000000;
        qInfo("seed %u, %d rounds", seed, rounds);
        QRandomGenerator random(seed);

        QMap<QString, QByteArray> here; // edited here: path below the folder, newest content
        QMap<QString, QByteArray> there; // changed on the server
        const auto content = [&random](const QString &path, int round) {
            // Of varying size, so that some edits keep it and some do not.
            return QStringLiteral("%1 in round %2\n").arg(path).arg(round).toUtf8().repeated(1 + int(random.bounded(4)));
        };
        setUpFromCommandLine();
        if (QTest::currentTestFailed())
            return;
        for (int i = 0; i < 6; ++i) {
            const QString up = QStringLiteral("here/u%1.txt").arg(i);
            here.insert(up, content(up, 0));
            QVERIFY(writeFile(localDir() + QLatin1Char('/') + up, here.value(up)));
            const QString down = QStringLiteral("there/d%1.txt").arg(i);
            there.insert(down, content(down, 0));
            QVERIFY(writeFile(serverRoot() + QLatin1Char('/') + down, there.value(down)));
        }

        const auto inSync = [&] {
            for (auto it = here.cbegin(); it != here.cend(); ++it) {
                if (readFile(localDir() + QLatin1Char('/') + it.key()) != it.value()
                    || readFile(serverRoot() + QLatin1Char('/') + it.key()) != it.value())
                    return false;
            }
            for (auto it = there.cbegin(); it != there.cend(); ++it) {
                if (readFile(localDir() + QLatin1Char('/') + it.key()) != it.value())
                    return false;
            }
            return true;
        };
        // The server's clock for its changes: one second after the other, in the past.
        QDateTime serverTime = QDateTime::currentDateTimeUtc().addDays(-1);
        for (int round = 1; round <= rounds; ++round) {
            // While the program is not running: some files edited here, some changed on the
            // server, one new on each side.
            QStringList changes;
            for (auto it = here.begin(); it != here.end(); ++it) {
                if (random.bounded(2) == 0)
                    continue;
                it.value() = content(it.key(), round);
                QVERIFY(writeFile(localDir() + QLatin1Char('/') + it.key(), it.value()));
                changes.append(it.key());
            }
            for (auto it = there.begin(); it != there.end(); ++it) {
                if (random.bounded(2) == 0)
                    continue;
                it.value() = content(it.key(), round);
                serverTime = serverTime.addSecs(1);
                QVERIFY(writeFile(serverRoot() + QLatin1Char('/') + it.key(), it.value(), serverTime));
                changes.append(it.key());
            }
            const QString newHere = QStringLiteral("here/new%1.txt").arg(round);
            here.insert(newHere, content(newHere, round));
            QVERIFY(writeFile(localDir() + QLatin1Char('/') + newHere, here.value(newHere)));
            const QString newThere = QStringLiteral("there/new%1.txt").arg(round);
            there.insert(newThere, content(newThere, round));
            serverTime = serverTime.addSecs(1);
            QVERIFY(writeFile(serverRoot() + QLatin1Char('/') + newThere, there.value(newThere), serverTime));

            // Killed after a few transfers, a moment after the server answered one.
            const int transfers = 1 + int(random.bounded(8));
            const int delayMs = int(random.bounded(30));
            qInfo("round %d: %s; killed after %d transfers and %d ms", round, qPrintable(changes.join(QLatin1Char(' '))),
                  transfers, delayMs);
            int seen = 0;
            bool killed = false;
            QObject context;
            connect(_server.get(), &TestServer::requestReceived, &context, [&](const HttpRequest &request) {
                if ((request.method != "PUT" && request.method != "GET") || !request.path.startsWith(_server->davPrefix())
                    || ++seen != transfers)
                    return;
                QTimer::singleShot(delayMs, &context, [&] {
                    _client->kill();
                    killed = true;
                });
            });
            QVERIFY(startClient());
            QVERIFY2(waitFor([&] { return killed || inSync(); }), clientLogTail().constData());
            _client->kill();
            QVERIFY(_client->state() == QProcess::NotRunning || _client->waitForFinished(10000));
        }

        // A last run, which the program lives through. A conflict copy is made before the
        // server's version takes the file's name: once every file is as it should be, any copy
        // is there to be seen.
        QVERIFY(startClient());
        QVERIFY2(waitFor(inSync), clientLogTail().constData());
        QStringList expected = here.keys() + there.keys();
        expected.sort();
        const QStringList remote = filesBelow(serverRoot());
        QVERIFY2(remote == expected, qPrintable(differences(remote, expected)));
        QStringList local = filesBelow(localDir());
        local.removeIf([](const QString &path) { return path.startsWith(QLatin1String(".sync_")); });
        QVERIFY2(local == expected, qPrintable(differences(local, expected)));
    }
    void openLinkOfASecondStartSyncsLocksAndOpensTheFile()
    {
        // The desktop's own opener: on an X display the program hands files to xdg-open, which
        // finds the default application of the file's type in the user's mimeapps.list. Here that
        // is a recorder, which writes down the path it was given.
        _desktop = std::make_unique<VirtualDesktop>();
        QVERIFY2(_desktop->start(), qPrintable(_desktop->error()));
        const QString opened = _home->path() + QStringLiteral("/opened.txt");
        const QString recorder = _home->path() + QStringLiteral("/recorder.sh");
        QVERIFY(writeFile(recorder, QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\n").arg(opened).toUtf8()));
        QVERIFY(QFile::setPermissions(recorder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(writeFile(_home->path() + QStringLiteral("/.local/share/applications/recorder.desktop"),
                          QStringLiteral("[Desktop Entry]\nType=Application\nName=Recorder\nExec=%1 %f\nMimeType=text/plain;\nNoDisplay=true\n")
                              .arg(recorder)
                              .toUtf8()));
        QVERIFY(writeFile(_home->path() + QStringLiteral("/.config/mimeapps.list"), "[Default Applications]\ntext/plain=recorder.desktop\n"));
        QProcessEnvironment env = _desktop->environment(environment());
        // No desktop of a known kind: xdg-open uses the XDG defaults above, not a desktop's own tool.
        for (const char *name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
            env.remove(QString::fromLatin1(name));

        // The server locks files; the lock notification reaches the session's notification server.
        FakeNotificationService notifications;
        QVERIFY(notifications.start());
        _server->setCapability(QStringLiteral("files.locking"), QStringLiteral("1.0"));
        _server->editLocallyBackend()->setLockTimeout(1830); // reads as 30 minutes for half a minute
        QVERIFY(writeFile(serverRoot() + QStringLiteral("/first.txt"), "first\n"));
        setUpFromCommandLine();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(startClient(env));
        QVERIFY2(waitFor([&] { return readFile(localDir() + QStringLiteral("/first.txt")) == "first\n"; }), clientLogTail().constData());

        // A file new on the server, opened from a link given to a second start.
        QVERIFY(writeFile(serverRoot() + QStringLiteral("/Docs/notes.txt"), "notes from the server\n"));
        const QString token = _server->editLocallyBackend()->issueToken(QStringLiteral("/Docs/notes.txt"));
        const QString link = QStringLiteral("hv://open/%1@%2:%3/Docs/notes.txt?token=%4")
                                 .arg(clientSyncUser, _server->baseUrl().host())
                                 .arg(_server->baseUrl().port())
                                 .arg(token);
        QProcess second;
        second.setProcessEnvironment(env);
        second.setProcessChannelMode(QProcess::MergedChannels);
        QSignalSpy secondFinished(&second, &QProcess::finished);
        second.start(QStringLiteral(HOLVANE_BINARY), {link});
        QVERIFY(secondFinished.wait(30000));
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(!second.readAll().contains(token.toUtf8()));

        // Synced, locked on the server, and handed to the desktop's opener.
        const QString local = localDir() + QStringLiteral("/Docs/notes.txt");
        QTRY_VERIFY2_WITH_TIMEOUT(readFile(opened) == local.toUtf8() + '\n', clientLogTail().constData(), 60000);
        QCOMPARE(readFile(local), QByteArray("notes from the server\n"));
        QVERIFY(_server->editLocallyBackend()->isLocked(QStringLiteral("Docs/notes.txt")));
        const auto lockNotified = [&] {
            for (const auto &call : notifications.notifyCalls()) {
                if (call.summary == QStringLiteral("File notes.txt now locked."))
                    return call.body.startsWith(QStringLiteral("Lock will last for 30 minutes."));
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(lockNotified(), 30000);
        QVERIFY(!_clientOutput.contains(token.toUtf8()));
    }
};

VYN_TEST_CLASS(TestClientSync)
#include "testclientsync.moc"
