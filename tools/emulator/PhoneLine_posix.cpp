#include "tools/emulator/PhoneLine.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace vistafold::emulator {

namespace {
[[noreturn]] void Fail(const char* what)
{
    throw std::runtime_error(std::string("emulator: ") + what + ": " + std::strerror(errno));
}
} // namespace

struct PhoneLine::System {
    int master = -1;
    int device = -1;  // the emulator's own copy of the client end
    int wake = -1;
    ~System()
    {
        for (const int fd : {wake, device, master})
            if (fd >= 0)
                ::close(fd);
    }
};

PhoneLine::PhoneLine() : system_(std::make_unique<System>())
{
    System& s = *system_;
    s.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s.master < 0)
        Fail("cannot open a pseudo-terminal");
    if (grantpt(s.master) != 0 || unlockpt(s.master) != 0)
        Fail("cannot unlock the pseudo-terminal");
    char name[256];
    if (ptsname_r(s.master, name, sizeof name) != 0)
        Fail("cannot name the pseudo-terminal");
    device_path_ = name;
    s.device = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (s.device < 0)
        Fail("cannot open the client end of the pseudo-terminal");
    // Raw at once, so that nothing the client writes before it sets its own line mode is
    // echoed back or changed on the way.
    termios mode{};
    if (tcgetattr(s.device, &mode) != 0)
        Fail("cannot read the terminal mode");
    cfmakeraw(&mode);
    if (tcsetattr(s.device, TCSANOW, &mode) != 0)
        Fail("cannot set the terminal mode");
    // Packet mode tells this end when the client flushes its queues.
    int packet_mode = 1;
    if (ioctl(s.master, TIOCPKT, &packet_mode) != 0)
        Fail("cannot put the pseudo-terminal into packet mode");
    const int flags = fcntl(s.master, F_GETFL);
    if (flags < 0 || fcntl(s.master, F_SETFL, flags | O_NONBLOCK) != 0)
        Fail("cannot make the pseudo-terminal non-blocking");
    s.wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (s.wake < 0)
        Fail("cannot create the wake-up event");
}

PhoneLine::~PhoneLine() = default;

int PhoneLine::ServeAsCom(int com_number) const
{
    ::setenv(("VISTAFOLD_COM" + std::to_string(com_number)).c_str(), device_path_.c_str(), 1);
    return com_number;
}

PhoneLine::Input PhoneLine::Read()
{
    Input input;
    char packet[4097];
    for (;;) {
        const ssize_t n = ::read(system_->master, packet, sizeof packet);
        if (n > 0) {
            // A packet is either data behind a zero byte, or one byte of status flags.
            if (packet[0] == TIOCPKT_DATA)
                input.bytes.append(packet + 1, static_cast<std::size_t>(n - 1));
            else if (packet[0] & (TIOCPKT_FLUSHREAD | TIOCPKT_FLUSHWRITE)) {
                input.client_flushed = true;
                input.bytes.clear();  // from before the flush: the earlier conversation
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return input;  // EAGAIN: all read; EIO: no client end open, nothing to read
    }
}

std::size_t PhoneLine::Write(std::string_view bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(system_->master, bytes.data() + written, bytes.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;  // full for now
    }
    return written;
}

void PhoneLine::DiscardUnread()
{
    // Read away on the emulator's own copy of the client end: a flush there would reach
    // this end as a flush by the client.
    char chunk[4096];
    while (::read(system_->device, chunk, sizeof chunk) > 0) {
    }
}

PhoneLine::Ready PhoneLine::Wait(bool want_output,
                                           std::optional<std::chrono::steady_clock::time_point> deadline)
{
    // ppoll waits to the nanosecond: a wait rounded up to whole milliseconds would add
    // up to a millisecond to every exchange on an emulated line.
    timespec timeout{};
    timespec* timeout_ptr = nullptr;
    if (deadline) {
        const auto left = std::max(*deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
        const auto ns = std::min<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left).count(),
                                            60'000'000'000LL);
        timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000LL);
        timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000LL);
        timeout_ptr = &timeout;
    }
    pollfd fds[2] = {{system_->master, static_cast<short>(POLLIN | (want_output ? POLLOUT : 0)), 0}, {system_->wake, POLLIN, 0}};
    const int n = ::ppoll(fds, 2, timeout_ptr, nullptr);
    if (n <= 0)
        return Ready::Nothing;
    if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto ignored = ::read(system_->wake, &count, sizeof count);
        return Ready::Woken;
    }
    if (fds[0].revents & POLLIN)
        return Ready::Input;
    if (fds[0].revents & POLLOUT)
        return Ready::Output;
    return Ready::Nothing;
}

void PhoneLine::Wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto ignored = ::write(system_->wake, &one, sizeof one);
}

} // namespace vistafold::emulator
