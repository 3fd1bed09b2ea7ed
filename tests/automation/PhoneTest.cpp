// The library driven through IVistafold against the emulated phone: open, walk the
// gallery, download a file byte for byte, as a host and as a script would.
#include "PhoneFixture.h"

#include <fstream>
#include <map>
#include <vector>

namespace tessel::testing {
namespace {

TEST_F(PhoneTest, OpensWalksTheGalleryAndDownloadsAFileByteForByte)
{
    ASSERT_EQ(Flag(&IVistafold::Open), VARIANT_TRUE);
    LONG state = 0;
    ASSERT_EQ(control_->get_State(&state), S_OK);
    // State is 1 while connected; after Close it reads 0.
    EXPECT_EQ(state, 1);
    BSTR imei = nullptr;
    ASSERT_EQ(control_->get_IMEI(&imei), S_OK);
    EXPECT_EQ(Text(imei), u"351234567890123");
    SysFreeString(imei);
    double now = 0;
    ASSERT_EQ(control_->GetPhoneTime(&now), S_OK);
    // The time comes back in days, so 1.0 / 86400 allows one second of drift from the emulator's
    // clock set in SetUp.
    EXPECT_NEAR(now, *vistafold::platform::TryEncodeDateTime({2004, 2, 29, 13, 45, 10, 0}), 1.0 / 86400);

    // GetGalleryParameters makes the gallery root the current object, so Walk below lists its
    // children.
    ASSERT_EQ(Flag(&IVistafold::GetGalleryParameters), VARIANT_TRUE);
    VARIANT_BOOL is_dir = 0;
    ASSERT_EQ(control_->get_IsDir(&is_dir), S_OK);
    EXPECT_EQ(is_dir, VARIANT_TRUE) << "the root folder has size 0";
    const auto root = Walk();
    for (const char16_t* folder : {u"Graphics", u"Tones", u"Photos", u"Received files"}) {
        ASSERT_TRUE(root.contains(folder));
        EXPECT_EQ(root.at(folder).is_dir, VARIANT_TRUE);
        // Each folder's code must equal the one the emulator holds for its absolute path, e.g.
        // "/Graphics".
        EXPECT_EQ(root.at(folder).code, static_cast<LONG>(*phone_->CodeOf(std::u16string(u"/") + folder)));
    }

    // Reading Graphics by its code makes it the folder Walk lists next; is_dir is only a place for
    // the out-value.
    ASSERT_EQ(control_->GetObjectParameters(root.at(u"Graphics").code, &is_dir), S_OK);
    const auto graphics = Walk();
    ASSERT_TRUE(graphics.contains(u"logo.bmp"));
    const Entry logo = graphics.at(u"logo.bmp");
    const std::string expected = *phone_->FileContents(u"/Graphics/logo.bmp");
    // The listed size must match the emulator's bytes, which the downloaded file is later compared
    // against.
    EXPECT_EQ(logo.size, static_cast<LONG>(expected.size()));
    EXPECT_EQ(logo.is_dir, VARIANT_FALSE);

    // Writing the code of the current object sends nothing and leaves the rest of it.
    const std::u16string current = Name();
    ASSERT_EQ(control_->put_ObjectCode(42), S_OK);
    LONG code = 0;
    ASSERT_EQ(control_->get_ObjectCode(&code), S_OK);
    EXPECT_EQ(code, 42);
    EXPECT_EQ(Name(), current);
    // held is a live string passed in as the out-value: the call must put a new string there, and
    // the test frees both afterwards.
    BSTR held = SysAllocString(Ole(u"the caller's own string"));
    BSTR out = held;
    ASSERT_EQ(control_->get_ObjectName(&out), S_OK);
    EXPECT_NE(out, held) << "an out-value is overwritten, never freed";
    SysFreeString(out);
    SysFreeString(held);

    const fs::path target = directory_ / "logo.bmp";
    BSTR path = SysAllocString(Ole(target.u16string().c_str()));
    VARIANT_BOOL downloaded = VARIANT_FALSE;
    // DownloadFile takes the object code and a local path and sets downloaded on success.
    ASSERT_EQ(control_->DownloadFile(logo.code, path, &downloaded), S_OK);
    SysFreeString(path);
    EXPECT_EQ(downloaded, VARIANT_TRUE);
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expected);

    ASSERT_EQ(control_->Close(), S_OK);
    ASSERT_EQ(control_->get_State(&state), S_OK);
    EXPECT_EQ(state, 0);
}

TEST_F(PhoneTest, AScriptDownloadsByNameWithArgumentsByReference)
{
    // What a script engine sends: names resolved at run time, numbers small enough as
    // 16-bit integers or inside variants by reference, strings by reference, in reverse.
    auto id = [&](const char16_t* name) {
        // Copied into a mutable buffer because GetIDsOfNames takes non-const name pointers.
        std::u16string text = name;
        LPOLESTR names[] = {Ole(text.data())};
        DISPID dispid = DISPID_UNKNOWN;
        EXPECT_EQ(control_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispid), S_OK);
        return dispid;
    };
    auto call = [&](const char16_t* name, std::vector<VARIANT> reversed, VARIANT* result) {
        // No named arguments; rgvarg lists them last first.
        DISPPARAMS parameters{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
        EXCEPINFO exception{};
        // Both flags go at once, so the member must answer whether it is a method or a property.
        return control_->Invoke(id(name), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                                &parameters, result, &exception, nullptr);
    };
    VARIANT result;
    VariantInit(&result);
    // The lowercase name resolves, as does DOWNLOADFILE below, so lookups ignore case.
    ASSERT_EQ(call(u"open", {}, &result), S_OK);
    ASSERT_EQ(result.vt, VT_BOOL);
    ASSERT_EQ(result.boolVal, VARIANT_TRUE);

    VARIANT code_value;
    VariantInit(&code_value);
    code_value.vt = VT_I4;
    code_value.lVal = static_cast<LONG>(*phone_->CodeOf(u"/Tones/Ring ring.mid"));
    VARIANT code_argument;
    VariantInit(&code_argument);
    // The code goes as a variant by reference wrapping a VT_I4, one level of indirection the
    // control must follow.
    code_argument.vt = VT_BYREF | VT_VARIANT;
    code_argument.pvarVal = &code_value;
    const fs::path target = directory_ / "Ring ring.mid";
    BSTR path = SysAllocString(Ole(target.u16string().c_str()));
    VARIANT path_argument;
    VariantInit(&path_argument);
    path_argument.vt = VT_BYREF | VT_BSTR;
    path_argument.pbstrVal = &path;
    // path comes before code, the reverse of DownloadFile(code, path).
    ASSERT_EQ(call(u"DOWNLOADFILE", {path_argument, code_argument}, &result), S_OK);
    // Freed after the call because path_argument only points at path.
    SysFreeString(path);
    ASSERT_EQ(result.vt, VT_BOOL);
    EXPECT_EQ(result.boolVal, VARIANT_TRUE);
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), *phone_->FileContents(u"/Tones/Ring ring.mid"));

    // GetFreeMemory answers a positive VT_I4 over the connection opened above.
    ASSERT_EQ(call(u"GetFreeMemory", {}, &result), S_OK);
    ASSERT_EQ(result.vt, VT_I4);
    EXPECT_GT(result.lVal, 0);
}

} // namespace
} // namespace tessel::testing
