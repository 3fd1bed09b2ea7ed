// Files of this computer as the tools read and write them: a download replaces a file all
// or nothing and keeps what the user set on it; outside input never hangs its reader.
#include "platform/FileBytes.h"
#include "tests/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vistafold::platform {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary; a missing file gives an empty string.
std::string Content(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sets the mode with chmod after writing, so the file gets exactly the given mode whatever the
// creation mask.
void Put(const fs::path& path, const std::string& content, mode_t mode)
{
    std::ofstream(path, std::ios::binary) << content;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Keeps the permission, set-user, set-group and sticky bits and drops the file type; a file that
// cannot be examined reads as 0.
mode_t ModeOf(const fs::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Sets the process's file-creation mask for one scope.
class ScopedUmask {
public:
    // umask returns the previous mask, which the destructor puts back; copying is deleted so the
    // restore happens once.
    explicit ScopedUmask(mode_t mask) : before_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(before_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t before_;
};

struct WriteCase {
    const char* title;
    mode_t existing_mode;  // 0: no file there before
    // How the written name reaches the file: the file itself, one symbolic link, or a link to that
    // link.
    enum { Plain, ThroughLink, ThroughTwoLinks } reached = Plain;
    mode_t expected_mode = 0;
};

class WriteFile : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteFile, ReplacesTheFileAndKeepsItsPermissions)
{
    const WriteCase& c = GetParam();
    // With mask 022 a newly created file gets 0666 & ~022 = 0644, which the "New" case expects.
    const ScopedUmask mask(022);
    testing::TemporaryDirectory here("vf-write-"), elsewhere("vf-write-target-");
    // Through links the file lives in a second folder, so the write must follow the link across
    // folders.
    const fs::path file = (c.reached == WriteCase::Plain ? here.Path() : elsewhere.Path()) / "file.bin";
    if (c.existing_mode != 0)
        Put(file, "old content", c.existing_mode);
    fs::path written = file;
    if (c.reached != WriteCase::Plain) {
        written = here.Path() / "link.bin";
        fs::create_symlink(file, written);
    }
    if (c.reached == WriteCase::ThroughTwoLinks) {
        fs::create_symlink(written, here.Path() / "link-to-link.bin");
        written = here.Path() / "link-to-link.bin";
    }

    WriteFileBytes(written.string(), "new content");

    EXPECT_EQ(Content(file), "new content");
    EXPECT_EQ(ModeOf(file), c.expected_mode) << std::oct << ModeOf(file);
    // The link itself must survive as a link and still lead to the file, so the file was written
    // in place of its target.
    if (c.reached != WriteCase::Plain) {
        EXPECT_TRUE(fs::is_symlink(written)) << "the link was replaced by a file";
        EXPECT_EQ(fs::canonical(written), fs::canonical(file));
    }
    // Nothing left behind in either folder.
    EXPECT_EQ(elsewhere.Names().size(), c.reached == WriteCase::Plain ? 0u : 1u);
    // Beside the file or its link, only the second link may remain, so any temporary file left by
    // the write would raise the count.
    EXPECT_EQ(here.Names().size(), c.reached == WriteCase::ThroughTwoLinks ? 2u : 1u);
}

// Existing modes are kept except the set-user bit, so 04755 becomes 0755; a new file follows the
// mask.
INSTANTIATE_TEST_SUITE_P(
    Targets, WriteFile,
    ::testing::Values(WriteCase{"New", 0, WriteCase::Plain, 0644},
                      WriteCase{"PrivateStaysPrivate", 0600, WriteCase::Plain, 0600},
                      WriteCase{"GroupReadable", 0640, WriteCase::Plain, 0640},
                      WriteCase{"SetUserBitDropped", 04755, WriteCase::Plain, 0755},
                      WriteCase{"ThroughALinkToAPrivateFile", 0600, WriteCase::ThroughLink, 0600},
                      WriteCase{"ThroughTwoLinks", 0640, WriteCase::ThroughTwoLinks, 0640}),
    [](const auto& case_info) { return std::string(case_info.param.title); });

// A link whose file does not exist would make the write create a file wherever the link
// points: refused, as copy tools refuse it, and nothing appears anywhere.
TEST(WriteFileRefusal, ALinkToNothingAFolderAndAPipeLeaveEverythingAsItWas)
{
    testing::TemporaryDirectory here("vf-write-"), elsewhere("vf-write-target-");
    const fs::path link = here.Path() / "link.bin";
    // The link points at a name in the other folder that does not exist.
    fs::create_symlink(elsewhere.Path() / "planted.bin", link);
    try {
        WriteFileBytes(link.string(), "new content");
        ADD_FAILURE() << "written through a link to nothing";
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot create \"" + link.string() + "\": a symbolic link to a file that does not exist");
    }
    EXPECT_TRUE(elsewhere.Names().empty());
    EXPECT_EQ(here.Names(), std::vector<std::string>{"link.bin"});

    const fs::path folder = here.Path() / "folder";
    fs::create_directory(folder);
    // A folder is refused and stays a folder.
    EXPECT_THROW(WriteFileBytes(folder.string(), "x"), FileError);
    EXPECT_TRUE(fs::is_directory(folder));

    // A named pipe stays one (as a device's name would stay the device's).
    const fs::path pipe = here.Path() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    try {
        WriteFileBytes(pipe.string(), "new content");
        ADD_FAILURE() << "replaced a named pipe";
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create \"" + pipe.string() + "\": not a regular file (a named pipe)");
    }
    EXPECT_TRUE(fs::is_fifo(pipe));
    // The folder still holds only the link, the subfolder and the pipe.
    EXPECT_EQ(here.Names().size(), 3u);
}

TEST(WriteFileRefusal, AFileTheUserMayNotWriteStaysAsItIs)
{
    // The superuser can write a read-only file, so the refusal could not be seen.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not hold back the superuser";
    testing::TemporaryDirectory here("vf-write-");
    const fs::path file = here.Path() / "locked.bin";
    Put(file, "old content", 0444);
    // Mode 0444 forbids writing; the old content stays and no second file appears.
    EXPECT_THROW(WriteFileBytes(file.string(), "new content"), FileError);
    EXPECT_EQ(Content(file), "old content");
    EXPECT_EQ(here.Names().size(), 1u);
}

// --- reading ---------------------------------------------------------------------------

struct ReadCase {
    const char* title;
    // Each kind sets up a different thing at the same path, except Device, which uses /dev/zero.
    enum { Regular, Missing, Folder, NamedPipe, Socket, Device } kind;
    const char* reason;  // empty: a file to read
};

class ReadFile : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadFile, TakesRegularFilesOnlyAndNeverWaits)
{
    const ReadCase& c = GetParam();
    testing::TemporaryDirectory here("vf-read-");
    fs::path path = here.Path() / "source";
    // Stays -1 unless a socket is made, so only then is one closed at the end.
    int listener = -1;
    switch (c.kind) {
    case ReadCase::Regular:
        Put(path, "0123456789", 0600);
        break;
    case ReadCase::Missing:
        break;
    case ReadCase::Folder:
        fs::create_directory(path);
        break;
    case ReadCase::NamedPipe:
        // Opening a FIFO for reading blocks until a writer opens it, so a reader that opened this
        // name plainly would hang.
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);  // nobody ever writes to it
        break;
    case ReadCase::Socket: {
        listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path must fit in sun_path with its terminating null, or bind would get a cut name.
        ASSERT_LT(path.string().size(), sizeof address.sun_path);
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        break;
    }
    case ReadCase::Device:
        // Reading /dev/zero to its end would never finish, so it must be refused by kind.
        path = "/dev/zero";  // never ends
        break;
    }

    EXPECT_EQ(UnreadableFileReason(path.string()), c.reason);
    if (std::string(c.reason).empty()) {
        EXPECT_EQ(ReadFileBytes(path.string()), "0123456789");
        EXPECT_EQ(ReadFileStart(path.string(), 4), "0123");
        // ReadFileStart returns at most the asked count: 4 of 10 bytes gives "0123", and 100 gives
        // the whole file.
        EXPECT_EQ(ReadFileStart(path.string(), 100), "0123456789");
    } else {
        // Both readers are tried and each must throw FileError with "Cannot open" and the path,
        // and, apart from a missing file, end with the expected reason.
        for (int start = 0; start < 2; ++start) {
            try {
                start == 0 ? ReadFileBytes(path.string()) : ReadFileStart(path.string(), 4);
                ADD_FAILURE() << "read " << path;
            } catch (const FileError& e) {
                const std::string message = e.what();
                EXPECT_TRUE(message.starts_with("Cannot open \"" + path.string() + "\": ")) << message;
                if (c.kind != ReadCase::Missing) {
                    EXPECT_TRUE(message.ends_with(c.reason)) << message;
                }
            }
        }
    }
    if (listener >= 0)
        ::close(listener);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReadFile,
                         ::testing::Values(ReadCase{"Regular", ReadCase::Regular, ""},
                                           ReadCase{"Missing", ReadCase::Missing, "no such file"},
                                           ReadCase{"Folder", ReadCase::Folder, "not a regular file (a folder)"},
                                           ReadCase{"NamedPipe", ReadCase::NamedPipe, "not a regular file (a named pipe)"},
                                           ReadCase{"Socket", ReadCase::Socket, "not a regular file (a socket)"},
                                           ReadCase{"Device", ReadCase::Device, "not a regular file (a device)"}),
                         [](const auto& case_info) { return std::string(case_info.param.title); });

} // namespace
} // namespace vistafold::platform
