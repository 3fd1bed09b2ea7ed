#pragma once
#include "serial/CommP.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vistafold {

// What the link does with a frame cut from the cable. Every kind goes to the incoming log.
enum class ReceivedFrameKind : std::uint8_t {
    Data,             // acknowledge, then deliver
    Unacknowledged,   // type 0xF1: deliver, never acknowledge
    Acknowledgement,  // the phone's 10-byte 0x7F: nothing to answer, nothing to deliver
    Damaged,          // checksums do not match: drop it; the phone sends it again
};

struct ReceivedFrame {
    ReceivedFrameKind kind;
    std::string bytes;  // the whole frame as received, header to checksums

    bool operator==(const ReceivedFrame&) const = default;
};

// The two XOR checksum bytes of an FBUS frame: the bytes at even offsets, then those at odd ones.
std::string FrameChecksum(std::string_view frame);

// Cuts the FBUS frames addressed to this program (1E 10 ...) out of the cable's byte
// stream. Bytes before a start byte are dropped, and so is a start byte not followed by
// 0x10 together with that byte. Where a frame ends follows from its type and length byte
// alone (FrameLength). A frame whose checksums do not match is reported as damaged and
// the search for the next frame starts again at its second byte, so that a damaged
// length byte does not swallow the frames behind it.
class FrameReceiver {
public:
    // Appends the frames that `bytes` complete, in stream order. A frame begun and not
    // finished waits for the next call.
    void Feed(std::string_view bytes, std::vector<ReceivedFrame>& frames);
    // Forgets a half-received frame.
    void Clear() { frame_.clear(); }
    // Bytes of the half-received frame; always fewer than kLongestFrame.
    std::size_t PendingBytes() const { return frame_.size(); }
    // The half-received frame is the phone's acknowledgement (its header says so).
    bool AcknowledgementPending() const;
    // Bytes that must still come before the next frame can be complete: the rest of the
    // half-received frame, or of the shortest frame while its header is not all in. Never
    // more: a reader that waits for exactly these bytes never waits past a frame's end.
    std::size_t BytesToCompleteFrame() const;

    // Bytes in a frame of message type `type` with length byte `length`: 10 for an
    // acknowledgement (0x7F) at most, 40 for a 0xF1 frame with an even length and at
    // most 40 with an odd one, otherwise header, block, padding to an even count and
    // checksums.
    static std::size_t FrameLength(std::uint8_t type, std::uint8_t length);
    static constexpr std::size_t kLongestFrame = 264;
    static constexpr std::size_t kShortestFrame = 8;  // a header, no block, the checksums
    static constexpr std::size_t kAcknowledgementBytes = 10;

private:
    bool Collect(std::string_view& source);

    std::string frame_;  // the frame being assembled
};

// The cable's receiver on the serial port's event thread: cuts the bytes into frames as
// they are read, and has the main thread called for the frames once one of them needs
// an answer or a handler, so that a reply costs the main thread one wake-up. The phone's
// acknowledgements (and damaged frames) answer nothing: they wait for the frame behind
// them, a little (TLineReader::kLongestHoldMilliseconds) at most, and the thread sleeps
// through an acknowledgement and the header behind it in one stretch.
//
// Frames reach `process` on the main thread once each, in line order, while the event
// thread reads on and queues the next ones behind them.
class CableFrameReader : public TLineReader {
public:
    // Main thread, once per frame; returns false when no more frames are to be processed
    // (the link has gone), which leaves them where they are.
    using ProcessFrame = std::function<bool(const ReceivedFrame& frame)>;
    explicit CableFrameReader(ProcessFrame process) : process_(std::move(process)) {}

    void Take(std::string_view bytes) override;
    std::size_t BytesWanted() const override;
    std::size_t BytesToRead() const override;
    bool HasWork() const override;
    void Work() override;
    std::size_t QuietBytesAfterWrite() const override;

    // Main thread: forgets a half-received frame. Frames already cut stay to be processed,
    // as bytes handed over and not yet parsed do on a port read from the main thread.
    void Clear();
    // Main thread, as a frame goes to the phone: the phone acknowledges it before it sends
    // anything else, so the thread may sleep through that acknowledgement and the header
    // behind it in one stretch, from the write on (QuietBytesAfterWrite). A phone that
    // does otherwise costs that stretch once.
    void ExpectAcknowledgement();
    // Main thread, as our acknowledgement goes to the phone for a frame of a message that
    // has more frames to come: the phone sends the next one once it has the
    // acknowledgement, so the thread may leave the line alone until the shortest frame
    // can be in after it. A phone that sends on without waiting has its frame seen that
    // little later.
    void ExpectNextFrame();

private:
    mutable std::mutex mutex_;  // the event thread cuts while the main thread may clear
    FrameReceiver receiver_;
    std::deque<ReceivedFrame> frames_;  // cut, not yet processed
    bool acknowledgement_due_ = false;   // until the next frame from the phone is cut
    bool frame_due_ = false;             // the same
    const ProcessFrame process_;
};

} // namespace vistafold
