// A full disk, as a file-size limit makes one.
#include "tests/control/ControlFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace vistafold::testing {
namespace {

TEST_F(ControlTest, AWriteThatRunsOutOfSpaceLeavesTheOldFileAndNoTemporary)
{
    OpenPhone();
    const fs::path target = dir_.Path() / "keep.bmp";
    WriteFile(target, "old content");
    // A file-size limit below the file's size fails the write as a full disk would.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = control_.DownloadFile(CodeOf(u"/Graphics/Sunset.bmp"), target.u16string());
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_FALSE(written);
    EXPECT_NE(control_.LastError(), "");
    EXPECT_EQ(ReadFile(target), "old content");
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{"keep.bmp"});
}

} // namespace
} // namespace vistafold::testing
