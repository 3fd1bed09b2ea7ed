#include "link/ConnSender.h"

#include "platform/MessageLoop.h"
#include "tests/link/CableLink.h"
#include "tests/link/LinkTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <thread>

namespace vistafold {
namespace {

using namespace test_support;

std::string WithByte(std::string frame, std::size_t offset, std::uint8_t value)
{
    frame[offset] = static_cast<char>(value);
    return frame;
}

// The acknowledgement of a frame: its type and its sequence byte.
std::string AckOf(std::uint8_t type, std::uint8_t sequence)
{
    return HostFrame(0x7F, std::string{static_cast<char>(type), static_cast<char>(sequence)});
}

const std::string kReply = PhoneFrame(0x02, Block(Hex("01 02 03"), 1, 0x41));  // odd length: 14 bytes
const std::string kPhoneAck = Hex("1E 10 00 7F 00 02 02 41 1C 2C");

TEST(ConnSenderReceive, ADataFrameIsAcknowledgedAsInTheExampleBeforeItIsDelivered)
{
    CableLink cable;
    ASSERT_EQ(cable.result_code, kLinkOpened);
    std::string ack_at_delivery;
    cable.on_delivery = [&](const Delivered&) { ack_at_delivery = cable.phone.Read(10); };
    cable.phone.Write(kReply);
    ASSERT_TRUE(cable.PumpUntilDelivered(1));
    EXPECT_EQ(ToHex(ack_at_delivery), "1E 00 10 7F 00 02 02 41 0C 3C");
    EXPECT_EQ(cable.delivered, (std::vector<Delivered>{{0x02, kReply}}));
}

// Nothing is answered for garbage, the phone's acknowledgements, damaged frames or 0xF1
// frames: the first bytes the phone reads back are the acknowledgement of the first
// sound data frame.
TEST(ConnSenderReceive, OnlySoundDataFramesAreAnsweredAndAcknowledgementsNotDelivered)
{
    CableLink cable;
    ASSERT_EQ(cable.result_code, kLinkOpened);
    const std::string f1 = PhoneFrame(0xF1, Counting(32));
    const std::string first = PhoneFrame(0x6D, Block("first", 1, 0x42));
    const std::string second = PhoneFrame(0x6E, Block("second", 1, 0x43));
    const std::string third = PhoneFrame(0x14, Block("", 1, 0x44));

    cable.phone.Write("\r\nOK\r\n" + kPhoneAck + WithByte(kReply, 8, 0x00) + f1 + first.substr(0, 9));
    cable.phone.Write(first.substr(9) + second + third);
    ASSERT_TRUE(cable.PumpUntilDelivered(4));

    EXPECT_EQ(cable.delivered, (std::vector<Delivered>{{0xF1, f1}, {0x6D, first}, {0x6E, second}, {0x14, third}}));
    EXPECT_EQ(ToHex(cable.phone.Read(30)), ToHex(AckOf(0x6D, 0x42) + AckOf(0x6E, 0x43) + AckOf(0x14, 0x44)));
}

// The phone sends a frame again when our acknowledgement was lost. Only the previous data
// frame counts: acknowledgements, damaged and 0xF1 frames in between change nothing.
TEST(ConnSenderReceive, AFrameSentAgainIsAcknowledgedAgainButDeliveredOnce)
{
    CableLink cable;
    ASSERT_EQ(cable.result_code, kLinkOpened);
    const std::string next = PhoneFrame(0x02, Block(Hex("04"), 1, 0x42));
    const std::string f1 = PhoneFrame(0xF1, Counting(5));
    cable.phone.Write(kReply + kReply + kPhoneAck + f1 + WithByte(kReply, 7, 0x00) + kReply + next + kReply);
    ASSERT_TRUE(cable.PumpUntilDelivered(4));
    EXPECT_EQ(cable.delivered, (std::vector<Delivered>{{0x02, kReply}, {0xF1, f1}, {0x02, next}, {0x02, kReply}}));
    EXPECT_EQ(ToHex(cable.phone.Read(50)), ToHex(AckOf(0x02, 0x41) + AckOf(0x02, 0x41) + AckOf(0x02, 0x41) +
                                                 AckOf(0x02, 0x42) + AckOf(0x02, 0x41)));
}

// A damaged length byte makes the receiver wait for bytes that belong to later frames;
// once its checksum fails, those frames are found inside it.
TEST(ConnSenderReceive, FramesBehindADamagedLengthByteAreNotLost)
{
    CableLink cable;
    ASSERT_EQ(cable.result_code, kLinkOpened);
    const std::string second = PhoneFrame(0x6D, Block(Counting(10, 0x20), 1, 0x42));
    const std::string third = PhoneFrame(0x6E, Block("x", 1, 0x43));
    cable.phone.Write(WithByte(kReply, 5, 0x30) + second + third);
    cable.phone.Write(kReply);  // the phone sends its unanswered frame again
    ASSERT_TRUE(cable.PumpUntilDelivered(3));
    EXPECT_EQ(cable.delivered, (std::vector<Delivered>{{0x6D, second}, {0x6E, third}, {0x02, kReply}}));
    EXPECT_EQ(cable.phone.Read(30), AckOf(0x6D, 0x42) + AckOf(0x6E, 0x43) + AckOf(0x02, 0x41));
}

TEST(ConnSenderReceive, TheIncomingLogHasEveryCompleteFrame)
{
    const std::string log = FreshTempFile("in.log");
    CableLink cable(TConnectionMode::cmDAU9P, log);
    ASSERT_EQ(cable.result_code, kLinkOpened);
    const std::string damaged = WithByte(kReply, 8, 0x00);
    cable.phone.Write("garbage" + kPhoneAck + damaged + kReply);
    ASSERT_TRUE(cable.PumpUntilDelivered(1));

    const auto lines = FileLines(log);
    ASSERT_EQ(lines.size(), 3u);
    const std::regex time_and_marker(R"(([01]\d|2[0-3]):[0-5]\d:[0-5]\d-- .*)");
    const std::string frames[] = {kPhoneAck, damaged, kReply};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], time_and_marker)) << lines[i];
        EXPECT_EQ(lines[i].substr(8), "-- " + Bracketed(frames[i]));
    }
}

TEST(ConnSenderReceive, AnIncomingLogThatFailsDropsTheFrameUnanswered)
{
    const std::string folder = FreshTempFile("in-log-folder");
    std::filesystem::create_directory(folder);
    const std::string log = folder + "/in.log";
    CableLink cable(TConnectionMode::cmDAU9P, log);
    ASSERT_EQ(cable.result_code, kLinkOpened);
    std::filesystem::remove(log);
    std::filesystem::create_directory(log);  // the log can no longer be opened
    auto& loop = platform::MessageLoop::Main();
    const auto reporter = loop.OnUnhandledException;
    std::vector<std::string> reported;
    loop.OnUnhandledException = [&](const char* what) { reported.emplace_back(what); };

    cable.phone.Write(kReply);
    ASSERT_TRUE(PumpUntil([&] { return !reported.empty(); }));
    std::filesystem::remove(log);  // writable again: the phone's resend goes through
    cable.phone.Write(kReply);
    ASSERT_TRUE(cable.PumpUntilDelivered(1));
    loop.OnUnhandledException = reporter;

    EXPECT_EQ(cable.phone.Read(10), AckOf(0x02, 0x41));
    EXPECT_EQ(cable.delivered.size(), 1u);
    std::filesystem::remove_all(folder);
}

TEST(ConnSenderReceive, ClearReceiveBufferDropsAHalfFrame)
{
    CableLink cable;
    ASSERT_EQ(cable.result_code, kLinkOpened);
    const std::string half = PhoneFrame(0x6D, Block("half", 1, 0x42));
    const std::string last = PhoneFrame(0x6E, Block("last", 1, 0x43));
    cable.phone.Write(kReply + half.substr(0, 8));
    ASSERT_TRUE(cable.PumpUntilDelivered(1));
    cable.link->ClearReceiveBuffer();
    cable.phone.Write(half.substr(8) + last);
    ASSERT_TRUE(cable.PumpUntilDelivered(2));
    EXPECT_EQ(cable.delivered, (std::vector<Delivered>{{0x02, kReply}, {0x6E, last}}));
}

TEST(ConnSenderReceive, HandlersThatThrowOrAreMissingStopNothing)
{
    const std::string second = PhoneFrame(0x6D, Block("2", 1, 0x42));
    {
        CableLink cable;
        auto& loop = platform::MessageLoop::Main();
        const auto reporter = loop.OnUnhandledException;
        std::vector<std::string> reported;
        loop.OnUnhandledException = [&](const char* what) { reported.emplace_back(what); };
        cable.on_delivery = [](const Delivered& frame) {
            if (frame.type == 0x02)
                throw std::runtime_error("handler failed");
        };
        cable.phone.Write(kReply + second);
        ASSERT_TRUE(cable.PumpUntilDelivered(2));
        loop.OnUnhandledException = reporter;
        EXPECT_EQ(reported, std::vector<std::string>{"handler failed"});
        EXPECT_EQ(cable.phone.Read(20), AckOf(0x02, 0x41) + AckOf(0x6D, 0x42));
    }
    {
        FarEnd phone;
        const int com_number = phone.ServeAs(kLinkCom);
        std::uint8_t result = 0xFF;
        TConnectionSender link(TConnectionMode::cmDAU9P, com_number, "", 0, "", "", nullptr, result);
        phone.Write(kReply);
        EXPECT_EQ(ReadWhilePumping(phone, 10), AckOf(0x02, 0x41));
    }
}

// The phone hands its bytes over one at a time, as a line without a receive FIFO does,
// and sends each frame once the one before is acknowledged. Each is answered and
// delivered once, in order; the phone's acknowledgements, which nothing waits for, reach
// the incoming log all the same, the last one with nothing behind it.
TEST(ConnSenderReceive, APhoneHandingOverOneByteAtATimeGetsEveryFrameAnsweredAndLogged)
{
    const std::string log = FreshTempFile("in.log");
    CableLink cable(TConnectionMode::cmDAU9P, log);
    ASSERT_EQ(cable.result_code, kLinkOpened);
    const std::string replies[] = {PhoneFrame(0x6D, Block(Counting(120), 2, 0x41)),
                                   PhoneFrame(0x6D, Block(Counting(31), 1, 0x02)),
                                   PhoneFrame(0x0A, Block("net", 1, 0x43))};
    cable.link->Send(0x6D, "request");
    std::vector<std::string> acks;
    std::thread phone([&] {
        const auto one_by_one = [&](const std::string& bytes) {
            for (const char byte : bytes) {
                cable.phone.Write(std::string(1, byte));
                std::this_thread::sleep_for(std::chrono::microseconds(90));  // 115200 baud
            }
        };
        cable.NextFrame(true);  // the request
        one_by_one(kPhoneAck);
        for (const std::string& reply : replies) {
            one_by_one(reply);
            acks.push_back(cable.phone.Read(10));
        }
        one_by_one(kPhoneAck);
    });
    const bool delivered = cable.PumpUntilDelivered(3);
    const bool logged = PumpUntil([&] { return FileLines(log).size() >= 5; });
    phone.join();
    ASSERT_TRUE(delivered);
    EXPECT_EQ(cable.delivered, (std::vector<Delivered>{{0x6D, replies[0]}, {0x6D, replies[1]}, {0x0A, replies[2]}}));
    EXPECT_EQ(acks, (std::vector<std::string>{AckOf(0x6D, 0x41), AckOf(0x6D, 0x02), AckOf(0x0A, 0x43)}));
    ASSERT_TRUE(logged);
    const auto lines = FileLines(log);
    const std::string in_order[] = {kPhoneAck, replies[0], replies[1], replies[2], kPhoneAck};
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(lines[i].substr(8), "-- " + Bracketed(in_order[i])) << i;
}

// A handler that runs the message loop, as a wait for another reply does, while more
// frames arrive: they reach the handler during that wait, each once, in line order.
TEST(ConnSenderReceive, FramesArrivingWhileAHandlerWaitsReachItOnceInOrder)
{
    CableLink cable;
    ASSERT_EQ(cable.result_code, kLinkOpened);
    std::vector<std::string> frames;
    for (std::uint8_t i = 0; i < 5; ++i)
        frames.push_back(PhoneFrame(0x6D, Block(Counting(20, i), 1, static_cast<std::uint8_t>(0x41 + i))));
    bool waited = false;
    cable.on_delivery = [&](const Delivered&) {
        if (cable.delivered.size() != 1)
            return;
        for (std::size_t i = 1; i < frames.size(); ++i)
            cable.phone.Write(frames[i]);
        waited = cable.PumpUntilDelivered(frames.size());
    };
    cable.phone.Write(frames[0]);
    ASSERT_TRUE(cable.PumpUntilDelivered(frames.size()));
    EXPECT_TRUE(waited);
    std::vector<Delivered> expected;
    std::string acks;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        expected.push_back({0x6D, frames[i]});
        acks += AckOf(0x6D, static_cast<std::uint8_t>(0x41 + i));
    }
    EXPECT_EQ(cable.delivered, expected);
    EXPECT_EQ(ToHex(cable.phone.Read(acks.size())), ToHex(acks));
}

// The session may drop the link from inside its handler; frames behind it in the same
// read then go nowhere.
TEST(ConnSenderReceive, AHandlerMayDestroyTheLink)
{
    CableLink cable;
    cable.on_delivery = [&](const Delivered&) { cable.link.reset(); };
    cable.phone.Write(kReply + PhoneFrame(0x6D, Block("2", 1, 0x42)));
    ASSERT_TRUE(PumpUntil([&] { return cable.link == nullptr; }));
    EXPECT_EQ(cable.delivered.size(), 1u);
}

} // namespace
} // namespace vistafold
