// Named operations against an emulated phone: replies, refusals, negative replies,
// timeouts with their re-identification, and giving the phone up.
#include "EmulatedPhone.h"
#include "ReplyFrames.h"

#include <gtest/gtest.h>

using namespace std::string_literals;
using namespace std::chrono_literals;

namespace vistafold::testing {
namespace {

// A whole cable frame of the identification reply, header included.
bool IsIdentificationReply(const std::string& reply)
{
    if (reply.size() <= 10 || static_cast<std::uint8_t>(reply[0]) != 0x1E)
        return false;
    const auto msg_type = static_cast<std::uint8_t>(reply[3]);
    return msg_type == 0xD2 || msg_type == 0x64;
}

class CommandEngine : public EmulatedPhoneTest {};

TEST_F(CommandEngine, AReplyEndsTheWaitAndIsHandedBackWhole)
{
    Connect("NHL-4U");
    std::string reply;
    ASSERT_TRUE(phone.SendAndWait(kSysGet.first, kSysGet.second, "SYS_GET", 1, reply));
    EXPECT_TRUE(IsIdentificationReply(reply));
    EXPECT_EQ(phone.Statuses().Value("SYS_GET"), "NONE");
}

TEST_F(CommandEngine, ASecondCallOfTheSameNameDuringTheWaitIsRefusedAndSendsNothing)
{
    Connect("NHL-4U");
    ForgetReceived();
    bool nested_result = true;
    std::string nested_reply = "left by the caller";
    platform::MessageLoop::Main().Post([&] {
        nested_result = phone.SendAndWait(k8310Battery.first, k8310Battery.second, "8310_BAT", 1, nested_reply);
    });

    std::string reply;
    EXPECT_TRUE(phone.SendAndWait(k8310Battery.first, k8310Battery.second, "8310_BAT", 1, reply));
    EXPECT_FALSE(nested_result);
    EXPECT_EQ(nested_reply, "");
    EXPECT_EQ(CountOf(Received(), k8310Battery), 1);
}

TEST_F(CommandEngine, ANegativeReplyEndsTheWaitAtOnceWithoutAReply)
{
    Connect("NSE-5");
    IgnoreRequests([](std::uint8_t type, const std::string&) { return type == k7110Battery.first; });
    ForgetReceived();
    const std::string refusal = ReplyFrame(0x17, {0x00, 0x01, 0x00, 0x04});

    for (const int wait_seconds : {1, 0}) {
        SCOPED_TRACE(wait_seconds);
        platform::MessageLoop::Main().Post([&] { phone.DispatchReply(0x17, refusal); });
        std::string reply = "left by the caller";
        const bool result = phone.SendAndWait(k7110Battery.first, k7110Battery.second, "7110_BAT", wait_seconds, reply);
        // WaitSeconds 0 only gives the phone a moment: it succeeds whatever came back.
        EXPECT_EQ(result, wait_seconds == 0);
        EXPECT_EQ(reply, "");
        EXPECT_EQ(phone.Statuses().Value("7110_BAT"), "NONE");
    }
    // No retry and no re-identification after a refusal. The refusals came before the
    // phone had even read the requests: an answered request behind them shows that
    // everything sent before it has arrived.
    std::string reply;
    ASSERT_TRUE(phone.SendAndWait(kSysGet.first, kSysGet.second, "SYS_GET", 1, reply));
    EXPECT_EQ(Received(), (std::vector<Message>{k7110Battery, k7110Battery, kSysGet}));
    EXPECT_EQ(phone.ConnectionState(), 1);
}

TEST_F(CommandEngine, SendOnlyAndGlancingRequestsSucceedWithOrWithoutAnAnswer)
{
    Connect("NHL-4U");
    const Message unanswered{0x43, Bytes({0x00, 0x01, 0x00, 0x05})};
    // By value: the phone's thread still asks while the session signs off after the test.
    IgnoreRequests([unanswered](std::uint8_t type, const std::string& payload) {
        return Message{type, payload} == unanswered;
    });
    ForgetReceived();

    // Type F0 is never answered: the call does not wait at all.
    std::string reply = "left by the caller";
    EXPECT_TRUE(phone.SendAndWait(0xF0, Bytes({0x00, 0x01}), "NOTIFY", 1, reply));
    EXPECT_EQ(reply, "left by the caller");
    EXPECT_EQ(phone.Statuses().Value("NOTIFY"), "NONE");

    // WaitSeconds 0 without an answer: true after five ticks, the reply as it was.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(phone.SendAndWait(unanswered.first, unanswered.second, "GPRS_PROBE", 0, reply));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 5 * 55ms - 1ms);
    EXPECT_EQ(reply, "left by the caller");

    // WaitSeconds 0 with an answer in time: the reply is handed back.
    EXPECT_TRUE(phone.SendAndWait(kSysGet.first, kSysGet.second, "SYS_GET", 0, reply));
    EXPECT_TRUE(IsIdentificationReply(reply));

    const auto received = Received();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].first, 0xF0);
    EXPECT_EQ(received[1], unanswered);
    EXPECT_EQ(received[2], kSysGet);
    EXPECT_EQ(phone.ConnectionState(), 1);
}

TEST_F(CommandEngine, AnApplicationMessageTriesOnceAndLeavesTheTimeoutCountAtZero)
{
    Connect("NHL-4U");
    int disconnects = 0;
    phone.OnDisconnect = [&](TNokiaPhone&) { ++disconnects; };
    IgnoreRequests([](std::uint8_t type, const std::string&) { return type == 0xD9 || type == kFamily4TimeGet.first; });
    ForgetReceived();

    std::string reply = "left by the caller";
    EXPECT_FALSE(phone.SendAndWait(0xD9, Bytes({0x00, 0x01, 0x00, 0x60}), "APP3", 1, reply));
    EXPECT_EQ(reply, "");
    EXPECT_EQ(Received(), (std::vector<Message>{{0xD9, Bytes({0x00, 0x01, 0x00, 0x60})}}))
        << "one attempt, no re-identification";

    // A phone that answers the identification but never this request: three attempts,
    // each timeout followed by an answered re-identification, and the session stays.
    // Had the count not gone back to 0 above, the third timeout would come one attempt
    // early.
    ForgetReceived();
    EXPECT_EQ(phone.ReadPhoneTime(), 0.0);
    EXPECT_EQ(Received(), (std::vector<Message>{kFamily4TimeGet, kSysGet, kFamily4TimeGet, kSysGet, kFamily4TimeGet}));
    EXPECT_EQ(phone.ConnectionState(), 1);
    EXPECT_EQ(disconnects, 0);
    EXPECT_EQ(phone.ModelNumber(), 6610) << "re-identified";
}

// A request that changes the phone goes once: its timeout is counted and followed by a
// re-identification, but the request is not sent again.
TEST_F(CommandEngine, ARequestThatMustNotGoTwiceGoesOnceAndStillRecovers)
{
    Connect("NHL-4U");
    int disconnects = 0;
    phone.OnDisconnect = [&](TNokiaPhone&) { ++disconnects; };
    IgnoreRequests([](std::uint8_t type, const std::string&) { return type == kFamily4TimeGet.first; });
    ForgetReceived();

    std::string reply = "left by the caller";
    EXPECT_FALSE(phone.SendAndWait(kFamily4TimeGet.first, kFamily4TimeGet.second, "TIME_GET", 1, reply, TRepeat::Never));
    EXPECT_EQ(reply, "");
    EXPECT_EQ(Received(), (std::vector<Message>{kFamily4TimeGet, kSysGet}));
    EXPECT_EQ(phone.Statuses().Value("TIME_GET"), "NONE");

    // Three such timeouts in a row, each with an answered re-identification after the
    // first two: the phone is kept, as after the timeouts of a request that repeats.
    for (int i = 0; i < 2; ++i)
        EXPECT_FALSE(
            phone.SendAndWait(kFamily4TimeGet.first, kFamily4TimeGet.second, "TIME_GET", 1, reply, TRepeat::Never));
    EXPECT_EQ(phone.ConnectionState(), 1);
    EXPECT_EQ(disconnects, 0);
}

TEST_F(CommandEngine, AHandlerMayCloseTheConnectionFromInsideAReplyThatTheLinkIsDelivering)
{
    Connect("NSE-5");
    bool armed = false, closed = false;
    phone.SetOnBatteryLevelChange([&](TNokiaPhone& sender) {
        if (armed && sender.ConnectionState() != 0) {
            sender.Disconnect();  // the link that delivers this reply is still below us
            closed = true;
        }
    });

    armed = true;
    EXPECT_EQ(phone.Read7110Battery(), 75);
    EXPECT_TRUE(closed);
    EXPECT_EQ(phone.ConnectionState(), 0);
    EXPECT_EQ(phone.Sender(), nullptr);
    PumpFor(100ms);  // the closed link is freed once its call has returned

    ASSERT_TRUE(phone.Connect()) << "the port is free again";
}

TEST_F(CommandEngine, APhoneThatFallsSilentIsGivenUpAtTheThirdConsecutiveTimeout)
{
    Connect("NHL-4U");
    phone.DispatchReply(0x04, ReplyFrame(0x04, {0x00, 0x01, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x03}));
    ASSERT_EQ(phone.BatteryLevel(), 75);
    int level_events = 0;
    phone.SetOnBatteryLevelChange([&](TNokiaPhone&) { ++level_events; });
    phone.SetOnSignalLevelChange([&](TNokiaPhone&) { ++level_events; });
    level_events = 0;
    std::vector<TNokiaPhone*> disconnects;
    phone.OnDisconnect = [&](TNokiaPhone& sender) {
        disconnects.push_back(&sender);
        EXPECT_EQ(sender.ConnectionState(), 0) << "raised after the link is closed";
    };
    IgnoreRequests([](std::uint8_t, const std::string&) { return true; });
    ForgetReceived();

    std::string reply = "left by the caller";
    EXPECT_FALSE(phone.SendAndWait(kFamily4TimeGet.first, kFamily4TimeGet.second, "TIME_GET", 1, reply));

    EXPECT_EQ(reply, "");
    EXPECT_EQ(disconnects, std::vector<TNokiaPhone*>{&phone});
    EXPECT_EQ(phone.ConnectionState(), 0);
    EXPECT_EQ(phone.Sender(), nullptr);
    EXPECT_EQ(phone.BatteryLevel(), 0);
    EXPECT_EQ(phone.SignalLevel(), 0);
    EXPECT_EQ(level_events, 0) << "levels are zeroed without their events";
    // The request and two identifications time out. The second one cleared the product
    // code, so the de-initialisation asks for it once more, in vain, and then has no
    // family to send a de-initialisation for.
    EXPECT_EQ(Received(), (std::vector<Message>{kFamily4TimeGet, kSysGet, kSysGet, kSysGet}));
    EXPECT_FALSE(phone.SendAndWait(kSysGet.first, kSysGet.second, "SYS_GET", 1, reply));
}

} // namespace
} // namespace vistafold::testing
