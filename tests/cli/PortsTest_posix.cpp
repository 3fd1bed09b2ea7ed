// Finding the cable: the ports the system has, which of them a phone answers on, the
// user's defaults, and what the tool says when a port cannot be used.
#include "tests/cli/CommandLineFixture.h"

#include "pictures/NokiaUtils.h"
#include "tests/DeviceRoot.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vistafold::cli {
namespace {

using testing::DeviceRoot;
using testing::ScopedEnvironment;

// Builds the emulator options for the phone behind a DLR-3 cable. It is used for the fixture's
// ttyUSB1 phone and for a fresh cable in each defaults case. Such a phone stays silent in dau9p
// mode, which is how these tests tell which cable mode the tool used.
EmulatorOptions Dlr3Phone()
{
    EmulatorOptions options;
    options.dlr3 = true;  // answers only once switched by AT commands
    return options;
}

// The hook returns true for every request type and payload, so no request ever gets an answer.
// Ports backed by this phone say "no answer" in both modes.
EmulatorOptions SilentPhone()
{
    EmulatorOptions options;
    options.ignore_request = [](std::uint8_t, const std::string&) { return true; };
    return options;
}

// Returns `part` when `text` holds it and the whole `text` otherwise. A failing
// EXPECT_EQ(Contains(text, part), part) therefore prints everything the tool wrote instead of a
// bare false.
std::string Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos ? part : text;
}

// The probe lines printed under each port's row, by the port's name.
std::map<std::string, std::vector<std::string>> ProbeLines(const std::string& output)
{
    std::map<std::string, std::vector<std::string>> lines;
    std::istringstream in(output);
    std::string line, port;
    // Dropped so that the heading is not taken for a port row.
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        // A line indented by four spaces belongs to the last port row seen. Any other line starts
        // a new row, and its first word, up to the first space, is the port name. So "    dlr3:
        // no answer" under a row starting with the ttyUSB2 path is filed as "dlr3:  no answer"
        // under that path.
        if (line.starts_with("    "))
            lines[port].push_back(line.substr(4));
        else
            port = line.substr(0, line.find(' '));
    }
    return lines;
}

// Several devices, of which the emulated phones answer: one on a stable name that speaks
// FBUS at once, one behind a DLR-3 cable, one that stays silent, and a ttyS that is no
// serial port at all.
class PortsTest : public ::testing::Test {
protected:
    // Builds the fake device tree. The by-id name is a relative link to ttyUSB0, which reaches the
    // FBUS phone. ttyUSB1 leads to the DLR-3 phone and ttyUSB2 to the silent one. ttyS0 is a plain
    // empty file with a sysfs type entry, which the tool must refuse as no serial port. The
    // emulator members are already constructed when this body runs, so their device paths exist.
    PortsTest()
    {
        root_.Link("/dev/serial/by-id/usb-Nokia_DKU-5-if00-port0", "../../ttyUSB0");
        root_.Link("/dev/ttyUSB0", dau9p_.DevicePath());
        root_.Link("/dev/ttyUSB1", dlr3_.DevicePath());
        root_.Link("/dev/ttyUSB2", silent_.DevicePath());
        root_.Write("/dev/ttyS0", "");
        root_.Write("/sys/class/tty/ttyS0/type", "4\n");
    }

    PhoneEmulator dau9p_{EmulatorOptions{}};
    PhoneEmulator dlr3_{Dlr3Phone()};
    PhoneEmulator silent_{SilentPhone()};
    DeviceRoot root_;
    // The tool reads its settings file from vistafold/vistafold.conf under this folder, because
    // XDG_CONFIG_HOME points here. Tests write that file to set defaults.
    testing::TemporaryDirectory config_{"vistafold-config-"};
    ScopedEnvironment config_home_{"XDG_CONFIG_HOME", config_.Path().string()};
    // Unset for the whole fixture so that a port or mode in the environment running the tests
    // cannot change which phone answers.
    ScopedEnvironment no_port_{"VISTAFOLD_PORT", std::nullopt};
    ScopedEnvironment no_mode_{"VISTAFOLD_MODE", std::nullopt};
};

TEST_F(PortsTest, ProbeFindsEachPhoneInTheCableModeItAnswersAndSaysWhyTheOthersDoNot)
{
    const Result result = RunTool({"ports", "--probe"});
    EXPECT_EQ(result.status, 0) << result.err;
    const auto lines = ProbeLines(result.out);
    const std::string phone = "a Nokia 6610 answers (NHL-4U)";
    // The stable name answers in both modes, because the DLR-3 switch commands do not stop a phone
    // that already speaks FBUS. ttyUSB1 answers only in dlr3 mode, ttyUSB2 in neither, and ttyS0
    // is never opened. ttyUSB0 has no row because it is the target of the stable name.
    const std::map<std::string, std::vector<std::string>> expected = {
        {root_.At("/dev/serial/by-id/usb-Nokia_DKU-5-if00-port0"), {"dau9p: " + phone, "dlr3:  " + phone}},
        {root_.At("/dev/ttyUSB1"), {"dau9p: no answer", "dlr3:  " + phone}},
        {root_.At("/dev/ttyUSB2"), {"dau9p: no answer", "dlr3:  no answer"}},
        {root_.At("/dev/ttyS0"), {"cannot open: " + root_.At("/dev/ttyS0") + " is not a serial port (result 20)"}},
    };
    // The device behind the stable name is not listed (nor asked) a second time.
    EXPECT_EQ(lines.size(), expected.size()) << result.out;
    for (const auto& [port, probe] : expected) {
        // Asserted before at() so that a missing row ends the case with the tool's output instead
        // of throwing.
        ASSERT_TRUE(lines.count(port)) << port << " missing from\n" << result.out;
        EXPECT_EQ(lines.at(port), probe) << port;
    }
}

TEST_F(PortsTest, ProbeAsksOnlyInTheModeChosenAndReportsAsJson)
{
    std::filesystem::remove(root_.At("/dev/ttyUSB2"));  // its seconds of silence show nothing here
    const Result result = RunTool({"--mode", "dlr3", "--json", "ports", "--probe"});
    EXPECT_EQ(result.status, 0) << result.err;
    // The one row expected for ttyUSB1 holds a single probe entry, in dlr3 mode, that names the
    // phone's product code and model, with error null.
    const std::string dlr3_answer = "{\"port\":\"" + root_.At("/dev/ttyUSB1") + "\",\"device\":\"" +
                                    root_.At("/dev/ttyUSB1") +
                                    "\",\"kind\":\"USB serial adapter\",\"vendor\":\"\",\"product\":\"\",\"usb_id\":\"\","
                                    "\"probe\":[{\"mode\":\"dlr3\",\"answered\":true,\"product_code\":\"NHL-4U\","
                                    "\"model\":\"6610\",\"error\":null}]}";
    EXPECT_EQ(Contains(result.out, dlr3_answer), dlr3_answer);
    // No dau9p entry anywhere shows that the chosen mode was the only one asked on every port.
    EXPECT_EQ(result.out.find("\"mode\":\"dau9p\""), std::string::npos) << result.out;
}

TEST_F(PortsTest, PortAutoConnectsToTheFirstPortAPhoneAnswersOn)
{
    // Stable names come first: the phone that speaks FBUS at once, in the first mode.
    Result result = RunTool({"--port", "auto", "--json", "df"});
    EXPECT_EQ(result.status, 0) << result.err;
    // The free memory as reported by the emulator. It only proves that a connection was made and a
    // command answered.
    EXPECT_EQ(result.out, "{\"free_memory\":1500000}\n");
    EXPECT_EQ(result.err, "vistafold: --port auto: a Nokia 6610 answers on " +
                              root_.At("/dev/serial/by-id/usb-Nokia_DKU-5-if00-port0") + " (DAU-9P cable)\n");

    // Without it, the DLR-3 cable is the first where anything answers, and only in its mode.
    std::filesystem::remove(root_.At("/dev/serial/by-id/usb-Nokia_DKU-5-if00-port0"));
    std::filesystem::remove(root_.At("/dev/ttyUSB0"));
    result = RunTool({"--port", "auto", "--json", "df"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "vistafold: --port auto: a Nokia 6610 answers on " + root_.At("/dev/ttyUSB1") +
                              " (DLR-3 cable)\n");
}

TEST_F(PortsTest, PortAutoWithoutAnAnswerSaysWhereItAsked)
{
    std::filesystem::remove(root_.At("/dev/serial/by-id/usb-Nokia_DKU-5-if00-port0"));
    std::filesystem::remove(root_.At("/dev/ttyUSB0"));
    // With the mode fixed to dau9p, the DLR-3 phone stays silent too, so no port answers. That is
    // a connection failure with status 3, and the message lists the ports asked in the order they
    // were tried.
    const Result result = RunTool({"--port", "auto", "--mode", "dau9p", "df"});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err, "vistafold: --port auto: no phone answered on any serial port (asked " +
                              root_.At("/dev/ttyUSB1") + ", " + root_.At("/dev/ttyUSB2") + ", " +
                              root_.At("/dev/ttyS0") + "); \"vistafold ports --probe\" shows what each one said\n");
}

// The command line first, then VISTAFOLD_PORT and VISTAFOLD_MODE, then the file. Which
// mode was taken shows by the DLR-3 cable, which answers only in its own.
TEST_F(PortsTest, DefaultsComeFromTheEnvironmentThenTheFileAndGiveWayToTheCommandLine)
{
    // Every "DLR3" in a case's file or environment port is replaced by the fresh cable's device
    // path before use. `none` names no device at all, so a run that took it would fail.
    const std::string phone = dau9p_.DevicePath(), dlr3 = "DLR3", none = "/dev/no-such-tty";
    struct {
        const char* situation;
        std::string file;
        std::optional<std::string> port, mode;
        std::vector<std::string> args;
        int status;
    } const cases[] = {
        {"port from the file", "port = " + phone + "\n", {}, {}, {}, 0},
        {"mode from the file", "# the DLR-3 cable\nport = " + dlr3 + "\nMode = dlr3  # switched by AT\n", {}, {}, {}, 0},
        {"environment over the file", "port = " + none + "\n", phone, {}, {}, 0},
        {"environment's mode over the file's", "port = " + dlr3 + "\nmode = dlr3\n", {}, "dau9p", {}, 3},
        {"command line over the environment", "", none, {}, {"--port", phone}, 0},
        {"command line's mode over the environment's", "", dlr3, "dau9p", {"--mode", "dlr3"}, 0},
        {"a port named on the command line makes an infrared default give way", "", {}, "irda", {"--port", phone}, 0},
        {"no port anywhere", "", {}, {}, {}, 2},
    };
    std::filesystem::create_directories(config_.Path() / "vistafold");
    for (const auto& c : cases) {
        // A cable once switched stays so: each case gets one fresh from the box.
        const PhoneEmulator cable(Dlr3Phone());
        // Searches from the start again after each replacement, so every occurrence is replaced.
        auto place = [&](std::string text) {
            for (auto at = text.find(dlr3); at != std::string::npos; at = text.find(dlr3))
                text.replace(at, dlr3.size(), cable.DevicePath());
            return text;
        };
        WriteFile(config_.Path() / "vistafold" / "vistafold.conf", place(c.file));
        // Set only when the case names a port, and after the DLR-3 path is put in. A nullopt mode
        // unsets the variable.
        const ScopedEnvironment port("VISTAFOLD_PORT", c.port ? std::optional(place(*c.port)) : std::nullopt);
        const ScopedEnvironment mode("VISTAFOLD_MODE", c.mode);
        std::vector<std::string> args = c.args;
        // Appended after the case's own options so that every global option comes before the
        // command.
        args.insert(args.end(), {"--json", "df"});
        const Result result = RunTool(args);
        EXPECT_EQ(result.status, c.status) << c.situation << ": " << result.err;
        if (c.status == 0) {
            EXPECT_EQ(result.out, "{\"free_memory\":1500000}\n") << c.situation;
        }
    }
}

TEST_F(PortsTest, FastComesFromTheFileUnlessTheCommandLineSaysOtherwise)
{
    std::filesystem::create_directories(config_.Path() / "vistafold");
    struct {
        const char* file;
        std::vector<std::string> args;
        std::uint32_t block;  // asked for in the first request of a download
    } const cases[] = {
        {"fast = yes\n", {}, 1000},
        {"fast = no\n", {}, 100},
        {"fast = yes\n", {"--no-fast"}, 100},
        {"fast = no\n", {"--fast"}, 1000},
    };
    for (const auto& c : cases) {
        WriteFile(config_.Path() / "vistafold" / "vistafold.conf", c.file);
        // Cleared so that only this run's messages are searched for the first download request.
        dau9p_.ClearReceivedMessages();
        std::vector<std::string> args = c.args;
        const fs::path file = config_.Path() / "sunset.bmp";
        args.insert(args.end(), {"--port", dau9p_.DevicePath(), "get", "/Graphics/Sunset.bmp", file.string()});
        const Result result = RunTool(args);
        ASSERT_EQ(result.status, 0) << result.err;
        std::optional<std::uint32_t> first;
        for (const auto& message : dau9p_.ReceivedMessages()) {
            // Takes only the first message that matches the type and the byte checked at index 3.
            // The size check keeps substr(14, 4) inside the payload. Those four bytes give the
            // block size. For example, "fast = no" with --fast must give 1000, because the command
            // line beats the file.
            if (!first && message.type == 0x6D && message.payload.size() >= 18 && message.payload[3] == 0x0E)
                first = BytesToInt(message.payload.substr(14, 4));
        }
        EXPECT_EQ(first, c.block) << c.file << (c.args.empty() ? "" : " " + c.args.front());
    }
}

TEST_F(PortsTest, BadDefaultsAreUsageErrorsThatSayWhere)
{
    std::filesystem::create_directories(config_.Path() / "vistafold");
    const std::string file = (config_.Path() / "vistafold" / "vistafold.conf").string();
    struct {
        std::string file;
        std::optional<std::string> mode;
        std::string says;
    } const cases[] = {
        {"\ncolour = red\n", {}, file + " line 2: unknown setting 'colour' (known: port, mode, fast)"},
        {"port /dev/ttyUSB0\n", {}, file + " line 1: \"port /dev/ttyUSB0\" is not a setting (write name = value)"},
        {"fast = often\n", {}, file + " line 1: fast is yes or no, not 'often'"},
        {"", "serial", "VISTAFOLD_MODE: mode is dau9p, dlr3 or irda, not 'serial'"},
    };
    for (const auto& c : cases) {
        WriteFile(file, c.file);
        const ScopedEnvironment mode("VISTAFOLD_MODE", c.mode);
        const Result result = RunTool({"--port", dau9p_.DevicePath(), "df"});
        EXPECT_EQ(result.status, 2) << c.says;
        EXPECT_EQ(result.err, "vistafold: " + c.says + " (see vistafold --help)\n");
    }
}

TEST_F(PortsTest, PortsAndItsProbeAreUsedOnlyAsTheyMean)
{
    struct {
        std::vector<std::string> args;
        std::string says;
    } const cases[] = {
        {{"--mode", "irda", "ports"}, "ports lists serial ports, which --mode irda does not use"},
        {{"ports", "/dev/ttyUSB0"}, "usage: vistafold ports [--probe]"},
        {{"-r", "ports"}, "-r is an option of get only"},
        {{"--port", "auto", "--probe", "df"}, "--probe is an option of ports only"},
        {{"--mode", "irda", "--port", "auto", "df"}, "--mode irda finds the phone in infrared range: give no --port or --com"},
    };
    for (const auto& c : cases) {
        const Result result = RunTool(c.args);
        // Every misuse here is a usage error with status 2, and each message ends by pointing to
        // --help.
        EXPECT_EQ(result.status, 2) << c.says;
        EXPECT_EQ(result.err, "vistafold: " + c.says + " (see vistafold --help)\n");
    }
    // An infrared default has no say over serial ports: both cable modes are asked.
    const ScopedEnvironment infrared("VISTAFOLD_MODE", "irda");
    // Removing these leaves ttyUSB1 and ttyS0. The ttyUSB1 row must show both cable modes, even
    // though VISTAFOLD_MODE says irda.
    for (const char* other : {"/dev/serial/by-id/usb-Nokia_DKU-5-if00-port0", "/dev/ttyUSB0", "/dev/ttyUSB2"})
        std::filesystem::remove(root_.At(other));
    const Result result = RunTool({"ports", "--probe"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(ProbeLines(result.out)[root_.At("/dev/ttyUSB1")],
              (std::vector<std::string>{"dau9p: no answer", "dlr3:  a Nokia 6610 answers (NHL-4U)"}));
}

TEST_F(PortsTest, HelpSaysWhereTheDefaultsComeFromAndWhichAreInEffect)
{
    std::filesystem::create_directories(config_.Path() / "vistafold");
    WriteFile(config_.Path() / "vistafold" / "vistafold.conf", "mode = dlr3\n");
    const ScopedEnvironment port("VISTAFOLD_PORT", "/dev/ttyUSB7");
    const Result result = RunTool({"--help"});
    EXPECT_EQ(result.status, 0);
    const std::string file = (config_.Path() / "vistafold" / "vistafold.conf").string();
    // Help must name both variables and the settings file path, and show each value in effect with
    // where it came from: the environment for the port, and the file and line for the mode.
    for (const std::string& part : {std::string("VISTAFOLD_PORT and VISTAFOLD_MODE"), "  " + file + "\n",
                                    std::string("  now: port = /dev/ttyUSB7 (VISTAFOLD_PORT)\n"),
                                    "  now: mode = dlr3 (" + file + " line 1)\n"})
        EXPECT_EQ(Contains(result.out, part), part);
}

// Each kind of port that cannot be used says what to do about it.
class PortErrorTest : public CommandLineTest {
protected:
    // Runs df on `device` in the given mode, which is dau9p unless stated.
    Result Df(const std::string& device, const char* mode = "dau9p")
    {
        return RunTool({"--port", device, "--mode", mode, "df"});
    }
};

TEST_F(PortErrorTest, APortInUseNamesTheProgramThatHoldsIt)
{
    StartPhone();
    // The exclusive flock taken on this descriptor is what the tool must find. The tool is
    // expected to name this test process, by its /proc/self/comm name and pid, as the holder.
    const int holder = ::open(phone_->DevicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    std::ifstream comm("/proc/self/comm");
    std::string self;
    std::getline(comm, self);
    const Result result = Df(phone_->DevicePath());
    ::close(holder);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err, "vistafold: cannot connect to the phone: " + phone_->DevicePath() +
                              " (DAU-9P cable): " + phone_->DevicePath() + " is in use by another program, " + self +
                              " (process " + std::to_string(::getpid()) +
                              "); close that program, then try again (result 11)\n");
}

TEST_F(PortErrorTest, WhatIsNoSerialPortIsCalledSo)
{
    // A regular empty file named like a USB serial device must still be refused as no serial port.
    const std::string file = (dir_ / "ttyUSB0").string();
    WriteFile(file, "");
    const Result result = Df(file);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err, "vistafold: cannot connect to the phone: " + file + " (DAU-9P cable): " + file +
                              " is not a serial port (result 20)\n");
}

TEST_F(PortErrorTest, APhoneThatDoesNotAnswerSuggestsTheOtherCableModeAndTheProbe)
{
    StartPhone(SilentPhone());
    struct {
        const char* mode;
        std::string says;
    } const cases[] = {
        {"dau9p", "in DAU-9P cable mode; a DLR-3 cable needs the DLR-3 mode (vistafold --mode dlr3)"},
        {"dlr3", "in DLR-3 cable mode; a DAU-9P cable needs the DAU-9P mode (vistafold --mode dau9p)"},
    };
    // Each mode's message suggests the other cable mode as well as the probe.
    for (const auto& c : cases) {
        const Result result = Df(phone_->DevicePath(), c.mode);
        EXPECT_EQ(result.status, 3);
        EXPECT_EQ(result.err, "vistafold: cannot connect to the phone: no phone answered on " +
                                  phone_->DevicePath() + " " + c.says +
                                  ", and \"vistafold ports --probe\" asks every serial port in both modes\n");
    }
}

// Run as a user outside the device's group, as the program a user starts.
TEST_F(PortErrorTest, ADeviceTheUserMayNotOpenNamesItsGroupAndHowToJoinIt)
{
    const group* dialout = ::getgrnam("dialout");
    if (::geteuid() != 0 || !dialout || ::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root, a dialout group and setpriv to run the tool as nobody";
    // A clone in a private folder (mktemp -d, a home folder) keeps nobody from the program.
    const std::string reach = "/usr/bin/setpriv --reuid=nobody --regid=nogroup --clear-groups test -x '" +
                              std::string(VISTAFOLD_PROGRAM) + "'";
    // Skips when the nobody user cannot execute the program, since the run would then fail for a
    // reason other than the device's group.
    if (std::system(reach.c_str()) != 0)
        GTEST_SKIP() << "nobody cannot reach " << VISTAFOLD_PROGRAM << " (a folder on its path is private)";
    StartPhone();
    const std::string device = phone_->DevicePath();
    // Giving the device to root and dialout with mode 0660 leaves nobody, who has no groups,
    // unable to open it.
    ASSERT_EQ(::chown(device.c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(::chmod(device.c_str(), 0660), 0);
    const fs::path output = dir_ / "err";
    // Lets nobody create the error file inside dir_ through the shell redirection.
    fs::permissions(dir_, fs::perms::all);
    const std::string command = "/usr/bin/setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME=/nonexistent '" +
                                std::string(VISTAFOLD_PROGRAM) + "' --port '" + device + "' df 2>'" +
                                output.string() + "'";
    // std::system returns a wait status, so the exit code is read only after WIFEXITED holds.
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(ReadFile(output), "vistafold: cannot connect to the phone: " + device +
                                    " (DAU-9P cable): you may not open " + device +
                                    ": it belongs to group dialout, and you are not in that group; join it with "
                                    "\"sudo adduser nobody dialout\", then log out and in again (result 11)\n");
}

} // namespace
} // namespace vistafold::cli
