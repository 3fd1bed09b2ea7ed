// The receiver against any byte stream, cut into reads of any size: the first byte of the
// input picks the read size, the rest is the stream. Checks that the reads do not change
// the frames, that every frame has the shape its kind promises, that the link's offsets
// into a data frame stay inside it, and that no frame completes before the bytes the
// receiver said it still needs have come (a serial reader waits for exactly those, and
// would otherwise sit on a whole frame).
#include "link/FrameReceiver.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

using vistafold::FrameChecksum;
using vistafold::FrameReceiver;
using vistafold::ReceivedFrame;
using vistafold::ReceivedFrameKind;

void Require(bool holds)
{
    if (!holds)
        std::abort();
}

void CheckShape(const ReceivedFrame& frame)
{
    const std::string& bytes = frame.bytes;
    Require(bytes.size() > 6 && bytes.size() <= FrameReceiver::kLongestFrame);
    Require(bytes[0] == '\x1E' && bytes[1] == '\x10');
    const auto type = static_cast<std::uint8_t>(bytes[3]);
    const auto length = static_cast<std::uint8_t>(bytes[5]);
    Require(bytes.size() == FrameReceiver::FrameLength(type, length));
    const bool sound = FrameChecksum(std::string_view(bytes).substr(0, bytes.size() - 2)) == bytes.substr(bytes.size() - 2);
    Require(sound == (frame.kind != ReceivedFrameKind::Damaged));
    if (frame.kind == ReceivedFrameKind::Data)
        Require(5u + length < bytes.size());  // the sequence byte that the acknowledgement copies
    if (frame.kind == ReceivedFrameKind::Acknowledgement)
        Require(type == 0x7F && bytes.size() == 10);
    if (frame.kind == ReceivedFrameKind::Unacknowledged)
        Require(type == 0xF1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t read_size = data[0] % 64 + 1;
    const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

    FrameReceiver whole, in_reads;
    std::vector<ReceivedFrame> at_once, piecewise;
    whole.Feed(stream, at_once);
    for (std::size_t at = 0; at < stream.size(); at += read_size) {
        in_reads.Feed(stream.substr(at, read_size), piecewise);
        Require(in_reads.PendingBytes() < FrameReceiver::kLongestFrame);
    }
    Require(at_once == piecewise);
    Require(whole.PendingBytes() == in_reads.PendingBytes());

    // Every answer of BytesToCompleteFrame is a promise: no frame completes with fewer bytes.
    FrameReceiver bytewise;
    std::vector<ReceivedFrame> completed;
    std::size_t promised = bytewise.BytesToCompleteFrame();
    for (const char byte : stream) {
        Require(promised >= 1);
        bytewise.Feed(std::string_view(&byte, 1), completed);
        Require(completed.empty() || promised == 1);
        completed.clear();
        promised = std::max(promised - 1, bytewise.BytesToCompleteFrame());
    }
    for (const ReceivedFrame& frame : at_once)
        CheckShape(frame);
    return 0;
}
