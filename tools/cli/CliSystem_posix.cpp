#include "tools/cli/CliSystem.h"

#include <cstdlib>
#include <filesystem>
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
        reason = device + " does not exist";
        return std::nullopt;
    }
    ::setenv(("VISTAFOLD_COM" + std::to_string(kDevicePortNumber)).c_str(), device.c_str(), 1);
    return kDevicePortNumber;
}

} // namespace vistafold::cli
