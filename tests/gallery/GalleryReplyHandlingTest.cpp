/*
 * Builds phone frames by hand in cable and infrared framing, feeds them one by one to
 * TNokiaAppLoader::HandleReply, and checks the status and reply lists it fills. Each parameterised
 * case pairs a connection mode and a frame sequence with every status line it expects, so an extra
 * or missing entry fails the count check. The cases cover result bytes, replies split over several
 * frames, repeats, gaps, interleaved types and truncated frames. Two more tests check that the
 * session's dispatcher routes subscribed types to the add-on, and that operations without a
 * connected phone fail with a reason in LastError.
 */
#include "gallery/NokiaAppLoader.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace vistafold {
namespace {

// A frame as handed to the add-on: its message type, passed separately, and the raw bytes
// including the header.
struct Frame {
    std::uint8_t type;
    std::string bytes;
};

// A frame from the phone on the cable: header, payload, frames to go, sequence byte
// (bit 0x40 in the first frame of a message), padding to an even length, checksums.
Frame Cable(std::uint8_t type, const std::string& payload, int frames_to_go, bool first_frame)
{
    // The length byte counts the payload plus the two link bytes after it, so one cable frame
    // holds at most 253 payload bytes; that is why the 255-byte reply below is split.
    std::string frame = "\x1E\x10\x00"s + static_cast<char>(type) + '\0' + static_cast<char>(payload.size() + 2);
    frame += payload;
    frame += static_cast<char>(frames_to_go);
    // The cases that restart a message or send a lost tail depend on this flag to mark a frame as
    // a start or a continuation.
    frame += static_cast<char>(first_frame ? 0x43 : 0x04);
    // Padding goes in before the checksums so that the two XOR bytes close an even-length frame.
    // For example, Single(0x6D, kReadFolderOk) has 6 header, 10 payload and 2 link bytes, which is
    // 18, so it gets no padding and ends at 20 bytes.
    if (frame.size() % 2 != 0)
        frame += '\0';
    // even is the XOR of the bytes at even indices and odd the XOR of those at odd indices, taken
    // over the header, payload, link bytes and padding.
    char even = 0, odd = 0;
    for (std::size_t i = 0; i < frame.size(); ++i)
        (i % 2 == 0 ? even : odd) ^= frame[i];
    frame += even;
    frame += odd;
    return {type, frame};
}

// A message that fits in one frame: one frame to go and the first-frame sequence byte.
Frame Single(std::uint8_t type, const std::string& payload)
{
    return Cable(type, payload, 1, true);
}

// Infrared framing has no link bytes, padding or checksums: the header, the type, a two-byte
// big-endian payload length and the payload. So all 255 bytes of kLongPayload fit in a single
// frame.
Frame Infrared(std::uint8_t type, const std::string& payload)
{
    return {type, "\x14\x10\x00"s + static_cast<char>(type) + static_cast<char>(payload.size() >> 8) +
                      static_cast<char>(payload.size() & 0xFF) + payload};
}

// The header of a cable frame as the add-on files it: the link bytes are cut off.
std::string Filed(const Frame& frame)
{
    // For the 20-byte frame traced above, byte 5 is 12, so 6 + 12 - 2 = 16 bytes are kept: the
    // header and the payload.
    return frame.bytes.substr(0, 6 + static_cast<unsigned char>(frame.bytes[5]) - 2);
}

// A "READ_FLD" reply too long for one frame: 00 01 00 15 01, then 250 bytes.
const std::string kLongPayload = "\x00\x01\x00\x15\x01"s + std::string(250, '\x5A');
// 120 + 120 + 15 = 255 bytes, sent with frames_to_go counting down 3, 2, 1.
const std::string kPart1 = kLongPayload.substr(0, 120);
const std::string kPart2 = kLongPayload.substr(120, 120);
const std::string kPart3 = kLongPayload.substr(240);
const Frame kLong1 = Cable(0x6D, kPart1, 3, true);
const Frame kLong2 = Cable(0x6D, kPart2, 2, false);
const Frame kLong3 = Cable(0x6D, kPart3, 1, false);
// The filed reply is the first frame's header, whose length byte still describes 120 bytes,
// followed by all 255 payload bytes. Later headers and every link byte are dropped.
const std::string kLongFiled = kLong1.bytes.substr(0, 6) + kLongPayload;

// Payload byte 3 is the subtype and byte 4 the result, as the names and statuses the cases expect
// show: 0x15 files as READ_FLD and 0x23 as GET_MEM.
const std::string kReadFolderOk = "\x00\x01\x00\x15\x01\x00\x00\x00\x00\x00"s;
const std::string kFreeMemoryOk = "\x00\x01\x00\x23\x01\x00\x00\x01\x02\x03"s;

struct Entry {
    std::string name;
    std::string status;  // "OK" or "FAILED"
    std::string reply;   // empty: no reply line
};

struct ReplyCase {
    const char* what;
    TConnectionMode mode;
    std::vector<Frame> frames;
    std::vector<Entry> expected;  // every status line written, nothing more
};

// Lets gtest show a failing case by its description instead of dumping its frame bytes.
void PrintTo(const ReplyCase& c, std::ostream* out)
{
    *out << c.what;
}

class GalleryReplyHandling : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(GalleryReplyHandling, FilesWhatTheFramesSay)
{
    const ReplyCase& c = GetParam();
    TNokiaPhone phone;
    phone.SetConnectionMode(c.mode);
    TNokiaAppLoader loader;
    loader.SetConnection(&phone);
    platform::NameValueList statuses, replies;
    for (const Frame& frame : c.frames)
        loader.HandleReply(frame.type, frame.bytes, statuses, replies);

    // Comparing the count turns any status line the case does not list into a failure.
    EXPECT_EQ(statuses.Count(), c.expected.size());
    for (const Entry& e : c.expected) {
        EXPECT_EQ(statuses.Value(e.name), e.status) << e.name;
        EXPECT_EQ(replies.Value(e.name), e.reply) << e.name;
        // Presence is checked apart from the value, so a failed reply must be absent from replies
        // and not stored empty.
        EXPECT_EQ(replies.IndexOfName(e.name) >= 0, !e.reply.empty()) << e.name;
    }
}

// Four bytes give the subtype 0x15 but no result byte; the case expects READ_FLD to be filed as
// FAILED, not skipped.
const Frame kShortResult = Single(0x6D, "\x00\x01\x00\x15"s);  // ends before the result byte

// Each case gets a fresh phone and loader. "The other gallery subtypes" and "application replies"
// each send six frames but list five entries, so one frame in each is expected to file nothing.
// The truncated-frame case expects no entry at all.
INSTANTIATE_TEST_SUITE_P(
    Frames, GalleryReplyHandling,
    ::testing::Values(
        ReplyCase{"single frame, result 1", TConnectionMode::cmDAU9P,
                  {Single(0x6D, kReadFolderOk)},
                  {{"READ_FLD", "OK", Filed(Single(0x6D, kReadFolderOk))}}},
        ReplyCase{"result 0 fails and leaves no reply", TConnectionMode::cmDAU9P,
                  {Single(0x6D, "\x00\x01\x00\x23\x00\x00\x00\x01\x02\x03"s)},
                  {{"GET_MEM", "FAILED", ""}}},
        ReplyCase{"result 2 fails too", TConnectionMode::cmDLR3,
                  {Single(0x6D, "\x00\x01\x00\x41\x02"s)},
                  {{"SET_FILE", "FAILED", ""}}},
        ReplyCase{"two single frames in a row are both cut after their payload", TConnectionMode::cmDAU9P,
                  {Single(0x6D, kReadFolderOk), Single(0x6D, kFreeMemoryOk)},
                  {{"READ_FLD", "OK", Filed(Single(0x6D, kReadFolderOk))},
                   {"GET_MEM", "OK", Filed(Single(0x6D, kFreeMemoryOk))}}},
        ReplyCase{"three frames make one reply", TConnectionMode::cmDAU9P,
                  {kLong1, kLong2, kLong3},
                  {{"READ_FLD", "OK", kLongFiled}}},
        ReplyCase{"a repeated frame is appended once", TConnectionMode::cmDAU9P,
                  {kLong1, kLong1, kLong2, kLong2, kLong3},
                  {{"READ_FLD", "OK", kLongFiled}}},
        ReplyCase{"a missing middle frame fails the reply", TConnectionMode::cmDAU9P,
                  {kLong1, kLong3},
                  {{"READ_FLD", "FAILED", ""}}},
        ReplyCase{"a new message before the last frame abandons the old reply", TConnectionMode::cmDAU9P,
                  {kLong1, kLong2, Single(0x6D, kFreeMemoryOk)},
                  {{"GET_MEM", "OK", Filed(Single(0x6D, kFreeMemoryOk))}}},
        ReplyCase{"a reply sent again from its start replaces the half-collected one", TConnectionMode::cmDAU9P,
                  {kLong1, kLong2, Cable(0x6D, kPart1, 3, true), kLong2, kLong3},
                  {{"READ_FLD", "OK", kLongFiled}}},
        ReplyCase{"the tail of a message whose start was lost is no reply", TConnectionMode::cmDAU9P,
                  {kLong2, kLong3, Cable(0x6D, kReadFolderOk, 1, false)},
                  {}},
        ReplyCase{"a reply of several frames with result 0 fails", TConnectionMode::cmDAU9P,
                  {Cable(0x6D, "\x00\x01\x00\x15\x00"s + kLongPayload.substr(5, 115), 2, true),
                   Cable(0x6D, "tail"s, 1, false)},
                  {{"READ_FLD", "FAILED", ""}}},
        ReplyCase{"another type between the frames of a reply", TConnectionMode::cmDAU9P,
                  {kLong1, Single(0xDB, "\x00\x01\x00\x06"s), kLong2, kLong3},
                  {{"APP_INIT1", "OK", Filed(Single(0xDB, "\x00\x01\x00\x06"s))}, {"READ_FLD", "OK", kLongFiled}}},
        ReplyCase{"too short for the result byte", TConnectionMode::cmDAU9P,
                  {kShortResult},
                  {{"READ_FLD", "FAILED", ""}}},
        ReplyCase{"too short for a subtype, or shorter than its length byte says", TConnectionMode::cmDAU9P,
                  {Single(0x6D, "\x00\x01\x00"s), {0x6D, Single(0x6D, kReadFolderOk).bytes.substr(0, 17)},
                   {0x6D, "\x1E\x10"s}},
                  {}},
        ReplyCase{"infrared frames are whole replies", TConnectionMode::cmIR,
                  {Infrared(0x6D, kReadFolderOk), Infrared(0x6D, kLongPayload)},
                  {{"READ_FLD", "OK", Infrared(0x6D, kLongPayload).bytes}}},
        ReplyCase{"infrared result 0", TConnectionMode::cmIR,
                  {Infrared(0x6D, "\x00\x01\x00\x1F\x00"s)},
                  {{"DEL_FILE", "FAILED", ""}}},
        ReplyCase{"the other gallery subtypes", TConnectionMode::cmDAU9P,
                  {Single(0x6D, "\x00\x01\x00\x03\x01\x00\x00\x00\x01\x2C"s),
                   Single(0x6D, "\x00\x01\x00\x05\x01\x00\x00\x00\x01\x2D"s), Single(0x6D, "\x00\x01\x00\x0F\x01"s),
                   Single(0x6D, "\x00\x01\x00\x1F\x01"s), Single(0x6D, "\x00\x01\x00\x41\x01"s),
                   Single(0x6D, "\x00\x01\x00\x77\x01"s)},
                  {{"CREATE_FILE", "OK", Filed(Single(0x6D, "\x00\x01\x00\x03\x01\x00\x00\x00\x01\x2C"s))},
                   {"CREATE_FOLDER", "OK", Filed(Single(0x6D, "\x00\x01\x00\x05\x01\x00\x00\x00\x01\x2D"s))},
                   {"GET_FILE", "OK", Filed(Single(0x6D, "\x00\x01\x00\x0F\x01"s))},
                   {"DEL_FILE", "OK", Filed(Single(0x6D, "\x00\x01\x00\x1F\x01"s))},
                   {"SET_FILE", "OK", Filed(Single(0x6D, "\x00\x01\x00\x41\x01"s))}}},
        ReplyCase{"application replies", TConnectionMode::cmDAU9P,
                  {Single(0xD9, "\x00\x01\x00\x20\x00\x40"s), Single(0xD9, "\x00\x01\x00\x61"s),
                   Single(0xDB, "\x00\x01\x00\x08"s), Single(0x43, "\x00\x01\x00\x08"s),
                   Single(0x7A, "\x00\x01\x00\x05"s), Single(0x7A, "\x00\x01\x00\x06"s)},
                  {{"APP_INIT4", "FAILED", ""},
                   {"APP_INIT2", "OK", Filed(Single(0xD9, "\x00\x01\x00\x61"s))},
                   {"APP_FINISH", "OK", Filed(Single(0xDB, "\x00\x01\x00\x08"s))},
                   {"SET_WALL", "OK", Filed(Single(0x43, "\x00\x01\x00\x08"s))},
                   {"SET_ST", "OK", Filed(Single(0x7A, "\x00\x01\x00\x05"s))}}},
        ReplyCase{"APP_INIT4 without the refusal bit, and an application reply in two frames",
                  TConnectionMode::cmDAU9P,
                  {Single(0xD9, "\x00\x01\x00\x20\x00\xBF"s), Cable(0xD9, "\x00\x01\x00\x60"s, 2, true),
                   Cable(0xD9, "\x07"s, 1, false)},
                  {{"APP_INIT4", "OK", Filed(Single(0xD9, "\x00\x01\x00\x20\x00\xBF"s))},
                   {"APP_INIT23", "OK", Filed(Cable(0xD9, "\x00\x01\x00\x60"s, 2, true)) + "\x07"}}}),
    [](const ::testing::TestParamInfo<ReplyCase>& param_info) {
        // gtest parameter names may hold only letters, digits and underscores, so every other
        // character of the description becomes '_'.
        std::string name;
        for (const char* c = param_info.param.what; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

// Frames reach the add-on through the session's dispatcher, once per subscription.
TEST(GalleryReplyDispatch, SubscribedTypesReachTheAddOn)
{
    TNokiaPhone phone;
    TNokiaAppLoader loader;
    loader.SetConnection(&phone);
    // The five types the add-on subscribes to, in this order.
    EXPECT_EQ(loader.MessageTypes(), "\xDB\xD9\x6D\x43\x7A"s);
    const Frame reply = Single(0x6D, kFreeMemoryOk);
    // The result is read from the phone's own Statuses and Replies, so it gets there only through
    // the subscription made by SetConnection.
    phone.DispatchReply(reply.type, reply.bytes);
    EXPECT_EQ(phone.Statuses().Value("GET_MEM"), "OK");
    EXPECT_EQ(phone.Replies().Value("GET_MEM"), Filed(reply));
}

// Without a phone nothing is sent and each operation says why it failed.
TEST(GalleryOperationsWithoutPhone, FailWithAReason)
{
    TNokiaPhone phone;
    TNokiaAppLoader loader;
    loader.SetConnection(&phone);
    // A marker value, so the test can see that a failed fetch leaves the caller's buffer
    // untouched.
    std::string data = "kept";
    EXPECT_FALSE(loader.FetchFile(0x00010005, data));
    EXPECT_EQ(data, "kept");
    EXPECT_EQ(loader.LastError(), "no phone connected");
    EXPECT_EQ(loader.ReadFreeMemory(), 0u);
    // A 100-character name is one over the limit. The expected text shows the name is refused with
    // its own reason, not with the missing phone.
    EXPECT_EQ(loader.CreateFolder(RootFolderCode, std::u16string(100, u'x')), 0u);
    EXPECT_NE(loader.LastError().find("at most 99"), std::string::npos) << loader.LastError();
    // The destination code is refused as not a gallery object code, again in place of the no-phone
    // reason.
    EXPECT_EQ(loader.UploadFile(0x00020002, "data", u"a.txt"), 0u);
    EXPECT_NE(loader.LastError().find("not a gallery object code"), std::string::npos) << loader.LastError();
}

} // namespace
} // namespace vistafold
