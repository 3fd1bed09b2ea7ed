// The session in infrared mode, on a socket that discovery connected to an emulated
// phone in the loopback neighbourhood.
#include "EmulatedPhone.h"

#include "link/ConnSender.h"
#include "tests/link/IrdaTestNeighbourhood.h"
#include "tools/emulator/InfraredPhoneEmulator.h"

#include <gtest/gtest.h>

namespace vistafold::testing {
namespace {

using emulator::EmulatorOptions;
using emulator::InfraredPhoneEmulator;

// Gives the infrared emulator's received messages as pairs of type and payload, so they compare
// directly with the request constants that the serial tests share.
std::vector<Message> MessagesOf(const InfraredPhoneEmulator& phone_emulator)
{
    std::vector<Message> messages;
    for (const auto& m : phone_emulator.ReceivedMessages())
        messages.emplace_back(m.type, m.payload);
    return messages;
}

// Members are destroyed in reverse order: the session first, then the emulated phone, then the
// neighbourhood that discovery ran in.
class InfraredSession : public ::testing::Test {
protected:
    // Starts the phone and hands the session the socket that discovery connected.
    void StartPhone(EmulatorOptions options)
    {
        emulated_ = std::make_unique<InfraredPhoneEmulator>(std::move(options));
        TIrEnumerator enumerator;
        int socket = 0;
        // Discovery reports the socket through this callback; the assertion requires exactly one
        // phone, and on failure it returns before the session gets a socket.
        enumerator.OnConnect = [&](const std::string&, int connected) { socket = connected; };
        ASSERT_EQ(enumerator.ConnectPhones(), 1);
        phone.SetConnectionMode(TConnectionMode::cmIR);
        phone.SetSocket(socket);
    }

    IrdaTestNeighbourhood neighbourhood_;
    std::unique_ptr<InfraredPhoneEmulator> emulated_;
    TNokiaPhone phone;
};

TEST_F(InfraredSession, ConnectsInitialisesWithoutReadingTheImeiAndSignsOff)
{
    EmulatorOptions options;
    options.product_code = "NHL-4";
    StartPhone(options);
    ASSERT_TRUE(phone.Connect());
    EXPECT_EQ(phone.ConnectionState(), 1);
    EXPECT_TRUE(phone.StatusTimerEnabled());
    EXPECT_EQ(phone.ModelNumber(), 7210);
    // Connecting in infrared mode sends only these four requests; the IMEI request is absent.
    EXPECT_EQ(MessagesOf(*emulated_), (std::vector<Message>{kSysGet, kSmsInitSms, kFamily4First, kFamily4Second}));

    std::string imei;
    // The IMEI is read only on request here, not as part of the connect.
    phone.ReadIMEI(imei);
    EXPECT_EQ(imei, "351234567890123");

    phone.Disconnect();
    EXPECT_EQ(phone.ConnectionState(), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // The sign-off reaches the phone after Disconnect returns, so this waits up to three seconds
    // for the deinit request to arrive last.
    while (MessagesOf(*emulated_).back() != k7110Deinit && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(MessagesOf(*emulated_).back(), k7110Deinit);
}

TEST_F(InfraredSession, ACloseWhileThePhoneIsInitialisedLeavesItDisconnected)
{
    EmulatorOptions options;
    options.product_code = "NHL-4";
    // The host closes while the initialisation waits for the phone's answer.
    auto& loop = platform::MessageLoop::Main();
    // The hook returns false, so the phone still answers; it only posts a Disconnect, which runs
    // while Connect waits on the main loop.
    options.ignore_request = [&](std::uint8_t, const std::string& payload) {
        if (Message{0x10, payload} == kSmsInitSms)
            loop.Post([this] { phone.Disconnect(); });
        return false;
    };
    StartPhone(options);
    EXPECT_FALSE(phone.Connect());
    EXPECT_EQ(phone.ConnectionState(), 0);
    EXPECT_EQ(phone.Sender(), nullptr);
    EXPECT_FALSE(phone.StatusTimerEnabled());
}

TEST_F(InfraredSession, WithoutASocketConnectDoesNothing)
{
    // No phone was started and no socket was given, so Connect must fail without creating a
    // sender.
    phone.SetConnectionMode(TConnectionMode::cmIR);
    EXPECT_FALSE(phone.Connect());
    EXPECT_EQ(phone.Sender(), nullptr);
}

} // namespace
} // namespace vistafold::testing
