#include "keychainentries.h"
#include "temporaryconfigdir.h"
#include "testregistry.h"

#include "libsync/account.h"
#include "libsync/creds/abstractcredentials.h"
#include "libsync/creds/httpcredentials.h"

#include <qt6keychain/keychain.h>

#include <QSignalSpy>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

const auto serverUrl = QStringLiteral("https://cloud.example/sub");

QString appPasswordKey(const QString &user, const QString &id)
{
    return AbstractCredentials::keychainKey(serverUrl, user + QStringLiteral("_app-password"), id);
}

} // namespace

// The account's keychain copy of its app password: stored under the login user like every other
// entry of the account, found again when the server changed the user's letter case, moved from
// the keys of earlier versions, and read before a sign-out deletes it.
class TestAppPassword : public QObject
{
    Q_OBJECT
private:
    TemporaryConfigDir m_confDir;
    int m_serial = 0;

    /// An account of a new user each time, so that no entry of an earlier case is in the way.
    AccountPtr newAccount(QString *user)
    {
        *user = QStringLiteral("user%1").arg(++m_serial);
        auto account = Account::create();
        account->setUrl(QUrl(serverUrl));
        account->setCredentials(new HttpCredentials(*user, QStringLiteral("secret")));
        return account;
    }

    static QString retrieve(const AccountPtr &account)
    {
        QSignalSpy retrieved(account.data(), &Account::appPasswordRetrieved);
        account->retrieveAppPassword();
        if (!retrieved.wait(10000))
            return QString();
        return retrieved.first().first().toString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_confDir.start());
    }

    void storedUnderTheLoginUser()
    {
        QString user;
        auto account = newAccount(&user);
        QCOMPARE(account->appPasswordKeychainKey(), appPasswordKey(user, QString()));

        // Written before the user record was read (no DAV user yet).
        account->writeAppPasswordOnce(QStringLiteral("token-1"));
        QString stored;
        QTRY_COMPARE_WITH_TIMEOUT(readKeychainEntry(appPasswordKey(user, QString()), &stored), QKeychain::NoError, 10000);
        QCOMPARE(stored, QStringLiteral("token-1"));

        // The server spells the user otherwise: the same entry is found.
        account->setDavUser(user.toUpper());
        QCOMPARE(retrieve(account), QStringLiteral("token-1"));

        account->deleteAppPassword();
        QTRY_COMPARE_WITH_TIMEOUT(readKeychainEntry(appPasswordKey(user, QString())), QKeychain::EntryNotFound, 10000);
    }

    void olderKeysMoveToTheCurrentOne_data()
    {
        QTest::addColumn<bool>("withDavUser");
        QTest::newRow("written without a DAV user") << false;
        QTest::newRow("written under the DAV user") << true;
    }

    void olderKeysMoveToTheCurrentOne()
    {
        QFETCH(bool, withDavUser);
        QString user;
        auto account = newAccount(&user);
        const QString davUser = withDavUser ? QStringLiteral("dav-") + user : QString();
        account->setDavUser(davUser);
        const QString oldKey = appPasswordKey(davUser, QString());
        QVERIFY(writeKeychainEntry(oldKey, QStringLiteral("token-old")));

        QCOMPARE(retrieve(account), QStringLiteral("token-old"));
        QString moved;
        QTRY_COMPARE_WITH_TIMEOUT(readKeychainEntry(account->appPasswordKeychainKey(), &moved), QKeychain::NoError, 10000);
        QCOMPARE(moved, QStringLiteral("token-old"));
        QTRY_COMPARE_WITH_TIMEOUT(readKeychainEntry(oldKey), QKeychain::EntryNotFound, 10000);
    }

    void deletionRemovesOlderKeysToo()
    {
        QString user;
        auto account = newAccount(&user);
        account->setDavUser(QStringLiteral("dav-") + user);
        const QString oldKey = appPasswordKey(QStringLiteral("dav-") + user, QString());
        QVERIFY(writeKeychainEntry(oldKey, QStringLiteral("token-old")));
        QVERIFY(writeKeychainEntry(account->appPasswordKeychainKey(), QStringLiteral("token-new")));

        account->deleteAppPassword();
        QTRY_COMPARE_WITH_TIMEOUT(readKeychainEntry(account->appPasswordKeychainKey()), QKeychain::EntryNotFound, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(readKeychainEntry(oldKey), QKeychain::EntryNotFound, 10000);
    }

    /// A new account stores its app password while it is set up, before it has its id; once
    /// added under an id, removing it deletes that copy too.
    void deletionRemovesTheCopyWrittenBeforeTheAccountHadAnId()
    {
        QString user;
        auto account = newAccount(&user);
        account->writeAppPasswordOnce(QStringLiteral("token-setup"));
        const QString setupKey = appPasswordKey(user, QString());
        QTRY_COMPARE_WITH_TIMEOUT(readKeychainEntry(setupKey), QKeychain::NoError, 10000);

        account->setId(QStringLiteral("0"));
        account->setDavUser(user);
        account->deleteAppPassword();
        QTRY_COMPARE_WITH_TIMEOUT(readKeychainEntry(account->appPasswordKeychainKey()), QKeychain::EntryNotFound, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(readKeychainEntry(setupKey), QKeychain::EntryNotFound, 10000);
    }

    /// Refused credentials: the read for the remote-wipe check starts, then the sign-out deletes
    /// the copy. The read still gets the password; the deletion follows.
    void deletionWaitsForAPendingRead()
    {
        QString user;
        auto account = newAccount(&user);
        QVERIFY(writeKeychainEntry(account->appPasswordKeychainKey(), QStringLiteral("token-2")));

        QSignalSpy retrieved(account.data(), &Account::appPasswordRetrieved);
        account->retrieveAppPassword();
        account->deleteAppPassword();
        QVERIFY(retrieved.wait(10000));
        QCOMPARE(retrieved.first().first().toString(), QStringLiteral("token-2"));
        QTRY_COMPARE_WITH_TIMEOUT(readKeychainEntry(account->appPasswordKeychainKey()), QKeychain::EntryNotFound, 10000);
    }
};

VYN_TEST_CLASS(TestAppPassword)
#include "testapppassword.moc"
