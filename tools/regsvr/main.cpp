// vistafold-regsvr [-u] [--system] LIBRARY: loads an in-process server and calls its
// DllRegisterServer (or with -u its DllUnregisterServer), as the system's registration
// tool does on Windows. The registry is the user's file of the layer (VISTAFOLD_REGISTRY),
// or with --system the machine's, which every user's layers over.
#include "platform/Com.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* kUsage =
    "usage: vistafold-regsvr [-u] [--system] LIBRARY\n"
    "\n"
    "Registers the COM server LIBRARY (libVistafold.so), so that programs can create its\n"
    "classes, or removes its registration.\n"
    "\n"
    "  -u, --unregister  remove the registration instead\n"
    "  --system          the machine's registry, for every user (" VISTAFOLD_SYSTEM_REGISTRY ",\n"
    "                    or VISTAFOLD_SYSTEM_REGISTRY), instead of this user's\n"
    "  -h, --help        show this help\n"
    "\n"
    "This user's registry is VISTAFOLD_REGISTRY, else $XDG_CONFIG_HOME/vistafold/registry,\n"
    "else ~/.config/vistafold/registry; what it does not hold is looked up in the machine's.\n";

int Usage()
{
    std::fputs(kUsage, stderr);
    return 2;
}

// The machine's registry file, as the layer finds it.
std::string SystemRegistry()
{
    const char* path = std::getenv("VISTAFOLD_SYSTEM_REGISTRY");
    return path && *path ? path : VISTAFOLD_SYSTEM_REGISTRY;
}

} // namespace

int main(int argc, char** argv)
{
    bool unregister = false;
    bool system = false;
    const char* library = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-u" || arg == "/u" || arg == "--unregister")
            unregister = true;
        else if (arg == "--system")
            system = true;
        else if (arg == "-h" || arg == "--help")
            return std::fputs(kUsage, stdout), 0;
        else if (arg.starts_with("-") || library)
            return Usage();
        else
            library = argv[i];
    }
    if (!library)
        return Usage();
    if (system) {
        // The layer writes the file it reads as the user's: for this run, the machine's.
        ::setenv("VISTAFOLD_REGISTRY", SystemRegistry().c_str(), 1);
    }

    // A bare file name would be looked up in the library path; a registration must name
    // this very file.
    char resolved[PATH_MAX];
    if (!::realpath(library, resolved)) {
        std::fprintf(stderr, "vistafold-regsvr: %s: %s\n", library, std::strerror(errno));
        return 1;
    }
    void* handle = ::dlopen(resolved, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "vistafold-regsvr: cannot load %s: %s\n", resolved, ::dlerror());
        return 1;
    }
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    using Entry = HRESULT (*)();
    const auto function = reinterpret_cast<Entry>(::dlsym(handle, entry));
    if (!function) {
        std::fprintf(stderr, "vistafold-regsvr: %s has no %s; it is not a COM server\n", resolved, entry);
        ::dlclose(handle);
        return 1;
    }
    const HRESULT hr = function();
    ::dlclose(handle);
    const char* registry = std::getenv("VISTAFOLD_REGISTRY");
    if (FAILED(hr)) {
        std::fprintf(stderr, "vistafold-regsvr: %s in %s failed: 0x%08X\n", entry, resolved,
                     static_cast<unsigned>(hr));
        return 1;
    }
    std::printf("%s %s%s%s\n", unregister ? "Unregistered" : "Registered", resolved,
                registry && *registry ? " in " : "", registry && *registry ? registry : "");
    return 0;
}
