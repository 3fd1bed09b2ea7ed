/*
 * Reads a file's last change time with stat and breaks it into local time with localtime_r; a path
 * stat cannot read gives the zero date.
 */
#include "tools/emulator/HostFiles.h"

#include <ctime>
#include <sys/stat.h>

namespace vistafold::emulator {

platform::DateTimeParts ModifiedLocalTime(const std::filesystem::path& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return {0, 0, 0, 0, 0, 0, 0};
    tm local{};
    localtime_r(&status.st_mtime, &local);
    // A leap second of 60 is clamped to 59, keeping the seconds within 0 to 59.
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
            local.tm_sec > 59 ? 59 : local.tm_sec, 0};
}

} // namespace vistafold::emulator
