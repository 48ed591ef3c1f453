/*
 * Deletes an account and checks that the certificate entries stored for it have left the keychain.
 * The test writes entries under several keys and reads them back first, so that their later
 * absence means something, then waits for the credentials to report the deletion. The helpers turn
 * asynchronous keychain jobs into blocking calls of at most ten seconds.
 */
#include "accountmanager.h"
#include "creds/webflowcredentials.h"
#include "testregistry.h"

#include "libsync/account.h"
#include "libsync/creds/keychainchunk.h"

#include <qt6keychain/keychain.h>

#include <QSignalSpy>
#include <QTest>

using namespace Vyn;

namespace {

// An entry with empty data counts as missing, just like one the keychain reports an error for.
bool chunkExists(Account *account, const QString &key)
{
    auto *job = new KeychainChunk::ReadJob(account, key, false);
    job->setEntryNotFoundExpected(true);
    QSignalSpy finished(job, &KeychainChunk::ReadJob::finished);
    job->start();
    finished.wait(10000);
    return job->error() == QKeychain::NoError && !job->binaryData().isEmpty();
}

// A failed write is not reported here; the test notices it by reading the entry back with
// chunkExists().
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

        // The numbered entries leave a gap on purpose: 0 and 3 exist, 1 and 2 do not, so a
        // deletion that stopped at the first missing number would leave 3 behind.
        const QStringList keys{QStringLiteral("carol_clientCertificatePEM"), QStringLiteral("carol_clientKeyPEM"),
            QStringLiteral("carol_clientCaCertificatePEM0"), QStringLiteral("carol_clientCaCertificatePEM3")};
        for (const QString &key : keys)
            writeChunk(account.data(), key, QByteArrayLiteral("-----BEGIN PEM-----"));
        for (const QString &key : keys)
            QVERIFY(chunkExists(account.data(), key));

        auto *credentials = qobject_cast<WebFlowCredentials *>(account->credentials());
        // Set up before deleteAccount(), as a signal sent earlier would not be recorded.
        QSignalSpy deleted(credentials, &WebFlowCredentials::keychainEntriesDeleted);
        AccountManager::instance()->deleteAccount(state);
        QVERIFY(deleted.wait(10000));
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
        for (const QString &key : keys)
            QVERIFY2(!chunkExists(account.data(), key), qPrintable(key));
    }
};

VYN_TEST_CLASS(TestAccountDeletion)
#include "testaccountdeletion.moc"
