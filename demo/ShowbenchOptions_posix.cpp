#include "demo/ShowbenchOptions.h"

#include <filesystem>
#include <system_error>

namespace vistafold::demo {

const char* const kShowbenchUsage =
    "Usage: Showbench [--emulator]\n"
    "  --emulator  start two emulated phones (6610s), one on COM 1 and one in infrared\n"
    "              range: with IrDA, or FBUS and COM port 1, click Connect, then Read Gallery\n";

namespace {

// `relative` from the folder of this program when it is there (an installed program finds
// its companions so), else `built`.
std::string BesideProgram(const std::filesystem::path& relative, const char* built)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        const fs::path installed = (program.parent_path() / relative).lexically_normal();
        if (fs::exists(installed, error))
            return installed.string();
    }
    return built;
}

} // namespace

std::string ControlLibraryPath()
{
    return BesideProgram(VISTAFOLD_INSTALLED_LIBRARY, VISTAFOLD_BUILT_LIBRARY);
}

std::string RegistrationToolPath()
{
    return BesideProgram("vistafold-regsvr", VISTAFOLD_BUILT_REGSVR);
}

} // namespace vistafold::demo
