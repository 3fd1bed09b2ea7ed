/*
 * Checks the Nokia lookup helpers: a fixed table of product-code-to-model lines, the model number
 * and phone class found from a code or a model name, and the four-byte big-endian integer
 * conversions.
 */
#include "pictures/NokiaUtils.h"

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace vistafold {
namespace {

TEST(ProductTable, HoldsFiftyLinesAndTheFirstOfADuplicateCodeWins)
{
    EXPECT_EQ(ProductTable().Count(), 50u);
    EXPECT_EQ(ProductTable().Line(0), "NSE-8=3210");
    EXPECT_EQ(ProductTable().Line(49), "NHM-4=8910");
    EXPECT_EQ(ModelFromProductCode("NSK-1"), "5130");
    // Lookup ignores case, so "nhl-4u" finds the table's 6610 line, and an unknown code gives an
    // empty string.
    EXPECT_EQ(ModelFromProductCode("nhl-4u"), "6610");
    EXPECT_EQ(ModelFromProductCode("XYZ-1"), "");
}

TEST(ModelNumberOf, FromCodesAndNames)
{
    // Each input is checked through both ModelNumberOf and PhoneClassOfCode; model names with a
    // suffix such as "3510i" give their number, while empty, unknown or "x123" input gives 0 for
    // both.
    struct Case { const char* input; int model; int phone_class; };
    const Case cases[] = {
        {"NHM-5", 3310, 1}, {"RH-9", 3510, 4},  {"3510i", 3510, 4}, {"", 0, 0},       {"NOPE-1", 0, 0},
        {"NHL-4", 7210, 5}, {"NPE-4", 6310, 4}, {"NPE-3", 6210, 3}, {"NHM-4", 8910, 4}, {"NPW-1", 3360, 1},
        {"NPM-6", 5100, 5}, {"NHL-6", 6800, 5}, {"NPL-2", 6100, 5}, {"NSB-5", 7190, 3}, {"NPM-2", 6340, 4},
        {"6310i", 6310, 4}, {"x123", 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ModelNumberOf(c.input), c.model) << c.input;
        EXPECT_EQ(PhoneClassOfCode(c.input), c.phone_class) << c.input;
    }
}

TEST(PhoneClass, LaterRulesOverrideEarlierOnes)
{
    EXPECT_EQ(PhoneClass(7210), 5);
    EXPECT_EQ(PhoneClass(6310), 4);
    EXPECT_EQ(PhoneClass(6210), 3);
    EXPECT_EQ(PhoneClass(3310), 1);
    EXPECT_EQ(PhoneClass(0), 0);
    EXPECT_EQ(PhoneClass(8390), 4);
    EXPECT_EQ(PhoneClass(7100), 3);
}

TEST(IsProductCode, FirstCharacterDecides)
{
    EXPECT_TRUE(IsProductCode("NHM-5"));
    EXPECT_FALSE(IsProductCode("3310"));
    EXPECT_FALSE(IsProductCode(""));
}

TEST(IntBytes, BigEndianBothWays)
{
    // 65538 is 0x00010002, so the most significant byte comes first.
    EXPECT_EQ(IntToBytes(65538), "\x00\x01\x00\x02"s);
    EXPECT_EQ(IntToBytes(0xFFFFFFFFu), "\xFF\xFF\xFF\xFF"s);
    EXPECT_EQ(BytesToInt("\x00\x01\x00\x02"s), 65538u);
    EXPECT_EQ(BytesToInt(""), 0u);
    // Fewer than four bytes still read big-endian: 01 02 03 gives 0x010203.
    EXPECT_EQ(BytesToInt("\x01\x02\x03"s), 0x010203u);
    EXPECT_EQ(BytesToInt("\xAA\x00\x00\x00\x05"s), 5u);  // the first byte is shifted out
}

} // namespace
} // namespace vistafold
