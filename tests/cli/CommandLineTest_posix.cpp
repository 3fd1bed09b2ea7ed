// What needs Linux: the infrared neighbourhood, the built-in phone, permissions that
// hold, file names that Windows refuses, and the program run by a shell.
#include "tests/cli/CommandLineFixture.h"

#include "tests/DeviceRoot.h"
#include "tests/link/IrdaTestNeighbourhood.h"
#include "tools/emulator/InfraredPhoneEmulator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vistafold::cli {
namespace {

TEST(CommandLineUsage, NoPhoneExitsWithThree)
{
    Result result = RunTool({"--port", "/dev/no-such-tty", "info"});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err, "vistafold: cannot connect to the phone: /dev/no-such-tty (DAU-9P cable): /dev/no-such-tty "
                          "does not exist; is the cable plugged in? \"vistafold ports\" lists the serial ports there "
                          "are (result 12)\n");

    const IrdaTestNeighbourhood nobody_in_range;
    result = RunTool({"--mode", "irda", "df"});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err, "vistafold: cannot connect to the phone: no phone found in infrared range\n");
}

TEST(CommandLineInfrared, FindsThePhoneInRangeWithoutAPort)
{
    const IrdaTestNeighbourhood neighbourhood;
    emulator::InfraredPhoneEmulator phone(EmulatorOptions{});
    const Result result = RunTool({"--mode", "irda", "--json", "df"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "{\"free_memory\":1500000}\n");
}

TEST(CommandLineInfrared, BuiltInPhoneIsTheOnlyOneInRange)
{
    const IrdaTestNeighbourhood neighbourhood;
    // A phone of the surrounding neighbourhood that would answer otherwise.
    EmulatorOptions other;
    other.free_memory = 1234;
    emulator::InfraredPhoneEmulator phone(other);
    const Result result = RunTool({"--emulator", "--mode", "irda", "--json", "df"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "{\"free_memory\":1500000}\n");
}

TEST(CommandLineEmulator, BuiltInPhoneAnswersInBothCableModes)
{
    for (const char* mode : {"dau9p", "dlr3"}) {
        const Result result = RunTool({"--emulator", "--mode", mode, "--json", "df"});
        EXPECT_EQ(result.status, 0) << mode << ": " << result.err;
        EXPECT_EQ(result.out, "{\"free_memory\":1500000}\n");
    }
}

// A COM port opens the device its environment variable names, by number and by name, as
// for every host of the control; a device path is opened as it is and maps no COM port.
TEST_F(CommandLineTest, ComPortsOpenTheDevicesTheEnvironmentNames)
{
    StartPhone();
    const testing::ScopedEnvironment com3("VISTAFOLD_COM3", phone_->DevicePath());
    const testing::ScopedEnvironment com1("VISTAFOLD_COM1", std::nullopt);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--com", "3", "df"},
                                                 std::vector<std::string>{"--port", "COM3", "df"}}) {
        SCOPED_TRACE(args[1]);
        const Result result = RunTool(args);
        EXPECT_EQ(result.status, 0) << result.err;
    }
    const Result by_path = Phone({"df"});
    EXPECT_EQ(by_path.status, 0) << by_path.err;
    EXPECT_EQ(std::getenv("VISTAFOLD_COM1"), nullptr) << "the device was mapped to a COM port";
}

TEST_F(CommandLineTest, GetIntoADirectoryThatCannotBeWrittenFails)
{
    StartPhone();
    // Permissions do not hold back the superuser; sysfs refuses new files to everyone.
    fs::path locked = dir_ / "locked";
    if (::geteuid() == 0) {
        locked = "/sys";
    } else {
        fs::create_directory(locked);
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    }
    const Result result = Phone({"get", "/Graphics/logo.bmp", locked.string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.err.starts_with("vistafold: get: /Graphics/logo.bmp: ")) << result.err;
    EXPECT_NE(result.err.find(locked.string()), std::string::npos) << result.err;
    EXPECT_EQ(CountLines(result.err), 1);
    EXPECT_FALSE(fs::exists(locked / "logo.bmp"));
}

TEST_F(CommandLineTest, GetRecursiveKeepsHostileNamesInsideTheTarget)
{
    // A gallery whose names would be dangerous as file names here.
    const fs::path gallery = dir_ / "gallery";
    fs::create_directories(gallery / "sub\x1B[2J");
    WriteFile(gallery / "bell\a.txt", "one");
    WriteFile(gallery / "tab\tname", "two");
    WriteFile(gallery / "sub\x1B[2J" / "...", "three");
    EmulatorOptions options;
    options.gallery_dir = gallery.string();
    StartPhone(options);

    const fs::path target = dir_ / "out";
    Result result = Phone({"get", "-r", "/", target.string()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(ReadFile(target / "bell_.txt"), "one");
    EXPECT_EQ(ReadFile(target / "tab_name"), "two");
    EXPECT_EQ(ReadFile(target / "sub_[2J" / "..."), "three");
    EXPECT_EQ(result.out.find('\x1B'), std::string::npos) << "a control character reached the terminal";

    result = Phone({"--json", "ls"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find(R"("name":"bell\u0007.txt")"), std::string::npos) << result.out;
}

// put reads the files it was given with the check the control's upload makes: a named
// pipe (which would hold the tool until something writes to it) is refused at once.
TEST_F(CommandLineTest, PutRefusesANamedPipeBeforeSendingAny)
{
    StartPhone();
    const fs::path present = dir_ / "present.txt";
    WriteFile(present, "here");
    const fs::path pipe = dir_ / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    phone_->ClearReceivedMessages();
    const Result result = Phone({"put", present.string(), pipe.string(), "/"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "vistafold: put: cannot read " + pipe.string() + ": not a regular file (a named pipe)\n");
    EXPECT_FALSE(phone_->CodeOf(u"/present.txt"));
    EXPECT_EQ(ObjectReads(), 0);
}

TEST(Program, RunsAsAShellWouldRunIt)
{
    const fs::path output = fs::temp_directory_path() / ("vistafold-program-" + std::to_string(::getpid()));
    const std::string command =
        std::string("'") + VISTAFOLD_PROGRAM + "' --emulator --json df >'" + output.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(output), "{\"free_memory\":1500000}\n");

    const int usage = std::system((std::string("'") + VISTAFOLD_PROGRAM + "' nonsense >/dev/null 2>&1").c_str());
    EXPECT_EQ(WEXITSTATUS(usage), 2);
    fs::remove(output);
}

} // namespace
} // namespace vistafold::cli
