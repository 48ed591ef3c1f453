/*
 * Checks the words that a SyncFileStatus turns into for the socket API, and that the status
 * survives a trip through QVariant.
 */
#include "csync/syncfilestatus.h"
#include "testregistry.h"

#include <QTest>

using namespace Vyn;

class TestSyncFileStatus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void socketApiWords_data()
    {
        // The tag is given as its number and cast back in the test, so the rows also pin the
        // numeric values of the enum.
        QTest::addColumn<int>("tag");
        QTest::addColumn<bool>("shared");
        QTest::addColumn<QString>("word");
        QTest::newRow("none") << 0 << false << "NOP";
        // The shared flag adds "+SWM" only to some words: SYNC and OK carry it, while NOP and
        // IGNORE stay bare even when shared is set.
        QTest::newRow("none shared") << 0 << true << "NOP";
        QTest::newRow("sync") << 1 << false << "SYNC";
        QTest::newRow("sync shared") << 1 << true << "SYNC+SWM";
        QTest::newRow("warning") << 2 << true << "IGNORE";
        QTest::newRow("up to date") << 3 << false << "OK";
        QTest::newRow("up to date shared") << 3 << true << "OK+SWM";
        QTest::newRow("error") << 4 << false << "ERROR";
        QTest::newRow("excluded") << 5 << true << "IGNORE";
    }
    void socketApiWords()
    {
        QFETCH(int, tag);
        QFETCH(bool, shared);
        QFETCH(QString, word);
        SyncFileStatus status(static_cast<SyncFileStatus::SyncFileStatusTag>(tag));
        status.setShared(shared);
        QCOMPARE(status.toSocketAPIString(), word);
    }

    void travelsAsVariant()
    {
        SyncFileStatus status(SyncFileStatus::StatusUpToDate);
        status.setShared(true);
        const QVariant variant = QVariant::fromValue(status);
        QCOMPARE(variant.value<SyncFileStatus>(), status);
        // A default-constructed status starts out as StatusNone.
        QCOMPARE(SyncFileStatus().tag(), SyncFileStatus::StatusNone);
    }
};

VYN_TEST_CLASS(TestSyncFileStatus)
#include "testsyncfilestatus.moc"
