#pragma once
// Frames as the far end writes and reads them, built here independently of the link.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vistafold::test_support {

// "1E 00 10" -> bytes.
std::string Hex(std::string_view text);
// bytes -> "1E 00 10", for failure messages.
std::string ToHex(std::string_view bytes);

// bytes -> "[1E][00][10]", as the frame logs write them.
std::string Bracketed(std::string_view bytes);

// The phone's frame to this program: 1E 10 00 type 00 L, block, padding, checksums.
std::string PhoneFrame(std::uint8_t type, std::string_view block);
// This program's frame to the phone: 1E 00 10 type 00 L, block, padding, checksums.
std::string HostFrame(std::uint8_t type, std::string_view block);
// payload + frames to go + sequence byte.
std::string Block(std::string_view payload, std::uint8_t frames_to_go, std::uint8_t sequence);
// 200 x 0x55 then 0xC1.
std::string Preamble();
// A path for a file of this test in the temporary folder, no such file there yet.
std::string FreshTempFile(std::string_view name);
// The lines of a text file.
std::vector<std::string> FileLines(const std::string& path);

// `count` bytes 0, 1, 2, ... (wrapping).
std::string Counting(std::size_t count, std::uint8_t first = 0);

} // namespace vistafold::test_support
