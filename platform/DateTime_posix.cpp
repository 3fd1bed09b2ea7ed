/*
 * Reads the local clock on POSIX systems through gettimeofday and localtime_r, as an encoded value
 * or as HH:MM:SS text.
 */
#include "platform/DateTime.h"

#include <cstdio>
#include <ctime>
#include <sys/time.h>

namespace vistafold::platform {

DateTime NowLocal()
{
    timeval now{};
    gettimeofday(&now, nullptr);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    // A leap second (tm_sec 60) is held at 59 so that encoding accepts it; microseconds become
    // milliseconds.
    DateTimeParts parts{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                        local.tm_sec > 59 ? 59 : local.tm_sec, static_cast<int>(now.tv_usec / 1000)};
    return TryEncodeDateTime(parts).value_or(0.0);
}

std::string LongTimeNow()
{
    const std::time_t now = std::time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

} // namespace vistafold::platform
