/*
 * Checks conversion between calendar parts and a day count from 1899-12-30 with the time of day as
 * a fraction, both ways, and that impossible dates and times are refused.
 */
#include "platform/DateTime.h"

#include <gtest/gtest.h>

namespace vistafold::platform {
namespace {

TEST(DateTime, EncodesDaysSinceTheEpochWithTimeAsFraction)
{
    struct Case { DateTimeParts parts; double expected; };
    // 2000-02-29 12:00 is 36585 days after the epoch plus half a day, giving 36585.5; 1899-12-29
    // 06:00 is one day before plus a quarter, written -1.25.
    const Case cases[] = {
        {{1899, 12, 30, 0, 0, 0, 0}, 0.0},
        {{1900, 1, 1, 0, 0, 0, 0}, 2.0},
        {{2002, 12, 31, 23, 59, 58, 0}, 37621.0 + (23 * 3600 + 59 * 60 + 58) / 86400.0},
        {{2000, 2, 29, 12, 0, 0, 0}, 36585.5},
        {{1899, 12, 29, 6, 0, 0, 0}, -1.25},  // before the epoch the fraction counts forward
    };
    for (const auto& c : cases) {
        const auto value = TryEncodeDateTime(c.parts);
        ASSERT_TRUE(value.has_value()) << c.parts.year << "-" << c.parts.month << "-" << c.parts.day;
        EXPECT_NEAR(*value, c.expected, 1e-9);
        const auto back = DecodeDateTime(*value);
        EXPECT_EQ(back.year, c.parts.year);
        EXPECT_EQ(back.month, c.parts.month);
        EXPECT_EQ(back.day, c.parts.day);
        EXPECT_EQ(back.hour, c.parts.hour);
        EXPECT_EQ(back.minute, c.parts.minute);
        EXPECT_EQ(back.second, c.parts.second);
    }
}

TEST(DateTime, RejectsDatesAndTimesThatDoNotExist)
{
    // 1900 is no leap year, being divisible by 100 but not 400; years 0 and 10000 fall outside the
    // accepted range.
    const DateTimeParts bad[] = {
        {2002, 13, 1, 0, 0, 0, 0}, {2001, 2, 29, 0, 0, 0, 0}, {1900, 2, 29, 0, 0, 0, 0}, {2002, 4, 31, 0, 0, 0, 0},
        {0, 1, 1, 0, 0, 0, 0},     {2002, 1, 0, 0, 0, 0, 0},  {2002, 1, 1, 24, 0, 0, 0}, {2002, 1, 1, 0, 60, 0, 0},
        {2002, 1, 1, 0, 0, 60, 0}, {10000, 1, 1, 0, 0, 0, 0},
    };
    for (const auto& p : bad)
        EXPECT_FALSE(TryEncodeDateTime(p).has_value()) << p.year << "-" << p.month << "-" << p.day << " " << p.hour;
}

} // namespace
} // namespace vistafold::platform
