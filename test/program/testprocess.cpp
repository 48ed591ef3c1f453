#include "commandlineparser.h"
#include "libsync/theme.h"
#include "programenvironment.h"
#include "testfiles.h"
#include "testregistry.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace {

struct ProcessOutcome
{
    int exitCode = -2;
    QByteArray out;
    QByteArray err;
};

} // namespace

// Runs the real program, each test in a home of its own.
class TestProcess : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _home;
    std::unique_ptr<QProcess> _primary;
    QProcessEnvironment _extraEnvironment; // for the primary instance

    QProcessEnvironment environment(bool quiet) const
    {
        using namespace Vyn::Test;
        auto env = programEnvironment(_home->path(), quiet ? ProgramLog::Quiet : ProgramLog::Info);
        env.remove(QStringLiteral("QUORRAL_CORE_DUMP"));
        return env;
    }

    QString socketPath() const { return Vyn::Test::programRuntimeDirectory(_home->path()) + QStringLiteral("/holvane/si"); }

    // Sends @p message to the primary as a later start would, byte for byte.
    bool sendRaw(const QByteArray &message)
    {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (!socket.waitForConnected(1000))
            return false;
        socket.write(message);
        const bool written = socket.waitForBytesWritten(1000);
        socket.disconnectFromServer();
        return written;
    }

    ProcessOutcome run(const QStringList &arguments, bool quiet = true, const QProcessEnvironment &extra = {})
    {
        QProcess process;
        QProcessEnvironment env = environment(quiet);
        env.insert(extra);
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(HOLVANE_BINARY), arguments);
        ProcessOutcome outcome;
        if (!process.waitForFinished(20000)) {
            process.kill();
            process.waitForFinished();
            return outcome;
        }
        outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -3;
        outcome.out = process.readAllStandardOutput();
        outcome.err = process.readAllStandardError();
        return outcome;
    }

    // Starts a primary instance and waits until it listens.
    bool startPrimary(const QStringList &arguments = {})
    {
        _primary = std::make_unique<QProcess>();
        QProcessEnvironment env = environment(false);
        env.insert(_extraEnvironment);
        _primary->setProcessEnvironment(env);
        _primary->setProcessChannelMode(QProcess::MergedChannels);
        _primary->start(QStringLiteral(HOLVANE_BINARY), arguments);
        if (!_primary->waitForStarted(5000))
            return false;
        QByteArray log;
        for (int i = 0; i < 200; ++i) {
            _primary->waitForReadyRead(50);
            log += _primary->peek(1 << 20);
            if (log.contains("Setting up the GUI"))
                return true;
        }
        return false;
    }

    // Waits until the primary's output holds @p text. The limit is generous: a primary that is
    // still setting up its windows (slow in a sanitizer build on a busy machine) answers late.
    bool primaryLogs(const QByteArray &text, int timeoutMs = 30000)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            if (_primary->peek(1 << 22).contains(text))
                return true;
            _primary->waitForReadyRead(50);
        }
        return _primary->peek(1 << 22).contains(text);
    }

    static QByteArray hint(const QByteArray &message) { return message + "\nTry 'holvane --help' for more information\n"; }

private Q_SLOTS:
    void init()
    {
        _home = std::make_unique<QTemporaryDir>();
        QVERIFY(_home->isValid());
        _extraEnvironment.clear();
    }

    void cleanup()
    {
        if (_primary) {
            _primary->kill();
            _primary->waitForFinished();
            _primary.reset();
        }
        _home.reset();
    }

    void help()
    {
        const auto expected = Vyn::CommandLineParser::helpText(Vyn::Theme::instance()->appName(), Vyn::Theme::instance()->version());
        for (const auto &flag : {QStringLiteral("--help"), QStringLiteral("-h")}) {
            // With the program's own log lines switched on: none of them comes with the help.
            const ProcessOutcome outcome = run({flag, QStringLiteral("--not-looked-at")}, false);
            QCOMPARE(outcome.exitCode, 0);
            QCOMPARE(QString::fromUtf8(outcome.out), expected);
            QCOMPARE(outcome.err, QByteArray());
        }
    }

    void helpWhileAnInstanceRuns()
    {
        QVERIFY(startPrimary());
        const ProcessOutcome outcome = run({QStringLiteral("--help")});
        QCOMPARE(outcome.exitCode, 0);
        QVERIFY(outcome.out.startsWith("holvane version "));
        QTest::qWait(200);
        QVERIFY(!_primary->peek(1 << 22).contains("MSG_"));
        QVERIFY(!_primary->peek(1 << 22).contains("Running for"));
    }

    void version()
    {
        const ProcessOutcome outcome = run({QStringLiteral("--version")}, false);
        QCOMPARE(outcome.exitCode, 0);
        QCOMPARE(QString::fromUtf8(outcome.out), Vyn::Theme::instance()->versionSwitchOutput());
        QCOMPARE(outcome.err, QByteArray());
    }

    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("unknown") << QStringList{"--frobnicate"} << QByteArray("Unrecognized option '--frobnicate'");
        QTest::newRow("unknown before help") << QStringList{"--nope", "--help"} << QByteArray("Unrecognized option '--nope'");
        QTest::newRow("logdir before option") << QStringList{"--logdir", "--debug"} << QByteArray("Log dir not specified");
        QTest::newRow("logfile last") << QStringList{"--logfile"} << QByteArray("Log file not specified");
        QTest::newRow("confdir last") << QStringList{"--confdir"} << QByteArray("Path for confdir not specified");
        QTest::newRow("confdir is a file") << QStringList{"--confdir", "/etc/hostname"} << QByteArray("Invalid path passed to --confdir");
        QTest::newRow("server url scheme") << QStringList{"--overrideserverurl", "ftp://example.org"}
                                           << QByteArray("Invalid URL passed to --overrideserverurl");
    }

    void usageErrors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, message);
        // With the program's own log lines switched on: none of them comes before the two lines.
        const ProcessOutcome outcome = run(arguments, false);
        QCOMPARE(outcome.exitCode, 1);
        QCOMPARE(outcome.out, QByteArray());
        QCOMPARE(outcome.err, hint(message));
    }

    void quitWithoutRunningInstance()
    {
        const ProcessOutcome outcome = run({QStringLiteral("-q")});
        QCOMPARE(outcome.exitCode, 0);
    }

    void coreDumps_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("set") << QStringLiteral("1") << true;
        QTest::newRow("empty") << QString() << false;
    }

    void coreDumps()
    {
        QFETCH(QString, value);
        QFETCH(bool, enabled);
        QProcessEnvironment env;
        env.insert(QStringLiteral("QUORRAL_CORE_DUMP"), value);
        const ProcessOutcome outcome = run({QStringLiteral("-q")}, false, env);
        QCOMPARE(outcome.exitCode, 0);
        // Raising the hard limit may be refused to an unprivileged user; the start goes on either way.
        const bool tried = outcome.err.contains("Core dumps enabled") || outcome.err.contains("Unable to set core dump limit\n");
        QCOMPARE(tried, enabled);
    }

    void overrideWritesAndExits()
    {
        const QString confDir = _home->path() + QStringLiteral("/conf");
        const ProcessOutcome outcome =
            run({QStringLiteral("--confdir"), confDir, QStringLiteral("--overrideserverurl"), QStringLiteral("https://cloud.example.org")});
        QCOMPARE(outcome.exitCode, 0);
        QFile config(confDir + QStringLiteral("/holvane.cfg"));
        QVERIFY(config.open(QIODevice::ReadOnly));
        QVERIFY(config.readAll().contains("https://cloud.example.org"));
    }

    void secondStartForwardsItsCommandLine()
    {
        // The ignoring window lasts the whole test, however slowly the forwarded starts run.
        _extraEnvironment.insert(QStringLiteral("HOLVANE_TEST_SHOW_MAIN_DIALOG_GRACE_MS"), QStringLiteral("3600000"));
        QVERIFY(startPrimary());

        // A link reaches the running instance.
        ProcessOutcome outcome = run({QStringLiteral("hv://login/server:https://cloud.example.org")});
        QCOMPARE(outcome.exitCode, 0);
        QVERIFY(primaryLogs("Custom URI scheme request: scheme=hv host=login"));

        // An open link reaches the edit-locally manager there, which finds no such account; its
        // token is in no log line of either start.
        const QByteArray token(128, 'k');
        outcome = run({QStringLiteral("hv://open/nobody@127.0.0.1/a.txt?token=") + QString::fromLatin1(token)});
        QCOMPARE(outcome.exitCode, 0);
        QVERIFY(primaryLogs("Could not validate the request to open a file from server."));
        QVERIFY(!_primary->peek(1 << 22).contains(token));
        QVERIFY(!outcome.err.contains(token) && !outcome.out.contains(token));

        // Start-only options are ignored there; a forwarded command line never ends it.
        outcome = run({QStringLiteral("--set-language"), QStringLiteral("fr")});
        QCOMPARE(outcome.exitCode, 0);
        QVERIFY(primaryLogs("Ignoring \"--set-language\" in a command line forwarded by another start"));
        QCOMPARE(_primary->state(), QProcess::Running);

        // A second start without arguments asks for the main dialog, ignored in the first seconds.
        outcome = run({});
        QCOMPARE(outcome.exitCode, 0);
        QVERIFY(primaryLogs("Ignoring MSG_SHOWMAINDIALOG"));

        // "-q" forwarded quits the running instance, which removes its socket.
        outcome = run({QStringLiteral("-q")});
        QCOMPARE(outcome.exitCode, 0);
        QVERIFY(_primary->waitForFinished(30000));
        QCOMPARE(_primary->exitCode(), 0);
        QVERIFY(!QFileInfo::exists(socketPath()));
    }

    void showMainDialogAfterTheStartWindow()
    {
        // The window in which the request is ignored is shortened from ten seconds.
        _extraEnvironment.insert(QStringLiteral("HOLVANE_TEST_SHOW_MAIN_DIALOG_GRACE_MS"), QStringLiteral("300"));
        QVERIFY(startPrimary());
        QTest::qWait(400);
        const ProcessOutcome outcome = run({});
        QCOMPARE(outcome.exitCode, 0);
        QVERIFY(primaryLogs("Running for"));
        // Without an account the main dialog is the account wizard.
        QVERIFY(primaryLogs("Showing the account wizard"));
        QVERIFY(!_primary->peek(1 << 22).contains("Ignoring MSG_SHOWMAINDIALOG"));
    }

    void logWindowOpensAtStartAndToggles()
    {
        QVERIFY(startPrimary({QStringLiteral("-l")}));
        QVERIFY(primaryLogs("Showing the log window"));
        // A later start with the option toggles it: closed, then open again.
        QCOMPARE(run({QStringLiteral("--logwindow")}).exitCode, 0);
        QVERIFY(primaryLogs("Hiding the log window"));
        QCOMPARE(run({QStringLiteral("--logwindow")}).exitCode, 0);
        QTRY_COMPARE_WITH_TIMEOUT(_primary->peek(1 << 22).count("Showing the log window"), 2, 5000);
        // A forwarded command line without the option leaves it alone.
        QCOMPARE(run({QStringLiteral("--logflush")}).exitCode, 0);
        QTest::qWait(300);
        QCOMPARE(_primary->peek(1 << 22).count("Hiding the log window"), 1);
    }

    void forwardedBadOptionIsIgnored()
    {
        QVERIFY(startPrimary());
        QVERIFY(sendRaw("MSG_PARSEOPTIONS:/usr/bin/holvane|--frobnicate|--logfile"));
        QVERIFY(primaryLogs("Ignoring a bad option in a forwarded command line: Unrecognized option '--frobnicate'"));
        QVERIFY(primaryLogs("Ignoring a bad option in a forwarded command line: Log file not specified"));
        // Anything else is no message at all.
        QVERIFY(sendRaw("msg_showmaindialog"));
        QTest::qWait(200);
        QCOMPARE(_primary->state(), QProcess::Running);
        QVERIFY(!_primary->peek(1 << 22).contains("Running for"));
    }

    void secretsStayOutOfTheLog()
    {
        const QString logDir = _home->path() + QStringLiteral("/logs");
        // Every line goes to the file at once, so that the file can be read while the program runs.
        QVERIFY(startPrimary({QStringLiteral("--logdir"), logDir, QStringLiteral("--logflush"), QStringLiteral("--apppassword"),
                              QStringLiteral("s3cret-pw")}));
        QVERIFY(primaryLogs("Arguments:"));
        // The login link opens the account wizard, which checks the server at once: a local one.
        const ProcessOutcome outcome = run({QStringLiteral("hv://login/server:https://bob:s3cret-pw@127.0.0.1:9")});
        QCOMPARE(outcome.exitCode, 0);
        QVERIFY(primaryLogs("Custom URI scheme request: scheme=hv host=login path=/server:https://bob:********@127.0.0.1:9"));

        QVERIFY(!_primary->peek(1 << 22).contains("s3cret-pw"));
        QFile log(logDir + QStringLiteral("/holvane.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray written = log.readAll();
        QVERIFY2(written.contains("Arguments:"), written.constData());
        QVERIFY(!written.contains("s3cret-pw"));
    }

    void restoredSessionSendsNothing()
    {
        QVERIFY(startPrimary());
        const ProcessOutcome outcome = run({QStringLiteral("-session"), QStringLiteral("restored-session-id")});
        QCOMPARE(outcome.exitCode, 255); // -1
        QTest::qWait(200);
        QVERIFY(!_primary->peek(1 << 22).contains("Running for"));
        QCOMPARE(_primary->state(), QProcess::Running);
    }

    void staleSocketIsReplaced()
    {
        QVERIFY(QDir().mkpath(QFileInfo(socketPath()).path()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(socketPath());
        std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
        ::close(fd);

        QVERIFY(startPrimary());
        QVERIFY(primaryLogs("Primary instance listening on"));
        const ProcessOutcome outcome = run({QStringLiteral("--quit")});
        QCOMPARE(outcome.exitCode, 0);
        QVERIFY(_primary->waitForFinished(30000));
    }

    /// The socket lives in the runtime directory: a file of the user's in the home folder, named as
    /// the socket once was, is never touched.
    void fileInTheHomeFolderNamedLikeTheSocketSurvives()
    {
        const QString userFile = _home->path() + QStringLiteral("/si");
        QVERIFY(Vyn::Test::writeFile(userFile, "shopping list"));
        QVERIFY(startPrimary());
        QVERIFY(primaryLogs("Primary instance listening on \"" + QFile::encodeName(socketPath()) + '"'));
        QCOMPARE(run({QStringLiteral("--quit")}).exitCode, 0);
        QVERIFY(_primary->waitForFinished(30000));
        QCOMPARE(Vyn::Test::readFile(userFile), QByteArray("shopping list"));
    }

    /// What is at the socket's place and is no socket stays; the start says why it does not go on.
    void foreignFileAtTheSocketStopsTheStart()
    {
        QVERIFY(Vyn::Test::writeFile(socketPath(), "not a socket"));
        _primary = std::make_unique<QProcess>();
        _primary->setProcessEnvironment(environment(false));
        _primary->setProcessChannelMode(QProcess::MergedChannels);
        _primary->start(QStringLiteral(HOLVANE_BINARY));
        QVERIFY(primaryLogs("Holvane cannot tell whether it is already running, so it does not start."));
        QVERIFY(primaryLogs("is not a socket of the program; it was left as it is."));
        // Its message box waits for the user; nothing was set up meanwhile.
        QVERIFY(!_primary->peek(1 << 22).contains("Setting up accounts and folders"));
        QCOMPARE(Vyn::Test::readFile(socketPath()), QByteArray("not a socket"));
    }

    void desktopEntryRegistersTheLinkScheme()
    {
        QFile entry(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../../src/gui/macOS/com.holvane.desktopclient.holvane.desktop"));
        QVERIFY(entry.open(QIODevice::ReadOnly | QIODevice::Text));
        const QList<QByteArray> lines = entry.readAll().split('\n');
        QVERIFY(lines.contains("[Desktop Entry]"));
        QVERIFY(lines.contains("MimeType=x-scheme-handler/hv;application/x-holvane-virtual-file;"));
        // "%u" hands the link over as a bare argument, which a second start forwards.
        QVERIFY(lines.contains("Exec=holvane %u"));
    }

    void startUpOrderInTheLog()
    {
        QVERIFY(startPrimary({QStringLiteral("--logdir"), _home->path() + QStringLiteral("/logs")}));
        const QByteArray log = _primary->peek(1 << 22);
        const QList<QByteArray> order{"Primary instance listening on", "##################", "Arguments:", "System UI languages are:",
            "Version changed.", "Setting up accounts and folders", "Setting up the GUI"};
        qsizetype position = -1;
        for (const QByteArray &line : order) {
            const qsizetype found = log.indexOf(line, position + 1);
            QVERIFY2(found > position, line.constData());
            position = found;
        }
        QVERIFY(QFileInfo::exists(_home->path() + QStringLiteral("/logs/holvane.log")));
    }
};

VYN_TEST_CLASS(TestProcess)
#include "testprocess.moc"
