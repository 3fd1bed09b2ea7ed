// The serial port on POSIX terminals. Line settings go through the kernel's termios2
// interface, which also carries the rates that have no B constant (14400, 56000);
// that is why this file does without <termios.h>.
#include "serial/CommP.h"

#include "platform/MessageLoop.h"
#include "serial/CommP_p.h"
#include "serial/DeviceDiagnosis_posix.h"

#include <asm/termbits.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <linux/serial.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <thread>
#include <unistd.h>

namespace vistafold {

using namespace serial_detail;

namespace {

constexpr int kNotSystemNumbered = 1000;  // errors without a number of their own: 1000 + errno

// The number that ends the port's messages. The link tells "no such port" (2) and
// "in use or access denied" (5) apart by it, so nothing else may come out as 2 or 5.
int SystemErrorNumber(int error, bool opening)
{
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
        return kSystemErrorNoSuchPort;
    case EIO:
        // A serial device node without a device behind it fails its open with EIO.
        return opening ? kSystemErrorNoSuchPort : kNotSystemNumbered + error;
    case EACCES:
    case EPERM:
    case EBUSY:
    case EWOULDBLOCK:
    case EROFS:
        return kSystemErrorAccessDenied;
    default:
        return kNotSystemNumbered + error;
    }
}

std::string Message(const char* prefix, int error, bool opening = false)
{
    return prefix + std::to_string(SystemErrorNumber(error, opening));
}

int Fd(std::intptr_t handle)
{
    return static_cast<int>(handle);
}

speed_t StandardSpeed(TBaudRate rate)
{
    switch (rate) {
    case TBaudRate::br110: return B110;
    case TBaudRate::br300: return B300;
    case TBaudRate::br600: return B600;
    case TBaudRate::br1200: return B1200;
    case TBaudRate::br2400: return B2400;
    case TBaudRate::br4800: return B4800;
    case TBaudRate::br9600: return B9600;
    case TBaudRate::br19200: return B19200;
    case TBaudRate::br38400: return B38400;
    case TBaudRate::br57600: return B57600;
    case TBaudRate::br115200: return B115200;
    case TBaudRate::br14400:
    case TBaudRate::br56000: break;
    }
    return BOTHER;
}

tcflag_t CharacterSize(std::uint8_t data_bits)
{
    switch (data_bits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
    }
}

bool SetModemLine(int fd, int line, bool raise)
{
    return ::ioctl(fd, raise ? TIOCMBIS : TIOCMBIC, &line) == 0;
}

bool ReadCounters(int fd, serial_icounter_struct& counters)
{
    return ::ioctl(fd, TIOCGICOUNT, &counters) == 0;
}

bool ReadModemLines(int fd, int& lines)
{
    return ::ioctl(fd, TIOCMGET, &lines) == 0;
}

void CloseIfOpen(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

std::string PortDevicePath(TPortType port)
{
    const int number = static_cast<int>(port) + 1;
    const std::string variable = "VISTAFOLD_COM" + std::to_string(number);
    if (const char* path = std::getenv(variable.c_str()); path && *path)
        return path;
    return "/dev/ttyS" + std::to_string(number - 1);
}

// What the port and its event thread share. The thread keeps its own duplicate of the
// device, so that closing the port (even from inside a hand-over the thread is waiting
// on) never leaves it reading a closed or reused descriptor.
class TCustComPort::TComThread : public TEventHandOver {
public:
    ~TComThread()
    {
        CloseIfOpen(device_);
        CloseIfOpen(epoll_);
        CloseIfOpen(stop_signal_);
        CloseIfOpen(write_signal_);
        CloseIfOpen(quiet_timer_);
    }

    // Main thread. Raises Exception when the thread cannot be set up.
    static std::shared_ptr<TComThread> Start(TCustComPort& port, int device, std::uint16_t mask)
    {
        auto self = std::make_shared<TComThread>();
        self->port_ = &port;
        self->reader_ = port.line_reader_;
        self->read_threshold_ = port.read_threshold_;
        self->loop_ = &platform::MessageLoop::Main();
        self->mask_ = mask;
        self->device_ = ::fcntl(device, F_DUPFD_CLOEXEC, 0);
        self->epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        self->stop_signal_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        self->write_signal_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        self->quiet_timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
        if (self->device_ < 0 || self->epoll_ < 0 || self->stop_signal_ < 0 || self->write_signal_ < 0 ||
            self->quiet_timer_ < 0 || !self->Watch(self->stop_signal_, EPOLLIN) ||
            !self->Watch(self->write_signal_, EPOLLIN) || !self->Watch(self->quiet_timer_, EPOLLIN) ||
            // Without a reader, edge-triggered: "characters arrived", not "characters are
            // waiting", so that bytes a handler leaves unread do not wake the thread again
            // and again. A reader takes every byte, so whatever waits is news.
            !self->Watch(self->device_, self->reader_ ? EPOLLIN : EPOLLIN | EPOLLET))
            throw Exception(Message("Unable to watch com port: ", errno));
        self->thread_ = std::thread(&TComThread::Run, self);
        return self;
    }

    // Main thread: after a write, so that the thread can report the output queue empty.
    void NotifyWritten()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto ignored = ::write(write_signal_, &one, sizeof one);
    }

    // Main thread, after `written` bytes went to the device at `rate` baud: the written
    // bytes keep the line busy for their time, behind those written before; then the
    // reader may ask for quiet (TLineReader::QuietBytesAfterWrite). Meanwhile the device
    // is left out of the thread's wait and a timer ends the quiet, so the thread sleeps
    // through the far end's first bytes rather than waking at each of them and sleeping
    // again. A device that takes bytes faster than its rate (a pseudo-terminal with a far
    // end that answers at once) is found out by its answers (LearnFromQuiet); from then
    // on only what its output queue still holds counts as being on the line.
    void QuietAfterWrite(std::size_t written, std::uint32_t rate)
    {
        if (!reader_ || rate == 0)
            return;
        const auto character = CharacterTime(rate);
        const auto now = Clock::now();
        line_free_at_ = std::max(now, line_free_at_) + character * static_cast<std::int64_t>(written);
        const std::size_t quiet = reader_->QuietBytesAfterWrite();
        if (quiet == 0)
            return;
        const std::lock_guard lock(quiet_mutex_);
        if (quiets_skipped_ > 0) {
            --quiets_skipped_;
            return;
        }
        int queued = 0;
        if (::ioctl(device_, TIOCOUTQ, &queued) != 0 || queued < 0)
            return;
        const auto by_queue = now + character * queued;
        const auto line_free_at = writes_keep_to_the_rate_ ? std::max(line_free_at_, by_queue) : by_queue;
        const auto until = line_free_at + character * static_cast<std::int64_t>(quiet) + quiet_lag_;
        quiet_until_ = until;
        quiet_ = Quiet{line_free_at, quiet};
        const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch());
        itimerspec expiry{};
        expiry.it_value.tv_sec = static_cast<time_t>(since_epoch.count() / 1'000'000'000);
        expiry.it_value.tv_nsec = static_cast<long>(since_epoch.count() % 1'000'000'000);
        if (::timerfd_settime(quiet_timer_, TFD_TIMER_ABSTIME, &expiry, nullptr) != 0)
            return;
        if (!device_quiet_) {
            epoll_event event{};
            event.data.fd = device_;
            device_quiet_ = ::epoll_ctl(epoll_, EPOLL_CTL_MOD, device_, &event) == 0;
        }
    }

    // Main thread. Ends the thread; called from inside one of its own hand-overs it
    // cannot be waited for, and finishes by itself once that hand-over returns.
    void Stop()
    {
        stopping_ = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] auto ignored = ::write(stop_signal_, &one, sizeof one);
        EndThread();
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr int kLineCheckMilliseconds = 100;
    static constexpr int kGatherCharacters = 3;
    static constexpr unsigned long kTimerSlackNanoseconds = 1000;
    static constexpr std::chrono::microseconds kShortestStretch{100};
    static constexpr std::chrono::microseconds kLongestGather{20000};
    static constexpr std::chrono::milliseconds kLongestHold{TLineReader::kLongestHoldMilliseconds};
    static constexpr std::chrono::nanoseconds kLongestLag{2'000'000};
    static constexpr int kQuietsSkippedAfterSilence = 64;
    static constexpr int kMostQuietsSkipped = 4096;
    static constexpr std::size_t kFasterThanTheLineMargin = 4;  // bytes: the clocks' and the line's tolerance

    struct Quiet {
        Clock::time_point answer_earliest;  // when the written bytes are out
        std::size_t bytes;                  // the reader's quiet after them
    };
    static constexpr std::uint16_t kLineEvents = kCtsChanged | kDsrChanged | kCarrierChanged | kRing | kBreak | kLineError;
    static constexpr std::uint16_t kModemEvents = kCtsChanged | kDsrChanged | kCarrierChanged | kRing;

    bool Watch(int fd, std::uint32_t events)
    {
        epoll_event event{};
        event.events = events;
        event.data.fd = fd;
        return ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) == 0;
    }

    static void Run(std::shared_ptr<TComThread> self)
    {
        // Gathering sleeps until a frame's last byte is due; the usual 50 us of slack
        // would add to every reply's delay.
        ::prctl(PR_SET_TIMERSLACK, kTimerSlackNanoseconds);
        self->Loop();
        self->Finished();
    }

    void Loop()
    {
        // Modem lines and line errors cannot be waited for together with the device;
        // where the driver counts them they are looked at every 100 ms.
        serial_icounter_struct counters{};
        int modem_lines = 0;
        const bool use_counters = (mask_ & kLineEvents) && ReadCounters(device_, counters);
        const bool use_modem_lines = !use_counters && (mask_ & kModemEvents) && ReadModemLines(device_, modem_lines);
        bool device_watched = true;
        bool output_pending = false;
        int output_check_ms = -1;
        std::optional<std::chrono::steady_clock::time_point> hold_until;  // a reader's work waits for more
        std::optional<Quiet> quiet_ended;

        for (;;) {
            int timeout = output_pending ? output_check_ms : -1;
            if (device_watched && (use_counters || use_modem_lines))
                timeout = timeout < 0 ? kLineCheckMilliseconds : std::min(timeout, kLineCheckMilliseconds);
            if (hold_until) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*hold_until - std::chrono::steady_clock::now());
                const int hold_ms = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
                timeout = timeout < 0 ? hold_ms : std::min(timeout, hold_ms);
            }
            epoll_event events[4];
            const int count = ::epoll_wait(epoll_, events, 4, timeout);
            if (count < 0 && errno != EINTR)
                return;
            std::uint16_t bits = 0;
            for (int i = 0; i < count; ++i) {
                const int fd = events[i].data.fd;
                if (fd == stop_signal_)
                    return;
                if (fd == quiet_timer_) {
                    std::uint64_t expirations;
                    [[maybe_unused]] auto ignored = ::read(quiet_timer_, &expirations, sizeof expirations);
                    quiet_ended = EndQuiet();
                    if (quiet_ended)
                        bits |= kCharReceived;
                } else if (fd == write_signal_) {
                    std::uint64_t value;
                    [[maybe_unused]] auto ignored = ::read(write_signal_, &value, sizeof value);
                    output_pending = device_watched && (mask_ & kOutputEmpty);
                } else if (fd == device_) {
                    if (events[i].events & EPOLLIN)
                        bits |= kCharReceived;
                    if (events[i].events & (EPOLLHUP | EPOLLERR)) {
                        // The device has gone (a hung-up terminal, an unplugged adapter):
                        // nothing more will come from it.
                        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, device_, nullptr);
                        device_watched = false;
                        output_pending = false;
                    }
                }
            }
            if (output_pending) {
                int queued = 0;
                if (::ioctl(device_, TIOCOUTQ, &queued) != 0 || queued <= 0) {
                    bits |= kOutputEmpty;
                    output_pending = false;
                } else {
                    output_check_ms = MillisecondsToSend(queued);
                }
            }
            if (device_watched && use_counters)
                bits |= CounterChanges(counters);
            else if (device_watched && use_modem_lines)
                bits |= ModemLineChanges(modem_lines);
            bits &= mask_;
            if (reader_) {
                if (bits & kCharReceived) {
                    const std::size_t read = ReadForReader();
                    if (quiet_ended) {
                        LearnFromQuiet(*quiet_ended, read);
                        if (read > 0)
                            GatherAnswer(quiet_ended->answer_earliest, read);
                    } else if (read > 0) {
                        GatherForReader();
                    }
                }
                quiet_ended.reset();
                bits = static_cast<std::uint16_t>(bits & ~kCharReceived);
                if (!reader_->HasWork()) {
                    hold_until.reset();
                } else {
                    const auto now = std::chrono::steady_clock::now();
                    if (!hold_until)
                        hold_until = now + kLongestHold;
                    if (reader_->BytesWanted() == 0 || now >= *hold_until) {
                        PostWork();
                        hold_until.reset();
                    }
                }
            } else if (bits & kCharReceived) {
                GatherArrivals();
            }
            if (bits != 0)
                HandOver(bits);
            if (stopping_)
                return;
        }
    }

    // One character's time on the line at `rate` baud: a start bit, eight data bits and a stop bit.
    static std::chrono::nanoseconds CharacterTime(std::uint64_t rate)
    {
        return std::chrono::nanoseconds(10'000'000'000LL / static_cast<std::int64_t>(rate));
    }

    std::uint64_t LineRate() const
    {
        termios2 settings{};
        if (::ioctl(device_, TCGETS2, &settings) == 0 && settings.c_ospeed > 0)
            return settings.c_ospeed;
        return 9600;
    }

    int MillisecondsToSend(int bytes) const
    {
        const std::uint64_t ms = static_cast<std::uint64_t>(bytes) * 10u * 1000u / LineRate() + 1;
        return static_cast<int>(std::min<std::uint64_t>(ms, 1000));
    }

    int QueuedBytes() const
    {
        int queued = 0;
        return ::ioctl(device_, FIONREAD, &queued) == 0 ? queued : 0;
    }

    // A port without a receive FIFO reports every byte on its own; handing each one over
    // would cost a wake-up of the main thread per byte. So while bytes keep coming and
    // fewer than the reader's threshold are queued, the thread sleeps for the time the
    // missing bytes take on the line (a few character times when no threshold is set),
    // and reports once the threshold is reached, once a stretch brings nothing new, or
    // after kLongestGather in all. A frame thus goes over whole and at once, with no delay
    // once its last byte is in; what is held back is only a part the reader cannot use
    // yet. Waking up more often to hand such parts over would cost a hand-over (two
    // thread switches) each and gain nothing.
    void GatherArrivals()
    {
        const auto character = CharacterTime(LineRate());
        const auto until = Clock::now() + kLongestGather;
        int queued = QueuedBytes();
        while (!stopping_) {
            const int wanted = read_threshold_->load();
            if (wanted > 0 && queued >= wanted)
                return;
            const int missing = wanted > queued ? wanted - queued : kGatherCharacters;
            const auto stretch = std::max<std::chrono::nanoseconds>(character * missing, kShortestStretch);
            const auto wake = std::min(Clock::now() + stretch, until);
            if (wake <= Clock::now())
                return;
            std::this_thread::sleep_until(wake);
            const int now_queued = QueuedBytes();
            if (now_queued <= queued)
                return;
            queued = now_queued;
        }
    }

    // Gives the reader what the line has brought; returns how many bytes that was. A
    // device that has gone reads as nothing, and epoll reports its hang-up.
    std::size_t ReadForReader()
    {
        char buffer[4096];
        std::size_t taken = 0;
        for (;;) {
            const ssize_t n = ::read(device_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return taken;
            reader_->Take(std::string_view(buffer, static_cast<std::size_t>(n)));
            taken += static_cast<std::size_t>(n);
            if (static_cast<std::size_t>(n) < sizeof buffer)
                return taken;
        }
    }

    // The reader's counterpart of GatherArrivals: while it wants more bytes, the thread
    // sleeps for the time they take on the line and then reads what came, rather than
    // waking for each byte of a port that hands them over one by one. A stretch that
    // brings fewer bytes than it lasted ends the gathering: the line hands its bytes over
    // in packets, or behind time, so the rest is overdue, and the epoll wait catches it
    // the moment it lands where a further stretch would sleep past it. So does
    // kLongestGather, so that a reader that is wrong about what is to come costs little.
    void GatherForReader()
    {
        const auto character = CharacterTime(LineRate());
        const auto until = Clock::now() + kLongestGather;
        while (!stopping_) {
            const std::size_t wanted = reader_->BytesWanted();
            if (wanted == 0)
                return;
            const auto stretch = std::max<std::chrono::nanoseconds>(
                character * static_cast<std::int64_t>(std::min<std::size_t>(wanted, 1000)), kShortestStretch);
            const auto now = Clock::now();
            const auto wake = std::min(now + stretch, until);
            if (wake <= now)
                return;
            std::this_thread::sleep_until(wake);
            const auto due = static_cast<std::size_t>((wake - now) / character);
            if (ReadForReader() < std::max<std::size_t>(due, 1))
                return;
        }
    }

    // GatherForReader for the answer to a write, after a quiet: its bytes cannot have
    // started before `answer_earliest`, and follow at the line's rate, so each stretch
    // ends when the line lets the wanted bytes be in, however late the thread looked at
    // the bytes before them. That lets the quiet end a little late without delaying the
    // answer's end. What the line adds to that (the far end's own delays, the last packet
    // of a line that hands bytes over in packets) is learnt from stretches that come up
    // short, which the epoll wait then finishes.
    void GatherAnswer(Clock::time_point answer_earliest, std::size_t received)
    {
        const auto character = CharacterTime(LineRate());
        const auto until = Clock::now() + kLongestGather;
        while (!stopping_) {
            const std::size_t wanted = reader_->BytesWanted();
            if (wanted == 0)
                return;
            const auto now = Clock::now();
            const auto by_line =
                answer_earliest + character * static_cast<std::int64_t>(received + wanted) + answer_end_lag_;
            const auto by_now = now + character * static_cast<std::int64_t>(std::min<std::size_t>(wanted, 1000));
            const auto wake = std::min({by_line, by_now, until});
            if (wake <= now)
                return;
            std::this_thread::sleep_until(wake);
            const std::size_t read = ReadForReader();
            received += read;
            const bool kept_to_the_line = wake == by_line;
            const std::size_t due = kept_to_the_line ? wanted : static_cast<std::size_t>((wake - now) / character);
            if (read < std::max<std::size_t>(due, 1)) {
                if (kept_to_the_line)
                    answer_end_lag_ = std::min(answer_end_lag_ + character / 2, kLongestLag);
                return;
            }
            if (kept_to_the_line)
                answer_end_lag_ = std::max(answer_end_lag_ - character / 32, std::chrono::nanoseconds(0));
        }
    }

    // Event thread, as the quiet timer fires: listens to the device again, unless a later
    // write has made the quiet longer. Returns the quiet that has ended.
    std::optional<Quiet> EndQuiet()
    {
        const std::lock_guard lock(quiet_mutex_);
        if (!device_quiet_ || Clock::now() < quiet_until_)
            return std::nullopt;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = device_;
        ::epoll_ctl(epoll_, EPOLL_CTL_MOD, device_, &event);
        device_quiet_ = false;
        return quiet_;
    }

    // Event thread: how the answer's first bytes kept to the quiet, `read` being all that
    // was there as it ended. Bytes that come late make the next quiets longer by their
    // time, bytes that are all there a little shorter. Two kinds of line make quiets
    // pointless for a while:
    // - one on which nothing of the answer has come even after the longest allowance (a
    //   far end that takes its time, or a line that hands bytes over in packets longer
    //   than the quiet): the thread would only wake for nothing;
    // - one that brought more than it can carry in the time since the written bytes were
    //   out (a far end on a pseudo-terminal, which answers at once whatever the rate):
    //   each quiet would only hold up an answer that is long in. The longer such a line
    //   keeps it up, the longer quiets stay out, and those still asked for count only
    //   what the device has not yet sent as being on the line.
    void LearnFromQuiet(const Quiet& quiet, std::size_t read)
    {
        const auto character = CharacterTime(LineRate());
        const auto since_out = std::max(Clock::now() - quiet.answer_earliest, Clock::duration(0));
        const auto line_could_bring = static_cast<std::size_t>(since_out / character);
        const std::lock_guard lock(quiet_mutex_);
        if (read > line_could_bring + line_could_bring / 8 + kFasterThanTheLineMargin) {
            writes_keep_to_the_rate_ = false;
            quiets_skipped_ = quiets_skipped_after_fast_answer_;
            quiets_skipped_after_fast_answer_ = std::min(quiets_skipped_after_fast_answer_ * 2, kMostQuietsSkipped);
            return;
        }
        quiets_skipped_after_fast_answer_ = kQuietsSkippedAfterSilence;
        if (read == 0 && quiet_lag_ >= kLongestLag) {
            quiets_skipped_ = kQuietsSkippedAfterSilence;
            quiet_lag_ = std::chrono::nanoseconds(0);
        } else if (read < quiet.bytes) {
            quiet_lag_ = std::min(quiet_lag_ + character * static_cast<std::int64_t>(quiet.bytes - read), kLongestLag);
        } else {
            quiet_lag_ = std::max(quiet_lag_ - character / 8, std::chrono::nanoseconds(0));
        }
    }

    std::uint16_t CounterChanges(serial_icounter_struct& last) const
    {
        serial_icounter_struct now{};
        if (!ReadCounters(device_, now))
            return 0;
        std::uint16_t bits = 0;
        if (now.cts != last.cts) bits |= kCtsChanged;
        if (now.dsr != last.dsr) bits |= kDsrChanged;
        if (now.dcd != last.dcd) bits |= kCarrierChanged;
        if (now.rng != last.rng) bits |= kRing;
        if (now.brk != last.brk) bits |= kBreak;
        if (now.frame != last.frame || now.overrun != last.overrun || now.parity != last.parity ||
            now.buf_overrun != last.buf_overrun)
            bits |= kLineError;
        last = now;
        return bits;
    }

    std::uint16_t ModemLineChanges(int& last) const
    {
        int now = 0;
        if (!ReadModemLines(device_, now))
            return 0;
        const int changed = now ^ last;
        last = now;
        std::uint16_t bits = 0;
        if (changed & TIOCM_CTS) bits |= kCtsChanged;
        if (changed & TIOCM_DSR) bits |= kDsrChanged;
        if (changed & TIOCM_CD) bits |= kCarrierChanged;
        if (changed & TIOCM_RI) bits |= kRing;
        return bits;
    }

    std::shared_ptr<const std::atomic<int>> read_threshold_;
    std::uint16_t mask_ = 0;
    int device_ = -1;
    int epoll_ = -1;
    int stop_signal_ = -1;
    int write_signal_ = -1;
    int quiet_timer_ = -1;
    Clock::time_point line_free_at_{};  // main thread: when the bytes written so far are out at the rate
    std::mutex quiet_mutex_;  // what follows: the main thread starts a quiet, the thread ends it
    bool device_quiet_ = false;  // the device is left out of the wait
    Clock::time_point quiet_until_{};
    Quiet quiet_{};
    std::chrono::nanoseconds quiet_lag_{0};  // added to each quiet: how late answers start
    int quiets_skipped_ = 0;
    bool writes_keep_to_the_rate_ = true;  // until an answer comes faster than the line
    int quiets_skipped_after_fast_answer_ = kQuietsSkippedAfterSilence;  // doubles while it goes on
    std::chrono::nanoseconds answer_end_lag_{0};  // event thread: how late answers end
};

std::string NamedDevicePath(const std::string& device_name)
{
    return device_name;
}

void TCustComPort::CreateHandle()
{
    const std::string path = device_name_.empty() ? PortDevicePath(port_) : NamedDevicePath(device_name_);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        throw EComHandle(Message("Unable to open com port: ", error, true), ExplainOpenFailure(path, error));
    }
    termios2 settings{};
    int error = 0;
    if (::ioctl(fd, TCGETS2, &settings) != 0)
        error = errno;  // not a terminal
    else if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        error = errno;  // another holder: in use
    else if (LockFileHolder(path))
        error = EBUSY;  // claimed by a program that announces itself with a lock file only
    if (error != 0) {
        // Let go first: a search for who holds the device would otherwise find us.
        ::close(fd);
        throw EComHandle(Message("Unable to open com port: ", error, true), ExplainOpenFailure(path, error));
    }
    // Keeps out other programs that do not take the lock (root is not kept out).
    ::ioctl(fd, TIOCEXCL);
    handle_ = fd;
}

void TCustComPort::CloseHandle()
{
    if (handle_ < 0)
        return;
    const int fd = Fd(handle_);
    handle_ = -1;
    ::ioctl(fd, TIOCNXCL);
    ::flock(fd, LOCK_UN);  // also held through the event thread's duplicate
    ::close(fd);
}

void TCustComPort::ApplySettings()
{
    const int fd = Fd(handle_);
    termios2 settings{};
    if (::ioctl(fd, TCGETS2, &settings) != 0)
        throw EComState(Message("Unable to set com state: ", errno));

    // Binary: no translation, no echo, no signals; a read returns at once with what is queued.
    settings.c_iflag = IGNBRK;
    settings.c_oflag = 0;
    settings.c_lflag = 0;
    settings.c_cflag = CREAD | CLOCAL | HUPCL | CharacterSize(data_bits_);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;

    switch (flow_control_) {
    case TFlowControl::fcNone: break;
    case TFlowControl::fcRtsCts: settings.c_cflag |= CRTSCTS; break;
    case TFlowControl::fcXonXoff:
        settings.c_iflag |= IXON | IXOFF;
        settings.c_cc[VSTART] = 0x11;
        settings.c_cc[VSTOP] = 0x13;
        break;
    }
    switch (parity_) {
    case TParity::prNone: break;
    case TParity::prOdd: settings.c_cflag |= PARENB | PARODD; break;
    case TParity::prEven: settings.c_cflag |= PARENB; break;
    case TParity::prMark: settings.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case TParity::prSpace: settings.c_cflag |= PARENB | CMSPAR; break;
    }
    // One and a half stop bits exist only with five data bits, where the UART makes
    // two stop bits one and a half.
    if (stop_bits_ != TStopBits::sbOneStopBit)
        settings.c_cflag |= CSTOPB;

    const speed_t speed = StandardSpeed(baud_rate_);
    settings.c_cflag |= speed;
    settings.c_ispeed = settings.c_ospeed = static_cast<speed_t>(BaudRateValue(baud_rate_));
    if (::ioctl(fd, TCSETS2, &settings) != 0)
        throw EComState(Message("Unable to set com state: ", errno));

    DriveDTR(dtr_);
    DriveRTS(rts_);
}

bool TCustComPort::DriveDTR(bool raise)
{
    return handle_ >= 0 && SetModemLine(Fd(handle_), TIOCM_DTR, raise);
}

bool TCustComPort::DriveRTS(bool raise)
{
    return handle_ >= 0 && SetModemLine(Fd(handle_), TIOCM_RTS, raise);
}

int TCustComPort::WriteString(const std::string& bytes)
{
    using Clock = std::chrono::steady_clock;
    const int fd = Fd(handle_);
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(1500) + std::chrono::milliseconds(1000) * static_cast<long>(bytes.size());
    std::size_t written = 0;
    bool told_writable = false;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            told_writable = false;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            throw Exception(Message("Unable to write to port: ", errno));
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd wait{fd, POLLOUT, 0};
        if (told_writable) {
            // A stopped terminal (XOFF, TCOOFF) reports room but takes nothing: wait in
            // steps rather than asking again and again.
            ::poll(nullptr, 0, static_cast<int>(std::min<long>(left, 20)));
            told_writable = false;
        } else if (::poll(&wait, 1, static_cast<int>(std::min<long>(left, 1000))) > 0) {
            if (wait.revents & (POLLERR | POLLNVAL))
                throw Exception(Message("Unable to write to port: ", EIO));
            told_writable = true;
        }
    }
    // Watching the output drain costs the event thread a wake-up and a hand-over per
    // write; only worth it when somebody listens.
    if (written > 0 && thread_ && OnTxEmpty)
        thread_->NotifyWritten();
    if (written > 0 && thread_)
        thread_->QuietAfterWrite(written, static_cast<std::uint32_t>(BaudRateValue(baud_rate_)));
    return static_cast<int>(written);
}

int TCustComPort::ReadString(std::string& bytes, int count)
{
    bytes.resize(static_cast<std::size_t>(std::max(count, 0)));
    if (count <= 0)
        return 0;
    ssize_t n;
    do {
        n = ::read(Fd(handle_), bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0 && errno != EAGAIN) {
        const int error = errno;
        bytes.clear();
        throw Exception(Message("Unable to read from port: ", error));
    }
    if (n == 0) {
        // Nothing queued, or a device that has hung up, which reads as nothing too.
        pollfd state{Fd(handle_), POLLIN, 0};
        if (::poll(&state, 1, 0) > 0 && (state.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            bytes.clear();
            throw Exception(Message("Unable to read from port: ", EIO));
        }
    }
    bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return static_cast<int>(bytes.size());
}

void TCustComPort::PurgeInput()
{
    if (handle_ >= 0)
        ::ioctl(Fd(handle_), TCFLSH, TCIFLUSH);
}

void TCustComPort::PurgeOutput()
{
    if (handle_ >= 0)
        ::ioctl(Fd(handle_), TCFLSH, TCOFLUSH);
}

int TCustComPort::InQueCount()
{
    int queued = 0;
    if (handle_ < 0 || ::ioctl(Fd(handle_), FIONREAD, &queued) != 0)
        return 0;
    return queued;
}

void TCustComPort::StartEventThread()
{
    thread_ = TComThread::Start(*this, Fd(handle_), EventMaskOf(events_));
}

void TCustComPort::StopEventThread()
{
    if (auto thread = std::move(thread_))
        thread->Stop();
}

} // namespace vistafold
