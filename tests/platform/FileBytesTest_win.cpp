// Files of this computer on Windows: a download that replaces a file keeps what the user
// set on it, and devices are never read as files.
#include "platform/FileBytes.h"
#include "tests/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace vistafold::platform {
namespace {

namespace fs = std::filesystem;

std::string Content(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Utf8(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

TEST(WindowsWriteFile, AHiddenFileStaysHiddenAndAReadOnlyOneStaysAsItIs)
{
    testing::TemporaryDirectory here("vf-write-");
    const fs::path hidden = here.Path() / "hidden.bin";
    std::ofstream(hidden, std::ios::binary) << "old content";
    ASSERT_TRUE(::SetFileAttributesW(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN));
    WriteFileBytes(Utf8(hidden), "new content");
    EXPECT_EQ(Content(hidden), "new content");
    const DWORD attributes = ::GetFileAttributesW(hidden.c_str());
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN)) << attributes;

    const fs::path locked = here.Path() / "locked.bin";
    std::ofstream(locked, std::ios::binary) << "old content";
    ASSERT_TRUE(::SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_THROW(WriteFileBytes(Utf8(locked), "new content"), FileError);
    EXPECT_EQ(Content(locked), "old content");
    ::SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(here.Names().size(), 2u);  // nothing left behind
}

// Names come from users and scripts in either spelling; replacing must take both.
TEST(WindowsWriteFile, ReplacesAFileNamedWithForwardSlashes)
{
    testing::TemporaryDirectory here("vf-write-");
    std::string forward = Utf8(here.Path() / "twice.bin");
    std::replace(forward.begin(), forward.end(), '\\', '/');
    WriteFileBytes(forward, "first");
    WriteFileBytes(forward, "second");
    EXPECT_EQ(Content(here.Path() / "twice.bin"), "second");
    EXPECT_EQ(here.Names().size(), 1u);  // nothing left behind
}

TEST(WindowsReadFile, TakesFilesOnADiskOnly)
{
    testing::TemporaryDirectory here("vf-read-");
    const fs::path file = here.Path() / "file.bin";
    std::ofstream(file, std::ios::binary) << "0123456789";
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {Utf8(file), ""},
        {Utf8(here.Path() / "missing.bin"), "no such file"},
        {Utf8(here.Path()), "not a regular file (a folder)"},
        {"NUL", "not a regular file (a device)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(UnreadableFileReason(c.path), c.reason);
        if (c.reason.empty()) {
            EXPECT_EQ(ReadFileBytes(c.path), "0123456789");
            EXPECT_EQ(ReadFileStart(c.path, 4), "0123");
        } else {
            EXPECT_THROW(ReadFileBytes(c.path), FileError);
        }
    }
    // Nor is a device's name taken for a file to replace.
    EXPECT_THROW(WriteFileBytes("NUL", "bytes"), FileError);
}

} // namespace
} // namespace vistafold::platform
