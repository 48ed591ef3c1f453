/*
 * Takes accounts through adding, saving, restoring and removing, and compares the AccountManager's
 * list with the settings file, the keychain and the requests a local test server received. A test
 * fills the settings either by save() or directly with writeSettings(), calls restore() and checks
 * the file again through readBack(). The manager is one instance shared by the tests, so init()
 * gives each run its own config directory and cleanup() empties the manager before that directory
 * goes. Ids blocked by a skipped account outlast shutdown(), which is why the tests that cause
 * such skips stand at the end.
 */
#include "keychainentries.h"
#include "temporaryconfigdir.h"
#include "testregistry.h"
#include "selfsignedcertificate.h"
#include "testserver.h"

#include "accountmanager.h"
#include "accountstate.h"
#include "creds/httpcredentialsgui.h"
#include "creds/webflowcredentials.h"

#include "libsync/account.h"
#include "libsync/configfile.h"
#include "libsync/creds/dummycredentials.h"
#include "libsync/updatechannel.h"

#include <QApplication>
#include <QFile>
#include <QInputDialog>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace Vyn;
using Vyn::Test::TemporaryConfigDir;

using SettingsValues = QList<QPair<QString, QVariant>>;

namespace {

// The characters &, # and % change under percent-encoding: the value becomes
// app%26pass%23word%2542. A leaked encoded copy therefore looks different from the plain text and
// needs its own search.
const auto accountManagerTestAppPassword = QStringLiteral("app&pass#word%42");
const auto proxyPassword = QStringLiteral("proxy-secret-4711");

/// Every log line written while it lives.
class LogCapture
{
public:
    // Starts with an empty list, so lines of an earlier capture do not count. The list and the
    // forwarding target are static and shared, so only one capture may live at a time.
    LogCapture()
    {
        s_lines.clear();
        m_previous = qInstallMessageHandler(&LogCapture::handler);
        s_previous = m_previous;
    }
    // Puts the earlier handler back. The capture has to end in the scope that created it, or later
    // messages would still be collected.
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    static QString all() { return s_lines.join(QLatin1Char('\n')); }

private:
    // Qt takes a plain function pointer without user data as message handler, so this has to be
    // static and reach its state through static members.
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        s_lines.append(message);
        // Passing the message on keeps the test output and Qt Test's own message handling working
        // while the capture is active.
        if (s_previous) {
            s_previous(type, context, message);
        }
    }
    QtMessageHandler m_previous = nullptr;
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

/// What the Secret Service holds for the client, asked from outside the process.
QString keychainFromOutside()
{
    // Returns an empty string when the tool is not installed; the caller turns that into a skipped
    // test instead of a failed one.
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("secret-tool"));
    if (tool.isEmpty()) {
        return {};
    }
    QProcess process;
    process.start(tool, {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--unlock"), QStringLiteral("server"), QStringLiteral("holvane")});
    process.waitForFinished(10000);
    // Both output streams are joined, so a match is found whichever of them the tool prints an
    // attribute or a secret to.
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
}

} // namespace

class TestAccountManager : public QObject
{
    Q_OBJECT
private:
    // Started in init() and reset in cleanup(), so settings written by one test function or data
    // row do not reach the next.
    TemporaryConfigDir m_confDir;

    static AccountManager *manager() { return AccountManager::instance(); }

    // QSettings cannot be copied. Returning the temporary works because C++17 builds it directly
    // in the caller's variable; a named local returned from here would not compile.
    static QSettings readBack() { return QSettings(ConfigFile::configFile(), QSettings::IniFormat); }

    // Builds the settings by hand, for states that save() would not produce, such as a newer
    // version number or an outdated auth type. Slashes in a key separate groups: "Accounts/0/url"
    // is the key url in group 0 of Accounts.
    static void writeSettings(const QList<QPair<QString, QVariant>> &values)
    {
        QSettings settings(ConfigFile::configFile(), QSettings::IniFormat);
        for (const auto &[key, value] : values) {
            settings.setValue(key, value);
        }
        // Writes the values to disk at once, so that a following restore() finds them in the file.
        settings.sync();
    }

    // Gives an account with placeholder credentials for tests that are not about logins. It is not
    // registered yet and its id is left to addAccount(), unless the test sets one first.
    static AccountPtr newAccount(const QString &url, const QString &davUser)
    {
        auto account = AccountManager::createAccount();
        account->setUrl(QUrl(url));
        account->setDavUser(davUser);
        account->setCredentials(new DummyCredentials);
        return account;
    }

private Q_SLOTS:
    void init()
    {
        // When this check fails, Qt Test does not run the test function, so no test works on a
        // config directory that was not set up.
        QVERIFY(m_confDir.start());
    }

    void cleanup()
    {
        // The manager is emptied while the temporary directory is still in place, so anything it
        // reads or writes while removing accounts still concerns the test's own settings.
        manager()->shutdown();
        m_confDir.reset();
    }

    // Saves one fully configured account and then looks in three places: the settings file must
    // hold the plain values, the keychain the secrets, and neither the file nor the log may show a
    // password.
    void saveWritesKeysAndKeepsSecretsInTheKeychain()
    {
        // Installed before the account exists, so that messages from setting the credentials and
        // the proxy are covered as well as those from saving.
        LogCapture log;
        auto account = AccountManager::createAccount();
        account->setUrl(QUrl(QStringLiteral("https://cloud.example.com/sub")));
        account->setDavUser(QStringLiteral("alice"));
        account->setDavDisplayName(QStringLiteral("Alice A."));
        auto *credentials = new WebFlowCredentials(QStringLiteral("alice"), accountManagerTestAppPassword);
        account->setCredentials(credentials);
        account->setProxySettings(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example.com"), 3128, true, QStringLiteral("pxuser"), proxyPassword);
        account->setUploadLimitSetting(Account::AccountNetworkTransferLimitSetting::ManualLimit);
        account->setUploadLimit(100);
        account->setApprovedCerts({Test::SelfSignedCertificate::instance().certificate()});

        auto *state = manager()->addAccount(account);
        QCOMPARE(account->id(), QStringLiteral("0"));
        QVERIFY(state);

        // The spy must be connected before save(), or a signal sent early would be missed. Tests
        // that wait for credentialsPersisted call save(true); those that only look at the settings
        // use save(false).
        QSignalSpy persisted(credentials, &AbstractCredentials::credentialsPersisted);
        manager()->save(true);
        QVERIFY(persisted.wait(10000));

        auto settings = readBack();
        QCOMPARE(settings.value(QStringLiteral("Accounts/version")).toInt(), 13);
        settings.beginGroup(QStringLiteral("Accounts/0"));
        QCOMPARE(settings.value(QStringLiteral("version")).toInt(), 13);
        QCOMPARE(settings.value(QStringLiteral("url")).toString(), QStringLiteral("https://cloud.example.com/sub"));
        QCOMPARE(settings.value(QStringLiteral("dav_user")).toString(), QStringLiteral("alice"));
        QCOMPARE(settings.value(QStringLiteral("displayName")).toString(), QStringLiteral("Alice A."));
        QCOMPARE(settings.value(QStringLiteral("authType")).toString(), QStringLiteral("webflow"));
        QCOMPARE(settings.value(QStringLiteral("webflow_user")).toString(), QStringLiteral("alice"));
        QCOMPARE(settings.value(QStringLiteral("networkProxyType")).toInt(), int(QNetworkProxy::HttpProxy));
        QCOMPARE(settings.value(QStringLiteral("networkProxyHostName")).toString(), QStringLiteral("proxy.example.com"));
        QCOMPARE(settings.value(QStringLiteral("networkProxyPort")).toInt(), 3128);
        QCOMPARE(settings.value(QStringLiteral("networkProxyUser")).toString(), QStringLiteral("pxuser"));
        // The setting is stored as a number: ManualLimit is 1, and NoLimit is 0 as
        // oldHttpAccountBecomesWebflow() shows.
        QCOMPARE(settings.value(QStringLiteral("networkUploadLimitSetting")).toInt(), 1);
        QCOMPARE(settings.value(QStringLiteral("networkUploadLimit")).toInt(), 100);
        // The flag was not set on this account, and a flag that is off must leave no key at all
        // rather than a false value.
        QVERIFY(!settings.contains(QStringLiteral("skipE2eeMetadataChecksumValidation")));
        // The group opened above still applies, so the full key is
        // Accounts/0/General/CaCertificates and the certificates belong to this account alone.
        QVERIFY(settings.value(QStringLiteral("General/CaCertificates")).toByteArray().contains("BEGIN CERTIFICATE"));

        // The raw bytes are searched instead of single keys, so a password would be found under
        // whatever key it had been written.
        QFile file(ConfigFile::configFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray raw = file.readAll();
        QVERIFY(!raw.contains(accountManagerTestAppPassword.toUtf8()));
        QVERIFY(!raw.contains(proxyPassword.toUtf8()));
        QVERIFY(!raw.contains(QUrl::toPercentEncoding(accountManagerTestAppPassword)));

        const QString keychain = keychainFromOutside();
        if (keychain.isEmpty()) {
            QSKIP("secret-tool is not available to look into the keychain");
        }
        // credentialsPersisted covers the credentials but not the proxy password, whose write may
        // still be under way. The keychain is therefore asked repeatedly for up to 30 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(keychainFromOutside().contains(QStringLiteral("_proxy_password")), 30000);
        // The app password may be stored as text or as Base64, so either form counts as present.
        QVERIFY(keychainFromOutside().contains(accountManagerTestAppPassword) || keychainFromOutside().contains(QString::fromLatin1(accountManagerTestAppPassword.toUtf8().toBase64())));

        QVERIFY(!log.all().contains(accountManagerTestAppPassword));
        QVERIFY(!log.all().contains(proxyPassword));
    }

    // Saves an account, empties the manager as a restart would, and restores it from the settings
    // and the keychain. Values from the settings are there as soon as restore() returns; the two
    // secrets arrive later and are waited for.
    void restoreReadsBackWhatWasSaved()
    {
        auto account = AccountManager::createAccount();
        account->setUrl(QUrl(QStringLiteral("https://cloud.example.com")));
        account->setDavUser(QStringLiteral("bob"));
        auto *credentials = new WebFlowCredentials(QStringLiteral("bob"), accountManagerTestAppPassword);
        account->setCredentials(credentials);
        account->setProxySettings(QNetworkProxy::HttpProxy, QStringLiteral("proxy"), 8080, true, QStringLiteral("px"), proxyPassword);
        account->setServerVersion(QStringLiteral("30.0.1"));
        account->setEnterpriseUpdateChannel(UpdateChannel::Stable);
        account->setSkipE2eeMetadataChecksumValidation(true);
        account->setFileProviderDomainIdentifier(QStringLiteral("domain-1"));
        manager()->addAccount(account);
        QSignalSpy persisted(credentials, &AbstractCredentials::credentialsPersisted);
        manager()->save(true);
        QVERIFY(persisted.wait(10000));
        QTest::qWait(200); // the proxy-password write is not awaited by save()

        manager()->shutdown();
        QVERIFY(manager()->accounts().isEmpty());

        // Created only now, so the log checks at the end of this test concern the restore and the
        // reading of the secrets.
        LogCapture log;
        QSignalSpy initialized(manager(), &AccountManager::accountListInitialized);
        QCOMPARE(manager()->restore(false), AccountManager::AccountsRestoreSuccess);
        QCOMPARE(initialized.count(), 1);
        QCOMPARE(manager()->accounts().size(), 1);

        const auto restored = manager()->accounts().first()->account();
        QCOMPARE(restored->id(), QStringLiteral("0"));
        QCOMPARE(restored->url(), QUrl(QStringLiteral("https://cloud.example.com")));
        QCOMPARE(restored->davUser(), QStringLiteral("bob"));
        QCOMPARE(restored->serverVersion(), QStringLiteral("30.0.1"));
        QCOMPARE(restored->enterpriseUpdateChannel(), UpdateChannel::Stable);
        QVERIFY(restored->skipE2eeMetadataChecksumValidation());
        QCOMPARE(restored->fileProviderDomainIdentifier(), QStringLiteral("domain-1"));
        QCOMPARE(restored->proxyHostName(), QStringLiteral("proxy"));
        QCOMPARE(restored->credentials()->authType(), QStringLiteral("webflow"));
        QCOMPARE(restored->credentials()->user(), QStringLiteral("bob"));
        // The proxy password is not required right after restore(): the comparison is repeated
        // until the keychain read has delivered it.
        QTRY_COMPARE(restored->proxyPassword(), proxyPassword);

        // The app password comes back from the keychain. When the account state's own read has
        // ended already, the credentials answer at once, before the spy could wait.
        QSignalSpy fetched(restored->credentials(), &AbstractCredentials::fetched);
        restored->credentials()->fetchFromKeychain();
        QVERIFY(!fetched.isEmpty() || fetched.wait(10000));
        QVERIFY(restored->credentials()->ready());
        QCOMPARE(restored->credentials()->password(), accountManagerTestAppPassword);
        QVERIFY(!log.all().contains(accountManagerTestAppPassword));
        QVERIFY(!log.all().contains(proxyPassword));
    }

    // A public share is saved with its link and comes back from the settings as that share: the
    // server address, the token as user, the share's WebDAV folder. After the restart it connects
    // with what the keychain holds: its password, or for a share without one an empty password or
    // nothing at all.
    void publicShareLinkComesBackAfterRestart_data()
    {
        // The two link forms, with and without index.php, must both be recognised as a public
        // share. The last column removes the stored entry between saving and restoring.
        QTest::addColumn<QString>("linkPath");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("keychainEmptied");
        QTest::newRow("without password") << QStringLiteral("/s/Tk4Share") << QString() << false;
        QTest::newRow("without password, nothing in the keychain") << QStringLiteral("/s/Tk4Share") << QString() << true;
        QTest::newRow("with password") << QStringLiteral("/index.php/s/Tk4Share") << QStringLiteral("share&pass#9") << false;
    }

    void publicShareLinkComesBackAfterRestart()
    {
        QFETCH(QString, linkPath);
        QFETCH(QString, password);
        QFETCH(bool, keychainEmptied);
        const QString token = QStringLiteral("Tk4Share");

        Test::TestServer server;
        server.setPublicShare(token, password);
        QVERIFY(server.listen());
        // Taken after listen(), when the server has its address. Without the trailing slash,
        // appending "/s/Tk4Share" gives a path with a single slash at the join.
        const QString serverAddress = server.baseUrl().toString(QUrl::StripTrailingSlash);
        const QUrl link(serverAddress + linkPath);

        auto account = AccountManager::createAccount();
        // The account receives the whole link as its URL. After the restore, url() must give the
        // bare server address and publicShareLinkUrl() the link.
        account->setUrl(link);
        auto *credentials = new HttpCredentialsGui(token, password);
        account->setCredentials(credentials);
        manager()->addAccount(account);
        QSignalSpy persisted(credentials, &AbstractCredentials::credentialsPersisted);
        manager()->save(true);
        QVERIFY(persisted.wait(10000));
        manager()->shutdown();
        // The entry is removed under the key with id 0 and under the one without an id, so a
        // fallback to a key without the id could find nothing either. The read afterwards confirms
        // the starting point of this row.
        if (keychainEmptied) {
            QVERIFY(Test::deleteKeychainEntry(AbstractCredentials::keychainKey(serverAddress, token, QStringLiteral("0"))));
            QVERIFY(Test::deleteKeychainEntry(AbstractCredentials::keychainKey(serverAddress, token, QString())));
            QCOMPARE(Test::readKeychainEntry(AbstractCredentials::keychainKey(serverAddress, token, QStringLiteral("0"))), QKeychain::EntryNotFound);
        }

        auto settings = readBack();
        // The settings keep the complete link and not the shortened server address, since the
        // token and the link form could not be recovered from the address.
        QCOMPARE(settings.value(QStringLiteral("Accounts/0/url")).toString(), link.toString());
        // An empty byte array counts as contained in any data, so this search makes sense only for
        // the row with a password.
        if (!password.isEmpty()) {
            QFile file(ConfigFile::configFile());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(!file.readAll().contains(password.toUtf8()));
        }

        QCOMPARE(manager()->restore(false), AccountManager::AccountsRestoreSuccess);
        QCOMPARE(manager()->accounts().size(), 1);
        const AccountStatePtr state = manager()->accounts().first();
        const auto restored = state->account();
        QVERIFY(restored->isPublicShareLink());
        QCOMPARE(restored->publicShareLinkUrl(), link);
        QCOMPARE(restored->url().toString(QUrl::StripTrailingSlash), serverAddress);
        QCOMPARE(restored->davUser(), token);
        QCOMPARE(restored->davUrl().path(), QStringLiteral("/public.php/webdav/"));

        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::Connected, 10000);
        // Being connected does not show which login was used, so the last folder listing the
        // server received is checked. For the rows without a password the expected pair is the
        // token and an empty string.
        const auto listings = server.requests("PROPFIND", QStringLiteral("/public.php/webdav/"));
        QVERIFY(!listings.isEmpty());
        QCOMPARE(listings.last().basicCredentials(), qMakePair(token, password));
    }

    // A restored share whose password the server no longer takes asks for the share password in
    // the password prompt (never through a browser login), connects again with the new password
    // and keeps it in the keychain only.
    void publicShareAsksForItsNewPassword_data()
    {
        QTest::addColumn<QString>("storedAuthType");
        QTest::newRow("stored with password credentials") << QStringLiteral("http");
        QTest::newRow("stored as web-flow credentials") << QStringLiteral("webflow");
    }

    // Connects with the old password, changes it on the server, answers the prompt that appears
    // and follows the new password to the server and into the keychain. Both rows must end with
    // password credentials, whichever type was stored.
    void publicShareAsksForItsNewPassword()
    {
        QFETCH(QString, storedAuthType);
        const QString token = QStringLiteral("Tk7Share");
        const QString oldPassword = QStringLiteral("old&share#pass1");
        const QString newPassword = QStringLiteral("new&share#pass2");

        Test::TestServer server;
        server.setPublicShare(token, oldPassword);
        QVERIFY(server.listen());
        const QString serverAddress = server.baseUrl().toString(QUrl::StripTrailingSlash);
        const QUrl link(serverAddress + QStringLiteral("/s/") + token);
        // The key of the user depends on the row: "Accounts/0/http_user" or
        // "Accounts/0/webflow_user".
        writeSettings({{"Accounts/version", 13},
                       {"Accounts/0/url", link.toString()},
                       {"Accounts/0/dav_user", token},
                       {"Accounts/0/authType", storedAuthType},
                       {"Accounts/0/" + storedAuthType + "_user", token}});
        // The id in the key is the number of the settings group, 0 here. The entry must be in
        // place before restore(), because the restored account logs in with it.
        const QString keychainKey = AbstractCredentials::keychainKey(serverAddress, token, QStringLiteral("0"));
        QVERIFY(Test::writeKeychainEntry(keychainKey, oldPassword));

        QCOMPARE(manager()->restore(false), AccountManager::AccountsRestoreSuccess);
        const AccountStatePtr state = manager()->accounts().first();
        const AccountPtr account = state->account();
        QVERIFY(account->isPublicShareLink());
        // Also holds for the row stored as webflow: for a public share the link decides the type
        // of the credentials, not the stored auth type.
        QVERIFY(qobject_cast<HttpCredentialsGui *>(account->credentials()));
        // The old password has to work first. Only then does the later prompt show the reaction to
        // the changed password and not to a failed start.
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::Connected, 10000);

        server.setPublicShare(token, newPassword);
        // The state does not learn of the change by itself, so a new check is requested; it logs
        // in with the old password and is refused.
        state->checkConnectivity();
        QInputDialog *prompt = nullptr;
        // The test has no pointer to the dialog, so it searches the visible top-level windows. The
        // result goes into the outer variable by reference, because the macro below only evaluates
        // a condition and repeats it until it holds.
        const auto findPrompt = [&prompt] {
            const auto widgets = QApplication::topLevelWidgets();
            for (QWidget *widget : widgets) {
                if (auto *dialog = qobject_cast<QInputDialog *>(widget); dialog && dialog->isVisible())
                    prompt = dialog;
            }
            return prompt != nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(findPrompt(), 10000);
        QCOMPARE(state->state(), AccountState::AskingCredentials);
        // The prompt must name the share by its link and must not ask for a user name, as the
        // token already takes that place.
        QVERIFY(prompt->labelText().contains(link.toDisplayString()));
        QVERIFY(!prompt->labelText().contains(QStringLiteral("Username")));
        // The refused password is gone from the keychain: it would be refused again at the next start.
        QTRY_COMPARE_WITH_TIMEOUT(Test::readKeychainEntry(keychainKey), QKeychain::EntryNotFound, 10000);

        // Fills in and confirms the dialog as a user would, without needing key events or window
        // focus.
        prompt->setTextValue(newPassword);
        prompt->accept();
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::Connected, 10000);
        const auto listings = server.requests("PROPFIND", QStringLiteral("/public.php/webdav/"));
        QCOMPARE(listings.last().basicCredentials(), qMakePair(token, newPassword));

        QString stored;
        // The read and the comparison are repeated together, since the new password is stored some
        // time after the connection. The && makes the text count only when the read itself
        // succeeded.
        QTRY_VERIFY_WITH_TIMEOUT(Test::readKeychainEntry(keychainKey, &stored) == QKeychain::NoError && stored == newPassword, 10000);
        manager()->save(false);
        auto settings = readBack();
        QCOMPARE(settings.value(QStringLiteral("Accounts/0/url")).toString(), link.toString());
        // After saving, the auth type is http in both rows, so an account stored as webflow is
        // converted for good and not anew at each start.
        QCOMPARE(settings.value(QStringLiteral("Accounts/0/authType")).toString(), QStringLiteral("http"));
        QCOMPARE(settings.value(QStringLiteral("Accounts/0/http_user")).toString(), token);
        QFile file(ConfigFile::configFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray written = file.readAll();
        QVERIFY(!written.contains(newPassword.toUtf8()));
        QVERIFY(!written.contains(oldPassword.toUtf8()));
    }

    // A share that an earlier version ran with web-flow credentials kept its share password as an
    // app password too. Password credentials never read or remove that copy: restoring the share
    // deletes it, and so does deleting the account.
    void publicShareDropsItsOldAppPassword_data()
    {
        QTest::addColumn<QString>("storedAuthType");
        QTest::newRow("still stored as web-flow credentials") << QStringLiteral("webflow");
        QTest::newRow("already stored with password credentials") << QStringLiteral("http");
    }

    // Puts the same password under both keys and checks that the copy goes while the entry in use
    // stays. The copy is then written again to test the second way of removing it, by deleting the
    // account.
    void publicShareDropsItsOldAppPassword()
    {
        QFETCH(QString, storedAuthType);
        const QString token = QStringLiteral("Tk9Share");
        const QString password = QStringLiteral("share&pass#77");

        Test::TestServer server;
        server.setPublicShare(token, password);
        QVERIFY(server.listen());
        const QString serverAddress = server.baseUrl().toString(QUrl::StripTrailingSlash);
        writeSettings({{"Accounts/version", 13},
                       {"Accounts/0/url", serverAddress + QStringLiteral("/s/") + token},
                       {"Accounts/0/dav_user", token},
                       {"Accounts/0/authType", storedAuthType},
                       {"Accounts/0/" + storedAuthType + "_user", token}});
        const QString passwordKey = AbstractCredentials::keychainKey(serverAddress, token, QStringLiteral("0"));
        // The two keys differ only in the user part: "Tk9Share" for the password and
        // "Tk9Share_app-password" for the copy.
        const QString appPasswordKey = AbstractCredentials::keychainKey(serverAddress, token + QStringLiteral("_app-password"), QStringLiteral("0"));
        QVERIFY(Test::writeKeychainEntry(passwordKey, password));
        QVERIFY(Test::writeKeychainEntry(appPasswordKey, password));

        QCOMPARE(manager()->restore(false), AccountManager::AccountsRestoreSuccess);
        const AccountStatePtr state = manager()->accounts().first();
        QVERIFY(state->account()->isPublicShareLink());
        // Ties the key built by hand to the one the account uses, so the entry written above is
        // the one the account looks for.
        QCOMPARE(state->account()->appPasswordKeychainKey(), appPasswordKey);
        QTRY_COMPARE_WITH_TIMEOUT(Test::readKeychainEntry(appPasswordKey), QKeychain::EntryNotFound, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::Connected, 10000);
        // Checked after the connection is up: removing the copy must not take the password that
        // the share logs in with.
        QCOMPARE(Test::readKeychainEntry(passwordKey), QKeychain::NoError);

        // Back again (a deletion at the start that the keychain refused, say): deleting the
        // account removes it.
        QVERIFY(Test::writeKeychainEntry(appPasswordKey, password));
        manager()->deleteAccount(state.data());
        // Deleting the account has to remove both entries, although the password credentials use
        // only the second one.
        QTRY_COMPARE_WITH_TIMEOUT(Test::readKeychainEntry(appPasswordKey), QKeychain::EntryNotFound, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(Test::readKeychainEntry(passwordKey), QKeychain::EntryNotFound, 10000);
    }

    // An ordinary account stored with http credentials is restored with webflow credentials, while
    // a public share keeps http. The conversion of the settings keys shows only after the next
    // save.
    void oldHttpAccountBecomesWebflow()
    {
        // The upload limit setting of -1 is the second old value in this set: it has to become
        // NoLimit, stored as 0.
        writeSettings({{"Accounts/version", 13},
                       {"Accounts/0/url", "https://a"},
                       {"Accounts/0/authType", "http"},
                       {"Accounts/0/http_user", "carol"},
                       {"Accounts/0/http_extra", "x"},
                       {"Accounts/0/networkUploadLimitSetting", -1}});
        QCOMPARE(manager()->restore(false), AccountManager::AccountsRestoreSuccess);
        const auto account = manager()->accounts().first()->account();
        QCOMPARE(account->credentials()->authType(), QStringLiteral("webflow"));
        QCOMPARE(account->credentials()->user(), QStringLiteral("carol"));
        QCOMPARE(account->uploadLimitSetting(), Account::AccountNetworkTransferLimitSetting::NoLimit);
        // Read before save() is called, so restore() itself must have corrected the number in the
        // file.
        QCOMPARE(readBack().value(QStringLiteral("Accounts/0/networkUploadLimitSetting")).toInt(), 0);

        manager()->save(false);
        auto settings = readBack();
        settings.beginGroup(QStringLiteral("Accounts/0"));
        QCOMPARE(settings.value(QStringLiteral("authType")).toString(), QStringLiteral("webflow"));
        QCOMPARE(settings.value(QStringLiteral("webflow_user")).toString(), QStringLiteral("carol"));
        // Settings of the credentials are carried over under the new prefix, including ones with
        // unknown names: http_extra becomes webflow_extra. The old http_ keys stay in the file.
        QCOMPARE(settings.value(QStringLiteral("webflow_extra")).toString(), QStringLiteral("x"));
        QCOMPARE(settings.value(QStringLiteral("http_user")).toString(), QStringLiteral("carol"));
    }

    void unknownAuthTypeGivesPlaceholderCredentials()
    {
        writeSettings({{"Accounts/version", 13}, {"Accounts/0/url", "https://a"}, {"Accounts/0/authType", "shibboleth"}});
        // Has to be announced before restore() writes the warning. Qt Test also fails the test
        // when the announced message does not appear.
        QTest::ignoreMessage(QtWarningMsg, "Unknown credentials type: shibboleth");
        QCOMPARE(manager()->restore(false), AccountManager::AccountsRestoreSuccess);
        // The account is kept with dummy credentials instead of being dropped, and the restore
        // still counts as a success.
        QCOMPARE(manager()->accounts().first()->account()->credentials()->authType(), QStringLiteral("dummy"));
    }

    // A free id set beforehand is respected, while a taken one is replaced by the smallest free
    // number. With 0 and 2 in use, the third account asks for 2 and gets 1; the next free id is
    // then 3.
    void idsFillTheSmallestGap()
    {
        QSignalSpy initialized(manager(), &AccountManager::accountListInitialized);
        auto *first = manager()->addAccount(newAccount(QStringLiteral("https://a"), QStringLiteral("a")));
        QCOMPARE(first->account()->id(), QStringLiteral("0"));
        // The first account added to an empty manager announces the list as initialized; the count
        // must stay at 1 for the accounts that follow.
        QCOMPARE(initialized.count(), 1);

        auto withId = newAccount(QStringLiteral("https://b"), QStringLiteral("b"));
        withId->setId(QStringLiteral("2"));
        QCOMPARE(manager()->addAccount(withId)->account()->id(), QStringLiteral("2"));
        QCOMPARE(initialized.count(), 1);

        auto taken = newAccount(QStringLiteral("https://c"), QStringLiteral("c"));
        taken->setId(QStringLiteral("2"));
        QCOMPARE(manager()->addAccount(taken)->account()->id(), QStringLiteral("1"));
        QCOMPARE(manager()->generateFreeAccountId(), QStringLiteral("3"));
    }

    void accountFromUserId_data()
    {
        QTest::addColumn<QString>("accountUrl");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("found");
        // An id without a port matches the host on whatever port the account uses, here 8443. If
        // the id names a port, as in the two rows below, it has to be the right one.
        QTest::newRow("no port given") << "https://cloud.example.com:8443" << "dave@cloud.example.com" << true;
        QTest::newRow("port given") << "https://cloud.example.com:8443" << "dave@cloud.example.com:8443" << true;
        QTest::newRow("wrong port") << "https://cloud.example.com:8443" << "dave@cloud.example.com:9000" << false;
        QTest::newRow("standard port given") << "https://cloud.example.com:443" << "dave@cloud.example.com:443" << false;
        QTest::newRow("other user") << "https://cloud.example.com" << "eve@cloud.example.com" << false;
        // xn--bcher-kva is the ASCII form of bücher, so the host has to be compared independently
        // of which form the id uses.
        QTest::newRow("ace host") << QString::fromUtf8("https://bücher.example") << "dave@xn--bcher-kva.example" << true;
    }
    void accountFromUserId()
    {
        QFETCH(QString, accountUrl);
        QFETCH(QString, id);
        QFETCH(bool, found);
        auto *state = manager()->addAccount(newAccount(accountUrl, QStringLiteral("dave")));
        // With a single account registered, pointer equality decides both cases: a lookup without
        // a match gives a pointer that differs from state.
        QCOMPARE(manager()->accountFromUserId(id).data() == state, found);
    }

    void removalSignalsAndSettings()
    {
        auto *state = manager()->addAccount(newAccount(QStringLiteral("https://a"), QStringLiteral("a")));
        manager()->save(false);
        QVERIFY(readBack().childGroups().contains(QStringLiteral("Accounts")));
        QVERIFY(readBack().value(QStringLiteral("Accounts/0/url")).isValid());

        QStringList order;
        // Both handlers write to one list, so their relative order can be checked; two separate
        // spies would give only the counts.
        connect(manager(), &AccountManager::accountSyncConnectionRemoved, this, [&order] { order << QStringLiteral("syncConnectionRemoved"); });
        connect(manager(), &AccountManager::accountRemoved, this, [&order] { order << QStringLiteral("removed"); });
        manager()->deleteAccount(state);
        // The lambdas refer to the local list, and the manager outlives this function. Without
        // disconnecting, the next removal would write to a list that no longer exists.
        disconnect(manager(), nullptr, this, nullptr);

        QCOMPARE(order, (QStringList{QStringLiteral("syncConnectionRemoved"), QStringLiteral("removed")}));
        // The settings group is gone right after deleteAccount(), without another save().
        QVERIFY(!readBack().value(QStringLiteral("Accounts/0/url")).isValid());
        QVERIFY(manager()->accounts().isEmpty());

        // A state that is not registered is ignored.
        QSignalSpy removed(manager(), &AccountManager::accountRemoved);
        manager()->removeAccountState(state);
        QCOMPARE(removed.count(), 0);
    }

    // Removes two accounts and records the signals with their ids. For each account, removed comes
    // before folders, and the first account is finished before the second one begins.
    void shutdownRemovesEveryAccountInOrder()
    {
        QStringList events;
        connect(manager(), &AccountManager::accountRemoved, this, [&events](AccountState *s) { events << QStringLiteral("removed ") + s->account()->id(); });
        connect(manager(), &AccountManager::removeAccountFolders, this,
                [&events](AccountState *s) { events << QStringLiteral("folders ") + s->account()->id(); });
        // An empty manager must stay silent: shutdown() may be called with no accounts, and
        // cleanup() does so after this test.
        manager()->shutdown();
        QVERIFY(events.isEmpty());

        manager()->addAccount(newAccount(QStringLiteral("https://a"), QStringLiteral("a")));
        manager()->addAccount(newAccount(QStringLiteral("https://b"), QStringLiteral("b")));
        manager()->shutdown();
        // Needed before the function ends, because cleanup() calls shutdown() again and the
        // handlers hold a reference to the local list.
        disconnect(manager(), nullptr, this, nullptr);
        QCOMPARE(events, (QStringList{"removed 0", "folders 0", "removed 1", "folders 1"}));
    }

    // Accounts a and b have a subscription and offer Enterprise and Beta; c offers Daily without
    // one. The result is Beta: it ranks above Enterprise, and the channel of c does not count.
    void enterpriseChannelIsTheHighestSubscribed()
    {
        auto a = newAccount(QStringLiteral("https://a"), QStringLiteral("a"));
        a->setServerHasValidSubscription(true);
        a->setEnterpriseUpdateChannel(UpdateChannel::Enterprise);
        auto b = newAccount(QStringLiteral("https://b"), QStringLiteral("b"));
        b->setServerHasValidSubscription(true);
        b->setEnterpriseUpdateChannel(UpdateChannel::Beta);
        auto c = newAccount(QStringLiteral("https://c"), QStringLiteral("c"));
        c->setEnterpriseUpdateChannel(UpdateChannel::Daily);
        manager()->addAccount(a);
        manager()->addAccount(b);
        manager()->addAccount(c);
        QCOMPARE(ConfigFile().desktopEnterpriseChannel(), UpdateChannel::Beta.toString());
        QVERIFY(ConfigFile().serverHasValidSubscription());

        // With only an account without subscription left, the stored values must fall back to
        // Invalid and false instead of keeping the earlier result.
        manager()->shutdown();
        manager()->addAccount(newAccount(QStringLiteral("https://d"), QStringLiteral("d")));
        QCOMPARE(ConfigFile().desktopEnterpriseChannel(), UpdateChannel::Invalid.toString());
        QVERIFY(!ConfigFile().serverHasValidSubscription());
    }

    void fileProviderDomainIdentifier()
    {
        auto *state = manager()->addAccount(newAccount(QStringLiteral("https://files.example"), QStringLiteral("fp")));
        // The account has no identifier yet, so a lookup with an empty one must not match it by
        // comparing empty with empty.
        QVERIFY(!manager()->accountFromFileProviderDomainIdentifier(QString()));
        // The account is addressed by its user id, user@host, as in accountFromUserId().
        manager()->setFileProviderDomainIdentifier(QStringLiteral("fp@files.example"), QStringLiteral("dom"));
        QCOMPARE(state->account()->fileProviderDomainIdentifier(), QStringLiteral("dom"));
        QCOMPARE(manager()->accountFromFileProviderDomainIdentifier(QStringLiteral("dom")).data(), state);
        // No save() is called in between, so the setter has to write the identifier to the
        // settings itself.
        QCOMPARE(readBack().value(QStringLiteral("Accounts/0/fileProviderDomainIdentifier")).toString(), QStringLiteral("dom"));
    }

    // Restores that skip an account group block its id for the rest of the run: keep them last.
    void restoreCases_data()
    {
        QTest::addColumn<SettingsValues>("values");
        QTest::addColumn<bool>("legacyAllowed");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("initializedCount");
        QTest::addColumn<QStringList>("ids");

        using Values = SettingsValues;
        // The supported version is 13. A group marked 14 is left alone as a whole, so no account
        // is restored, yet the list is still announced as initialized.
        QTest::newRow("accounts group too new") << Values{{"Accounts/version", 14}, {"Accounts/0/url", "https://a"}} << true
                                                << int(AccountManager::AccountsRestoreSuccessWithSkipped) << 1 << QStringList{};
        // Only account 1 carries the newer version; its neighbours 0 and 2 are restored and keep
        // their ids, leaving a gap.
        QTest::newRow("one account too new")
            << Values{{"Accounts/version", 13}, {"Accounts/0/url", "https://a"}, {"Accounts/1/url", "https://b"}, {"Accounts/1/version", 14},
                      {"Accounts/2/url", "https://c"}}
            << true << int(AccountManager::AccountsRestoreSuccessWithSkipped) << 1 << QStringList{"0", "2"};
        // A group without a URL is passed over, but unlike a version that is too new it does not
        // change the result to "with skipped".
        QTest::newRow("account without url") << Values{{"Accounts/version", 13}, {"Accounts/0/dav_user", "x"}, {"Accounts/1/url", "https://b"}}
                                             << true << int(AccountManager::AccountsRestoreSuccess) << 1 << QStringList{"1"};
        // The settings of this row and the next are the same, and both find nothing. The signal is
        // held back only while legacy settings are allowed; otherwise the empty list is final and
        // announced once.
        QTest::newRow("empty, legacy allowed") << Values{{"General/x", 1}} << true << int(AccountManager::AccountsNotFound) << 0 << QStringList{};
        QTest::newRow("empty, legacy not allowed") << Values{{"General/x", 1}} << false << int(AccountManager::AccountsNotFound) << 1 << QStringList{};
        QTest::newRow("version only") << Values{{"Accounts/version", 13}} << true << int(AccountManager::AccountsNotFound) << 1 << QStringList{};
    }
    void restoreCases()
    {
        // The alias is required here: the comma inside the QPair type would be read by the macro
        // as a separator between its arguments.
        QFETCH(SettingsValues, values);
        QFETCH(bool, legacyAllowed);
        QFETCH(int, result);
        QFETCH(int, initializedCount);
        QFETCH(QStringList, ids);

        writeSettings(values);
        QSignalSpy initialized(manager(), &AccountManager::accountListInitialized);
        QCOMPARE(int(manager()->restore(legacyAllowed)), result);
        QCOMPARE(initialized.count(), initializedCount);
        QStringList restoredIds;
        for (const auto &state : manager()->accounts()) {
            restoredIds << state->account()->id();
        }
        // Compares the order as well as the ids, so the accounts have to come back in the order of
        // their groups.
        QCOMPARE(restoredIds, ids);
    }

    // Account 0 is restored and account 1 is skipped for its version. The new account gets 2,
    // because 1 still belongs to a group in the settings that would otherwise be overwritten.
    void skippedIdIsNeverGivenAway()
    {
        writeSettings({{"Accounts/version", 13}, {"Accounts/0/url", "https://a"}, {"Accounts/1/url", "https://b"}, {"Accounts/1/version", 14}});
        QCOMPARE(manager()->restore(false), AccountManager::AccountsRestoreSuccessWithSkipped);
        QVERIFY(!manager()->isAccountIdAvailable(QStringLiteral("1")));
        auto *state = manager()->addAccount(newAccount(QStringLiteral("https://new"), QStringLiteral("n")));
        QCOMPARE(state->account()->id(), QStringLiteral("2"));
    }
};

// The class with Q_OBJECT is defined in this source file, so the moc output has to be included
// below it; without that its signal and slot code would be missing at link time.
VYN_TEST_CLASS(TestAccountManager)
#include "testaccountmanager.moc"
