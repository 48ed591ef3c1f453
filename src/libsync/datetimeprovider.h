#pragma once

#include <QDate>
#include <QDateTime>

namespace Vyn {

/// The clock; tests hand in one of their own.
class DateTimeProvider
{
public:
    virtual ~DateTimeProvider();
    virtual QDateTime currentDateTime() const;
    virtual QDate currentDate() const;
};

} // namespace Vyn
