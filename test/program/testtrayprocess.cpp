#include "davdirectory.h"
#include "programenvironment.h"
#include "testregistry.h"
#include "testserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using namespace Vyn::Test;

namespace {

const QString user = QStringLiteral("tray");
const QString appPassword = QStringLiteral("tray-app-secret");

// The status item embedded in the tray host, two levels below the root window:
// "           0x400006 "holvane": ("holvane" "holvane")  22x26+0+0  +1257+1".
// Before the host takes it, the same window stands at the top of the tree ("     0x400006 ...
// +0+0"), where a click would miss it.
const QRegularExpression iconLine(
    QStringLiteral(R"(^ {8,}(0x[0-9a-f]+) "holvane": \("holvane" "holvane"\)\s+([1-3][0-9])x([1-3][0-9])\+0\+0\s+\+(\d+)\+(\d+))"),
    QRegularExpression::MultilineOption);
// The tray popup: 300 points wide.
const QRegularExpression popupLine(QStringLiteral(R"(^\s+(0x[0-9a-f]+) "holvane": \("holvane" "holvane"\)\s+300x\d+\+)"),
    QRegularExpression::MultilineOption);

} // namespace

// The client under a virtual X server with a tray host: the status item shows in the tray with its
// icon, and a click on it opens the tray popup, a second click closes it.
class TestTrayProcess : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _home;
    std::unique_ptr<TestServer> _server;
    QList<QProcess *> _processes;
    QString _display;

    QProcessEnvironment environment(const QString &platform) const
    {
        QProcessEnvironment env = programEnvironment(_home->path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        if (!_display.isEmpty())
            env.insert(QStringLiteral("DISPLAY"), _display);
        return env;
    }

    QProcess *start(const QString &program, const QStringList &arguments, const QString &platform = QStringLiteral("xcb"))
    {
        auto *process = new QProcess(this);
        process->setProcessEnvironment(environment(platform));
        process->start(program, arguments);
        _processes.append(process);
        return process;
    }

    /// Output of an X tool on the test's display.
    QString x11(const QString &tool, const QStringList &arguments) const
    {
        QProcess process;
        process.setProcessEnvironment(environment(QStringLiteral("xcb")));
        process.start(tool, arguments);
        process.waitForFinished(10000);
        return QString::fromLocal8Bit(process.readAllStandardOutput());
    }

    QString windowTree() const { return x11(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")}); }
    bool isViewable(const QString &window) const
    {
        return x11(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window}).contains(QStringLiteral("Map State: IsViewable"));
    }

    static bool waitFor(const std::function<bool()> &condition, int timeoutMs = 30000)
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
        _server = std::make_unique<TestServer>();
        _server->setDavUser(user);
        _server->setBasicAuth(user, appPassword);
        _server->setUserRecord({{QStringLiteral("id"), user}, {QStringLiteral("display-name"), QStringLiteral("Tray Tester")}});
        _server->setDavBackend(std::make_unique<DavDirectory>(_home->path() + QStringLiteral("/served")));
        QVERIFY(_server->listen());

        // An X server on a display of its choosing, which it names on its output.
        QProcess *xvfb = start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                                           QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                                                           QStringLiteral("tcp")});
        QVERIFY(waitFor([xvfb] { return xvfb->canReadLine(); }, 20000));
        _display = QStringLiteral(":") + QString::fromLatin1(xvfb->readLine().trimmed());
        start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                                            QStringLiteral("--widthtype"), QStringLiteral("request"), QStringLiteral("--height"),
                                            QStringLiteral("28"), QStringLiteral("--SetDockType"), QStringLiteral("true")});
        QVERIFY(waitFor([this] { return windowTree().contains(QStringLiteral("\"panel\": (\"panel\" \"trayer\")")); }));
    }

    void cleanup()
    {
        // The client first, then the tray host and the X server.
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

    void statusItemShowsAndAClickTogglesThePopup()
    {
        const QString confDir = _home->path() + QStringLiteral("/conf");
        QProcess setUp;
        setUp.setProcessEnvironment(environment(QStringLiteral("offscreen")));
        setUp.setProcessChannelMode(QProcess::MergedChannels);
        QSignalSpy setUpDone(&setUp, &QProcess::finished);
        setUp.start(QStringLiteral(HOLVANE_BINARY),
            {QStringLiteral("--confdir"), confDir, QStringLiteral("--userid"), user, QStringLiteral("--apppassword"), appPassword,
                QStringLiteral("--serverurl"), _server->baseUrl().toString(), QStringLiteral("--localdirpath"),
                _home->path() + QStringLiteral("/Sync")});
        QVERIFY(setUpDone.wait(30000));
        QCOMPARE(setUp.exitCode(), 0);

        QProcess *client = start(QStringLiteral(HOLVANE_BINARY), {QStringLiteral("--confdir"), confDir});
        client->setProcessChannelMode(QProcess::MergedChannels);

        // The tray host holds the status item.
        QRegularExpressionMatch icon;
        QVERIFY2(waitFor([this, &icon] {
            icon = iconLine.match(windowTree());
            return icon.hasMatch();
        }),
            qPrintable(windowTree()));
        const QString iconWindow = icon.captured(1);
        const QPoint iconCentre(icon.captured(4).toInt() + icon.captured(2).toInt() / 2, icon.captured(5).toInt() + icon.captured(3).toInt() / 2);

        // It shows an icon: more than one colour in it.
        const QString picture = _home->path() + QStringLiteral("/icon.png");
        QVERIFY(waitFor([&] {
            QProcess grab;
            grab.setProcessEnvironment(environment(QStringLiteral("xcb")));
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
            x11(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(iconCentre.x()), QString::number(iconCentre.y()),
                                               QStringLiteral("click"), QStringLiteral("1")});
        };

        click();
        QRegularExpressionMatch popup;
        QVERIFY2(waitFor([this, &popup] {
            popup = popupLine.match(windowTree());
            return popup.hasMatch() && isViewable(popup.captured(1));
        }),
            qPrintable(windowTree()));
        const QString popupWindow = popup.captured(1);

        click();
        QVERIFY(waitFor([this, &popupWindow] { return !isViewable(popupWindow); }));

        click();
        QVERIFY(waitFor([this, &popupWindow] { return isViewable(popupWindow); }));
        QCOMPARE(client->state(), QProcess::Running);
    }
};

VYN_TEST_CLASS(TestTrayProcess)
#include "testtrayprocess.moc"
