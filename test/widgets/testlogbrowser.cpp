/*
 * Tests the log window: its texts and check box, switching the temporary log file on and off,
 * opening the log folder with private permissions, and how the hub shows, hides and finally
 * destroys its one window. The window, ConfigFile and the Logger singleton share settings and
 * files, so init() points the configuration and TMPDIR at a temporary place before each case and
 * cleanup() undoes this. Folder links go to a recorder, so no file manager opens.
 */
#include "logbrowser.h"
#include "quorralgui.h"
#include "libsync/configfile.h"
#include "libsync/logger.h"
#include "temporaryconfigdir.h"
#include "testregistry.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <memory>

using namespace Vyn;
using Vyn::Test::TemporaryConfigDir;

// Records the URLs handed to the desktop instead of opening them.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;

public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url); }
};

class TestLogBrowser : public QObject
{
    Q_OBJECT

    TemporaryConfigDir _dir;
    QByteArray _previousTmpDir;

    // Finds hidden windows too, since topLevelWidgets() lists them, and returns null if there is
    // none. It takes the first match, so a test should have just one LogBrowser alive.
    static LogBrowser *logBrowserWindow()
    {
        const auto widgets = QApplication::topLevelWidgets();
        for (QWidget *widget : widgets) {
            if (auto *browser = qobject_cast<LogBrowser *>(widget))
                return browser;
        }
        return nullptr;
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_dir.start());
        // The temporary log folder lies below the temporary directory.
        _previousTmpDir = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(_dir.filePath(QStringLiteral("tmp"))));
        QVERIFY(QDir().mkpath(_dir.filePath(QStringLiteral("tmp"))));
    }

    void cleanup()
    {
        // The Logger outlives the test, so it must stop using the folder before TMPDIR changes and
        // the directory is given up.
        Logger::instance()->disableTemporaryFolderLogDir();
        qputenv("TMPDIR", _previousTmpDir);
        _dir.reset();
    }

    void contents()
    {
        ConfigFile().setAutomaticLogDir(true);
        LogBrowser browser;
        QCOMPARE(browser.objectName(), QStringLiteral("LogBrowser"));
        QCOMPARE(browser.windowTitle(), QStringLiteral("Log Output"));
        QCOMPARE(browser.minimumWidth(), 600);
        QVERIFY(!browser.isModal());

        const auto labels = browser.findChildren<QLabel *>();
        // The label has no name to search by and may carry other text in front, so any label with
        // this ending will do.
        QVERIFY(std::any_of(labels.cbegin(), labels.cend(), [](const QLabel *label) {
            return label->text().endsWith(QStringLiteral("If enabled, logs will be written to ") + Logger::instance()->temporaryFolderLogDirPath());
        }));
        auto *checkBox = browser.findChild<QCheckBox *>();
        QVERIFY(checkBox);
        QVERIFY(checkBox->isChecked());

        // The check box takes its state from the settings when the window is built, so a second
        // window is needed to see the new value.
        ConfigFile().setAutomaticLogDir(false);
        LogBrowser second;
        QVERIFY(!second.findChild<QCheckBox *>()->isChecked());
    }

    void switchingTheTemporaryLogOnAndOff()
    {
        if (Logger::instance()->isLoggingToFile())
            QSKIP("this test program already writes a log file");
        LogBrowser browser;
        auto *checkBox = browser.findChild<QCheckBox *>();
        const QString folder = Logger::instance()->temporaryFolderLogDirPath();

        // setChecked() emits its signal directly, so the setting, the logger and the file must all
        // have followed by the next line.
        checkBox->setChecked(true);
        QVERIFY(ConfigFile().automaticLogDir());
        QVERIFY(Logger::instance()->isLoggingToFile());
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/holvane.log")));

        checkBox->setChecked(false);
        QVERIFY(!ConfigFile().automaticLogDir());
        QVERIFY(!Logger::instance()->isLoggingToFile());
    }

    void openFolderCreatesIt()
    {
        UrlRecorder recorder;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
        LogBrowser browser;
        const QString folder = Logger::instance()->temporaryFolderLogDirPath();
        // The folder must still be missing after the window is built, which shows that the click
        // below creates it.
        QVERIFY(!QFileInfo::exists(folder));

        const auto buttons = browser.findChildren<QPushButton *>();
        const auto open = std::find_if(buttons.cbegin(), buttons.cend(), [](const QPushButton *b) { return b->text() == QStringLiteral("Open folder"); });
        QVERIFY(open != buttons.cend());
        (*open)->click();
        // Unset before the checks that follow, because a failing check leaves the function at once
        // and the recorder goes with it.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(recorder.urls, QList<QUrl>{QUrl::fromLocalFile(folder)});
        // The logs name the user's files and servers: nobody else may look into the folder.
        QCOMPARE(QFileInfo(folder).permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser
                                                     | QFile::WriteUser | QFile::ExeUser),
                 QFile::Permissions());
    }

    void openFolderMakesAnOpenFolderPrivate()
    {
        const QString folder = Logger::instance()->temporaryFolderLogDirPath();
        QVERIFY(QDir().mkpath(folder));
        // Sets mode 0755, so that there are group and other permissions for the click to take
        // away.
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                                  | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
        UrlRecorder recorder;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
        LogBrowser browser;
        const auto buttons = browser.findChildren<QPushButton *>();
        const auto open = std::find_if(buttons.cbegin(), buttons.cend(), [](const QPushButton *b) { return b->text() == QStringLiteral("Open folder"); });
        QVERIFY(open != buttons.cend());
        (*open)->click();
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(recorder.urls.size(), 1);
        QCOMPARE(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther),
                 QFile::Permissions());
    }

    void hubTogglesOneBrowser()
    {
        QuorralGui hub(nullptr);
        QVERIFY(!logBrowserWindow());

        hub.slotToggleLogBrowser();
        // QPointer turns null when the window is destroyed, which lets the checks below tell a
        // hidden window from a deleted one.
        QPointer<LogBrowser> browser = logBrowserWindow();
        QVERIFY(browser);
        QVERIFY(browser->isVisible());

        hub.slotToggleLogBrowser();
        QVERIFY(browser);
        QVERIFY(!browser->isVisible());

        // Closing only hides it: the next toggle shows the same window again.
        hub.slotToggleLogBrowser();
        QVERIFY(browser->isVisible());
        browser->close();
        QVERIFY(browser);
        hub.slotToggleLogBrowser();
        QCOMPARE(logBrowserWindow(), browser.data());
        QVERIFY(browser->isVisible());

        hub.slotShutdown();
        // The deletion may wait for the event loop, which QTRY_VERIFY keeps running until the
        // pointer is null or time runs out.
        QTRY_VERIFY(!browser);
    }

    void geometryIsKeptAcrossCloses()
    {
        {
            // The inner block destroys the first window, so the second can know the size only from
            // the settings. It must have it once built, without being shown; the width of 700 lies
            // above the minimum of 600.
            LogBrowser browser;
            browser.show();
            browser.resize(700, 321);
            browser.close();
        }
        LogBrowser again;
        QCOMPARE(again.size(), QSize(700, 321));
    }
};

VYN_TEST_CLASS(TestLogBrowser)
#include "testlogbrowser.moc"
