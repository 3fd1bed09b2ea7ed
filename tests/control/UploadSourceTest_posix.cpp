// An upload's source is outside input: whatever the path names, the control reads only a
// regular file, and refuses anything else at once with the reason, sending nothing.
#include "gallery/NokiaAppLoader.h"
#include "tests/control/ControlFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vistafold::testing {
namespace {

struct SourceCase {
    const char* title;
    enum { NamedPipe, Folder, Device } kind;
    const char* reason;
};

class UploadSource : public ControlTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(UploadSource, ThatIsNoRegularFileIsRefusedAtOnce)
{
    const SourceCase& c = GetParam();
    OpenPhone();
    fs::path source = dir_.Path() / "source";
    switch (c.kind) {
    case SourceCase::NamedPipe:
        ASSERT_EQ(::mkfifo(source.c_str(), 0600), 0);
        break;
    case SourceCase::Folder:
        fs::create_directory(source);
        break;
    case SourceCase::Device:
        source = "/dev/null";
        break;
    }
    // A control that waits for a writer on the pipe is let go after a while, so that the
    // failure shows as a wrong result instead of a hang.
    std::atomic<bool> done{false};
    std::thread rescuer([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!done && c.kind == SourceCase::NamedPipe) {
            const int writer = ::open(source.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
    });
    phone_->ClearReceivedMessages();
    const bool uploaded = control_.UploadFile(RootFolderCode, source.u16string(), u"source.bin");
    done = true;
    rescuer.join();

    EXPECT_FALSE(uploaded);
    EXPECT_EQ(control_.LastError(), "Cannot open \"" + source.string() + "\": " + c.reason);
    for (const auto& message : phone_->ReceivedMessages())
        EXPECT_NE(message.type, 0x6D) << "a gallery request went out";
    EXPECT_FALSE(phone_->CodeOf(u"/source.bin"));
    EXPECT_EQ(control_.GetState(), 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, UploadSource,
                         ::testing::Values(SourceCase{"NamedPipe", SourceCase::NamedPipe, "not a regular file (a named pipe)"},
                                           SourceCase{"Folder", SourceCase::Folder, "not a regular file (a folder)"},
                                           SourceCase{"Device", SourceCase::Device, "not a regular file (a device)"}),
                         [](const auto& case_info) { return std::string(case_info.param.title); });

} // namespace
} // namespace vistafold::testing
