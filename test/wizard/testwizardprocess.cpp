#include "davdirectory.h"
#include "loginflow.h"
#include "programenvironment.h"
#include "testregistry.h"
#include "testserver.h"
#include "virtualdesktop.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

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
    std::unique_ptr<VirtualDesktop> _desktop;

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = _desktop->environment(programEnvironment(_home->path()));
        env.insert(QStringLiteral("QT_QUICK_CONTROLS_STYLE"), QStringLiteral("Basic"));
        // The browser is a script that notes the link it was asked to open.
        env.insert(QStringLiteral("PATH"), _home->path() + QStringLiteral("/bin:") + env.value(QStringLiteral("PATH")));
        env.insert(QStringLiteral("OPENED_LOG"), _home->path() + QStringLiteral("/opened.txt"));
        return env;
    }

    QProcess *start(const QStringList &arguments) { return _desktop->startProgram(QStringLiteral(HOLVANE_BINARY), arguments, environment()); }

private Q_SLOTS:
    void init()
    {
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

        _desktop = std::make_unique<VirtualDesktop>();
        QVERIFY2(_desktop->start(), qPrintable(_desktop->error()));
    }

    void cleanup()
    {
        _desktop.reset();
        _server.reset();
        _home.reset();
    }

    void emptyConfigurationIsSetUpThroughTheWizard()
    {
        const QString localFolder = _home->path() + QStringLiteral("/Sync");
        // The local folder comes from the command line (stored, then the program ends), so that
        // no folder dialog opens.
        QProcess *setup = start({QStringLiteral("--overridelocaldir"), localFolder});
        QVERIFY(setup->waitForFinished(30000));
        QCOMPARE(setup->exitCode(), 0);
        QProcess *client = start({});
        QByteArray log;
        const auto logged = [&](const char *text) {
            log += client->readAll();
            return log.contains(text);
        };

        QVERIFY2(VirtualDesktop::waitFor([&] { return logged("Showing the account wizard"); }), log.constData());
        QRegularExpressionMatch match;
        QVERIFY(VirtualDesktop::waitFor([&] { return (match = wizardLine(420).match(_desktop->windowTree())).hasMatch(); }));
        int left = match.captured(2).toInt();
        int top = match.captured(3).toInt();
        QTest::qWait(500);

        // The address typed into its field (without a window manager the keyboard goes where the
        // pointer is), then "Log in" beside it.
        _desktop->click(left + 200, top + 223);
        (void)_desktop->x11(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), _server->baseUrl().toString()});
        _desktop->click(left + 528, top + 223);

        // The browser is asked to open the login link; the server approves it.
        QVERIFY2(VirtualDesktop::waitFor([&] {
            log += client->readAll();
            return QFile::exists(_home->path() + QStringLiteral("/opened.txt"));
        }),
                 log.right(2000).constData());
        QFile opened(_home->path() + QStringLiteral("/opened.txt"));
        QVERIFY(opened.open(QIODevice::ReadOnly));
        QVERIFY(opened.readAll().startsWith(_server->url(QStringLiteral("/login/v2/flow/")).toString().toUtf8()));

        // The sync options: the window grows; Done is the rightmost footer button.
        QVERIFY2(VirtualDesktop::waitFor([&] { return (match = wizardLine(520).match(_desktop->windowTree())).hasMatch(); }), log.constData());
        left = match.captured(2).toInt();
        top = match.captured(3).toInt();
        QTest::qWait(500);
        _desktop->click(left + 510, top + 478);

        // The account and its folder exist, and the first sync brings the server's file down.
        QVERIFY2(VirtualDesktop::waitFor([&] { return QFile::exists(localFolder + QStringLiteral("/Welcome.txt")); }), (log += client->readAll()).constData());
        QFile synced(localFolder + QStringLiteral("/Welcome.txt"));
        QVERIFY(synced.open(QIODevice::ReadOnly));
        QCOMPARE(synced.readAll(), QByteArray("Welcome to the new account\n"));

        const QString config = _home->path() + QStringLiteral("/.config/holvane/holvane.cfg");
        QVERIFY(VirtualDesktop::waitFor([&] { return QFile::exists(config); }));
        QFile configFile(config);
        QVERIFY(configFile.open(QIODevice::ReadOnly));
        const QByteArray settings = configFile.readAll();
        QVERIFY2(settings.contains(_server->baseUrl().toString(QUrl::StripTrailingSlash).toUtf8()), settings.constData());
        QVERIFY(!settings.contains(appPassword.toUtf8()));
        QVERIFY(!_desktop->windowTree().contains(QRegularExpression(QStringLiteral(R"(\s600x5?[24]20\+)"))));
    }
};

VYN_TEST_CLASS(TestWizardProcess)
#include "testwizardprocess.moc"
