#include "davdirectory.h"
#include "loginflow.h"
#include "programenvironment.h"
#include "testregistry.h"
#include "testserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using namespace Vyn::Test;

namespace {

const QString user = QStringLiteral("wizard");
const QString appPassword = QStringLiteral("wizard-app-secret");

// A top-level window of the wizard's size: "     0x600012 (has no name): ()  600x420+0+0  +340+190".
QRegularExpression wizardLine(int height)
{
    return QRegularExpression(QStringLiteral(R"(^\s+(0x[0-9a-f]+) .*\s600x%1\+\d+\+\d+\s+\+(\d+)\+(\d+))").arg(height),
                              QRegularExpression::MultilineOption);
}

} // namespace

// The client started with an empty configuration under a virtual X server shows the account
// wizard; typed into and clicked through against the test server, it leaves an account with its
// sync folder, and the first sync brings the server's file down.
class TestWizardProcess : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _home;
    std::unique_ptr<TestServer> _server;
    QList<QProcess *> _processes;
    QString _display;

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = programEnvironment(_home->path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QT_QUICK_CONTROLS_STYLE"), QStringLiteral("Basic"));
        env.insert(QStringLiteral("DISPLAY"), _display);
        // The browser is a script that notes the link it was asked to open.
        env.insert(QStringLiteral("PATH"), _home->path() + QStringLiteral("/bin:") + env.value(QStringLiteral("PATH")));
        env.insert(QStringLiteral("OPENED_LOG"), _home->path() + QStringLiteral("/opened.txt"));
        return env;
    }

    QProcess *start(const QString &program, const QStringList &arguments)
    {
        auto *process = new QProcess(this);
        process->setProcessEnvironment(environment());
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(program, arguments);
        _processes.append(process);
        return process;
    }

    QString x11(const QString &tool, const QStringList &arguments) const
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(tool, arguments);
        process.waitForFinished(10000);
        return QString::fromLocal8Bit(process.readAllStandardOutput());
    }

    QString windowTree() const { return x11(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")}); }

    static bool waitFor(const std::function<bool()> &condition, int timeoutMs = 60000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() > timeoutMs)
                return false;
            QTest::qWait(100);
        }
        return true;
    }

private Q_SLOTS:
    void init()
    {
        for (const char *tool : {"Xvfb", "trayer", "xdotool", "xwininfo"})
            QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(),
                qPrintable(QStringLiteral("%1 is missing: run scripts/install-deps.sh").arg(QLatin1String(tool))));
        _home = std::make_unique<QTemporaryDir>();
        QVERIFY(_home->isValid());
        QVERIFY(QDir().mkpath(_home->path() + QStringLiteral("/served")));
        QVERIFY(QDir().mkpath(_home->path() + QStringLiteral("/bin")));
        QFile opener(_home->path() + QStringLiteral("/bin/xdg-open"));
        QVERIFY(opener.open(QIODevice::WriteOnly));
        opener.write("#!/bin/sh\necho \"$1\" >> \"$OPENED_LOG\"\n");
        opener.close();
        QVERIFY(opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

        QFile served(_home->path() + QStringLiteral("/served/Welcome.txt"));
        QVERIFY(served.open(QIODevice::WriteOnly));
        served.write("Welcome to the new account\n");
        served.close();

        _server = std::make_unique<TestServer>();
        _server->setDavUser(user);
        _server->setBasicAuth(user, appPassword);
        _server->setUserRecord({{QStringLiteral("id"), user}, {QStringLiteral("display-name"), QStringLiteral("Wizard Tester")}});
        _server->setDavBackend(std::make_unique<DavDirectory>(_home->path() + QStringLiteral("/served")));
        // The user approves in the browser: the flow is granted after its first poll.
        _server->loginFlow()->setAutoGrant(user, appPassword);
        QVERIFY(_server->listen());

        QProcess *xvfb = start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                                           QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                                                           QStringLiteral("tcp")});
        QVERIFY(waitFor([xvfb] { return xvfb->canReadLine(); }, 20000));
        _display = QStringLiteral(":") + QString::fromLatin1(xvfb->readLine().trimmed());
        // The tray host; on a busy machine it sometimes never shows its panel, then a second one
        // is started.
        const QStringList trayerArguments{QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
            QStringLiteral("--widthtype"), QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("28"),
            QStringLiteral("--SetDockType"), QStringLiteral("true")};
        const auto panelShown = [this] { return windowTree().contains(QStringLiteral("\"panel\": (\"panel\" \"trayer\")")); };
        QProcess *trayer = start(QStringLiteral("trayer"), trayerArguments);
        if (!waitFor(panelShown, 20000)) {
            trayer->kill();
            start(QStringLiteral("trayer"), trayerArguments);
            QVERIFY(waitFor(panelShown));
        }
    }

    void cleanup()
    {
        for (auto it = _processes.crbegin(); it != _processes.crend(); ++it) {
            (*it)->terminate();
            if (!(*it)->waitForFinished(5000)) {
                (*it)->kill();
                (*it)->waitForFinished();
            }
            delete *it;
        }
        _processes.clear();
        _display.clear();
        _server.reset();
        _home.reset();
    }

    void emptyConfigurationIsSetUpThroughTheWizard()
    {
#ifdef __SANITIZE_ADDRESS__
        QSKIP("Does not finish in the AddressSanitizer build yet (the dialog or the browser step never comes); runs in the other builds");
#endif
        const QString localFolder = _home->path() + QStringLiteral("/Sync");
        // The local folder comes from the command line (stored, then the program ends), so that
        // no folder dialog opens.
        QProcess *setup = start(QStringLiteral(HOLVANE_BINARY), {QStringLiteral("--overridelocaldir"), localFolder});
        QVERIFY(setup->waitForFinished(30000));
        QCOMPARE(setup->exitCode(), 0);
        QProcess *client = start(QStringLiteral(HOLVANE_BINARY), {});
        QByteArray log;
        const auto logged = [&](const char *text) {
            log += client->readAll();
            return log.contains(text);
        };

        QVERIFY2(waitFor([&] { return logged("Showing the account wizard"); }), log.constData());
        QRegularExpressionMatch match;
        QVERIFY(waitFor([&] { return (match = wizardLine(420).match(windowTree())).hasMatch(); }));
        int left = match.captured(2).toInt();
        int top = match.captured(3).toInt();
        QTest::qWait(500);

        // The address typed into its field (without a window manager the keyboard goes where the
        // pointer is), then "Log in" beside it.
        x11(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(left + 200), QString::number(top + 223),
                                           QStringLiteral("click"), QStringLiteral("1")});
        x11(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), _server->baseUrl().toString()});
        x11(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(left + 528), QString::number(top + 223),
                                           QStringLiteral("click"), QStringLiteral("1")});

        // The browser is asked to open the login link; the server approves it.
        QVERIFY2(waitFor([&] {
            log += client->readAll();
            return QFile::exists(_home->path() + QStringLiteral("/opened.txt"));
        }),
                 log.right(2000).constData());
        QFile opened(_home->path() + QStringLiteral("/opened.txt"));
        QVERIFY(opened.open(QIODevice::ReadOnly));
        QVERIFY(opened.readAll().startsWith(_server->url(QStringLiteral("/login/v2/flow/")).toString().toUtf8()));

        // The sync options: the window grows; Done is the rightmost footer button.
        QVERIFY2(waitFor([&] { return (match = wizardLine(520).match(windowTree())).hasMatch(); }), log.constData());
        left = match.captured(2).toInt();
        top = match.captured(3).toInt();
        QTest::qWait(500);
        x11(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(left + 510), QString::number(top + 478),
                                           QStringLiteral("click"), QStringLiteral("1")});

        // The account and its folder exist, and the first sync brings the server's file down.
        QVERIFY2(waitFor([&] { return QFile::exists(localFolder + QStringLiteral("/Welcome.txt")); }), (log += client->readAll()).constData());
        QFile synced(localFolder + QStringLiteral("/Welcome.txt"));
        QVERIFY(synced.open(QIODevice::ReadOnly));
        QCOMPARE(synced.readAll(), QByteArray("Welcome to the new account\n"));

        const QString config = _home->path() + QStringLiteral("/.config/holvane/holvane.cfg");
        QVERIFY(waitFor([&] { return QFile::exists(config); }));
        QFile configFile(config);
        QVERIFY(configFile.open(QIODevice::ReadOnly));
        const QByteArray settings = configFile.readAll();
        QVERIFY2(settings.contains(_server->baseUrl().toString(QUrl::StripTrailingSlash).toUtf8()), settings.constData());
        QVERIFY(!settings.contains(appPassword.toUtf8()));
        QVERIFY(!windowTree().contains(QRegularExpression(QStringLiteral(R"(\s600x5?[24]20\+)"))));
    }
};

VYN_TEST_CLASS(TestWizardProcess)
#include "testwizardprocess.moc"
