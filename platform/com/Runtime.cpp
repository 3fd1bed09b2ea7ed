// The runtime: apartments, identifiers as text, and in-process activation through the
// registry.
#include "ComApi.h"
#include "HostMessagePump.h"
#include "Registry.h"

#include "platform/TextEncoding.h"

#include <algorithm>
#include <cstdio>
#include <dlfcn.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using GetClassObjectFunction = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
using CanUnloadNowFunction = HRESULT (*)();

// A library loaded for in-process servers. It stays loaded while an apartment that loaded
// it holds it, and while the layer is calling into it; an apartment lets go of it when
// its DllCanUnloadNow agrees (CoFreeUnusedLibraries) or when the apartment ends.
struct LoadedLibrary {
    void* handle = nullptr;
    GetClassObjectFunction get_class_object = nullptr;
    CanUnloadNowFunction can_unload_now = nullptr;
    VfNextMessageDueFunction next_message_due = nullptr;  // for a library with a loop of its own
    VfRunMessagesFunction run_messages = nullptr;
    int apartments = 0;  // apartments holding it
    int calls = 0;       // calls of the layer into it now running
};

// Every loaded library by path, for all threads. Never freed: threads may still end while
// the process exits.
std::mutex libraries_mutex;
// Held while a library is opened or closed, which runs its own set-up or clean-up; that
// may load another library on the same thread.
std::recursive_mutex loading_mutex;
std::map<std::string, LoadedLibrary>& Libraries()
{
    static auto* libraries = new std::map<std::string, LoadedLibrary>;
    return *libraries;
}

// A thread's apartment: entered by CoInitialize, left by the matching CoUninitialize, and
// the libraries loaded through it.
struct Apartment {
    int entries = 0;
    std::vector<LoadedLibrary*> libraries;  // each once
    ~Apartment() { LeaveLibraries(false); }  // a thread that ended without CoUninitialize

    // Lets go of this apartment's libraries: only of those that agree to be unloaded, or
    // of all of them (which a library that does not agree outlives).
    void LeaveLibraries(bool only_unused);
};
thread_local Apartment apartment;

// Closes libraries no apartment holds any more, outside the libraries' lock: closing runs
// the library's own clean-up, which may call the layer.
void CloseLibraries(const std::vector<void*>& handles)
{
    if (handles.empty())
        return;
    const std::lock_guard loading(loading_mutex);
    for (void* handle : handles)
        ::dlclose(handle);
}

void Apartment::LeaveLibraries(bool only_unused)
{
    std::vector<void*> unused;
    unused.reserve(libraries.size());  // nothing below can fail half way
    {
        const std::lock_guard lock(libraries_mutex);
        auto& all = Libraries();
        std::erase_if(libraries, [&](LoadedLibrary* library) {
            // The apartment's own hold keeps the library loaded while it asks.
            const bool agrees = library->can_unload_now && library->can_unload_now() == S_OK;
            if (only_unused && !agrees)
                return false;
            --library->apartments;
            if (agrees && library->apartments == 0 && library->calls == 0) {
                unused.push_back(library->handle);
                std::erase_if(all, [&](const auto& entry) { return &entry.second == library; });
            }
            return true;
        });
    }
    CloseLibraries(unused);
}

// Keeps a library loaded while the layer calls into it.
class LibraryCall {
public:
    explicit LibraryCall(LoadedLibrary& library) : library_(library) { ++library_.calls; }  // under the lock
    ~LibraryCall()
    {
        const std::lock_guard lock(libraries_mutex);
        --library_.calls;
    }
    LibraryCall(const LibraryCall&) = delete;
    LibraryCall& operator=(const LibraryCall&) = delete;

private:
    LoadedLibrary& library_;
};

// Opens the library at `path` and finds its exports; CO_E_DLLNOTFOUND or CO_E_ERRORINDLL.
HRESULT OpenLibrary(const std::string& path, LoadedLibrary& library)
{
    library.handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library.handle)
        return CO_E_DLLNOTFOUND;
    library.get_class_object = reinterpret_cast<GetClassObjectFunction>(::dlsym(library.handle, "DllGetClassObject"));
    library.can_unload_now = reinterpret_cast<CanUnloadNowFunction>(::dlsym(library.handle, "DllCanUnloadNow"));
    library.next_message_due = reinterpret_cast<VfNextMessageDueFunction>(::dlsym(library.handle, "VfNextMessageDue"));
    library.run_messages = reinterpret_cast<VfRunMessagesFunction>(::dlsym(library.handle, "VfRunMessages"));
    if (!library.next_message_due || !library.run_messages) {
        library.next_message_due = nullptr;  // half a loop is none
        library.run_messages = nullptr;
    }
    if (!library.get_class_object) {
        ::dlclose(library.handle);
        return CO_E_ERRORINDLL;
    }
    return S_OK;
}

// Takes `library` into the calling thread's apartment (once) and counts a call into it.
// Under the libraries' lock.
std::unique_ptr<LibraryCall> Enter(LoadedLibrary& library)
{
    if (std::find(apartment.libraries.begin(), apartment.libraries.end(), &library) == apartment.libraries.end()) {
        apartment.libraries.push_back(&library);
        ++library.apartments;
    }
    return std::make_unique<LibraryCall>(library);
}

// The library at `path`, loaded if need be and held by the calling thread's apartment,
// with a call into it counted (the caller releases it with a LibraryCall). Null, with
// `failure` set, when it cannot be loaded.
std::unique_ptr<LibraryCall> EnterLibrary(const std::string& path, LoadedLibrary*& entered, HRESULT& failure)
{
    {
        const std::lock_guard lock(libraries_mutex);
        auto& all = Libraries();
        if (const auto found = all.find(path); found != all.end()) {
            entered = &found->second;
            return Enter(found->second);
        }
    }
    // One thread loads or unloads at a time, outside the libraries' lock: opening runs the
    // library's own set-up, which may call the layer.
    const std::lock_guard loading(loading_mutex);
    {
        const std::lock_guard lock(libraries_mutex);
        auto& all = Libraries();
        if (const auto found = all.find(path); found != all.end()) {  // loaded while this thread waited
            entered = &found->second;
            return Enter(found->second);
        }
    }
    LoadedLibrary opened;
    failure = OpenLibrary(path, opened);
    if (FAILED(failure))
        return nullptr;
    const std::lock_guard lock(libraries_mutex);
    LoadedLibrary& library = Libraries().emplace(path, opened).first->second;
    entered = &library;
    return Enter(library);
}

std::u16string GuidText(REFGUID guid)
{
    OLECHAR text[39];
    StringFromGUID2(guid, text, 39);
    return text;
}

// A text value of HKEY_CLASSES_ROOT, or nothing.
bool ReadClassesText(const std::u16string& subkey, std::u16string& text)
{
    DWORD size = 0;
    if (RegGetValueW(HKEY_CLASSES_ROOT, subkey.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
        ERROR_SUCCESS)
        return false;
    std::u16string buffer(size / sizeof(char16_t), u'\0');
    if (RegGetValueW(HKEY_CLASSES_ROOT, subkey.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, buffer.data(), &size) !=
        ERROR_SUCCESS)
        return false;
    buffer.resize(size / sizeof(char16_t));
    while (!buffer.empty() && buffer.back() == u'\0')
        buffer.pop_back();
    text = buffer;
    return true;
}

int HexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

bool ParseHex(LPCOLESTR text, int digits, std::uint64_t& value)
{
    value = 0;
    for (int i = 0; i < digits; ++i) {
        const int digit = HexValue(text[i]);
        if (digit < 0)
            return false;
        value = value * 16 + static_cast<std::uint64_t>(digit);
    }
    return true;
}

} // namespace


COM_EXPORT HRESULT CoInitialize(LPVOID pvReserved)
{
    return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

COM_EXPORT HRESULT CoInitializeEx(LPVOID, DWORD)
{
    return apartment.entries++ == 0 ? S_OK : S_FALSE;
}

// Leaving the apartment lets go of its libraries: those that agree are unloaded once no
// other apartment holds them; the others stay loaded for the objects still alive.
COM_EXPORT void CoUninitialize()
try {
    if (apartment.entries > 0 && --apartment.entries == 0)
        apartment.LeaveLibraries(false);
} catch (...) {
    // Out of memory while letting go: the libraries stay loaded, which is safe.
}

COM_EXPORT int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax)
{
    if (!lpsz || cchMax < 39)
        return 0;
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(rguid.Data1), rguid.Data2, rguid.Data3, rguid.Data4[0], rguid.Data4[1],
                  rguid.Data4[2], rguid.Data4[3], rguid.Data4[4], rguid.Data4[5], rguid.Data4[6], rguid.Data4[7]);
    for (int i = 0; i < 39; ++i)
        lpsz[i] = static_cast<OLECHAR>(text[i]);
    return 39;
}

COM_EXPORT HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid)
{
    if (!lpsz || !pclsid)
        return E_INVALIDARG;
    std::u16string_view text(lpsz);
    if (text.size() != 38 || text[0] != u'{' || text[37] != u'}' || text[9] != u'-' || text[14] != u'-' ||
        text[19] != u'-' || text[24] != u'-')
        return CO_E_CLASSSTRING;
    std::uint64_t part = 0;
    CLSID id{};
    if (!ParseHex(lpsz + 1, 8, part))
        return CO_E_CLASSSTRING;
    id.Data1 = static_cast<std::uint32_t>(part);
    if (!ParseHex(lpsz + 10, 4, part))
        return CO_E_CLASSSTRING;
    id.Data2 = static_cast<std::uint16_t>(part);
    if (!ParseHex(lpsz + 15, 4, part))
        return CO_E_CLASSSTRING;
    id.Data3 = static_cast<std::uint16_t>(part);
    const int offsets[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!ParseHex(lpsz + offsets[i], 2, part))
            return CO_E_CLASSSTRING;
        id.Data4[i] = static_cast<std::uint8_t>(part);
    }
    *pclsid = id;
    return S_OK;
}

COM_EXPORT HRESULT IIDFromString(LPCOLESTR lpsz, IID* lpiid)
{
    const HRESULT hr = CLSIDFromString(lpsz, lpiid);
    return hr == CO_E_CLASSSTRING ? E_INVALIDARG : hr;
}

COM_EXPORT HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid)
try {
    if (!lpszProgID || !lpclsid)
        return E_INVALIDARG;
    std::u16string clsid_text;
    if (!ReadClassesText(std::u16string(lpszProgID) + u"\\CLSID", clsid_text))
        return CO_E_CLASSSTRING;
    return CLSIDFromString(clsid_text.c_str(), lpclsid) == S_OK ? S_OK : CO_E_CLASSSTRING;
} catch (...) {
    return E_OUTOFMEMORY;  // the one failure its own work can raise
}

COM_EXPORT HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv)
try {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (apartment.entries == 0)
        return CO_E_NOTINITIALIZED;
    if (!(dwClsContext & CLSCTX_INPROC_SERVER))
        return REGDB_E_CLASSNOTREG;  // only in-process servers exist here
    std::u16string server;
    if (!ReadClassesText(u"CLSID\\" + GuidText(rclsid) + u"\\InprocServer32", server) || server.empty())
        return REGDB_E_CLASSNOTREG;
    LoadedLibrary* library = nullptr;
    HRESULT failure = S_OK;
    const auto call = EnterLibrary(vistafold::Utf16ToUtf8(server), library, failure);
    if (!call)
        return failure;
    return library->get_class_object(rclsid, riid, ppv);
} catch (...) {
    return E_OUTOFMEMORY;  // the one failure its own work can raise
}

COM_EXPORT HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    void* factory_pointer = nullptr;
    const HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, &factory_pointer);
    if (FAILED(hr))
        return hr;
    auto* factory = static_cast<IClassFactory*>(factory_pointer);
    const HRESULT created = factory->CreateInstance(pUnkOuter, riid, ppv);
    factory->Release();
    return created;
}

// Only the calling apartment's libraries, as each apartment unloads what it loaded.
COM_EXPORT void CoFreeUnusedLibraries()
try {
    apartment.LeaveLibraries(true);
} catch (...) {
    // Out of memory while letting go: the libraries stay loaded, which is safe.
}

namespace {
// The apartment's libraries that keep a loop, each held while it is called.
std::vector<std::pair<LoadedLibrary*, std::unique_ptr<LibraryCall>>> ApartmentLoops()
{
    std::vector<std::pair<LoadedLibrary*, std::unique_ptr<LibraryCall>>> loops;
    const std::lock_guard lock(libraries_mutex);
    for (LoadedLibrary* library : apartment.libraries)
        if (library->run_messages)
            loops.emplace_back(library, std::make_unique<LibraryCall>(*library));
    return loops;
}
} // namespace

COM_EXPORT std::int64_t VfServersNextMessageDue()
try {
    std::int64_t earliest = -1;
    for (const auto& [library, call] : ApartmentLoops()) {
        const std::int64_t due = library->next_message_due();
        if (due >= 0 && (earliest < 0 || due < earliest))
            earliest = due;
    }
    return earliest;
} catch (...) {
    return -1;
}

COM_EXPORT void VfRunServerMessages()
try {
    // Not under the lock: the work may create objects, which loads libraries.
    for (const auto& [library, call] : ApartmentLoops())
        library->run_messages();
} catch (...) {
    // Out of memory before any loop ran: they run at the next call.
}
