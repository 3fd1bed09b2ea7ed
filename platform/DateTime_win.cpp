/*
 * Reads the local clock on Windows through GetLocalTime, as an encoded value or as HH:MM:SS text.
 */
#include "platform/DateTime.h"

#include <windows.h>

#include <cstdio>

namespace vistafold::platform {

DateTime NowLocal()
{
    SYSTEMTIME local{};
    ::GetLocalTime(&local);
    const DateTimeParts parts{local.wYear, local.wMonth,  local.wDay,         local.wHour,
                              local.wMinute, local.wSecond, local.wMilliseconds};
    // When encoding fails, 0.0, the epoch itself, is returned.
    return TryEncodeDateTime(parts).value_or(0.0);
}

std::string LongTimeNow()
{
    SYSTEMTIME local{};
    ::GetLocalTime(&local);
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", local.wHour, local.wMinute, local.wSecond);
    return text;
}

} // namespace vistafold::platform
