#pragma once
#include "tools/emulator/FaultInjector.h"
#include "tools/emulator/FbusFrame.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistafold::emulator {

using SteadyClock = std::chrono::steady_clock;

// The longest message the phone sends on the cable: its frames-to-go byte counts 255 frames.
inline constexpr std::size_t kLongestCableMessage = 255 * kMaxFragment;

struct CableSettings {
    std::uint32_t baud = 0;  // to add the line time of a frame to its acknowledgement deadline
    std::chrono::milliseconds resend_after{500};
    int max_resends = 3;
    // Frames on the line before the phone waits for an acknowledgement: 1 waits for each.
    int frames_in_flight = 1;
    FaultRates faults;
};

// One message from the computer, put back together from its frames.
struct CableMessage {
    std::uint8_t type = 0;
    std::string payload;
};

// The phone's end of an FBUS cable, with no operating system underneath: bytes from
// the line go in, acknowledgements and frames for the line come out, and time is passed
// in by the caller. It speaks the protocol of a real phone: it acknowledges every sound
// data frame, puts multi-frame messages back together, numbers and fragments its own
// messages and keeps one frame at a time (or as many as its settings allow) in flight
// until the computer acknowledges it, sending the oldest again when its acknowledgement
// is late.
class CableLink {
public:
    enum class LogKind { Received, Sent, BadChecksum, DroppedByFault };
    using FrameLogger = std::function<void(LogKind, std::string_view frame)>;

    CableLink(bool start_in_command_mode, FaultInjector& faults);

    void SetSettings(const CableSettings& settings) { settings_ = settings; }
    void SetLogger(FrameLogger logger) { logger_ = std::move(logger); }
    // After this many messages in all the phone falls silent: it takes no notice of
    // further data frames, not even to acknowledge them (acknowledgements of its own
    // frames still count). Nothing: no limit.
    void SetMessageLimit(std::optional<std::uint64_t> limit) { message_limit_ = limit; }

    // Bytes from the line. Whole messages are then waiting in TakeMessages.
    void Receive(std::string_view bytes, SteadyClock::time_point now);
    std::vector<CableMessage> TakeMessages();
    // Number of whole messages the phone took in so far.
    std::uint64_t MessagesCompleted() const { return messages_completed_; }

    // Queues a message for the computer; it goes out when the frames before it are done.
    // An endless message lies: its frames count down to 2, never to 1.
    void Send(std::uint8_t type, std::string_view payload, SteadyClock::time_point now, bool endless = false);
    // Bytes for the line, in order.
    std::string TakeOutput();
    // Resends and abandoned frames whose time has come.
    void Tick(SteadyClock::time_point now);
    std::optional<SteadyClock::time_point> NextDeadline() const;
    // True once after the phone gave a frame up because the computer never acknowledged
    // it: nobody may be listening, so bytes still queued for the line are stale.
    bool TakeGaveUp();

    // Forgets everything between the two ends: frames in flight and queued, parts of
    // messages, unparsed bytes. The numbering and the command mode stay as they are.
    void DropTraffic();

    bool InCommandMode() const { return command_mode_; }
    bool Idle() const { return outgoing_.empty(); }

    struct Counters {
        std::uint64_t frames_in = 0, frames_out = 0, bad_checksums = 0, acks_in = 0, resends = 0;
    };
    Counters GetCounters() const;

private:
    struct OutgoingFrame {
        std::uint8_t type;
        std::uint8_t sequence;
        std::string bytes;
        int message;  // frames of one message share this number
        bool acknowledged = false;
        int resends = 0;
        SteadyClock::time_point deadline{};  // for the acknowledgement, once on the line
    };

    void ReceiveCommandBytes(std::string_view bytes, SteadyClock::time_point now);
    void HandleFrame(const FbusFrame& frame, SteadyClock::time_point now);
    void HandleAck(const FbusFrame& frame, SteadyClock::time_point now);
    void WriteFrame(const std::string& frame);
    void FillWindow(SteadyClock::time_point now);
    std::chrono::nanoseconds LineTime(std::size_t bytes) const;

    CableSettings settings_;
    FaultInjector& faults_;
    FrameLogger logger_;
    std::optional<std::uint64_t> message_limit_;
    bool command_mode_;
    std::string command_line_;
    FbusFrameParser parser_{kPhoneAddress};
    SteadyClock::time_point last_byte_at_{};

    struct Reassembly {
        std::string payload;
        int frames_to_go = 0;
    };
    std::map<std::uint8_t, Reassembly> reassembly_;
    std::vector<CableMessage> messages_;
    std::uint64_t messages_completed_ = 0;

    std::deque<OutgoingFrame> outgoing_;
    std::size_t on_line_ = 0;  // frames at the front of outgoing_ that have been written
    int next_message_number_ = 0;
    std::uint8_t sequence_counter_ = 0;
    bool gave_up_ = false;

    std::string output_;
    Counters counters_;
};

} // namespace vistafold::emulator
