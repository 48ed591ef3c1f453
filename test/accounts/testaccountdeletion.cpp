/*
 * Stores secrets of an account in the keychain, deletes the account through AccountManager and
 * reads the keychain again to check that nothing stayed behind. Both tests take the same path:
 * register the account, write the entries, attach a spy to keychainEntriesDeleted, call
 * deleteAccount() and look the entries up once more. The spy has to exist before the deletion
 * starts, because the removal reports its end by that signal. The AccountPtr held by the test
 * keeps the account object usable for lookups after the manager has dropped it.
 */
#include "keychainentries.h"
#include "accountmanager.h"
#include "creds/webflowcredentials.h"
#include "keychaintestutils.h"
#include "testregistry.h"

#include "libsync/account.h"
#include "libsync/creds/abstractcredentials.h"
#include "libsync/creds/keychainchunk.h"
#include "libsync/theme.h"

#include <qt6keychain/keychain.h>

#include <QSignalSpy>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

// Runs the event loop until the job reports its end or 10 seconds have passed. The outcome is not
// returned, so a caller that depends on the entry has to read it back.
void writeChunk(Account *account, const QString &key, const QByteArray &data)
{
    auto *job = new KeychainChunk::WriteJob(account, key, data);
    QSignalSpy finished(job, &KeychainChunk::WriteJob::finished);
    job->start();
    finished.wait(10000);
}

} // namespace

// Deleting an account takes every keychain entry of its credentials with it; signing out keeps
// the certificate material for the next login.
class TestAccountDeletion : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void testDeleteRemovesCertificateMaterial()
    {
        AccountPtr account = AccountManager::createAccount();
        account->setUrl(QUrl(QStringLiteral("http://127.0.0.1:1"))); // nothing listens: the token revocation fails quietly
        account->setCredentials(new WebFlowCredentials(QStringLiteral("carol"), QStringLiteral("secret")));
        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("carol"));
        AccountState *state = AccountManager::instance()->addAccount(account);
        QVERIFY(state);

        // The CA certificate entries are numbered 0 and 3 with nothing at 1 and 2, so a removal
        // that stopped at the first missing number would leave entry 3 behind and fail the test.
        const QStringList keys{QStringLiteral("carol_clientCertificatePEM"), QStringLiteral("carol_clientKeyPEM"),
            QStringLiteral("carol_clientCaCertificatePEM0"), QStringLiteral("carol_clientCaCertificatePEM3")};
        for (const QString &key : keys)
            writeChunk(account.data(), key, QByteArrayLiteral("-----BEGIN PEM-----"));
        // Proves that the entries were really written; otherwise the check for their absence at
        // the end would pass without any deletion.
        for (const QString &key : keys)
            QVERIFY(Test::keychainChunkExists(account.data(), key));

        auto *credentials = qobject_cast<WebFlowCredentials *>(account->credentials());
        QSignalSpy deleted(credentials, &WebFlowCredentials::keychainEntriesDeleted);
        AccountManager::instance()->deleteAccount(state);
        QVERIFY(deleted.wait(10000));
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
        // Read once, without retrying: when keychainEntriesDeleted arrives, the certificate
        // entries have to be gone already.
        for (const QString &key : keys)
            QVERIFY2(!Test::keychainChunkExists(account.data(), key), qPrintable(key));
    }

    /// The password, the app password and the proxy password go with the account; signing out
    /// before (the credentials already forgot their secrets) changes nothing about that.
    void testDeleteRemovesEveryPassword_data()
    {
        QTest::addColumn<bool>("signedOutBefore");
        QTest::newRow("signed in") << false;
        QTest::newRow("signed out") << true;
    }

    void testDeleteRemovesEveryPassword()
    {
        QFETCH(bool, signedOutBefore);
        // The user name is part of the keychain key, so an entry left by one row cannot be taken
        // for one of the other row.
        const QString user = signedOutBefore ? QStringLiteral("erin") : QStringLiteral("dave");
        AccountPtr account = AccountManager::createAccount();
        account->setUrl(QUrl(QStringLiteral("http://127.0.0.1:1")));
        account->setCredentials(new WebFlowCredentials(user, QStringLiteral("secret")));
        account->setCredentialSetting(QStringLiteral("user"), user);
        account->setProxyPassword(QStringLiteral("proxy-secret"));
        AccountState *state = AccountManager::instance()->addAccount(account);

        const QString service = AbstractCredentials::keychainServiceName();
        // The account id goes into the key and is assigned by addAccount(), so the keys can only
        // be built after the registration.
        const QString passwordKey = AbstractCredentials::keychainKey(account->url().toString(), user, account->id());
        const QString appPasswordKey = account->appPasswordKeychainKey();
        const QString proxyKey = AccountManager::proxyPasswordKeychainKey(*account);
        QVERIFY(writeKeychainEntry(passwordKey, QStringLiteral("secret"), service));
        QVERIFY(writeKeychainEntry(appPasswordKey, QStringLiteral("app-secret"), service));
        // The proxy password is filed under the application name, the other two under the service
        // name of the credentials. The lookups below must use the same pairs, or they would report
        // EntryNotFound for an entry that still exists.
        QVERIFY(writeKeychainEntry(proxyKey, QStringLiteral("proxy-secret"), Theme::instance()->appName()));

        if (signedOutBefore) {
            state->signOutByUi();
        }
        auto *credentials = qobject_cast<WebFlowCredentials *>(account->credentials());
        QSignalSpy deleted(credentials, &WebFlowCredentials::keychainEntriesDeleted);
        AccountManager::instance()->deleteAccount(state);
        QVERIFY(deleted.wait(10000));

        // Asking for EntryNotFound, not just for a failed read, keeps a locked or unreachable
        // keychain from counting as a deletion.
        QTRY_COMPARE_WITH_TIMEOUT(readKeychainEntry(passwordKey, nullptr, service), QKeychain::EntryNotFound, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(readKeychainEntry(appPasswordKey, nullptr, service), QKeychain::EntryNotFound, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(readKeychainEntry(proxyKey, nullptr, Theme::instance()->appName()), QKeychain::EntryNotFound, 10000);
    }
};

VYN_TEST_CLASS(TestAccountDeletion)
#include "testaccountdeletion.moc"
