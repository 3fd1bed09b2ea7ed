/*
 * Turns calendar parts into a day count since 30 December 1899, with the time of day as the
 * fraction, and turns such a count back into parts. TryEncodeDateTime checks every field, counts
 * days from year one and subtracts the epoch's count; DecodeDateTime adds that count back and
 * walks years, then months, forward from year one.
 */
#include "platform/DateTime.h"

#include <cmath>

namespace vistafold::platform {
namespace {

bool IsLeapYear(int y)
{
    // 2000 is a leap year, 1900 is not.
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Callers keep m within 1 to 12.
    return (m == 2 && IsLeapYear(y)) ? 29 : kDays[m - 1];
}

// Days since 1 January of year 1 (proleptic Gregorian).
long DaysSinceYearOne(int y, int m, int d)
{
    const long years = y - 1;
    // Leap days of the earlier years: for 2000, 1999 years give 499 - 19 + 4 = 484.
    long days = years * 365 + years / 4 - years / 100 + years / 400;
    for (int month = 1; month < m; ++month)
        days += DaysInMonth(y, month);
    return days + d - 1;
}

// Days from 1 January of year 1 to the epoch, 30 December 1899.
const long kDaysFrom0001To1899_12_30 = DaysSinceYearOne(1899, 12, 30);

} // namespace

std::optional<DateTime> TryEncodeDateTime(const DateTimeParts& p)
{
    if (p.year < 1 || p.year > 9999 || p.month < 1 || p.month > 12 || p.day < 1 || p.day > DaysInMonth(p.year, p.month))
        return std::nullopt;
    if (p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 || p.second < 0 || p.second > 59 ||
        p.millisecond < 0 || p.millisecond > 999)
        return std::nullopt;
    const double date = static_cast<double>(DaysSinceYearOne(p.year, p.month, p.day) - kDaysFrom0001To1899_12_30);
    // Noon on 1 January 1900 gives date 2 and time 0.5, so 2.5.
    const double time = (((p.hour * 60.0 + p.minute) * 60.0 + p.second) * 1000.0 + p.millisecond) / 86400000.0;
    // Before the epoch the fraction still counts forward from midnight.
    return date >= 0 ? date + time : date - time;
}

DateTimeParts DecodeDateTime(DateTime value)
{
    DateTimeParts parts;
    const double whole = std::trunc(value);
    long days = static_cast<long>(whole) + kDaysFrom0001To1899_12_30;
    // The time is the fraction's size in milliseconds, so -1.25 decodes as 06:00 on 29 December
    // 1899.
    auto ms = static_cast<long>(std::llround(std::fabs(value - whole) * 86400000.0));
    if (ms >= 86400000) {
        ms -= 86400000;
        // A fraction that rounds to a whole day moves one day away from the epoch.
        days += value >= 0 ? 1 : -1;
    }
    int y = 1;
    while (true) {
        const int len = IsLeapYear(y) ? 366 : 365;
        // Jump whole 400-year cycles first.
        if (days >= 146097) {
            // 146097 days make exactly 400 Gregorian years, so the leap pattern starts again.
            days -= 146097;
            y += 400;
            continue;
        }
        if (days < len)
            break;
        days -= len;
        ++y;
    }
    int m = 1;
    while (days >= DaysInMonth(y, m)) {
        days -= DaysInMonth(y, m);
        ++m;
    }
    parts.year = y;
    parts.month = m;
    parts.day = static_cast<int>(days) + 1;
    parts.hour = static_cast<int>(ms / 3600000);
    parts.minute = static_cast<int>(ms / 60000 % 60);
    parts.second = static_cast<int>(ms / 1000 % 60);
    parts.millisecond = static_cast<int>(ms % 1000);
    return parts;
}

} // namespace vistafold::platform
