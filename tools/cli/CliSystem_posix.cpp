#include "tools/cli/CliSystem.h"

#include "serial/DeviceDiagnosis_posix.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <stdlib.h>
#include <system_error>
#include <unistd.h>

namespace vistafold::cli {

std::vector<std::string> ProgramArguments(int argc, char** argv)
{
    return std::vector<std::string>(argv + 1, argv + argc);
}

bool StandardErrorIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

std::optional<int> PortNumberForDevice(const std::string& device, std::string& reason)
{
    constexpr int kDevicePortNumber = 1;
    std::error_code ec;
    if (!std::filesystem::exists(device, ec)) {
        reason = serial_detail::ExplainOpenFailure(device, ENOENT);
        return std::nullopt;
    }
    ::setenv(("VISTAFOLD_COM" + std::to_string(kDevicePortNumber)).c_str(), device.c_str(), 1);
    return kDevicePortNumber;
}

std::string UserConfigFolder()
{
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
        return config;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config";
}

void SetEnvironmentVariable(const std::string& name, const std::string& value)
{
    ::setenv(name.c_str(), value.c_str(), 1);
}

std::string MakeTemporaryDirectory(const std::string& prefix)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary directory " + pattern);
    return pattern;
}

} // namespace vistafold::cli
