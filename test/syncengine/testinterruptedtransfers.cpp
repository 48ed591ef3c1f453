#include "serverfault.h"
#include "syncfixture.h"
#include "testregistry.h"

using namespace Vyn;
using namespace Vyn::Test;

namespace {

/// A body no two offsets of which look alike, so that bytes sent twice or out of place show.
QByteArray countingBody(int size)
{
    QByteArray body;
    body.reserve(size);
    for (int i = 0; body.size() < size; ++i)
        body += QByteArray::number(i) + ' ';
    body.truncate(size);
    return body;
}

} // namespace

/**
 * Transfers the server cuts off: a request on a kept-alive connection that the server closed
 * meanwhile is sent again on a new one, body and all, as long as the body can be read again.
 */
class TestInterruptedTransfers : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncFixture> f;

private Q_SLOTS:
    void init() { f = std::make_unique<SyncFixture>(); }
    void cleanup() { f.reset(); }

    void uploadOnAConnectionTheServerClosedIsSentAgain()
    {
        // The first upload leaves a connection open, which the next upload takes.
        f->writeLocal(QStringLiteral("first.bin"), countingBody(64 * 1024));
        QVERIFY(f->sync());

        const QString path = QStringLiteral("doc.bin");
        const QByteArray content = countingBody(256 * 1024);
        f->writeLocal(path, content);
        f->server.addFault(ServerFault::dropRequest().on("PUT", f->server.davPrefix() + path).times(1));
        QVERIFY2(f->sync(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        QCOMPARE(f->remote().content(path), content);
        QVERIFY(f->completedItem(path) && !f->completedItem(path)->hasErrorStatus());
    }

    void uploadCutOffEveryTimeFailsAndGoesUpLater_data()
    {
        QTest::addColumn<bool>("qtLayer");
        QTest::addColumn<int>("size");
        QTest::addColumn<qint64>("bytesTaken");
        QTest::newRow("libcurl") << false << 256 * 1024 << qint64(-1);
        QTest::newRow("Qt's layer") << true << 256 * 1024 << qint64(-1);
        // Cut off early in a long body: Qt's layer may find the socket broken while it writes.
        QTest::newRow("Qt's layer, early in a big file") << true << 4 * 1024 * 1024 << qint64(1000);
    }
    void uploadCutOffEveryTimeFailsAndGoesUpLater()
    {
        QFETCH(bool, qtLayer);
        QFETCH(int, size);
        QFETCH(qint64, bytesTaken);
        const auto layer = transfersThroughQt(qtLayer);
        f->writeLocal(QStringLiteral("first.bin"), countingBody(64 * 1024));
        QVERIFY(f->sync());

        // Several at once: how a layer words a broken connection may depend on the moment it
        // notices, and each must read the same.
        QStringList paths;
        const QByteArray content = countingBody(size);
        for (int i = 0; i < 6; ++i) {
            paths.append(QStringLiteral("doc%1.bin").arg(i));
            f->writeLocal(paths.last(), content);
        }
        f->server.addFault(ServerFault::dropRequest(bytesTaken).onPrefix("PUT", f->server.davPrefix() + QStringLiteral("doc")));
        QVERIFY(!f->sync());
        for (const QString &path : std::as_const(paths)) {
            const SyncFileItemPtr failed = f->completedItem(path);
            QVERIFY(failed && failed->hasErrorStatus());
            // In words the user understands; what the transfer layer said is in the log.
            QCOMPARE(failed->_errorString, QStringLiteral("The connection closed before the upload was complete."));
            QVERIFY(!f->remote().contains(path));
        }

        f->server.clearFaults();
        QVERIFY(f->journal->wipeErrorBlacklist() >= 0);
        QVERIFY(f->sync());
        for (const QString &path : std::as_const(paths))
            QCOMPARE(f->remote().content(path), content);
    }
};

VYN_TEST_CLASS(TestInterruptedTransfers)

#include "testinterruptedtransfers.moc"
