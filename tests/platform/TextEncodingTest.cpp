/*
 * Tests conversion between UTF-16 and UTF-8 both ways, with ill-formed input of either kind
 * becoming U+FFFD replacement characters.
 */
#include "platform/TextEncoding.h"

#include <gtest/gtest.h>

namespace vistafold {
namespace {

TEST(TextEncoding, RoundTripsEveryPlane)
{
    // The last character lies above U+FFFF, so in UTF-16 it is a surrogate pair.
    const std::u16string text = u"Gallery Z\u00FCrich \u20AC \U0001F4F1";
    const std::string utf8 = "Gallery Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x93\xB1";
    EXPECT_EQ(Utf16ToUtf8(text), utf8);
    EXPECT_EQ(Utf8ToUtf16(utf8), text);
}

TEST(TextEncoding, BrokenInputBecomesReplacementCharacters)
{
    const std::u16string lone_high = {u'a', char16_t(0xD83D), u'b'};
    const std::u16string lone_low = {char16_t(0xDCF1)};
    // The literal is split because 'b' is a hex digit and would otherwise join the escape before
    // it.
    EXPECT_EQ(Utf16ToUtf8(lone_high), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(Utf16ToUtf8(lone_low), "\xEF\xBF\xBD");

    const struct {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"\x80", u"\uFFFD"},                     // stray continuation byte
        {"a\xC3", u"a\uFFFD"},                   // cut short at the end
        {"\xC0\xAF", u"\uFFFD\uFFFD"},           // overlong '/'
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"}, // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
        {"\xE2\x82" "x", u"\uFFFD\uFFFDx"},
    };
    // A sequence cut off before a non-continuation byte gives one U+FFFD per byte read, so two
    // bytes then 'x' give two replacements and the 'x'.
    for (const auto& c : cases)
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
}

} // namespace
} // namespace vistafold
