#pragma once
// The bytes that cross the line for one exchange with the phone, from the frame logs
// of the computer's side: every logged frame, the preambles the logs leave out, and the
// computer's acknowledgements if its log leaves them out too.
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vistafold::bench {

constexpr int kBitsPerByte = 10;  // start bit, eight data bits, stop bit
constexpr std::size_t kPreambleBytes = 201;
constexpr std::size_t kAckBytes = 10;

struct LoggedFrame {
    std::size_t bytes;
    unsigned type;
};

// The frames of a log from line `first_line` on: one line per frame, each byte as "[XX]".
inline std::vector<LoggedFrame> ReadLog(const std::filesystem::path& path, std::size_t first_line)
{
    std::vector<LoggedFrame> frames;
    std::ifstream in(path);
    std::string line;
    for (std::size_t n = 0; std::getline(in, line); ++n) {
        if (n < first_line)
            continue;
        LoggedFrame frame{0, 0};
        for (std::size_t at = line.find('['); at != std::string::npos; at = line.find('[', at + 1)) {
            if (frame.bytes == 3)
                frame.type = static_cast<unsigned>(std::stoul(line.substr(at + 1, 2), nullptr, 16));
            ++frame.bytes;
        }
        if (frame.bytes > 0)
            frames.push_back(frame);
    }
    return frames;
}

inline std::size_t LineCount(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);)
        ++lines;
    return lines;
}

// Wire bytes of what the logs recorded after the given line counts. With a phone that
// sends on without waiting, the computer's acknowledgements cross the line while the
// phone's next frames do, and take no time of their own (`acks_overlap`).
inline std::size_t WireBytesSince(const std::filesystem::path& in_log, std::size_t in_start,
                                  const std::filesystem::path& out_log, std::size_t out_start, bool dlr3,
                                  bool acks_overlap = false)
{
    std::size_t bytes = 0;
    bool computer_logs_acks = false;
    for (const LoggedFrame& frame : ReadLog(out_log, out_start)) {
        if (frame.type == 0x7F) {
            computer_logs_acks = true;
            if (acks_overlap)
                continue;
        }
        bytes += frame.bytes;
        if (frame.type != 0x7F && frame.type != 0xF0 && (!dlr3 || frame.type == 0xD1))
            bytes += kPreambleBytes;
    }
    // Acknowledgements the computer's log leaves out cross the line all the same.
    const bool add_unlogged_acks = !computer_logs_acks && !acks_overlap;
    for (const LoggedFrame& frame : ReadLog(in_log, in_start)) {
        bytes += frame.bytes;
        if (add_unlogged_acks && frame.type != 0x7F && frame.type != 0xF1)
            bytes += kAckBytes;
    }
    return bytes;
}

} // namespace vistafold::bench
