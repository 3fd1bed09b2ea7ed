// The fault options: each one seen on the line, and the same seed giving the same faults.
#include "tests/emulator/TestCable.h"
#include "tools/emulator/CableLink.h"
#include "tools/emulator/PhoneEmulator.h"

#include <gtest/gtest.h>

namespace vistafold::emulator {
namespace {

using namespace testing;

// Twenty requests through the phone's end of the cable on a virtual clock, with the
// computer acknowledging each reply by the number it expects; returns every byte the
// phone put on the line.
std::string ExchangeWithFaults(std::uint32_t seed)
{
    // The same seed gives the same fault decisions, so the output depends only on the seed.
    FaultInjector faults(seed);
    CableLink link(false, faults);
    CableSettings settings;
    settings.resend_after = std::chrono::milliseconds(100);
    settings.max_resends = 2;
    // All four fault rates are 0.25, so each kind is likely to appear within twenty exchanges.
    settings.faults = {0.25, 0.25, 0.25, 0.25};
    link.SetSettings(settings);

    // The clock starts at its zero value and moves only by hand, so wall-clock time never changes
    // what is sent.
    SteadyClock::time_point now{};
    std::string line;
    for (int k = 0; k < 20; ++k) {
        // The request ends in frames-to-go 1 and a first-frame number counting k modulo 8.
        link.Receive(Frame(0x00, 0x10, 0xD1, SysGet() + Hex({0x01, 0x40 | (k & 7)})), now);
        // Each request that arrives whole is answered with its own payload plus "reply", so
        // replies differ between requests.
        for (const auto& message : link.TakeMessages())
            link.Send(0xD2, message.payload + "reply", now);
        // The acknowledgement uses the number the computer expects; when faults break the phone's
        // count, it does not match, and the phone may resend.
        link.Receive(Frame(0x00, 0x10, 0x7F, Hex({0xD2, 0x40 | (k & 7)})), now);
        // Four 100ms ticks reach past the 100ms resend interval twice, so both allowed resends can
        // happen before the next request.
        for (int tick = 0; tick < 4; ++tick) {
            now += std::chrono::milliseconds(100);
            link.Tick(now);
        }
        line += link.TakeOutput();
    }
    return line;
}

TEST(EmulatorFaults, TheSameSeedGivesTheSameFaults)
{
    const std::string first = ExchangeWithFaults(7);
    EXPECT_EQ(first, ExchangeWithFaults(7));
    EXPECT_NE(first, ExchangeWithFaults(8));

    // All four kinds did happen: fewer or damaged frames, bytes between frames, resends.
    const std::string clean_ack = Frame(0x10, 0x00, 0x7F, Hex({0xD1, 0x40}));
    // k is 0, 8 and 16 for number 0x40, so at most three clean acknowledgements with that number
    // can appear; the search restarts one byte past each match.
    std::size_t sound_acks = 0;
    for (std::size_t at = first.find(clean_ack); at != std::string::npos; at = first.find(clean_ack, at + 1))
        ++sound_acks;
    EXPECT_LT(sound_acks, 3u) << "of the three acknowledgements numbered 0x40, some were lost or damaged";
    EXPECT_GT(first.size(), 20 * (clean_ack.size() + 14)) << "resends and junk add bytes";
}

// Holds a case name used as the test name, a change to the options, and a check that drives the
// cable.
struct LineCase {
    const char* name;
    std::function<void(EmulatorOptions&)> faults;
    std::function<void(PhoneEmulator&, TestCable&)> check;
};

// Googletest prints the parameter with this, so a failure shows the case's name instead of raw
// bytes.
void PrintTo(const LineCase& line_case, std::ostream* out)
{
    *out << line_case.name;
}

// The phone's clean acknowledgement of a SYS_GET numbered 0x60, as CableTest also expects.
std::string CleanAck()
{
    return Frame(0x10, 0x00, 0x7F, Hex({0xD1, 0x60}));
}

// Counts differing positions over the shorter length only; a difference in length adds nothing.
int Differences(const std::string& a, const std::string& b)
{
    int count = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        count += a[i] != b[i];
    return count;
}

class EmulatorFaultOnTheLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(EmulatorFaultOnTheLine, Shows)
{
    EmulatorOptions options;
    options.seed = 3;
    // No resends unless a case asks for them, so each frame shows up on the line once.
    options.max_resends = 0;
    options.resend_after_ms = 300;
    // Faults are set before the phone is built, since the phone takes its options when
    // constructed.
    GetParam().faults(options);
    PhoneEmulator phone(options);
    TestCable cable(phone.ServeAsCom(kCableCom));
    GetParam().check(phone, cable);
}

const LineCase kLineCases[] = {
    {"DropEveryFrame", [](EmulatorOptions& o) { o.drop_frame_rate = 1; },
     [](PhoneEmulator& phone, TestCable& cable) {
         cable.Send(0xD1, SysGet());
         EXPECT_EQ(cable.ReadRaw(600ms), "");
         // Requests are still received; only what goes out is dropped, so frames_out stays 0 and
         // even the acknowledgement is lost.
         EXPECT_EQ(phone.ReceivedMessages().size(), 1u) << "the phone did hear the request";
         EXPECT_EQ(phone.Stats().frames_out, 0u);
     }},
    {"CorruptOneByteOfEveryFrame", [](EmulatorOptions& o) { o.corrupt_byte_rate = 1; },
     [](PhoneEmulator&, TestCable& cable) {
         cable.Send(0xD1, SysGet());
         const std::string line = cable.ReadRaw(1000ms);
         const std::string ack = CleanAck();
         ASSERT_GT(line.size(), ack.size());
         // The acknowledgement comes first on the line; exactly one of its bytes differs from the
         // clean one.
         EXPECT_EQ(Differences(line.substr(0, ack.size()), ack), 1);
         const std::string reply = line.substr(ack.size());
         // A clean reply is built from the received payload, with frames-to-go 1 and number 0x40;
         // it must differ in exactly one byte.
         const std::string clean = Frame(0x10, 0x00, 0xD2, reply.substr(6, 27) + Hex({0x01, 0x40}));
         ASSERT_EQ(reply.size(), clean.size());
         EXPECT_EQ(Differences(reply, clean), 1);
     }},
    {"JunkBeforeEveryFrame", [](EmulatorOptions& o) { o.junk_rate = 1; },
     [](PhoneEmulator&, TestCable& cable) {
         cable.Send(0xD1, SysGet());
         const auto reply = cable.ReadReply();
         ASSERT_TRUE(reply);
         ASSERT_EQ(reply->frames.size(), 2u);
         EXPECT_TRUE(reply->frames[0].sound && reply->frames[1].sound);
         // Junk bytes came before both frames, and the cable collected them in skipped.
         EXPECT_GE(cable.skipped.size(), 2u);
         EXPECT_LE(cable.skipped.size(), 16u);
     }},
    {"LoseEveryAcknowledgement",
     [](EmulatorOptions& o) {
         // Resends are turned back on here, so each lost acknowledgement leads to another copy.
         o.lose_ack_rate = 1;
         o.max_resends = 2;
     },
     [](PhoneEmulator& phone, TestCable& cable) {
         cable.Send(0xD1, SysGet());
         int copies = 0;
         while (auto frame = cable.NextFrame(1000ms)) {
             if (!frame->IsAck()) {
                 cable.Ack(*frame);
                 ++copies;
             }
         }
         EXPECT_EQ(copies, 3) << "acknowledged each time, and sent again each time";
         EXPECT_EQ(phone.Stats().resends, 2u);
         // All three acknowledgements arrive and are counted, though each is treated as lost.
         EXPECT_EQ(phone.Stats().acks_in, 3u);
     }},
    {"DelayEveryReply", [](EmulatorOptions& o) { o.reply_delay_ms = 300; },
     [](PhoneEmulator&, TestCable& cable) {
         const auto sent = std::chrono::steady_clock::now();
         cable.Send(0xD1, SysGet());
         const auto ack = cable.NextFrame();
         ASSERT_TRUE(ack && ack->IsAck()) << "the acknowledgement is not delayed";
         const auto reply = cable.ReadReply();
         ASSERT_TRUE(reply);
         // The time is measured from the send, so the acknowledgement's quick arrival does not
         // shorten it.
         EXPECT_GE(std::chrono::steady_clock::now() - sent, 300ms);
     }},
    {"StopAnsweringAfterTwoRequests", [](EmulatorOptions& o) { o.stop_after_requests = 2; },
     [](PhoneEmulator& phone, TestCable& cable) {
         EXPECT_TRUE(cable.Request(0xD1, SysGet()));
         EXPECT_TRUE(cable.Request(0xD1, SysGet()));
         cable.Send(0xD1, SysGet());
         EXPECT_EQ(cable.ReadRaw(600ms), "") << "not even an acknowledgement";
         // Setting a new limit restarts the count: one more request is answered, then silence.
         phone.Configure([](EmulatorOptions& o) { o.stop_after_requests = 1; });
         EXPECT_TRUE(cable.Request(0xD1, SysGet())) << "a new limit counts from now";
         cable.Send(0xD1, SysGet());
         EXPECT_EQ(cable.ReadRaw(600ms), "");
         // The two unanswered requests are not counted as SYS_GET requests.
         EXPECT_EQ(phone.Stats().requests_by_kind.at("SYS_GET"), 3u);
     }},
};

// Each instance takes the case's name, which is already a valid test name.
INSTANTIATE_TEST_SUITE_P(Cases, EmulatorFaultOnTheLine, ::testing::ValuesIn(kLineCases),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

} // namespace
} // namespace vistafold::emulator
