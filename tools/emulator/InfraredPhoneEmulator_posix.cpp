/*
 * Runs an emulated phone on a connection accepted through IrdaNeighbour, with one worker thread
 * owning that connection. Run loops: under mutex_ it calls Step, which accepts connections, reads
 * bytes, releases those whose paced arrival has come, cuts PhoNet frames out and hands them to
 * EmulatedPhone, queues replies once their delay has passed and writes as much output as the line
 * rate allows. It then unlocks and waits in ppoll until a socket is ready, the eventfd is written
 * or NextDeadline passes. The public methods take the same mutex to read state or change options,
 * then wake the thread.
 */
#include "tools/emulator/InfraredPhoneEmulator.h"

#include "tools/emulator/EmulatedGallery.h"
#include "tools/emulator/EmulatedPhone.h"
#include "tools/emulator/EmulatorSetup.h"
#include "tools/emulator/FaultInjector.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace vistafold::emulator {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Bytes that open a frame from the computer, searched for by TakeFrames; replies open with 0x14,
// 0x10, 0x00 instead.
constexpr char kToPhoneHeader[] = {'\x14', '\x00', '\x10'};
constexpr std::size_t kHeaderSize = 6;
// A PhoNet header counts the payload in 16 bits.
constexpr std::size_t kLongestPhoNetMessage = 0xFFFF;
// Bytes reach the computer in bursts of this many at most, as the infrared port hands
// them over frame by frame of its own link.
constexpr std::size_t kBurstBytes = 64;

// Ten bit times per byte, in nanoseconds: 9600 baud gives 1,041,666 ns, about 1 ms a byte; baud 0
// means no pacing.
std::chrono::nanoseconds ByteTime(std::uint32_t baud)
{
    return baud == 0 ? std::chrono::nanoseconds(0) : std::chrono::nanoseconds(10'000'000'000LL / baud);
}

std::string PhoNetFrame(const PhoneMessage& message)
{
    // An endless message claims more bytes than follow: the reader waits for bytes that
    // never come, or takes the next frames for the rest of this one.
    const std::size_t claimed = message.endless ? std::min<std::size_t>(message.payload.size() + 200, 0xFFFF)
                                                : message.payload.size();
    std::string frame = {'\x14', '\x10', '\x00', static_cast<char>(message.type), static_cast<char>(claimed >> 8),
                         static_cast<char>(claimed & 0xFF)};
    return frame + message.payload;
}

} // namespace

class InfraredPhoneEmulator::Impl {
public:
    // Member order matters: faults_ is built from options_.seed and phone_ from *gallery_, which
    // works only because those are declared before them. The thread starts last, once the eventfd
    // exists.
    Impl(EmulatorOptions options, IrdaAnnouncement announcement)
        : options_(std::move(options)), faults_(options_.seed), gallery_(MakeGallery(options_)), phone_(*gallery_, kLongestPhoNetMessage),
          neighbour_(std::move(announcement))
    {
        wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wake_ < 0)
            throw std::runtime_error("emulator: eventfd failed");
        thread_ = std::thread([this] { Run(); });
    }

    ~Impl()
    {
        // stopping_ is atomic because the loop reads it while another thread sets it; the wake
        // makes ppoll return so the loop sees it. DropClient runs only after join, when no other
        // thread uses the connection.
        stopping_ = true;
        Wake();
        thread_.join();
        DropClient();
        ::close(wake_);
    }

    void Wake() const
    {
        const std::uint64_t one = 1;
        // A failed write is ignored: a nonblocking eventfd refuses only when its counter is full,
        // and then it already reads as ready.
        [[maybe_unused]] const auto ignored = ::write(wake_, &one, sizeof one);
    }

    void Run();
    void Step(SteadyClock::time_point now);
    void AcceptClient();
    void ReadClient(SteadyClock::time_point now);
    void TakeFrames(SteadyClock::time_point now);
    void QueueReply(const PhoneMessage& message);
    void WriteDueOutput(SteadyClock::time_point now);
    void DropClient();
    std::optional<SteadyClock::time_point> NextDeadline() const;

    mutable std::mutex mutex_;
    EmulatorOptions options_;
    FaultInjector faults_;
    std::unique_ptr<EmulatedGallery> gallery_;
    EmulatedPhone phone_;
    IrdaNeighbour neighbour_;
    int wake_ = -1;
    int client_ = -1;
    int connections_ = 0;

    std::string from_computer_;
    // With a line rate: bytes from the computer on their way, each chunk with the moment
    // its last byte has crossed the line.
    std::deque<std::pair<SteadyClock::time_point, std::string>> line_in_;
    SteadyClock::time_point line_in_free_{};
    struct DelayedReply {
        SteadyClock::time_point due;
        PhoneMessage message;
    };
    std::deque<DelayedReply> replies_;
    std::string line_out_;
    SteadyClock::time_point line_out_next_{};
    bool output_blocked_ = false;

    std::deque<ReceivedMessage> received_;
    EmulatorStats stats_;
    std::uint64_t requests_ = 0;
    std::uint64_t stop_count_from_ = 0;

    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

void InfraredPhoneEmulator::Impl::Run()
{
    // The lock covers all work and is let go only around ppoll, so an accessor waits at most one
    // Step.
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // An exception from one Step is printed and the loop carries on.
        try {
            Step(SteadyClock::now());
        } catch (const std::exception& error) {
            std::fprintf(stderr, "emulator: %s\n", error.what());
        }
        const auto deadline = NextDeadline();
        // With no client, client_ is -1 and poll skips that entry; POLLOUT is asked for only while
        // a send came back short or would block.
        pollfd fds[3] = {{wake_, POLLIN, 0},
                         {neighbour_.ListeningSocket(), POLLIN, 0},
                         {client_, static_cast<short>(POLLIN | (output_blocked_ ? POLLOUT : 0)), 0}};
        lock.unlock();
        timespec timeout{};
        timespec* timeout_ptr = nullptr;
        // No deadline means no timeout: the loop sleeps until a descriptor is ready or Wake is
        // called.
        if (deadline) {
            const auto left = std::max<SteadyClock::duration>(*deadline - SteadyClock::now(), {});
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            timeout = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
            timeout_ptr = &timeout;
        }
        ::ppoll(fds, 3, timeout_ptr, nullptr);
        // Reading the eventfd resets its counter, so the next ppoll can block again.
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto ignored = ::read(wake_, &count, sizeof count);
        }
        lock.lock();
        // The socket takes data again; WriteDueOutput resumes on the next Step.
        if (fds[2].revents & POLLOUT)
            output_blocked_ = false;
    }
}

void InfraredPhoneEmulator::Impl::Step(SteadyClock::time_point now)
{
    AcceptClient();
    ReadClient(now);
    // Paced chunks are handed over only once their last byte would have crossed the line.
    while (!line_in_.empty() && line_in_.front().first <= now) {
        from_computer_ += line_in_.front().second;
        line_in_.pop_front();
    }
    TakeFrames(now);
    while (!replies_.empty() && replies_.front().due <= now) {
        QueueReply(replies_.front().message);
        replies_.pop_front();
    }
    WriteDueOutput(now);
}

void InfraredPhoneEmulator::Impl::AcceptClient()
{
    // Accepts every waiting connection; each drops the one before, so only the newest stays open,
    // while connections_ counts them all.
    for (int fd; (fd = neighbour_.Accept()) >= 0;) {
        // A new connection is a new conversation: nothing of the old one reaches it.
        DropClient();
        client_ = fd;
        ++connections_;
    }
}

void InfraredPhoneEmulator::Impl::DropClient()
{
    // Clears every buffer of the conversation but keeps stats_, received_ and connections_.
    if (client_ >= 0)
        ::close(client_);
    client_ = -1;
    from_computer_.clear();
    line_in_.clear();
    replies_.clear();
    line_out_.clear();
    output_blocked_ = false;
}

void InfraredPhoneEmulator::Impl::ReadClient(SteadyClock::time_point now)
{
    if (client_ < 0)
        return;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(client_, buffer, sizeof buffer, MSG_DONTWAIT);
        // A return of 0 is an orderly close; any error other than would-block or an interrupt also
        // ends the connection.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            DropClient();  // the computer went away
            return;
        }
        // Nothing more to read for now, or interrupted: the rest waits for the next Step.
        if (n < 0)
            return;
        std::string bytes(buffer, static_cast<std::size_t>(n));
        const auto byte_time = ByteTime(options_.baud);
        if (byte_time.count() == 0) {
            from_computer_ += bytes;
        } else {
            // Chunks queue behind each other on the line: at 9600 baud, 100 bytes reaching an idle
            // line become due about 104 ms later, and bytes arriving meanwhile come after them.
            line_in_free_ = std::max(line_in_free_, now) + byte_time * static_cast<std::int64_t>(bytes.size());
            line_in_.emplace_back(line_in_free_, std::move(bytes));
        }
    }
}

void InfraredPhoneEmulator::Impl::TakeFrames(SteadyClock::time_point now)
{
    const std::string_view header(kToPhoneHeader, sizeof kToPhoneHeader);
    for (;;) {
        const std::size_t at = from_computer_.find(header);
        if (at == std::string::npos) {
            // Without a header, all but the last two bytes are dropped, since a header split
            // across reads can leave its first two bytes at the end.
            from_computer_.erase(0, from_computer_.size() > 2 ? from_computer_.size() - 2 : 0);
            return;
        }
        from_computer_.erase(0, at);
        if (from_computer_.size() < kHeaderSize)
            return;
        // Payload length from bytes 4 and 5, high byte first; the frame waits until all of it has
        // arrived.
        const std::size_t length =
            static_cast<std::uint8_t>(from_computer_[4]) << 8 | static_cast<std::uint8_t>(from_computer_[5]);
        if (from_computer_.size() < kHeaderSize + length)
            return;
        const auto type = static_cast<std::uint8_t>(from_computer_[3]);
        std::string payload = from_computer_.substr(kHeaderSize, length);
        from_computer_.erase(0, kHeaderSize + length);
        ++stats_.frames_in;

        // Once stop_after_requests requests have been taken since the options last changed,
        // further frames are counted in but neither recorded nor answered.
        if (options_.stop_after_requests >= 0 &&
            requests_ >= stop_count_from_ + static_cast<std::uint64_t>(options_.stop_after_requests))
            continue;
        ++requests_;
        ++stats_.requests_by_kind[RequestKind(type, payload)];
        received_.push_back(ReceivedMessage{type, payload});
        // Keeps only the latest 100,000 requests.
        if (received_.size() > 100'000)
            received_.pop_front();
        // A request that the ignore_request hook matches is recorded but not answered.
        if (options_.ignore_request && options_.ignore_request(type, payload))
            continue;
        // Each reply is held until reply_delay_ms after the request was taken.
        for (auto& reply : phone_.Handle(type, payload, options_))
            replies_.push_back(DelayedReply{now + std::chrono::milliseconds(options_.reply_delay_ms), std::move(reply)});
    }
}

void InfraredPhoneEmulator::Impl::QueueReply(const PhoneMessage& message)
{
    FaultRates rates;
    rates.drop_frame = options_.drop_frame_rate;
    rates.junk = options_.junk_rate;
    // The fault injector may drop the frame or give noise to send ahead of it; dropped frames, and
    // frames with no connection to go to, are not counted out.
    FaultInjector::Outcome outcome = faults_.ApplyToOutgoingFrame(PhoNetFrame(message), rates);
    if (outcome.dropped || client_ < 0)
        return;
    // Noise that a reader can skip: never the byte a frame starts with.
    std::replace(outcome.junk.begin(), outcome.junk.end(), '\x14', '\x55');
    ++stats_.frames_out;
    // When the line is idle, pacing restarts from now, so idle time cannot let a backlog out at
    // once.
    if (line_out_.empty())
        line_out_next_ = std::max(line_out_next_, SteadyClock::now());
    line_out_ += outcome.junk + outcome.bytes;
}

void InfraredPhoneEmulator::Impl::WriteDueOutput(SteadyClock::time_point now)
{
    if (line_out_.empty() || output_blocked_ || client_ < 0)
        return;
    std::size_t due = line_out_.size();
    const auto byte_time = ByteTime(options_.baud);
    if (byte_time.count() > 0) {
        // Bytes due are those whose time has passed since line_out_next_: at 9600 baud, 5 ms after
        // it 4 bytes may go.
        due = now < line_out_next_ ? 0 : static_cast<std::size_t>((now - line_out_next_) / byte_time);
        due = std::min(due, line_out_.size());
    }
    if (due == 0)
        return;
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; the error path then drops the
    // connection.
    const ssize_t written = ::send(client_, line_out_.data(), due, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (written < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            output_blocked_ = true;
        else
            DropClient();
        return;
    }
    line_out_.erase(0, static_cast<std::size_t>(written));
    if (byte_time.count() > 0)
        line_out_next_ += byte_time * static_cast<std::int64_t>(written);
    // A short send means the socket is full, so output waits for POLLOUT.
    if (static_cast<std::size_t>(written) < due)
        output_blocked_ = true;
}

std::optional<SteadyClock::time_point> InfraredPhoneEmulator::Impl::NextDeadline() const
{
    std::optional<SteadyClock::time_point> deadline;
    const auto consider = [&deadline](SteadyClock::time_point t) { deadline = deadline ? std::min(*deadline, t) : t; };
    if (!replies_.empty())
        consider(replies_.front().due);
    if (!line_in_.empty())
        consider(line_in_.front().first);
    const auto byte_time = ByteTime(options_.baud);
    // Output wakes the loop when a burst of up to kBurstBytes is due, not for every byte; blocked
    // output waits for POLLOUT instead.
    if (!line_out_.empty() && !output_blocked_ && byte_time.count() > 0)
        consider(line_out_next_ +
                 byte_time * static_cast<std::int64_t>(std::min(kBurstBytes, line_out_.size())));
    return deadline;
}

InfraredPhoneEmulator::InfraredPhoneEmulator(EmulatorOptions options, IrdaAnnouncement announcement)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(announcement)))
{
}

InfraredPhoneEmulator::~InfraredPhoneEmulator() = default;

const std::string& InfraredPhoneEmulator::DeviceDirectory() const
{
    return impl_->neighbour_.DeviceDirectory();
}

std::vector<ReceivedMessage> InfraredPhoneEmulator::ReceivedMessages() const
{
    std::lock_guard lock(impl_->mutex_);
    // A copy taken under the lock, oldest first.
    return {impl_->received_.begin(), impl_->received_.end()};
}

EmulatorStats InfraredPhoneEmulator::Stats() const
{
    std::lock_guard lock(impl_->mutex_);
    return impl_->stats_;
}

int InfraredPhoneEmulator::Connections() const
{
    std::lock_guard lock(impl_->mutex_);
    return impl_->connections_;
}

bool InfraredPhoneEmulator::Connected() const
{
    std::lock_guard lock(impl_->mutex_);
    return impl_->client_ >= 0;
}

void InfraredPhoneEmulator::Configure(const std::function<void(EmulatorOptions&)>& change)
{
    {
        std::lock_guard lock(impl_->mutex_);
        // When ChangeOptions reports true, the stop_after_requests count starts again from the
        // requests taken so far.
        if (ChangeOptions(impl_->options_, change, *impl_->gallery_, impl_->faults_))
            impl_->stop_count_from_ = impl_->requests_;
    }
    // Wakes the thread so that new options, such as a line rate or delay, count in the next
    // deadline.
    impl_->Wake();
}

std::optional<std::string> InfraredPhoneEmulator::FileContents(const std::u16string& path) const
{
    std::lock_guard lock(impl_->mutex_);
    return impl_->gallery_->FileContents(path);
}

std::optional<std::uint32_t> InfraredPhoneEmulator::CodeOf(const std::u16string& path) const
{
    std::lock_guard lock(impl_->mutex_);
    return impl_->gallery_->CodeOf(path);
}

} // namespace vistafold::emulator
