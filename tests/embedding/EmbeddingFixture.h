#pragma once
// The library registered by regsvr32, OLE entered, and a window of the test's own in
// which the host's control site places the control by its ProgID. At the end the site
// is let go the container's usual way, and the control must have given back every
// reference to it (and the library agree to be unloaded, ServerFixture).
#include "HostWindow.h"
#include "ServerFixture.h"
#include "demo/win/ControlSite.h"

#include <memory>

namespace tessel::testing {

using vistafold::host::ControlSite;

inline constexpr RECT kPosition{40, 30, 72, 62};

class EmbeddingTest : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        ASSERT_TRUE(SUCCEEDED(::OleInitialize(nullptr)));
        host_ = std::make_unique<HostWindow>(320, 240);
    }
    void TearDown() override
    {
        if (site_)
            LetGo();
        host_.reset();
        ::OleUninitialize();
        ServerFixture::TearDown();
    }

    // Places the control at `position`, new or from `stored_state`.
    void Place(const RECT& position = kPosition, IStream* stored_state = nullptr)
    {
        site_ = std::make_unique<ControlSite>(Host(), ControlSite::ClassOf(kProgId), position, stored_state);
    }
    // The container's usual end, and the check that the control holds nothing of it.
    void LetGo()
    {
        site_->Release();
        EXPECT_EQ(site_->ReferencesHeldByOthers(), 0u) << "the control still holds references to its site";
        site_.reset();
    }

    // The placed control asked for an interface.
    template <class Interface>
    ComRef<Interface> Control(REFIID riid)
    {
        ComRef<Interface> control;
        EXPECT_EQ(site_->Query(riid, control.Out()), S_OK);
        return control;
    }

    HWND Host() const { return host_->Handle(); }
    // The host window's first child window: the control's, if it has one.
    HWND FirstChild() const { return ::GetWindow(Host(), GW_CHILD); }

    std::unique_ptr<HostWindow> host_;
    std::unique_ptr<ControlSite> site_;
};

// IDispatch's property put, as a container's property browser or a script does it.
inline HRESULT PutProperty(IDispatch& control, DISPID property, VARIANT value)
{
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS parameters{&value, &named, 1, 1};
    return control.Invoke(property, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &parameters, nullptr,
                          nullptr, nullptr);
}

inline VARIANT Flag(bool value)
{
    VARIANT flag;
    ::VariantInit(&flag);
    flag.vt = VT_BOOL;
    flag.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return flag;
}

// The first differences of a picture, for a failure message.
inline std::string FirstOf(const std::vector<std::string>& differences)
{
    std::string text;
    for (std::size_t i = 0; i < differences.size() && i < 5; ++i)
        text += differences[i] + "\n";
    return text;
}

} // namespace tessel::testing
