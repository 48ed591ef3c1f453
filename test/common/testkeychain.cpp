/*
 * Writes, reads, deletes and rereads one entry in the system keychain through QtKeychain. Each
 * step is an asynchronous job, which runJob() starts and waits for in an event loop, and each
 * relies on the one before it having succeeded.
 */
#include "testregistry.h"

#include <qt6keychain/keychain.h>

#include <QSignalSpy>
#include <QTest>

// The client keeps every secret in the system keychain; the test run provides a real
// Secret Service (gnome-keyring in a private D-Bus session), and this checks that it answers.
class TestKeychain : public QObject
{
    Q_OBJECT
private:
    static constexpr auto service = "holvane-test";

    // True means only that the job finished within ten seconds; whether it worked is in its
    // error(), which the caller must check.
    template <typename Job>
    static bool runJob(Job *job)
    {
        // Connected before start(), so that the signal cannot be missed.
        QSignalSpy finished(job, &QKeychain::Job::finished);
        job->start();
        return finished.wait(10000);
    }

private Q_SLOTS:
    void roundTrip()
    {
        // The process id keeps test runs at the same time from touching each other's entry.
        const QString key = QStringLiteral("roundtrip:%1").arg(QCoreApplication::applicationPid());

        auto *write = new QKeychain::WritePasswordJob(QLatin1String(service), this);
        // Finished jobs are deleted through the event loop, so their results are read before the
        // next job runs it.
        write->setAutoDelete(true);
        write->setKey(key);
        write->setTextData(QStringLiteral("s3cret"));
        QVERIFY(runJob(write));
        QCOMPARE(write->error(), QKeychain::NoError);

        auto *read = new QKeychain::ReadPasswordJob(QLatin1String(service), this);
        read->setAutoDelete(true);
        read->setKey(key);
        QVERIFY(runJob(read));
        QCOMPARE(read->error(), QKeychain::NoError);
        QCOMPARE(read->textData(), QStringLiteral("s3cret"));

        auto *remove = new QKeychain::DeletePasswordJob(QLatin1String(service), this);
        remove->setAutoDelete(true);
        remove->setKey(key);
        QVERIFY(runJob(remove));
        QCOMPARE(remove->error(), QKeychain::NoError);

        auto *again = new QKeychain::ReadPasswordJob(QLatin1String(service), this);
        again->setAutoDelete(true);
        again->setKey(key);
        QVERIFY(runJob(again));
        QCOMPARE(again->error(), QKeychain::EntryNotFound);
    }
};

VYN_TEST_CLASS(TestKeychain)
#include "testkeychain.moc"
