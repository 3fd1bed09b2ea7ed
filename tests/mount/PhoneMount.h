#pragma once
// Real mounts of the emulated phone's gallery by the vistafold program, and real tools run
// against them. A mount is always taken down when its test ends, whatever happened: the
// program is asked to stop, killed if it does not, and a mount left behind is detached;
// every tool runs under a time limit. Nothing a test leaves can make the run wait.
#include "tests/TemporaryDirectory.h"
#include "tests/link/IrdaTestNeighbourhood.h"
#include "tools/emulator/InfraredPhoneEmulator.h"
#include "tools/emulator/PhoneEmulator.h"

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vistafold::testing {

enum class Link { Dau9p, Dlr3, Irda };
const char* LinkName(Link link);
inline void PrintTo(Link link, std::ostream* out)
{
    *out << LinkName(link);
}

struct ShellResult {
    int status = -1;     // the exit status; -1 when the time limit killed it
    std::string output;  // standard output and error
};

// `script` run by /bin/sh with `variables` set, killed with all it started after `limit`.
ShellResult RunShell(const std::string& script, const std::vector<std::pair<std::string, std::string>>& variables,
                     std::chrono::seconds limit = std::chrono::seconds(120));

// A program started by the test, its standard error read by the test. Killed, if still
// running, when it goes; it is also killed if the test's process dies first.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& arguments);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads standard error until it holds `text`; false when the program ended or the
    // time passed first.
    bool WaitForMessage(const std::string& text, std::chrono::seconds limit);
    // Sends the signal and waits for the end: the exit status, 128 + the signal that
    // ended it, or nothing when it did not end in time (it is killed then).
    std::optional<int> Stop(int signal_number, std::chrono::seconds limit);
    // Standard error as read so far (Stop reads it to its end).
    const std::string& Messages() const { return messages_; }
    bool Running() const { return !status_; }

private:
    // Reads what is there now, waiting until `deadline` for some; false at the end.
    bool ReadSome(std::chrono::steady_clock::time_point deadline);
    std::optional<int> Reap(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int pid_fd_ = -1;
    int err_ = -1;
    std::string messages_;
    std::optional<int> status_;
};

bool IsMountPoint(const std::string& path);
// Takes a mount away at once, whether its program still serves it or not.
void DetachMount(const std::string& path);

// The emulated phone (in this process), mounted by `vistafold --port ... mount -f` or
// `--mode irda mount -f`.
class PhoneMount {
public:
    PhoneMount(Link link, emulator::EmulatorOptions options, const std::vector<std::string>& extra_options = {});
    ~PhoneMount();
    PhoneMount(const PhoneMount&) = delete;
    PhoneMount& operator=(const PhoneMount&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Point() const { return point_; }
    // A folder of the test's own for the tools' files.
    const std::string& Scratch() const { return scratch_; }
    // `script` with $M the mount point and $OUT the scratch folder.
    ShellResult Run(const std::string& script, std::chrono::seconds limit = std::chrono::seconds(120)) const;

    std::optional<std::string> FileContents(const std::u16string& path) const;
    std::optional<std::uint32_t> CodeOf(const std::u16string& path) const;
    void Configure(const std::function<void(emulator::EmulatorOptions&)>& change);
    // Out of reach: a cable phone falls silent, an infrared one leaves the neighbourhood.
    void TakePhoneAway();
    void BringPhoneBack();
    ChildProcess& Program() { return *program_; }

private:
    Link link_;
    emulator::EmulatorOptions options_;
    std::unique_ptr<IrdaTestNeighbourhood> neighbourhood_;
    std::unique_ptr<emulator::PhoneEmulator> cable_phone_;
    std::unique_ptr<emulator::InfraredPhoneEmulator> infrared_phone_;
    TemporaryDirectory directory_{"vistafold-mount-test-"};
    std::string point_;
    std::string scratch_;
    std::unique_ptr<ChildProcess> program_;
    bool mounted_ = false;
};

} // namespace vistafold::testing
