/*
 * Runs an emulated phone on its own worker thread. Client bytes read from PhoneLine are optionally
 * delayed by simulated wire time, fed to CableLink, and each completed message goes to
 * EmulatedPhone. Its replies are queued with delays, and the link's output is written back in
 * packets paced by the same wire time. One mutex guards the state: the worker holds it except
 * while blocked in PhoneLine::Wait, and the statistics, message and gallery accessors take it too.
 * Configure changes options under the lock, then wakes the line so the worker recomputes its
 * deadlines.
 */
#include "tools/emulator/PhoneEmulator.h"

#include "tools/emulator/CableLink.h"
#include "tools/emulator/EmulatedGallery.h"
#include "tools/emulator/EmulatedPhone.h"
#include "tools/emulator/EmulatorSetup.h"
#include "tools/emulator/FaultInjector.h"
#include "tools/emulator/PhoneLine.h"

#include "platform/DateTime.h"

#include <atomic>
#include <cstdio>
#include <deque>
#include <exception>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vistafold::emulator {

namespace {

// Ten bit times per byte, in nanoseconds: at 9600 baud, 10'000'000'000 / 9600 gives 1'041'666 ns,
// about 1.04 ms. A baud of 0 gives zero, which callers read as no wire time.
std::chrono::nanoseconds ByteTime(std::uint32_t baud)
{
    return baud == 0 ? std::chrono::nanoseconds(0) : std::chrono::nanoseconds(10'000'000'000LL / baud);
}

} // namespace

class PhoneEmulator::Impl {
public:
    // Members are built in declaration order, not initializer order: faults_ exists before link_
    // takes it, and gallery_ before phone_ dereferences it, so reordering the declarations would
    // break this.
    explicit Impl(EmulatorOptions options)
        : options_(std::move(options)),
          faults_(options_.seed),
          link_(options_.dlr3, faults_),
          gallery_(MakeGallery(options_)),
          phone_(*gallery_, kLongestCableMessage)
    {
        // The log opens and the logger is set before the thread starts, so a failure to open the
        // log throws while there is no thread to join.
        OpenFrameLog();
        link_.SetLogger([this](CableLink::LogKind kind, std::string_view frame) { LogFrame(kind, frame); });
        ApplyOptions();
        thread_ = std::thread([this] { Run(); });
    }

    ~Impl()
    {
        // The flag alone would not end a Wait with no deadline; Wake makes Run return to its loop
        // check.
        stopping_ = true;
        line_.Wake();
        thread_.join();
    }

    void Run();
    void Step(SteadyClock::time_point now);
    void WriteDueOutput(SteadyClock::time_point now);
    std::optional<SteadyClock::time_point> NextDeadline() const;
    void ApplyOptions();
    void OpenFrameLog();
    struct DelayedReply;
    void QueueReply(DelayedReply reply);
    void LogFrame(CableLink::LogKind kind, std::string_view frame);

    // Guards every member below; mutable so the const accessors can lock it.
    mutable std::mutex mutex_;
    EmulatorOptions options_;
    PhoneLine line_;
    FaultInjector faults_;
    CableLink link_;
    std::unique_ptr<EmulatedGallery> gallery_;
    EmulatedPhone phone_;

    // The latest messages only, so that a long run of the program does not grow without end.
    static constexpr std::size_t kMessagesKept = 100'000;
    std::deque<ReceivedMessage> received_;
    std::map<std::string, std::uint64_t> requests_by_kind_;
    // Base for stop_after_requests: with 40 messages completed at a Configure and a limit of 5,
    // the link stops at 45.
    std::uint64_t stop_count_from_ = 0;
    std::ofstream frame_log_;
    std::string frame_log_path_;

    struct DelayedReply {
        SteadyClock::time_point due;
        PhoneMessage message;
    };
    std::deque<DelayedReply> replies_;
    // With line time: bytes from the client on their way, each chunk with the moment its
    // last byte has crossed the line.
    std::deque<std::pair<SteadyClock::time_point, std::string>> line_in_;
    // When the inbound line is next free; a chunk read before then starts crossing only after the
    // previous one ends.
    SteadyClock::time_point line_in_free_{};
    std::string line_out_;
    // When the first byte still in line_out_ started crossing the line; bytes fully crossed since
    // then are due.
    SteadyClock::time_point line_out_next_{};
    // Set when the terminal took less than offered; writing waits until Wait reports Output.
    bool output_blocked_ = false;

    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

void PhoneEmulator::Impl::ApplyOptions()
{
    CableSettings settings;
    settings.baud = options_.baud;
    settings.resend_after = std::chrono::milliseconds(options_.resend_after_ms);
    settings.max_resends = options_.max_resends;
    settings.frames_in_flight = options_.frames_in_flight;
    settings.faults = {options_.drop_frame_rate,         options_.corrupt_byte_rate,
                       options_.junk_rate,               options_.lose_ack_rate,
                       options_.drop_request_frame_rate, options_.corrupt_request_frame_rate};
    link_.SetSettings(settings);
    if (options_.stop_after_requests >= 0)
        link_.SetMessageLimit(stop_count_from_ + static_cast<std::uint64_t>(options_.stop_after_requests));
    else
        link_.SetMessageLimit(std::nullopt);
    // The log is reopened only when its path changed, so each Configure does not close and reopen
    // it.
    if (options_.frame_log != frame_log_path_)
        OpenFrameLog();
}

void PhoneEmulator::Impl::OpenFrameLog()
{
    frame_log_.close();
    frame_log_path_ = options_.frame_log;
    if (frame_log_path_.empty())
        return;
    frame_log_.open(frame_log_path_, std::ios::app);
    if (!frame_log_)
        throw std::runtime_error("emulator: cannot open the frame log " + frame_log_path_);
}

void PhoneEmulator::Impl::LogFrame(CableLink::LogKind kind, std::string_view frame)
{
    if (!frame_log_.is_open())
        return;
    // One marker per LogKind, indexed by its integer value; each byte then follows as, for
    // example, [1E][00].
    static constexpr const char* kMarkers[] = {"-- ", ">> ", "?? ", "xx "};
    std::string line = platform::LongTimeNow() + " " + kMarkers[static_cast<int>(kind)];
    char hex[8];
    for (const char c : frame) {
        std::snprintf(hex, sizeof hex, "[%02X]", static_cast<unsigned char>(c));
        line += hex;
    }
    // Flushed per line, so the log holds every frame up to a crash.
    frame_log_ << line << '\n' << std::flush;
}

void PhoneEmulator::Impl::Run()
{
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        try {
            Step(SteadyClock::now());
        } catch (const std::exception& error) {
            // The phone survives what one exchange did wrong; the computer sees a lost reply.
            std::fprintf(stderr, "emulator: %s\n", error.what());
        }
        const auto deadline = NextDeadline();
        // Output readiness is waited for only while blocked with bytes pending; otherwise a
        // writable terminal would wake the loop at once, again and again.
        const bool want_output = output_blocked_ && !line_out_.empty();
        lock.unlock();
        const auto ready = line_.Wait(want_output, deadline);
        lock.lock();
        if (ready == PhoneLine::Ready::Output)
            output_blocked_ = false;
    }
}

void PhoneEmulator::Impl::Step(SteadyClock::time_point now)
{
    const auto byte_time = ByteTime(options_.baud);
    auto input = line_.Read();
    if (input.client_flushed) {
        // A client (re)opened the port: nothing of the earlier conversation may reach it.
        link_.DropTraffic();
        replies_.clear();
        line_in_.clear();
        line_out_.clear();
        output_blocked_ = false;
    }
    if (std::string& bytes = input.bytes; !bytes.empty()) {
        if (options_.baud == 0) {
            link_.Receive(bytes, now);
        } else {
            // At 9600 baud, 10 bytes read at an idle line arrive about 10.4 ms later; bytes read
            // in that time queue behind them.
            line_in_free_ = std::max(line_in_free_, now) + byte_time * static_cast<std::int64_t>(bytes.size());
            line_in_.emplace_back(line_in_free_, std::move(bytes));
        }
    }
    while (!line_in_.empty() && line_in_.front().first <= now) {
        link_.Receive(line_in_.front().second, now);
        line_in_.pop_front();
    }
    // Ticked after the bytes are received, so resend and acknowledgement timing sees them at
    // `now`.
    link_.Tick(now);

    for (auto& message : link_.TakeMessages()) {
        // Every message is counted and kept, even one ignored or held below; only the latest
        // 100'000 are kept.
        ++requests_by_kind_[RequestKind(message.type, message.payload)];
        received_.push_back(ReceivedMessage{message.type, message.payload});
        if (received_.size() > kMessagesKept)
            received_.pop_front();
        if (options_.ignore_request && options_.ignore_request(message.type, message.payload))
            continue;
        // hold_reply is asked before Handle, and Handle still runs for a negative hold: the
        // phone's state changes, but no reply is queued.
        const int held_ms = options_.hold_reply ? options_.hold_reply(message.type, message.payload) : 0;
        auto replies = phone_.Handle(message.type, message.payload, options_);
        if (held_ms < 0)
            continue;
        const auto due = now + std::chrono::milliseconds(options_.reply_delay_ms + static_cast<std::uint32_t>(held_ms));
        for (auto& reply : replies)
            QueueReply(DelayedReply{due, std::move(reply)});
    }
    // The queue is ordered by due time (QueueReply), so taking from the front sends in order.
    while (!replies_.empty() && replies_.front().due <= now) {
        const PhoneMessage& message = replies_.front().message;
        link_.Send(message.type, message.payload, now, message.endless);
        replies_.pop_front();
    }

    if (link_.TakeGaveUp()) {
        // Nobody acknowledged the phone's frame: what waits for the line, or sits unread in
        // the terminal, would only reach a later client as stale replies.
        line_out_.clear();
        output_blocked_ = false;
        line_.DiscardUnread();
    }
    if (std::string out = link_.TakeOutput(); !out.empty()) {
        // When nothing is pending, pacing restarts at now; an old line_out_next_ would otherwise
        // let a burst through at once.
        if (line_out_.empty())
            line_out_next_ = std::max(line_out_next_, now);
        line_out_ += out;
    }
    WriteDueOutput(now);
}

void PhoneEmulator::Impl::WriteDueOutput(SteadyClock::time_point now)
{
    if (line_out_.empty() || output_blocked_)
        return;
    // Without wire time, everything pending is due now.
    std::size_t due = line_out_.size();
    const auto byte_time = ByteTime(options_.baud);
    if (byte_time.count() > 0) {
        // A byte reaches the client once it has crossed the line in full, and only with
        // the whole packet it travels in; the last packet may be short.
        due = now < line_out_next_ ? 0 : static_cast<std::size_t>((now - line_out_next_) / byte_time);
        const std::size_t chunk = std::max<std::uint32_t>(options_.chunk_bytes, 1);
        if (due < line_out_.size())
            due -= due % chunk;
        // Clamps when more time has passed than there are bytes left.
        due = std::min(due, line_out_.size());
    }
    if (due == 0)
        return;
    const std::size_t written = line_.Write(std::string_view(line_out_).substr(0, due));
    line_out_.erase(0, written);
    if (byte_time.count() > 0)
        line_out_next_ += byte_time * static_cast<std::int64_t>(written);
    if (written < due)
        output_blocked_ = true;
}

// Earliest of the link's timers, the first reply, the first inbound chunk and the next outbound
// packet; nullopt makes Wait block until input or Wake.
std::optional<SteadyClock::time_point> PhoneEmulator::Impl::NextDeadline() const
{
    std::optional<SteadyClock::time_point> deadline = link_.NextDeadline();
    const auto consider = [&deadline](SteadyClock::time_point t) {
        deadline = deadline ? std::min(*deadline, t) : t;
    };
    if (!replies_.empty())
        consider(replies_.front().due);
    if (!line_in_.empty())
        consider(line_in_.front().first);
    const auto byte_time = ByteTime(options_.baud);
    if (!line_out_.empty() && !output_blocked_ && byte_time.count() > 0) {
        // The next packet goes once its last byte has crossed the line.
        const auto chunk = static_cast<std::int64_t>(std::max<std::uint32_t>(options_.chunk_bytes, 1));
        // The packet in progress, or the shorter rest, finishes crossing chunk byte times after
        // line_out_next_.
        consider(line_out_next_ + byte_time * std::min<std::int64_t>(chunk, static_cast<std::int64_t>(line_out_.size())));
    }
    return deadline;
}

// Replies leave in order, as a phone answers one request after the other: one held
// back holds back those behind it.
void PhoneEmulator::Impl::QueueReply(DelayedReply reply)
{
    // A reply held until T+2 s makes the next one, due at T+0.1 s, wait until T+2 s; this keeps
    // the deque sorted for Step.
    if (!replies_.empty())
        reply.due = std::max(reply.due, replies_.back().due);
    replies_.push_back(std::move(reply));
}

PhoneEmulator::PhoneEmulator(EmulatorOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

PhoneEmulator::~PhoneEmulator() = default;

const std::string& PhoneEmulator::DevicePath() const
{
    return impl_->line_.DevicePath();
}

int PhoneEmulator::ServeAsCom(int com_number) const
{
    return impl_->line_.ServeAsCom(com_number);
}

std::vector<ReceivedMessage> PhoneEmulator::ReceivedMessages() const
{
    std::lock_guard lock(impl_->mutex_);
    return {impl_->received_.begin(), impl_->received_.end()};
}

void PhoneEmulator::ClearReceivedMessages()
{
    std::lock_guard lock(impl_->mutex_);
    impl_->received_.clear();
}

EmulatorStats PhoneEmulator::Stats() const
{
    std::lock_guard lock(impl_->mutex_);
    const auto counters = impl_->link_.GetCounters();
    EmulatorStats stats;
    stats.frames_in = counters.frames_in;
    stats.frames_out = counters.frames_out;
    stats.bad_checksums = counters.bad_checksums;
    stats.acks_in = counters.acks_in;
    stats.resends = counters.resends;
    stats.requests_by_kind = impl_->requests_by_kind_;
    return stats;
}

void PhoneEmulator::Configure(const std::function<void(EmulatorOptions&)>& change)
{
    {
        std::lock_guard lock(impl_->mutex_);
        // When ChangeOptions returns true, the request limit counts from the messages completed so
        // far.
        if (ChangeOptions(impl_->options_, change, *impl_->gallery_, impl_->faults_))
            impl_->stop_count_from_ = impl_->link_.MessagesCompleted();
        impl_->ApplyOptions();
    }
    // The wake comes after the lock is released, so the worker can take the lock and recompute its
    // deadline with the new options.
    impl_->line_.Wake();
}

std::optional<std::string> PhoneEmulator::FileContents(const std::u16string& path) const
{
    std::lock_guard lock(impl_->mutex_);
    return impl_->gallery_->FileContents(path);
}

std::optional<std::uint32_t> PhoneEmulator::CodeOf(const std::u16string& path) const
{
    std::lock_guard lock(impl_->mutex_);
    return impl_->gallery_->CodeOf(path);
}

} // namespace vistafold::emulator
