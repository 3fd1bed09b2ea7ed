// Ctrl-C during a transfer, as a terminal sends it: the program itself, SIGINT while its
// download or upload runs on a slow line. It cancels the transfer, keeps nothing
// half-written on the disk or on the phone, and ends non-zero with a line that says so.
#include "tests/cli/CommandLineFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vistafold::cli {
namespace {

using namespace std::chrono_literals;

// The program, started with `args` and its output in files; killed if the test leaves it.
class RunningProgram {
public:
    RunningProgram(const std::vector<std::string>& args, const fs::path& out, const fs::path& err)
    {
        std::vector<std::string> all = {VISTAFOLD_PROGRAM};
        all.insert(all.end(), args.begin(), args.end());
        pid_ = ::fork();
        if (pid_ == 0) {
            const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out_fd, STDOUT_FILENO);
            ::dup2(err_fd, STDERR_FILENO);
            std::vector<char*> argv;
            for (std::string& arg : all)
                argv.push_back(arg.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~RunningProgram()
    {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    void Interrupt() const { ::kill(pid_, SIGINT); }
    // The exit status once it has ended within `limit`; nullopt if it is still running
    // (then it is killed when the test ends) or ended by a signal.
    std::optional<int> Wait(std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!status_ && std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_)
                status_ = status;
            else
                std::this_thread::sleep_for(20ms);
        }
        if (!status_ || !WIFEXITED(*status_))
            return std::nullopt;
        return WEXITSTATUS(*status_);
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Waits, within a limit, for `done` to hold; false when it did not.
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class InterruptTest : public CommandLineTest {
protected:
    std::uint64_t Requests(const std::string& kind) const
    {
        const auto stats = phone_->Stats();
        const auto found = stats.requests_by_kind.find(kind);
        return found == stats.requests_by_kind.end() ? 0 : found->second;
    }
};

TEST_F(InterruptTest, CtrlCDuringATransferCancelsItAndKeepsNothingHalfWritten)
{
    EmulatorOptions slow;
    slow.baud = 19200;  // Sunset.bmp takes several seconds
    StartPhone(slow);
    const fs::path dir = temporary_.Path();
    std::string upload(20000, 'p');
    WriteFile(dir / "big.bin", upload);

    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* request;  // one a block: the transfer is under way once two have come
        std::function<void()> nothing_kept;
    } cases[] = {
        {"get", {"get", "/Graphics/Sunset.bmp", Utf8(dir / "sunset.bmp")}, "GET_FILE",
         [&] {
             EXPECT_FALSE(fs::exists(dir / "sunset.bmp"));
         }},
        {"put", {"put", Utf8(dir / "big.bin"), "/Received files"}, "SET_FILE",
         [&] { EXPECT_FALSE(phone_->CodeOf(u"/Received files/big.bin")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t before = Requests(c.request);
        std::vector<std::string> args = {"--port", phone_->DevicePath()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunningProgram program(args, dir / "out.txt", dir / "err.txt");
        ASSERT_TRUE(Eventually([&] { return Requests(c.request) >= before + 2; }, 20s)) << ReadFile(dir / "err.txt");
        program.Interrupt();
        const std::optional<int> status = program.Wait(20s);
        ASSERT_TRUE(status) << "the program did not end by itself";
        EXPECT_EQ(*status, 130);
        const std::string err = ReadFile(dir / "err.txt");
        EXPECT_NE(err.find("vistafold: interrupted (Ctrl-C); nothing half-written was kept\n"), std::string::npos)
            << err;
        EXPECT_NE(err.find("cancelled"), std::string::npos) << err;
        c.nothing_kept();
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"big.bin", "err.txt", "out.txt"}));
}

} // namespace
} // namespace vistafold::cli
