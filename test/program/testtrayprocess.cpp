#include "davdirectory.h"
#include "programenvironment.h"
#include "testregistry.h"
#include "testserver.h"
#include "virtualdesktop.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Vyn::Test;

namespace {

const QString trayProcessUser = QStringLiteral("tray");
const QString trayProcessAppPassword = QStringLiteral("tray-app-secret");

// The status item embedded in the tray host, two levels below the root window, titled with the
// program's display name: "           0x400006 "Holvane": ("holvane" "holvane")  22x26+0+0  +1257+1".
// Before the host takes it, the same window stands at the top of the tree ("     0x400006 ...
// +0+0"), where a click would miss it.
const QRegularExpression iconLine(
    QStringLiteral(R"(^ {8,}(0x[0-9a-f]+) "Holvane": \("holvane" "holvane"\)\s+([1-3][0-9])x([1-3][0-9])\+0\+0\s+\+(\d+)\+(\d+))"),
    QRegularExpression::MultilineOption);
// The tray popup: 300 points wide.
const QRegularExpression popupLine(QStringLiteral(R"(^\s+(0x[0-9a-f]+) "Holvane": \("holvane" "holvane"\)\s+300x\d+\+)"),
    QRegularExpression::MultilineOption);

} // namespace

// The client under a virtual X server with a tray host: the status item shows in the tray with its
// icon, and a click on it opens the tray popup, a second click closes it.
class TestTrayProcess : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _home;
    std::unique_ptr<TestServer> _server;
    std::unique_ptr<VirtualDesktop> _desktop;

private Q_SLOTS:
    void init()
    {
        _home = std::make_unique<QTemporaryDir>();
        QVERIFY(_home->isValid());
        QVERIFY(QDir().mkpath(_home->path() + QStringLiteral("/served")));
        _server = std::make_unique<TestServer>();
        _server->setDavUser(trayProcessUser);
        _server->setBasicAuth(trayProcessUser, trayProcessAppPassword);
        _server->setUserRecord({{QStringLiteral("id"), trayProcessUser}, {QStringLiteral("display-name"), QStringLiteral("Tray Tester")}});
        _server->setDavBackend(std::make_unique<DavDirectory>(_home->path() + QStringLiteral("/served")));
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

    void statusItemShowsAndAClickTogglesThePopup()
    {
        const QString confDir = _home->path() + QStringLiteral("/conf");
        QProcess setUp;
        setUp.setProcessEnvironment(programEnvironment(_home->path()));
        setUp.setProcessChannelMode(QProcess::MergedChannels);
        QSignalSpy setUpDone(&setUp, &QProcess::finished);
        setUp.start(QStringLiteral(HOLVANE_BINARY),
            {QStringLiteral("--confdir"), confDir, QStringLiteral("--userid"), trayProcessUser, QStringLiteral("--apppassword"), trayProcessAppPassword,
                QStringLiteral("--serverurl"), _server->baseUrl().toString(), QStringLiteral("--localdirpath"),
                _home->path() + QStringLiteral("/Sync")});
        QVERIFY(setUpDone.wait(30000));
        QCOMPARE(setUp.exitCode(), 0);

        QProcess *client = _desktop->startProgram(QStringLiteral(HOLVANE_BINARY), {QStringLiteral("--confdir"), confDir},
            _desktop->environment(programEnvironment(_home->path())));

        // The tray host holds the status item.
        QRegularExpressionMatch icon;
        QVERIFY2(VirtualDesktop::waitFor([this, &icon] {
            icon = iconLine.match(_desktop->windowTree());
            return icon.hasMatch();
        }),
            qPrintable(_desktop->windowTree()));
        const QString iconWindow = icon.captured(1);
        const QPoint iconCentre(icon.captured(4).toInt() + icon.captured(2).toInt() / 2, icon.captured(5).toInt() + icon.captured(3).toInt() / 2);

        // It shows an icon: more than one colour in it.
        const QString picture = _home->path() + QStringLiteral("/icon.png");
        QVERIFY(VirtualDesktop::waitFor([&] {
            QProcess grab;
            grab.setProcessEnvironment(_desktop->environment(programEnvironment(_home->path())));
            grab.start(QStringLiteral(SCREENGRAB_BINARY), {QStringLiteral("--window"), iconWindow, picture});
            grab.waitForFinished(10000);
            const QImage image(picture);
            QSet<QRgb> colours;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x)
                    colours.insert(image.pixel(x, y));
            }
            return colours.size() > 3;
        }));

        // Clicks further apart than a double click, as a user's separate clicks are.
        const auto click = [this, iconCentre] {
            QTest::qWait(800);
            _desktop->click(iconCentre.x(), iconCentre.y());
        };

        click();
        QRegularExpressionMatch popup;
        QVERIFY2(VirtualDesktop::waitFor([this, &popup] {
            popup = popupLine.match(_desktop->windowTree());
            return popup.hasMatch() && _desktop->isViewable(popup.captured(1));
        }),
            qPrintable(_desktop->windowTree()));
        const QString popupWindow = popup.captured(1);

        click();
        QVERIFY(VirtualDesktop::waitFor([this, &popupWindow] { return !_desktop->isViewable(popupWindow); }));

        click();
        QVERIFY(VirtualDesktop::waitFor([this, &popupWindow] { return _desktop->isViewable(popupWindow); }));
        QCOMPARE(client->state(), QProcess::Running);
    }
};

VYN_TEST_CLASS(TestTrayProcess)
#include "testtrayprocess.moc"
