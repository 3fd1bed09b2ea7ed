// The host's wrapper of the control: created by its class through the component layer
// from the registered library, called through the interface's table and by DISPID.
#include "demo/ShowbenchOptions.h"
#include "automation/Tessel_TLB.h"
#include "demo/Tessel_TLB.h"
#include "platform/Com.h"
#include "tests/demo/RegisteredControl.h"

#include <gtest/gtest.h>

#include "platform/TextEncoding.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

namespace vistafold::demo {
namespace {

// Each test initialises the component layer on its thread in SetUp, and TearDown balances it.
class WrapperTest : public ::testing::Test {
protected:
    void SetUp() override { CoInitialize(nullptr); }
    void TearDown() override { CoUninitialize(); }
};

TEST_F(WrapperTest, AClassThatIsNotRegisteredFailsTheCreationAndTellsHowToRegister)
{
    // The registry has nothing registered in it, so constructing TVistafold must throw with
    // REGDB_E_CLASSNOTREG.
    testing::PrivateRegistry empty_registry(false);
    try {
        TVistafold control;
        // Reached only if the construction succeeded without a registration.
        FAIL() << "the control was created without a registration";
    } catch (const EOleException& e) {
        EXPECT_EQ(e.Status(), REGDB_E_CLASSNOTREG);
        // The advice must name both the registration tool and the library file, so the user can
        // register the control.
        const std::string advice = ControlCreationAdvice(e);
        EXPECT_NE(advice.find("vistafold-regsvr"), std::string::npos) << advice;
        EXPECT_NE(advice.find("libVistafold.so"), std::string::npos) << advice;
    }
}

TEST_F(WrapperTest, AFailureStatusRaisesWithTheControlsDescription)
{
    testing::PrivateRegistry registry(false);
    // The class is pointed at the refusing library, so every call fails and the path each
    // description takes can be checked.
    ASSERT_TRUE(testing::RegisterClassLibrary(VISTAFOLD_REFUSING_LIBRARY));
    TVistafold control;
    struct Case {
        const char* name;
        std::function<void()> call;
        std::string description;
    };
    // Methods take their description from the error info that Refuse leaves. Property reads and
    // writes, which go by DISPID, take theirs from Invoke's EXCEPINFO, hence the two different
    // texts.
    const Case cases[] = {
        {"method without arguments", [&] { control.Open(); }, "the phone refused Open"},
        {"method with a result", [&] { control.GetFreeMemory(); }, "the phone refused GetFreeMemory"},
        {"method with strings", [&] { control.UploadFile(1, u"/tmp/a", u"a"); }, "the phone refused UploadFile"},
        {"property read", [&] { control.State(); }, "the property is locked"},
        {"property write", [&] { control.SetObjectCode(1); }, "the property is locked"},
    };
    // Every case must throw, and SCOPED_TRACE names the case that did not.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call();
            ADD_FAILURE() << "no exception";
        } catch (const EOleException& e) {
            EXPECT_EQ(e.what(), c.description);
            EXPECT_EQ(e.Status(), E_FAIL);
        }
    }
}

TEST_F(WrapperTest, MethodsQueryTheInterfaceOnceAndPropertiesNever)
{
    testing::PrivateRegistry registry;
    TVistafold control;
    control.SetObjectCode(7);
    EXPECT_EQ(control.State(), 0);
    EXPECT_EQ(control.InterfaceQueries(), 0);
    EXPECT_EQ(control.GetFreeMemory(), 0);  // no phone
    EXPECT_FALSE(control.GetFirst());
    control.Close();
    EXPECT_EQ(control.InterfaceQueries(), 1);
}

TEST_F(WrapperTest, PropertiesAreWrittenAndReadBackByDispid)
{
    testing::PrivateRegistry registry;
    TVistafold control;
    // The stored state the wrapper loads: cable mode, no port yet.
    EXPECT_EQ(control.ComNumber(), 0);
    // The wrapper loads its stored state on creation: cable mode 0 and port 0.
    EXPECT_EQ(control.ConnectionMode(), 0);

    // Codes pass through unchanged as 32-bit values: 65538 needs more than 16 bits, and -1 keeps
    // its sign.
    for (std::int32_t code : {42, 65538, -1, 0}) {
        control.SetObjectCode(code);
        EXPECT_EQ(control.ObjectCode(), code);
    }
    EXPECT_EQ(control.ObjectName(), u"");  // writing the code reads nothing

    control.SetComNumber(3);
    EXPECT_EQ(control.ComNumber(), 3);
    control.SetConnectionMode(2);
    control.SetConnectionMode(5);  // not a mode: ignored
    EXPECT_EQ(control.ConnectionMode(), 2);
    // Cursor is a SHORT, and -2 must come back with its sign.
    control.SetCursor(-2);
    EXPECT_EQ(control.Cursor(), -2);
    control.SetVisible(false);
    EXPECT_FALSE(control.Visible());
    control.SetEnabled(false);
    EXPECT_FALSE(control.Enabled());
    control.SetEnabled(true);
    EXPECT_TRUE(control.Enabled());
}

TEST_F(WrapperTest, WalksAndDownloadsFromThePhoneThroughTheInterface)
{
    testing::PrivateRegistry registry;
    // The phone starts before the control, so VISTAFOLD_COM1 already names its device when Open
    // uses port 1.
    auto phone = testing::StartPhoneOnCom1();
    testing::TemporaryDirectory dir;
    TVistafold control;
    control.SetComNumber(1);
    control.SetConnectionMode(0);
    // Before Open the IMEI reads empty.
    EXPECT_EQ(control.IMEI(), u"");
    ASSERT_TRUE(control.Open());
    EXPECT_EQ(control.State(), 1);
    // The emulated 6610's identity and battery (75 % in its sevenths); its signal unknown.
    EXPECT_EQ(control.IMEI(), u"351234567890123");
    EXPECT_EQ(control.Model(), u"6610");
    EXPECT_EQ(control.BatteryLevel(), 71);
    EXPECT_EQ(control.SignalLevel(), -1);

    ASSERT_TRUE(control.GetGalleryParameters());
    ASSERT_TRUE(control.GetFirst());
    EXPECT_EQ(control.ObjectName(), u"Graphics");
    EXPECT_TRUE(control.IsDir());
    // GetObjectParameters is given the code of /Graphics, and the GetFirst after it yields
    // logo.bmp from inside that folder.
    ASSERT_TRUE(control.GetObjectParameters(static_cast<std::int32_t>(*phone->CodeOf(u"/Graphics"))));
    ASSERT_TRUE(control.GetFirst());
    const std::int32_t logo = control.ObjectCode();
    EXPECT_EQ(control.ObjectName(), u"logo.bmp");
    EXPECT_FALSE(control.IsDir());
    EXPECT_GT(control.ObjectDate(), 37000.0);  // 2003

    const auto target = dir.Path() / "logo.bmp";
    ASSERT_TRUE(control.DownloadFile(logo, target.u16string()));
    std::ifstream in(target, std::ios::binary);
    // The downloaded bytes must equal the emulator's own copy of the file.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), *phone->FileContents(u"/Graphics/logo.bmp"));

    // 65538 is the gallery root's code, the one the form test shows for Gallery. A positive result
    // leaves the new folder as the current object, as the name check shows.
    EXPECT_GT(control.CreateFolder(65538, u"New"), 0);
    EXPECT_EQ(control.ObjectName(), u"New");
    // Deletes the folder just made, through the current object's code.
    EXPECT_TRUE(control.DeleteObject(control.ObjectCode()));
    EXPECT_GT(control.GetFreeMemory(), 0);
    control.Close();
    // Close sets the state back to 0, and the IVistafold2 identity to an empty model and a battery
    // level of -1.
    EXPECT_EQ(control.State(), 0);
    EXPECT_EQ(control.Model(), u"");
    EXPECT_EQ(control.BatteryLevel(), -1);
}

// IVistafold2 through the wrapper: the progress of a download reaches OnProgress on the
// host's thread, a Cancel from there ends the download with no file and its reason, and
// PortName is written and read back.
TEST_F(WrapperTest, ProgressCancelReasonAndPortNameThroughTheSecondInterface)
{
    testing::PrivateRegistry registry;
    emulator::EmulatorOptions slow;
    slow.baud = 115200;
    auto phone = testing::StartPhoneOnCom1(slow);
    testing::TemporaryDirectory dir;
    TVistafold control;
    EXPECT_EQ(control.PortName(), u"");
    // The port is given by its device path through PortName, not by a COM number.
    control.SetPortName(std::u16string(phone->DevicePath().begin(), phone->DevicePath().end()));
    EXPECT_EQ(control.PortName(), std::u16string(phone->DevicePath().begin(), phone->DevicePath().end()));
    ASSERT_TRUE(control.Open()) << control.OpenFailure();

    const std::int32_t sunset = static_cast<std::int32_t>(*phone->CodeOf(u"/Graphics/Sunset.bmp"));
    const std::int32_t size = static_cast<std::int32_t>(phone->FileContents(u"/Graphics/Sunset.bmp")->size());
    std::vector<std::pair<std::int32_t, std::int32_t>> reports;
    // OnProgress receives (bytes done, total) for each report. On the first download the reports
    // are only recorded.
    control.OnProgress = [&](std::int32_t done, std::int32_t total) { reports.emplace_back(done, total); };
    const auto whole = dir.Path() / "whole.bmp";
    ASSERT_TRUE(control.DownloadFile(sunset, whole.u16string())) << Utf16ToUtf8(control.LastErrorText());
    // More than one report, rising from first to last and ending at (size, size), shows that
    // progress reached the host across the whole transfer.
    ASSERT_GT(reports.size(), 1u);
    EXPECT_LT(reports.front().first, reports.back().first);
    EXPECT_EQ(reports.back(), std::make_pair(size, size));
    EXPECT_EQ(control.LastErrorText(), u"");

    // Cancelled once a third has come.
    reports.clear();
    // Cancel is called from inside the callback once done*3 >= total. With a total of 9000, the
    // report with 3000 done is the first to trigger it. The download must then fail, leave no file
    // and give a reason starting "cancelled".
    control.OnProgress = [&](std::int32_t done, std::int32_t total) {
        reports.emplace_back(done, total);
        if (done * 3 >= total)
            control.Cancel();
    };
    const auto cut = dir.Path() / "cut.bmp";
    EXPECT_FALSE(control.DownloadFile(sunset, cut.u16string()));
    EXPECT_FALSE(std::filesystem::exists(cut));
    // rfind with position 0 matches only at the start, so this checks that the reason begins with
    // "cancelled".
    EXPECT_EQ(Utf16ToUtf8(control.LastErrorText()).rfind("cancelled", 0), 0u) << Utf16ToUtf8(control.LastErrorText());
    ASSERT_FALSE(reports.empty());
    // The last report is short of the whole size, so the cancel ended the transfer early.
    EXPECT_LT(reports.back().first, size);
    EXPECT_EQ(control.State(), 1) << "a cancel keeps the connection";
    control.Close();
}

TEST_F(WrapperTest, AControlWithoutTheSecondInterfaceRaisesForItsMembers)
{
    testing::PrivateRegistry registry(false);
    ASSERT_TRUE(testing::RegisterClassLibrary(VISTAFOLD_REFUSING_LIBRARY));
    TVistafold control;
    // Setting OnProgress must not throw; only the calls below are expected to.
    control.OnProgress = [](std::int32_t, std::int32_t) {};
    const std::function<void()> calls[] = {
        [&] { control.Cancel(); },
        [&] { control.LastErrorText(); },
        [&] { control.PortName(); },
        [&] { control.SetPortName(u"COM3"); },
        [&] { control.Model(); },
        [&] { control.BatteryLevel(); },
        [&] { control.SignalLevel(); },
    };
    // Each IVistafold2 member must throw E_NOINTERFACE with the fixed message, without any call
    // reaching the control.
    for (const auto& call : calls) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const EOleException& e) {
            EXPECT_EQ(e.Status(), E_NOINTERFACE);
            EXPECT_STREQ(e.what(), "the control does not offer the IVistafold2 interface");
        }
    }
}

} // namespace
} // namespace vistafold::demo
