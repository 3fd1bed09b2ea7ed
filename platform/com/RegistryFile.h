#pragma once
// The registry's file: the keys and values in memory, read from and written to the text
// file under a lock.
#include "ComTypes.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vistafold::com {

struct RegistryValue {
    std::string name;  // as first written; empty for the default value
    DWORD type = 0;    // REG_SZ or REG_DWORD
    std::string text;  // UTF-8
    DWORD number = 0;
};

struct RegistryKey {
    std::string path;  // "HKEY_CLASSES_ROOT\CLSID\{...}", as first written
    std::map<std::string, RegistryValue> values;  // by lower-case name
};

// Keys by lower-case path. Every key's parent keys are present too.
using RegistryTree = std::map<std::string, RegistryKey>;

std::string LowerCase(const std::string& text);
// Whether `path` names a key: names between single "\", none of them empty, and no line
// break or bracket, which the file cannot hold in a key's name.
bool IsKeyPath(std::string_view path);
// The file: $VISTAFOLD_REGISTRY, else $XDG_CONFIG_HOME/vistafold/registry, else
// ~/.config/vistafold/registry.
std::string RegistryPath();
// The machine's registry, which the file above layers over: what the file does not hold
// is looked up here. $VISTAFOLD_SYSTEM_REGISTRY, else the build's VISTAFOLD_SYSTEM_REGISTRY
// (/var/lib/vistafold/registry). Only a
// process whose RegistryPath() is this file writes it; it is then readable by all users.
std::string SystemRegistryPath();

// Parses the text of the file; nullopt when it is not a registry.
std::optional<RegistryTree> ParseRegistry(const std::string& text);
std::string FormatRegistry(const RegistryTree& tree);

// The key of `path` (made, with the keys above it, when missing).
RegistryKey& AddKey(RegistryTree& tree, const std::string& path);

// Reads the registry under a shared lock: the machine's file, then the user's over it (a
// missing file is an empty registry). The status is ERROR_SUCCESS or ERROR_BADDB.
LONG ReadRegistry(RegistryTree& tree);

LONG ChangeRegistryFile(LONG (*change)(RegistryTree&, void*), void* context);

// Reads, changes and writes the registry under an exclusive lock. The file is replaced
// whole, and only when `change` answers ERROR_SUCCESS and changed something.
template <class Change>
LONG ChangeRegistry(Change change)
{
    return ChangeRegistryFile([](RegistryTree& tree, void* context) { return (*static_cast<Change*>(context))(tree); },
                              &change);
}

} // namespace vistafold::com
