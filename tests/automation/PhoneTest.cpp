// The library driven through IVistafold against the emulated phone: open, walk the
// gallery, download a file byte for byte, as a host and as a script would.
#include "ServerFixture.h"
#include "tools/emulator/PhoneEmulator.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <map>
#include <memory>

namespace tessel::testing {
namespace {

namespace fs = std::filesystem;
using vistafold::emulator::EmulatorOptions;
using vistafold::emulator::PhoneEmulator;

constexpr int kPort = 7;

class PhoneTest : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        EmulatorOptions options;
        options.clock = vistafold::platform::DateTimeParts{2004, 2, 29, 13, 45, 10, 0};
        phone_ = std::make_unique<PhoneEmulator>(options);
        const int port = phone_->ServeAsCom(kPort);
        control_ = CreateControl();
        ASSERT_EQ(control_->put_ComNumber(port), S_OK);
    }
    void TearDown() override
    {
        control_.Reset();
        phone_.reset();
        ServerFixture::TearDown();
    }

    VARIANT_BOOL Flag(HRESULT (IVistafold::*member)(VARIANT_BOOL*))
    {
        VARIANT_BOOL value = 5;
        EXPECT_EQ(((*control_).*member)(&value), S_OK);
        return value;
    }
    std::u16string Name()
    {
        BSTR name = nullptr;
        EXPECT_EQ(control_->get_ObjectName(&name), S_OK);
        const std::u16string text = Text(name);
        SysFreeString(name);
        return text;
    }
    // The children of the folder read last: name -> code, size and folder flag.
    struct Entry {
        LONG code, size;
        VARIANT_BOOL is_dir;
    };
    std::map<std::u16string, Entry> Walk()
    {
        std::map<std::u16string, Entry> entries;
        for (VARIANT_BOOL more = Flag(&IVistafold::GetFirst); more; more = Flag(&IVistafold::GetNext)) {
            Entry entry{};
            EXPECT_EQ(control_->get_ObjectCode(&entry.code), S_OK);
            EXPECT_EQ(control_->get_ObjectSize(&entry.size), S_OK);
            EXPECT_EQ(control_->get_IsDir(&entry.is_dir), S_OK);
            entries[Name()] = entry;
        }
        return entries;
    }

    std::unique_ptr<PhoneEmulator> phone_;
    ComPtr<IVistafold> control_;
};

TEST_F(PhoneTest, OpensWalksTheGalleryAndDownloadsAFileByteForByte)
{
    ASSERT_EQ(Flag(&IVistafold::Open), VARIANT_TRUE);
    LONG state = 0;
    ASSERT_EQ(control_->get_State(&state), S_OK);
    EXPECT_EQ(state, 1);
    BSTR imei = nullptr;
    ASSERT_EQ(control_->get_IMEI(&imei), S_OK);
    EXPECT_EQ(Text(imei), u"351234567890123");
    SysFreeString(imei);
    double now = 0;
    ASSERT_EQ(control_->GetPhoneTime(&now), S_OK);
    EXPECT_NEAR(now, *vistafold::platform::TryEncodeDateTime({2004, 2, 29, 13, 45, 10, 0}), 1.0 / 86400);

    ASSERT_EQ(Flag(&IVistafold::GetGalleryParameters), VARIANT_TRUE);
    VARIANT_BOOL is_dir = 0;
    ASSERT_EQ(control_->get_IsDir(&is_dir), S_OK);
    EXPECT_EQ(is_dir, VARIANT_TRUE) << "the root folder has size 0";
    const auto root = Walk();
    for (const char16_t* folder : {u"Graphics", u"Tones", u"Photos", u"Received files"}) {
        ASSERT_TRUE(root.contains(folder));
        EXPECT_EQ(root.at(folder).is_dir, VARIANT_TRUE);
        EXPECT_EQ(root.at(folder).code, static_cast<LONG>(*phone_->CodeOf(std::u16string(u"/") + folder)));
    }

    ASSERT_EQ(control_->GetObjectParameters(root.at(u"Graphics").code, &is_dir), S_OK);
    const auto graphics = Walk();
    ASSERT_TRUE(graphics.contains(u"logo.bmp"));
    const Entry logo = graphics.at(u"logo.bmp");
    const std::string expected = *phone_->FileContents(u"/Graphics/logo.bmp");
    EXPECT_EQ(logo.size, static_cast<LONG>(expected.size()));
    EXPECT_EQ(logo.is_dir, VARIANT_FALSE);

    // Writing the code of the current object sends nothing and leaves the rest of it.
    const std::u16string current = Name();
    ASSERT_EQ(control_->put_ObjectCode(42), S_OK);
    LONG code = 0;
    ASSERT_EQ(control_->get_ObjectCode(&code), S_OK);
    EXPECT_EQ(code, 42);
    EXPECT_EQ(Name(), current);
    BSTR held = SysAllocString(u"the caller's own string");
    BSTR out = held;
    ASSERT_EQ(control_->get_ObjectName(&out), S_OK);
    EXPECT_NE(out, held) << "an out-value is overwritten, never freed";
    SysFreeString(out);
    SysFreeString(held);

    const fs::path target = directory_ / "logo.bmp";
    BSTR path = SysAllocString(target.u16string().c_str());
    VARIANT_BOOL downloaded = VARIANT_FALSE;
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
        std::u16string text = name;
        LPOLESTR names[] = {text.data()};
        DISPID dispid = DISPID_UNKNOWN;
        EXPECT_EQ(control_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispid), S_OK);
        return dispid;
    };
    auto call = [&](const char16_t* name, std::vector<VARIANT> reversed, VARIANT* result) {
        DISPPARAMS parameters{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
        EXCEPINFO exception{};
        return control_->Invoke(id(name), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                                &parameters, result, &exception, nullptr);
    };
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(call(u"open", {}, &result), S_OK);
    ASSERT_EQ(result.vt, VT_BOOL);
    ASSERT_EQ(result.boolVal, VARIANT_TRUE);

    VARIANT code_value;
    VariantInit(&code_value);
    code_value.vt = VT_I4;
    code_value.lVal = static_cast<LONG>(*phone_->CodeOf(u"/Tones/Ring ring.mid"));
    VARIANT code_argument;
    VariantInit(&code_argument);
    code_argument.vt = VT_BYREF | VT_VARIANT;
    code_argument.pvarVal = &code_value;
    const fs::path target = directory_ / "Ring ring.mid";
    BSTR path = SysAllocString(target.u16string().c_str());
    VARIANT path_argument;
    VariantInit(&path_argument);
    path_argument.vt = VT_BYREF | VT_BSTR;
    path_argument.pbstrVal = &path;
    ASSERT_EQ(call(u"DOWNLOADFILE", {path_argument, code_argument}, &result), S_OK);
    SysFreeString(path);
    ASSERT_EQ(result.vt, VT_BOOL);
    EXPECT_EQ(result.boolVal, VARIANT_TRUE);
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), *phone_->FileContents(u"/Tones/Ring ring.mid"));

    ASSERT_EQ(call(u"GetFreeMemory", {}, &result), S_OK);
    ASSERT_EQ(result.vt, VT_I4);
    EXPECT_GT(result.lVal, 0);
}

// A host's event processing as a GUI host lends it: counts what it is asked to do and
// sleeps in its own wait.
struct HostPump {
    std::mutex mutex;
    std::condition_variable woken_up;
    bool woken = false;
    int events = 0, waits = 0;

    static void Process(void* context) { ++static_cast<HostPump*>(context)->events; }
    static void WaitUntil(void* context, std::int64_t deadline_ns)
    {
        auto& pump = *static_cast<HostPump*>(context);
        std::unique_lock lock(pump.mutex);
        ++pump.waits;
        if (deadline_ns < 0)
            pump.woken_up.wait(lock, [&] { return pump.woken; });
        else
            pump.woken_up.wait_until(
                lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline_ns)),
                [&] { return pump.woken; });
        pump.woken = false;
    }
    static void Wake(void* context)
    {
        auto& pump = *static_cast<HostPump*>(context);
        const std::lock_guard lock(pump.mutex);
        pump.woken = true;
        pump.woken_up.notify_all();
    }
};

TEST_F(PhoneTest, WaitsForThePhoneRunTheHostsEventsAndSleepInItsWait)
{
    HostPump pump;
    const VfMessagePump lent{&pump, &HostPump::Process, &HostPump::WaitUntil, &HostPump::Wake};
    VfSetHostMessagePump(&lent);
    // Replies arrive on the serial thread; only a wake that reaches the host's wait lets
    // the control see them in time.
    EXPECT_EQ(Flag(&IVistafold::Open), VARIANT_TRUE);
    EXPECT_EQ(Flag(&IVistafold::GetGalleryParameters), VARIANT_TRUE);
    VfSetHostMessagePump(nullptr);
    EXPECT_GT(pump.events, 0);
    EXPECT_GT(pump.waits, 0);
    const int waits = pump.waits;
    EXPECT_EQ(Flag(&IVistafold::GetFirst), VARIANT_TRUE);
    EXPECT_EQ(pump.waits, waits) << "a host that took its pump back is not called again";
}

} // namespace
} // namespace tessel::testing
