// The runtime: apartments, identifiers as text, and in-process activation through the
// registry.
#include "ComApi.h"
#include "HostMessagePump.h"
#include "Registry.h"

#include "platform/TextEncoding.h"

#include <cstdio>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

thread_local int apartment_entries = 0;

using GetClassObjectFunction = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
using CanUnloadNowFunction = HRESULT (*)();

struct LoadedLibrary {
    void* handle = nullptr;
    GetClassObjectFunction get_class_object = nullptr;
    CanUnloadNowFunction can_unload_now = nullptr;
    VfNextMessageDueFunction next_message_due = nullptr;  // for a library with a loop of its own
    VfRunMessagesFunction run_messages = nullptr;
};

std::mutex libraries_mutex;
std::map<std::string, LoadedLibrary>& Libraries()
{
    static std::map<std::string, LoadedLibrary> libraries;
    return libraries;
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
    return apartment_entries++ == 0 ? S_OK : S_FALSE;
}

COM_EXPORT void CoUninitialize()
{
    if (apartment_entries > 0 && --apartment_entries == 0)
        CoFreeUnusedLibraries();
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
{
    if (!lpszProgID || !lpclsid)
        return E_INVALIDARG;
    std::u16string clsid_text;
    if (!ReadClassesText(std::u16string(lpszProgID) + u"\\CLSID", clsid_text))
        return CO_E_CLASSSTRING;
    return CLSIDFromString(clsid_text.c_str(), lpclsid) == S_OK ? S_OK : CO_E_CLASSSTRING;
}

COM_EXPORT HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (apartment_entries == 0)
        return CO_E_NOTINITIALIZED;
    if (!(dwClsContext & CLSCTX_INPROC_SERVER))
        return REGDB_E_CLASSNOTREG;  // only in-process servers exist here
    std::u16string server;
    if (!ReadClassesText(u"CLSID\\" + GuidText(rclsid) + u"\\InprocServer32", server) || server.empty())
        return REGDB_E_CLASSNOTREG;
    const std::string path = vistafold::Utf16ToUtf8(server);

    GetClassObjectFunction get_class_object = nullptr;
    {
        const std::lock_guard lock(libraries_mutex);
        auto& libraries = Libraries();
        auto found = libraries.find(path);
        if (found == libraries.end()) {
            LoadedLibrary library;
            library.handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!library.handle)
                return CO_E_DLLNOTFOUND;
            library.get_class_object =
                reinterpret_cast<GetClassObjectFunction>(::dlsym(library.handle, "DllGetClassObject"));
            library.can_unload_now = reinterpret_cast<CanUnloadNowFunction>(::dlsym(library.handle, "DllCanUnloadNow"));
            library.next_message_due =
                reinterpret_cast<VfNextMessageDueFunction>(::dlsym(library.handle, "VfNextMessageDue"));
            library.run_messages = reinterpret_cast<VfRunMessagesFunction>(::dlsym(library.handle, "VfRunMessages"));
            if (!library.next_message_due || !library.run_messages) {
                library.next_message_due = nullptr;  // half a loop is none
                library.run_messages = nullptr;
            }
            if (!library.get_class_object) {
                ::dlclose(library.handle);
                return CO_E_ERRORINDLL;
            }
            found = libraries.emplace(path, library).first;
        }
        get_class_object = found->second.get_class_object;
    }
    return get_class_object(rclsid, riid, ppv);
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

COM_EXPORT void CoFreeUnusedLibraries()
{
    const std::lock_guard lock(libraries_mutex);
    auto& libraries = Libraries();
    for (auto it = libraries.begin(); it != libraries.end();) {
        if (it->second.can_unload_now && it->second.can_unload_now() == S_OK) {
            ::dlclose(it->second.handle);
            it = libraries.erase(it);
        } else {
            ++it;
        }
    }
}

COM_EXPORT std::int64_t VfServersNextMessageDue()
{
    const std::lock_guard lock(libraries_mutex);
    std::int64_t earliest = -1;
    for (const auto& [path, library] : Libraries()) {
        if (!library.next_message_due)
            continue;
        const std::int64_t due = library.next_message_due();
        if (due >= 0 && (earliest < 0 || due < earliest))
            earliest = due;
    }
    return earliest;
}

COM_EXPORT void VfRunServerMessages()
{
    // Not under the lock: the work may create objects, which loads libraries.
    std::vector<VfRunMessagesFunction> loops;
    {
        const std::lock_guard lock(libraries_mutex);
        for (const auto& [path, library] : Libraries())
            if (library.run_messages)
                loops.push_back(library.run_messages);
    }
    for (const auto run : loops)
        run();
}
