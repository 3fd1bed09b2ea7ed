// The server on Windows: the system's runtime, registry and the type library compiled into
// the library as its resource TYPELIB 1.
#include "automation/ServerPlatform.h"

#include "automation/Tessel_TLB.h"

namespace tessel {
namespace {

// The library's own module, found from an address inside it.
HMODULE ThisModule()
{
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

} // namespace

std::u16string ModulePath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(ThisModule(), path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return std::u16string(path.begin(), path.end());
}

HRESULT RegisterTypeLibrary(const std::u16string& module_path)
{
    const std::wstring path(module_path.begin(), module_path.end());
    ITypeLib* library = nullptr;
    const HRESULT hr = ::LoadTypeLibEx(path.c_str(), REGKIND_REGISTER, &library);
    if (library)
        library->Release();
    return SUCCEEDED(hr) ? S_OK : SELFREG_E_TYPELIB;
}

HRESULT UnregisterTypeLibrary()
{
    // The library registers under the system kind it was compiled for, as the build's
    // pointers are wide.
    constexpr SYSKIND kind = sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32;
    const HRESULT hr =
        ::UnRegisterTypeLib(LIBID_Tessel, kTesselMajorVersion, kTesselMinorVersion, LOCALE_NEUTRAL, kind);
    return SUCCEEDED(hr) || hr == TYPE_E_REGISTRYACCESS || hr == TYPE_E_LIBNOTREGISTERED ? S_OK : SELFREG_E_TYPELIB;
}

UINT TypeInfoCount()
{
    return 1;
}

HRESULT VistafoldTypeInfo(ITypeInfo** info)
{
    if (!info)
        return E_POINTER;
    *info = nullptr;
    const std::u16string module_path = ModulePath();
    const std::wstring path(module_path.begin(), module_path.end());
    ITypeLib* library = nullptr;
    HRESULT hr = ::LoadTypeLibEx(path.c_str(), REGKIND_NONE, &library);
    if (FAILED(hr))
        return hr;
    // The object's one IDispatch serves IVistafold2, which holds every member of IVistafold.
    hr = library->GetTypeInfoOfGuid(IID_IVistafold2, info);
    library->Release();
    return hr;
}

void PrepareControlThread()
{
    // The thread's message queue is the system's, shared with the host already. A thread's
    // message loop in this library is freed as the thread ends, by the C++ runtime, which
    // lets go of its hold on the library there; were that the last hold, the library would
    // be unloaded under its own clean-up and the thread would never end. So the library
    // stays loaded for the rest of the process once a thread has made a control.
    static const bool pinned = [] {
        HMODULE module = nullptr;
        return ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                    reinterpret_cast<LPCWSTR>(&ThisModule), &module) != 0;
    }();
    (void)pinned;
}

} // namespace tessel
