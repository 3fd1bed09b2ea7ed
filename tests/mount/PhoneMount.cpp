/*
 * Starts the vistafold program as a child process that mounts an emulated phone, runs shell tools
 * against the mount under time limits, and takes everything down afterwards. Spawn forks a child
 * into its own process group, with standard error sent to a pipe. ChildProcess reads that pipe
 * into messages_ and learns of the child's end through a pidfd. Reap is the only place that sets
 * status_, and the destructor uses status_ to decide whether the group still has to be killed.
 * PhoneMount builds a cable or infrared emulator, starts the program, and waits for its mount
 * message. Its destructor stops the program and then detaches whatever mount remains.
 */
#include "tests/mount/PhoneMount.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vistafold::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero: once the deadline has passed, poll must return at once, because a negative
// timeout would make it wait forever.
int MillisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<long long>(left, 0));
}

// Follows the shell convention, so a child killed by SIGKILL (9) reports 128 + 9 = 137.
int ExitStatus(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Arguments prepared before fork: the child of a process with threads may only exec.
struct Arguments {
    // The char pointers point into this object's own copy of the strings. words_ is not changed
    // afterwards, so the pointers stay valid until execv uses them.
    explicit Arguments(const std::vector<std::string>& words) : words_(words)
    {
        for (std::string& word : words_)
            pointers_.push_back(word.data());
        // execv needs a null entry to mark the end of the argument list.
        pointers_.push_back(nullptr);
    }
    char* const* Get() { return pointers_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};

// Starts the program with standard error (and, when asked, standard output) on a pipe;
// in a process group of its own, so that everything it starts can be killed with it.
pid_t Spawn(const std::vector<std::string>& words, bool output_too, int& read_end)
{
    Arguments arguments(words);
    int pipe_ends[2];
    // Both ends are close-on-exec, so the executed program keeps only the copies that dup2 makes,
    // which do not inherit the flag. Children spawned later do not inherit this pipe either.
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork");
    // The child calls setpgid(0, 0) so that kill(-pid) reaches everything it starts.
    // PR_SET_PDEATHSIG kills it if the parent process dies first.
    if (pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Standard input comes from /dev/null, so the program never reads the test's own input.
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
        if (output_too)
            ::dup2(pipe_ends[1], STDOUT_FILENO);
        ::dup2(pipe_ends[1], STDERR_FILENO);
        ::execv(arguments.Get()[0], arguments.Get());
        ::_exit(127);
    }
    ::close(pipe_ends[1]);
    read_end = pipe_ends[0];
    return pid;
}

// Wraps the text in single quotes and writes each embedded quote as '\'' so the shell reads the
// value literally. For example, it's becomes 'it'\''s'.
std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace

const char* LinkName(Link link)
{
    switch (link) {
    case Link::Dau9p: return "dau9p";
    case Link::Dlr3: return "dlr3";
    case Link::Irda: return "irda";
    }
    return "?";
}

ShellResult RunShell(const std::string& script, const std::vector<std::pair<std::string, std::string>>& variables,
                     std::chrono::seconds limit)
{
    // Each variable is assigned and exported ahead of the script. For example, {"M", "/a b"} gives
    // the line M='/a b'; export M.
    std::string full;
    for (const auto& [name, value] : variables)
        full += name + "=" + Quoted(value) + "; export " + name + "\n";
    full += script;
    int output = -1;
    const pid_t pid = Spawn({"/bin/sh", "-c", full}, true, output);
    const Clock::time_point deadline = Clock::now() + limit;
    ShellResult result;
    bool timed_out = false;
    // All iterations share one deadline, so the limit covers the whole run and not each read. The
    // loop ends at end of file, on a read error, or when poll times out.
    for (;;) {
        pollfd watched{output, POLLIN, 0};
        const int ready = ::poll(&watched, 1, MillisecondsUntil(deadline));
        if (ready == 0) {
            timed_out = true;
            break;
        }
        if (ready < 0 && errno == EINTR)
            continue;
        char chunk[4096];
        const ssize_t got = ::read(output, chunk, sizeof chunk);
        if (got <= 0)
            break;
        result.output.append(chunk, static_cast<std::size_t>(got));
    }
    // A negative pid sends the signal to the whole process group created in Spawn.
    if (timed_out)
        ::kill(-pid, SIGKILL);
    ::close(output);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // After a timeout the status is -1, whatever waitpid reported for the killed shell.
    result.status = timed_out ? -1 : ExitStatus(status);
    return result;
}

ChildProcess::ChildProcess(const std::vector<std::string>& arguments)
{
    pid_ = Spawn(arguments, false, err_);
    // The pidfd lets Reap wait for the child's end with poll and a deadline, which waitpid alone
    // cannot do.
    pid_fd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));  // readable once it ends
}

ChildProcess::~ChildProcess()
{
    // An empty status_ means the child was never reaped. The destructor then kills its whole group
    // and waits, so that no zombie or stray descendant outlives the object.
    if (!status_) {
        ::kill(-pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    ::close(pid_fd_);
    ::close(err_);
}

// Returns true after an interrupted poll so that callers simply try again. It returns false on
// timeout, on a read error, or at end of file.
bool ChildProcess::ReadSome(Clock::time_point deadline)
{
    pollfd watched{err_, POLLIN, 0};
    const int ready = ::poll(&watched, 1, MillisecondsUntil(deadline));
    if (ready <= 0)
        return ready < 0 && errno == EINTR;
    char chunk[4096];
    const ssize_t got = ::read(err_, chunk, sizeof chunk);
    if (got <= 0)
        return false;
    messages_.append(chunk, static_cast<std::size_t>(got));
    return true;
}

bool ChildProcess::WaitForMessage(const std::string& text, std::chrono::seconds limit)
{
    const Clock::time_point deadline = Clock::now() + limit;
    // The search runs over the whole buffer, so text already read earlier counts, and text split
    // across two reads is still found.
    while (messages_.find(text) == std::string::npos) {
        // The buffer is checked once more after the last read, because that read may have
        // completed the text just as the time ran out.
        if (Clock::now() >= deadline || !ReadSome(deadline))
            return messages_.find(text) != std::string::npos;
    }
    return true;
}

// Waits for the pidfd to become readable or for the deadline to pass. The non-blocking waitpid
// then either collects the status or returns nothing, without hanging.
std::optional<int> ChildProcess::Reap(Clock::time_point deadline)
{
    pollfd watched{pid_fd_, POLLIN, 0};
    while (::poll(&watched, 1, MillisecondsUntil(deadline)) < 0 && errno == EINTR) {
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_)
        return std::nullopt;
    status_ = ExitStatus(status);
    return status_;
}

// The signal goes to the program alone. Only if it has not ended within the limit is the whole
// group killed and given 10 more seconds to be reaped. The returned value stays empty in that
// case.
std::optional<int> ChildProcess::Stop(int signal_number, std::chrono::seconds limit)
{
    if (status_)
        return status_;
    ::kill(pid_, signal_number);
    const Clock::time_point deadline = Clock::now() + limit;
    std::optional<int> status = Reap(deadline);
    if (!status) {
        ::kill(-pid_, SIGKILL);
        Reap(Clock::now() + std::chrono::seconds(10));
    }
    // A deadline of now means a zero poll timeout. This drains whatever is already in the pipe and
    // stops at end of file or when nothing is ready at once.
    while (ReadSome(Clock::now())) {
    }
    return status;
}

// Tries a lazy kernel unmount first. If that call fails, for example for lack of privilege,
// fusermount3 -u -z detaches the mount, with the path passed through $M.
void DetachMount(const std::string& path)
{
    if (IsMountPoint(path) && ::umount2(path.c_str(), MNT_DETACH) != 0)
        RunShell("fusermount3 -u -z \"$M\"", {{"M", path}}, std::chrono::seconds(20));
}

// The fifth field of each mountinfo line is the mount point. It is compared as exact text, so path
// must be absolute and written the way the kernel prints it, with no trailing slash.
bool IsMountPoint(const std::string& path)
{
    std::ifstream table("/proc/self/mountinfo");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        if (point == path)
            return true;
    }
    return false;
}

// directory_ is constructed before this body runs. Its "phone" and "scratch" subfolders become the
// mount point and the tools' folder.
PhoneMount::PhoneMount(Link link, emulator::EmulatorOptions options, const std::vector<std::string>& extra_options)
    : link_(link), options_(std::move(options))
{
    point_ = (directory_.Path() / "phone").string();
    scratch_ = (directory_.Path() / "scratch").string();
    std::filesystem::create_directory(point_);
    std::filesystem::create_directory(scratch_);

    std::vector<std::string> arguments{VISTAFOLD_PROGRAM};
    if (link == Link::Irda) {
        neighbourhood_ = std::make_unique<IrdaTestNeighbourhood>();  // the program inherits it
        infrared_phone_ = std::make_unique<emulator::InfraredPhoneEmulator>(options_);
        arguments.insert(arguments.end(), {"--mode", "irda"});
    } else {
        // The dlr3 flag is set in options_ before the cable emulator is built from them.
        options_.dlr3 = link == Link::Dlr3;
        cable_phone_ = std::make_unique<emulator::PhoneEmulator>(options_);
        // The cable emulator's device path is passed as --port, and the link's name is passed as
        // --mode.
        arguments.insert(arguments.end(), {"--port", cable_phone_->DevicePath(), "--mode", LinkName(link)});
    }
    arguments.insert(arguments.end(), extra_options.begin(), extra_options.end());
    // Extra options go before the mount command, and the mount point is always the last argument.
    arguments.insert(arguments.end(), {"mount", "-f", point_});
    program_ = std::make_unique<ChildProcess>(arguments);
    // The mount counts only if the program reports it within 60 seconds and it also appears in
    // mountinfo.
    mounted_ = program_->WaitForMessage("is mounted on", std::chrono::seconds(60)) && IsMountPoint(point_);
}

// The detach runs even after the program has been killed, because a dead program can leave its
// mount behind. Members are destroyed afterwards in reverse order, so program_ goes before the
// temporary directory is removed.
PhoneMount::~PhoneMount()
{
    program_->Stop(SIGTERM, std::chrono::seconds(20));
    DetachMount(point_);
}

ShellResult PhoneMount::Run(const std::string& script, std::chrono::seconds limit) const
{
    return RunShell(script, {{"M", point_}, {"OUT", scratch_}}, limit);
}

std::optional<std::string> PhoneMount::FileContents(const std::u16string& path) const
{
    // cable_phone_ exists only for cable links, and the infrared emulator serves the other case.
    return cable_phone_ ? cable_phone_->FileContents(path) : infrared_phone_->FileContents(path);
}

std::optional<std::uint32_t> PhoneMount::CodeOf(const std::u16string& path) const
{
    return cable_phone_ ? cable_phone_->CodeOf(path) : infrared_phone_->CodeOf(path);
}

void PhoneMount::Configure(const std::function<void(emulator::EmulatorOptions&)>& change)
{
    if (cable_phone_)
        cable_phone_->Configure(change);
    else
        infrared_phone_->Configure(change);
}

// A cable phone keeps its device but stops answering (stop_after_requests = 0). An infrared phone
// is destroyed outright.
void PhoneMount::TakePhoneAway()
{
    if (cable_phone_)
        cable_phone_->Configure([](emulator::EmulatorOptions& o) { o.stop_after_requests = 0; });
    else
        infrared_phone_.reset();
}

// The new infrared emulator is built from options_ as they were at construction. Changes made
// through Configure go to the old emulator and are not carried over.
void PhoneMount::BringPhoneBack()
{
    if (cable_phone_)
        cable_phone_->Configure([](emulator::EmulatorOptions& o) { o.stop_after_requests = -1; });
    else
        infrared_phone_ = std::make_unique<emulator::InfraredPhoneEmulator>(options_);
}

} // namespace vistafold::testing
