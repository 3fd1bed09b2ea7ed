#include "demo/ShowbenchOptions.h"

#include <filesystem>
#include <system_error>

namespace vistafold::demo {

std::string ControlLibraryPath()
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        const fs::path installed = program.parent_path().parent_path() / "lib" / "libVistafold.so";
        if (fs::exists(installed, error))
            return installed.string();
    }
    return VISTAFOLD_BUILT_LIBRARY;
}

} // namespace vistafold::demo
