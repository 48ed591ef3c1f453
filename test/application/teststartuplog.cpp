/*
 * Checks that log lines written during a hold are kept back and then either passed on in order or
 * dropped. Each test runs with capture installed as Qt's message handler, so whatever gets past
 * the hold lands in one shared list, which the tests read through texts(). The hold must start
 * after init() has installed that handler, as this is where released lines go.
 */
#include "startuplog.h"
#include "testregistry.h"

#include <QLoggingCategory>
#include <QTest>

namespace {

Q_LOGGING_CATEGORY(lcTestStartupLog, "holvane.test.startuplog", QtInfoMsg)

struct Captured
{
    QtMsgType type;
    QByteArray category;
    QString text;
};

// Both handlers append here; init() empties it, so a test sees no lines of an earlier one.
QList<Captured> captured;

void capture(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // The category is copied, since the context's pointer need not outlive the call.
    captured.append({type, QByteArray(context.category), text});
}

QtMessageHandler frontNext = nullptr;

void front(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // Records a marker in place of the text, so the list shows when this handler ran.
    captured.append({type, QByteArray(context.category), QStringLiteral("front")});
    frontNext(type, context, text);
}

QStringList texts()
{
    QStringList result;
    for (const Captured &message : captured)
        result << message.text;
    return result;
}

} // namespace

// The hold on start-up log lines, as the program's command-line handling uses it.
class TestStartupLog : public QObject
{
    Q_OBJECT

    QtMessageHandler m_previous = nullptr;

private Q_SLOTS:
    void init()
    {
        captured.clear();
        m_previous = qInstallMessageHandler(capture);
    }

    void cleanup()
    {
        // Ends a hold that a failed check left behind, before the handler beneath it is taken out.
        Vyn::StartupLog::discard();
        qInstallMessageHandler(m_previous);
    }

    void releasePassesHeldLinesOnInOrder()
    {
        Vyn::StartupLog::hold();
        qCInfo(lcTestStartupLog) << "first";
        qCWarning(lcTestStartupLog) << "second";
        QVERIFY(captured.isEmpty());

        Vyn::StartupLog::release();
        QCOMPARE(texts(), (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
        QCOMPARE(captured.at(0).type, QtInfoMsg);
        QCOMPARE(captured.at(1).type, QtWarningMsg);
        QCOMPARE(captured.at(1).category, QByteArray("holvane.test.startuplog"));

        // Later lines go straight through, and the hold has left the handler chain.
        qCInfo(lcTestStartupLog) << "third";
        QCOMPARE(texts().last(), QStringLiteral("third"));
        // qInstallMessageHandler returns the handler it replaces, so getting capture back shows
        // that nothing is left on top of it.
        QVERIFY(qInstallMessageHandler(capture) == &capture);
    }

    void discardDropsHeldLines()
    {
        Vyn::StartupLog::hold();
        qCInfo(lcTestStartupLog) << "dropped";
        Vyn::StartupLog::discard();
        QVERIFY(captured.isEmpty());
        qCInfo(lcTestStartupLog) << "after";
        QCOMPARE(texts(), QStringList{QStringLiteral("after")});
    }

    void withoutHoldNothingChanges()
    {
        Vyn::StartupLog::release();
        Vyn::StartupLog::discard();
        qCInfo(lcTestStartupLog) << "plain";
        QCOMPARE(texts(), QStringList{QStringLiteral("plain")});
        QVERIFY(qInstallMessageHandler(capture) == &capture);
    }

    /// A handler put in front of the hold meanwhile stays in front; the hold passes lines on behind it.
    void handlerInstalledDuringHoldStaysInFront()
    {
        Vyn::StartupLog::hold();
        frontNext = qInstallMessageHandler(front);
        qCInfo(lcTestStartupLog) << "held";
        Vyn::StartupLog::release();
        qCInfo(lcTestStartupLog) << "through";
        // The first line met front at once but came out only at release; the second ran through
        // both handlers without a stop.
        QCOMPARE(texts(), (QStringList{QStringLiteral("front"), QStringLiteral("held"), QStringLiteral("front"),
                                       QStringLiteral("through")}));
        QVERIFY(qInstallMessageHandler(frontNext) == &front);
    }
};

VYN_TEST_CLASS(TestStartupLog)
#include "teststartuplog.moc"
