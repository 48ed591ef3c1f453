/*
 * Drives an NSISUpdater through checking, downloading, verifying and starting an installer,
 * without running one. serveUpdate() publishes a document that links to an installer on the same
 * local server, with or without a SHA-256 digest. The tests then follow the state, the file in the
 * configuration folder and the keys in UpdaterSettings, while RecordingNSISUpdater catches the
 * process start. Keys, file and open windows can outlive the updater, so cleanup() removes them
 * after each test.
 */
#include "updater/nsisupdater.h"
#include "updater/updatersettings.h"

#include "libsync/configfile.h"

#include "testregistry.h"
#include "testserver.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDialog>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using Vyn::NSISUpdater;
using Vyn::QUUpdater;
using Vyn::UpdaterSettings;
using Vyn::Test::HttpResponse;
using Vyn::Test::TestServer;

namespace {
const auto nsisTestUpdatePath = QStringLiteral("/client/");
// The last part of this path becomes the file name in the configuration folder. The tests and
// cleanup() spell that name out, so they have to follow a change here.
const auto installerPath = QStringLiteral("/download/holvane-34.1.0.0.msi");
const QByteArray installerBody = "pretend this is an installer";

// Gives lower-case hex, while serveUpdate() publishes the digest in upper case.
QString sha256(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

/// Records the installer process instead of starting it.
class RecordingNSISUpdater : public NSISUpdater
{
public:
    using NSISUpdater::NSISUpdater;

    // Stays empty until a start is requested, which is how the tests tell that nothing was
    // launched.
    QString program;
    QStringList arguments;

protected:
    // Reports success without launching anything, so the updater carries on as it would after a
    // real start.
    bool startInstallerProcess(const QString &startedProgram, const QStringList &startedArguments) override
    {
        program = startedProgram;
        arguments = startedArguments;
        return true;
    }
};

// Skips hidden widgets, so a dialog that was closed but still exists does not count. Returns
// nullptr if no title matches, which makes a surrounding QVERIFY fail.
QWidget *openWindowTitled(const QString &title)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->windowTitle() == title) {
            return widget;
        }
    }
    return nullptr;
}

void closeAllWindows()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        widget->close();
    }
    // A widget set to delete itself on close does so through a deferred event. Sending those
    // events now removes such windows before the next test searches for its own.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
} // namespace

class TestNSISUpdater : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // Clears keys that an interrupted earlier run may have left in the settings file.
        UpdaterSettings().clear();
        _server = std::make_unique<TestServer>();
        QVERIFY(_server->listen());
        // The installer is the same for each test. The update document is left to serveUpdate(),
        // because its digest varies.
        _server->setRoute("GET", installerPath, HttpResponse::text(200, installerBody, "application/octet-stream"));
        _updater = std::make_unique<RecordingNSISUpdater>(_server->url(nsisTestUpdatePath));
    }

    void cleanup()
    {
        closeAllWindows();
        _updater.reset();
        _server.reset();
        // A file left here could pass for a finished download and change the request count of the
        // next test.
        QFile::remove(Vyn::ConfigFile::configPath() + QStringLiteral("holvane-34.1.0.0.msi"));
        UpdaterSettings().clear();
    }

    void targetPath_data()
    {
        QTest::addColumn<QString>("url");
        // An empty target means that the address gives no usable file name.
        QTest::addColumn<QString>("target");
        QTest::newRow("plain") << "https://example.org/dl/holvane-34.msi" << "/cfg/holvane-34.msi";
        // Whatever follows the last slash is taken as it stands, so "?y=1" becomes part of the
        // name.
        QTest::newRow("query stays in the name") << "https://example.org/dl/x.exe?y=1" << "/cfg/x.exe?y=1";
        QTest::newRow("trailing slash") << "https://example.org/dl/" << "";
        QTest::newRow("parent") << "https://example.org/dl/.." << "";
        QTest::newRow("dot") << "https://example.org/dl/." << "";
        // The text after the last slash is "..\..\evil.exe". It holds no slash, but Windows also
        // separates folders with backslashes, so the joined path would lead out of /cfg/.
        QTest::newRow("backslash") << "https://example.org/dl/..\\..\\evil.exe" << "";
    }

    void targetPath()
    {
        QFETCH(QString, url);
        QTEST(NSISUpdater::installerTargetPath(QStringLiteral("/cfg/"), url), "target");
    }

    void downloadsVerifiedInstaller()
    {
        serveUpdate(sha256(installerBody));
        QSignalSpy announced(_updater.get(), &QUUpdater::newUpdateAvailable);

        _updater->checkForUpdate();
        // Waits across both steps, the update document and the installer download.
        QTRY_COMPARE(_updater->downloadState(), QUUpdater::DownloadComplete);
        QCOMPARE(announced.count(), 1);
        QCOMPARE(announced.first().at(1).toString(),
                 QStringLiteral("Holvane 34.1 available. Restart application to start the update."));

        const UpdaterSettings settings;
        const QString target = Vyn::ConfigFile::configPath() + QStringLiteral("holvane-34.1.0.0.msi");
        QCOMPARE(settings.availableInstaller(), target);
        QCOMPARE(settings.targetVersion(), QStringLiteral("34.1.0.0"));
        QCOMPARE(settings.targetVersionString(), QStringLiteral("Holvane 34.1"));
        QVERIFY(!settings.autoUpdateAttempted());
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), installerBody);

        // The keys are where the settings file keeps them.
        QSettings raw(Vyn::ConfigFile::configFile(), QSettings::IniFormat);
        QCOMPARE(raw.value(QStringLiteral("Updater/updateAvailable")).toString(), target);
        QCOMPARE(raw.value(QStringLiteral("Updater/updateTargetVersion")).toString(), QStringLiteral("34.1.0.0"));

        // A later check finds the installer in place and does not fetch it again.
        _updater->setDownloadState(QUUpdater::UpToDate);
        _updater->checkForUpdate();
        QTRY_COMPARE(_updater->downloadState(), QUUpdater::DownloadComplete);
        QCOMPARE(_server->requests("GET", installerPath).size(), 1);
    }

    void refusesInstallerWithWrongDigest()
    {
        serveUpdate(sha256("something else"));
        _updater->checkForUpdate();
        QTRY_COMPARE(_updater->downloadState(), QUUpdater::DownloadFailed);
        // The installer is still fetched once, because the digest can only be compared with its
        // content. After the mismatch neither a key nor a file remains.
        QCOMPARE(_server->requests("GET", installerPath).size(), 1);
        QVERIFY(UpdaterSettings().availableInstaller().isEmpty());
        QVERIFY(!QFile::exists(Vyn::ConfigFile::configPath() + QStringLiteral("holvane-34.1.0.0.msi")));
    }

    void withoutDigestPointsToWebPage()
    {
        // An empty digest makes serveUpdate() leave the element out, and the updater then does not
        // request the installer at all.
        serveUpdate(QString());
        _updater->checkForUpdate();
        QTRY_COMPARE(_updater->downloadState(), QUUpdater::UpdateOnlyAvailableThroughSystem);
        QVERIFY(openWindowTitled(QStringLiteral("New Version Available")));
        QCOMPARE(_server->requests("GET", installerPath).size(), 0);
    }

    void startsOnlyVerifiedInstaller()
    {
        serveUpdate(sha256(installerBody));
        _updater->checkForUpdate();
        QTRY_COMPARE(_updater->downloadState(), QUUpdater::DownloadComplete);
        const QString target = UpdaterSettings().availableInstaller();

        // Swapped on disk after the download: never run.
        {
            // The block ends the file's life, which flushes and closes it before the installer is
            // started.
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("tampered");
        }
        _updater->slotStartInstaller();
        QVERIFY(_updater->program.isEmpty());
        // The flag must stay off: startupHook() shows that an attempt marked for a newer version
        // is reported as a failed update at the next start.
        QVERIFY(!UpdaterSettings().autoUpdateAttempted());
        QCOMPARE(_updater->downloadState(), QUUpdater::DownloadFailed);

        // The genuine file runs through msiexec.
        {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(installerBody);
        }
        // Starts from DownloadFailed without a new check: the digest is compared with the file at
        // each start, so restoring the content is enough.
        _updater->slotStartInstaller();
        QCOMPARE(_updater->program, QStringLiteral("powershell.exe"));
        QCOMPARE(_updater->arguments.size(), 2);
        QCOMPARE(_updater->arguments.at(0), QStringLiteral("-Command"));
        // Only the beginning is compared, because the path of the log file follows. The single
        // quotes keep a target path with spaces together in PowerShell.
        QVERIFY(_updater->arguments.at(1).startsWith(QStringLiteral("&{msiexec /i '") + target + QStringLiteral("' /L*V '")));
        QVERIFY(UpdaterSettings().autoUpdateAttempted());
    }

    void startupHook_data()
    {
        QTest::addColumn<bool>("attempted");
        QTest::addColumn<QString>("targetVersion");
        QTest::addColumn<bool>("keysCleared");
        QTest::addColumn<QString>("window");

        QTest::newRow("attempt succeeded") << true << "34.0.4.0" << true << "";
        QTest::newRow("attempt failed") << true << "34.1.0.0" << false << "Update Failed";
        QTest::newRow("installed elsewhere") << false << "34.0.3.0" << true << "";
        QTest::newRow("pending") << false << "34.1.0.0" << false << "New Holvane update ready";
    }

    void startupHook()
    {
        QFETCH(bool, attempted);
        QFETCH(QString, targetVersion);
        QFETCH(bool, keysCleared);
        QFETCH(QString, window);

        const QString target = Vyn::ConfigFile::configPath() + QStringLiteral("holvane-34.1.0.0.msi");
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(installerBody);
        // Writes the buffered bytes to disk before the hook can look at the file.
        file.close();
        UpdaterSettings settings;
        settings.storeDownload(targetVersion, QStringLiteral("Holvane ") + targetVersion, target, sha256(installerBody));
        // A finished download leaves this flag off, as downloadsVerifiedInstaller() checks, so the
        // attempt is marked after storing.
        settings.setAutoUpdateAttempted(attempted);

        QVERIFY(!_updater->handleStartup());
        QCOMPARE(UpdaterSettings().availableInstaller().isEmpty(), keysCleared);
        if (!window.isEmpty()) {
            QVERIFY(openWindowTitled(window));
        }
        // Even the pending row only opens its window; the hook does not start the installer by
        // itself.
        QVERIFY(_updater->program.isEmpty());
    }

    void startupHookObeysSettings()
    {
        const QString target = Vyn::ConfigFile::configPath() + QStringLiteral("holvane-34.1.0.0.msi");
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(installerBody);
        file.close();
        UpdaterSettings().storeDownload(QStringLiteral("34.1.0.0"), QStringLiteral("34.1"), target, sha256(installerBody));

        // The stored download matches the "pending" row of startupHook(), which opens the window.
        // With automatic checks off it must stay closed and the keys must remain.
        Vyn::ConfigFile().setAutoUpdateCheck(false);
        QVERIFY(!_updater->handleStartup());
        // Turned on again before the checks below, so that a failure in them does not leave the
        // setting off for later tests.
        Vyn::ConfigFile().setAutoUpdateCheck(true);
        QVERIFY(!openWindowTitled(QStringLiteral("New Holvane update ready")));
        QCOMPARE(UpdaterSettings().availableInstaller(), target);
    }

private:
    void serveUpdate(const QString &digest)
    {
        // Number and display text differ, so a test notices when one is used in place of the
        // other.
        QByteArray document = "<quorralclient><version>34.1.0.0</version><versionstring>Holvane 34.1</versionstring>"
                               "<web>https://example.org/download</web><downloadurl>"
            + _server->url(installerPath).toEncoded() + "</downloadurl>";
        if (!digest.isEmpty()) {
            // Upper case here against the lower case of sha256(): the download is accepted only if
            // the comparison ignores case.
            document += "<downloadsha256>" + digest.toUpper().toLatin1() + "</downloadsha256>";
        }
        document += "</quorralclient>";
        _server->setRoute("GET", nsisTestUpdatePath, HttpResponse::text(200, document, "application/xml"));
    }

    // Declared first so that it is destroyed after the updater that uses it.
    std::unique_ptr<TestServer> _server;
    std::unique_ptr<RecordingNSISUpdater> _updater;
};

VYN_TEST_CLASS(TestNSISUpdater)
#include "testnsisupdater.moc"
