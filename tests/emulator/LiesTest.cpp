// The lies of a hostile phone are what they say they are: each kind, read at the offsets
// the computer's side reads (six header bytes in front of the payload).
#include "platform/DateTime.h"
#include "tests/emulator/GalleryRequests.h"
#include "tools/emulator/CableLink.h"
#include "tools/emulator/EmulatedGallery.h"
#include "tools/emulator/EmulatedPhone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace vistafold::emulator {
namespace {

using namespace testing;

// Six zero bytes go in front, so offsets match the ones the computer reads.
std::string AsFrame(const PhoneMessage& message)
{
    return std::string(6, '\0') + message.payload;
}

// Reads four bytes big-endian, the layout Code writes.
std::uint32_t At32(const std::string& frame, std::size_t offset)
{
    return U8(frame, offset) << 24 | U8(frame, offset + 1) << 16 | U8(frame, offset + 2) << 8 | U8(frame, offset + 3);
}

// Child codes start at 256 in four-byte steps; a frame shorter than 260 gives none, and a trailing
// partial code is ignored.
std::vector<std::uint32_t> Children(const std::string& frame)
{
    std::vector<std::uint32_t> children;
    for (std::size_t at = 256; at + 4 <= frame.size(); at += 4)
        children.push_back(At32(frame, at));
    return children;
}

bool Lists(const std::string& frame, std::uint32_t code)
{
    const auto children = Children(frame);
    return std::find(children.begin(), children.end(), code) != children.end();
}

// Calls EmulatedPhone::Handle directly, with no cable or framing. The gallery is declared before
// the phone so it already exists when the phone is bound to it.
struct Phone {
    std::unique_ptr<EmulatedGallery> gallery = EmulatedGallery::Sample(100'000);
    EmulatedPhone phone{*gallery};
    EmulatorOptions options;

    explicit Phone(std::set<Lie> lies) { options.lies = std::move(lies); }
    std::uint32_t CodeOf(const char16_t* path) const { return *gallery->CodeOf(path); }
    std::vector<PhoneMessage> Ask(const std::string& request) { return phone.Handle(0x6D, request, options); }
    // Subtype 0x14 with a code; the last message is taken, so an unsolicited one sent first is
    // skipped.
    std::string Read(std::uint32_t code) { return AsFrame(Ask(GalleryRequest(0x14, Code(code))).back()); }
};

struct LieCase {
    Lie lie;
    // Asks the lying phone and checks the answer against the true one of `honest`.
    std::function<void(Phone& lying, Phone& honest)> check;
};

void PrintTo(const LieCase& c, std::ostream* out)
{
    *out << LieName(c.lie);
}

class EmulatorLie : public ::testing::TestWithParam<LieCase> {};

TEST_P(EmulatorLie, IsToldInEveryReplyItFitsAtRateOne)
{
    // The honest phone, with no lies, gives the true answer for comparison.
    Phone lying({GetParam().lie}), honest({});
    GetParam().check(lying, honest);
}

const LieCase kLieCases[] = {
    {Lie::WrongSubtype,
     [](Phone& lying, Phone&) { EXPECT_NE(U8(lying.Read(EmulatedGallery::kRootCode), 9), 0x15); }},
    {Lie::WrongSize,
     [](Phone& lying, Phone& honest) {
         const std::uint32_t logo = honest.CodeOf(u"/Graphics/logo.bmp");
         // The size is the four bytes at 224; the lie changes them for the same file.
         EXPECT_NE(At32(lying.Read(logo), 224), At32(honest.Read(logo), 224));
     }},
    {Lie::ShortReply,
     [](Phone& lying, Phone&) { EXPECT_LT(lying.Read(EmulatedGallery::kRootCode).size(), 228u); }},
    {Lie::SelfChild,
     [](Phone& lying, Phone&) {
         const std::uint32_t graphics = lying.CodeOf(u"/Graphics");
         EXPECT_TRUE(Lists(lying.Read(graphics), graphics));
         const std::uint32_t empty = lying.CodeOf(u"/Received files");
         // An empty folder's only child becomes the folder itself.
         EXPECT_EQ(Children(lying.Read(empty)), std::vector<std::uint32_t>{empty});
     }},
    {Lie::MutualFolders,
     [](Phone& lying, Phone&) {
         // A subfolder lists its parent, and a top folder lists the root, so walking them would go
         // in a loop.
         EXPECT_TRUE(Lists(lying.Read(lying.CodeOf(u"/Photos/Z\u00FCrich 2003")), lying.CodeOf(u"/Photos")));
         EXPECT_TRUE(Lists(lying.Read(lying.CodeOf(u"/Graphics")), EmulatedGallery::kRootCode));
     }},
    {Lie::BadName,
     [](Phone& lying, Phone& honest) {
         const std::uint32_t logo = honest.CodeOf(u"/Graphics/logo.bmp");
         // Compares the 200 bytes of name space from offset 16.
         EXPECT_NE(lying.Read(logo).substr(16, 200), honest.Read(logo).substr(16, 200));
     }},
    {Lie::BlockLength,
     [](Phone& lying, Phone&) {
         // Subtype 0x0E asks for 100 bytes from offset 0 of the file.
         const auto reply = lying.Ask(GalleryRequest(0x0E, Code(lying.CodeOf(u"/Graphics/logo.bmp")) + Code(0) + Code(100)));
         EXPECT_EQ(U8(AsFrame(reply.back()), 10), 1);
         // Offset 10 reads 1, as for a served request, yet the length is not the 100 asked for.
         EXPECT_NE(AsFrame(reply.back()).size(), 16u + 100);
     }},
    {Lie::BadDate,
     [](Phone& lying, Phone&) {
         const std::string frame = lying.Read(lying.CodeOf(u"/Graphics/logo.bmp"));
         // The seven date bytes from 216 on, the first field made from two bytes, must fail to
         // encode.
         const platform::DateTimeParts date{U8(frame, 216) << 8 | U8(frame, 217), U8(frame, 218), U8(frame, 219),
                                            U8(frame, 220), U8(frame, 221), U8(frame, 222), 0};
         EXPECT_FALSE(platform::TryEncodeDateTime(date));
     }},
    {Lie::EndlessReply,
     [](Phone& lying, Phone&) { EXPECT_TRUE(lying.Ask(ReadFolder(EmulatedGallery::kRootCode)).back().endless); }},
    {Lie::HugeFolder,
     [](Phone& lying, Phone&) {
         const auto reply = lying.Ask(ReadFolder(EmulatedGallery::kRootCode)).back();
         // 16000 children at four bytes each plus the 256-byte record come to 64256, still inside
         // one message's 65535.
         EXPECT_LE(reply.payload.size(), 65535u) << "no more than one message carries";
         const auto children = Children(AsFrame(reply));
         ASSERT_GT(children.size(), 16'000u);
         // What the lie made up is served: files, one that never ends, and folders again.
         const std::uint32_t endless = GalleryLies::kInventedCodeBase + 50, folder = GalleryLies::kInventedCodeBase + 999;
         EXPECT_EQ(At32(lying.Read(endless), 224), 0xFFFFFFF0u);
         const auto far_block = lying.Ask(GalleryRequest(0x0E, Code(endless) + Code(3'000'000'000u) + Code(100)));
         // A block far beyond the real data is still served in full, because the invented size
         // says it exists.
         EXPECT_EQ(AsFrame(far_block.back()).size(), 16u + 100);
         EXPECT_GT(Children(lying.Read(folder)).size(), 16'000u);
         // Only some invented codes are served; an unknown one gets 0 at offset 10.
         EXPECT_EQ(U8(lying.Read(GalleryLies::kInventedCodeBase + 40'000), 10), 0) << "a code never made up";
     }},
    {Lie::Unsolicited,
     [](Phone& lying, Phone&) {
         const auto replies = lying.Ask(ReadFolder(EmulatedGallery::kRootCode));
         ASSERT_EQ(replies.size(), 2u);
         // The extra message comes first, and it must not look like the answer asked for.
         EXPECT_FALSE(replies[0].type == 0x6D && U8(AsFrame(replies[0]), 9) == 0x15)
             << "one of the kind asked for could not be told from the answer";
         EXPECT_EQ(U8(AsFrame(replies[1]), 9), 0x15);
     }},
    {Lie::WrongNewId,
     [](Phone& lying, Phone&) {
         const std::uint32_t graphics = lying.CodeOf(u"/Graphics");
         const std::string before = lying.Read(graphics);
         const std::string reply = AsFrame(lying.Ask(Create(false, graphics, u"new.bin", 10)).back());
         ASSERT_EQ(U8(reply, 10), 1);
         const std::uint32_t named = NewCode(reply);
         // The code given for the new file is one already in use: the folder, the root or one of
         // its children.
         EXPECT_TRUE(named == graphics || named == EmulatedGallery::kRootCode || Lists(before, named)) << named;
     }},
};

INSTANTIATE_TEST_SUITE_P(Kinds, EmulatorLie, ::testing::ValuesIn(kLieCases),
                         [](const auto& kind) {
                             // Googletest names allow only letters, digits and underscores, so
                             // hyphens in lie names become underscores.
                             std::string name = LieName(kind.param.lie);
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(EmulatorLies, EveryKindHasACaseAndANameTheCommandLineTakes)
{
    for (const Lie lie : AllLies()) {
        // The name must map back to the same lie, so every lie can be chosen by name on the
        // command line.
        EXPECT_EQ(LieOfName(LieName(lie)), lie);
        EXPECT_TRUE(std::any_of(std::begin(kLieCases), std::end(kLieCases),
                                [lie](const LieCase& c) { return c.lie == lie; }))
            << LieName(lie);
    }
}

TEST(EmulatorLies, TheSameSeedTellsTheSameLiesAndRateZeroNone)
{
    const auto told = [](std::uint32_t seed, double rate) {
        // Every lie is switched on at once; the seed and rate decide which are told.
        Phone phone({AllLies().begin(), AllLies().end()});
        phone.options.seed = seed;
        phone.options.lie_rate = rate;
        std::vector<std::string> replies;
        for (const char16_t* path : {u"/", u"/Graphics", u"/Graphics/logo.bmp", u"/Tones", u"/Photos"})
            for (const auto& reply : phone.Ask(ReadFolder(phone.CodeOf(path))))
                replies.push_back(reply.payload + (reply.endless ? "+" : ""));
        return replies;
    };
    EXPECT_EQ(told(7, 0.5), told(7, 0.5));
    EXPECT_NE(told(7, 0.5), told(8, 0.5));
    // At rate zero no lie is told, so the seed makes no difference.
    EXPECT_EQ(told(7, 0), told(8, 0));
    Phone honest({});
    // With no lies the root answers in one message, so index 1 is the answer for /Graphics.
    EXPECT_EQ(told(7, 0)[1], honest.Ask(ReadFolder(honest.CodeOf(u"/Graphics")))[0].payload);
}

TEST(EmulatorLies, AnEndlessMessageOnTheCableCountsItsFramesDownToTwo)
{
    FaultInjector faults(1);
    CableLink link(false, faults);
    CableSettings settings;
    // A window of eight lets every frame out without any acknowledgement.
    settings.frames_in_flight = 8;  // all of them on the line at once
    link.SetSettings(settings);
    const std::string payload(300, 'x');
    // The last argument marks the message as endless.
    link.Send(0x6D, payload, SteadyClock::now(), true);
    FbusFrameParser parser(kComputerAddress);
    parser.Feed(link.TakeOutput());
    std::vector<int> frames_to_go;
    while (const auto frame = parser.Next())
        frames_to_go.push_back(U8(frame->block, frame->block.size() - 2));
    // 300 bytes in three frames count 4, 3, 2, never reaching 1, so the computer keeps waiting for
    // a frame that never comes.
    EXPECT_EQ(frames_to_go, (std::vector<int>{4, 3, 2}));
}

} // namespace
} // namespace vistafold::emulator
