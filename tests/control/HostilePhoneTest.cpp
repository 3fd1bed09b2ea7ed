// The control against a phone that lies about its gallery: a host that walks the lists it
// gets comes to an end, a failed upload deletes nothing that was there before, and a
// download never takes more than a gallery can hold.
#include "tests/HostileRuns.h"
#include "tests/control/ControlFixture.h"

#include "control/ListingScreen.h"
#include "gallery/GalleryMessages.h"

#include <gtest/gtest.h>

#include <deque>
#include <set>

namespace vistafold::testing {
namespace {

using emulator::GalleryLies;
using emulator::Lie;

// Walks the gallery as a host without defences does (the demo window, a script):
// breadth first by the object lists, every listed object read by the cursor and then
// asked for its own list. Stops, and says so, only when the walk would not end by itself.
struct HostWalk {
    std::vector<std::uint32_t> codes;  // in the order the lists gave them
    bool ended = true;

    explicit HostWalk(TTesselVistafold& control)
    {
        constexpr std::size_t kWalkThatDoesNotEnd = 3 * ListingScreen::kMostObjects;
        std::deque<std::uint32_t> queue;
        const auto take_list = [&] {
            for (bool more = control.GetFirst(); more; more = control.GetNext()) {
                codes.push_back(control.ObjectCode());
                queue.push_back(control.ObjectCode());
            }
        };
        if (control.GetGalleryParameters())
            take_list();
        while (!queue.empty()) {
            if (codes.size() > kWalkThatDoesNotEnd) {
                ended = false;
                return;
            }
            const std::uint32_t code = queue.front();
            queue.pop_front();
            if (control.GetObjectParameters(code))
                take_list();
        }
    }

    bool EachOnce() const { return std::set<std::uint32_t>(codes.begin(), codes.end()).size() == codes.size(); }
};

struct WalkCase {
    const char* name;
    std::set<Lie> lies;
};

void PrintTo(const WalkCase& c, std::ostream* out)
{
    *out << c.name;
}

class HostilePhoneWalk : public ControlTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(HostilePhoneWalk, EndsWithEveryObjectOnce)
{
    EmulatorOptions options;
    options.lies = GetParam().lies;
    OpenPhone(options);
    const HostWalk walk(control_);
    EXPECT_TRUE(walk.ended) << "the walk went on past " << walk.codes.size() << " objects";
    EXPECT_TRUE(walk.EachOnce());
    EXPECT_LT(walk.codes.size(), ListingScreen::kMostObjects);
    EXPECT_GE(walk.codes.size(), 12u) << "the sample's twelve objects below the root";
}

const WalkCase kWalkCases[] = {
    {"a folder that lists itself", {Lie::SelfChild}},
    {"two folders naming each other", {Lie::MutualFolders}},
    {"folders of made-up children", {Lie::HugeFolder}},
    {"all of them", {Lie::SelfChild, Lie::MutualFolders, Lie::HugeFolder}},
};
INSTANTIATE_TEST_SUITE_P(Loops, HostilePhoneWalk, ::testing::ValuesIn(kWalkCases));

TEST_F(ControlTest, HostilePhoneNamingAnObjectThatExistsAsNewLosesNothing)
{
    const fs::path local = dir_.Path() / "new.bin";
    WriteFile(local, std::string(2500, 'n'));
    // The phone names the folder, the root or a file that was there; seeds for each.
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        EmulatorOptions options;
        options.lies = {Lie::WrongNewId};
        options.seed = seed;
        control_.Close();
        OpenPhone(options);
        const std::uint32_t graphics = CodeOf(u"/Graphics");
        const auto before = [&] {
            std::vector<std::optional<std::string>> files;
            for (const char16_t* path : {u"/Graphics/logo.bmp", u"/Graphics/operator.ota", u"/Graphics/Sunset.bmp"})
                files.push_back(phone_->FileContents(path));
            return files;
        };
        const auto files = before();
        EXPECT_FALSE(control_.UploadFile(graphics, local.u16string(), u"new.bin"));
        EXPECT_NE(control_.LastError().find("the phone reported the new file under"), std::string::npos)
            << control_.LastError();
        EXPECT_EQ(control_.CreateFolder(graphics, u"New folder"), 0u);
        EXPECT_NE(control_.LastError().find("the phone reported the new folder under"), std::string::npos)
            << control_.LastError();
        EXPECT_EQ(before(), files);
        EXPECT_TRUE(phone_->CodeOf(u"/Graphics"));
    }
}

TEST_F(ControlTest, HostilePhoneFileLargerThanAGalleryIsNotDownloaded)
{
    EmulatorOptions options;
    options.lies = {Lie::HugeFolder};
    OpenPhone(options);
    ASSERT_TRUE(control_.GetGalleryParameters());
    // Made-up child 50 says it holds 4 GB and serves any part of them.
    const std::uint32_t endless = GalleryLies::kInventedCodeBase + 50;
    const auto& list = control_.ObjectList();
    ASSERT_NE(std::find(list.begin(), list.end(), endless), list.end());
    phone_->ClearReceivedMessages();
    const fs::path target = dir_.Path() / "endless.bin";
    EXPECT_FALSE(control_.DownloadFile(endless, target.u16string()));
    EXPECT_NE(control_.LastError().find("more than its gallery can hold"), std::string::npos) << control_.LastError();
    EXPECT_FALSE(fs::exists(target));
    for (const auto& message : phone_->ReceivedMessages())
        EXPECT_NE(message.payload.substr(0, 4), std::string("\x00\x01\x00\x0E", 4)) << "a block was asked for";
}

// Every lie but the huge folder now and then: the walk ends, and every download gives
// the file as the phone served it or a failure that leaves nothing behind.
TEST_F(ControlTest, HostilePhoneSeededRunEndsCleanly)
{
    for (const std::uint32_t seed : HostileSeeds()) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        control_.Close();
        OpenPhone(HostileOptions(seed));
        const HostWalk walk(control_);
        EXPECT_TRUE(walk.ended);
        EXPECT_TRUE(walk.EachOnce());
        int downloads = 0;
        for (const std::uint32_t code : walk.codes) {
            if (!control_.GetObjectParameters(code) && control_.LastError().empty() && !control_.IsDir()) {
                const fs::path target =
                    dir_.Path() / ("seed" + std::to_string(seed) + "-file" + std::to_string(++downloads));
                if (control_.DownloadFile(code, target.u16string())) {
                    EXPECT_LE(fs::file_size(target), kLargestGalleryFile);
                } else {
                    EXPECT_FALSE(control_.LastError().empty());
                    EXPECT_FALSE(fs::exists(target)) << "a failed download left a file";
                }
            }
        }
    }
}

} // namespace
} // namespace vistafold::testing
