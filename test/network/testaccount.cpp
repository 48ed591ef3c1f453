/*
 * Drives accounts through their public interface, partly without any network and partly against
 * servers run inside the test. In the networked tests the server has to listen before the account
 * is built from its base URL. Requests make progress only in the event loop, so spies attached
 * right after sending still see the end, and a test that acts on a request under way first waits
 * until the server has recorded it. Slots build their own accounts and servers, but the network
 * timeout is static and the keychain outlives an account, so the tests that touch these put them
 * back or delete their entry.
 */
#include "keychainentries.h"
#include "serverfault.h"
#include "networktestutils.h"
#include "testregistry.h"

#include "libsync/abstractsslerrorhandler.h"
#include "libsync/capabilities.h"
#include "libsync/cookiejar.h"
#include "libsync/directeditor.h"
#include "libsync/creds/dummycredentials.h"
#include "libsync/jsonapijob.h"
#include "libsync/networkerrortext.h"
#include "libsync/simplenetworkjob.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;

/// Account identity, origins, credentials hand-over, TLS decisions, cookies and locks.
class TestAccount : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The port is left out when it is the default of the scheme, 443 for https and 80 for http,
    // while 8443 stays. The path of the server URL never shows up in the id.
    void userIdAtHostWithPort_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no port") << "https://cloud.example" << "alice@cloud.example";
        QTest::newRow("port 443") << "https://cloud.example:443/sub" << "alice@cloud.example";
        QTest::newRow("port 80") << "http://cloud.example:80" << "alice@cloud.example";
        QTest::newRow("other port") << "https://cloud.example:8443" << "alice@cloud.example:8443";
    }
    void userIdAtHostWithPort()
    {
        QFETCH(QString, url);
        QFETCH(QString, expected);
        auto account = Account::create();
        account->setUrl(QUrl(url));
        account->setDavUser(QStringLiteral("alice"));
        QCOMPARE(account->userIdAtHostWithPort(), expected);
        QCOMPARE(account->displayName(), expected);
    }

    void serverVersion_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("packed");
        QTest::addColumn<bool>("unsupported");
        QTest::newRow("unknown") << "" << 0 << false;
        QTest::newRow("12.0.1") << "12.0.1" << 0x0c0001 << true;
        QTest::newRow("13.0.0") << "13.0.0" << 0x0d0000 << true;
        QTest::newRow("30.0.4.1") << "30.0.4.1" << 0x1e0004 << false;
        QTest::newRow("20.0") << "20.0" << 0x140000 << false;
    }
    void serverVersion()
    {
        QFETCH(QString, version);
        QFETCH(int, packed);
        QFETCH(bool, unsupported);
        auto account = Account::create();
        QSignalSpy changed(account.data(), &Account::serverVersionChanged);
        account->setServerVersion(version);
        QCOMPARE(account->serverVersionInt(), packed);
        QCOMPARE(account->serverVersionUnsupported(), unsupported);
        // A new account has an empty version already, so setting an empty one is no change and
        // must not emit the signal.
        QCOMPARE(changed.count(), version.isEmpty() ? 0 : 1);
        if (!version.isEmpty()) {
            QCOMPARE(changed.first().at(0).value<AccountPtr>(), account);
            QCOMPARE(changed.first().at(1).toString(), version);
        }
    }

    void davPaths()
    {
        auto account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://cloud.example/nc/")));
        account->setDavUser(QStringLiteral("bob smith"));
        // This path is relative to the server URL and not percent-encoded. davUrl() puts it behind
        // /nc without doubling the slash, and the space becomes %20 only when the URL is written
        // out encoded.
        QCOMPARE(account->davPath(), QStringLiteral("/remote.php/dav/files/bob smith/"));
        QCOMPARE(account->davUrl().path(), QStringLiteral("/nc/remote.php/dav/files/bob smith/"));
        QCOMPARE(account->davUrl().toString(QUrl::FullyEncoded), QStringLiteral("https://cloud.example/nc/remote.php/dav/files/bob%20smith/"));
        QCOMPARE(account->deprecatedPrivateLinkUrl("17").toString(), QStringLiteral("https://cloud.example/nc/index.php/f/17"));
    }

    // The name shown comes from the best source known so far: the host, then the user, then the
    // display name.
    void names()
    {
        auto account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://cloud.example")));
        QCOMPARE(account->prettyName(), QStringLiteral("cloud.example"));
        account->setDavUser(QStringLiteral("alice"));
        QCOMPARE(account->prettyName(), QStringLiteral("alice"));
        QSignalSpy changed(account.data(), &Account::accountChangedDisplayName);
        account->setDavDisplayName(QStringLiteral("Alice A."));
        // Repeating the same name must stay silent, which is why the count below is 1 and not 2.
        account->setDavDisplayName(QStringLiteral("Alice A."));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(account->prettyName(), QStringLiteral("Alice A."));
    }

    // An origin is scheme, host and port together; the path plays no part. Both sides are
    // normalised first, so a missing port equals 443 under https and the case of the host is
    // ignored. The host must match as a whole: a.cloud.example is not covered by cloud.example.
    void isOwnOrigin_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("own");
        QTest::newRow("same") << "https://cloud.example/remote.php/dav" << true;
        QTest::newRow("explicit default port") << "https://cloud.example:443/x" << true;
        QTest::newRow("host case") << "https://Cloud.Example/x" << true;
        QTest::newRow("other host") << "https://evil.example/x" << false;
        QTest::newRow("subdomain") << "https://a.cloud.example/x" << false;
        QTest::newRow("other port") << "https://cloud.example:8443/x" << false;
        QTest::newRow("other scheme") << "http://cloud.example/x" << false;
    }
    void isOwnOrigin()
    {
        QFETCH(QString, url);
        QFETCH(bool, own);
        auto account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://cloud.example/")));
        QCOMPARE(account->isOwnOrigin(QUrl(url)), own);
    }

    void credentialsHandOver()
    {
        auto account = Account::create();
        QVERIFY(!account->credentials());
        auto *credentials = new DummyCredentials;
        QSignalSpy fetched(account.data(), &Account::credentialsFetched);
        QSignalSpy asked(account.data(), &Account::credentialsAsked);
        account->setCredentials(credentials);
        QCOMPARE(account->credentials(), credentials);
        QCOMPARE(credentials->account(), account.data());
        credentials->fetchFromKeychain();
        credentials->askFromUser();
        // wait() succeeds only for a signal emitted after it starts, so this also requires that
        // fetchFromKeychain() does not answer within its own call.
        QVERIFY(fetched.wait(2000));
        // The second signal may have arrived during the wait above, so its count is polled;
        // another wait() could miss it.
        QTRY_COMPARE(asked.count(), 1);
        QCOMPARE(fetched.first().at(0).value<AbstractCredentials *>(), credentials);
        QVERIFY(credentials->wasFetched());

        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("alice"));
        // The map stores the setting with the prefix dummy_, while credentialSetting() finds it by
        // the bare name.
        QCOMPARE(account->settingsMap().value(QStringLiteral("dummy_user")).toString(), QStringLiteral("alice"));
        QCOMPARE(account->credentialSetting(QStringLiteral("user")).toString(), QStringLiteral("alice"));
    }

    void sendRequestIsAsynchronous()
    {
        TestServer server;
        QVERIFY(server.listen());
        auto account = makeAccount(server.baseUrl(), testLogin);
        auto *job = account->sendRequest("GET", server.url(QStringLiteral("/index.php/204")));
        QSignalSpy finished(job, &SimpleNetworkJob::finishedSignal);
        int status = 0;
        // The status is copied inside the slot, so the test need not touch the job or its reply
        // once they have finished.
        connect(job, &SimpleNetworkJob::finishedSignal, this,
                [&status](QNetworkReply *reply) { status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); });
        // Nothing may be emitted before control returns to the event loop. Callers rely on this to
        // connect to the job after sendRequest() has returned.
        QCOMPARE(finished.count(), 0);
        QVERIFY(finished.wait(5000));
        QCOMPARE(status, 204);
        // Credentials were sent to the account's own server.
        const auto credentials = server.lastRequest().basicCredentials();
        QCOMPARE(credentials.first, testUser);
    }

    /// Forgetting the credentials (signing out, deleting the account) drops the cached
    /// connections, but a request already under way still ends, e.g. the app token's revocation.
    void requestUnderWayEndsWhenTheCredentialsAreForgotten()
    {
        TestServer server;
        QVERIFY(server.listen());
        // The 300 ms leave time to forget the credentials between the arrival of the request and
        // its answer.
        server.setRoute("DELETE", QStringLiteral("/slow"), HttpResponse::text(200, "gone").withDelay(std::chrono::milliseconds(300)));
        auto account = makeAccount(server.baseUrl(), testLogin);
        auto *job = account->sendRequest("DELETE", server.url(QStringLiteral("/slow")));
        int status = 0;
        connect(job, &SimpleNetworkJob::finishedSignal, this,
                [&status](QNetworkReply *reply) { status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); });
        QSignalSpy finished(job, &SimpleNetworkJob::finishedSignal);
        // Waits until the server has the request. Without this the credentials could be gone
        // before anything was sent, which would be a different case.
        QTRY_COMPARE(server.requests("DELETE", QStringLiteral("/slow")).size(), 1);

        account->credentials()->forgetSensitiveData();
        QVERIFY(finished.wait(5000));
        // The end of the job alone proves little, since a request cut off ends too, but with the
        // status left at 0.
        QCOMPARE(status, 200);
    }

    void proxyAuthenticationIsRelayed()
    {
        // The test server doubles as the forward proxy and asks the proxy credentials first.
        TestServer server;
        QVERIFY(server.listen());
        auto account = makeAccount(server.baseUrl(), testLogin);
        // Has to exist before the request goes out, because its constructor sets the proxy on the
        // account's network manager. It also has to live until the answer, because its connection
        // ends with it.
        TestServerAsProxy proxy(server, account);
        auto *job = account->sendRequest("GET", server.url(QStringLiteral("/index.php/204")));
        int status = 0;
        connect(job, &SimpleNetworkJob::finishedSignal, this,
                [&status](QNetworkReply *reply) { status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); });
        QSignalSpy finished(job, &SimpleNetworkJob::finishedSignal);
        QVERIFY(finished.wait(5000));
        // One request leads to one question; a second would mean that the first answer had not
        // been accepted.
        QCOMPARE(proxy.asked, 1);
        QCOMPARE(status, 204);
    }

    void aNewNetworkManagerLetsTheRequestsUnderWayFinish()
    {
        // A connection check gives the account a new network access manager; what the old one
        // was sending (a token revocation just before, say) still reaches the server and ends.
        TestServer server;
        QVERIFY(server.listen());
        server.setRoute("DELETE", QStringLiteral("/token"), HttpResponse::text(200, "revoked"));
        ServerFault late = ServerFault::delayed(std::chrono::milliseconds(300));
        // Limits the delay to DELETE, the request that has to be in flight during the switch.
        late.method = "DELETE";
        server.addFault(late);
        auto account = makeAccount(server.baseUrl(), testLogin);
        std::unique_ptr<QNetworkReply> reply(account->sendRawRequest("DELETE", server.url(QStringLiteral("/token"))));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QTRY_COMPARE_WITH_TIMEOUT(server.requests("DELETE", QStringLiteral("/token")).size(), 1, 10000);

        // A QNetworkReply is by default a child of the manager that made it, so destroying the old
        // manager on the spot would take this reply with it.
        account->resetNetworkAccessManager();
        QVERIFY(finished.wait(10000));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        // The body has to arrive complete, not just the finished signal.
        QCOMPARE(reply->readAll(), QByteArray("revoked"));
    }

    void rawRequestRedirectWithCredentialsStaysHome()
    {
        TestServer server;
        TestServer other;
        QVERIFY(server.listen());
        QVERIFY(other.listen());
        // The second server stands for the foreign origin. It has a route for the target, so a
        // redirect that was followed would succeed and be noticed.
        server.setRoute("GET", QStringLiteral("/img"), HttpResponse::redirect(302, other.url(QStringLiteral("/img")).toEncoded()));
        other.setRoute("GET", QStringLiteral("/img"), HttpResponse::text(200, "pixels"));
        auto account = makeAccount(server.baseUrl(), testLogin);
        std::unique_ptr<QNetworkReply> reply(account->sendRawRequest("GET", server.url(QStringLiteral("/img"))));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(5000));
        // The other server must see no request at all, not even one without the credentials.
        QCOMPARE(other.requests().size(), 0);
        QVERIFY(reply->error() != QNetworkReply::NoError);
        // Refused, not timed out.
        QVERIFY2(NetworkErrorText::ofReply(reply.get()).contains(QLatin1String("redirected")),
                 qPrintable(NetworkErrorText::ofReply(reply.get())));
    }

    void invalidCredentialsMakeTheAccountReportItsAppPassword()
    {
        // The remote wipe listens to appPasswordRetrieved: after refused credentials, the account
        // reads its stored copy of the app password.
        TestServer server;
        QVERIFY(server.listen());
        server.setBasicAuth(testUser, QStringLiteral("app-password-1"));
        auto account = makeAccount(server.baseUrl(), Login{testUser, QStringLiteral("app-password-1")});
        account->setId(QStringLiteral("7"));
        account->writeAppPasswordOnce(QStringLiteral("app-password-1"));
        // Writing to the keychain is asynchronous. The entry must be there before the credentials
        // are refused, or there would be no copy to read back.
        QTRY_COMPARE_WITH_TIMEOUT(readKeychainEntry(account->appPasswordKeychainKey()), QKeychain::NoError, 10000);

        // The account still sends app-password-1, so its next request is refused. The signal must
        // nevertheless deliver the stored password, not the one the server now expects.
        server.setBasicAuth(testUser, QStringLiteral("changed-on-server"));
        QSignalSpy retrieved(account.data(), &Account::appPasswordRetrieved);
        auto *job = new JsonApiJob(account, QStringLiteral("ocs/v1.php/cloud/user"));
        job->start();
        QVERIFY(retrieved.wait(5000));
        QCOMPARE(retrieved.first().at(0).toString(), QStringLiteral("app-password-1"));

        account->deleteAppPassword();
        // The removal is asynchronous too; reading before it is done could still find the old
        // entry.
        QTRY_COMPARE_WITH_TIMEOUT(readKeychainEntry(account->appPasswordKeychainKey()), QKeychain::EntryNotFound, 10000);
        retrieved.clear();
        account->retrieveAppPassword();
        // Without an entry the signal must not come at all, not even with an empty password.
        // Proving that takes the full half second.
        QVERIFY(!retrieved.wait(500));
    }

    // An account without a handler has to behave like one whose handler refuses: the certificate
    // is not accepted.
    void sslErrors_data()
    {
        QTest::addColumn<bool>("withHandler");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("no handler") << false << false << false;
        QTest::newRow("refused") << true << false << false;
        QTest::newRow("approved") << true << true << true;
    }
    void sslErrors()
    {
        QFETCH(bool, withHandler);
        QFETCH(bool, accept);
        QFETCH(bool, succeeds);
        TestServer server;
        QVERIFY(server.listenTls());
        auto account = makeAccount(server.baseUrl(), testLogin);
        auto *handler = new ScriptedSslErrorHandler;
        handler->accept = accept;
        // The handler is given to the account only in the rows that use one. In the other row it
        // is deleted here, so the pointer must not be read again without checking withHandler.
        if (withHandler)
            account->setSslErrorHandler(handler);
        else
            delete handler;
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);

        // Returns the HTTP status, 0 if the request ended without one, as after a failed TLS
        // handshake, or -1 if it did not end within five seconds.
        auto fetch = [&] {
            auto *job = account->sendRequest("GET", server.url(QStringLiteral("/index.php/204")));
            QSignalSpy finished(job, &SimpleNetworkJob::finishedSignal);
            int status = 0;
            connect(job, &SimpleNetworkJob::finishedSignal, this,
                    [&status](QNetworkReply *reply) { status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); });
            if (!finished.wait(5000))
                return -1;
            return status;
        };
        QCOMPARE(fetch() == 204, succeeds);
        // An approved certificate must end up in the account's own list, and the account asks once
        // to be saved so that the approval is kept. A refusal changes neither.
        QCOMPARE(account->approvedCerts().contains(server.certificate()), succeeds);
        QCOMPARE(saved.count(), succeeds ? 1 : 0);

        // Asked once: an approved certificate is trusted, a refused one is not asked for again.
        QCOMPARE(fetch() == 204, succeeds);
        if (withHandler)
            QCOMPARE(handler->calls, 1);
        // Drops the remembered refusals, so the next request puts the question to the handler
        // again and its count goes from 1 to 2.
        account->resetRejectedCertificates();
        if (withHandler && !accept) {
            // Compares with 0, not just with "other than 204", so a request that hangs and gives
            // -1 does not pass for a refusal.
            QCOMPARE(fetch(), 0);
            QCOMPARE(handler->calls, 2);
        }
        if (!withHandler)
            QVERIFY(true);
    }

    void cookieJarRoundTrip()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("cookies0.db"));
        CookieJar jar;
        // Has no expiry date, which makes it a session cookie. It must survive the file all the
        // same, so that a login outlasts a restart.
        QNetworkCookie session("session", "abc");
        session.setDomain(QStringLiteral("cloud.example"));
        session.setPath(QStringLiteral("/"));
        QNetworkCookie expired("old", "x");
        expired.setDomain(QStringLiteral("cloud.example"));
        // Lapsed a day ago, so it must be gone by the time the jar is read back.
        expired.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(-1));
        QNetworkCookie lasting("keep", "y");
        lasting.setDomain(QStringLiteral("cloud.example"));
        lasting.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(3));
        jar.setAllCookies({session, expired, lasting});
        QVERIFY(jar.save(path));
        // Cookies can stand in for a login, so neither the group nor others may read the file.
        QCOMPARE(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());

        CookieJar restored;
        QVERIFY(restored.restore(path));
        QStringList names;
        for (const auto &cookie : restored.allCookies())
            names.append(QString::fromLatin1(cookie.name()));
        // The order in the jar is not part of the check, so the names are sorted before they are
        // compared.
        names.sort();
        QCOMPARE(names, QStringList({"keep", "session"}));
        // A missing file is reported by the return value, so a caller can tell it from a restored
        // jar.
        QVERIFY(!restored.restore(dir.filePath(QStringLiteral("missing.db"))));
    }

    void clearCookieJar()
    {
        auto account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://cloud.example")));
        // The cast also checks that the account's network manager works with this class and not
        // with Qt's plain jar.
        auto *jar = qobject_cast<CookieJar *>(account->networkAccessManager()->cookieJar());
        QVERIFY(jar);
        jar->setCookiesFromUrl({QNetworkCookie("a", "b")}, QUrl(QStringLiteral("https://cloud.example")));
        QCOMPARE(jar->allCookies().size(), 1);
        account->clearCookieJar();
        // Looks at the same object as before, so clearing has to empty the jar in place; putting a
        // new one in its stead would leave this pointer behind.
        QCOMPARE(jar->allCookies().size(), 0);
        QVERIFY(account->cookieJarPath().endsWith(QStringLiteral("cookies.db")) || account->cookieJarPath().contains(QStringLiteral("cookies")));
    }

    void lockRequests_data()
    {
        QTest::addColumn<int>("status"); // 0: no answer at all
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("error");
        QTest::newRow("locked") << 200 << true << QString();
        QTest::newRow("conflict") << 423 << false << QString();
        // The expected text comes from the function that words it, so the row holds in any
        // wording. An empty error in the other rows means the message is not compared.
        QTest::newRow("no answer in time") << 0 << false << NetworkErrorText::timedOut();
    }
    void lockRequests()
    {
        QFETCH(int, status);
        QFETCH(bool, success);
        QFETCH(QString, error);
        TestServer server;
        QVERIFY(server.listen());
        auto account = makeAccount(server.baseUrl(), testLogin);
        const QString path = account->davPath() + QStringLiteral("Docs/report.odt");
        const int timeout = AbstractNetworkJob::httpTimeout;
        // The timeout is static and shared by all jobs. The guard puts it back even when a failed
        // check leaves the function early, otherwise later tests would run with the short one.
        const auto restore = qScopeGuard([timeout] { AbstractNetworkJob::httpTimeout = timeout; });
        if (status == 0) {
            // Has to run out within the five seconds that QTRY_COMPARE waits by default.
            AbstractNetworkJob::httpTimeout = 1;
            server.addFault(ServerFault::hang().on("LOCK", path));
        } else {
            server.setRoute("LOCK", path, HttpResponse::text(status, ""));
        }
        QSignalSpy ok(account.data(), &Account::lockFileSuccess);
        QSignalSpy failed(account.data(), &Account::lockFileError);
        account->setLockFileState(QStringLiteral("Docs/report.odt"), QStringLiteral("/"), QStringLiteral("/tmp/x"), QString(), nullptr,
                                  Account::LockStatus::LockedItem, Account::LockOwnerType::TokenLock);
        // Waits for either signal, so a wrong outcome shows up in the next line and not as a
        // timeout. The sum of 1 also rules out both being emitted.
        QTRY_COMPARE(ok.count() + failed.count(), 1);
        QCOMPARE(ok.count(), success ? 1 : 0);
        if (!error.isEmpty())
            QCOMPARE(failed.first().first().toString(), error);
        // The server records the request even when it never answers, so the header is checked in
        // all three rows.
        QCOMPARE(server.lastRequest().header("X-User-Lock"), QByteArray("1"));
        // With null passed as the first argument the file counts as unlocked even in the row where
        // the lock succeeded, so the answer does not come from the reply just received.
        QCOMPARE(account->fileLockStatus(nullptr, QStringLiteral("Docs/report.odt")), Account::LockStatus::UnlockedItem);
        QVERIFY(!account->fileCanBeUnlocked(nullptr, QStringLiteral("Docs/report.odt")));
    }

    void capabilitiesKeepDirectEditors()
    {
        TestServer server;
        QVERIFY(server.listen());
        const QString path = QStringLiteral("/ocs/v2.php/apps/files/api/v1/directEditing");
        const QJsonObject editors{{QStringLiteral("editors"),
                                   QJsonObject{{QStringLiteral("text"),
                                                QJsonObject{{QStringLiteral("id"), QStringLiteral("text")},
                                                            {QStringLiteral("name"), QStringLiteral("Text")},
                                                            {QStringLiteral("mimetypes"), QJsonArray{QStringLiteral("text/markdown")}},
                                                            {QStringLiteral("optionalMimetypes"), QJsonArray{QStringLiteral("text/plain")}}}}}}};
        server.setRoute("GET", path, TestServer::ocsResponse(200, QStringLiteral("OK"), editors));
        auto account = makeAccount(server.baseUrl(), testLogin);
        // The editors are added to capabilities that are already set. Since the spy is created
        // afterwards, it sees only the change made by the fetch.
        account->setCapabilities({{QStringLiteral("core"), QVariantMap()}});
        QSignalSpy changed(account.data(), &Account::capabilitiesChanged);
        account->fetchDirectEditors(server.url(path), QStringLiteral("e1"));
        QVERIFY(changed.wait(5000));

        // The lookups go through a copy, so the editors have to come along when capabilities are
        // copied. The copy stays in scope while the editor pointer is used.
        const Capabilities copy = account->capabilities();
        QMimeDatabase db;
        auto *editor = copy.getDirectEditorForMimetype(db.mimeTypeForName(QStringLiteral("text/markdown")));
        QVERIFY(editor);
        QCOMPARE(editor->id(), QStringLiteral("text"));
        // Required and optional types are looked up separately: text/markdown is listed under
        // mimetypes, text/plain under optionalMimetypes, and image/png in neither.
        QVERIFY(copy.getDirectEditorForOptionalMimetype(db.mimeTypeForName(QStringLiteral("text/plain"))));
        QVERIFY(!copy.getDirectEditorForMimetype(db.mimeTypeForName(QStringLiteral("image/png"))));

        // New capabilities with the same ETag keep the editors without asking again.
        account->setCapabilities({{QStringLiteral("core"), QVariantMap{{QStringLiteral("pollinterval"), 60}}}});
        account->fetchDirectEditors(server.url(path), QStringLiteral("e1"));
        // Gives a request sent by mistake time to reach the server; counting at once would find 1
        // in either case.
        QTest::qWait(100);
        QCOMPARE(server.requests("GET", path).size(), 1);
        QVERIFY(account->capabilities().getDirectEditorForMimetype(db.mimeTypeForName(QStringLiteral("text/markdown"))));
    }
};

VYN_TEST_CLASS(TestAccount)
#include "testaccount.moc"
