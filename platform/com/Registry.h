#pragma once
// The registry: keys with named values, as on Windows. It is kept in one text file owned
// by this layer: $VISTAFOLD_REGISTRY, else $XDG_CONFIG_HOME/vistafold/registry, else
// ~/.config/vistafold/registry. Every change rewrites the file whole under a lock, so a
// reader sees the registry before or after a change, never in between.
#include "ComInterfaces.h"

struct HKEY__;
using HKEY = HKEY__*;
using LSTATUS = LONG;
using REGSAM = DWORD;

// The roots. Keys below them are named by paths with "\" between the parts; letter case
// is ignored in key and value names.
COM_EXPORT HKEY__* const HKEY_CLASSES_ROOT;
COM_EXPORT HKEY__* const HKEY_CURRENT_USER;
COM_EXPORT HKEY__* const HKEY_LOCAL_MACHINE;

constexpr LSTATUS ERROR_SUCCESS = 0;
constexpr LSTATUS ERROR_FILE_NOT_FOUND = 2;
constexpr LSTATUS ERROR_ACCESS_DENIED = 5;
constexpr LSTATUS ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr LSTATUS ERROR_INVALID_DATA = 13;
constexpr LSTATUS ERROR_INVALID_PARAMETER = 87;
constexpr LSTATUS ERROR_MORE_DATA = 234;
constexpr LSTATUS ERROR_UNSUPPORTED_TYPE = 1630;
constexpr LSTATUS ERROR_BADDB = 1009;
constexpr LSTATUS ERROR_CANTWRITE = 1013;

// Value types: text (UTF-16 with its terminating zero) and 32-bit numbers.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_DWORD = 4;

// What RegGetValueW accepts.
constexpr DWORD RRF_RT_REG_SZ = 0x00000002;
constexpr DWORD RRF_RT_REG_DWORD = 0x00000010;
constexpr DWORD RRF_RT_ANY = 0x0000FFFF;

// Creates the key (and the keys above it) and sets one of its values; a null or empty
// value name is the key's default value.
COM_EXPORT LSTATUS RegSetKeyValueW(HKEY hKey, LPCWSTR lpSubKey, LPCWSTR lpValueName, DWORD dwType,
                                   LPCVOID lpData, DWORD cbData);
// Reads a value. With pvData null only its type and size are reported; a buffer too small
// gives ERROR_MORE_DATA and the size needed.
COM_EXPORT LSTATUS RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags, LPDWORD pdwType,
                                PVOID pvData, LPDWORD pcbData);
// Removes the key with everything below it; a null or empty subkey empties hKey instead.
COM_EXPORT LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);
