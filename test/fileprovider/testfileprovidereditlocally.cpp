/*
 * Runs the edit-locally job from start() to the signal it ends with, against a scripted server,
 * the File Provider registry and a fake file manager. init() builds a fresh registry fixture,
 * server account and connected account state for each data row, and cleanup() takes them down in
 * reverse order. A test decides the outcome by what it puts in place before start(): a registered
 * domain, a path for the item, an account, a server answer. It then waits for one signal and
 * checks that the others stayed silent.
 */
#include "dialogdriver.h"
#include "fakefilemanager.h"
#include "fileproviderfixture.h"
#include "serveraccount.h"
#include "testregistry.h"

#include "macOS/fileprovidereditlocallyjob.h"
#include "davtree.h"

#include <QSignalSpy>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Mac;
using Vyn::Test::FileProviderFixture;

namespace {
// init() stores this identifier on the account and the tests register a domain under it, so both
// sides name the same domain. A test that skips the registration leaves the account pointing at a
// domain the registry does not have.
const QString editDomain = QStringLiteral("4e5b6a7c-6f2b-4a9c-8b54-9e0f1a2b3c45");
} // namespace

/// Opening a server file of a File Provider account: the item is shown in the file manager.
class TestFileProviderEditLocallyJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(_fileManager.start()); }

    void init()
    {
        QVERIFY(_fixture.start());
        _server = std::make_unique<Test::ServerAccount>();
        QVERIFY(_server->start());
        _server->account->setFileProviderDomainIdentifier(editDomain);
        _state = Test::ScriptedAccountState::connected(_server->account);
        // The fake file manager is started once for the whole class, so its list would otherwise
        // carry the URL of an earlier test into the isEmpty() checks.
        _fileManager.shownItems.clear();
        // The file must be in the server's tree before its ID can be read. The ID is kept as text
        // because the registry takes item identifiers as strings.
        _quId = QString::fromLatin1(_server->server.davTree()->addFile(QStringLiteral("Docs/a b.txt"), "x").instanceFileId);
    }

    void cleanup()
    {
        // The failure tests make the job open message boxes. This also runs after a failed check,
        // so no box stays open for the next test.
        Test::DialogDriver::closeMessageBoxes();
        // The state was built from the server's account, so it is let go before the server.
        _state.reset();
        _server.reset();
        _fixture.reset();
    }

    void revealsTheItemAfterFinishing()
    {
        QVERIFY(Test::registerDomain(FileProviderFixture::registry(), {editDomain, QStringLiteral("admin")}));
        // The item is registered under the ID the server gave the file, not under its path.
        // Without this entry the same job ends with notAvailable, as the test below shows.
        QVERIFY(setItemPath(_quId, QStringLiteral("Docs/a b.txt")));
        FileProviderEditLocallyJob job(AccountStatePtr(_state.data()), QStringLiteral("Docs/a b.txt"));
        QSignalSpy finished(&job, &FileProviderEditLocallyJob::finished);
        QSignalSpy ended(&job, &FileProviderEditLocallyJob::error);
        QSignalSpy notAvailable(&job, &FileProviderEditLocallyJob::notAvailable);
        // Starts as true, so the check below can pass only if the lambda really ran and found the
        // list still empty.
        bool shownBeforeFinished = true;
        connect(&job, &FileProviderEditLocallyJob::finished, this, [&] { shownBeforeFinished = !_fileManager.shownItems.isEmpty(); });
        job.start();
        QTRY_COMPARE(finished.size(), 1);
        QVERIFY(!shownBeforeFinished);
        const QString expected = QUrl::fromLocalFile(FileProviderFixture::registry()->rootPath(editDomain) + QStringLiteral("/Docs/a b.txt")).toString();
        // The item is shown after finished, so the list has to be polled rather than compared at
        // once.
        QTRY_COMPARE(_fileManager.shownItems, QStringList{expected});
        QCOMPARE(ended.size() + notAvailable.size(), 0);
    }

    // In both rows the account carries the domain identifier; they differ in whether the registry
    // knows that domain.
    void anItemTheDomainDoesNotShowIsNotAvailable_data()
    {
        QTest::addColumn<bool>("registered");
        QTest::newRow("account without domain") << false;
        QTest::newRow("item unknown to the domain") << true;
    }

    void anItemTheDomainDoesNotShowIsNotAvailable()
    {
        QFETCH(bool, registered);
        // The domain is registered but no item path is set, so the lookup fails at the item
        // instead of at the domain.
        if (registered)
            QVERIFY(Test::registerDomain(FileProviderFixture::registry(), {editDomain, QStringLiteral("admin")}));
        FileProviderEditLocallyJob job(AccountStatePtr(_state.data()), QStringLiteral("Docs/a b.txt"));
        QSignalSpy notAvailable(&job, &FileProviderEditLocallyJob::notAvailable);
        QSignalSpy failed(&job, &FileProviderEditLocallyJob::error);
        job.start();
        QTRY_COMPARE(notAvailable.size(), 1);
        QCOMPARE(failed.size(), 0);
        // An unavailable item is reported by the signal alone. The boxes must be counted here,
        // before cleanup() closes them.
        QVERIFY(Test::DialogDriver::closeMessageBoxes().isEmpty());
        QVERIFY(_fileManager.shownItems.isEmpty());
    }

    void failuresAreShownAndEndTheJob_data()
    {
        QTest::addColumn<QString>("relPath");
        QTest::addColumn<bool>("withAccount");
        QTest::addColumn<QString>("message");
        // A null text means that the wording is left open and merely has to be non-empty.
        QTest::addColumn<QString>("informativeText");
        QTest::newRow("empty path") << QString() << true << QStringLiteral("Could not start editing locally.")
                                    << QStringLiteral("An error occurred during setup.");
        QTest::newRow("no account") << QStringLiteral("Docs/a b.txt") << false << QStringLiteral("Could not start editing locally.")
                                    << QStringLiteral("An error occurred during setup.");
        // The path is not empty, so it passes the set-up check, but it names no file. The path
        // itself comes back as the informative text.
        QTest::newRow("no file in the path") << QStringLiteral("/") << true
                                             << QStringLiteral("Could not find a file for local editing. Make sure its path is valid and it is synced locally.")
                                             << QStringLiteral("/");
        QTest::newRow("no such file") << QStringLiteral("Docs/missing.txt") << true << QStringLiteral("Could not get file ID.") << QString();
        QTest::newRow("no identifier") << QStringLiteral("noid.txt") << true << QStringLiteral("Could not get file identifier.")
                                       << QStringLiteral("The file identifier is empty.");
    }

    void failuresAreShownAndEndTheJob()
    {
        QFETCH(QString, relPath);
        QFETCH(bool, withAccount);
        QFETCH(QString, message);
        QFETCH(QString, informativeText);
        QVERIFY(Test::registerDomain(FileProviderFixture::registry(), {editDomain, QStringLiteral("admin")}));
        auto *tree = _server->server.davTree();
        // The file exists in the tree; the route below replaces just the answer to its PROPFIND,
        // with a successful one that has no properties.
        tree->addFile(QStringLiteral("noid.txt"), "x");
        // A server that does not know the property answers without it.
        _server->server.setRoute("PROPFIND", QStringLiteral("/remote.php/dav/files/admin/noid.txt"),
            Test::HttpResponse::multiStatus("<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/remote.php/dav/files/admin/noid.txt</d:href>"
                                            "<d:propstat><d:prop/><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>"));
        // Drops whatever was logged during set-up, so the last check sees the job's own requests.
        _server->server.clearRequests();

        FileProviderEditLocallyJob job(withAccount ? AccountStatePtr(_state.data()) : AccountStatePtr(), relPath);
        QSignalSpy failed(&job, &FileProviderEditLocallyJob::error);
        QSignalSpy notAvailable(&job, &FileProviderEditLocallyJob::notAvailable);
        QSignalSpy finished(&job, &FileProviderEditLocallyJob::finished);
        job.start();
        QTRY_COMPARE(failed.size(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), message);
        // isNull() and not isEmpty(): the "no such file" row passes QString(), which is null,
        // while the other rows give an exact text.
        if (!informativeText.isNull())
            QCOMPARE(failed.at(0).at(1).toString(), informativeText);
        else
            QVERIFY(!failed.at(0).at(1).toString().isEmpty());
        QCOMPARE(notAvailable.size() + finished.size(), 0);
        QVERIFY(!Test::DialogDriver::closeMessageBoxes().isEmpty());
        // These are the rows "empty path", "no account" and "no file in the path". The job has to
        // give up on them before it asks the server anything.
        if (message == QLatin1String("Could not start editing locally.") || relPath == QLatin1String("/"))
            QVERIFY(_server->server.requests().isEmpty());
    }

private:
    // Turns the registry's asynchronous call into a blocking one and returns true when it reported
    // no error. The handler holds its own copy of done, because it may run after the lambda that
    // received it has returned.
    bool setItemPath(const QString &itemIdentifier, const QString &relativePath)
    {
        return Platform::waitForCompletion<bool>([&](const std::function<void(bool)> &done) {
            FileProviderFixture::registry()->setItemPath(editDomain, itemIdentifier, relativePath,
                [done](const Platform::FileProviderError &error) { done(!error.isError()); });
        });
    }

    FileProviderFixture _fixture;
    std::unique_ptr<Test::ServerAccount> _server;
    Test::ScriptedAccountState::Ptr _state;
    Test::FakeFileManager _fileManager;
    QString _quId;
};

VYN_TEST_CLASS(TestFileProviderEditLocallyJob)
#include "testfileprovidereditlocally.moc"
