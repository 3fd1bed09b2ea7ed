/*
 * Gives serial-port tests a pseudo-terminal pair. The constructor opens the master, unlocks it and
 * opens the slave by its name. Write and Read move bytes through the non-blocking master and wait
 * in poll when there is no room or no data. Settings reads back what the port set on the slave.
 * LockAsAnotherProgram, StopOutput and HangUp stage troubles the port must meet; after HangUp,
 * Write throws and Read returns nothing.
 */
#include "tests/serial/PseudoTerminal.h"

#include <algorithm>
#include <asm/termbits.h>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace vistafold::test_support {
namespace {

[[noreturn]] void Fail(const std::string& what)
{
    // Reports whatever errno holds when the message is built, so it must be called straight after
    // the failing call.
    throw std::runtime_error(what + ": errno " + std::to_string(errno));
}

} // namespace

PseudoTerminal::PseudoTerminal()
{
    // O_NONBLOCK keeps reads and writes from blocking, so Write and Read do their own waiting with
    // poll.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0)
        Fail("posix_openpt");
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        Fail("grantpt/unlockpt");
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0)
        Fail("ptsname_r");
    slave_path_ = name;
    // The slave stays open for the pair's whole life, so the port's own opens and closes never
    // tear the terminal down.
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave_ < 0)
        Fail("open " + slave_path_);
}

PseudoTerminal::~PseudoTerminal()
{
    // locker_ is -1 unless LockAsAnotherProgram ran, and master_ is -1 after HangUp; the check
    // skips both.
    for (int fd : {locker_, slave_, master_}) {
        if (fd >= 0)
            ::close(fd);
    }
}

void PseudoTerminal::ServeAs(int com_number) const
{
    ::setenv(("VISTAFOLD_COM" + std::to_string(com_number)).c_str(), slave_path_.c_str(), 1);
}

void PseudoTerminal::Write(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(master_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        // EAGAIN means the master's buffer is full, so it waits up to a second for room and tries
        // again; a write of 0 takes the same path, and the loop has no overall limit.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            Fail("write to the master side");
        pollfd room{master_, POLLOUT, 0};
        ::poll(&room, 1, 1000);
    }
}

std::string PseudoTerminal::Read(std::size_t count, std::chrono::milliseconds guard)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + guard;
    std::string bytes;
    while (bytes.size() < count) {
        char chunk[4096];
        // Never asks for more than is still wanted, so no bytes are taken from the next Read: a
        // count of 5000 reads at most 4096, then at most 904.
        const std::size_t wanted = std::min(sizeof chunk, count - bytes.size());
        const ssize_t n = ::read(master_, chunk, wanted);
        if (n > 0) {
            bytes.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            break;  // the slave side has gone
        // Recomputed each round, so guard bounds the whole call rather than each wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd input{master_, POLLIN, 0};
        ::poll(&input, 1, static_cast<int>(left));
    }
    return bytes;
}

LineSettings PseudoTerminal::Settings() const
{
    termios2 t{};
    if (::ioctl(slave_, TCGETS2, &t) != 0)
        Fail("TCGETS2");
    LineSettings settings;
    settings.speed = t.c_ospeed;
    settings.odd_or_mark = (t.c_cflag & PARODD) != 0;
    settings.mark_or_space = (t.c_cflag & CMSPAR) != 0;
    settings.two_stop_bits = (t.c_cflag & CSTOPB) != 0;
    settings.rts_cts = (t.c_cflag & CRTSCTS) != 0;
    // Counts as on only when both IXON and IXOFF are set.
    settings.xon_xoff = (t.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF);
    // Raw needs every listed flag off and VMIN and VTIME both 0, so a read returns at once.
    settings.raw = !(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) && !(t.c_oflag & OPOST) &&
                   !(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP)) && t.c_cc[VMIN] == 0 && t.c_cc[VTIME] == 0;
    return settings;
}

void PseudoTerminal::LockAsAnotherProgram()
{
    locker_ = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // LOCK_NB makes the call fail at once instead of waiting when the lock is already held.
    if (locker_ < 0 || ::flock(locker_, LOCK_EX | LOCK_NB) != 0)
        Fail("lock " + slave_path_);
}

void PseudoTerminal::StopOutput()
{
    if (::ioctl(slave_, TCXONC, TCOOFF) != 0)
        Fail("TCOOFF");
}

void PseudoTerminal::HangUp()
{
    ::close(master_);
    // Set to -1 so the destructor does not close the descriptor a second time.
    master_ = -1;
}

} // namespace vistafold::test_support
