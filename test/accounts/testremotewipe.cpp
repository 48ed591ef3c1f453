#include "scriptedaccountstate.h"
#include "temporaryconfigdir.h"
#include "testregistry.h"
#include "testserver.h"

#include "accountmanager.h"
#include "accountstate.h"
#include "folder.h"
#include "folderman.h"
#include "remotewipe.h"

#include "libsync/account.h"
#include "libsync/creds/httpcredentials.h"
#include "csync/vfs.h"

#include <qt6keychain/keychain.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

const auto checkPath = QStringLiteral("/index.php/core/wipe/check");
const auto successPath = QStringLiteral("/index.php/core/wipe/success");
const auto remoteWipeTestAppPassword = QStringLiteral("Xk3pQ-7bN2r-Lm9Zt-4wYc8");

} // namespace

class TestRemoteWipe : public QObject
{
    Q_OBJECT
private:
    TemporaryConfigDir m_confDir;
    std::unique_ptr<TestServer> m_server;

    AccountPtr newAccount(const QString &path = QString())
    {
        auto account = AccountManager::createAccount();
        account->setUrl(m_server->url(path));
        account->setDavUser(QStringLiteral("admin"));
        account->setCredentials(new HttpCredentials(QStringLiteral("admin"), QStringLiteral("secret")));
        // Already known: the account state's first check does not wait for the keychain.
        account->credentials()->fetchFromKeychain();
        return account;
    }

    /// The folder manager's answer once it removed (or failed to remove) the account's folders.
    static void wipeDone(AccountState *state, bool dataWiped) { Q_EMIT FolderMan::instance()->wipeDone(state, dataWiped); }

    int successRequests() const { return int(m_server->requests("POST", successPath).size()); }

    /// The remote-wipe client of a registered account. The folder manager no longer hears of its
    /// authorised wipes, so that the test answers in its place (wipeDone).
    static RemoteWipe &clientOf(AccountState *state)
    {
        RemoteWipe *wipe = state->remoteWipe();
        QObject::disconnect(wipe, &RemoteWipe::authorized, nullptr, nullptr);
        return *wipe;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_confDir.start());
    }

    void init()
    {
        m_server = std::make_unique<TestServer>();
        QVERIFY(m_server->listen());
        m_server->setRoute("POST", successPath, HttpResponse::json(200, QJsonObject{}));
    }

    void cleanup()
    {
        AccountManager::instance()->shutdown();
        // The account states and their clients were deleted later.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_server.reset();
    }

    void tokenBodyCarriesThePasswordUnchanged_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("plain") << remoteWipeTestAppPassword;
        QTest::newRow("plus") << QStringLiteral("a+b");
        QTest::newRow("ampersand and equals") << QStringLiteral("a&token=b");
        QTest::newRow("percent") << QStringLiteral("100%41");
        QTest::newRow("hash, space and umlaut") << QStringLiteral("#p w\u00e4");
    }

    /// The body is a form: a server reading it field by field gets back exactly the password.
    void tokenBodyCarriesThePasswordUnchanged()
    {
        QFETCH(QString, password);
        const QByteArray body = RemoteWipe::tokenBody(password);
        const QList<QByteArray> fields = body.split('&');
        QCOMPARE(fields.size(), 1);
        QVERIFY(fields.first().startsWith("token="));
        QByteArray value = fields.first().mid(int(qstrlen("token=")));
        value.replace('+', ' ');
        QCOMPARE(QString::fromUtf8(QByteArray::fromPercentEncoding(value)), password);
    }

    void emptyPasswordSendsNothing()
    {
        auto account = newAccount();
        RemoteWipe wipe(account);
        Q_EMIT account->appPasswordRetrieved(QString());
        QTest::qWait(100);
        QCOMPARE(m_server->requests().size(), 0);
    }

    /// The whole road: check, wipe ordered, folders gone, account deleted, server told.
    void wipeOrdered()
    {
        m_server->setRoute("POST", checkPath, HttpResponse::json(200, QJsonObject{{QStringLiteral("wipe"), true}}));
        auto account = newAccount();
        auto *state = AccountManager::instance()->addAccount(account);
        RemoteWipe &wipe = clientOf(state);
        QSignalSpy authorized(&wipe, &RemoteWipe::authorized);

        Q_EMIT account->appPasswordRetrieved(remoteWipeTestAppPassword);
        QVERIFY(authorized.wait(10000));
        QCOMPARE(authorized.first().at(0).value<AccountState *>(), state);
        QVERIFY(account->isRemoteWipeRequested());

        const auto check = m_server->requests("POST", checkPath).constFirst();
        QCOMPARE(check.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(check.body, RemoteWipe::tokenBody(remoteWipeTestAppPassword));
        QCOMPARE(QUrlQuery(QString::fromLatin1(check.body)).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded), remoteWipeTestAppPassword);

        wipeDone(state, true);
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(successRequests(), 1, 10000);
        QCOMPARE(m_server->requests("POST", successPath).constFirst().body, RemoteWipe::tokenBody(remoteWipeTestAppPassword));
        // The confirmation goes out with a token the client has not revoked before.
        QTest::qWait(100);
        QVERIFY(m_server->requests("DELETE", QStringLiteral("/ocs/v2.php/core/apppassword")).isEmpty());
    }

    /// With the real folder manager: the account's folder goes with its files, then the account,
    /// then the server hears of it. A folder that may not be deleted keeps everything.
    void folderManagerWipesTheFolders_data()
    {
        QTest::addColumn<bool>("deletable");
        QTest::newRow("folder deleted") << true;
        QTest::newRow("folder refused") << false;
    }

    void folderManagerWipesTheFolders()
    {
        QFETCH(bool, deletable);
        m_server->setRoute("POST", checkPath, HttpResponse::json(200, QJsonObject{{QStringLiteral("wipe"), true}}));
        auto account = newAccount();
        account->setId(QStringLiteral("7"));
        auto *state = new ScriptedAccountState(account);
        AccountManager::instance()->addAccountState(state);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The home directory is never deleted, whatever the server says.
        const QString localPath = deletable ? dir.filePath(QStringLiteral("Sync")) : QDir::homePath();
        QVERIFY(QDir().mkpath(localPath));
        QFile file(localPath + QStringLiteral("/secret.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        FolderDefinition definition;
        definition.alias = QStringLiteral("wiped");
        definition.localPath = FolderDefinition::prepareLocalPath(localPath);
        definition.targetPath = FolderDefinition::prepareTargetPath(QStringLiteral("/"));
        definition.journalPath = QStringLiteral(".sync_wipe_test.db");
        QVERIFY(FolderMan::instance()->addFolderInternal(definition, state, createVfsFromPlugin(Vfs::Off)));

        QSignalSpy wipeDone(FolderMan::instance(), &FolderMan::wipeDone);
        if (!deletable) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("will not notify server about wipe success dataWiped=false")));
        }
        Q_EMIT account->appPasswordRetrieved(remoteWipeTestAppPassword);
        QVERIFY(wipeDone.wait(10000));
        QCOMPARE(wipeDone.first().at(1).toBool(), deletable);

        if (deletable) {
            QVERIFY(!QFileInfo::exists(localPath));
            QVERIFY(AccountManager::instance()->accounts().isEmpty());
            QTRY_COMPARE_WITH_TIMEOUT(successRequests(), 1, 10000);
            QCOMPARE(m_server->requests("POST", successPath).constFirst().body, RemoteWipe::tokenBody(remoteWipeTestAppPassword));
        } else {
            QVERIFY(QFileInfo::exists(file.fileName()));
            QCOMPARE(AccountManager::instance()->accounts().size(), 1);
            QTest::qWait(100);
            QCOMPARE(successRequests(), 0);
        }
    }

    /// An ordinary deletion (no wipe ordered) revokes the app token on the server.
    void deletionRevokesTheToken()
    {
        auto account = newAccount();
        auto *state = AccountManager::instance()->addAccount(account);
        AccountManager::instance()->deleteAccount(state);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requests("DELETE", QStringLiteral("/ocs/v2.php/core/apppassword")).size(), 1, 10000);
        QCOMPARE(successRequests(), 0);
    }

    /// The account state owns its client: a check and a wipe run without any other set-up, and
    /// the client outlives its account state until the server has the confirmation.
    void accountStateOwnsItsClient()
    {
        m_server->setRoute("POST", checkPath, HttpResponse::json(200, QJsonObject{{QStringLiteral("wipe"), true}}));
        m_server->setRoute("POST", successPath, HttpResponse::hang());
        auto account = newAccount();
        // No connection checks of its own, which would hold the account state a while longer.
        auto *state = new ScriptedAccountState(account);
        AccountManager::instance()->addAccountState(state);
        QPointer<RemoteWipe> wipe = &clientOf(state);
        QPointer<AccountState> guard = state;
        QSignalSpy authorized(wipe.data(), &RemoteWipe::authorized);

        Q_EMIT account->appPasswordRetrieved(remoteWipeTestAppPassword);
        QVERIFY(authorized.wait(10000));
        wipeDone(state, true);
        QTRY_COMPARE_WITH_TIMEOUT(successRequests(), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 10000);
        QTest::qWait(50);
        QVERIFY(wipe); // the confirmation is still unanswered

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("error accessing the 'success' endpoint")));
        m_server.reset(); // the connection drops: the confirmation ends, and the client with it
        QTRY_VERIFY_WITH_TIMEOUT(wipe.isNull(), 10000);
    }

    /// The local data did not go away: the account stays and the server is never told, not
    /// even when the account is removed later (at shutdown, say).
    void failedWipeIsNeverReported()
    {
        m_server->setRoute("POST", checkPath, HttpResponse::json(200, QJsonObject{{QStringLiteral("wipe"), true}}));
        auto account = newAccount();
        auto *state = AccountManager::instance()->addAccount(account);
        RemoteWipe &wipe = clientOf(state);
        QSignalSpy authorized(&wipe, &RemoteWipe::authorized);
        Q_EMIT account->appPasswordRetrieved(remoteWipeTestAppPassword);
        QVERIFY(authorized.wait(10000));

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("will not notify server about wipe success dataWiped=false isCurrentAccount=true")));
        wipeDone(state, false);
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);

        AccountManager::instance()->shutdown();
        QTest::qWait(200);
        QCOMPARE(successRequests(), 0);
    }

    void wipeDoneForAnotherAccount()
    {
        auto account = newAccount();
        auto other = newAccount(QStringLiteral("/other"));
        auto *state = AccountManager::instance()->addAccount(account);
        auto *otherState = AccountManager::instance()->addAccount(other);
        account->setRemoteWipeRequested(true);

        // The other account's own client deletes the other account; this client keeps its own.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("dataWiped=true isCurrentAccount=false")));
        wipeDone(otherState, true);
        QCOMPARE(AccountManager::instance()->accounts(), QList<AccountStatePtr>{AccountStatePtr(state)});
        QTest::qWait(100);
        QCOMPARE(successRequests(), 0);
    }

    /// Two accounts with the same display name: the wipe goes to the account of this client.
    void findsTheAccountByIdentity()
    {
        m_server->setRoute("POST", checkPath, HttpResponse::json(200, QJsonObject{{QStringLiteral("wipe"), true}}));
        auto twin = newAccount(QStringLiteral("/twin"));
        auto account = newAccount();
        QCOMPARE(twin->displayName(), account->displayName());
        auto *twinState = AccountManager::instance()->addAccount(twin);
        auto *state = AccountManager::instance()->addAccount(account);

        RemoteWipe &wipe = clientOf(state);
        QSignalSpy authorized(&wipe, &RemoteWipe::authorized);
        Q_EMIT account->appPasswordRetrieved(remoteWipeTestAppPassword);
        QVERIFY(authorized.wait(10000));
        QCOMPARE(authorized.first().at(0).value<AccountState *>(), state);
        QVERIFY(!twin->isRemoteWipeRequested());

        wipeDone(state, true);
        const auto remaining = AccountManager::instance()->accounts();
        QCOMPARE(remaining.size(), 1);
        QCOMPARE(remaining.first().data(), twinState);
    }

    void noWipe_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("warning");

        QTest::newRow("wipe false") << 200 << QByteArray("{\"wipe\":false}") << QString();
        QTest::newRow("wipe missing") << 200 << QByteArray("{}") << QString();
        QTest::newRow("wipe not a boolean") << 200 << QByteArray("{\"wipe\":\"yes\"}") << QString();
        QTest::newRow("server error text") << 400 << QByteArray("{\"error\":\"<b>bad</b> token\"}")
                                           << QStringLiteral("Error returned from the server: <em>&lt;b&gt;bad&lt;/b&gt; token</em>");
        QTest::newRow("http error") << 500 << QByteArray("{}") << QStringLiteral("There was an error accessing the 'token' endpoint");
        QTest::newRow("not json") << 200 << QByteArray("<html>") << QStringLiteral("Could not parse the JSON returned from the server");
    }

    /// Anything but an order to wipe asks the user for credentials again.
    void noWipe()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(QString, warning);

        m_server->setRoute("POST", checkPath, HttpResponse::text(httpStatus, body, "application/json"));
        auto account = newAccount();
        auto *state = AccountManager::instance()->addAccount(account);
        RemoteWipe &wipe = clientOf(state);
        QSignalSpy authorized(&wipe, &RemoteWipe::authorized);
        QSignalSpy asked(account.data(), &Account::credentialsAsked);
        if (!warning.isEmpty()) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));
        }

        Q_EMIT account->appPasswordRetrieved(remoteWipeTestAppPassword);
        QVERIFY(asked.wait(10000));
        QCOMPARE(authorized.size(), 0);
        QVERIFY(!account->isRemoteWipeRequested());
    }

    /// A removal of an account whose wipe was not ordered sends nothing, from no client.
    void ordinaryRemovalSendsNothing()
    {
        auto first = newAccount();
        auto second = newAccount(QStringLiteral("/second"));
        auto *firstState = AccountManager::instance()->addAccount(first);
        AccountManager::instance()->addAccount(second);

        AccountManager::instance()->removeAccountState(firstState, AccountManager::KeepCredentials);
        AccountManager::instance()->shutdown();
        QTest::qWait(200);
        QCOMPARE(successRequests(), 0);
    }
};

VYN_TEST_CLASS(TestRemoteWipe)
#include "testremotewipe.moc"
