#pragma once
// The control as a COM object: TVistafold implements IVistafold over one hosted gallery
// control, and the library's four exports serve it to hosts.
#include "automation/Tessel_TLB.h"

#include <memory>

namespace vistafold {
class TTesselVistafold;
}

// The exports of the library; nothing else is exported.
extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow();
extern "C" HRESULT STDAPICALLTYPE DllRegisterServer();
extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer();

namespace tessel {

// A new control object around `control`, asked for `riid`. The object owns the control
// and counts as live for DllCanUnloadNow until its last reference is released.
HRESULT CreateVistafold(std::unique_ptr<vistafold::TTesselVistafold> control, REFIID riid, void** object);

} // namespace tessel
