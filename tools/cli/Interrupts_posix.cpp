/*
 * Catches SIGINT on POSIX with a self-pipe: the handler only writes a byte to a nonblocking pipe,
 * and a thread polls that pipe and calls on_press, until a byte on a second pipe makes it return.
 * The handler is installed once the thread runs, and the old disposition is restored before the
 * thread stops.
 */
#include "tools/cli/Interrupts_p.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace vistafold::cli {
namespace {

// The write end of the running watch's pipe, for the signal handler, which may do no more
// than write to it.
volatile std::sig_atomic_t interrupt_pipe = -1;

extern "C" void NoteInterrupt(int)
{
    // write can change errno, which the interrupted code may be about to read, so it is put back.
    const int saved = errno;
    const char byte = 1;
    if (interrupt_pipe >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(interrupt_pipe, &byte, 1);
    }
    errno = saved;
}

// A thread that waits on the pipe the handler writes to and reports each press; a second
// pipe ends it.
class SignalWatch final : public InterruptWatch::Platform {
public:
    explicit SignalWatch(std::function<void()> on_press)
    {
        // Nonblocking, so the handler never waits on a full pipe. The thread reads up to 16 bytes
        // at once, so presses that pile up give a single on_press call.
        if (::pipe2(signals_, O_CLOEXEC | O_NONBLOCK) != 0)
            throw std::runtime_error("cannot watch for Ctrl-C: no pipe");
        if (::pipe2(stop_, O_CLOEXEC) != 0) {
            ::close(signals_[0]);
            ::close(signals_[1]);
            throw std::runtime_error("cannot watch for Ctrl-C: no pipe");
        }
        interrupt_pipe = signals_[1];
        thread_ = std::thread([this, on_press = std::move(on_press)] { Watch(on_press); });
        struct sigaction action{};
        action.sa_handler = NoteInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, &previous_);
    }
    ~SignalWatch() override
    {
        ::sigaction(SIGINT, &previous_, nullptr);
        // Cleared after the old handler is back, so a late signal writes nothing. join comes
        // before close, so the thread never polls a closed descriptor.
        interrupt_pipe = -1;
        const char byte = 0;
        [[maybe_unused]] const ssize_t written = ::write(stop_[1], &byte, 1);
        thread_.join();
        for (int fd : {signals_[0], signals_[1], stop_[0], stop_[1]})
            ::close(fd);
    }
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

private:
    void Watch(const std::function<void()>& on_press)
    {
        for (;;) {
            pollfd fds[2] = {{signals_[0], POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0)
                continue;  // EINTR
            if (fds[1].revents != 0)
                return;
            char bytes[16];
            if (::read(signals_[0], bytes, sizeof bytes) > 0)
                on_press();
        }
    }

    int signals_[2] = {-1, -1};
    int stop_[2] = {-1, -1};
    std::thread thread_;
    struct sigaction previous_{};
};

} // namespace

std::unique_ptr<InterruptWatch::Platform> InterruptWatch::Platform::Start(std::function<void()> on_press)
{
    return std::make_unique<SignalWatch>(std::move(on_press));
}

} // namespace vistafold::cli
