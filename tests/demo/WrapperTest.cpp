// The host's wrapper of the control: created by its class through the component layer
// from the registered library, called through the interface's table and by DISPID.
#include "demo/ShowbenchOptions.h"
#include "automation/Tessel_TLB.h"
#include "demo/Tessel_TLB.h"
#include "platform/Com.h"
#include "tests/demo/RegisteredControl.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

namespace vistafold::demo {
namespace {

class WrapperTest : public ::testing::Test {
protected:
    void SetUp() override { CoInitialize(nullptr); }
    void TearDown() override { CoUninitialize(); }
};

TEST_F(WrapperTest, AClassThatIsNotRegisteredFailsTheCreationAndTellsHowToRegister)
{
    testing::PrivateRegistry empty_registry(false);
    try {
        TVistafold control;
        FAIL() << "the control was created without a registration";
    } catch (const EOleException& e) {
        EXPECT_EQ(e.Status(), REGDB_E_CLASSNOTREG);
        const std::string advice = ControlCreationAdvice(e);
        EXPECT_NE(advice.find("vistafold-regsvr"), std::string::npos) << advice;
        EXPECT_NE(advice.find("libVistafold.so"), std::string::npos) << advice;
    }
}

TEST_F(WrapperTest, AFailureStatusRaisesWithTheControlsDescription)
{
    testing::PrivateRegistry registry(false);
    ASSERT_TRUE(testing::RegisterClassLibrary(VISTAFOLD_REFUSING_LIBRARY));
    TVistafold control;
    struct Case {
        const char* name;
        std::function<void()> call;
        std::string description;
    };
    const Case cases[] = {
        {"method without arguments", [&] { control.Open(); }, "the phone refused Open"},
        {"method with a result", [&] { control.GetFreeMemory(); }, "the phone refused GetFreeMemory"},
        {"method with strings", [&] { control.UploadFile(1, u"/tmp/a", u"a"); }, "the phone refused UploadFile"},
        {"property read", [&] { control.State(); }, "the property is locked"},
        {"property write", [&] { control.SetObjectCode(1); }, "the property is locked"},
    };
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
    EXPECT_EQ(control.ConnectionMode(), 0);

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
    auto phone = testing::StartPhoneOnCom1();
    testing::TemporaryDirectory dir;
    TVistafold control;
    control.SetComNumber(1);
    control.SetConnectionMode(0);
    ASSERT_TRUE(control.Open());
    EXPECT_EQ(control.State(), 1);

    ASSERT_TRUE(control.GetGalleryParameters());
    ASSERT_TRUE(control.GetFirst());
    EXPECT_EQ(control.ObjectName(), u"Graphics");
    EXPECT_TRUE(control.IsDir());
    ASSERT_TRUE(control.GetObjectParameters(static_cast<std::int32_t>(*phone->CodeOf(u"/Graphics"))));
    ASSERT_TRUE(control.GetFirst());
    const std::int32_t logo = control.ObjectCode();
    EXPECT_EQ(control.ObjectName(), u"logo.bmp");
    EXPECT_FALSE(control.IsDir());
    EXPECT_GT(control.ObjectDate(), 37000.0);  // 2003

    const auto target = dir.Path() / "logo.bmp";
    ASSERT_TRUE(control.DownloadFile(logo, target.u16string()));
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), *phone->FileContents(u"/Graphics/logo.bmp"));

    EXPECT_GT(control.CreateFolder(65538, u"New"), 0);
    EXPECT_EQ(control.ObjectName(), u"New");
    EXPECT_TRUE(control.DeleteObject(control.ObjectCode()));
    EXPECT_GT(control.GetFreeMemory(), 0);
    control.Close();
    EXPECT_EQ(control.State(), 0);
}

} // namespace
} // namespace vistafold::demo
