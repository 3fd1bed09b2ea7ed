/*
 * Plays the phone's end of the cable as a state machine driven by Receive, Send and Tick, with the
 * time always supplied by the caller. In command mode it collects text lines and answers each one
 * with OK until AT*NOKIAFBUS switches it to frames. Sound data frames are acknowledged and put
 * back together, per frame type, into messages for TakeMessages. Outgoing frames wait in
 * outgoing_, whose first on_line_ entries have been written and carry acknowledgement deadlines.
 * Tick resends the oldest written frame, or after max_resends drops its whole message. Every byte
 * for the line goes through WriteFrame and the fault injector into output_.
 */
#include "tools/emulator/CableLink.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace vistafold::emulator {

namespace {
// A frame whose rest does not come within this time is taken for a frame with a damaged
// length byte.
constexpr std::chrono::milliseconds kUnfinishedFrameLimit{200};
constexpr std::size_t kLongestCommandLine = 256;

// Reads the byte as unsigned so values of 0x80 and above are not negative.
std::uint8_t Byte(std::string_view s, std::size_t i)
{
    return static_cast<std::uint8_t>(s[i]);
}
} // namespace

CableLink::CableLink(bool start_in_command_mode, FaultInjector& faults)
    : faults_(faults), command_mode_(start_in_command_mode)
{
}

void CableLink::Receive(std::string_view bytes, SteadyClock::time_point now)
{
    if (command_mode_) {
        ReceiveCommandBytes(bytes, now);
        return;
    }
    parser_.Feed(bytes);
    // Restarts the timer after which Tick gives up on a partial frame.
    last_byte_at_ = now;
    for (;;) {
        // Comparing the count before and after each Next logs a frame that the parser has just
        // rejected.
        const auto bad_before = parser_.BadFrames();
        auto frame = parser_.Next();
        if (parser_.BadFrames() != bad_before && logger_)
            logger_(LogKind::BadChecksum, parser_.LastBadFrame());
        if (!frame)
            break;
        HandleFrame(*frame, now);
    }
}

void CableLink::ReceiveCommandBytes(std::string_view bytes, SteadyClock::time_point now)
{
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c != '\r' && c != '\n') {
            if (command_line_.size() < kLongestCommandLine)
                command_line_.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
            continue;
        }
        // Whatever came before "AT" on the line (a preamble, noise) is not part of the command.
        const auto at = command_line_.find("AT");
        std::string command = at == std::string::npos ? std::string() : command_line_.substr(at);
        command_line_.clear();
        while (!command.empty() && command.back() == ' ')
            command.pop_back();
        if (command.empty())
            continue;
        // Every non-empty command gets OK, the one that switches to frames included.
        output_ += "\r\nOK\r\n";
        if (command == "AT*NOKIAFBUS") {
            command_mode_ = false;
            // The bytes after the terminator in this same chunk are already frame data, so they go
            // to the frame path.
            Receive(bytes.substr(i + 1), now);
            return;
        }
    }
}

void CableLink::HandleFrame(const FbusFrame& frame, SteadyClock::time_point now)
{
    ++counters_.frames_in;
    if (logger_)
        logger_(LogKind::Received, frame.raw);
    if (frame.type == kFbusAckType) {
        HandleAck(frame, now);
        return;
    }
    // Only data frames stop here; acknowledgements were handled above, so the phone's own sending
    // still completes.
    if (message_limit_ && messages_completed_ >= *message_limit_)
        return;
    // Checked before acknowledging, so a dropped or damaged frame gets no acknowledgement and the
    // computer has to resend it.
    if (const auto fault = faults_.ApplyToIncomingFrame(settings_.faults); fault != FaultInjector::IncomingFault::None) {
        if (fault == FaultInjector::IncomingFault::Damaged)
            ++counters_.bad_checksums;
        if (logger_)
            logger_(fault == FaultInjector::IncomingFault::Damaged ? LogKind::BadChecksum : LogKind::DroppedByFault,
                    frame.raw);
        return;
    }

    // The acknowledgement carries the frame type and the frame's last block byte, its sequence
    // byte.
    const std::string ack{static_cast<char>(frame.type), frame.block.back()};
    WriteFrame(BuildFbusFrame(kComputerAddress, kPhoneAddress, kFbusAckType, ack));

    const std::size_t n = frame.block.size();
    // The last two block bytes are frames-to-go and the sequence byte (0x40 marks the first
    // frame), and the payload is the rest.
    std::string payload = frame.block.substr(0, n - 2);
    const int frames_to_go = Byte(frame.block, n - 2);
    const bool first_of_message = (Byte(frame.block, n - 1) & 0x40) != 0;
    auto pending = reassembly_.find(frame.type);
    // For a three-frame message the counts are 3, 2, 1. The first frame stores the expected count
    // 2, the second matches and stores 1, and the third matches max(1,1) and completes the
    // message. A count of 0 is treated as 1.
    const bool continues = pending != reassembly_.end() && !first_of_message &&
                           pending->second.frames_to_go == std::max(frames_to_go, 1);
    if (frames_to_go > 1) {
        if (continues) {
            pending->second.payload += payload;
            pending->second.frames_to_go = frames_to_go - 1;
        } else {
            // A frame that does not continue the pending message starts over and throws the
            // earlier part away.
            reassembly_[frame.type] = Reassembly{std::move(payload), frames_to_go - 1};
        }
        return;
    }
    if (continues)
        payload = pending->second.payload + payload;
    // Also removes a stale partial message when a message of one frame arrives for the same type.
    if (pending != reassembly_.end())
        reassembly_.erase(pending);
    messages_.push_back(CableMessage{frame.type, std::move(payload)});
    ++messages_completed_;
}

void CableLink::HandleAck(const FbusFrame& frame, SteadyClock::time_point now)
{
    ++counters_.acks_in;
    if (faults_.LoseIncomingAck(settings_.faults))
        return;
    const auto acked_type = Byte(frame.block, 0), acked_sequence = Byte(frame.block, 1);
    // Phones are seen to acknowledge with the sequence byte as sent or with its low bits only.
    const auto acked = std::find_if(outgoing_.begin(), outgoing_.begin() + static_cast<std::ptrdiff_t>(on_line_),
                                    [&](const OutgoingFrame& sent) {
                                        return !sent.acknowledged && sent.type == acked_type &&
                                               (sent.sequence & 0x07) == (acked_sequence & 0x07);
                                    });
    if (acked == outgoing_.begin() + static_cast<std::ptrdiff_t>(on_line_))
        return;
    acked->acknowledged = true;
    // Only acknowledged frames at the front are released, so an out-of-order acknowledgement waits
    // for the earlier frames; the freed window is then refilled.
    while (on_line_ > 0 && outgoing_.front().acknowledged) {
        outgoing_.pop_front();
        --on_line_;
    }
    FillWindow(now);
}

std::vector<CableMessage> CableLink::TakeMessages()
{
    return std::exchange(messages_, {});
}

void CableLink::Send(std::uint8_t type, std::string_view payload, SteadyClock::time_point now, bool endless)
{
    // The payload is split into ceil(size / kMaxFragment) frames, with at least one for an empty
    // payload: a size of 2*kMaxFragment+1 gives 3.
    const std::size_t count = payload.empty() ? 1 : (payload.size() - 1) / kMaxFragment + 1;
    const int message = next_message_number_++;
    for (std::size_t k = 0; k < count; ++k) {
        // Only the first frame carries 0x40; the counter wraps through 0 to 7.
        const std::uint8_t sequence = k == 0 ? static_cast<std::uint8_t>(0x40 | sequence_counter_) : sequence_counter_;
        sequence_counter_ = static_cast<std::uint8_t>((sequence_counter_ + 1) & 0x07);
        std::string block(payload.substr(k * kMaxFragment, kMaxFragment));
        // Frames count down from count to 1; endless adds 1, so the last frame says 2.
        block.push_back(static_cast<char>(count - k + (endless ? 1 : 0)));
        block.push_back(static_cast<char>(sequence));
        outgoing_.push_back(
            OutgoingFrame{type, sequence, BuildFbusFrame(kComputerAddress, kPhoneAddress, type, block), message});
    }
    FillWindow(now);
}

void CableLink::FillWindow(SteadyClock::time_point now)
{
    // The window holds at least one frame even when the setting is 0 or less.
    const auto window = static_cast<std::size_t>(std::max(settings_.frames_in_flight, 1));
    while (on_line_ < outgoing_.size() && on_line_ < window) {
        OutgoingFrame& next = outgoing_[on_line_++];
        WriteFrame(next.bytes);
        // The deadline includes the time the frame takes to cross the line at the set baud rate.
        next.deadline = now + settings_.resend_after + LineTime(next.bytes.size());
    }
}

void CableLink::Tick(SteadyClock::time_point now)
{
    if (!command_mode_ && parser_.HasPartialFrame() && now - last_byte_at_ >= kUnfinishedFrameLimit) {
        parser_.AbandonPartialFrame();
        if (logger_)
            logger_(LogKind::BadChecksum, parser_.LastBadFrame());
        // An empty Receive lets the parser yield any frames it can still make from what it holds.
        Receive({}, now);
    }
    // Only the oldest written frame is timed; the frames behind it wait.
    if (on_line_ == 0 || now < outgoing_.front().deadline)
        return;
    OutgoingFrame& oldest = outgoing_.front();
    // With max_resends 3 a frame goes out at most four times.
    if (oldest.resends < settings_.max_resends) {
        ++oldest.resends;
        ++counters_.resends;
        WriteFrame(oldest.bytes);
        oldest.deadline = now + settings_.resend_after + LineTime(oldest.bytes.size());
        return;
    }
    // The rest of a message whose frame was never acknowledged is of no use to the computer.
    const int message = oldest.message;
    // Removes every frame of the message, unwritten ones included; on_line_ only drops while it
    // counts written frames.
    while (!outgoing_.empty() && outgoing_.front().message == message) {
        outgoing_.pop_front();
        if (on_line_ > 0)
            --on_line_;
    }
    gave_up_ = true;
    FillWindow(now);
}

void CableLink::DropTraffic()
{
    parser_.Clear();
    command_line_.clear();
    reassembly_.clear();
    messages_.clear();
    outgoing_.clear();
    // Reset together with outgoing_, because it is an index into it.
    on_line_ = 0;
    output_.clear();
}

std::optional<SteadyClock::time_point> CableLink::NextDeadline() const
{
    std::optional<SteadyClock::time_point> deadline;
    if (on_line_ > 0)
        deadline = outgoing_.front().deadline;
    if (!command_mode_ && parser_.HasPartialFrame()) {
        const auto unfinished = last_byte_at_ + kUnfinishedFrameLimit;
        // The earlier of the acknowledgement deadline and the partial-frame limit; nothing when
        // neither is pending.
        deadline = deadline ? std::min(*deadline, unfinished) : unfinished;
    }
    return deadline;
}

bool CableLink::TakeGaveUp()
{
    return std::exchange(gave_up_, false);
}

std::string CableLink::TakeOutput()
{
    return std::exchange(output_, {});
}

void CableLink::WriteFrame(const std::string& frame)
{
    // The injector may drop the frame or put junk bytes before it.
    auto outcome = faults_.ApplyToOutgoingFrame(frame, settings_.faults);
    if (outcome.dropped) {
        if (logger_)
            logger_(LogKind::DroppedByFault, frame);
        return;
    }
    ++counters_.frames_out;
    output_ += outcome.junk;
    output_ += outcome.bytes;
    if (logger_)
        logger_(LogKind::Sent, outcome.bytes);
}

std::chrono::nanoseconds CableLink::LineTime(std::size_t bytes) const
{
    // A baud of 0 adds no line time. At 115200 baud, 10 bytes take 10 × 10^10 / 115200 = 868055
    // ns.
    if (settings_.baud == 0)
        return {};
    // Ten bits a byte: start, eight data bits, stop.
    return std::chrono::nanoseconds(static_cast<std::int64_t>(bytes) * 10'000'000'000LL / settings_.baud);
}

CableLink::Counters CableLink::GetCounters() const
{
    Counters counters = counters_;
    // Frames that the parser rejected are added to the ones the injector damaged.
    counters.bad_checksums += parser_.BadFrames();
    return counters;
}

} // namespace vistafold::emulator
