/*
 * Windows paths for registering the control: the library beside the program if it is installed
 * there, otherwise the one from the build, and the system's regsvr32 as the tool.
 */
#include "demo/ShowbenchOptions.h"

#include <windows.h>

#include <filesystem>
#include <system_error>

namespace vistafold::demo {

// Windows has no infrared neighbourhood to emulate: the one phone is on the cable.
const char* const kShowbenchUsage =
    "Usage: Showbench [--emulator]\n"
    "  --emulator  start an emulated phone (a 6610) on the pair of linked COM ports that\n"
    "              VISTAFOLD_EMULATOR_LINES names (\"9:10\": the phone's port, then Showbench's);\n"
    "              FBUS and that COM port are chosen: click Connect, then Read Gallery\n";

namespace {

std::filesystem::path ProgramFolder()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // A length of MAX_PATH means the name was cut short, so it is treated like a failure and gives
    // an empty folder.
    if (length == 0 || length == MAX_PATH)
        return {};
    return std::filesystem::path(path).parent_path();
}

} // namespace

std::string ControlLibraryPath()
{
    std::error_code error;
    const std::filesystem::path beside = ProgramFolder() / "Vistafold.dll";
    // With an empty program folder the path would be a bare "Vistafold.dll" relative to the
    // working directory, so that case falls back to the built library.
    if (!beside.parent_path().empty() && std::filesystem::exists(beside, error))
        return beside.string();
    return VISTAFOLD_BUILT_LIBRARY;
}

std::string RegistrationToolPath()
{
    return "regsvr32";
}

} // namespace vistafold::demo
