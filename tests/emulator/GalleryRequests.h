/*
 * Builds gallery request payloads the way the computer's side lays them out, so tests can drive
 * the emulated phone directly. Each request starts with a six-byte header whose fourth byte is the
 * subtype. Create and SetFile follow the header with a 16-bit code, and Create appends the
 * 232-byte record that Record fills with a UTF-16 big-endian name and a size at offset 208.
 * NewCode reads back the code a create reply names.
 */
#pragma once
// Gallery requests as the computer's side builds them, for tests that talk to the
// emulated phone without the computer's own code.
#include "tests/emulator/TestCable.h"

#include <cstdint>
#include <string>

namespace vistafold::emulator::testing {

inline std::string GalleryRequest(int subtype, const std::string& rest)
{
    return Hex({0x00, 0x01, 0x00, subtype, 0x00, 0x00}) + rest;
}

inline std::string Record(const std::u16string& name, std::uint32_t size)
{
    std::string record(232, '\0');
    for (std::size_t i = 0; i < name.size(); ++i) {
        record[2 * i] = static_cast<char>(name[i] >> 8);
        record[2 * i + 1] = static_cast<char>(name[i] & 0xFF);
    }
    // The size goes in big-endian at 208..211, the same four-byte form Code gives every code.
    record.replace(208, 4, Code(size));
    record[221] = 0x01;
    return record;
}

inline std::string Create(bool folder, std::uint32_t parent_code, const std::u16string& name, std::uint32_t size = 0)
{
    return Hex({0x00, 0x01, 0x00, folder ? 0x04 : 0x02, 0x00, 0x00, 0x00, 0x01, static_cast<int>((parent_code >> 8) & 0xFF),
                static_cast<int>(parent_code & 0xFF), 0x00, 0x00, 0x00, 0xE8}) +
           Record(name, size);
}

inline std::string SetFile(std::uint32_t code, const std::string& data)
{
    return Hex({0x00, 0x01, 0x00, 0x40, 0x00, 0x00, 0x00, 0x01, static_cast<int>((code >> 8) & 0xFF),
                static_cast<int>(code & 0xFF)}) +
           Code(static_cast<std::uint32_t>(data.size())) + data;
}

// Expects a reply with the six header bytes in front; bytes 14 and 15 give the low half, so 0x00
// 0x07 gives 0x00010007.
inline std::uint32_t NewCode(const std::string& reply)
{
    return 0x00010000u + (U8(reply, 14) << 8 | U8(reply, 15));
}

} // namespace vistafold::emulator::testing
