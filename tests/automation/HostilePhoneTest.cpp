// The library through COM against a phone that lies about its gallery: a host's walk by
// the object lists, with every file downloaded, ends, meets every object once, and leaves
// no file that a failed download started.
#include "ServerFixture.h"
#include "tests/HostileRuns.h"
#include "tools/emulator/PhoneEmulator.h"

#include <deque>
#include <filesystem>
#include <memory>
#include <set>

namespace tessel::testing {
namespace {

namespace fs = std::filesystem;
using vistafold::emulator::EmulatorOptions;
using vistafold::emulator::Lie;
using vistafold::emulator::PhoneEmulator;

// More than any walk of a phone the control supports; a walk that gets there would not
// end by itself.
constexpr std::size_t kWalkThatDoesNotEnd = 30'000;

class HostilePhone : public ServerFixture {
protected:
    void StartPhone(EmulatorOptions options)
    {
        control_.Reset();
        phone_ = std::make_unique<PhoneEmulator>(std::move(options));
        control_ = CreateControl();
        ASSERT_EQ(control_->put_ComNumber(phone_->ServeAsCom(7)), S_OK);
        ASSERT_EQ(Flag(&IVistafold::Open), VARIANT_TRUE);
    }
    void TearDown() override
    {
        control_.Reset();
        phone_.reset();
        ServerFixture::TearDown();
    }

    VARIANT_BOOL Flag(HRESULT (IVistafold::*member)(VARIANT_BOOL*))
    {
        VARIANT_BOOL value = 5;
        EXPECT_EQ(((*control_).*member)(&value), S_OK);
        return value;
    }

    struct Walk {
        std::vector<LONG> codes;
        std::vector<LONG> files;
        bool ended = true;
    };

    // As a script walks a gallery: breadth first, every entry of a list read by the
    // cursor, then each asked for its own list.
    Walk WalkGallery()
    {
        Walk walk;
        std::deque<LONG> queue;
        const auto take_list = [&] {
            for (VARIANT_BOOL more = Flag(&IVistafold::GetFirst); more; more = Flag(&IVistafold::GetNext)) {
                LONG code = 0;
                VARIANT_BOOL is_dir = VARIANT_FALSE;
                EXPECT_EQ(control_->get_ObjectCode(&code), S_OK);
                EXPECT_EQ(control_->get_IsDir(&is_dir), S_OK);
                walk.codes.push_back(code);
                queue.push_back(code);
                if (!is_dir)
                    walk.files.push_back(code);
            }
        };
        if (Flag(&IVistafold::GetGalleryParameters))
            take_list();
        while (!queue.empty()) {
            if (walk.codes.size() > kWalkThatDoesNotEnd) {
                walk.ended = false;
                break;
            }
            VARIANT_BOOL listed = VARIANT_FALSE;
            EXPECT_EQ(control_->GetObjectParameters(queue.front(), &listed), S_OK);
            queue.pop_front();
            if (listed)
                take_list();
        }
        return walk;
    }

    void ExpectEndsWithEveryObjectOnce(const Walk& walk)
    {
        EXPECT_TRUE(walk.ended) << "the walk went on past " << walk.codes.size() << " objects";
        EXPECT_EQ(std::set<LONG>(walk.codes.begin(), walk.codes.end()).size(), walk.codes.size());
    }

    std::unique_ptr<PhoneEmulator> phone_;
    ComRef<IVistafold> control_;
};

class HostilePhoneLoops : public HostilePhone, public ::testing::WithParamInterface<Lie> {};

TEST_P(HostilePhoneLoops, EndTheWalk)
{
    EmulatorOptions options;
    options.lies = {GetParam()};
    StartPhone(options);
    ExpectEndsWithEveryObjectOnce(WalkGallery());
}

INSTANTIATE_TEST_SUITE_P(Lies, HostilePhoneLoops, ::testing::Values(Lie::SelfChild, Lie::MutualFolders, Lie::HugeFolder),
                         [](const auto& lie) {
                             std::string name = vistafold::emulator::LieName(lie.param);
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST_F(HostilePhone, SeededRunWalksAndDownloadsCleanly)
{
    for (const std::uint32_t seed : vistafold::testing::HostileSeeds()) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        StartPhone(vistafold::testing::HostileOptions(seed));
        const Walk walk = WalkGallery();
        ExpectEndsWithEveryObjectOnce(walk);
        for (const LONG code : walk.files) {
            const fs::path target = directory_ / ("seed" + std::to_string(seed) + "-" + std::to_string(code));
            BSTR path = SysAllocString(Ole(target.u16string().c_str()));
            VARIANT_BOOL downloaded = 5;
            EXPECT_EQ(control_->DownloadFile(code, path, &downloaded), S_OK);
            SysFreeString(path);
            EXPECT_EQ(fs::exists(target), downloaded == VARIANT_TRUE) << "a failed download left a file";
        }
    }
}

} // namespace
} // namespace tessel::testing
