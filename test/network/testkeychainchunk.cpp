/*
 * Stores, reads, replaces and deletes chunked keychain entries, and checks that a password saved
 * by one credentials object can be fetched by another. The jobs are asynchronous; read(), write()
 * and remove() wait for them through run() and hand back a plain result. init() gives a test
 * function a new account with the id 5 and a key of its own, so chunks left by one test do not
 * turn up in another.
 */
#include "keychainentries.h"
#include "networktestutils.h"
#include "testregistry.h"

#include "libsync/creds/httpcredentials.h"
#include "libsync/creds/keychainchunk.h"

#include <QSignalSpy>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;

/// Chunked keychain entries and the password credentials, in the real (test session) keychain.
class TestKeychainChunk : public QObject
{
    Q_OBJECT

private:
    AccountPtr _account;
    // QtTest uses one object for the whole class, so this counts on from test to test. With the
    // process id 4711, the first key ends in _4711_1 and the second in _4711_2.
    int _counter = 0;
    QString _key;

    template <typename Job>
    static bool run(Job *job)
    {
        // Connected before start(), or a signal sent from inside it would be missed and the check
        // below would prove nothing.
        QSignalSpy finished(job, &Job::finished);
        job->start();
        if (!finished.isEmpty())
            return false; // never inside start()
        return finished.wait(10000) && finished.count() == 1;
    }

    // Both ways out set *error, so the pointer must not be null. Without an account of its own,
    // the call uses the test's.
    QByteArray read(const QString &key, bool migration, QKeychain::Error *error, Account *account = nullptr)
    {
        auto *job = new KeychainChunk::ReadJob(account ? account : _account.data(), key, migration);
        job->setEntryNotFoundExpected(true);
        // Keeps the job alive after its signal, so that its error and data can still be asked for.
        // In return, read() has to delete it on both ways out.
        job->setAutoDelete(false);
        if (!run(job)) {
            delete job;
            *error = QKeychain::OtherError;
            return {};
        }
        *error = job->error();
        const QByteArray data = job->binaryData();
        delete job;
        return data;
    }

    // This job keeps its automatic deletion, so the error is caught while the signal is delivered
    // and not asked for afterwards.
    QKeychain::Error write(const QString &key, const QByteArray &data, Account *account = nullptr)
    {
        auto *job = new KeychainChunk::WriteJob(account ? account : _account.data(), key, data);
        QKeychain::Error error = QKeychain::OtherError;
        connect(job, &KeychainChunk::WriteJob::finished, this, [&error](KeychainChunk::WriteJob *finished) { error = finished->error(); });
        if (!run(job))
            return QKeychain::OtherError;
        return error;
    }

    // Works as write() does. With migration set it deletes the entry of an account without an id,
    // as oldFormStaysReadable() uses it.
    QKeychain::Error remove(const QString &key, bool migration)
    {
        auto *job = new KeychainChunk::DeleteJob(_account.data(), key, migration);
        QKeychain::Error error = QKeychain::OtherError;
        connect(job, &KeychainChunk::DeleteJob::finished, this, [&error](KeychainChunk::DeleteJob *finished) { error = finished->error(); });
        if (!run(job))
            return QKeychain::OtherError;
        return error;
    }

private Q_SLOTS:
    void init()
    {
        _account = Account::create();
        _account->setUrl(QUrl(QStringLiteral("https://cloud.example")));
        _account->setId(QStringLiteral("5"));
        _key = QStringLiteral("alice_clientCertificatePEM_%1_%2").arg(QCoreApplication::applicationPid()).arg(++_counter);
    }

    void roundTrip_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("empty") << 0;
        QTest::newRow("small") << 100;
        // The border case: the data fills one chunk and leaves nothing for a second.
        QTest::newRow("exactly one chunk") << KeychainChunk::ChunkSize;
        // Three full chunks and a fourth that holds 17 bytes.
        QTest::newRow("several chunks") << KeychainChunk::ChunkSize * 3 + 17;
    }
    void roundTrip()
    {
        QFETCH(int, size);
        QByteArray data(size, Qt::Uninitialized);
        // The letters a to z in turn; at i = 26 it starts over with a. Unlike a single repeated
        // letter, this shows when bytes have shifted.
        for (int i = 0; i < size; ++i)
            data[i] = char('a' + i % 26);

        QCOMPARE(write(_key, data), QKeychain::NoError);
        QKeychain::Error error;
        // error has no value until read() has set it, so the data is compared first.
        QCOMPARE(read(_key, false, &error), data);
        QCOMPARE(error, QKeychain::NoError);

        QCOMPARE(remove(_key, false), QKeychain::NoError);
        QVERIFY(read(_key, false, &error).isEmpty());
        // In the row "empty" the data is empty before and after the deletion, so it takes the
        // error to tell a stored empty value from a missing entry.
        QCOMPARE(error, QKeychain::EntryNotFound);
    }

    void shorterDataReplacesLonger()
    {
        const QByteArray longData(KeychainChunk::ChunkSize * 2 + 5, 'x');
        // The long data needs three chunks and this one fills a single chunk. What is left of the
        // second and third must not be read as its continuation.
        const QByteArray shortData(KeychainChunk::ChunkSize, 'y');
        QCOMPARE(write(_key, longData), QKeychain::NoError);
        QCOMPARE(write(_key, shortData), QKeychain::NoError);
        QKeychain::Error error;
        QCOMPARE(read(_key, false, &error), shortData);
        QCOMPARE(remove(_key, false), QKeychain::NoError);
    }

    void tooLong()
    {
        // One byte more than MaxChunks full chunks can hold.
        QCOMPARE(write(_key, QByteArray(KeychainChunk::ChunkSize * KeychainChunk::MaxChunks + 1, 'z')), QKeychain::OtherError);
    }

    void missingEntry()
    {
        QKeychain::Error error;
        QVERIFY(read(_key, false, &error).isEmpty());
        QCOMPARE(int(error), 1); // entry not found
        // Deleting what is not there is no failure for the caller.
        QVERIFY(remove(_key, false) == QKeychain::NoError || remove(_key, false) == QKeychain::EntryNotFound);
    }

    void oldFormStaysReadable()
    {
        // Written before accounts had ids: the same account reads it with the migration flag.
        auto oldAccount = Account::create();
        // The account gets no id, so its entry is stored under the name used without one. _account
        // has the same address but the id 5, and finds the entry just with the migration flag.
        oldAccount->setUrl(_account->url());
        QCOMPARE(write(_key, "old bytes", oldAccount.data()), QKeychain::NoError);

        QKeychain::Error error;
        QVERIFY(read(_key, false, &error).isEmpty());
        QCOMPARE(error, QKeychain::EntryNotFound);
        QCOMPARE(read(_key, true, &error), QByteArray("old bytes"));
        QCOMPARE(remove(_key, true), QKeychain::NoError);
        QVERIFY(read(_key, true, &error).isEmpty());
    }

    void entryNamesKeepAccountsApart()
    {
        // The jobs are not started; it is enough to ask them for their entry names.
        KeychainChunk::ReadJob first(_account.data(), QStringLiteral("k"), false);
        auto other = Account::create();
        other->setUrl(_account->url());
        other->setId(QStringLiteral("6"));
        KeychainChunk::ReadJob second(other.data(), QStringLiteral("k"), false);
        KeychainChunk::ReadJob migrated(_account.data(), QStringLiteral("k"), true);
        QVERIFY(first.entryKey(0) != second.entryKey(0));
        QVERIFY(first.entryKey(0) != migrated.entryKey(0));
        // The chunks of one entry need different names too, or a later one would overwrite an
        // earlier one.
        QVERIFY(first.entryKey(0) != first.entryKey(1));
    }

    void httpCredentialsPersistAndFetch()
    {
        auto account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://cloud.example")));
        // init() has already counted up, so the id is at least 101 and stays clear of the 5 and 6
        // used above.
        account->setId(QString::number(100 + _counter));
        auto *credentials = new HttpCredentials(testUser, QStringLiteral("p4ss"));
        account->setCredentials(credentials);
        QSignalSpy persisted(credentials, &AbstractCredentials::credentialsPersisted);
        credentials->persist();
        QVERIFY(persisted.wait(10000));
        QCOMPARE(account->credentialSetting(QStringLiteral("user")).toString(), testUser);

        // A fresh object for the same account reads user and password back.
        auto *fresh = new HttpCredentials;
        // Taken before the credentials are replaced and put back afterwards: an object made
        // without arguments has no user name, and the account's settings supply it.
        const auto settings = account->settingsMap();
        account->setCredentials(fresh);
        account->setSettingsMap(settings);
        QVERIFY(!fresh->ready());
        QSignalSpy fetched(fresh, &AbstractCredentials::fetched);
        fresh->fetchFromKeychain();
        QVERIFY(fetched.wait(10000));
        QCOMPARE(fetched.count(), 1);
        QVERIFY(fresh->ready());
        QCOMPARE(fresh->user(), testUser);
        QCOMPARE(fresh->password(), QStringLiteral("p4ss"));

        fresh->forgetSensitiveData();
        QVERIFY(!fresh->ready());
        const QString passwordKey = AbstractCredentials::keychainKey(account->url().toString(), testUser, account->id());
        // The entry is deleted after forgetSensitiveData() has returned, so the keychain is asked
        // again until the entry is gone.
        QTRY_COMPARE_WITH_TIMEOUT(readKeychainEntry(passwordKey), QKeychain::EntryNotFound, 10000);
        auto *again = new HttpCredentials;
        account->setCredentials(again);
        account->setSettingsMap(settings);
        QSignalSpy fetchedAgain(again, &AbstractCredentials::fetched);
        again->fetchFromKeychain();
        // fetched also comes when there was no password to find, so a caller has to ask ready()
        // for the result.
        QVERIFY(fetchedAgain.wait(10000));
        QVERIFY(!again->ready());
    }
};

VYN_TEST_CLASS(TestKeychainChunk)
#include "testkeychainchunk.moc"
