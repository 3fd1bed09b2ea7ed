// Watching a connected phone: the status timer's requests per model family, the level
// rules that depend on the model, the phone's clock, and a phone that vanishes.
#include "EmulatedPhone.h"
#include "ReplyFrames.h"

#include "platform/DateTime.h"

#include <gtest/gtest.h>

using namespace std::string_literals;
using namespace std::chrono_literals;

namespace vistafold::testing {
namespace {

bool StartsWith(const std::vector<Message>& messages, const std::vector<Message>& prefix)
{
    return messages.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), messages.begin());
}

struct TickCase {
    const char* product_code;
    std::vector<Message> tick_messages;
    int battery, signal;  // from a phone at 75 % battery and 50 % signal
};

void PrintTo(const TickCase& c, std::ostream* os)
{
    *os << c.product_code;
}

class StatusTick : public EmulatedPhoneTest, public ::testing::WithParamInterface<TickCase> {};

TEST_P(StatusTick, ReadsTheImeiThenPollsTheLevelsOfTheFamily)
{
    const auto& c = GetParam();
    Connect(c.product_code);
    ForgetReceived();
    phone.SetStatusInterval(200);

    ASSERT_TRUE(PumpUntil([&] { return Received().size() >= c.tick_messages.size(); }));
    // The tick's requests, and then at most the start of the next tick.
    const auto received = Received();
    EXPECT_TRUE(StartsWith(received, c.tick_messages)) << ::testing::PrintToString(received);
    if (received.size() > c.tick_messages.size()) {
        EXPECT_EQ(received[c.tick_messages.size()], c.tick_messages.front());
    }
    EXPECT_TRUE(PumpUntil([&] { return phone.BatteryLevel() == c.battery && phone.SignalLevel() == c.signal; },
                          std::chrono::seconds(5)))
        << "battery " << phone.BatteryLevel() << ", signal " << phone.SignalLevel();
    EXPECT_EQ(phone.ConnectionState(), 1);
    EXPECT_TRUE(phone.StatusTimerEnabled());
}

INSTANTIATE_TEST_SUITE_P(Session, StatusTick,
                         ::testing::Values(TickCase{"NSE-1", {k5110Imei, kStatInfo}, 75, 50},
                                           // The 3310 is never asked for its levels.
                                           TickCase{"NHM-5", {k5110Imei, k5110Imei}, 0, 0},
                                           TickCase{"NSE-5", {k7110Imei, k7110Battery, k7110Signal}, 75, 50},
                                           // Five sevenths.
                                           TickCase{"NHL-4U", {k8310Imei, k8310Battery}, 71, 0},
                                           TickCase{"NPM-2", {k6360Imei, k8310Battery}, 71, 0}),
                         [](const ::testing::TestParamInfo<TickCase>& case_info) {
                             return TestNameOf(case_info.param.product_code);
                         });

// Level rules that depend on the model of the connected phone.
struct ModelLevelCase {
    const char* product_code;
    std::string frame;
    int battery, signal;
};

void PrintTo(const ModelLevelCase& c, std::ostream* os)
{
    *os << c.product_code;
}

class ModelLevels : public EmulatedPhoneTest, public ::testing::WithParamInterface<ModelLevelCase> {};

TEST_P(ModelLevels, FollowTheModelOfTheConnectedPhone)
{
    const auto& c = GetParam();
    Connect(c.product_code);
    phone.SetPerformingOperation(true);  // no poll may set the levels meanwhile
    phone.DispatchReply(static_cast<std::uint8_t>(c.frame[3]), c.frame);
    EXPECT_EQ(phone.BatteryLevel(), c.battery);
    EXPECT_EQ(phone.SignalLevel(), c.signal);
}

// Offsets:                                      6     7     8     9     10    11 ... 15
const std::string kSignalReport = ReplyFrame(0x0A, {0x00, 0x01, 0x00, 0x13, 0x03, 0x04});
const std::string k8310BatteryReply =
    ReplyFrame(0x17, {0x00, 0x01, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04});

INSTANTIATE_TEST_SUITE_P(Session, ModelLevels,
                         ::testing::Values(
                             // 63xx phones but the 6310 carry the unasked signal in byte 11.
                             ModelLevelCase{"NPM-2", kSignalReport, 0, 4},
                             ModelLevelCase{"NPE-4", kSignalReport, 0, 3},
                             // 83xx and 8910 count the battery in quarters, other class 4
                             // and 5 phones in sevenths, and the rest not at all.
                             ModelLevelCase{"NHM-7", k8310BatteryReply, 100, 0},
                             ModelLevelCase{"NHL-4U", k8310BatteryReply, 57, 0},
                             ModelLevelCase{"NHM-5", k8310BatteryReply, 0, 0}),
                         [](const ::testing::TestParamInfo<ModelLevelCase>& case_info) {
                             return TestNameOf(case_info.param.product_code);
                         });

class StatusMonitor : public EmulatedPhoneTest {};

TEST_F(StatusMonitor, ATickWhileTheHostPerformsAnOperationSendsNothingAndKeepsTheTimer)
{
    Connect("NHL-4U");
    phone.SetPerformingOperation(true);
    phone.SetStatusInterval(50);
    ForgetReceived();
    PumpFor(400ms);
    EXPECT_TRUE(Received().empty());
    EXPECT_TRUE(phone.StatusTimerEnabled());

    phone.SetPerformingOperation(false);
    EXPECT_TRUE(PumpUntil([&] { return CountOf(Received(), k8310Imei) > 0; }));
}

// What a host shows as the connected phone's levels: only what this phone has reported
// since it was connected, never the values the session keeps from the connection before.
TEST_F(StatusMonitor, LevelsCountAsReportedOnlyOnceTheConnectedPhoneHasSentThem)
{
    Connect("NHL-4U");
    phone.SetPerformingOperation(true);  // no poll may report meanwhile
    EXPECT_EQ(phone.ReportedBatteryLevel(), std::nullopt);
    EXPECT_EQ(phone.ReportedSignalLevel(), std::nullopt);

    phone.DispatchReply(0x17, k8310BatteryReply);
    // A 6610 sends its signal unasked only (offset 10 of a network report).
    phone.DispatchReply(0x0A, ReplyFrame(0x0A, {0x00, 0x01, 0x00, 0x1E, 0x40}));
    EXPECT_EQ(phone.ReportedBatteryLevel(), 57);
    EXPECT_EQ(phone.ReportedSignalLevel(), 0x40);

    phone.Disconnect();
    EXPECT_EQ(phone.ReportedBatteryLevel(), std::nullopt);
    ASSERT_TRUE(phone.Connect());
    phone.SetPerformingOperation(true);
    EXPECT_EQ(phone.BatteryLevel(), 57) << "the session keeps the last levels across connections";
    EXPECT_EQ(phone.ReportedBatteryLevel(), std::nullopt);
    EXPECT_EQ(phone.ReportedSignalLevel(), std::nullopt);
    // The same value again still counts as this phone's report.
    phone.DispatchReply(0x17, k8310BatteryReply);
    EXPECT_EQ(phone.ReportedBatteryLevel(), 57);
    EXPECT_EQ(phone.ReportedSignalLevel(), std::nullopt);

    // Levels beyond a percentage (a 3310-style report counts quarters of a byte) are not
    // shown as levels at all.
    phone.DispatchReply(0x04, ReplyFrame(0x04, {0x00, 0x01, 0x00, 0x02, 0x00, 0xFF, 0x00, 0x00, 0x09}));
    EXPECT_EQ(phone.ReportedBatteryLevel(), std::nullopt);
    EXPECT_EQ(phone.ReportedSignalLevel(), std::nullopt);
}

TEST_F(StatusMonitor, AVanishedPhoneIsGivenUpAtTheNextTickAndTheTimerStaysOffUntilTheNextConnect)
{
    Connect("NHL-4U");
    phone.DispatchReply(0x04, ReplyFrame(0x04, {0x00, 0x01, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x03}));
    int disconnects = 0;
    phone.OnDisconnect = [&](TNokiaPhone&) { ++disconnects; };
    IgnoreRequests([](std::uint8_t, const std::string&) { return true; });
    ForgetReceived();
    phone.SetStatusInterval(100);

    ASSERT_TRUE(PumpUntil([&] { return disconnects > 0; }));
    EXPECT_EQ(phone.ConnectionState(), 0);
    EXPECT_EQ(phone.BatteryLevel(), 0);
    EXPECT_EQ(phone.SignalLevel(), 0);
    EXPECT_EQ(phone.ReportedBatteryLevel(), std::nullopt);
    EXPECT_FALSE(phone.StatusTimerEnabled());
    EXPECT_EQ(Received(), (std::vector<Message>{k8310Imei, kSysGet, kSysGet, kSysGet}));

    ForgetReceived();
    PumpFor(400ms);
    EXPECT_TRUE(Received().empty()) << "no tick after giving up";
    EXPECT_EQ(disconnects, 1);

    IgnoreRequests({});
    ASSERT_TRUE(phone.Connect());
    EXPECT_TRUE(phone.StatusTimerEnabled());
    ForgetReceived();
    EXPECT_TRUE(PumpUntil([&] { return CountOf(Received(), k8310Battery) > 0; })) << "polling again";
}

// The phone's clock, asked the way each family understands and read at its offset.
struct ClockCase {
    const char* product_code;
    Message request;
};

void PrintTo(const ClockCase& c, std::ostream* os)
{
    *os << c.product_code;
}

class PhoneClock : public EmulatedPhoneTest, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(PhoneClock, IsReadAsADateTime)
{
    const auto& c = GetParam();
    emulator::EmulatorOptions options;
    options.product_code = c.product_code;
    options.clock = platform::DateTimeParts{2002, 12, 31, 23, 59, 58, 0};
    StartPhone(std::move(options));
    ASSERT_TRUE(phone.Connect());
    ForgetReceived();

    const auto expected = platform::TryEncodeDateTime({2002, 12, 31, 23, 59, 58, 0});
    ASSERT_TRUE(expected);
    EXPECT_EQ(phone.ReadPhoneTime(), *expected);
    EXPECT_EQ(Received(), std::vector<Message>{c.request});
}

INSTANTIATE_TEST_SUITE_P(
    Session, PhoneClock,
    ::testing::Values(ClockCase{"NHM-5", {0x11, Bytes({0x00, 0x01, 0x00, 0x62})}},
                      ClockCase{"NSE-5", {0x19, Bytes({0x00, 0x01, 0x00, 0x62})}},
                      ClockCase{"NHL-4U", kFamily4TimeGet}),
    [](const ::testing::TestParamInfo<ClockCase>& case_info) { return TestNameOf(case_info.param.product_code); });

TEST_F(StatusMonitor, AClockThatDoesNotExistReadsAsZero)
{
    emulator::EmulatorOptions options;
    options.product_code = "NHL-4U";
    options.clock = platform::DateTimeParts{2002, 13, 31, 23, 59, 58, 0};
    StartPhone(std::move(options));
    ASSERT_TRUE(phone.Connect());
    EXPECT_EQ(phone.ReadPhoneTime(), 0.0);
    EXPECT_EQ(phone.ConnectionState(), 1);
}

} // namespace
} // namespace vistafold::testing
