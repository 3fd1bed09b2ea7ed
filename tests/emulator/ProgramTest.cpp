// The program vistafold-emulator as a separate process.
#include "tests/emulator/TestCable.h"
#include "tests/link/IrdaTestNeighbourhood.h"
#include "platform/IrSockets.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

namespace vistafold::emulator {
namespace {

using namespace testing;

// Runs the emulator as a child process with its standard output and error piped back. A test
// starts it, may read the first line, sends a signal, then calls Finish for the exit code and the
// rest of the output.
class Program {
public:
    explicit Program(std::vector<std::string> arguments)
    {
        int out[2], err[2];
        if (::pipe(out) != 0 || ::pipe(err) != 0)
            throw std::runtime_error("pipe");
        // In the child, the pipes' write ends become standard output and error before the exec.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::close(out[0]);
            ::close(err[0]);
            // argv[0] is the program's own path. The other pointers refer to the child's copy of
            // arguments, which lives until execv replaces the process.
            std::vector<char*> argv{const_cast<char*>(VISTAFOLD_EMULATOR_PATH)};
            for (auto& a : arguments)
                argv.push_back(a.data());
            // execv needs the list to end with a null pointer.
            argv.push_back(nullptr);
            ::execv(VISTAFOLD_EMULATOR_PATH, argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        // Only the read ends stay with the parent. Closing the write ends just before this lets
        // ReadAll reach end of file once the child exits, instead of blocking on the parent's own
        // copy.
        out_ = out[0];
        err_ = err[0];
    }
    // If Finish was never called, for example because an ASSERT ended the test early, the child is
    // killed and reaped so it does not outlive the test.
    ~Program()
    {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
        ::close(err_);
    }

    // The first line of standard output.
    std::string FirstLine()
    {
        std::string line;
        char c;
        // Reads one byte at a time so that nothing past the newline is taken from the pipe; the
        // rest stays for Finish. At end of file it returns whatever came before.
        while (::read(out_, &c, 1) == 1 && c != '\n')
            line.push_back(c);
        return line;
    }

    void Signal(int signal_number) { ::kill(pid_, signal_number); }

    // Waits for the end; standard output and error are read to their end.
    int Finish()
    {
        // Standard output is read to its end before standard error, and both reads block until the
        // child closes them.
        out_text = ReadAll(out_);
        err_text = ReadAll(err_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        exited_ = true;
        // Uses the shell's convention for a child ended by a signal, 128 plus the signal number.
        // The tests expect 0 after SIGTERM, so the emulator must handle that signal and exit
        // normally.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Filled only by Finish.
    std::string out_text, err_text;

private:
    static std::string ReadAll(int fd)
    {
        std::string text;
        char chunk[1024];
        // Stops at end of file or at a read error.
        for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
            text.append(chunk, static_cast<std::size_t>(n));
        return text;
    }

    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    bool exited_ = false;
};

TEST(EmulatorProgram, HelpExplainsEveryOption)
{
    Program program({"--help"});
    ASSERT_EQ(program.Finish(), 0);
    for (const char* option : {"--product", "--model", "--imei", "--gallery", "--writable", "--dlr3", "--baud", "--link",
                               "--seed", "--drop", "--corrupt", "--junk", "--lose-acks", "--delay", "--stop-after",
                               "--resend-ms", "--max-resends", "--frame-log", "--free-memory", "--clock", "--help",
                               "--irda", "--irda-id", "--irda-name"})
        EXPECT_NE(program.out_text.find(option), std::string::npos) << option;
    // The help text also pairs product codes with model numbers; this checks one pair.
    EXPECT_NE(program.out_text.find("NHL-4U 6610"), std::string::npos);
}

TEST(EmulatorProgram, BadOptionsGetAClearErrorAndExitCodeTwo)
{
    // Covers both the spaced form and the --option=value form.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"--drop", "2"}, "--drop wants a rate from 0 to 1"},
        {{"--baud"}, "--baud wants a value"},
        {{"--product", "ABC-9"}, "ABC-9 is not a product code"},
        {{"--model", "9999"}, "no product is a 9999"},
        {{"--imei=12ab"}, "--imei wants 15 digits"},
        {{"--writable"}, "--writable applies to --gallery"},
        {{"--dlr3=yes"}, "--dlr3 takes no value"},
        {{"--irda", "--irda-id", "12345678a"}, "--irda-id wants a device identifier of 1 to 8 hex digits"},
        {{"--irda", "--irda-name", "A name of more than 21 bytes"}, "--irda-name wants a name of 1 to 21 bytes"},
        {{"--irda", "--dlr3"}, "--dlr3 is a cable's mode"},
    };
    for (const auto& [arguments, message] : cases) {
        // Each case runs as a fresh process.
        Program program(arguments);
        EXPECT_EQ(program.Finish(), 2) << message;
        EXPECT_NE(program.err_text.find(message), std::string::npos) << program.err_text;
        EXPECT_EQ(program.out_text, "");
    }
}

TEST(EmulatorProgram, ServesOnItsDeviceUntilTerminatedThenSummarises)
{
    // The process id keeps the link path unique to this test run.
    const auto link = std::filesystem::temp_directory_path() / ("vistafold-phone-" + std::to_string(::getpid()));
    const auto log = std::filesystem::path(link.string() + ".log");
    // Model 3310 is answered as product NHM-5, as the reply below shows.
    Program program({"--model", "3310", "--link", link.string(), "--frame-log", log.string()});
    const std::string first = program.FirstLine();
    // rfind with a start position of 0 tests for a prefix. The seven characters "DEVICE " are then
    // dropped to leave the device path.
    ASSERT_EQ(first.rfind("DEVICE /", 0), 0u) << first;
    const std::string device = first.substr(7);
    EXPECT_EQ(std::filesystem::read_symlink(link), device);
    {
        ::setenv(("VISTAFOLD_COM" + std::to_string(kCableCom)).c_str(), link.c_str(), 1);
        // Scoped so the cable is closed before the program is terminated.
        TestCable cable(kCableCom);
        const auto reply = cable.Request(0xD1, SysGet());
        ASSERT_TRUE(reply);
        // The version text follows the first four payload bytes.
        EXPECT_EQ(reply->payload.substr(4), "V 5.11\n14-08-03\nNHM-5\n");
    }
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Finish(), 0) << program.err_text;
    EXPECT_NE(program.out_text.find("SYS_GET 1"), std::string::npos) << program.out_text;
    EXPECT_NE(program.out_text.find(", frames out 2, bad checksums 0"), std::string::npos) << program.out_text;
    // symlink_status also sees a dangling link, which exists would not.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link))) << "the link goes with the program";
    std::ifstream log_file(log);
    std::string log_text((std::istreambuf_iterator<char>(log_file)), {});
    // The log records the request's header bytes and the reply's header bytes, each byte in
    // brackets.
    EXPECT_NE(log_text.find("-- [1E][00][10][D1]"), std::string::npos) << log_text;
    EXPECT_NE(log_text.find(">> [1E][10][00][D2]"), std::string::npos) << log_text;
    std::filesystem::remove(log);
}

TEST(EmulatorProgram, AnnouncesAnInfraredPhoneServesPhoNetAndLeavesWhenTerminated)
{
    const IrdaTestNeighbourhood neighbourhood;
    Program program({"--irda", "--irda-id", "A1B2C3", "--irda-name", "Nokia 7210", "--model", "3310"});
    const std::string first = program.FirstLine();
    // The identifier is zero-padded to eight lowercase hex digits: A1B2C3 becomes 00a1b2c3.
    const std::filesystem::path device = std::filesystem::path(neighbourhood.Directory()) / "00a1b2c3";
    ASSERT_EQ(first, "IRDA " + device.string());
    std::ifstream name_file(device / "name", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(name_file)), {}), "Nokia 7210");
    {
        const int socket = platform::IrOpenSocket();
        platform::IrSocketAddress address;
        // These bytes are the same identifier, 0x00A1B2C3, one byte at a time.
        const std::uint8_t id[4] = {0x00, 0xA1, 0xB2, 0xC3};
        std::copy(std::begin(id), std::end(id), address.device_id);
        std::strcpy(address.service_name, "Nokia:PhoNet");
        ASSERT_EQ(platform::IrConnect(socket, address), 0) << platform::IrLastError();
        // The infrared frame starts with 0x14 instead of 0x1E, has a two-byte length of 5 (the
        // size of the SysGet payload) and carries no checksum trailer.
        const std::string request = std::string("\x14\x00\x10\xD1\x00\x05", 6) + SysGet();
        ASSERT_EQ(platform::IrSend(socket, request), static_cast<long>(request.size()));
        std::string reply;
        char buffer[256];
        // The reply may come in several pieces, so reading goes on until the model name appears,
        // nothing arrives for 3000 ms, or the socket fails.
        while (reply.find("NHM-5") == std::string::npos && platform::IrWaitReadable(socket, 3000)) {
            const long n = platform::IrReceive(socket, buffer, sizeof buffer);
            if (n <= 0)
                break;
            reply.append(buffer, static_cast<std::size_t>(n));
        }
        // The reply header carries the source and destination swapped relative to the request.
        EXPECT_EQ(reply.substr(0, 4), std::string("\x14\x10\x00\xD2", 4));
        EXPECT_NE(reply.find("V 5.11\n14-08-03\nNHM-5\n"), std::string::npos);
        platform::IrClose(socket);
    }
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Finish(), 0) << program.err_text;
    EXPECT_NE(program.out_text.find("SYS_GET 1"), std::string::npos) << program.out_text;
    // The device's directory is gone once the program has ended.
    EXPECT_FALSE(std::filesystem::exists(device)) << "the device leaves range with the program";
}

} // namespace
} // namespace vistafold::emulator
