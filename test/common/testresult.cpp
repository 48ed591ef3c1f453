/*
 * Checks that Result holds either a value or an error, including equal types for both, no value at
 * all, and a value that can only be moved.
 */
#include "common/result.h"
#include "testregistry.h"

#include <QTest>

using Vyn::Result;

class TestResult : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void valueAndError()
    {
        const Result<int> ok(42);
        QVERIFY(ok.isValid());
        QVERIFY(bool(ok));
        QCOMPARE(*ok, 42);

        // A text cannot become an int, so this form selects the error.
        const Result<int> failed(QStringLiteral("no such file"));
        QVERIFY(!failed.isValid());
        QCOMPARE(failed.error(), QStringLiteral("no such file"));
    }

    void sameValueAndErrorTypes()
    {
        // With QString on both sides only the explicit error form says which one is meant.
        const Result<QString> value(QStringLiteral("text"));
        QVERIFY(value.isValid());
        QCOMPARE(value.get(), QStringLiteral("text"));

        const auto error = Result<QString>::fromError(QStringLiteral("broken"));
        QVERIFY(!error.isValid());
        QCOMPARE(error.error(), QStringLiteral("broken"));
    }

    void voidResult()
    {
        // With no value to pass, default construction stands for success.
        const Result<void> ok;
        QVERIFY(ok.isValid());
        const auto failed = Result<void>::fromError(QStringLiteral("denied"));
        QVERIFY(!failed);
        QCOMPARE(failed.error(), QStringLiteral("denied"));
    }

    void moveOnlyValue()
    {
        Result<std::unique_ptr<int>> r(std::make_unique<int>(7));
        QVERIFY(r.isValid());
        // A unique_ptr cannot be copied, so the value has to be taken from an rvalue Result;
        // afterwards "taken" owns the int.
        const auto taken = std::move(r).get();
        QCOMPARE(*taken, 7);
    }
};

VYN_TEST_CLASS(TestResult)
#include "testresult.moc"
