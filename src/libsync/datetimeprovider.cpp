/*
 * Answers both virtual calls from the system clock, in the local time zone.
 */
#include "datetimeprovider.h"

namespace Vyn {

DateTimeProvider::~DateTimeProvider() = default;

QDateTime DateTimeProvider::currentDateTime() const
{
    return QDateTime::currentDateTime();
}

QDate DateTimeProvider::currentDate() const
{
    return QDate::currentDate();
}

} // namespace Vyn
