/*
 * Builds a private X desktop out of child processes and looks at it through command-line X tools.
 * start() launches the X server, reads the display number it prints and launches the tray host
 * against it. environment() then carries that display to the tools and, through the caller, to the
 * programs under test, so start() has to succeed before anything else is run. Started processes
 * share one list, which is walked backwards on destruction so that clients end before their
 * server.
 */
#include "virtualdesktop.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

namespace Vyn::Test {

VirtualDesktop::VirtualDesktop(QObject *parent)
    : QObject(parent)
{
}

VirtualDesktop::~VirtualDesktop()
{
    // QObject would delete the child processes in creation order, the X server first, so they are
    // stopped here before its destructor runs.
    stopAll();
}

bool VirtualDesktop::start()
{
    for (const char *tool : {"Xvfb", "trayer", "xdotool", "xwininfo"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) {
            _error = QStringLiteral("%1 is missing: run scripts/install-deps.sh").arg(QLatin1String(tool));
            return false;
        }
    }
    // The X server picks a free display and names it on its output.
    QProcess *xvfb = startTool(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                                           QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                                                           QStringLiteral("tcp")});
    // The number is printed with a newline, so a whole line means a whole number. waitFor() runs
    // the event loop, through which the output arrives.
    if (!waitFor([xvfb] { return xvfb->canReadLine(); }, 20000)) {
        _error = QStringLiteral("Xvfb did not name its display: ") + QString::fromLocal8Bit(xvfb->readAll());
        return false;
    }
    // The output "99\n" becomes the display ":99".
    _display = QStringLiteral(":") + QString::fromLatin1(xvfb->readLine().trimmed());

    const QStringList trayerArguments{QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
        QStringLiteral("--widthtype"), QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("28"),
        QStringLiteral("--SetDockType"), QStringLiteral("true")};
    const auto panelShown = [this] { return windowTree().contains(QStringLiteral("\"panel\": (\"panel\" \"trayer\")")); };
    QProcess *trayer = startTool(QStringLiteral("trayer"), trayerArguments);
    if (!waitFor(panelShown, 20000)) {
        // The killed process stays in the list, so stopAll() still deletes it.
        trayer->kill();
        startTool(QStringLiteral("trayer"), trayerArguments);
        if (!waitFor(panelShown)) {
            _error = QStringLiteral("The tray host never showed its panel");
            return false;
        }
    }
    return true;
}

QProcessEnvironment VirtualDesktop::environment(QProcessEnvironment base) const
{
    base.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Still empty while Xvfb itself is started, which is the server and connects to no display.
    base.insert(QStringLiteral("DISPLAY"), _display);
    // In the sanitizer build a test that shows Qt Quick windows records whole stacks for every
    // allocation (the slow unwinder), so that its leak check can tell Qt Quick's own leaks from
    // ours. A program on this desktop ends by a signal, without a leak check: it keeps the fast
    // unwinder, with which it starts several times faster.
    const QString asanOptions = QStringLiteral("ASAN_OPTIONS");
    if (base.contains(asanOptions)) {
        QStringList options = base.value(asanOptions).split(QLatin1Char(':'), Qt::SkipEmptyParts);
        // Just this exact entry goes: "a=1:fast_unwind_on_malloc=0:b=2" becomes "a=1:b=2".
        options.removeAll(QStringLiteral("fast_unwind_on_malloc=0"));
        base.insert(asanOptions, options.join(QLatin1Char(':')));
    }
    return base;
}

// Output and error channels stay apart here, so a warning from Xvfb cannot be read as its display
// number.
QProcess *VirtualDesktop::startTool(const QString &program, const QStringList &arguments)
{
    auto *process = new QProcess(this);
    process->setProcessEnvironment(environment(QProcessEnvironment::systemEnvironment()));
    process->start(program, arguments);
    _processes.append(process);
    return process;
}

QProcess *VirtualDesktop::startProgram(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
{
    auto *process = new QProcess(this);
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(program, arguments);
    _processes.append(process);
    return process;
}

// Blocks for up to ten seconds. A tool that does not start gives an empty string, which callers
// searching the text see as "not there yet", so a surrounding waitFor() simply asks again.
QString VirtualDesktop::x11(const QString &tool, const QStringList &arguments) const
{
    QProcess process;
    process.setProcessEnvironment(environment(QProcessEnvironment::systemEnvironment()));
    process.start(tool, arguments);
    process.waitForFinished(10000);
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

QString VirtualDesktop::windowTree() const
{
    return x11(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
}

bool VirtualDesktop::isViewable(const QString &window) const
{
    return x11(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window}).contains(QStringLiteral("Map State: IsViewable"));
}

void VirtualDesktop::click(int x, int y) const
{
    (void)x11(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(x), QString::number(y), QStringLiteral("click"),
                                            QStringLiteral("1")});
}

// The condition is tested before the clock, so one that already holds succeeds without a pause.
// Its own running time counts towards the limit, but a running call is not interrupted.
bool VirtualDesktop::waitFor(const std::function<bool()> &condition, int timeoutMs)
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

void VirtualDesktop::stopAll()
{
    // The programs first, then the tray host, then the X server.
    for (auto it = _processes.crbegin(); it != _processes.crend(); ++it) {
        (*it)->terminate();
        // This is also false for a process that has already ended, for which kill() then does
        // nothing.
        if (!(*it)->waitForFinished(5000)) {
            (*it)->kill();
            (*it)->waitForFinished();
        }
        delete *it;
    }
    _processes.clear();
}

} // namespace Vyn::Test
