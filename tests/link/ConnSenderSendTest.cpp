/*
 * Checks the frames TConnectionSender writes: each is read back from the phone's side with
 * NextFrame and compared to one built with HostFrame and Block. The tests cover the sequence byte,
 * the cutting of payloads into 120-byte pieces, which frames get a preamble in each mode, and the
 * outgoing log.
 */
#include "link/ConnSender.h"

#include "tests/link/CableLink.h"
#include "tests/link/LinkTestSupport.h"

#include <gtest/gtest.h>

#include <regex>

namespace vistafold {
namespace {

using namespace test_support;

// The link writes this in cmDLR3 mode before its first frame, so the preamble test reads it off
// before any frame.
const std::string kAtSequence = "AT\r\nAT&F\r\nAT*NOKIAFBUS\r\n";

TEST(ConnSenderSend, SequenceBytesPaddingAndFragmentsFollowTheExamples)
{
    CableLink cable;
    ASSERT_EQ(cable.result_code, kLinkOpened);

    cable.link->Send(0xD1, Hex("00 03 00"));
    // Length 05 counts the three payload bytes plus frames-to-go 01 and sequence 60; the odd block
    // gets a 00 pad before the checksum.
    EXPECT_EQ(ToHex(cable.NextFrame(true)), "1E 00 10 D1 00 05 00 03 00 01 60 00 6E D6");
    cable.link->Send(0x02, "");
    // After 0x60 the counter rule 0x40 | ((0x60 + 1) & 7) gives 0x41, and an empty payload still
    // gets a block.
    EXPECT_EQ(ToHex(cable.NextFrame(true)), ToHex(HostFrame(0x02, Hex("01 41"))));

    // With the counter at 2, 250 bytes go out as 120 + 120 + 10.
    const std::string payload = Counting(250, 1);
    EXPECT_TRUE(cable.link->Send(0x6D, payload));
    // Frames-to-go counts down 3, 2, 1 while the counter runs 2, 3, 4; only the first piece of the
    // message carries 0x40.
    EXPECT_EQ(cable.NextFrame(true), HostFrame(0x6D, Block(payload.substr(0, 120), 3, 0x42)));
    EXPECT_EQ(cable.NextFrame(true), HostFrame(0x6D, Block(payload.substr(120, 120), 2, 0x03)));
    EXPECT_EQ(cable.NextFrame(true), HostFrame(0x6D, Block(payload.substr(240), 1, 0x04)));
    cable.link->Send(0x6D, "x");  // the counter went on to 5
    EXPECT_EQ(cable.NextFrame(true), HostFrame(0x6D, Block("x", 1, 0x45)));
}

TEST(ConnSenderSend, PayloadsAreCutAt120Bytes)
{
    struct Piece {
        std::size_t from, bytes;
        std::uint8_t frames_to_go, sequence;
    };
    struct {
        std::size_t payload;
        std::vector<Piece> frames;
    } const cases[] = {
        {120, {{0, 120, 1, 0x60}}},
        {121, {{0, 120, 2, 0x60}, {120, 1, 1, 0x01}}},
        {240, {{0, 120, 2, 0x60}, {120, 120, 1, 0x01}}},
    };
    // Each case gets a fresh link, so every first frame starts at sequence 0x60.
    for (const auto& c : cases) {
        CableLink cable;
        const std::string payload = Counting(c.payload, 7);
        cable.link->Send(0x6D, payload);
        for (const Piece& piece : c.frames) {
            EXPECT_EQ(cable.NextFrame(true),
                      HostFrame(0x6D, Block(payload.substr(piece.from, piece.bytes), piece.frames_to_go, piece.sequence)))
                << c.payload << " bytes, frame from " << piece.from;
        }
    }
}

// A preamble goes before every frame in cmDAU9P, before 0xD1 frames only in cmDLR3, and
// never before acknowledgements (sent as given) or 0xF0 frames.
TEST(ConnSenderSend, ThePreambleDependsOnModeAndType)
{
    struct Expectation {
        std::uint8_t type;
        bool preambled;
    };
    struct {
        TConnectionMode mode;
        std::vector<Expectation> frames;
    } const cases[] = {
        {TConnectionMode::cmDAU9P, {{0xD1, true}, {0x02, true}, {0x7F, false}, {0xF0, false}}},
        {TConnectionMode::cmDLR3, {{0xD1, true}, {0x02, false}, {0x7F, false}, {0xF0, false}}},
    };
    for (const auto& c : cases) {
        CableLink cable(c.mode);
        ASSERT_EQ(cable.result_code, kLinkOpened);
        if (c.mode == TConnectionMode::cmDLR3) {
            ASSERT_EQ(cable.phone.Read(kAtSequence.size()), kAtSequence);
        }
        std::uint8_t sequence = 0x60;
        for (const Expectation& frame : c.frames) {
            cable.link->Send(frame.type, "ab");
            // Acknowledgements take no block and leave the counter alone, so in cmDAU9P the 0xF0
            // frame gets 0x42: 0x60 goes to 0xD1, 0x41 to 0x02, and 0x42 to 0xF0.
            const std::string block = frame.type == 0x7F ? std::string("ab") : Block("ab", 1, sequence);
            if (frame.type != 0x7F)
                sequence = static_cast<std::uint8_t>(0x40 | ((sequence + 1) & 7));
            EXPECT_EQ(ToHex(cable.NextFrame(frame.preambled)), ToHex(HostFrame(frame.type, block)))
                << "mode " << static_cast<int>(c.mode) << " type " << static_cast<int>(frame.type);
        }
    }
}

TEST(ConnSenderSend, TheOutgoingLogHasOneLinePerFrameAndNoPreamble)
{
    const std::string log = FreshTempFile("out.log");
    CableLink cable(TConnectionMode::cmDAU9P, "", log);
    ASSERT_EQ(cable.result_code, kLinkOpened);
    // 121 bytes go out as 120 + 1, which gives two frames and two log lines.
    cable.link->Send(0x02, Counting(121));
    const std::vector<std::string> frames = {cable.NextFrame(true), cable.NextFrame(true)};

    const auto lines = FileLines(log);
    ASSERT_EQ(lines.size(), 2u);
    const std::regex line_format(R"(([01]\d|2[0-3]):[0-5]\d:[0-5]\d>> (\[[0-9A-F]{2}\])+)");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], line_format)) << lines[i];
        // substr(8) drops the HH:MM:SS time; the logged bytes match the frame without the preamble
        // that NextFrame checked and dropped.
        EXPECT_EQ(lines[i].substr(8), ">> " + Bracketed(frames[i]));
    }
}


} // namespace
} // namespace vistafold
