#include "accountmanager.h"
#include "urischemehandler.h"
#include "wizard/quorralsetupwizard.h"
#include "libsync/account.h"
#include "libsync/configfile.h"
#include "libsync/creds/dummycredentials.h"
#include "libsync/theme.h"
#include "dialogdriver.h"
#include "temporaryconfigdir.h"
#include "testregistry.h"

#include <QTest>

#include <memory>

using namespace Vyn;
using Vyn::Test::DialogDriver;
using Vyn::Test::TemporaryConfigDir;

// Makes the enum known to the meta-type system, through which QTest stores the values of a data
// column.
Q_DECLARE_METATYPE(Vyn::UriSchemeHandler::Action)

namespace {

// These texts are compared in full with errorMessage, so a change of wording in the handler has to
// be made here as well.
constexpr auto invalidUrl = "The supplied URL is invalid.";
constexpr auto wrongScheme = "The supplied URL does not use the supported scheme.";
constexpr auto unsupportedAction = "The supplied URL action is not supported.";
constexpr auto wrongLoginPath = "The login URL must use the hv://login/server:{server} path.";
constexpr auto invalidServer = "The login URL contains an invalid server URL.";
constexpr auto notAllowed = "The login URL is not allowed by the configured server restriction.";

QStringList capturedLog;
void captureLog(QtMsgType, const QMessageLogContext &, const QString &message)
{
    capturedLog.append(message);
}

} // namespace

class TestUriSchemeHandler : public QObject
{
    Q_OBJECT

    TemporaryConfigDir _confDir;

    // Registers an account for the same server that the login links name. refusedLinks() needs it
    // to have an otherwise valid login link turned down.
    static void addAccount()
    {
        auto account = AccountManager::createAccount();
        account->setUrl(QUrl(QStringLiteral("https://cloud.example.org")));
        account->setDavUser(QStringLiteral("alice"));
        account->setCredentials(new DummyCredentials);
        AccountManager::instance()->addAccount(account);
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_confDir.start());
    }

    void cleanup()
    {
        // Accounts are shut down while the temporary configuration is still in place; that one is
        // given up last.
        AccountManager::instance()->shutdown();
        // The rows of restriction() set these on the process-wide theme. Left in place, a forced
        // override would turn down the login links of later tests.
        Theme::instance()->setOverrideServerUrl(QString());
        Theme::instance()->setForceOverrideServerUrl(false);
        DialogDriver::closeMessageBoxes();
        _confDir.reset();
    }

    void parse_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<UriSchemeHandler::Action>("action");
        QTest::addColumn<QUrl>("serverUrl");
        QTest::addColumn<QString>("error");

        using A = UriSchemeHandler::Action;
        // Expected for links that yield no server: the open links and the invalid ones.
        const QUrl none;
        QTest::newRow("login") << QUrl("hv://login/server:https://cloud.example.org") << A::Login << QUrl("https://cloud.example.org")
                               << QString();
        // Everything behind "server:" is the server's URL, so its port 8080 and its path /sub come
        // through unchanged.
        QTest::newRow("login with path and port")
            << QUrl("hv://login/server:http://cloud.example.org:8080/sub") << A::Login << QUrl("http://cloud.example.org:8080/sub") << QString();
        // QUrl turns scheme and host into lower case while parsing, so this row and the next reach
        // parseUri() as plain hv and login.
        QTest::newRow("host in capitals") << QUrl("hv://LOGIN/server:https://cloud.example.org") << A::Login
                                          << QUrl("https://cloud.example.org") << QString();
        QTest::newRow("scheme in capitals") << QUrl("HV://login/server:https://cloud.example.org") << A::Login
                                            << QUrl("https://cloud.example.org") << QString();
        QTest::newRow("open") << QUrl("hv://open/alice@cloud.example.org/Documents/a.txt?token=abc") << A::Open << none << QString();
        QTest::newRow("open without path") << QUrl("hv://open") << A::Open << none << QString();

        QTest::newRow("empty") << QUrl() << A::Invalid << none << QString(invalidUrl);
        // The unclosed bracket makes the QUrl itself invalid, which gives the same error as an
        // empty one.
        QTest::newRow("not valid") << QUrl("hv://[bad") << A::Invalid << none << QString(invalidUrl);
        // Right in all but the scheme, so the error must come from the scheme check.
        QTest::newRow("other scheme") << QUrl("https://login/server:https://cloud.example.org") << A::Invalid << none
                                      << QString(wrongScheme);
        QTest::newRow("other action") << QUrl("hv://share/x") << A::Invalid << none << QString(unsupportedAction);
        // Three slashes leave the host empty, and the host is what names the action.
        QTest::newRow("no action") << QUrl("hv:///server:https://cloud.example.org") << A::Invalid << none << QString(unsupportedAction);
        // Unlike the host, the path keeps its case, and the prefix has to match it exactly.
        QTest::newRow("capital S") << QUrl("hv://login/Server:https://cloud.example.org") << A::Invalid << none << QString(wrongLoginPath);
        QTest::newRow("no server prefix") << QUrl("hv://login/https://cloud.example.org") << A::Invalid << none << QString(wrongLoginPath);
        // In this row and those after it the prefix is right and the server behind it fails: no
        // scheme, ftp as the scheme, no host, or nothing at all.
        QTest::newRow("server without scheme") << QUrl("hv://login/server:cloud.example.org") << A::Invalid << none
                                               << QString(invalidServer);
        QTest::newRow("server of another scheme") << QUrl("hv://login/server:ftp://cloud.example.org") << A::Invalid << none
                                                  << QString(invalidServer);
        QTest::newRow("server without host") << QUrl("hv://login/server:https:///path") << A::Invalid << none << QString(invalidServer);
        QTest::newRow("empty server") << QUrl("hv://login/server:") << A::Invalid << none << QString(invalidServer);
    }

    void parse()
    {
        QFETCH(QUrl, url);
        QFETCH(UriSchemeHandler::Action, action);
        QFETCH(QUrl, serverUrl);
        QFETCH(QString, error);

        const auto parsed = UriSchemeHandler::parseUri(url);
        QCOMPARE(parsed.action, action);
        // The link is kept as it was given, for refused links too.
        QCOMPARE(parsed.originalUrl, url);
        QCOMPARE(parsed.serverUrl, serverUrl);
        QCOMPARE(parsed.errorMessage, error);
    }

    void restriction_data()
    {
        QTest::addColumn<QString>("brandedOverride");
        QTest::addColumn<bool>("forced");
        QTest::addColumn<QString>("commandLineOverride");
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("allowed");

        // The second entry has no URL. It must not loosen the list: the forced rows still admit
        // the first entry's server and refuse others.
        const QString list = QStringLiteral("[{\"name\": \"Main\", \"url\": \"https://cloud.example.org\"}, {\"name\": \"No url\"}]");
        QTest::newRow("no override") << QString() << false << QString() << "https://anything.example.net" << true;
        // A branded list restricts nothing by itself; the forced flag has to be set as well.
        QTest::newRow("branded, not forced") << list << false << QString() << "https://anything.example.net" << true;
        QTest::newRow("forced, listed") << list << true << QString() << "https://cloud.example.org" << true;
        QTest::newRow("forced, other server") << list << true << QString() << "https://other.example.org" << false;
        QTest::newRow("host case, default port, slash, user, query, fragment")
            << list << true << QString() << "https://bob:pw@Cloud.Example.ORG:443/?x=1#top" << true;
        QTest::newRow("other port") << list << true << QString() << "https://cloud.example.org:8443" << false;
        QTest::newRow("other path") << list << true << QString() << "https://cloud.example.org/sub" << false;
        // The path /a/../ collapses to /, which counts the same as no path.
        QTest::newRow("dot segments") << list << true << QString() << "https://cloud.example.org/a/../" << true;
        // The override may also be a single URL instead of a JSON list.
        QTest::newRow("plain url, not json") << "https://cloud.example.org/" << true << QString() << "https://cloud.example.org" << true;
        QTest::newRow("http default port") << "http://cloud.example.org" << true << QString() << "http://cloud.example.org:80/" << true;
        // The only entry is no usable URL, so the forced list ends up empty. That refuses the
        // server instead of lifting the restriction.
        QTest::newRow("empty list allows nothing") << QStringLiteral("[{\"url\": \"notaurl\"}]") << true << QString() << "https://cloud.example.org"
                                                   << false;
        // A command-line override restricts on its own, without the forced flag that branding
        // needs.
        QTest::newRow("command line restricts without branding") << QString() << false << "https://cloud.example.org"
                                                                 << "https://other.example.org" << false;
        QTest::newRow("command line allows its server") << QString() << false << "https://cloud.example.org"
                                                        << "https://cloud.example.org/" << true;
        // The branded server itself is refused here: the command line's value replaces the
        // branding and is not added to it.
        QTest::newRow("command line wins over branding")
            << "https://branded.example.org" << true << "https://cloud.example.org" << "https://branded.example.org" << false;
    }

    void restriction()
    {
        QFETCH(QString, brandedOverride);
        QFETCH(bool, forced);
        QFETCH(QString, commandLineOverride);
        QFETCH(QString, server);
        QFETCH(bool, allowed);

        Theme::instance()->setOverrideServerUrl(brandedOverride);
        Theme::instance()->setForceOverrideServerUrl(forced);
        // The value is set through a short-lived object, yet the command-line rows rely on
        // parseUri() seeing it afterwards.
        ConfigFile().setOverrideServerUrl(commandLineOverride);

        // The server is appended unescaped, so in the row ending in ?x=1#top QUrl takes the query
        // and the fragment as parts of the hv link itself.
        const auto parsed = UriSchemeHandler::parseUri(QUrl(QStringLiteral("hv://login/server:") + server));
        QCOMPARE(parsed.action, allowed ? UriSchemeHandler::Action::Login : UriSchemeHandler::Action::Invalid);
        QCOMPARE(parsed.errorMessage, allowed ? QString() : QString(notAllowed));
    }

    void refusedLinks()
    {
        QVERIFY(!UriSchemeHandler::handleUri(QUrl(QStringLiteral("hv://share/x"))));
        // From here on an account exists. The login link below is the one that
        // loginWithoutAccountGoesToTheWizard() sees accepted, so the account alone makes the
        // difference.
        addAccount();
        QVERIFY(!UriSchemeHandler::handleUri(QUrl(QStringLiteral("hv://login/server:https://cloud.example.org"))));
    }

    void loginWithoutAccountGoesToTheWizard()
    {
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
        // The link is handed to the account wizard; without a tray engine here it cannot show
        // and ends at once, leaving no wizard and no account behind.
        QVERIFY(UriSchemeHandler::handleUri(QUrl(QStringLiteral("hv://login/server:https://cloud.example.org"))));
        QVERIFY(!QuorralSetupWizard::current());
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
        QVERIFY(DialogDriver::closeMessageBoxes().isEmpty());
    }

    void openGoesToTheEditLocallyManager()
    {
        const QUrl url(QStringLiteral("hv://open/alice@cloud.example.org/a.txt?token=secret-token"));
        capturedLog.clear();
        const QtMessageHandler previous = qInstallMessageHandler(captureLog);
        const bool handed = UriSchemeHandler::handleUri(url);
        // Put back before the checks, because a failing QVERIFY returns at once and would leave
        // captureLog installed.
        qInstallMessageHandler(previous);
        // True means that the link was handed on, not that a file was opened; the box further down
        // still refuses it.
        QVERIFY(handed);
        // Without this check an empty log would pass the next one and prove nothing about the
        // token.
        QVERIFY(!capturedLog.isEmpty());
        QVERIFY(!capturedLog.join(QLatin1Char('\n')).contains(QLatin1StringView("secret-token")));
        // No account has that user id: the manager's check refuses the link in a non-modal box.
        const QStringList boxes = DialogDriver::closeMessageBoxes();
        QCOMPARE(boxes, QStringList{QStringLiteral("Could not validate the request to open a file from server.")});
    }
};

VYN_TEST_CLASS(TestUriSchemeHandler)
#include "testurischemehandler.moc"
