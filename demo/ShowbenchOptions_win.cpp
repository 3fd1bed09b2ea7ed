#include "demo/ShowbenchOptions.h"

#include <windows.h>

#include <filesystem>
#include <system_error>

namespace vistafold::demo {
namespace {

std::filesystem::path ProgramFolder()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length == MAX_PATH)
        return {};
    return std::filesystem::path(path).parent_path();
}

} // namespace

std::string ControlLibraryPath()
{
    std::error_code error;
    const std::filesystem::path beside = ProgramFolder() / "Vistafold.dll";
    if (!beside.parent_path().empty() && std::filesystem::exists(beside, error))
        return beside.string();
    return VISTAFOLD_BUILT_LIBRARY;
}

std::string RegistrationToolPath()
{
    return "regsvr32";
}

} // namespace vistafold::demo
