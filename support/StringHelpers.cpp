/*
 * Byte-level text helpers: removing one character, and reading big-endian byte pairs as UTF-16
 * units.
 */
#include "support/StringHelpers.h"

namespace vistafold {

std::string RemoveChar(std::string_view text, char c)
{
    std::string result;
    result.reserve(text.size());
    for (char ch : text)
        if (ch != c)
            result.push_back(ch);
    return result;
}

std::u16string DecodeUtf16BE(std::string_view bytes)
{
    std::u16string result;
    // Testing i + 1 keeps reads inside whole pairs: 5 bytes give i = 0 and 2 only.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto unit = static_cast<char16_t>((static_cast<unsigned char>(bytes[i]) << 8) | static_cast<unsigned char>(bytes[i + 1]));
        if (unit == 0)
            break;
        result.push_back(unit);
    }
    return result;
}

} // namespace vistafold
