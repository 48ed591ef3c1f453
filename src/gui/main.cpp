/*
 * Starts the program: it sets the graphics defaults, creates the application object and then
 * passes through a series of early exits before entering the event loop. Help and version requests
 * end first, then a start the updater takes over, then a failed single-instance check. If another
 * instance is running, this process hands it a message and ends; otherwise it deals with a missing
 * system tray and runs the event loop. The order matters, since each step relies on the earlier
 * ones not having ended the process.
 */
#include "accountmanager.h"
#include "application.h"
#include "startuplog.h"
#include "updater/updater.h"
#include "libsync/theme.h"
#include "csync/utility.h"

#include <QLoggingCategory>
#include <QMessageBox>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSurfaceFormat>
#include <QSystemTrayIcon>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>

namespace {

Q_LOGGING_CATEGORY(lcMain, "holvane.gui.main", QtInfoMsg)

void warnSystray()
{
    QMessageBox::critical(nullptr, QCoreApplication::translate("main.cpp", "System Tray not available"),
        QCoreApplication::translate("main.cpp",
            "%1 requires on a working system tray. If you are running XFCE, please follow "
            "<a href=\"https://docs.xfce.org/xfce/xfce4-panel/systray\">these instructions</a>. "
            "Otherwise, please install a system tray application such as \"trayer\" and try again.")
            .arg(Vyn::Theme::instance()->appNameGUI()));
}

// Platforms that never have a system tray: waiting for one there only delays the start.
bool platformCanHaveTray()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1StringView("offscreen") && platform != QLatin1StringView("minimal");
}

// Runs before the event loop and blocks while it waits. It returns at once when a tray exists or
// the platform cannot have one; otherwise it pauses once, and only XFCE gets a longer wait.
void waitForSystemTray(Vyn::Application &app)
{
    if (qEnvironmentVariable("QT_QPA_PLATFORMTHEME") == QLatin1StringView("appmenu-qt5") || QSystemTrayIcon::isSystemTrayAvailable())
        return;
    if (!platformCanHaveTray()) {
        qCInfo(lcMain) << "System tray is not available on the platform" << QGuiApplication::platformName();
        return;
    }

    qCInfo(lcMain) << "System tray is not available, waiting...";
    Vyn::Utility::sleep(1);

    // Lower case lets "XFCE" match "xfce" below; DESKTOP_SESSION is read only when the first
    // variable is unset or empty.
    QString desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP").toLower();
    if (desktop.isEmpty())
        desktop = qEnvironmentVariable("DESKTOP_SESSION").toLower();

    if (desktop == QLatin1StringView("xfce")) {
        int attempts = 0;
        while (!QSystemTrayIcon::isSystemTrayAvailable()) {
            // Attempts 1 to 29 each end in a sleep(1); the 30th shows the warning and leaves the
            // loop, and the start goes on without a tray.
            if (++attempts >= 30) {
                qCWarning(lcMain) << "System tray unavailable (xfce)";
                warnSystray();
                break;
            }
            Vyn::Utility::sleep(1);
        }
    }

    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        app.tryTrayAgain();
        return;
    }
    // Without an account the empty-account check opens the wizard instead.
    if (!app.backgroundMode() && !Vyn::AccountManager::instance()->accounts().isEmpty()) {
        if (desktop == QLatin1StringView("ubuntu")) {
            qCInfo(lcMain) << "System tray still not available, but assuming it's fine on 'ubuntu' desktop";
        } else {
            qCInfo(lcMain) << "System tray still not available, showing window and trying again later";
            app.showMainDialog();
            // With app as the context object the call is dropped if app is destroyed first; it can
            // fire only once events are processed.
            QTimer::singleShot(10000, &app, &Vyn::Application::tryTrayAgain);
        }
    }
}

} // namespace

namespace {

// Passes this start on to the running instance and returns the exit code: 0 when the message was
// delivered or none was needed, -1 for a restored session or a failed delivery.
int runSecondaryInstance(Vyn::Application &app)
{
    qCInfo(lcMain) << "Already running, exiting...";
    if (app.isSessionRestored()) {
        qCInfo(lcMain) << "Session was restored, don't notify app!";
        return -1;
    }
    const QStringList arguments = QCoreApplication::arguments();
    QString message;
    // The first argument is the program name, so fewer than two means that the user passed no
    // options.
    if (arguments.size() < 2) {
        if (app.backgroundMode())
            return 0;
        message = QStringLiteral("MSG_SHOWMAINDIALOG");
    } else {
        // The program name stays in the list: "prog --a b" is sent as
        // "MSG_PARSEOPTIONS:prog|--a|b".
        message = QStringLiteral("MSG_PARSEOPTIONS:") + arguments.join(QLatin1Char('|'));
    }
    return app.sendMessage(message) ? 0 : -1;
}

} // namespace

int main(int argc, char **argv)
{
    // The default surface format should be in place before the application object and its windows
    // exist.
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setOption(QSurfaceFormat::ResetNotification);
    QSurfaceFormat::setDefaultFormat(format);
    QQuickWindow::setTextRenderType(QQuickWindow::NativeTextRendering);
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    // The process tests shorten the time in which a request for the main dialog is ignored.
    bool graceOverridden = false;
    const int graceMs = qEnvironmentVariableIntValue("HOLVANE_TEST_SHOW_MAIN_DIALOG_GRACE_MS", &graceOverridden);
    if (graceOverridden && graceMs >= 0)
        Vyn::Application::setShowMainDialogGracePeriod(std::chrono::milliseconds(graceMs));

    // Until the command line is parsed, log lines are held back: a usage error, help or the
    // version print only their own text. The application passes them on once it goes on.
    Vyn::StartupLog::hold();
    Vyn::Application app(argc, argv);

    // Without this, writing to a pipe or socket whose reader has gone would end the process; now
    // the write fails with an error instead.
    std::signal(SIGPIPE, SIG_IGN);

    if (app.giveHelp()) {
        app.showHelp();
        return 0;
    }
    if (app.versionOnly()) {
        app.showVersion();
        return 0;
    }

    // Any non-empty value turns this on, even "0".
    if (!qEnvironmentVariable("QUORRAL_CORE_DUMP").isEmpty()) {
        const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        // Raising the hard limit needs privileges unless it is already unlimited; a failure is
        // only reported and the start continues.
        if (setrlimit(RLIMIT_CORE, &unlimited) != 0) {
            std::fputs("Unable to set core dump limit\n", stderr);
        } else {
            qCInfo(lcMain) << "Core dumps enabled";
        }
    }

    // instance() may return null, in which case the start simply goes on.
    if (auto *updater = Vyn::Updater::instance(); updater && updater->handleStartup())
        return 1;

    // Checked before isRunning(), because after such a failure it is unknown whether another
    // instance runs.
    if (app.singleInstanceFailed()) {
        app.reportSingleInstanceFailure();
        return 1;
    }
    if (app.isRunning())
        return runSecondaryInstance(app);

    waitForSystemTray(app);
    return QApplication::exec();
}
