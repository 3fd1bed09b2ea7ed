/*
 * Builds and parses FBUS frames. A frame is a start byte, destination, source, type, a zero byte,
 * the block length, the block, a pad byte when the count so far is odd, and then two checksum
 * bytes. FbusFrameParser::Next scans buffer_ for a frame addressed to destination_. It skips one
 * byte past each bad candidate, counts it and keeps a copy of it.
 */
#include "tools/emulator/FbusFrame.h"

namespace vistafold::emulator {

// XORs the even-position bytes and the odd-position bytes separately. For example, bytes 01 02 03
// give even 01^03 = 02 and odd 02.
std::string FbusChecksum(std::string_view frame)
{
    unsigned char even = 0, odd = 0;
    for (std::size_t i = 0; i < frame.size(); ++i)
        (i % 2 == 0 ? even : odd) ^= static_cast<unsigned char>(frame[i]);
    return {static_cast<char>(even), static_cast<char>(odd)};
}

std::string BuildFbusFrame(std::uint8_t destination, std::uint8_t source, std::uint8_t type, std::string_view block)
{
    std::string frame{static_cast<char>(kFbusFrameStart), static_cast<char>(destination), static_cast<char>(source),
                      static_cast<char>(type), '\0', static_cast<char>(block.size() & 0xFF)};
    frame.append(block);
    // The pad byte makes the checksummed part even in length. For example, a 3-byte block gives
    // 6+3 = 9, padded to 10, plus 2 makes 12, which is FrameLength(3) = 6+3+1+2.
    if (frame.size() % 2 != 0)
        frame.push_back('\0');
    frame += FbusChecksum(frame);
    return frame;
}

namespace {
std::size_t FrameLength(std::uint8_t block_length)
{
    return 6 + block_length + (block_length % 2) + 2;
}
} // namespace

std::optional<FbusFrame> FbusFrameParser::Next()
{
    for (;;) {
        const auto start = buffer_.find(static_cast<char>(kFbusFrameStart));
        // With no start byte anywhere, the whole buffer is noise and is cleared.
        if (start == std::string::npos) {
            buffer_.clear();
            return std::nullopt;
        }
        buffer_.erase(0, start);
        // A frame for another destination is not counted as bad. Only its start byte is dropped,
        // and scanning goes on from the next byte.
        if (buffer_.size() >= 2 && static_cast<std::uint8_t>(buffer_[1]) != destination_) {
            buffer_.erase(0, 1);
            continue;
        }
        // Waits for more bytes until the 6-byte header is complete.
        if (buffer_.size() < 6)
            return std::nullopt;
        const auto length = static_cast<std::uint8_t>(buffer_[5]);
        // Every frame ends in at least the two link bytes, and no block is longer than 255.
        if (buffer_[4] != '\0' || length < 2) {
            ++bad_frames_;
            last_bad_frame_ = buffer_.substr(0, 6);
            buffer_.erase(0, 1);
            continue;
        }
        const std::size_t total = FrameLength(length);
        // Waits for more bytes until the whole frame, pad and checksum included, has arrived.
        if (buffer_.size() < total)
            return std::nullopt;
        const std::string_view whole(buffer_.data(), total);
        if (FbusChecksum(whole.substr(0, total - 2)) != whole.substr(total - 2)) {
            ++bad_frames_;
            last_bad_frame_.assign(whole);
            // Only one byte is dropped, so a real frame that starts inside the damaged one can
            // still be found.
            buffer_.erase(0, 1);
            continue;
        }
        // The block keeps `length` bytes and leaves out the pad, while the raw copy holds the
        // whole frame.
        FbusFrame frame{static_cast<std::uint8_t>(buffer_[3]), buffer_.substr(6, length), std::string(whole)};
        buffer_.erase(0, total);
        return frame;
    }
}

// Counts whatever is buffered as one bad frame and drops its first byte, so the next scan resumes
// just after it. An empty buffer is left alone and not counted.
void FbusFrameParser::AbandonPartialFrame()
{
    if (buffer_.empty())
        return;
    ++bad_frames_;
    last_bad_frame_ = buffer_;
    buffer_.erase(0, 1);
}

} // namespace vistafold::emulator
