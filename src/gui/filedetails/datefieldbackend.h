#pragma once

#include <QDate>
#include <QLocale>
#include <QObject>
#include <QString>

namespace Vyn::Quick {

/**
 * The backend of the sharing page's date field: one calendar date seen as a date, as the
 * milliseconds of its 00:00 UTC and as text in the user's short date format (always with a
 * four-digit year), and whether it lies within an inclusive minimum and maximum.
 *
 * Millisecond values name the day of their UTC instant. A bound that is invalid or lies on or
 * before 1970-01-01 (0 milliseconds) is no bound. Setters emit only when something changed.
 */
class DateFieldBackend : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QDate date READ date WRITE setDate NOTIFY dateChanged)
    Q_PROPERTY(qint64 dateMsecs READ dateMsecs WRITE setDateMsecs NOTIFY dateMsecsChanged)
    Q_PROPERTY(QString dateString READ dateString WRITE setDateString NOTIFY dateStringChanged)
    Q_PROPERTY(QDate minimumDate READ minimumDate WRITE setMinimumDate NOTIFY minimumDateChanged)
    Q_PROPERTY(qint64 minimumDateMsecs READ minimumDateMsecs WRITE setMinimumDateMsecs NOTIFY minimumDateMsecsChanged)
    Q_PROPERTY(QDate maximumDate READ maximumDate WRITE setMaximumDate NOTIFY maximumDateChanged)
    Q_PROPERTY(qint64 maximumDateMsecs READ maximumDateMsecs WRITE setMaximumDateMsecs NOTIFY maximumDateMsecsChanged)
    Q_PROPERTY(bool validDate READ validDate NOTIFY validDateChanged)

public:
    /// Shows and reads dates in the system locale's short format; the date starts as today.
    explicit DateFieldBackend(QObject *parent = nullptr);
    /// The same with the short format of @p locale.
    explicit DateFieldBackend(const QLocale &locale, QObject *parent = nullptr);

    [[nodiscard]] QDate date() const { return _date; }
    [[nodiscard]] qint64 dateMsecs() const { return startOfUtcDayMsecs(_date); }
    /// The date in the date format; empty for an invalid date.
    [[nodiscard]] QString dateString() const;
    [[nodiscard]] QDate minimumDate() const { return _minimumDate; }
    [[nodiscard]] qint64 minimumDateMsecs() const { return startOfUtcDayMsecs(_minimumDate); }
    [[nodiscard]] QDate maximumDate() const { return _maximumDate; }
    [[nodiscard]] qint64 maximumDateMsecs() const { return startOfUtcDayMsecs(_maximumDate); }
    /// The date is valid and within the bounds that are set.
    [[nodiscard]] bool validDate() const;

    /// The format dates are shown in: the locale's short format with a four-digit year.
    [[nodiscard]] QString dateFormat() const { return _dateFormat; }

    /// Milliseconds since the epoch of 00:00 UTC of @p date; 0 for an invalid date.
    [[nodiscard]] static qint64 startOfUtcDayMsecs(const QDate &date);
    /// The calendar day of the UTC instant @p msecs.
    [[nodiscard]] static QDate utcDateOfMsecs(qint64 msecs);

public Q_SLOTS:
    void setDate(const QDate &date);
    void setDateMsecs(qint64 dateMsecs);
    /// Reads the text in the date format, then with a two-digit month; a text that does not
    /// parse makes the date invalid.
    void setDateString(const QString &dateString);
    void setMinimumDate(const QDate &minimumDate);
    void setMinimumDateMsecs(qint64 minimumDateMsecs);
    void setMaximumDate(const QDate &maximumDate);
    void setMaximumDateMsecs(qint64 maximumDateMsecs);

Q_SIGNALS:
    void dateChanged();
    void dateMsecsChanged();
    void dateStringChanged();
    void minimumDateChanged();
    void minimumDateMsecsChanged();
    void maximumDateChanged();
    void maximumDateMsecsChanged();
    void validDateChanged();

private:
    QLocale _locale;
    QDate _date = QDate::currentDate();
    QDate _minimumDate;
    QDate _maximumDate;
    QString _dateFormat;
    QString _leadingZeroMonthFormat;
};

} // namespace Vyn::Quick
