#pragma once

#include <QList>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

class QProcess;

namespace Vyn::Test {

/**
 * A virtual X server (Xvfb) with a tray host (trayer), for tests that run the built program as a
 * user sees it, and the X tools to look at and click into its windows.
 *
 *     VirtualDesktop desktop;
 *     QVERIFY2(desktop.start(), qPrintable(desktop.error()));
 *     QProcess *client = desktop.startProgram(HOLVANE_BINARY, {}, desktop.environment(programEnvironment(home)));
 *     QVERIFY(VirtualDesktop::waitFor([&] { return desktop.windowTree().contains("holvane"); }));
 *
 * Programs started through it are stopped, newest first, before the tray host and the X server
 * when the desktop is destroyed.
 */
class VirtualDesktop : public QObject
{
    Q_OBJECT
public:
    explicit VirtualDesktop(QObject *parent = nullptr);
    ~VirtualDesktop() override;

    /// Starts the X server and the tray host and waits until the tray host shows its panel; on a
    /// busy machine the first tray host sometimes never does, then a second one is started.
    /// False (with error()) when a tool is missing or the desktop did not come up.
    [[nodiscard]] bool start();
    [[nodiscard]] QString error() const { return _error; }

    /// The display name (":N"), empty before start().
    [[nodiscard]] QString display() const { return _display; }
    /// @p base with this desktop's display and the X platform plug-in, and without whole
    /// allocation stacks in the sanitizer build.
    [[nodiscard]] QProcessEnvironment environment(QProcessEnvironment base) const;

    /// Starts a program that is stopped with the desktop; its channels are merged.
    QProcess *startProgram(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment);

    /// The standard output of an X tool run on this desktop.
    [[nodiscard]] QString x11(const QString &tool, const QStringList &arguments) const;
    /// The whole window tree ("xwininfo -root -tree").
    [[nodiscard]] QString windowTree() const;
    [[nodiscard]] bool isViewable(const QString &window) const;
    /// Moves the pointer to (x, y) and clicks the left button there.
    void click(int x, int y) const;

    /// Waits, processing events, until @p condition holds; false when it did not within @p timeoutMs.
    [[nodiscard]] static bool waitFor(const std::function<bool()> &condition, int timeoutMs = 60000);

private:
    QProcess *startTool(const QString &program, const QStringList &arguments);
    void stopAll();

    QList<QProcess *> _processes;
    QString _display;
    QString _error;
};

} // namespace Vyn::Test
