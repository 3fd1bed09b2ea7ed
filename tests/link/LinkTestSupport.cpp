/*
 * Builds the byte strings that tests send, or expect, at the far end, without using the link code.
 * Hex and ToHex turn spaced hex text into bytes and back, and Bracketed writes bytes in the frame
 * logs' form. PhoneFrame and HostFrame both go through Framed and differ only in the order of the
 * destination and source bytes. Block, Preamble and Counting build payloads, while FreshTempFile
 * and FileLines give a test a log path and read it back.
 */
#include "tests/link/LinkTestSupport.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <stdexcept>

namespace vistafold::test_support {
namespace {

// The header is 1E, destination, source, type, 00 and the block's length. Then come the block, one
// zero byte if needed to make the length even, and two XOR checksums: one over the even offsets,
// one over the odd. For example, PhoneFrame(0x7F, "A") is 1E 10 00 7F 00 01 41 plus a 00 pad,
// giving checksums 1E^00^00^41 = 5F and 10^7F^01^00 = 6E.
std::string Framed(char destination, char source, std::uint8_t type, std::string_view block)
{
    std::string frame{'\x1E', destination, source, static_cast<char>(type), '\0', static_cast<char>(block.size())};
    frame += block;
    // The padding lets the loop below read frame[i + 1] on every pass.
    if (frame.size() % 2 != 0)
        frame += '\0';
    std::uint8_t even = 0, odd = 0;
    for (std::size_t i = 0; i < frame.size(); i += 2) {
        even = static_cast<std::uint8_t>(even ^ static_cast<std::uint8_t>(frame[i]));
        odd = static_cast<std::uint8_t>(odd ^ static_cast<std::uint8_t>(frame[i + 1]));
    }
    frame += static_cast<char>(even);
    frame += static_cast<char>(odd);
    return frame;
}

} // namespace

std::string Hex(std::string_view text)
{
    std::string bytes;
    // Spaces are skipped anywhere, so "1400 10" gives the same bytes as "14 00 10". Every second
    // digit completes a byte. Any other character, or a final lone digit, throws with the whole
    // text in the message.
    int nibbles = 0, value = 0;
    for (const char c : text) {
        if (c == ' ')
            continue;
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            throw std::invalid_argument("not hex: " + std::string(text));
        value = value * 16 + digit;
        if (++nibbles == 2) {
            bytes += static_cast<char>(value);
            nibbles = value = 0;
        }
    }
    if (nibbles != 0)
        throw std::invalid_argument("odd hex: " + std::string(text));
    return bytes;
}

std::string ToHex(std::string_view bytes)
{
    std::string text;
    for (const char c : bytes) {
        char digits[4];
        // "%02X " needs 3 characters plus the terminator, which fits the 4-byte buffer. The
        // trailing space is dropped below, and an empty input gives "".
        std::snprintf(digits, sizeof digits, "%02X ", static_cast<unsigned>(static_cast<std::uint8_t>(c)));
        text += digits;
    }
    if (!text.empty())
        text.pop_back();
    return text;
}

std::string Bracketed(std::string_view bytes)
{
    std::string text;
    for (const char c : bytes) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "[%02X]", static_cast<unsigned>(static_cast<std::uint8_t>(c)));
        text += digits;
    }
    return text;
}

std::string PhoneFrame(std::uint8_t type, std::string_view block)
{
    return Framed('\x10', '\x00', type, block);
}

std::string HostFrame(std::uint8_t type, std::string_view block)
{
    return Framed('\x00', '\x10', type, block);
}

std::string Block(std::string_view payload, std::uint8_t frames_to_go, std::uint8_t sequence)
{
    std::string block(payload);
    block += static_cast<char>(frames_to_go);
    block += static_cast<char>(sequence);
    return block;
}

std::string Preamble()
{
    return std::string(200, '\x55') + '\xC1';
}

std::string FreshTempFile(std::string_view name)
{
    // The process id keeps test processes that run at the same time apart. Removing an existing
    // file means a later read holds only this test's lines.
    const auto path = std::filesystem::temp_directory_path() /
                      ("vistafold-link-" + std::to_string(::getpid()) + "-" + std::string(name));
    std::filesystem::remove(path);
    return path.string();
}

std::vector<std::string> FileLines(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::vector<std::string> lines;
    // getline drops the newlines, and a file that cannot be opened yields no lines.
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

std::string Counting(std::size_t count, std::uint8_t first)
{
    std::string bytes(count, '\0');
    // Values wrap modulo 256: Counting(300) gives 00 to FF and then 00 to 2B.
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>(static_cast<std::uint8_t>(first + i));
    return bytes;
}

} // namespace vistafold::test_support
