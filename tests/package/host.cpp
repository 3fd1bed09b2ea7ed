// A host built against the installed development files alone: it creates the gallery
// control by its ProgID, through the registration the package made for the machine, and
// sets and reads one of its properties.
#include "automation/Tessel_TLB.h"

#include <cstdio>

int main()
{
    if (FAILED(CoInitialize(nullptr))) {
        std::fprintf(stderr, "host: CoInitialize failed\n");
        return 1;
    }
    int status = 1;
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(tessel::kProgId, &clsid);
    tessel::IVistafold* control = nullptr;
    if (FAILED(hr)) {
        std::fprintf(stderr, "host: Tessel.Vistafold is not registered: 0x%08X\n", static_cast<unsigned>(hr));
    } else if (!IsEqualCLSID(clsid, tessel::CLSID_Vistafold)) {
        std::fprintf(stderr, "host: Tessel.Vistafold names another class\n");
    } else if (FAILED(hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, tessel::IID_IVistafold,
                                            reinterpret_cast<void**>(&control)))) {
        std::fprintf(stderr, "host: the control could not be created: 0x%08X\n", static_cast<unsigned>(hr));
    } else {
        LONG port = 0;
        if (SUCCEEDED(control->put_ComNumber(3)) && SUCCEEDED(control->get_ComNumber(&port)) && port == 3) {
            std::printf("created Tessel.Vistafold, ComNumber %ld\n", static_cast<long>(port));
            status = 0;
        } else {
            std::fprintf(stderr, "host: the control did not keep its ComNumber\n");
        }
        control->Release();
    }
    CoUninitialize();
    return status;
}
