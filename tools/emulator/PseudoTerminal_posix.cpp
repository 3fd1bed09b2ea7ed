#include "tools/emulator/PseudoTerminal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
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

PseudoTerminal::PseudoTerminal()
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0)
        Fail("cannot open a pseudo-terminal");
    try {
        if (grantpt(master_) != 0 || unlockpt(master_) != 0)
            Fail("cannot unlock the pseudo-terminal");
        char name[256];
        if (ptsname_r(master_, name, sizeof name) != 0)
            Fail("cannot name the pseudo-terminal");
        device_path_ = name;
        device_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (device_ < 0)
            Fail("cannot open the client end of the pseudo-terminal");
        // Raw at once, so that nothing the client writes before it sets its own line mode is
        // echoed back or changed on the way.
        termios mode{};
        if (tcgetattr(device_, &mode) != 0)
            Fail("cannot read the terminal mode");
        cfmakeraw(&mode);
        if (tcsetattr(device_, TCSANOW, &mode) != 0)
            Fail("cannot set the terminal mode");
        // Packet mode tells this end when the client flushes its queues.
        int packet_mode = 1;
        if (ioctl(master_, TIOCPKT, &packet_mode) != 0)
            Fail("cannot put the pseudo-terminal into packet mode");
        const int flags = fcntl(master_, F_GETFL);
        if (flags < 0 || fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0)
            Fail("cannot make the pseudo-terminal non-blocking");
        wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wake_ < 0)
            Fail("cannot create the wake-up event");
    } catch (...) {
        if (device_ >= 0)
            ::close(device_);
        ::close(master_);
        throw;
    }
}

PseudoTerminal::~PseudoTerminal()
{
    ::close(wake_);
    ::close(device_);
    ::close(master_);
}

PseudoTerminal::Input PseudoTerminal::Read()
{
    Input input;
    char packet[4097];
    for (;;) {
        const ssize_t n = ::read(master_, packet, sizeof packet);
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

std::size_t PseudoTerminal::Write(std::string_view bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + written, bytes.size() - written);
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

void PseudoTerminal::DiscardUnread()
{
    // Read away on the emulator's own copy of the client end: a flush there would reach
    // this end as a flush by the client.
    char chunk[4096];
    while (::read(device_, chunk, sizeof chunk) > 0) {
    }
}

PseudoTerminal::Ready PseudoTerminal::Wait(bool want_output,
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
    pollfd fds[2] = {{master_, static_cast<short>(POLLIN | (want_output ? POLLOUT : 0)), 0}, {wake_, POLLIN, 0}};
    const int n = ::ppoll(fds, 2, timeout_ptr, nullptr);
    if (n <= 0)
        return Ready::Nothing;
    if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto ignored = ::read(wake_, &count, sizeof count);
        return Ready::Woken;
    }
    if (fds[0].revents & POLLIN)
        return Ready::Input;
    if (fds[0].revents & POLLOUT)
        return Ready::Output;
    return Ready::Nothing;
}

void PseudoTerminal::Wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto ignored = ::write(wake_, &one, sizeof one);
}

} // namespace vistafold::emulator
