// What keeps a port closed, said so that the user knows what to do, and the serial devices
// the system has, each found the way the system tells it.
#include "serial/CommP.h"
#include "serial/DeviceDiagnosis_posix.h"
#include "serial/SerialDevices.h"

#include "platform/MessageLoop.h"
#include "tests/DeviceRoot.h"
#include "tests/TemporaryDirectory.h"
#include "tests/serial/PseudoTerminal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vistafold {
namespace {

namespace fs = std::filesystem;
using serial_detail::AccessFacts;
using serial_detail::PermissionAdvice;
using test_support::PseudoTerminal;
using testing::DeviceRoot;

// Declared here so posix_spawnp can hand the child this process's own environment.
extern "C" char** environ;

// A program of its own that runs until it is stopped: the holder of a lock file.
class OtherProgram {
public:
    // Starts "sleep 60" as a separate process and throws runtime_error if the spawn fails; it then
    // polls /proc for up to about 2000 one-millisecond tries until the child's name reads "sleep".
    OtherProgram()
    {
        // These are writable arrays because posix_spawnp takes its arguments as char*; sixty
        // seconds outlasts any test, and Stop ends the child sooner.
        char sleep[] = "sleep", seconds[] = "60";
        char* argv[] = {sleep, seconds, nullptr};
        if (::posix_spawnp(&pid_, "sleep", nullptr, nullptr, argv, environ) != 0)
            throw std::runtime_error("cannot start sleep");
        // The spawn returns once the child has left our memory, a moment before the
        // system gives it its new name: wait for the name the tests expect to read.
        for (int tries = 0; tries < 2000 && Name() != "sleep"; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Ends the child even when an assertion leaves the test early, so no sleep process outlives
    // it.
    ~OtherProgram() { Stop(); }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;
    pid_t Pid() const { return pid_; }
    // Returns the first line of /proc/<pid>/comm; it is empty while that file cannot be read,
    // which keeps the constructor's loop waiting.
    std::string Name() const
    {
        std::ifstream comm("/proc/" + std::to_string(pid_) + "/comm");
        std::string name;
        std::getline(comm, name);
        return name;
    }
    // SIGKILL, then waitpid to reap the child, so its pid stops naming a live process; resetting
    // pid_ to -1 makes a second call, such as the destructor's after an explicit Stop, do nothing.
    void Stop()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    // -1 means there is no child to stop.
    pid_t pid_ = -1;
};

// Points COM16 at the given device through VISTAFOLD_COM16, overwriting any earlier value, then
// opens it; returns the EComHandle's Reason, or "opened" when Open succeeds.
std::string OpenFailure(const std::string& device)
{
    ::setenv("VISTAFOLD_COM16", device.c_str(), 1);
    TCustComPort port;
    port.SetPort(TPortType::COM16);
    try {
        port.Open();
    } catch (const EComHandle& e) {
        return e.Reason();
    }
    return "opened";
}

// Returns part when the text holds it and the whole text otherwise, so a failed EXPECT_EQ prints
// the full message: Contains("abc", "b") is "b", Contains("abc", "x") is "abc".
std::string Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos ? part : text;
}

// Each case pairs one set of facts about /dev/ttyUSB0 with phrases the advice must contain; only
// the flags and the mode differ from case to case.
TEST(PortPermission, AdviceFitsWhatStandsInTheWay)
{
    // The character-device type bit lets the advice print the mode as ls would, for example
    // crw------- for 0600.
    const mode_t device = S_IFCHR;
    struct {
        const char* situation;
        AccessFacts facts;
        std::vector<std::string> says;
    } const cases[] = {
        {"not in the device's group",
         {device | 0660, false, "dialout", false, false, "alice"},
         {"belongs to group dialout", "\"sudo adduser alice dialout\"", "log out and in again"}},
        {"joined the group after logging in",
         {device | 0660, false, "dialout", false, true, "alice"},
         {"you have joined its group dialout", "log out and in again", "\"newgrp dialout\""}},
        {"the group may not read and write either",
         {device | 0600, false, "dialout", false, false, "alice"},
         {"(mode crw-------)", "neither you nor its group dialout", "MODE=\"0660\""}},
        {"the owner, without read and write",
         {device | 0060, true, "dialout", false, false, "alice"},
         {"you own it", "\"chmod u+rw /dev/ttyUSB0\""}},
        {"in the group, refused all the same",
         {device | 0660, false, "uucp", true, true, "alice"},
         {"although you are in its group uucp"}},
    };
    for (const auto& c : cases) {
        const std::string advice = PermissionAdvice("/dev/ttyUSB0", c.facts);
        // Every kind of refusal opens with the same sentence naming the device.
        EXPECT_TRUE(advice.starts_with("you may not open /dev/ttyUSB0")) << c.situation << ": " << advice;
        for (const std::string& part : c.says)
            EXPECT_EQ(Contains(advice, part), part) << c.situation;
    }
}

// The facts come from the device file itself: its mode, its group, and the groups of the
// user who asks (here root, who is in no group of the device).
TEST(PortPermission, FactsComeFromTheDeviceAndTheUser)
{
    // Both lookups return null when the group or user does not exist, and the test is then
    // skipped.
    const group* dialout = ::getgrnam("dialout");
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !dialout || !nobody)
        GTEST_SKIP() << "needs root, a dialout group and a nobody user to hand the file over";
    testing::TemporaryDirectory folder("vistafold-access-");
    const std::string device = (folder.Path() / "ttyUSB0").string();
    // An empty regular file is enough, since only its owner, group and mode are read.
    std::ofstream(device) << "";
    // Owned by nobody and grouped to dialout, so root is neither the owner nor a member.
    ASSERT_EQ(::chown(device.c_str(), nobody->pw_uid, dialout->gr_gid), 0);
    ASSERT_EQ(::chmod(device.c_str(), 0660), 0);

    const AccessFacts facts = serial_detail::AccessFactsOf(device);
    // The 07777 mask drops the file-type bits and leaves only the permission bits to compare.
    EXPECT_EQ(facts.mode & 07777, 0660u);
    EXPECT_FALSE(facts.is_owner);
    EXPECT_EQ(facts.group, "dialout");
    EXPECT_FALSE(facts.in_group);
    EXPECT_FALSE(facts.listed_in_group);
    EXPECT_EQ(facts.user, "root");
    EXPECT_NE(PermissionAdvice(device, facts).find("\"sudo adduser root dialout\""), std::string::npos);
}

TEST(PortOpenFailure, EachKindSaysWhatIsWrong)
{
    // Called before any port is made, as the other serial tests do, so the test's thread becomes
    // the main thread.
    platform::MessageLoop::Main();
    testing::TemporaryDirectory folder("vistafold-not-a-port-");
    // A regular file with a serial-looking name shows that a name alone does not make a port.
    const std::string plain_file = (folder.Path() / "ttyUSB0").string();
    std::ofstream(plain_file) << "not a device";
    struct {
        std::string device;
        std::string says;
    } const cases[] = {
        {"/nonexistent/ttyUSB9", "/nonexistent/ttyUSB9 does not exist; is the cable plugged in? \"vistafold ports\""},
        {"/dev/null", "/dev/null is not a serial port"},
        {plain_file, plain_file + " is not a serial port"},
        {folder.Path().string(), folder.Path().string() + " is a folder, not a serial port"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Contains(OpenFailure(c.device), c.says), c.says) << c.device;
}

TEST(PortOpenFailure, APortInUseNamesTheProgramHoldingIt)
{
    platform::MessageLoop::Main();
    PseudoTerminal terminal;
    // The advisory lock of another open of the device, as a second program takes it.
    terminal.LockAsAnotherProgram();
    // This test process takes the lock itself, so the program named in the message is this one,
    // read from /proc/self/comm.
    std::ifstream comm("/proc/self/comm");
    std::string self;
    std::getline(comm, self);
    const std::string expected = terminal.SlavePath() + " is in use by another program, " + self + " (process " +
                                 std::to_string(::getpid()) + "); close that program, then try again";
    EXPECT_EQ(OpenFailure(terminal.SlavePath()), expected);
}

// A program that announces its claim only by a lock file (as terminal programs do) keeps
// the port closed while it runs; a lock file whose program has ended does not.
TEST(PortOpenFailure, ALiveLockFileKeepsThePortAndNamesItsProgram)
{
    platform::MessageLoop::Main();
    PseudoTerminal terminal;
    const DeviceRoot root;
    OtherProgram holder;
    // The lock file is named LCK.. followed by the last component of the device path.
    const std::string name = fs::path(terminal.SlavePath()).filename().string();
    char pid_text[16];
    // The pid is right-aligned in ten characters and ends in a newline: pid 4242 becomes six
    // spaces, then "4242\n". The 16-byte buffer holds those 11 characters plus the terminator.
    std::snprintf(pid_text, sizeof pid_text, "%10d\n", holder.Pid());
    root.Write("/run/lock/LCK.." + name, pid_text);

    const std::string expected = terminal.SlavePath() + " is in use by another program, sleep (process " +
                                 std::to_string(holder.Pid()) + ")";
    EXPECT_EQ(Contains(OpenFailure(terminal.SlavePath()), expected), expected);

    // Once stopped and reaped, the pid in the lock file names no running process, so the open
    // succeeds even though the file remains.
    holder.Stop();
    EXPECT_EQ(OpenFailure(terminal.SlavePath()), "opened");
}

TEST(SerialDevices, StableNamesFirstThenEachFamilyInNumberOrderEachDeviceOnce)
{
    // The adapters link to real pseudo-terminals so that they have device numbers, which the udev
    // entry below is keyed by.
    PseudoTerminal adapter, second_adapter;
    const DeviceRoot root;
    root.Link("/dev/ttyUSB0", adapter.SlavePath());
    root.Link("/dev/ttyUSB1", second_adapter.SlavePath());
    root.Link("/dev/serial/by-id/usb-Nokia_DKU-5-if00-port0", "../../ttyUSB0");
    // These files carry no sysfs type. Of them, only rfcomm0 and ttyACM3 are expected in the list,
    // which leaves out console, tty0, a bare ttyUSB and a ttyUSB with an overlong number.
    for (const char* name : {"ttyS0", "ttyS1", "ttyS2", "ttyS10", "rfcomm0", "ttyACM3", "console", "tty0", "ttyUSB",
                             "ttyUSB12345678901234567890"})
        root.Write(std::string("/dev/") + name, "");
    // Type 0 leaves ttyS0 out, while type 4 keeps ttyS1, ttyS2 and ttyS10.
    root.Write("/sys/class/tty/ttyS0/type", "0\n");  // no UART behind it
    for (const char* name : {"ttyS1", "ttyS2", "ttyS10"})
        root.Write(std::string("/sys/class/tty/") + name + "/type", "4\n");
    struct stat pty{};
    ASSERT_EQ(::stat(adapter.SlavePath().c_str(), &pty), 0);
    // The udev record is named c<major>:<minor> after the first adapter's device number; its E:
    // lines give the bus, the vendor and model names, and the USB ids.
    root.Write("/run/udev/data/c" + std::to_string(major(pty.st_rdev)) + ":" + std::to_string(minor(pty.st_rdev)),
               "E:ID_BUS=usb\nE:ID_VENDOR=Nokia\nE:ID_VENDOR_FROM_DATABASE=Nokia Mobile Phones\n"
               "E:ID_MODEL=DKU-5_Cable\nE:ID_VENDOR_ID=0421\nE:ID_MODEL_ID=0802\n");

    const std::vector<SerialDevice> devices = ListSerialDevices();
    struct Expected {
        std::string path, device, kind, vendor, product, usb_id;
    };
    // The stable by-id name comes first and resolves to ttyUSB0, which is therefore not listed
    // again. Then come the families, each in number order, so ttyS10 follows ttyS2. The vendor is
    // the database name rather than ID_VENDOR, the product is DKU-5_Cable with its underscore
    // turned into a space, and usb_id is vendor:model.
    const std::vector<Expected> expected = {
        {root.At("/dev/serial/by-id/usb-Nokia_DKU-5-if00-port0"), root.At("/dev/ttyUSB0"), "USB serial adapter",
         "Nokia Mobile Phones", "DKU-5 Cable", "0421:0802"},
        {root.At("/dev/ttyUSB1"), root.At("/dev/ttyUSB1"), "USB serial adapter", "", "", ""},
        {root.At("/dev/ttyACM3"), root.At("/dev/ttyACM3"), "USB modem", "", "", ""},
        {root.At("/dev/ttyS1"), root.At("/dev/ttyS1"), "serial port", "", "", ""},
        {root.At("/dev/ttyS2"), root.At("/dev/ttyS2"), "serial port", "", "", ""},
        {root.At("/dev/ttyS10"), root.At("/dev/ttyS10"), "serial port", "", "", ""},
        {root.At("/dev/rfcomm0"), root.At("/dev/rfcomm0"), "Bluetooth serial link", "", "", ""},
    };
    // Asserted, so the index loop below never reads past the end of devices.
    ASSERT_EQ(devices.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(devices[i].path, expected[i].path) << i;
        EXPECT_EQ(devices[i].device, expected[i].device) << i;
        EXPECT_EQ(devices[i].kind, expected[i].kind) << i;
        EXPECT_EQ(devices[i].vendor, expected[i].vendor) << i;
        EXPECT_EQ(devices[i].product, expected[i].product) << i;
        EXPECT_EQ(devices[i].usb_id, expected[i].usb_id) << i;
    }
}

} // namespace
} // namespace vistafold
