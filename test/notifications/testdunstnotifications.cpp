/*
 * Sends notifications through the client's own functions to a real dunst and reads them back with
 * dunstctl. The processes come up in order: Xvfb first, because dunst needs its display number,
 * then dunst, until the client sees a notification server. The test then posts, waits for arrival,
 * closes everything and searches the history. They are stopped in reverse order, and without the
 * tools the tests are skipped.
 */
#include "testregistry.h"

#include "platform/notifications/usernotificationcenter.h"
#include "systray_mac_usernotifications.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace Vyn;

namespace {

// An upper bound for each wait, not a delay: the waits return as soon as their condition holds.
constexpr int startTimeoutMs = 30000;

// Runs dunstctl with the arguments; its standard output, empty when it failed.
QByteArray dunstctl(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("dunstctl"), arguments);
    // waitForFinished() is also false when the program could not be started. Callers cannot tell
    // failure from empty output; a count then reads as 0 and is polled again.
    if (!process.waitForFinished(startTimeoutMs) || process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput();
}

// The summaries of the notifications in dunst's history.
QStringList historySummaries()
{
    // The history is a list of lists under "data", and each summary is itself an object with its
    // text under "data". Output that is not JSON turns into empty values, so the result is an
    // empty list.
    const auto history = QJsonDocument::fromJson(dunstctl({QStringLiteral("history")})).object();
    QStringList summaries;
    const auto groups = history.value(QStringLiteral("data")).toArray();
    for (const auto &group : groups) {
        for (const auto &entry : group.toArray())
            summaries.append(entry.toObject().value(QStringLiteral("summary")).toObject().value(QStringLiteral("data")).toString());
    }
    return summaries;
}

// Asks the process to end and kills it only after the timeout. The last wait lets a killed process
// be collected before its QProcess goes.
void stopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(startTimeoutMs))
        process.kill();
    process.waitForFinished(startTimeoutMs);
}

} // namespace

/// The client's notifications reach a real notification daemon on this test's private bus.
class TestDunstNotifications : public QObject
{
    Q_OBJECT

    QProcess _display;
    QProcess _dunst;

private Q_SLOTS:
    void initTestCase()
    {
        for (const char *tool : {"Xvfb", "dunst", "dunstctl"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                QSKIP("Xvfb and dunst are needed (scripts/install-deps.sh installs them)");
        }
        // With another server on the bus the notifications would go there and never show in
        // dunst's history.
        QVERIFY2(!Platform::UserNotificationCenter::current()->isAvailable(),
            "another notification server runs on this test's bus");

        // A display of its own for dunst, which draws its notifications on one.
        _display.setProgram(QStringLiteral("Xvfb"));
        // With -displayfd, Xvfb picks a free display itself and writes its number to the given
        // descriptor, here standard output, so no fixed number can clash.
        _display.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
            QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("640x480x24")});
        _display.start();
        QVERIFY(_display.waitForStarted(startTimeoutMs));
        // The number is written once the display is ready, so this also waits for that. Output of
        // "99" and a newline becomes DISPLAY=:99.
        QVERIFY(_display.waitForReadyRead(startTimeoutMs));
        const QByteArray number = _display.readLine().trimmed();
        QVERIFY(!number.isEmpty());

        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(number));
        // Otherwise dunst could draw in a running Wayland session instead of on Xvfb.
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        _dunst.setProcessEnvironment(environment);
        _dunst.setProgram(QStringLiteral("dunst"));
        _dunst.start();
        QVERIFY(_dunst.waitForStarted(startTimeoutMs));
        // A started process is not yet on the bus, so the client's own check is polled.
        QTRY_VERIFY_WITH_TIMEOUT(canOsXSendUserNotification(), startTimeoutMs);

        registerNotificationCategories(QStringLiteral("Download"));
    }

    void cleanupTestCase()
    {
        // Before the display, which dunst is still connected to.
        stopProcess(_dunst);
        stopProcess(_display);
    }

    void notificationIsListedInTheHistory()
    {
        const QString summary = QStringLiteral("Sync finished");
        sendOsXUserNotification(summary, QStringLiteral("3 files were synced & <none> was lost"));
        sendOsXUpdateNotification(QStringLiteral("Update available"), QStringLiteral("Version 35.0"),
            QUrl(QStringLiteral("https://example.org/download")));

        // Shown notifications move to the history when they are closed.
        QTRY_VERIFY_WITH_TIMEOUT(dunstctl({QStringLiteral("count"), QStringLiteral("displayed")}).trimmed().toInt()
                    + dunstctl({QStringLiteral("count"), QStringLiteral("waiting")}).trimmed().toInt()
                >= 2,
            startTimeoutMs);
        // Only after both have arrived, say one displayed and one waiting: closing earlier would
        // miss one still on its way.
        dunstctl({QStringLiteral("close-all")});
        QTRY_VERIFY_WITH_TIMEOUT(historySummaries().contains(summary), startTimeoutMs);
        QVERIFY(historySummaries().contains(QStringLiteral("Update available")));
    }
};

VYN_TEST_CLASS(TestDunstNotifications)
#include "testdunstnotifications.moc"
