// `vistafold mount` as a user starts it: errors before mounting, the background start,
// and the ways a mount ends.
#include "tests/TemporaryDirectory.h"
#include "tests/link/IrdaTestNeighbourhood.h"
#include "tests/mount/PhoneMount.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/syscall.h>
#include <poll.h>
#include <unistd.h>

namespace vistafold::testing {
namespace {

namespace fs = std::filesystem;

// Each argument is wrapped in single quotes so that a path with spaces stays one argument when a
// shell runs the line.
std::string CommandLine(const std::vector<std::string>& arguments)
{
    std::string command = VISTAFOLD_PROGRAM;
    for (const std::string& argument : arguments)
        command += " '" + argument + "'";
    return command;
}

// Processes whose command line names `text`: the background process of a mount names its
// mount point.
std::vector<pid_t> ProcessesNaming(const std::string& text)
{
    std::vector<pid_t> found;
    // Only the numeric entries of /proc are processes. cmdline separates arguments with NUL bytes,
    // so the search runs on the raw bytes, and this test process is left out.
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        const std::string command_line{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (command_line.find(text) != std::string::npos && std::stoi(name) != ::getpid())
            found.push_back(std::stoi(name));
    }
    return found;
}

// Whatever a test of a background mount leaves: its process is killed, its mount detached.
class BackgroundMountCleanup {
public:
    explicit BackgroundMountCleanup(std::string point) : point_(std::move(point)) {}
    // Runs whether the test passed or failed: every process still naming the mount point is killed
    // with SIGKILL, then the mount is detached.
    ~BackgroundMountCleanup()
    {
        for (pid_t pid : ProcessesNaming(point_))
            ::kill(pid, SIGKILL);
        DetachMount(point_);
    }
    BackgroundMountCleanup(const BackgroundMountCleanup&) = delete;
    BackgroundMountCleanup& operator=(const BackgroundMountCleanup&) = delete;

private:
    std::string point_;
};

// pidfd_open gives a descriptor that poll reports readable once the process has ended. If it
// cannot be opened, the process is taken as already gone. A 20 s limit becomes a 20000 ms poll
// timeout.
bool EndsWithin(pid_t pid, std::chrono::seconds limit)
{
    const int pid_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pid_fd < 0)
        return true;  // gone already
    pollfd watched{pid_fd, POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(std::chrono::milliseconds(limit).count()));
    ::close(pid_fd);
    return ready == 1;
}

// Status 2 covers usage mistakes, 1 a bad mount point, and 3 a phone that cannot be reached. The
// empty test neighbourhood makes the infrared case find nobody.
TEST(MountCommand, ErrorsBeforeMountingAreOneLineWithTheUsualExitStatus)
{
    const TemporaryDirectory directory("vistafold-mount-test-");
    const std::string point = (directory.Path() / "phone").string();
    const std::string file = (directory.Path() / "file").string();
    fs::create_directory(point);
    std::ofstream(file) << "x";
    const IrdaTestNeighbourhood nobody_in_range;
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    } cases[] = {
        {{"--emulator", "mount"}, 2,
         "vistafold: usage: vistafold [connection options] mount [-f] MOUNTPOINT (see vistafold --help)\n"},
        {{"--emulator", "mount", "-x", point}, 2, "vistafold: unknown option -x of mount (see vistafold --help)\n"},
        {{"mount", point}, 2,
         "vistafold: say how to reach the phone: --port DEVICE, --com N or --emulator (see vistafold --help)\n"},
        {{"--emulator", "mount", "/no/such/folder"}, 1,
         "vistafold: mount: /no/such/folder: No such file or directory\n"},
        {{"--emulator", "mount", "-f", file}, 1, "vistafold: mount: " + file + " is not a folder\n"},
        {{"--port", "/dev/no-such-tty", "mount", point}, 3,
         "vistafold: cannot connect to the phone: /dev/no-such-tty (DAU-9P cable): /dev/no-such-tty does not "
         "exist; is the cable plugged in? \"vistafold ports\" lists the serial ports there are (result 12)\n"},
        {{"--port", "/dev/no-such-tty", "mount", "-f", point}, 3,
         "vistafold: cannot connect to the phone: /dev/no-such-tty (DAU-9P cable): /dev/no-such-tty does not "
         "exist; is the cable plugged in? \"vistafold ports\" lists the serial ports there are (result 12)\n"},
        {{"--mode", "irda", "mount", point}, 3,
         "vistafold: cannot connect to the phone: no phone found in infrared range\n"},
    };
    for (const auto& c : cases) {
        // Each case gets its own cleanup, so a case that mounted by mistake is undone before the
        // next one starts.
        const BackgroundMountCleanup cleanup(point);
        const ShellResult result = RunShell(CommandLine(c.arguments), {}, std::chrono::seconds(60));
        EXPECT_EQ(result.status, c.status) << CommandLine(c.arguments);
        EXPECT_EQ(result.output, c.message) << CommandLine(c.arguments);
        EXPECT_FALSE(IsMountPoint(point));
    }
}

TEST(MountCommand, InTheBackgroundTheCommandReturnsOnceTheMountIsReady)
{
    const TemporaryDirectory directory("vistafold-mount-test-");
    const std::string point = (directory.Path() / "phone").string();
    fs::create_directory(point);
    // The cleanup is declared before the first ASSERT so that it still runs when the test stops
    // early.
    const BackgroundMountCleanup cleanup(point);

    ShellResult result = RunShell(CommandLine({"--emulator", "mount", point}), {}, std::chrono::seconds(60));
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "");
    EXPECT_TRUE(IsMountPoint(point)) << "mounted by the time the command returns";
    // Exactly one process names the mount point: the background process that serves it after the
    // command has returned.
    const std::vector<pid_t> background = ProcessesNaming(point);
    ASSERT_EQ(background.size(), 1u);

    result = RunShell(R"(ls "$M")", {{"M", point}});
    // The emulated phone's top level holds these four folders, listed in this order.
    EXPECT_EQ(result.output, "Graphics\nPhotos\nReceived files\nTones\n");

    result = RunShell(R"(fusermount3 -u "$M")", {{"M", point}});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_FALSE(IsMountPoint(point));
    // Unmounting with fusermount3 must also end the background process, within 20 s.
    EXPECT_TRUE(EndsWithin(background.front(), std::chrono::seconds(20))) << "the background process ends with the mount";
}

TEST(MountCommand, InTheForegroundCtrlCUnmounts)
{
    // A foreground mount over the emulator. SIGINT, as Ctrl-C sends it, must end the program with
    // status 0 within 20 s and leave the point unmounted.
    PhoneMount mount(Link::Dau9p, emulator::EmulatorOptions{});
    ASSERT_TRUE(mount.Mounted()) << mount.Program().Messages();
    EXPECT_EQ(mount.Program().Stop(SIGINT, std::chrono::seconds(20)), 0) << mount.Program().Messages();
    EXPECT_FALSE(IsMountPoint(mount.Point()));
}

} // namespace
} // namespace vistafold::testing
