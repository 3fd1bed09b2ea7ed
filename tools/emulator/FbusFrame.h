#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vistafold::emulator {

inline constexpr std::uint8_t kFbusFrameStart = 0x1E;
inline constexpr std::uint8_t kFbusAckType = 0x7F;
inline constexpr std::uint8_t kPhoneAddress = 0x00;
inline constexpr std::uint8_t kComputerAddress = 0x10;
// The longest payload one frame carries; longer messages are cut into several frames.
inline constexpr std::size_t kMaxFragment = 120;

// The two XOR bytes over the even and the odd offsets of `frame`.
std::string FbusChecksum(std::string_view frame);

// A whole cable frame around `block`: header, block, pad byte when the block length is odd,
// checksums.
std::string BuildFbusFrame(std::uint8_t destination, std::uint8_t source, std::uint8_t type, std::string_view block);

// One sound frame as received. `block` holds the payload followed by the frames-to-go
// and sequence bytes (for acknowledgements: the acknowledged type and sequence byte).
struct FbusFrame {
    std::uint8_t type = 0;
    std::string block;
    std::string raw;
};

// Cuts frames addressed to `destination` out of a byte stream. Stray bytes before a start
// byte are skipped, and a frame whose checksums do not match is dropped; scanning then
// resumes right after its start byte, so that a damaged length byte costs only that frame.
class FbusFrameParser {
public:
    explicit FbusFrameParser(std::uint8_t destination) : destination_(destination) {}

    void Feed(std::string_view bytes) { buffer_.append(bytes); }
    // The next complete, sound frame, or nothing until more bytes arrive.
    std::optional<FbusFrame> Next();
    // True while the bytes of an unfinished frame are waiting for the rest.
    bool HasPartialFrame() const { return !buffer_.empty(); }
    // Gives up a frame that stays unfinished (its length byte may be damaged): its start
    // byte is dropped and the bytes after it are scanned again.
    void AbandonPartialFrame();
    void Clear() { buffer_.clear(); }
    // Frames that were dropped for their checksums (or an impossible header) so far.
    std::uint64_t BadFrames() const { return bad_frames_; }
    // The raw bytes of the frame dropped last, for logs.
    const std::string& LastBadFrame() const { return last_bad_frame_; }

private:
    std::uint8_t destination_;
    std::string buffer_;
    std::uint64_t bad_frames_ = 0;
    std::string last_bad_frame_;
};

} // namespace vistafold::emulator
