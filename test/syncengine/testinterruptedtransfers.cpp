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

    void uploadCutOffEveryTimeFailsAndGoesUpLater()
    {
        f->writeLocal(QStringLiteral("first.bin"), countingBody(64 * 1024));
        QVERIFY(f->sync());

        const QString path = QStringLiteral("doc.bin");
        const QByteArray content = countingBody(256 * 1024);
        f->writeLocal(path, content);
        f->server.addFault(ServerFault::dropRequest().on("PUT", f->server.davPrefix() + path));
        QVERIFY(!f->sync());
        const SyncFileItemPtr failed = f->completedItem(path);
        QVERIFY(failed && failed->hasErrorStatus());
        // In words the user understands; what the transfer layer said is in the log.
        QCOMPARE(failed->_errorString, QStringLiteral("The connection closed before the upload was complete."));
        QVERIFY(!f->remote().contains(path));

        f->server.clearFaults();
        QVERIFY(f->journal->wipeErrorBlacklist() >= 0);
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(path), content);
    }
};

VYN_TEST_CLASS(TestInterruptedTransfers)

#include "testinterruptedtransfers.moc"
