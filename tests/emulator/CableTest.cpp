// The emulated phone on its pseudo-terminal, seen from the computer's end of the cable.
#include "tests/emulator/TestCable.h"
#include "tools/emulator/PhoneEmulator.h"

#include <gtest/gtest.h>

namespace vistafold::emulator {
namespace {

using namespace testing;

// Resends would only get in the way of the tests that do not look for them.
EmulatorOptions Quick()
{
    // Ten seconds is longer than any wait these tests make, so an unacknowledged reply is never
    // sent a second time while a test is still reading.
    EmulatorOptions options;
    options.resend_after_ms = 10'000;
    return options;
}

// The SYS_GET reply puts its text after four leading payload bytes, so callers pass 4 to compare
// only the version, date and product lines.
std::string Text(const std::string& payload, std::size_t from)
{
    return payload.substr(from);
}

TEST(EmulatorCable, AcknowledgesEachFrameAndAnswersWithItsOwnNumbers)
{
    PhoneEmulator phone(Quick());
    TestCable cable(phone.ServeAsCom(kCableCom));

    // The preamble and stray bytes before a frame are skipped.
    cable.Write(std::string(200, '\x55') + "\xC1" + Hex({0x00, 0x13}));
    // The request follows junk bytes and an unfinished "\xC1" start, so the phone must find the
    // real frame start again.
    cable.Send(0xD1, SysGet());
    // The first frame back acknowledges the request: type 0x7F, carrying the acknowledged type
    // 0xD1 and a sequence byte.
    const auto ack = cable.NextFrame();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->raw, Frame(0x10, 0x00, 0x7F, Hex({0xD1, 0x60})));
    // ReadReply acknowledges each data frame by default and puts the message back together; its
    // frames include the acknowledgements it passed.
    const auto reply = cable.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, 0xD2);
    EXPECT_EQ(Text(reply->payload, 4), "V 5.11\n14-08-03\nNHL-4U\n");
    EXPECT_TRUE(reply->frames.back().sound);
    // Bit 0x40 marks the first frame of a message; the low three bits count modulo 8.
    EXPECT_EQ(reply->frames.back().Sequence() & 0x40, 0x40);

    // The next reply carries the next number.
    const auto second = cable.Request(0xD1, SysGet());
    ASSERT_TRUE(second);
    // The counter wraps at 8 and the first-frame bit stays set: a reply numbered 0x47 is followed
    // by 0x40, and one numbered 0x43 by 0x44.
    EXPECT_EQ(second->frames.back().Sequence(), ((reply->frames.back().Sequence() + 1) & 7) | 0x40);

    // Only requests are recorded, not acknowledgements, so two SYS_GET sends give exactly two
    // entries, and both are counted under their kind's name.
    const auto messages = phone.ReceivedMessages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].type, 0xD1);
    EXPECT_EQ(messages[0].payload, SysGet());
    EXPECT_EQ(phone.Stats().requests_by_kind.at("SYS_GET"), 2u);
}

TEST(EmulatorCable, DropsFramesWithBadChecksumsAndStaysInStep)
{
    PhoneEmulator phone(Quick());
    TestCable cable(phone.ServeAsCom(kCableCom));

    std::string damaged = cable.MessageFrames(0xD1, SysGet()).front();
    // Flipping the lowest bit of the last byte makes the frame's check fail without changing its
    // length.
    damaged[damaged.size() - 1] ^= 0x01;
    std::string bad_length = cable.MessageFrames(0xD1, SysGet()).front();
    bad_length[5] = static_cast<char>(0x80);  // claims far more bytes than follow
    cable.Write(damaged);
    EXPECT_FALSE(cable.NextFrame(400ms)) << "a damaged frame is neither acknowledged nor answered";
    cable.Write(bad_length);
    // Its bytes are first read as the rest of the over-long frame; that frame then fails its
    // check, and scanning resumes and finds this request.
    cable.Send(0xD1, SysGet());  // swallowed by the long frame at first, found again afterwards

    const auto reply = cable.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, 0xD2);
    EXPECT_EQ(phone.ReceivedMessages().size(), 1u);
    // Both the flipped frame and the over-long one are counted, and neither reaches
    // ReceivedMessages.
    EXPECT_EQ(phone.Stats().bad_checksums, 2u);
}

TEST(EmulatorCable, FragmentsALongReplyIntoCountedFrames)
{
    PhoneEmulator phone(Quick());
    TestCable cable(phone.ServeAsCom(kCableCom));

    const auto reply = cable.Request(0x6D, ReadFolder(0x00010002));
    ASSERT_TRUE(reply);
    std::vector<PhoneFrame> data;
    for (const auto& f : reply->frames)
        if (!f.IsAck())
            data.push_back(f);
    // 250 bytes of record and four children: 266 bytes in frames of 120, 120 and 26.
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(data[0].Payload().size(), 120u);
    EXPECT_EQ(data[2].Payload().size(), 26u);
    // The frames-to-go count runs down to 1 on the last frame, not to 0.
    EXPECT_EQ(data[0].FramesToGo(), 3);
    EXPECT_EQ(data[1].FramesToGo(), 2);
    EXPECT_EQ(data[2].FramesToGo(), 1);
    EXPECT_EQ(data[0].Sequence() & 0x40, 0x40);
    // Only the first frame carries 0x40, and the count goes on from it: 0x45, then 6, then 7.
    EXPECT_EQ(data[1].Sequence(), ((data[0].Sequence() & 7) + 1) & 7) << "further frames carry the plain number";
    EXPECT_EQ(data[2].Sequence(), (data[1].Sequence() + 1) & 7);

    // Offsets as the computer reads them, with the six header bytes in front.
    const std::string r = std::string(6, '\0') + reply->payload;
    // Offset 9 holds the reply's subtype; LiesTest also reads the subtype there.
    EXPECT_EQ(U8(r, 9), 0x15);
    EXPECT_EQ(U8(r, 10), 0x01);
    // The name is UTF-16 big-endian starting at 16, ending with a two-byte zero.
    EXPECT_EQ(r.substr(16, 16), Hex({0, 'G', 0, 'a', 0, 'l', 0, 'l', 0, 'e', 0, 'r', 0, 'y', 0, 0}));
    EXPECT_EQ(U8(r, 227), 0) << "a folder's size is 0";
    // The record fills offsets up to 256; four children of four bytes each make 272.
    ASSERT_EQ(r.size(), 256u + 16);
    // Children are four-byte codes from 256 on: the first at 256, the fourth at 268.
    EXPECT_EQ(r.substr(256, 4), Code(*phone.CodeOf(u"/Graphics")));
    EXPECT_EQ(r.substr(268, 4), Code(*phone.CodeOf(u"/Received files")));
}

// The phone sends on while no more frames than it may have in flight wait for their
// acknowledgement; one acknowledged out of turn frees no room before the oldest is.
TEST(EmulatorCable, KeepsNoMoreFramesInFlightThanAllowed)
{
    // Both window sizes are run with a fresh phone and cable each time.
    for (const int in_flight : {1, 2}) {
        auto options = Quick();
        options.frames_in_flight = in_flight;
        PhoneEmulator phone(options);
        TestCable cable(phone.ServeAsCom(kCableCom));

        // Send does not acknowledge, so the phone stops once its window is full.
        cable.Send(0x6D, ReadFolder(0x00010002));  // answered in three frames
        std::vector<PhoneFrame> data;
        // The loop reads until 300ms pass with nothing, collecting every data frame the window let
        // out.
        while (auto frame = cable.NextFrame(300ms))
            if (!frame->IsAck())
                data.push_back(*frame);
        ASSERT_EQ(data.size(), static_cast<std::size_t>(in_flight)) << in_flight;
        // With a window of one, acknowledging the only frame frees room. With two, this is the
        // newer frame, acknowledged out of turn, so it frees nothing.
        cable.Ack(data.back());
        if (in_flight > 1) {
            EXPECT_FALSE(cable.NextFrame(300ms)) << "the oldest frame still waits";
            cable.Ack(data.front());
        }
        const auto next = cable.NextFrame();
        ASSERT_TRUE(next) << in_flight;
        // The reply counts down 3, 2, 1; after one frame the next shows 2, after two it shows 1.
        EXPECT_EQ(next->FramesToGo(), 3 - in_flight) << in_flight;
    }
}

TEST(EmulatorCable, PutsAMultiFrameRequestBackTogether)
{
    PhoneEmulator phone(Quick());
    TestCable cable(phone.ServeAsCom(kCableCom));

    // The 232-byte record goes after a 14-byte header; the header ends in 0x00E8, which is 232,
    // and 14 + 232 gives the 246 checked below.
    std::string record(232, '\0');
    const std::u16string name = u"Neu \u00C4";
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Each UTF-16 unit is written high byte first, matching the name layout at offset 16 of
        // replies.
        record[2 * i] = static_cast<char>(name[i] >> 8);
        record[2 * i + 1] = static_cast<char>(name[i] & 0xFF);
    }
    record[219] = 0x02;
    record[221] = 0x01;
    record[223] = 0x02;
    const std::string request = Hex({0x00, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0xE8}) + record;
    ASSERT_EQ(request.size(), 246u);

    // A 246-byte request does not fit one frame, so the cable builds three frames that the phone
    // must join before handling.
    const auto frames = cable.MessageFrames(0x6D, request);
    ASSERT_EQ(frames.size(), 3u);
    for (const auto& f : frames)
        cable.Write(f);
    const auto reply = cable.ReadReply();
    ASSERT_TRUE(reply);
    int acks = 0;
    for (const auto& f : reply->frames)
        acks += f.IsAck();
    // The reply's frame list includes the phone's acknowledgements of the three request frames.
    EXPECT_EQ(acks, 3) << "every frame of the request is acknowledged";
    const std::string r = std::string(6, '\0') + reply->payload;
    EXPECT_EQ(U8(r, 9), 0x05);
    EXPECT_EQ(U8(r, 10), 0x01);
    // The new entry's code is 0x00010000 plus the 16-bit id at bytes 14 and 15, the same sum
    // NewCode forms.
    const std::uint32_t id = U8(r, 14) << 8 | U8(r, 15);
    EXPECT_EQ(phone.CodeOf(u"/Neu \u00C4"), 0x00010000u + id);
    ASSERT_EQ(phone.ReceivedMessages().size(), 1u);
    // The joined payload must equal the original byte for byte, so no frame's bytes were lost or
    // repeated.
    EXPECT_EQ(phone.ReceivedMessages()[0].payload, request);
}

TEST(EmulatorCable, ResendsAFrameUntilItIsAcknowledged)
{
    auto options = Quick();
    // The reply comes back after 400ms; a limit of 2 means at most three copies of a frame in all.
    options.resend_after_ms = 400;
    options.max_resends = 2;
    PhoneEmulator phone(options);
    TestCable cable(phone.ServeAsCom(kCableCom));

    cable.Send(0xD1, SysGet());
    // The reply is left unacknowledged on purpose, so the phone's resend timer runs.
    const auto first = cable.ReadReply(/*acknowledge=*/false);
    ASSERT_TRUE(first);
    const auto again = cable.NextFrame();
    ASSERT_TRUE(again) << "the unacknowledged reply comes again";
    // A resend carries the same bytes, including the same sequence number.
    EXPECT_EQ(again->raw, first->frames.back().raw);
    cable.Ack(*again);
    // 1000ms is well past the 400ms resend interval, so silence shows the acknowledgement stopped
    // the timer.
    EXPECT_FALSE(cable.NextFrame(1000ms)) << "an acknowledged frame is not sent again";
    EXPECT_EQ(phone.Stats().resends, 1u);

    // Never acknowledged: sent once and twice again, then given up; the phone goes on.
    cable.Send(0xD1, SysGet());
    int copies = 0;
    // Copies come 400ms apart, inside the 1500ms wait; after the original and two resends the line
    // stays quiet and the loop ends.
    while (auto frame = cable.NextFrame(1500ms))
        copies += !frame->IsAck();
    EXPECT_EQ(copies, 3);
    // Giving up on one frame does not stall the link; a later request is still answered.
    EXPECT_TRUE(cable.Request(0xD1, SysGet()));
}

TEST(EmulatorCable, Dlr3CableAnswersAtCommandsUntilSwitchedToFbus)
{
    auto options = Quick();
    options.dlr3 = true;
    PhoneEmulator phone(options);
    TestCable cable(phone.ServeAsCom(kCableCom));

    cable.Send(0xD1, SysGet());
    // Before the switch, FBUS frames get no answer at all, not even an acknowledgement.
    EXPECT_EQ(cable.ReadRaw(400ms), "") << "no FBUS before the switch";
    cable.Write("AT\r\n");
    EXPECT_EQ(cable.ReadRaw(1000ms), "\r\nOK\r\n");
    cable.Write("AT&F\r\nAT*NOKIAFBUS\r\n");
    // Each AT line is answered on its own, so two lines give two OKs.
    EXPECT_EQ(cable.ReadRaw(1000ms), "\r\nOK\r\n\r\nOK\r\n");
    cable.Write(std::string(200, '\x55') + "\xC1");
    const auto reply = cable.Request(0xD1, SysGet());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, 0xD2);
}

TEST(EmulatorCable, TakesTheLineTimeOfTheGivenBaudRate)
{
    auto options = Quick();
    // At 4800 baud with ten bits a byte, each byte takes about 2083 microseconds.
    options.baud = 4800;
    PhoneEmulator phone(options);
    TestCable cable(phone.ServeAsCom(kCableCom));

    const auto start = std::chrono::steady_clock::now();
    const auto reply = cable.Request(0x6D, ReadFolder(0x00010002));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(reply);
    // The request's single frame is counted too, since the computer had to send it before the
    // phone could answer.
    std::size_t bytes = cable.MessageFrames(0x6D, ReadFolder(0x00010002)).front().size();
    for (const auto& frame : reply->frames)
        bytes += frame.raw.size();
    // Ten bits a byte; the request and everything the phone sent before the last frame's end.
    EXPECT_GE(elapsed, std::chrono::microseconds(bytes * 10 * 1'000'000 / 4800));
    // Above 300 bytes the lower bound exceeds 600ms, too long to pass by chance at full speed.
    EXPECT_GT(bytes, 300u);
}

TEST(EmulatorCable, ConfigureChangesTheIdentityAndWhatIsAnswered)
{
    PhoneEmulator phone(Quick());
    TestCable cable(phone.ServeAsCom(kCableCom));
    // Configure changes the options of a phone that is already serving, so the next request sees
    // them.
    phone.Configure([](EmulatorOptions& o) {
        o.product_code = "NHM-5";
        o.ignore_request = [](std::uint8_t type, const std::string&) { return type == 0x40; };
    });
    const auto reply = cable.Request(0xD1, SysGet());
    ASSERT_TRUE(reply);
    EXPECT_EQ(Text(reply->payload, 4), "V 5.11\n14-08-03\nNHM-5\n");
    cable.Send(0x40, Hex({0x00, 0x01, 0x66}));
    const auto ack = cable.NextFrame();
    ASSERT_TRUE(ack);
    // An ignored request is still acknowledged, but no reply follows, and it is still recorded,
    // giving two messages.
    EXPECT_TRUE(ack->IsAck()) << "an ignored request is still acknowledged";
    EXPECT_FALSE(cable.NextFrame(400ms));
    EXPECT_EQ(phone.ReceivedMessages().size(), 2u);
}

} // namespace
} // namespace vistafold::emulator
