// The registry functions over the registry's file.
#include "Registry.h"

#include "RegistryFile.h"
#include "platform/TextEncoding.h"

#include <cstring>
#include <optional>

using namespace vistafold::com;

// The roots are fixed handle values that are only compared, in RootName.
COM_EXPORT HKEY__* const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY__*>(std::uintptr_t{0x80000000});
COM_EXPORT HKEY__* const HKEY_CURRENT_USER = reinterpret_cast<HKEY__*>(std::uintptr_t{0x80000001});
COM_EXPORT HKEY__* const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY__*>(std::uintptr_t{0x80000002});

namespace {

// Any other handle gives null, which makes KeyPath fail and each function return
// ERROR_INVALID_PARAMETER.
const char* RootName(HKEY key)
{
    if (key == HKEY_CLASSES_ROOT)
        return "HKEY_CLASSES_ROOT";
    if (key == HKEY_CURRENT_USER)
        return "HKEY_CURRENT_USER";
    if (key == HKEY_LOCAL_MACHINE)
        return "HKEY_LOCAL_MACHINE";
    return nullptr;
}

// The full path of a subkey of a root; null or empty is the root itself. Nullopt for a
// key that cannot be named: no root, or a subkey with an empty name in it (such as "\"
// or "a\\b"), which must never stand for the root or another key.
std::optional<std::string> KeyPath(HKEY root, LPCWSTR subkey)
{
    const char* root_name = RootName(root);
    if (!root_name)
        return std::nullopt;
    if (!subkey || !*subkey)
        return std::string(root_name);
    // Converted to UTF-8 so that it matches the text of the registry file.
    std::string path = std::string(root_name) + "\\" + vistafold::Utf16ToUtf8(subkey);
    if (!IsKeyPath(path))
        return std::nullopt;
    return path;
}

std::string ValueName(LPCWSTR name)
{
    return name ? vistafold::Utf16ToUtf8(name) : std::string();
}

} // namespace

COM_EXPORT LSTATUS RegSetKeyValueW(HKEY hKey, LPCWSTR lpSubKey, LPCWSTR lpValueName, DWORD dwType, LPCVOID lpData,
                                   DWORD cbData)
try {
    const auto path = KeyPath(hKey, lpSubKey);
    if (!path || (cbData && !lpData))
        return ERROR_INVALID_PARAMETER;
    RegistryValue value;
    value.name = ValueName(lpValueName);
    value.type = dwType;
    if (value.name.find_first_of("\r\n") != std::string::npos)
        return ERROR_INVALID_PARAMETER;
    if (dwType == REG_SZ) {
        // An odd last byte is dropped. Trailing zeros are then removed, so "ab" with its
        // terminator (6 bytes) is stored as "ab". A zero left inside the text is rejected.
        std::u16string text(cbData / sizeof(char16_t), u'\0');
        if (cbData)
            std::memcpy(text.data(), lpData, text.size() * sizeof(char16_t));
        while (!text.empty() && text.back() == u'\0')
            text.pop_back();
        if (text.find(u'\0') != std::u16string::npos)
            return ERROR_INVALID_PARAMETER;
        value.text = vistafold::Utf16ToUtf8(text);
    } else if (dwType == REG_DWORD) {
        // A DWORD value must be exactly 4 bytes.
        if (cbData != sizeof(DWORD))
            return ERROR_INVALID_PARAMETER;
        std::memcpy(&value.number, lpData, sizeof(DWORD));
    } else {
        return ERROR_UNSUPPORTED_TYPE;
    }
    return ChangeRegistry([&](RegistryTree& tree) -> LONG {
        // Creates the key and every key above it.
        auto& values = AddKey(tree, *path).values;
        const auto existing = values.find(LowerCase(value.name));
        if (existing != values.end())
            value.name = existing->second.name;
        values[LowerCase(value.name)] = value;
        return ERROR_SUCCESS;
    });
} catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;  // the one failure its own work can raise
}

COM_EXPORT LSTATUS RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags, LPDWORD pdwType,
                                PVOID pvData, LPDWORD pcbData)
try {
    const auto path = KeyPath(hkey, lpSubKey);
    if (!path || (pvData && !pcbData))
        return ERROR_INVALID_PARAMETER;
    // Read again on each call, with the machine's and the user's files merged.
    RegistryTree tree;
    if (const LONG status = ReadRegistry(tree); status != ERROR_SUCCESS)
        return status;
    const auto key = tree.find(LowerCase(*path));
    if (key == tree.end())
        return ERROR_FILE_NOT_FOUND;
    const auto found = key->second.values.find(LowerCase(ValueName(lpValue)));
    if (found == key->second.values.end())
        return ERROR_FILE_NOT_FOUND;
    const RegistryValue& value = found->second;
    // Every stored value is REG_SZ or REG_DWORD, so anything that is not text is asked for as a
    // dword; RRF_RT_ANY includes both bits.
    const DWORD wanted = value.type == REG_SZ ? RRF_RT_REG_SZ : RRF_RT_REG_DWORD;
    if (!(dwFlags & wanted))
        return ERROR_UNSUPPORTED_TYPE;
    if (pdwType)
        *pdwType = value.type;
    std::u16string text;
    const void* data = &value.number;
    DWORD size = sizeof(DWORD);
    if (value.type == REG_SZ) {
        text = vistafold::Utf8ToUtf16(value.text);
        data = text.c_str();
        // Includes the terminating zero, so "ab" needs 6 bytes.
        size = static_cast<DWORD>((text.size() + 1) * sizeof(char16_t));
    }
    // Null pcbData with non-null pvData was refused above, so only the type is wanted here.
    if (!pcbData)
        return ERROR_SUCCESS;
    const DWORD room = *pcbData;
    *pcbData = size;
    if (!pvData)
        return ERROR_SUCCESS;
    if (room < size)
        return ERROR_MORE_DATA;
    std::memcpy(pvData, data, size);
    return ERROR_SUCCESS;
} catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;  // the one failure its own work can raise
}

COM_EXPORT LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey)
try {
    const auto path = KeyPath(hKey, lpSubKey);
    if (!path)
        return ERROR_INVALID_PARAMETER;
    // A null or empty subkey names the root itself: everything below it is removed and its values
    // are cleared, but the key stays, and a missing root still succeeds.
    const bool whole_key = lpSubKey && *lpSubKey;
    return ChangeRegistry([&](RegistryTree& tree) -> LONG {
        const std::string lower = LowerCase(*path);
        const auto key = tree.find(lower);
        if (key == tree.end())
            return whole_key ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
        const std::string below = lower + "\\";
        // The map is ordered, so every key starting with lower + "\" sits in one run from
        // lower_bound. The trailing backslash keeps a sibling such as "...\abc" from being taken
        // with "...\ab".
        for (auto it = tree.lower_bound(below); it != tree.end() && it->first.starts_with(below);)
            it = tree.erase(it);
        if (whole_key)
            tree.erase(lower);
        else
            key->second.values.clear();
        return ERROR_SUCCESS;
    });
} catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;  // the one failure its own work can raise
}
