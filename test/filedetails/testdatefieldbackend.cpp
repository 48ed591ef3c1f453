/*
 * Checks that one date stays consistent across its three forms in DateFieldBackend: a QDate, a
 * text in the locale's format, and the milliseconds of its UTC midnight. Each test builds its own
 * backend, so no state passes between them. A value goes in through one setter and is read back
 * through the other forms. Tests that count signals connect after the starting date is set,
 * because setting it could be recorded too.
 */
#include "testregistry.h"

#include "filedetails/datefieldbackend.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

using namespace Vyn;
using Vyn::Quick::DateFieldBackend;

/// The date field's backend: formats, text, milliseconds of UTC days and bounds.
class TestDateFieldBackend : public QObject
{
    Q_OBJECT

    static qint64 utcMidnight(int year, int month, int day) { return QDate(year, month, day).startOfDay(QTimeZone::utc()).toMSecsSinceEpoch(); }

private Q_SLOTS:
    // QtTest runs formats() once for each row here, pairing the two by the _data suffix.
    // leadingZeroMonth is the text typed back in, which may differ from the text shown.
    void formats_data()
    {
        QTest::addColumn<QString>("localeName");
        QTest::addColumn<QString>("dateFormat");
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("leadingZeroMonth");
        // M/d/yy: a four-digit year, and a month typed with a leading zero reads too.
        QTest::newRow("en_US M/d/yy") << "en_US" << "M/d/yyyy" << QDate(2026, 1, 5) << "1/5/2026" << "01/5/2026";
        // Already a four-digit year and a two-digit month: nothing to widen.
        QTest::newRow("de_DE dd.MM.yy") << "de_DE" << "dd.MM.yyyy" << QDate(2026, 1, 5) << "05.01.2026" << "05.01.2026";
        QTest::newRow("ISO yyyy-MM-dd") << "sv_SE" << "yyyy-MM-dd" << QDate(2026, 1, 5) << "2026-01-05" << "2026-01-05";
    }
    void formats()
    {
        QFETCH(QString, localeName);
        QFETCH(QString, dateFormat);
        QFETCH(QDate, date);
        QFETCH(QString, shown);
        QFETCH(QString, leadingZeroMonth);

        // Braces keep this a variable; with parentheses the line would declare a function taking a
        // QLocale named localeName.
        DateFieldBackend backend{QLocale(localeName)};
        QCOMPARE(backend.dateFormat(), dateFormat);
        backend.setDate(date);
        QCOMPARE(backend.dateString(), shown);

        // Emptied first, so that the date checked below can only have come from parsing the typed
        // text.
        backend.setDate({});
        QCOMPARE(backend.dateString(), QString());
        backend.setDateString(leadingZeroMonth);
        QCOMPARE(backend.date(), date);
        QVERIFY(backend.validDate());
    }

    void startsAsToday()
    {
        const DateFieldBackend backend;
        QCOMPARE(backend.date(), QDate::currentDate());
        QVERIFY(backend.validDate());
    }

    void textThatDoesNotParseInvalidatesTheDate()
    {
        DateFieldBackend backend{QLocale(QStringLiteral("en_US"))};
        backend.setDate(QDate(2026, 3, 1));
        QSignalSpy valid(&backend, &DateFieldBackend::validDateChanged);

        // The x makes the text unreadable as a date, and the earlier 1 March is dropped rather
        // than kept. The milliseconds then read 0, which is also the number for 1 January 1970, so
        // callers need validDate() as well.
        backend.setDateString(QStringLiteral("3/1/20x6"));
        QVERIFY(!backend.date().isValid());
        QVERIFY(!backend.validDate());
        QCOMPARE(backend.dateString(), QString());
        QCOMPARE(backend.dateMsecs(), 0);
        QCOMPARE(valid.count(), 1);

        backend.setDateString(QStringLiteral("3/2/2026"));
        QCOMPARE(backend.date(), QDate(2026, 3, 2));
        QVERIFY(backend.validDate());
    }

    void settersEmitOnlyOnChange()
    {
        DateFieldBackend backend{QLocale(QStringLiteral("en_US"))};
        backend.setDate(QDate(2026, 3, 1));
        QStringList emitted;
        connect(&backend, &DateFieldBackend::dateChanged, this, [&emitted] { emitted << QStringLiteral("date"); });
        connect(&backend, &DateFieldBackend::dateMsecsChanged, this, [&emitted] { emitted << QStringLiteral("msecs"); });
        connect(&backend, &DateFieldBackend::dateStringChanged, this, [&emitted] { emitted << QStringLiteral("text"); });
        connect(&backend, &DateFieldBackend::validDateChanged, this, [&emitted] { emitted << QStringLiteral("valid"); });

        // The same value, the same day at another hour, the same text: nothing.
        backend.setDateMsecs(utcMidnight(2026, 3, 1));
        // 23 hours are 82,800,000 ms, still within 1 March in UTC, so the day is unchanged.
        backend.setDateMsecs(utcMidnight(2026, 3, 1) + 23 * 3600 * 1000);
        backend.setDateString(QStringLiteral("3/1/2026"));
        backend.setDate(QDate(2026, 3, 1));
        QCOMPARE(emitted, QStringList());

        // The setter keeps just the day: dateMsecs() reads back midnight without the extra
        // millisecond.
        backend.setDateMsecs(utcMidnight(2026, 3, 2) + 1);
        QCOMPARE(backend.date(), QDate(2026, 3, 2));
        QCOMPARE(backend.dateMsecs(), utcMidnight(2026, 3, 2));
        // The comparison covers the order as well as the names. "valid" is announced although both
        // days are valid, so the signal accompanies a new date even when the answer stays the
        // same.
        QCOMPARE(emitted, QStringList({"date", "msecs", "text", "valid"}));
    }

    void bounds_data()
    {
        QTest::addColumn<qint64>("minimum");
        QTest::addColumn<qint64>("maximum");
        QTest::addColumn<QDate>("date");
        QTest::addColumn<bool>("valid");
        const qint64 march10 = utcMidnight(2026, 3, 10);
        const qint64 march20 = utcMidnight(2026, 3, 20);
        // The qint64 casts matter: QtTest checks the streamed type against the column's, and a
        // plain 0 would be an int.
        QTest::newRow("no bounds") << qint64(0) << qint64(0) << QDate(2100, 1, 1) << true;
        QTest::newRow("minimum is inclusive") << march10 << march20 << QDate(2026, 3, 10) << true;
        QTest::newRow("maximum is inclusive") << march10 << march20 << QDate(2026, 3, 20) << true;
        QTest::newRow("before the minimum") << march10 << march20 << QDate(2026, 3, 9) << false;
        QTest::newRow("after the maximum") << march10 << march20 << QDate(2026, 3, 21) << false;
        // Read as a real bound, 0 would be 1 January 1970 and would rule out the year 2126.
        QTest::newRow("maximum 0 is none") << march10 << qint64(0) << QDate(2126, 3, 21) << true;
        QTest::newRow("minimum 0 is none") << qint64(0) << march20 << QDate(1971, 1, 1) << true;
        QTest::newRow("bound before the epoch is none") << utcMidnight(1960, 1, 1) << qint64(0) << QDate(1965, 1, 1) << true;
    }
    void bounds()
    {
        QFETCH(qint64, minimum);
        QFETCH(qint64, maximum);
        QFETCH(QDate, date);
        QFETCH(bool, valid);

        DateFieldBackend backend;
        backend.setMinimumDateMsecs(minimum);
        backend.setMaximumDateMsecs(maximum);
        backend.setDate(date);
        QCOMPARE(backend.validDate(), valid);
    }

    void boundChangesAreAnnounced()
    {
        DateFieldBackend backend;
        // No bound is set yet, so this date is valid until the maximum arrives; that is the single
        // change the valid spy counts.
        backend.setDate(QDate::currentDate().addDays(2));
        QSignalSpy maximumDate(&backend, &DateFieldBackend::maximumDateChanged);
        QSignalSpy maximumMsecs(&backend, &DateFieldBackend::maximumDateMsecsChanged);
        QSignalSpy valid(&backend, &DateFieldBackend::validDateChanged);

        // A maximum of tomorrow's midnight makes the day after tomorrow invalid.
        const qint64 tomorrow = QDate::currentDate().addDays(1).startOfDay(QTimeZone::utc()).toMSecsSinceEpoch();
        backend.setMaximumDateMsecs(tomorrow);
        QVERIFY(!backend.validDate());
        QCOMPARE(backend.maximumDate(), QDate::currentDate().addDays(1));
        QCOMPARE(backend.maximumDateMsecs(), tomorrow);
        QCOMPARE(maximumDate.count(), 1);
        QCOMPARE(maximumMsecs.count(), 1);
        QCOMPARE(valid.count(), 1);

        // One hour later is still the same UTC day, so the bound has not changed and no second
        // signal comes.
        backend.setMaximumDateMsecs(tomorrow + 3600 * 1000);
        QCOMPARE(maximumDate.count(), 1);

        QSignalSpy minimumDate(&backend, &DateFieldBackend::minimumDateChanged);
        backend.setMinimumDate(QDate(2020, 1, 1));
        backend.setMinimumDate(QDate(2020, 1, 1));
        QCOMPARE(minimumDate.count(), 1);
        QCOMPARE(backend.minimumDateMsecs(), utcMidnight(2020, 1, 1));
    }
};

// The Q_OBJECT class is defined in this .cpp, so moc's output has to be included below for it to
// link.
VYN_TEST_CLASS(TestDateFieldBackend)
#include "testdatefieldbackend.moc"
