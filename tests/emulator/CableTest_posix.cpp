// What only a pseudo-terminal shows the phone: a client that flushes the line as it
// opens it. Linked COM ports pass no such thing on.
#include "tests/emulator/TestCable.h"
#include "tools/emulator/PhoneEmulator.h"

#include <gtest/gtest.h>

namespace vistafold::emulator {
namespace {

using namespace testing;

TEST(EmulatorCable, ServesAClientThatReconnects)
{
    EmulatorOptions options;
    options.resend_after_ms = 10'000;  // resends would only get in the way
    PhoneEmulator phone(options);
    {
        TestCable cable(phone.ServeAsCom(kCableCom));
        cable.Send(0xD1, SysGet());
        ASSERT_TRUE(cable.ReadReply(/*acknowledge=*/false)) << "left unacknowledged, as by a client that goes away";
    }
    // Opening the port flushes it; the next client hears nothing of the earlier conversation.
    TestCable cable(phone.ServeAsCom(kCableCom));
    cable.Send(0xD1, Hex({0x00, 0x01, 0x00, 0x03, 0x01}));
    const auto reply = cable.ReadReply();
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->frames.size(), 2u);
    EXPECT_EQ(reply->frames[0].raw, Frame(0x10, 0x00, 0x7F, Hex({0xD1, 0x60})));
    EXPECT_EQ(reply->type, 0xD2);
}

} // namespace
} // namespace vistafold::emulator
