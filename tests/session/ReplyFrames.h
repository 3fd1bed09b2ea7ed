#pragma once
// Received cable frames as the link delivers them: the header, then the payload from
// offset 6 on (frames-to-go, sequence and checksum bytes left off, as no rule reads them).
#include <cstdint>
#include <initializer_list>
#include <string>

namespace vistafold::testing {

inline std::string ReplyFrame(std::uint8_t msg_type, std::initializer_list<unsigned char> payload)
{
    std::string frame("\x1E\x10\x00", 3);
    frame += static_cast<char>(msg_type);
    frame += '\0';
    frame += static_cast<char>(payload.size());
    frame.append(payload.begin(), payload.end());
    return frame;
}

} // namespace vistafold::testing
