/*
 * Drives AccountWizardController from the typed address to the saved account, against a test
 * server that each test starts and programs with routes and faults. A WizardRun holds one
 * controller with its outside world replaced; a test submits an address, waits on the event loop
 * for a step or for idle, then checks the controller, the requests the server recorded and the
 * AccountManager and FolderMan singletons. Faults and routes have to be in place before the step
 * that meets them. Since the singletons and the configuration directory outlive a single wizard,
 * init() and cleanup() rebuild them around each test.
 */
#include "davtree.h"
#include "dialogdriver.h"
#include "loginflow.h"
#include "serverfault.h"
#include "temporaryconfigdir.h"
#include "testregistry.h"
#include "testserver.h"

#include "accountmanager.h"
#include "accountstate.h"
#include "folder.h"
#include "folderman.h"
#include "wizard/accountwizardcontroller.h"

#include "csync/syncjournaldb.h"
#include "csync/utility.h"
#include "csync/vfs.h"
#include "libsync/account.h"
#include "libsync/configfile.h"
#include "libsync/creds/abstractcredentials.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

// Milliseconds, and an upper bound only: the waits return as soon as their condition holds, so a
// passing run does not pay for it.
constexpr int longWait = 20000;

// A controller whose outside world is the test server: the local-network check never denies,
// the browser is a list of opened links and the folder dialog answers what the test says.
struct WizardRun
{
    // Has to stay the first member: the spies below connect to it in their initializers, and
    // members are built in declaration order and destroyed in reverse.
    AccountWizardController controller;
    QList<QUrl> openedLinks;
    // Used up from the front, one entry for each prompt. An empty list answers with an empty path,
    // which stands for a cancelled dialog.
    QStringList folderAnswers;
    // Counts cancelled prompts too, so a test can tell "asked and refused" from "not asked".
    int folderPrompts = 0;
    QSignalSpy finished{&controller, &AccountWizardController::finished};
    QSignalSpy secureConnectionFailed{&controller, &AccountWizardController::secureConnectionFailed};

    // The callbacks below that capture this tie them to the address of the object, so a run is
    // built in place and not moved.
    WizardRun()
    {
        // The answer comes on a later turn of the event loop, not inside the call. The context
        // object guards it: if that is destroyed first, the timer does not fire the callback.
        controller.setLocalNetworkCheck([](const QUrl &, QObject *context, std::function<void(bool)> callback) {
            QTimer::singleShot(0, context, [callback] { callback(false); });
        });
        // Returning true reports the link as opened. The list lets a test compare the link with
        // the server's login flow, or prove that no browser was used.
        controller.setBrowserOpener([this](const QUrl &url) {
            openedLinks.append(url);
            return true;
        });
        controller.setFolderChooser([this](const QString &, bool) {
            ++folderPrompts;
            return folderAnswers.isEmpty() ? QString() : folderAnswers.takeFirst();
        });
        // Long enough for a TLS handshake in an instrumented build on a busy machine; the time-out
        // case shortens them.
        controller.setServerCheckTimeouts(10000, 10000);
        controller.setRedirectProbeTimeout(10000);
    }

    // Returns before the server check has ended. Refusals that need no network are readable in
    // errorText() right away; for the rest a test has to wait for a step or for idle.
    void submit(const QString &address)
    {
        controller.setServerUrl(address);
        controller.submitServerUrl();
    }

    // Spins the event loop until the controller is no longer busy. It returns true at once if
    // nothing is running, so the work must have been started before; a false result means the wait
    // ran out, not that the check failed.
    [[nodiscard]] bool waitUntilIdle()
    {
        return QTest::qWaitFor([this] { return !controller.busy(); }, longWait);
    }
};

// The prefix has to end with a slash: "/cloud/" gives "/cloud/status.php".
QString statusPath(const QString &prefix)
{
    return prefix + QStringLiteral("status.php");
}

} // namespace

// Qt Test runs the private slots as tests and feeds each one from the slot of the same name with
// "_data" appended, once per row. Server, directory and singletons are fresh for every row, so
// rows do not depend on each other.
class TestAccountWizardController : public QObject
{
    Q_OBJECT
private:
    // Holds the configuration as well as the local sync folders the tests name through filePath(),
    // so both disappear together after a test.
    TemporaryConfigDir m_dir;
    // Null until a test starts a server; the tests of pure input handling leave it so, and
    // cleanup() copes with that.
    std::unique_ptr<TestServer> m_server;

    // Brings up a server that knows one user, alice with the password secret. The password tests
    // depend on exactly this pair.
    void startServer(bool tls = false)
    {
        m_server = std::make_unique<TestServer>();
        QVERIFY(tls ? m_server->listenTls() : m_server->listen());
        m_server->setBasicAuth(QStringLiteral("alice"), QStringLiteral("secret"));
    }

    // Without the trailing slash, so that paths starting with one can be appended, as the share
    // links are.
    QString baseAddress() const { return m_server->baseUrl().toString(QUrl::StripTrailingSlash); }

    // The browser login of a run: the flow started, the server grants it, the controller polls.
    void signInThroughTheBrowser(WizardRun &run)
    {
        // Also the check that the server step has succeeded: this step is reached only after the
        // address was accepted.
        QTRY_COMPARE_WITH_TIMEOUT(run.controller.currentStep(), AccountWizardController::BrowserAuthStep, longWait);
        QTRY_COMPARE_WITH_TIMEOUT(run.openedLinks.size(), 1, longWait);
        // The query is dropped from the opened link because just the address of the login page is
        // compared here.
        QCOMPARE(run.openedLinks.first().adjusted(QUrl::RemoveQuery), m_server->loginFlow()->lastLoginUrl());
        // The grant waits until the controller polls; a poll asked for outside that state has no
        // effect, as goingBackDropsTheLoginFlow() shows.
        QTRY_VERIFY_WITH_TIMEOUT(run.controller.authPolling(), longWait);
        QCOMPARE(run.controller.loginUrl(), run.openedLinks.first());
        // Granted first, polled second: the poll then finds the finished login. Asking for it
        // directly spares the test the controller's own polling interval.
        m_server->loginFlow()->grant(QStringLiteral("alice"), QStringLiteral("app-password"));
        run.controller.pollNow();
        QTRY_COMPARE_WITH_TIMEOUT(run.controller.currentStep(), AccountWizardController::SyncOptionsStep, longWait);
    }

private Q_SLOTS:
    // Runs before each test and each data row. The directory comes first, so that the new
    // FolderMan starts out with this test's configuration and not with what an earlier test left.
    void init()
    {
        QVERIFY(m_dir.start());
        FolderMan::resetInstance();
        (void)FolderMan::instance();
    }

    // Goes from the users to what they use: folders refer to account states, accounts talk to the
    // server, and settings live in the directory. It also runs after a failed test, when the local
    // WizardRun is already gone.
    void cleanup()
    {
        FolderMan::resetInstance();
        AccountManager::instance()->shutdown();
        m_server.reset();
        m_dir.reset();
    }

    // The DAV path is an input of its own because it is cut off the end of a pasted WebDAV
    // address; the other rows show that it does no harm where it does not occur.
    void normalizesTheTypedAddress_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("davPath");
        QTest::addColumn<QString>("expected");
        const QString dav = QStringLiteral("/remote.php/dav/files/alice/");
        QTest::newRow("blanks, no scheme") << QStringLiteral("  cloud.example.com \t") << dav << QStringLiteral("https://cloud.example.com");
        // Only blanks at the ends are trimmed. One inside the host survives, so a typing error is
        // not silently turned into another address.
        QTest::newRow("inner blanks") << QStringLiteral("cloud. example.com") << QString() << QStringLiteral("https://cloud. example.com");
        QTest::newRow("http kept") << QStringLiteral("http://cloud.example.com") << dav << QStringLiteral("http://cloud.example.com");
        // Here the slash before index.php stays, whereas the DAV rows below lose theirs; the
        // comparison is on the exact string.
        QTest::newRow("index.php") << QStringLiteral("https://cloud.example.com/index.php") << dav << QStringLiteral("https://cloud.example.com/");
        QTest::newRow("dav path") << QStringLiteral("https://x.org/remote.php/dav/files/alice/") << dav << QStringLiteral("https://x.org");
        QTest::newRow("dav path without slash") << QStringLiteral("https://x.org/remote.php/dav/files/alice") << dav << QStringLiteral("https://x.org");
        // Empty input stays empty: no scheme is put in front of nothing.
        QTest::newRow("empty") << QString() << dav << QString();
    }

    // Calls the static function directly, so this test needs neither a server nor a controller.
    void normalizesTheTypedAddress()
    {
        QFETCH(QString, input);
        QFETCH(QString, davPath);
        QFETCH(QString, expected);
        QCOMPARE(AccountWizardController::normalizeServerUrlInput(input, davPath), expected);
    }

    // Both refusals happen inside the submit call, which is why the text is compared without
    // waiting.
    void refusesAddressesWithoutHostOrWithIncompleteProxy()
    {
        startServer();
        WizardRun run;
        // A scheme with no host behind it, so there is nothing to connect to, and no account
        // object is made for it.
        run.submit(QStringLiteral("https://"));
        QCOMPARE(run.controller.errorText(), QStringLiteral("Server address does not seem to be valid"));
        QVERIFY(!run.controller.busy());
        QVERIFY(!run.controller.account());

        // Mode 2 needs a proxy host, and none is set. The address submitted next is a good one,
        // which leaves the proxy as the only reason to refuse.
        run.controller.setProxyMode(2);
        run.submit(baseAddress());
        QCOMPARE(run.controller.errorText(), QStringLiteral("Proxy settings are incomplete."));
        QVERIFY(!run.controller.busy());
        QVERIFY(m_server->requests().isEmpty());
    }

    // How the server step ends for each kind of failure: the error text, and whether the
    // secure-connection dialog is offered, with or without the retry over plain HTTP.
    void serverStepFailures_data()
    {
        // The kind column is a small code that the test takes apart by prefix and suffix:
        // "tls500hsts" starts the TLS server, adds a 500 answer and puts the HSTS header on it.
        // New rows have to keep to that scheme.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("errorStart");
        QTest::addColumn<int>("dialogs");
        QTest::addColumn<bool>("retryHttpOnly");
        QTest::newRow("no server on http") << "404" << "Failed to connect to" << 0 << false;
        QTest::newRow("time-out on http") << "hang" << "Timeout while trying to connect to" << 0 << false;
        QTest::newRow("tls handshake fails") << "tls" << "Failed to connect to" << 1 << true;
        // Differs from the next row in the header alone. With HSTS the server has asked for HTTPS
        // only, so the dialog still appears but does not offer the retry over HTTP.
        QTest::newRow("tls error without hsts") << "tls500" << "Failed to connect to" << 1 << true;
        QTest::newRow("tls error with hsts") << "tls500hsts" << "Failed to connect to" << 1 << false;
    }

    void serverStepFailures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, errorStart);
        QFETCH(int, dialogs);
        QFETCH(bool, retryHttpOnly);

        const bool tls = kind.startsWith(QLatin1String("tls"));
        startServer(tls);
        if (kind == QLatin1String("404"))
            m_server->addFault(ServerFault::status(404));
        if (kind == QLatin1String("hang"))
            m_server->addFault(ServerFault::hang());
        if (kind.startsWith(QLatin1String("tls500"))) {
            // The header is set on the answer itself, so the controller learns of HSTS from the
            // very reply that makes the check fail.
            ServerFault fault = ServerFault::status(500);
            if (kind.endsWith(QLatin1String("hsts")))
                fault.response.setHeader("Strict-Transport-Security", "max-age=15552000");
            m_server->addFault(fault);
        }

        // An untrusted certificate is put to the user, who does not trust it.
        DialogDriver driver;
        // Queued before the submit, because the dialogs open while the event loop runs inside the
        // waits below. Three leaves room for more than one connection attempt.
        for (int i = 0; i < 3; ++i)
            driver.rejectNext();
        WizardRun run;
        if (kind == QLatin1String("hang")) {
            // Both kinds of time-out are shortened, since the hanging server holds up the check
            // and the redirect probe alike. At 1500 ms each they end well within longWait.
            run.controller.setServerCheckTimeouts(1500, 1500);
            run.controller.setRedirectProbeTimeout(1500);
        }
        run.submit(baseAddress());
        // Busy is set within the submit call, which makes the wait for idle below meaningful.
        QVERIFY(run.controller.busy());
        // The check itself starts on the next turn of the event loop: a trusted certificate
        // makes the connection work, so that the server's answer is what fails.
        if (kind.startsWith(QLatin1String("tls500")))
            run.controller.account()->setApprovedCerts({m_server->certificate()});
        QVERIFY(run.waitUntilIdle());
        QVERIFY2(run.controller.errorText().startsWith(errorStart), qPrintable(run.controller.errorText()));
        // For rows expecting 0 this passes at once and proves little. The pause and the second
        // comparison catch a signal that arrives late, or one too many.
        QTRY_COMPARE(run.secureConnectionFailed.size(), dialogs);
        QTest::qWait(50);
        QCOMPARE(run.secureConnectionFailed.size(), dialogs);
        if (dialogs) {
            // The signal carries the host first and the retry permission second.
            QCOMPARE(run.secureConnectionFailed.first().at(0).toString(), m_server->baseUrl().host());
            QCOMPARE(run.secureConnectionFailed.first().at(1).toBool(), retryHttpOnly);
        }
        // A failed check leaves the user where the address can be corrected, and the wizard does
        // not finish.
        QCOMPARE(run.controller.currentStep(), AccountWizardController::ServerStep);
        QVERIFY(run.finished.isEmpty());
    }

    // The server speaks TLS with a certificate that the user rejects, so the first check fails and
    // the retry becomes possible.
    void retryWithoutTlsChecksTheSameAddressOverHttp()
    {
        startServer(true);
        DialogDriver driver;
        for (int i = 0; i < 3; ++i)
            driver.rejectNext();
        WizardRun run;
        run.submit(baseAddress());
        // The retry is called only after the signal that offers it, as the dialog would do.
        QTRY_COMPARE_WITH_TIMEOUT(run.secureConnectionFailed.size(), 1, longWait);
        run.controller.retrySecureConnectionWithoutTls();
        // Built from the server's own address by changing the scheme alone, so host and port must
        // have been kept. The trailing slash is stripped on both sides because it does not matter
        // here.
        QUrl expected = m_server->baseUrl();
        expected.setScheme(QStringLiteral("http"));
        QCOMPARE(QUrl(run.controller.serverUrl()).adjusted(QUrl::StripTrailingSlash), expected.adjusted(QUrl::StripTrailingSlash));
        QCOMPARE(run.controller.account()->url().scheme(), QStringLiteral("http"));
        // The retry starts a new check by itself, without another submit. Its outcome is not
        // awaited; the test ends with the check under way.
        QVERIFY(run.controller.busy());
    }

    // The redirect probe after a failed check moves the address along permanent redirects only,
    // and never to another host.
    void redirectProbe_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("otherHost");
        QTest::addColumn<bool>("found");
        // 301 and 308 are permanent redirects and may change the stored address; 302 is temporary,
        // so the typed address stays and the step fails.
        QTest::newRow("301") << 301 << false << true;
        QTest::newRow("308") << 308 << false << true;
        QTest::newRow("302") << 302 << false << false;
        QTest::newRow("301 to another host") << 301 << true << false;
    }

    void redirectProbe()
    {
        QFETCH(int, status);
        QFETCH(bool, otherHost);
        QFETCH(bool, found);

        startServer();
        m_server->setBasicAuth({}, {});
        // Only the status.php at the root fails. The first check thus ends in an error, which sets
        // off the probe of "/", while the one below /cloud/ can still answer.
        m_server->addFault(ServerFault::status(404).on("GET", statusPath(QStringLiteral("/"))));
        // On the same server, so host and port match those of the typed address unless the next
        // lines change the host.
        QUrl target = m_server->url(QStringLiteral("/cloud/"));
        if (otherHost)
            target.setHost(QStringLiteral("localhost"));
        // This is what the probe meets. In the 301 row it leads to /cloud/, the address moves
        // there, and the check is repeated with /cloud/status.php, which answers with a valid
        // status.
        m_server->setRoute("GET", QStringLiteral("/"), HttpResponse::redirect(status, target.toEncoded()));
        m_server->setRoute("GET", statusPath(QStringLiteral("/cloud/")), HttpResponse::json(200, m_server->status()));
        // Only the server's own address may be reached: a request to the other host name fails.
        m_server->setRoute("GET", QStringLiteral("/cloud/"), HttpResponse::text(200, "cloud"));

        WizardRun run;
        run.submit(baseAddress());
        if (found) {
            // Waits for any step after the server step, as the login that follows is not the
            // subject here.
            QTRY_VERIFY_WITH_TIMEOUT(run.controller.currentStep() != AccountWizardController::ServerStep, longWait);
            // The redirect target "/cloud/" is stored without its trailing slash.
            QCOMPARE(run.controller.account()->url().path(), QStringLiteral("/cloud"));
            QCOMPARE(run.controller.account()->url().host(), m_server->baseUrl().host());
        } else {
            // A redirect that is not followed ends like any failed check: idle, with an error, on
            // the unchanged host.
            QVERIFY(run.waitUntilIdle());
            QVERIFY2(run.controller.errorText().startsWith(QLatin1String("Failed to connect to")), qPrintable(run.controller.errorText()));
            QCOMPARE(run.controller.account()->url().host(), m_server->baseUrl().host());
            QVERIFY(run.controller.account()->url().path() != QLatin1String("/cloud/"));
            QCOMPARE(run.controller.currentStep(), AccountWizardController::ServerStep);
        }
    }

    // The check job itself follows any redirect of status.php; the address it ends at is taken
    // only on the same host.
    void serverFoundOnAnotherHostIsRefused()
    {
        // Unlike the probe test, status.php itself is redirected, so the check would find a
        // working server at the end of the road.
        startServer();
        QUrl elsewhere = m_server->url(QStringLiteral("/other/status.php"));
        elsewhere.setHost(QStringLiteral("localhost"));
        m_server->setRoute("GET", statusPath(QStringLiteral("/")), HttpResponse::redirect(301, elsewhere.toEncoded()));
        // A valid status at the target, so that the host is the reason for the refusal and not a
        // bad answer.
        m_server->setRoute("GET", statusPath(QStringLiteral("/other/")), HttpResponse::json(200, m_server->status()));

        WizardRun run;
        run.submit(baseAddress());
        QVERIFY(run.waitUntilIdle());
        QVERIFY(!run.controller.errorText().isEmpty());
        QCOMPARE(run.controller.account()->url().host(), m_server->baseUrl().host());
        QCOMPARE(run.controller.currentStep(), AccountWizardController::ServerStep);
        // The "*" matches any method: no login was begun for the refused address.
        QVERIFY(m_server->requests("*", QStringLiteral("/index.php/login/v2")).isEmpty());
    }

    // The second submit comes while the first check is running and has to be ignored. Waiting for
    // the next step before counting makes sure that the check is over and the number of requests
    // final.
    void submittingTwiceWhileBusyChecksOnce()
    {
        startServer();
        WizardRun run;
        run.submit(baseAddress());
        run.controller.submitServerUrl();
        QTRY_COMPARE_WITH_TIMEOUT(run.controller.currentStep(), AccountWizardController::BrowserAuthStep, longWait);
        QCOMPARE(m_server->requests("GET", statusPath(QStringLiteral("/"))).size(), 1);
    }

    // The whole road: browser login, sync options, Done; the local folder and the missing server
    // folder are made, the account and its first folder are saved.
    void browserLoginToCompletion()
    {
        startServer();
        // Set before the sign-in, which is when the wizard fetches the record; the display name is
        // expected on the sync-options step.
        m_server->setUserRecord({{QStringLiteral("id"), QStringLiteral("alice")}, {QStringLiteral("display-name"), QStringLiteral("Alice A.")}});
        // The one-shot folder from the command line: taken without asking, used up afterwards.
        const QString localFolder = m_dir.filePath(QStringLiteral("Sync/Alice"));
        ConfigFile().setOverrideLocalDir(localFolder);

        WizardRun run;
        // The server has no such folder, so completion has to create it; this is what the MKCOL
        // request further down proves.
        run.controller.setRemoteFolder(QStringLiteral("Photos"));
        run.submit(baseAddress());
        signInThroughTheBrowser(run);

        QCOMPARE(run.controller.userDisplayName(), QStringLiteral("Alice A."));
        QCOMPARE(run.controller.serverDisplayName(), m_server->baseUrl().host());
        QCOMPARE(run.controller.authStatusText(), QStringLiteral("Account connected."));
        QCOMPARE(run.controller.localSyncFolder(), localFolder);
        QTRY_VERIFY(run.controller.canFinish());
        // The override supplied the folder, so the chooser was not called, although this run has
        // no answers prepared.
        QCOMPARE(run.folderPrompts, 0);
        QVERIFY(run.finished.isEmpty());
        // Signing in registers nothing yet; the account enters the AccountManager only through
        // finish().
        QVERIFY(AccountManager::instance()->accounts().isEmpty());

        run.controller.finish();
        QTRY_COMPARE_WITH_TIMEOUT(run.finished.size(), 1, longWait);
        QCOMPARE(run.finished.first().first().toInt(), 1);
        QCOMPARE(run.controller.currentStep(), AccountWizardController::CompletedStep);

        QVERIFY(QFileInfo(localFolder).isDir());
        // Exactly one: the folder is created once and not tried again after it succeeded.
        QCOMPARE(m_server->requests("MKCOL", m_server->davPrefix() + QStringLiteral("Photos")).size(), 1);

        const auto accounts = AccountManager::instance()->accounts();
        QCOMPARE(accounts.size(), 1);
        const AccountPtr account = accounts.first()->account();
        QCOMPARE(account->davUser(), QStringLiteral("alice"));
        QCOMPARE(account->credentials()->user(), QStringLiteral("alice"));
        // The saved account is an object of its own. Changes made to the wizard's account
        // afterwards do not reach it.
        QVERIFY(account != run.controller.account());

        const auto folders = FolderMan::instance()->map();
        QCOMPARE(folders.size(), 1);
        Folder *folder = folders.first();
        // Folder adds the trailing slash to the local path, and the remote "Photos" becomes
        // "/Photos".
        QCOMPARE(folder->path(), localFolder + QLatin1Char('/'));
        QCOMPARE(folder->remotePath(), QStringLiteral("/Photos"));
        QCOMPARE(folder->accountState(), accounts.first().data());
        bool ok = false;
        // An empty list is also what a failed read could look like, hence the check of ok as well.
        QCOMPARE(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok), QStringList());
        QVERIFY(ok);

        // Saved: the settings name the account's server, and the one-shot override is used up.
        QSettings settings(ConfigFile::configFile(), QSettings::IniFormat);
        QVERIFY(settings.allKeys().join(QLatin1Char(' ')).contains(QLatin1String("url")));
        QVERIFY(ConfigFile().overrideLocalDir().isEmpty());
    }

    // The size of the server folder, asked for in the namespace its servers answer it in.
    void syncOptionsTellTheSizeOfTheServerFolder()
    {
        startServer();
        // One file directly in the folder and one in a subfolder: 3000 + 2000 = 5000 bytes, so the
        // size must cover the whole tree.
        m_server->davTree()->addFile(QStringLiteral("Photos/cat.jpg"), QByteArray(3000, 'x'));
        m_server->davTree()->addFile(QStringLiteral("Photos/Trip/dog.jpg"), QByteArray(2000, 'x'));
        WizardRun run;
        run.folderAnswers = {m_dir.filePath(QStringLiteral("local"))};
        run.controller.setRemoteFolder(QStringLiteral("Photos"));
        run.submit(baseAddress());
        signInThroughTheBrowser(run);
        // The size arrives by a request of its own after the step was shown, so the text is
        // awaited. The expected text uses the same formatter and does not depend on units or
        // locale.
        QTRY_COMPARE(run.controller.syncEverythingDescription(),
                     QStringLiteral("Will require %1 of storage").arg(Utility::octetsToString(5000)));
    }

    void goingBackDropsTheLoginFlow()
    {
        startServer();
        WizardRun run;
        run.submit(baseAddress());
        // Goes back only once polling has begun, so that there is a running flow to drop.
        QTRY_VERIFY_WITH_TIMEOUT(run.controller.authPolling(), longWait);
        run.controller.goBack();
        QCOMPARE(run.controller.currentStep(), AccountWizardController::ServerStep);
        QVERIFY(!run.controller.authPolling());
        QVERIFY(!run.controller.busy());
        // The server grants the login after all, and a poll is asked for. Neither may carry the
        // wizard forward any more; the short wait gives a late answer time to do damage.
        m_server->loginFlow()->grant(QStringLiteral("alice"), QStringLiteral("app-password"));
        run.controller.pollNow();
        QTest::qWait(200);
        QCOMPARE(run.controller.currentStep(), AccountWizardController::ServerStep);
        QVERIFY(run.controller.authStatusText().isEmpty());
    }

    void passwordLogin()
    {
        startServer();
        // A server without the browser login: the password page.
        m_server->addFault(ServerFault::status(404).on("*", QStringLiteral("/index.php/login/v2")));
        // Login answers 404, and the wizard takes this as "no browser login" and not as an error:
        // it shows the password page and is idle.
        WizardRun run;
        run.submit(baseAddress());
        QTRY_COMPARE_WITH_TIMEOUT(run.controller.currentStep(), AccountWizardController::BasicAuthStep, longWait);
        QVERIFY(!run.controller.busy());
        QVERIFY(!run.controller.basicAuthValid());

        // An empty user name is refused on the spot, without a request, so there is nothing to
        // wait for.
        run.controller.submitBasicAuth();
        QCOMPARE(run.controller.errorText(), QStringLiteral("Username must not be empty."));

        run.controller.setBasicAuthUser(QStringLiteral("alice"));
        // This one does go to the server. A refused password returns to the same page, where the
        // user can try again.
        run.controller.setBasicAuthPassword(QStringLiteral("wrong"));
        run.controller.submitBasicAuth();
        QVERIFY(run.waitUntilIdle());
        QCOMPARE(run.controller.currentStep(), AccountWizardController::BasicAuthStep);
        QCOMPARE(run.controller.errorText(), QStringLiteral("The username or password is wrong."));

        // Only the password is set anew; the user name entered before is kept.
        run.controller.setBasicAuthPassword(QStringLiteral("secret"));
        run.controller.submitBasicAuth();
        QTRY_COMPARE_WITH_TIMEOUT(run.controller.currentStep(), AccountWizardController::SyncOptionsStep, longWait);
        // The message of the failed attempt must not linger on the next step.
        QVERIFY(run.controller.errorText().isEmpty());
    }

    // A server that fails to give the user record: the account's user is the one who signed in,
    // and the sign-in is checked in that user's WebDAV folder.
    void failedUserRecordKeepsTheSignedInUser_data()
    {
        // Both ways of signing in are covered, since each learns the user's name from a different
        // source: the login flow's grant or the typed name.
        QTest::addColumn<bool>("browser");
        QTest::newRow("browser login") << true;
        QTest::newRow("password login") << false;
    }

    void failedUserRecordKeepsTheSignedInUser()
    {
        QFETCH(bool, browser);
        startServer();
        // Limited to the user record, so that the sign-in itself and the WebDAV check still
        // succeed.
        m_server->addFault(ServerFault::status(500).on("GET", QStringLiteral("/ocs/v1.php/cloud/user")));
        if (!browser)
            m_server->addFault(ServerFault::status(404).on("*", QStringLiteral("/index.php/login/v2")));
        WizardRun run;
        run.submit(baseAddress());
        if (browser) {
            signInThroughTheBrowser(run);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(run.controller.currentStep(), AccountWizardController::BasicAuthStep, longWait);
            run.controller.setBasicAuthUser(QStringLiteral("alice"));
            run.controller.setBasicAuthPassword(QStringLiteral("secret"));
            run.controller.submitBasicAuth();
            QTRY_COMPARE_WITH_TIMEOUT(run.controller.currentStep(), AccountWizardController::SyncOptionsStep, longWait);
        }
        QCOMPARE(run.controller.account()->davUser(), QStringLiteral("alice"));
        // With no record there is no display name, and the sign-in name takes its place.
        QCOMPARE(run.controller.userDisplayName(), QStringLiteral("alice"));
        QVERIFY(!m_server->requests("PROPFIND", m_server->davPrefix()).isEmpty());
    }

    // What the sync-options step says about the local folder it was given.
    void localFolderValidation_data()
    {
        // The content column says how the test prepares the folder; the error column is the text
        // expected on the step, where empty means accepted.
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("error");
        QTest::newRow("cancelled dialog") << "cancel" << "Please choose a local sync folder.";
        // A folder that does not exist is fine, because completion makes it, as
        // browserLoginToCompletion() checks.
        QTest::newRow("missing folder") << "missing" << "";
        QTest::newRow("empty folder") << "empty" << "";
        // Hidden entries do not count as content, so a folder holding nothing but such files
        // passes as empty.
        QTest::newRow("only hidden entries") << "hidden" << "";
        QTest::newRow("a visible file") << "file" << "Please choose an empty local sync folder.";
    }

    void localFolderValidation()
    {
        QFETCH(QString, content);
        QFETCH(QString, error);

        startServer();
        const QString folder = m_dir.filePath(QStringLiteral("local"));
        // The other three rows need the folder on disk before the wizard looks at it.
        if (content != QLatin1String("missing") && content != QLatin1String("cancel"))
            QVERIFY(QDir().mkpath(folder));
        // The temporary QFile closes at the end of the statement and leaves an empty file behind;
        // its name is all that counts.
        if (content == QLatin1String("hidden"))
            QVERIFY(QFile(folder + QStringLiteral("/.hidden")).open(QIODevice::WriteOnly));
        if (content == QLatin1String("file"))
            QVERIFY(QFile(folder + QStringLiteral("/notes.txt")).open(QIODevice::WriteOnly));

        WizardRun run;
        // Without a prepared answer the chooser returns an empty path, which is the cancelled
        // dialog.
        if (content != QLatin1String("cancel"))
            run.folderAnswers = {folder};
        run.submit(baseAddress());
        signInThroughTheBrowser(run);
        // Reaching the step opens the chooser by itself, once; the error is compared only after
        // that answer came in.
        QTRY_COMPARE(run.folderPrompts, 1);
        QCOMPARE(run.controller.localSyncFolderError(), error);
        // The folder's error alone decides here whether Done is available.
        QCOMPARE(run.controller.canFinish(), error.isEmpty());

        // Done with an invalid folder starts nothing.
        const auto requestsBefore = m_server->requests().size();
        run.controller.finish();
        if (!error.isEmpty()) {
            QVERIFY(!run.controller.busy());
            QCOMPARE(m_server->requests().size(), requestsBefore);
            QVERIFY(run.finished.isEmpty());
        } else {
            // Waits for the full completion, so that the accepted folders are shown to work and
            // not only to pass the check.
            QTRY_COMPARE_WITH_TIMEOUT(run.finished.size(), 1, longWait);
        }
    }

    // Without File Provider the virtual files are the suffix plug-in's: placeholders in a local
    // folder, which the user chooses as for the other modes.
    void virtualFilesMakeAFolderOfPlaceholders()
    {
        startServer();
        const QString local = m_dir.filePath(QStringLiteral("Virtual"));
        WizardRun run;
        run.folderAnswers = {local};
        run.submit(baseAddress());
        signInThroughTheBrowser(run);
        QTRY_COMPARE(run.folderPrompts, 1);
        QVERIFY(run.controller.canUseVirtualFiles());
        QVERIFY(!run.controller.isUsingFileProvider());
        // Experimental here: offered, not chosen for the user.
        QCOMPARE(run.controller.syncMode(), int(AccountWizardController::SyncEverything));

        // Connected only now, after the folder was asked for, so it records nothing but the effect
        // of the mode switch below.
        QSignalSpy required(&run.controller, &AccountWizardController::localSyncFolderRequiredChanged);
        run.controller.setSyncMode(AccountWizardController::VirtualFiles);
        QCOMPARE(run.controller.syncMode(), int(AccountWizardController::VirtualFiles));
        QVERIFY(run.controller.localSyncFolderRequired());
        // The folder was required before and still is, so no change is announced, and the folder
        // already chosen stays valid.
        QVERIFY(required.isEmpty());
        QVERIFY(run.controller.canFinish());

        run.controller.finish();
        QTRY_COMPARE_WITH_TIMEOUT(run.finished.size(), 1, longWait);
        QCOMPARE(run.finished.first().first().toInt(), 1);
        const auto folders = FolderMan::instance()->map();
        QCOMPARE(folders.size(), 1);
        Folder *folder = folders.first();
        QCOMPARE(folder->path(), local + QLatin1Char('/'));
        // The mode has to reach the folder itself: its files are placeholders with a suffix, and
        // they start out as online only.
        QVERIFY(folder->virtualFilesEnabled());
        QCOMPARE(folder->vfs()->mode(), Vfs::WithSuffix);
        QCOMPARE(folder->vfs()->pinState(QString()), std::optional<PinState>(PinState::OnlineOnly));
    }

    // Completion's answers to the server folder's existence check and its creation.
    void remoteFolderFailures_data()
    {
        QTest::addColumn<QString>("remoteFolder");
        QTest::addColumn<int>("mkcolStatus");
        QTest::addColumn<QString>("error");
        QTest::newRow("mkcol refused") << "Photos" << 405 << "The folder creation resulted in HTTP error code 405";
        // A status of 0 means that no MKCOL fault is installed; this row fails for want of a name,
        // before the server could refuse the creation.
        QTest::newRow("no folder named") << "" << 0 << "No remote folder specified!";
    }

    void remoteFolderFailures()
    {
        QFETCH(QString, remoteFolder);
        QFETCH(int, mkcolStatus);
        QFETCH(QString, error);

        startServer();
        WizardRun run;
        run.folderAnswers = {m_dir.filePath(QStringLiteral("local"))};
        run.submit(baseAddress());
        signInThroughTheBrowser(run);
        QTRY_COMPARE(run.folderPrompts, 1);
        // Changed after the sign-in, so the value in force at Done is the one that counts.
        run.controller.setRemoteFolder(remoteFolder);
        // The user's DAV root always exists, so its existence check is made to fail. Completion
        // then goes on to creating a folder and finds no name for it.
        if (remoteFolder.isEmpty())
            m_server->addFault(ServerFault::status(404).on("HEAD", m_server->davPrefix()));
        if (mkcolStatus)
            m_server->addFault(ServerFault::status(mkcolStatus).on("MKCOL", m_server->davPrefix() + remoteFolder));

        run.controller.finish();
        QVERIFY(run.controller.busy());
        run.controller.finish(); // ignored while busy
        QVERIFY(run.waitUntilIdle());
        QCOMPARE(run.controller.errorText(), error);
        QVERIFY(run.finished.isEmpty());
        // The account is added only after the server folder is settled, so a failure leaves
        // nothing behind and the user can correct the folder and press Done again.
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
        QCOMPARE(run.controller.currentStep(), AccountWizardController::SyncOptionsStep);
    }

    // No folder answer is prepared, so the step has no valid local folder; skipping does not need
    // one.
    void setUpLaterSavesTheAccountWithoutFolder()
    {
        startServer();
        WizardRun run;
        run.submit(baseAddress());
        signInThroughTheBrowser(run);
        run.controller.skipFolderConfiguration();
        // No wait: skipping has no server folder to check, and the signal comes within the call.
        QCOMPARE(run.finished.size(), 1);
        QCOMPARE(run.finished.first().first().toInt(), 1);
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
        QVERIFY(FolderMan::instance()->map().isEmpty());
    }

    // A link to a public share goes to the password page, where an empty password is tried at
    // once: a share without a password is connected without the user, one with a password waits
    // for it. The account stands for the share and is saved with the link as its address.
    void publicShareLink_data()
    {
        QTest::addColumn<QString>("linkPath");
        QTest::addColumn<QString>("password");
        // The two rows also cover both forms of a link, with and without index.php; either must
        // give the same server address and the same share token.
        QTest::newRow("without password") << QStringLiteral("/index.php/s/Tk4Share") << QString();
        QTest::newRow("with password") << QStringLiteral("/s/Tk4Share") << QStringLiteral("sesame");
    }

    void publicShareLink()
    {
        QFETCH(QString, linkPath);
        QFETCH(QString, password);

        // startServer() is not used, because it would set up alice as a user, and a share is
        // opened without one.
        m_server = std::make_unique<TestServer>();
        m_server->setPublicShare(QStringLiteral("Tk4Share"), password);
        QVERIFY(m_server->listen());
        WizardRun run;
        const QString link = baseAddress() + linkPath;
        run.submit(link);
        if (!password.isEmpty()) {
            // The empty password was refused: the password page stays, with the server's answer.
            QTRY_VERIFY_WITH_TIMEOUT(!run.controller.errorText().isEmpty(), longWait);
            QVERIFY(run.waitUntilIdle());
            QCOMPARE(run.controller.currentStep(), AccountWizardController::BasicAuthStep);
            QCOMPARE(run.controller.errorText(), QStringLiteral("The password is wrong."));
            // Only the password is entered. The user name is the share token, which the wizard
            // took from the link.
            run.controller.setBasicAuthPassword(password);
            run.controller.submitBasicAuth();
        }
        QTRY_COMPARE_WITH_TIMEOUT(run.controller.currentStep(), AccountWizardController::SyncOptionsStep, longWait);
        QVERIFY(run.controller.publicShareSetup());
        QCOMPARE(run.controller.basicAuthUser(), QStringLiteral("Tk4Share"));
        const AccountPtr account = run.controller.account();
        QVERIFY(account->isPublicShareLink());
        // The link is split: "/s/Tk4Share" is cut off for the address that requests go to, while
        // the full link is kept beside it.
        QCOMPARE(account->url().toString(QUrl::StripTrailingSlash), baseAddress());
        QCOMPARE(account->publicShareLinkUrl().toString(), link);
        QCOMPARE(run.controller.userDisplayName(), account->prettyName());
        // No browser login, no user record and no avatar for a share.
        QVERIFY(run.openedLinks.isEmpty());
        QVERIFY(m_server->requests("*", QStringLiteral("/ocs/v1.php/cloud/user")).isEmpty());
        // The sign-in to a share is checked by a PROPFIND on the public endpoint, not in a user's
        // folder.
        QVERIFY(!m_server->requests("PROPFIND", QStringLiteral("/public.php/webdav/")).isEmpty());

        run.controller.skipFolderConfiguration();
        QCOMPARE(run.finished.size(), 1);
        const auto accounts = AccountManager::instance()->accounts();
        QCOMPARE(accounts.size(), 1);
        QVERIFY(accounts.first()->account()->isPublicShareLink());
        QSettings settings(ConfigFile::configFile(), QSettings::IniFormat);
        const QStringList keys = settings.allKeys();
        // The key is found by its ending, so the test does not depend on the group under which the
        // account is stored.
        const auto urlKey = std::find_if(keys.cbegin(), keys.cend(), [](const QString &key) { return key.endsWith(QLatin1String("/url")); });
        QVERIFY(urlKey != keys.cend());
        // The link is stored, not the server address. It is what lets the account be recognised as
        // a share when it is read back.
        QCOMPARE(settings.value(*urlKey).toString(), link);

        // After a restart the share connects again with what the keychain holds for it.
        AccountManager::instance()->shutdown();
        m_server->clearRequests();
        // Reads the settings written above from the same directory, while the server is still
        // running, so the restored account can really connect.
        QCOMPARE(AccountManager::instance()->restore(false), AccountManager::AccountsRestoreSuccess);
        const AccountStatePtr restored = AccountManager::instance()->accounts().constFirst();
        QVERIFY(restored->account()->isPublicShareLink());
        QTRY_COMPARE_WITH_TIMEOUT(restored->state(), AccountState::Connected, longWait);
    }

    // Choosing what to sync: a rejected dialog restores the mode, an accepted one with nothing
    // unchecked syncs everything.
    void selectiveSyncDialog()
    {
        startServer();
        WizardRun run;
        // A valid local folder, so that canFinish() at the end depends on the sync mode alone.
        run.folderAnswers = {m_dir.filePath(QStringLiteral("local"))};
        run.submit(baseAddress());
        signInThroughTheBrowser(run);
        QTRY_COMPARE(run.folderPrompts, 1);

        DialogDriver driver;
        // The answer is queued before the dialog is opened, as the dialog appears only when the
        // event loop runs.
        driver.rejectNext();
        run.controller.openSelectiveSync();
        // The mode changes at once, ahead of the user's answer, which is why a rejection has to
        // put the earlier mode back.
        QCOMPARE(run.controller.syncMode(), int(AccountWizardController::SelectiveSync));
        QVERIFY(driver.waitUntilAnswered(longWait));
        QTRY_COMPARE(run.controller.syncMode(), int(AccountWizardController::SyncEverything));

        driver.acceptNext();
        run.controller.openSelectiveSync();
        QVERIFY(driver.waitUntilAnswered(longWait));
        // Accepted, but with an empty block list there is nothing selective about it, so the mode
        // falls back to SyncEverything.
        QTRY_COMPARE(run.controller.syncMode(), int(AccountWizardController::SyncEverything));
        QVERIFY(run.controller.selectiveSyncBlockList().isEmpty());
        QVERIFY(run.controller.canFinish());
    }

    // Setters and validation only: no event loop and no server.
    void proxySettings()
    {
        AccountWizardController controller;
        QSignalSpy changed(&controller, &AccountWizardController::proxySettingsChanged);
        controller.setProxyMode(2);
        controller.setManualProxyType(1);
        QCOMPARE(controller.manualProxyType(), 1);
        // Choosing the manual mode again must not reset the proxy type. It also changes nothing
        // and sends no signal, so the count stays at 2: one for the mode, one for the type.
        controller.setProxyMode(2); // stays SOCKS5
        QCOMPARE(controller.manualProxyType(), 1);
        QCOMPARE(changed.size(), 2);
        // Ports are clamped to 1 to 65535 and not rejected: 0 becomes 1, and 70000 becomes 65535.
        controller.setProxyPort(0);
        QCOMPARE(controller.proxyPort(), 1);
        controller.setProxyPort(70000);
        QCOMPARE(controller.proxyPort(), 65535);
        QVERIFY(!controller.proxySettingsValid());
        controller.setProxyHost(QStringLiteral("proxy"));
        QVERIFY(controller.proxySettingsValid());
        // From here on a user and a password are both needed; the user alone is still incomplete.
        controller.setProxyAuthenticationRequired(true);
        controller.setProxyUser(QStringLiteral("u"));
        QVERIFY(!controller.proxySettingsValid());
        controller.setProxyPassword(QStringLiteral("p"));
        QVERIFY(controller.proxySettingsValid());

        controller.setServerUrl(QStringLiteral("localhost:8080"));
        QVERIFY(controller.showProxyLocalhostWarning());
        // The warning looks at the host without its port and covers loopback addresses other than
        // 127.0.0.1.
        controller.setServerUrl(QStringLiteral("127.0.0.2"));
        QVERIFY(controller.showProxyLocalhostWarning());
        controller.setServerUrl(QStringLiteral("cloud.example.com"));
        QVERIFY(!controller.showProxyLocalhostWarning());
        // Leaving the manual mode keeps what was entered, so switching back does not lose the
        // host.
        controller.setProxyMode(0);
        QCOMPARE(controller.proxyHost(), QStringLiteral("proxy"));
        QVERIFY(controller.proxySettingsValid());
    }
};

// The class has Q_OBJECT in a .cpp file, so its moc output has to be included here, after the full
// definition.
VYN_TEST_CLASS(TestAccountWizardController)
#include "testaccountwizardcontroller.moc"
