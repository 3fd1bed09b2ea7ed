#include "link/FrameReceiver.h"

#include <algorithm>

namespace vistafold {
namespace {

constexpr char kCableStart = '\x1E';
constexpr char kToThisProgram = '\x10';
constexpr std::uint8_t kAcknowledgementType = 0x7F;
constexpr std::uint8_t kUnacknowledgedType = 0xF1;
constexpr std::size_t kHeaderBytes = 6;

std::uint8_t ByteAt(std::string_view bytes, std::size_t offset)
{
    return static_cast<std::uint8_t>(bytes[offset]);
}

ReceivedFrameKind KindOf(std::string_view frame)
{
    const std::uint8_t type = ByteAt(frame, 3);
    if (type == kAcknowledgementType && frame.size() == FrameReceiver::kAcknowledgementBytes)
        return ReceivedFrameKind::Acknowledgement;
    if (type == kUnacknowledgedType)
        return ReceivedFrameKind::Unacknowledged;
    return ReceivedFrameKind::Data;
}

bool ChecksumsMatch(std::string_view frame)
{
    return frame.size() >= 2 && FrameChecksum(frame.substr(0, frame.size() - 2)) == frame.substr(frame.size() - 2);
}

} // namespace

std::string FrameChecksum(std::string_view frame)
{
    char even = 0, odd = 0;
    for (std::size_t i = 0; i < frame.size(); ++i)
        (i % 2 == 0 ? even : odd) ^= frame[i];
    return {even, odd};
}

std::size_t FrameReceiver::FrameLength(std::uint8_t type, std::uint8_t length)
{
    std::size_t bytes = length % 2 == 0 ? length + 8u : length + 9u;
    if (type == kUnacknowledgedType)
        bytes = length % 2 == 0 ? 40 : std::min<std::size_t>(bytes, 40);
    else if (type == kAcknowledgementType)
        bytes = std::min(bytes, kAcknowledgementBytes);
    return bytes;
}

void FrameReceiver::Feed(std::string_view bytes, std::vector<ReceivedFrame>& frames)
{
    // The bytes of damaged frames after their first one are looked at again before the
    // rest of the input. They are never more than a frame's length, so every byte is
    // looked at a bounded number of times.
    std::string again;
    std::string_view again_left;
    for (;;) {
        std::string_view& source = again_left.empty() ? bytes : again_left;
        if (source.empty())
            return;
        if (!Collect(source))
            continue;
        std::string frame = std::move(frame_);
        frame_.clear();
        if (ChecksumsMatch(frame)) {
            const ReceivedFrameKind kind = KindOf(frame);
            frames.push_back({kind, std::move(frame)});
            continue;
        }
        std::string next = frame.substr(1);
        next.append(again_left);
        again = std::move(next);
        again_left = again;
        frames.push_back({ReceivedFrameKind::Damaged, std::move(frame)});
    }
}

std::size_t FrameReceiver::BytesToCompleteFrame() const
{
    if (frame_.size() < kHeaderBytes)
        return kShortestFrame - frame_.size();
    return FrameLength(ByteAt(frame_, 3), ByteAt(frame_, 5)) - frame_.size();
}

bool FrameReceiver::AcknowledgementPending() const
{
    return frame_.size() >= kHeaderBytes && ByteAt(frame_, 3) == kAcknowledgementType &&
           FrameLength(kAcknowledgementType, ByteAt(frame_, 5)) == kAcknowledgementBytes;
}

// Moves bytes from `source` into the frame being assembled until it is complete (true)
// or the source is used up (false).
bool FrameReceiver::Collect(std::string_view& source)
{
    while (!source.empty()) {
        if (frame_.empty()) {
            const std::size_t start = source.find(kCableStart);
            if (start == std::string_view::npos) {
                source = {};
                return false;
            }
            frame_.push_back(kCableStart);
            source.remove_prefix(start + 1);
            continue;
        }
        if (frame_.size() == 1) {
            const char address = source.front();
            source.remove_prefix(1);
            if (address == kToThisProgram)
                frame_.push_back(address);
            else
                frame_.clear();  // not to us, or a second start byte: both are dropped
            continue;
        }
        const std::size_t wanted = frame_.size() < kHeaderBytes
                                       ? kHeaderBytes
                                       : FrameLength(ByteAt(frame_, 3), ByteAt(frame_, 5));
        const std::size_t taken = std::min(wanted - frame_.size(), source.size());
        frame_.append(source.substr(0, taken));
        source.remove_prefix(taken);
        if (frame_.size() > kHeaderBytes && frame_.size() == FrameLength(ByteAt(frame_, 3), ByteAt(frame_, 5)))
            return true;
    }
    return false;
}

void CableFrameReader::Take(std::string_view bytes)
{
    std::vector<ReceivedFrame> frames;
    const std::lock_guard lock(mutex_);
    receiver_.Feed(bytes, frames);
    if (!frames.empty())
        acknowledgement_due_ = frame_due_ = false;
    for (ReceivedFrame& frame : frames)
        frames_.push_back(std::move(frame));
}

std::size_t CableFrameReader::BytesWanted() const
{
    const std::lock_guard lock(mutex_);
    for (const ReceivedFrame& frame : frames_)
        if (frame.kind == ReceivedFrameKind::Data || frame.kind == ReceivedFrameKind::Unacknowledged)
            return 0;
    // The frame being received, and when that is an acknowledgement, the shortest frame
    // behind it too: the phone acknowledges a request and then answers it.
    const std::size_t rest = receiver_.BytesToCompleteFrame();
    if (receiver_.AcknowledgementPending())
        return rest + FrameReceiver::kShortestFrame;
    if (acknowledgement_due_ && receiver_.PendingBytes() < FrameReceiver::kAcknowledgementBytes)
        return FrameReceiver::kAcknowledgementBytes - receiver_.PendingBytes() + FrameReceiver::kShortestFrame;
    return rest;
}

std::size_t CableFrameReader::BytesToRead() const
{
    const std::lock_guard lock(mutex_);
    return receiver_.BytesToCompleteFrame();
}

bool CableFrameReader::HasWork() const
{
    const std::lock_guard lock(mutex_);
    return !frames_.empty();
}

std::size_t CableFrameReader::QuietBytesAfterWrite() const
{
    // A frame to the phone is acknowledged before anything else comes: nothing can be
    // complete before the acknowledgement and the shortest frame behind it; after our
    // acknowledgement, before the shortest frame. Not while a frame from the phone is
    // under way, which ends first.
    const std::lock_guard lock(mutex_);
    if (receiver_.PendingBytes() > 0)
        return 0;
    if (acknowledgement_due_)
        return FrameReceiver::kAcknowledgementBytes + FrameReceiver::kShortestFrame;
    return frame_due_ ? FrameReceiver::kShortestFrame : 0;
}

void CableFrameReader::Work()
{
    for (;;) {
        ReceivedFrame frame;
        {
            const std::lock_guard lock(mutex_);
            if (frames_.empty())
                return;
            frame = std::move(frames_.front());
            frames_.pop_front();
        }
        if (!process_(frame))
            return;
    }
}

void CableFrameReader::Clear()
{
    const std::lock_guard lock(mutex_);
    receiver_.Clear();
}

void CableFrameReader::ExpectAcknowledgement()
{
    const std::lock_guard lock(mutex_);
    acknowledgement_due_ = true;
}

void CableFrameReader::ExpectNextFrame()
{
    const std::lock_guard lock(mutex_);
    frame_due_ = true;
}

} // namespace vistafold
