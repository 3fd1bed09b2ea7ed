/*
 * Tests FrameReceiver, which cuts the phone's byte stream into frames of four kinds. It also
 * covers FrameReceiver's length rules, the byte count it says to wait for, Clear, FrameChecksum
 * and CableFrameReader's quiet after a write. One table of scenarios, each a list of reads with
 * the frames expected, drives two tests. One feeds the reads as given; the other joins them and
 * feeds the stream again in every piece size, from one byte up to all of it.
 */
#include "link/FrameReceiver.h"

#include "tests/link/LinkTestSupport.h"

#include <gtest/gtest.h>

namespace vistafold {

// How gtest shows a frame in a failure.
void PrintTo(const ReceivedFrame& frame, std::ostream* out)
{
    // The cast indexes this table, so the names must stay in the order of ReceivedFrameKind's
    // values.
    static const char* const kNames[] = {"Data", "Unacknowledged", "Acknowledgement", "Damaged"};
    *out << kNames[static_cast<int>(frame.kind)] << " [" << test_support::ToHex(frame.bytes) << "]";
}

namespace {

using namespace test_support;
using Kind = ReceivedFrameKind;

std::string WithByte(std::string frame, std::size_t offset, std::uint8_t value)
{
    frame[offset] = static_cast<char>(value);
    return frame;
}

// The frame is 6 header bytes, a 5-byte block (3 bytes, frames-to-go, sequence), a pad byte and 2
// checksum bytes.
const std::string kDataA = PhoneFrame(0x02, Block(Hex("01 02 03"), 1, 0x41));  // odd length: 14 bytes
const std::string kDataB = PhoneFrame(0x6D, Block(Counting(10, 0x20), 1, 0x42));
const std::string kDataC = PhoneFrame(0x6E, Block("x", 1, 0x43));
const std::string kPhoneAck = Hex("1E 10 00 7F 00 02 02 41 1C 2C");
// A block length of 32 gives 6 + 32 + 2 = 40 bytes.
const std::string kF1Even = PhoneFrame(0xF1, Counting(32, 0x30));  // 40 bytes
const std::string kF1Odd = PhoneFrame(0xF1, Counting(5, 0x30));
// Offset 7 lies inside the block, so the frame stays well formed but its checksum no longer
// matches.
const std::string kDamagedA = WithByte(kDataA, 7, 0x99);
const std::string kLongLengthA = WithByte(kDataA, 5, 0x30);  // announces 56 bytes

struct Scenario {
    const char* name;
    std::vector<std::string> reads;
    std::vector<ReceivedFrame> frames;
};

// In the damaged-length case the receiver waits for 56 bytes. kDataA's broken copy (14), kDataB
// (20) and kDataC (12) make only 46, so 10 bytes of the resent kDataA go into the Damaged frame,
// and all three frames are still found inside it afterwards.
std::vector<Scenario> Scenarios()
{
    return {
        {"an acknowledgement from the phone", {kPhoneAck}, {{Kind::Acknowledgement, kPhoneAck}}},
        {"garbage before a frame", {"\r\nOK\r\nAT\x10" + kDataA}, {{Kind::Data, kDataA}}},
        {"a frame split over reads", {kDataA.substr(0, 1), kDataA.substr(1, 6), kDataA.substr(7)}, {{Kind::Data, kDataA}}},
        {"two frames in one read", {kDataA + kDataB}, {{Kind::Data, kDataA}, {Kind::Data, kDataB}}},
        {"a second start byte is dropped with the first, losing that frame", {"\x1E" + kDataA + kDataB},
         {{Kind::Data, kDataB}}},
        {"a frame not addressed to this program", {Hex("1E 0C 00 02 00 02 01 40 1C 4E") + kDataA}, {{Kind::Data, kDataA}}},
        {"0xF1 with an even length ends at 40 bytes", {kF1Even}, {{Kind::Unacknowledged, kF1Even}}},
        {"0xF1 with an odd length ends at its length", {kF1Odd}, {{Kind::Unacknowledged, kF1Odd}}},
        {"a damaged checksum", {kDamagedA + kDataB}, {{Kind::Damaged, kDamagedA}, {Kind::Data, kDataB}}},
        {"a damaged length byte followed by sound frames and the resent frame",
         {kLongLengthA + kDataB + kDataC, kDataA},
         {{Kind::Damaged, (kLongLengthA + kDataB + kDataC + kDataA).substr(0, 56)},
          {Kind::Data, kDataB},
          {Kind::Data, kDataC},
          {Kind::Data, kDataA}}},
        {"every kind in one stream",
         {kDataA, kPhoneAck, kF1Odd, kDamagedA, kDataA},
         {{Kind::Data, kDataA},
          {Kind::Acknowledgement, kPhoneAck},
          {Kind::Unacknowledged, kF1Odd},
          {Kind::Damaged, kDamagedA},
          {Kind::Data, kDataA}}},
    };
}

TEST(FrameReceiver, CutsTheCasesOfTheCable)
{
    for (const Scenario& scenario : Scenarios()) {
        FrameReceiver receiver;
        std::vector<ReceivedFrame> frames;
        for (const std::string& read : scenario.reads)
            receiver.Feed(read, frames);
        EXPECT_EQ(frames, scenario.frames) << scenario.name;
        // A PendingBytes of 0 shows that no half frame is held once the last read ends.
        EXPECT_EQ(receiver.PendingBytes(), 0u) << scenario.name;
    }
}

// However the bytes are split into reads, the same frames come out.
TEST(FrameReceiver, TheSplitIntoReadsDoesNotMatter)
{
    for (const Scenario& scenario : Scenarios()) {
        std::string stream;
        for (const std::string& read : scenario.reads)
            stream += read;
        // The final piece may be shorter, and a piece equal to the stream's size is a single read.
        for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
            FrameReceiver receiver;
            std::vector<ReceivedFrame> frames;
            for (std::size_t at = 0; at < stream.size(); at += piece)
                receiver.Feed(std::string_view(stream).substr(at, piece), frames);
            EXPECT_EQ(frames, scenario.frames) << scenario.name << ", reads of " << piece;
        }
    }
}

TEST(FrameReceiver, FrameLengthFollowsTheCompletenessRules)
{
    struct {
        std::uint8_t type, length;
        std::size_t bytes;
    } const cases[] = {
        {0x7F, 2, 10},  {0x7F, 1, 10},   {0x7F, 200, 10},  // an acknowledgement ends at 10 bytes,
        {0x7F, 0, 8},                                      // or earlier when its length says so
        {0xF1, 32, 40}, {0xF1, 2, 40},   {0xF1, 254, 40},  // even 0xF1: 40 bytes whatever the length
        {0xF1, 5, 14},  {0xF1, 201, 40},                   // odd 0xF1: its length or 40
        {0x02, 5, 14},  {0x02, 6, 14},   {0x02, 0, 8},   {0x02, 254, 262}, {0x02, 255, 264},
    };
    // For a data frame the length is 6 + length, plus a pad when the length is odd, + 2, so 255
    // gives 6 + 255 + 1 + 2 = 264 and 0 gives 8.
    for (const auto& c : cases)
        EXPECT_EQ(FrameReceiver::FrameLength(c.type, c.length), c.bytes)
            << "type " << int(c.type) << " length " << int(c.length);
}

// What the link tells the port to wait for: once the header is in, exactly the rest of
// the frame; before that, the rest of the shortest frame (no block: 8 bytes).
TEST(FrameReceiver, BytesToCompleteFrameAreExactlyWhatCompletesIt)
{
    for (const std::string& frame : {kDataA, kDataB, kPhoneAck, kF1Odd}) {
        for (std::size_t held = 0; held < frame.size(); ++held) {
            FrameReceiver receiver;
            std::vector<ReceivedFrame> frames;
            receiver.Feed(std::string_view(frame).substr(0, held), frames);
            const std::size_t needed = receiver.BytesToCompleteFrame();
            // Before the six-byte header is in, the length is unknown, so the count is what
            // completes the shortest 8-byte frame: 8 when nothing is held.
            if (held < 6) {
                EXPECT_EQ(needed, 8 - held) << ToHex(frame) << " after " << held;
                continue;
            }
            ASSERT_EQ(held + needed, frame.size()) << ToHex(frame) << " after " << held;
            // One byte short of the count must yield no frame and the last byte exactly one, which
            // proves the count is neither short nor long.
            receiver.Feed(std::string_view(frame).substr(held, needed - 1), frames);
            EXPECT_TRUE(frames.empty());
            receiver.Feed(std::string_view(frame).substr(held + needed - 1), frames);
            EXPECT_EQ(frames.size(), 1u);
        }
    }
}

TEST(FrameReceiver, ClearForgetsTheHalfFrame)
{
    FrameReceiver receiver;
    std::vector<ReceivedFrame> frames;
    receiver.Feed(kDataA + kDataB.substr(0, 9), frames);
    // kDataA has been cut out, and the first 9 bytes of kDataB are held.
    EXPECT_EQ(receiver.PendingBytes(), 9u);
    receiver.Clear();
    EXPECT_EQ(receiver.PendingBytes(), 0u);
    receiver.Feed(kDataB.substr(9) + kDataC, frames);
    // kDataB's tail arrives after Clear without its header and yields no frame.
    EXPECT_EQ(frames, (std::vector<ReceivedFrame>{{Kind::Data, kDataA}, {Kind::Data, kDataC}}));
}

// The event thread leaves the line alone after a write only when the phone owes an
// answer (the acknowledgement of our frame; the next frame of its message after our
// acknowledgement) and nothing of its is under way: a frame it is in the middle of, or
// one it sends while nothing is owed, would wait for the quiet's end.
TEST(CableFrameReader, AsksForQuietOnlyWhileAnAnswerIsOwedAndNothingIsUnderWay)
{
    enum class Owed { Nothing, Acknowledgement, NextFrame };
    struct Case {
        const char* name;
        Owed owed;
        std::string received;
        std::size_t quiet;
    };
    // This is the quiet expected while an acknowledgement is owed: its bytes plus those of the
    // shortest frame.
    constexpr std::size_t kAckAndFrame = FrameReceiver::kAcknowledgementBytes + FrameReceiver::kShortestFrame;
    const Case cases[] = {
        {"nothing owed", Owed::Nothing, "", 0},
        {"an acknowledgement owed", Owed::Acknowledgement, "", kAckAndFrame},
        {"owed, with noise before any frame", Owed::Acknowledgement, "\r\nOK", kAckAndFrame},
        {"owed, with a frame of the phone's under way", Owed::Acknowledgement, kDataB.substr(0, 9), 0},
        {"the acknowledgement has come", Owed::Acknowledgement, kPhoneAck, 0},
        {"the next frame owed", Owed::NextFrame, "", FrameReceiver::kShortestFrame},
        {"the next frame under way", Owed::NextFrame, kDataB.substr(0, 3), 0},
        {"the next frame has come", Owed::NextFrame, kDataB, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The handler returns true for every frame, so only what is owed and what was taken decide
        // the quiet.
        CableFrameReader reader([](const ReceivedFrame&) { return true; });
        if (c.owed == Owed::Acknowledgement)
            reader.ExpectAcknowledgement();
        else if (c.owed == Owed::NextFrame)
            reader.ExpectNextFrame();
        reader.Take(c.received);
        // Noise before any frame leaves the quiet as it is, while any bytes of a frame under way,
        // or the owed frame come in full, make it 0.
        EXPECT_EQ(reader.QuietBytesAfterWrite(), c.quiet);
    }
}

TEST(FrameReceiver, ChecksumsAreTheXorOfEvenAndOfOddOffsets)
{
    // Even offsets 1E ^ 10 ^ 00 ^ 02 give 0C, and odd offsets 00 ^ 7F ^ 02 ^ 41 give 3C.
    EXPECT_EQ(FrameChecksum(Hex("1E 00 10 7F 00 02 02 41")), Hex("0C 3C"));
    EXPECT_EQ(FrameChecksum(Hex("1E 00 10 D1 00 05 00 03 00 01 60 00")), Hex("6E D6"));
    // An empty frame leaves both XORs at their start, 00 00.
    EXPECT_EQ(FrameChecksum(""), Hex("00 00"));
}

} // namespace
} // namespace vistafold
