/*
 * Reads a file's last write time and converts it from universal time into local time for the
 * current time zone; if any of the three calls fails, the zero date comes back.
 */
#include "tools/emulator/HostFiles.h"

#include <windows.h>

namespace vistafold::emulator {

platform::DateTimeParts ModifiedLocalTime(const std::filesystem::path& path)
{
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    SYSTEMTIME universal{}, local{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes) ||
        !::FileTimeToSystemTime(&attributes.ftLastWriteTime, &universal) ||
        !::SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local))
        return {0, 0, 0, 0, 0, 0, 0};
    return {local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond, 0};
}

} // namespace vistafold::emulator
