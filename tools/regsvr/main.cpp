// vistafold-regsvr [-u] LIBRARY: loads an in-process server and calls its
// DllRegisterServer (or with -u its DllUnregisterServer), as the system's registration
// tool does on Windows. The registry is the layer's file (VISTAFOLD_REGISTRY).
#include "platform/Com.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: vistafold-regsvr [-u] LIBRARY\n"
                         "  registers the COM server LIBRARY (-u: removes its registration)\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    bool unregister = false;
    const char* library = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-u") == 0 || std::strcmp(argv[i], "/u") == 0)
            unregister = true;
        else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)
            return Usage(), 0;
        else if (!library)
            library = argv[i];
        else
            return Usage();
    }
    if (!library)
        return Usage();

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
