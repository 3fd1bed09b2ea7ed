/*
 * Creates the control in-process through COM by its class identifier; a failed creation is
 * recorded as a non-fatal failure and an empty reference is returned.
 */
#include "ServerFixture.h"

namespace tessel::testing {

ComRef<IVistafold> ServerFixture::CreateControl()
{
    ComRef<IVistafold> control;
    const HRESULT hr = CoCreateInstance(CLSID_Vistafold, nullptr, CLSCTX_INPROC_SERVER, IID_IVistafold, control.Out());
    EXPECT_EQ(hr, S_OK);
    return control;
}

} // namespace tessel::testing
