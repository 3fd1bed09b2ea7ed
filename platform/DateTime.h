#pragma once
#include <optional>
#include <string>

namespace vistafold::platform {

// A date and time as days since 30 December 1899, the time of day as the fraction.
using DateTime = double;

struct DateTimeParts {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// The value of a date and time, or nothing when that date or time does not exist
// (years 1 to 9999; hours 0 to 23, minutes and seconds 0 to 59, milliseconds 0 to 999).
std::optional<DateTime> TryEncodeDateTime(const DateTimeParts& parts);
DateTimeParts DecodeDateTime(DateTime value);

// The computer's local date and time now.
DateTime NowLocal();
// "HH:MM:SS" of the local time now, the form of frame log lines.
std::string LongTimeNow();

} // namespace vistafold::platform
