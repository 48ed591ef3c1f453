/*
 * Calls a FileProviderServiceDelegate from a second thread and checks what FileProviderService
 * then stores and emits on the test's own thread. A call made through onConnectionThread() has
 * only been queued when it returns, so the tests run the event loop before they look at the signal
 * spies. Sync statuses are matched to an account by domain identifier, which is why those tests
 * add accounts to the fixture first, while the other reports and requests go through with no
 * account present. The fixture is started before each test and reset after it, so accounts do not
 * carry over.
 */
#include "fileproviderfixture.h"
#include "testregistry.h"

#include "macOS/fileproviderservice.h"
#include "macOS/fileproviderservicedelegate.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace Vyn;
using Vyn::Mac::FileProviderService;
using Vyn::Mac::FileProviderServiceDelegate;
using Vyn::Test::FileProviderFixture;

namespace {

// The two identifiers differ in their last digit alone, so a lookup that compared just a part of
// them would mix up the accounts.
const QString aliceDomainIdentifier = QStringLiteral("0b5f5c4e-2d1a-4c1e-8f00-5a6b7c8d9e01");
const QString bobDomainIdentifier = QStringLiteral("0b5f5c4e-2d1a-4c1e-8f00-5a6b7c8d9e02");

/// Runs @p work on a thread of its own, as an extension's connection would, and waits for it.
void onConnectionThread(const std::function<void()> &work)
{
    // The wait blocks the calling thread until the work is done, so the lambdas may capture locals
    // by reference. It also means that nothing queued for the calling thread is handled before
    // this function returns.
    std::unique_ptr<QThread> thread(QThread::create(work));
    thread->start();
    thread->wait();
}

} // namespace

/// What the extensions report reaches the program on its own thread, keyed by account.
class TestFileProviderService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A failed QVERIFY in init() makes Qt Test skip the test function, so no test runs on a
    // fixture that did not start.
    void init() { QVERIFY(_fixture.start()); }
    void cleanup() { _fixture.reset(); }

    void statusWordsAreStoredAndAnnouncedOnTheGuiThread_data()
    {
        // The status column is an int, so both sides of the later comparisons are cast to int too.
        // The last two rows show that words are matched with their case and that an unrecognised
        // word is not ignored: it is stored and announced as Undefined.
        QTest::addColumn<QString>("word");
        QTest::addColumn<int>("status");
        QTest::newRow("preparing") << QStringLiteral("SYNC_PREPARING") << int(SyncResult::SyncPrepare);
        QTest::newRow("started") << QStringLiteral("SYNC_STARTED") << int(SyncResult::SyncRunning);
        QTest::newRow("finished") << QStringLiteral("SYNC_FINISHED") << int(SyncResult::Success);
        QTest::newRow("failed") << QStringLiteral("SYNC_FAILED") << int(SyncResult::Error);
        QTest::newRow("paused") << QStringLiteral("SYNC_PAUSED") << int(SyncResult::Paused);
        QTest::newRow("lower case") << QStringLiteral("sync_started") << int(SyncResult::Undefined);
        QTest::newRow("unknown") << QStringLiteral("SYNC_DANCING") << int(SyncResult::Undefined);
    }

    void statusWordsAreStoredAndAnnouncedOnTheGuiThread()
    {
        QFETCH(QString, word);
        QFETCH(int, status);
        const auto alice = _fixture.addAccount(QStringLiteral("alice"), QStringLiteral("127.0.0.1:1"), aliceDomainIdentifier);
        FileProviderService service;
        // A status other than the one reported, to see it overwritten.
        service.setLatestReceivedSyncStatus(alice->account()->userIdAtHostWithPort(), SyncResult::Problem);

        QList<QThread *> emittingThreads;
        QList<SyncResult::Status> seenInSlot;
        // The direct connection runs the lambda on whichever thread emits, so currentThread()
        // names the emitting thread. A queued delivery would show the receiver's thread and hide a
        // signal sent from the wrong one. Reading the service inside the slot proves that the
        // status is stored before it is announced.
        connect(&service, &FileProviderService::syncStateChanged, this, [&](const AccountPtr &, SyncResult::Status) {
            emittingThreads.append(QThread::currentThread());
            seenInSlot.append(service.latestReceivedSyncStatusForAccount(alice->account()));
        }, Qt::DirectConnection);
        QSignalSpy spy(&service, &FileProviderService::syncStateChanged);

        const auto delegate = service.delegate();
        onConnectionThread([&] { delegate->reportSyncStatus(word, aliceDomainIdentifier); });
        // The report waits in this thread's event queue, so the event loop has to run before the
        // spy sees anything.
        QTRY_COMPARE(spy.size(), 1);
        QCOMPARE(spy.first().at(0).value<AccountPtr>(), alice->account());
        QCOMPARE(int(spy.first().at(1).value<SyncResult::Status>()), status);
        QCOMPARE(emittingThreads, QList<QThread *>{QThread::currentThread()});
        QCOMPARE(int(seenInSlot.first()), status);
        QCOMPARE(int(service.latestReceivedSyncStatusForAccount(alice->account())), status);
    }

    void statusesAreKeptPerAccountAndUnknownDomainsAreDropped()
    {
        // The same user on two servers: two accounts, two keys.
        const auto alice = _fixture.addAccount(QStringLiteral("alice"), QStringLiteral("127.0.0.1:1"), aliceDomainIdentifier);
        // The two servers differ in their port alone. A store keyed by user name or by host
        // without port would let the second status overwrite the first. The second account simply
        // borrows the other domain identifier.
        const auto aliceElsewhere = _fixture.addAccount(QStringLiteral("alice"), QStringLiteral("127.0.0.1:2"), bobDomainIdentifier);
        FileProviderService service;
        QSignalSpy spy(&service, &FileProviderService::syncStateChanged);
        // An account that nothing was reported for reads as Undefined.
        QCOMPARE(int(service.latestReceivedSyncStatusForAccount(alice->account())), int(SyncResult::Undefined));

        const auto delegate = service.delegate();
        onConnectionThread([&] {
            // Four reports give two signals: the third names a domain that belongs to no account
            // and the fourth has an empty identifier, and both are dropped without a signal.
            delegate->reportSyncStatus(QStringLiteral("SYNC_STARTED"), aliceDomainIdentifier);
            delegate->reportSyncStatus(QStringLiteral("SYNC_FAILED"), bobDomainIdentifier);
            delegate->reportSyncStatus(QStringLiteral("SYNC_FINISHED"), QStringLiteral("0b5f5c4e-2d1a-4c1e-8f00-5a6b7c8d9eff"));
            delegate->reportSyncStatus(QStringLiteral("SYNC_FINISHED"), QString());
        });
        QTRY_COMPARE(spy.size(), 2);
        QCOMPARE(int(service.latestReceivedSyncStatusForAccount(alice->account())), int(SyncResult::SyncRunning));
        QCOMPARE(int(service.latestReceivedSyncStatusForAccount(aliceElsewhere->account())), int(SyncResult::Error));
        // One more pass of the event loop gives a signal for a dropped report the chance to show
        // up before the count is checked again.
        QCoreApplication::processEvents();
        QCOMPARE(spy.size(), 2);
    }

    void reportsAndRequestsArriveWithTheirArgumentsInSignalOrder()
    {
        // No account is added in this test. These signals carry the domain identifier as it came
        // in, so they work without a lookup.
        FileProviderService service;
        QSignalSpy excluded(&service, &FileProviderService::itemExcludedFromSync);
        QSignalSpy quota(&service, &FileProviderService::insufficientQuotaForItem);
        QSignalSpy summary(&service, &FileProviderService::insufficientQuotaSummary);
        QSignalSpy actions(&service, &FileProviderService::showFileActionsDialog);
        QSignalSpy browser(&service, &FileProviderService::openItemInBrowserRequested);
        QSignalSpy link(&service, &FileProviderService::copyInternalLinkRequested);
        const auto delegate = service.delegate();
        onConnectionThread([&] {
            delegate->reportItemExcludedFromSync(QStringLiteral("docs/a.tmp"), QStringLiteral("a.tmp"), QStringLiteral("ignored"), aliceDomainIdentifier);
            // A byte count that is not known becomes -1 in the signal, whereas a real 0 stays 0.
            // The two quota reports check that the cases are kept apart.
            delegate->reportInsufficientQuotaForItem(QStringLiteral("big.iso"), QStringLiteral("big.iso"), std::nullopt, std::nullopt, aliceDomainIdentifier);
            delegate->reportInsufficientQuotaForItem(QStringLiteral("zero"), QStringLiteral("zero"), 0, 5, aliceDomainIdentifier);
            delegate->reportInsufficientQuotaSummaryForDomainIdentifier(aliceDomainIdentifier);
            delegate->presentFileActions(QStringLiteral("42"), QStringLiteral("/local/a"), QStringLiteral("/a"), aliceDomainIdentifier);
            delegate->openItemInBrowser(QStringLiteral("43"), QStringLiteral("/b"), aliceDomainIdentifier);
            delegate->copyInternalLinkForItem(QStringLiteral("44"), QStringLiteral("/c"), QString());
        });
        // The link request was sent last, and queued calls to one receiver arrive in the order
        // they were posted. Once it is here, the signals before it have been delivered too and
        // need no waits of their own.
        QTRY_COMPARE(link.size(), 1);
        // For the reports the signal puts the domain identifier first, although the delegate takes
        // it last. The requests further down keep the order of the call.
        QCOMPARE(excluded.first(), (QVariantList{aliceDomainIdentifier, QStringLiteral("docs/a.tmp"), QStringLiteral("a.tmp"), QStringLiteral("ignored")}));
        QCOMPARE(quota.size(), 2);
        QCOMPARE(quota.at(0), (QVariantList{aliceDomainIdentifier, QStringLiteral("big.iso"), QStringLiteral("big.iso"), qint64(-1), qint64(-1)}));
        // The first three arguments are skipped, leaving the file's size and the available bytes.
        QCOMPARE(quota.at(1).mid(3), (QVariantList{qint64(0), qint64(5)}));
        QCOMPARE(summary.first(), QVariantList{aliceDomainIdentifier});
        QCOMPARE(actions.first(), (QVariantList{QStringLiteral("42"), QStringLiteral("/local/a"), QStringLiteral("/a"), aliceDomainIdentifier}));
        QCOMPARE(browser.first(), (QVariantList{QStringLiteral("43"), QStringLiteral("/b"), aliceDomainIdentifier}));
        // Nothing is checked on the way: the receivers look the domain up.
        QCOMPARE(link.first(), (QVariantList{QStringLiteral("44"), QStringLiteral("/c"), QString()}));
    }

    void aDelegateOutlivingItsServiceDropsWhatArrives()
    {
        // Declared outside the inner block, so this reference keeps the delegate alive after the
        // service has been destroyed at the block's end.
        std::shared_ptr<FileProviderServiceDelegate> delegate;
        {
            const auto alice = _fixture.addAccount(QStringLiteral("alice"), QStringLiteral("127.0.0.1:1"), aliceDomainIdentifier);
            auto service = std::make_unique<FileProviderService>();
            delegate = service->delegate();
            // Queued before the service goes: dropped with it.
            delegate->reportSyncStatus(QStringLiteral("SYNC_STARTED"), aliceDomainIdentifier);
        }
        // Handles what is left in the queue after the service is gone. The test has nothing to
        // compare: it passes when the late calls and both event passes return normally.
        QCoreApplication::processEvents();
        onConnectionThread([&] {
            delegate->reportSyncStatus(QStringLiteral("SYNC_STARTED"), aliceDomainIdentifier);
            delegate->reportInsufficientQuotaSummaryForDomainIdentifier(aliceDomainIdentifier);
        });
        QCoreApplication::processEvents();
    }

private:
    FileProviderFixture _fixture;
};

VYN_TEST_CLASS(TestFileProviderService)
#include "testfileproviderservice.moc"
