// The embedded control against the emulated phone: a container places it by its ProgID,
// activates it in place, sees its picture, shows and disables it through IDispatch, and
// walks and downloads through it; and a container that goes away in the middle of a
// download.
#include "EmbeddingFixture.h"
#include "tools/emulator/PhoneEmulator.h"

#include <fstream>
#include <functional>
#include <map>

namespace tessel::testing {
namespace {

namespace fs = std::filesystem;
using vistafold::emulator::EmulatorOptions;
using vistafold::emulator::PhoneEmulator;

class EmbeddedPhoneTest : public EmbeddingTest {
protected:
    void SetUp() override
    {
        EmbeddingTest::SetUp();
        phone_ = std::make_unique<PhoneEmulator>(EmulatorOptions{});
    }
    void TearDown() override
    {
        EmbeddingTest::TearDown();
        phone_.reset();
    }

    VARIANT_BOOL Call(IVistafold& control, HRESULT (STDMETHODCALLTYPE IVistafold::*member)(VARIANT_BOOL*))
    {
        VARIANT_BOOL value = 5;
        EXPECT_EQ((control.*member)(&value), S_OK);
        return value;
    }
    // The children of the folder read last, by name.
    std::map<std::u16string, LONG> Walk(IVistafold& control)
    {
        std::map<std::u16string, LONG> codes;
        for (VARIANT_BOOL more = Call(control, &IVistafold::GetFirst); more; more = Call(control, &IVistafold::GetNext)) {
            BSTR name = nullptr;
            LONG code = 0;
            EXPECT_EQ(control.get_ObjectName(&name), S_OK);
            EXPECT_EQ(control.get_ObjectCode(&code), S_OK);
            codes[Text(name)] = code;
            SysFreeString(name);
        }
        return codes;
    }
    std::string Contents(const fs::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    VARIANT_BOOL Download(IVistafold& control, LONG code, const fs::path& target)
    {
        BSTR path = SysAllocString(Ole(target.u16string().c_str()));
        VARIANT_BOOL downloaded = VARIANT_FALSE;
        EXPECT_EQ(control.DownloadFile(code, path, &downloaded), S_OK);
        SysFreeString(path);
        return downloaded;
    }

    std::unique_ptr<PhoneEmulator> phone_;
};

TEST_F(EmbeddedPhoneTest, AContainerPlacesTheControlByProgIdAndItShowsItselfAndWorksThePhone)
{
    Place(kPosition);
    ASSERT_EQ(site_->DoVerb(OLEIVERB_INPLACEACTIVATE), S_OK);
    HWND window = site_->ControlWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(FirstChild(), window) << "the control's window is a child of the container's";
    EXPECT_EQ(::GetParent(window), Host());
    EXPECT_EQ(RectInParent(window), kPosition);
    EXPECT_TRUE(::IsWindowVisible(window));

    // The window paints the picture, and Draw gives the same one.
    MemoryCanvas painted(32, 32, kBackdrop);
    ASSERT_TRUE(::PrintWindow(window, painted.Dc(), PW_CLIENTONLY));
    auto differences = PictureDifferences(painted, {0, 0}, 1, kBackdrop);
    EXPECT_TRUE(differences.empty()) << "window: " << differences.size() << " pixels differ\n" << FirstOf(differences);
    MemoryCanvas drawn(48, 48, kBackdrop);
    ASSERT_EQ(site_->Draw(drawn.Dc(), {8, 8, 40, 40}), S_OK);
    differences = PictureDifferences(drawn, {8, 8}, 1, kBackdrop);
    EXPECT_TRUE(differences.empty()) << "Draw: " << differences.size() << " pixels differ\n" << FirstOf(differences);

    // Visible and Enabled through IDispatch, as a container's property sheet sets them.
    ComRef<IDispatch> dispatch = Control<IDispatch>(IID_IDispatch);
    const struct {
        DISPID property;
        bool value, visible, enabled;
    } changes[] = {{dispid::Visible, false, false, true},
                   {dispid::Visible, true, true, true},
                   {dispid::Enabled, false, true, false},
                   {dispid::Enabled, true, true, true}};
    for (const auto& change : changes) {
        SCOPED_TRACE(::testing::Message() << "DISPID " << change.property << " = " << change.value);
        ASSERT_EQ(PutProperty(*dispatch, change.property, Flag(change.value)), S_OK);
        EXPECT_EQ(::IsWindowVisible(window) != FALSE, change.visible);
        EXPECT_EQ(::IsWindowEnabled(window) != FALSE, change.enabled);
    }

    // The phone, through the same object.
    ComRef<IVistafold> vistafold = Control<IVistafold>(IID_IVistafold);
    ASSERT_EQ(vistafold->put_ComNumber(phone_->ServeAsCom(0)), S_OK);
    ASSERT_EQ(Call(*vistafold, &IVistafold::Open), VARIANT_TRUE);
    ASSERT_EQ(Call(*vistafold, &IVistafold::GetGalleryParameters), VARIANT_TRUE);
    const auto root = Walk(*vistafold);
    ASSERT_TRUE(root.contains(u"Graphics"));
    VARIANT_BOOL has_children = VARIANT_FALSE;
    ASSERT_EQ(vistafold->GetObjectParameters(root.at(u"Graphics"), &has_children), S_OK);
    ASSERT_EQ(has_children, VARIANT_TRUE);
    const auto graphics = Walk(*vistafold);
    ASSERT_TRUE(graphics.contains(u"logo.bmp"));
    const fs::path target = directory_ / "logo.bmp";
    EXPECT_EQ(Download(*vistafold, graphics.at(u"logo.bmp"), target), VARIANT_TRUE);
    EXPECT_EQ(Contents(target), *phone_->FileContents(u"/Graphics/logo.bmp"));
    ASSERT_EQ(vistafold->Close(), S_OK);

    vistafold.Reset();
    dispatch.Reset();
    LetGo();
    EXPECT_FALSE(::IsWindow(window));
}

// A timer's call on the thread's queue, to act while the control waits for the phone.
std::function<void()> on_timer;
void CALLBACK TimerFired(HWND, UINT, UINT_PTR timer, DWORD)
{
    ::KillTimer(nullptr, timer);
    if (on_timer)
        on_timer();
}

TEST_F(EmbeddedPhoneTest, AContainerThatGoesAwayDuringADownloadLeavesTheDownloadToFinish)
{
    Place(kPosition);
    ASSERT_EQ(site_->DoVerb(OLEIVERB_UIACTIVATE), S_OK);
    HWND window = site_->ControlWindow();
    ComRef<IVistafold> vistafold = Control<IVistafold>(IID_IVistafold);
    ASSERT_EQ(vistafold->put_ComNumber(phone_->ServeAsCom(0)), S_OK);
    ASSERT_EQ(Call(*vistafold, &IVistafold::Open), VARIANT_TRUE);

    // While the download waits for the phone, the container deactivates, closes and
    // lets the control go; only the caller's reference keeps it.
    bool downloading = false, gone_during_download = false;
    on_timer = [&] {
        if (!downloading)
            return;
        site_->Release();
        gone_during_download = true;
    };
    ::SetTimer(nullptr, 0, 1, &TimerFired);
    const fs::path target = directory_ / "Sunset.bmp";
    downloading = true;
    const VARIANT_BOOL downloaded = Download(*vistafold, static_cast<LONG>(*phone_->CodeOf(u"/Graphics/Sunset.bmp")), target);
    downloading = false;
    on_timer = nullptr;

    EXPECT_TRUE(gone_during_download);
    EXPECT_FALSE(::IsWindow(window));
    EXPECT_EQ(site_->ReferencesHeldByOthers(), 0u);
    EXPECT_EQ(downloaded, VARIANT_TRUE);
    EXPECT_EQ(Contents(target), *phone_->FileContents(u"/Graphics/Sunset.bmp"));
    LONG state = -1;
    ASSERT_EQ(vistafold->get_State(&state), S_OK);
    EXPECT_EQ(state, 1) << "the phone stays connected and idle";
    vistafold.Reset();
}

} // namespace
} // namespace tessel::testing
