/*
 * Runs the account credential classes against a real keychain and local test servers, using Qt
 * Test. Most tests follow one path: build an account, attach credentials, start an asynchronous
 * persist, fetch or request, then wait on a signal spy before comparing results. The tests cover
 * how secrets are stored, read back, moved to a newer key and deleted, and which requests may
 * carry them. The last tests drive the terms of service checker through canned server replies.
 * Keychain entries outlive a single test, so the tests depend on distinct account ids or user
 * names to stay apart.
 */
#include "keychainentries.h"
#include "keychaintestutils.h"
#include "temporaryconfigdir.h"
#include "testregistry.h"
#include "selfsignedcertificate.h"
#include "testaccount.h"
#include "testserver.h"

#include "accountstate.h"
#include "creds/credentialsfactory.h"
#include "creds/httpcredentialsgui.h"
#include "creds/reauthprompt.h"
#include "creds/webflowcredentials.h"
#include "termsofservicechecker.h"

#include "libsync/account.h"
#include "libsync/creds/keychainchunk.h"
#include "libsync/simplenetworkjob.h"
#include "libsync/theme.h"
#include "wizard/browserreauthwindow.h"

#include <qt6keychain/keychain.h>

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

/// Password credentials holding a client certificate and key without a PKCS#12 bundle.
class CertifiedHttpCredentials : public HttpCredentials
{
public:
    CertifiedHttpCredentials(const QString &user, const QString &password, const QSslCertificate &certificate, const QSslKey &key)
        : HttpCredentials(user, password)
    {
        // The base constructor takes only the user and password, so the certificate and key are
        // put straight into the inherited members. This must happen before createQNAM() is called
        // on the object, as the origin test does.
        _clientSslCertificate = certificate;
        _clientSslKey = key;
    }
};

} // namespace

// Qt Test calls the private slots in the order they are declared and runs a test once per row of
// its matching _data slot. The tests share the configuration directory, the account counter and
// the process-wide ReAuthPrompt factory, so a test that changes the factory has to put it back.
class TestCredentials : public QObject
{
    Q_OBJECT
private:
    // Started in initTestCase() and held as a member, so the directory object lives as long as the
    // test object and covers the whole run.
    TemporaryConfigDir m_confDir;
    // Only grows, and is not reset between tests or data rows.
    int m_accountCounter = 0;

    /// A fresh account with its own id, so that keychain entries of different tests never meet.
    AccountPtr freshAccount(const QString &url = QStringLiteral("https://creds.example"))
    {
        auto account = Test::makeAccount(QUrl(url));
        // The counter is raised before use: the first account gets id "101", the next "102". The
        // id is part of the keychain key, so two rows using the same URL and user still read and
        // write different entries.
        account->setId(QString::number(100 + ++m_accountCounter));
        return account;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A failure here makes Qt Test skip the remaining tests, so none of them runs without the
        // temporary configuration.
        QVERIFY(m_confDir.start());
    }

    void factory_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("authType");
        QTest::newRow("http") << "http" << "http";
        // An empty word selects password credentials, while an unknown word selects the dummy
        // kind. The "capital W" row shows that the match is case sensitive: "Webflow" counts as
        // unknown.
        QTest::newRow("empty") << "" << "http";
        QTest::newRow("dummy") << "dummy" << "dummy";
        QTest::newRow("webflow") << "webflow" << "webflow";
        QTest::newRow("capital W") << "Webflow" << "dummy";
        QTest::newRow("shibboleth") << "shibboleth" << "dummy";
    }
    void factory()
    {
        QFETCH(QString, word);
        QFETCH(QString, authType);
        // No account takes these credentials over, so the test has to own and free them itself.
        std::unique_ptr<AbstractCredentials> credentials(CredentialsFactory::create(word));
        QVERIFY(credentials);
        QCOMPARE(credentials->authType(), authType);
        QVERIFY(!credentials->ready());
    }

    void appPasswordHint_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("link");
        // The trailing slash in this URL is deliberate: the expected link has a single slash
        // before index.php, just as for the rows whose URL has none.
        QTest::newRow("13") << "https://s.example/" << "13.0.0" << "https://s.example/index.php/settings/user/security";
        QTest::newRow("12") << "https://s.example" << "12.0.1" << "https://s.example/index.php/settings/personal#security";
        QTest::newRow("11") << "https://s.example" << "11.0.0" << "https://s.example/index.php/settings/user/security#security";
        // An empty link means that no hint is expected for this version.
        QTest::newRow("10") << "https://s.example" << "10.0.0" << "";
    }
    void appPasswordHint()
    {
        QFETCH(QString, url);
        QFETCH(QString, version);
        QFETCH(QString, link);
        auto account = freshAccount(url);
        // The version has to be set before the hint is requested, because it decides the link:
        // with the same host, 12.0.1 leads to settings/personal#security and 11.0.0 to
        // settings/user/security#security.
        account->setServerVersion(version);
        const QString hint = HttpCredentialsGui::requestAppPasswordText(account.data());
        if (link.isEmpty()) {
            QVERIFY(hint.isEmpty());
        } else {
            QCOMPARE(hint, QStringLiteral("<a href=\"%1\">Click here</a> to request an app password from the web interface.").arg(link));
        }
    }

    void promptEscapesTheUserName()
    {
        auto account = freshAccount();
        // Version 10.0.0 yields no app password hint, as the "10" row above shows. The last check
        // of this test relies on that: the message must not hold the line breaks and link of a
        // hint.
        account->setServerVersion(QStringLiteral("10.0.0"));
        auto *credentials = new HttpCredentialsGui(QStringLiteral("<b>eve</b>"), QStringLiteral("pw"));
        account->setCredentials(credentials);
        const QString message = credentials->dialogMessage();
        QVERIFY(!message.contains(QStringLiteral("<b>eve</b>")));
        // The name must still be shown, but as text: "<b>eve</b>" has to arrive as
        // "&lt;b&gt;eve&lt;/b&gt;". Checking only that the raw form is absent would also pass if
        // the name were dropped.
        QVERIFY(message.contains(QStringLiteral("&lt;b&gt;eve&lt;/b&gt;")));
        QVERIFY(!message.contains(QStringLiteral("<br><br><a")));
    }

    void webflowPersistAndFetch()
    {
        auto account = freshAccount();
        const auto &certificate = SelfSignedCertificate::instance();
        auto *written = new WebFlowCredentials(QStringLiteral("frank"), QStringLiteral("app&pw#1"), certificate.certificate(), certificate.privateKey(),
                                               {certificate.certificate(), certificate.certificate()});
        account->setCredentials(written);
        // The spy is created before persist() is called, so the signal cannot be missed. Once it
        // has arrived, the entries can be read back by the second object.
        QSignalSpy persisted(written, &AbstractCredentials::credentialsPersisted);
        written->persist();
        QVERIFY(persisted.wait(15000));
        QCOMPARE(account->credentialSetting(QStringLiteral("user")).toString(), QStringLiteral("frank"));

        // A fresh object finds everything in the keychain.
        auto *read = new WebFlowCredentials;
        account->setCredentials(read);
        // The user name comes from the account's settings, where persist() left it, and so is
        // known before the keychain is read. The password and certificates need the fetch below.
        QCOMPARE(read->user(), QStringLiteral("frank"));
        QSignalSpy fetched(read, &AbstractCredentials::fetched);
        read->fetchFromKeychain();
        QVERIFY(fetched.wait(15000));
        QTRY_COMPARE(fetched.count(), 1);
        QVERIFY(read->ready());
        QCOMPARE(read->password(), QStringLiteral("app&pw#1"));
        QCOMPARE(read->clientSslCertificate(), certificate.certificate());
        QVERIFY(!read->clientSslKey().isNull());
        QCOMPARE(read->clientSslCaCertificates().size(), 2);

        // Already ready: fetched() at once, no keychain involved.
        QSignalSpy again(read, &AbstractCredentials::fetched);
        read->fetchFromKeychain();
        // Compared without running the event loop in between, so a fetched() that was only queued
        // would fail here.
        QCOMPARE(again.count(), 1);
    }

    /// The re-login window refers to its account without keeping it alive: an account whose
    /// credentials are asking the user is freed when its last holder lets go.
    void webflowAskingTheUserKeepsNoAccountAlive()
    {
        ReAuthPrompt::setFactory([](Account *account, QObject *parent) { return new BrowserReAuthWindow(account, parent); });
        // The factory is global. Resetting it on every way out, including a failed check that
        // returns early, keeps the window out of later tests; webflowAskingWithoutPromptEnds()
        // needs there to be no factory.
        const auto resetFactory = qScopeGuard([] { ReAuthPrompt::setFactory({}); });
        auto account = Account::create();
        account->setUrl(QUrl(QStringLiteral("http://127.0.0.1:1")));
        auto *credentials = new WebFlowCredentials(QStringLiteral("frank"), QStringLiteral("app-pw"));
        account->setCredentials(credentials);
        QPointer<QObject> window;
        {
            const QObjectList before = credentials->children();
            credentials->askFromUser();
            // askFromUser() does not return the window, so it is found as the child that was not
            // there before. The QPointer turns null when the window is destroyed, which the last
            // check uses.
            for (QObject *child : credentials->children()) {
                if (!before.contains(child))
                    window = child;
            }
        }
        QVERIFY(window);

        // The window's login request holds the account until it ends (the server is not there).
        const QWeakPointer<Account> weak = account.toWeakRef();
        // Gives up the test's own reference. The weak pointer does not count as a holder, and
        // QTRY_VERIFY keeps the event loop running so that the failing login request can end and
        // release the account. The window is a child of the credentials and has to be gone as
        // well.
        account.reset();
        QTRY_VERIFY(weak.isNull());
        QVERIFY(!window);
    }

    /// Without a re-login window to ask in, the asking ends at once and leaves nothing behind.
    void webflowAskingWithoutPromptEnds()
    {
        auto account = Account::create();
        account->setUrl(QUrl(QStringLiteral("http://127.0.0.1:1")));
        auto *credentials = new WebFlowCredentials(QStringLiteral("frank"), QStringLiteral("app-pw"));
        account->setCredentials(credentials);
        const QObjectList before = credentials->children();
        QSignalSpy asked(credentials, &AbstractCredentials::asked);
        credentials->askFromUser();
        // Read directly after the call, so asked() has to be emitted from within askFromUser() and
        // not from a later event.
        QCOMPARE(asked.count(), 1);
        QCOMPARE(credentials->children(), before);
    }

    void webflowMigratesTheOldPasswordEntry()
    {
        auto account = freshAccount();
        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("grace"));
        // The two keys differ only in the account id: the old form has an empty one. Only the old
        // entry is written, so the fetch has to fall back to it to find a password.
        const QString oldKey = AbstractCredentials::keychainKey(account->url().toString(), QStringLiteral("grace"), QString());
        const QString newKey = AbstractCredentials::keychainKey(account->url().toString(), QStringLiteral("grace"), account->id());
        QVERIFY(writeKeychainEntry(oldKey, QStringLiteral("old-form-pw")));

        auto *credentials = new WebFlowCredentials;
        account->setCredentials(credentials);
        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("grace"));
        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        credentials->fetchFromKeychain();
        QVERIFY(fetched.wait(15000));
        // Trying two keys must still look like one fetch to the listener: a single fetched(), with
        // the password already set.
        QCOMPARE(fetched.count(), 1);
        QVERIFY(credentials->ready());
        QCOMPARE(credentials->password(), QStringLiteral("old-form-pw"));
        QVERIFY(!credentials->isKeychainMigration());

        QString stored;
        // The copy under the new key is polled for, because writing it may finish later than
        // fetched() is emitted.
        QTRY_COMPARE(readKeychainEntry(newKey, &stored), QKeychain::NoError);
        QCOMPARE(stored, QStringLiteral("old-form-pw"));
    }

    void webflowMissingPasswordIsNotReady()
    {
        auto account = freshAccount();
        auto *credentials = new WebFlowCredentials;
        account->setCredentials(credentials);
        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("nobody"));
        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        credentials->fetchFromKeychain();
        // A missing entry does not leave the caller waiting: fetched() still arrives, and ready()
        // tells that no password was found.
        QVERIFY(fetched.wait(15000));
        QCOMPARE(fetched.count(), 1);
        QVERIFY(!credentials->ready());
    }

    // A public share without a password is opened with its token alone: whether the keychain
    // holds an empty password for it or nothing, its credentials are ready. A share's password
    // still comes from the keychain, and other accounts still need a password.
    void publicShareNeedsNoStoredPassword_data()
    {
        QTest::addColumn<QString>("authType");
        QTest::addColumn<bool>("publicShare");
        QTest::addColumn<QVariant>("stored"); // invalid: no entry
        QTest::addColumn<bool>("ready");
        // Three rows for each of the two types, so six rows for shares. The two rows after the
        // loop are the counterpart: for an ordinary account, an empty password is as good as none.
        for (const QString &type : {QStringLiteral("http"), QStringLiteral("webflow")}) {
            const QByteArray prefix = type.toLatin1();
            QTest::newRow(prefix + " share, nothing stored") << type << true << QVariant() << true;
            QTest::newRow(prefix + " share, empty password") << type << true << QVariant(QString()) << true;
            QTest::newRow(prefix + " share, its password") << type << true << QVariant(QStringLiteral("share&pw#2")) << true;
        }
        QTest::newRow("http account, nothing stored") << QStringLiteral("http") << false << QVariant() << false;
        QTest::newRow("http account, empty password") << QStringLiteral("http") << false << QVariant(QString()) << false;
    }

    void publicShareNeedsNoStoredPassword()
    {
        QFETCH(QString, authType);
        QFETCH(bool, publicShare);
        QFETCH(QVariant, stored);
        QFETCH(bool, ready);

        // The "/s/" path with a token is what makes the account a public share here; the next line
        // confirms it, so that the rows cannot pass with the wrong kind of account.
        auto account = freshAccount(publicShare ? QStringLiteral("https://creds.example/s/Tk7Share") : QStringLiteral("https://creds.example"));
        QCOMPARE(account->isPublicShareLink(), publicShare);
        const QString user = QStringLiteral("Tk7Share");
        // QVariant(QString()) is valid although its string is empty, so the "empty password" rows
        // do write an entry. Only a default QVariant() skips the write.
        if (stored.isValid())
            QVERIFY(writeKeychainEntry(AbstractCredentials::keychainKey(account->url().toString(), user, account->id()), stored.toString()));

        AbstractCredentials *credentials = CredentialsFactory::create(authType);
        account->setCredentials(credentials);
        account->setCredentialSetting(QStringLiteral("user"), user);
        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        credentials->fetchFromKeychain();
        QVERIFY(fetched.wait(15000));
        QCOMPARE(credentials->ready(), ready);
        // With nothing stored, the invalid variant converts to an empty string, so a share that is
        // ready without an entry must also report an empty password.
        if (ready)
            QCOMPARE(credentials->password(), stored.toString());
    }

    /// The accounts are saved with their credentials (at quit, or when another account is set
    /// up from the command line) while the keychain is still being read at start: the stored
    /// app password stays, and the first connection check sends it with every request.
    void webflowSaveWhileTheKeychainIsReadKeepsThePassword()
    {
        TestServer server;
        QVERIFY(server.listen());
        // Set before the account state exists, so that its connection check meets a server with
        // these login data from the start.
        server.setBasicAuth(QStringLiteral("lou"), QStringLiteral("stored-secret"));
        auto account = makeAccount(server.baseUrl().toString());
        account->setDavUser(QStringLiteral("lou"));
        auto *credentials = new WebFlowCredentials;
        account->setCredentials(credentials);
        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("lou"));
        const QString key = AbstractCredentials::keychainKey(account->url().toString(), QStringLiteral("lou"), account->id());
        QVERIFY(writeKeychainEntry(key, QStringLiteral("stored-secret")));

        AccountStatePtr state(new AccountState(account));
        // Catches the moment in the middle of the read: wasFetched() is already true while ready()
        // is still false. Saving at this point is the case under test, since the credentials do
        // not yet hold the password that the keychain does.
        QTRY_VERIFY(credentials->wasFetched());
        QVERIFY(!credentials->ready());
        QSignalSpy persisted(credentials, &AbstractCredentials::credentialsPersisted);
        credentials->persist();
        QVERIFY(persisted.wait(15000));

        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::Connected, 15000);
        QCOMPARE(credentials->password(), QStringLiteral("stored-secret"));
        const auto requests = server.requests();
        QVERIFY(!requests.isEmpty());
        // Looks at each request and not just the last, so a first request sent without the
        // password would be noticed even though the state ends up Connected.
        for (const auto &request : requests) {
            QCOMPARE(request.basicCredentials(), qMakePair(QStringLiteral("lou"), QStringLiteral("stored-secret")));
        }
        QString stored;
        QCOMPARE(readKeychainEntry(key, &stored), QKeychain::NoError);
        QCOMPARE(stored, QStringLiteral("stored-secret"));
    }

    /// Credentials that hold no password write nothing: signing out deleted the entry, and the
    /// save at quit must not bring it back empty.
    void webflowWithoutPasswordPersistsNoSecret()
    {
        auto account = makeAccount();
        auto *credentials = new WebFlowCredentials(QStringLiteral("mia"), QStringLiteral("secret"));
        account->setCredentials(credentials);
        const QString key = AbstractCredentials::keychainKey(account->url().toString(), QStringLiteral("mia"), account->id());
        QSignalSpy persisted(credentials, &AbstractCredentials::credentialsPersisted);
        credentials->persist();
        QVERIFY(persisted.wait(15000));
        // Proves that the entry existed before the sign-out; otherwise the EntryNotFound checks
        // below would pass without showing anything.
        QCOMPARE(readKeychainEntry(key), QKeychain::NoError);

        credentials->forgetSensitiveData();
        QTRY_COMPARE(readKeychainEntry(key), QKeychain::EntryNotFound);
        credentials->persist();
        // persist() still reports completion when there is no password to write. The same spy
        // serves both waits, as wait() looks for a new emission and ignores the earlier one.
        QVERIFY(persisted.wait(15000));
        QCOMPARE(readKeychainEntry(key), QKeychain::EntryNotFound);
        QCOMPARE(account->credentialSetting(QStringLiteral("user")).toString(), QStringLiteral("mia"));
    }

    void webflowTooManyCaCertificatesAreCutOff()
    {
        auto account = freshAccount();
        const auto cert = SelfSignedCertificate::instance().certificate();
        QList<QSslCertificate> cas;
        // Two more than the limit of ten: slots 0 to 9 are written, and slot 10 triggers the
        // warning, so the entry ending in PEM9 exists and the one ending in PEM10 does not.
        for (int i = 0; i < 12; ++i) {
            cas.append(cert);
        }
        auto *credentials = new WebFlowCredentials(QStringLiteral("henry"), QStringLiteral("pw"), QSslCertificate(), QSslKey(), cas);
        account->setCredentials(credentials);
        QSignalSpy persisted(credentials, &AbstractCredentials::credentialsPersisted);
        // Has to be registered before persist() logs the text. Qt Test also fails the test if the
        // expected warning never comes, so this checks the message as well as silencing it.
        QTest::ignoreMessage(QtWarningMsg, "Maximum client CA cert count exceeded while writing slot 10 cutting off after 10 certs");
        credentials->persist();
        QVERIFY(persisted.wait(20000));
        QVERIFY(Test::keychainChunkExists(account.data(), QStringLiteral("henry_clientCaCertificatePEM9")));
        QVERIFY(!Test::keychainChunkExists(account.data(), QStringLiteral("henry_clientCaCertificatePEM10")));
    }

    void webflowSignOutKeepsTheCertificate()
    {
        auto account = freshAccount();
        const auto &certificate = SelfSignedCertificate::instance();
        auto *credentials =
            new WebFlowCredentials(QStringLiteral("ivy"), QStringLiteral("pw"), certificate.certificate(), certificate.privateKey(), {});
        account->setCredentials(credentials);
        QSignalSpy persisted(credentials, &AbstractCredentials::credentialsPersisted);
        credentials->persist();
        QVERIFY(persisted.wait(15000));
        const QString key = AbstractCredentials::keychainKey(account->url().toString(), QStringLiteral("ivy"), account->id());
        QCOMPARE(readKeychainEntry(key), QKeychain::NoError);

        credentials->forgetSensitiveData();
        // The password in memory is gone as soon as forgetSensitiveData() returns, whereas the
        // keychain entry is deleted asynchronously and has to be polled for on the next line.
        QVERIFY(!credentials->ready());
        QTRY_COMPARE(readKeychainEntry(key), QKeychain::EntryNotFound);
        QVERIFY(Test::keychainChunkExists(account.data(), QStringLiteral("ivy_clientCertificatePEM")));
    }

    void webflowStillValid_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<bool>("valid");
        // Of the statuses tried, only 401 counts against the credentials. A 403 or 500 is a
        // failure too, but must not make the account treat its password as refused.
        QTest::newRow("401") << 401 << false;
        QTest::newRow("403") << 403 << true;
        QTest::newRow("200") << 200 << true;
        QTest::newRow("500") << 500 << true;
    }
    void webflowStillValid()
    {
        QFETCH(int, httpStatus);
        QFETCH(bool, valid);
        TestServer server;
        QVERIFY(server.listen());
        server.setRoute("GET", QStringLiteral("/x"), HttpResponse::text(httpStatus, "body"));
        auto account = freshAccount(server.baseUrl().toString());
        auto *credentials = new WebFlowCredentials(QStringLiteral("jack"), QStringLiteral("pw"));
        account->setCredentials(credentials);

        // Starts as the opposite of the expected value, so the comparison fails if the slot below
        // never runs.
        bool answer = !valid;
        auto *job = account->sendRequest("GET", server.url(QStringLiteral("/x")));
        // Connected before the spy on the same signal. Slots run in the order of connection, so
        // the answer is already set when the spy records the signal and the wait ends.
        connect(job, &SimpleNetworkJob::finishedSignal, this, [&answer, credentials](QNetworkReply *reply) { answer = credentials->stillValid(reply); });
        QSignalSpy done(job, &SimpleNetworkJob::finishedSignal);
        QVERIFY(done.wait(10000));
        QCOMPARE(answer, valid);
    }

    void webflowRequestsCarryBasicAuthUnlessTold()
    {
        TestServer server;
        QVERIFY(server.listen());
        server.setRoute("GET", QStringLiteral("/x"), HttpResponse::text(200, "ok"));
        auto account = freshAccount(server.baseUrl().toString());
        // The colon in the password is deliberate: Basic authentication joins user and password
        // with a colon, and the receiver splits at the first one, so "kim:p:w&1" must give back
        // "p:w&1".
        account->setCredentials(new WebFlowCredentials(QStringLiteral("kim"), QStringLiteral("p:w&1")));

        QSignalSpy first(account->sendRequest("GET", server.url(QStringLiteral("/x"))), &SimpleNetworkJob::finishedSignal);
        QVERIFY(first.wait(10000));
        QCOMPARE(server.lastRequest().basicCredentials(), qMakePair(QStringLiteral("kim"), QStringLiteral("p:w&1")));

        QNetworkRequest anonymous;
        // This attribute is how a caller asks for a request without the login; the credentials
        // then leave out the Authorization header.
        anonymous.setAttribute(QNetworkRequest::User, true);
        QSignalSpy second(account->sendRequest("GET", server.url(QStringLiteral("/x")), anonymous), &SimpleNetworkJob::finishedSignal);
        QVERIFY(second.wait(10000));
        QVERIFY(!server.lastRequest().hasHeader("Authorization"));

        // Another origin (same host, another port) never sees the password.
        TestServer other;
        QVERIFY(other.listen());
        other.setRoute("GET", QStringLiteral("/x"), HttpResponse::text(200, "ok"));
        QSignalSpy third(account->sendRequest("GET", other.url(QStringLiteral("/x"))), &SimpleNetworkJob::finishedSignal);
        QVERIFY(third.wait(10000));
        // Makes sure that the request did reach the other server, so the missing header is that of
        // a real request.
        QCOMPARE(other.requests().size(), 1);
        QVERIFY(!other.lastRequest().hasHeader("Authorization"));
    }

    void credentialsGoOnlyToTheOwnOrigin_data()
    {
        // %1: a TLS server that asks for client certificates, %2: another one, %3: a plain server.
        QTest::addColumn<QString>("authType");
        QTest::addColumn<QString>("accountUrl");
        QTest::addColumn<QString>("requestUrl");
        QTest::addColumn<bool>("own");
        for (const QString &authType : {QStringLiteral("http"), QStringLiteral("webflow")}) {
            // Starts a row with the type already filled in, so each line below adds only the
            // account URL, the request URL and whether the origin is the account's own.
            const auto row = [&authType](const char *name) -> QTestData & { return QTest::newRow(qPrintable(authType + QLatin1Char(' ') + QLatin1String(name))) << authType; };
            row("same origin") << "https://127.0.0.1:%1/cloud" << "https://127.0.0.1:%1/x" << true;
            // Both names lead to the same machine and port, so the request arrives, but the host
            // is compared as written and counts as another origin.
            row("other host") << "https://127.0.0.1:%1/cloud" << "https://localhost:%1/x" << false;
            row("other port") << "https://127.0.0.1:%1/cloud" << "https://127.0.0.1:%2/x" << false;
            // Here and in the next row host and port agree and only the scheme differs, which is
            // enough to make it another origin.
            row("http account, https of its host and port") << "http://127.0.0.1:%1/cloud" << "https://127.0.0.1:%1/x" << false;
            row("https account, http of its host and port") << "https://127.0.0.1:%3/cloud" << "http://127.0.0.1:%3/x" << false;
        }
    }
    void credentialsGoOnlyToTheOwnOrigin()
    {
        QFETCH(QString, authType);
        QFETCH(QString, accountUrl);
        QFETCH(QString, requestUrl);
        QFETCH(bool, own);

        TestServer tls;
        // A TLS client sends its certificate only when the server asks for one. Without this, the
        // check for a withheld certificate would pass whatever the credentials do.
        tls.setAskForClientCertificate(true);
        QVERIFY(tls.listenTls());
        TestServer otherTls;
        otherTls.setAskForClientCertificate(true);
        QVERIFY(otherTls.listenTls());
        TestServer plain;
        QVERIFY(plain.listen());
        const auto fill = [&](QString pattern) {
            pattern.replace(QLatin1String("%1"), QString::number(tls.port()));
            pattern.replace(QLatin1String("%2"), QString::number(otherTls.port()));
            return QUrl(pattern.replace(QLatin1String("%3"), QString::number(plain.port())));
        };
        for (TestServer *server : {&tls, &otherTls, &plain})
            server->setRoute("GET", QStringLiteral("/x"), HttpResponse::text(200, "ok"));

        const SelfSignedCertificate client = SelfSignedCertificate::generate(QStringLiteral("client.example"));
        QVERIFY(!client.isNull());
        const QString user = QStringLiteral("kim");
        const QString password = QStringLiteral("p:w&1");
        AbstractCredentials *credentials = nullptr;
        // The two-argument password credentials carry no certificate, so the subclass supplies
        // one. Both types then have the same user, password and certificate to give away.
        if (authType == QLatin1String("http"))
            credentials = new CertifiedHttpCredentials(user, password, client.certificate(), client.privateKey());
        else
            credentials = new WebFlowCredentials(user, password, client.certificate(), client.privateKey());
        auto account = freshAccount(fill(accountUrl).toString());
        account->setCredentials(credentials);

        // The credentials' own network access manager, without the account's guards in front.
        std::unique_ptr<QNetworkAccessManager> manager(credentials->createQNAM());
        QNetworkReply *reply = manager->get(QNetworkRequest(fill(requestUrl)));
        // The test is about what the client sends, so problems with the server's certificate are
        // accepted. ignoreSslErrors() has to be called directly from this slot for the handshake
        // to go on.
        connect(reply, &QNetworkReply::sslErrors, reply, [reply] { reply->ignoreSslErrors(); });
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(10000));
        QVERIFY2(reply->error() == QNetworkReply::NoError, qPrintable(reply->errorString()));

        QList<HttpRequest> received;
        // Collects from the three servers because the row decides which one is addressed; exactly
        // one request in total shows that it arrived once and nowhere else.
        for (TestServer *server : {&tls, &otherTls, &plain})
            received += server->requests("GET", QStringLiteral("/x"));
        QCOMPARE(received.size(), 1);
        const HttpRequest &request = received.first();
        if (own) {
            QCOMPARE(request.basicCredentials(), qMakePair(user, password));
            QCOMPARE(request.clientCertificate, client.certificate());
        } else {
            QVERIFY(!request.hasHeader("Authorization"));
            QVERIFY(request.clientCertificate.isNull());
        }
    }

    void termsChecker_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("needToSignBefore");
        QTest::addColumn<bool>("needToSign");
        QTest::addColumn<int>("changes");
        QTest::newRow("signed") << QByteArray(R"({"ocs":{"data":{"hasSigned":true}}})") << false << false << 0;
        QTest::newRow("not signed") << QByteArray(R"({"ocs":{"data":{"hasSigned":false}}})") << false << true << 1;
        // A reply with data but no hasSigned counts as not signed, whereas a reply without the ocs
        // object, or one that is not JSON, clears the need to sign. The changes column counts
        // transitions, so "signed" expects 0: false stays false.
        QTest::newRow("no hasSigned") << QByteArray(R"({"ocs":{"data":{}}})") << false << true << 1;
        QTest::newRow("no ocs clears") << QByteArray("{}") << true << false << 1;
        QTest::newRow("not json clears") << QByteArray("garbage") << true << false << 1;
    }
    void termsChecker()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, needToSignBefore);
        QFETCH(bool, needToSign);
        QFETCH(int, changes);

        TestServer server;
        QVERIFY(server.listen());
        auto account = freshAccount(server.baseUrl().toString());
        account->setCredentials(new WebFlowCredentials(QStringLiteral("liz"), QStringLiteral("pw")));
        TermsOfServiceChecker checker(account);
        const QString path = QStringLiteral("/ocs/v2.php/apps/terms_of_service/terms");

        // Brings the checker to "must sign" with a first full check. The spies for the counts are
        // created after it, so they see only the second check: for "no ocs clears" that is one
        // change, from true to false.
        if (needToSignBefore) {
            server.setRoute("GET", path, HttpResponse::text(200, R"({"ocs":{"data":{"hasSigned":false}}})", "application/json"));
            QSignalSpy done(&checker, &TermsOfServiceChecker::done);
            checker.start();
            QVERIFY(done.wait(10000));
            QVERIFY(checker.needToSign());
        }

        server.setRoute("GET", path, HttpResponse::text(200, reply, "application/json"));
        QSignalSpy changed(&checker, &TermsOfServiceChecker::needToSignChanged);
        QSignalSpy done(&checker, &TermsOfServiceChecker::done);
        checker.start();
        QVERIFY(done.wait(10000));
        QCOMPARE(checker.needToSign(), needToSign);
        QCOMPARE(changed.count(), changes);
        QCOMPARE(done.count(), 1);
    }

    void termsCheckerWithoutAccount()
    {
        TermsOfServiceChecker checker;
        QSignalSpy done(&checker, &TermsOfServiceChecker::done);
        // With no account there is nothing to ask, so done() comes from within start(), without
        // the event loop running, and callers waiting for it are not left hanging.
        checker.start();
        QCOMPARE(done.count(), 1);
        QVERIFY(!checker.needToSign());
    }
};

// The class has Q_OBJECT in a .cpp file, so its moc output must be included after the definition;
// Qt Test finds the slots through that meta-object.
VYN_TEST_CLASS(TestCredentials)
#include "testcredentials.moc"
