/*
 * Table tests for RemoveChar, which drops every copy of one byte, and DecodeUtf16BE, which reads
 * big-endian 16-bit units until it meets a zero unit or the end of the input.
 */
#include "support/StringHelpers.h"

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace vistafold {
namespace {

TEST(RemoveChar, RemovesEveryOccurrenceByteForByte)
{
    struct Case { std::string text; char c; std::string expected; };
    const Case cases[] = {
        {".nol", '.', "nol"}, {"a.b.c", '.', "abc"}, {"abc", '.', "abc"}, {"", '.', ""},
        {"aAa", 'a', "A"},  // case-sensitive
    };
    for (const auto& c : cases)
        EXPECT_EQ(RemoveChar(c.text, c.c), c.expected) << c.text;
}

TEST(DecodeUtf16BE, StopsAtZeroUnitAndIgnoresOddByte)
{
    struct Case { std::string bytes; std::u16string expected; };
    // The s suffix keeps the embedded zero bytes as part of each string; a plain literal would end
    // the string at the first one.
    const Case cases[] = {
        {"\x00\x41\x00\x42"s, u"AB"},
        {"\x00\x41\x00\x00\x00\x42"s, u"A"},
        {"\x00\x41\x00"s, u"A"},
        {""s, u""},
        {"\x04\x1F\xD8\x3D\xDE\x00"s, u"\x041F\xD83D\xDE00"},  // surrogates kept as units
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeUtf16BE(c.bytes), c.expected);
}

} // namespace
} // namespace vistafold
