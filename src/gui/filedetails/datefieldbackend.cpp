/*
 * Holds one date and two optional bounds as QDate values and computes the millisecond and text
 * views from them on demand. The two text formats are derived from the locale once, in the
 * constructor. The millisecond and text setters convert their input and pass it to the QDate
 * setters, which compare, store and emit.
 */
#include "datefieldbackend.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

namespace Vyn::Quick {

namespace {

// Replaces the first lone run of @p count letters @p letter (not part of a longer run).
QString widenFirstLoneRun(QString format, QChar letter, int count, const QString &replacement)
{
    // For "y" and 2 this gives "(?<!y)y{2}(?!y)": it finds the "yy" of "d/M/yy" but nothing in
    // "dd.MM.yyyy", as each "yy" there has another "y" beside it.
    const QString pattern = QStringLiteral("(?<!%1)%1{%2}(?!%1)").arg(letter).arg(count);
    const QRegularExpressionMatch match = QRegularExpression(pattern).match(format);
    if (match.hasMatch())
        format.replace(match.capturedStart(), match.capturedLength(), replacement);
    return format;
}

} // namespace

DateFieldBackend::DateFieldBackend(QObject *parent)
    : DateFieldBackend(QLocale::system(), parent)
{
}

DateFieldBackend::DateFieldBackend(const QLocale &locale, QObject *parent)
    : QObject(parent)
    , _locale(locale)
{
    // "d/M/yy" shows as "d/M/yyyy" and also reads "d/MM/yyyy".
    _dateFormat = widenFirstLoneRun(_locale.dateFormat(QLocale::ShortFormat), QLatin1Char('y'), 2, QStringLiteral("yyyy"));
    // Built on the widened format, so both formats share the four-digit year. A format that
    // already has "MM" has no lone "M", and the two are then equal.
    _leadingZeroMonthFormat = widenFirstLoneRun(_dateFormat, QLatin1Char('M'), 1, QStringLiteral("MM"));
}

qint64 DateFieldBackend::startOfUtcDayMsecs(const QDate &date)
{
    return date.isValid() ? date.startOfDay(QTimeZone::utc()).toMSecsSinceEpoch() : 0;
}

QDate DateFieldBackend::utcDateOfMsecs(qint64 msecs)
{
    // Any instant within a day gives that day: 86400000 and 86400001 both give 1970-01-02.
    return QDateTime::fromMSecsSinceEpoch(msecs, QTimeZone::utc()).date();
}

QString DateFieldBackend::dateString() const
{
    return _date.isValid() ? _date.toString(_dateFormat) : QString();
}

bool DateFieldBackend::validDate() const
{
    if (!_date.isValid())
        return false;
    // A bound at or before the epoch is none: 0 milliseconds switches it off.
    if (_minimumDate.isValid() && minimumDateMsecs() > 0 && _date < _minimumDate)
        return false;
    if (_maximumDate.isValid() && maximumDateMsecs() > 0 && _date > _maximumDate)
        return false;
    return true;
}

void DateFieldBackend::setDate(const QDate &date)
{
    if (date == _date)
        return;
    _date = date;
    // The other views derive from _date, so their signals go out with it, after the new value is
    // stored.
    Q_EMIT dateChanged();
    Q_EMIT dateMsecsChanged();
    Q_EMIT dateStringChanged();
    Q_EMIT validDateChanged();
}

void DateFieldBackend::setDateMsecs(qint64 dateMsecs)
{
    if (dateMsecs == this->dateMsecs())
        return;
    // A different instant of the same day passes the test above but gives an equal date, so
    // setDate() emits nothing.
    setDate(utcDateOfMsecs(dateMsecs));
}

void DateFieldBackend::setDateString(const QString &dateString)
{
    // Both formats have a four-digit year; a two-digit one left in a locale's format is read
    // in the 1900s, Qt's default century.
    QDate date = _locale.toDate(dateString, _dateFormat);
    if (!date.isValid())
        date = _locale.toDate(dateString, _leadingZeroMonthFormat);
    // Stored even when neither format matched: the date is then invalid, dateString() empty and
    // validDate() false.
    setDate(date);
}

void DateFieldBackend::setMinimumDate(const QDate &minimumDate)
{
    if (minimumDate == _minimumDate)
        return;
    _minimumDate = minimumDate;
    Q_EMIT minimumDateChanged();
    Q_EMIT minimumDateMsecsChanged();
    // Moving a bound can change whether the unchanged date is valid.
    Q_EMIT validDateChanged();
}

void DateFieldBackend::setMinimumDateMsecs(qint64 minimumDateMsecs)
{
    if (minimumDateMsecs == this->minimumDateMsecs())
        return;
    // 0 turns a bound that is set into 1970-01-01, whose own milliseconds are 0, so validDate()
    // ignores it.
    setMinimumDate(utcDateOfMsecs(minimumDateMsecs));
}

void DateFieldBackend::setMaximumDate(const QDate &maximumDate)
{
    if (maximumDate == _maximumDate)
        return;
    _maximumDate = maximumDate;
    Q_EMIT maximumDateChanged();
    Q_EMIT maximumDateMsecsChanged();
    Q_EMIT validDateChanged();
}

void DateFieldBackend::setMaximumDateMsecs(qint64 maximumDateMsecs)
{
    if (maximumDateMsecs == this->maximumDateMsecs())
        return;
    setMaximumDate(utcDateOfMsecs(maximumDateMsecs));
}

} // namespace Vyn::Quick
