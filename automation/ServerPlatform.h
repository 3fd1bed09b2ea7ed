#pragma once
// What the server needs of its operating system: its own file, the type library's
// registration and type information, and what a thread needs before it runs controls.
#include "platform/Com.h"

#include <string>

namespace tessel {

// The full path of the library this code was loaded from.
std::u16string ModulePath();

// Registers the type library that the library at `module_path` carries, or removes its
// registration.
HRESULT RegisterTypeLibrary(const std::u16string& module_path);
HRESULT UnregisterTypeLibrary();

// IDispatch's type information: how many there are (0 or 1) and the one of IVistafold2.
UINT TypeInfoCount();
HRESULT VistafoldTypeInfo(ITypeInfo** info);

// Readies the calling thread for controls; called on each thread before each control of
// that thread is created. The controls' waits run the host's events, and the library
// stays loaded while the thread keeps state in it.
void PrepareControlThread();

} // namespace tessel
