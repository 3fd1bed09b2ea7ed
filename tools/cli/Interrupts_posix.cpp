#include "tools/cli/Interrupts.h"

#include "platform/MessageLoop.h"

#include <atomic>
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
std::atomic<bool> interrupted{false};

extern "C" void NoteInterrupt(int)
{
    const int saved = errno;
    const char byte = 1;
    if (interrupt_pipe >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(interrupt_pipe, &byte, 1);
    }
    errno = saved;
}

} // namespace

// A thread that waits on the pipe the handler writes to, and hands each press to the
// watch's loop; a second pipe ends it.
class InterruptWatch::Platform {
public:
    explicit Platform(std::function<void()> on_interrupt) : loop_(platform::MessageLoop::Main())
    {
        if (::pipe2(signals_, O_CLOEXEC | O_NONBLOCK) != 0)
            throw std::runtime_error("cannot watch for Ctrl-C: no pipe");
        if (::pipe2(stop_, O_CLOEXEC) != 0) {
            ::close(signals_[0]);
            ::close(signals_[1]);
            throw std::runtime_error("cannot watch for Ctrl-C: no pipe");
        }
        interrupted = false;
        interrupt_pipe = signals_[1];
        // A press handed over just before the watch ends runs nothing once it has ended.
        thread_ = std::thread([this, on_interrupt = std::move(on_interrupt), alive = alive_] {
            Watch([on_interrupt, alive] {
                if (*alive)
                    on_interrupt();
            });
        });
        struct sigaction action{};
        action.sa_handler = NoteInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, &previous_);
    }
    ~Platform()
    {
        *alive_ = false;
        ::sigaction(SIGINT, &previous_, nullptr);
        interrupt_pipe = -1;
        const char byte = 0;
        [[maybe_unused]] const ssize_t written = ::write(stop_[1], &byte, 1);
        thread_.join();
        for (int fd : {signals_[0], signals_[1], stop_[0], stop_[1]})
            ::close(fd);
        interrupted = false;
    }
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

private:
    void Watch(const std::function<void()>& on_interrupt)
    {
        for (;;) {
            pollfd fds[2] = {{signals_[0], POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0)
                continue;  // EINTR
            if (fds[1].revents != 0)
                return;
            char bytes[16];
            if (::read(signals_[0], bytes, sizeof bytes) > 0) {
                interrupted = true;
                loop_.Post(on_interrupt);
            }
        }
    }

    platform::MessageLoop& loop_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // read and written on the loop's thread
    int signals_[2] = {-1, -1};
    int stop_[2] = {-1, -1};
    std::thread thread_;
    struct sigaction previous_{};
};

InterruptWatch::InterruptWatch(std::function<void()> on_interrupt)
    : platform_(std::make_unique<Platform>(std::move(on_interrupt)))
{
}

InterruptWatch::~InterruptWatch() = default;

bool InterruptWatch::Interrupted() const
{
    return interrupted;
}

bool InterruptRequested()
{
    return interrupted;
}

} // namespace vistafold::cli
