/*
 * Each data row points a test account at a local TLS server that does or does not offer HTTP/2,
 * lets a connection check run to its end, and then reads three things: the account's HTTP/2 flag,
 * the server's count of HTTP/2 connections, and the number of parallel jobs in the folder's sync
 * options. The folder manager is reset once, after the last row.
 */
#include "connectionvalidator.h"
#include "folderfixture.h"
#include "testregistry.h"

#include "libsync/syncoptions.h"

#include <QPointer>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;

/**
 * What a folder makes of a server that speaks HTTP/2: the connection check learns it from its
 * answers, and the folder's runs then keep more transfers going at once.
 */
class TestFolderHttp2 : public QObject
{
    Q_OBJECT

    /// Runs a full connection check of the fixture's account and waits for its report.
    static ConnectionValidator::Status check(FolderFixture &f)
    {
        auto status = ConnectionValidator::Undefined;
        auto *validator = new ConnectionValidator(AccountStatePtr(f.state));
        QPointer<ConnectionValidator> guard(validator);
        connect(validator, &ConnectionValidator::connectionResult, validator,
                [&status](ConnectionValidator::Status result, const QStringList &) { status = result; });
        // The check starts only after the lambda is connected, so that its report cannot be
        // missed.
        validator->checkServerAndAuth();
        if (!QTest::qWaitFor([&status] { return status != ConnectionValidator::Undefined; }, 15000))
            qWarning("The connection check did not report");
        // It deletes itself once it has reported.
        if (!QTest::qWaitFor([&guard] { return guard.isNull(); }, 5000))
            qWarning("The connection check did not end");
        return status;
    }

private Q_SLOTS:
    void cleanupTestCase() { FolderMan::resetInstance(); }

    void connectionCheckLearnsHttp2_data()
    {
        QTest::addColumn<bool>("serverOffers");
        QTest::addColumn<bool>("knownBefore");
        QTest::addColumn<int>("serverLimit");
        QTest::addColumn<bool>("http2");
        QTest::addColumn<int>("parallelJobs");

        // The last column is the expected number of parallel jobs: 20 with HTTP/2, 6 without.
        QTest::newRow("HTTP/2") << true << false << 0 << true << 20;
        QTest::newRow("HTTP/1.1 only") << false << false << 0 << false << 6;
        // The account starts out marked as HTTP/2 here, so the check has to clear the flag, not
        // just leave it unset.
        QTest::newRow("no longer offered") << false << true << 0 << false << 6;
        QTest::newRow("the server's limit wins") << true << false << 4 << true << 4;
    }

    void connectionCheckLearnsHttp2()
    {
        QFETCH(bool, serverOffers);
        QFETCH(bool, knownBefore);
        QFETCH(int, serverLimit);
        QFETCH(bool, http2);
        QFETCH(int, parallelJobs);

        FolderFixture f;
        QVERIFY(f.folder);
        f.server.setHttp2Enabled(serverOffers);
        QVERIFY(f.server.listenTls());
        f.account()->setUrl(f.server.baseUrl());
        f.account()->setApprovedCerts({f.server.certificate()});
        f.account()->setHttp2Supported(knownBefore);
        // A limit of 0 leaves the capability unset; with 4, the folder goes down from 20 jobs to
        // 4.
        if (serverLimit > 0)
            f.server.setCapability(QStringLiteral("dav.maxConcurrentChunkUploads"), serverLimit);

        QCOMPARE(check(f), ConnectionValidator::Connected);
        QCOMPARE(f.account()->isHttp2Supported(), http2);
        QCOMPARE(f.server.http2ConnectionCount() > 0, serverOffers);
        QCOMPARE(f.folder->initializeSyncOptions().parallelNetworkJobs(), parallelJobs);
    }
};

VYN_TEST_CLASS(TestFolderHttp2)
#include "testfolderhttp2.moc"
